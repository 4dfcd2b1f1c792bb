#include "components/FolderBrowser.h"

#include <objbase.h>
#include <shlobj.h>

#include <vector>

V_CLASS_IMPL(TFolderBrowser, TComponent)

int CALLBACK TFolderBrowser::Callback(HWND Wnd, UINT Msg, LPARAM LParam, LPARAM Data)
{
    auto* self = reinterpret_cast<TFolderBrowser*>(Data);
    switch (Msg) {
    case BFFM_INITIALIZED:
        if (!self->Title.empty())
            SetWindowTextW(Wnd, self->Title.c_str());
        if (!self->StatusText.empty())
            SendMessageW(Wnd, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(self->StatusText.c_str()));
        if (!self->Selection.empty()) {
            // A folder's path without its final separator (a drive's root keeps it).
            self->FStartPath = self->Selection;
            if (self->FStartPath.size() > 3 && (self->FStartPath.back() == L'\\' || self->FStartPath.back() == L'/'))
                self->FStartPath.pop_back();
            auto path = reinterpret_cast<LPARAM>(self->FStartPath.c_str());
            SendMessageW(Wnd, BFFM_SETSELECTIONW, TRUE, path);
            // Once more when the dialog is up: Wine's dialog sometimes loses the
            // first selection while it fills its tree.
            PostMessageW(Wnd, BFFM_SETSELECTIONW, TRUE, path);
        }
        break;
    case BFFM_SELCHANGED:
        if (self->OKAlwaysEnabled)
            SendMessageW(Wnd, BFFM_ENABLEOK, 0, TRUE);
        if (!self->StatusText.empty())
            SendMessageW(Wnd, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(self->StatusText.c_str()));
        break;
    default:
        break;
    }
    (void)LParam;
    return 0;
}

bool TFolderBrowser::Execute()
{
    // The shell's dialog needs a single-threaded apartment; one is made for the
    // call when the thread has none.
    HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::vector<wchar_t> name(MAX_PATH + 1, L'\0');
    BROWSEINFOW bi{};
    bi.hwndOwner = GetActiveWindow();
    bi.pszDisplayName = name.data();
    bi.lpszTitle = Instructions.empty() ? nullptr : Instructions.c_str();
    bi.ulFlags = BIF_RETURNONLYFSDIRS | (StatusText.empty() ? 0 : BIF_STATUSTEXT);
    bi.lpfn = Callback;
    bi.lParam = reinterpret_cast<LPARAM>(this);
    PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
    bool chosen = false;
    if (pidl) {
        // Long paths: the W routine with a buffer of the longest path.
        std::vector<wchar_t> path(32768, L'\0');
        if (SHGetPathFromIDListEx(pidl, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT)) {
            Selection = path.data();
            chosen = true;
        }
        CoTaskMemFree(pidl);
    }
    if (SUCCEEDED(co))
        CoUninitialize();
    return chosen;
}
