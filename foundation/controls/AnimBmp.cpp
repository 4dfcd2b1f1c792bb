/*
 * Steps through the frames of a bitmap strip on timer ticks and paints the current one. TimerTick
 * moves the column and row counters, and Paint turns them into a source rectangle. Setters that
 * change the layout, the direction or the active state go through CalcFrame, which also rewinds,
 * so such a change restarts the run. Create must come before any of these setters, because they
 * use the timer and the bitmap without a null check. Painting is not read-only: an inactive
 * control puts its counters back to the first frame.
 */
#include "foundation/controls/AnimBmp.h"
#include "classlib/PropInfo.h"

V_CLASS_IMPL(TAnimateBmp, TGraphicControl)

namespace {
// In the order of TDirection's values, 0 and 1; the count in TypeInfoTDirection goes with it.
const wchar_t* const DirectionNames[] = {L"drForward", L"drBackwards"};
const TTypeInfo TypeInfoTDirection{tkEnumeration, L"TDirection", otUByte, ftDouble, DirectionNames, 2};
const TTypeInfo TypeInfoTColRow{tkInteger, L"TColRow", otSLong};
} // namespace

// The published properties, in their order.
TPublishedProperties AnimateBmpProperties(
    TAnimateBmp::StaticClass(),
    {PropAccessors(L"Active", &TypeInfoBoolean, &TAnimateBmp::Active, &TAnimateBmp::SetActive),
     PropAccessors(L"AutoSize", &TypeInfoBoolean, &TAnimateBmp::AutoSize, &TAnimateBmp::SetAutoSize),
     PropAccessors(L"Bitmap", &TypeInfoTBitmap, &TAnimateBmp::Bitmap, &TAnimateBmp::SetBitmap),
     PropAccessors(L"Cols", &TypeInfoTColRow, &TAnimateBmp::Cols, &TAnimateBmp::SetCols),
     PropAccessors(L"Direction", &TypeInfoTDirection, &TAnimateBmp::Direction, &TAnimateBmp::SetDirection),
     PropAccessors(L"Interval", &TypeInfoInteger, &TAnimateBmp::Interval, &TAnimateBmp::SetInterval),
     PropAccessors(L"Priority", &TypeInfoTThreadPriority, &TAnimateBmp::Priority, &TAnimateBmp::SetPriority),
     PropAccessors(L"Rows", &TypeInfoTColRow, &TAnimateBmp::Rows, &TAnimateBmp::SetRows),
     PropEventField(L"OnTimer", &TypeInfoTNotifyEvent, &TAnimateBmp::OnTimer),
     PropAccessors(L"Transparent", &TypeInfoBoolean, &TAnimateBmp::Transparent, &TAnimateBmp::SetTransparent)});

void TAnimateBmp::Create(TComponent* AOwner)
{
    TGraphicControl::Create(AOwner);
    SetBounds(0, 0, 50, 50);
    // Not opaque, so the parent's surface is painted beneath and can show through a transparent
    // frame.
    SetControlStyle(ControlStyle() & ~csOpaque);
    FBitmap = std::make_unique<TBitmap>();
    FTimer = VNew<TThreadedTimer>(this);
    FPriority = tpNormal;
    FTimer->SetThreadPriority(FPriority);
    FAutoSize = true;
    FCols = 1;
    FRows = 1;
    FDirection = drForward;
    FInterval = 500;
    FTransparent = false;
    FTimer->SetInterval(FInterval);
    FTimer->SetOnTimer([this](TObject* Sender) { TimerTick(Sender); });
    FTimer->SetEnabled(FActive);
    FCurrentCol = 1;
    FCurrentRow = 1;
}

TAnimateBmp::~TAnimateBmp()
{
    FBitmap.reset();
    // The timer first: no tick may reach a half-destroyed control.
    delete FTimer;
    FTimer = nullptr;
}

// Stopping and starting again does not resume: CalcFrame rewinds both times, to the last frame
// when running backwards.
void TAnimateBmp::SetActive(bool Value)
{
    if (Value == FActive)
        return;
    FActive = Value;
    FTimer->SetEnabled(Value);
    CalcFrame();
    Repaint();
}

void TAnimateBmp::SetAutoSize(bool Value)
{
    if (Value == FAutoSize)
        return;
    FAutoSize = Value;
    CalcFrame();
}

// Passing the control's own bitmap returns at once, without measuring the frames again.
void TAnimateBmp::SetBitmap(TBitmap* Value)
{
    if (Value == FBitmap.get())
        return;
    FBitmap->Assign(Value);
    CalcFrame();
    Repaint();
}

