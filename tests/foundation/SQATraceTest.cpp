/*
 * Runs the SQA trace functions against a sandboxed log file, captured message boxes and the
 * in-memory trace buffer, and compares what arrives there with exact expected texts. Switches such
 * as SQAIndentLevel, SQAStampParts, SQAReportOutputs and SQALogEnabled are global state, so tests
 * set them before a call, and loops over cases clear the outputs they compare. Small helpers cut
 * the log into lines, and MutexHolder keeps the log mutex busy from a second thread. One test
 * starts this same program again as a second writer and steps it with two named events, first
 * ready, then go. The later tests cover exception and error logs, process exit, object checks,
 * dump texts and heap figures.
 */
#include "foundation/SQATrace.h"

#include "classlib/Classes.h"
#include "classlib/SysUtils.h"
#include "foundation/VInterfaces.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

using namespace std::chrono_literals;

namespace {

const std::wstring CRLF = L"\r\n";

// Goes through Format's own %p, so expected texts spell an address, nil included, the way Format
// does.
std::wstring Ptr(const void* P) { return Format(L"%p", {P}); }

// Cuts at CRLF only, so a lone CR or LF stays inside its line and shows up in a comparison. A
// closing CRLF adds no empty last element: "a\r\nb\r\n" gives {a, b}, and an empty text gives no
// lines at all. Line counts in the tests rest on this.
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

// The size check has to come first: with a Tail longer than S the unsigned subtraction would wrap
// round.
bool EndsWith(const std::wstring& S, const std::wstring& Tail)
{
    return S.size() >= Tail.size() && S.compare(S.size() - Tail.size(), Tail.size(), Tail) == 0;
}

std::wstring ProgramName()
{
    wchar_t buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    std::wstring p(buf, n);
    // If the path held no separator, find_last_of would give npos, and npos + 1 wraps to 0, which
    // keeps the whole string.
    return p.substr(p.find_last_of(L"\\/") + 1);
}

class SQATraceTest : public ::testing::Test {
protected:
    // Googletest builds a new fixture object for each test, so the sandbox is set up and torn down
    // around every single one.
    TraceSandbox Sandbox;
};

// Holds the log mutex of a file on another thread until released (or 10 s pass).
class MutexHolder {
public:
    // Returns once the thread reports that it owns the mutex, so the caller can rely on it being
    // busy; the wait for that report is limited to 10 s. Release must be created before the thread
    // starts, because the thread waits on it.
    explicit MutexHolder(const std::wstring& LogFile)
    {
        Release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::wstring name = SQAMutexName(LogFile);
        // The owner has to be another thread. A Windows mutex can be taken again by the thread
        // that owns it, so holding it on the test's own thread would not make the trace calls
        // wait.
        Thread = std::thread([this, held, name] {
            HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
            WaitForSingleObject(m, INFINITE);
            SetEvent(held);
            WaitForSingleObject(Release, 10000);
            ReleaseMutex(m);
            CloseHandle(m);
        });
        WaitForSingleObject(held, 10000);
        CloseHandle(held);
    }
    ~MutexHolder()
    {
        // The order matters: the signal lets the thread go, join waits until it has released the
        // mutex, and only then may the event it was waiting on be closed.
        SetEvent(Release);
        Thread.join();
        CloseHandle(Release);
    }

private:
    HANDLE Release;
    std::thread Thread;
};

} // namespace

// ---- Ordinary log lines ------------------------------------------------------------------

TEST_F(SQATraceTest, OrdinaryLinesOnlyWhileLoggingIsOn)
{
    // With Logging off, none of the five calls may even create the file, although a header text is
    // set.
    SQAHeader = L"head";
    SQALogLine(L"x");
    SQALog(L"x");
    SQALogRaw(L"x");
    SQALogHeader();
    SQALogTime();
    EXPECT_FALSE(Sandbox.LogExists());

    SQALoggingOn();
    EXPECT_TRUE(SQAIsLogging());
    SQALogLine(L"x");
    SQAIndent();
    SQAIndent();
    SQAStampParts = sqaPrefix;
    SQAPrefix = L"P";
    SQALog(L"indented");  // indented, no stamp
    SQALogRaw(L"raw");    // neither stamp nor indentation
    SQAResetIndent();
    SQALog(L"stamped");   // level 0: the stamped form
    SQALogHeader();
    SQALoggingOff();
    SQALogLine(L"off");
    // Traced: "x" goes out at level 0 with no stamp yet; "indented" gets two spaces and no "P- "
    // because the level is 2; "raw" gets neither; "stamped" gets the prefix since the level is
    // back at 0; the header is written bare although the prefix is set. "off" comes after
    // SQALoggingOff and is missing.
    EXPECT_EQ(Sandbox.ReadLog(), L"x\r\n  indented\r\nraw\r\nP- stamped\r\nhead\r\n");
}

TEST_F(SQATraceTest, StampParts)
{
    struct Case {
        unsigned Parts;
        const wchar_t* Prefix;
        // Expected line from the date and time texts.
        std::wstring (*Expect)(const std::wstring& D, const std::wstring& T);
    };
    // The parts stand in the fixed order prefix, date, time, joined by single spaces and closed by
    // "- ". If nothing is left to show, as with an empty prefix alone, the "- " goes too and the
    // line is just "x".
    const Case cases[] = {
        {0, L"P", [](const std::wstring&, const std::wstring&) { return std::wstring(L"x"); }},
        {sqaTime, L"P", [](const std::wstring&, const std::wstring& T) { return T + L"- x"; }},
        {sqaDate, L"P", [](const std::wstring& D, const std::wstring&) { return D + L"- x"; }},
        {sqaPrefix, L"P", [](const std::wstring&, const std::wstring&) { return std::wstring(L"P- x"); }},
        {sqaPrefix, L"", [](const std::wstring&, const std::wstring&) { return std::wstring(L"x"); }},
        {sqaDate | sqaTime, L"P", [](const std::wstring& D, const std::wstring& T) { return D + L" " + T + L"- x"; }},
        {sqaPrefix | sqaTime, L"P", [](const std::wstring&, const std::wstring& T) { return L"P " + T + L"- x"; }},
        {sqaPrefix | sqaDate | sqaTime, L"P",
         [](const std::wstring& D, const std::wstring& T) { return L"P " + D + L" " + T + L"- x"; }},
    };
    SQALoggingOn();
    for (const Case& c : cases) {
        SQAStampParts = c.Parts;
        SQAPrefix = c.Prefix;
        Sandbox.DeleteLog();
        // The clock may move on to the next second during the call. The time is taken on both
        // sides of it, and the line may match either reading.
        SYSTEMTIME before = NowLocal();
        SQALogLine(L"x");
        SYSTEMTIME after = NowLocal();
        std::wstring got = Sandbox.ReadLog();
        std::wstring a = c.Expect(DateToStr(before), TimeToStr(before)) + CRLF;
        std::wstring b = c.Expect(DateToStr(after), TimeToStr(after)) + CRLF;
        EXPECT_TRUE(got == a || got == b) << "parts " << c.Parts << ": " << testing::PrintToString(got);
        EXPECT_EQ(SQAStampText(L"x") + CRLF == a || SQAStampText(L"x") + CRLF == b, true);
    }
}

