/*
 * Wraps a few common controls calls: reading the library's version, setting a tree view's item
 * height, and passing custom draw notifications on to a handler object.
 */
#include "foundation/controls/VCommCtrl.h"

#include "foundation/SQATrace.h"

#include <shlwapi.h>

// Asks only for a comctl32.dll already loaded in the process and takes no reference, so there is
// nothing to free. A library without DllGetVersion is reported as 4.0. On failure Major and Minor
// stay untouched.
HRESULT GetComCtlVersion(int& Major, int& Minor)
{
    HMODULE lib = GetModuleHandleW(L"comctl32.dll");
    if (!lib)
        return E_FAIL;
    auto getVersion = reinterpret_cast<DLLGETVERSIONPROC>(
        reinterpret_cast<void*>(GetProcAddress(lib, "DllGetVersion")));
    if (!getVersion) {
        Major = 4;
        Minor = 0;
        return S_OK;
    }
    DLLVERSIONINFO info{};
    info.cbSize = sizeof(info); // 20 bytes
    if (getVersion(&info) != S_OK)
        return E_FAIL;
    Major = static_cast<int>(info.dwMajorVersion);
    Minor = static_cast<int>(info.dwMinorVersion);
    return S_OK;
}

void SetTreeItemHeight(HWND TreeView, int Height)
{
    SendMessageW(TreeView, TVM_SETITEMHEIGHT, static_cast<WPARAM>(Height), 0);
}

// Checks the notification code but not the message number, so callers should pass only WM_NOTIFY
// messages.
bool DispatchCustomDraw(VCustomDrawNotify* Notify, TMessage& Message)
{
    auto* hdr = reinterpret_cast<NMHDR*>(Message.LParam);
    if (!hdr || hdr->code != static_cast<UINT>(NM_CUSTOMDRAW))
        return false;
    auto* cd = reinterpret_cast<NMCUSTOMDRAW*>(hdr);
    // Keeps the handler alive during the call, even if its own code drops the last other
    // reference.
    Notify->AddRef();
    try {
        switch (cd->dwDrawStage) {
        case CDDS_PREPAINT: Message.Result = Notify->PrePaint(cd); break;
        case CDDS_POSTPAINT: Message.Result = Notify->PostPaint(cd); break;
        case CDDS_PREERASE: Message.Result = Notify->PreErase(cd); break;
        case CDDS_POSTERASE: Message.Result = Notify->PostErase(cd); break;
        case CDDS_ITEMPREPAINT: Message.Result = Notify->ItemPrePaint(cd); break;
        case CDDS_ITEMPOSTPAINT: Message.Result = Notify->ItemPostPaint(cd); break;
        case CDDS_ITEMPREERASE: Message.Result = Notify->ItemPreErase(cd); break;
        case CDDS_ITEMPOSTERASE: Message.Result = Notify->ItemPostErase(cd); break;
        // Subitem stages also end here; Result keeps its value, yet the message counts as handled.
        default:
            SQAUnexpected(L"VCommCtrl", L"VCustomDrawNotify", L"", L"Unhandled Custom Draw Stage");
            break;
        }
    } catch (...) {
        Notify->Release();
        throw;
    }
    Notify->Release();
    return true;
}
