// Trace switches of the command line, their removal, the start-up routine and the
// configuration report.
#include "foundation/SQASupport.h"

#include "classlib/Forms.h"
#include "classlib/SysUtils.h"
#include "foundation/BrowserLevel.h"
#include "foundation/SQADebugView.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>
#include <shellapi.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// SplitLines steps past this separator with a literal 2, so a change to its length must be made
// there as well.
const std::wstring CRLF = L"\r\n";

// Cuts at CRLF pairs and drops them. Blank lines in the middle are kept, so "a\r\n\r\nb" gives
// "a", "" and "b", while a CRLF at the very end adds no empty last line. The line counts in the
// report tests rest on this.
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
    // An unterminated last line is still returned, so the result does not tell whether the text
    // ended in CRLF. A test that cares must look at the text itself.
    if (start < Text.size())
        lines.push_back(Text.substr(start));
    return lines;
}

// The letters whose bits are set, in alphabetical order.
std::wstring Letters(unsigned Bits)
{
    // Bit 0 stands for A and bit 25 for Z. The result follows the alphabet and not the command
    // line: /SQA_P before /SQA_H reads "HP", which is why the expected strings below are written
    // in that order.
    std::wstring s;
    for (wchar_t c = L'A'; c <= L'Z'; ++c)
        if (Bits & (1u << (c - L'A')))
            s += c;
    return s;
}

// Keeps the tests apart. GoogleTest builds a new fixture for each test, so the member initializers
// copy the platform globals before the test body runs, and TearDown puts them back even after a
// failed ASSERT has left the body early. Trace settings such as SQAPrefix or SQAStampParts are not
// among the values saved here, so tests that depend on particular ones set them first.
class SQASupportTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        IE4Present = SavedIE4;
        IE3Present = SavedIE3;
        OSVersion = SavedOS;
        ScreenMetrics = SavedScreen;
        // Empty readers take the place of any stub a test installed.
        // ConfigurationReportOfThisMachine sets no readers of its own and expects the real version
        // data, so a stub left behind would feed it fixed values.
        SQASetVersionReaders({});
    }

    // Declared first, so it is constructed before the globals are copied and destroyed after
    // TearDown has restored them.
    TraceSandbox Sandbox;
    bool SavedIE4 = IE4Present;
    bool SavedIE3 = IE3Present;
    TDllVersion SavedOS = OSVersion;
    TScreenMetrics SavedScreen = ScreenMetrics;
};

} // namespace

// ---- Scanning ----------------------------------------------------------------------------------

// Every letter of the table, in either case, with each character that may follow it:
// the end of the line, a space, '+', '/' and ':' give the on form, '-' the off form,
// anything else nothing.
TEST_F(SQASupportTest, EachLetterHasAnOnAndAnOffForm)
{
    struct Follow {
        const wchar_t* Text;
        bool On, Off;
    };
    // Eleven letters in two cases with nine followers make 198 command lines. The tab is listed
    // because it does not count as a delimiter here: unlike a space, it makes the text no switch
    // at all.
    const Follow follows[] = {
        {L"", true, false},   {L" x", true, false},  {L"+", true, false}, {L"/x", true, false},
        {L":v", true, false}, {L"-", false, true},   {L"2", false, false}, {L"x", false, false},
        {L"\t", false, false},
    };
    for (wchar_t letter : std::wstring(L"CTPHFLDXWMS")) {
        for (bool lower : {false, true}) {
            for (const Follow& f : follows) {
                std::wstring sw = std::wstring(lower ? L"/sqa_" : L"/SQA_") +
                                  static_cast<wchar_t>(lower ? letter - L'A' + L'a' : letter) + f.Text;
                TSQASwitches s = SQAScanSwitches(L"prog.exe " + sw);
                SCOPED_TRACE(ToAnsi(sw));
                // Comparing the whole set of letters also shows that no other switch was turned on
                // by accident.
                EXPECT_EQ(Letters(s.On), f.On ? std::wstring(1, letter) : L"");
                EXPECT_EQ(Letters(s.Off), f.Off ? std::wstring(1, letter) : L"");
                // IsOn is asked with the upper-case letter and IsOff with the lower-case one,
                // whatever case the command line used, so both lookups must ignore case.
                EXPECT_EQ(s.IsOn(letter), f.On);
                EXPECT_EQ(s.IsOff(static_cast<wchar_t>(letter - L'A' + L'a')), f.Off);
            }
        }
    }
}

