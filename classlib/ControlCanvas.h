// Fonts and the control canvas of the class library: TFont, a font description
// with a GDI font made from it on demand, and TControlCanvas, a canvas with a
// font that draws text and that a control lends device contexts to.
//
// - A TFont owns its HFONT; every change of an attribute frees it (a new one is
//   made at the next Handle()) and fires OnChange.
// - A TControlCanvas does not own its device context (as TCanvas). Text is
//   drawn with Font's handle and colour, on the brush colour when the brush is
//   solid and transparently when it is clear.
// - All of it belongs to the GUI thread.
#pragma once

#include "classlib/Graphics.h"

#include <windows.h>

#include <string>

// Font styles, a set of these bits.
enum : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

class TFont : public TPersistent {
    V_CLASS(TFont)
public:
    TFont();
    ~TFont() override;
    TFont(const TFont&) = delete;
    TFont& operator=(const TFont&) = delete;

    const std::wstring& Name() const { return FName; }
    void SetName(const std::wstring& Value);
    // In the class library's sense: negative is the character height in pixels,
    // positive the cell height.
    int Height() const { return FHeight; }
    void SetHeight(int Value);
    unsigned Style() const { return FStyle; }
    void SetStyle(unsigned Value);
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    // Tenths of a degree, counter-clockwise; 0 by default.
    int Escapement() const { return FEscapement; }
    void SetEscapement(int Value);

    // The GDI font of the present attributes; the font keeps owning it.
    HFONT Handle();
    // The LOGFONT the handle is made from.
    LOGFONTW Description() const;

    // Takes another font's attributes (name, height, style, colour, escapement).
    void Assign(TPersistent* Source) override;
    // Same name (letter case aside), height, style and colour.
    bool SameAs(const TFont& Other) const;

    TNotifyEvent OnChange;

protected:
    virtual void Changed();

private:
    std::wstring FName = L"MS Sans Serif";
    int FHeight = -11;
    unsigned FStyle = 0;
    TColor FColor = 0x80000000u | COLOR_WINDOWTEXT;
    int FEscapement = 0;
    HFONT FHandle = nullptr;
};

// A colour as RGB: system colours (0x80000000 | index) through GetSysColor,
// clNone and clDefault as black.
COLORREF ColorToRGB(TColor C);

// A canvas with a font, for controls that lend it their device contexts.
// Lock and Unlock bracket one use (nesting counts); they mark the canvas busy
// for code that checks Locked.
class TControlCanvas : public TCanvas {
    V_CLASS(TControlCanvas)
public:
    TControlCanvas() = default;
    ~TControlCanvas() override = default;

    TFont Font;

    TWinControl* Control() const { return FControl; }
    void SetControl(TWinControl* Value) { FControl = Value; }

    void Lock() { ++FLockCount; }
    void Unlock()
    {
        if (FLockCount > 0)
            --FLockCount;
    }
    bool Locked() const { return FLockCount > 0; }

    // Draws Text with its reference point (top-left before rotation) at (X, Y).
    void TextOut(int X, int Y, const std::wstring& Text);
    SIZE TextExtent(const std::wstring& Text);
    int TextWidth(const std::wstring& Text) { return TextExtent(Text).cx; }
    int TextHeight(const std::wstring& Text) { return TextExtent(Text).cy; }

private:
    TWinControl* FControl = nullptr;
    int FLockCount = 0;
};
