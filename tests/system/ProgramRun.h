// Whole-program runs: an installed copy of Tomekeep.exe started in the test
// prefix and driven from outside as a user would (windows, menus, buttons,
// keys, the command line), with the driver extension's pipe where no menu
// reaches. Every wait has a time-out; nothing here calls the program's code.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace systemrun {

// Absolute path of a file given relative to this test program's folder.
std::wstring BesideTest(const std::wstring& Relative);
std::wstring JoinPath(const std::wstring& Folder, const std::wstring& Name);
bool FileExists(const std::wstring& Path);
std::string ReadFileBytes(const std::wstring& Path);
bool WriteFileBytes(const std::wstring& Path, const std::string& Bytes);
bool CopyOneFile(const std::wstring& From, const std::wstring& To);
bool CopyFolder(const std::wstring& From, const std::wstring& To); // with everything below it
void RemoveTree(const std::wstring& Path);
std::vector<std::wstring> ListFolder(const std::wstring& Folder); // names, without "." and ".."
std::vector<std::string> ReadLines(const std::wstring& Path);     // lines without CR LF
std::wstring Utf16(const std::string& Text);
std::string Utf8(const std::wstring& Text);

// Waits until Done() is true or the time-out passes; pumps this thread's messages.
template <class F> bool WaitFor(F Done, DWORD TimeoutMs, DWORD StepMs = 50)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (Done())
            return true;
        if (GetTickCount() - start >= TimeoutMs)
            return false;
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        Sleep(StepMs);
    }
}

// One menu item as the driver reports it.
struct TMenuEntry {
    UINT Id = 0;
    std::wstring Flags;   // D disabled, C checked, S separator, P sub-menu
    std::wstring Path;    // captions joined by "|"
    std::wstring Caption; // the last caption
    std::wstring Parent;  // the path without the last caption
};
std::vector<TMenuEntry> ParseMenus(const std::wstring& Answer);

// A started program: its process and its windows.
class TProgram {
public:
    TProgram() = default;
    ~TProgram();
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    // Starts Exe with the arguments (already quoted as needed) and these
    // environment variables added to (or, with an empty value, removed from)
    // this process's environment.
    bool Start(const std::wstring& Exe, const std::wstring& Arguments,
               const std::map<std::wstring, std::wstring>& Environment);
    DWORD Pid() const { return FPid; }
    HANDLE Process() const { return FProcess; }
    bool Running() const;
    // Waits for the end; false when it does not come in time.
    bool WaitExit(DWORD TimeoutMs, DWORD& ExitCode);
    // Ends a process that did not end by itself (only this run's own).
    void Kill();

    // The visible top-level window of the process whose caption starts with Prefix.
    HWND FindTopWindow(const std::wstring& CaptionPrefix) const;
    HWND WaitTopWindow(const std::wstring& CaptionPrefix, DWORD TimeoutMs) const;
    // The visible dialog boxes of the process (class #32770).
    std::vector<HWND> Boxes() const;
    // Its top-level windows, for a failure message: class, caption, visibility,
    // and the texts inside dialog boxes.
    std::wstring Describe() const;

private:
    HANDLE FProcess = nullptr;
    DWORD FPid = 0;
};

std::wstring WindowText(HWND Wnd);
std::wstring ClassOf(HWND Wnd);
// A box's caption and texts joined by " / ".
std::wstring BoxText(HWND Box);
// A descendant window of Parent whose text is Text (and whose class is Class when given).
HWND FindChild(HWND Parent, const std::wstring& Text, const std::wstring& Class = L"");
// All descendant windows of Parent with their texts.
std::vector<std::pair<HWND, std::wstring>> Children(HWND Parent);
// A click at the middle of a window, as the mouse gives it.
void ClickWindow(HWND Wnd);

// Client of the driver extension's pipe: one request, one answer line.
class TDriverPipe {
public:
    explicit TDriverPipe(std::wstring Name) : FName(std::move(Name)) {}
    const std::wstring& Name() const { return FName; }
    // The answer line ("ok ..." or "err ..."), or "timeout"/"no pipe".
    std::wstring Ask(const std::wstring& Request, DWORD TimeoutMs = 20000);
    // Waits until the pipe answers at all.
    bool WaitReady(DWORD TimeoutMs);

private:
    std::wstring FName;
};

// A screenshot of the display (or of a window's rectangle on it), written by
// the screenshot script from outside the program; waits for the file.
bool Screenshot(const std::wstring& Name, HWND Window = nullptr, DWORD TimeoutMs = 30000);

// Registry helpers for the prefix's own HKEY_CURRENT_USER and HKEY_CLASSES_ROOT.
bool SetRegString(HKEY Root, const std::wstring& Key, const std::wstring& Name, const std::wstring& Value);
bool KeyExists(HKEY Root, const std::wstring& Key);
void DeleteKeyTree(HKEY Root, const std::wstring& Key);
void DeleteRegValue(HKEY Root, const std::wstring& Key, const std::wstring& Name);
// Moves a key tree to another name (copy, then delete); false when there is none.
bool MoveKeyTree(HKEY Root, const std::wstring& From, const std::wstring& To);

} // namespace systemrun
