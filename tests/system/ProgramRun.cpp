/*
 * Drives another program from outside: starts it with an adjusted environment, finds and reads its
 * windows by process id, posts clicks to them, and exchanges single lines with it over a named
 * pipe. Around that stand helpers for paths, files, text conversion, screenshots and the registry.
 * Waits on the program go through polling with a time-out, so a program that hangs or dies yields
 * a false, null or fixed text result. Window searches hand a small struct or vector to an
 * enumeration callback through its LPARAM. Failures are reported by return value, and the helpers
 * with no result drop them.
 */
#include "ProgramRun.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace systemrun {

// The path is built from text alone, so the file need not exist. With the test in C:\t\bin,
// "../app/x.exe" first becomes C:\t\bin\..\app\x.exe, and GetFullPathNameW folds that to
// C:\t\app\x.exe.
std::wstring BesideTest(const std::wstring& Relative)
{
    wchar_t self[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    std::wstring folder(self);
    // The +1 keeps the separator, so Relative can be appended directly.
    folder.resize(folder.find_last_of(L"\\/") + 1);
    std::wstring joined = folder + Relative;
    std::replace(joined.begin(), joined.end(), L'/', L'\\');
    wchar_t full[MAX_PATH * 4] = {};
    DWORD n = GetFullPathNameW(joined.c_str(), MAX_PATH * 4, full, nullptr);
    return n ? std::wstring(full, n) : joined;
}

std::wstring JoinPath(const std::wstring& Folder, const std::wstring& Name)
{
    // An empty folder gives the bare name, not a path from the drive's root, and a trailing
    // backslash is not doubled.
    if (Folder.empty() || Folder.back() == L'\\')
        return Folder + Name;
    return Folder + L"\\" + Name;
}

bool FileExists(const std::wstring& Path)
{
    DWORD a = GetFileAttributesW(Path.c_str());
    // The invalid value has all bits set, the directory bit included, so it is ruled out by
    // itself. A folder counts as no file.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Returns the raw bytes with no line-end or code page conversion. A file that cannot be opened
// gives the same empty string as an empty file; use FileExists where the difference matters.
std::string ReadFileBytes(const std::wstring& Path)
{
    // Shared for writing: the program keeps its log open between lines.
    HANDLE f = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return {};
    std::string out;
    char buf[65536];
    DWORD got = 0;
    // At the end of a file ReadFile succeeds with zero bytes, so both that and a failure end the
    // loop. What was read before a failure is still returned.
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0)
        out.append(buf, got);
    CloseHandle(f);
    return out;
}

// Replaces any earlier content. A write that stores fewer bytes than asked counts as a failure.
bool WriteFileBytes(const std::wstring& Path, const std::string& Bytes)
{
    HANDLE f = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD w = 0;
    bool ok = WriteFile(f, Bytes.data(), static_cast<DWORD>(Bytes.size()), &w, nullptr) && w == Bytes.size();
    CloseHandle(f);
    return ok;
}

// FALSE lets the copy replace an existing file.
bool CopyOneFile(const std::wstring& From, const std::wstring& To) { return CopyFileW(From.c_str(), To.c_str(), FALSE); }

// Merges into an existing target: files of the same name are replaced, others there stay. The
// error_code overload turns file system errors into a false result instead of an exception.
bool CopyFolder(const std::wstring& From, const std::wstring& To)
{
    std::error_code ec;
    std::filesystem::copy(std::filesystem::path(From), std::filesystem::path(To),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                          ec);
    return !ec;
}

void RemoveTree(const std::wstring& Path)
{
    // The error is dropped on purpose: a path that is not there is no failure for a clean-up.
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(Path), ec);
}

