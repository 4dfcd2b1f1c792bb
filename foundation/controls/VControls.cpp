/*
 * Draws see-through windowed controls by having the parent paint itself into the control's device
 * context, shifted so that the right part shows. A paint without a device context first marks the
 * transparent child windows for repainting; when double buffered, it then draws the parent's
 * picture and the control's contents into a memory bitmap that is copied to the window once. A
 * transparent parent derived from TVWinControl takes the same path for its own parent, so the
 * drawing climbs the parent chain.
 */
#include "foundation/controls/VControls.h"

#include "foundation/Veltrix.h"

V_CLASS_IMPL(TVWinControl, TCustomControl)
V_CLASS_IMPL(TVCustomControl, TVWinControl)

// ---- Procedures ----------------------------------------------------------------------

bool IsControlTransparent(TWinControl* Control) { return !(Control->ControlStyle() & csOpaque); }

void SetControlTransparent(TWinControl* Control, bool Value)
{
    if (IsControlTransparent(Control) == Value)
        return;
    if (Value)
        Control->SetControlStyle(Control->ControlStyle() & ~csOpaque);
    else
        Control->SetControlStyle(Control->ControlStyle() | csOpaque);
    Control->Invalidate();
}

void PaintParentBackground(TWinControl* Control, HDC DC)
{
    TWinControl* parent = Control->Parent();
    if (!DC || !IsControlTransparent(Control) || !parent || !parent->HandleAllocated())
        return;
    // The viewport origin and the clip region are both changed for the parent's drawing. They are
    // restored on the normal and the failing way out, because the control's own contents go into
    // the same context afterwards.
    int saved = SaveDC(DC);
    try {
        // The parent's coordinates: its point (Left, Top) lands at DC's origin.
        POINT org;
        // The present origin is added because DC may already be shifted for a deeper child. From
        // (0, 0), with Left 10 and Top 20, the origin becomes (-10, -20), so the parent's point
        // (10, 20) falls on pixel (0, 0).
        GetViewportOrgEx(DC, &org);
        SetViewportOrgEx(DC, org.x - Control->Left(), org.y - Control->Top(), nullptr);
        IntersectClipRect(DC, Control->Left(), Control->Top(), Control->Left() + Control->Width(),
                          Control->Top() + Control->Height());
        auto wp = reinterpret_cast<WPARAM>(DC);
        if (IsControlTransparent(parent))
            parent->Perform(WM_ERASEBKGND, wp, 0);
        // The own controls paint into a context given with WM_PAINT; other
        // windows would paint their own update region instead, so they are
        // asked to print their client area.
        if (dynamic_cast<TCustomControl*>(parent))
            parent->Perform(WM_PAINT, wp, 0);
        else
            parent->Perform(WM_PRINTCLIENT, wp, PRF_CLIENT);
    } catch (...) {
        RestoreDC(DC, saved);
        throw;
    }
    RestoreDC(DC, saved);
}

void EraseBackgroundFromParent(TWinControl* Control, TMessage& Message)
{
    PaintParentBackground(Control, reinterpret_cast<HDC>(Message.WParam));
    Message.Result = 1;
}

void InvalidateTransparentChildren(TWinControl* Control, TMessage& Message)
{
    // With a device context the picture goes elsewhere, for instance to a child drawing its
    // background; invalidating the children then would make each such paint cause further ones.
    if (Message.WParam)
        return;
    for (int k = 0; k < Control->ControlCount(); ++k) {
        auto* w = dynamic_cast<TWinControl*>(Control->Controls(k));
        if (w && IsControlTransparent(w) && w->Visible())
            w->Invalidate();
    }
}

// ---- TVWinControl ------------------------------------------------------------------------

TVWinControl::~TVWinControl() = default;

void TVWinControl::Create(TComponent* AOwner)
{
    TCustomControl::Create(AOwner);
    FRefCount = 1;
}

