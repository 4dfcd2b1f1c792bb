// The application-control component on the real application window: names from
// the program path, the command text, the single-instance hand-over between two
// processes, the window procedure's commands (order, waiting, forged records,
// foreign senders, bounded reading), the App Paths entry, the tray icon, the
// display change and the hint placement.
#include "foundation/AppControl.h"

#include "classlib/PropInfo.h"
#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Ends in a backslash, so a key name can be appended as it stands. It holds no root key: the tests
// read it below the scratch key that stands in for HKEY_LOCAL_MACHINE.
const wchar_t* const AppPathsPrefix = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

// ---- Message helpers ----------------------------------------------------------------------

// Handles messages until Done answers true; false after the time-out.
bool PumpUntil(const std::function<bool()>& Done, DWORD TimeoutMs = 5000)
{
    // Elapsed time is taken as an unsigned difference from the start, which stays right when the
    // tick counter wraps round to zero.
    DWORD start = GetTickCount();
    // Done is asked before the clock is looked at, so a condition that became true during the last
    // round still counts as success, even when that round ran past the time-out.
    while (!Done()) {
        if (GetTickCount() - start > TimeoutMs)
            return false;
        Application->ProcessMessages();
        // Sleeps until new input arrives, for 10 ms at most. The cap matters for conditions that
        // change without a message, such as the clock in PumpFor, which would otherwise be noticed
        // only with the next input.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// Handles messages for a while.
void PumpFor(DWORD Ms)
{
    DWORD start = GetTickCount();
    // The limit given to PumpUntil is a second longer than the wait, so the elapsed-time condition
    // is what ends the loop and the result can be ignored.
    PumpUntil([&] { return GetTickCount() - start >= Ms; }, Ms + 1000);
}

// Takes messages out without dispatching them, so that what one test left posted cannot reach the
// component of the next. The null window covers the windows of this thread as well as messages
// posted to the thread itself.
void DrainQueue()
{
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// Size is separate from Data so that a test can announce fewer bytes than the block holds, or an
// odd number. The sender travels in WPARAM, where the receiver has to judge it. On a window of the
// calling thread SendMessageW runs the window procedure directly, so the command has been seen by
// the time this returns.
LRESULT SendCopyData(HWND Target, HWND Sender, const void* Data, DWORD Size, ULONG_PTR Tag = CommandCopyDataTag)
{
    COPYDATASTRUCT cds{};
    cds.dwData = Tag;
    cds.cbData = Size;
    cds.lpData = const_cast<void*>(Data);
    return SendMessageW(Target, WM_COPYDATA, reinterpret_cast<WPARAM>(Sender), reinterpret_cast<LPARAM>(&cds));
}

LRESULT SendText(HWND Target, HWND Sender, const std::wstring& Text, ULONG_PTR Tag = CommandCopyDataTag)
{
    // The terminating NUL is counted in: "one" is four units, so 8 bytes are announced.
    return SendCopyData(Target, Sender, Text.c_str(), static_cast<DWORD>((Text.size() + 1) * sizeof(wchar_t)), Tag);
}

// Text placed so that its last byte is the last readable one. A read of the page
// after it is noted and then let through (the page becomes readable, all zeros),
// so a read past the text fails the test instead of ending the program.
class GuardedBuffer {
public:
    // Two adjoining pages: texts go at the end of the first, and the second is made unreadable as
    // the guard. The page is protected and Current set before the handler is registered, so the
    // handler finds a complete object from its first call.
    GuardedBuffer()
    {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        FPage = si.dwPageSize;
        FBase = static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * FPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        Guard();
        Current = this;
        // The 1 puts this handler at the front of the vectored list. Vectored handlers run before
        // frame-based ones, so a read past the text is dealt with here before the test framework
        // could take it for a crash.
        FHandler = AddVectoredExceptionHandler(1, &OnFault);
    }
    ~GuardedBuffer()
    {
        // The handler goes before the memory it refers to. VirtualFree with MEM_RELEASE needs a
        // size of 0 and gives back both pages at once.
        RemoveVectoredExceptionHandler(FHandler);
        Current = nullptr;
        VirtualFree(FBase, 0, MEM_RELEASE);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    // Units as given (no NUL added), ending at the guard page.
    const wchar_t* Place(const std::wstring& Units)
    {
        // An earlier overread leaves the second page readable, so it is closed again before each
        // text. Otherwise a second overread would go unnoticed.
        Guard();
        size_t bytes = Units.size() * sizeof(wchar_t);
        // With a page of 4096 bytes, "abcd" takes 8 bytes and starts at offset 4088; its last byte
        // is at 4095 and the guard begins at 4096. A new text overwrites the previous one, so a
        // pointer from an earlier call must not be relied on.
        BYTE* p = FBase + FPage - bytes;
        memcpy(p, Units.data(), bytes);
        return reinterpret_cast<const wchar_t*>(p);
    }
    // True once something read past a placed text.
    bool Overread() const { return FOverread; }

private:
    void Guard()
    {
        // VirtualProtect fails when it has nowhere to store the old protection, so the variable is
        // needed although its value is not used.
        DWORD old;
        VirtualProtect(FBase + FPage, FPage, PAGE_NOACCESS, &old);
    }
    static LONG CALLBACK OnFault(EXCEPTION_POINTERS* E)
    {
        const EXCEPTION_RECORD* r = E->ExceptionRecord;
        GuardedBuffer* b = Current;
        // For an access violation the second parameter is the address that was touched, hence the
        // check for at least two. Faults of other kinds go on to the next handler.
        if (!b || r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || r->NumberParameters < 2)
            return EXCEPTION_CONTINUE_SEARCH;
        auto* at = reinterpret_cast<BYTE*>(r->ExceptionInformation[1]);
        // Only addresses in the second page belong to this buffer: from FBase + FPage up to, but
        // not including, FBase + 2 * FPage. A fault elsewhere is a real one and must not be
        // swallowed.
        if (at < b->FBase + b->FPage || at >= b->FBase + 2 * b->FPage)
            return EXCEPTION_CONTINUE_SEARCH;
        b->FOverread = true;
        DWORD old;
        // Continuing repeats the read that faulted, so the page has to be readable first;
        // otherwise the same read would fault again without end.
        VirtualProtect(b->FBase + b->FPage, b->FPage, PAGE_READONLY, &old);
        return EXCEPTION_CONTINUE_EXECUTION;
    }

    // The system passes the handler no context of the caller's, so the live buffer is found
    // through this static pointer. It holds one address, so there can be one GuardedBuffer at a
    // time.
    static inline GuardedBuffer* Current = nullptr;
    BYTE* FBase = nullptr;
    DWORD FPage = 0;
    PVOID FHandler = nullptr;
    // Set by the handler and never cleared, so one check at the end covers the texts placed since
    // construction.
    bool FOverread = false;
};

// ---- The window procedure in place before the component's ---------------------------------

struct TForwarded {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
};
// Messages that got through the component to the procedure below it. A message the component
// consumes leaves no entry here, which is how the tests tell "handled" from "passed on".
std::vector<TForwarded> Forwarded;
WNDPROC RecorderPrev = nullptr;
const UINT WM_PROBE = WM_APP + 99;
// Not zero, so it cannot be mistaken for the usual result of an unhandled message. Seeing it come
// back proves that the component returns the result of the procedure below it.
const LRESULT ProbeResult = 0x1234;

LRESULT CALLBACK RecorderProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    Forwarded.push_back({Msg, WParam, LParam});
    if (Msg == WM_PROBE)
        return ProbeResult;
    // CallWindowProcW is used instead of a direct call because the value read from a window may be
    // a special handle, not a plain function address, as when ANSI and Unicode procedures are
    // mixed.
    return CallWindowProcW(RecorderPrev, Wnd, Msg, WParam, LParam);
}

// Tells apart messages with the same number by their LPARAM, which holds a record's identity for
// commands and the mouse message for the tray icon.
int ForwardedCount(UINT Msg, LPARAM LParam)
{
    int n = 0;
    for (const TForwarded& f : Forwarded)
        if (f.Msg == Msg && f.LParam == LParam)
            ++n;
    return n;
}

int ForwardedCount(UINT Msg)
{
    int n = 0;
    for (const TForwarded& f : Forwarded)
        if (f.Msg == Msg)
            ++n;
    return n;
}

// ---- Tray calls ------------------------------------------------------------------------------

struct TTrayCall {
    DWORD Message;
    NOTIFYICONDATAW Data;
};
std::vector<TTrayCall> TrayCalls;

BOOL WINAPI RecordTray(DWORD Message, PNOTIFYICONDATAW Data)
{
    // The structure is copied, since the caller's block need not outlive the call. TRUE is
    // answered without asking the shell, so most tray tests do not depend on a tray being there.
    TrayCalls.push_back({Message, *Data});
    return TRUE;
}

std::vector<BOOL> RealTrayResults;

// Notes the call like RecordTray, then makes it on the shell and keeps the answer, so a test can
// check both what was asked and whether the shell accepted it.
BOOL WINAPI RealTray(DWORD Message, PNOTIFYICONDATAW Data)
{
    TrayCalls.push_back({Message, *Data});
    BOOL ok = Shell_NotifyIconW(Message, Data);
    RealTrayResults.push_back(ok);
    return ok;
}

// The text expected as the first command of this process, built from the arguments it was really
// started with. It therefore holds under whatever command line the test program runs.
std::wstring OwnCommandText() { return CommandText(ProgramArguments()); }

// A main form with the component on it, on the application window whose procedure
// is first replaced by the recorder (so the component's "previous" procedure is the
// recorder, which shows what is passed on).
class AppControlTest : public testing::Test {
protected:
    // The order matters: the recorder has to be in place before NewControl, because the component
    // remembers the procedure it finds and passes messages to that one. The tray function is also
    // replaced first, so no icon reaches the real tray.
    void SetUp() override
    {
        App = Application->Handle();
        Forwarded.clear();
        TrayCalls.clear();
        RecorderPrev = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(App, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecorderProc)));
        PrevTray = SetNotifyIconFunc(&RecordTray);
        NewControl();
    }

    void NewControl()
    {
        // The old form takes its component with it. That must happen before the new component is
        // made, since a second one in the process raises.
        delete Application->MainForm();
        Form = Application->CreateForm<TForm>();
        Control = VNew<TAppControl>(Form);
        // The setting found at creation is kept for the test of the defaults, then turned off so
        // that StartUp in the other tests writes no App Paths entry to the registry.
        ForceAppPathAtCreation = Control->ForceAppPath();
        Control->SetForceAppPath(false);
        Control->OnCommand = [this](const std::wstring& P) { Commands.push_back(P); };
    }

    void TearDown() override
    {
        // The form goes before the window procedure is restored. The component's destruction puts
        // the recorder back, so in the other order the recorder would be left on the window after
        // the test.
        delete Application->MainForm(); // the component goes with it
        SetWindowLongPtrW(App, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecorderPrev));
        SetNotifyIconFunc(PrevTray);
        // The application object outlives the tests, so its handlers, texts and icon are reset
        // here. Handlers set by a test capture that test's local variables, which no longer exist
        // by now.
        Application->SetShowMainForm(true);
        Application->OnStartUp = nullptr;
        Application->OnShutdown = nullptr;
        Application->OnMessage = nullptr;
        Application->OnException = nullptr;
        Application->OnShowHint = nullptr;
        Application->OnHint = nullptr;
        Application->SetHint(L"");
        Application->SetTitle(L"");
        Application->SetIcon(nullptr);
        CmdShow = SW_SHOWDEFAULT;
        DrainQueue();
    }

    TraceSandbox Sandbox;
    HWND App = nullptr;
    TNotifyIconFunc PrevTray = nullptr;
    TForm* Form = nullptr;
    TAppControl* Control = nullptr;
    bool ForceAppPathAtCreation = false;
    std::vector<std::wstring> Commands;
};

} // namespace

