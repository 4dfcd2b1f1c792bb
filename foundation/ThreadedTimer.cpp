#include "foundation/ThreadedTimer.h"
#include "classlib/Forms.h"
#include "classlib/PropInfo.h"

V_CLASS_IMPL(TTimerThread, TThread)
V_CLASS_IMPL(TThreadedTimer, TComponent)

namespace {
const TTypeInfo TypeInfoWord{tkInteger, L"Word", otUWord};
}

// The published properties, in their order (ThreadPriority always stored).
TPublishedProperties ThreadedTimerProperties(
    TThreadedTimer::StaticClass(),
    {PropAccessors(L"Enabled", &TypeInfoBoolean, &TThreadedTimer::Enabled, &TThreadedTimer::SetEnabled),
     PropAccessors(L"Interval", &TypeInfoWord, &TThreadedTimer::Interval, &TThreadedTimer::SetInterval),
     PropEventAccessors(L"OnTimer", &TypeInfoTNotifyEvent, &TThreadedTimer::OnTimer, &TThreadedTimer::SetOnTimer),
     PropAccessors(L"ThreadPriority", &TypeInfoTThreadPriority, &TThreadedTimer::ThreadPriority,
                   &TThreadedTimer::SetThreadPriority)});

// ---- TTimerThread ---------------------------------------------------------------------

TTimerThread::TTimerThread(TThreadedTimer* AOwner)
    : FOwner(AOwner), FGate(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      FWake(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
    if (!FGate || !FWake) {
        if (FGate)
            CloseHandle(FGate);
        if (FWake)
            CloseHandle(FWake);
        throw EOutOfResources(L"Out of system resources");
    }
}

TTimerThread::~TTimerThread()
{
    // Execute waits on the events: the thread ends before they go.
    Terminate();
    if (FGate)
        SetEvent(FGate);
    if (FWake)
        SetEvent(FWake);
    WaitFor();
    if (FGate)
        CloseHandle(FGate);
    if (FWake)
        CloseHandle(FWake);
}

void TTimerThread::SetRunning(bool Run, DWORD Interval)
{
    FInterval = Interval;
    if (Run)
        SetEvent(FGate);
    else
        ResetEvent(FGate);
    SetEvent(FWake);
}

void TTimerThread::Execute()
{
    while (!Terminated()) {
        WaitForSingleObject(FGate, INFINITE);
        if (Terminated())
            break;
        DWORD interval = FInterval;
        if (WaitForSingleObject(FWake, interval) == WAIT_OBJECT_0)
            continue; // the settings changed: look at the gate and the interval again
        if (Terminated())
            break;
        Synchronize([this] { Tick(); });
    }
}

void TTimerThread::Tick()
{
    // GUI thread. The settings are read here, not when the call was queued.
    if (Terminated() || !FOwner || !FOwner->CanTick())
        return;
    FInTick = true;
    try {
        FOwner->Timer(); // may destroy the owner, which then clears FOwner
    } catch (...) {
        // As with a window timer: the handler's failure is reported and the timer goes on.
        FInTick = false;
        ApplicationHandleException(FOwner);
        return;
    }
    FInTick = false;
}

// ---- TThreadedTimer -------------------------------------------------------------------

void TThreadedTimer::Create(TComponent* AOwner)
{
    TComponent::Create(AOwner);
    FEnabled = true;
    FInterval = 1000;
    FThreadPriority = tpNormal;
    FTimerThread = new TTimerThread(this); // not started until it has something to do
}

TThreadedTimer::~TThreadedTimer()
{
    FEnabled = false;
    TTimerThread* t = FTimerThread;
    FTimerThread = nullptr;
    if (!t)
        return;
    t->FOwner = nullptr;
    if (t->FInTick && t->Started()) {
        // Destroyed by its own OnTimer: the thread waits for this very call, so it
        // cannot be waited for here. It ends when the call returns and frees itself.
        t->Terminate();
        t->SetFreeOnTerminate(true);
        t->SetRunning(true, 0);
        return;
    }
    delete t; // ends the thread and waits; a queued tick finds no owner and does nothing
}

void TThreadedTimer::UpdateTimer()
{
    if (!FTimerThread)
        return;
    bool run = CanTick();
    FTimerThread->SetRunning(run, FInterval);
    if (run && !FTimerThread->Started())
        FTimerThread->Start();
}

void TThreadedTimer::SetEnabled(bool Value)
{
    if (Value == FEnabled)
        return;
    FEnabled = Value;
    UpdateTimer();
}

void TThreadedTimer::SetInterval(long long Value)
{
    auto v = static_cast<uint16_t>(Value < 0 ? 0 : Value > 65535 ? 65535 : Value);
    if (v == FInterval)
        return;
    FInterval = v;
    UpdateTimer();
}

void TThreadedTimer::SetOnTimer(TNotifyEvent Value)
{
    FOnTimer = std::move(Value);
    UpdateTimer();
}

void TThreadedTimer::SetThreadPriority(TThreadPriority Value)
{
    if (Value == FThreadPriority)
        return;
    FThreadPriority = Value;
    if (FTimerThread)
        FTimerThread->SetPriority(Value);
    UpdateTimer();
}

void TThreadedTimer::Timer()
{
    // A copy: the handler may replace OnTimer or free the timer.
    TNotifyEvent handler = FOnTimer;
    if (handler)
        handler(this);
}
