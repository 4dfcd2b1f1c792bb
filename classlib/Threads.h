// Worker threads of the class library and the synchronised calls that let a
// worker run code on the GUI thread.
//
// - A TThread is created not running; Start (or Resume) runs Execute on a new
//   system thread. A thread is stopped only by asking it: Terminate sets the flag
//   that Execute reads through Terminated. It is never suspended or killed.
// - No exception leaves the thread's entry: whatever Execute raises is kept in
//   FatalException.
// - When Execute has returned, DoTerminate (OnTerminate) runs on the GUI thread;
//   a thread with FreeOnTerminate is then freed there, right after it.
// - Synchronize runs a call on the GUI thread and waits for it: the call is
//   queued and the application window is told (CM_SYNCHRONIZE), so it runs
//   wherever the GUI thread handles messages, modal loops included, and also
//   while the GUI thread waits in WaitFor. An exception of the call is raised
//   again in the calling thread.
// - C++ destroys a derived object's members before ~TThread runs: a derived class
//   whose Execute uses its own members ends the thread in its own destructor with
//   Terminate(); WaitFor(); (which returns at once when the thread is being freed
//   after its OnTerminate, or was never started). ~TThread does the same as a
//   last resort.
// - To wait for a thread that frees itself, clear FreeOnTerminate first (on the GUI
//   thread, before its OnTerminate has run), wait, and free it afterwards.
#pragma once

#include "classlib/Classes.h"

#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>

// The GUI thread: the thread that started the module.
extern const DWORD MainThreadID;

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };
extern const TTypeInfo TypeInfoTThreadPriority; // enumeration, one byte

using TThreadMethod = std::function<void()>;

V_EXCEPTION(EThread, Exception)

// Runs the synchronised calls that threads have queued. GUI thread only (elsewhere
// it does nothing); answers whether any call ran.
bool CheckSynchronize();

class TThread : public TObject {
    V_CLASS(TThread)
public:
    TThread() = default;
    // A running thread is asked to terminate and waited for (see the note above).
    ~TThread() override;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Runs the thread; a second call raises EThread.
    void Start();
    // The class library's older name for Start; nothing once the thread runs.
    void Resume();
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    // Waits until the thread has ended (its OnTerminate included) and answers
    // ReturnValue. On the GUI thread the synchronised calls run meanwhile. Inside the
    // thread's own OnTerminate, or while it is freed after it, it returns at once.
    // Raises EThread otherwise for a thread that frees itself (it could be freed
    // under the wait), and when called by the thread itself.
    unsigned WaitFor();

    bool Started() const { return FStarted; }
    bool Finished() const { return FFinished; }
    bool FreeOnTerminate() const { return FFreeOnTerminate; }
    void SetFreeOnTerminate(bool Value) { FFreeOnTerminate = Value; }
    TThreadPriority Priority() const { return FPriority; }
    void SetPriority(TThreadPriority Value);
    HANDLE Handle() const { return FHandle; }
    DWORD ThreadID() const { return FThreadID; }
    unsigned ReturnValue() const { return FReturnValue; }
    // What Execute raised, or null.
    std::exception_ptr FatalException() const { return FFatalException; }

    // Runs on the GUI thread after Execute.
    TNotifyEvent OnTerminate;

    // Runs Method on the GUI thread and waits for it (directly when called there).
    static void Synchronize(TThread* AThread, const TThreadMethod& Method);

protected:
    virtual void Execute() = 0;
    void Synchronize(const TThreadMethod& Method) { Synchronize(this, Method); }
    // Fires OnTerminate; runs on the GUI thread.
    virtual void DoTerminate();
    void SetReturnValue(unsigned Value) { FReturnValue = Value; }

private:
    static unsigned __stdcall ThreadProc(void* Param);
    void EndOnMainThread();
    unsigned WaitForEnd();

    HANDLE FHandle = nullptr;
    DWORD FThreadID = 0;
    TThreadPriority FPriority = tpNormal;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FFreeOnTerminate{false};
    std::atomic<unsigned> FReturnValue{0};
    std::exception_ptr FFatalException;
    bool FInEnd = false;      // the end call (OnTerminate, freeing) is running on the GUI thread
    bool FDestroying = false; // the destructor is running
};
