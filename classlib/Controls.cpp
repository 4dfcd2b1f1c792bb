/*
 * Ties controls to real windows and carries window messages to their objects. CreateWnd registers
 * a window class on demand and creates the window; StdWndProc records the pair in a table at the
 * first message, finds the object there from then on and calls its virtual WndProc, whose chain
 * ends in DefaultHandler. Bounds and visibility live in fields, which the window's position
 * messages keep up to date once it exists. The table, the class registry and the thread's
 * CreationControl slot are shared state. Utility windows bypass all this with a callback.
 */
#include "classlib/Controls.h"
#include "classlib/Forms.h"
#include "classlib/SysUtils.h"

#include <map>
#include <mutex>
#include <unordered_map>

// The linker puts __ImageBase at the start of the module, so its address is the instance handle of
// this very module, inside a DLL too.
extern "C" IMAGE_DOS_HEADER __ImageBase;
const HINSTANCE HInstance = reinterpret_cast<HINSTANCE>(&__ImageBase);

V_CLASS_IMPL(EInvalidOperation, Exception)
V_CLASS_IMPL(TControl, TComponent)
V_CLASS_IMPL(TWinControl, TControl)

namespace {

// The table that leads from a window to its object. It is this module's own (a
// window of another module in the process, which has its own copy of these
// classes, is never found in it), and held in the process: a window property
// would cost a call into the window system on every message.
class TWindowTable {
public:
    TWinControl* Find(HWND Wnd)
    {
        // The lock covers the map only. The pointer is used after it is released, so a control
        // must be destroyed on the thread that handles its messages.
        AcquireSRWLockShared(&FLock);
        auto it = FTable.find(Wnd);
        TWinControl* c = it == FTable.end() ? nullptr : it->second;
        ReleaseSRWLockShared(&FLock);
        return c;
    }
    void Set(HWND Wnd, TWinControl* Control)
    {
        AcquireSRWLockExclusive(&FLock);
        FTable[Wnd] = Control;
        ReleaseSRWLockExclusive(&FLock);
    }
    void Remove(HWND Wnd)
    {
        AcquireSRWLockExclusive(&FLock);
        FTable.erase(Wnd);
        ReleaseSRWLockExclusive(&FLock);
    }

private:
    SRWLOCK FLock = SRWLOCK_INIT;
    std::unordered_map<HWND, TWinControl*> FTable;
};

TWindowTable& ControlTable()
{
    static TWindowTable* table = new TWindowTable; // outlives every static object's windows
    return *table;
}

// The object whose window CreateWindowEx is creating on this thread; StdWndProc
// joins it to the window at the window's first message.
thread_local TWinControl* CreationControl = nullptr;

// Window classes of ours: name -> the procedure of the system class it is built on.
struct ClassRegistry {
    std::mutex Lock;
    std::map<std::wstring, WNDPROC> Classes;
};

ClassRegistry& Registry()
{
    static ClassRegistry* r = new ClassRegistry; // never freed: windows may outlive static destruction
    return *r;
}

// Registers the window class on first use and answers the procedure that DefaultHandler will call.
// Later calls with the same name return the stored procedure, so the style, cursor and background
// of the first call stay in force.
WNDPROC EnsureClass(const TCreateParams& P)
{
    ClassRegistry& reg = Registry();
    std::lock_guard<std::mutex> g(reg.Lock);
    auto it = reg.Classes.find(P.WinClassName);
    if (it != reg.Classes.end())
        return it->second;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    WNDPROC base = DefWindowProcW;
    if (P.SysClassName) {
        if (!GetClassInfoExW(nullptr, P.SysClassName, &wc) && !GetClassInfoExW(HInstance, P.SysClassName, &wc))
            throw EInvalidOperation(Format(L"Window class %s is not registered", {P.SysClassName}));
        base = wc.lpfnWndProc;
        wc.cbSize = sizeof(wc);
        // The copy keeps the system class's extra bytes, which its procedure relies on. Without
        // the global flag the class belongs to this module alone, so another module can register
        // the same name.
        wc.style &= ~CS_GLOBALCLASS;
    } else {
        wc.style = P.ClassStyle;
        wc.hCursor = P.Cursor ? P.Cursor : LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = P.Background;
    }
    wc.lpfnWndProc = StdWndProc;
    wc.hInstance = HInstance;
    wc.lpszClassName = P.WinClassName.c_str();
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw EOutOfResources(Format(L"Cannot register window class %s: %s",
                                     {P.WinClassName, SysErrorMessage(GetLastError())}));
    reg.Classes[P.WinClassName] = base;
    return base;
}

// The procedure of the system class under one of our windows (DefWindowProc for
// classes of our own); for windows whose object has gone.
WNDPROC BaseProcOf(HWND Wnd)
{
    wchar_t name[257];
    if (GetClassNameW(Wnd, name, 257)) {
        ClassRegistry& reg = Registry();
        std::lock_guard<std::mutex> g(reg.Lock);
        auto it = reg.Classes.find(name);
        if (it != reg.Classes.end())
            return it->second;
    }
    return DefWindowProcW;
}

} // namespace

