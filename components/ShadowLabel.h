// The shadowed label: a caption drawn twice, first in the shadow colour moved by
// ShadowSize pixels, then in the text colour; a window of the class
// "TShadowLabel" (ShadowLabelClass()) whose window text is the caption. The
// alignment comes from the static styles SS_LEFT, SS_CENTER, SS_RIGHT. A
// transparent label shows its parent's picture behind the text: it asks the
// parent to paint itself into the label (WM_PRINTCLIENT), so a parent that
// paints its own background must answer that message.
#pragma once

#include <windows.h>

#include <string>

const wchar_t* ShadowLabelClass();

enum TShadowPosition { spLeftTop, spLeftBottom, spRightBottom, spRightTop };

class TShadowLabel {
public:
    static TShadowLabel* FromHandle(HWND Wnd);

    HWND Handle() const { return FHandle; }
    std::wstring Caption() const;
    void SetCaption(const std::wstring& Value);
    // A font of its own: Height pixels high, bold or not.
    void SetFont(const std::wstring& Name, int Height, bool Bold);
    HFONT Font() const { return FFont ? FFont : FParentFont; }
    COLORREF TextColor() const { return FTextColor; }
    void SetTextColor(COLORREF Value);
    COLORREF ShadowColor() const { return FShadowColor; }
    void SetShadowColor(COLORREF Value);
    int ShadowSize() const { return FShadowSize; }
    void SetShadowSize(int Value);
    TShadowPosition ShadowPosition() const { return FShadowPos; }
    void SetShadowPosition(TShadowPosition Value);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool Value);
    // Paints the label (background and text) into DC, in the label's client coordinates.
    void Paint(HDC DC);

    explicit TShadowLabel(HWND Wnd) : FHandle(Wnd) {}
    ~TShadowLabel();
    LRESULT Dispatch(UINT Msg, WPARAM WParam, LPARAM LParam);

private:
    HWND FHandle;
    HFONT FFont = nullptr;
    HFONT FParentFont = nullptr;
    COLORREF FTextColor = RGB(0, 0, 0);
    COLORREF FShadowColor = GetSysColor(COLOR_BTNHIGHLIGHT);
    int FShadowSize = 1;
    TShadowPosition FShadowPos = spLeftTop;
    bool FTransparent = false;
};
