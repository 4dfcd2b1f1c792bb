/*
 * Draws through GDI on device contexts, keeps bitmap and icon handles, and paints child windows
 * from system messages. A bitmap's loaders and SetSize both end in its SetHandle, which swaps the
 * image while the memory context and canvas stay the same. Painting starts in
 * TGraphicControl::WndProc, which lends the message's context to the control's canvas for the
 * length of one Paint. A control that isn't opaque first has its parent draw into that same
 * context, which can climb through several parents.
 */
#include "classlib/Graphics.h"

#include "classlib/CustomControls.h"
#include "classlib/SysUtils.h"

V_CLASS_IMPL(TCanvas, TObject)
V_CLASS_IMPL(TBitmap, TPersistent)
V_CLASS_IMPL(TIcon, TPersistent)
V_CLASS_IMPL(TGraphicControl, TWinControl)

const TTypeInfo TypeInfoTBitmap{tkClass, L"TBitmap"};

namespace {

HPEN MakePen(const TPen& P)
{
    // Indexed by TPenStyle, so the entries must stay in that enum's order; psClear gives PS_NULL,
    // a pen that draws nothing.
    static const int styles[] = {PS_SOLID, PS_DASH, PS_DOT, PS_NULL};
    // Only a width of 1 draws dashes and dots.
    int width = P.Style == psDash || P.Style == psDot ? 1 : P.Width;
    return CreatePen(styles[P.Style], width, P.Color);
}

} // namespace

// ---- TCanvas --------------------------------------------------------------------------

void TCanvas::FillRect(const RECT& R)
{
    if (!FHandle || Brush.Style == bsClear)
        return;
    TGdiObject<HBRUSH> b(CreateSolidBrush(Brush.Color));
    ::FillRect(FHandle, &R, b.Get());
}

void TCanvas::Rectangle(const RECT& R)
{
    if (!FHandle)
        return;
    // The declaration order matters: locals are destroyed in reverse, so both selections are
    // undone before the pen and brush are deleted. GDI does not delete a pen or brush that is
    // still selected into a context.
    TGdiObject<HPEN> p(MakePen(Pen));
    TGdiObject<HBRUSH> b(Brush.Style == bsClear ? nullptr : CreateSolidBrush(Brush.Color));
    TSelectObject sp(FHandle, p.Get());
    // Without a brush of its own the call selects the stock NULL_BRUSH, which leaves the inside
    // untouched; otherwise the context's current brush would fill it.
    TSelectObject sb(FHandle, b ? static_cast<HGDIOBJ>(b.Get()) : GetStockObject(NULL_BRUSH));
    int oldMode = SetBkMode(FHandle, TRANSPARENT); // gaps of a dashed pen show what is under them
    ::Rectangle(FHandle, R.left, R.top, R.right, R.bottom);
    SetBkMode(FHandle, oldMode);
}

void TCanvas::CopyRect(const RECT& DestRect, TCanvas* Source, const RECT& SrcRect)
{
    if (!FHandle || !Source || !Source->FHandle)
        return;
    int dw = DestRect.right - DestRect.left, dh = DestRect.bottom - DestRect.top;
    int sw = SrcRect.right - SrcRect.left, sh = SrcRect.bottom - SrcRect.top;
    if (dw == 0 || dh == 0 || sw == 0 || sh == 0)
        return;
    // Equal sizes need no scaling: 10 x 10 onto 10 x 10 goes to BitBlt, 10 x 10 onto 20 x 20 to
    // StretchBlt.
    if (dw == sw && dh == sh) {
        BitBlt(FHandle, DestRect.left, DestRect.top, dw, dh, Source->FHandle, SrcRect.left, SrcRect.top, CopyMode);
        return;
    }
    // COLORONCOLOR drops surplus rows and columns when shrinking instead of combining their bits,
    // which would distort the colours.
    int oldMode = SetStretchBltMode(FHandle, COLORONCOLOR);
    StretchBlt(FHandle, DestRect.left, DestRect.top, dw, dh, Source->FHandle, SrcRect.left, SrcRect.top, sw, sh,
               CopyMode);
    SetStretchBltMode(FHandle, oldMode);
}

void TCanvas::Draw(int X, int Y, TBitmap* Bitmap)
{
    if (FHandle && Bitmap)
        Bitmap->DrawTo(FHandle, X, Y);
}

TColor TCanvas::Pixel(int X, int Y) const { return FHandle ? GetPixel(FHandle, X, Y) : CLR_INVALID; }

void TCanvas::SetPixel(int X, int Y, TColor C)
{
    if (FHandle)
        ::SetPixel(FHandle, X, Y, C);
}

// ---- TBitmap --------------------------------------------------------------------------

TBitmap::~TBitmap()
{
    FreeImage();
    if (FDC)
        DeleteDC(FDC);
}