// ---- Names and texts -----------------------------------------------------------------------------

TEST(AppControlNames, MutexNameAndAppPathsKeyFromTheProgramPath)
{
    // The mutex name drops the extension and is lower case, while the key name keeps it and is
    // upper case: TOME.EXE gives "tome" and "TOME.EXE". "D:Tool.Exe" shows that a colon ends the
    // folder part as a backslash does. "noext" holds no ".exe", so nothing is cut.
    struct Case {
        const wchar_t* Path;
        const wchar_t* Mutex;
        const wchar_t* KeyName;
    } cases[] = {
        {L"C:\\Program Files\\Tome\\TOME.EXE", L"tome", L"TOME.EXE"},
        {L"C:\\x\\Tomekeep.exe", L"tomekeep", L"TOMEKEEP.EXE"},
        {L"D:Tool.Exe", L"tool", L"TOOL.EXE"},
        {L"C:\\x\\noext", L"noext", L"NOEXT"},
        {L"C:\\x\\old.exe.bak", L"old.exe", L"OLD.EXE.BAK"}, // ".exe" anywhere: the last four go
        {L"C:\\x\\\u00C4pfel.exe", L"\u00C4pfel", L"\u00C4PFEL.EXE"}, // ASCII letters only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToAnsi(c.Path));
        EXPECT_EQ(AppInstanceName(c.Path), c.Mutex);
        EXPECT_EQ(AppPathsKey(c.Path), std::wstring(AppPathsPrefix) + c.KeyName);
    }
}

TEST(AppControlNames, CommandLineArgumentsAndCommandText)
{
    // The program name is dropped and the rest is split at blanks and tabs. Quotes switch the
    // splitting off and on without ending an argument, so a"b c"d becomes "ab cd". A pair of
    // quotes with nothing between yields no argument, and a missing closing quote runs to the end
    // of the line.
    struct Case {
        const wchar_t* Line;
        std::vector<std::wstring> Args;
    } cases[] = {
        {L"tome.exe", {}},
        {L"\"C:\\Program Files\\Tome\\tome.exe\" a b", {L"a", L"b"}},
        {L"tome  \"C:\\My Notes\\n.tkn\"  x", {L"C:\\My Notes\\n.tkn", L"x"}},
        {L"tome \"C:\\dir\\\" y", {L"C:\\dir\\", L"y"}}, // a backslash before a quote is kept
        {L"tome a\"b c\"d", {L"ab cd"}},
        {L"tome \"\" z\t\tw", {L"z", L"w"}},
        {L"tome \"open end", {L"open end"}},
        {L"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLine(c.Line), c.Args) << ToAnsi(c.Line);

    // Every item, including the last, ends in CR LF. A text with one line is thus a start without
    // arguments.
    EXPECT_EQ(CommandText({L"C:\\Tome\\TOME.EXE"}), L"C:\\Tome\\TOME.EXE\r\n"); // no arguments
    EXPECT_EQ(CommandText({L"C:\\p.exe", L"a b", L"c"}), L"C:\\p.exe\r\na b\r\nc\r\n");

    std::vector<std::wstring> args = ProgramArguments();
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], GetModuleFileNameText(nullptr)); // the program's full file name
    // ProgramArguments puts the full file name in front of the split arguments, hence the one
    // extra entry.
    EXPECT_EQ(args.size() - 1, SplitCommandLine(GetCommandLineW()).size());
}

TEST(AppControlNames, CopyDataTextStaysWithinTheRecord)
{
    GuardedBuffer buf;
    struct Case {
        std::wstring Units; // the bytes of the block, as placed
        DWORD Size;         // cbData
        const wchar_t* Text;
    } cases[] = {
        {std::wstring(L"abcdef\0", 7), 6, L"abc"},     // size shorter than the text
        {L"abcd", 8, L"abcd"},                          // no NUL: all of it, not a unit more
        {L"abcd", 7, L"abc"},                           // odd size: whole units only
        {std::wstring(L"ab\0cd", 5), 10, L"ab"},        // up to the NUL
        {L"abcd", 0, L""},
        {L"abcd", 1, L""},
    };
    for (const Case& c : cases) {
        // The size is in bytes and is halved downwards: 7 bytes give three units, "abc", and 1
        // byte gives none. Where size and text agree, the text ends right at the guard page, so
        // reading one unit more to look for a NUL would be noticed.
        COPYDATASTRUCT cds{CommandCopyDataTag, c.Size, const_cast<wchar_t*>(buf.Place(c.Units))};
        EXPECT_EQ(CopyDataText(cds), c.Text) << c.Size;
    }
    EXPECT_FALSE(buf.Overread());
    // A record with a size but no data pointer counts as empty instead of being read.
    COPYDATASTRUCT none{CommandCopyDataTag, 8, nullptr};
    EXPECT_EQ(CopyDataText(none), L"");
}

// ---- The single instance -----------------------------------------------------------------------