// ---- Entry marker and trace lines ---------------------------------------------------------

TEST_F(SQATraceTest, EntryMarkerInFileOnlyAndIndentationReset)
{
    const std::wstring text = L"Unexpected behavior occured in C::M () \"m\"";
    SQAIndent();
    SQAIndent();
    SQAUnexpected(L"C", L"M", L"", L"m"); // buffer at a line start: marked, level reset
    EXPECT_EQ(SQAIndentLevel, 0);
    // A report closes its line, so the buffer ends with an empty, still open line. That is why the
    // expected lists end in L"".
    EXPECT_EQ(SQATraceBufferLines(), (std::vector<std::wstring>{text, L""}));

    // Has no line break, so the last buffer line stays open and the next report is joined to it:
    // "partial" followed directly by the report text.
    SQABufferAppend(L"partial");
    SQAIndent();
    SQAIndent();
    SQAUnexpected(L"C", L"M", L"", L"m"); // mid-line: unmarked, level kept
    EXPECT_EQ(SQAIndentLevel, 2);
    EXPECT_EQ(SQATraceBufferLines(), (std::vector<std::wstring>{text, L"partial" + text, L""}));

    SQAIndentLevel = 1;
    SQATraceLine(L"dump"); // indentation is built first, then the marker resets the level
    EXPECT_EQ(SQAIndentLevel, 0);
    // The second log line has no "<db> " because the buffer was in mid-line when it was reported.
    // In the third, the marker's own space is followed by one space of indentation from level 1,
    // hence the two spaces before "dump"; the buffer gets " dump" without the marker.
    EXPECT_EQ(Sandbox.ReadLog(), L"<db> " + text + CRLF + text + CRLF + L"<db>  dump\r\n");
    EXPECT_EQ(SQATraceBufferLines().back(), L"");
    EXPECT_EQ(SQATraceBufferLines()[2], L" dump");
}

TEST_F(SQATraceTest, TraceLineOutputs)
{
    SQATraceLine(L""); // nothing at all
    EXPECT_FALSE(Sandbox.LogExists());
    EXPECT_EQ(SQATraceBufferLines(), std::vector<std::wstring>{L""});

    SQAReportOutputs = sqaToBuffer | sqaToBox; // X-: the buffer only
    SQATraceLine(L"a");
    EXPECT_FALSE(Sandbox.LogExists());
    SQAReportOutputs = sqaToLog | sqaToBox; // W- does not keep dumps out of the buffer
    SQATraceLine(L"b");
    EXPECT_EQ(Sandbox.ReadLog(), L"<db> b\r\n");
    // "a" and "b" are both here although the second mask had no sqaToBuffer: for SQATraceLine the
    // mask decides about the log, not the buffer. No box appears either, though both masks ask for
    // one.
    EXPECT_EQ(SQATraceBufferLines(), (std::vector<std::wstring>{L"a", L"b", L""}));
    EXPECT_TRUE(Sandbox.Boxes().empty());
}

// ---- Trace buffer ---------------------------------------------------------------------------

TEST_F(SQATraceTest, BufferSplitsAtEveryKindOfBreak)
{
    struct Case {
        const wchar_t* Start;
        const wchar_t* Text;
        std::vector<std::wstring> Lines;
    };
    // CR LF counts as one break, while CR and LF alone count as one each. So "\n\r" is two breaks
    // and gives three empty lines. Start is put in first and leaves an open line, which the
    // beginning of Text continues: "x" and "y\r\nz" give "xy" and "z".
    const Case cases[] = {
        {L"", L"a", {L"a"}},
        {L"", L"", {L""}},
        {L"", L"a\r\nb", {L"a", L"b"}},
        {L"", L"a\rb", {L"a", L"b"}},
        {L"", L"a\nb", {L"a", L"b"}},
        {L"", L"a\r\n", {L"a", L""}},
        {L"", L"a\r\n\r\nb", {L"a", L"", L"b"}},
        {L"", L"\n\r", {L"", L"", L""}},
        {L"x", L"y\r\nz", {L"xy", L"z"}},
        {L"x", L"\r", {L"x", L""}},
    };
    for (const Case& c : cases) {
        SQAClearTraceBuffer();
        SQABufferAppend(c.Start);
        SQABufferAppend(c.Text);
        EXPECT_EQ(SQATraceBufferLines(), c.Lines) << testing::PrintToString(std::wstring(c.Text));
        // Being at a line start is the same as having an empty last line, and the entry marker of
        // reports and trace lines depends on it.
        EXPECT_EQ(SQABufferAtLineStart(), c.Lines.back().empty());
    }
}

TEST_F(SQATraceTest, BufferKeepsFewerThan1024Lines)
{
    for (int i = 0; i < 2000; ++i)
        SQABufferAppend(Format(L"L%d\r\n", {i}));
    std::vector<std::wstring> lines = SQATraceBufferLines();
    // 2000 texts with a break each make 2000 full lines and one open line. Of these the last 1023
    // stay: 1022 full ones, L978 to L1999 (1999 - 978 + 1 = 1022), and the empty open line at
    // index 1022.
    ASSERT_EQ(lines.size(), 1023u);
    EXPECT_EQ(lines.front(), L"L978");
    EXPECT_EQ(lines[1021], L"L1999");
    EXPECT_EQ(lines.back(), L"");

    // One text of more lines than the buffer holds leaves its last 1023 lines.
    std::wstring big;
    for (int i = 0; i < 3000; ++i)
        big += Format(L"B%d\r\n", {i});
    // The same sum in a single call: B1978 to B2999 are 1022 lines, and the open line makes 1023.
    // Nothing of the earlier L lines is left.
    SQABufferAppend(big);
    lines = SQATraceBufferLines();
    ASSERT_EQ(lines.size(), 1023u);
    EXPECT_EQ(lines.front(), L"B1978");
    EXPECT_EQ(lines[1021], L"B2999");
    EXPECT_EQ(lines.back(), L"");
}

// ---- Lock -------------------------------------------------------------------------------------

TEST_F(SQATraceTest, GuardedCallsDroppedInsideTheLockReportsGoThrough)
{
    SQALoggingOn();
    EnterSQA();
    EXPECT_TRUE(SQAInLock());
    // These five calls check for the lock and give up if it is held, even by the calling thread
    // itself. A report enters the lock a second time instead, so only "kept" reaches the log and a
    // box.
    SQALogLine(L"dropped");
    SQALog(L"dropped");
    SQALogRaw(L"dropped");
    SQATraceLine(L"dropped");
    SQALogObject(L"Obj", nullptr);
    SQAUnexpected(L"C", L"M", L"", L"kept"); // nests on the holding thread
    LeaveSQA();
    EXPECT_FALSE(SQAInLock());
    EXPECT_EQ(Sandbox.ReadLog(), L"<db> Unexpected behavior occured in C::M () \"kept\"\r\n");
    EXPECT_EQ(Sandbox.Boxes().size(), 1u);
    // If the depth could drop below 0 here, a later EnterSQA would only bring it back to 0 and the
    // lock would look free while it was held.
    LeaveSQA(); // unmatched: the depth stays 0
    EXPECT_FALSE(SQAInLock());
}

