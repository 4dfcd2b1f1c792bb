/*
 * Forms as top-level windows, and the message loop that drives them. A message taken from the
 * thread's queue is offered to OnMessage, then to the menu shortcuts, then to the accelerators of
 * the controls, and is dispatched to its window only when none of these took it. Run and ShowModal
 * both loop over HandleMessage and watch the same terminate flag, which WM_QUIT sets, so one quit
 * request ends nested modal loops too. Closing a form goes through CloseQuery and DoClose, whose
 * action decides between staying open, hiding, minimising, freeing and, for the main form, ending
 * the program.
 */
#include "classlib/Forms.h"
#include "classlib/Menus.h"
#include "classlib/SysUtils.h"
#include "classlib/Threads.h"

#include <cstdlib>
#include <exception>
#include <vector>

V_CLASS_IMPL(TForm, TWinControl)
V_CLASS_IMPL(TApplication, TComponent)

namespace {

int StartupShowCommand()
{
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    GetStartupInfoW(&si);
    // wShowWindow holds a value only when the flag is set; otherwise the default show command
    // stands in for it.
    return (si.dwFlags & STARTF_USESHOWWINDOW) ? si.wShowWindow : SW_SHOWDEFAULT;
}

TApplication* MakeApplication()
{
    auto* a = new TApplication(); // lives as long as the module
    a->Create(nullptr);
    return a;
}

// The top-level windows of this thread that a modal form disables.
struct TaskWindows {
    // Stays enabled. The handle must exist before the enumeration starts, or the modal window
    // could not be told from the others.
    HWND Modal;
    std::vector<HWND> Disabled;
};

BOOL CALLBACK DisableTaskWindow(HWND Wnd, LPARAM Data)
{
    auto* t = reinterpret_cast<TaskWindows*>(Data);
    // Only windows that were enabled are recorded, so nested modal forms undo just their own work.
    // Say modal form B has disabled A and then opens modal form C: C disables B alone, and when C
    // ends B is enabled again while A stays disabled until B ends.
    if (Wnd != t->Modal && IsWindowVisible(Wnd) && IsWindowEnabled(Wnd)) {
        EnableWindow(Wnd, FALSE);
        t->Disabled.push_back(Wnd);
    }
    // TRUE keeps the enumeration going to the next window.
    return TRUE;
}

void EnableTaskWindows(TaskWindows& T)
{
    // A window may have been destroyed while the modal form was open, so each handle is tested
    // before it is used.
    for (HWND w : T.Disabled)
        if (IsWindow(w))
            EnableWindow(w, TRUE);
    T.Disabled.clear();
}

// The application's clean-up at program exit: the forms and the other components
// that the application owns are freed, last first.
void DoneApplication()
{
    TApplication* a = Application;
    if (!a)
        return;
    // The count is read afresh on each turn because a deleted component leaves its owner's list,
    // and may take others with it.
    while (a->ComponentCount() > 0)
        delete a->Components(a->ComponentCount() - 1);
}

} // namespace

// Made during static initialisation; until then the pointer is null, which is why code that can
// run very early or very late tests it.
TApplication* Application = MakeApplication();
int CmdShow = StartupShowCommand();

// Must be called from inside a catch block, since HandleException picks up the exception in
// flight. It is noexcept because a window procedure calls it, and no exception may pass through
// the system's frames.
void ApplicationHandleException(TObject* Sender) noexcept
{
    try {
        if (Application)
            Application->HandleException(Sender);
    } catch (...) {
        // Nothing more can be done here: the exception handler itself failed.
        OutputDebugStringW(L"Exception raised by the application's exception handler\n");
    }
}

int ApplicationMessageBox(const std::wstring& Text, const std::wstring& Caption, unsigned Flags)
{
    return Application->MessageBox(Text, Caption, Flags);
}

// ---- TForm ----------------------------------------------------------------------------

void TForm::Create(TComponent* AOwner)
{
    TWinControl::Create(AOwner);
    // A form starts hidden, unlike a control that is simply placed on its parent; ShowModal relies
    // on this and refuses a visible form.
    FVisible = false;
    // CW_USEDEFAULT leaves the choice of the first position to Windows.
    FLeft = FTop = CW_USEDEFAULT;
    FWidth = 320;
    FHeight = 240;
}

