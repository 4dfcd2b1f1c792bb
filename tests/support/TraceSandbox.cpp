/*
 * Keeps a test's trace output apart from the program's: the constructor remembers the log file,
 * resets the trace switches, points the log at an empty scratch file and installs CaptureBox; the
 * destructor puts the old handler and log file back. Captured boxes and the previous handler are
 * globals shared by the whole program, not kept per object, and GBoxLock guards the list because
 * reports may come from several threads.
 */
#include "support/TraceSandbox.h"

#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>

namespace {

std::mutex GBoxLock;
std::vector<TCapturedBox> GBoxes;

int CaptureBox(const std::wstring& Text, const std::wstring& Caption, unsigned Flags)
{
    std::lock_guard<std::mutex> g(GBoxLock);
    GBoxes.push_back({Text, Caption, Flags});
    return IDOK;
}

TSQAMessageBox GPreviousBox = nullptr;

} // namespace

std::wstring TestProgramFolder()
{
    wchar_t buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    // A result of MAX_PATH means the path was cut off; it then counts as unknown and the folder is
    // empty.
    std::wstring path(buf, n < MAX_PATH ? n : 0);
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

void ResetTraceState()
{
    // Leaves as often as needed, in case a test ended while still inside.
    while (SQAInLock())
        LeaveSQA();
    SQAStopMemoryCounting();
    SQALogEnabled = true;
    SQALogging = false;
    SQAReportOutputs = sqaToLog | sqaToBuffer | sqaToBox;
    SQAStampParts = 0;
    SQAPrefix.clear();
    SQAHeader.clear();
    SQAIndentLevel = 0;
    SQATraceBufferLimit = 1024;
    SQAClearTraceBuffer();
}

TraceSandbox::TraceSandbox(const std::wstring& LogFile)
{
    FOriginalLogFile = SQAGetLogFile();
    if (LogFile.empty()) {
        std::wstring name = L"trace";
        if (const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info()) {
            std::string n = std::string(t->test_suite_name()) + "." + t->name();
            name = FromAnsi(n);
        }
        // Test names can hold characters a file name cannot: Log.Write/0 becomes log.write_0.txt.
        for (wchar_t& c : name)
            if (!iswalnum(c) && c != L'.' && c != L'_')
                c = L'_';
        std::wstring folder = LowerCase(TestProgramFolder() + L"trace_scratch");
        CreateDirectoryW(folder.c_str(), nullptr);
        FLogFile = LowerCase(folder + L"\\" + name + L".txt");
    } else {
        FLogFile = LowerCase(LogFile);
    }
    ResetTraceState();
    SQASetLogFile(FLogFile);
    DeleteLog();
    ClearBoxes();
    GPreviousBox = SQASetMessageBox(&CaptureBox);
}

// The switches go to the fixed values of ResetTraceState, not to what they were before; only the
// box handler and the log file are restored.
TraceSandbox::~TraceSandbox()
{
    SQASetMessageBox(GPreviousBox);
    ResetTraceState();
    SQASetLogFile(FOriginalLogFile);
}

bool TraceSandbox::LogExists() const
{
    return GetFileAttributesW(FLogFile.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring TraceSandbox::ReadLog() const
{
    // Shares reading, writing and deleting, so that the log can be read while a writer has it
    // open.
    HANDLE f = CreateFileW(FLogFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0)
        bytes.append(buf, got);
    CloseHandle(f);
    return FromAnsi(bytes);
}

void TraceSandbox::DeleteLog() const { DeleteFileW(FLogFile.c_str()); }

std::vector<TCapturedBox> TraceSandbox::Boxes() const
{
    std::lock_guard<std::mutex> g(GBoxLock);
    return GBoxes;
}

void TraceSandbox::ClearBoxes()
{
    std::lock_guard<std::mutex> g(GBoxLock);
    GBoxes.clear();
}