// Keeps FDC and FCanvas, so a pointer obtained from Canvas stays usable when the image is
// replaced. The context's first bitmap must go back in before the image is deleted, because a
// bitmap can't be deleted while selected.
void TBitmap::FreeImage()
{
    if (FDC && FOldBitmap) {
        SelectObject(FDC, FOldBitmap);
        FOldBitmap = nullptr;
    }
    if (FHandle)
        DeleteObject(FHandle);
    FHandle = nullptr;
    FWidth = FHeight = 0;
}

void TBitmap::SetHandle(HBITMAP H)
{
    // Setting the current handle again must do nothing, as FreeImage would delete the very bitmap
    // being set.
    if (H == FHandle)
        return;
    FreeImage();
    if (!H)
        return;
    BITMAP bm{};
    if (!GetObjectW(H, sizeof(bm), &bm))
        throw EInvalidOperation(L"Invalid bitmap handle");
    FHandle = H;
    FWidth = bm.bmWidth;
    FHeight = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
    // An existing canvas draws on the new image from here on; without a context yet, Canvas makes
    // this selection later.
    if (FDC)
        FOldBitmap = SelectObject(FDC, FHandle);
}

void TBitmap::SetSize(int W, int H)
{
    if (W <= 0 || H <= 0) {
        FreeImage();
        return;
    }
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = W;
    // A negative height puts the top row first in memory: for 3 x 2 pixels biHeight is -2.
    bi.bmiHeader.biHeight = -H; // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP h = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!h)
        throw EOutOfResources(Format(L"Cannot create a bitmap of %d x %d pixels", {W, H}));
    // Reached only when creation succeeded, so a failure above leaves the previous image in place.
    SetHandle(h);
}