TForm::~TForm()
{
    // The window goes with the inherited destructor; the menu bar stays the menu's.
    if (FMenu) {
        // Windows destroys the menu attached to a window along with that window, so the bar is
        // detached first. The WM_DESTROY branch of WndProc does the same when the window goes but
        // the form lives on.
        if (FHandle && GetMenu(FHandle) == FMenu->Handle())
            ::SetMenu(FHandle, nullptr);
        if (FMenu->WindowHandle() == FHandle)
            FMenu->SetWindowHandle(nullptr);
        FMenu->RemoveFreeNotification(this);
        FMenu = nullptr;
    }
}

void TForm::CreateParams(TCreateParams& Params)
{
    TWinControl::CreateParams(Params);
    Params.Style &= ~(WS_POPUP | WS_VISIBLE);
    if (FParent)
        return; // a form inside another control is a plain child window
    // The border style may narrow this working copy, while FBorderIcons keeps what was asked for.
    // With bsDialog, for instance, system menu plus minimise plus maximise shrinks to the system
    // menu alone.
    unsigned icons = FBorderIcons;
    DWORD style = WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    DWORD ex = 0;
    switch (FBorderStyle) {
    case bsNone:
        style |= WS_POPUP;
        icons = 0;
        break;
    case bsSingle:
        style |= WS_CAPTION | WS_BORDER;
        break;
    case bsSizeable:
        style |= WS_CAPTION | WS_THICKFRAME;
        break;
    case bsDialog:
        style |= WS_CAPTION;
        ex |= WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
        icons &= biSystemMenu;
        break;
    case bsToolWindow:
        style |= WS_CAPTION;
        ex |= WS_EX_TOOLWINDOW;
        icons &= biSystemMenu;
        break;
    case bsSizeToolWin:
        style |= WS_CAPTION | WS_THICKFRAME;
        ex |= WS_EX_TOOLWINDOW;
        icons &= biSystemMenu;
        break;
    }
    // Minimise and maximise boxes depend on the system menu: without biSystemMenu neither is set,
    // even if its own icon bit is.
    if (icons & biSystemMenu) {
        style |= WS_SYSMENU;
        if (icons & biMinimize)
            style |= WS_MINIMIZEBOX;
        if (icons & biMaximize)
            style |= WS_MAXIMIZEBOX;
    }
    if (!FEnabled)
        style |= WS_DISABLED;
    // Replaces the inherited style altogether. WS_VISIBLE is not in it, so the window is created
    // hidden and SetVisible shows it later.
    Params.Style = style;
    Params.ExStyle = ex;
    Params.WndParent = nullptr;
    // The main form's window becomes the owner, which keeps this form above it. HandleAllocated is
    // asked first so that creating one form does not create the main form's window as a side
    // effect.
    TForm* main = Application->MainForm();
    if (main && main != this && main->HandleAllocated())
        Params.WndParent = main->Handle();
}

void TForm::SetVisible(bool Value)
{
    if (FParent) {
        TWinControl::SetVisible(Value);
        return;
    }
    if (Value == FVisible)
        return;
    // Set before the events run, so a handler that asks for the same visibility again returns at
    // once instead of recursing.
    FVisible = Value;
    if (Value) {
        DoShow();
        // A window state chosen while the form was hidden takes effect here. The minimised case
        // uses the variant that does not activate the window.
        int cmd = FWindowState == wsMaximized   ? SW_SHOWMAXIMIZED
                  : FWindowState == wsMinimized ? SW_SHOWMINNOACTIVE
                                                : SW_SHOWNORMAL;
        ShowWindow(Handle(), cmd);
    } else {
        // Hiding uses the field and not Handle(), so a window that does not exist is not created
        // just to be hidden.
        if (FHandle)
            ShowWindow(FHandle, SW_HIDE);
        DoHide();
    }
}

void TForm::VisibleChanged()
{
    // Shown or hidden by someone else's ShowWindow.
    if (FVisible)
        DoShow();
    else
        DoHide();
}

