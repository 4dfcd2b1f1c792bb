// GDI layer of the class library: RAII holders for GDI objects and their
// selection, a canvas over a device context, a bitmap over an HBITMAP, the icon,
// and the graphic control, a control that draws itself on a canvas.
//
// - Every handle a holder takes is freed by it, and every SelectObject made by
//   TSelectObject is undone when it goes, on every path.
// - A TCanvas does not own its device context: whoever sets Handle keeps it
//   valid while the canvas draws. Pen and brush are plain settings, turned into
//   GDI objects only for the call that draws with them.
// - A TBitmap owns its HBITMAP (a 32-bit DIB section when made by SetSize) and
//   a memory device context for its canvas, made on first use.
// - TGraphicControl here is a child window of its parent control (the library
//   has no windowless controls): WM_PAINT paints through Paint on the canvas.
//   Without csOpaque in its ControlStyle the parent's background is painted
//   under it first, so what Paint leaves out shows the parent.
// - All of it belongs to the GUI thread.
#pragma once

#include "classlib/Controls.h"

#include <windows.h>

#include <memory>

// A colour: COLORREF, clNone / clDefault for "none" and "the default", or a
// system colour (0x80000000 | COLOR_* index).
using TColor = COLORREF;
constexpr TColor clBlack = RGB(0, 0, 0);
constexpr TColor clWhite = RGB(255, 255, 255);
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
constexpr TColor clInfoBk = 0x80000000u | COLOR_INFOBK;

// Owns one GDI object (pen, brush, bitmap, font, region) and deletes it.
template <class H> class TGdiObject {
public:
    TGdiObject() = default;
    explicit TGdiObject(H Handle) : FHandle(Handle) {}
    ~TGdiObject() { Reset(); }
    TGdiObject(const TGdiObject&) = delete;
    TGdiObject& operator=(const TGdiObject&) = delete;
    TGdiObject(TGdiObject&& O) noexcept : FHandle(O.Release()) {}
    TGdiObject& operator=(TGdiObject&& O) noexcept
    {
        if (this != &O)
            Reset(O.Release());
        return *this;
    }
    H Get() const { return FHandle; }
    explicit operator bool() const { return FHandle != nullptr; }
    H Release()
    {
        H h = FHandle;
        FHandle = nullptr;
        return h;
    }
    void Reset(H Handle = nullptr)
    {
        if (FHandle)
            DeleteObject(FHandle);
        FHandle = Handle;
    }

private:
    H FHandle = nullptr;
};

// Selects a GDI object into a device context for the holder's lifetime.
class TSelectObject {
public:
    TSelectObject(HDC DC, HGDIOBJ Obj) : FDC(DC), FOld(DC && Obj ? SelectObject(DC, Obj) : nullptr) {}
    ~TSelectObject()
    {
        if (FOld)
            SelectObject(FDC, FOld);
    }
    TSelectObject(const TSelectObject&) = delete;
    TSelectObject& operator=(const TSelectObject&) = delete;

private:
    HDC FDC;
    HGDIOBJ FOld;
};

// Owns a memory device context and deletes it.
class TMemoryDC {
public:
    explicit TMemoryDC(HDC Compatible = nullptr) : FDC(CreateCompatibleDC(Compatible)) {}
    ~TMemoryDC()
    {
        if (FDC)
            DeleteDC(FDC);
    }
    TMemoryDC(const TMemoryDC&) = delete;
    TMemoryDC& operator=(const TMemoryDC&) = delete;
    HDC Get() const { return FDC; }

private:
    HDC FDC;
};

enum TBrushStyle { bsSolid, bsClear };
enum TPenStyle { psSolid, psDash, psDot, psClear };

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

struct TPen {
    TColor Color = clBlack;
    TPenStyle Style = psSolid;
    int Width = 1;
};

class TBitmap;
extern const TTypeInfo TypeInfoTBitmap; // tkClass

// Drawing on a device context that someone else owns.
class TCanvas : public TObject {
    V_CLASS(TCanvas)
public:
    TCanvas() = default;
    explicit TCanvas(HDC DC) : FHandle(DC) {}

    HDC Handle() const { return FHandle; }
    void SetHandle(HDC DC) { FHandle = DC; }
    bool HandleAllocated() const { return FHandle != nullptr; }

    TBrush Brush;
    TPen Pen;
    // The raster operation of CopyRect; SRCCOPY by default.
    DWORD CopyMode = SRCCOPY;

