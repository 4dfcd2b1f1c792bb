// The animated bitmap: frame stepping both ways across rows and columns, frame
// measuring and restarts, the interval and its timer, and painting into a memory
// DC checked pixel by pixel.
#include "classlib/Forms.h"
#include "classlib/Graphics.h"
#include "foundation/controls/AnimBmp.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

bool PumpUntil(const std::function<bool()>& Done, DWORD TimeoutMs = 5000)
{
    DWORD start = GetTickCount();
    while (!Done()) {
        if (GetTickCount() - start > TimeoutMs)
            return false;
        Application->ProcessMessages();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
}

// Gives the tests the timer's event and painting.
class TTestAnimateBmp : public TAnimateBmp {
public:
    using TAnimateBmp::TimerTick;
};

constexpr int FrameSize = 6;
constexpr TColor Key = RGB(255, 0, 255); // the frames' background: their bottom-left pixel
constexpr TColor Grey = RGB(128, 128, 128);

// The colour of frame (Col, Row), 1-based.
TColor FrameColor(int Col, int Row) { return RGB(40 * Col, 60 * Row, 200); }

// A strip of Cols x Rows frames: each is the key colour with its own colour in
// the middle two-by-two pixels.
void MakeStrip(TBitmap& B, int Cols, int Rows)
{
    B.SetSize(Cols * FrameSize, Rows * FrameSize);
    TCanvas* c = B.Canvas();
    for (int row = 1; row <= Rows; ++row)
        for (int col = 1; col <= Cols; ++col) {
            int x = (col - 1) * FrameSize, y = (row - 1) * FrameSize;
            c->Brush.Color = Key;
            c->FillRect(RECT{x, y, x + FrameSize, y + FrameSize});
            c->Brush.Color = FrameColor(col, row);
            c->FillRect(RECT{x + 2, y + 2, x + 4, y + 4});
        }
}

// A grey memory DC the size of one frame, for PaintTo.
struct TTarget {
    TTarget()
    {
        bmp.SetSize(FrameSize, FrameSize);
        bmp.Canvas()->Brush.Color = Grey;
        bmp.Canvas()->FillRect(RECT{0, 0, FrameSize, FrameSize});
    }
    HDC Handle() { return bmp.Canvas()->Handle(); }
    TColor Pixel(int X, int Y) { return bmp.Canvas()->Pixel(X, Y); }
    TBitmap bmp;
};

struct AnimBmpTest : testing::Test {
    void SetUp() override { anim = VNew<TTestAnimateBmp>(nullptr); }
    void TearDown() override { delete anim; }
    void Load(int Cols, int Rows)
    {
        TBitmap strip;
        MakeStrip(strip, Cols, Rows);
        anim->SetCols(Cols);
        anim->SetRows(Rows);
        anim->SetBitmap(&strip);
    }
    std::pair<int, int> Frame() const { return {anim->CurrentCol(), anim->CurrentRow()}; }
    TTestAnimateBmp* anim = nullptr;
};

using Frames = std::vector<std::pair<int, int>>;

} // namespace

TEST_F(AnimBmpTest, Defaults)
{
    EXPECT_FALSE(anim->Active());
    EXPECT_TRUE(anim->AutoSize());
    EXPECT_TRUE(anim->Bitmap()->Empty());
    EXPECT_EQ(anim->Cols(), 1);
    EXPECT_EQ(anim->Rows(), 1);
    EXPECT_EQ(anim->Direction(), drForward);
    EXPECT_EQ(anim->Interval(), 500);
    EXPECT_EQ(anim->Priority(), tpNormal);
    EXPECT_FALSE(anim->Transparent());
    EXPECT_EQ(anim->Width(), 50);
    EXPECT_EQ(anim->Height(), 50);
    EXPECT_FALSE(anim->ControlStyle() & csOpaque);
    EXPECT_EQ(Frame(), (std::pair<int, int>{1, 1}));
    EXPECT_EQ(anim->Timer()->Owner(), anim);
    EXPECT_FALSE(anim->Timer()->Enabled());
    EXPECT_EQ(anim->Timer()->Interval(), 500);
}

