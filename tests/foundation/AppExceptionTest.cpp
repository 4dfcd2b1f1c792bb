// The application exception handler: installing itself, the filter, the dialog
// with a main form, and the fatal paths (no main form, a failing dialog, a nested
// exception) that end the program with exit code 1.
#include "foundation/AppException.h"

#include "classlib/ExtCtrls.h"
#include "classlib/Forms.h"
#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>
#include <richedit.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The exception dialog of this process (other test processes share the display).
HWND FindOwnDialog()
{
    struct Search {
        DWORD Pid;
        HWND Found;
    } s{GetCurrentProcessId(), nullptr};
    EnumWindows(
        [](HWND W, LPARAM L) -> BOOL {
            auto* p = reinterpret_cast<Search*>(L);
            DWORD pid = 0;
            GetWindowThreadProcessId(W, &pid);
            wchar_t cls[64] = {};
            GetClassNameW(W, cls, 64);
            if (pid == p->Pid && wcscmp(cls, L"TAppExceptionDialog") == 0) {
                p->Found = W;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.Found;
}


const std::wstring CRLF = L"\r\n";
const wchar_t CriticalText[] = L"A critical error has occurred. The application will now halt";

std::vector<std::wstring> SplitLines(const std::wstring& Text)
{
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (;;) {
        size_t e = Text.find(CRLF, start);
        if (e == std::wstring::npos)
            break;
        lines.push_back(Text.substr(start, e - start));
        start = e + 2;
    }
    if (start < Text.size())
        lines.push_back(Text.substr(start));
    return lines;
}

bool EndsWith(const std::wstring& S, const std::wstring& Tail)
{
    return S.size() >= Tail.size() && S.compare(S.size() - Tail.size(), Tail.size(), Tail) == 0;
}

bool Contains(const std::wstring& S, const std::wstring& Part) { return S.find(Part) != std::wstring::npos; }

// Raises E and hands it to the application's exception handling, as a window
// procedure does.
template <class E> void RaiseAndHandle(const std::wstring& Message, TObject* Sender = nullptr)
{
    try {
        throw E(Message);
    } catch (...) {
        Application->HandleException(Sender);
    }
}

// Ends a death test's child that hangs (exit code 3 instead of a time-out).
void StartWatchdog()
{
    CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
        Sleep(15000);
        ExitProcess(3);
    }, nullptr, 0, nullptr);
}

// Boxes in a child process of a death test: written to stderr for the parent to match.
int TraceBoxToStderr(const std::wstring& Text, const std::wstring& Caption, unsigned Flags)
{
    MSG m;
    bool queued = PeekMessageW(&m, nullptr, WM_APP + 1, WM_APP + 1, PM_NOREMOVE) != 0;
    fprintf(stderr, "trace box [%s] %s: %s (flags %x)\n", queued ? "queue full" : "queue empty",
            ToAnsi(Caption).c_str(), ToAnsi(Text).c_str(), Flags);
    fflush(stderr);
    return IDOK;
}

class AppExceptionTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (Handler)
            Handler->Release();
        delete Application->MainForm();
        Application->OnException = nullptr;
        Application->OnMessage = nullptr;
        Application->SetMessageBoxFunc(nullptr);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    // The main form, shown.
    static TForm* MakeMainForm()
    {
        TForm* main = Application->CreateForm<TForm>();
        EXPECT_EQ(Application->MainForm(), main);
        main->Show();
        return main;
    }

    TraceSandbox Sandbox;
    TAppException* Handler = nullptr;
};

using AppExceptionDeathTest = AppExceptionTest;

// What the dialog probe saw while the dialog was open.
struct DialogProbe {
    WPARAM Key = VK_RETURN;
    bool FocusOnRichEdit = false;
    int Ticks = 0;
    int KeyTick = 0;
    bool ClosedByProbe = false;
    bool Seen = false;
    bool KeySent = false;
    HWND Focus = nullptr;
    HWND RichEdit = nullptr;
    HWND Button = nullptr;
};
DialogProbe* GProbe = nullptr;

