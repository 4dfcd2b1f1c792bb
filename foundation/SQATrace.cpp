/*
 * Collects trace text and sends it to a log file, an in-memory line buffer and a message box, and
 * replaces the global allocation operators so that heap use can be reported. Reports take the
 * trace lock, build one text, write it through WriteMarked and SQAWriteLogFile, and append it to
 * the buffer afterwards, because the buffer decides whether the file text gets its entry marker.
 * Locks are taken in the order trace lock, file lock, named log mutex; the buffer has its own
 * guard, taken last. Ordinary log lines pass only while the Logging switch is on, and the SQALog
 * family also drops them while the trace lock is held. Failures in the trace are mostly swallowed
 * so that tracing does not disturb the program; a log mutex error switches the file log off.
 */
#include "foundation/SQATrace.h"

#include "classlib/Classes.h"
#include "classlib/SysUtils.h"
#include "foundation/Utility.h"
#include "foundation/VInterfaces.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <new>

// ---- Switches and texts ------------------------------------------------------------

bool SQALogEnabled = true;
bool SQALogging = false;
unsigned SQAReportOutputs = sqaToLog | sqaToBuffer | sqaToBox;
unsigned SQAStampParts = 0;
std::wstring SQAPrefix;
std::wstring SQAHeader;
// Number of IndentChar characters put before a line, so one per level. Marked diagnostic texts,
// exception logs and error logs set it back to 0, so an indentation does not survive a report.
int SQAIndentLevel = 0;
// Limit used by BufferAppend when a text brings new lines. The buffer then keeps at most this many
// entries less one, the open last line included; values below 2 count as 2.
int SQATraceBufferLimit = 1024;

namespace {

const wchar_t IndentChar = L' ';
const wchar_t* const CRLF = L"\r\n";

// ---- Heap figures and the counting layer ---------------------------------------------
//
// The allocation functions of C++ (operator new and delete below) are the memory
// manager whose figures the trace reports: every block's size is added when it is
// handed out and taken off when it is freed. Counting (switch M) adds a call count
// on top. Only atomics are touched here, so allocations made during static
// initialisation or exit are safe.

std::atomic<intptr_t> GHeapBytes{0};    // bytes handed out by operator new and not yet freed
// Changed only by SQAMarkHeap, which is called in pairs around the trace's own allocations, and
// set to 0 when the state is made. SQAHeapText subtracts it from the snapshot.
std::atomic<intptr_t> GHeapBaseline{0}; // what the trace itself allocated (SQAMarkHeap)
// Nesting depth of the trace lock. It belongs to no particular thread: other threads see it above
// 0 too while one thread holds the lock.
std::atomic<int> GLockDepth{0};
std::atomic<bool> GCounting{false};
// Allocation and release counts: for the whole run, and per counting level (only 0 is used).
std::atomic<long long> GAllocTotal{0}, GFreeTotal{0};
std::atomic<long long> GAllocLevel[1024], GFreeLevel[1024];
const int GCountLevel = 0;

void* HeapGet(std::size_t Size)
{
    // A request for 0 bytes becomes 1, because operator new must return a usable, distinct pointer
    // for it.
    void* p = std::malloc(Size ? Size : 1);
    if (!p)
        return nullptr;
    // The block's size as the run time reports it is counted, not the requested size, so that
    // HeapFree can take off the same amount without storing anything beside the block.
    GHeapBytes.fetch_add(static_cast<intptr_t>(_msize(p)), std::memory_order_relaxed);
    // Calls made while the trace lock is held are left out of the counts, which keeps the trace's
    // own work under that lock out of the figures. The byte total above is kept regardless of
    // counting.
    if (GCounting.load(std::memory_order_relaxed) && GLockDepth.load(std::memory_order_relaxed) == 0) {
        GAllocTotal.fetch_add(1, std::memory_order_relaxed);
        GAllocLevel[GCountLevel].fetch_add(1, std::memory_order_relaxed);
    }
    return p;
}

void HeapFree(void* P)
{
    if (!P)
        return;
    // The size has to be read before the block is freed; afterwards _msize may no longer be asked
    // about it.
    GHeapBytes.fetch_sub(static_cast<intptr_t>(_msize(P)), std::memory_order_relaxed);
    if (GCounting.load(std::memory_order_relaxed) && GLockDepth.load(std::memory_order_relaxed) == 0) {
        GFreeTotal.fetch_add(1, std::memory_order_relaxed);
        GFreeLevel[GCountLevel].fetch_add(1, std::memory_order_relaxed);
    }
    std::free(P);
}

void* HeapGetOrThrow(std::size_t Size)
{
    // The standard allocation loop: after a failure the installed new handler runs and the request
    // is tried again. It ends when memory is found, when the handler throws, or when no handler is
    // installed, which gives bad_alloc.
    for (;;) {
        if (void* p = HeapGet(Size))
            return p;
        std::new_handler h = std::get_new_handler();
        if (!h)
            throw std::bad_alloc();
        h();
    }
}

// ---- Trace state -----------------------------------------------------------------------

struct TMemorySnapshot {
    // The raw byte count at the time of the snapshot. The trace's own share is not yet taken off;
    // SQAHeapText does that when the text is made.
    intptr_t Allocated = 0;
    // Byte sums from the walk over the run time's heap; they stay 0 when that heap cannot be
    // locked.
    unsigned long long Free = 0, Committed = 0, Uncommitted = 0;
    MEMORYSTATUSEX System{};
};

// The deliverable's trace state. Made on first use and never destroyed, so that
// reports made during static initialisation or at exit still find it.
struct TTraceState {
    // A critical section may be entered again by the thread that owns it, which is why a report
    // can call other locking functions of the trace while holding it.
    CRITICAL_SECTION Lock;           // the trace lock
    SRWLOCK FileLock = SRWLOCK_INIT; // log file name and mutex handle (writers shared)
    std::wstring LogFileName;
    HANDLE LogMutex = nullptr;
    std::mutex BufferLock;           // the buffer also serves SQAExceptionSafe, which takes no trace lock
    // The last entry is the line still open: new text is joined to it, and when it is empty the
    // buffer is at a line start.
    std::deque<std::wstring> Buffer;
    std::mutex DisableLock;          // the logging-error box is shown once
    std::wstring LogFailure;         // the I/O error that switched the log off
    TMemorySnapshot Snapshot;

