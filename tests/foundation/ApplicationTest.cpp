// The application object's Run order with its start-up and shut-down events, the
// exception hook, forms, the window glue and the window timer.
#include "classlib/ExtCtrls.h"
#include "classlib/Forms.h"
#include "classlib/SysUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Handles messages until Done answers true; false after the time-out.
bool PumpUntil(const std::function<bool()>& Done, DWORD TimeoutMs = 5000)
{
    DWORD start = GetTickCount();
    while (!Done()) {
        if (GetTickCount() - start > TimeoutMs)
            return false;
        Application->ProcessMessages();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// Empties this thread's queue, a pending quit request included.
void DrainQueue()
{
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
}

std::string Narrow(const std::wstring& S) { return ToAnsi(S); }

// Puts the application object back as it was after each test.
class AppTest : public testing::Test {
protected:
    void TearDown() override
    {
        delete Application->MainForm();
        Application->OnStartUp = nullptr;
        Application->OnShutdown = nullptr;
        Application->OnMessage = nullptr;
        Application->OnException = nullptr;
        Application->SetShowMainForm(true);
        Application->SetMessageBoxFunc(nullptr);
        CmdShow = SW_SHOWDEFAULT;
        DrainQueue();
    }
};

const UINT WM_PROBE = WM_APP + 7;

} // namespace

// Run, case by case: what each event sees, whether the loop ran, how the main form
// is shown, and where an exception ends up. The loop is probed by a thread message
// posted before Run: OnMessage sees it only when the loop runs, and ends the loop.
TEST_F(AppTest, RunOrder)
{
    enum Fault { None, InStartUp, InLoopHandled, InLoopEscapes };
    struct Case {
        const char* name;
        bool handlers;
        bool mainForm;
        bool showMainForm;
        int cmdShow;
        Fault fault;
        std::vector<std::string> want;
        bool raises;
    } cases[] = {
        {"no handlers", false, true, true, SW_SHOWDEFAULT, None, {"loop shown"}, false},
        {"no main form", true, false, true, SW_SHOWDEFAULT, None,
         {"startup running=1", "shutdown running=0", "probe left"}, false},
        {"ShowMainForm false", true, true, false, SW_SHOWDEFAULT, None,
         {"startup running=1 hidden", "loop hidden", "shutdown running=0 hidden"}, false},
        {"main form shown", true, true, true, SW_SHOWDEFAULT, None,
         {"startup running=1 hidden", "loop shown", "shutdown running=0 shown"}, false},
        {"started maximised", true, true, true, SW_SHOWMAXIMIZED, None,
         {"startup running=1 hidden", "loop shown maximized", "shutdown running=0 shown maximized"}, false},
        {"started minimised", true, true, true, SW_SHOWMINNOACTIVE, None,
         {"startup running=1 hidden", "loop shown minimized", "shutdown running=0 shown minimized"}, false},
        {"exception in OnStartUp", true, true, true, SW_SHOWDEFAULT, InStartUp,
         {"startup running=1 hidden", "shutdown running=0 hidden", "probe left"}, true},
        {"exception in the loop, handled", true, true, true, SW_SHOWDEFAULT, InLoopHandled,
         {"startup running=1 hidden", "loop shown", "handled probe fault", "shutdown running=0 shown"}, false},
        {"exception in the loop, escaping", true, true, true, SW_SHOWDEFAULT, InLoopEscapes,
         {"startup running=1 hidden", "loop shown", "shutdown running=0 shown"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        auto formState = [&] {
            TForm* f = Application->MainForm();
            if (!f)
                return std::string();
            HWND h = f->Handle();
            std::string s = IsWindowVisible(h) ? " shown" : " hidden";
            if (IsIconic(h) && f->WindowState() == wsMinimized)
                s += " minimized";
            if (IsZoomed(h) && f->WindowState() == wsMaximized)
                s += " maximized";
            return s;
        };
        TForm* form = c.mainForm ? Application->CreateForm<TForm>() : nullptr;
        ASSERT_EQ(Application->MainForm(), form);
        Application->SetShowMainForm(c.showMainForm);
        CmdShow = c.cmdShow;
        if (c.handlers) {
            Application->OnStartUp = [&] {
                got.push_back("startup running=" + std::to_string(Application->Running()) + formState());
                if (c.fault == InStartUp)
                    throw Exception(L"start-up fault");
            };
            Application->OnShutdown = [&] {
                got.push_back("shutdown running=" + std::to_string(Application->Running()) + formState());
            };
        }
        Application->OnMessage = [&](MSG& M, bool& Handled) {
            if (M.message != WM_PROBE)
                return;
            Handled = true;
            got.push_back("loop" + formState());
            if (c.fault == InLoopHandled || c.fault == InLoopEscapes)
                throw Exception(L"probe fault");
            Application->Terminate();
        };
        Application->OnException = [&](TObject* Sender, Exception& E) {
            if (c.fault == InLoopEscapes)
                throw;
            got.push_back("handled " + Narrow(E.Message));
            EXPECT_EQ(Sender, Application);
            Application->Terminate();
        };
        PostThreadMessageW(GetCurrentThreadId(), WM_PROBE, 0, 0);

        bool raised = false;
        try {
            Application->Run();
        } catch (Exception& E) {
            raised = true;
            EXPECT_EQ(E.Message, c.fault == InStartUp ? L"start-up fault" : L"probe fault");
        }
        MSG m;
        if (PeekMessageW(&m, nullptr, WM_PROBE, WM_PROBE, PM_REMOVE))
            got.push_back("probe left");
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(raised, c.raises);
        EXPECT_FALSE(Application->Running());
        TearDown();
    }
}

TEST_F(AppTest, StartUpAndShutdownEventsAreDistinctTypes)
{
    static_assert(!std::is_same_v<TStartUpEvent, TShutdownEvent>);
    EXPECT_FALSE(Application->OnStartUp);
    EXPECT_FALSE(Application->OnShutdown);
}

// The application window is what other instances look for: a hidden top-level
// window of class "TApplication" that enumeration finds, of this program's module.
TEST_F(AppTest, ApplicationWindow)
{
    HWND app = Application->Handle();
    ASSERT_TRUE(app);
    EXPECT_FALSE(IsWindowVisible(app));
    EXPECT_EQ(GetParent(app), nullptr);
    wchar_t cls[100];
    GetClassNameW(app, cls, 100);
    EXPECT_STREQ(cls, L"TApplication");
    struct Search {
        HWND want;
        bool found;
    } s{app, false};
    EnumWindows(
        [](HWND W, LPARAM P) -> BOOL {
            auto* s = reinterpret_cast<Search*>(P);
            if (W == s->want)
                s->found = true;
            return !s->found;
        },
        reinterpret_cast<LPARAM>(&s));
    EXPECT_TRUE(s.found);
    wchar_t own[MAX_PATH], its[MAX_PATH];
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    GetModuleFileNameW(reinterpret_cast<HMODULE>(GetWindowLongPtrW(app, GWLP_HINSTANCE)), its, MAX_PATH);
    EXPECT_STREQ(its, own);
    // A close request to it closes the main form (here: ends the loop), never the window.
    TForm* form = Application->CreateForm<TForm>();
    (void)form;
    SendMessageW(app, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(app));
    MSG m;
    EXPECT_TRUE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// HandleException: every kind of exception reaches OnException as an Exception with
// the sender, EAbort never; without OnException the message goes to the message box.
TEST_F(AppTest, HandleException)
{
    struct Got {
        TObject* sender;
        std::wstring message;
    };
    std::vector<Got> got;
    Application->OnException = [&](TObject* Sender, Exception& E) { got.push_back({Sender, E.Message}); };
    TObject sender;
    auto raise = [&](const std::function<void()>& F) {
        try {
            F();
        } catch (...) {
            Application->HandleException(&sender);
        }
    };
    raise([] { throw Exception(L"plain"); });
    raise([] { throw EConvertError(L"derived"); });
    raise([] { throw std::runtime_error("standard"); });
    raise([] { throw 42; });
    raise([] { throw EAbort(L"silent"); });
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].message, L"plain");
    EXPECT_EQ(got[1].message, L"derived");
    EXPECT_EQ(got[2].message, L"standard");
    EXPECT_EQ(got[3].message, L"Unknown exception");
    for (const Got& g : got)
        EXPECT_EQ(g.sender, &sender);

    // Without a hook: ShowException, through the application's message box.
    Application->OnException = nullptr;
    Application->SetTitle(L"Test Title");
    struct Box {
        std::wstring text, caption;
        unsigned flags;
    };
    std::vector<Box> boxes;
    Application->SetMessageBoxFunc([&](const std::wstring& T, const std::wstring& C, unsigned F) {
        boxes.push_back({T, C, F});
        return IDOK;
    });
    raise([] { throw Exception(L"no period"); });
    raise([] { throw Exception(L"has one."); });
    raise([] { throw Exception(L"Wow!"); });
    raise([] { throw EAbort(L""); });
    EXPECT_EQ(ApplicationMessageBox(L"direct", L"Cap", MB_YESNO), IDOK);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].text, L"no period.");
    EXPECT_EQ(boxes[1].text, L"has one.");
    EXPECT_EQ(boxes[2].text, L"Wow!");
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(boxes[k].caption, L"Test Title");
        EXPECT_EQ(boxes[k].flags, static_cast<unsigned>(MB_OK | MB_ICONSTOP));
    }
    EXPECT_EQ(boxes[3].text, L"direct");
    EXPECT_EQ(boxes[3].flags, static_cast<unsigned>(MB_YESNO));
    Application->SetTitle(L"");
}

