/*
 * Builds dialogs from a declaration table: an empty template gives the window, and CreateItems
 * adds a child window for each row. Handle creates the window on first use and fills FDecl, which
 * the page and modal code then reads. DialogProc finds the object through DWLP_USER and offers a
 * message to DialogMessage first, then passes commands to Command, which calls the row's handler
 * and may set FModalResult. ShowModal runs its own message loop until that result differs from
 * mrNone. Release deletes the form through a posted message when a window exists.
 */
#include "classlib/DialogForms.h"
#include "classlib/Forms.h"

#include <commctrl.h>

#include <cstring>

V_CLASS_IMPL(TDialogForm, TComponent)

namespace {

// A dialog template without items: the controls come from the form's table.
struct TEmptyTemplate {
    // Windows reads this structure as raw template memory, so the order is fixed: header, menu,
    // class and title words, then the point size and face that DS_SETFONT announces.
    DLGTEMPLATE Head;
    WORD Menu, Class, Title; // none, the dialog class, empty
    WORD PointSize;
    // Exactly the 12 characters of the face name plus the terminating null; a longer name needs a
    // larger array.
    wchar_t Face[13];
};

void InitDialogControls()
{
    static bool done = false;
    if (!done) {
        // The tab, up-down and tooltip classes must be registered before CreateItems creates
        // windows of them.
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TAB_CLASSES | ICC_UPDOWN_CLASS | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&icc);
        done = true;
    }
}

bool IsClass(const TDialogItem& Item, const wchar_t* Name)
{
    // Window class names ignore case, so "BUTTON" in a table matches "Button". A row without a
    // class matches nothing.
    return Item.ClassName && lstrcmpiW(Item.ClassName, Name) == 0;
}

bool IsGroupBox(const TDialogItem& Item)
{
    // The button type is a number in the low bits, not a set of flags: BS_GROUPBOX is 7 and shares
    // bits with BS_AUTOCHECKBOX, 3, so the masked value is compared whole.
    return IsClass(Item, WC_BUTTONW) && (Item.Style & BS_TYPEMASK) == BS_GROUPBOX;
}

// Top-level windows of this thread that a modal dialog disables.
struct TDisabled {
    HWND Modal;
    std::vector<HWND> Windows;
};

BOOL CALLBACK DisableOther(HWND Wnd, LPARAM Data)
{
    auto* d = reinterpret_cast<TDisabled*>(Data);
    // Windows that are already disabled are not recorded. With nested dialogs, closing the inner
    // one thus leaves disabled what the outer one had disabled.
    if (Wnd != d->Modal && IsWindowVisible(Wnd) && IsWindowEnabled(Wnd)) {
        EnableWindow(Wnd, FALSE);
        d->Windows.push_back(Wnd);
    }
    return TRUE;
}

} // namespace

TDialogForm::~TDialogForm()
{
    if (FHandle) {
        HWND h = FHandle;
        // Cleared first: DestroyWindow sends messages to DialogProc, which ignores them once
        // FHandle is null, so none reaches an object under destruction.
        FHandle = nullptr;
        DestroyWindow(h);
    }
}

HWND TDialogForm::Handle()
{
    if (!FHandle)
        CreateHandle();
    return FHandle;
}

void TDialogForm::CreateHandle()
{
    InitDialogControls();
    // Kept as a pointer, so the declaration must live as long as the form uses it.
    FDecl = &Declaration();
    TEmptyTemplate t{};
    t.Head.style = (FDecl->Style ? FDecl->Style : WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME) | DS_SETFONT |
                   DS_3DLOOK;
    t.PointSize = 8;
    std::memcpy(t.Face, L"MS Shell Dlg", sizeof(L"MS Shell Dlg"));
    // HandleAllocated is asked first so that opening a dialog does not itself request the main
    // form's window.
    HWND owner = Application && Application->MainForm() && Application->MainForm()->HandleAllocated()
                     ? Application->MainForm()->Handle()
                     : nullptr;
    // FHandle is set during this call, when DialogProc gets WM_INITDIALOG; CreateItems relies on
    // it.
    HWND h = CreateDialogIndirectParamW(HInstance, &t.Head, owner, DialogProc, reinterpret_cast<LPARAM>(this));
    if (!h)
        throw EOutOfResources(L"Error creating window");
    // A caption given through SetCaption, even an empty one, wins over the declared one.
    SetWindowTextW(h, (FCaptionSet ? FCaption : std::wstring(FDecl->Caption ? FDecl->Caption : L"")).c_str());
    // The declaration gives the client size in pixels and the frame is added around it: 300 wide
    // with a 3 pixel border becomes -3 to 303, so the window is 306 wide.
    RECT r{0, 0, FDecl->ClientWidth, FDecl->ClientHeight};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(h, GWL_EXSTYLE)));
    SetWindowPos(h, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    CreateItems();
}