LRESULT CALLBACK StdWndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    auto* c = ControlTable().Find(Wnd);
    // The slot is emptied at once, so a window that a handler creates during this message is not
    // joined to the same object.
    if (!c && CreationControl) {
        c = CreationControl;
        CreationControl = nullptr;
        c->FHandle = Wnd;
        ControlTable().Set(Wnd, c);
    }
    if (!c)
        return CallWindowProcW(BaseProcOf(Wnd), Wnd, Msg, WParam, LParam);
    // Handled here without the virtual WndProc, so an override does not see it. The procedure is
    // read first, because c is not used once the system has had the message.
    if (Msg == WM_NCDESTROY) {
        // The last message: the object lets go of the window.
        WNDPROC base = c->FDefWndProc ? c->FDefWndProc : DefWindowProcW;
        ControlTable().Remove(Wnd);
        if (c->FHandle == Wnd)
            c->FHandle = nullptr;
        return CallWindowProcW(base, Wnd, Msg, WParam, LParam);
    }
    TMessage m{Msg, WParam, LParam, 0};
    try {
        c->WndProc(m); // may free c (a posted release): c is not touched after this
    } catch (...) {
        ApplicationHandleException(c);
    }
    return m.Result;
}

// ---- TControl ---------------------------------------------------------------------

TControl::~TControl()
{
    // Keeps a dead pointer out of the parent's list; the loop in TWinControl's destructor also
    // counts on this to shrink FControls.
    if (FParent)
        FParent->RemoveControl(this);
}

void TControl::Create(TComponent* AOwner) { TComponent::Create(AOwner); }

void TControl::SetParent(TWinControl* AParent)
{
    if (AParent == FParent)
        return;
    if (AParent == this)
        throw EInvalidOperation(L"A control cannot have itself as its parent");
    // Removal comes first: RemoveControl clears FParent, so after the insertion it would wipe out
    // the new parent.
    if (FParent)
        FParent->RemoveControl(this);
    if (AParent)
        AParent->InsertControl(this);
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    bool sized = AWidth != FWidth || AHeight != FHeight;
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    Invalidate();
    if (sized)
        Resize();
}

void TControl::SetAlign(TAlign Value)
{
    if (Value == FAlign)
        return;
    FAlign = Value;
    if (FParent)
        FParent->AlignControls();
}

void TControl::SetVisible(bool Value)
{
    if (Value == FVisible)
        return;
    FVisible = Value;
    VisibleChanged();
}

// Runs the message chain without going through a window, so it works before the handle exists.
// Unlike StdWndProc it has no catch: an exception reaches the caller.
LRESULT TControl::Perform(UINT Msg, WPARAM WParam, LPARAM LParam)
{
    TMessage m{Msg, WParam, LParam, 0};
    WndProc(m);
    return m.Result;
}

void TControl::WndProc(TMessage& Message) { DefaultHandler(Message); }