TEST_F(SQATraceTest, OtherThreadsDropGuardedCallsAndWaitWithReports)
{
    SQALoggingOn();
    EnterSQA();
    // The second thread matters, as the lock is held by this one. The 5 s are only an upper limit
    // that tells a dropped call from one that blocks.
    auto guarded = std::async(std::launch::async, [] { SQALogLine(L"dropped"); });
    EXPECT_EQ(guarded.wait_for(5s), std::future_status::ready); // returned without waiting
    // Builds its exception and writes its text to the log while this thread still holds the lock;
    // "no lock" is looked for in the log further down.
    auto unsafe = std::async(std::launch::async, [] {
        return SQAExceptionSafe(L"C", L"M", L"", L"no lock").Message;
    });
    EXPECT_EQ(unsafe.wait_for(5s), std::future_status::ready); // takes no lock
    auto report = std::async(std::launch::async, [] { SQAUnimplemented(L"C", L"M", L"", L"waited"); });
    // Must stay an EXPECT. An ASSERT would leave the test before LeaveSQA, and the destructor of a
    // future from std::async waits for its task, which would then wait for the lock without end.
    EXPECT_EQ(report.wait_for(300ms), std::future_status::timeout); // waits for the lock
    LeaveSQA();
    // Waits until the report is finished, so that the log read next holds its line, which is the
    // last one.
    report.get();
    std::wstring log = Sandbox.ReadLog();
    EXPECT_EQ(log.find(L"dropped"), std::wstring::npos);
    EXPECT_NE(log.find(L"\"no lock\""), std::wstring::npos);
    EXPECT_TRUE(EndsWith(log, L"Unimplemented Exception occured in C::M () \"waited\"\r\n"));
}

// ---- Log file and mutex -------------------------------------------------------------------------

TEST_F(SQATraceTest, MutexNameAndLowerCasedFileName)
{
    // The path is lower-cased, then colons, both kinds of slash and spaces become underscores, and
    // "SQA_" goes in front. "c:\my" thus gives "c__my", one underscore each for the colon and the
    // backslash. The first two cases differ only in letter case and must share a mutex.
    EXPECT_EQ(SQAMutexName(L"c:\\my logs\\sqa_log.txt"), L"SQA_c__my_logs_sqa_log.txt");
    EXPECT_EQ(SQAMutexName(L"C:\\My Logs\\SQA_LOG.TXT"), L"SQA_c__my_logs_sqa_log.txt");
    EXPECT_EQ(SQAMutexName(L"d:/a b/x.txt"), L"SQA_d__a_b_x.txt");

    // The default: the program's folder, lower-cased.
    EXPECT_EQ(Sandbox.OriginalLogFile(), LowerCase(TestProgramFolder() + L"SQA_LOG.TXT"));

    // The mutex exists under the name that follows from the file.
    HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, SQAMutexName(Sandbox.LogFile()).c_str());
    // OpenMutexW only opens and does not create, so a handle proves that the trace code already
    // keeps a mutex of this name.
    EXPECT_NE(m, nullptr);
    if (m)
        CloseHandle(m);

    std::wstring upper = UpperCase(Sandbox.LogFile());
    SQASetLogFile(upper);
    // Setting the name in capitals gives back the lower-case form, so the sandbox's own path has
    // to be lower case for this to hold.
    EXPECT_EQ(SQAGetLogFile(), Sandbox.LogFile());
}

TEST_F(SQATraceTest, BusyMutexGivesTheBoxOnceThenSilence)
{
    SQALoggingOn();
    {
        // Scoped, so that the mutex is free again before "after release" is written. That write
        // then fails because logging has been disabled and not because the mutex is busy.
        MutexHolder holder(Sandbox.LogFile());
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(SQALogFailure(), L"");
        // The first write waits for the mutex, gives up, clears SQALogEnabled, records the failure
        // text and shows the box. Reading SQALogFailure just before shows that the text was empty
        // until then.
        SQALogRaw(L"lost");
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 900ms);
        EXPECT_FALSE(SQALogEnabled);
        EXPECT_EQ(SQALogFailure(), L"Log File Mutex Timeout");
        t0 = std::chrono::steady_clock::now();
        SQALogRaw(L"lost too");
        SQAUnexpected(L"C", L"M", L"", L"after"); // still a box and a buffer line
        // Well below the 900 ms of the first write: once SQALogEnabled is false, the log is left
        // alone without another wait, for raw lines and reports alike.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    }
    SQALogRaw(L"after release");
    std::vector<TCapturedBox> boxes = Sandbox.Boxes();
    // Three calls meet the disabled log after the first failure, yet there is one logging box. The
    // second box belongs to the report, which also reaches the buffer as usual.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Text, L"Logging file operation resulted in unrecoverable error(code = 00000000).  "
                             L"The logging system is now disabled.");
    EXPECT_EQ(boxes[0].Caption, L"Logging Error");
    EXPECT_EQ(boxes[0].Flags & MB_ICONMASK, static_cast<unsigned>(MB_ICONERROR));
    EXPECT_EQ(boxes[1].Caption, L"Unexpected behavior");
    EXPECT_EQ(SQATraceBufferLines().front(), L"Unexpected behavior occured in C::M () \"after\"");
    EXPECT_FALSE(Sandbox.LogExists());
}

