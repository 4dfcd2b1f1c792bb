/*
 * Lets the user edit the mail server and port without touching the live settings until OK. Each
 * value has an edit control, a field and a published property; the setters and the OnChange
 * handlers keep control and field equal. FConduit links the properties to AidPreferences, which
 * must therefore exist before the dialog is created.
 */
#include "Preferences.h"
#include "ExtensionSvr.h"
#include "classlib/PropInfo.h"


V_CLASS_IMPL(TPreferenceDialog, TForm)

namespace {

// FormCreate maps these same names to setting indexes, so a name changed here must be changed
// there.
TPublishedProperties Published(TPreferenceDialog::StaticClass(),
                               {PropAccessors(L"MailServer", &TypeInfoString, &TPreferenceDialog::MailServer,
                                              &TPreferenceDialog::SetMailServer),
                                PropAccessors(L"MailPort", &TypeInfoInteger, &TPreferenceDialog::MailPort,
                                              &TPreferenceDialog::SetMailPort)});

} // namespace

void TPreferenceDialog::Create(TComponent* AOwner)
{
    TForm::Create(AOwner);
    SetUpDialog(this, L"PreferenceDialog", L"Preferences", biSystemMenu, 300, 120);
    lbMailServer = AddControl<TStaticText>(this, L"lbMailServer", L"Mail Server Address", 12, 14, 120, 17);
    eMailServer = AddControl<TEditBox>(this, L"eMailServer", L"", 136, 10, 152, 21);
    lbMailPort = AddControl<TStaticText>(this, L"lbMailPort", L"Mail Sevrer Port", 12, 46, 120, 17);
    eMailPort = AddControl<TSpinEditBox>(this, L"eMailPort", L"", 136, 42, 70, 22);
    eMailPort->SetRange(0, 0);
    bttnOK = AddButton(this, L"bttnOK", L"OK", 132, 84, mrOk, brDefault);
    bttnCancel = AddButton(this, L"bttnCancel", L"Cancel", 213, 84, mrCancel, brCancel);
    eMailServer->OnChange = [this](TObject* Sender) { eMailServerChange(Sender); };
    eMailPort->OnChange = [this](TObject* Sender) { eMailPortChange(Sender); };
    OnShow = [this](TObject* Sender) { FormShow(Sender); };
    OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
    FormCreate(this);
}

TPreferenceDialog::~TPreferenceDialog() { FormDestroy(this); }

void TPreferenceDialog::FormCreate(TObject*)
{
    FConduit = VNew<TPropToAssoc>();
    FConduit->Source = this;
    FConduit->Destination = AidPreferences;
    FConduit->Map(L"MailServer", asMailServer);
    FConduit->Map(L"MailPort", asMailPort);
}

void TPreferenceDialog::FormShow(TObject*) { FConduit->Forward(); }

void TPreferenceDialog::FormClose(TObject*, TCloseAction&)
{
    // Any result but OK leaves the settings as they were; the edited values go with the dialog.
    if (ModalResult() == mrOk)
        FConduit->Back();
}

void TPreferenceDialog::FormDestroy(TObject*)
{
    // Called from the destructor; the test covers a dialog deleted before FormCreate made the
    // conduit.
    if (FConduit) {
        FConduit->Release();
        FConduit = nullptr;
    }
}

void TPreferenceDialog::SetMailServer(const std::wstring& Value)
{
    if (Value == FMailServer)
        return;
    // The field is stored before the control is touched: if SetText raises OnChange, the nested
    // call finds Value equal and returns at once.
    FMailServer = Value;
    // When the user typed the value, the control already holds it and is not written again.
    if (eMailServer->Text() != Value)
        eMailServer->SetText(Value);
}

void TPreferenceDialog::SetMailPort(int Value)
{
    if (Value == FMailPort)
        return;
    FMailPort = Value;
    if (eMailPort->Value() != Value)
        eMailPort->SetValue(Value);
}

void TPreferenceDialog::eMailServerChange(TObject*) { SetMailServer(eMailServer->Text()); }

void TPreferenceDialog::eMailPortChange(TObject*) { SetMailPort(eMailPort->Value()); }