void TForm::Show()
{
    SetVisible(true);
    if (FHandle)
        SetWindowPos(FHandle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void TForm::DoShow()
{
    if (OnShow)
        OnShow(this);
}

void TForm::DoHide()
{
    if (OnHide)
        OnHide(this);
}

void TForm::DoClose(TCloseAction& Action)
{
    if (OnClose)
        OnClose(this, Action);
}

bool TForm::CloseQuery()
{
    bool canClose = true;
    if (OnCloseQuery)
        OnCloseQuery(this, canClose);
    return canClose;
}

void TForm::Close()
{
    // A modal form is not closed from here: the result makes the loop in ShowModal call
    // CloseModal, which asks CloseQuery and DoClose itself. Asking here too would run the handlers
    // twice.
    if (FModal) {
        FModalResult = mrCancel;
        return;
    }
    if (!CloseQuery())
        return;
    TCloseAction action = caHide;
    DoClose(action);
    if (action == caNone)
        return;
    // Tested before the other actions: for the main form anything except caNone ends the program,
    // whether the action says hide, minimise or free.
    if (Application->MainForm() == this)
        Application->Terminate();
    else if (action == caHide)
        Hide();
    else if (action == caMinimize)
        SetWindowState(wsMinimized);
    else
        Release();
}

// Posted, so that an event handler of this form that asks for its release can return before the
// object is deleted.
void TForm::Release() { PostMessageW(Handle(), CM_RELEASE, 0, 0); }

void TForm::SetWindowState(TWindowState Value)
{
    if (Value == FWindowState)
        return;
    FWindowState = Value;
    // Without a visible window the state is only recorded, and SetVisible applies it when the form
    // is shown.
    if (FHandle && FVisible)
        ShowWindow(FHandle, Value == wsMaximized   ? SW_SHOWMAXIMIZED
                            : Value == wsMinimized ? SW_MINIMIZE
                                                   : SW_RESTORE);
}

void TForm::CloseModal()
{
    // Called once a modal result is set. If CloseQuery refuses, the action stays caNone, the
    // result goes back to mrNone and the loop in ShowModal carries on. With caFree the release is
    // only posted, so ShowModal can still read its fields afterwards.
    TCloseAction action = caNone;
    if (CloseQuery()) {
        action = caHide;
        DoClose(action);
    }
    if (action == caNone)
        FModalResult = mrNone;
    else if (action == caFree)
        Release();
}

TModalResult TForm::ShowModal()
{
    if (FVisible || !FEnabled || FModal)
        throw EInvalidOperation(L"Cannot make a visible window modal");
    // A drag or an open menu holding the mouse is cancelled first, otherwise the new form would
    // not get the mouse.
    if (HWND cap = GetCapture())
        SendMessageW(cap, WM_CANCELMODE, 0, 0);
    ReleaseCapture();
    // Remembered before anything is disabled, because disabling windows can change which one is
    // active.
    HWND active = GetActiveWindow();
    TaskWindows tasks{Handle(), {}};
    EnumThreadWindows(GetCurrentThreadId(), DisableTaskWindow, reinterpret_cast<LPARAM>(&tasks));
    FModal = true;
    FModalResult = mrNone;
    // Runs on both ways out, by result or by exception; without it the thread's other windows
    // would stay disabled.
    auto finish = [&] {
        // The other windows come back before this one hides, so activation returns to them.
        EnableTaskWindows(tasks);
        FModal = false;
        Hide();
        if (active && IsWindow(active))
            SetActiveWindow(active);
    };
    try {
        Show();
        do {
            // One message or one idle step per turn, so a result set by a handler is noticed right
            // after that message. Termination is tested first and skips CloseModal, so no handler
            // can keep the form open then.
            Application->HandleMessage();
            if (Application->Terminated())
                FModalResult = mrCancel;
            else if (FModalResult != mrNone)
                CloseModal();
        } while (FModalResult == mrNone);
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return FModalResult;
}

void TForm::SetMenu(TMainMenu* Value)
{
    if (Value == FMenu)
        return;
    if (FMenu) {
        FMenu->RemoveFreeNotification(this);
        // The menu may have been bound to another window in the meantime; only a binding to this
        // form is cleared.
        if (FMenu->WindowHandle() == FHandle)
            FMenu->SetWindowHandle(nullptr);
    }
    FMenu = Value;
    // Asks to be told when the menu is freed, so that Notification can clear FMenu before it
    // dangles.
    if (FMenu)
        FMenu->FreeNotification(this);
    BindMenu();
}

void TForm::BindMenu()
{
    // A menu set before the window exists waits here until WM_CREATE calls this method again.
    if (!FHandle)
        return;
    if (FMenu) {
        FMenu->SetWindowHandle(FHandle);
        ::SetMenu(FHandle, FMenu->Handle());
    } else {
        ::SetMenu(FHandle, nullptr);
    }
}

void TForm::Notification(TComponent* AComponent, TOperation Operation)
{
    TWinControl::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FMenu) {
        // The menu is being destroyed, so only the pointer and the window's bar are reset and the
        // menu object itself is not called.
        FMenu = nullptr;
        if (FHandle)
            ::SetMenu(FHandle, nullptr);
    }
}

static BOOL CALLBACK ForwardToChild(HWND Wnd, LPARAM Param)
{
    // SendMessageW returns only after the child has handled it, so the message on the caller's
    // stack stays valid. EnumChildWindows also visits the children of children, so no recursion is
    // needed.
    const TMessage& m = *reinterpret_cast<const TMessage*>(Param);
    SendMessageW(Wnd, m.Msg, m.WParam, m.LParam);
    return TRUE;
}

void TForm::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_CREATE:
        BindMenu();
        break;
    case WM_COMMAND:
    case WM_INITMENUPOPUP:
        // A command that the menu does not recognise goes on to the inherited handling, as do
        // notifications from controls.
        if (FMenu && FMenu->DispatchMessage(Message.Msg, Message.WParam, Message.LParam)) {
            Message.Result = 0;
            return;
        }
        break;
    case WM_DESTROY:
        // The menu bar is the menu object's: the window must not destroy it with itself.
        if (FHandle && FMenu && GetMenu(FHandle) == FMenu->Handle())
            ::SetMenu(FHandle, nullptr);
        if (FMenu && FMenu->WindowHandle() == FHandle)
            FMenu->SetWindowHandle(nullptr);
        break;
    // Not passed on: the default handling would destroy the window whatever CloseQuery answered.
    case WM_CLOSE:
        Close();
        Message.Result = 0;
        return;
    case CM_RELEASE:
        delete this; // posted: nothing of this form is on the stack above the loop
        return;
    case WM_QUERYENDSESSION:
        Message.Result = CloseQuery() ? TRUE : FALSE;
        return;
    case WM_SYSCOLORCHANGE:
    case WM_DISPLAYCHANGE:
        // Only top-level windows are told: every window inside the form is told too.
        if (FHandle)
            EnumChildWindows(FHandle, ForwardToChild, reinterpret_cast<LPARAM>(&Message));
        break;
    case WM_SIZE:
        // Sizes reported while the window is hidden are ignored. Otherwise a form set to
        // wsMaximized before its first showing could be put back to wsNormal by the size message
        // of its creation.
        if (FHandle && IsWindowVisible(FHandle)) {
            if (Message.WParam == SIZE_MINIMIZED)
                FWindowState = wsMinimized;
            else if (Message.WParam == SIZE_MAXIMIZED)
                FWindowState = wsMaximized;
            else if (Message.WParam == SIZE_RESTORED)
                FWindowState = wsNormal;
        }
        break;
    default:
        break;
    }
    TWinControl::WndProc(Message);
}

