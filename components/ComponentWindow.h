// The glue of the components that are window classes of their own: one object
// per window, made at WM_NCCREATE, kept in the window's user data, freed at
// WM_NCDESTROY; every message goes to the object's Dispatch.
#pragma once

#include "classlib/Controls.h"

#include <windows.h>

#include <cwchar>

template <class T> LRESULT CALLBACK ComponentWndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    auto* self = reinterpret_cast<T*>(GetWindowLongPtrW(Wnd, GWLP_USERDATA));
    if (Msg == WM_NCCREATE) {
        self = new T(Wnd);
        SetWindowLongPtrW(Wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (!self)
        return DefWindowProcW(Wnd, Msg, WParam, LParam);
    if (Msg == WM_NCDESTROY) {
        SetWindowLongPtrW(Wnd, GWLP_USERDATA, 0);
        delete self;
        return DefWindowProcW(Wnd, Msg, WParam, LParam);
    }
    return self->Dispatch(Msg, WParam, LParam);
}

// Registers the class Name for T once (in this module); answers Name.
template <class T> const wchar_t* RegisterComponentClass(const wchar_t* Name, HBRUSH Background = nullptr)
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ComponentWndProc<T>;
        wc.hInstance = HInstance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = Background;
        wc.lpszClassName = Name;
        RegisterClassExW(&wc);
        registered = true;
    }
    return Name;
}

// The object of a window of class Name, or null.
template <class T> T* ComponentFromHandle(HWND Wnd, const wchar_t* Name)
{
    wchar_t name[64] = {};
    if (!Wnd || !GetClassNameW(Wnd, name, 64) || wcscmp(name, Name) != 0)
        return nullptr;
    return reinterpret_cast<T*>(GetWindowLongPtrW(Wnd, GWLP_USERDATA));
}

// The text of a window.
inline std::wstring ComponentWindowText(HWND Wnd)
{
    int n = GetWindowTextLengthW(Wnd);
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    s.resize(static_cast<size_t>(GetWindowTextW(Wnd, s.data(), n + 1)));
    return s;
}

// Tells the parent that the control's text changed: EN_CHANGE with its id, as an edit does.
inline void NotifyParentChange(HWND Wnd)
{
    SendMessageW(GetParent(Wnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(Wnd), EN_CHANGE), reinterpret_cast<LPARAM>(Wnd));
}

// A control made of an edit and one more part: the dialog manager steps into
// it (WS_EX_CONTROLPARENT, set as it is made), and it passes font, focus and
// enabling on to its parts; true when Msg was one of these (Result set).
inline bool PassToParts(HWND Self, UINT Msg, WPARAM WParam, LPARAM LParam, HWND Edit, HWND Other, LRESULT& Result)
{
    Result = 0;
    if (Msg == WM_NCCREATE) {
        SetWindowLongPtrW(Self, GWL_EXSTYLE, GetWindowLongPtrW(Self, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
        Result = DefWindowProcW(Self, Msg, WParam, LParam);
        return true;
    }
    if (!Edit)
        return false;
    switch (Msg) {
    case WM_SETFONT:
        SendMessageW(Edit, WM_SETFONT, WParam, LParam);
        SendMessageW(Other, WM_SETFONT, WParam, LParam);
        return true;
    case WM_GETFONT:
        Result = SendMessageW(Edit, WM_GETFONT, 0, 0);
        return true;
    case WM_SETFOCUS:
        SetFocus(Edit);
        return true;
    case WM_ENABLE:
        EnableWindow(Edit, static_cast<BOOL>(WParam));
        EnableWindow(Other, static_cast<BOOL>(WParam));
        return true;
    default:
        return false;
    }
}

// A control that paints all of itself with Self->Paint(DC): no separate
// erasing, WM_PAINT and WM_PRINTCLIENT through Paint; true when Msg was one of these.
template <class T> bool HandlePaint(T* Self, HWND Wnd, UINT Msg, WPARAM WParam, LRESULT& Result)
{
    Result = 0;
    switch (Msg) {
    case WM_ERASEBKGND:
        Result = 1;
        return true;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(Wnd, &ps);
        Self->Paint(dc);
        EndPaint(Wnd, &ps);
        return true;
    }
    case WM_PRINTCLIENT:
        Self->Paint(reinterpret_cast<HDC>(WParam));
        return true;
    default:
        return false;
    }
}