TEST(AppControlInstance, NamedMutexDecidesTheFirstInstance)
{
    // The process id in the names keeps test programs running at the same time from meeting each
    // other's mutex.
    unsigned pid = GetCurrentProcessId();
    std::wstring path = Format(L"C:\\nowhere\\AppCtlMutex%d.exe", {pid});
    {
        TPreviousInstance first(path);
        EXPECT_EQ(first.MutexName(), Format(L"appctlmutex%d", {pid}));
        EXPECT_TRUE(first.IsFirstInstance());
        // Made while the first is still in scope and holds the name. Ownership is decided by the
        // existence of the named object, so this works within one process as it does between two.
        TPreviousInstance second(path);
        EXPECT_FALSE(second.IsFirstInstance());
    }
    TPreviousInstance again(path); // the first one released it when it went
    EXPECT_TRUE(again.IsFirstInstance());

    // The name is taken by an object of another kind: no mutex, so the first instance.
    HANDLE clash = CreateEventW(nullptr, TRUE, FALSE, Format(L"appctlclash%d", {pid}).c_str());
    ASSERT_NE(clash, nullptr);
    // Events and mutexes share one name space, so the mutex cannot be created while the event
    // exists. The path has capitals, yet it meets the event because the instance name is lower
    // case. A failed creation must not keep the program from starting, so it counts as first.
    TPreviousInstance other(Format(L"C:\\x\\AppCtlClash%d.exe", {pid}));
    EXPECT_TRUE(other.IsFirstInstance());
    EXPECT_EQ(other.PreviousWindow(), nullptr);
    CloseHandle(clash);
}

// Two processes of one program file (a copy of the test program under a name of its
// own, so that no other test process takes part): the second finds the first, hands
// its command line over and ends; the first receives it whole.
namespace {

// Children inherit the environment, so this variable both marks a process as a child of these
// tests and carries the base path from which its file and event names are built.
const wchar_t* const ChildVar = L"TK_APPCTL_CHILD";

std::wstring ChildBase()
{
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetEnvironmentVariableW(ChildVar, buf, MAX_PATH * 2);
    // The function returns 0 when the variable is not set, and the size it needs when the buffer
    // is too small. Both cases give an empty text, which the child tests take as "not started by a
    // hand-over test".
    return n && n < MAX_PATH * 2 ? std::wstring(buf, n) : L"";
}

std::wstring EventName(const std::wstring& Base, const wchar_t* Kind)
{
    // Only the last part of the path goes into the name, as a backslash is not allowed inside the
    // name of a kernel object. A base ending in \AppCtl12 with the kind "ready" gives
    // TkAppCtl_AppCtl12_ready, the same in parent and child.
    return L"TkAppCtl_" + ExtractURLName(Base) + L"_" + Kind;
}

void AppendCommand(const std::wstring& File, const std::wstring& Text)
{
    HANDLE f = CreateFileW(File.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    // Command texts contain line ends themselves, so a line could not mark the end of a record.
    // The unit separator 0x1F closes each one instead.
    std::wstring rec = Text + L'\x1F';
    DWORD done = 0;
    WriteFile(f, rec.data(), static_cast<DWORD>(rec.size() * sizeof(wchar_t)), &done, nullptr);
    CloseHandle(f);
}

std::vector<std::wstring> ReadCommands(const std::wstring& File)
{
    std::vector<std::wstring> out;
    HANDLE f = CreateFileW(File.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return out;
    std::wstring text(GetFileSize(f, nullptr) / sizeof(wchar_t), L'\0');
    DWORD got = 0;
    ReadFile(f, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &got, nullptr);
    CloseHandle(f);
    size_t start = 0;
    // A piece counts only when its closing separator is found, so a record that was only partly
    // written is left out.
    for (size_t e; (e = text.find(L'\x1F', start)) != std::wstring::npos; start = e + 1)
        out.push_back(text.substr(start, e - start));
    return out;
}

// Output: a file for the process's standard output and error; empty: none.
HANDLE StartProcess(const std::wstring& CommandLine, const std::wstring& Output = L"")
{
    // CreateProcessW may write into the command line it is given, so it gets a private, writable
    // copy.
    std::wstring cmd = CommandLine;
    // The TRUE makes the file handle inheritable. Together with bInheritHandles in the
    // CreateProcessW call this lets the child write to it.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE nul = Output.empty()
                     ? CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                   OPEN_EXISTING, 0, nullptr)
                     : CreateFileW(Output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    PROCESS_INFORMATION pi{};
    // A program file copied a moment ago is now and then not yet startable under
    // Wine: a few tries, then the failure is the test's.
    BOOL ok = FALSE;
    // Up to five tries with 200 ms before each but the first, so a lasting failure costs about 0.8
    // seconds more than a single try.
    for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
        if (attempt)
            Sleep(200);
        ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                            &pi);
    }
    // The error is read before CloseHandle, which may overwrite the thread's last error.
    const DWORD error = ok ? 0 : GetLastError();
    // The child has its own inherited handle, so the parent's can go at once, whether or not the
    // start succeeded.
    CloseHandle(nul);
    if (!ok) {
        ADD_FAILURE() << "cannot start the child process, error " << error;
        return nullptr;
    }
    // The thread handle is not needed. The process handle passes to the caller, who has to close
    // it; null means that nothing was started and the failure is already recorded.
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// The exit code after the process ended, or -1 after the time-out.
long WaitExit(HANDLE Process, DWORD TimeoutMs)
{
    if (WaitForSingleObject(Process, TimeoutMs) != WAIT_OBJECT_0)
        return -1;
    // Starts as a failure, so that an exit code that could not be read does not pass for success.
    DWORD code = 1;
    GetExitCodeProcess(Process, &code);
    return static_cast<long>(code);
}

std::string ReadOutput(const std::wstring& File)
{
    std::string out;
    HANDLE f = CreateFileW(File.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return out;
    out.resize(GetFileSize(f, nullptr));
    DWORD got = 0;
    ReadFile(f, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
    CloseHandle(f);
    // Cut to the number of bytes really read, so a failed or short read leaves no trailing zeros
    // in the message.
    out.resize(got);
    return out;
}

// Waits for an event, or for the process to end first; true for the event.
bool WaitEventOrExit(HANDLE Event, HANDLE Process, DWORD TimeoutMs)
{
    // When both are signalled the lowest index is reported. With the event first, a process that
    // set it and then ended at once still counts as having set it.
    HANDLE h[2] = {Event, Process};
    return WaitForMultipleObjects(2, h, FALSE, TimeoutMs) == WAIT_OBJECT_0;
}

} // namespace

TEST(AppControlChild, FirstInstance)
{
    // In an ordinary run the variable is missing and the test skips itself. It does its work only
    // in the copied program, started with a filter that names it.
    std::wstring base = ChildBase();
    if (base.empty())
        GTEST_SKIP() << "runs only as the first instance of AppControlHandOver.SecondInstanceHandsOverAndEnds";
    // The events are opened, not created: the parent makes them before it starts this process, so
    // a missing one means a wrong start. Each is opened with just the access it is used for.
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(base, L"ready").c_str());
    HANDLE got = OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(base, L"got").c_str());
    HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, EventName(base, L"quit").c_str());
    ASSERT_TRUE(ready && got && quit);

    TForm* form = Application->CreateForm<TForm>();
    TAppControl* control = VNew<TAppControl>(form);
    control->SetOnlyOne(true);
    control->SetForceAppPath(false);
    ASSERT_TRUE(ProcessPreviousInstance()->IsFirstInstance());
    int count = 0;
    control->OnCommand = [&](const std::wstring& P) {
        AppendCommand(base + L".txt", P);
        // The first command, this process's own command line, reports "ready"; the next one,
        // handed over by the second instance, reports "got". The text is written to the file
        // before the event is set, so the parent finds it there once it wakes.
        SetEvent(++count == 1 ? ready : got);
    };
    // Run blocks this thread, so another one waits for the parent's signal and ends the loop. The
    // limit of 60 seconds keeps the process from staying behind if the parent never signals.
    std::thread stopper([quit] {
        WaitForSingleObject(quit, 60000);
        Application->Terminate();
    });
    Application->Run();
    // Joined before the handles are closed, since the thread waits on one of them.
    stopper.join();
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(IsWindowVisible(form->Handle())); // shown after the first command
    delete form;
    CloseHandle(ready);
    CloseHandle(got);
    CloseHandle(quit);
}