    TTraceState();
};

TTraceState& State();

// Full path of the running program (the exe, also when called from a library).
std::wstring ProgramPath()
{
    std::wstring path;
    DWORD size = MAX_PATH;
    for (;;) {
        path.assign(size, L'\0');
        // A result equal to the size means the path was cut off, so the size is doubled and the
        // call repeated. A path of 300 characters fills the first 260, is asked for again with
        // 520, and is then trimmed to 300.
        DWORD n = GetModuleFileNameW(nullptr, path.data(), size);
        if (n == 0)
            return {};
        if (n < size) {
            path.resize(n);
            return path;
        }
        size *= 2;
    }
}

// The running program's folder with a trailing backslash.
std::wstring ProgramFolder()
{
    std::wstring path = ProgramPath();
    size_t slash = path.find_last_of(L"\\/");
    // The cut is made after the slash, so a file name can be appended directly. A path without a
    // slash, including the empty one of a failed call, gives an empty folder.
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring ProgramFileName()
{
    std::wstring path = ProgramPath();
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Sets name and mutex; the caller holds FileLock exclusively (or is the constructor).
void StoreLogFile(TTraceState& S, const std::wstring& LowerName)
{
    if (S.LogMutex && !S.LogFileName.empty())
        CloseHandle(S.LogMutex);
    // Cleared before the name and the new mutex are set: if building either text throws, no closed
    // handle stays behind, and the next write reports a missing mutex instead of using it.
    S.LogMutex = nullptr;
    S.LogFileName = LowerName;
    // Created unowned. When another process already made a mutex of this name, the call opens that
    // one, so programs that log to the same file name take turns.
    S.LogMutex = CreateMutexW(nullptr, FALSE, SQAMutexName(LowerName).c_str());
}

// Runs inside State's one-time initialisation, so nothing here may call State(); StoreLogFile gets
// the object passed in for that reason. No file lock is needed, since no other thread can reach
// the object yet.
TTraceState::TTraceState()
{
    InitializeCriticalSection(&Lock);
    // The first of two marks around the set-up. With the baseline at 0, marks at 8000 and then
    // 8300 bytes store 8000 and 8300 - 8000 = 300, which is what was allocated between them.
    SQAMarkHeap();
    // The buffer starts with one empty open line, so that the first diagnostic text counts as
    // being at a line start.
    Buffer.emplace_back();
    StoreLogFile(*this, LowerCase(ProgramFolder() + L"SQA_LOG.TXT"));
    SQAMarkHeap();
}

TTraceState& State()
{
    // Initialisation of a local static runs once even when several threads arrive together. The
    // pointer is never deleted, so the state outlives the static destructors.
    static TTraceState* S = [] {
        GHeapBaseline.store(0);
        return new TTraceState();
    }();
    return *S;
}

// Holds the trace lock for one scope (EnterSQA / LeaveSQA in a finally step).
struct TSQALock {
    TSQALock() { EnterSQA(); }
    ~TSQALock() { LeaveSQA(); }
    TSQALock(const TSQALock&) = delete;
    TSQALock& operator=(const TSQALock&) = delete;
};

int DefaultMessageBox(const std::wstring& Text, const std::wstring& Caption, unsigned Flags)
{
    return MessageBoxW(nullptr, Text.c_str(), Caption.c_str(), Flags);
}

// Does not become null: SQASetMessageBox puts the default in place of a null hook, so
// SQAMessageBox calls it without a test.
std::atomic<TSQAMessageBox> GMessageBox{&DefaultMessageBox};

// Switches the log off for the rest of the run after the I/O error E, and says
// so with the error's code, once.
void DisableLogging(const EInOutError& E)
{
    {
        // Testing and clearing the flag under one lock lets only the first failing thread go on to
        // the box. The scope ends before the box is shown, so a hook that calls SQALogFailure does
        // not meet a mutex its own thread already holds.
        std::lock_guard<std::mutex> g(State().DisableLock);
        if (!SQALogEnabled)
            return;
        SQALogEnabled = false;
        State().LogFailure = E.Message;
    }
    try {
        // The log is already off here, so anything the box handler tries to write returns at once
        // instead of failing again.
        SQAMessageBox(Format(L"Logging file operation resulted in unrecoverable error(code = %.8x).  "
                             L"The logging system is now disabled.",
                             {E.ErrorCode}),
                      L"Logging Error", MB_OK | MB_ICONERROR);
    } catch (...) {
    }
}

// Appends Text to the file; any failure loses this one text.
void AppendToFile(const std::wstring& FileName, const std::wstring& Text)
{
    try {
        // The conversion comes before the file is opened, so a failure in it leaves no open handle
        // behind.
        std::string bytes = ToAnsi(Text);
        // Append access without general write access makes each write go to the current end of the
        // file, wherever other writers have moved it. The file is created if missing, and the
        // sharing flags let others read, write or delete it meanwhile. A failure to open loses
        // this text but leaves the log enabled.
        HANDLE f = CreateFileW(FileName.c_str(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            return;
        const char* p = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            // WriteFile takes a 32-bit length, so a longer text goes out in pieces of at most
            // 0x10000000 bytes.
            DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
            DWORD done = 0;
            // A successful write of 0 bytes also ends the loop, which would otherwise make no
            // progress and run forever.
            if (!WriteFile(f, p, chunk, &done, nullptr) || done == 0)
                break;
            p += done;
            left -= done;
        }
        // Pushes the text to the disk before the caller gives up the log mutex, so it does not
        // depend on later buffering.
        FlushFileBuffers(f);
        CloseHandle(f);
    } catch (...) {
    }
}

// A diagnostic text to the file, with the entry marker when the buffer is at a line start.
void WriteMarked(const std::wstring& Text)
{
    // The test looks at the buffer, not at the file. The text must therefore be written here
    // before it is appended to the buffer; in the other order a text such as "abc" would have
    // filled the open line and the marker would be lost.
    if (SQABufferAtLineStart()) {
        SQAWriteLogFile(L"<db> " + Text);
        SQAIndentLevel = 0;
    } else {
        SQAWriteLogFile(Text);
    }
}

// Appends to the trace buffer under the buffer's own guard, bracketed by SQAMarkHeap.
void BufferAppend(const std::wstring& Text)
{
    TTraceState& S = State();
    // Taken after the trace lock where a caller holds that one. Nothing inside this scope takes
    // the trace lock, and that has to stay so, or two threads could block each other.
    std::lock_guard<std::mutex> g(S.BufferLock);
    SQAMarkHeap();
    try {
        // Splits the text at CR, LF or the pair CR LF, each counting as one break. "a\r\nb\r\n"
        // gives "a", "b" and an empty piece, which becomes the new open line. The pieces are
        // released when the try block ends, so the second heap mark sees only what stayed in the
        // buffer.
        std::vector<std::wstring> lines(1);
        for (size_t i = 0; i < Text.size(); ++i) {
            wchar_t c = Text[i];
            if (c == L'\r' || c == L'\n') {
                if (c == L'\r' && i + 1 < Text.size() && Text[i + 1] == L'\n')
                    ++i;
                lines.emplace_back();
            } else {
                lines.back() += c;
            }
        }
        size_t limit = SQATraceBufferLimit < 2 ? 2 : static_cast<size_t>(SQATraceBufferLimit);
        if (S.Buffer.empty())
            S.Buffer.emplace_back();
        // The first piece continues the open line. A text without a break ends here and drops no
        // old line, whatever the limit.
        S.Buffer.back() += lines[0];
        size_t rest = lines.size() - 1;
        if (rest > 0) {
            // Drops the oldest lines until old and new together stay below the limit. With a limit
            // of 1024, 1020 lines and 5 new ones, it stops at 1018 old lines, which leaves 1023.
            while (!S.Buffer.empty() && S.Buffer.size() + rest >= limit)
                S.Buffer.pop_front();
            // A text of more lines than the buffer holds leaves its last limit - 1 lines.
            size_t first = rest >= limit ? lines.size() - (limit - 1) : 1;
            for (size_t i = first; i < lines.size(); ++i)
                S.Buffer.push_back(std::move(lines[i]));
        }
    } catch (...) {
    }
    SQAMarkHeap();
}

// The message-line rule of exception and error logs: the non-empty pieces between
// line breaks on one line, each after a space. ErrorForm: a text without any line
// break, even an empty one, gives one space and the text.
std::wstring MessageLine(const std::wstring& Text, bool ErrorForm)
{
    if (ErrorForm && Text.find_first_of(L"\r\n") == std::wstring::npos)
        return L" " + Text + CRLF;
    // Pieces are gathered up to each break and empty ones are skipped, so "a\r\n\r\nb" becomes " a
    // b" and a line break.
    std::wstring out, piece;
    auto flush = [&] {
        if (!piece.empty()) {
            out += L' ';
            out += piece;
            piece.clear();
        }
    };
    for (wchar_t c : Text) {
        if (c == L'\r' || c == L'\n')
            flush();
        else
            piece += c;
    }
    // The last piece has no break after it and would be lost without this call.
    flush();
    // A text that holds nothing but breaks gives an empty result, which the callers take as
    // nothing to write.
    return out.empty() ? out : out + CRLF;
}

// Common path of the problem reports: one text goes to each output whose bit is set, the log
// before the buffer because of the entry marker. Kind is also the caption of the box. The box is
// shown with the trace lock held, so SQALog lines that arrive while it is open are dropped.
void Report(const std::wstring& Kind, const std::wstring& Class, const std::wstring& Method,
            const std::wstring& Detail, const std::wstring& Message)
{
    try {
        TSQALock lock;
        std::wstring text = SQAFormatLocation(Kind, Class, Method, Detail, Message) + CRLF;
        if (SQAReportOutputs & sqaToLog)
            WriteMarked(text);
        if (SQAReportOutputs & sqaToBox)
            SQAMessageBox(text, Kind, MB_OK | MB_ICONERROR);
        if (SQAReportOutputs & sqaToBuffer)
            BufferAppend(text);
    } catch (...) {
    }
}

// The exception log's body; the caller holds the trace lock.
void LogExceptionLocked(const TObject* Sender, const Exception* E)
{
    SQAIndentLevel = 0;
    // The exception being handled stays alive through Current while E points into it.
    std::exception_ptr current;
    // Without an exception from the caller, the one being handled is used. Rethrowing it is the
    // way to get at its type; one that does not derive from Exception leaves E null, and the
    // fallback text is written below.
    if (!E) {
        current = std::current_exception();
        if (current) {
            try {
                std::rethrow_exception(current);
            } catch (const Exception& ex) {
                E = &ex;
            } catch (...) {
            }
        }
    }
    // C++ exceptions carry no raising address: the address is always nil.
    const void* address = nullptr;
    SQAWriteLogFile(DateTimeToStr(NowLocal()) + L" : Exception" + CRLF);
    SQAIndent();
    try {
        // Written directly: the guarded SQALog would drop it, since the lock is held.
        if (SQALogging)
            SQAWriteLogFile(SQAIndentation() + SQAObjectText(L"Sender", Sender) + CRLF);
        std::wstring text;
        try {
            // The throws in this block are jumps to the handler below, which writes the fallback
            // text. They are taken without an exception object and for a message that is empty or
            // longer than 1023 characters.
            if (!E)
                throw Exception();
            const std::wstring& msg = E->Message;
            if (msg.size() < 1 || msg.size() > 1023)
                throw Exception();
            // The length test above guarantees that msg.back() has a character to read. A full
            // stop is added only where it is missing: "Disk full" becomes "Disk full." and "Disk
            // full." stays. The line feed in the format is turned into a space by MessageLine.
            text = Format(L"Exception %s in module %s at %p.\n%s%s",
                          {E->ClassName(), ProgramFileName(), address, msg,
                           msg.back() == L'.' ? L"" : L"."});
            if (text.size() > 1024)
                text.resize(1024);
        } catch (...) {
            text = Format(L"No Exception Message Available. addr = %p, E = %p\r\n",
                          {address, static_cast<const void*>(E)});
        }
        std::wstring line = MessageLine(text, false);
        if (!line.empty())
            SQAWriteLogFile(line);
    } catch (...) {
    }
    // Placed after the handler so that it matches SQAIndent on the failing path as well.
    SQAOutdent();
}

} // namespace

// ---- Replaced allocation functions ------------------------------------------------------

void* operator new(std::size_t Size) { return HeapGetOrThrow(Size); }
void* operator new[](std::size_t Size) { return HeapGetOrThrow(Size); }
// Uses the throwing form so that the new handler gets its chance here too, and turns the final
// failure into a null pointer.
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept
{
    try {
        return HeapGetOrThrow(Size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept
{
    try {
        return HeapGetOrThrow(Size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* P) noexcept { HeapFree(P); }
void operator delete[](void* P) noexcept { HeapFree(P); }
// The size the compiler passes is ignored: HeapFree asks the run time for it, so sized and unsized
// forms subtract the same amount.
void operator delete(void* P, std::size_t) noexcept { HeapFree(P); }
void operator delete[](void* P, std::size_t) noexcept { HeapFree(P); }
void operator delete(void* P, const std::nothrow_t&) noexcept { HeapFree(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { HeapFree(P); }

// ---- Trace buffer -----------------------------------------------------------------------

std::vector<std::wstring> SQATraceBufferLines()
{
    TTraceState& S = State();
    std::lock_guard<std::mutex> g(S.BufferLock);
    // A copy, so the caller can go through it without the lock. Its last entry is the open line
    // and is often empty.
    return std::vector<std::wstring>(S.Buffer.begin(), S.Buffer.end());
}

void SQAClearTraceBuffer()
{
    TTraceState& S = State();
    std::lock_guard<std::mutex> g(S.BufferLock);
    S.Buffer.clear();
    // Restores the empty open line, so the next text is again at a line start.
    S.Buffer.emplace_back();
}

// Takes the trace lock in addition to the buffer's own guard, so the text does not fall into the
// middle of a report another thread is making. The output switches are not consulted.
void SQABufferAppend(const std::wstring& Text)
{
    try {
        TSQALock lock;
        BufferAppend(Text);
    } catch (...) {
    }
}

bool SQABufferAtLineStart()
{
    TTraceState& S = State();
    std::lock_guard<std::mutex> g(S.BufferLock);
    return !S.Buffer.empty() && S.Buffer.back().empty();
}

// ---- Log file ---------------------------------------------------------------------------

std::wstring SQAGetLogFile()
{
    TTraceState& S = State();
    AcquireSRWLockShared(&S.FileLock);
    std::wstring name = S.LogFileName;
    ReleaseSRWLockShared(&S.FileLock);
    return name;
}

void SQASetLogFile(const std::wstring& Name)
{
    std::wstring lower = LowerCase(Name);
    TTraceState& S = State();
    // Waits until the writes in progress have released their shared hold, so the mutex handle is
    // not closed while a writer still uses it. These locks cannot be taken twice by one thread, so
    // this must not be called from inside a log write.
    AcquireSRWLockExclusive(&S.FileLock);
    // An unchanged name keeps the existing mutex.
    if (lower != S.LogFileName) {
        // Swallowed so that the release below is reached; a failed change must not leave the lock
        // held.
        try {
            StoreLogFile(S, lower);
        } catch (...) {
        }
    }
    ReleaseSRWLockExclusive(&S.FileLock);
}

std::wstring SQAMutexName(const std::wstring& LogFileName)
{
    std::wstring name = LowerCase(LogFileName);
    // A backslash has a special meaning in the names of kernel objects, so path characters are
    // replaced. "c:\logs\app log.txt" becomes "SQA_c__logs_app_log.txt".
    for (wchar_t& c : name)
        if (c == L':' || c == L'\\' || c == L'/' || c == L' ')
            c = L'_';
    return L"SQA_" + name;
}

namespace {

// The log mutex, owned by the caller: raises the I/O error "Log File Mutex is
// NULL" when there is none, "Log File Mutex Timeout" after 1000 ms (code 0).
// An abandoned mutex is owned too.
void AcquireLogMutex(HANDLE Mutex)
{
    if (!Mutex)
        throw EInOutError(L"Log File Mutex is NULL", 0);
    // The limited wait keeps a program from hanging on another one that holds the log; the price
    // is that a timeout switches this program's log off.
    if (WaitForSingleObject(Mutex, 1000) == WAIT_TIMEOUT)
        throw EInOutError(L"Log File Mutex Timeout", 0);
}

// The file name and mutex handle, held shared for one write.
struct TFileLockShared {
    SRWLOCK& L;
    explicit TFileLockShared(SRWLOCK& Lock) : L(Lock) { AcquireSRWLockShared(&L); }
    ~TFileLockShared() { ReleaseSRWLockShared(&L); }
    TFileLockShared(const TFileLockShared&) = delete;
    TFileLockShared& operator=(const TFileLockShared&) = delete;
};

} // namespace

// The lowest step of the file log. It looks at SQALogEnabled but not at the Logging switch, and it
// does not take the trace lock; callers that need several texts to stay together hold that lock
// themselves.
void SQAWriteLogFile(const std::wstring& Text)
{
    if (!SQALogEnabled)
        return;
    TTraceState& S = State();
    try {
        // Comes before the locks, so a debugger receives the text even when the file cannot be
        // written.
        OutputDebugStringW(Text.c_str());
        TFileLockShared files(S.FileLock);
        AcquireLogMutex(S.LogMutex);
        AppendToFile(S.LogFileName, Text);
        // Reached after a failed append too, since AppendToFile lets no exception out; otherwise
        // the mutex would stay owned.
        ReleaseMutex(S.LogMutex);
    } catch (const EInOutError& E) {
        // The shared file lock has been released by the time this handler runs, so the box shown
        // from here does not hold up a change of the log file.
        DisableLogging(E);
    } catch (...) {
    }
}

std::wstring SQALogFailure()
{
    // The flag and the message are changed under this lock, so they are read together under it.
    std::lock_guard<std::mutex> g(State().DisableLock);
    return SQALogEnabled ? std::wstring() : State().LogFailure;
}

void SQAClearLog()
{
    // The same mutex errors as writing, swallowed: clearing never disables the log.
    try {
        TSQALock lock;
        TTraceState& S = State();
        TFileLockShared files(S.FileLock);
        AcquireLogMutex(S.LogMutex);
        if (GetFileAttributesW(S.LogFileName.c_str()) != INVALID_FILE_ATTRIBUTES)
            DeleteFileW(S.LogFileName.c_str());
        ReleaseMutex(S.LogMutex);
    } catch (...) {
    }
}

// ---- Logging switch and ordinary log lines --------------------------------------------------

bool SQAIsLogging() { return SQALogging; }
void SQALoggingOn() { SQALogging = true; }
void SQALoggingOff() { SQALogging = false; }

std::wstring SQAStampText(const std::wstring& Text)
{
    try {
        // The chosen parts are joined by single spaces and followed by "- ": the prefix PX alone
        // turns "start" into "PX- start". With no part chosen, or only an empty prefix, the text
        // is returned unchanged.
        std::wstring stamp;
        SYSTEMTIME now = NowLocal();
        if (SQAStampParts & sqaPrefix)
            stamp = SQAPrefix;
        if (SQAStampParts & sqaDate) {
            if (!stamp.empty())
                stamp += L' ';
            stamp += DateToStr(now);
        }
        if (SQAStampParts & sqaTime) {
            if (!stamp.empty())
                stamp += L' ';
            stamp += TimeToStr(now);
        }
        return stamp.empty() ? Text : stamp + L"- " + Text;
    } catch (...) {
        return Text;
    }
}

namespace {

// An ordinary log line: written only while the Logging switch is on.
void LogOrdinary(const std::wstring& Line)
{
    // Only the Logging switch is tested, not the lock depth, so functions that already hold the
    // trace lock can write through here.
    if (!SQALogging)
        return;
    TSQALock lock;
    SQAWriteLogFile(Line + CRLF);
}

} // namespace

void SQALogLine(const std::wstring& Text)
{
    // Drops the line while any thread holds the trace lock, not just this one. Besides keeping the
    // trace from logging its own work, this means that a line can be lost when another thread is
    // reporting.
    if (SQAInLock() || !SQALogging)
        return;
    try {
        LogOrdinary(SQAStampText(Text));
    } catch (...) {
    }
}

void SQALog(const std::wstring& Text)
{
    if (SQAInLock() || !SQALogging)
        return;
    try {
        // Indentation replaces the stamp: a line inside an indented block carries spaces only, and
        // the stamp appears at level 0. SQALogLine stamps at every level.
        LogOrdinary(SQAIndentLevel > 0 ? SQAIndentation() + Text : SQAStampText(Text));
    } catch (...) {
    }
}

void SQALogRaw(const std::wstring& Text)
{
    if (SQAInLock() || !SQALogging)
        return;
    try {
        LogOrdinary(Text);
    } catch (...) {
    }
}

void SQALogHeader()
{
    try {
        // There is no test of the lock depth here, so the header is also written when the caller
        // holds the trace lock.
        LogOrdinary(SQAHeader);
    } catch (...) {
    }
}

void SQALogTime()
{
    try {
        LogOrdinary(DateTimeToStr(NowLocal()));
    } catch (...) {
    }
}

// ---- Indentation ----------------------------------------------------------------------------

void SQAIndent() { ++SQAIndentLevel; }

void SQAOutdent()
{
    // The level is a global that can be set directly, so a negative value is brought back to 0 as
    // well.
    if (SQAIndentLevel > 0)
        --SQAIndentLevel;
    else
        SQAIndentLevel = 0;
}

void SQAResetIndent() { SQAIndentLevel = 0; }

std::wstring SQAIndentation()
{
    try {
        // A negative level would turn into a huge length in the conversion to size_t, so it counts
        // as 0.
        return std::wstring(SQAIndentLevel > 0 ? static_cast<size_t>(SQAIndentLevel) : 0, IndentChar);
    } catch (...) {
        return {};
    }
}

// ---- Diagnostic output ------------------------------------------------------------------------

void SQATraceLine(const std::wstring& Text)
{
    // Dropped inside the lock like the ordinary lines, but the Logging switch is not asked:
    // diagnostic output works without it.
    if (SQAInLock())
        return;
    try {
        TSQALock lock;
        // An empty text writes nothing at all, not even a line break.
        if (!Text.empty())
            SQATraceOut(SQAIndentation() + Text + CRLF);
    } catch (...) {
    }
}

void SQATraceOut(const std::wstring& Text)
{
    if (Text.empty())
        return;
    try {
        TSQALock lock;
        // Only the log part depends on the output switches; the buffer receives the text in any
        // case. The log comes first because WriteMarked reads the state of the buffer.
        if (SQAReportOutputs & sqaToLog)
            WriteMarked(Text);
        BufferAppend(Text);
    } catch (...) {
    }
}

// ---- Lock ---------------------------------------------------------------------------------------

void EnterSQA()
{
    EnterCriticalSection(&State().Lock);
    // Counted only after the section is entered, so a thread that is still waiting does not raise
    // the depth.
    GLockDepth.fetch_add(1);
}

void LeaveSQA()
{
    // An unmatched call leaves the depth at 0 and the critical section alone.
    int depth = GLockDepth.load();
    // A failed exchange reloads depth, so the loop ends either with the count lowered by one or
    // with 0 found. The count goes down before the section is left, while the owner still keeps
    // others out.
    while (depth > 0 && !GLockDepth.compare_exchange_weak(depth, depth - 1)) {
    }
    if (depth > 0)
        LeaveCriticalSection(&State().Lock);
}

// Answers for the whole program: it is true on a thread that does not hold the lock when another
// one does.
bool SQAInLock() { return GLockDepth.load() > 0; }

// ---- Memory -------------------------------------------------------------------------------------

void SQAMarkHeap()
{
    // Works in pairs: the first call stores bytes minus baseline, the second turns that into the
    // old baseline plus what was allocated in between. With a baseline of 100, marks at 5000 and
    // 5060 bytes give 4900 and then 160. Between the two calls the value is not a usable baseline,
    // so each opening mark needs its closing one.
    GHeapBaseline.store(GHeapBytes.load() - GHeapBaseline.load());
}

void SQASnapshotMemory()
{
    try {
        TMemorySnapshot snap;
        snap.Allocated = GHeapBytes.load();
        // The system call requires the size of the structure to be set beforehand and fails
        // without it.
        snap.System.dwLength = sizeof(snap.System);
        if (!GlobalMemoryStatusEx(&snap.System))
            snap.System = MEMORYSTATUSEX{};
        // Free, committed and uncommitted bytes of the run time's heap, by walking it.
        HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
        // Keeps other threads from changing the heap during the walk. The loop only adds numbers;
        // an allocation inside it would alter the heap being walked.
        if (heap && HeapLock(heap)) {
            // A zeroed entry tells HeapWalk to start at the beginning.
            PROCESS_HEAP_ENTRY e{};
            while (HeapWalk(heap, &e)) {
                // Region entries describe whole areas and give the committed and uncommitted
                // sizes. Of the others, only entries that are neither in use nor an uncommitted
                // range count as free.
                if (e.wFlags & PROCESS_HEAP_REGION) {
                    snap.Committed += e.Region.dwCommittedSize;
                    snap.Uncommitted += e.Region.dwUnCommittedSize;
                } else if (!(e.wFlags & (PROCESS_HEAP_ENTRY_BUSY | PROCESS_HEAP_UNCOMMITTED_RANGE))) {
                    snap.Free += e.cbData;
                }
            }
            HeapUnlock(heap);
        }
        // The figures are gathered without the trace lock, which is held only for storing the
        // finished copy.
        TSQALock lock;
        State().Snapshot = snap;
    } catch (...) {
    }
}

std::wstring SQAHeapText()
{
    try {
        TMemorySnapshot snap;
        {
            TSQALock lock;
            snap = State().Snapshot;
        }
        // The baseline is taken at the time of the text, not of the snapshot. A snapshot of 5000
        // bytes with a baseline of 300 shows 4700.
        return Format(L"Allocated = %d, Free = %d",
                      {static_cast<long long>(snap.Allocated - GHeapBaseline.load()), snap.Free});
    } catch (...) {
        return {};
    }
}

std::wstring SQASystemMemoryText()
{
    try {
        TMemorySnapshot snap;
        {
            TSQALock lock;
            snap = State().Snapshot;
        }
        const MEMORYSTATUSEX& m = snap.System;
        // Used is total minus available for the three system pairs. The last pair is not a system
        // figure but comes from the walk over the run time's heap. Before the first snapshot the
        // values are 0.
        return Format(L"*Virtual: %d used, %d available *PageFile: %d used, %d available "
                      L"*Physical: %d used, %d available *Committed: %d, used %d available",
                      {m.ullTotalVirtual - m.ullAvailVirtual, m.ullAvailVirtual,
                       m.ullTotalPageFile - m.ullAvailPageFile, m.ullAvailPageFile,
                       m.ullTotalPhys - m.ullAvailPhys, m.ullAvailPhys, snap.Committed,
                       snap.Uncommitted});
    } catch (...) {
        return {};
    }
}

// Only opens the gate in HeapGet and HeapFree; the counts are not reset, so a second period adds
// to the first.
void SQAStartMemoryCounting() { GCounting.store(true); }

void SQAStopMemoryCounting() { GCounting.store(false); }

// ---- Problem reports and exception logging ------------------------------------------------------

std::wstring SQAFormatLocation(const std::wstring& Kind, const std::wstring& Class,
                               const std::wstring& Method, const std::wstring& Detail,
                               const std::wstring& Message)
{
    try {
        // For example, Exception, TFoo, Load, x and y give: Exception occured in TFoo::Load (x)
        // "y". No line break is added; the callers do that.
        return Kind + L" occured in " + Class + L"::" + Method + L" (" + Detail + L") \"" + Message + L"\"";
    } catch (...) {
        return {};
    }
}

void SQAUnexpected(const std::wstring& Class, const std::wstring& Method, const std::wstring& Detail,
                   const std::wstring& Message)
{
    Report(L"Unexpected behavior", Class, Method, Detail, Message);
}

void SQAUnimplemented(const std::wstring& Class, const std::wstring& Method,
                      const std::wstring& Detail, const std::wstring& Message)
{
    Report(L"Unimplemented Exception", Class, Method, Detail, Message);
}

Exception SQAExceptionSafe(const std::wstring& Class, const std::wstring& Method,
                           const std::wstring& Detail, const std::wstring& Message)
{
    // Builds and records the exception but returns it, leaving the throw to the caller. It takes
    // no trace lock and shows no box, so it does not wait for a thread that is in the middle of a
    // report.
    std::wstring text = SQAFormatLocation(L"Exception", Class, Method, Detail, Message);
    try {
        if (SQAReportOutputs & sqaToLog)
            WriteMarked(text + CRLF);
        if (SQAReportOutputs & sqaToBuffer)
            BufferAppend(text + CRLF);
    } catch (...) {
    }
    return Exception(text);
}

void SQALogMemoryStatus(const std::wstring& Class, const std::wstring& Method,
                        const std::wstring& Detail, const std::wstring& Message)
{
    try {
        // Held from the snapshot to the report, so the two texts describe this snapshot and not
        // one another thread stores in between.
        TSQALock lock;
        SQASnapshotMemory();
        Report(L"Memory Status", Class, Method, Detail,
               Format(L"System[%s], Heap[%s]: %s", {SQASystemMemoryText(), SQAHeapText(), Message}));
    } catch (...) {
    }
}

void SQALogException(const TObject* Sender, const Exception* E)
{
    try {
        TSQALock lock;
        LogExceptionLocked(Sender, E);
    } catch (...) {
    }
}

void SQALogError(const std::wstring& Message)
{
    try {
        TSQALock lock;
        // An error starts at level 0, so the lines logged after it are not indented either.
        SQAIndentLevel = 0;
        SQAWriteLogFile(DateTimeToStr(NowLocal()) + L" : Error" + CRLF);
        // The error form keeps an empty message visible as a line with one space, where the
        // exception form would write nothing.
        std::wstring line = MessageLine(Message, true);
        if (!line.empty())
            SQAWriteLogFile(line);
    } catch (...) {
    }
}

void SQAFatalError(const TObject* Sender, const Exception* E)
{
    try {
        SQAIndentLevel = 0;
        SQAWriteLogFile(DateTimeToStr(NowLocal()) + L" Fatal Execution Error" + CRLF);
        SQALogException(Sender, E);
    } catch (...) {
    }
    // Stands outside the try block, so the program ends even if nothing could be logged. The trace
    // state is not destroyed by exit, so code run at exit can still log.
    std::exit(1);
}

void SQACheckObject(const void* Obj)
{
    // Decided and logged under the lock; the exception is thrown after the lock is released.
    // SQALogError enters the lock a second time, which the same thread may do.
    bool valid = false;
    {
        TSQALock lock;
        try {
            // The live-object table answers without reading memory that may be freed.
            valid = IsLiveObject(Obj) && !static_cast<const TObject*>(Obj)->ClassName().empty();
        } catch (...) {
        }
        if (!valid)
            SQALogError(Format(L"Invalid Object<%p>", {Obj}));
    }
    if (!valid)
        throw Exception(Format(L"Invalid Object<%p>", {Obj}));
}

int SQARefCount(IUnknown* Intf)
{
    if (!Intf)
        return -1;
    try {
        // AddRef returns the count including the reference just added, so 3 means 2 before the
        // call. The Release that follows restores it. COM means this number for diagnosis only.
        int n = static_cast<int>(Intf->AddRef()) - 1;
        Intf->Release();
        return n;
    } catch (...) {
        return -1;
    }
}

TSQAMessageBox SQASetMessageBox(TSQAMessageBox Hook)
{
    // Returns the hook that was in place, so a caller can put it back later; null restores the
    // plain message box.
    return GMessageBox.exchange(Hook ? Hook : &DefaultMessageBox);
}

int SQAMessageBox(const std::wstring& Text, const std::wstring& Caption, unsigned Flags)
{
    return GMessageBox.load()(Text, Caption, Flags);
}

// ---- Dump texts -----------------------------------------------------------------------------------

namespace {

// The Dump of an object that implements IVDump, or false.
bool DumpOf(const TObject* Obj, const std::wstring& Prefix, std::wstring& Text)
{
    IVDump* dump = nullptr;
    // A successful query hands over a reference, so each path below, the throwing one included,
    // has to release it.
    if (!Obj->GetInterface(IID_IVDump, reinterpret_cast<void**>(&dump)) || !dump)
        return false;
    try {
        Text = dump->Dump(Prefix);
    } catch (...) {
        dump->Release();
        throw;
    }
    dump->Release();
    return true;
}

bool ReadOrdinal(const TTypeInfo* T, const void* Data, long long& Value)
{
    if (!Data)
        return false;
    // The value is read with exactly the width and sign its type declares, so neighbouring bytes
    // are not touched. The byte 0xFF gives -1 as otSByte and 255 as otUByte.
    switch (T->OrdType) {
    case otSByte: Value = *static_cast<const int8_t*>(Data); break;
    case otUByte: Value = *static_cast<const uint8_t*>(Data); break;
    case otSWord: Value = *static_cast<const int16_t*>(Data); break;
    case otUWord: Value = *static_cast<const uint16_t*>(Data); break;
    case otSLong: Value = *static_cast<const int32_t*>(Data); break;
    case otULong: Value = *static_cast<const uint32_t*>(Data); break;
    default: return false;
    }
    return true;
}

} // namespace

std::wstring SQAPropertyText(const std::wstring& Name, const TTypeInfo* TypeInfo, const void* Data)
{
    try {
        if (!TypeInfo)
            return Format(L"%s = <Invalid Data Type>\r\n", {Name});
        long long ord = 0;
        // Ordinal values are read before the text is made, so that a missing value or an unknown
        // width is told apart from data that fails later. A set is checked here but has no form of
        // its own below and ends as an empty text.
        switch (TypeInfo->Kind) {
        case tkInteger:
        case tkChar:
        case tkEnumeration:
        case tkSet:
        case tkWChar:
            if (!ReadOrdinal(TypeInfo, Data, ord))
                return Format(L"%s = <Invalid Data Type>", {Name});
            break;
        default:
            break;
        }
        // Inside this block a thrown Exception is the way to the "<Invalid Data>" text; only when
        // that cannot be formatted either does the outer handler return an empty one.
        try {
            const wchar_t* typeName = TypeInfo->Name ? TypeInfo->Name : L"";
            switch (TypeInfo->Kind) {
            case tkInteger:
                return Format(L"%s = %d", {Name, ord});
            case tkChar: // one byte of the ANSI code page
                return Format(L"%s = %s", {Name, FromAnsi(std::string(1, static_cast<char>(ord)))});
            case tkWChar:
                return Format(L"%s = %s", {Name, std::wstring(1, static_cast<wchar_t>(ord))});
            case tkEnumeration:
                return Format(L"%s = %s", {Name, GetEnumName(TypeInfo, static_cast<int>(ord))});
            case tkFloat: {
                if (!Data)
                    throw Exception();
                switch (TypeInfo->FloatType) {
                case ftSingle: return Format(L"%s = %f", {Name, static_cast<double>(*static_cast<const float*>(Data))});
                case ftComp: return Format(L"%s = %f", {Name, static_cast<double>(*static_cast<const int64_t*>(Data))});
                // Currency is stored as a whole number of ten-thousandths: 125000 stands for 12.5.
                case ftCurr: return Format(L"%s = %m", {Name, static_cast<double>(*static_cast<const int64_t*>(Data)) / 10000.0});
                default: return Format(L"%s = %f", {Name, *static_cast<const double*>(Data)});
                }
            }
            case tkLString:
            // Both string kinds are read as std::wstring, so Data has to point to one.
            case tkWString:
                if (!Data)
                    throw Exception();
                return Format(L"%s = %s", {Name, *static_cast<const std::wstring*>(Data)});
            case tkMethod:
            case tkInterface: {
                if (!Data)
                    throw Exception();
                // A method's code address is asked of the type's own function, and counts as nil
                // when the type has none. For an interface, Data points to the interface pointer
                // itself.
                const void* p = TypeInfo->Kind == tkMethod
                                    ? (TypeInfo->MethodCode ? TypeInfo->MethodCode(Data) : nullptr)
                                    : *static_cast<IUnknown* const*>(Data);
                if (!p)
                    return Format(L"%s = %s(Nil)", {Name, typeName});
                return Format(L"%s = %s(%p)", {Name, typeName, p});
            }
            case tkVariant:
                if (!Data)
                    throw Exception();
                return Format(L"%s = %s", {Name, SQAVariantText(*static_cast<const VARIANT*>(Data))});
            case tkClass: {
                if (!Data)
                    throw Exception();
                // Data points to the variable that holds the reference, not to the object.
                const TObject* obj = *static_cast<const TObject* const*>(Data);
                if (!obj)
                    return Format(L"%s = Nil", {Name});
                // A dangling reference is not read.
                if (!IsLiveObject(obj))
                    throw Exception();
                std::wstring dump;
                // An object that can dump itself supplies the whole text; the name goes in as the
                // prefix, so it is not added again here.
                if (DumpOf(obj, Name + L" = ", dump))
                    return dump;
                return Format(L"%s = %s(%p)", {Name, obj->ClassName(), static_cast<const void*>(obj)});
            }
            default:
                return {};
            }
        } catch (...) {
            return Format(L"%s = <Invalid Data>", {Name});
        }
    } catch (...) {
        return {};
    }
}

std::wstring SQAObjectText(const std::wstring& Name, const TObject* Obj)
{
    try {
        if (!Obj)
            return Format(L"%s = Nil", {Name});
        // A dangling reference is not read: the live-object table tells.
        if (!IsLiveObject(Obj))
            return Format(L"%s = <invalid>", {Name});
        std::wstring dump;
        if (DumpOf(Obj, Name + L" = ", dump))
            return dump;
        const void* address = Obj;
        // A component is also shown with its own name in angle brackets, which tells apart several
        // objects of one class.
        if (const TComponent* c = dynamic_cast<const TComponent*>(Obj))
            return Format(L"%s = %s(%p)<%s>", {Name, Obj->ClassName(), address, c->Name()});
        return Format(L"%s = %s(%p)", {Name, Obj->ClassName(), address});
    } catch (...) {
        return {};
    }
}

std::wstring SQAVariantText(const VARIANT& V)
{
    try {
        // Tested first because converting an empty variant succeeds with an empty string, which
        // would look the same as an empty text.
        if (V.vt == VT_EMPTY)
            return L"<empty>";
        VARIANT s;
        VariantInit(&s);
        // Converts with the user's locale, so numbers look as they do elsewhere on the machine;
        // the flag gives booleans as words instead of -1 and 0. A variant with no text form gives
        // an empty result.
        if (FAILED(VariantChangeTypeEx(&s, const_cast<VARIANT*>(&V), LOCALE_USER_DEFAULT, VARIANT_ALPHABOOL, VT_BSTR)))
            return {};
        // The stored length is used, so embedded zero characters are kept; a null BSTR is a valid
        // empty string.
        std::wstring r = s.bstrVal ? std::wstring(s.bstrVal, SysStringLen(s.bstrVal)) : std::wstring();
        VariantClear(&s);
        return r;
    } catch (...) {
        return {};
    }
}

std::wstring BoolToText(bool B) { return B ? L"True" : L"False"; }

std::wstring SQAIndentText(const std::wstring& Text)
{
    try {
        return Text.empty() ? std::wstring() : SQAIndentation() + Text;
    } catch (...) {
        return {};
    }
}

std::wstring SQAIndentLine(const std::wstring& Text)
{
    try {
        return Text.empty() ? std::wstring() : SQAIndentation() + Text + CRLF;
    } catch (...) {
        return {};
    }
}

std::wstring SQAAppendLine(const std::wstring& First, const std::wstring& Second)
{
    try {
        // An empty side adds no blank line: a lone second text gets its line break but no
        // indentation, and a lone first text is returned as it is. With both, "a" and "b" at level
        // 2 give "a\r\n  b\r\n".
        if (First.empty() && Second.empty())
            return {};
        if (First.empty())
            return Second + CRLF;
        if (Second.empty())
            return First;
        return First + CRLF + SQAIndentation() + Second + CRLF;
    } catch (...) {
        return {};
    }
}

void SQALogObject(const std::wstring& Name, const TObject* Obj)
{
    if (SQAInLock() || !SQALogging)
        return;
    try {
        // The object is rendered under the lock, so SQALog calls made by its Dump are dropped. The
        // line is then written directly, because SQALog would drop it for the same reason.
        TSQALock lock;
        std::wstring text = SQAObjectText(Name, Obj);
        SQAWriteLogFile((SQAIndentLevel > 0 ? SQAIndentation() + text : SQAStampText(text)) + CRLF);
    } catch (...) {
    }
}

// ---- Configuration report pieces --------------------------------------------------------------

namespace {

// Replaceable through SQASetVersionReaders, which puts the default in place of null, so the
// callers need no test.
std::atomic<void (*)(const std::wstring&, TFileVersionInfo&)> GFileVersionReader{&ReadFileVersionInfo};
std::atomic<void (*)(const std::wstring&, TDllVersion&)> GDllVersionReader{&GetDllVersion};

// One line in the SQALog form, without its depth test: the caller holds the trace lock.
void LogPiece(const std::wstring& Text)
{
    LogOrdinary(SQAIndentLevel > 0 ? SQAIndentation() + Text : SQAStampText(Text));
}

const wchar_t* YesNo(bool B) { return B ? L"Yes" : L"No"; }

} // namespace

TSQAVersionReaders SQASetVersionReaders(const TSQAVersionReaders& Readers)
{
    // The previous readers are returned, so passing them back restores the earlier state. The two
    // are exchanged one after the other, not as one step.
    TSQAVersionReaders old;
    old.FileVersion = GFileVersionReader.exchange(Readers.FileVersion ? Readers.FileVersion : &ReadFileVersionInfo);
    old.DllVersion = GDllVersionReader.exchange(Readers.DllVersion ? Readers.DllVersion : &GetDllVersion);
    return old;
}

std::wstring SQAOSVersionText(const TDllVersion& Version)
{
    return Format(L"OS: %s  Version %d.%d, Build %d",
                  {PlatformIDName(Version.Platform), Version.Major, Version.Minor, Version.Build});
}

void SQALogAppVersion()
{
    try {
        // Held for the whole block, so lines of other threads do not fall between the heading and
        // its details.
        TSQALock lock;
        if (!SQALogging)
            return;
        // Data that cannot be read leaves empty texts and zeros.
        TFileVersionInfo info;
        try {
            GFileVersionReader.load()(ProgramPath(), info);
        } catch (...) {
            // A reader that failed may have filled in part of the data; starting afresh avoids a
            // mix of real and missing values.
            info = TFileVersionInfo{};
        }
        LogPiece(info.FileDescription + L" Version Info");
        // The heading is written at the caller's level, with a stamp when that is 0; the details
        // below are indented and so carry none.
        SQAIndent();
        try {
            LogPiece(Format(L"Signature: %.8x", {info.Signature}));
            LogPiece(L"File Version: " + info.FileVersion);
            LogPiece(Format(L"Version %d.%d, Release %d, Build %d", {info.Major, info.Minor, info.Release, info.Build}));
            LogPiece(L"Internal Name: " + info.InternalName);
            LogPiece(L"Copyright: " + info.LegalCopyright);
            LogPiece(L"Product Version: " + info.ProductVersion);
            LogPiece(L"Product Description: " + info.ProductDescription);
            LogPiece(std::wstring(L"DebugInfo: ") + YesNo(info.DebugInfo));
            LogPiece(std::wstring(L"Prerelease Build: ") + YesNo(info.Prerelease));
            LogPiece(std::wstring(L"Private Build: ") + YesNo(info.PrivateBuild));
            LogPiece(std::wstring(L"Special Build: ") + YesNo(info.SpecialBuild));
        } catch (...) {
        }
        // Outside the inner try block, so the level is restored even if one of the detail lines
        // fails.
        SQAOutdent();
    } catch (...) {
    }
}

void SQALogOSVersion()
{
    try {
        TSQALock lock;
        // LogPiece tests the switch again through LogOrdinary; the test here saves making the text
        // for nothing.
        if (SQALogging)
            LogPiece(SQAOSVersionText(OSVersion));
    } catch (...) {
    }
}

void SQALogDisplay()
{
    try {
        TSQALock lock;
        if (SQALogging)
            LogPiece(Format(L"System Display: Colors: %d MaxX: %d MaxY: %d Hdpi: %d Vdpi: %d",
                            {ScreenMetrics.ColorDepth, ScreenMetrics.Width, ScreenMetrics.Height,
                             ScreenMetrics.PixelsPerInchX, ScreenMetrics.PixelsPerInchY}));
    } catch (...) {
    }
}

void SQALogDllVersion(const std::wstring& Name)
{
    try {
        TSQALock lock;
        if (!SQALogging)
            return;
        TDllVersion v;
        try {
            GDllVersionReader.load()(Name, v);
        } catch (...) {
            // As with the program's version, a failed reader leaves zeros, and the line is still
            // written so that the log shows the library was asked for.
            v = TDllVersion{};
        }
        // Reuses the system version text, so the line contains its "OS:" label after the library
        // name.
        LogPiece(Format(L"DLL: %s %s", {Name, SQAOSVersionText(v)}));
    } catch (...) {
    }
}
