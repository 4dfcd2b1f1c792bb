// Extra components of the class library: the window timer.
#pragma once

#include "classlib/Controls.h"

// A timer over SetTimer on a hidden window of its own: OnTimer (sender: the timer)
// fires every Interval milliseconds on the GUI thread while Enabled is true, Interval
// is not 0 and OnTimer is assigned. An exception of OnTimer goes to
// Application->HandleException(the timer).
class TTimer : public TComponent {
    V_CLASS(TTimer)
public:
    TTimer() = default;
    ~TTimer() override;
    void Create(TComponent* AOwner) override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    unsigned Interval() const { return FInterval; }
    void SetInterval(unsigned Value);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent Value);

protected:
    // Fires OnTimer.
    virtual void Timer();

private:
    // Restarts the system timer when every condition holds, else stops it; raises
    // EOutOfResources when the system has no timer to give.
    void UpdateTimer();

    HWND FWindow = nullptr;
    bool FEnabled = true;
    unsigned FInterval = 1000;
    TNotifyEvent FOnTimer;
};

#include "classlib/Graphics.h"

// The class library's plain panel: a child window filled with its colour, its
// caption centred in the middle in the system's GUI font. A container for
// other controls.
class TPanel : public TGraphicControl {
    V_CLASS(TPanel)
public:
    TPanel() = default;
    void Create(TComponent* AOwner) override;

    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    void SetCaption(const std::wstring& Value) override;

protected:
    void Paint() override;

private:
    TColor FColor = 0x80000000u | COLOR_BTNFACE;
};
