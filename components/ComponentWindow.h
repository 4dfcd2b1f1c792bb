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
