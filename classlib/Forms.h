// Forms and the application object: top-level windows with showing, closing,
// window state and modal use, and TApplication, the one global Application with
// the message loop, the exception hook, the hidden application window and the
// start-up and shut-down events.
#pragma once

#include "classlib/Controls.h"
#include "classlib/Graphics.h"

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
// BorderIcons, a set of these bits.
enum : unsigned { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };

class TMainMenu;

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

// A top-level window. Created hidden; Show makes it visible, Close asks
// OnCloseQuery and OnClose and then hides it, frees it, minimises it or, for the
// main form, ends the application. Secondary forms are owned by the main form's
// window, so they stay above it and have no taskbar button of their own. Left and
// Top start as CW_USEDEFAULT (the system places the window) until set.
class TForm : public TWinControl {
    V_CLASS(TForm)
public:
    TForm() = default;
    ~TForm() override;
    void Create(TComponent* AOwner) override;

    // Visible := true and to the top of the z-order.
    void Show() override;
    void SetVisible(bool Value) override;
    // Ends a modal form with mrCancel; otherwise CloseQuery, OnClose, then the action.
    void Close();
    // OnCloseQuery's answer (true when not assigned).
    virtual bool CloseQuery();
    // Frees the form once the messages now waiting have been handled.
    void Release();
    // Shows the form modal (every other window of the thread disabled) until
    // ModalResult is set or the form is closed; answers ModalResult.
    TModalResult ShowModal();
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult Value) { FModalResult = Value; }
    bool Modal() const { return FModal; }

    TWindowState WindowState() const { return FWindowState; }
    // Applied at once while the form is visible, else when it is next shown.
    void SetWindowState(TWindowState Value);
    // Take effect when the window is created.
    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle Value) { FBorderStyle = Value; }
    unsigned BorderIcons() const { return FBorderIcons; }
    void SetBorderIcons(unsigned Value) { FBorderIcons = Value; }

    // The menu bar (not owned); the form follows its changes and runs its
    // clicks, and is told when it goes.
    TMainMenu* Menu() const { return FMenu; }
    void SetMenu(TMainMenu* Value);

    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;

    void WndProc(TMessage& Message) override;

protected:
    void CreateParams(TCreateParams& Params) override;
    void VisibleChanged() override;
    virtual void DoShow();
    virtual void DoHide();
    virtual void DoClose(TCloseAction& Action);
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void CloseModal();
    void BindMenu();

    TMainMenu* FMenu = nullptr;

    TWindowState FWindowState = wsNormal;
    TFormBorderStyle FBorderStyle = bsSizeable;
    unsigned FBorderIcons = biSystemMenu | biMinimize | biMaximize;
    TModalResult FModalResult = mrNone;
    bool FModal = false;

    friend class TApplication;
};

// The application's start-up and shut-down events: methods without parameters,
// two distinct types of the same shape.
struct TStartUpEvent : std::function<void()> {
    using std::function<void()>::function;
};
struct TShutdownEvent : std::function<void()> {
    using std::function<void()>::function;
};

// What the hint window is about to show; an OnShowHint handler may change it.
struct THintInfo {
    TControl* HintControl = nullptr;
    POINT HintPos{};   // the hint's top left corner, screen coordinates
    int HintMaxWidth = 0;
    TColor HintColor = clInfoBk;
    RECT CursorRect{}; // HintControl's client coordinates
    POINT CursorPos{}; // HintControl's client coordinates
    int ReshowTimeout = 0;
    int HideTimeout = -1;
    std::wstring HintStr;
    void* HintData = nullptr;
};
using TShowHintEvent = std::function<void(std::wstring& HintStr, bool& CanShow, THintInfo& HintInfo)>;
// A help request; answers whether it was handled, CallHelp whether help is still to be called.
using THelpEvent = std::function<bool(WORD Command, LONG_PTR Data, bool& CallHelp)>;

using TExceptionEvent = std::function<void(TObject* Sender, Exception& E)>;
using TIdleEvent = std::function<void(TObject* Sender, bool& Done)>;
using TMessageEvent = std::function<void(MSG& Msg, bool& Handled)>;
// Shows a message box; answers the button pressed (IDOK ...).
using TMessageBoxFunc = std::function<int(const std::wstring& Text, const std::wstring& Caption, unsigned Flags)>;

// The application object. Its hidden top-level window (window class
// "TApplication", the program's module) is the target of the threads'
// synchronised calls and the window by which other instances find this one.
class TApplication : public TComponent {
    V_CLASS(TApplication)
public:
    TApplication() = default;
    ~TApplication() override;

    // Creates the application window.
    void Initialize() { Handle(); }
    // Creates a form (or other component) owned by the application; the first
    // form so created becomes the main form. Reference is set before the
    // form's Create runs, and cleared when it fails.
    template <class T> T* CreateForm(T*& Reference);
    template <class T> T* CreateForm()
    {
        T* r = nullptr;
        return CreateForm(r);
    }
    TForm* MainForm() const { return FMainForm; }
    bool ShowMainForm() const { return FShowMainForm; }
    void SetShowMainForm(bool Value) { FShowMainForm = Value; }

