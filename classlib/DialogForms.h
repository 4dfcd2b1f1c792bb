// Dialog forms: modal dialogs on the system's dialog manager, each declared by
// one table in its unit (the form's caption and size, its handlers, and one
// line per control with its window class, caption, bounds, styles, modal
// result, tag, page, hint, range and event handler).
//
// - The window is a real dialog (#32770), created hidden on first use and kept
//   until the object goes, so controls keep their state between showings, as
//   forms of the class library do. Its controls are real windows of their
//   system classes (or of registered classes of our own, such as TSpinEdit).
// - ShowModal disables the thread's other windows, shows the dialog and runs a
//   loop with IsDialogMessage, so Tab, Enter (the default push button, else
//   IDOK) and Escape (IDCANCEL) work as in any dialog.
// - A control's handler runs on its notification: BN_CLICKED for buttons,
//   check boxes and radio buttons, EN_CHANGE for edits and spin edits,
//   CBN_EDITCHANGE and CBN_SELCHANGE for combo boxes. A button with a modal
//   result then ends the dialog with it; IDCANCEL without a control (the close
//   box, Escape) ends it with mrCancel.
// - OnShow runs once the controls exist, before the dialog becomes visible;
//   OnClose runs when it ends, with ModalResult already set, before it hides.
// - Controls on a page control: the page control's caption lists its pages
//   separated by '|'; a control with Page >= 0 is shown only while that page is
//   selected.
// - Show and Hide put the dialog on the screen without the modal loop (for
//   windows such as a splash picture).
// - Handlers never let an exception out of the dialog procedure: it goes to
//   Application->HandleException(the form).
#pragma once

#include "classlib/Controls.h"

#include <windows.h>
#include <commctrl.h> // the class names of the tables (WC_BUTTONW ...)

#include <string>
#include <vector>

class TDialogForm;
struct TDialogItem;

using TDialogHandler = void (TDialogForm::*)(const TDialogItem& Sender);
using TDialogFormHandler = void (TDialogForm::*)();

// A handler of a derived form, as the table stores it.
template <class T> TDialogHandler DlgHandler(void (T::*Method)(const TDialogItem&))
{
    return static_cast<TDialogHandler>(Method);
}
template <class T> TDialogFormHandler DlgFormHandler(void (T::*Method)())
{
    return static_cast<TDialogFormHandler>(Method);
}

// One control of a dialog table. Bounds are pixels of the dialog's client area.
struct TDialogItem {
    const wchar_t* Name;
    const wchar_t* ClassName; // WC_BUTTONW, WC_EDITW, WC_COMBOBOXW, WC_STATICW, WC_TABCONTROLW, ...
    int Id;
    const wchar_t* Caption;
    int Left, Top, Width, Height;
    DWORD Style = 0;          // besides WS_CHILD and WS_VISIBLE
    TModalResult ModalResult = mrNone;
    int Tag = 0;
    int Page = -1;
    const wchar_t* Hint = nullptr;
    TDialogHandler OnEvent = nullptr;
    int MinValue = 0, MaxValue = 0; // range of a spin edit (UDM_SETRANGE32 when not both 0)
    DWORD ExStyle = 0;
};

// The form itself.
struct TDialogDecl {
    const wchar_t* Caption;
    int ClientWidth, ClientHeight;
    TDialogFormHandler OnShow = nullptr;
    TDialogFormHandler OnClose = nullptr;
    std::vector<TDialogItem> Items;
    // The window's styles; 0: a dialog frame with caption and system menu.
    DWORD Style = 0;
};

class TDialogForm : public TComponent {
    V_CLASS(TDialogForm)
public:
    TDialogForm() = default;
    ~TDialogForm() override;

    // Shows the dialog modal until a button or key ends it; answers the modal result.
    TModalResult ShowModal();
    TModalResult ModalResult() const { return FModalResult; }
    // Ends a modal showing with Value (OnClose runs first).
    void SetModalResult(TModalResult Value);
    bool Modal() const { return FModal; }
    // Shows the dialog without making it modal (OnShow runs), centred on the screen.
    void Show();
    void Hide();
    bool Visible() const { return FHandle && IsWindowVisible(FHandle); }
    // Frees the form once the messages now waiting have been handled.
    void Release();

    // The dialog window (created on demand) and the windows of its controls.
    HWND Handle();
    bool HandleAllocated() const { return FHandle != nullptr; }
    HWND Item(int Id);
    HWND Item(const std::wstring& Name);
    const TDialogItem* FindItem(int Id) const;
    const TDialogItem* FindItem(const std::wstring& Name) const;
    // The dialog's caption (applied at once when the window exists).
    std::wstring Caption() const { return FCaption; }
    void SetCaption(const std::wstring& Value);

    // Texts and states of controls.
    std::wstring ItemText(int Id);
    void SetItemText(int Id, const std::wstring& Value);
    bool Checked(int Id);
    void SetChecked(int Id, bool Value);
    // The selected page of the page control (-1 when there is none).
    int ActivePage();
    void SetActivePage(int Index);

protected:
    // The form's table; called once, when the window is made.
    virtual const TDialogDecl& Declaration() const = 0;
    // Every message of the dialog procedure first; true when handled (Result set).
    virtual bool DialogMessage(UINT Msg, WPARAM WParam, LPARAM LParam, INT_PTR& Result);

private:
    void CreateHandle();
    void CreateItems();
    void Command(int Id, int Code);
    void ShowPage(int Index);
    void EndModal(TModalResult Result);
    void Center();
    static INT_PTR CALLBACK DialogProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);

    HWND FHandle = nullptr;
    HWND FToolTip = nullptr;
    const TDialogDecl* FDecl = nullptr;
    std::wstring FCaption;
    bool FCaptionSet = false;
    TModalResult FModalResult = mrNone;
    bool FModal = false;
    bool FEnding = false;
};