TEST(AppControlChild, SecondInstance)
{
    if (ChildBase().empty())
        GTEST_SKIP() << "runs only as the second instance of AppControlHandOver.SecondInstanceHandsOverAndEnds";
    TForm* form = Application->CreateForm<TForm>();
    TAppControl* control = VNew<TAppControl>(form);
    control->SetOnlyOne(true);
    control->SetForceAppPath(false);
    EXPECT_FALSE(ProcessPreviousInstance()->IsFirstInstance());
    EXPECT_NE(ProcessPreviousInstance()->PreviousWindow(), nullptr); // the first one's window was found
    bool fired = false, shutdown = false;
    control->OnCommand = [&](const std::wstring&) { fired = true; };
    control->SetOnShutdown([&] { shutdown = true; });
    std::wstring message;
    // In a second instance Run does not enter normal work: the command is handed over and
    // EAppTerminate comes out of it. The shutdown handler has run by then, but the program's own
    // command handler has not, and the form was never shown.
    try {
        Application->Run();
    } catch (EAppTerminate& E) {
        message = E.Message;
    }
    EXPECT_EQ(message, L"Previous Instance Already Running");
    EXPECT_TRUE(shutdown);
    EXPECT_FALSE(fired);
    EXPECT_FALSE(IsWindowVisible(form->Handle()));
    delete form;
}

TEST(AppControlChild, OtherCopyWithoutWindow)
{
    if (ChildBase().empty())
        GTEST_SKIP() << "runs only as the second instance of AppControlHandOver.OtherCopyWithoutAWindowIsReported";
    TraceSandbox trace(ChildBase() + L"_trace.txt");
    std::vector<std::wstring> boxes;
    // Takes the place of the real message box, which would wait for a click that never comes and
    // hold the child until the parent's time-out.
    Application->SetMessageBoxFunc([&](const std::wstring& Text, const std::wstring&, unsigned) {
        boxes.push_back(Text);
        return IDOK;
    });
    TForm* form = Application->CreateForm<TForm>();
    TAppControl* control = VNew<TAppControl>(form);
    control->SetOnlyOne(true);
    control->SetForceAppPath(false);
    EXPECT_FALSE(ProcessPreviousInstance()->IsFirstInstance());
    EXPECT_EQ(ProcessPreviousInstance()->PreviousWindow(), nullptr);
    bool fired = false;
    control->OnCommand = [&](const std::wstring&) { fired = true; };
    std::wstring message;
    try {
        Application->Run();
    } catch (EAppTerminate& E) {
        message = E.Message;
    }
    // The replacement refers to the local list of boxes, so it is removed before that list goes
    // out of scope.
    Application->SetMessageBoxFunc(nullptr);
    EXPECT_EQ(message, L"Previous Instance Already Running");
    EXPECT_FALSE(fired);
    const std::wstring expected = L"Another copy of " + ExtractURLName(GetModuleFileNameText(nullptr)) +
                                  L" is already running. Close it, then try again.";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], expected);
    EXPECT_NE(trace.ReadLog().find(expected), std::wstring::npos);
    delete form;
}

// The program's mutex is held by another copy (installed elsewhere: no window of
// this program file answers): the second instance cannot hand its command over,
// so it says so in a box and in the log before it ends, instead of ending silently.
TEST(AppControlHandOver, OtherCopyWithoutAWindowIsReported)
{
    std::wstring dir = TestProgramFolder() + L"appctl_scratch";
    CreateDirectoryW(dir.c_str(), nullptr);
    // The name differs from the one in the other hand-over test, so the two copies have different
    // mutex names and cannot be taken for instances of each other.
    std::wstring base = dir + Format(L"\\AppCtlCopy%d", {static_cast<unsigned>(GetCurrentProcessId())});
    std::wstring exe = base + L".exe";
    ASSERT_TRUE(CopyFileW(GetModuleFileNameText(nullptr).c_str(), exe.c_str(), FALSE));
    // The other copy: it holds the mutex of the program's name.
    HANDLE other = CreateMutexW(nullptr, TRUE, AppInstanceName(exe).c_str());
    // This process holds the mutex but runs from another program file. The child therefore finds
    // the name taken without finding a window to hand its command to.
    ASSERT_NE(other, nullptr);
    SetEnvironmentVariableW(ChildVar, base.c_str());
    HANDLE child = StartProcess(L"\"" + exe + L"\" --gtest_filter=AppControlChild.OtherCopyWithoutWindow",
                                base + L"_child.log");
    // The child received its copy of the environment when it started, so the variable is removed
    // at once and does not reach processes started later.
    SetEnvironmentVariableW(ChildVar, nullptr);
    // The value -2 means never started, as opposed to -1 from WaitExit for a child that did not
    // end in time.
    long code = child ? WaitExit(child, 30000) : -2;
    EXPECT_EQ(code, 0) << ReadOutput(base + L"_child.log");
    if (child)
        CloseHandle(child);
    ReleaseMutex(other);
    CloseHandle(other);
    DeleteFileW((base + L"_child.log").c_str());
    DeleteFileW((base + L"_trace.txt").c_str());
    // A program file may stay locked for a moment after its process has ended, so deletion is
    // tried up to 50 times, 100 ms apart: five seconds at most.
    for (int i = 0; i < 50 && !DeleteFileW(exe.c_str()); ++i)
        Sleep(100);
}

