#include "classlib/ExtCtrls.h"

V_CLASS_IMPL(TTimer, TComponent)

void TTimer::Create(TComponent* AOwner)
{
    TComponent::Create(AOwner);
    FEnabled = true;
    FInterval = 1000;
    FWindow = AllocateHWnd(
        [this](TMessage& M) {
            if (M.Msg != WM_TIMER)
                return false;
            Timer();
            return true;
        },
        this);
}

TTimer::~TTimer()
{
    if (FWindow) {
        KillTimer(FWindow, 1);
        DeallocateHWnd(FWindow);
    }
}

void TTimer::UpdateTimer()
{
    if (!FWindow)
        return;
    KillTimer(FWindow, 1);
    if (FInterval != 0 && FEnabled && FOnTimer)
        if (!SetTimer(FWindow, 1, FInterval, nullptr))
            throw EOutOfResources(L"Not enough timers available");
}

void TTimer::SetEnabled(bool Value)
{
    if (Value == FEnabled)
        return;
    FEnabled = Value;
    UpdateTimer();
}

void TTimer::SetInterval(unsigned Value)
{
    if (Value == FInterval)
        return;
    FInterval = Value;
    UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent Value)
{
    FOnTimer = std::move(Value);
    UpdateTimer();
}

void TTimer::Timer()
{
    // A copy: the handler may replace OnTimer or free the timer.
    TNotifyEvent handler = FOnTimer;
    if (handler)
        handler(this);
}