TEST_F(SQATraceTest, MissingMutexGivesTheBox)
{
    // An event already bears the mutex's name: the mutex cannot be made.
    std::wstring name = Sandbox.LogFile() + L".clash";
    // Windows keeps the names of events and mutexes in one namespace, so creating a mutex under
    // the name of an existing event fails. The event must exist before the log file is set and
    // stay open until both reports are done.
    HANDLE clash = CreateEventW(nullptr, TRUE, FALSE, SQAMutexName(name).c_str());
    ASSERT_NE(clash, nullptr);
    SQASetLogFile(name);
    SQAUnexpected(L"C", L"M", L"", L"m");
    SQAUnexpected(L"C", L"M", L"", L"m");
    CloseHandle(clash);
    std::vector<TCapturedBox> boxes = Sandbox.Boxes();
    // The first report gives two boxes, the logging error and its own. The second gives only its
    // own, because the log is already disabled.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].Caption, L"Logging Error"); // the write comes before the report's box
    EXPECT_EQ(boxes[1].Caption, L"Unexpected behavior");
    EXPECT_EQ(boxes[1].Text, L"Unexpected behavior occured in C::M () \"m\"\r\n");
    EXPECT_EQ(boxes[2].Caption, L"Unexpected behavior");
    EXPECT_FALSE(SQALogEnabled);
    EXPECT_EQ(SQALogFailure(), L"Log File Mutex is NULL");
    EXPECT_EQ(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(SQATraceTest, ClearLogAgainstBusyMutexStaysSilent)
{
    SQALoggingOn();
    SQALogRaw(L"keep");
    {
        MutexHolder holder(Sandbox.LogFile());
        // Unlike a write, clearing gives up on a busy mutex without a box and without disabling
        // the log. The file keeps its text, and the next SQAClearLog, with the mutex free, removes
        // it.
        SQAClearLog();
    }
    EXPECT_EQ(Sandbox.ReadLog(), L"keep\r\n");
    EXPECT_TRUE(SQALogEnabled);
    EXPECT_TRUE(Sandbox.Boxes().empty());
    SQAClearLog();
    EXPECT_FALSE(Sandbox.LogExists());
    SQAClearLog(); // no file: nothing happens
    EXPECT_TRUE(SQALogEnabled);
}

TEST_F(SQATraceTest, UnopenableFileLosesOnlyThatText)
{
    SQALoggingOn();
    SQALogRaw(L"one");
    // Share mode 0 makes other attempts to open the file fail for as long as this handle is open,
    // while the mutex stays free. The write of "two" therefore gets past the mutex and fails at
    // the file, which loses the text but leaves logging enabled, so "three" arrives.
    HANDLE lock = CreateFileW(Sandbox.LogFile().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    SQALogRaw(L"two");
    CloseHandle(lock);
    SQALogRaw(L"three");
    EXPECT_EQ(Sandbox.ReadLog(), L"one\r\nthree\r\n");
    EXPECT_TRUE(SQALogEnabled);
    EXPECT_TRUE(Sandbox.Boxes().empty());
}

// Two processes append to one log at once: every text arrives whole.
const wchar_t* const ChildLogVar = L"TK_SQATRACE_CHILD_LOG";
// Holds the name of the go event; the ready event has the same name with "_ready" added. Parent
// and child both build it that way, so a change must be made on both sides.
const wchar_t* const ChildGoVar = L"TK_SQATRACE_CHILD_GO";
const int TextsPerWriter = 300;

// Writes each text as two lines in a single call, numbered alike: text 7 of writer A is "A0007-1 "
// and "A0007-2 ", each followed by 200 times A. If another process got in between, the pair would
// be torn apart, which the parent checks line by line.
void WriteTexts(wchar_t Tag)
{
    std::wstring pad(200, Tag);
    for (int i = 0; i < TextsPerWriter; ++i)
        SQALogRaw(Format(L"%s%.4d-1 %s\r\n%s%.4d-2 %s", {std::wstring(1, Tag), i, pad, std::wstring(1, Tag), i, pad}));
}

TEST(SQATraceChild, AppendWriter)
{
    wchar_t log[MAX_PATH * 2], go[MAX_PATH];
    // In an ordinary run the variables are not set, GetEnvironmentVariableW returns 0 and the test
    // skips itself. Only a process started by AppendAtOnceFromTwoProcesses goes on.
    if (!GetEnvironmentVariableW(ChildLogVar, log, MAX_PATH * 2) || !GetEnvironmentVariableW(ChildGoVar, go, MAX_PATH))
        GTEST_SKIP() << "runs only as the second writer of SQATraceTest.TwoProcessesAppendWholeTexts";
    TraceSandbox sandbox(log); // empties the log: the parent waits for Ready before it writes
    // Both events are opened by name and not created, so the parent must have made them before it
    // starts this process.
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, (std::wstring(go) + L"_ready").c_str());
    HANDLE ev = OpenEventW(SYNCHRONIZE, FALSE, go);
    ASSERT_NE(ready, nullptr);
    ASSERT_NE(ev, nullptr);
    SetEvent(ready);
    CloseHandle(ready);
    // The wait ends after 20 s even without the signal, so a child whose parent is gone does not
    // hang.
    WaitForSingleObject(ev, 20000);
    CloseHandle(ev);
    SQALoggingOn();
    WriteTexts(L'B');
}

// One round: the second writer is started, both write at once, and the log is
// checked text by text. Answers whether the writers overlapped: a text of each
// lies between two texts of the other (so the two did write at the same time).
bool AppendAtOnceFromTwoProcesses(TraceSandbox& Sandbox)
{
    Sandbox.DeleteLog();
    // The process id keeps two runs of the test program on one machine from sharing events.
    std::wstring goName = Format(L"TkSqaTraceGo_%d", {static_cast<unsigned>(GetCurrentProcessId())});
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, goName.c_str());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (goName + L"_ready").c_str());
    EXPECT_NE(go, nullptr);
    EXPECT_NE(ready, nullptr);
    // If an event of that name exists already, CreateEventW hands it back in its present state and
    // ignores the initial state asked for. The resets make sure that both start unsignalled.
    ResetEvent(go);
    ResetEvent(ready);

    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_filter=SQATraceChild.AppendWriter";
    // The NUL handle must be inheritable, and CreateProcessW must be called with handle
    // inheritance on, for the child to use it as its standard input and output. The child's
    // googletest output then stays out of the parent's.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    PROCESS_INFORMATION pi{};
    // The child gets a copy of this process's environment, as no other block is passed, so the
    // variables are set just for the start. If they stayed, SQATraceChild.AppendWriter would not
    // skip itself when its turn comes in this process.
    SetEnvironmentVariableW(ChildLogVar, Sandbox.LogFile().c_str());
    SetEnvironmentVariableW(ChildGoVar, goName.c_str());
    // The command line is passed as a writable buffer because CreateProcessW may change it in
    // place.
    BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                  nullptr, &si, &pi);
    SetEnvironmentVariableW(ChildLogVar, nullptr);
    SetEnvironmentVariableW(ChildGoVar, nullptr);
    CloseHandle(nul);
    EXPECT_TRUE(started);
    if (!started)
        return false;
    // The child empties the log before it signals ready. Writing any earlier could lose the
    // parent's first texts.
    EXPECT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
    CloseHandle(ready);
    // Set right before the parent's own loop, so that both writers start as close together as
    // possible.
    SetEvent(go);
    SQALoggingOn();
    WriteTexts(L'A');
    SQALoggingOff();
    // The log may be read only after the child has ended, or its last texts could be missing.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    // Starts as 1, so that a failed GetExitCodeProcess counts as a failed child.
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(go);
    EXPECT_EQ(code, 0u);

    std::vector<std::wstring> lines = SplitLines(Sandbox.ReadLog());
    // Two writers, 300 texts each, two lines per text: 1200 lines.
    EXPECT_EQ(lines.size(), 4u * TextsPerWriter);
    // The number expected next from each writer, A at index 0 and B at 1. Each one's texts must
    // come in order without gaps, however the two are mixed.
    int next[2] = {0, 0};
    int switches = 0; // changes of writer from one text to the next
    // Steps by whole texts of two lines. The test for i + 1 keeps the last read inside the vector
    // if the count is odd.
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        wchar_t tag = lines[i].empty() ? L'?' : lines[i][0];
        if (tag != L'A' && tag != L'B') {
            ADD_FAILURE() << "line " << i << " is of neither writer";
            return false;
        }
        int& n = next[tag == L'B'];
        std::wstring pad(200, tag);
        // Both lines of one text, in order, side by side.
        EXPECT_EQ(lines[i], Format(L"%s%.4d-1 %s", {std::wstring(1, tag), n, pad})) << i;
        EXPECT_EQ(lines[i + 1], Format(L"%s%.4d-2 %s", {std::wstring(1, tag), n, pad})) << i;
        ++n;
        // Line i - 1 is the second line of the text before, so its first letter names that writer.
        // Texts in the order A A B B give one switch, A B A gives two.
        if (i > 0 && lines[i - 1][0] != tag)
            ++switches;
    }
    EXPECT_EQ(next[0], TextsPerWriter);
    EXPECT_EQ(next[1], TextsPerWriter);
    // One writer after the other gives one switch at most.
    return switches >= 2;
}

