/*
 * Turns the system's folder change notifications into component events. Start copies the settings
 * into a record and starts DirMonThread on it; the worker waits for a change or the stop event and
 * posts window messages, which WndMethod passes to DoDirChange or DoError. The component owns the
 * record and the worker only borrows it, so the destructor must see the thread end before freeing
 * it. Once set, the thread handle marks the component as started until it is destroyed.
 */
#include "foundation/DirMon.h"
#include "classlib/Forms.h"
#include "classlib/SysUtils.h"

#include "classlib/PropInfo.h"

V_CLASS_IMPL(TDirMon, TComponent)

namespace {

// Indexed by TDirMonError, so the order must follow the enum: 3 is errWaitFailed. The type info
// below gives their number, 4.
const wchar_t* const DirMonErrorNames[] = {L"errNotFound", L"errNextNotFound", L"errBadArgs", L"errWaitFailed"};

// The system's change-notification flag of each TDirMonValue.
const DWORD NotifyFlagOf[] = {FILE_NOTIFY_CHANGE_FILE_NAME,  FILE_NOTIFY_CHANGE_DIR_NAME,
                              FILE_NOTIFY_CHANGE_ATTRIBUTES, FILE_NOTIFY_CHANGE_SIZE,
                              FILE_NOTIFY_CHANGE_LAST_WRITE, FILE_NOTIFY_CHANGE_SECURITY};
// Must match both TDirMonValue and NotifyFlagOf, since the filter conversions index the table with
// every value below it.
constexpr int DirMonValueCount = 6;

// How often the worker re-arms at most to take changes that were already
// recorded before it reports them; a steady stream of changes is still reported.
constexpr int MaxDrain = 16;

// Start copies this into each record, so replacing it leaves a running worker on the functions it
// began with.
TChangeNotifier GNotifier;

DWORD WINAPI DirMonThread(void* Param)
{
    auto* rec = static_cast<TDirMonThreadRec*>(Param);
    if (!rec)
        return 1;
    HANDLE n = INVALID_HANDLE_VALUE;
    // 263 characters pass, 264 do not. An embedded null would end c_str() early and watch a
    // shorter path. A refused path leaves n invalid and so takes the same failure exit as a failed
    // First.
    if (rec->Path.size() > DirMonMaxPath || rec->Path.find(L'\0') != std::wstring::npos)
        SetLastError(ERROR_FILENAME_EXCED_RANGE); // refused whole, never cut to another folder
    else
        n = rec->Notifier.First(rec->Path.c_str(), rec->Nested, rec->NotifyFlags);
    if (!n || n == INVALID_HANDLE_VALUE) {
        // Read before PostMessageW can overwrite it; it becomes the thread's exit code.
        DWORD err = GetLastError();
        PostMessageW(rec->Window, WM_DIRMON_ERROR, errNotFound, 0);
        return err;
    }
    // With both signalled, the wait returns the lower index, so a pending change is reported
    // before the stop is seen.
    HANDLE waits[2] = {n, rec->StopEvent};
    for (;;) {
        DWORD r = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0) {
            // Re-arm. Changes recorded meanwhile signal the new notification at
            // once; they belong to this report, so they are taken with it.
            BOOL ok = rec->Notifier.Next(n);
            // The zero timeout only polls. If two more changes were recorded, the loop re-arms
            // twice and a single message covers all three. At most 17 re-arms precede a report:
            // one above and 16 here.
            for (int k = 0; ok && k < MaxDrain && WaitForSingleObject(n, 0) == WAIT_OBJECT_0; ++k)
                ok = rec->Notifier.Next(n);
            // A failed Next ends the loop with no further system call, so this is still its error
            // code.
            DWORD err = GetLastError();
            // Posted even when re-arming failed: the change that ended the wait did happen, and
            // the error message follows it.
            PostMessageW(rec->Window, WM_DIRMON_CHANGE, 0, 0);
            if (!ok) {
                PostMessageW(rec->Window, WM_DIRMON_ERROR, errNextNotFound, 0);
                rec->Notifier.Close(n);
                return err;
            }
            continue;
        }
        if (r == WAIT_OBJECT_0 + 1) {
            rec->Notifier.Close(n);
            return 0;
        }
        DWORD err = GetLastError();
        PostMessageW(rec->Window, WM_DIRMON_ERROR, errWaitFailed, 0);
        rec->Notifier.Close(n);
        return err;
    }
}

} // namespace

TChangeNotifier SetChangeNotifier(const TChangeNotifier& Notifier)
{
    TChangeNotifier old = GNotifier;
    GNotifier = Notifier;
    return old;
}

const TTypeInfo TypeInfoTDirMonError{tkEnumeration, L"TDirMonError", otUByte, ftDouble, DirMonErrorNames, 4};
const TTypeInfo TypeInfoTDirMonType{tkSet, L"TDirMonType", otUByte};
// An event property counts as unset when its std::function is empty, so the reader returns null
// for that as well as for null Data.
const TTypeInfo TypeInfoTDirMonErrorEvent{tkMethod, L"TDirMonErrorEvent", otSLong, ftDouble, nullptr, 0,
                                          [](const void* Data) -> const void* {
                                              return Data && *static_cast<const TDirMonErrorEvent*>(Data) ? Data
                                                                                                           : nullptr;
                                          }};

