// A graphic control that shows the frames of a bitmap strip one after the
// other: Cols frames across, Rows frames down, run row by row (backwards: from
// the last frame to the first), one step every Interval milliseconds, driven by
// a TThreadedTimer of its own. An inactive control shows the first frame.
#pragma once

#include "classlib/Graphics.h"
#include "foundation/ThreadedTimer.h"

#include <memory>

// Frames per row or rows of frames: 1 or more.
using TColRow = int;
enum TDirection { drForward, drBackwards };

class TAnimateBmp : public TGraphicControl {
    V_CLASS(TAnimateBmp)
public:
    TAnimateBmp() = default;
    ~TAnimateBmp() override;
    void Create(TComponent* AOwner) override;

    bool Active() const { return FActive; }
    void SetActive(bool Value);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value);
    TBitmap* Bitmap() const { return FBitmap.get(); }
    // Copies Value into the control's own bitmap.
    void SetBitmap(TBitmap* Value);
    TColRow Cols() const { return FCols; }
    void SetCols(TColRow Value) { SetColRow(1, Value); }
    TColRow Rows() const { return FRows; }
    void SetRows(TColRow Value) { SetColRow(2, Value); }
    TDirection Direction() const { return FDirection; }
    void SetDirection(TDirection Value);
    // Milliseconds per frame; 0 (or less) deactivates. The timer takes at most
    // 65535 ms: longer intervals run at that.
    int Interval() const { return FInterval; }
    void SetInterval(int Value);
    TThreadPriority Priority() const { return FPriority; }
    void SetPriority(TThreadPriority Value);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool Value);

    int FrameWidth() const { return FFrameWidth; }
    int FrameHeight() const { return FFrameHeight; }
    int CurrentCol() const { return FCurrentCol; }
    int CurrentRow() const { return FCurrentRow; }

    // The control's timer (owned by it).
    TThreadedTimer* Timer() const { return FTimer; }

    // After loading from a form resource: the frames are measured again.
    void Loaded() override
    {
        TGraphicControl::Loaded();
        CalcFrame();
    }

    // Fired after each frame step; the sender is the timer.
    TNotifyEvent OnTimer;

protected:
    void Paint() override;
    // Measures the frames, takes one frame's size when AutoSize, and goes to the
    // first frame (the last when backwards). Nothing for an empty bitmap.
    void CalcFrame();
    void PaintFrame();
    // The timer's event: one frame on, a repaint, then OnTimer.
    void TimerTick(TObject* Sender);

private:
    // Index 1: Cols, 2: Rows; values below 1 are taken as 1.
    void SetColRow(int Index, TColRow Value);

    bool FActive = false;
    bool FAutoSize = true;
    std::unique_ptr<TBitmap> FBitmap;
    TColRow FCols = 1;
    TDirection FDirection = drForward;
    int FInterval = 500;
    TThreadPriority FPriority = tpNormal;
    bool FTransparent = false;
    TColRow FRows = 1;
    TThreadedTimer* FTimer = nullptr;
    int FFrameWidth = 0, FFrameHeight = 0;
    int FCurrentCol = 1, FCurrentRow = 1;
};