// ---- TApplication -----------------------------------------------------------------------

LRESULT CALLBACK AppWndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    TApplication* a = Application;
    if (!a || a->FHandle.load() != Wnd)
        return DefWindowProcW(Wnd, Msg, WParam, LParam); // messages of the creation
    // The last message a window gets. With the handle cleared, a later call of Handle() on the
    // main thread creates a new window.
    if (Msg == WM_NCDESTROY) {
        a->FHandle = nullptr;
        return DefWindowProcW(Wnd, Msg, WParam, LParam);
    }
    TMessage m{Msg, WParam, LParam, 0};
    try {
        a->WndProc(m);
    } catch (...) {
        ApplicationHandleException(a);
    }
    return m.Result;
}

TApplication::~TApplication()
{
    // The handle is cleared before the window is destroyed, so AppWndProc sends the messages of
    // the destruction to the default procedure and not into an object that is going away.
    if (HWND w = FHandle.exchange(nullptr))
        DestroyWindow(w);
}

void TApplication::CreateHandle()
{
    std::wstring cls = ClassName();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = AppWndProc;
    wc.hInstance = HInstance;
    wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = cls.c_str();
    // An existing class is accepted, since the window can be created a second time after it was
    // destroyed.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw EOutOfResources(Format(L"Cannot register window class %s: %s", {cls, SysErrorMessage(GetLastError())}));
    // A hidden top-level window (not message-only): other instances find it by
    // enumeration, and broadcasts such as WM_DISPLAYCHANGE reach it.
    HWND w = CreateWindowExW(0, cls.c_str(), Title().c_str(),
                             WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                             GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                             nullptr, nullptr, HInstance, nullptr);
    if (!w)
        throw EOutOfResources(Format(L"Error creating window: %s", {SysErrorMessage(GetLastError())}));
    FHandle = w;
}