TEST_F(SQASupportTest, ScanFindsSwitchesAndValues)
{
    // On and Off hold the expected letters in the form Letters returns. Prefix, Header and LogFile
    // are the values given with P, H and F. A missing value and an empty one both scan as an empty
    // text, so the letter in On is what shows that the switch was there.
    struct Case {
        const wchar_t* Line;
        const wchar_t* On;
        const wchar_t* Off;
        const wchar_t* Prefix;
        const wchar_t* Header;
        const wchar_t* LogFile;
    };
    // An unquoted value ends at a space, ',' or '/', while inside quotes these are ordinary
    // characters. A quote may also open in mid-value: a"b c"d collects a, then b c, and stops at
    // the closing quote, so the value is "ab c" and the d is dropped.
    const Case cases[] = {
        {L"prog.exe", L"", L"", L"", L"", L""},
        {L"prog.exe /sqa_l/sqa_t-", L"L", L"T", L"", L"", L""},
        {L"prog.exe /SQA_L /SQA_L- /SQA_L", L"L", L"L", L"", L"", L""},          // both forms given
        {L"prog.exe /SQA_Q /SQA_L2 /SQA_", L"", L"", L"", L"", L""},              // not switches
        {L"prog.exe /SQA_P:Abc /SQA_H:Hello World", L"HP", L"", L"Abc", L"Hello", L""},
        {L"prog.exe /sqa_h:MiXeD,rest", L"H", L"", L"", L"MiXeD", L""},           // case kept, ',' ends
        {L"prog.exe /SQA_P:ab/SQA_T", L"PT", L"", L"ab", L"", L""},               // '/' ends
        {L"prog.exe /SQA_P:\"a b/c,d\" x", L"P", L"", L"a b/c,d", L"", L""},      // quoted
        {L"prog.exe /SQA_P:a\"b c\"d", L"P", L"", L"ab c", L"", L""},             // the closing quote ends
        {L"prog.exe /SQA_P:\"open to the end", L"P", L"", L"open to the end", L"", L""},
        {L"prog.exe /SQA_P:first /sqa_p:second", L"P", L"", L"first", L"", L""},  // the first value
        {L"prog.exe /SQA_F: /SQA_P:", L"FP", L"", L"", L"", L""},                 // empty values
        {L"prog.exe /SQA_H", L"H", L"", L"", L"", L""},                           // no value
        {L"prog.exe /SQA_F:\"C:\\My Logs\\Trace.TXT\"", L"F", L"", L"", L"", L"C:\\My Logs\\Trace.TXT"},
        {L"prog.exe /SQA_P- /SQA_P:x", L"P", L"P", L"x", L"", L""},               // value also with the off form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToAnsi(c.Line));
        TSQASwitches s = SQAScanSwitches(c.Line);
        EXPECT_EQ(Letters(s.On), c.On);
        EXPECT_EQ(Letters(s.Off), c.Off);
        EXPECT_EQ(s.Prefix, c.Prefix);
        EXPECT_EQ(s.Header, c.Header);
        EXPECT_EQ(s.LogFile, c.LogFile);
    }
}

// ---- Applying -------------------------------------------------------------------------------------