void TControl::Click()
{
    if (OnClick)
        OnClick(this);
}

void TControl::Resize()
{
    if (OnResize)
        OnResize(this);
}

// ---- TWinControl ----------------------------------------------------------------------

TWinControl::~TWinControl()
{
    // The child controls still parented here go first, as the class library does.
    while (!FControls.empty()) {
        TControl* c = FControls.back();
        delete c; // its destructor takes it out of FControls
    }
    if (FHandle) {
        // Detached first: the object is half destroyed, its messages get default processing.
        HWND w = FHandle;
        ControlTable().Remove(w);
        FHandle = nullptr;
        DestroyWindow(w);
    }
}

HWND TWinControl::Handle()
{
    if (!FHandle)
        CreateHandle();
    return FHandle;
}

void TWinControl::CreateParams(TCreateParams& Params)
{
    Params.Caption = FCaption;
    Params.Style = WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    if (FParent) {
        Params.Style |= WS_CHILD;
        Params.WndParent = FParent->Handle();
    } else {
        Params.Style |= WS_POPUP;
    }
    if (FVisible)
        Params.Style |= WS_VISIBLE;
    if (!FEnabled)
        Params.Style |= WS_DISABLED;
    Params.X = FLeft;
    Params.Y = FTop;
    Params.Width = FWidth;
    Params.Height = FHeight;
    Params.WinClassName = ClassName();
    Params.Background = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
}

void TWinControl::CreateWnd()
{
    TCreateParams p;
    CreateParams(p);
    if (p.WinClassName.empty())
        p.WinClassName = ClassName();
    // Keeps superclasses of different system classes apart: an object class TFoo built on BUTTON
    // registers as TFoo.BUTTON. Under the bare name EnsureClass would return whichever base was
    // stored first.
    if (p.SysClassName && p.WinClassName == ClassName())
        p.WinClassName += std::wstring(L".") + p.SysClassName;
    // Set before the window is created, because DefaultHandler needs it for the messages sent
    // during CreateWindowExW.
    FDefWndProc = EnsureClass(p);
    CreationControl = this;
    HWND w = CreateWindowExW(p.ExStyle, p.WinClassName.c_str(), p.Caption.c_str(), p.Style, p.X, p.Y,
                             p.Width, p.Height, p.WndParent, nullptr, HInstance, nullptr);
    DWORD err = GetLastError();
    // Cleared again in case creation failed before the first message; a leftover would be joined
    // to the next unknown window.
    CreationControl = nullptr;
    if (!w)
        throw EOutOfResources(Format(L"Error creating window: %s", {SysErrorMessage(err)}));
    if (!FHandle) {
        FHandle = w;
        ControlTable().Set(w, this);
    }
    UpdateBounds();
}

void TWinControl::CreateHandle()
{
    if (FHandle)
        return;
    CreateWnd();
    // Aligned before the loop, so children without a window only get new fields here and are then
    // created in their final place.
    AlignControls();
    for (size_t k = 0; k < FControls.size(); ++k)
        if (auto* w = dynamic_cast<TWinControl*>(FControls[k]); w && !w->FHandle)
            w->CreateHandle();
}

void TWinControl::DestroyHandle()
{
    if (!FHandle)
        return;
    // Children go first, so each can save its caption and visibility before DestroyWindow takes
    // its window along.
    for (TControl* c : FControls)
        if (auto* w = dynamic_cast<TWinControl*>(c))
            w->DestroyHandle();
    // Once the window is gone Caption answers FCaption, so text typed into the window would
    // otherwise be lost.
    FCaption = Caption();
    HWND w = FHandle;
    bool visible = FVisible; // destroying hides the window first: the setting stays
    DestroyWindow(w); // WM_NCDESTROY lets go of the window
    FVisible = visible;
    if (FHandle == w) {
        ControlTable().Remove(w);
        FHandle = nullptr;
    }
}

void TWinControl::InsertControl(TControl* C)
{
    FControls.push_back(C);
    C->FParent = this;
    if (C->FAlign != alNone)
        AlignControls();
}

