/*
 * Takes the "/SQA_" trace switches from the command line, applies them and cuts them out of the
 * line. SQAProcessSwitches does this under the trace lock: SQAScanSwitches collects letters and
 * values in a TSQASwitches, SQAApplySwitches turns them into trace settings, and SQARemoveSwitches
 * yields the text that is written back. SQAStartUp sets the default header before that, so a
 * switch can replace it, and logs the configuration afterwards. Exceptions caught along this path
 * are dropped, so that tracing trouble does not stop the program's start.
 */
#include "foundation/SQASupport.h"

#include "classlib/Forms.h"
#include "classlib/SysUtils.h"
#include "foundation/BrowserLevel.h"
#include "foundation/SQADebugView.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <windows.h>

namespace {

const wchar_t SwitchLead[] = L"/SQA_";
// The length of SwitchLead without its terminator; the two must change together.
const size_t SwitchLeadLength = 5;
// The letters that are trace switches.
const wchar_t SwitchLetters[] = L"CTPHFLDXWMS";

// Bit 0 is A, so 'c' and 'C' both give 1 << 2 = 4. Anything but A to Z gives 0, which makes IsOn
// and IsOff false for it.
unsigned LetterBit(wchar_t Letter)
{
    if (Letter >= L'a' && Letter <= L'z')
        Letter = static_cast<wchar_t>(Letter - L'a' + L'A');
    return Letter >= L'A' && Letter <= L'Z' ? 1u << (Letter - L'A') : 0u;
}

wchar_t Upper(wchar_t C) { return C >= L'a' && C <= L'z' ? static_cast<wchar_t>(C - L'a' + L'A') : C; }

// True when "/SQA_" (either case) starts at Pos.
bool SwitchAt(const std::wstring& S, size_t Pos)
{
    if (Pos + SwitchLeadLength > S.size())
        return false;
    for (size_t k = 0; k < SwitchLeadLength; ++k)
        if (Upper(S[Pos + k]) != SwitchLead[k])
            return false;
    return true;
}

bool EndsToken(wchar_t C) { return C == L' ' || C == L',' || C == L'/'; }

// The value after the first "/SQA_<Letter>:" (either case), as written: it ends at
// the end of the line or at a space, ',' or '/' outside double quotes; a closing
// double quote ends it too. The quotes are not part of it.
std::wstring ReadValue(const std::wstring& Line, const std::wstring& UpperLine, wchar_t Letter)
{
    // The key is found in the upper-case line but the value is read from Line at the same index,
    // which keeps its case. Both strings must therefore have equal length, and Letter must be
    // upper case.
    std::wstring key = std::wstring(SwitchLead) + Letter + L':';
    size_t p = UpperLine.find(key);
    if (p == std::wstring::npos)
        return {};
    std::wstring value;
    bool quoted = false;
    for (size_t i = p + key.size(); i < Line.size(); ++i) {
        wchar_t c = Line[i];
        // Quotes may open inside a value: a"b c"d gives "ab c", the closing quote ending it before
        // d. An unclosed quote runs to the end of the line.
        if (c == L'"') {
            if (quoted)
                break;
            quoted = true;
        } else if (!quoted && EndsToken(c)) {
            break;
        } else {
            value += c;
        }
    }
    return value;
}

} // namespace

bool TSQASwitches::IsOn(wchar_t Letter) const { return (On & LetterBit(Letter)) != 0; }

bool TSQASwitches::IsOff(wchar_t Letter) const { return (Off & LetterBit(Letter)) != 0; }

TSQASwitches SQAScanSwitches(const std::wstring& CmdLine)
{
    TSQASwitches result;
    std::wstring upper = UpperCase(CmdLine);
    size_t pos = upper.find(SwitchLead);
    while (pos != std::wstring::npos) {
        size_t letterPos = pos + SwitchLeadLength;
        if (letterPos >= upper.size())
            break;
        wchar_t letter = upper[letterPos];
        if (letter != 0 && std::wstring(SwitchLetters).find(letter) != std::wstring::npos) {
            size_t next = letterPos + 1;
            wchar_t after = next < upper.size() ? upper[next] : L'\0';
            // In "/SQA_L-/SQA_T+" L goes to Off and T to On. A letter given both ways lands in
            // both sets.
            if (after == L'\0' || after == L' ' || after == L'+' || after == L'/' || after == L':')
                result.On |= LetterBit(letter);
            else if (after == L'-')
                result.Off |= LetterBit(letter);
            // any other character: the switch has no effect
        }
        pos = upper.find(SwitchLead, letterPos + 1);
    }
    result.Prefix = ReadValue(CmdLine, upper, L'P');
    result.Header = ReadValue(CmdLine, upper, L'H');
    result.LogFile = ReadValue(CmdLine, upper, L'F');
    return result;
}