// Two processes append to one log at the same time: every text arrives whole.
// A round in which the writers happened not to overlap proves nothing, so the
// test repeats until they did (and fails if they never do).
TEST_F(SQATraceTest, TwoProcessesAppendWholeTexts)
{
    bool overlapped = false;
    // Stops at the first round that overlapped, and also after a failed check, since repeating
    // would only hide it among more output.
    for (int round = 0; round < 10 && !overlapped && !HasFailure(); ++round)
        overlapped = AppendAtOnceFromTwoProcesses(Sandbox);
    EXPECT_TRUE(overlapped) << "the two writers never wrote at the same time in 10 rounds";
}

// ---- Reports ------------------------------------------------------------------------------------

TEST_F(SQATraceTest, ReportKindsAndOutputs)
{
    // The values index titles, so the order of the two lists must agree.
    enum Kind { kUnexpected, kUnimplemented, kMemory };
    const wchar_t* titles[] = {L"Unexpected behavior", L"Unimplemented Exception", L"Memory Status"};
    // The three pairs each leave out one output, which shows that log, buffer and box are switched
    // independently; with 0 nothing may appear anywhere.
    const unsigned masks[] = {7, sqaToBuffer | sqaToBox, sqaToLog | sqaToBox, sqaToLog | sqaToBuffer, 0};
    for (int k = kUnexpected; k <= kMemory; ++k) {
        for (unsigned mask : masks) {
            SCOPED_TRACE(testing::Message() << "kind " << k << " outputs " << mask);
            Sandbox.DeleteLog();
            Sandbox.ClearBoxes();
            SQAClearTraceBuffer();
            SQAReportOutputs = mask;
            if (k == kUnexpected)
                SQAUnexpected(L"C", L"M", L"", L"m");
            else if (k == kUnimplemented)
                SQAUnimplemented(L"C", L"M", L"", L"m");
            else
                SQALogMemoryStatus(L"C", L"M", L"", L"m");

            std::wstring text = std::wstring(titles[k]) + L" occured in C::M () \"m\"";
            std::wstring log = Sandbox.ReadLog();
            std::vector<TCapturedBox> boxes = Sandbox.Boxes();
            std::vector<std::wstring> buffer = SQATraceBufferLines();
            // The figures differ from call to call, so the text cannot be written down beforehand.
            // It is taken from the first output that has one: from the log without "<db> " (5
            // characters) and CRLF (2), so 7 in all, from the box without its CRLF, or from the
            // buffer as it is. With mask 0 there is none, and the pattern is not tried.
            if (k == kMemory) {
                // The figures stand in front of the message; find them in whichever output has them.
                std::wstring got = !log.empty() ? log.substr(5, log.size() - 7)
                                   : !boxes.empty() ? boxes[0].Text.substr(0, boxes[0].Text.size() - 2)
                                                    : buffer[0];
                if (mask != 0) {
                    std::wregex layout(L"Memory Status occured in C::M \\(\\) \"System\\[\\*Virtual: \\d+ used, \\d+ "
                                       L"available \\*PageFile: \\d+ used, \\d+ available \\*Physical: \\d+ used, "
                                       L"\\d+ available \\*Committed: \\d+, used \\d+ available\\], "
                                       L"Heap\\[Allocated = -?\\d+, Free = \\d+\\]: m\"");
                    EXPECT_TRUE(std::regex_match(got, layout)) << testing::PrintToString(got);
                    // Once the layout is checked, the text found becomes the expected one, so the
                    // checks below also prove that all chosen outputs got the same figures.
                    text = got;
                }
            }
            EXPECT_EQ(log, mask & sqaToLog ? L"<db> " + text + CRLF : L"");
            if (mask & sqaToBox) {
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_EQ(boxes[0].Text, text + CRLF);
                EXPECT_EQ(boxes[0].Caption, titles[k]);
                EXPECT_EQ(boxes[0].Flags & MB_ICONMASK, static_cast<unsigned>(MB_ICONERROR));
            } else {
                EXPECT_TRUE(boxes.empty());
            }
            const std::vector<std::wstring> reported{text, L""}, untouched{L""};
            EXPECT_EQ(buffer, mask & sqaToBuffer ? reported : untouched);
        }
    }
}

TEST_F(SQATraceTest, ExceptionSafeReportsWithoutBoxAndHandsBackTheException)
{
    const std::wstring text = L"Exception occured in C::M () \"m\"";
    Exception e = SQAExceptionSafe(L"C", L"M", L"", L"m");
    // The exception is returned, not thrown, and its message is the very text that was reported.
    // Throwing is left to the caller, as in the try block below.
    EXPECT_EQ(e.Message, text);
    EXPECT_EQ(Sandbox.ReadLog(), L"<db> " + text + CRLF);
    EXPECT_EQ(SQATraceBufferLines(), (std::vector<std::wstring>{text, L""}));
    EXPECT_TRUE(Sandbox.Boxes().empty());

    // With all outputs off the message is still built for the caller, but the log keeps its one
    // line from before.
    SQAReportOutputs = 0;
    EXPECT_EQ(SQAExceptionSafe(L"C", L"M", L"", L"quiet").Message, L"Exception occured in C::M () \"quiet\"");
    EXPECT_EQ(Sandbox.ReadLog(), L"<db> " + text + CRLF);

    try {
        throw SQAExceptionSafe(L"C", L"M", L"", L"thrown");
    } catch (const Exception& ex) {
        EXPECT_EQ(ex.Message, L"Exception occured in C::M () \"thrown\"");
    }
}

// ---- Exception and error logs ---------------------------------------------------------------------

