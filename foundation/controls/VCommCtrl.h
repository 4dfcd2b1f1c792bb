// What the own controls need of the common-controls library: the version of the
// loaded comctl32.dll, the tree-view item height, and the custom-draw callback
// interface with the dispatcher that turns a common control's NM_CUSTOMDRAW
// notification into one call on it.
#pragma once

#include "classlib/Controls.h"

#include <windows.h>
#include <commctrl.h>
#include <unknwn.h>

// The custom-draw callbacks of a control (internal: no identifier, never handed
// to COM). Each takes the record the common control sent (NMCUSTOMDRAW, or for
// a tree view its NMTVCUSTOMDRAW extension) and answers the CDRF_ result.
struct VCustomDrawNotify : public IUnknown {
    virtual DWORD PrePaint(NMCUSTOMDRAW* Info) = 0;      // CDDS_PREPAINT
    virtual DWORD PostPaint(NMCUSTOMDRAW* Info) = 0;     // CDDS_POSTPAINT
    virtual DWORD PreErase(NMCUSTOMDRAW* Info) = 0;      // CDDS_PREERASE
    virtual DWORD PostErase(NMCUSTOMDRAW* Info) = 0;     // CDDS_POSTERASE
    virtual DWORD ItemPrePaint(NMCUSTOMDRAW* Info) = 0;  // CDDS_ITEMPREPAINT
    virtual DWORD ItemPostPaint(NMCUSTOMDRAW* Info) = 0; // CDDS_ITEMPOSTPAINT
    virtual DWORD ItemPreErase(NMCUSTOMDRAW* Info) = 0;  // CDDS_ITEMPREERASE
    virtual DWORD ItemPostErase(NMCUSTOMDRAW* Info) = 0; // CDDS_ITEMPOSTERASE
};

// The version of the comctl32.dll already loaded in the process (it is not
// loaded here): E_FAIL with Major and Minor unchanged when it is not loaded or
// its DllGetVersion fails; 4.0 when it has no DllGetVersion.
HRESULT GetComCtlVersion(int& Major, int& Minor);

// TVM_SETITEMHEIGHT; the answer is dropped.
void SetTreeItemHeight(HWND TreeView, int Height);

// For a notification reflected back to a control (CN_NOTIFY, LParam an NMHDR):
// false when it is not NM_CUSTOMDRAW (the message untouched); otherwise the
// method of Notify for the record's draw stage answers it (Message.Result) and
// the answer is true. A stage outside the eight is reported ("Unhandled Custom
// Draw Stage") and leaves the result as it was.
bool DispatchCustomDraw(VCustomDrawNotify* Notify, TMessage& Message);
