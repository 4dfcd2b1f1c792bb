// Drives the modal windows of the thread that runs it: each step waits for a
// visible, enabled top-level window of this thread with a caption (and, when
// given, a condition on it) and then acts on it. The steps run from a thread
// timer, so they run inside whatever modal loop is showing the window. A step
// that waits longer than the time-out ends the script, and so does a window
// that shows up for longer than that after the last step: every window of the
// thread is closed, so the test fails instead of hanging.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

class DialogScript {
public:
    using TAction = std::function<void(HWND Window)>;
    using TReady = std::function<bool(HWND Window)>;

    explicit DialogScript(DWORD StepTimeoutMs = 20000);
    ~DialogScript();
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;

    DialogScript& Then(const std::wstring& Caption, TAction Action, TReady Ready = nullptr);
    bool Done() const { return FSteps.empty(); }
    bool TimedOut() const { return FTimedOut; }
    // The captions of the steps taken, in order.
    const std::vector<std::wstring>& Taken() const { return FTaken; }

private:
    struct TStep {
        std::wstring Caption;
        TAction Action;
        TReady Ready;
    };
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
    void Run();

    std::deque<TStep> FSteps;
    std::vector<std::wstring> FTaken;
    DWORD FTimeout;
    DWORD FStepStart;
    bool FTimedOut = false;
    UINT_PTR FTimer = 0;
};

// The visible top-level window of this thread with that caption, or null.
HWND FindThreadWindow(const std::wstring& Caption);
// The child window with that text (e.g. a button's caption), or null.
HWND FindChildByText(HWND Parent, const std::wstring& Text);
// The Index-th child (in creation order) of the system class Suffix ("EDIT"),
// or of a class of ours built on it ("TEditBox.EDIT"); letter case ignored.
HWND FindChildByClass(HWND Parent, const std::wstring& Suffix, int Index = 0);
std::wstring WindowText(HWND Window);
// Clicks the child button with that caption (posted, so the click runs in the loop).
void ClickButton(HWND Parent, const std::wstring& Caption);
// Sets the text of a child edit found as FindChildByClass finds it (the control's change event follows).
void SetChildText(HWND Parent, const std::wstring& ClassSuffix, int Index, const std::wstring& Text);
// True when some child's text contains Part.
bool HasChildText(HWND Parent, const std::wstring& Part);