    // Fills R with the brush (nothing for bsClear).
    void FillRect(const RECT& R);
    // Outline with the pen, inside filled with the brush.
    void Rectangle(const RECT& R);
    // Copies Source's rectangle SrcRect onto DestRect (stretched when the sizes
    // differ) with CopyMode.
    void CopyRect(const RECT& DestRect, TCanvas* Source, const RECT& SrcRect);
    // Draws the whole bitmap at (X, Y); a transparent bitmap leaves out its
    // transparent colour.
    void Draw(int X, int Y, TBitmap* Bitmap);
    TColor Pixel(int X, int Y) const;
    void SetPixel(int X, int Y, TColor C);

private:
    HDC FHandle = nullptr;
};

// A bitmap with a canvas of its own. Transparent: drawn without the pixels of
// TransparentColor, which by default (clDefault) is the bottom-left pixel's.
class TBitmap : public TPersistent {
    V_CLASS(TBitmap)
public:
    TBitmap() = default;
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    bool Empty() const { return !FHandle || FWidth == 0 || FHeight == 0; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // A new image of W x H pixels, black; 0 for either frees the image.
    void SetSize(int W, int H);
    // The image; the bitmap keeps owning it.
    HBITMAP Handle() const { return FHandle; }
    // Takes ownership of H (null: empty).
    void SetHandle(HBITMAP H);
    // Loads a bitmap resource of Instance; raises EInvalidOperation when there is none.
    void LoadFromResourceName(HINSTANCE Instance, const std::wstring& Name);
    void LoadFromResourceID(HINSTANCE Instance, int ResID);

    // A memory device context with the image selected.
    TCanvas* Canvas();

    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool Value) { FTransparent = Value; }
    // The colour left out; the bottom-left pixel's when set to clDefault.
    TColor TransparentColor() const;
    void SetTransparentColor(TColor Value) { FTransparentColor = Value; }

    // A copy of another bitmap's image and transparent colour; null empties it.
    void Assign(TPersistent* Source) override;

    // Draws the whole image onto DC at (X, Y), leaving out the transparent colour
    // when Transparent.
    void DrawTo(HDC DC, int X, int Y);

private:
    void FreeImage();

    HBITMAP FHandle = nullptr;
    int FWidth = 0, FHeight = 0;
    bool FTransparent = false;
    TColor FTransparentColor = clDefault;
    HDC FDC = nullptr;           // the canvas's memory DC, with FHandle selected
    HGDIOBJ FOldBitmap = nullptr; // what FDC held before
    std::unique_ptr<TCanvas> FCanvas;
};

// An icon that owns its handle; empty when it has none. Every change of the image
// fires OnChange.
class TIcon : public TPersistent {
    V_CLASS(TIcon)
public:
    TIcon() = default;
    ~TIcon() override;
    TIcon(const TIcon&) = delete;
    TIcon& operator=(const TIcon&) = delete;

    HICON Handle() const { return FHandle; }
    // Takes Value over (the previous icon is destroyed).
    void SetHandle(HICON Value);
    // Gives the handle away; the icon is empty afterwards.
    HICON ReleaseHandle();
    bool Empty() const { return FHandle == nullptr; }
    // An icon resource of a module at the system's large icon size; false (and
    // unchanged) when the module has none.
    bool LoadFromResourceName(HINSTANCE Instance, const wchar_t* Name);
    // Copies another icon's image (its own copy of the handle); null empties it.
    void Assign(TPersistent* Source) override;

    TNotifyEvent OnChange;

protected:
    virtual void Changed();

private:
    HICON FHandle = nullptr;
};

// A control that paints itself with Paint on its Canvas (see the note above).
class TGraphicControl : public TWinControl {
    V_CLASS(TGraphicControl)
public:
    TGraphicControl() = default;
    ~TGraphicControl() override;
    void Create(TComponent* AOwner) override;

    TCanvas* Canvas() { return &FCanvas; }

    // Invalidates and paints at once (when the window exists).
    void Repaint();
    // Runs Paint on DC (for printing or for a memory DC), as WM_PAINT would.
    void PaintTo(HDC DC);

    void WndProc(TMessage& Message) override;

protected:
    virtual void Paint() {}
    void CreateParams(TCreateParams& Params) override;

private:
    void PaintParentBackground(HDC DC);

    TCanvas FCanvas;
};
