// The send-error dialog "Could Not Send": Resend, Settings (the mail server
// settings) and Cancel, with the reason of the failure under the text.
#pragma once

#include "classlib/Forms.h"
#include "classlib/StdCtrls.h"
#include "components/PlainControls.h"
#include "components/SmtpClient.h"

#include <string>

class TSendError : public TForm {
    V_CLASS(TSendError)
public:
    void Create(TComponent* AOwner) override;
    // Shows why the send failed; for a server that cannot be found while the
    // placeholder server is still set, that the server is to be set.
    void SetReason(TSmtpFailure Failure, const std::wstring& Error);
    // Shows the settings dialog (owned by this dialog) modally and frees it.
    void bttnSettingsClick(TObject* Sender);

    TMemo* Memo = nullptr;
    TStaticText* lbReason = nullptr;
    TButton* bttnResend = nullptr;
    TButton* bttnCancel = nullptr;
    TButton* bttnSettings = nullptr;
};
