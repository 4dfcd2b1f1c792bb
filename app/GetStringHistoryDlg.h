// The string dialog with a history: its field is a drop-down that remembers,
// in lower case, what was entered while the dialog lives (never saved).
#pragma once

#include "classlib/DialogForms.h"

#include <string>
#include <vector>

class TInputStringHistoryDlg : public TDialogForm {
    V_CLASS(TInputStringHistoryDlg)
public:
    enum : int { idPrompt = 100, idTitle = 101, idBrowse = 102 };

    TInputStringHistoryDlg() = default;
    void Create(TComponent* AOwner) override;

    // Caption Title, prompt Prompt; the combo shows Text, or, when Text is empty,
    // the entry accepted or typed last. On OK Text gets the combo's text and the
    // answer is true. Either way the combo's text joins the history.
    bool Execute(const std::wstring& Title, const std::wstring& Prompt, std::wstring& Text);

    void FormCreate();
    void FormShow();

    int LastIndex() const { return FLastIndex; }
    // The history, in the list's order.
    std::vector<std::wstring> History();
    std::wstring ComboText() { return ItemText(idTitle); }
    void SetComboText(const std::wstring& Value) { SetItemText(idTitle, Value); }

protected:
    const TDialogDecl& Declaration() const override;
    // The form's table for a client width and a combo width (descendants add to it).
    static TDialogDecl HistoryForm(int ClientWidth, int ComboWidth);

private:
    // Position of S in the list (letter case ignored), -1 when absent.
    int FindEntry(const std::wstring& S);
    // S in lower case joins the list unless the list has it.
    void Remember(const std::wstring& S);

    int FLastIndex = -1;
};

// A to Z onto a to z; every other character as it is.
std::wstring AsciiLowerCase(const std::wstring& S);