namespace {

// A control that raises from its own message handler.
class TFaultyControl : public TWinControl {
public:
    void WndProc(TMessage& Message) override
    {
        if (Message.Msg == WM_APP + 1)
            throw Exception(L"handler fault");
        if (Message.Msg == WM_APP + 2) {
            Message.Result = 1234;
            return;
        }
        TWinControl::WndProc(Message);
    }
};

// A push button: BUTTON's own window, its click notification handled by the
// object itself (passed back from the parent).
class TTestButton : public TWinControl {
public:
    int* DestroyCount = nullptr;
    ~TTestButton() override
    {
        if (DestroyCount)
            ++*DestroyCount;
    }

protected:
    void CreateParams(TCreateParams& Params) override
    {
        TWinControl::CreateParams(Params);
        Params.SysClassName = L"BUTTON";
        Params.Style |= BS_PUSHBUTTON;
    }
    void WndProc(TMessage& Message) override
    {
        if (Message.Msg == CN_COMMAND && HIWORD(Message.WParam) == BN_CLICKED) {
            Click();
            return;
        }
        TWinControl::WndProc(Message);
    }
};

} // namespace

// No exception leaves a window procedure: raised in a control's handler, in a
// click passed back from the parent, or in a timer's event, it reaches
// HandleException with the object as sender, and the sending call returns normally.
TEST_F(AppTest, ExceptionsInHandlersReachHandleException)
{
    std::vector<std::pair<TObject*, std::wstring>> got;
    Application->OnException = [&](TObject* Sender, Exception& E) { got.push_back({Sender, E.Message}); };

    auto* form = VNew<TForm>(nullptr);
    auto* faulty = VNew<TFaultyControl>(form);
    faulty->SetParent(form);
    auto* button = VNew<TTestButton>(form);
    button->SetParent(form);
    button->SetBounds(10, 10, 80, 24);
    button->OnClick = [](TObject*) { throw Exception(L"click fault"); };

    EXPECT_EQ(SendMessageW(faulty->Handle(), WM_APP + 1, 0, 0), 0);
    EXPECT_EQ(SendMessageW(faulty->Handle(), WM_APP + 2, 0, 0), 1234);
    SendMessageW(button->Handle(), BM_CLICK, 0, 0);

    auto* timer = VNew<TTimer>(form);
    timer->SetInterval(10);
    timer->SetOnTimer([&](TObject* Sender) {
        static_cast<TTimer*>(Sender)->SetEnabled(false);
        throw Exception(L"timer fault");
    });
    EXPECT_TRUE(PumpUntil([&] { return got.size() >= 3; }));

    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, faulty);
    EXPECT_EQ(got[0].second, L"handler fault");
    EXPECT_EQ(got[1].first, button);
    EXPECT_EQ(got[1].second, L"click fault");
    EXPECT_EQ(got[2].first, timer);
    EXPECT_EQ(got[2].second, L"timer fault");
    delete form;
}

