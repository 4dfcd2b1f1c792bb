/*
 * Widens the history dialog and adds a button that puts a picked file's path into the combo.
 */
#include "app/GetURLDlg.h"

TInputURLDlg* InputURLDlg = nullptr;

V_CLASS_IMPL(TInputURLDlg, TInputStringHistoryDlg)

const TDialogDecl& TInputURLDlg::Declaration() const
{
    static const TDialogDecl form = [] {
        // The base table for a width of 344 puts OK at 180 and Cancel at 261, which leaves the
        // left side free for Browse, from 8 to 83.
        TDialogDecl d = HistoryForm(344, 296);
        d.Items.push_back({L"btttnBrowse", WC_BUTTONW, idBrowse, L"&Browse...", 8, 62, 75, 25, BS_PUSHBUTTON, mrNone,
                           0, -1, nullptr, DlgHandler(&TInputURLDlg::btttnBrowseClick)});
        return d;
    }();
    return form;
}

void TInputURLDlg::Create(TComponent* AOwner)
{
    OpenDialog = VNew<TOpenDialog>(this);
    OpenDialog->SetName(L"OpenDialog");
    OpenDialog->Title = L"Select Desired File to Browse";
    TInputStringHistoryDlg::Create(AOwner);
}

void TInputURLDlg::btttnBrowseClick(const TDialogItem&)
{
    if (OpenDialog->Execute())
        SetComboText(OpenDialog->FileName);
    SendMessageW(Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(idTitle)), TRUE);
}