TEST(AppControlHandOver, SecondInstanceHandsOverAndEnds)
{
    std::wstring dir = TestProgramFolder() + L"appctl_scratch";
    CreateDirectoryW(dir.c_str(), nullptr);
    std::wstring base = dir + Format(L"\\AppCtl%d", {static_cast<unsigned>(GetCurrentProcessId())});
    std::wstring exe = base + L".exe", results = base + L".txt";
    // Commands are appended, so a file left by an earlier run with the same process id would add
    // to the count.
    DeleteFileW(results.c_str());
    ASSERT_TRUE(CopyFileW(GetModuleFileNameText(nullptr).c_str(), exe.c_str(), FALSE));
    // The events exist before the first child starts, because it opens them by name. They are
    // manual-reset, so a signal set before the parent begins to wait is not lost.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, EventName(base, L"ready").c_str());
    HANDLE got = CreateEventW(nullptr, TRUE, FALSE, EventName(base, L"got").c_str());
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, EventName(base, L"quit").c_str());

    SetEnvironmentVariableW(ChildVar, base.c_str());
    const std::wstring firstArgs = L"--gtest_filter=AppControlChild.FirstInstance";
    HANDLE first = StartProcess(L"\"" + exe + L"\" " + firstArgs, base + L"_first.log");
    HANDLE second = nullptr;
    // The second instance may start only after this. "Ready" means that the first one holds the
    // mutex, has its window and has handled its own command. If the first one dies early, the wait
    // ends at once instead of after 30 seconds.
    bool firstReady = first && WaitEventOrExit(ready, first, 30000);
    const std::wstring secondFilter = L"--gtest_filter=AppControlChild.SecondInstance";
    // The second instance runs in the scratch folder, which holds a file it
    // names relatively: it hands the file over as a full path (the first
    // instance's folder is another); names of nothing stay as written.
    const std::wstring relative = ExtractURLName(base) + L"_rel.tkn";
    const std::wstring relativeFull = dir + L"\\" + relative;
    // An empty file is enough, as only its existence decides whether the relative name is turned
    // into a full path.
    CloseHandle(CreateFileW(relativeFull.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    wchar_t own[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, own);
    if (firstReady) {
        // A child inherits the current folder, so it is changed just for the start and put back
        // straight after. The first instance was started from the old folder and could not resolve
        // the name by itself.
        SetCurrentDirectoryW(dir.c_str());
        second = StartProcess(L"\"" + exe + L"\" " + secondFilter + L" alpha \"beta gamma\" \"C:\\Some Dir\\x.tkn\" " +
                                  relative + L" http://host.test/a.htm",
                              base + L"_second.log");
        SetCurrentDirectoryW(own);
    }
    SetEnvironmentVariableW(ChildVar, nullptr);

    EXPECT_TRUE(firstReady);
    long secondCode = second ? WaitExit(second, 30000) : -2;
    EXPECT_EQ(secondCode, 0); // it ended by itself, with its checks passed
    bool handedOver = first && WaitEventOrExit(got, first, 20000);
    EXPECT_TRUE(handedOver);
    // Set even when the hand-over failed; otherwise the first instance would stay until its own 60
    // seconds are over and hold the copied file.
    SetEvent(quit);
    long firstCode = first ? WaitExit(first, 30000) : -2;
    EXPECT_EQ(firstCode, 0);

    std::vector<std::wstring> commands = ReadCommands(results);
    EXPECT_EQ(commands.size(), 2u);
    if (commands.size() == 2) {
        EXPECT_EQ(commands[0], CommandText({exe, firstArgs}));
        // The quotes of the command line are gone and the arguments with blanks are whole. The
        // relative name arrives with the scratch folder in front, while "alpha" and the web
        // address, which name no file, are unchanged.
        EXPECT_EQ(commands[1], CommandText({exe, secondFilter, L"alpha", L"beta gamma", L"C:\\Some Dir\\x.tkn",
                                            relativeFull, L"http://host.test/a.htm"}));
    }
    if (HasFailure()) {
        ADD_FAILURE() << "first instance:\n" << ReadOutput(base + L"_first.log") << "\nsecond instance:\n"
                      << ReadOutput(base + L"_second.log");
        for (const std::wstring& c : commands)
            ADD_FAILURE() << "received: " << testing::PrintToString(c);
    }
    DeleteFileW((base + L"_first.log").c_str());
    DeleteFileW((base + L"_second.log").c_str());
    DeleteFileW(relativeFull.c_str());

    for (HANDLE h : {first, second, ready, got, quit})
        if (h)
            CloseHandle(h);
    DeleteFileW(results.c_str());
    for (int i = 0; i < 50 && !DeleteFileW(exe.c_str()); ++i)
        Sleep(100);
}

// ---- Creation and destruction ---------------------------------------------------------------------

TEST_F(AppControlTest, SettingsAtCreationAndWhatDestructionPutsBack)
{
    EXPECT_TRUE(ForceAppPathAtCreation);
    EXPECT_FALSE(Control->OnlyOne());
    EXPECT_FALSE(Control->Ready());
    // Hiding the main form is part of the component's design: the window appears only after the
    // first command has been handled.
    EXPECT_FALSE(Application->ShowMainForm());
    EXPECT_TRUE(Application->ShowHint());
    EXPECT_EQ(Application->HintColor(), clInfoBk);
    EXPECT_EQ(Application->HintPause(), 2500);
    EXPECT_EQ(Application->HintHidePause(), 2500);
    EXPECT_EQ(Application->HintShortPause(), 50);
    EXPECT_EQ(Control->TrayHint(), L"Tip");
    EXPECT_TRUE(Control->TrayIcon()->Empty());
    EXPECT_EQ(Control->TrayPopup(), nullptr);
    EXPECT_FALSE(Control->TrayIconActive());
    EXPECT_TRUE(static_cast<bool>(Application->OnStartUp));
    EXPECT_NE(GetWindowLongPtrW(App, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&RecorderProc));
    EXPECT_EQ(SendMessageW(App, WM_PROBE, 0, 0), ProbeResult); // passed on, with its result
    EXPECT_EQ(ForwardedCount(WM_PROBE), 1);

    // The application's properties through the component.
    Control->SetTitle(L"Quindle Tomekeep");
    Control->SetHintPause(1000);
    Control->SetShowHint(false);
    bool shut = false;
    Control->SetOnShutdown([&] { shut = true; });
    EXPECT_EQ(Application->Title(), L"Quindle Tomekeep");
    EXPECT_EQ(Application->HintPause(), 1000);
    EXPECT_FALSE(Application->ShowHint());
    Application->OnShutdown();
    EXPECT_TRUE(shut);
    TIcon icon;
    // LoadIconW returns an icon shared by the system, which must not be destroyed. The copy gives
    // the TIcon object a handle of its own.
    icon.SetHandle(CopyIcon(LoadIconW(nullptr, IDI_APPLICATION)));
    Control->SetIcon(&icon);
    EXPECT_FALSE(Application->Icon()->Empty());
    EXPECT_NE(Application->Icon()->Handle(), icon.Handle()); // assigned, not shared

    // The form stays, so this shows what the component itself undoes: the window procedure is
    // again the one it found, and the start-up handler is empty.
    delete Control;
    EXPECT_EQ(GetWindowLongPtrW(App, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&RecorderProc));
    EXPECT_FALSE(static_cast<bool>(Application->OnStartUp));
}

TEST_F(AppControlTest, PublishedPropertiesByName)
{
    // The whole list is compared, order included, so a property that is added, renamed or moved
    // has to be reflected here.
    std::vector<std::wstring> names;
    for (const TPropInfo* p : GetPropList(TAppControl::StaticClass()))
        names.push_back(p->Name);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"ForceAppPath", L"Hint", L"OnlyOne", L"Icon", L"Title", L"HelpFile",
                                                L"HintColor", L"HintPause", L"HintShortPause", L"HintHidePause",
                                                L"ShowHint", L"TrayIconActive", L"TrayIcon", L"TrayHint",
                                                L"TrayPopup"}));
    auto prop = [&](const wchar_t* Name) {
        const TPropInfo* p = GetPropInfo(Control, Name);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_NE(p, nullptr) << ToAnsi(Name);
        return p;
    };
    // As the main window's form sets them.
    SetOrdProp(Control, prop(L"onlyone"), 1);
    SetStrProp(Control, prop(L"Title"), L"Quindle Tomekeep");
    SetOrdProp(Control, prop(L"HintPause"), 1000);
    SetOrdProp(Control, prop(L"ShowHint"), 1);
    SetStrProp(Control, prop(L"TrayHint"), L"Tip");
    EXPECT_TRUE(Control->OnlyOne());
    EXPECT_EQ(Application->Title(), L"Quindle Tomekeep");
    EXPECT_EQ(Application->HintPause(), 1000);
    EXPECT_TRUE(Application->ShowHint());
    EXPECT_EQ(GetOrdProp(Control, prop(L"HintColor")), static_cast<int32_t>(clInfoBk));
    auto* popup = VNew<TPopupMenu>(Form);
    SetObjectProp(Control, prop(L"TrayPopup"), popup);
    EXPECT_EQ(Control->TrayPopup(), popup);
    EXPECT_EQ(GetObjectProp(Control, prop(L"TrayIcon")), Control->TrayIcon());
}

// The constructor raises before it changes the application. The procedure is therefore compared
// with the one read beforehand, and the start-up handler is called to show that it still belongs
// to the first component.
TEST_F(AppControlTest, SecondComponentInOneProcessRaises)
{
    LONG_PTR proc = GetWindowLongPtrW(App, GWLP_WNDPROC);
    std::wstring message;
    try {
        VNew<TAppControl>(Form);
    } catch (Exception& E) {
        message = E.Message;
    }
    EXPECT_EQ(message, L"Duplicated TAppControl component");
    // The application is left as the first component set it.
    EXPECT_EQ(GetWindowLongPtrW(App, GWLP_WNDPROC), proc);
    ASSERT_TRUE(static_cast<bool>(Application->OnStartUp));
    Application->OnStartUp();
    EXPECT_TRUE(PumpUntil([&] { return Control->Ready(); }));
    EXPECT_EQ(Commands, std::vector<std::wstring>{OwnCommandText()});

    delete Control; // the count went back: another one can be made
    Control = VNew<TAppControl>(Form);
    EXPECT_NE(Control, nullptr);
}

// ---- Commands ----------------------------------------------------------------------------------

TEST_F(AppControlTest, FirstCommandFirstThenTheWaitingOnesInOrder)
{
    GuardedBuffer buf;
    // From here to the first pump no message loop runs, so the posted first command stays in the
    // queue while the sends below reach the window procedure directly. That is the situation in
    // which commands must wait.
    Control->StartUp(); // posts the first command
    EXPECT_EQ(SendText(App, App, L"one"), 0);
    // No NUL, ending at an unreadable page: copied within its size.
    EXPECT_EQ(SendCopyData(App, App, buf.Place(L"abcd"), 8), 0);
    EXPECT_TRUE(Commands.empty()); // nothing is handled before the first command
    EXPECT_FALSE(Control->Ready());
    EXPECT_FALSE(IsWindowVisible(Form->Handle()));

    // One pump delivers all three: the first command, then the waiting ones in the order of
    // arrival. The third is complete although its sender's block carried no NUL.
    ASSERT_TRUE(PumpUntil([&] { return Commands.size() == 3; }));
    EXPECT_EQ(Commands, (std::vector<std::wstring>{OwnCommandText(), L"one", L"abcd"}));
    EXPECT_TRUE(Control->Ready());
    EXPECT_TRUE(IsWindowVisible(Form->Handle()));

    // Once ready, a command is handled before the send returns, from the sender's data.
    SendCopyData(App, App, buf.Place(L"wxyz"), 8);
    ASSERT_EQ(Commands.size(), 4u);
    EXPECT_EQ(Commands[3], L"wxyz");
    // Five bytes hold two whole units, so "wx" arrives and the odd byte is dropped.
    SendCopyData(App, App, buf.Place(L"wxyz"), 5);
    EXPECT_EQ(Commands.back(), L"wx");
    EXPECT_FALSE(buf.Overread());
    EXPECT_EQ(ForwardedCount(WM_COPYDATA), 0);
}