TEST_F(SQASupportTest, ApplyingSetsTheTraceOptionsInTheirFixedOrder)
{
    // With no output switch on the line, applying selects all three outputs. D, X and W matter
    // here through their off forms, which take outputs away from this set.
    const unsigned all = sqaToLog | sqaToBuffer | sqaToBox;
    struct Case {
        const wchar_t* Line;
        unsigned Stamps;
        unsigned Outputs;
        bool Logging;
        const wchar_t* Prefix;
        const wchar_t* Header;
    };
    // Applying starts from a reset, then takes the on forms, then the off forms, so the order on
    // the line is irrelevant: /SQA_L- /SQA_L leaves logging off. Stamps are rebuilt from nothing,
    // so the time and prefix stamps set beforehand vanish unless T or P is given. Prefix and
    // header are different: they keep their old text until P or H appears in its on form, and are
    // then overwritten even when no value follows.
    const Case cases[] = {
        {L"", 0, all, false, L"old prefix", L"old header"},                 // outputs and stamps reset
        {L"/SQA_C /SQA_T", sqaDate | sqaTime, all, false, L"old prefix", L"old header"},
        {L"/SQA_T /SQA_C /SQA_T-", sqaDate, all, false, L"old prefix", L"old header"}, // off wins
        {L"/SQA_P:pre", sqaPrefix, all, false, L"pre", L"old header"},
        {L"/SQA_P:pre /SQA_P-", 0, all, false, L"pre", L"old header"},
        {L"/SQA_P", sqaPrefix, all, false, L"", L"old header"},              // missing value: empty prefix
        {L"/SQA_H:Head", 0, all, false, L"old prefix", L"Head"},
        {L"/SQA_H", 0, all, false, L"old prefix", L""},                       // missing value: empty header
        {L"/SQA_H-", 0, all, false, L"old prefix", L"old header"},            // no effect
        {L"/SQA_L", 0, all, true, L"old prefix", L"old header"},
        {L"/SQA_L- /SQA_L", 0, all, false, L"old prefix", L"old header"},
        {L"/SQA_D-", 0, sqaToLog | sqaToBuffer, false, L"old prefix", L"old header"},
        {L"/SQA_X- /sqa_w-", 0, sqaToBox, false, L"old prefix", L"old header"},
        {L"/SQA_D /SQA_D-", 0, sqaToLog | sqaToBuffer, false, L"old prefix", L"old header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToAnsi(c.Line));
        // The starting stamps and outputs match no expected result in the table, so a case cannot
        // pass merely because applying left them alone.
        SQAStampParts = sqaTime | sqaPrefix;
        SQAReportOutputs = 0;
        SQALoggingOff();
        SQAPrefix = L"old prefix";
        SQAHeader = L"old header";
        SQAApplySwitches(SQAScanSwitches(std::wstring(L"prog.exe ") + c.Line));
        EXPECT_EQ(SQAStampParts, c.Stamps);
        EXPECT_EQ(SQAReportOutputs, c.Outputs);
        EXPECT_EQ(SQAIsLogging(), c.Logging);
        EXPECT_EQ(SQAPrefix, c.Prefix);
        EXPECT_EQ(SQAHeader, c.Header);
    }
}

// A bare name is placed in the program's folder and a full path is taken as it is. Both end up in
// lower case, although the scan itself keeps the case as typed. Unlike P and H, an F without a
// value changes nothing, so the log never gets an empty name.
TEST_F(SQASupportTest, LogFileSwitchNamesTheLogRelativeToTheProgram)
{
    // The names below are appended without a separator, so this folder has to end in a backslash.
    std::wstring folder = TestProgramFolder();
    const std::wstring quoted = folder + L"trace_scratch\\Switch Dir Log.TXT";
    struct Case {
        std::wstring Line;
        std::wstring LogFile; // empty: unchanged
    };
    const Case cases[] = {
        {L"/SQA_F:Switch_Trace.txt", LowerCase(folder + L"Switch_Trace.txt")},
        {L"/SQA_F:\"" + quoted + L"\" next", LowerCase(quoted)},
        {L"/SQA_F:", L""},
        {L"/SQA_F", L""},
        {L"/SQA_F-", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToAnsi(c.Line));
        // Going back to the sandbox's log before every case gives "unchanged" a known meaning and
        // keeps one case's name from reaching the next.
        SQASetLogFile(Sandbox.LogFile());
        SQAApplySwitches(SQAScanSwitches(L"prog.exe " + c.Line));
        // The sandbox's name is compared without LowerCase, so it must already have the form in
        // which SQAGetLogFile returns it.
        EXPECT_EQ(SQAGetLogFile(), c.LogFile.empty() ? Sandbox.LogFile() : c.LogFile);
        // The log's mutex follows the name.
        HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, SQAMutexName(SQAGetLogFile()).c_str());
        // OpenMutexW does not create a mutex, so a handle proves that one with this name already
        // exists.
        EXPECT_NE(m, nullptr);
        // A named mutex lives as long as a handle to it is open. A handle kept here could let a
        // later case find a mutex that the log itself had already given up.
        if (m)
            CloseHandle(m);
    }
}

