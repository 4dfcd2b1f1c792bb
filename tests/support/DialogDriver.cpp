#include "support/DialogDriver.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>

#include <deque>
#include <vector>

namespace DialogDriver {

namespace {

struct TStep {
    std::function<HWND()> Find;
    std::function<void(HWND)> Action;
    DWORD Deadline;
};

std::deque<TStep> Steps;
UINT_PTR Timer = 0;
bool Running = false;
// The window the last step acted on: it must go within the time-out once no
// step is left, else the test fails and the dialogs are cancelled.
HWND Watched = nullptr;
DWORD WatchDeadline = 0;
const DWORD WatchTime = 5000;

struct TFind {
    std::wstring Caption;
    HWND Found;
};

BOOL CALLBACK FindOne(HWND Wnd, LPARAM Data)
{
    auto* f = reinterpret_cast<TFind*>(Data);
    wchar_t cls[16] = {};
    GetClassNameW(Wnd, cls, 16);
    if (!IsWindowVisible(Wnd) || wcscmp(cls, L"#32770") != 0)
        return TRUE;
    if (!f->Caption.empty() && GetText(Wnd) != f->Caption)
        return TRUE;
    f->Found = Wnd;
    return FALSE;
}

BOOL CALLBACK CancelOne(HWND Wnd, LPARAM)
{
    wchar_t cls[16] = {};
    GetClassNameW(Wnd, cls, 16);
    if (IsWindowVisible(Wnd) && wcscmp(cls, L"#32770") == 0)
        PostMessageW(Wnd, WM_COMMAND, IDCANCEL, 0);
    return TRUE;
}

void StopTimer()
{
    if (Timer) {
        KillTimer(nullptr, Timer);
        Timer = 0;
    }
}

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
{
    if (Running)
        return; // an action's own modal loop dispatches the timer too
    if (Steps.empty()) {
        if (Watched && IsWindow(Watched) && IsWindowVisible(Watched)) {
            if (static_cast<LONG>(GetTickCount() - WatchDeadline) > 0) {
                ADD_FAILURE() << "the dialog did not end after the last step";
                Watched = nullptr;
                StopTimer();
                EnumThreadWindows(GetCurrentThreadId(), CancelOne, 0);
            }
            return;
        }
        Watched = nullptr;
        StopTimer();
        return;
    }
    TStep& s = Steps.front();
    if (HWND w = s.Find()) {
        auto action = std::move(s.Action);
        Steps.pop_front();
        if (!Steps.empty())
            Steps.front().Deadline = GetTickCount() + (Steps.front().Deadline);
        Running = true;
        Watched = w;
        action(w);
        Running = false;
        WatchDeadline = GetTickCount() + WatchTime;
    } else if (static_cast<LONG>(GetTickCount() - s.Deadline) > 0) {
        ADD_FAILURE() << "a dialog step timed out; " << Steps.size() << " step(s) left";
        Steps.clear();
        StopTimer();
        EnumThreadWindows(GetCurrentThreadId(), CancelOne, 0);
    }
}

} // namespace

HWND FindDialog(const std::wstring& Caption)
{
    TFind f{Caption, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), FindOne, reinterpret_cast<LPARAM>(&f));
    return f.Found;
}

void When(std::function<HWND()> Find, std::function<void(HWND)> Action, int TimeoutMs)
{
    // The first step's deadline counts from now, a later one's from when the
    // step before it ran (kept as a duration until then).
    DWORD d = Steps.empty() ? GetTickCount() + static_cast<DWORD>(TimeoutMs) : static_cast<DWORD>(TimeoutMs);
    Steps.push_back({std::move(Find), std::move(Action), d});
    if (!Timer)
        Timer = SetTimer(nullptr, 0, 10, Tick);
}

void WhenDialog(const std::wstring& Caption, std::function<void(HWND)> Action, int TimeoutMs)
{
    When([Caption] { return FindDialog(Caption); }, std::move(Action), TimeoutMs);
}

int Reset()
{
    int n = static_cast<int>(Steps.size());
    Steps.clear();
    Watched = nullptr;
    StopTimer();
    return n;
}

int Pending() { return static_cast<int>(Steps.size()); }

void PressKey(WPARAM Key, HWND Wnd)
{
    // The focused control; when the thread's window is not active (another test
    // process may hold the activation) the first control of the dialog acted on.
    HWND to = Wnd ? Wnd : GetFocus();
    if (!to && Watched)
        to = GetNextDlgTabItem(Watched, nullptr, FALSE);
    PostMessageW(to, WM_KEYDOWN, Key, 1);
    PostMessageW(to, WM_KEYUP, Key, static_cast<LPARAM>(0xC0000001u));
}

// Posted: a click that opens a modal window of its own must not hold up the steps.
void Click(HWND Button) { PostMessageW(Button, BM_CLICK, 0, 0); }

void SetText(HWND Wnd, const std::wstring& Text) { SendMessageW(Wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Text.c_str())); }

std::wstring GetText(HWND Wnd)
{
    int n = GetWindowTextLengthW(Wnd);
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    s.resize(static_cast<size_t>(GetWindowTextW(Wnd, s.data(), n + 1)));
    return s;
}

} // namespace DialogDriver

namespace DialogDriver {

std::wstring FileDialogFolder(HWND FileDialog)
{
    wchar_t buf[MAX_PATH * 2] = {};
    SendMessageW(FileDialog, CDM_GETFOLDERPATH, MAX_PATH * 2, reinterpret_cast<LPARAM>(buf));
    return buf;
}

void ChooseFile(HWND FileDialog, const std::wstring& Name)
{
    // The file-name field is edt1 or the combo cmb13, by the dialog's version.
    SendMessageW(FileDialog, CDM_SETCONTROLTEXT, edt1, reinterpret_cast<LPARAM>(Name.c_str()));
    SendMessageW(FileDialog, CDM_SETCONTROLTEXT, cmb13, reinterpret_cast<LPARAM>(Name.c_str()));
    Click(GetDlgItem(FileDialog, IDOK));
}

} // namespace DialogDriver

namespace DialogDriver {

namespace {

BOOL CALLBACK FindTree(HWND Wnd, LPARAM Data)
{
    wchar_t cls[32] = {};
    GetClassNameW(Wnd, cls, 32);
    if (lstrcmpiW(cls, WC_TREEVIEWW) != 0)
        return TRUE;
    *reinterpret_cast<HWND*>(Data) = Wnd;
    return FALSE;
}

} // namespace

HWND FindFolderDialog(const std::wstring& Caption, const std::wstring& Leaf)
{
    HWND dlg = FindDialog(Caption);
    HWND tree = nullptr;
    if (dlg)
        EnumChildWindows(dlg, FindTree, reinterpret_cast<LPARAM>(&tree));
    if (!tree)
        return nullptr;
    auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (!item)
        return nullptr;
    wchar_t text[MAX_PATH] = {};
    TVITEMW tv{};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = text;
    tv.cchTextMax = MAX_PATH;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
    return lstrcmpiW(text, Leaf.c_str()) == 0 ? dlg : nullptr;
}

} // namespace DialogDriver