TEST_F(AppControlTest, WaitingCommandNeitherSpinsNorPassesTheFirst)
{
    // The first command's handler waits for a while, handling messages as a dialog
    // would; a command arriving meanwhile waits without reposting itself.
    int queuedSeen = 0;
    // Stays negative if the handler never gets as far as measuring, which the later check for at
    // least 0 would show.
    double cpuMs = -1;
    Control->OnCommand = [&](const std::wstring& P) {
        Commands.push_back(P);
        if (Commands.size() != 1)
            return;
        // Sent from within the first command's handler, when the component is not yet ready, so
        // the text is put to wait behind the one in progress.
        SendText(App, App, L"late");
        FILETIME c0, e0, k0, u0, c1, e1, k1, u1;
        GetThreadTimes(GetCurrentThread(), &c0, &e0, &k0, &u0);
        // The loop below stands in for a dialog of about 300 ms: it dispatches what arrives and
        // otherwise sleeps for the time left. It counts queue messages before dispatching them, so
        // a command that kept posting itself would raise the count.
        DWORD end = GetTickCount() + 300;
        for (;;) {
            // The signed difference turns negative once the end has passed, also when the counter
            // wraps round in between.
            int left = static_cast<int>(end - GetTickCount());
            if (left <= 0)
                break;
            MSG m;
            if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                if (m.message == AM_QUEUEDCOMMAND)
                    ++queuedSeen;
                DispatchMessageW(&m);
                continue;
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
        }
        GetThreadTimes(GetCurrentThread(), &c1, &e1, &k1, &u1);
        // A FILETIME is two 32-bit halves counting units of 100 ns. They are joined into one
        // number before subtracting; 10000 units are one millisecond, so a difference of 1500000
        // is 150 ms.
        auto ticks = [](const FILETIME& F) { return (static_cast<uint64_t>(F.dwHighDateTime) << 32) | F.dwLowDateTime; };
        cpuMs = static_cast<double>((ticks(k1) - ticks(k0)) + (ticks(u1) - ticks(u0))) / 10000.0;
    };
    Control->StartUp();
    ASSERT_TRUE(PumpUntil([&] { return Commands.size() == 2; }));
    EXPECT_EQ(Commands, (std::vector<std::wstring>{OwnCommandText(), L"late"}));
    EXPECT_EQ(queuedSeen, 1); // taken once and put to wait, never posted again
    EXPECT_GE(cpuMs, 0);
    // Half of the 300 ms wait. A loop that kept handling its own message would use close to all of
    // it, while one that sleeps uses next to nothing.
    EXPECT_LT(cpuMs, 150);
}

TEST_F(AppControlTest, ForgedAndRepeatedRecordsAreIgnored)
{
    // A complete and valid record in this process's own memory. A component that took LPARAM as a
    // pointer would deliver "forged", so the test tells looking up a known record from trusting
    // the parameter. The values 1 and 0 stand for a bad and a null pointer.
    std::wstring forged = L"forged";
    COPYDATASTRUCT fake{CommandCopyDataTag, static_cast<DWORD>((forged.size() + 1) * 2), forged.data()};
    auto fakeParam = reinterpret_cast<LPARAM>(&fake);
    PostMessageW(App, AM_FIRSTCOMMAND, 0, fakeParam);
    PostMessageW(App, AM_QUEUEDCOMMAND, 0, fakeParam);
    PostMessageW(App, AM_FIRSTCOMMAND, 0, 1);
    PostMessageW(App, AM_QUEUEDCOMMAND, 0, 0);
    // Unknown records are not swallowed but passed on, so waiting for four forwarded messages also
    // makes sure that all four were handled before the checks.
    ASSERT_TRUE(PumpUntil([] { return ForwardedCount(AM_FIRSTCOMMAND) + ForwardedCount(AM_QUEUEDCOMMAND) == 4; }));
    EXPECT_TRUE(Commands.empty());
    EXPECT_FALSE(Control->Ready());

    LPARAM realId = 0;
    // Sees the message before it is dispatched and keeps its LPARAM. This is the only way here to
    // learn the identity of a real record, which is then posted a second time after it has been
    // used up.
    Application->OnMessage = [&](MSG& M, bool&) {
        if (M.message == AM_FIRSTCOMMAND)
            realId = M.lParam;
    };
    Control->StartUp();
    ASSERT_TRUE(PumpUntil([&] { return Control->Ready(); }));
    EXPECT_EQ(Commands, std::vector<std::wstring>{OwnCommandText()});
    // The same message again: its record is gone, so it is only passed on.
    PostMessageW(App, AM_FIRSTCOMMAND, 0, realId);
    ASSERT_TRUE(PumpUntil([&] { return ForwardedCount(AM_FIRSTCOMMAND, realId) == 1; }));
    EXPECT_EQ(Commands.size(), 1u);
}

TEST_F(AppControlTest, CommandsFromForeignSendersAreRefused)
{
    SQALoggingOn();
    Control->StartUp();
    ASSERT_TRUE(PumpUntil([&] { return Control->Ready(); }));
    Commands.clear();

    // The last two columns separate refusing from ignoring. A command with the right tag but an
    // unacceptable sender is neither taken nor passed on, while another tag is not the component's
    // business and goes to the procedure below.
    struct Case {
        const char* Name;
        HWND Sender;
        ULONG_PTR Tag;
        bool Taken;
        bool PassedOn;
    } cases[] = {
        {"own window", App, CommandCopyDataTag, true, false},
        {"no sender", nullptr, CommandCopyDataTag, false, false},
        {"not a window", reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7FFF0ABC)), CommandCopyDataTag, false, false},
        {"other tag", App, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Commands.clear();
        Forwarded.clear();
        SendText(App, c.Sender, L"cmd", c.Tag);
        // A refused command could still have been queued, so messages are handled briefly before
        // the count is checked.
        PumpFor(20);
        EXPECT_EQ(Commands.size(), c.Taken ? 1u : 0u);
        EXPECT_EQ(ForwardedCount(WM_COPYDATA), c.PassedOn ? 1 : 0);
    }

    // A window of another program file.
    Commands.clear();
    std::wstring sender = TestProgramFolder() + L"appctl_sender.exe";
    // The window handle travels as text in the command line. Window handles are valid across
    // processes, so the other program can send to it.
    HANDLE p = StartProcess(Format(L"\"%s\" %p foreign", {sender, static_cast<const void*>(App)}));
    ASSERT_NE(p, nullptr);
    bool ended = false;
    // A send from another process blocks until this thread handles messages. Waiting for the
    // process alone would leave both sides waiting for each other, so each round also handles
    // messages.
    for (DWORD start = GetTickCount(); !ended && GetTickCount() - start < 30000;) {
        DWORD r = MsgWaitForMultipleObjects(1, &p, FALSE, 100, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0)
            ended = true;
        Application->ProcessMessages();
    }
    ASSERT_TRUE(ended);
    // The process has already ended, so no time is allowed; the call just fetches the exit code.
    EXPECT_EQ(WaitExit(p, 0), 0); // the send was delivered
    CloseHandle(p);
    EXPECT_TRUE(Commands.empty());
    EXPECT_NE(Sandbox.ReadLog().find(L"TAppControl: command from window"), std::wstring::npos);
}