TEST_F(SQASupportTest, ViewSwitchShowsAndHidesTheDebugView)
{
    // Removes a view that earlier code may have created; otherwise the null check after /SQA_S-
    // would say nothing about whether hiding creates one.
    DoneSQADebugView();
    SQAApplySwitches(SQAScanSwitches(L"prog.exe /SQA_S-"));
    EXPECT_EQ(SQADebugView(), nullptr); // hiding creates nothing
    SQAApplySwitches(SQAScanSwitches(L"prog.exe /SQA_S"));
    // The rest of the test needs an existing view, so a missing one ends it here.
    ASSERT_NE(SQADebugView(), nullptr);
    EXPECT_TRUE(SQAGetDebugViewVisible());
    SQAApplySwitches(SQAScanSwitches(L"prog.exe /sqa_s-"));
    EXPECT_NE(SQADebugView(), nullptr); // kept, hidden
    EXPECT_FALSE(SQAGetDebugViewVisible());
    DoneSQADebugView();
}

// ---- Removing --------------------------------------------------------------------------------------

TEST_F(SQASupportTest, RemovingCutsEachSwitchAndLeavesTheRestAsWritten)
{
    // A cut runs from "/SQA_" up to the next space, ',' or '/' outside quotes, or to the end of
    // the line. The delimiter itself stays, which is why a switch between two spaces leaves both
    // of them.
    struct Case {
        const wchar_t* Line;
        const wchar_t* Rest;
    };
    // Removal and scanning treat a closing quote differently. In /sqa_p:"a"b c the value ends at
    // the quote, but the cut goes on to the next delimiter, so the b is removed too and " c"
    // remains. A quote that never closes takes the rest of the line with it. The full "/SQA_" is
    // required, so /SQ_L and /SQAL stay.
    const Case cases[] = {
        {L"prog.exe", L"prog.exe"},
        {L"prog.exe C:\\Notes\\My Book.TKN", L"prog.exe C:\\Notes\\My Book.TKN"},
        {L"prog.exe /sqa_l/sqa_t- C:\\Notes\\Book.tkn", L"prog.exe  C:\\Notes\\Book.tkn"},
        {L"prog.exe /SQA_F:\"C:\\A Dir\\Log.txt\" http://Example.COM/Page", L"prog.exe  http://Example.COM/Page"},
        {L"\"C:\\Program Files\\tk.exe\" /Sqa_P:\"x y\" \"D:\\Docs\\A.tkn\"",
         L"\"C:\\Program Files\\tk.exe\"  \"D:\\Docs\\A.tkn\""},
        {L"prog.exe /SQA_Q rest", L"prog.exe  rest"},       // not a trace switch, removed all the same
        {L"prog.exe /SQA_L2,Rest", L"prog.exe ,Rest"},      // the delimiter stays
        {L"prog.exe /SQA_Lmore/x", L"prog.exe /x"},
        {L"prog.exe /SQA_", L"prog.exe "},                  // at the very end
        {L"prog.exe /SQA_P:\"never closed rest", L"prog.exe "},
        {L"prog.exe /sqa_p:\"a\"b c", L"prog.exe  c"},
        {L"/SQA_T", L""},
        {L"prog.exe /SQ_L /SQAL", L"prog.exe /SQ_L /SQAL"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SQARemoveSwitches(c.Line), c.Rest) << ToAnsi(c.Line);
}

// The switches are applied and removed in the buffer itself.
TEST_F(SQASupportTest, ProcessingRewritesTheCommandLineInPlace)
{
    // This must be a writable array and not a pointer to a literal, because the text is changed
    // where it stands. Cutting can only shorten it, so the buffer is large enough.
    wchar_t buffer[] = L"prog.exe /SQA_L /sqa_p:Pre Book.tkn";
    SQAProcessSwitches(buffer);
    // Three spaces remain: the one before the first switch, the one between the two and the one
    // before Book.tkn.
    EXPECT_STREQ(buffer, L"prog.exe   Book.tkn");
    EXPECT_TRUE(SQAIsLogging());
    EXPECT_EQ(SQAStampParts, static_cast<unsigned>(sqaPrefix));
    EXPECT_EQ(SQAPrefix, L"Pre");
    // Processing must not leave the trace's lock held once it returns.
    EXPECT_FALSE(SQAInLock());

    wchar_t plain[] = L"prog.exe C:\\Notes\\Book.tkn";
    SQAProcessSwitches(plain);
    EXPECT_STREQ(plain, L"prog.exe C:\\Notes\\Book.tkn");
}

// The program's own command line: what reads it later sees it without the switches.
TEST_F(SQASupportTest, ProcessingChangesTheProgramsCommandLine)
{
    // GetCommandLineW returns a pointer to the process's own buffer, so writing through it changes
    // what later callers in this process read.
    wchar_t* line = GetCommandLineW();
    const std::wstring original = line;
    const std::wstring test = L"tk.exe /SQA_L \"C:\\My Notes\\Book.tkn\"";
    // The check has to come before the write: the test line may not run past the text already in
    // the buffer. It is 36 characters long, and its terminator then falls at or before the
    // original one.
    ASSERT_GE(original.size(), test.size()) << "the process's command line is too short for the test";
    test.copy(line, test.size());
    // std::wstring::copy adds no terminator. Without this one, the tail of the original command
    // line would follow the test line.
    line[test.size()] = L'\0';

    SQAProcessSwitches();
    // A copy is needed because the buffer is restored before the result is compared.
    std::wstring seen = GetCommandLineW();
    int argc = 0;
    // CommandLineToArgvW returns a block of its own, so the arguments stay valid after the buffer
    // is restored. The block has to be released with LocalFree.
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);

    // Back as it was before anything can fail.
    original.copy(line, original.size());
    line[original.size()] = L'\0';

    EXPECT_EQ(seen, L"tk.exe  \"C:\\My Notes\\Book.tkn\"");
    EXPECT_TRUE(SQAIsLogging());
    ASSERT_NE(argv, nullptr);
    // The program and the path are left. The two spaces where the switch was cut do not produce an
    // empty argument.
    ASSERT_EQ(argc, 2);
    EXPECT_STREQ(argv[1], L"C:\\My Notes\\Book.tkn");
    LocalFree(argv);
}

