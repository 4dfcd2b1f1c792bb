/*
 * Builds one control from a STATIC label and a one-line EDIT, both children of a window whose
 * messages arrive in Dispatch. PassToParts sees a message first and takes font, focus and
 * enabling; the rest is handled here, from making the children at WM_CREATE to reporting the
 * edit's changes to the parent. A new caption, font, position, spacing or size ends in Layout,
 * which places both children anew.
 */
#include "components/LabelledEdit.h"
#include "components/ComponentWindow.h"

namespace {

const wchar_t ClassName[] = L"TLabelledEdit";
const UINT_PTR LabelId = 1;
const UINT_PTR EditId = 2;

// Width and height of Text in the font of Wnd.
SIZE TextExtent(HWND Wnd, const std::wstring& Text)
{
    SIZE sz{0, 0};
    HDC dc = GetDC(Wnd);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(Wnd, WM_GETFONT, 0, 0)));
    RECT r{0, 0, 0, 0};
    // DT_CALCRECT only measures, and the '&' of an access key takes no width, as in the label
    // itself. A blank stands in for empty text so that the height stays that of a line.
    DrawTextW(dc, Text.empty() ? L" " : Text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(Wnd, dc);
    sz.cx = r.right;
    sz.cy = r.bottom;
    return sz;
}

} // namespace

const wchar_t* LabelledEditClass() { return RegisterComponentClass<TLabelledEdit>(ClassName, GetSysColorBrush(COLOR_BTNFACE)); }

TLabelledEdit* TLabelledEdit::FromHandle(HWND Wnd) { return ComponentFromHandle<TLabelledEdit>(Wnd, ClassName); }

std::wstring TLabelledEdit::Text() const { return ComponentWindowText(FEdit); }
// A single-line edit sends EN_CHANGE for this too, so the parent hears of text set by code as well
// as of typing.
void TLabelledEdit::SetText(const std::wstring& Value) { SetWindowTextW(FEdit, Value.c_str()); }
std::wstring TLabelledEdit::LabelCaption() const { return ComponentWindowText(FLabel); }

void TLabelledEdit::SetLabelCaption(const std::wstring& Value)
{
    SetWindowTextW(FLabel, Value.c_str());
    Layout();
}

void TLabelledEdit::SetLabelPosition(TLabelPosition Value)
{
    FPosition = Value;
    Layout();
}

void TLabelledEdit::SetLabelSpacing(int Value)
{
    FSpacing = Value;
    Layout();
}

void TLabelledEdit::Layout()
{
    RECT r;
    GetClientRect(FHandle, &r);
    SIZE label = TextExtent(FLabel, LabelCaption());
    if (FPosition == lpAbove) {
        MoveWindow(FLabel, 0, 0, r.right, label.cy, TRUE);
        int top = label.cy + FSpacing;
        MoveWindow(FEdit, 0, top, r.right, r.bottom > top ? r.bottom - top : 0, TRUE);
    } else {
        // For a 40 x 13 label, spacing 3 and a 200 x 21 client area, the label sits at y 4 and the
        // edit starts at x 43, 157 wide. A window too narrow gives the edit width 0, not a
        // negative one.
        int left = label.cx + FSpacing;
        MoveWindow(FLabel, 0, (r.bottom - label.cy) / 2, label.cx, label.cy, TRUE);
        MoveWindow(FEdit, left, 0, r.right > left ? r.right - left : 0, r.bottom, TRUE);
    }
}

LRESULT TLabelledEdit::Dispatch(UINT Msg, WPARAM WParam, LPARAM LParam)
{
    LRESULT result = 0;
    if (PassToParts(FHandle, Msg, WParam, LParam, FEdit, FLabel, result)) {
        // The label is measured in its own font, so a new font can move the edit too.
        if (Msg == WM_SETFONT)
            Layout();
        return result;
    }
    switch (Msg) {
    case WM_CREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(LParam);
        // The label first, so that its mnemonic moves the focus to the edit that follows it.
        FLabel = CreateWindowExW(0, L"STATIC", cs->lpszName, WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 0, 0, FHandle,
                                 reinterpret_cast<HMENU>(LabelId), cs->hInstance, nullptr);
        FEdit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0,
                                0, 0, FHandle, reinterpret_cast<HMENU>(EditId), cs->hInstance, nullptr);
        if (!FLabel || !FEdit)
            return -1;
        Layout();
        return 0;
    }
    case WM_SETTEXT: // the window's text is the label's
        DefWindowProcW(FHandle, Msg, WParam, LParam);
        // FLabel is null until WM_CREATE, which gives the label its first caption from lpszName.
        if (FLabel)
            SetLabelCaption(reinterpret_cast<const wchar_t*>(LParam) ? reinterpret_cast<const wchar_t*>(LParam) : L"");
        return TRUE;
    case WM_SIZE:
        Layout();
        return 0;
    case WM_COMMAND:
        if (LOWORD(WParam) == EditId && HIWORD(WParam) == EN_CHANGE)
            NotifyParentChange(FHandle);
        return 0;
    case WM_CTLCOLORSTATIC:
        // The label on the parent's background.
        return SendMessageW(GetParent(FHandle), Msg, WParam, LParam);
    default:
        return DefWindowProcW(FHandle, Msg, WParam, LParam);
    }
}