void TWinControl::AlignControls()
{
    // Without a window the client area is taken as the whole bounds: asking for
    // it would create the parent's windows.
    RECT r = FHandle ? ClientRect() : RECT{0, 0, FWidth, FHeight};
    AdjustClientRect(r);
    // Each strip shrinks r for the next, and top and bottom come first, so they span the full
    // width. In 200 x 100 a top strip of 20 and a bottom strip of 10 leave r from 20 to 90; a left
    // strip of 50 then gets height 70, and alClient gets left 50, top 20, width 150, height 70.
    for (TAlign a : {alTop, alBottom, alLeft, alRight}) {
        for (size_t k = 0; k < FControls.size(); ++k) {
            TControl* c = FControls[k];
            if (c->FAlign != a || !c->FVisible)
                continue;
            const int w = r.right - r.left, h = r.bottom - r.top;
            switch (a) {
            // r moves by the size the control has after SetBounds, because a window may settle on
            // another size than the one passed in.
            case alTop: c->SetBounds(r.left, r.top, w, c->FHeight); r.top += c->FHeight; break;
            case alBottom: c->SetBounds(r.left, r.bottom - c->FHeight, w, c->FHeight); r.bottom -= c->FHeight; break;
            case alLeft: c->SetBounds(r.left, r.top, c->FWidth, h); r.left += c->FWidth; break;
            default: c->SetBounds(r.right - c->FWidth, r.top, c->FWidth, h); r.right -= c->FWidth; break;
            }
        }
    }
    // Strips larger than the area cross over: in height 30, a top and a bottom strip of 20 leave
    // top 20 and bottom 10, so alClient gets height 0 and not -10.
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    for (size_t k = 0; k < FControls.size(); ++k) {
        TControl* c = FControls[k];
        // Hidden ones are placed too, which is why SetVisible need not realign for alClient.
        if (c->FAlign == alClient)
            c->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
}

void TWinControl::Resize()
{
    AlignControls();
    TControl::Resize();
}

void TWinControl::RemoveControl(TControl* C)
{
    for (auto it = FControls.begin(); it != FControls.end(); ++it)
        if (*it == C) {
            FControls.erase(it);
            break;
        }
    C->FParent = nullptr;
}

void TWinControl::SetParent(TWinControl* AParent)
{
    if (AParent == FParent)
        return;
    TWinControl* old = FParent;
    TControl::SetParent(AParent);
    // Moving between two parents that both have windows keeps the window. In other cases it is
    // destroyed: gaining or losing a parent switches between WS_CHILD and WS_POPUP, and a parent
    // without a window gives nothing to attach to.
    if (FHandle) {
        if (old && FParent && FParent->FHandle)
            ::SetParent(FHandle, FParent->FHandle);
        else
            DestroyHandle();
    }
    // A parent that has its window already will not run its creation loop for the newcomer, so the
    // window is made now.
    if (!FHandle && FParent && FParent->FHandle)
        CreateHandle();
}

void TWinControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    if (!FHandle) {
        TControl::SetBounds(ALeft, ATop, AWidth, AHeight);
        return;
    }
    // WM_WINDOWPOSCHANGED brings the new bounds back into the fields.
    SetWindowPos(FHandle, nullptr, ALeft, ATop, AWidth, AHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWinControl::UpdateBounds()
{
    // A minimised window reports a parking place off the screen, so the fields keep the bounds
    // from before.
    if (!FHandle || IsIconic(FHandle))
        return;
    RECT r;
    GetWindowRect(FHandle, &r);
    // GetParent also answers the owner of a popup, hence the style test. With the parent's client
    // area at (100, 200) on the screen, a child at (110, 220) gets FLeft 10 and FTop 20.
    if (HWND p = GetParent(FHandle); p && (GetWindowLongW(FHandle, GWL_STYLE) & WS_CHILD))
        MapWindowPoints(HWND_DESKTOP, p, reinterpret_cast<POINT*>(&r), 2);
    FLeft = r.left;
    FTop = r.top;
    FWidth = r.right - r.left;
    FHeight = r.bottom - r.top;
}

void TWinControl::SetVisible(bool Value)
{
    if (Value == FVisible)
        return;
    // Stored before the window is touched: CreateParams reads it for WS_VISIBLE, and the
    // WM_WINDOWPOSCHANGED that ShowWindow brings then sees no change and does not call
    // VisibleChanged a second time.
    FVisible = Value;
    if (!FHandle && Value && (!FParent || FParent->FHandle))
        CreateHandle(); // created visible
    else if (FHandle)
        ShowWindow(FHandle, Value ? SW_SHOW : SW_HIDE);
    // An edge-aligned control takes or gives back its strip.
    if (FParent && FAlign != alNone && FAlign != alClient)
        FParent->AlignControls();
    VisibleChanged();
}

void TWinControl::SetEnabled(bool Value)
{
    FEnabled = Value;
    if (FHandle)
        EnableWindow(FHandle, Value);
}

std::wstring TWinControl::Caption() const
{
    if (!FHandle)
        return FCaption;
    int n = GetWindowTextLengthW(FHandle);
    std::wstring s(static_cast<size_t>(n > 0 ? n : 0) + 1, L'\0');
    int got = GetWindowTextW(FHandle, s.data(), n + 1);
    s.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return s;
}

void TWinControl::SetCaption(const std::wstring& Value)
{
    FCaption = Value;
    if (FHandle)
        SetWindowTextW(FHandle, Value.c_str());
}

RECT TWinControl::ClientRect()
{
    RECT r{0, 0, 0, 0};
    if (FHandle) {
        GetClientRect(FHandle, &r);
        return r;
    }
    // The frame is measured by growing an empty rectangle: if that gives (-8, -31, 8, 8), it is 16
    // wide and 39 high, and bounds of 300 x 200 leave 284 x 161. With a parent, CreateParams asks
    // for the parent's window and so may create it.
    TCreateParams p;
    CreateParams(p);
    AdjustWindowRectEx(&r, p.Style, FALSE, p.ExStyle);
    return RECT{0, 0, FWidth - (r.right - r.left), FHeight - (r.bottom - r.top)};
}

void TWinControl::SetClientSize(int W, int H)
{
    RECT c = ClientRect();
    SetBounds(FLeft, FTop, FWidth - c.right + W, FHeight - c.bottom + H);
}

void TWinControl::SetFocus() { ::SetFocus(Handle()); }

bool TWinControl::Focused() const { return FHandle && GetFocus() == FHandle; }

void TWinControl::Invalidate()
{
    if (FHandle)
        InvalidateRect(FHandle, nullptr, TRUE);
}

void TWinControl::Update()
{
    if (FHandle)
        UpdateWindow(FHandle);
}

TWinControl* TWinControl::FindControl(HWND Wnd)
{
    return Wnd ? ControlTable().Find(Wnd) : nullptr;
}

// Sends a child's notification to the child's own object and answers whether there was one to take
// it. False means that the message names no child window, as with a menu's WM_COMMAND, or one
// without an object here; the caller then processes it itself.
bool TWinControl::ReflectNotification(TMessage& Message)
{
    HWND child = nullptr;
    switch (Message.Msg) {
    case WM_NOTIFY:
        if (Message.LParam)
            child = reinterpret_cast<NMHDR*>(Message.LParam)->hwndFrom;
        break;
    case WM_DRAWITEM:
        if (auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(Message.LParam); d && d->CtlType != ODT_MENU)
            child = d->hwndItem;
        break;
    default: // WM_COMMAND, WM_CTLCOLOR*, WM_HSCROLL, WM_VSCROLL: the child's window in lParam
        child = reinterpret_cast<HWND>(Message.LParam);
        break;
    }
    if (!child || child == FHandle)
        return false;
    TWinControl* c = FindControl(child);
    if (!c || c == this)
        return false;
    TMessage r{CN_BASE + Message.Msg, Message.WParam, Message.LParam, 0};
    try {
        c->WndProc(r);
    } catch (...) {
        ApplicationHandleException(c);
    }
    // The child's answer is the reply the sender waits for, such as the brush for a WM_CTLCOLOR
    // message.
    Message.Result = r.Result;
    return true;
}

void TWinControl::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        if (ReflectNotification(Message))
            return;
        break;
    case WM_WINDOWPOSCHANGED: {
        int w = FWidth, h = FHeight;
        bool wasVisible = FVisible;
        const auto* wp = reinterpret_cast<const WINDOWPOS*>(Message.LParam);
        if (wp->flags & SWP_SHOWWINDOW)
            FVisible = true;
        else if (wp->flags & SWP_HIDEWINDOW)
            FVisible = false;
        UpdateBounds();
        // DefWindowProc derives WM_SIZE and WM_MOVE from this message, so it must still get it.
        DefaultHandler(Message);
        if (w != FWidth || h != FHeight)
            Resize();
        if (wasVisible != FVisible)
            VisibleChanged();
        return;
    }
    default:
        break;
    }
    TControl::WndProc(Message);
}