// The window glue: windows created on demand parent first, each window leads back
// to its object, caption and bounds follow the window, a parent frees the controls
// still parented to it, and a window destroyed by the system lets go of its object.
TEST_F(AppTest, WindowGlue)
{
    auto* form = VNew<TForm>(nullptr);
    form->SetCaption(L"Glue");
    form->SetClientSize(300, 200);
    auto* child = VNew<TWinControl>(nullptr); // owned by no one: the parent frees it
    int destroyed = 0;
    auto* button = VNew<TTestButton>(form);
    button->DestroyCount = &destroyed;
    child->SetParent(form);
    child->SetBounds(5, 6, 70, 40);
    button->SetParent(child);
    button->SetBounds(2, 2, 40, 20);
    button->SetCaption(L"&OK");
    EXPECT_FALSE(form->HandleAllocated());

    HWND b = button->Handle(); // creates the form's and the child's windows first
    ASSERT_TRUE(form->HandleAllocated());
    ASSERT_TRUE(child->HandleAllocated());
    EXPECT_EQ(GetParent(b), child->Handle());
    EXPECT_EQ(GetParent(child->Handle()), form->Handle());
    EXPECT_EQ(TWinControl::FindControl(b), button);
    EXPECT_EQ(TWinControl::FindControl(form->Handle()), form);
    EXPECT_EQ(TWinControl::FindControl(GetDesktopWindow()), nullptr);
    wchar_t cls[64];
    GetClassNameW(b, cls, 64);
    EXPECT_EQ(SendMessageW(b, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON, DLGC_UNDEFPUSHBUTTON)
        << "built on BUTTON: " << Narrow(cls);
    EXPECT_EQ(form->Caption(), L"Glue");
    SetWindowTextW(form->Handle(), L"Changed");
    EXPECT_EQ(form->Caption(), L"Changed");
    EXPECT_EQ(form->ClientWidth(), 300);
    EXPECT_EQ(form->ClientHeight(), 200);
    EXPECT_EQ(child->Left(), 5);
    EXPECT_EQ(child->Width(), 70);
    int resized = 0;
    child->OnResize = [&](TObject*) { ++resized; };
    MoveWindow(child->Handle(), 8, 9, 50, 30, TRUE);
    EXPECT_EQ(child->Left(), 8);
    EXPECT_EQ(child->Top(), 9);
    EXPECT_EQ(child->Width(), 50);
    EXPECT_EQ(resized, 1);

    int clicks = 0;
    button->OnClick = [&](TObject* S) {
        EXPECT_EQ(S, button);
        ++clicks;
    };
    SendMessageW(b, BM_CLICK, 0, 0);
    EXPECT_EQ(clicks, 1);

    // The system destroys the window: the object lets go of it and makes a new one on demand.
    DestroyWindow(child->Handle());
    EXPECT_FALSE(child->HandleAllocated());
    EXPECT_FALSE(button->HandleAllocated());
    EXPECT_EQ(button->Caption(), L"&OK");
    EXPECT_TRUE(IsWindow(child->Handle()));

    HWND f = form->Handle();
    delete form;
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(IsWindow(f));
}

// Close runs OnCloseQuery and OnClose and then does what OnClose chose; closing
// the main form ends the loop; a released form is freed by a posted message.
TEST_F(AppTest, FormClose)
{
    TForm* main = Application->CreateForm<TForm>();
    ASSERT_EQ(Application->MainForm(), main);
    auto* form = VNew<TForm>(Application);
    std::vector<std::string> got;
    bool allow = false;
    TCloseAction action = caHide;
    form->OnCloseQuery = [&](TObject*, bool& CanClose) {
        got.push_back("query");
        CanClose = allow;
    };
    form->OnClose = [&](TObject*, TCloseAction& A) {
        got.push_back("close");
        A = action;
    };
    form->OnShow = [&](TObject*) { got.push_back("show"); };
    form->OnHide = [&](TObject*) { got.push_back("hide"); };
    form->Show();
    EXPECT_TRUE(IsWindowVisible(form->Handle()));
    EXPECT_EQ(GetWindow(form->Handle(), GW_OWNER), main->Handle());

    form->Close(); // refused
    EXPECT_TRUE(form->Visible());
    allow = true;
    form->Close(); // caHide
    EXPECT_FALSE(IsWindowVisible(form->Handle()));
    form->Show();
    action = caMinimize;
    SendMessageW(form->Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(form->WindowState(), wsMinimized);
    EXPECT_TRUE(IsIconic(form->Handle()));
    action = caNone;
    form->Close();
    EXPECT_TRUE(form->Visible());
    action = caFree;
    form->Close();
    EXPECT_TRUE(IsLiveObject(form)); // freed only once the waiting messages have been handled
    EXPECT_TRUE(PumpUntil([&] { return !IsLiveObject(form); }));
    std::vector<std::string> want = {"show", "query", "query", "close", "hide", "show",  "query",
                                     "close", "query", "close", "query", "close"};
    EXPECT_EQ(got, want);

    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
    main->Close(); // the main form: the application terminates
    EXPECT_TRUE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// ShowModal: the other windows are disabled while it runs and enabled after; it
// ends with the ModalResult set by a handler, or mrCancel when the form is closed,
// and OnCloseQuery can refuse the end.
TEST_F(AppTest, ShowModal)
{
    TForm* main = Application->CreateForm<TForm>();
    main->Show();
    auto* dialog = VNew<TForm>(Application);
    dialog->SetBorderStyle(bsDialog);
    dialog->SetBorderIcons(0);
    auto* timer = VNew<TTimer>(dialog);
    timer->SetInterval(10);

    std::vector<std::string> got;
    int ticks = 0;
    bool refuse = true;
    dialog->OnCloseQuery = [&](TObject*, bool& CanClose) {
        got.push_back("query");
        CanClose = !refuse;
        refuse = false;
    };
    timer->SetOnTimer([&](TObject*) {
        ++ticks;
        if (ticks == 1) {
            got.push_back(std::string("main enabled=") + (IsWindowEnabled(main->Handle()) ? "1" : "0") +
                          " modal=" + (dialog->Modal() ? "1" : "0"));
            dialog->SetModalResult(mrOk); // refused by OnCloseQuery the first time
        } else if (ticks == 2) {
            dialog->SetModalResult(mrOk);
        }
    });
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    EXPECT_EQ(got, (std::vector<std::string>{"main enabled=0 modal=1", "query", "query"}));
    EXPECT_TRUE(IsWindowEnabled(main->Handle()));
    EXPECT_FALSE(dialog->Visible());
    EXPECT_FALSE(IsWindowVisible(dialog->Handle()));
    EXPECT_EQ(GetWindowLongW(dialog->Handle(), GWL_STYLE) & WS_SYSMENU, 0);

    // Closed from outside: mrCancel.
    ticks = 10;
    timer->SetOnTimer([&](TObject*) { PostMessageW(dialog->Handle(), WM_CLOSE, 0, 0); });
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
    timer->SetEnabled(false);

    dialog->Show();
    EXPECT_THROW(dialog->ShowModal(), EInvalidOperation);
    delete dialog;
}

// A window state set while the form is visible takes effect at once.
TEST_F(AppTest, WindowState)
{
    auto* form = VNew<TForm>(nullptr);
    form->SetWindowState(wsMaximized); // hidden: kept for the showing
    EXPECT_FALSE(form->HandleAllocated());
    form->Show();
    EXPECT_TRUE(IsZoomed(form->Handle()));
    form->SetWindowState(wsNormal);
    EXPECT_FALSE(IsZoomed(form->Handle()));
    form->SetWindowState(wsMinimized);
    EXPECT_TRUE(IsIconic(form->Handle()));
    ShowWindow(form->Handle(), SW_RESTORE); // by the system: the property follows
    EXPECT_EQ(form->WindowState(), wsNormal);
    delete form;
}

// TTimer ticks on the GUI thread while enabled with an interval and a handler;
// disabling it, or an interval of 0, stops it.
TEST_F(AppTest, TimerFires)
{
    auto* timer = VNew<TTimer>(nullptr);
    EXPECT_TRUE(timer->Enabled());
    EXPECT_EQ(timer->Interval(), 1000u);
    int ticks = 0;
    DWORD thread = 0;
    timer->SetInterval(10);
    timer->SetOnTimer([&](TObject* S) {
        EXPECT_EQ(S, timer);
        thread = GetCurrentThreadId();
        ++ticks;
    });
    EXPECT_TRUE(PumpUntil([&] { return ticks >= 3; }));
    EXPECT_EQ(thread, GetCurrentThreadId());

    timer->SetEnabled(false);
    PumpUntil([] { return false; }, 100);
    int stopped = ticks;
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(ticks, stopped);

    timer->SetEnabled(true);
    EXPECT_TRUE(PumpUntil([&] { return ticks > stopped; }));
    timer->SetInterval(0);
    PumpUntil([] { return false; }, 100);
    stopped = ticks;
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(ticks, stopped);
    delete timer;
}