void SQAApplySwitches(const TSQASwitches& S)
{
    // Outputs start all on and stamps all off, so a lone "/SQA_X-" leaves buffer and box. Each Off
    // test follows its On test, so off wins whatever the order on the line: "/SQA_L- /SQA_L+" ends
    // with logging off.
    SQAReportOutputs = sqaToLog | sqaToBuffer | sqaToBox;
    SQAStampParts = 0;
    if (S.IsOn(L'C'))
        SQAStampParts |= sqaDate;
    if (S.IsOff(L'C'))
        SQAStampParts &= ~sqaDate;
    if (S.IsOn(L'T'))
        SQAStampParts |= sqaTime;
    if (S.IsOff(L'T'))
        SQAStampParts &= ~sqaTime;
    if (S.IsOn(L'P')) {
        SQAStampParts |= sqaPrefix;
        SQAPrefix = S.Prefix;
    }
    if (S.IsOff(L'P'))
        SQAStampParts &= ~sqaPrefix;
    // Without a value this empties the header, whereas F without one is ignored.
    if (S.IsOn(L'H'))
        SQAHeader = S.Header;
    // Comes before the L switch, so the file is already named when logging is turned on.
    if (S.IsOn(L'F') && !S.LogFile.empty())
        SQASetLogFile(ModuleRelativeFileName(S.LogFile));
    if (S.IsOn(L'L'))
        SQALoggingOn();
    if (S.IsOff(L'L'))
        SQALoggingOff();
    if (S.IsOn(L'D'))
        SQAReportOutputs |= sqaToBox;
    if (S.IsOff(L'D'))
        SQAReportOutputs &= ~sqaToBox;
    if (S.IsOn(L'X'))
        SQAReportOutputs |= sqaToLog;
    if (S.IsOff(L'X'))
        SQAReportOutputs &= ~sqaToLog;
    if (S.IsOn(L'W'))
        SQAReportOutputs |= sqaToBuffer;
    if (S.IsOff(L'W'))
        SQAReportOutputs &= ~sqaToBuffer;
    if (S.IsOn(L'M'))
        SQAStartMemoryCounting();
    if (S.IsOff(L'M'))
        SQAStopMemoryCounting();
    if (S.IsOn(L'S'))
        SQAShowDebugView();
    if (S.IsOff(L'S'))
        SQAHideDebugView();
}

std::wstring SQARemoveSwitches(const std::wstring& CmdLine)
{
    std::wstring out;
    out.reserve(CmdLine.size());
    size_t i = 0;
    while (i < CmdLine.size()) {
        if (!SwitchAt(CmdLine, i)) {
            out += CmdLine[i++];
            continue;
        }
        // Cut up to the next space, ',' or '/' outside double quotes, or to the end.
        bool quoted = false;
        // Starts behind the lead, whose own '/' would otherwise end the token at once. Here a
        // closing quote does not end the cut, and unknown letters are cut too.
        size_t j = i + SwitchLeadLength;
        for (; j < CmdLine.size(); ++j) {
            wchar_t c = CmdLine[j];
            if (c == L'"')
                quoted = !quoted;
            else if (!quoted && EndsToken(c))
                break;
        }
        // The delimiter is kept: "app.exe /SQA_L doc.tmk" becomes "app.exe", two spaces,
        // "doc.tmk".
        i = j;
    }
    return out;
}

// CmdLine must be writable and null-terminated, since it is edited in place.
void SQAProcessSwitches(wchar_t* CmdLine)
{
    if (!CmdLine)
        return;
    EnterSQA();
    try {
        std::wstring line(CmdLine);
        // Has its own handler so that the switches are still removed when applying them fails.
        try {
            SQAApplySwitches(SQAScanSwitches(line));
        } catch (...) {
        }
        std::wstring rest = SQARemoveSwitches(line);
        if (rest.size() < line.size()) {
            // Never longer than the line itself, so it fits the same buffer.
            rest.copy(CmdLine, rest.size());
            // copy writes no terminator, and without this the old tail would remain.
            CmdLine[rest.size()] = L'\0';
        }
    } catch (...) {
    }
    LeaveSQA();
}

// This is the process's own buffer, so later GetCommandLineW calls return the line without the
// switches.
void SQAProcessSwitches() { SQAProcessSwitches(GetCommandLineW()); }

void SQAStartUp()
{
    SQASetMessageBox(&ApplicationMessageBox);
    try {
        SQAHeader = Format(L"%s(%s)", {L"Tomekeep", GetModuleFileNameText(nullptr)});
    } catch (...) {
    }
    SQAProcessSwitches();
    SQALogConfiguration();
}

void SQALogConfiguration()
{
    static const wchar_t* const Libraries[] = {
        L"advapi32.dll", L"comctl32.dll", L"comdlg32.dll", L"gdi32.dll", L"kernel32.dll", L"ole32.dll",
        L"oleaut32.dll", L"URLMON.dll",   L"user32.dll",   L"wininet.dll", L"mshtml.dll", L"shdocvw.dll",
    };
    // Logging is forced on so that the configuration is recorded even without an L switch; the
    // earlier state is restored at the end, also after an exception.
    bool wasLogging = SQAIsLogging();
    SQALoggingOn();
    try {
        SQALogHeader();
        SQALogTime();
        SQALogAppVersion();
        SQALog(L"Configuration");
        SQAIndent();
        SQALog(L"Release Version");
        SQALogOSVersion();
        SQALogDisplay();
        for (const wchar_t* name : Libraries)
            SQALogDllVersion(name);
        SQAOutdent();
        SQALogLine(IE4Present   ? L"IE4 compatible system"
                   : IE3Present ? L"IE3 compatible system"
                                : L"No valid version of IE found");
    } catch (...) {
    }
    if (!wasLogging)
        SQALoggingOff();
}
