/*
 * Draws a text label with an offset shadow and answers the window messages that belong to it. The
 * setters store a value and invalidate the window; Dispatch then lets HandlePaint run the
 * painting, and Paint rebuilds background, shadow and text from the stored fields. The caption
 * lives in the window text alone, so every change of it passes through WM_SETTEXT. A font made by
 * SetFont belongs to the object and wins over the borrowed one from WM_SETFONT.
 */
#include "components/ShadowLabel.h"
#include "components/ComponentWindow.h"

namespace {
const wchar_t ClassName[] = L"TShadowLabel";
}

const wchar_t* ShadowLabelClass() { return RegisterComponentClass<TShadowLabel>(ClassName); }

TShadowLabel* TShadowLabel::FromHandle(HWND Wnd) { return ComponentFromHandle<TShadowLabel>(Wnd, ClassName); }

TShadowLabel::~TShadowLabel()
{
    if (FFont)
        DeleteObject(FFont);
}

std::wstring TShadowLabel::Caption() const { return ComponentWindowText(FHandle); }
void TShadowLabel::SetCaption(const std::wstring& Value) { SetWindowTextW(FHandle, Value.c_str()); }

void TShadowLabel::SetFont(const std::wstring& Name, int Height, bool Bold)
{
    LOGFONTW lf{};
    // A negative height asks for the character height, without the internal leading.
    lf.lfHeight = -Height;
    lf.lfWeight = Bold ? FW_BOLD : FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = DEFAULT_QUALITY;
    Name.substr(0, LF_FACESIZE - 1).copy(lf.lfFaceName, LF_FACESIZE - 1);
    // Made before the old font is deleted, so a failure leaves the label with the font it had.
    HFONT f = CreateFontIndirectW(&lf);
    if (!f)
        return;
    if (FFont)
        DeleteObject(FFont);
    FFont = f;
    InvalidateRect(FHandle, nullptr, TRUE);
}

void TShadowLabel::SetTextColor(COLORREF Value)
{
    FTextColor = Value;
    InvalidateRect(FHandle, nullptr, TRUE);
}

void TShadowLabel::SetShadowColor(COLORREF Value)
{
    FShadowColor = Value;
    InvalidateRect(FHandle, nullptr, TRUE);
}

void TShadowLabel::SetShadowSize(int Value)
{
    FShadowSize = Value < 0 ? 0 : Value;
    InvalidateRect(FHandle, nullptr, TRUE);
}

void TShadowLabel::SetShadowPosition(TShadowPosition Value)
{
    FShadowPos = Value;
    InvalidateRect(FHandle, nullptr, TRUE);
}

void TShadowLabel::SetTransparent(bool Value)
{
    FTransparent = Value;
    InvalidateRect(FHandle, nullptr, TRUE);
}

void TShadowLabel::Paint(HDC DC)
{
    RECT r;
    GetClientRect(FHandle, &r);
    HWND parent = GetParent(FHandle);
    if (FTransparent && parent) {
        // The parent's picture under the label: its client area drawn with the
        // origin moved to the label's place.
        POINT at{0, 0};
        MapWindowPoints(FHandle, parent, &at, 1);
        POINT old;
        // For a label at (30, 40) in its parent the origin moves by (-30, -40), so the parent's
        // point (30, 40) lands on the label's (0, 0).
        OffsetViewportOrgEx(DC, -at.x, -at.y, &old);
        SendMessageW(parent, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(DC), PRF_CLIENT | PRF_ERASEBKGND);
        SetViewportOrgEx(DC, old.x, old.y, nullptr);
    } else {
        FillRect(DC, &r, GetSysColorBrush(COLOR_BTNFACE));
    }
    std::wstring text = Caption();
    LONG_PTR style = GetWindowLongPtrW(FHandle, GWL_STYLE);
    UINT fmt = DT_WORDBREAK | DT_NOPREFIX;
    if ((style & SS_TYPEMASK) == SS_CENTER)
        fmt |= DT_CENTER;
    else if ((style & SS_TYPEMASK) == SS_RIGHT)
        fmt |= DT_RIGHT;
    HGDIOBJ oldFont = SelectObject(DC, Font() ? Font() : GetStockObject(DEFAULT_GUI_FONT));
    int oldMode = SetBkMode(DC, TRANSPARENT);
    int dx = (FShadowPos == spLeftTop || FShadowPos == spLeftBottom) ? -FShadowSize : FShadowSize;
    int dy = (FShadowPos == spLeftTop || FShadowPos == spRightTop) ? -FShadowSize : FShadowSize;
    // The text keeps its place; the shadow lies beside it, both within the label.
    RECT t = r;
    // Makes room on the shadow's side. With size 2 and spLeftTop in a label 100 wide, dx is -2:
    // the text gets 2 to 100 and the shadow 0 to 98.
    if (dx < 0)
        t.left -= dx;
    else
        t.right -= dx;
    if (dy < 0)
        t.top -= dy;
    else
        t.bottom -= dy;
    if (FShadowSize > 0) {
        RECT s = t;
        OffsetRect(&s, dx, dy);
        ::SetTextColor(DC, FShadowColor);
        DrawTextW(DC, text.c_str(), -1, &s, fmt);
    }
    ::SetTextColor(DC, FTextColor);
    DrawTextW(DC, text.c_str(), -1, &t, fmt);
    SetBkMode(DC, oldMode);
    SelectObject(DC, oldFont);
}

LRESULT TShadowLabel::Dispatch(UINT Msg, WPARAM WParam, LPARAM LParam)
{
    LRESULT result = 0;
    if (HandlePaint(this, FHandle, Msg, WParam, result)) // Paint fills the whole label
        return result;
    switch (Msg) {
    case WM_SETTEXT: {
        LRESULT r = DefWindowProcW(FHandle, Msg, WParam, LParam);
        // DefWindowProcW only stores the new text; the repaint has to be asked for here.
        InvalidateRect(FHandle, nullptr, TRUE);
        return r;
    }
    case WM_SETFONT:
        // Borrowed from the sender: the destructor deletes FFont only.
        FParentFont = reinterpret_cast<HFONT>(WParam);
        if (LParam)
            InvalidateRect(FHandle, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(Font());
    case WM_NCHITTEST:
        // Mouse input goes to the window beneath, as if the label were not there.
        return HTTRANSPARENT;
    default:
        return DefWindowProcW(FHandle, Msg, WParam, LParam);
    }
}