HWND TApplication::Handle()
{
    HWND h = FHandle.load();
    // A window belongs to the thread that creates it and needs that thread's message loop. Other
    // threads therefore get null until the main thread has created it.
    if (!h && GetCurrentThreadId() == MainThreadID) {
        CreateHandle();
        h = FHandle.load();
    }
    return h;
}

std::wstring TApplication::Title() const
{
    if (!FTitle.empty())
        return FTitle;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(HInstance, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return L"";
        // A result equal to the buffer size means the path was cut off. A path of 300 characters
        // fails with 260 and fits after one doubling to 520.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t slash = path.find_last_of(L"\\/:");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    // Only the last extension is dropped: "C:\Apps\Edit.v2.exe" gives "Edit.v2".
    size_t dot = name.find_last_of(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

void TApplication::SetTitle(const std::wstring& Value)
{
    FTitle = Value;
    // Title() is used and not Value, so an empty title shows the module's file name again.
    if (HWND w = FHandle.load())
        SetWindowTextW(w, Title().c_str());
}

TIcon* TApplication::Icon()
{
    if (!FIcon) {
        FIcon = std::make_unique<TIcon>();
        FIcon->LoadFromResourceName(HInstance, L"MAINICON");
        // Set after the load, so loading the resource sends no message; later changes of the icon
        // reach the window, if there is one.
        FIcon->OnChange = [this](TObject*) {
            if (HWND w = FHandle.load())
                SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(FIcon->Handle()));
        };
    }
    return FIcon.get();
}

void TApplication::SetIcon(TIcon* Value) { Icon()->Assign(Value); }

void TApplication::SetHint(const std::wstring& Value)
{
    if (Value == FHint)
        return;
    FHint = Value;
    if (OnHint)
        OnHint(this);
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    // Run, Minimize and MessageBox test this pointer, so a freed main form must not remain in it.
    if (Operation == opRemove && AComponent == FMainForm)
        FMainForm = nullptr;
}

void TApplication::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case CM_SYNCHRONIZE:
        // Idle does this as well, but the message also gets through while another loop is
        // dispatching, such as the one inside a system message box.
        CheckSynchronize();
        Message.Result = 0;
        return;
    case WM_CLOSE:
        // The application window is never destroyed by a close request: the main form is closed.
        if (FMainForm)
            FMainForm->Close();
        Message.Result = 0;
        return;
    default:
        Message.Result = DefWindowProcW(FHandle.load(), Message.Msg, Message.WParam, Message.LParam);
        return;
    }
}

void TApplication::Run()
{
    FRunning = true;
    FTerminate = false; // a quit request made before Run still waits in the queue
    try {
        if (OnStartUp)
            OnStartUp();
        static std::once_flag exitProc;
        std::call_once(exitProc, [] { std::atexit(DoneApplication); });
        // Without a main form there is no loop: Run calls OnStartUp and OnShutdown and returns.
        if (FMainForm) {
            if (CmdShow == SW_SHOWMAXIMIZED)
                FMainForm->SetWindowState(wsMaximized);
            else if (CmdShow == SW_SHOWMINNOACTIVE)
                FMainForm->FWindowState = wsMinimized; // marked, not applied
            // The minimised case goes through Minimize so that OnMinimize is raised; the form is
            // still hidden then, so SetVisible shows it minimised without activating it.
            if (FShowMainForm) {
                if (FMainForm->FWindowState == wsMinimized)
                    Minimize();
                else
                    FMainForm->SetVisible(true);
            }
            do {
                // Caught per message, so one failing handler is reported and the loop goes on. The
                // outer catch is for failures while starting up or showing the form, which end Run
                // after OnShutdown.
                try {
                    HandleMessage();
                } catch (...) {
                    HandleException(this);
                }
            } while (!FTerminate);
        }
    } catch (...) {
        FRunning = false;
        if (OnShutdown)
            OnShutdown();
        throw;
    }
    FRunning = false;
    if (OnShutdown)
        OnShutdown();
}