TEST_F(SQATraceTest, ExceptionLogMessageLine)
{
    const std::wstring nil = Ptr(nullptr);
    // Naming the variable std does no harm to what follows: before :: the compiler looks only for
    // namespaces, types and templates, so std::vector still means the library. The %s is kept open
    // and filled with the class name in each case.
    const std::wstring std = L" Exception %s in module " + ProgramName() + L" at " + nil + L".";
    Exception plain(L"boom");
    EConvertError dotted(L"done.");
    Exception twoLines(L"a\r\nb");
    Exception empty(L"");
    Exception tooLong(std::wstring(1024, L'z'));
    struct Case {
        const Exception* E;
        std::wstring Line;
    };
    // A closing period is added unless the message has one, and a line break inside it turns into
    // one space. An empty message and one of 1024 characters both count as not available; 1023,
    // tried further down, is the longest that is accepted.
    const Case cases[] = {
        {&plain, Format(std, {L"Exception"}) + L" boom.\r\n"},
        {&dotted, Format(std, {L"EConvertError"}) + L" done.\r\n"},
        {&twoLines, Format(std, {L"Exception"}) + L" a b.\r\n"},
        {&empty, L" No Exception Message Available. addr = " + nil + L", E = " + Ptr(&empty) + CRLF},
        {&tooLong, L" No Exception Message Available. addr = " + nil + L", E = " + Ptr(&tooLong) + CRLF},
    };
    for (const Case& c : cases) {
        Sandbox.DeleteLog();
        // The log call must set the level back to 0 by itself: the message line has a single space
        // in front, not three or four.
        SQAIndentLevel = 3;
        SQALogException(nullptr, c.E);
        std::vector<std::wstring> lines = SplitLines(Sandbox.ReadLog());
        ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(Sandbox.ReadLog());
        EXPECT_TRUE(EndsWith(lines[0], L" : Exception"));
        EXPECT_EQ(lines[0].find(L"<db>"), std::wstring::npos);
        EXPECT_EQ(lines[1] + CRLF, c.Line);
        EXPECT_EQ(SQAIndentLevel, 0);
    }

    // 1023 characters: the description, cut at 1024 characters.
    Exception longest(std::wstring(1023, L'z'));
    Sandbox.DeleteLog();
    SQALogException(nullptr, &longest);
    std::vector<std::wstring> lines = SplitLines(Sandbox.ReadLog());
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 can only match at the very beginning, so this asks whether the line
    // starts with the text. The description in front uses up part of the 1024 characters, so the
    // end of the z's is cut off.
    EXPECT_EQ(lines[1].rfind(Format(std, {L"Exception"}) + L" zzz", 0), 0u);
    EXPECT_EQ(lines[1].size(), 1025u); // a space in front, the '\n' became a space
}

TEST_F(SQATraceTest, ExceptionLogSenderAndCurrentException)
{
    TComponent* comp = VNew<TComponent>(nullptr);
    comp->SetName(L"Comp1");
    const std::wstring nil = Ptr(nullptr);

    // Logging off: no Sender line; the exception being handled stands in for nil.
    try {
        throw EConvertError(L"cur");
    } catch (...) {
        // Without an exception argument the one being handled is used, so the call has to be made
        // inside the catch block. The log is written although Logging is off; only the Sender line
        // is missing.
        SQALogException(comp);
    }
    // Logging on: the Sender line under the header.
    SQALoggingOn();
    SQALogException(comp, nullptr); // nothing being handled
    SQALogException(nullptr, nullptr);
    try {
        throw 5; // not of the exception family: no message to read
    } catch (...) {
        SQALogException(nullptr);
    }
    std::vector<std::wstring> lines = SplitLines(Sandbox.ReadLog());
    const std::wstring noMessage = L" No Exception Message Available. addr = " + nil + L", E = " + nil;
    // The calls write 2 + 3 + 3 + 3 lines: header and message for the first, header, Sender and
    // message for the others, whose headers are at 2, 5 and 8. The thrown int is treated like no
    // exception at all, with E shown as nil.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_TRUE(EndsWith(lines[0], L" : Exception"));
    EXPECT_EQ(lines[1], L" Exception EConvertError in module " + ProgramName() + L" at " + nil + L". cur.");
    EXPECT_TRUE(EndsWith(lines[2], L" : Exception"));
    EXPECT_EQ(lines[3], L" Sender = TComponent(" + Ptr(comp) + L")<Comp1>");
    EXPECT_EQ(lines[4], noMessage);
    EXPECT_EQ(lines[6], L" Sender = Nil");
    EXPECT_EQ(lines[7], noMessage);
    EXPECT_EQ(lines[9], L" Sender = Nil");
    EXPECT_EQ(lines[10], noMessage);
    delete comp;
}

TEST_F(SQATraceTest, ErrorLogMessageLine)
{
    struct Case {
        const wchar_t* Message;
        const wchar_t* Line; // nullptr: no message line
    };
    // The message is cut at its breaks, empty pieces are dropped and the rest is joined by spaces,
    // so "a\n\nb\r" gives "a b". An empty message still gets a line with only the space in front,
    // while one made of nothing but a break gets none.
    const Case cases[] = {
        {L"x", L" x"},
        {L"", L" "},
        {L"first\r\nsecond", L" first second"},
        {L"a\n\nb\r", L" a b"},
        {L"\r\n", nullptr},
    };
    for (const Case& c : cases) {
        Sandbox.DeleteLog();
        SQAIndentLevel = 2;
        SQALogError(c.Message); // whatever the Logging switch says
        std::vector<std::wstring> lines = SplitLines(Sandbox.ReadLog());
        ASSERT_EQ(lines.size(), c.Line ? 2u : 1u) << testing::PrintToString(std::wstring(c.Message));
        EXPECT_TRUE(EndsWith(lines[0], L" : Error"));
        EXPECT_EQ(lines[0].rfind(DateToStr(NowLocal()), 0), 0u);
        if (c.Line) {
            EXPECT_EQ(lines[1], c.Line);
        }
        EXPECT_EQ(SQAIndentLevel, 0);
        EXPECT_TRUE(EndsWith(Sandbox.ReadLog(), CRLF));
    }
}

using SQATraceDeathTest = SQATraceTest;