void TDialogForm::CreateItems()
{
    // Windows created by hand do not take over the dialog's font, so each item is given it below.
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(FHandle, WM_GETFONT, 0, 0));
    for (const TDialogItem& it : FDecl->Items) {
        DWORD style = WS_CHILD | WS_VISIBLE | it.Style;
        if (IsClass(it, WC_TABCONTROLW))
            style |= WS_CLIPSIBLINGS; // the pages' controls lie above it
        if (!IsClass(it, WC_STATICW) && !IsClass(it, WC_TABCONTROLW) && !IsGroupBox(it))
            style |= WS_TABSTOP;
        // Items on a page start hidden; ShowPage at the end reveals those of the current page.
        if (it.Page >= 0)
            style &= ~WS_VISIBLE;
        HWND w = CreateWindowExW(it.ExStyle, it.ClassName, IsClass(it, WC_TABCONTROLW) ? L"" : it.Caption, style,
                                 it.Left, it.Top, it.Width, it.Height, FHandle,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(it.Id)), HInstance, nullptr);
        if (!w)
            throw EOutOfResources(L"Error creating window");
        SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (IsClass(it, WC_BUTTONW) && (it.Style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            SendMessageW(FHandle, DM_SETDEFID, it.Id, 0); // Enter clicks it wherever the focus is
        if (IsClass(it, WC_TABCONTROLW) && it.Caption) {
            std::wstring pages = it.Caption;
            int n = 0;
            // Splits the caption at each bar. "General|Colours" has length 15: k = 0 finds the bar
            // at 7, k = 8 runs to 15, and k = 16 ends the loop. The <= keeps an empty last title,
            // so "A|" makes two pages.
            for (size_t k = 0; k <= pages.size();) {
                size_t e = pages.find(L'|', k);
                if (e == std::wstring::npos)
                    e = pages.size();
                std::wstring cap = pages.substr(k, e - k);
                TCITEMW ti{};
                ti.mask = TCIF_TEXT;
                ti.pszText = cap.data();
                SendMessageW(w, TCM_INSERTITEMW, n++, reinterpret_cast<LPARAM>(&ti));
                k = e + 1;
            }
        }
        // A row with both limits 0 sets no range. The message belongs to up-down controls, so
        // other rows should leave the limits at 0.
        if (it.MinValue != 0 || it.MaxValue != 0)
            SendMessageW(w, UDM_SETRANGE32, it.MinValue, it.MaxValue);
        if (it.Hint) {
            // One tooltip window serves all hints. The dialog owns it, so it is destroyed with the
            // dialog.
            if (!FToolTip)
                FToolTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0,
                                           0, FHandle, nullptr, HInstance, nullptr);
            TTTOOLINFOW ti{};
            // Older common controls reject the full structure size; this smaller one is accepted
            // by them and by newer ones.
            ti.cbSize = TTTOOLINFOW_V2_SIZE;
            ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            ti.hwnd = FHandle;
            ti.uId = reinterpret_cast<UINT_PTR>(w);
            ti.lpszText = const_cast<wchar_t*>(it.Hint);
            SendMessageW(FToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
        }
    }
    ShowPage(ActivePage());
}

const TDialogItem* TDialogForm::FindItem(int Id) const
{
    // Also works before the window exists, by asking for the declaration directly. With duplicate
    // ids the first row wins.
    const TDialogDecl& d = FDecl ? *FDecl : Declaration();
    for (const TDialogItem& it : d.Items)
        if (it.Id == Id)
            return &it;
    return nullptr;
}

const TDialogItem* TDialogForm::FindItem(const std::wstring& Name) const
{
    const TDialogDecl& d = FDecl ? *FDecl : Declaration();
    for (const TDialogItem& it : d.Items)
        if (it.Name && lstrcmpiW(it.Name, Name.c_str()) == 0)
            return &it;
    return nullptr;
}

HWND TDialogForm::Item(int Id) { return GetDlgItem(Handle(), Id); }