// Frames run row by row, left to right, and wrap to the first; backwards from the
// last frame, right to left, last row first, and wrap to the last.
TEST_F(AnimBmpTest, FrameStepping)
{
    struct Case {
        int Cols, Rows;
        TDirection Dir;
        Frames Expected; // the start frame, then one per tick
    };
    Frames strip22;
    for (int k = 1; k <= 22; ++k)
        strip22.push_back({k, 1});
    strip22.push_back({1, 1});
    strip22.push_back({2, 1});
    const Case cases[] = {
        {3, 2, drForward, {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}, {1, 1}, {2, 1}}},
        {3, 2, drBackwards, {{3, 2}, {2, 2}, {1, 2}, {3, 1}, {2, 1}, {1, 1}, {3, 2}, {2, 2}}},
        {1, 3, drForward, {{1, 1}, {1, 2}, {1, 3}, {1, 1}}},
        {1, 3, drBackwards, {{1, 3}, {1, 2}, {1, 1}, {1, 3}}},
        {1, 1, drBackwards, {{1, 1}, {1, 1}}},
        {22, 1, drForward, strip22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Cols << "x" << c.Rows << (c.Dir == drForward ? " forward" : " backwards"));
        anim->SetDirection(c.Dir);
        Load(c.Cols, c.Rows);
        Frames got{Frame()};
        for (size_t k = 1; k < c.Expected.size(); ++k) {
            anim->TimerTick(anim->Timer());
            got.push_back(Frame());
        }
        EXPECT_EQ(got, c.Expected);
    }
}

// Cols, Rows, Direction and Active restart from the first frame (the last one
// backwards); AutoSize takes one frame's size; an empty bitmap leaves the
// counters and the size alone; a frame count below 1 is taken as 1.
TEST_F(AnimBmpTest, FrameMeasuringAndRestarts)
{
    anim->SetCols(3);
    anim->SetRows(2);
    anim->TimerTick(anim->Timer());
    EXPECT_EQ(Frame(), (std::pair<int, int>{2, 1})); // no bitmap: nothing measured or reset
    EXPECT_EQ(anim->Width(), 50);

    Load(3, 2);
    EXPECT_EQ(anim->FrameWidth(), FrameSize);
    EXPECT_EQ(anim->FrameHeight(), FrameSize);
    EXPECT_EQ(anim->Width(), FrameSize);
    EXPECT_EQ(anim->Height(), FrameSize);

    anim->TimerTick(anim->Timer());
    anim->TimerTick(anim->Timer());
    anim->SetCols(2); // remainders ignored: 18 / 2
    EXPECT_EQ(Frame(), (std::pair<int, int>{1, 1}));
    EXPECT_EQ(anim->FrameWidth(), 9);
    EXPECT_EQ(anim->Width(), 9);
    anim->SetCols(3);
    anim->TimerTick(anim->Timer());
    anim->SetDirection(drBackwards);
    EXPECT_EQ(Frame(), (std::pair<int, int>{3, 2}));
    anim->TimerTick(anim->Timer());
    anim->SetRows(2); // unchanged, still a restart
    EXPECT_EQ(Frame(), (std::pair<int, int>{3, 2}));

    anim->SetAutoSize(false);
    anim->SetBounds(0, 0, 40, 30);
    anim->SetCols(1);
    EXPECT_EQ(anim->FrameWidth(), 18);
    EXPECT_EQ(anim->Width(), 40);
    EXPECT_EQ(anim->Height(), 30);

    anim->SetCols(0);
    EXPECT_EQ(anim->Cols(), 1);
    anim->SetRows(-5);
    EXPECT_EQ(anim->Rows(), 1);
    EXPECT_EQ(anim->FrameHeight(), 12);
}

// Interval 0 deactivates; the timer follows the control's interval, clamped to its
// 16 bits; Priority reaches the timer.
TEST_F(AnimBmpTest, IntervalAndPriority)
{
    anim->SetActive(true);
    EXPECT_TRUE(anim->Timer()->Enabled());
    anim->SetInterval(120);
    EXPECT_EQ(anim->Timer()->Interval(), 120);
    EXPECT_TRUE(anim->Active());
    anim->SetInterval(70000);
    EXPECT_EQ(anim->Interval(), 70000);
    EXPECT_EQ(anim->Timer()->Interval(), 65535);
    anim->SetInterval(0);
    EXPECT_FALSE(anim->Active());
    EXPECT_FALSE(anim->Timer()->Enabled());
    EXPECT_EQ(anim->Timer()->Interval(), 0);
    anim->SetPriority(tpHighest);
    EXPECT_EQ(anim->Timer()->ThreadPriority(), tpHighest);
}