// Googletest runs suites whose names end in DeathTest before the others, which is what the alias
// is for; the fixture itself is the same.
TEST_F(SQATraceDeathTest, FatalErrorLogsAndEndsWithExitCode1)
{
    // The block runs in a child process, which must end with code 1 for the check to pass. Its
    // switches do not carry over to this process, but its log does, so the lines can be read here
    // afterwards.
    EXPECT_EXIT(
        {
            SQALoggingOn();
            try {
                throw EConvertError(L"fatal cause");
            } catch (...) {
                SQAFatalError(nullptr);
            }
        },
        testing::ExitedWithCode(1), "");
    std::vector<std::wstring> lines = SplitLines(Sandbox.ReadLog());
    // The fatal error's own header comes first, without the colon that other headers have. Then
    // follows an ordinary exception log of the exception being handled: header, Sender and
    // message.
    ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(Sandbox.ReadLog());
    EXPECT_TRUE(EndsWith(lines[0], L" Fatal Execution Error"));
    EXPECT_EQ(lines[0].find(L": Fatal"), std::wstring::npos);
    EXPECT_TRUE(EndsWith(lines[1], L" : Exception"));
    EXPECT_EQ(lines[2], L" Sender = Nil");
    EXPECT_EQ(lines[3], L" Exception EConvertError in module " + ProgramName() + L" at " + Ptr(nullptr) +
                            L". fatal cause.");

    // After an unrecoverable log error nothing is written, and the process still ends.
    Sandbox.DeleteLog();
    EXPECT_EXIT(
        {
            SQALogEnabled = false;
            SQAFatalError(nullptr);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_FALSE(Sandbox.LogExists());
}

// ---- Object validation and reference counts ---------------------------------------------------------

TEST_F(SQATraceTest, CheckObjectConsultsTheLiveObjectTable)
{
    TObject* live = new TObject();
    EXPECT_NO_THROW(SQACheckObject(live));
    EXPECT_FALSE(Sandbox.LogExists());

    TObject* freed = new TObject();
    delete freed;
    // A freed object, an address that was never one and nil. The address 0x10 could not be read
    // without a crash, so the check has to decide from the pointer value alone. No TObject may be
    // created between the delete above and the loop, because it could get the freed address and
    // make it valid again.
    const void* refs[] = {freed, reinterpret_cast<const void*>(static_cast<uintptr_t>(0x10)), nullptr};
    for (const void* ref : refs) {
        Sandbox.DeleteLog();
        const std::wstring text = L"Invalid Object<" + Ptr(ref) + L">";
        try {
            SQACheckObject(ref);
            ADD_FAILURE() << "no exception for " << ref;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, text);
        }
        std::vector<std::wstring> lines = SplitLines(Sandbox.ReadLog());
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(EndsWith(lines[0], L" : Error"));
        EXPECT_EQ(lines[1], L" " + text);
        // The exception leaves SQACheckObject only after the lock has been given back; otherwise
        // later guarded calls would be dropped.
        EXPECT_FALSE(SQAInLock());
    }
    delete live;
}

namespace {

// An interface with an honest count, freed by nobody (it lives on the stack).
class TCounted : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** P) override
    {
        *P = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++Count; }
    ULONG STDMETHODCALLTYPE Release() override { return --Count; }
    // Starts at 1 for the reference held by the test itself. Release only counts down and does not
    // delete, so the object may live on the stack.
    ULONG Count = 1;
};

// An object that describes itself through IVDump.
class TDumpable : public TObject, public IVDump {
public:
    bool GetInterface(const GUID& IID, void** Obj) const override
    {
        if (IID != IID_IVDump)
            return TObject::GetInterface(IID, Obj);
        // GetInterface is const but AddRef is not, hence the cast. The pointer handed out is
        // converted to IVDump, whose part of the object lies at another address than TObject's,
        // and it carries a reference that the receiver must release.
        auto* self = const_cast<TDumpable*>(this);
        self->AddRef();
        *Obj = static_cast<IVDump*>(self);
        return true;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** P) override
    {
        *P = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++Refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --Refs; }
    void STDMETHODCALLTYPE TraceDump() override {}
    // Prefix is the "name = " part, so the object supplies the rest of the line and replaces the
    // usual class name and address.
    std::wstring STDMETHODCALLTYPE Dump(const std::wstring& Prefix) override { return Prefix + L"TDumpable{3}"; }
    ULONG Refs = 0;
};

const void* NilCode(const void*) { return nullptr; }
// Data points to the variable that holds the code address, so it is read once to get the address
// itself.
const void* SomeCode(const void* Data) { return *static_cast<const void* const*>(Data); }

} // namespace

TEST(SQATraceRefCount, CountsOfNilAndOfAHeldInterface)
{
    EXPECT_EQ(SQARefCount(nullptr), -1);
    TCounted c;
    // The count comes back as it was: asking twice leaves Count at 2 after the one AddRef, so any
    // reference taken to find the number has been released again.
    EXPECT_EQ(SQARefCount(&c), 1);
    c.AddRef();
    EXPECT_EQ(SQARefCount(&c), 2);
    EXPECT_EQ(c.Count, 2u);
}

// ---- Dump texts ------------------------------------------------------------------------------------