std::vector<std::wstring> ListFolder(const std::wstring& Folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(JoinPath(Folder, L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (wcscmp(fd.cFileName, L".") && wcscmp(fd.cFileName, L".."))
            names.push_back(fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    // The file system sets the order of enumeration, so sorting makes the result the same from run
    // to run.
    std::sort(names.begin(), names.end());
    return names;
}

// Blank lines are kept, but a final line end adds no empty line: "a\r\n\r\nb\r\n" gives "a", ""
// and "b".
std::vector<std::string> ReadLines(const std::wstring& Path)
{
    std::vector<std::string> lines;
    std::string all = ReadFileBytes(Path);
    size_t start = 0;
    while (start < all.size()) {
        size_t nl = all.find('\n', start);
        std::string line = all.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return lines;
}

std::wstring Utf16(const std::string& Text)
{
    // The first call measures, the second fills. The length is passed explicitly, so no terminator
    // is counted in the result, and empty text gives n = 0 and an empty string.
    int n = MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), w.data(), n);
    return w;
}

std::string Utf8(const std::wstring& Text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// Items are separated by tabs, each as id;flags;path. "ok 7;C;&View|Read" gives Id 7, Flags "C",
// Path "&View|Read", Caption "Read" and Parent "&View". An answer that does not begin with "ok "
// gives an empty list.
std::vector<TMenuEntry> ParseMenus(const std::wstring& Answer)
{
    std::vector<TMenuEntry> out;
    std::wstring body = Answer.rfind(L"ok ", 0) == 0 ? Answer.substr(3) : std::wstring();
    size_t start = 0;
    while (start < body.size()) {
        size_t tab = body.find(L'\t', start);
        std::wstring item = body.substr(start, tab == std::wstring::npos ? std::wstring::npos : tab - start);
        // Moves on before the item is checked, so that the continue below cannot loop on a
        // malformed item.
        start = tab == std::wstring::npos ? body.size() : tab + 1;
        size_t a = item.find(L';');
        // When the first semicolon is missing, b takes npos from a, so one test below catches both
        // cases. Later semicolons stay part of the path.
        size_t b = a == std::wstring::npos ? a : item.find(L';', a + 1);
        if (b == std::wstring::npos)
            continue;
        TMenuEntry e;
        e.Id = static_cast<UINT>(_wtoi(item.substr(0, a).c_str()));
        e.Flags = item.substr(a + 1, b - a - 1);
        e.Path = item.substr(b + 1);
        size_t bar = e.Path.rfind(L'|');
        e.Caption = bar == std::wstring::npos ? e.Path : e.Path.substr(bar + 1);
        e.Parent = bar == std::wstring::npos ? std::wstring() : e.Path.substr(0, bar);
        out.push_back(e);
    }
    return out;
}

// ---- Processes and windows ---------------------------------------------------------------------

TProgram::~TProgram()
{
    // No started program outlives its object. Kill still needs the handle, so closing it comes
    // last.
    if (FProcess) {
        if (Running())
            Kill();
        CloseHandle(FProcess);
    }
}

bool TProgram::Start(const std::wstring& Exe, const std::wstring& Arguments,
                     const std::map<std::wstring, std::wstring>& Environment)
{
    // The environment block: this process's, with the given changes.
    std::map<std::wstring, std::wstring, bool (*)(const std::wstring&, const std::wstring&)> vars(
        [](const std::wstring& A, const std::wstring& B) { return _wcsicmp(A.c_str(), B.c_str()) < 0; });
    wchar_t* env = GetEnvironmentStringsW();
    // The block is a run of null-terminated strings ended by an empty one. The map compares names
    // without regard to case, as Windows does, so a change given for "path" replaces an inherited
    // "Path".
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
        std::wstring line(p);
        // Searching from index 1 keeps the hidden entries for each drive's current folder, whose
        // names begin with an equals sign: "=C:=C:\work" splits at index 3 into "=C:" and
        // "C:\work".
        size_t eq = line.find(L'=', 1);
        if (eq != std::wstring::npos)
            vars[line.substr(0, eq)] = line.substr(eq + 1);
    }
    FreeEnvironmentStringsW(env);
    for (const auto& [name, value] : Environment) {
        if (value.empty())
            vars.erase(name);
        else
            vars[name] = value;
    }
    std::wstring block;
    for (const auto& [name, value] : vars)
        block += name + L"=" + value + L'\0';
    // The extra null ends the block, after the null that ends the last entry.
    block += L'\0';

    std::wstring command = L"\"" + Exe + L"\"" + (Arguments.empty() ? L"" : L" " + Arguments);
    // The program starts in its own folder, whatever the test's current folder is. Exe is expected
    // with backslashes, as BesideTest and JoinPath give it.
    std::wstring folder = Exe.substr(0, Exe.find_last_of(L'\\'));
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer. The
    // Unicode flag is required because the block holds wide characters.
    if (!CreateProcessW(Exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        block.data(), folder.c_str(), &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    // While this handle is open Windows does not give the process id to another process, so window
    // searches by FPid cannot hit a stranger.
    FProcess = pi.hProcess;
    FPid = pi.dwProcessId;
    return true;
}

// A wait of zero only asks for the state: a process handle is signalled once the process has
// ended, so a time-out means it still runs.
bool TProgram::Running() const { return FProcess && WaitForSingleObject(FProcess, 0) == WAIT_TIMEOUT; }

bool TProgram::WaitExit(DWORD TimeoutMs, DWORD& ExitCode)
{
    ExitCode = STILL_ACTIVE;
    if (!FProcess)
        return false;
    // Polls through WaitFor instead of one long wait, so this thread's messages are handled
    // meanwhile. ExitCode stays STILL_ACTIVE when the time runs out.
    bool ended = WaitFor([&] { return WaitForSingleObject(FProcess, 0) == WAIT_OBJECT_0; }, TimeoutMs);
    if (ended)
        GetExitCodeProcess(FProcess, &ExitCode);
    return ended;
}

void TProgram::Kill()
{
    if (FProcess && Running()) {
        TerminateProcess(FProcess, 99);
        // TerminateProcess returns before the process is gone; waiting lets its files and windows
        // go before the caller continues.
        WaitForSingleObject(FProcess, 5000);
    }
}

namespace {
// Carries the search into the callback and the result out. Prefix may point at the caller's string
// because EnumWindows returns only after the last callback.
struct TTopSearch {
    DWORD Pid;
    const std::wstring* Prefix;
    HWND Found;
};

BOOL CALLBACK MatchTopWindow(HWND Wnd, LPARAM P)
{
    auto* s = reinterpret_cast<TTopSearch*>(P);
    DWORD pid = 0;
    GetWindowThreadProcessId(Wnd, &pid);
    // TRUE continues the enumeration. Testing the process first means other programs' windows are
    // never sent a message for their text.
    if (pid != s->Pid || !IsWindowVisible(Wnd))
        return TRUE;
    // Searching backwards from position 0 tests for a prefix. An empty prefix matches the first
    // visible window of the process.
    if (WindowText(Wnd).rfind(*s->Prefix, 0) == 0) {
        s->Found = Wnd;
        return FALSE;
    }
    return TRUE;
}
} // namespace

HWND TProgram::FindTopWindow(const std::wstring& CaptionPrefix) const
{
    TTopSearch s{FPid, &CaptionPrefix, nullptr};
    EnumWindows(MatchTopWindow, reinterpret_cast<LPARAM>(&s));
    return s.Found;
}

HWND TProgram::WaitTopWindow(const std::wstring& CaptionPrefix, DWORD TimeoutMs) const
{
    HWND found = nullptr;
    // Also stops when the process has ended, so a crash at start-up gives null at once instead of
    // after the whole time-out.
    WaitFor([&] { return (found = FindTopWindow(CaptionPrefix)) != nullptr || !Running(); }, TimeoutMs);
    return found;
}

namespace {
struct TWindowList {
    DWORD Pid;
    std::vector<HWND> Found;
};

BOOL CALLBACK CollectTopWindow(HWND Wnd, LPARAM P)
{
    auto* l = reinterpret_cast<TWindowList*>(P);
    DWORD pid = 0;
    GetWindowThreadProcessId(Wnd, &pid);
    // Hidden windows are collected too: Describe reports them, while Boxes filters them out.
    if (pid == l->Pid)
        l->Found.push_back(Wnd);
    return TRUE;
}

BOOL CALLBACK CollectChild(HWND Wnd, LPARAM P)
{
    reinterpret_cast<std::vector<std::pair<HWND, std::wstring>>*>(P)->push_back({Wnd, WindowText(Wnd)});
    return TRUE;
}

std::vector<HWND> TopWindows(DWORD Pid)
{
    TWindowList list{Pid, {}};
    EnumWindows(CollectTopWindow, reinterpret_cast<LPARAM>(&list));
    return list.Found;
}
} // namespace

std::vector<HWND> TProgram::Boxes() const
{
    std::vector<HWND> boxes;
    for (HWND w : TopWindows(FPid))
        if (IsWindowVisible(w) && ClassOf(w) == L"#32770")
            boxes.push_back(w);
    return boxes;
}

// One line for each window, for example: [#32770] "Save" visible: Save / OK. The caption appears
// twice for a dialog box, because BoxText starts with it.
std::wstring TProgram::Describe() const
{
    std::wstring out;
    for (HWND w : TopWindows(FPid)) {
        out += L"[" + ClassOf(w) + L"] \"" + WindowText(w) + L"\"" + (IsWindowVisible(w) ? L" visible" : L"");
        if (ClassOf(w) == L"#32770")
            out += L": " + BoxText(w);
        out += L"\n";
    }
    return out;
}

std::wstring ClassOf(HWND Wnd)
{
    wchar_t cls[256] = {};
    GetClassNameW(Wnd, cls, 256);
    return cls;
}

std::wstring BoxText(HWND Box)
{
    std::wstring out = WindowText(Box);
    for (const auto& [wnd, text] : Children(Box))
        if (!text.empty())
            out += L" / " + text;
    return out;
}

// Sends WM_GETTEXT itself because GetWindowTextW does not fetch the text of a control in another
// process. At most 1023 characters come back, and a window that does not answer within 5 seconds
// gives empty text.
std::wstring WindowText(HWND Wnd)
{
    wchar_t text[1024] = {};
    DWORD_PTR got = 0;
    // A window of a busy program must not hang the test.
    if (!SendMessageTimeoutW(Wnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &got))
        return {};
    return text;
}

std::vector<std::pair<HWND, std::wstring>> Children(HWND Parent)
{
    std::vector<std::pair<HWND, std::wstring>> all;
    EnumChildWindows(Parent, CollectChild, reinterpret_cast<LPARAM>(&all));
    return all;
}

// The text must match exactly, the & of a shortcut included, so "Cancel" does not find "&Cancel".
// The class is compared without regard to case, and the first match in enumeration order wins.
HWND FindChild(HWND Parent, const std::wstring& Text, const std::wstring& Class)
{
    for (const auto& [wnd, text] : Children(Parent)) {
        if (text != Text)
            continue;
        if (!Class.empty()) {
            wchar_t cls[256] = {};
            GetClassNameW(wnd, cls, 256);
            if (_wcsicmp(cls, Class.c_str()) != 0)
                continue;
        }
        return wnd;
    }
    return nullptr;
}

void ClickWindow(HWND Wnd)
{
    RECT r = {};
    GetClientRect(Wnd, &r);
    // The point is relative to the window's client area: 80 x 24 gives (40, 12). The messages are
    // posted, not sent, so a click that opens a modal dialog does not block the test.
    LPARAM at = MAKELPARAM((r.right - r.left) / 2, (r.bottom - r.top) / 2);
    PostMessageW(Wnd, WM_MOUSEMOVE, 0, at);
    PostMessageW(Wnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(Wnd, WM_LBUTTONUP, 0, at);
}

// ---- Driver pipe ---------------------------------------------------------------------------------

std::wstring TDriverPipe::Ask(const std::wstring& Request, DWORD TimeoutMs)
{
    // One time budget covers connecting, writing and reading. Each request opens a connection of
    // its own. Unsigned subtraction keeps the elapsed time right when the tick count wraps.
    DWORD start = GetTickCount();
    HANDLE pipe = INVALID_HANDLE_VALUE;
    while (pipe == INVALID_HANDLE_VALUE) {
        // Opened for overlapped use so that reads and writes can be given a time limit.
        pipe = CreateFileW(FName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        if (GetTickCount() - start >= TimeoutMs)
            return L"no pipe";
        Sleep(50);
    }
    std::string out = Utf8(Request) + "\n";
    OVERLAPPED ov = {};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::wstring answer = L"timeout";
    // The common second half of a write or read: accepts one that finished at once or is pending,
    // then waits for it within the time left.
    auto io = [&](BOOL Started, DWORD& Bytes) -> bool {
        if (!Started && GetLastError() != ERROR_IO_PENDING)
            return false;
        // Stops at zero, because an unsigned difference below it would become a very long wait.
        // With TimeoutMs 2000, 1500 ms gone leaves 500, and 2100 ms gone leaves 0.
        DWORD left = TimeoutMs > GetTickCount() - start ? TimeoutMs - (GetTickCount() - start) : 0;
        if (WaitForSingleObject(ov.hEvent, left) != WAIT_OBJECT_0) {
            CancelIo(pipe);
            return false;
        }
        return GetOverlappedResult(pipe, &ov, &Bytes, FALSE) != FALSE;
    };
    DWORD bytes = 0;
    if (io(WriteFile(pipe, out.data(), static_cast<DWORD>(out.size()), nullptr, &ov), bytes)) {
        std::string got;
        for (;;) {
            char buf[8192];
            ResetEvent(ov.hEvent);
            bytes = 0;
            // A pipe closed before a whole line arrived also ends here, and the answer is then
            // still "timeout".
            if (!io(ReadFile(pipe, buf, sizeof buf, nullptr, &ov), bytes) || bytes == 0)
                break;
            got.append(buf, bytes);
            size_t nl = got.find('\n');
            if (nl != std::string::npos) {
                // A line may arrive in several reads. Converting it only when complete keeps a
                // UTF-8 character split between two reads whole.
                answer = Utf16(got.substr(0, nl));
                break;
            }
        }
    }
    CloseHandle(ov.hEvent);
    CloseHandle(pipe);
    return answer;
}

bool TDriverPipe::WaitReady(DWORD TimeoutMs)
{
    DWORD start = GetTickCount();
    while (GetTickCount() - start < TimeoutMs) {
        // An "err" answer does not count as ready. A single try may take 5 seconds, so the call
        // can last that much longer than TimeoutMs.
        if (Ask(L"menus", 5000).rfind(L"ok", 0) == 0)
            return true;
        Sleep(100);
    }
    return false;
}

// ---- Screenshots ---------------------------------------------------------------------------------

#ifdef TK_XSCREEN_PY
bool Screenshot(const std::wstring& Name, HWND Window, DWORD TimeoutMs)
{
    // The script and the folder are Unix paths; the folder is drive Z: to us.
    std::wstring folder = Utf16(TK_SCREENSHOT_DIR);
    std::wstring file = folder + L"/" + Name;
    std::wstring winFile = L"Z:" + file;
    std::replace(winFile.begin(), winFile.end(), L'/', L'\\');
    // A picture from an earlier run would satisfy the wait below at once.
    DeleteFileW(winFile.c_str());
    wchar_t display[64] = {};
    if (!GetEnvironmentVariableW(L"DISPLAY", display, 64))
        return false;
    std::wstring command = L"\"" + Utf16(TK_PYTHON3) + L"\" \"" + Utf16(TK_XSCREEN_PY) + L"\" " + display + L" \"" +
                           file + L"\"";
    RECT r = {};
    // The rectangle is passed as left, top, width and height; without it the script gets no area.
    if (Window && GetWindowRect(Window, &r))
        command += L" " + std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" " +
                   std::to_wstring(r.right - r.left) + L" " + std::to_wstring(r.bottom - r.top);
    // Wine starts a Unix program from a Unix path but gives no handle to it:
    // the script writes its picture under a temporary name and renames it.
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    if (pi.hProcess)
        CloseHandle(pi.hProcess);
    if (pi.hThread)
        CloseHandle(pi.hThread);
    // The script's rename makes the file appear complete, so its existence is enough to end the
    // wait.
    return WaitFor([&] { return FileExists(winFile); }, TimeoutMs, 100);
}
#endif

// ---- Registry ------------------------------------------------------------------------------------

bool SetRegString(HKEY Root, const std::wstring& Key, const std::wstring& Name, const std::wstring& Value)
{
    HKEY k = nullptr;
    if (RegCreateKeyExW(Root, Key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    // A null name sets the key's default value. The size is in bytes and includes the terminator:
    // "Apartment" takes (9 + 1) * 2 = 20.
    LONG rc = RegSetValueExW(k, Name.empty() ? nullptr : Name.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(Value.c_str()),
                             static_cast<DWORD>((Value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    return rc == ERROR_SUCCESS;
}

// False also when the key exists but may not be read.
bool KeyExists(HKEY Root, const std::wstring& Key)
{
    HKEY k = nullptr;
    if (RegOpenKeyExW(Root, Key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

// Results are ignored, so a missing key is no error. The second call removes the key itself if the
// first left it.
void DeleteKeyTree(HKEY Root, const std::wstring& Key) { RegDeleteTreeW(Root, Key.c_str()), RegDeleteKeyW(Root, Key.c_str()); }

void DeleteRegValue(HKEY Root, const std::wstring& Key, const std::wstring& Name)
{
    HKEY k = nullptr;
    if (RegOpenKeyExW(Root, Key.c_str(), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS)
        return;
    RegDeleteValueW(k, Name.c_str());
    RegCloseKey(k);
}

// To must not be From or lie inside it, because To is deleted before the copy.
bool MoveKeyTree(HKEY Root, const std::wstring& From, const std::wstring& To)
{
    HKEY src = nullptr;
    // Checked before anything is deleted: with no source, an existing To stays as it is.
    if (RegOpenKeyExW(Root, From.c_str(), 0, KEY_READ, &src) != ERROR_SUCCESS)
        return false;
    // RegCopyTreeW merges into what is there, so old values of To would otherwise survive.
    DeleteKeyTree(Root, To);
    HKEY dst = nullptr;
    bool ok = RegCreateKeyExW(Root, To.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &dst, nullptr) ==
                  ERROR_SUCCESS &&
              RegCopyTreeW(src, nullptr, dst) == ERROR_SUCCESS;
    if (dst)
        RegCloseKey(dst);
    RegCloseKey(src);
    // The source goes only after a complete copy, so a failed move loses nothing of it.
    if (ok)
        DeleteKeyTree(Root, From);
    return ok;
}

} // namespace systemrun
