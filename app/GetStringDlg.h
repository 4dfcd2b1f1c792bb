// The string dialog: asks for one line of text (titles, identifiers).
#pragma once

#include "classlib/DialogForms.h"

#include <string>

class TInputStringDlg : public TDialogForm {
    V_CLASS(TInputStringDlg)
public:
    enum : int { idPrompt = 100, idTitle = 101 };

    TInputStringDlg() = default;
    void Create(TComponent* AOwner) override;

    // Caption Title, prompt Prompt, the edit showing Text; on OK Text gets the
    // edit's text and the answer is true; otherwise Text stays as it was.
    bool Execute(const std::wstring& Title, const std::wstring& Prompt, std::wstring& Text);

    // The single steps of Execute.
    void SetTitle(const std::wstring& Value) { SetCaption(Value); }
    void SetPrompt(const std::wstring& Value);
    void SetText(const std::wstring& Value);
    std::wstring GetText();

    void FormCreate();
    void FormShow();

    bool AutoSelect() const { return FAutoSelect; }

protected:
    const TDialogDecl& Declaration() const override;

private:
    bool FAutoSelect = false;
};

// The program's one instance (made by the program block), or null.
extern TInputStringDlg* InputStringDlg;