// ---- Configuration report ------------------------------------------------------------------------

namespace {

// Answers the same for any file name. Numbers and flags are mixed on purpose of comparison: Major
// 2, Minor 5, Release 3 and Build 117 all differ, so two swapped fields would show in the report.
void FixedFileVersion(const std::wstring&, TFileVersionInfo& Info)
{
    Info.Signature = 0xFEEF04BD;
    Info.Major = 2;
    Info.Minor = 5;
    Info.Release = 3;
    Info.Build = 117;
    Info.DebugInfo = true;
    Info.Prerelease = false;
    Info.PrivateBuild = true;
    Info.SpecialBuild = false;
    Info.FileDescription = L"Tomekeep notebook";
    Info.FileVersion = L"2.5.3.117";
    Info.InternalName = L"Tomekeep";
    Info.LegalCopyright = L"Copyright Veltrix Systems";
    // An empty text still gets its line in the report, which then ends in the space after the
    // colon.
    Info.ProductDescription = L"";
    Info.ProductVersion = L"2.5";
}

// Writes nothing, so the report shows whatever Info held when it was handed to the reader.
void NoFileVersion(const std::wstring&, TFileVersionInfo&) {}

// Fills one field before it throws. The test expects an empty description afterwards, so what was
// read before the failure must be discarded and not printed.
void ThrowingFileVersion(const std::wstring&, TFileVersionInfo& Info)
{
    Info.FileDescription = L"half read";
    throw Exception(L"unreadable");
}

// Loaded libraries answer as WinNT, two are read from their files, one is missing.
void FixedDllVersion(const std::wstring& Name, TDllVersion& V)
{
    if (Name == L"mshtml.dll")
        V = TDllVersion{TPlatformID::Error, 0, 0, 0};
    else if (Name == L"URLMON.dll" || Name == L"shdocvw.dll")
        V = TDllVersion{TPlatformID::Unknown, 11, 0, 9600};
    else
        V = TDllVersion{TPlatformID::WinNT, 6, 1, static_cast<int32_t>(7601 + Name.size())};
}

// Twelve lines in the order of the report. Names are spelled exactly as the report passes them,
// since FixedDllVersion compares them with case: a lower-case urlmon.dll would get the WinNT
// answer.
std::vector<std::wstring> DllLines()
{
    std::vector<std::wstring> lines;
    for (const wchar_t* n : {L"advapi32.dll", L"comctl32.dll", L"comdlg32.dll", L"gdi32.dll", L"kernel32.dll",
                             L"ole32.dll", L"oleaut32.dll"})
        lines.push_back(Format(L" DLL: %s OS: WinNT  Version 6.1, Build %d", {n, 7601 + static_cast<int>(wcslen(n))}));
    lines.push_back(L" DLL: URLMON.dll OS: Unknown  Version 11.0, Build 9600");
    lines.push_back(Format(L" DLL: user32.dll OS: WinNT  Version 6.1, Build %d", {7601 + 10}));
    lines.push_back(Format(L" DLL: wininet.dll OS: WinNT  Version 6.1, Build %d", {7601 + 11}));
    lines.push_back(L" DLL: mshtml.dll OS: Error  Version 0.0, Build 0");
    lines.push_back(L" DLL: shdocvw.dll OS: Unknown  Version 11.0, Build 9600");
    return lines;
}

void FixPlatform()
{
    SQASetVersionReaders({&FixedFileVersion, &FixedDllVersion});
    OSVersion = TDllVersion{TPlatformID::WinNT, 6, 1, 7601};
    // The vertical resolution comes before the horizontal one: 96 is reported as Vdpi and 120 as
    // Hdpi. Using two different values makes a mix-up visible.
    ScreenMetrics = TScreenMetrics{32, 1280, 1024, 96, 120};
}

} // namespace