TEST_F(SQATraceTest, PropertyTexts)
{
    const TTypeInfo notifyEvent{tkMethod, L"TNotifyEvent", otSLong, ftDouble, nullptr, 0, &NilCode};
    const TTypeInfo someEvent{tkMethod, L"TNotifyEvent", otSLong, ftDouble, nullptr, 0, &SomeCode};
    const TTypeInfo byteInt{tkInteger, L"Byte", otUByte};
    const TTypeInfo smallInt{tkInteger, L"SmallInt", otSWord};
    const TTypeInfo ansiChar{tkChar, L"Char", otUByte};
    const TTypeInfo setType{tkSet, L"TSet", otUByte};
    const TTypeInfo recordType{tkRecord, L"TRec"};
    const TTypeInfo classType{tkClass, L"TObject"};
    const TTypeInfo intfType{tkInterface, L"IUnknown"};
    const TTypeInfo variantType{tkVariant, L"Variant"};

    // Chosen so that reading too many bytes shows. The low byte of 0x0105 is 5, where the whole is
    // 261; the low two bytes of 0x0001FFFF are 0xFFFF, which is -1 as a signed word; the low byte
    // of 0x4141 is the letter A, where two bytes would give a different character.
    int scale = 2, wide = 0x0105, word = 0x0001FFFF, ansi = 0x4141;
    bool flag = true;
    wchar_t ch = L'Q';
    std::wstring str = L"hello";
    double d = 1.5;
    const void* code = &d;
    const TObject* nilObj = nullptr;
    TObject plainObj;
    const TObject* plain = &plainObj;
    TDumpable dumpObj;
    const TObject* dumpable = &dumpObj;
    const TObject* freed = new TObject();
    delete freed;
    IUnknown* nilIntf = nullptr;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 42;

    struct Case {
        const wchar_t* Name;
        const TTypeInfo* Type;
        const void* Data;
        std::wstring Text;
    };
    // Data is the address of the field, not its value, so for classes and interfaces it points to
    // a pointer variable. Set and record fields give an empty text. A freed object is reported as
    // invalid and not touched, while one that offers IVDump writes its own text.
    const Case cases[] = {
        {L"FScaleFactor", &TypeInfoInteger, &scale, L"FScaleFactor = 2"},
        {L"FOnChange", &notifyEvent, &code, L"FOnChange = TNotifyEvent(Nil)"},
        {L"FOnChange", &someEvent, &code, L"FOnChange = TNotifyEvent(" + Ptr(&d) + L")"},
        {L"FMissing", nullptr, &scale, L"FMissing = <Invalid Data Type>\r\n"},
        {L"FNoData", &TypeInfoInteger, nullptr, L"FNoData = <Invalid Data Type>"},
        {L"FByte", &byteInt, &wide, L"FByte = 5"},        // read with one byte
        {L"FSmall", &smallInt, &word, L"FSmall = -1"},    // read with two bytes, signed
        {L"FFlag", &TypeInfoBoolean, &flag, L"FFlag = True"},
        {L"FChar", &TypeInfoWideChar, &ch, L"FChar = Q"},
        {L"FAnsi", &ansiChar, &ansi, L"FAnsi = A"},
        {L"FName", &TypeInfoString, &str, L"FName = hello"},
        {L"FValue", &TypeInfoDouble, &d, L"FValue = 1.50"},
        {L"FSet", &setType, &flag, L""},
        {L"FRec", &recordType, &scale, L""},
        {L"FObj", &classType, &nilObj, L"FObj = Nil"},
        {L"FObj", &classType, &plain, L"FObj = TObject(" + Ptr(plain) + L")"},
        {L"FObj", &classType, &dumpable, L"FObj = TDumpable{3}"},
        {L"FObj", &classType, &freed, L"FObj = <Invalid Data>"},
        {L"FIntf", &intfType, &nilIntf, L"FIntf = IUnknown(Nil)"},
        {L"FVar", &variantType, &v, L"FVar = 42"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SQAPropertyText(c.Name, c.Type, c.Data), c.Text) << testing::PrintToString(std::wstring(c.Name));
    EXPECT_EQ(dumpObj.Refs, 0u); // the dump interface was given back
}

TEST_F(SQATraceTest, ObjectAndVariantTexts)
{
    TObject plain;
    TDumpable dumpable;
    TComponent* comp = VNew<TComponent>(nullptr);
    comp->SetName(L"Comp1");
    TObject* freed = new TObject();
    delete freed;
    EXPECT_EQ(SQAObjectText(L"Obj", nullptr), L"Obj = Nil");
    EXPECT_EQ(SQAObjectText(L"Obj", &plain), L"Obj = TObject(" + Ptr(&plain) + L")");
    EXPECT_EQ(SQAObjectText(L"Obj", comp), L"Obj = TComponent(" + Ptr(comp) + L")<Comp1>");
    EXPECT_EQ(SQAObjectText(L"Obj", &dumpable), L"Obj = TDumpable{3}");
    // The wording differs from that for a property, where the same freed object gives "<Invalid
    // Data>".
    EXPECT_EQ(SQAObjectText(L"Obj", freed), L"Obj = <invalid>");
    delete comp;

    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(SQAVariantText(v), L"<empty>");
    v.vt = VT_I4;
    v.lVal = -7;
    EXPECT_EQ(SQAVariantText(v), L"-7");
    v.vt = VT_BOOL;
    v.boolVal = VARIANT_TRUE;
    EXPECT_EQ(SQAVariantText(v), L"True");
    v.vt = VT_NULL;
    EXPECT_EQ(SQAVariantText(v), L""); // cannot be converted
    v.vt = VT_BSTR;
    // The numbers and flags before this own no memory, so the variant could simply be overwritten.
    // The string does, and VariantClear below frees it.
    v.bstrVal = SysAllocString(L"abc");
    EXPECT_EQ(SQAVariantText(v), L"abc");
    VariantClear(&v);
    EXPECT_EQ(BoolToText(true), L"True");
    EXPECT_EQ(BoolToText(false), L"False");
}

TEST_F(SQATraceTest, IndentAndAppendLineTexts)
{
    SQAIndent();
    SQAIndent();
    EXPECT_EQ(SQAIndentation(), L"  ");
    EXPECT_EQ(SQAIndentText(L"x"), L"  x");
    // An empty text stays empty and gets neither indentation nor a line break, so callers can pass
    // on a missing part without leaving a blank line.
    EXPECT_EQ(SQAIndentText(L""), L"");
    EXPECT_EQ(SQAIndentLine(L"x"), L"  x\r\n");
    EXPECT_EQ(SQAIndentLine(L""), L"");
    struct Case {
        const wchar_t* First;
        const wchar_t* Second;
        const wchar_t* Text;
    };
    // Run at level 2. Second is indented and closed with a break only where a First precedes it on
    // its own line; with an empty First it gets the break but no indentation, and with an empty
    // Second First comes back unchanged.
    const Case cases[] = {
        {L"", L"", L""},
        {L"", L"b", L"b\r\n"},
        {L"a", L"", L"a"},
        {L"a", L"b", L"a\r\n  b\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SQAAppendLine(c.First, c.Second), c.Text);
    // One more than the two SQAIndent calls above: the level stops at 0 and does not go negative.
    SQAOutdent();
    SQAOutdent();
    SQAOutdent();
    EXPECT_EQ(SQAIndentLevel, 0);
}

TEST_F(SQATraceTest, LogObjectIsAnOrdinaryLine)
{
    TObject plain;
    SQALogObject(L"Obj", &plain); // Logging off
    EXPECT_FALSE(Sandbox.LogExists());
    SQALoggingOn();
    SQALogObject(L"Obj", nullptr);
    SQAIndent();
    SQALogObject(L"Obj", &plain);
    // Written like an ordinary line, so there is no "<db>" marker. The level of 1 gives the second
    // line its one space.
    EXPECT_EQ(Sandbox.ReadLog(), L"Obj = Nil\r\n Obj = TObject(" + Ptr(&plain) + L")\r\n");
}

// ---- Memory figures ----------------------------------------------------------------------------------

namespace {

char* volatile GSink; // keeps the compiler from eliding the test's allocations

// SQAHeapText is asked only after a new snapshot, so that the figure is current. LLONG_MIN stands
// for a text of another layout, since no real figure comes near it. The match refers to characters
// of t, so t must live until the number has been read.
long long AllocatedFigure()
{
    SQASnapshotMemory();
    std::wstring t = SQAHeapText();
    std::wsmatch m;
    std::wregex re(L"Allocated = (-?\\d+), Free = \\d+");
    if (!std::regex_match(t, m, re))
        return LLONG_MIN;
    return std::stoll(m[1].str());
}

} // namespace

TEST_F(SQATraceTest, HeapFiguresLeaveOutBracketedAllocations)
{
    long long a0 = AllocatedFigure();
    ASSERT_NE(a0, LLONG_MIN) << testing::PrintToString(SQAHeapText());
    char* outside = new char[1 << 20];
    GSink = outside;
    // The block is 1 << 20 = 1048576 bytes, and the figure must grow by at least that much, which
    // shows that ordinary allocations are counted.
    long long a1 = AllocatedFigure();
    EXPECT_GE(a1 - a0, 1 << 20);

    // The two calls open and close a bracket, and what is allocated in between is left out. The
    // second block of 1048576 bytes may therefore move the figure by less than 1 << 16 = 65536, a
    // margin for small allocations such as the strings made while measuring.
    SQAMarkHeap();
    char* inside = new char[1 << 20];
    GSink = inside;
    SQAMarkHeap();
    long long a2 = AllocatedFigure();
    EXPECT_LT(std::llabs(a2 - a1), 1 << 16);

    // Growing the trace buffer does not count either.
    for (int i = 0; i < 500; ++i)
        SQABufferAppend(std::wstring(1000, L'm') + CRLF);
    // The 500 lines of 1000 characters take about 1000000 bytes at two bytes a character, far
    // above the margin of 65536, so the check would fail if the buffer's memory were counted.
    EXPECT_LT(std::llabs(AllocatedFigure() - a2), 1 << 16);

    // Both blocks are freed only after the last reading, because a release in between would change
    // the figure as well.
    delete[] inside;
    delete[] outside;
    // Runs one allocation and its release between start and stop. Nothing is compared afterwards;
    // the calls only have to come through.
    SQAStartMemoryCounting();
    delete new int(1);
    SQAStopMemoryCounting();
}
