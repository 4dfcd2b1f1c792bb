/*
 * Asks for one line of text in a modal box. Execute fills caption, prompt and edit, runs the box
 * and copies the edit's text out only when it ends with mrOk. Create asks for the handle at once,
 * so that the controls are there before the first Execute fills them.
 */
#include "app/GetStringDlg.h"

#include <commctrl.h>

TInputStringDlg* InputStringDlg = nullptr;

V_CLASS_IMPL(TInputStringDlg, TDialogForm)

const TDialogDecl& TInputStringDlg::Declaration() const
{
    static const TDialogDecl form{
        L"", 312, 96, DlgFormHandler(&TInputStringDlg::FormShow), nullptr,
        {
            {L"lb_Prompt", WC_STATICW, idPrompt, L"", 8, 8, 296, 16, SS_LEFT | SS_NOPREFIX},
            {L"tf_Title", WC_EDITW, idTitle, L"", 8, 28, 296, 22, ES_AUTOHSCROLL, mrNone, 0, -1, nullptr, nullptr, 0,
             0, WS_EX_CLIENTEDGE},
            {L"bttn_OK", WC_BUTTONW, IDOK, L"&OK", 148, 62, 75, 25, BS_DEFPUSHBUTTON, mrOk},
            {L"bttn_Cancel", WC_BUTTONW, IDCANCEL, L"&Cancel", 229, 62, 75, 25, BS_PUSHBUTTON, mrCancel},
        }};
    return form;
}

void TInputStringDlg::Create(TComponent* AOwner)
{
    TDialogForm::Create(AOwner);
    Handle();
    FormCreate();
}

void TInputStringDlg::FormCreate()
{
    // The dialog manager selects an edit's whole text when the focus moves to it.
    FAutoSelect = true;
}

void TInputStringDlg::FormShow()
{
    // WM_NEXTDLGCTL, unlike a bare SetFocus, lets the dialog manager keep the default button's
    // state right. The selection from 0 to -1 covers the whole text, so that typing replaces it.
    SendMessageW(Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(idTitle)), TRUE);
    SendMessageW(Item(idTitle), EM_SETSEL, 0, -1);
}

void TInputStringDlg::SetPrompt(const std::wstring& Value) { SetItemText(idPrompt, Value); }

void TInputStringDlg::SetText(const std::wstring& Value)
{
    if (GetText() != Value)
        SetItemText(idTitle, Value);
}

std::wstring TInputStringDlg::GetText() { return ItemText(idTitle); }

bool TInputStringDlg::Execute(const std::wstring& Title, const std::wstring& Prompt, std::wstring& Text)
{
    SetTitle(Title);
    SetPrompt(Prompt);
    SetText(Text);
    if (ShowModal() != mrOk)
        return false;
    Text = GetText();
    return true;
}