HWND TDialogForm::Item(const std::wstring& Name)
{
    const TDialogItem* it = FindItem(Name);
    return it ? Item(it->Id) : nullptr;
}

void TDialogForm::SetCaption(const std::wstring& Value)
{
    FCaption = Value;
    FCaptionSet = true;
    if (FHandle)
        SetWindowTextW(FHandle, Value.c_str());
}

std::wstring TDialogForm::ItemText(int Id)
{
    HWND w = Item(Id);
    // One more for the terminating null: "abc" needs 4 characters, GetWindowTextW returns 3, and
    // the string is cut to 3.
    std::wstring s(static_cast<size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
    s.resize(static_cast<size_t>(GetWindowTextW(w, s.data(), static_cast<int>(s.size()))));
    return s;
}

void TDialogForm::SetItemText(int Id, const std::wstring& Value) { SetWindowTextW(Item(Id), Value.c_str()); }

// The third, undetermined state of a check box reads as false.
bool TDialogForm::Checked(int Id) { return SendMessageW(Item(Id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

void TDialogForm::SetChecked(int Id, bool Value)
{
    SendMessageW(Item(Id), BM_SETCHECK, Value ? BST_CHECKED : BST_UNCHECKED, 0);
}

int TDialogForm::ActivePage()
{
    for (const TDialogItem& it : FDecl->Items)
        if (IsClass(it, WC_TABCONTROLW))
            return static_cast<int>(SendMessageW(Item(it.Id), TCM_GETCURSEL, 0, 0));
    return -1;
}

void TDialogForm::SetActivePage(int Index)
{
    Handle();
    for (const TDialogItem& it : FDecl->Items)
        if (IsClass(it, WC_TABCONTROLW))
            SendMessageW(Item(it.Id), TCM_SETCURSEL, Index, 0);
    // TCM_SETCURSEL sends no TCN_SELCHANGE, so the page's items must be switched here.
    ShowPage(Index);
}

void TDialogForm::ShowPage(int Index)
{
    // Items with a negative page belong to no page and are left alone. An index of -1 hides the
    // items of all pages.
    for (const TDialogItem& it : FDecl->Items)
        if (it.Page >= 0)
            ShowWindow(GetDlgItem(FHandle, it.Id), it.Page == Index ? SW_SHOWNA : SW_HIDE);
}

void TDialogForm::SetModalResult(TModalResult Value) { FModalResult = Value; }

TModalResult TDialogForm::ShowModal()
{
    if (FModal)
        throw EInvalidOperation(L"Cannot make a visible window modal");
    HWND dlg = Handle();
    HWND active = GetActiveWindow();
    // For a top-level window this sets the owner, which keeps the dialog above the window it was
    // opened from.
    if (active && active != dlg)
        SetWindowLongPtrW(dlg, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(active));
    TDisabled disabled{dlg, {}};
    EnumThreadWindows(GetCurrentThreadId(), DisableOther, reinterpret_cast<LPARAM>(&disabled));
    FModal = true;
    // Without the reset, a second ShowModal would end at once with the previous result.
    FModalResult = mrNone;
    auto finish = [&] {
        // The other windows are enabled before the dialog is hidden; otherwise Windows could find
        // none of ours to activate and bring another program forward. Some may have been destroyed
        // meanwhile, hence IsWindow.
        for (HWND w : disabled.Windows)
            if (IsWindow(w))
                EnableWindow(w, TRUE);
        FModal = false;
        ShowWindow(dlg, SW_HIDE);
        if (active && IsWindow(active))
            SetActiveWindow(active);
    };
    try {
        Center();
        ShowWindow(dlg, SW_SHOW);
        SetActiveWindow(dlg);
        if (FDecl->OnShow)
            (this->*FDecl->OnShow)();
        // Checked after OnShow, so a focus that the handler set inside the dialog is kept;
        // otherwise the first tab stop gets it.
        HWND focus = GetFocus();
        if (!focus || (focus != dlg && !IsChild(dlg, focus)))
            if (HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE))
                SendMessageW(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
        while (FModalResult == mrNone) {
            MSG m;
            BOOL got = GetMessageW(&m, nullptr, 0, 0);
            if (got <= 0) {
                // The application is ending: leave the quit message for its loop.
                PostQuitMessage(static_cast<int>(m.wParam));
                FModalResult = mrCancel;
                break;
            }
            // Handles Tab, Enter and Esc for the dialog and dispatches what it takes, so such a
            // message must not be dispatched again.
            if (!IsDialogMessageW(dlg, &m)) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
        }
        // Runs while the dialog is still visible and the others are disabled. The result is read
        // afterwards, so the handler can still change it.
        if (FDecl->OnClose)
            (this->*FDecl->OnClose)();
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return FModalResult;
}

void TDialogForm::Center()
{
    RECT r;
    GetWindowRect(FHandle, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    SetWindowPos(FHandle, HWND_TOP, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0,
                 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

void TDialogForm::Show()
{
    Handle();
    Center();
    ShowWindow(FHandle, SW_SHOW);
    if (FDecl->OnShow)
        (this->*FDecl->OnShow)();
}

void TDialogForm::Hide()
{
    if (FHandle)
        ShowWindow(FHandle, SW_HIDE);
}

void TDialogForm::Release()
{
    // Posted, so a handler of this form can call Release and finish before the object is deleted.
    // Without a window the object is gone on return.
    if (FHandle)
        PostMessageW(FHandle, CM_RELEASE, 0, 0);
    else
        delete this;
}

void TDialogForm::EndModal(TModalResult Result)
{
    // mrNone is ignored, so a button without a modal result neither ends the dialog nor wipes a
    // result already set.
    if (Result != mrNone)
        FModalResult = Result;
}

void TDialogForm::Command(int Id, int Code)
{
    const TDialogItem* it = FindItem(Id);
    if (!it) {
        // Esc and the close box arrive as IDCANCEL even when the table has no such item, so they
        // still cancel.
        if (Id == IDCANCEL)
            EndModal(mrCancel);
        return;
    }
    bool fires;
    // Code values overlap between classes: 1 is CBN_SELCHANGE from a combo box but BN_PAINT from a
    // button, so the class decides what counts.
    if (IsClass(*it, WC_BUTTONW))
        fires = Code == BN_CLICKED;
    else if (IsClass(*it, WC_COMBOBOXW))
        fires = Code == CBN_EDITCHANGE || Code == CBN_SELCHANGE;
    else
        fires = Code == EN_CHANGE;
    if (!fires)
        return;
    if (it->OnEvent)
        (this->*it->OnEvent)(*it);
    // Comes after the handler, so a row's ModalResult other than mrNone replaces what the handler
    // set.
    if (Code == BN_CLICKED && IsClass(*it, WC_BUTTONW))
        EndModal(it->ModalResult);
}

bool TDialogForm::DialogMessage(UINT, WPARAM, LPARAM, INT_PTR&) { return false; }

INT_PTR CALLBACK TDialogForm::DialogProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    if (Msg == WM_INITDIALOG) {
        auto* self = reinterpret_cast<TDialogForm*>(LParam);
        SetWindowLongPtrW(Wnd, DWLP_USER, LParam);
        self->FHandle = Wnd;
        // FALSE keeps Windows from setting a default focus; the items do not exist yet.
        return FALSE;
    }
    auto* self = reinterpret_cast<TDialogForm*>(GetWindowLongPtrW(Wnd, DWLP_USER));
    // Messages that come before WM_INITDIALOG find no object here, and those during destruction
    // find FHandle null.
    if (!self || !self->FHandle)
        return FALSE;
    if (Msg == CM_RELEASE) {
        delete self;
        return TRUE;
    }
    try {
        INT_PTR result = 0;
        if (self->DialogMessage(Msg, WParam, LParam, result)) {
            // TRUE merely says the message was handled; the value for its sender goes through
            // DWLP_MSGRESULT.
            SetWindowLongPtrW(Wnd, DWLP_MSGRESULT, result);
            return TRUE;
        }
        switch (Msg) {
        case WM_COMMAND:
            self->Command(LOWORD(WParam), HIWORD(WParam));
            return TRUE;
        case WM_NOTIFY: {
            auto* nm = reinterpret_cast<NMHDR*>(LParam);
            if (nm->code == static_cast<UINT>(TCN_SELCHANGE)) {
                self->ShowPage(static_cast<int>(SendMessageW(nm->hwndFrom, TCM_GETCURSEL, 0, 0)));
                return TRUE;
            }
            break;
        }
        default:
            break;
        }
    } catch (...) {
        // An exception must not travel through the Windows code that called this procedure, so it
        // is reported here.
        ApplicationHandleException(self);
        return TRUE;
    }
    return FALSE;
}
