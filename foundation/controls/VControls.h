// The base of the own windowed controls: TVWinControl paints in two layers, its
// parent's background first (when it is transparent, that is without
// csOpaque) and its own contents over it, optionally through an off-screen
// bitmap (DoubleBuffered), and answers common-control custom draw through
// VCustomDrawNotify; TVCustomControl adds Paint on its canvas. The procedures
// below draw a control's parent behind it and switch its transparency; the tab
// control shares them.
//
// - WM_ERASEBKGND erases nothing (answer 1): WM_PAINT draws the background.
// - A paint never processes the message queue: what it sends to the parent
//   goes straight to the parent's handlers.
// - GUI thread only.
#pragma once

#include "classlib/CustomControls.h"
#include "foundation/controls/VCommCtrl.h"

// True when the control has no csOpaque.
bool IsControlTransparent(TWinControl* Control);
// Removes csOpaque (True) or adds it (False) and invalidates; nothing when the
// control already is so.
void SetControlTransparent(TWinControl* Control, bool Value);
// Draws the control's parent into DC so that the part behind the control lands
// at DC's origin: the parent's background (WM_ERASEBKGND, unless the parent is
// opaque) and its contents (WM_PAINT with DC for the own controls; for other
// windows WM_PRINTCLIENT, which asks them to draw into DC). Nothing for an
// opaque control, a null DC, or a control without parent window.
void PaintParentBackground(TWinControl* Control, HDC DC);
// PaintParentBackground on the message's device context, then Result 1.
void EraseBackgroundFromParent(TWinControl* Control, TMessage& Message);
// For a paint message without device context: invalidates every windowed child
// that is transparent and visible, so that it repaints over the fresh background.
void InvalidateTransparentChildren(TWinControl* Control, TMessage& Message);

class TVWinControl : public TCustomControl, public VCustomDrawNotify {
    V_CLASS(TVWinControl)
public:
    TVWinControl() = default;
    ~TVWinControl() override;
    void Create(TComponent* AOwner) override;

    // The custom-draw stages; each answers CDRF_DODEFAULT here.
    DWORD PrePaint(NMCUSTOMDRAW* Info) override;
    DWORD PostPaint(NMCUSTOMDRAW* Info) override;
    DWORD PreErase(NMCUSTOMDRAW* Info) override;
    DWORD PostErase(NMCUSTOMDRAW* Info) override;
    DWORD ItemPrePaint(NMCUSTOMDRAW* Info) override;
    DWORD ItemPostPaint(NMCUSTOMDRAW* Info) override;
    DWORD ItemPreErase(NMCUSTOMDRAW* Info) override;
    DWORD ItemPostErase(NMCUSTOMDRAW* Info) override;

    bool Transparent() { return IsControlTransparent(this); }
    void SetTransparent(bool Value) { SetControlTransparent(this, Value); }

    // The interface's reference counting: the count starts at 1, so releasing
    // references never frees the control (its owner does).
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID IID, void** Obj) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    LONG RefCount() const { return FRefCount; }

    void WndProc(TMessage& Message) override;

protected:
    // PaintParentBackground on the message's device context.
    virtual void DrawParentBackground(TMessage& Message);
    // The class library's paint handler: the control into the message's
    // context, or into one of BeginPaint's when it carries none.
    virtual void DrawContents(TMessage& Message);
    bool GetInterface(const GUID& IID, void** Obj) const override;

private:
    void WMPaint(TMessage& Message);

    LONG FRefCount = 0;
};

// A TVWinControl that draws itself with Paint on Canvas: the class library's
// PaintWindow locks the canvas, lends it the context, calls Paint, takes the
// context back and unlocks (also when Paint fails).
class TVCustomControl : public TVWinControl {
    V_CLASS(TVCustomControl)
public:
    TVCustomControl() = default;
    ~TVCustomControl() override;

protected:
    void Paint() override {}
};
