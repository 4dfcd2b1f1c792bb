/*
 * Runs queued steps against the modal windows of the current thread, and holds the window searches
 * that steps can use. A thread timer calls Tick, which reaches the script through GScript and
 * calls Run. Run looks at the front step alone and acts once its window is up and ready. One
 * clock, FStepStart, times both the wait for a step and the wait after the last one. Nothing moves
 * unless the thread dispatches messages, as a modal loop does.
 */
#include "DialogScript.h"

namespace {

// The timer procedure is handed no pointer to its script, so Tick finds it here; a second script
// on the same thread takes the ticks over from the first.
thread_local DialogScript* GScript = nullptr;

struct TFind {
    std::wstring Text;
    HWND Found = nullptr;
};

std::wstring ClassOf(HWND W)
{
    wchar_t name[256] = {};
    GetClassNameW(W, name, 256);
    return name;
}

// The class is Name, or a class of ours built on it ("TEditBox.EDIT").
bool IsClass(const std::wstring& S, const std::wstring& Name)
{
    if (_wcsicmp(S.c_str(), Name.c_str()) == 0)
        return true;
    // With Name "EDIT", "TEditBox.EDIT" has 13 characters and the suffix 5, so the comparison
    // starts at 8; the dot keeps "MyEDIT" from matching.
    const std::wstring suffix = L"." + Name;
    return S.size() > suffix.size() && _wcsicmp(S.c_str() + S.size() - suffix.size(), suffix.c_str()) == 0;
}

} // namespace

std::wstring WindowText(HWND Window)
{
    int n = GetWindowTextLengthW(Window);
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    s.resize(static_cast<size_t>(GetWindowTextW(Window, s.data(), n + 1)));
    return s;
}

HWND FindThreadWindow(const std::wstring& Caption)
{
    TFind f{Caption, nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND W, LPARAM P) -> BOOL {
            auto* f = reinterpret_cast<TFind*>(P);
            // A modal dialog normally disables its owner, so the enabled test passes over a window
            // that waits behind one.
            if (IsWindowVisible(W) && IsWindowEnabled(W) && WindowText(W) == f->Text) {
                f->Found = W;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&f));
    return f.Found;
}

namespace {

// The first child (in creation order) for which Match answers true, or null.
HWND FindChild(HWND Parent, const std::function<bool(HWND)>& Match)
{
    struct TSearch {
        const std::function<bool(HWND)>* Match;
        HWND Found;
    } search{&Match, nullptr};
    EnumChildWindows(
        Parent,
        [](HWND W, LPARAM P) -> BOOL {
            auto* s = reinterpret_cast<TSearch*>(P);
            if (!(*s->Match)(W))
                return TRUE;
            s->Found = W;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

} // namespace

HWND FindChildByText(HWND Parent, const std::wstring& Text)
{
    return FindChild(Parent, [&](HWND W) { return WindowText(W) == Text; });
}

HWND FindChildByClass(HWND Parent, const std::wstring& Suffix, int Index)
{
    // Index counts down only on children of the class, since && stops at the others: with 1, the
    // first match lowers it to 0 and the second is taken.
    return FindChild(Parent, [&](HWND W) { return IsClass(ClassOf(W), Suffix) && Index-- == 0; });
}

bool HasChildText(HWND Parent, const std::wstring& Part)
{
    return FindChild(Parent, [&](HWND W) { return WindowText(W).find(Part) != std::wstring::npos; }) != nullptr;
}

void ClickButton(HWND Parent, const std::wstring& Caption)
{
    if (HWND b = FindChildByText(Parent, Caption))
        PostMessageW(b, BM_CLICK, 0, 0);
}

void SetChildText(HWND Parent, const std::wstring& ClassSuffix, int Index, const std::wstring& Text)
{
    if (HWND e = FindChildByClass(Parent, ClassSuffix, Index))
        SendMessageW(e, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Text.c_str()));
}

DialogScript::DialogScript(DWORD StepTimeoutMs) : FTimeout(StepTimeoutMs), FStepStart(GetTickCount())
{
    GScript = this;
    FTimer = SetTimer(nullptr, 0, 50, Tick);
}

DialogScript::~DialogScript()
{
    if (FTimer)
        KillTimer(nullptr, FTimer);
    if (GScript == this)
        GScript = nullptr;
}

DialogScript& DialogScript::Then(const std::wstring& Caption, TAction Action, TReady Ready)
{
    // With steps still queued the clock keeps running from the last step taken; only a step added
    // to an empty queue restarts it.
    if (FSteps.empty())
        FStepStart = GetTickCount();
    FSteps.push_back({Caption, std::move(Action), std::move(Ready)});
    return *this;
}

void CALLBACK DialogScript::Tick(HWND, UINT, UINT_PTR, DWORD)
{
    if (GScript)
        GScript->Run();
}

namespace {

BOOL CALLBACK CloseThreadWindow(HWND W, LPARAM)
{
    if (IsWindowVisible(W)) {
        ClickButton(W, L"Cancel");
        PostMessageW(W, WM_CLOSE, 0, 0);
    }
    return TRUE;
}

bool AnyThreadWindow()
{
    bool any = false;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND W, LPARAM P) -> BOOL {
            if (IsWindowVisible(W) && GetWindowTextLengthW(W) > 0) {
                *reinterpret_cast<bool*>(P) = true;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&any));
    return any;
}

} // namespace

void DialogScript::Run()
{
    if (FSteps.empty()) {
        // A window that no step expected: the test would wait for ever.
        if (AnyThreadWindow() && GetTickCount() - FStepStart > FTimeout) {
            FTimedOut = true;
            EnumThreadWindows(GetCurrentThreadId(), CloseThreadWindow, 0);
        }
        return;
    }
    TStep& s = FSteps.front();
    HWND w = FindThreadWindow(s.Caption);
    if (w && (!s.Ready || s.Ready(w))) {
        // The step leaves the queue before its action runs: an action with a modal loop of its own
        // lets Tick enter Run again, which must then see the next step.
        TStep step = std::move(s);
        FSteps.pop_front();
        FTaken.push_back(step.Caption);
        FStepStart = GetTickCount();
        step.Action(w);
        return;
    }
    // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 gives 32
    // ms.
    if (GetTickCount() - FStepStart > FTimeout) {
        FTimedOut = true;
        // Done answers true after this as well, so a test has to ask TimedOut too.
        FSteps.clear();
        // Ends every modal loop of the thread: their cancel buttons, then the windows.
        EnumThreadWindows(GetCurrentThreadId(), CloseThreadWindow, 0);
    }
}