// A key that is a shortcut of the menu bar of the form the message is for runs
// that item's click instead of reaching the window.
static bool IsMenuShortCut(const MSG& Msg)
{
    if (Msg.message != WM_KEYDOWN && Msg.message != WM_SYSKEYDOWN)
        return false;
    HWND root = Msg.hwnd ? GetAncestor(Msg.hwnd, GA_ROOT) : nullptr;
    auto* form = dynamic_cast<TForm*>(TWinControl::FindControl(root));
    // A shortcut keeps its key in the low byte and the modifiers in higher bits, so a larger key
    // code would be mistaken for a modifier.
    if (!form || !form->Menu() || (Msg.wParam & ~WPARAM(0xFF)))
        return false;
    // Ctrl+S arrives as key $53 and becomes $53 combined with scCtrl. GetKeyState is negative
    // while a key is down, as of the message being handled.
    TShortCut sc = static_cast<TShortCut>(Msg.wParam & 0xFF);
    if (GetKeyState(VK_SHIFT) < 0)
        sc |= scShift;
    if (GetKeyState(VK_CONTROL) < 0)
        sc |= scCtrl;
    if (GetKeyState(VK_MENU) < 0)
        sc |= scAlt;
    try {
        return form->Menu()->IsShortCut(sc);
    } catch (...) {
        ApplicationHandleException(form);
        // The key counts as used although its handler failed, so it does not reach the window as
        // well.
        return true;
    }
}

// Alt with a character: the controls of the form the message is for are asked in
// turn (CM_DIALOGCHAR) whether it is their accelerator, before the menu bar's own
// mnemonics get it.
static bool DialogCharOf(TWinControl* Parent, WPARAM Key)
{
    for (int i = 0; i < Parent->ControlCount(); ++i) {
        TControl* c = Parent->Controls(i);
        // A hidden or disabled control is skipped together with everything inside it, so an
        // accelerator on a page that is not showing cannot fire.
        if (!c->Visible() || !c->Enabled())
            continue;
        // The control itself is asked before its children, and the first non-zero answer ends the
        // search; with duplicate accelerators the earlier control wins.
        if (c->Perform(CM_DIALOGCHAR, Key))
            return true;
        if (auto* w = dynamic_cast<TWinControl*>(c))
            if (DialogCharOf(w, Key))
                return true;
    }
    return false;
}

static bool IsDialogChar(const MSG& Msg)
{
    // WM_SYSCHAR is made by TranslateMessage from the key-down message. A key already used as a
    // menu shortcut is not translated and so does not turn up here again.
    if (Msg.message != WM_SYSCHAR || !Msg.hwnd)
        return false;
    auto* form = dynamic_cast<TForm*>(TWinControl::FindControl(GetAncestor(Msg.hwnd, GA_ROOT)));
    if (!form || !form->Enabled())
        return false;
    try {
        return DialogCharOf(form, Msg.wParam);
    } catch (...) {
        ApplicationHandleException(form);
        return true;
    }
}

bool TApplication::ProcessMessage(MSG& Msg)
{
    // The null window also lets in messages posted to the thread itself, which is how Terminate
    // reaches this loop from another thread. True means that a message was taken, WM_QUIT
    // included.
    if (!PeekMessageW(&Msg, nullptr, 0, 0, PM_REMOVE))
        return false;
    if (Msg.message == WM_QUIT) {
        FTerminate = true;
        return true;
    }
    bool handled = false;
    if (OnMessage)
        OnMessage(Msg, handled);
    if (!handled)
        handled = IsMenuShortCut(Msg) || IsDialogChar(Msg);
    if (!handled) {
        TranslateMessage(&Msg);
        DispatchMessageW(&Msg);
    }
    return true;
}

void TApplication::Idle()
{
    // OnIdle can clear this to be called again at once while the queue stays empty; otherwise the
    // thread sleeps until a message arrives.
    bool done = true;
    if (OnIdle)
        OnIdle(this, done);
    // Before the wait, so that calls queued by other threads are not held up by the sleep.
    CheckSynchronize();
    if (done)
        WaitMessage();
}

void TApplication::HandleMessage()
{
    MSG msg;
    if (!ProcessMessage(msg))
        Idle();
}