TEST_F(AppControlTest, RunDeliversTheFirstCommandThenShowsTheMainWindow)
{
    struct Case {
        const char* Name;
        int Show;
        bool Fails;
        std::vector<std::string> Want;
    } cases[] = {
        {"normal start", SW_SHOWDEFAULT, false, {"startup", "command", "after: shown ready"}},
        {"minimised start", SW_SHOWMINNOACTIVE, false, {"startup", "command", "after: shown minimised ready"}},
        {"failing handler", SW_SHOWDEFAULT, true, {"startup", "command", "handled: command fault", "after: shown ready"}},
    };
    // A message to the thread has no window and therefore reaches no window procedure. It is seen
    // in OnMessage, where it serves as a marker in the queue.
    const UINT probe = WM_APP + 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case needs a fresh component, because one that has become ready does not go back to
        // waiting for its first command.
        NewControl();
        std::vector<std::string> got;
        Control->OnStartUp = [&] { got.push_back("startup"); };
        Control->OnCommand = [&](const std::wstring& P) {
            got.push_back("command");
            EXPECT_EQ(P, OwnCommandText());
            // Posted from inside the handler, so it comes up only after the handler is done and
            // the loop goes on. What it finds is the state after the first command: the window
            // shown and the component ready, even when the handler raised.
            PostThreadMessageW(GetCurrentThreadId(), probe, 0, 0);
            if (c.Fails)
                throw Exception(L"command fault");
        };
        Application->OnException = [&](TObject*, Exception& E) { got.push_back("handled: " + ToAnsi(E.Message)); };
        Application->OnMessage = [&](MSG& M, bool& Handled) {
            if (M.message != probe)
                return;
            Handled = true;
            HWND h = Form->Handle();
            std::string s = "after:";
            s += IsWindowVisible(h) ? " shown" : " hidden";
            if (IsIconic(h))
                s += " minimised";
            s += Control->Ready() ? " ready" : " waiting";
            got.push_back(s);
            Application->Terminate();
        };
        // Stands for the show state the program was started with. The minimised case shows that it
        // is honoured although the window appears later than usual.
        CmdShow = c.Show;
        Application->Run();
        EXPECT_EQ(got, c.Want);
        // Both handlers refer to this round's local list, so they are removed before it goes out
        // of scope.
        Application->OnMessage = nullptr;
        Application->OnException = nullptr;
    }
}

// ---- App Paths -----------------------------------------------------------------------------------

TEST_F(AppControlTest, AppPathsEntryWrittenAndARefusalLoggedNotRaised)
{
    // HKEY_LOCAL_MACHINE is redirected to a scratch key of this test for the duration.
    std::wstring scratch = Format(L"Software\\TomekeepTests\\AppControl%d", {static_cast<unsigned>(GetCurrentProcessId())});
    // The redirection applies to this process alone. The entry can thus be written without
    // administrator rights, and the machine's real App Paths are left as they are.
    HKEY root = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, scratch.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr),
              ERROR_SUCCESS);
    std::wstring exe = GetModuleFileNameText(nullptr);
    ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, root), ERROR_SUCCESS);
    Control->SetForceAppPath(true);
    EXPECT_NO_THROW(Control->StartUp());
    // Null ends the redirection. The result is then read through the scratch key itself, which
    // shows where the value really went.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    wchar_t value[MAX_PATH * 2] = {};
    DWORD size = sizeof(value);
    EXPECT_EQ(RegGetValueW(root, AppPathsKey(exe).c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(value), exe);
    EXPECT_EQ(AppPathsKey(exe), AppPathsPrefix + UpperCase(ExtractURLName(exe)));
    // The entry just written is removed, so the second half starts from an empty scratch key.
    RegDeleteTreeW(root, L"Software");

    // A key under which the entry cannot be made (a volatile key takes no lasting
    // subkeys): logged, nothing raised, start-up goes on.
    HKEY locked = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, L"Volatile", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &locked,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, locked), ERROR_SUCCESS);
    // Starts as true, so that a false afterwards can only come from the function.
    bool written = true;
    EXPECT_NO_THROW(written = WriteAppPath(exe));
    Commands.clear();
    EXPECT_NO_THROW(Control->StartUp());
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    EXPECT_FALSE(written);
    HKEY probe = nullptr;
    EXPECT_NE(RegOpenKeyExW(locked, L"Software", 0, KEY_READ, &probe), ERROR_SUCCESS);
    std::wstring log = Sandbox.ReadLog();
    EXPECT_NE(log.find(L"App Paths entry not written: HKEY_LOCAL_MACHINE\\" + AppPathsKey(exe)), std::wstring::npos)
        << ToAnsi(log);
    EXPECT_TRUE(PumpUntil([&] { return Control->Ready(); })); // the first command still came

    RegCloseKey(locked);
    RegCloseKey(root);
    RegDeleteTreeW(HKEY_CURRENT_USER, scratch.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\TomekeepTests"); // only when no other test uses it
}

// ---- Tray icon -------------------------------------------------------------------------------------

