#include "classlib/Threads.h"
#include "classlib/Forms.h"
#include "classlib/SysUtils.h"

#include <process.h>

#include <condition_variable>
#include <deque>
#include <mutex>

const DWORD MainThreadID = GetCurrentThreadId();

V_CLASS_IMPL(EThread, Exception)
V_CLASS_IMPL(TThread, TObject)

namespace {
const wchar_t* const ThreadPriorityNames[] = {L"tpIdle",   L"tpLowest",  L"tpLower",       L"tpNormal",
                                              L"tpHigher", L"tpHighest", L"tpTimeCritical"};
}
const TTypeInfo TypeInfoTThreadPriority{tkEnumeration, L"TThreadPriority", otUByte, ftDouble, ThreadPriorityNames, 7};

namespace {

struct SyncRequest {
    const TThreadMethod* Method;
    std::exception_ptr Error;
    bool Done = false;
};

// The queue of synchronised calls; never freed, so that threads still running at
// program exit find it.
struct SyncQueue {
    std::mutex Lock;
    std::condition_variable Finished;
    std::deque<SyncRequest*> Requests;
    HANDLE Event = CreateEventW(nullptr, FALSE, FALSE, nullptr); // set when a call is queued
};

SyncQueue& Sync()
{
    static SyncQueue* q = new SyncQueue;
    return *q;
}

int SystemPriority(TThreadPriority P)
{
    static const int map[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL,
                              THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL,
                              THREAD_PRIORITY_HIGHEST,      THREAD_PRIORITY_TIME_CRITICAL};
    return map[P];
}

} // namespace

bool CheckSynchronize()
{
    if (GetCurrentThreadId() != MainThreadID)
        return false;
    SyncQueue& q = Sync();
    std::deque<SyncRequest*> work;
    {
        std::lock_guard<std::mutex> g(q.Lock);
        work.swap(q.Requests);
    }
    for (SyncRequest* r : work) {
        try {
            (*r->Method)();
        } catch (...) {
            r->Error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> g(q.Lock);
            r->Done = true;
        }
        q.Finished.notify_all();
    }
    return !work.empty();
}

void TThread::Synchronize(TThread* AThread, const TThreadMethod& Method)
{
    (void)AThread;
    if (GetCurrentThreadId() == MainThreadID) {
        Method();
        return;
    }
    SyncQueue& q = Sync();
    SyncRequest r{&Method, nullptr};
    {
        std::lock_guard<std::mutex> g(q.Lock);
        q.Requests.push_back(&r);
    }
    SetEvent(q.Event);
    if (HWND w = Application->Handle())
        PostMessageW(w, CM_SYNCHRONIZE, 0, 0);
    {
        std::unique_lock<std::mutex> l(q.Lock);
        q.Finished.wait(l, [&] { return r.Done; });
    }
    if (r.Error)
        std::rethrow_exception(r.Error);
}

TThread::~TThread()
{
    FDestroying = true;
    if (FHandle) {
        // Also when Execute is over but the end call still waits for the GUI thread:
        // it must not run on a freed object.
        if (!FInEnd && GetCurrentThreadId() != FThreadID) {
            Terminate();
            WaitForEnd();
        }
        CloseHandle(FHandle);
    }
}

void TThread::Start()
{
    if (FStarted)
        throw EThread(L"Cannot call Start on a running or finished thread");
    if (GetCurrentThreadId() == MainThreadID)
        Application->Handle(); // the window the synchronised calls are posted to
    FStarted = true;
    unsigned id = 0;
    // Started suspended only so that the handle and priority are in place before Execute runs.
    uintptr_t h = _beginthreadex(nullptr, 0, ThreadProc, this, CREATE_SUSPENDED, &id);
    if (!h) {
        FStarted = false;
        throw EThread(Format(L"Thread creation error: %s", {SysErrorMessage(GetLastError())}));
    }
    FHandle = reinterpret_cast<HANDLE>(h);
    FThreadID = id;
    if (FPriority != tpNormal)
        SetThreadPriority(FHandle, SystemPriority(FPriority));
    ResumeThread(FHandle); // from here on a thread that frees itself may be gone
}

void TThread::Resume()
{
    if (!FStarted)
        Start();
}

void TThread::SetPriority(TThreadPriority Value)
{
    FPriority = Value;
    if (FHandle && !FFinished)
        SetThreadPriority(FHandle, SystemPriority(Value));
}

unsigned __stdcall TThread::ThreadProc(void* Param)
{
    auto* t = static_cast<TThread*>(Param);
    try {
        if (!t->Terminated())
            t->Execute();
    } catch (...) {
        t->FFatalException = std::current_exception();
    }
    unsigned result = t->FReturnValue;
    t->FFinished = true;
    // OnTerminate and the freeing happen on the GUI thread; t is not touched after this.
    Synchronize(t, [t] { t->EndOnMainThread(); });
    return result;
}

void TThread::EndOnMainThread()
{
    FInEnd = true;
    try {
        DoTerminate();
    } catch (...) {
        ApplicationHandleException(this);
    }
    if (!IsLiveObject(this))
        return; // the handler freed the thread
    if (FFreeOnTerminate && !FDestroying) {
        delete this; // FInEnd still set: WaitFor in a destructor returns at once
        return;
    }
    FInEnd = false;
}

void TThread::DoTerminate()
{
    if (OnTerminate)
        OnTerminate(this);
}

unsigned TThread::WaitFor()
{
    if (FInEnd)
        return FReturnValue; // inside its own OnTerminate: Execute is over
    if (FFreeOnTerminate)
        throw EThread(L"Cannot wait for a thread that frees itself");
    return WaitForEnd();
}

unsigned TThread::WaitForEnd()
{
    if (!FHandle)
        return FReturnValue; // never started
    if (GetCurrentThreadId() == FThreadID)
        throw EThread(L"A thread cannot wait for itself");
    if (GetCurrentThreadId() == MainThreadID) {
        // The thread's synchronised calls (its OnTerminate among them) need this
        // thread: run them while waiting, and take sent messages too.
        HANDLE hs[2] = {FHandle, Sync().Event};
        for (;;) {
            DWORD r = MsgWaitForMultipleObjects(2, hs, FALSE, INFINITE, QS_SENDMESSAGE);
            if (r == WAIT_OBJECT_0 + 1)
                CheckSynchronize();
            else if (r == WAIT_OBJECT_0 + 2) {
                MSG m;
                PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            } else
                break;
        }
        CheckSynchronize();
    } else {
        WaitForSingleObject(FHandle, INFINITE);
    }
    return FReturnValue;
}
