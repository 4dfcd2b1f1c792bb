// Drives modal windows in tests: steps queued before a modal call run on the
// GUI thread from a thread timer (the modal loops dispatch it) once the window
// they wait for is shown, and act on it through ordinary window messages.
// A step whose window does not appear within the time-out fails the test and
// cancels every dialog of the thread, so a test never hangs.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace DialogDriver {

// A visible top-level dialog (#32770) of this thread with that caption; any such
// dialog when Caption is empty. Null when there is none.
HWND FindDialog(const std::wstring& Caption = L"");

// When Find answers a window, Action runs with it (then the next step waits).
void When(std::function<HWND()> Find, std::function<void(HWND)> Action, int TimeoutMs = 5000);
// When the dialog with that caption is shown.
void WhenDialog(const std::wstring& Caption, std::function<void(HWND)> Action, int TimeoutMs = 5000);
// Forgets the steps not yet run; answers how many there were.
int Reset();
// Steps queued and not yet run.
int Pending();

// Keys as the user presses them: WM_KEYDOWN and WM_KEYUP posted to the window
// that has the focus (or to Wnd when it is given).
void PressKey(WPARAM Key, HWND Wnd = nullptr);
// A click on a button (BM_CLICK, posted).
void Click(HWND Button);
void SetText(HWND Wnd, const std::wstring& Text);
// The system's open-file dialog: the folder it shows, and a file name typed into
// it and accepted.
std::wstring FileDialogFolder(HWND FileDialog);
void ChooseFile(HWND FileDialog, const std::wstring& Name);
// The shell's folder dialog with that caption once its tree shows the folder
// named Leaf selected (the tree fills after the dialog appears); else null.
HWND FindFolderDialog(const std::wstring& Caption, const std::wstring& Leaf);
std::wstring GetText(HWND Wnd);

} // namespace DialogDriver
