/*
 * Joins an edit and an up-down control into one child window that holds an integer. Typing reaches
 * TextChanged, which takes over the number but leaves the text alone; arrow steps, UDM_SETPOS32, a
 * new range and loss of focus go through SetValue, which also rewrites the text. FShowing is set
 * while the code writes to the edit itself, so that the resulting EN_CHANGE is not taken for
 * typing. Layout and Shown rely on the two parts that Dispatch creates in WM_CREATE.
 */
#include "components/SpinEdit.h"

#include "components/ComponentWindow.h"

#include <commctrl.h>

#include <cwchar>
#include <cwctype>
#include <limits>
#include <optional>

namespace {

const wchar_t ClassName[] = L"TSpinEdit";
const int ArrowWidth = 16;
const UINT_PTR EditId = 1;
const UINT_PTR ArrowsId = 2;

// A whole decimal number, optionally signed, surrounded by blanks; nothing else.
std::optional<int> ParseInteger(const std::wstring& S)
{
    size_t k = 0, n = S.size();
    while (k < n && iswspace(S[k]))
        ++k;
    while (n > k && iswspace(S[n - 1]))
        --n;
    if (k == n)
        return std::nullopt;
    bool negative = false;
    if (S[k] == L'+' || S[k] == L'-') {
        negative = S[k] == L'-';
        ++k;
    }
    if (k == n)
        return std::nullopt;
    long long v = 0;
    for (; k < n; ++k) {
        if (S[k] < L'0' || S[k] > L'9')
            return std::nullopt;
        v = v * 10 + (S[k] - L'0');
        // The limit is one above the largest int so that -2147483648 can be read: its digits pass
        // here and fit once negated, while 2147483648 without a sign fails the check after the
        // loop. Testing at each digit also keeps v from overflowing on long input.
        if (v > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    v = negative ? -v : v;
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(v);
}

} // namespace

const wchar_t* SpinEditClass()
{
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_UPDOWN_CLASS};
    InitCommonControlsEx(&icc);
    return RegisterComponentClass<TSpinEdit>(ClassName);
}

TSpinEdit* TSpinEdit::FromHandle(HWND Wnd) { return ComponentFromHandle<TSpinEdit>(Wnd, ClassName); }

int TSpinEdit::Clamp(int V) const
{
    if (FMinValue == 0 && FMaxValue == 0)
        return V;
    if (V < FMinValue)
        return FMinValue;
    if (V > FMaxValue)
        return FMaxValue;
    return V;
}

std::wstring TSpinEdit::Shown() const { return ComponentWindowText(FEdit); }

void TSpinEdit::SetValue(int V)
{
    FValue = Clamp(V);
    std::wstring text = std::to_wstring(FValue);
    // The parent hears only of a changed text: typing 007 and leaving the field turns it into 7
    // and notifies once more, while leaving a plain 7 does not.
    if (FEdit && Shown() != text) {
        FShowing = true;
        SetWindowTextW(FEdit, text.c_str());
        FShowing = false;
        NotifyParentChange(FHandle);
    }
}

void TSpinEdit::SetRange(int Min, int Max)
{
    FMinValue = Min;
    FMaxValue = Max;
    SetValue(FValue);
}

void TSpinEdit::TextChanged()
{
    if (FShowing)
        return; // SetValue tells the parent itself, once the value is settled
    // With a range of 1 to 10, typing 50 makes the value 10 while the edit still shows 50;
    // EN_KILLFOCUS then writes the 10.
    if (std::optional<int> v = ParseInteger(Shown()))
        FValue = Clamp(*v);
    NotifyParentChange(FHandle);
}

void TSpinEdit::Layout()
{
    RECT r;
    GetClientRect(FHandle, &r);
    // A window 100 pixels wide gives the edit 84 and the arrows 16; one no wider than 16 goes to
    // the arrows whole.
    int w = r.right > ArrowWidth ? r.right - ArrowWidth : 0;
    MoveWindow(FEdit, 0, 0, w, r.bottom, TRUE);
    MoveWindow(FArrows, w, 0, r.right - w, r.bottom, TRUE);
}

LRESULT TSpinEdit::Dispatch(UINT Msg, WPARAM WParam, LPARAM LParam)
{
    LRESULT result = 0;
    if (PassToParts(FHandle, Msg, WParam, LParam, FEdit, FArrows, result))
        return result;
    switch (Msg) {
    case WM_CREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(LParam);
        HINSTANCE inst = cs->hInstance;
        FEdit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"0", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 0,
                                0, 0, 0, FHandle, reinterpret_cast<HMENU>(EditId), inst, nullptr);
        FArrows = CreateWindowExW(0, UPDOWN_CLASSW, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, FHandle,
                                  reinterpret_cast<HMENU>(ArrowsId), inst, nullptr);
        if (!FEdit || !FArrows)
            return -1;
        // The arrows report steps only; the value is ours.
        SendMessageW(FArrows, UDM_SETRANGE32, 0, 2);
        // Position 1 between 0 and 2 leaves room for a step either way, and it stays there because
        // UDN_DELTAPOS is answered with 1.
        SendMessageW(FArrows, UDM_SETPOS32, 0, 1);
        // The window text given at creation is the starting value; text that is no number leaves
        // 0.
        if (std::optional<int> v = ParseInteger(cs->lpszName ? cs->lpszName : L""))
            FValue = *v;
        FShowing = true;
        SetWindowTextW(FEdit, std::to_wstring(FValue).c_str());
        FShowing = false;
        Layout();
        return 0;
    }
    case WM_SIZE:
        Layout();
        return 0;
    case WM_COMMAND:
        if (LOWORD(WParam) == EditId && reinterpret_cast<HWND>(LParam) == FEdit) {
            if (HIWORD(WParam) == EN_CHANGE)
                TextChanged();
            else if (HIWORD(WParam) == EN_KILLFOCUS)
                SetValue(FValue);
        }
        return 0;
    case WM_NOTIFY: {
        auto* nm = reinterpret_cast<NMUPDOWN*>(LParam);
        if (nm->hdr.hwndFrom == FArrows && nm->hdr.code == static_cast<UINT>(UDN_DELTAPOS)) {
            // Only the sign of iDelta counts, so the larger steps of a held arrow still move by
            // one FIncrement.
            SetValue(FValue + (nm->iDelta > 0 ? FIncrement : -FIncrement));
            return 1; // the arrows keep their position
        }
        return 0;
    }
    case UDM_SETRANGE32:
        SetRange(static_cast<int>(WParam), static_cast<int>(LParam));
        return 0;
    case UDM_GETRANGE32:
        if (WParam)
            *reinterpret_cast<int*>(WParam) = FMinValue;
        if (LParam)
            *reinterpret_cast<int*>(LParam) = FMaxValue;
        return 0;
    case UDM_SETPOS32: {
        int old = FValue;
        SetValue(static_cast<int>(LParam));
        return old;
    }
    case UDM_GETPOS32:
        if (LParam)
            *reinterpret_cast<BOOL*>(LParam) = FALSE;
        return FValue;
    default:
        return DefWindowProcW(FHandle, Msg, WParam, LParam);
    }
}
