// The window layer of the class library: controls, windowed controls over real
// HWNDs, and the window-procedure glue that joins a window to its object.
//
// Conventions of the window layer (read once):
// - A TWinControl owns one HWND. Handle() creates it on demand (creating the
//   parent's window first); a parent's window creation also creates the windows
//   of its child controls. The object frees the window when it goes.
// - Every window of ours has a window class named after the object's class
//   (ClassName()) whose procedure is StdWndProc. A control built on a system
//   class (BUTTON, the common controls) names that class in CreateParams
//   (SysClassName) and gets a class of its own built on it (a superclass), so
//   that every message, WM_NCCREATE included, passes through StdWndProc.
// - StdWndProc finds the object of a window (a window property), wraps the
//   message in a TMessage and calls the object's virtual WndProc. An override
//   handles what it wants, sets Result, and passes everything else to the
//   inherited WndProc; the chain ends in DefaultHandler, the processing of the
//   window's system class (DefWindowProc for classes of our own).
// - No exception leaves a window procedure: whatever a handler raises goes to
//   Application->HandleException(the object).
// - Notifications that a child window sends to its parent (WM_COMMAND,
//   WM_NOTIFY, WM_DRAWITEM, WM_CTLCOLOR*, WM_HSCROLL, WM_VSCROLL) are passed
//   back to the child's own object as CN_BASE + message, so that a control
//   handles its own notifications; what it leaves alone gets the system's
//   default answer.
// - Events are single-assigned callbacks (std::function) with the class
//   library's names (OnClick, OnResize ...); the sender is the object. An empty
//   callback means "not assigned".
// - Ownership: the owner frees its components (TComponent). A windowed control
//   also frees the child controls still parented to it when it goes, before
//   its window, as the class library does.
// - C++ runs no override from a destructor: a derived class does its own end
//   work in its own destructor. Messages that arrive while an object is being
//   destroyed get default processing only.
// - All of it belongs to the GUI thread.
#pragma once

#include "classlib/Classes.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// The module (program or library) this code is linked into.
extern const HINSTANCE HInstance;

// One window message as the object sees it.
struct TMessage {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Result;
};

// Private messages of the class library (in the WM_APP range).
enum : UINT {
    CM_BASE = 0xB000,
    CM_RELEASE = CM_BASE + 33,      // a form frees itself (posted by Release)
    CM_DIALOGCHAR = CM_BASE + 45,   // to each control of a form: WParam, a character typed with Alt; Result 1: its accelerator
    CM_SYNCHRONIZE = CM_BASE + 0x80, // to the application window: run the threads' synchronised calls
    CN_BASE = 0xBC00,               // CN_BASE + message: a notification passed back to the child
    CN_COMMAND = CN_BASE + WM_COMMAND,
    CN_NOTIFY = CN_BASE + WM_NOTIFY,
    CN_DRAWITEM = CN_BASE + WM_DRAWITEM,
    CN_HSCROLL = CN_BASE + WM_HSCROLL,
    CN_VSCROLL = CN_BASE + WM_VSCROLL,
    CN_CTLCOLORMSGBOX = CN_BASE + WM_CTLCOLORMSGBOX,
    CN_CTLCOLORSTATIC = CN_BASE + WM_CTLCOLORSTATIC,
};

// Results of modal forms and message boxes.
using TModalResult = int;
enum : int {
    mrNone = 0, mrOk = IDOK, mrCancel = IDCANCEL, mrAbort = IDABORT, mrRetry = IDRETRY,
    mrIgnore = IDIGNORE, mrYes = IDYES, mrNo = IDNO, mrAll = mrNo + 1
};

// A call that is not valid in the object's present state.
V_EXCEPTION(EInvalidOperation, Exception)

// What a windowed control's window is created with (see TWinControl::CreateParams).
struct TCreateParams {
    std::wstring Caption;
    DWORD Style = 0;
    DWORD ExStyle = 0;
    int X = 0, Y = 0, Width = 0, Height = 0;
    HWND WndParent = nullptr;
    std::wstring WinClassName;             // the window class of ours; default ClassName()
    const wchar_t* SysClassName = nullptr; // the system class it is built on, or none
    UINT ClassStyle = CS_DBLCLKS;
    HBRUSH Background = nullptr;           // own classes only
    HCURSOR Cursor = nullptr;              // own classes only; null: the arrow
};

class TWinControl;

// ControlStyle bits of windowed controls. A control without csOpaque counts as
// transparent: the own controls paint their parent's background under it.
enum : unsigned {
    csOpaque = 1,
    csAcceptsControls = 2,
    csCaptureMouse = 4,
    csClickEvents = 8,
    csSetCaption = 0x10,
    csDoubleClicks = 0x20,
    csReplicatable = 0x40,
};

// How a control is placed in its parent: alTop, alBottom, alLeft and alRight
// take a strip of their own size along that edge (visible controls only, in
// that order, each in the order of the parent's controls), and alClient fills
// what is left; all follow the parent's size.
enum TAlign { alNone, alClient, alTop, alBottom, alLeft, alRight };

// A control: a component with a parent, bounds, visibility, a caption and a click.
// The bounds are in the parent's client coordinates (the screen's for a top-level
// window).
class TControl : public TComponent {
    V_CLASS(TControl)
public:
    TControl() = default;
    ~TControl() override;
    void Create(TComponent* AOwner) override;

