// The labelled edit: a one-line edit with its own label, one window of the class
// "TLabelledEdit" (LabelledEditClass()) whose window text is the label's caption.
// The label stands above the edit or to its left, LabelSpacing pixels away; its
// mnemonic focuses the edit. The parent gets EN_CHANGE with the labelled edit's
// id when the edit's text changes; focus, font and enabling pass on to the edit.
#pragma once

#include <windows.h>

#include <string>

const wchar_t* LabelledEditClass();

enum TLabelPosition { lpAbove, lpLeft };

class TLabelledEdit {
public:
    static TLabelledEdit* FromHandle(HWND Wnd);

    HWND Handle() const { return FHandle; }
    HWND Edit() const { return FEdit; }
    HWND Label() const { return FLabel; }
    std::wstring Text() const;
    void SetText(const std::wstring& Value);
    std::wstring LabelCaption() const;
    void SetLabelCaption(const std::wstring& Value);
    TLabelPosition LabelPosition() const { return FPosition; }
    void SetLabelPosition(TLabelPosition Value);
    int LabelSpacing() const { return FSpacing; }
    void SetLabelSpacing(int Value);

    // For the window glue.
    explicit TLabelledEdit(HWND Wnd) : FHandle(Wnd) {}
    LRESULT Dispatch(UINT Msg, WPARAM WParam, LPARAM LParam);

private:
    void Layout();

    HWND FHandle;
    HWND FEdit = nullptr;
    HWND FLabel = nullptr;
    TLabelPosition FPosition = lpAbove;
    int FSpacing = 3;
};