TEST_F(SQASupportTest, ConfigurationReportIsWrittenWhateverTheLoggingSwitch)
{
    FixPlatform();
    struct Case {
        bool LoggingBefore;
        bool IE4, IE3;
        const wchar_t* BrowserLine;
    };
    // With both flags set the report names IE4, so IE4Present is tested ahead of IE3Present.
    const Case cases[] = {
        {false, true, true, L"IE4 compatible system"},
        {true, true, false, L"IE4 compatible system"},
        {false, false, true, L"IE3 compatible system"},
        {false, false, false, L"No valid version of IE found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.BrowserLine);
        // Without this the reports of earlier cases could still be in the log, and the line count
        // would be wrong.
        Sandbox.DeleteLog();
        SQAHeader = L"Tomekeep(C:\\Program Files\\Tomekeep\\Tomekeep.exe)";
        c.LoggingBefore ? SQALoggingOn() : SQALoggingOff();
        IE4Present = c.IE4;
        IE3Present = c.IE3;
        // The report takes its own time somewhere between these two readings, so the clock may
        // move on to the next second in between. Either text is accepted.
        SYSTEMTIME before = NowLocal();
        SQALogConfiguration();
        SYSTEMTIME after = NowLocal();
        // The report gets past a switched-off log, yet has to leave the switch, and the
        // indentation below, as it found them.
        EXPECT_EQ(SQAIsLogging(), c.LoggingBefore);
        EXPECT_EQ(SQAIndentLevel, 0);

        std::vector<std::wstring> expected = {
            L"Tomekeep(C:\\Program Files\\Tomekeep\\Tomekeep.exe)",
            L"<date and time>",
            L"Tomekeep notebook Version Info",
            L" Signature: FEEF04BD",
            L" File Version: 2.5.3.117",
            L" Version 2.5, Release 3, Build 117",
            L" Internal Name: Tomekeep",
            L" Copyright: Copyright Veltrix Systems",
            L" Product Version: 2.5",
            L" Product Description: ",
            L" DebugInfo: Yes",
            L" Prerelease Build: No",
            L" Private Build: Yes",
            L" Special Build: No",
            L"Configuration",
            L" Release Version",
            L" OS: WinNT  Version 6.1, Build 7601",
            L" System Display: Colors: 32 MaxX: 1280 MaxY: 1024 Hdpi: 120 Vdpi: 96",
        };
        // The 18 lines above, 12 libraries and the browser line make 31, the count the other
        // report tests check.
        for (const std::wstring& l : DllLines())
            expected.push_back(l);
        expected.push_back(c.BrowserLine);

        std::wstring log = Sandbox.ReadLog();
        // Checked on the raw text because SplitLines accepts a last line without its CRLF.
        EXPECT_TRUE(log.size() >= 2 && log.compare(log.size() - 2, 2, CRLF) == 0);
        std::vector<std::wstring> lines = SplitLines(log);
        // Must stop the test on a mismatch, since the loop below uses one index for both lists.
        ASSERT_EQ(lines.size(), expected.size()) << ToAnsi(log);
        // The date and time line is the one line that is not fixed.
        EXPECT_TRUE(lines[1] == DateTimeToStr(before) || lines[1] == DateTimeToStr(after)) << ToAnsi(lines[1]);
        // Once checked, the time is replaced by the placeholder so that the loop can compare every
        // line alike.
        lines[1] = L"<date and time>";
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], expected[i]) << "line " << i;
    }
}

