// A non-visual component that watches one folder for changes on a worker thread
// and reports them through messages posted to a hidden window of its own, so
// that its events run on the thread that created it.
//
// - The worker reads only its own record (a copy of the settings made by Start)
//   and posts messages; it never touches the component.
// - Changes that arrive before the worker gets back to its wait are reported
//   together: one OnDirChange for the lot. Change messages say nothing about
//   what changed.
// - Worker failures arrive as OnError (or a warning box) after the worker ended;
//   the thread handle stays, so Start and the two setters keep refusing.
// - The worker is stopped by an event that the destructor sets, so the component
//   may be destroyed on any thread; its events must not be running then.
//   Messages still queued when its window goes are dropped.
// - The component has no other way to stop the worker.
#pragma once

#include "classlib/Classes.h"
#include "classlib/Controls.h"
#include "classlib/TypInfo.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

enum TDirMonValue { dmcFileName, dmcDirName, dmcAttributes, dmcSize, dmcLastWrite, dmcSecurity };
// A set of TDirMonValue: bit (1 << value).
using TDirMonType = unsigned;
constexpr TDirMonType DirMonBit(TDirMonValue V) { return 1u << V; }

enum TDirMonError { errNotFound = 0, errNextNotFound = 1, errBadArgs = 2, errWaitFailed = 3 };
extern const TTypeInfo TypeInfoTDirMonError;
extern const TTypeInfo TypeInfoTDirMonType;       // a set of TDirMonValue, one byte
extern const TTypeInfo TypeInfoTDirMonErrorEvent; // tkMethod

using TDirMonErrorEvent = std::function<void(TObject* Sender, TDirMonError Error)>;

// Messages of the component's window.
enum : UINT {
    WM_DIRMON_CHANGE = WM_USER + 1, // a change was seen
    WM_DIRMON_ERROR = WM_USER + 2,  // the worker failed; the TDirMonError in the low byte of wParam
};

// The system's change notifications as the worker calls them. Replaceable, so
// that a test can stage a burst of changes (several recorded before the worker
// re-arms), which Wine never produces on its own.
struct TChangeNotifier {
    HANDLE(WINAPI* First)(LPCWSTR Path, BOOL Subtree, DWORD Filter) = FindFirstChangeNotificationW;
    BOOL(WINAPI* Next)(HANDLE Notification) = FindNextChangeNotification;
    BOOL(WINAPI* Close)(HANDLE Notification) = FindCloseChangeNotification;
};
// Workers started from now on use Notifier; returns the one used so far.
TChangeNotifier SetChangeNotifier(const TChangeNotifier& Notifier);

// What the worker gets: its own copy of the settings.
struct TDirMonThreadRec {
    HWND Window = nullptr;
    HANDLE StopEvent = nullptr;
    std::wstring Path;
    DWORD NotifyFlags = 0;
    bool Nested = false;
    TChangeNotifier Notifier;
};

// The longest folder path that the monitor accepts; a longer one ends the worker
// with errNotFound rather than being cut to another folder.
constexpr size_t DirMonMaxPath = 263;

class TDirMon : public TComponent {
    V_CLASS(TDirMon)
public:
    TDirMon() = default;
    ~TDirMon() override;
    void Create(TComponent* AOwner) override;

    const std::wstring& Directory() const { return FDirectory; }
    // Raises Exception when the value differs while the worker exists.
    void SetDirectory(const std::wstring& Value);
    TDirMonType NotifyFilter() const;
    // Raises Exception while the worker exists, whatever the value.
    void SetNotifyFilter(TDirMonType Value);
    bool Nested() const { return FNested; }
    void SetNested(bool Value) { FNested = Value; }

    // Starts the worker and fires OnStart; raises Exception when it already
    // exists or cannot be made.
    void Start();

    HWND Window() const { return FWindow; }
    HANDLE ThreadHandle() const { return FThreadHandle; }
    DWORD ThreadID() const { return FThreadID; }

    TNotifyEvent OnDirChange;
    TDirMonErrorEvent OnError;
    TNotifyEvent OnStart;
    TNotifyEvent OnStop; // nothing fires it

protected:
    // OnDirChange; whatever it raises is dropped.
    virtual void DoDirChange();
    // OnError, or without one a warning box "TDirMon failed with error <name>".
    virtual void DoError(TDirMonError Error);
    virtual void DoStart();
    virtual void DoStop();

private:
    bool WndMethod(TMessage& Message);

    std::wstring FDirectory;
    DWORD FNotifyFlags = 0;
    HWND FWindow = nullptr;
    std::unique_ptr<TDirMonThreadRec> FThreadRec;
    HANDLE FStopEvent = nullptr;
    bool FNested = false;
    HANDLE FThreadHandle = nullptr;
    DWORD FThreadID = 0;
};