void TAnimateBmp::SetColRow(int Index, TColRow Value)
{
    if (Value < 1)
        Value = 1; // a frame count of 0 would divide by zero
    TColRow& field = Index == 1 ? FCols : FRows;
    if (field != Value)
        field = Value;
    // Runs even for an unchanged count, so setting the same value still rewinds the animation.
    CalcFrame();
}

void TAnimateBmp::SetDirection(TDirection Value)
{
    if (Value == FDirection)
        return;
    FDirection = Value;
    CalcFrame();
}

void TAnimateBmp::SetInterval(int Value)
{
    if (Value == FInterval)
        return;
    FInterval = Value;
    FTimer->SetInterval(Value); // clamped to the timer's 0 .. 65535
    // A later positive interval does not start the control again; that takes SetActive(true).
    if (Value <= 0)
        SetActive(false);
}

void TAnimateBmp::SetPriority(TThreadPriority Value)
{
    if (Value == FPriority)
        return;
    FPriority = Value;
    FTimer->SetThreadPriority(Value);
}

void TAnimateBmp::SetTransparent(bool Value)
{
    if (Value != FTransparent)
        FTransparent = Value;
}

// For an empty bitmap the old frame size and counters stay. Otherwise a 200 x 100 strip with 4
// columns and 2 rows gives frames of 50 x 50. The division drops remainders: at a width of 205 a
// frame is 51 wide and the last pixel column is never shown.
void TAnimateBmp::CalcFrame()
{
    if (FBitmap->Empty())
        return;
    FFrameWidth = FBitmap->Width() / FCols;
    FFrameHeight = FBitmap->Height() / FRows;
    if (FAutoSize)
        SetBounds(Left(), Top(), FFrameWidth, FFrameHeight);
    if (FDirection == drForward) {
        FCurrentCol = 1;
        FCurrentRow = 1;
    } else {
        FCurrentCol = FCols;
        FCurrentRow = FRows;
    }
}

// With 4 columns and 2 rows, forward goes from column 4, row 1 to column 1, row 2, and from column
// 4, row 2 back to 1, 1. Backwards goes from 1, 2 to 4, 1, and from 1, 1 to 4, 2.
void TAnimateBmp::TimerTick(TObject* Sender)
{
    if (FDirection == drForward) {
        if (++FCurrentCol > FCols) {
            FCurrentCol = 1;
            if (++FCurrentRow > FRows) {
                FCurrentRow = 1;
                FCurrentCol = 1;
            }
        }
    } else {
        if (--FCurrentCol < 1) {
            FCurrentCol = FCols;
            if (--FCurrentRow < 1) {
                FCurrentRow = FRows;
                FCurrentCol = FCols;
            }
        }
    }
    // The step and the repaint come before the handler; nothing after the handler may touch the
    // control.
    Repaint();
    if (OnTimer) {
        TNotifyEvent handler = OnTimer; // a copy: the handler may free the control
        handler(Sender);
    }
}

void TAnimateBmp::Paint()
{
    Canvas()->Brush.Style = bsClear;
    PaintFrame();
}

void TAnimateBmp::PaintFrame()
{
    if (FBitmap->Empty())
        return; // nothing to draw; the frame counters stay as they are
    if (!FActive) {
        FCurrentCol = 1;
        FCurrentRow = 1;
    }
    RECT dest{0, 0, FFrameWidth, FFrameHeight};
    // The counters start at 1: column 3, row 2 of 50 x 50 frames is the source (100, 50) to (150,
    // 100).
    RECT src{(FCurrentCol - 1) * FFrameWidth, (FCurrentRow - 1) * FFrameHeight, FCurrentCol * FFrameWidth,
             FCurrentRow * FFrameHeight};
    if (!FTransparent) {
        Canvas()->CopyMode = SRCCOPY;
        Canvas()->CopyRect(dest, FBitmap->Canvas(), src);
        return;
    }
    // Draw takes a whole graphic, so the one frame is first cut out into a bitmap of its own.
    TBitmap frame;
    frame.SetSize(FFrameWidth, FFrameHeight);
    // A frame side is 0 when there are more columns or rows than pixels, such as 3 / 4.
    if (frame.Empty())
        return;
    frame.Canvas()->CopyRect(dest, FBitmap->Canvas(), src);
    frame.SetTransparent(true);
    Canvas()->Draw(0, 0, &frame);
}