void TWinControl::DefaultHandler(TMessage& Message)
{
    // WM_COMMAND, 0x0111, was passed back as 0xBD11, and the subtraction restores it. Without this
    // branch the system class's procedure would be given the private number.
    if (Message.Msg >= CN_BASE && Message.Msg < CN_BASE + 0x400) {
        // A notification the child left alone: the answer the parent's default would give.
        Message.Result = DefWindowProcW(FParent ? FParent->FHandle : nullptr, Message.Msg - CN_BASE,
                                        Message.WParam, Message.LParam);
        return;
    }
    if (!FHandle) {
        Message.Result = 0;
        return;
    }
    Message.Result = CallWindowProcW(FDefWndProc ? FDefWndProc : DefWindowProcW, FHandle, Message.Msg,
                                     Message.WParam, Message.LParam);
}

// ---- Utility windows ------------------------------------------------------------------------

namespace {

struct UtilWindow {
    TWndMethod Method;
    TObject* Sender;
};

LRESULT CALLBACK UtilWndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    auto* u = reinterpret_cast<UtilWindow*>(GetWindowLongPtrW(Wnd, GWLP_USERDATA));
    // Null during creation and destruction, when the user data is not set; those messages get
    // default processing.
    if (u && u->Method) {
        TMessage m{Msg, WParam, LParam, 0};
        bool handled = false;
        try {
            handled = u->Method(m);
        } catch (...) {
            ApplicationHandleException(u->Sender);
            handled = true;
        }
        if (handled)
            return m.Result;
    }
    return DefWindowProcW(Wnd, Msg, WParam, LParam);
}

const wchar_t UtilClassName[] = L"TkUtilWindow";

} // namespace

HWND AllocateHWnd(TWndMethod Method, TObject* Sender)
{
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = UtilWndProc;
        wc.hInstance = HInstance;
        wc.lpszClassName = UtilClassName;
        return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    (void)registered;
    HWND w = CreateWindowExW(0, UtilClassName, L"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr, HInstance,
                             nullptr);
    if (!w)
        throw EOutOfResources(Format(L"Error creating window: %s", {SysErrorMessage(GetLastError())}));
    // The record lives until DeallocateHWnd frees it. Sender is only borrowed and must outlive the
    // window.
    SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new UtilWindow{std::move(Method), Sender}));
    return w;
}

void DeallocateHWnd(HWND Wnd)
{
    if (!Wnd)
        return;
    auto* u = reinterpret_cast<UtilWindow*>(GetWindowLongPtrW(Wnd, GWLP_USERDATA));
    // Cleared before DestroyWindow, so the closing messages do not reach Method, whose object may
    // be going away itself. The record is deleted last.
    SetWindowLongPtrW(Wnd, GWLP_USERDATA, 0);
    DestroyWindow(Wnd);
    delete u;
}