// CDRF_DODEFAULT leaves the drawing to the common control, which then sends no item stages. A
// subclass that wants ItemPrePaint must also override this method and answer CDRF_NOTIFYITEMDRAW.
DWORD TVWinControl::PrePaint(NMCUSTOMDRAW*) { return CDRF_DODEFAULT; }
DWORD TVWinControl::PostPaint(NMCUSTOMDRAW*) { return CDRF_DODEFAULT; }
DWORD TVWinControl::PreErase(NMCUSTOMDRAW*) { return CDRF_DODEFAULT; }
DWORD TVWinControl::PostErase(NMCUSTOMDRAW*) { return CDRF_DODEFAULT; }
DWORD TVWinControl::ItemPrePaint(NMCUSTOMDRAW*) { return CDRF_DODEFAULT; }
DWORD TVWinControl::ItemPostPaint(NMCUSTOMDRAW*) { return CDRF_DODEFAULT; }
DWORD TVWinControl::ItemPreErase(NMCUSTOMDRAW*) { return CDRF_DODEFAULT; }
DWORD TVWinControl::ItemPostErase(NMCUSTOMDRAW*) { return CDRF_DODEFAULT; }

bool TVWinControl::GetInterface(const GUID& IID, void** Obj) const
{
    if (!Obj)
        return false;
    if (IsEqualGUID(IID, IID_IUnknown)) {
        // The cast selects the VCustomDrawNotify base, whose address may differ from that of the
        // object; the pointer handed out carries a reference of its own.
        auto* self = const_cast<TVWinControl*>(this);
        *Obj = static_cast<VCustomDrawNotify*>(self);
        self->AddRef();
        return true;
    }
    return TCustomControl::GetInterface(IID, Obj);
}

HRESULT STDMETHODCALLTYPE TVWinControl::QueryInterface(REFIID IID, void** Obj)
{
    return IntfQueryInterface(this, IID, Obj);
}

ULONG STDMETHODCALLTYPE TVWinControl::AddRef() { return static_cast<ULONG>(IntfAddRef(this, FRefCount)); }

ULONG STDMETHODCALLTYPE TVWinControl::Release() { return static_cast<ULONG>(IntfRelease(this, FRefCount)); }

void TVWinControl::DrawParentBackground(TMessage& Message)
{
    PaintParentBackground(this, reinterpret_cast<HDC>(Message.WParam));
}

void TVWinControl::DrawContents(TMessage& Message) { PaintHandler(Message); }

void TVWinControl::WMPaint(TMessage& Message)
{
    InvalidateTransparentChildren(this, Message);
    if (!DoubleBuffered() || Message.WParam) {
        DrawParentBackground(Message);
        DrawContents(Message);
        return;
    }
    RECT client = ClientRect();
    HDC screen = GetDC(nullptr);
    TGdiObject<HBITMAP> bitmap(CreateCompatibleBitmap(screen, client.right, client.bottom));
    TMemoryDC mem(screen);
    ReleaseDC(nullptr, screen);
    TSelectObject keep(mem.Get(), bitmap.Get());
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(FHandle, &ps);
    try {
        // Both layers take their context from WParam, so the memory context is lent to the message
        // and taken out again on either way out.
        Message.WParam = reinterpret_cast<WPARAM>(mem.Get());
        DrawParentBackground(Message);
        DrawContents(Message);
        Message.WParam = 0;
        BitBlt(dc, 0, 0, client.right, client.bottom, mem.Get(), 0, 0, SRCCOPY);
    } catch (...) {
        Message.WParam = 0;
        EndPaint(FHandle, &ps);
        throw;
    }
    EndPaint(FHandle, &ps);
}

void TVWinControl::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case CN_NOTIFY:
        if (DispatchCustomDraw(this, Message))
            return;
        break;
    case WM_ERASEBKGND:
        Message.Result = 1;
        return;
    case WM_PAINT:
        WMPaint(Message);
        Message.Result = 0;
        return;
    default:
        break;
    }
    TCustomControl::WndProc(Message);
}

// ---- TVCustomControl ---------------------------------------------------------------------

TVCustomControl::~TVCustomControl() = default;
