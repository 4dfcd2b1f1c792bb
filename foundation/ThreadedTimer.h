// A timer that does not use window timer messages: a worker thread waits for
// the interval and then runs OnTimer on the GUI thread through the thread
// synchronisation of the class library.
//
// - The thread is never suspended. It waits at a gate (an event, open while
//   Enabled, Interval > 0 and OnTimer is assigned) and sleeps the interval on a
//   wake event, so every change of the settings interrupts the sleep: a new
//   Interval counts from the change, and a closed gate holds the thread.
// - The tick runs on the GUI thread and checks the settings again there, so no
//   tick arrives after the timer was disabled or destroyed, even when its call
//   was already queued.
// - The period is Interval plus the time until the GUI thread runs the call
//   plus the handler's own time: the next sleep starts when the handler returned.
// - The destructor ends the thread and waits for it (its queued call runs
//   meanwhile and does nothing); when the timer is destroyed by its own OnTimer,
//   the thread is left to end and free itself instead.
#pragma once

#include "classlib/Classes.h"
#include "classlib/Threads.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

class TThreadedTimer;

// The worker of one TThreadedTimer.
class TTimerThread : public TThread {
    V_CLASS(TTimerThread)
public:
    TTimerThread() = default;
    explicit TTimerThread(TThreadedTimer* AOwner);
    ~TTimerThread() override;

protected:
    void Execute() override;

private:
    // Opens the gate (the thread ticks) or closes it, and interrupts the sleep.
    void SetRunning(bool Run, DWORD Interval);
    void Tick();

    TThreadedTimer* FOwner = nullptr; // null once the owner has let go of the thread
    HANDLE FGate = nullptr;           // manual reset: set while the timer runs
    HANDLE FWake = nullptr;           // auto reset: a change of the settings
    std::atomic<DWORD> FInterval{0};
    bool FInTick = false;             // the owner's OnTimer is running (GUI thread)

    friend class TThreadedTimer;
};

class TThreadedTimer : public TComponent {
    V_CLASS(TThreadedTimer)
public:
    TThreadedTimer() = default;
    ~TThreadedTimer() override;
    void Create(TComponent* AOwner) override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    uint16_t Interval() const { return FInterval; }
    // Milliseconds; values outside 0 .. 65535 are taken as the nearest of the two.
    void SetInterval(long long Value);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent Value);
    TThreadPriority ThreadPriority() const { return FThreadPriority; }
    // Applied to the thread at once.
    void SetThreadPriority(TThreadPriority Value);

    // The worker (for inspection; owned by the timer).
    TThread* TimerThread() const { return FTimerThread; }

protected:
    // Fires OnTimer (sender: the timer).
    virtual void Timer();
    // Opens the thread's gate when Interval > 0, Enabled and OnTimer is
    // assigned (starting the thread at the first time), else closes it.
    void UpdateTimer();

private:
    bool CanTick() const { return FEnabled && FInterval != 0 && FOnTimer; }

    bool FEnabled = true;
    uint16_t FInterval = 1000;
    TNotifyEvent FOnTimer;
    TTimerThread* FTimerThread = nullptr;
    TThreadPriority FThreadPriority = tpNormal;

    friend class TTimerThread;
};
