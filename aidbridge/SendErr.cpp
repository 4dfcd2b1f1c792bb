/*
 * Tells the user that a report did not go out and lets them retry, change the mail settings or
 * give up. The caller runs Create, then SetReason, which needs the label made there, and reads the
 * modal result: mrOk means send again. Settings opens TPreferenceDialog on top without ending this
 * dialog, so Resend can follow with the new values.
 */
#include "SendErr.h"
#include "ExtensionSvr.h"
#include "Preferences.h"

V_CLASS_IMPL(TSendError, TForm)

void TSendError::Create(TComponent* AOwner)
{
    TForm::Create(AOwner);
    SetUpDialog(this, L"SendError", L"Could Not Send", 0, 470, 214);
    Memo = AddControl<TMemo>(this, L"Memo", L"", 12, 10, 446, 128, [](TMemo* M) {
        M->SetReadOnly(true);
        M->SetBorder(false);
    });
    Memo->SetLines({L"The problem report was not sent.  This was probably due to an ",
                    L"error while connecting to the mail server.  This is most likely ",
                    L"because you are not currently connected to the Internet.  Please ",
                    L"connect and then press \"Resend\".  If you are connected to the ",
                    L"Internet through a Firewall or some type of Proxy Server then you ",
                    L"will need to press \"Settings\" in order to change the mail send ",
                    L"location.  If you wish to stop the problem report from being sent ",
                    L"simply press \"Cancel\"."});
    lbReason = AddControl<TStaticText>(this, L"lbReason", L"", 12, 142, 446, 30);
    bttnResend = AddButton(this, L"bttnResend", L"Resend", 222, 180, mrOk, brDefault);
    bttnCancel = AddButton(this, L"bttnCancel", L"Cancel", 303, 180, mrCancel, brCancel);
    // mrNone keeps this dialog open after the click; Resend and Cancel are the buttons that end it
    // with a result.
    bttnSettings = AddButton(this, L"bttnSettings", L"&Settings", 384, 180, mrNone, brNone);
    bttnSettings->OnClick = [this](TObject* Sender) { bttnSettingsClick(Sender); };
    OnShow = [this](TObject*) { bttnResend->SetFocus(); };
}

void TSendError::SetReason(TSmtpFailure Failure, const std::wstring& Error)
{
    // The hint about a missing server replaces the error only when the server was unreachable and
    // the setting still equals DefaultMailServer; any other failure shows the error as passed in.
    std::wstring reason = Error;
    if (Failure == sfUnreachable && AidPreferences &&
        AidPreferences->GetString(asMailServer) == DefaultMailServer)
        reason = L"No mail server has been set: press \"Settings\" and enter the address of your mail server.";
    lbReason->SetCaption(reason);
}

void TSendError::bttnSettingsClick(TObject*)
{
    // Owned by this dialog yet deleted here on both paths, so repeated clicks do not pile up
    // settings dialogs until this one goes.
    auto* dialog = new TPreferenceDialog();
    try {
        dialog->Create(this);
        dialog->ShowModal();
    } catch (...) {
        delete dialog;
        throw;
    }
    delete dialog;
}
