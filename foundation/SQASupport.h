// Start-up of the trace log: the /SQA_ switches of the command line, which set
// the trace options and are then removed from the command line before anything
// else reads it; the start-up routine of the main program; and the
// configuration report, which describes the program and the machine in the log.
#pragma once

#include <string>

// What the trace switches of one command line ask for. A switch is "/SQA_",
// a letter (either case) and, for P, H and F, a value after ':'.
struct TSQASwitches {
    unsigned On = 0;  // one bit per letter (1 << (letter - 'A')): the on form was given
    unsigned Off = 0; // the off form ("-" after the letter) was given
    std::wstring Prefix, Header, LogFile; // the first value of P, H and F; empty when none

    bool IsOn(wchar_t Letter) const;
    bool IsOff(wchar_t Letter) const;
};

// Finds the switches of a command line (the whole line is scanned).
TSQASwitches SQAScanSwitches(const std::wstring& CmdLine);
// Resets the report outputs to all three and the stamp parts to none, then
// applies the switches in their fixed order; where both forms of a letter are
// given, the off form wins.
void SQAApplySwitches(const TSQASwitches& Switches);
// The command line without its switches; everything else stays as written.
std::wstring SQARemoveSwitches(const std::wstring& CmdLine);
// Under the trace lock: applies the switches of a zero-terminated command line
// and removes them from it in place; failures are swallowed.
void SQAProcessSwitches(wchar_t* CmdLine);
// The same for the program's own command line (GetCommandLineW), so that every
// later reading of the program's arguments sees it without the switches.
void SQAProcessSwitches();

// The main program's trace start-up, first in its main block: the trace's
// message box becomes the application's, SQAHeader is set to
// "Tomekeep(<program's full file name>)", then the switches are processed and
// the configuration report is written.
void SQAStartUp();
// The configuration report: header, date and time, the program's version block,
// the configuration lines and the browser level; written whatever the Logging
// switch says, which is put back afterwards. The browser level reads IE4Present
// and IE3Present (foundation/BrowserLevel.h, set by InitWebView).
void SQALogConfiguration();