// The published properties, in their order; all are stored (no defaults).
TPublishedProperties DirMonProperties(
    TDirMon::StaticClass(),
    {PropAccessors(L"Directory", &TypeInfoString, &TDirMon::Directory, &TDirMon::SetDirectory),
     PropAccessors(L"NotifyFilter", &TypeInfoTDirMonType, &TDirMon::NotifyFilter, &TDirMon::SetNotifyFilter),
     PropEventField(L"OnDirChange", &TypeInfoTNotifyEvent, &TDirMon::OnDirChange),
     PropAccessors(L"Nested", &TypeInfoBoolean, &TDirMon::Nested, &TDirMon::SetNested),
     PropEventField(L"OnError", &TypeInfoTDirMonErrorEvent, &TDirMon::OnError),
     PropEventField(L"OnStart", &TypeInfoTNotifyEvent, &TDirMon::OnStart),
     PropEventField(L"OnStop", &TypeInfoTNotifyEvent, &TDirMon::OnStop)});

void TDirMon::Create(TComponent* AOwner)
{
    TComponent::Create(AOwner);
    // The window belongs to the thread that calls Create, and that thread has to pump messages for
    // the events to arrive.
    FWindow = AllocateHWnd([this](TMessage& M) { return WndMethod(M); }, this);
    FNotifyFlags = FILE_NOTIFY_CHANGE_FILE_NAME;
    FNested = false;
    FStopEvent = nullptr;
    FThreadHandle = nullptr;
    FThreadID = 0;
}

TDirMon::~TDirMon()
{
    if (FThreadHandle) {
        // Any thread may stop the worker; it waits for nothing but this event.
        SetEvent(FStopEvent);
        // The worker uses the record and the stop event until it returns, so both are released
        // only after this wait. It posts and never sends messages, so waiting on the window's
        // thread cannot deadlock.
        WaitForSingleObject(FThreadHandle, INFINITE);
    }
    FThreadRec.reset();
    if (FStopEvent)
        CloseHandle(FStopEvent);
    if (FWindow) {
        HWND w = FWindow;
        FWindow = nullptr;
        // Asked before DeallocateHWnd, because a destroyed window no longer has a thread to
        // compare.
        bool ownThread = GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId();
        DeallocateHWnd(w);
        // Only its own thread can destroy a window: elsewhere it is asked to close,
        // and until then its messages get default processing only.
        if (!ownThread && IsWindow(w))
            PostMessageW(w, WM_CLOSE, 0, 0);
    }
    if (FThreadHandle)
        CloseHandle(FThreadHandle);
}

void TDirMon::SetDirectory(const std::wstring& Value)
{
    if (Value != FDirectory && FThreadHandle)
        throw Exception(L"Unable to change Directory when DirMon is running");
    FDirectory = Value;
}

TDirMonType TDirMon::NotifyFilter() const
{
    // Maps system flags back to set bits: file name and size flags give bits 0 and 3, so 9.
    TDirMonType s = 0;
    for (int v = 0; v < DirMonValueCount; ++v)
        if (FNotifyFlags & NotifyFlagOf[v])
            s |= DirMonBit(static_cast<TDirMonValue>(v));
    return s;
}

void TDirMon::SetNotifyFilter(TDirMonType Value)
{
    if (FThreadHandle)
        throw Exception(L"Unable to change NotifyFilter when DirMon is running");
    // Bits beyond the six known values are dropped.
    DWORD flags = 0;
    for (int v = 0; v < DirMonValueCount; ++v)
        if (Value & DirMonBit(static_cast<TDirMonValue>(v)))
            flags |= NotifyFlagOf[v];
    FNotifyFlags = flags;
}

void TDirMon::Start()
{
    if (FThreadHandle)
        throw Exception(L"DirMon already started");
    // The event may already exist from an earlier Start whose CreateThread failed; it is then
    // reused.
    if (!FStopEvent) {
        // Manual reset, so that the worker sees it whenever it next waits.
        FStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!FStopEvent)
            throw Exception(L"CreateMutex failed");
    }
    auto rec = std::make_unique<TDirMonThreadRec>();
    rec->Window = FWindow;
    rec->StopEvent = FStopEvent;
    rec->Path = FDirectory;
    rec->NotifyFlags = FNotifyFlags;
    rec->Nested = FNested;
    rec->Notifier = GNotifier;
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, DirMonThread, rec.get(), 0, &id);
    if (!h)
        throw Exception(L"CreateThread failed");
    // Moving the unique_ptr leaves the record at the same address, so the worker's pointer stays
    // valid. Until here the local owner frees it if thread creation fails.
    FThreadRec = std::move(rec);
    FThreadHandle = h;
    FThreadID = id;
    // Runs last, so the handler sees the handle and ID, and an exception from it leaves the worker
    // running.
    DoStart();
}

bool TDirMon::WndMethod(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_DIRMON_CHANGE:
        DoDirChange();
        return true;
    case WM_DIRMON_ERROR: {
        // Values above 3 are swallowed without an event.
        unsigned e = Message.WParam & 0xFF;
        if (e <= errWaitFailed)
            DoError(static_cast<TDirMonError>(e));
        return true;
    }
    default:
        return false;
    }
}

void TDirMon::DoDirChange()
{
    if (!OnDirChange)
        return;
    try {
        // A copy, so the handler may reassign or clear OnDirChange while it runs.
        TNotifyEvent handler = OnDirChange;
        handler(this);
    } catch (...) {
        // A failing handler must not reach the message loop: dropped.
    }
}

void TDirMon::DoError(TDirMonError Error)
{
    if (OnError) {
        TDirMonErrorEvent handler = OnError;
        handler(this, Error);
        return;
    }
    Application->MessageBox(Format(L"TDirMon failed with error %s", {GetEnumName(&TypeInfoTDirMonError, Error)}),
                            L"Warning", MB_OK | MB_ICONWARNING);
}

void TDirMon::DoStart()
{
    if (OnStart)
        OnStart(this);
}

void TDirMon::DoStop()
{
    if (OnStop)
        OnStop(this);
}
