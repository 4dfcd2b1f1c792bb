// The URL dialog: the string dialog with a history, wider, with a button that
// picks a local file.
#pragma once

#include "app/GetStringHistoryDlg.h"
#include "classlib/Dialogs.h"

class TInputURLDlg : public TInputStringHistoryDlg {
    V_CLASS(TInputURLDlg)
public:
    TInputURLDlg() = default;
    void Create(TComponent* AOwner) override;

    TOpenDialog* OpenDialog = nullptr;

    // Picks a file; its full path becomes the combo's text. The focus returns to the combo.
    void btttnBrowseClick(const TDialogItem& Sender);

protected:
    const TDialogDecl& Declaration() const override;
};

// The program's one instance (made by the program block), or null.
extern TInputURLDlg* InputURLDlg;