    TWinControl* Parent() const { return FParent; }
    virtual void SetParent(TWinControl* AParent);

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int V) { SetBounds(V, FTop, FWidth, FHeight); }
    void SetTop(int V) { SetBounds(FLeft, V, FWidth, FHeight); }
    void SetWidth(int V) { SetBounds(FLeft, FTop, V, FHeight); }
    void SetHeight(int V) { SetBounds(FLeft, FTop, FWidth, V); }
    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    RECT BoundsRect() const { return RECT{FLeft, FTop, FLeft + FWidth, FTop + FHeight}; }

    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign Value);

    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool Value);
    virtual void Show() { SetVisible(true); }
    virtual void Hide() { SetVisible(false); }
    bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool Value) { FEnabled = Value; }

    virtual std::wstring Caption() const { return FCaption; }
    virtual void SetCaption(const std::wstring& Value) { FCaption = Value; }
    std::wstring Text() const { return Caption(); }
    void SetText(const std::wstring& Value) { SetCaption(Value); }

    virtual void Invalidate() {}
    // Sends a message straight to the object's WndProc and answers its result.
    LRESULT Perform(UINT Msg, WPARAM WParam = 0, LPARAM LParam = 0);

    virtual void WndProc(TMessage& Message);
    virtual void DefaultHandler(TMessage& Message) { Message.Result = 0; }

    // Fires OnClick.
    virtual void Click();

    TNotifyEvent OnClick;
    TNotifyEvent OnResize;

protected:
    // The size changed: fires OnResize.
    virtual void Resize();
    // FVisible changed (by SetVisible or by the system).
    virtual void VisibleChanged() {}

    TWinControl* FParent = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    bool FVisible = true;
    bool FEnabled = true;
    TAlign FAlign = alNone;
    std::wstring FCaption;

    friend class TWinControl;
};

// A control with a window of its own.
class TWinControl : public TControl {
    V_CLASS(TWinControl)
public:
    TWinControl() = default;
    ~TWinControl() override;

    // The window, created on demand.
    HWND Handle();
    bool HandleAllocated() const { return FHandle != nullptr; }
    void HandleNeeded() { Handle(); }
    // Destroys the window (and with it the windows of the children); the objects stay.
    void DestroyHandle();

    int ControlCount() const { return static_cast<int>(FControls.size()); }
    TControl* Controls(int Index) const { return FControls.at(Index); }

    void SetParent(TWinControl* AParent) override;
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
    void SetVisible(bool Value) override;
    void SetEnabled(bool Value) override;
    std::wstring Caption() const override;
    void SetCaption(const std::wstring& Value) override;

    RECT ClientRect();
    int ClientWidth() { return ClientRect().right; }
    int ClientHeight() { return ClientRect().bottom; }
    // Sets the size so that the client area becomes W x H.
    void SetClientSize(int W, int H);

    void SetFocus();
    bool Focused() const;
    void Invalidate() override;
    void Update();

    // The control's style bits (cs*); none by default.
    unsigned ControlStyle() const { return FControlStyle; }
    void SetControlStyle(unsigned Value) { FControlStyle = Value; }
    // Whether the own controls paint this one through an off-screen bitmap.
    bool DoubleBuffered() const { return FDoubleBuffered; }
    void SetDoubleBuffered(bool Value) { FDoubleBuffered = Value; }

    // The object of one of our windows, or null.
    static TWinControl* FindControl(HWND Wnd);
    // Shares the client area (as AdjustClientRect leaves it) out among the
    // aligned child controls: edge strips first, alClient the rest.
    void AlignControls();
    // The area that AlignControls shares out; the whole client area here.
    virtual void AdjustClientRect(RECT& Rect) { (void)Rect; }

    void WndProc(TMessage& Message) override;
    void DefaultHandler(TMessage& Message) override;

protected:
    // Fills what the window is created with; overrides call the inherited one first.
    virtual void CreateParams(TCreateParams& Params);
    // Creates the window (CreateWindowEx); overrides call the inherited one and then
    // set up the new window.
    virtual void CreateWnd();
    // The window and then the windows of the child controls.
    void CreateHandle();
    // The size changed: aligns the children, then fires OnResize.
    void Resize() override;

    HWND FHandle = nullptr;
    unsigned FControlStyle = 0;
    bool FDoubleBuffered = false;

private:
    void InsertControl(TControl* C);
    void RemoveControl(TControl* C);
    void UpdateBounds();
    bool ReflectNotification(TMessage& Message);

    WNDPROC FDefWndProc = nullptr;
    std::vector<TControl*> FControls;

    friend class TControl;
    friend LRESULT CALLBACK StdWndProc(HWND, UINT, WPARAM, LPARAM);
};

LRESULT CALLBACK StdWndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);

// A hidden message-only window whose messages go to Method, which answers true for
// those it handled (with Message.Result set); the rest get DefWindowProc. Exceptions
// go to Application->HandleException(Sender). For components without a window of
// their own, such as the timer. Free it with DeallocateHWnd.
using TWndMethod = std::function<bool(TMessage& Message)>;
HWND AllocateHWnd(TWndMethod Method, TObject* Sender = nullptr);
void DeallocateHWnd(HWND Wnd);
