// The folder browser: the shell's folder dialog (SHBrowseForFolderW) as a
// component. Title is the dialog window's caption, Instructions the text above
// the tree, StatusText the status line; Selection is the folder shown selected
// at the start and, after Execute answered true, the chosen folder's path as
// the shell gives it (no trailing separator except for a drive's root). Only
// file-system folders can be chosen; with OKAlwaysEnabled the OK button stays
// enabled whatever is selected.
#pragma once

#include "classlib/Classes.h"

#include <windows.h>

#include <string>

class TFolderBrowser : public TComponent {
    V_CLASS(TFolderBrowser)
public:
    TFolderBrowser() = default;

    std::wstring Title;
    std::wstring Instructions;
    std::wstring StatusText;
    std::wstring Selection;
    bool OKAlwaysEnabled = true;

    // Shows the dialog, owned by the active window; true when a folder was chosen.
    bool Execute();

private:
    std::wstring FStartPath; // the selection handed to the dialog, alive while it runs
    static int CALLBACK Callback(HWND Wnd, UINT Msg, LPARAM LParam, LPARAM Data);
};