// A thread timer's callback, run by the dialog's modal loop: checks the dialog and
// presses the probe's key on the control that has the focus.
void CALLBACK ProbeDialog(HWND, UINT, UINT_PTR, DWORD)
{
    DialogProbe& p = *GProbe;
    ++p.Ticks;
    HWND w = FindOwnDialog();
    auto* d = dynamic_cast<TAppExceptionDialog*>(TWinControl::FindControl(w));
    if (!d || !IsWindowVisible(w))
        return;
    if (p.KeySent) {
        // The key did not close it within two seconds: closed here, so that the test ends.
        if (p.Ticks > p.KeyTick + 40) {
            p.ClosedByProbe = true;
            d->SetModalResult(mrCancel);
        }
        return;
    }
    p.Seen = true;

    wchar_t text[128] = {};
    GetWindowTextW(w, text, 128);
    EXPECT_STREQ(text, L"An Application Error Has Occurred");
    RECT r;
    GetClientRect(w, &r);
    EXPECT_EQ(r.right, 460);
    EXPECT_EQ(r.bottom, 217);
    LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE), ex = GetWindowLongPtrW(w, GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_FALSE(style & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    EXPECT_TRUE(ex & WS_EX_DLGMODALFRAME);
    EXPECT_EQ(d->Owner(), Application);
    EXPECT_TRUE(d->Modal());
    EXPECT_FALSE(IsWindowEnabled(Application->MainForm()->Handle()));

    ASSERT_EQ(d->FindComponent(L"RichEdit1"), d->RichEdit1);
    HWND re = d->RichEdit1->Handle();
    GetClassNameW(re, text, 128);
    EXPECT_TRUE(EndsWith(text, L"RichEdit20W")) << ToAnsi(text);
    GetWindowRect(re, &r);
    EXPECT_EQ(r.right - r.left, 425);
    EXPECT_EQ(r.bottom - r.top, 161);
    style = GetWindowLongPtrW(re, GWL_STYLE);
    ex = GetWindowLongPtrW(re, GWL_EXSTYLE);
    EXPECT_TRUE(style & ES_READONLY);
    EXPECT_FALSE(style & (WS_BORDER | ES_WANTRETURN));
    EXPECT_FALSE(ex & WS_EX_CLIENTEDGE);
    COLORREF back = static_cast<COLORREF>(SendMessageW(re, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_BTNFACE)));
    EXPECT_EQ(back, GetSysColor(COLOR_BTNFACE));
    const std::vector<std::wstring> lines = {
        L"The application has behaved in an unexpected way.",
        L"This may be because of an internal program error ",
        L"or it may be because your system has become unstable",
        L"due to some other unrelated circumstance.  It is",
        L"best to save your work and then to restart the program.",
        L"This error has been recorded so that if it should",
        L"reoccur it can be properly reported to technical support.",
    };
    EXPECT_EQ(d->RichEdit1->Lines(), lines);

    ASSERT_EQ(d->FindComponent(L"bttnOK"), d->bttnOK);
    HWND ok = d->bttnOK->Handle();
    p.RichEdit = re;
    p.Button = ok;
    GetWindowTextW(ok, text, 128);
    EXPECT_STREQ(text, L"&OK");
    EXPECT_EQ(GetWindowLongPtrW(ok, GWL_STYLE) & 0x0F, BS_DEFPUSHBUTTON);
    EXPECT_TRUE(d->bttnOK->Default());
    EXPECT_TRUE(d->bttnOK->Cancel());
    EXPECT_EQ(d->bttnOK->ModalResult(), mrOk);

    // Other test processes share the display and may hold the foreground: the
    // dialog is activated as the user's click would, and takes its focus then.
    if (GetActiveWindow() != w) {
        SetForegroundWindow(w);
        SetActiveWindow(w);
    }
    if (p.FocusOnRichEdit)
        SetFocus(re);
    p.Focus = GetFocus();
    HWND target = p.Focus ? p.Focus : w;
    // As the keyboard delivers it: posted, then translated and dispatched by the loop.
    PostMessageW(target, WM_KEYDOWN, p.Key, 1);
    PostMessageW(target, WM_KEYUP, p.Key, 0xC0000001);
    p.KeySent = true;
    p.KeyTick = p.Ticks;
}

} // namespace

