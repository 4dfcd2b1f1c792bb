/*
 * Implements a timer that runs on a window of its own, and a panel that paints itself. The timer's
 * setters store their value and pass through UpdateTimer, the one place that starts the system
 * timer; its WM_TIMER messages then reach the handler through Timer. The panel's setters only
 * invalidate, and Paint draws from the current colour and caption.
 */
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
    // Before Create there is no window, so the setters just store their values.
    if (!FWindow)
        return;
    // Stopping first restarts the period: changing 1000 to 200 after 900 ms fires about 200 ms
    // from now.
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
    // Setting the same interval again leaves the running period undisturbed.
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

// ---- TPanel ---------------------------------------------------------------------------------

V_CLASS_IMPL(TPanel, TGraphicControl)

namespace {

// With the high bit set, the low byte is a GetSysColor index, as in FColor's initial
// COLOR_BTNFACE; otherwise the value is used as an RGB colour.
COLORREF RealColor(TColor C) { return (C & 0x80000000u) ? GetSysColor(C & 0xFF) : C; }

} // namespace

void TPanel::Create(TComponent* AOwner)
{
    TGraphicControl::Create(AOwner);
    SetBounds(0, 0, 185, 41);
}

void TPanel::SetColor(TColor Value)
{
    FColor = Value;
    Invalidate();
}

void TPanel::SetCaption(const std::wstring& Value)
{
    TGraphicControl::SetCaption(Value);
    Invalidate();
}

void TPanel::Paint()
{
    HDC dc = Canvas()->Handle();
    RECT r{0, 0, Width(), Height()};
    Canvas()->Brush.Color = RealColor(FColor);
    Canvas()->Brush.Style = bsSolid;
    Canvas()->FillRect(r);
    const std::wstring text = Caption();
    if (text.empty())
        return;
    TSelectObject font(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    // DT_VCENTER takes effect only together with DT_SINGLELINE.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}