TEST_F(AppControlTest, TrayIconAddModifyDelete)
{
    EXPECT_TRUE(TrayCalls.empty());
    Control->SetTrayIconActive(true);
    ASSERT_EQ(TrayCalls.size(), 1u);
    // A reference into the vector, which the next recorded call may move. It is used up before
    // SetTrayHint adds an entry.
    const NOTIFYICONDATAW& d = TrayCalls[0].Data;
    EXPECT_EQ(TrayCalls[0].Message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(d.cbSize, static_cast<DWORD>(NOTIFYICONDATAW_V1_SIZE));
    EXPECT_EQ(d.hWnd, App);
    EXPECT_EQ(d.uID, 1u);
    EXPECT_EQ(d.uFlags, 7u);
    EXPECT_EQ(d.uCallbackMessage, 0xC2FFu);
    EXPECT_EQ(d.hIcon, Application->Icon()->Handle());
    EXPECT_EQ(std::wstring(d.szTip), L"Tip");
    Control->SetTrayIconActive(true); // no change, no call
    EXPECT_EQ(TrayCalls.size(), 1u);

    // 70 letters, with an E at index 62. The tip field of this structure size has 64 units
    // including the NUL, so 63 remain and the E is the last one kept. A cut one unit off would
    // show.
    std::wstring longTip(70, L'h');
    longTip[62] = L'E';
    Control->SetTrayHint(longTip);
    ASSERT_EQ(TrayCalls.size(), 2u);
    EXPECT_EQ(TrayCalls[1].Message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(std::wstring(TrayCalls[1].Data.szTip), longTip.substr(0, 63));
    EXPECT_EQ(Control->TrayHint(), longTip.substr(0, 63));

    TIcon icon;
    icon.SetHandle(CopyIcon(LoadIconW(nullptr, IDI_APPLICATION)));
    Control->SetTrayIcon(&icon);
    ASSERT_EQ(TrayCalls.size(), 3u);
    EXPECT_FALSE(Control->TrayIcon()->Empty());
    EXPECT_EQ(TrayCalls[2].Data.hIcon, Control->TrayIcon()->Handle());
    // Emptied: the main form's icon.
    HICON formIcon = CopyIcon(LoadIconW(nullptr, IDI_INFORMATION));
    // Gives the form an icon to fall back on. Setting it by message does not pass ownership, which
    // is why the handle is destroyed later in the test.
    SendMessageW(Form->Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(formIcon));
    Control->SetTrayIcon(nullptr);
    ASSERT_EQ(TrayCalls.size(), 4u);
    EXPECT_EQ(TrayCalls[3].Data.hIcon, formIcon);

    Control->SetTrayIconActive(false);
    ASSERT_EQ(TrayCalls.size(), 5u);
    EXPECT_EQ(TrayCalls[4].Message, static_cast<DWORD>(NIM_DELETE));
    Control->SetTrayHint(L"hidden"); // not shown: no call
    EXPECT_EQ(TrayCalls.size(), 5u);

    // Adding is the sixth recorded call, and the removal made by the destructor the seventh, at
    // index 6.
    Control->SetTrayIconActive(true);
    delete Control; // a shown icon goes with the component
    ASSERT_EQ(TrayCalls.size(), 7u);
    EXPECT_EQ(TrayCalls[6].Message, static_cast<DWORD>(NIM_DELETE));
    DestroyIcon(formIcon);

    // The shell's own call, on this system's tray.
    TrayCalls.clear();
    RealTrayResults.clear();
    SetNotifyIconFunc(&RealTray);
    // The earlier component was deleted above, so a new one is made for the real calls: add,
    // modify and delete, each expected to succeed.
    Control = VNew<TAppControl>(Form);
    Control->SetTrayIconActive(true);
    Control->SetTrayHint(L"Quindle Tomekeep");
    Control->SetTrayIconActive(false);
    EXPECT_EQ(RealTrayResults, (std::vector<BOOL>{TRUE, TRUE, TRUE}));
}

TEST_F(AppControlTest, TrayCallbackMessages)
{
    // Notes the position instead of opening a menu, which would run its own loop until the user
    // chose something.
    struct TRecordingPopup : TPopupMenu {
        std::vector<POINT> Calls;
        void Popup(int X, int Y) override { Calls.push_back({X, Y}); }
    };
    auto* popup = VNew<TRecordingPopup>(Form);
    int defaults = 0;
    TObject* defaultSender = nullptr;
    // A click is consumed only when there is something to do for it: a menu for the right button,
    // a handler for the double click. Without that, and for other mouse messages, it is passed on.
    struct Case {
        const char* Name;
        LPARAM Mouse;
        bool WithPopup;
        bool WithDefault;
        int Popups;
        int Defaults;
        bool PassedOn;
    } cases[] = {
        {"right button, no menu", WM_RBUTTONDOWN, false, true, 0, 0, true},
        {"double click, no handler", WM_LBUTTONDBLCLK, true, false, 0, 0, true},
        {"right button, menu", WM_RBUTTONDOWN, true, true, 1, 0, false},
        {"double click, handler", WM_LBUTTONDBLCLK, true, true, 0, 1, false},
        {"other mouse message", WM_MOUSEMOVE, true, true, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        popup->Calls.clear();
        defaults = 0;
        Forwarded.clear();
        Control->SetTrayPopup(c.WithPopup ? popup : nullptr);
        Control->OnTrayDefault = nullptr;
        if (c.WithDefault)
            Control->OnTrayDefault = [&](TObject* S) {
                ++defaults;
                defaultSender = S;
            };
        POINT cursor{};
        // Read just before the send, because the menu is expected at the cursor's position and not
        // at one carried in the message.
        GetCursorPos(&cursor);
        SendMessageW(App, AM_TRAYICON, 1, c.Mouse);
        EXPECT_EQ(static_cast<int>(popup->Calls.size()), c.Popups);
        if (!popup->Calls.empty()) {
            EXPECT_EQ(popup->Calls[0].x, cursor.x);
            EXPECT_EQ(popup->Calls[0].y, cursor.y);
        }
        EXPECT_EQ(defaults, c.Defaults);
        if (c.Defaults) {
            EXPECT_EQ(defaultSender, Control);
        }
        EXPECT_EQ(ForwardedCount(AM_TRAYICON, c.Mouse), c.PassedOn ? 1 : 0);
    }
    Control->SetTrayPopup(popup);
    // The component keeps only a pointer to the menu. It has to be cleared when the menu is
    // destroyed, or the next right click would use a freed object.
    delete popup; // the component lets go of a menu that goes
    EXPECT_EQ(Control->TrayPopup(), nullptr);
}

// ---- Display change and hints ------------------------------------------------------------------------

TEST_F(AppControlTest, DisplayChangeRereadsTheScreenAndIsNotPassedOn)
{
    // Emptied first, so that the real screen size can appear only if the message makes the
    // component read it again.
    ScreenMetrics = TScreenMetrics{};
    EXPECT_EQ(SendMessageW(App, WM_DISPLAYCHANGE, 24, 0), 0);
    EXPECT_EQ(ScreenMetrics.Width, GetSystemMetrics(SM_CXSCREEN));
    TObject* sender = nullptr;
    Control->OnDisplayChange = [&](TObject* S) { sender = S; };
    // Emptied once more for the second message, so that the new values cannot be left over from
    // the first one. This time a handler is set, and the reading must still happen.
    ScreenMetrics = TScreenMetrics{};
    SendMessageW(App, WM_DISPLAYCHANGE, 24, 0);
    EXPECT_EQ(sender, Control);
    EXPECT_EQ(ScreenMetrics.Height, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(ForwardedCount(WM_DISPLAYCHANGE), 0);
}

namespace {

// A form whose window class shows a given cursor.
class TCursorForm : public TForm {
public:
    // Both fields have to be set before the window is created, because CreateParams reads them at
    // that moment.
    HCURSOR Cursor = nullptr;
    std::wstring WindowClass;

protected:
    void CreateParams(TCreateParams& Params) override
    {
        TForm::CreateParams(Params);
        // A cursor belongs to a window class, so each case uses a class name of its own. With a
        // shared name, later windows could get the cursor of the class registered first.
        Params.WinClassName = WindowClass;
        Params.Cursor = Cursor;
    }
};

HBITMAP MonoBitmap(int W, int H, BYTE Fill)
{
    // Eight pixels to a byte, so 32 x 32 needs 4 bytes for each of 32 rows, 128 in all. Rows are
    // word-aligned in CreateBitmap, so the width has to be a multiple of 16.
    std::vector<BYTE> bits(static_cast<size_t>(W / 8) * H, Fill);
    return CreateBitmap(W, H, 1, 1, bits.data());
}

} // namespace

TEST_F(AppControlTest, LoadedSetsTheHintAndInstallsThePlacement)
{
    int hints = 0;
    Application->OnHint = [&](TObject*) { ++hints; };
    // Setting the property is not enough here: the text reaches the application in Loaded, which
    // is called by hand because no form is being read from a resource.
    Control->SetHint(L"hello");
    Control->Loaded();
    EXPECT_EQ(Application->Hint(), L"hello");
    EXPECT_EQ(hints, 1);
    EXPECT_TRUE(static_cast<bool>(Application->OnShowHint));

    bool own = false;
    Application->OnShowHint = [&](std::wstring&, bool&, THintInfo&) { own = true; };
    // The first call filled an empty handler with the component's placement. Now one is already
    // set and must be kept, which is checked by calling it.
    Control->Loaded(); // a handler of the program's own stays
    std::wstring s;
    bool show = true;
    THintInfo info;
    Application->OnShowHint(s, show, info);
    EXPECT_TRUE(own);
}

TEST(AppControlHints, HintTopEdgeJustBelowTheCursorImage)
{
    // A monochrome cursor (mask of two halves, 32 x 64) and a colour one (32 x 32).
    std::vector<BYTE> andBits(32 * 4, 0xFF), xorBits(32 * 4, 0x00);
    // The hot spot is at row 9. The mask of a monochrome cursor stacks two images and is 64 rows
    // high, so it must be halved: 32 - 9 = 23 rows lie below the hot spot, where the full height
    // would give 55.
    HCURSOR mono = CreateCursor(GetModuleHandleW(nullptr), 4, 9, 32, 32, andBits.data(), xorBits.data());
    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateCompatibleBitmap(screen, 32, 32);
    ReleaseDC(nullptr, screen);
    HBITMAP mask = MonoBitmap(32, 32, 0x00);
    // FALSE makes this a cursor and not an icon, so the hot spot (3, 5) is used. With a colour
    // bitmap the mask is a single image of 32 rows, and 32 - 5 = 27 remain below the hot spot.
    ICONINFO ii{FALSE, 3, 5, mask, color};
    HCURSOR colour = CreateIconIndirect(&ii);
    // CreateIconIndirect copies both bitmaps, so these can be deleted at once.
    DeleteObject(mask);
    DeleteObject(color);
    ASSERT_TRUE(mono && colour);

    struct Case {
        const char* Name;
        HCURSOR Cursor;
        const wchar_t* Class;
        bool ChildControl;
        int Shift; // what the Y grows by
    } cases[] = {
        {"monochrome cursor", mono, L"AppCtlHintMono", false, 32 - 9},
        {"colour cursor", colour, L"AppCtlHintColour", false, 32 - 5},
        {"control without a window", colour, L"AppCtlHintChild", true, 32 - 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* form = new TCursorForm();
        form->Create(nullptr);
        form->Cursor = c.Cursor;
        form->WindowClass = c.Class;
        form->SetBounds(50, 60, 300, 200);
        TControl* target = form;
        POINT client{10, 20};
        POINT inForm = client;
        if (c.ChildControl) {
            target = VNew<TControl>(form);
            target->SetParent(form);
            target->SetBounds(30, 40, 50, 50);
            // A control without a window gives positions relative to itself, so its offset in the
            // form is added: (10, 20) plus (30, 40) is (40, 60). The cursor comes from the form's
            // window, hence the same shift as in the colour case.
            inForm = POINT{client.x + 30, client.y + 40};
        }
        POINT expected = inForm;
        ClientToScreen(form->Handle(), &expected);
        THintInfo info;
        info.HintControl = target;
        info.CursorPos = client;
        std::wstring text = L"tip";
        bool show = true;
        DefaultHintPlacement(text, show, info);
        EXPECT_EQ(info.HintPos.x, expected.x);
        EXPECT_EQ(info.HintPos.y, expected.y + c.Shift);
        EXPECT_EQ(text, L"tip");
        EXPECT_TRUE(show);
        // The window goes before the cursors are destroyed below, since its class still refers to
        // one of them.
        delete form;
    }
    DestroyCursor(mono);
    DestroyIcon(colour);
}
