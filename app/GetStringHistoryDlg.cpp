/*
 * Asks for one line of text in a drop-down whose list grows from run to run. Execute picks the
 * starting text, runs the box and then adds the text shown to the list. The list is held by the
 * combo box itself; FLastIndex is only a position in it, looked up again at the end of each
 * Execute.
 */
#include "app/GetStringHistoryDlg.h"

#include <commctrl.h>

V_CLASS_IMPL(TInputStringHistoryDlg, TDialogForm)

std::wstring AsciiLowerCase(const std::wstring& S)
{
    std::wstring r = S;
    for (wchar_t& c : r)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return r;
}

TDialogDecl TInputStringHistoryDlg::HistoryForm(int ClientWidth, int ComboWidth)
{
    // The buttons are placed from the right edge: a client width of 312 puts OK at 148 and Cancel
    // at 229, which ends at 304. The combo's height of 160 includes its dropped list.
    return TDialogDecl{
        L"", ClientWidth, 96, DlgFormHandler(&TInputStringHistoryDlg::FormShow), nullptr,
        {
            {L"lb_Prompt", WC_STATICW, idPrompt, L"", 8, 8, ComboWidth, 16, SS_LEFT | SS_NOPREFIX},
            {L"tf_Title", WC_COMBOBOXW, idTitle, L"", 8, 28, ComboWidth, 160, CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL},
            {L"bttn_OK", WC_BUTTONW, IDOK, L"&OK", ClientWidth - 164, 62, 75, 25, BS_DEFPUSHBUTTON, mrOk},
            {L"bttn_Cancel", WC_BUTTONW, IDCANCEL, L"&Cancel", ClientWidth - 83, 62, 75, 25, BS_PUSHBUTTON, mrCancel},
        }};
}

const TDialogDecl& TInputStringHistoryDlg::Declaration() const
{
    static const TDialogDecl form = HistoryForm(312, 296);
    return form;
}

void TInputStringHistoryDlg::Create(TComponent* AOwner)
{
    TDialogForm::Create(AOwner);
    Handle();
    FormCreate();
}

void TInputStringHistoryDlg::FormCreate() { FLastIndex = -1; }

void TInputStringHistoryDlg::FormShow()
{
    SendMessageW(Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(idTitle)), TRUE);
    SendMessageW(Item(idTitle), CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
}

int TInputStringHistoryDlg::FindEntry(const std::wstring& S)
{
    // The list's exact-match search ignores letter case.
    LRESULT r = SendMessageW(Item(idTitle), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(S.c_str()));
    return r == CB_ERR ? -1 : static_cast<int>(r);
}

void TInputStringHistoryDlg::Remember(const std::wstring& S)
{
    std::wstring lower = AsciiLowerCase(S);
    if (FindEntry(lower) < 0)
        SendMessageW(Item(idTitle), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lower.c_str()));
}

std::vector<std::wstring> TInputStringHistoryDlg::History()
{
    std::vector<std::wstring> r;
    HWND combo = Item(idTitle);
    int n = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int k = 0; k < n; ++k) {
        // The length leaves out the closing null that CB_GETLBTEXT writes: "abc" gives 3, a buffer
        // of 4 and a string cut back to 3. An error is negative and counts as 0.
        LRESULT len = SendMessageW(combo, CB_GETLBTEXTLEN, k, 0);
        std::wstring s(static_cast<size_t>(len > 0 ? len : 0) + 1, L'\0');
        SendMessageW(combo, CB_GETLBTEXT, k, reinterpret_cast<LPARAM>(s.data()));
        s.resize(static_cast<size_t>(len > 0 ? len : 0));
        r.push_back(s);
    }
    return r;
}

bool TInputStringHistoryDlg::Execute(const std::wstring& Title, const std::wstring& Prompt, std::wstring& Text)
{
    SetCaption(Title);
    SetItemText(idPrompt, Prompt);
    if (!Text.empty()) {
        Remember(Text);
        SetComboText(Text);
    } else if (FLastIndex >= 0) {
        std::vector<std::wstring> h = History();
        SetComboText(FLastIndex < static_cast<int>(h.size()) ? h[FLastIndex] : std::wstring());
    } else {
        SetComboText(L"");
    }
    bool ok = ShowModal() == mrOk;
    if (ok)
        Text = ComboText();
    // This runs after Cancel too. The position is looked up once the text has joined, so that a
    // new text has one. The list holds lower case: "Report" accepted now is offered as "report"
    // when the next Text is empty.
    std::wstring shown = ComboText();
    Remember(shown);
    FLastIndex = FindEntry(shown);
    return ok;
}
