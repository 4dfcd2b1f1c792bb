// The library's settings dialog "Preferences": the mail server's address and
// port, bound by name to the library's settings of the same names, copied in
// when shown and back only on OK.
#pragma once

#include "classlib/Forms.h"
#include "classlib/StdCtrls.h"
#include "components/PlainControls.h"
#include "foundation/container.h"

#include <string>

class TPreferenceDialog : public TForm {
    V_CLASS(TPreferenceDialog)
public:
    ~TPreferenceDialog() override;
    // Builds the controls, then FormCreate.
    void Create(TComponent* AOwner) override;
    void FormCreate(TObject* Sender);
    void FormShow(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void FormDestroy(TObject* Sender);
    void eMailServerChange(TObject* Sender);
    void eMailPortChange(TObject* Sender);

    // Published, bound to the settings of the same names.
    const std::wstring& MailServer() const { return FMailServer; }
    void SetMailServer(const std::wstring& Value);
    int MailPort() const { return FMailPort; }
    void SetMailPort(int Value);

    TStaticText* lbMailServer = nullptr;
    TStaticText* lbMailPort = nullptr;
    TEditBox* eMailServer = nullptr;
    TSpinEditBox* eMailPort = nullptr; // minimum and maximum 0: no limits
    TButton* bttnOK = nullptr;
    TButton* bttnCancel = nullptr;

private:
    std::wstring FMailServer;
    int FMailPort = 0;
    TPropToAssoc* FConduit = nullptr;
};