TEST_F(AppExceptionTest, InstallsItselfAndRemovesItselfAgain)
{
    EXPECT_FALSE(Application->OnException);
    Handler = VNew<TAppException>();
    EXPECT_TRUE(Application->OnException);
    EXPECT_FALSE(Handler->InHandler());
    EXPECT_FALSE(Handler->GetFilter());
    Exception e(L"x");
    EXPECT_FALSE(Handler->Filter(e));
    Handler->Release();
    Handler = nullptr;
    EXPECT_FALSE(Application->OnException);
}

// An exception that the filter accepts is neither logged nor shown, with or
// without a main form.
TEST_F(AppExceptionTest, FilterTakesOverTheExceptionsItAccepts)
{
    Handler = VNew<TAppException>();
    std::vector<std::wstring> filtered;
    Handler->SetFilter([&](Exception& E) {
        filtered.push_back(E.ClassName() + L": " + E.Message);
        return E.Is<EConvertError>();
    });
    for (bool withMain : {false, true}) {
        if (withMain)
            MakeMainForm();
        RaiseAndHandle<EConvertError>(L"expected one");
    }
    EXPECT_EQ(filtered, (std::vector<std::wstring>{L"EConvertError: expected one", L"EConvertError: expected one"}));
    EXPECT_FALSE(Sandbox.LogExists());
    EXPECT_TRUE(Sandbox.Boxes().empty());
    EXPECT_EQ(FindOwnDialog(), nullptr);
    EXPECT_FALSE(Handler->InHandler());
}

// With a main form the exception is logged and the dialog shown; Enter or Escape on
// whatever control has the focus closes it, and the program goes on (a second
// exception is handled the same way, not as a nested one).
TEST_F(AppExceptionTest, DialogIsShownAndClosedByEnterOrEscape)
{
    Handler = VNew<TAppException>();
    TForm* main = MakeMainForm();
    struct Case {
        WPARAM Key;
        bool FocusOnRichEdit;
    };
    const Case cases[] = {{VK_RETURN, false}, {VK_ESCAPE, false}, {VK_RETURN, true}, {VK_ESCAPE, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.Key << (c.FocusOnRichEdit ? " on the rich edit" : ""));
        Sandbox.DeleteLog();
        DialogProbe probe;
        probe.Key = c.Key;
        probe.FocusOnRichEdit = c.FocusOnRichEdit;
        GProbe = &probe;
        UINT_PTR timer = SetTimer(nullptr, 0, 50, ProbeDialog);
        RaiseAndHandle<EConvertError>(L"shown " + std::to_wstring(++n), main);
        KillTimer(nullptr, timer);
        GProbe = nullptr;

        EXPECT_TRUE(probe.Seen);
        EXPECT_TRUE(probe.KeySent);
        EXPECT_FALSE(probe.ClosedByProbe) << "the key did not close the dialog";
        EXPECT_NE(probe.Focus, nullptr);
        EXPECT_EQ(probe.Focus, c.FocusOnRichEdit ? probe.RichEdit : probe.Button);
        EXPECT_FALSE(Handler->InHandler());
        // The dialog is freed, the main form enabled again.
        EXPECT_EQ(FindOwnDialog(), nullptr);
        EXPECT_TRUE(IsWindowEnabled(main->Handle()));
        for (int i = 0; i < Application->ComponentCount(); ++i)
            EXPECT_EQ(dynamic_cast<TAppExceptionDialog*>(Application->Components(i)), nullptr);

        std::vector<std::wstring> lines = SplitLines(Sandbox.ReadLog());
        ASSERT_EQ(lines.size(), 2u) << ToAnsi(Sandbox.ReadLog());
        EXPECT_TRUE(EndsWith(lines[0], L" : Exception"));
        EXPECT_TRUE(EndsWith(lines[1], L". shown " + std::to_wstring(n) + L"."));
        EXPECT_TRUE(Sandbox.Boxes().empty());
    }
}

// Without a main form: logged, the queue emptied, the critical box shown without an
// owner, exit code 1.
TEST_F(AppExceptionDeathTest, WithoutMainFormTheProgramHalts)
{
    Handler = VNew<TAppException>();
    EXPECT_EXIT(
        {
            StartWatchdog();
            SQASetMessageBox(&TraceBoxToStderr);
            PostThreadMessageW(GetCurrentThreadId(), WM_APP + 1, 0, 0);
            RaiseAndHandle<EConvertError>(L"no main form");
        },
        testing::ExitedWithCode(1),
        "trace box \\[queue empty\\] Critical Application Error: A critical error has occurred\\. "
        "The application will now halt \\(flags 10\\)");
    std::vector<std::wstring> lines = SplitLines(Sandbox.ReadLog());
    ASSERT_EQ(lines.size(), 2u) << ToAnsi(Sandbox.ReadLog());
    EXPECT_TRUE(EndsWith(lines[0], L" : Exception"));
    EXPECT_TRUE(EndsWith(lines[1], L". no main form."));
}

