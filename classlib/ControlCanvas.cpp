/*
 * Turns font attributes into GDI fonts, and draws and measures text with them. Most setters store
 * a changed attribute and call Changed, which drops the GDI font and then fires OnChange; Handle
 * makes the next one from Description when it is asked for. Colour stays out of that cycle,
 * because it is applied to the device context at drawing time. The canvas methods use the font's
 * handle for one call and draw or measure nothing without a device context.
 */
#include "classlib/ControlCanvas.h"
#include "classlib/SysUtils.h"

V_CLASS_IMPL(TFont, TPersistent)
V_CLASS_IMPL(TControlCanvas, TCanvas)

COLORREF ColorToRGB(TColor C)
{
    if (C == clNone || C == clDefault)
        return 0;
    // The low byte is the system colour index: 0x80000005 asks for GetSysColor(5). Other values
    // lose their top byte, so 0x020000FF becomes 0x0000FF, pure red.
    if (C & 0x80000000u)
        return GetSysColor(static_cast<int>(C & 0xFF));
    return C & 0xFFFFFF;
}

// ---- TFont ------------------------------------------------------------------------------

TFont::TFont() = default;

TFont::~TFont()
{
    if (FHandle)
        DeleteObject(FHandle);
}

void TFont::Changed()
{
    // Freed before OnChange fires, so a handler that calls Handle gets a font with the new
    // attributes. An HFONT fetched earlier is no longer valid after this.
    if (FHandle) {
        DeleteObject(FHandle);
        FHandle = nullptr;
    }
    if (OnChange)
        OnChange(this);
}

void TFont::SetName(const std::wstring& Value)
{
    if (Value == FName)
        return;
    FName = Value;
    Changed();
}

void TFont::SetHeight(int Value)
{
    if (Value == FHeight)
        return;
    FHeight = Value;
    Changed();
}

void TFont::SetStyle(unsigned Value)
{
    if (Value == FStyle)
        return;
    FStyle = Value;
    Changed();
}

void TFont::SetColor(TColor Value)
{
    if (Value == FColor)
        return;
    FColor = Value;
    // The colour is not part of the GDI font: the handle stays.
    if (OnChange)
        OnChange(this);
}

void TFont::SetEscapement(int Value)
{
    if (Value == FEscapement)
        return;
    FEscapement = Value;
    Changed();
}

LOGFONTW TFont::Description() const
{
    LOGFONTW lf{};
    lf.lfHeight = FHeight;
    lf.lfEscapement = FEscapement;
    // GDI's default compatible graphics mode needs the orientation equal to the escapement.
    lf.lfOrientation = FEscapement;
    lf.lfWeight = (FStyle & fsBold) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (FStyle & fsItalic) ? 1 : 0;
    lf.lfUnderline = (FStyle & fsUnderline) ? 1 : 0;
    lf.lfStrikeOut = (FStyle & fsStrikeOut) ? 1 : 0;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = DEFAULT_PITCH;
    // Cuts a longer name to 31 characters and adds the null.
    lstrcpynW(lf.lfFaceName, FName.c_str(), LF_FACESIZE);
    return lf;
}

HFONT TFont::Handle()
{
    if (!FHandle) {
        LOGFONTW lf = Description();
        FHandle = CreateFontIndirectW(&lf);
        if (!FHandle)
            throw EOutOfResources(L"Out of system resources");
    }
    return FHandle;
}

void TFont::Assign(TPersistent* Source)
{
    auto* f = dynamic_cast<TFont*>(Source);
    if (!f) {
        TPersistent::Assign(Source);
        return;
    }
    if (f == this)
        return;
    // Compared before the copy, since the answer decides what follows: a colour-only difference
    // keeps the GDI font and just notifies, and several differences lead to one OnChange instead
    // of one for each setter.
    bool same = f->FName == FName && f->FHeight == FHeight && f->FStyle == FStyle &&
                f->FEscapement == FEscapement;
    bool colour = f->FColor != FColor;
    FName = f->FName;
    FHeight = f->FHeight;
    FStyle = f->FStyle;
    FEscapement = f->FEscapement;
    FColor = f->FColor;
    if (!same)
        Changed();
    else if (colour && OnChange)
        OnChange(this);
}

bool TFont::SameAs(const TFont& Other) const
{
    return SameText(FName, Other.FName) && FHeight == Other.FHeight && FStyle == Other.FStyle &&
           FColor == Other.FColor;
}

// ---- TControlCanvas -------------------------------------------------------------------------

void TControlCanvas::TextOut(int X, int Y, const std::wstring& Text)
{
    HDC dc = Handle();
    if (!dc)
        return;
    // Fetched before the colours are touched: if Font.Handle raises, the device context keeps its
    // text and background settings.
    TSelectObject f(dc, Font.Handle());
    COLORREF oldText = SetTextColor(dc, ColorToRGB(Font.Color()));
    COLORREF oldBk = SetBkColor(dc, ColorToRGB(Brush.Color));
    int oldMode = SetBkMode(dc, Brush.Style == bsClear ? TRANSPARENT : OPAQUE);
    ExtTextOutW(dc, X, Y, 0, nullptr, Text.c_str(), static_cast<UINT>(Text.size()), nullptr);
    SetBkMode(dc, oldMode);
    SetBkColor(dc, oldBk);
    SetTextColor(dc, oldText);
}

SIZE TControlCanvas::TextExtent(const std::wstring& Text)
{
    SIZE s{0, 0};
    HDC dc = Handle();
    if (!dc)
        return s;
    TSelectObject f(dc, Font.Handle());
    GetTextExtentPoint32W(dc, Text.c_str(), static_cast<int>(Text.size()), &s);
    return s;
}