// Stamps go on the lines at level 0 written in the log-line form; the header and
// the time line carry none.
TEST_F(SQASupportTest, ConfigurationReportStampsItsLevelZeroLines)
{
    FixPlatform();
    IE4Present = true;
    SQAHeader = L"Head";
    SQAStampParts = sqaPrefix;
    SQAPrefix = L"PFX";
    SQALogConfiguration();
    std::vector<std::wstring> lines = SplitLines(Sandbox.ReadLog());
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_EQ(lines[0], L"Head");
    EXPECT_EQ(lines[1].find(L"PFX"), std::wstring::npos);
    EXPECT_EQ(lines[2], L"PFX- Tomekeep notebook Version Info");
    EXPECT_EQ(lines[3], L" Signature: FEEF04BD");
    EXPECT_EQ(lines[14], L"PFX- Configuration");
    EXPECT_EQ(lines[15], L" Release Version");
    EXPECT_EQ(lines[30], L"PFX- IE4 compatible system");
}

// Version data that cannot be read gives empty texts and zeros; the report goes on.
TEST_F(SQASupportTest, UnreadableVersionDataGivesEmptyTextsAndZeros)
{
    for (auto reader : {&NoFileVersion, &ThrowingFileVersion}) {
        Sandbox.DeleteLog();
        SQASetVersionReaders({reader, &FixedDllVersion});
        // The reader's exception must not escape from this call, and the report must keep its full
        // 31 lines.
        SQALogConfiguration();
        std::vector<std::wstring> lines = SplitLines(Sandbox.ReadLog());
        ASSERT_EQ(lines.size(), 31u);
        // The leading space is what remains of "description Version Info" when the description is
        // empty.
        EXPECT_EQ(lines[2], L" Version Info");
        EXPECT_EQ(lines[3], L" Signature: 00000000");
        EXPECT_EQ(lines[4], L" File Version: ");
        EXPECT_EQ(lines[5], L" Version 0.0, Release 0, Build 0");
        EXPECT_EQ(lines[10], L" DebugInfo: No");
        EXPECT_EQ(lines[14], L"Configuration");
    }
}