    // The message loop: OnStartUp, the main form shown, messages handled until
    // Terminated, OnShutdown on every way out (with Running already false).
    // Without a main form no message is handled.
    void Run();
    // The running flag: true while Run is active.
    bool Running() const { return FRunning; }
    // Handles one message, or waits for the next when there is none.
    void HandleMessage();
    // Handles every message now waiting.
    void ProcessMessages();
    // Asks the loop to end (a quit message); Terminated is true once it arrives.
    void Terminate();
    bool Terminated() const { return FTerminate; }
    // Minimises the main form (shows it minimised without activating it when hidden).
    void Minimize();
    void Restore();

    // The application window, created on demand on the GUI thread (other threads
    // get null until it exists).
    HWND Handle();
    bool HandleAllocated() const { return FHandle.load() != nullptr; }

    // The title; by default the module's file name without its extension.
    std::wstring Title() const;
    void SetTitle(const std::wstring& Value);

    // The icon: the module's MAINICON resource when it has one, else empty; the
    // application window shows it. SetIcon copies Value's image.
    TIcon* Icon();
    void SetIcon(TIcon* Value);
    const std::wstring& HelpFile() const { return FHelpFile; }
    void SetHelpFile(const std::wstring& Value) { FHelpFile = Value; }
    // The current hint text; setting a different text fires OnHint.
    const std::wstring& Hint() const { return FHint; }
    void SetHint(const std::wstring& Value);
    // Settings of the hint window: colour, delays in ms, on or off.
    TColor HintColor() const { return FHintColor; }
    void SetHintColor(TColor Value) { FHintColor = Value; }
    int HintPause() const { return FHintPause; }
    void SetHintPause(int Value) { FHintPause = Value; }
    int HintShortPause() const { return FHintShortPause; }
    void SetHintShortPause(int Value) { FHintShortPause = Value; }
    int HintHidePause() const { return FHintHidePause; }
    void SetHintHidePause(int Value) { FHintHidePause = Value; }
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool Value) { FShowHint = Value; }

    // To be called inside a catch handler: the exception being handled goes to
    // OnException when assigned, else to ShowException. EAbort is dropped silently.
    // Whatever OnException raises passes to the caller.
    void HandleException(TObject* Sender);
    // The exception's message (ended with a period) in an error box titled Title.
    void ShowException(const Exception& E);
    // The message box of the class library: the replacement set by SetMessageBoxFunc
    // when there is one, else the system's box owned by the active window.
    int MessageBox(const std::wstring& Text, const std::wstring& Caption, unsigned Flags = MB_OK);
    // Replaces the message box (empty: the system's again); answers the previous one.
    TMessageBoxFunc SetMessageBoxFunc(TMessageBoxFunc Func);

    // The application window's messages.
    virtual void WndProc(TMessage& Message);

    TExceptionEvent OnException;
    TIdleEvent OnIdle;
    TMessageEvent OnMessage; // every message the loop takes, before it is dispatched
    TNotifyEvent OnMinimize;
    TNotifyEvent OnRestore;
    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;
    THelpEvent OnHelp;
    TNotifyEvent OnHint;
    TShowHintEvent OnShowHint;
    // Added after every standard field, in this order; not streamed.
    TStartUpEvent OnStartUp;   // called by Run before the main form is shown
    TShutdownEvent OnShutdown; // called by Run after the message loop

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    bool ProcessMessage(MSG& Msg);
    void Idle();
    void CreateHandle();

    std::atomic<HWND> FHandle{nullptr};
    TForm* FMainForm = nullptr;
    bool FShowMainForm = true;
    bool FRunning = false;
    bool FTerminate = false;
    std::wstring FTitle;
    std::unique_ptr<TIcon> FIcon;
    std::wstring FHelpFile;
    std::wstring FHint;
    TColor FHintColor = clInfoBk;
    int FHintPause = 500;
    int FHintShortPause = 50;
    int FHintHidePause = 2500;
    bool FShowHint = false;
    mutable std::mutex FBoxLock;
    TMessageBoxFunc FMessageBoxFunc;

    friend LRESULT CALLBACK AppWndProc(HWND, UINT, WPARAM, LPARAM);
};

// The one application object of the module, created when the module starts.
extern TApplication* Application;

// The show command the process was started with (SW_SHOWDEFAULT when none was given).
extern int CmdShow;

// Application->HandleException(Sender) for window procedures and other system
// callbacks: never raises (what escapes the handler itself goes to the debugger output).
void ApplicationHandleException(TObject* Sender) noexcept;

// Application->MessageBox in the shape of a plain function, for hooks that take one.
int ApplicationMessageBox(const std::wstring& Text, const std::wstring& Caption, unsigned Flags);

template <class T> T* TApplication::CreateForm(T*& Reference)
{
    static_assert(std::is_base_of_v<TComponent, T>, "CreateForm makes components");
    T* instance = new T();
    Reference = instance;
    try {
        instance->Create(this);
        // The form's components are set up: each finishes in its Loaded.
        instance->ComponentsLoaded();
    } catch (...) {
        Reference = nullptr;
        delete instance;
        throw;
    }
    if constexpr (std::is_base_of_v<TForm, T>) {
        if (!FMainForm) {
            instance->HandleNeeded();
            FMainForm = instance;
        }
    }
    return instance;
}