void TApplication::ProcessMessages()
{
    MSG msg;
    // WM_QUIT does not stop this: it empties the queue and leaves the terminate flag set for the
    // loop around it.
    while (ProcessMessage(msg)) {
    }
}

void TApplication::Terminate()
{
    // PostQuitMessage works on the calling thread only, so other threads post WM_QUIT to the main
    // one. The flag is not set here but when the message is taken from the queue.
    if (GetCurrentThreadId() == MainThreadID)
        PostQuitMessage(0);
    else
        PostThreadMessageW(MainThreadID, WM_QUIT, 0, 0);
}

void TApplication::Minimize()
{
    if (FMainForm) {
        HWND h = FMainForm->FHandle;
        // Already minimised and visible: nothing changes and OnMinimize is not raised.
        if (FMainForm->FVisible && h && IsIconic(h))
            return;
        // Set first, because SetVisible picks its show command from it.
        FMainForm->FWindowState = wsMinimized;
        if (!FMainForm->FVisible)
            FMainForm->SetVisible(true); // shown minimised, not activated
        else
            ShowWindow(FMainForm->Handle(), SW_MINIMIZE);
    }
    if (OnMinimize)
        OnMinimize(this);
}

void TApplication::Restore()
{
    if (FMainForm && FMainForm->HandleAllocated() && IsIconic(FMainForm->Handle())) {
        ShowWindow(FMainForm->Handle(), SW_RESTORE);
        FMainForm->FWindowState = wsNormal;
    }
    if (OnRestore)
        OnRestore(this);
}

void TApplication::HandleException(TObject* Sender)
{
    // Null when called outside a catch block, and then there is nothing to report. The pointer
    // also keeps the exception alive while a handler runs.
    std::exception_ptr p = std::current_exception();
    if (!p)
        return;
    // Mouse capture is given up first, or a message box opened from here might not receive clicks.
    if (HWND cap = GetCapture())
        SendMessageW(cap, WM_CANCELMODE, 0, 0);
    auto handle = [&](Exception& E) {
        if (OnException)
            OnException(Sender, E);
        else
            ShowException(E);
    };
    try {
        // Thrown again only to sort it by type. EAbort is caught ahead of Exception so that it
        // stays unreported. Other kinds are wrapped in a temporary Exception, which lives only as
        // long as the handler call.
        std::rethrow_exception(p);
    } catch (EAbort&) {
        // The silent exception.
    } catch (Exception& E) {
        handle(E);
    } catch (std::exception& e) {
        Exception E(FromAnsi(e.what()));
        handle(E);
    } catch (...) {
        Exception E(L"Unknown exception");
        handle(E);
    }
}

void TApplication::ShowException(const Exception& E)
{
    std::wstring msg = E.Message;
    // A last character that sorts above the period, such as a letter or digit, gets one added:
    // "Disk full" becomes "Disk full.", while a text ending in "." or "!" stays as it is.
    if (!msg.empty() && msg.back() > L'.')
        msg += L'.';
    MessageBox(msg, Title(), MB_OK | MB_ICONSTOP);
}

TMessageBoxFunc TApplication::SetMessageBoxFunc(TMessageBoxFunc Func)
{
    std::lock_guard<std::mutex> g(FBoxLock);
    // The former function is returned so that the caller can put it back; an empty one brings back
    // the system's box.
    TMessageBoxFunc old = std::move(FMessageBoxFunc);
    FMessageBoxFunc = std::move(Func);
    return old;
}

int TApplication::MessageBox(const std::wstring& Text, const std::wstring& Caption, unsigned Flags)
{
    TMessageBoxFunc f;
    {
        // Copied under the lock and called outside it, so a box that stays open blocks no other
        // thread, and the function may itself call SetMessageBoxFunc.
        std::lock_guard<std::mutex> g(FBoxLock);
        f = FMessageBoxFunc;
    }
    if (f)
        return f(Text, Caption, Flags);
    HWND owner = GetActiveWindow();
    // GetActiveWindow knows only the calling thread's windows. The main form is the fallback on
    // the main thread alone, and only if its window exists and is visible; otherwise the box has
    // no owner.
    if (!owner && GetCurrentThreadId() == MainThreadID && FMainForm && FMainForm->HandleAllocated() &&
        IsWindowVisible(FMainForm->Handle()))
        owner = FMainForm->Handle();
    return ::MessageBoxW(owner, Text.c_str(), Caption.c_str(), Flags);
}
