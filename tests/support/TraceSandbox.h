// A sandbox for the trace log in tests: points the log at a scratch file in the
// build folder, captures the message boxes of reports, and puts the trace state
// back as it was when it goes.
#pragma once

#include <string>
#include <vector>

struct TCapturedBox {
    std::wstring Text;
    std::wstring Caption;
    unsigned Flags;
};

class TraceSandbox {
public:
    // LogFile empty: a file named after the running test in <exe folder>\trace_scratch.
    explicit TraceSandbox(const std::wstring& LogFile = L"");
    ~TraceSandbox();
    TraceSandbox(const TraceSandbox&) = delete;
    TraceSandbox& operator=(const TraceSandbox&) = delete;

    const std::wstring& LogFile() const { return FLogFile; }
    const std::wstring& OriginalLogFile() const { return FOriginalLogFile; }
    bool LogExists() const;
    std::wstring ReadLog() const; // the file's text, empty when it is missing
    void DeleteLog() const;
    std::vector<TCapturedBox> Boxes() const; // the boxes shown so far (any thread)
    void ClearBoxes();

private:
    std::wstring FLogFile;
    std::wstring FOriginalLogFile;
};

// The folder of the running test program, with a trailing backslash.
std::wstring TestProgramFolder();
// Puts the trace switches, texts, indentation and buffer to their start values.
void ResetTraceState();