// Driven by its own timer: frames advance on the GUI thread and OnTimer follows each
// step with the timer as sender; deactivated, the frames stop.
TEST_F(AnimBmpTest, AnimatesOnItsTimer)
{
    Load(4, 1);
    const DWORD gui = GetCurrentThreadId();
    Frames seen;
    anim->OnTimer = [&](TObject* Sender) {
        EXPECT_EQ(Sender, anim->Timer());
        EXPECT_EQ(GetCurrentThreadId(), gui);
        seen.push_back(Frame());
    };
    anim->SetInterval(10);
    anim->SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return seen.size() >= 5; }));
    anim->SetActive(false);
    EXPECT_EQ(Frames(seen.begin(), seen.begin() + 5), (Frames{{2, 1}, {3, 1}, {4, 1}, {1, 1}, {2, 1}}));
    size_t stopped = seen.size();
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(seen.size(), stopped);
}

// The shown frame is copied from its place in the strip; an inactive control shows
// the first frame; transparent painting leaves the frame's bottom-left colour out;
// an empty bitmap paints nothing.
TEST_F(AnimBmpTest, Painting)
{
    {
        TTarget t;
        anim->PaintTo(t.Handle());
        EXPECT_EQ(t.Pixel(0, 0), Grey);
        EXPECT_EQ(t.Pixel(2, 2), Grey);
    }
    Load(3, 2);
    anim->SetInterval(60000); // no tick of its own during the test
    anim->SetActive(true);
    for (auto [col, row] : Frames{{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}, {1, 1}}) {
        SCOPED_TRACE(testing::Message() << col << "," << row);
        ASSERT_EQ(Frame(), (std::pair<int, int>{col, row}));
        TTarget t;
        anim->PaintTo(t.Handle());
        EXPECT_EQ(t.Pixel(2, 2), FrameColor(col, row));
        EXPECT_EQ(t.Pixel(3, 3), FrameColor(col, row));
        EXPECT_EQ(t.Pixel(0, 5), Key);
        EXPECT_EQ(t.Pixel(5, 0), Key);
        anim->TimerTick(anim->Timer());
    }

    anim->TimerTick(anim->Timer());
    anim->SetActive(false);
    anim->TimerTick(anim->Timer()); // a step while inactive: painting still shows the first
    {
        TTarget t;
        anim->PaintTo(t.Handle());
        EXPECT_EQ(t.Pixel(2, 2), FrameColor(1, 1));
        EXPECT_EQ(Frame(), (std::pair<int, int>{1, 1}));
    }

    anim->SetTransparent(true);
    anim->SetActive(true);
    anim->TimerTick(anim->Timer());
    anim->TimerTick(anim->Timer());
    anim->TimerTick(anim->Timer());
    {
        TTarget t;
        anim->PaintTo(t.Handle());
        EXPECT_EQ(t.Pixel(2, 2), FrameColor(1, 2));
        EXPECT_EQ(t.Pixel(3, 2), FrameColor(1, 2));
        EXPECT_EQ(t.Pixel(0, 5), Grey);
        EXPECT_EQ(t.Pixel(0, 0), Grey);
        EXPECT_EQ(t.Pixel(5, 5), Grey);
    }
}

// As a child window it paints in WM_PAINT and WM_PRINTCLIENT; not being opaque, it
// shows its parent's background where the frame leaves the key colour out.
TEST_F(AnimBmpTest, PaintsInItsWindow)
{
    auto* form = VNew<TForm>(nullptr);
    form->SetBounds(0, 0, 200, 150);
    anim->SetParent(form);
    anim->SetTransparent(true);
    Load(3, 2);
    form->Show();
    ASSERT_TRUE(anim->HandleAllocated());
    anim->Repaint();

    TTarget t;
    SendMessageW(anim->Handle(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(t.Handle()), PRF_CLIENT);
    EXPECT_EQ(t.Pixel(2, 2), FrameColor(1, 1));
    EXPECT_EQ(t.Pixel(0, 0), GetSysColor(COLOR_BTNFACE)); // the form's background

    anim->SetParent(nullptr);
    delete form;
}