// The dialog's modal loop fails: the application's box says so and the program
// halts; when that box fails too, the system box does.
static void RunFailingDialog(TAppException*& Handler, TraceSandbox& Sandbox, bool AppBoxFails, const char* Expected)
{
    EXPECT_EXIT(
        {
            Handler = VNew<TAppException>();
            TForm* main = Application->CreateForm<TForm>();
            main->Show();
            StartWatchdog();
            SQASetMessageBox(&TraceBoxToStderr);
            Application->SetMessageBoxFunc([AppBoxFails](const std::wstring& T, const std::wstring& C, unsigned F) {
                if (AppBoxFails)
                    throw Exception(L"no box");
                fprintf(stderr, "app box %s: %s (flags %x)\n", ToAnsi(C).c_str(), ToAnsi(T).c_str(), F);
                fflush(stderr);
                return IDOK;
            });
            // A failure outside any window procedure: it leaves the modal loop.
            Application->OnMessage = [](MSG& M, bool&) {
                if (M.message == WM_APP + 2)
                    throw EInvalidOperation(L"modal loop broken");
            };
            PostThreadMessageW(GetCurrentThreadId(), WM_APP + 2, 0, 0);
            RaiseAndHandle<EConvertError>(L"dialog fails");
        },
        testing::ExitedWithCode(1), Expected);
    std::vector<std::wstring> lines = SplitLines(Sandbox.ReadLog());
    ASSERT_EQ(lines.size(), 2u) << ToAnsi(Sandbox.ReadLog());
    EXPECT_TRUE(EndsWith(lines[1], L". dialog fails."));
}

TEST_F(AppExceptionDeathTest, FailingDialogHaltsWithTheApplicationsBox)
{
    RunFailingDialog(Handler, Sandbox, false,
                     "app box Critical Application Error: A critical error has occurred\\. "
                     "The application will now halt \\(flags 10\\)");
}

TEST_F(AppExceptionDeathTest, FailingBoxHaltsWithTheSystemBox)
{
    RunFailingDialog(Handler, Sandbox, true,
                     "trace box \\[queue empty\\] Critical Application Error: A critical error has occurred");
}

// An exception raised while the dialog is open (from a timer) is logged as nested,
// with the exception after it, and the program ends with exit code 1.
TEST_F(AppExceptionDeathTest, NestedExceptionEndsTheProgram)
{
    EXPECT_EXIT(
        {
            Handler = VNew<TAppException>();
            MakeMainForm();
            StartWatchdog();
            SQASetMessageBox(&TraceBoxToStderr);
            TTimer* timer = VNew<TTimer>(Application);
            timer->SetInterval(50);
            timer->SetOnTimer([](TObject*) {
                static bool raised = false;
                if (!raised && FindOwnDialog()) {
                    raised = true;
                    throw EInvalidOperation(L"from the timer");
                }
            });
            RaiseAndHandle<EConvertError>(L"first one");
            fprintf(stderr, "the handler returned\n");
        },
        testing::ExitedWithCode(1), "");
    std::vector<std::wstring> lines = SplitLines(Sandbox.ReadLog());
    ASSERT_EQ(lines.size(), 6u) << ToAnsi(Sandbox.ReadLog());
    EXPECT_TRUE(EndsWith(lines[0], L" : Exception"));
    EXPECT_TRUE(EndsWith(lines[1], L". first one."));
    EXPECT_TRUE(EndsWith(lines[2], L" : Error"));
    EXPECT_EQ(lines[3], L" Nested exception detected om TAppException.AppExceptionHandler");
    EXPECT_TRUE(EndsWith(lines[4], L" : Exception"));
    EXPECT_TRUE(Contains(lines[5], L"EInvalidOperation"));
    EXPECT_TRUE(EndsWith(lines[5], L". from the timer."));
}
