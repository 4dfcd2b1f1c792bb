// The spin edit: a number field with up and down arrows, a window class of its
// own ("TSpinEdit") that dialog tables name by SpinEditClass().
//
// - The value is an integer within MinValue..MaxValue; both 0 means no limits.
//   Setting the value clamps it and shows it; when the shown text changes, the
//   parent gets EN_CHANGE with the spin edit's id (as from an edit).
// - Typing changes the value as soon as the text is a number (clamped); text
//   that is not a number keeps the last value. Leaving the field shows the value.
// - The arrows step the value by Increment.
// - The window answers the up-down control's messages UDM_SETRANGE32,
//   UDM_GETRANGE32, UDM_SETPOS32 and UDM_GETPOS32, and passes WM_SETFONT,
//   focus and enabling on to its edit.
#pragma once

#include <windows.h>

#include <string>

// Registers the window class once; answers its name.
const wchar_t* SpinEditClass();

class TSpinEdit {
public:
    // The spin edit of a window of the class, or null.
    static TSpinEdit* FromHandle(HWND Wnd);

    HWND Handle() const { return FHandle; }
    HWND Edit() const { return FEdit; }
    int Value() const { return FValue; }
    void SetValue(int V);
    int MinValue() const { return FMinValue; }
    int MaxValue() const { return FMaxValue; }
    void SetRange(int Min, int Max);
    int Increment() const { return FIncrement; }
    void SetIncrement(int V) { FIncrement = V; }
    // V brought into the range (unchanged when there are no limits).
    int Clamp(int V) const;

    // For the window glue.
    explicit TSpinEdit(HWND Wnd) : FHandle(Wnd) {}
    LRESULT Dispatch(UINT Msg, WPARAM WParam, LPARAM LParam);

private:
    void Layout();
    void TextChanged();
    std::wstring Shown() const;

    HWND FHandle;
    HWND FEdit = nullptr;
    HWND FArrows = nullptr;
    int FValue = 0;
    int FMinValue = 0;
    int FMaxValue = 0;
    int FIncrement = 1;
    bool FShowing = false;
};