void TBitmap::LoadFromResourceName(HINSTANCE Instance, const std::wstring& Name)
{
    auto h = static_cast<HBITMAP>(LoadImageW(Instance, Name.c_str(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!h)
        throw EInvalidOperation(Format(L"Bitmap resource %s not found", {Name}));
    SetHandle(h);
}

void TBitmap::LoadFromResourceID(HINSTANCE Instance, int ResID)
{
    auto h = static_cast<HBITMAP>(
        LoadImageW(Instance, MAKEINTRESOURCEW(ResID), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!h)
        throw EInvalidOperation(Format(L"Bitmap resource %d not found", {ResID}));
    SetHandle(h);
}

TCanvas* TBitmap::Canvas()
{
    if (!FDC) {
        FDC = CreateCompatibleDC(nullptr);
        if (!FDC)
            throw EOutOfResources(L"Out of system resources");
        // With no image yet the context keeps its initial bitmap, and SetHandle selects the image
        // when one arrives.
        if (FHandle)
            FOldBitmap = SelectObject(FDC, FHandle);
    }
    if (!FCanvas)
        FCanvas = std::make_unique<TCanvas>(FDC);
    return FCanvas.get();
}

TColor TBitmap::TransparentColor() const
{
    if (FTransparentColor != clDefault)
        return FTransparentColor;
    if (Empty())
        return clDefault;
    // Rows count from 0 at the top, so a bitmap 16 high is read at (0, 15). The cast is needed
    // because Canvas may create the memory context on this first use.
    return const_cast<TBitmap*>(this)->Canvas()->Pixel(0, FHeight - 1);
}

void TBitmap::Assign(TPersistent* Source)
{
    if (!Source) {
        FreeImage();
        return;
    }
    auto* src = dynamic_cast<TBitmap*>(Source);
    if (!src) {
        TPersistent::Assign(Source);
        return;
    }
    // Copying onto itself must stop here: SetSize would free the source image before it was read.
    if (src == this)
        return;
    FTransparentColor = src->FTransparentColor;
    if (src->Empty()) {
        FreeImage();
        return;
    }
    int w = src->FWidth, h = src->FHeight;
    // The copy is always a new 32-bit image, whatever format the source has; BitBlt converts the
    // pixels.
    SetSize(w, h);
    BitBlt(Canvas()->Handle(), 0, 0, w, h, src->Canvas()->Handle(), 0, 0, SRCCOPY);
}

void TBitmap::DrawTo(HDC DC, int X, int Y)
{
    if (!DC || Empty())
        return;
    HDC src = Canvas()->Handle();
    if (FTransparent)
        GdiTransparentBlt(DC, X, Y, FWidth, FHeight, src, 0, 0, FWidth, FHeight, TransparentColor());
    else
        BitBlt(DC, X, Y, FWidth, FHeight, src, 0, 0, SRCCOPY);
}

// ---- TGraphicControl ------------------------------------------------------------------

TGraphicControl::~TGraphicControl() = default;

void TGraphicControl::Create(TComponent* AOwner)
{
    TWinControl::Create(AOwner);
    SetControlStyle(csOpaque);
}

void TGraphicControl::CreateParams(TCreateParams& Params)
{
    TWinControl::CreateParams(Params);
    Params.Background = nullptr; // WM_ERASEBKGND paints the background
    // A change of width or height invalidates the whole client area, so Paint can depend on the
    // size without leaving stale parts.
    Params.ClassStyle |= CS_HREDRAW | CS_VREDRAW;
}

void TGraphicControl::Repaint()
{
    if (!HandleAllocated())
        return;
    Invalidate();
    Update();
}

void TGraphicControl::PaintParentBackground(HDC DC)
{
    if (!FParent || !FParent->HandleAllocated() || !HandleAllocated())
        return;
    // The parent erases its own background into our DC, moved to our position in it.
    HWND parent = FParent->Handle();
    // Our client origin in the parent's coordinates. For a control at (10, 20) the context's
    // origin moves by that much, so what the parent draws at its (10, 20) lands on our (0, 0).
    // Offsetting, rather than setting, lets nested parents add up their positions.
    POINT p{0, 0};
    MapWindowPoints(FHandle, parent, &p, 1);
    POINT old;
    OffsetWindowOrgEx(DC, p.x, p.y, &old);
    SendMessageW(parent, WM_ERASEBKGND, reinterpret_cast<WPARAM>(DC), 0);
    // The parent's own face too (a picture, or its parent's behind it): custom
    // controls paint into a given context, other windows print their client area.
    if (dynamic_cast<TCustomControl*>(FParent))
        FParent->Perform(WM_PAINT, reinterpret_cast<WPARAM>(DC), 0);
    else if (dynamic_cast<TGraphicControl*>(FParent))
        FParent->Perform(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(DC), PRF_CLIENT);
    // Puts the origin back, so that the control's own Paint draws in its own coordinates again.
    SetWindowOrgEx(DC, old.x, old.y, nullptr);
}

void TGraphicControl::PaintTo(HDC DC)
{
    // Calls can nest: a child painting its background may send this control WM_PRINTCLIENT with
    // another context. The canvas therefore gets its former handle back afterwards, also when
    // Paint raises.
    HDC old = FCanvas.Handle();
    FCanvas.SetHandle(DC);
    try {
        // Undoes whatever Paint changes in the context, such as clipping, origin or selected
        // objects, since the context belongs to the caller.
        int saved = SaveDC(DC);
        Paint();
        RestoreDC(DC, saved);
    } catch (...) {
        FCanvas.SetHandle(old);
        throw;
    }
    FCanvas.SetHandle(old);
}

void TGraphicControl::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_ERASEBKGND: {
        auto dc = reinterpret_cast<HDC>(Message.WParam);
        if (ControlStyle() & csOpaque) {
            RECT r;
            GetClientRect(FHandle, &r);
            FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        } else {
            PaintParentBackground(dc);
        }
        // A nonzero result tells the system that the background has been erased.
        Message.Result = 1;
        return;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(FHandle, &ps);
        try {
            PaintTo(dc);
        } catch (...) {
            // BeginPaint must be paired with EndPaint on this path too, before the exception
            // travels on.
            EndPaint(FHandle, &ps);
            throw;
        }
        EndPaint(FHandle, &ps);
        Message.Result = 0;
        return;
    }
    case WM_PRINTCLIENT:
        // No separate erase message is relied on here, so a control that isn't opaque fetches the
        // parent's background itself before painting over it.
        if (!(ControlStyle() & csOpaque))
            PaintParentBackground(reinterpret_cast<HDC>(Message.WParam));
        PaintTo(reinterpret_cast<HDC>(Message.WParam));
        Message.Result = 0;
        return;
    default:
        break;
    }
    TWinControl::WndProc(Message);
}

// ---- TIcon ------------------------------------------------------------------------------

TIcon::~TIcon()
{
    if (FHandle)
        DestroyIcon(FHandle);
}

void TIcon::SetHandle(HICON Value)
{
    // The same handle again would otherwise be destroyed and then kept.
    if (Value == FHandle)
        return;
    if (FHandle)
        DestroyIcon(FHandle);
    FHandle = Value;
    Changed();
}

HICON TIcon::ReleaseHandle()
{
    HICON h = FHandle;
    FHandle = nullptr;
    // Releasing from an empty icon changes nothing, so OnChange stays silent.
    if (h)
        Changed();
    return h;
}

bool TIcon::LoadFromResourceName(HINSTANCE Instance, const wchar_t* Name)
{
    // Zero sizes with LR_DEFAULTSIZE mean the system's icon size. Without LR_SHARED the handle is
    // private to this object, which may therefore destroy it later.
    auto h = static_cast<HICON>(LoadImageW(Instance, Name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    if (!h)
        return false;
    SetHandle(h);
    return true;
}

void TIcon::Assign(TPersistent* Source)
{
    if (!Source) {
        SetHandle(nullptr);
        return;
    }
    if (auto* icon = dynamic_cast<TIcon*>(Source)) {
        // CopyIcon gives each object a handle of its own, as both destroy theirs. Assigning an
        // icon to itself neither copies nor fires OnChange.
        if (icon != this)
            SetHandle(icon->FHandle ? CopyIcon(icon->FHandle) : nullptr);
        return;
    }
    TPersistent::Assign(Source);
}

void TIcon::Changed()
{
    if (OnChange)
        OnChange(this);
}