// The pieces are ordinary log lines: nothing while the Logging switch is off, and
// indented by the current level.
TEST_F(SQASupportTest, ReportPiecesFollowTheLoggingSwitchAndIndentation)
{
    FixPlatform();
    // No log file may appear from these four calls, which relies on Logging being off when the
    // test begins. SQALogConfiguration differs in that it writes regardless of the switch.
    SQALogOSVersion();
    SQALogDisplay();
    SQALogDllVersion(L"mshtml.dll");
    SQALogAppVersion();
    EXPECT_FALSE(Sandbox.LogExists());

    SQALoggingOn();
    // Two levels give the two leading spaces expected below. In the full report the same pieces
    // stand one level deep and have one space.
    SQAIndent();
    SQAIndent();
    SQALogOSVersion();
    SQALogDllVersion(L"mshtml.dll");
    std::vector<std::wstring> lines = SplitLines(Sandbox.ReadLog());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], L"  OS: WinNT  Version 6.1, Build 7601");
    EXPECT_EQ(lines[1], L"  DLL: mshtml.dll OS: Error  Version 0.0, Build 0");
    // The text function works from its argument, not from OSVersion, and adds no indentation even
    // though the level is still 2. The build number is printed whole.
    EXPECT_EQ(SQAOSVersionText(TDllVersion{TPlatformID::Win95, 4, 10, 67766446}),
              L"OS: Win95  Version 4.10, Build 67766446");
}

// The report of the real platform: this program's version resource and the
// system's libraries. (The browser detection that sets the flags belongs to the
// browser view and is tested with it.)
TEST_F(SQASupportTest, ConfigurationReportOfThisMachine)
{
    // Setting the flags by hand fixes the last line, whatever browser the machine has.
    IE4Present = true;
    IE3Present = true;
    SQALogConfiguration();
    std::vector<std::wstring> lines = SplitLines(Sandbox.ReadLog());
    // The count does not depend on the machine: a library whose version cannot be read still gets
    // a line.
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_EQ(lines[2], L"Foundation tests Version Info");
    EXPECT_EQ(lines[4], L" File Version: 1.0.0.1");
    EXPECT_EQ(lines[5], L" Version 1.0, Release 0, Build 1");
    EXPECT_EQ(lines[16], L" " + SQAOSVersionText(OSVersion));
    // rfind with position 0 tests for a beginning. The rest of the line differs between systems
    // and is left unchecked.
    EXPECT_EQ(lines[18].rfind(L" DLL: advapi32.dll OS: ", 0), 0u);
    EXPECT_EQ(lines[30], L"IE4 compatible system");
}

// The start-up: the header names the product and the program, the report follows,
// and the trace's boxes go to the application's message box from then on.
TEST_F(SQASupportTest, StartUpWritesTheHeaderAndUsesTheApplicationsBox)
{
    FixPlatform();
    std::vector<std::wstring> appBoxes;
    // The function refers to the local appBoxes, so it must be taken out again before that vector
    // goes out of scope.
    Application->SetMessageBoxFunc([&](const std::wstring& Text, const std::wstring& Caption, unsigned) {
        appBoxes.push_back(Caption + L": " + Text);
        return IDOK;
    });
    SQAStartUp();
    std::vector<std::wstring> lines = SplitLines(Sandbox.ReadLog());
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_EQ(lines[0], L"Tomekeep(" + GetModuleFileNameText(nullptr) + L")");
    // Start-up writes its report without leaving logging switched on.
    EXPECT_FALSE(SQAIsLogging());

    SQAUnexpected(L"TTest", L"StartUp", L"", L"after start-up");
    Application->SetMessageBoxFunc(nullptr);
    // The box reached the application's function and not the sandbox's, so start-up has replaced
    // the sandbox's handler.
    EXPECT_TRUE(Sandbox.Boxes().empty());
    ASSERT_EQ(appBoxes.size(), 1u);
    EXPECT_EQ(appBoxes[0].rfind(L"Unexpected behavior: ", 0), 0u);
}
