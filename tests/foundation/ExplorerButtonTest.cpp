// The explorer button: property rules (groups, sizes, hints), the mono image's
// thresholds, pixels of each state painted into a memory DC (bevels, arrows,
// down pattern, images, disabled look), the state machine driven by posted
// mouse messages, drop-downs of menus and panels (with the button freed while
// one is open), the accelerator and the transparent background capture.
#include "classlib/Menus.h"
#include "foundation/controls/VExplorerButton.h"
#include "PaintTarget.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Pixels read back from a DC are plain RGB values, so the system colours are resolved once here
// before being compared with them.
const TColor Face = ColorToRGB(clBtnFace);
const TColor Hi = ColorToRGB(clBtnHighlight);
const TColor Sh = ColorToRGB(clBtnShadow);
const TColor Red = RGB(255, 0, 0);
// Background of the test images. The button is expected to leave pixels of this colour undrawn,
// though no test names it to the button.
const TColor Key = RGB(128, 128, 0);

TEST(ExplorerButton, StripAccelerators)
{
    // In "a&&&b" the first two signs make one literal "&" and the third is dropped as the mark
    // before "b", giving "a&b". A single sign at the very end marks nothing and stays.
    struct Case {
        const wchar_t *In, *Out;
    } cases[] = {
        {L"&Read", L"Read"}, {L"Save && Close", L"Save & Close"}, {L"Tom && &Jerry", L"Tom & Jerry"},
        {L"End&", L"End&"},  {L"&", L"&"},                          {L"", L""},
        {L"a&&&b", L"a&b"},  {L"&&", L"&"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(StripAccelerators(k.In), k.Out) << k.In;
}

TEST(ExplorerButton, Defaults)
{
    auto* b = VNew<TVExplorerButton>(nullptr);
    EXPECT_EQ(b->Width(), 50);
    EXPECT_EQ(b->Height(), 40);
    EXPECT_EQ(b->Alignment(), taCenter);
    EXPECT_EQ(b->BevelStyle(), bsRaised);
    EXPECT_EQ(b->Options(), ButtonOptions({boPopupMark, boShowBevel, boShowDownPattern}));
    EXPECT_EQ(b->ShadingType(), stMedium);
    EXPECT_EQ(b->UnselectedFontColor(), clWindowText);
    EXPECT_EQ(b->DropDownStyle(), ddsIExplorer);
    EXPECT_EQ(b->Layout(), blBitmapTop);
    EXPECT_EQ(b->ButtonSize(), bsCustom);
    EXPECT_EQ(b->SmallWidth(), 23);
    EXPECT_EQ(b->SmallHeight(), 22);
    EXPECT_EQ(b->LargeWidth(), 39);
    EXPECT_EQ(b->LargeHeight(), 38);
    EXPECT_EQ(b->CustomWidth(), 50);
    EXPECT_EQ(b->CustomHeight(), 40);
    EXPECT_TRUE(b->Enabled());
    EXPECT_FALSE(b->ControlStyle() & csOpaque);
    EXPECT_TRUE(b->ControlStyle() & csDoubleClicks);
    std::vector<std::wstring> names;
    for (const TPropInfo* p : GetPropList(TVExplorerButton::StaticClass()))
        names.push_back(p->Name);
    // The count is asserted first because the next lines index up to 26. The positions are part of
    // the check: inserting or moving a published property shifts the names after it.
    ASSERT_GE(names.size(), 27u);
    EXPECT_EQ(names[0], L"Alignment");
    EXPECT_EQ(names[14], L"OnDropDownClick");
    EXPECT_EQ(names[26], L"ButtonSize");
    EXPECT_EQ(names.back(), L"OnMouseUp");
    delete b;
}

TEST(ExplorerButton, GroupsAndDown)
{
    THostForm host;
    auto make = [&](int Group) {
        auto* b = VNew<TVExplorerButton>(host.Form);
        b->SetParent(host.Form);
        b->SetGroupIndex(Group);
        return b;
    };
    auto* loose = make(0);
    loose->SetDown(true);
    EXPECT_FALSE(loose->Down()) << "no group: Down stays off";
    auto* a = make(1);
    auto* b = make(1);
    auto* other = make(2);
    // The order matters: a goes down first, then b in the same group takes over and releases it,
    // while the button of group 2 keeps its state.
    a->SetDown(true);
    other->SetDown(true);
    b->SetDown(true);
    EXPECT_FALSE(a->Down());
    EXPECT_TRUE(b->Down());
    EXPECT_TRUE(other->Down()) << "another group";
    a->SetAllowAllUp(true);
    EXPECT_TRUE(b->AllowAllUp()) << "AllowAllUp is shared by the group";
    EXPECT_FALSE(other->AllowAllUp());
    b->SetGroupIndex(0);
    EXPECT_FALSE(b->Down()) << "leaving the group releases it";
}

TEST(ExplorerButton, SizesFollowButtonSize)
{
    THostForm host;
    auto* b = VNew<TVExplorerButton>(host.Form);
    b->SetParent(host.Form);
    // SetBounds also stores the new size under the current ButtonSize, here the default bsCustom,
    // so 60 x 50 becomes the custom size that the end of the test returns to.
    b->SetBounds(7, 8, 60, 50);
    EXPECT_EQ(b->CustomWidth(), 60);
    b->SetButtonSize(bsSmall);
    EXPECT_EQ(b->Left(), 7);
    EXPECT_EQ(b->Width(), 23);
    EXPECT_EQ(b->Height(), 22);
    // Now bsSmall is current, so the same call stores 30 x 25 as the small size and leaves the
    // custom width at 60.
    b->SetBounds(7, 8, 30, 25); // by hand
    EXPECT_EQ(b->SmallWidth(), 30);
    EXPECT_EQ(b->SmallHeight(), 25);
    EXPECT_EQ(b->CustomWidth(), 60);
    b->SetLargeWidth(45); // not the current size: the control stays
    EXPECT_EQ(b->Width(), 30);
    b->SetSmallHeight(20);
    EXPECT_EQ(b->Height(), 20);
    // Going back takes the stored 60 x 50, untouched by the changes made to the small and large
    // sizes.
    b->SetButtonSize(bsCustom);
    EXPECT_EQ(b->Width(), 60);
    EXPECT_EQ(b->Height(), 50);
}

TEST(ExplorerButton, IconOnlyHint)
{
    auto* b = VNew<TVExplorerButton>(nullptr);
    // The caption is set before boIconOnly here and after it further down, so both orders must
    // fill the hint, with the accelerator marks removed.
    b->SetCaption(L"Tom && &Jerry");
    b->SetOptions(ButtonOptions({boIconOnly, boShowBevel}));
    EXPECT_EQ(b->Hint(), L"Tom & Jerry");
    EXPECT_TRUE(b->ShowHint());
    b->SetCaption(L"&Read");
    EXPECT_EQ(b->Hint(), L"Read") << "with boIconOnly the caption goes to the hint";
    b->SetOptions(ButtonOptions({boShowBevel}));
    EXPECT_EQ(b->Hint(), L"");
    EXPECT_FALSE(b->ShowHint());
    delete b;
}

// A bitmap W x 1 of the given colours.
void Strip(TBitmap& B, const std::vector<TColor>& Colours)
{
    B.SetSize(static_cast<int>(Colours.size()), 1);
    for (size_t i = 0; i < Colours.size(); ++i)
        B.Canvas()->SetPixel(static_cast<int>(i), 0, Colours[i]);
}

TEST(ExplorerButton, MonoImageThresholds)
{
    const TColor W = RGB(255, 255, 255), K = RGB(0, 0, 0);
    // Column i of Out is the result for in[i]. Key survives at both of its places, and black and
    // RGB(10, 10, 10) come out black in each shading. The middle tones differ: RGB(32, 32, 32)
    // becomes shadow in stLight and stMedium but black in stDark, and red becomes white, highlight
    // or shadow in turn.
    const std::vector<TColor> in = {Key, Red, RGB(128, 128, 128), RGB(64, 64, 64), RGB(32, 32, 32), K,
                                    RGB(10, 10, 10), Key, RGB(200, 200, 200)};
    struct Case {
        TVExplorerButtonShadingType Shading;
        std::vector<TColor> Out;
    } cases[] = {
        {stLight, {Key, W, W, Hi, Sh, K, K, Key, W}},
        {stMedium, {Key, Hi, Hi, Sh, Sh, K, K, Key, Hi}},
        {stDark, {Key, Sh, W, Sh, K, K, K, Key, W}},
    };
    for (const Case& k : cases) {
        auto* b = VNew<TVExplorerButton>(nullptr);
        b->SetShadingType(k.Shading);
        TBitmap src;
        Strip(src, in);
        b->SetBitmap(&src); // the mono image follows a new image
        b->MakeMonoImage();
        std::vector<TColor> got;
        for (size_t i = 0; i < in.size(); ++i)
            got.push_back(b->MonoBitmap()->Canvas()->Pixel(static_cast<int>(i), 0));
        EXPECT_EQ(got, k.Out) << "shading " << k.Shading;
        EXPECT_EQ(b->Bitmap()->Canvas()->Pixel(1, 0), Red) << "the image itself is left alone";
        delete b;
    }
}

TEST(ExplorerButton, NoFocusBitmapEmptiesTheMonoImage)
{
    auto* b = VNew<TVExplorerButton>(nullptr);
    TBitmap src;
    Strip(src, {Key, Red});
    b->SetBitmap(&src);
    EXPECT_FALSE(b->MonoBitmap()->Empty());
    // A no-focus image takes the place of the generated one, so the mono image made by SetBitmap
    // is dropped again.
    b->SetNoFocusBitmap(&src);
    EXPECT_TRUE(b->MonoBitmap()->Empty());
    delete b;
}

// A button of W x H on a parent of a known colour, painted into a memory DC.
struct Painted {
    Painted(int W = 40, int H = 20)
    {
        parent = VNew<TVPanel>(nullptr);
        // The same colour as Back below. A pixel that still has it after painting was left alone
        // by the button and shows the parent.
        parent->SetColor(RGB(0, 200, 200));
        button = VNew<TVExplorerButton>(parent);
        button->SetParent(parent);
        button->SetBounds(0, 0, W, H);
        // Red for the button at rest and blue for the hot one, so that the colour of an arrow or
        // caption tells which state was painted.
        button->SetUnselectedFontColor(Red);
        button->Font()->SetColor(RGB(0, 0, 255));
    }
    // The panel owns the button, so deleting the panel frees both.
    ~Painted() { delete parent; }
    TPaintTarget& Paint()
    {
        // Each call replaces the target, which ends the life of the one before. A reference from
        // an earlier Paint must not be used after the next call.
        target = std::make_unique<TPaintTarget>(button->Width(), button->Height());
        // WM_PAINT carries the DC to draw into as its wParam, so the pixels do not depend on what
        // is visible on the screen.
        button->Perform(WM_PAINT, reinterpret_cast<WPARAM>(target->Handle()), 0);
        return *target;
    }
    void Hot() { button->Perform(CM_MOUSEENTER); }
    TVPanel* parent;
    TVExplorerButton* button;
    std::unique_ptr<TPaintTarget> target;
};

const TColor Back = RGB(0, 200, 200);

TEST(ExplorerButtonPaint, BevelsOfEachState)
{
    struct Case {
        const char* Name;
        std::function<void(Painted&)> Set;
        // The four points lie in the middle of the edges of a 40 x 20 button, away from the
        // corners where two bevel lines meet.
        TColor Left, Right, Top, Bottom; // (0, 10), (39, 10), (20, 0), (20, 19)
    } cases[] = {
        {"flat", [](Painted&) {}, Back, Back, Back, Back},
        {"hot raised", [](Painted& p) { p.Hot(); }, Hi, Sh, Hi, Sh},
        {"hot lowered style", [](Painted& p) { p.button->SetBevelStyle(bsLowered); p.Hot(); }, Sh, Hi, Sh, Hi},
        {"hot without boShowBevel",
         [](Painted& p) { p.button->SetOptions(ButtonOptions({boPopupMark})); p.Hot(); }, Back, Back, Back, Back},
        {"pressed",
         [](Painted& p) { p.Hot(); p.button->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)); ReleaseCapture(); },
         Sh, Hi, Sh, Hi},
        {"down without pattern",
         [](Painted& p) {
             // The group index must come before SetDown, which has no effect on a button without a
             // group. Leaving out boShowDownPattern makes the sunken bevel the sole sign of the
             // down state.
             p.button->SetOptions(ButtonOptions({boShowBevel}));
             p.button->SetGroupIndex(1);
             p.button->SetDown(true);
         },
         Sh, Hi, Sh, Hi},
        {"disabled", [](Painted& p) { p.button->SetEnabled(false); }, Back, Back, Back, Back},
    };
    for (const Case& k : cases) {
        Painted p;
        // The cases with a press call ReleaseCapture afterwards, because the button takes the
        // mouse capture on a press and there is no release message here to give it back. The
        // pressed look stays for the paint that follows.
        k.Set(p);
        TPaintTarget& t = p.Paint();
        EXPECT_EQ(t.Pixel(0, 10), k.Left) << k.Name;
        EXPECT_EQ(t.Pixel(39, 10), k.Right) << k.Name;
        EXPECT_EQ(t.Pixel(20, 0), k.Top) << k.Name;
        EXPECT_EQ(t.Pixel(20, 19), k.Bottom) << k.Name;
        EXPECT_TRUE(p.button->Painted());
    }
}

TEST(ExplorerButtonPaint, DownPattern)
{
    Painted p;
    // The bevel option is left out, or its lines would cover row 0 and column 0, where the pattern
    // is read. Pixel (0, 0) is highlight, (1, 0) is face and (1, 1) is highlight again.
    p.button->SetOptions(ButtonOptions({boShowDownPattern}));
    p.button->SetGroupIndex(1);
    p.button->SetDown(true);
    TPaintTarget& t = p.Paint();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(t.Pixel(x, y), (x % 2) == (y % 2) ? Hi : Face) << x << "," << y;
    // The button is still down, but with neither pattern nor bevel allowed its corner shows the
    // parent.
    p.button->SetOptions(0);
    TPaintTarget& u = p.Paint();
    EXPECT_EQ(u.Pixel(0, 0), Back) << "without boShowDownPattern";
}

// The pixels of the font colour in rows Y-1 .. Y+2 from X, as the arrow draws them.
std::vector<std::string> ArrowRows(TPaintTarget& T, int X, int Y, TColor C)
{
    // The window read is one pixel wider than the arrow on the left and right. For X = 18 and Y =
    // 10 it covers columns 17 to 25 and rows 9 to 12, and the full arrow's top row fills columns
    // 18 to 24.
    std::vector<std::string> rows;
    for (int y = Y - 1; y <= Y + 2; ++y) {
        std::string r;
        for (int x = X - 1; x <= X + 7; ++x)
            r += T.Pixel(x, y) == C ? '#' : '.';
        rows.push_back(r);
    }
    return rows;
}

TEST(ExplorerButtonPaint, ArrowPixels)
{
    // Declared before the buttons so that it outlives them. It has no items: being assigned to a
    // button is enough for the arrow to be drawn.
    TPopupMenu menu;
    menu.Create(nullptr);
    const std::vector<std::string> full = {".#######.", "..#####..", "...###...", "....#...."};
    // The Office arrow lacks the row of seven pixels and starts with the row of five, one line
    // lower.
    const std::vector<std::string> office = {".........", "..#####..", "...###...", "....#...."};
    {
        // No image, no caption: AW = 10, TX = (40 - 10) / 2 = 15, the arrow at (18, 10).
        Painted p;
        p.button->SetDropDownMenu(&menu);
        EXPECT_EQ(ArrowRows(p.Paint(), 18, 10, Red), full) << "flat: in UnselectedFontColor";
        p.Hot();
        EXPECT_EQ(ArrowRows(p.Paint(), 18, 10, RGB(0, 0, 255)), full) << "hot: in the font colour";
        p.button->SetOptions(ButtonOptions({boShowBevel}));
        EXPECT_EQ(ArrowRows(p.Paint(), 18, 10, RGB(0, 0, 255)),
                  std::vector<std::string>(4, ".........")) << "no arrow without boPopupMark";
    }
    {
        Painted p;
        // This style draws its arrow part without a menu assigned. That also lets the press below
        // return at once, with no menu loop to end.
        p.button->SetDropDownStyle(ddsOffice);
        EXPECT_EQ(ArrowRows(p.Paint(), 31, 10, Red), office) << "the arrow part at (W - 9, H / 2)";
        // In a button 40 wide the arrow part is the last 11 pixels, columns 29 to 39, so x = 35
        // presses the arrow and not the main part.
        p.button->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(35, 5));
        ReleaseCapture();
        EXPECT_TRUE(p.button->ArrowDown());
        EXPECT_EQ(ArrowRows(p.Paint(), 32, 11, RGB(0, 0, 255)), office) << "pressed: (W - 8, H / 2 + 1)";
        TPaintTarget& t = p.Paint();
        // Column 29 is the left edge of the arrow part and column 0 that of the main part. The two
        // bevels are drawn separately and can show opposite states.
        EXPECT_EQ(t.Pixel(29, 10), Sh) << "the pressed arrow part looks sunken with bsRaised";
        EXPECT_EQ(t.Pixel(0, 10), Hi) << "the main part is raised (the mouse is over it)";
    }
}

// A 4 x 4 image: the key colour with a red pixel at (1, 1) and a black one at (2, 2).
void SmallImage(TBitmap& B)
{
    B.SetSize(4, 4);
    B.Canvas()->Brush.Color = Key;
    B.Canvas()->FillRect(RECT{0, 0, 4, 4});
    B.Canvas()->SetPixel(1, 1, Red);
    B.Canvas()->SetPixel(2, 2, RGB(0, 0, 0));
}

TEST(ExplorerButtonPaint, ImagesOfEachState)
{
    // Layout with a 4 x 4 image and no caption, 40 x 20: IX = (40 - 4) / 2 = 18,
    // IY = (20 - 4) / 2 = 8.
    TBitmap image, nofocus, disabled;
    // The images differ in the colour of their pixel (1, 1): red here, green in the no-focus image
    // and RGB(9, 9, 9) in the disabled one. Reading one screen pixel is thus enough to tell which
    // image was drawn.
    SmallImage(image);
    nofocus.SetSize(4, 4);
    nofocus.Canvas()->Brush.Color = Key;
    nofocus.Canvas()->FillRect(RECT{0, 0, 4, 4});
    nofocus.Canvas()->SetPixel(1, 1, RGB(0, 255, 0));
    disabled.SetSize(4, 4);
    disabled.Canvas()->Brush.Color = Key;
    disabled.Canvas()->FillRect(RECT{0, 0, 4, 4});
    disabled.Canvas()->SetPixel(1, 1, RGB(9, 9, 9));
    const TVExplorerButtonOptions mono = ButtonOptions({boMonoDisplay, boShowBevel});
    // Image pixel (1, 1) lands on (18 + 1, 8 + 1) = (19, 9). Pressed, it moves to (20, 10), where
    // the unpressed image has its black pixel. In the embossed look the black pixel leaves a
    // shadow at (20, 10) and a highlight at (21, 11), while the red one leaves nothing.
    struct Case {
        const char* Name;
        std::function<void(Painted&)> Set;
        int X, Y;
        TColor Expected;
    } cases[] = {
        {"image", [](Painted&) {}, 19, 9, Red},
        {"key shows the parent", [](Painted&) {}, 18, 8, Back},
        {"pressed moves by one", [](Painted& p) { p.Hot(); p.button->Perform(WM_LBUTTONDOWN, 0, MAKELPARAM(3, 3)); ReleaseCapture(); }, 20, 10, Red},
        {"pressed with boNoDepress", [](Painted& p) {
             p.button->SetOptions(ButtonOptions({boNoDepress, boShowBevel}));
             p.Hot();
             p.button->Perform(WM_LBUTTONDOWN, 0, MAKELPARAM(3, 3));
             ReleaseCapture();
         }, 19, 9, Red},
        {"mono away", [&](Painted& p) { p.button->SetOptions(mono); }, 19, 9, RGB(255, 255, 255)},
        {"mono hot", [&](Painted& p) { p.button->SetOptions(mono); p.Hot(); }, 19, 9, Red},
        {"no-focus image away", [&](Painted& p) { p.button->SetOptions(mono); p.button->SetNoFocusBitmap(&nofocus); }, 19, 9, RGB(0, 255, 0)},
        {"disabled image", [&](Painted& p) { p.button->SetDisabledBitmap(&disabled); p.button->SetEnabled(false); }, 19, 9, RGB(9, 9, 9)},
        {"embossed highlight", [](Painted& p) { p.button->SetEnabled(false); }, 21, 11, Hi},
        {"embossed shadow", [](Painted& p) { p.button->SetEnabled(false); }, 20, 10, Sh},
        {"embossed leaves the rest", [](Painted& p) { p.button->SetEnabled(false); }, 19, 9, Back},
    };
    for (const Case& k : cases) {
        Painted p;
        // With stLight the mono image turns red into white, which is what the "mono away" case
        // expects.
        p.button->SetShadingType(stLight);
        p.button->SetBitmap(&image);
        // Runs after the common set-up, so a case can replace the options or add its own image
        // without being overwritten.
        k.Set(p);
        TPaintTarget& t = p.Paint();
        EXPECT_EQ(t.Pixel(k.X, k.Y), k.Expected) << k.Name;
    }
}

TEST(ExplorerButtonPaint, LargeSizeStretchesTheTopLeftQuarter)
{
    Painted p(60, 40);
    TBitmap image;
    image.SetSize(32, 32);
    image.Canvas()->Brush.Color = Key;
    image.Canvas()->FillRect(RECT{0, 0, 32, 32});
    image.Canvas()->SetPixel(1, 1, Red);
    image.Canvas()->SetPixel(20, 20, RGB(0, 0, 255)); // outside the quarter: not drawn
    p.button->SetBitmap(&image);
    p.button->SetButtonSize(bsLarge);
    // bsLarge has just changed the button to its stored large size. Setting the bounds again gives
    // back the 60 x 40 on which the positions below are based.
    p.button->SetBounds(0, 0, 60, 40);
    TPaintTarget& t = p.Paint();
    // IX = (60 - 32) / 2 = 14, IY = (40 - 32) / 2 = 4; pixel (1, 1) becomes 2 x 2 at (16, 6).
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
            EXPECT_EQ(t.Pixel(16 + dx, 6 + dy), Red);
    // The blue pixel would appear here if the image were drawn unscaled. Stretched by two, this
    // place comes from image pixel (10, 10), which has the key colour.
    EXPECT_EQ(t.Pixel(14 + 20, 4 + 20), Back);
}

TEST(ExplorerButtonPaint, CaptionColours)
{
    // Counts exact matches. How many pixels a glyph covers depends on the font drawing, so the
    // checks ask for none or for more than none.
    auto count = [](TPaintTarget& T, int W, int H, TColor C) {
        int n = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                n += T.Pixel(x, y) == C;
        return n;
    };
    Painted p(60, 24);
    p.button->SetCaption(L"WWW");
    EXPECT_GT(count(p.Paint(), 60, 24, Red), 0) << "away: UnselectedFontColor";
    // Reads the target of the Paint just made, without painting again.
    EXPECT_EQ(count(*p.target, 60, 24, RGB(0, 0, 255)), 0);
    p.Hot();
    EXPECT_GT(count(p.Paint(), 60, 24, RGB(0, 0, 255)), 0) << "hot: the font colour";
    p.button->SetEnabled(false);
    EXPECT_EQ(count(p.Paint(), 60, 24, RGB(0, 0, 255)), 0);
    EXPECT_GT(count(*p.target, 60, 24, Sh), 0) << "disabled: shadow over highlight";
    EXPECT_GT(count(*p.target, 60, 24, Hi), 0);
}

// ---- The state machine, by posted messages ----------------------------------------------

struct ButtonOnForm : testing::Test {
    void SetUp() override
    {
        SetCursorPos(1270, 1010); // off the form: a test starts with the mouse away
        host.Form->SetBounds(700, 560, 300, 200); // away from other tests' windows
        // A window in front of the form would affect the tests that move the real cursor, take the
        // capture or read pixels from the screen.
        SetWindowPos(host.Form->Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        button = Make(20, 20);
        Pump();
    }
    TVExplorerButton* Make(int X, int Y)
    {
        auto* b = VNew<TVExplorerButton>(host.Form);
        b->SetBounds(X, Y, 50, 40);
        b->SetParent(host.Form);
        // Records the sender, so tests can check which button was clicked as well as how often.
        b->OnClick = [this](TObject* S) { clicks.push_back(static_cast<TVExplorerButton*>(S)); };
        return b;
    }
    // The condition is never met, so messages are handled until the limit of 60 runs out.
    static void Pump() { PumpUntil([] { return false; }, 60); }
    // Puts the cursor at a client point of B and posts the message there.
    void At(TVExplorerButton* B, UINT Msg, int X, int Y, WPARAM Keys = 0)
    {
        // The real cursor is moved along with the posted message because the button also looks at
        // the cursor's position, not just at the coordinates it is sent. The window handle is read
        // before pumping, so B may be destroyed while its message is handled.
        POINT s{X, Y};
        ClientToScreen(B->Handle(), &s);
        SetCursorPos(s.x, s.y);
        PostMessageW(B->Handle(), Msg, Keys, MAKELPARAM(X, Y));
        Pump();
    }
    void Click(TVExplorerButton* B)
    {
        // The move comes first because a release counts as a click when the button already knows
        // that the mouse is over it.
        At(B, WM_MOUSEMOVE, 10, 10);
        At(B, WM_LBUTTONDOWN, 10, 10, MK_LBUTTON);
        At(B, WM_LBUTTONUP, 10, 10);
    }
    THostForm host;
    TVExplorerButton* button = nullptr;
    std::vector<TVExplorerButton*> clicks;
};

TEST_F(ButtonOnForm, EnterPressRelease)
{
    int entered = 0, left = 0;
    button->OnEnter = [&](TObject*) { ++entered; };
    button->OnExit = [&](TObject*) { ++left; };
    At(button, WM_MOUSEMOVE, 10, 10);
    EXPECT_TRUE(button->MouseInControl());
    EXPECT_EQ(entered, 1);
    At(button, WM_LBUTTONDOWN, 10, 10, MK_LBUTTON);
    EXPECT_TRUE(button->ButtonDown());
    // The capture is what brings the button the release even when the mouse has left it by then.
    EXPECT_EQ(GetCapture(), button->Handle());
    At(button, WM_LBUTTONUP, 10, 10);
    EXPECT_FALSE(button->ButtonDown());
    EXPECT_NE(GetCapture(), button->Handle());
    EXPECT_EQ(clicks.size(), 1u);
    EXPECT_TRUE(button->MouseInControl());
    EXPECT_EQ(left, 0);
}

TEST_F(ButtonOnForm, DragOutAndReleaseOutside)
{
    int left = 0;
    button->OnExit = [&](TObject*) { ++left; };
    At(button, WM_MOUSEMOVE, 10, 10);
    At(button, WM_LBUTTONDOWN, 10, 10, MK_LBUTTON);
    // x = 120 is well past the button's width of 50. Leaving ends the hot state and raises OnExit,
    // but the press itself lasts until the mouse button comes up.
    At(button, WM_MOUSEMOVE, 120, 10, MK_LBUTTON); // dragged out, the mouse captured
    EXPECT_FALSE(button->MouseInControl());
    EXPECT_TRUE(button->ButtonDown());
    EXPECT_EQ(left, 1);
    At(button, WM_LBUTTONUP, 120, 10);
    EXPECT_FALSE(button->ButtonDown());
    EXPECT_TRUE(clicks.empty()) << "released outside: no click";
    // Back in and clicked: a click.
    Click(button);
    EXPECT_EQ(clicks.size(), 1u);
}

TEST_F(ButtonOnForm, LeftColumnCountsAsOutside)
{
    At(button, WM_MOUSEMOVE, 10, 10);
    At(button, WM_LBUTTONDOWN, 10, 10, MK_LBUTTON);
    // The release is posted without a move before it, so the hot state from x = 10 still holds and
    // the click fires. The position check made with the release then treats x = 0 as outside.
    At(button, WM_LBUTTONUP, 0, 10); // on the button's own left column
    EXPECT_EQ(clicks.size(), 1u) << "the mouse was over the button: the click fires";
    EXPECT_FALSE(button->MouseInControl()) << "but the cursor lies outside its bounds";
}

TEST_F(ButtonOnForm, GroupRelease)
{
    auto* second = Make(100, 20);
    button->SetGroupIndex(1);
    second->SetGroupIndex(1);
    Click(button);
    EXPECT_TRUE(button->Down());
    Click(second);
    EXPECT_TRUE(second->Down());
    EXPECT_FALSE(button->Down());
    Click(second);
    EXPECT_TRUE(second->Down()) << "a down button stays down";
    second->SetAllowAllUp(true);
    Click(second);
    EXPECT_FALSE(second->Down()) << "with AllowAllUp it comes up";
    // One click on the first button and three on the second. OnClick is raised even by the click
    // that left the second button down.
    EXPECT_EQ(clicks.size(), 4u);
}

TEST_F(ButtonOnForm, DisabledIgnoresPresses)
{
    button->SetEnabled(false);
    Click(button);
    EXPECT_FALSE(button->ButtonDown());
    EXPECT_TRUE(clicks.empty());
    // Disabling is a state kept by the button itself; its window goes on receiving mouse messages,
    // and the button has to ignore them.
    EXPECT_TRUE(IsWindowEnabled(button->Handle())) << "the window itself stays enabled";
}

// Runs F once from a thread timer after Ms milliseconds: also inside the
// modal loops of menus and drop-down panels.
struct Later {
    // Shared by all Later objects, since a timer callback has no place for user data. One action
    // can wait at a time, and a new Later replaces the one before.
    static inline std::function<void()> F;
    static void CALLBACK Tick(HWND, UINT, UINT_PTR Id, DWORD)
    {
        // A Windows timer repeats until it is killed, so it is stopped before the action runs. The
        // action may enter a message loop that would deliver the next tick.
        KillTimer(nullptr, Id);
        // Moved out and cleared before the call, so the action can start another Later without
        // destroying the function that is running.
        std::function<void()> f = std::move(F);
        F = nullptr;
        if (f)
            f();
    }
    explicit Later(std::function<void()> Fn, UINT Ms = 150)
    {
        F = std::move(Fn);
        SetTimer(nullptr, 0, Ms, &Tick);
    }
    // Actions capture locals of the test by reference. Clearing F turns a tick that arrives after
    // the scope has ended into one that just stops its timer.
    ~Later() { F = nullptr; }
};

// Ends the menu that is showing, running Also first.
struct MenuCloser : Later {
    // The delay has to end while the menu is up. The tests create the closer before a mouse move
    // that pumps for about 60 ms, then press, so the tick at about 150 ms finds the menu open. If
    // it came earlier, EndMenu would have nothing to end and the menu would stay.
    explicit MenuCloser(std::function<void()> Also = nullptr)
        : Later([Also] {
              if (Also)
                  Also();
              EndMenu();
          })
    {
    }
};

struct DropDowns : ButtonOnForm {
    void SetUp() override
    {
        ButtonOnForm::SetUp();
        menu = VNew<TPopupMenu>(host.Form);
        auto* item = VNew<TMenuItem>(menu);
        item->SetCaption(L"Item");
        menu->Items()->Add(item);
        button->OnDropDownClick = [this](TObject*) { ++dropClicks; };
        button->SetDropDownMenu(menu);
    }
    TPopupMenu* menu = nullptr;
    int dropClicks = 0;
};

TEST_F(DropDowns, IExplorerMenuOnAnyPress)
{
    int popups = 0;
    menu->OnPopup = [&](TObject*) { ++popups; };
    MenuCloser closer([&] {
        // A press arriving while the menu runs does not start another one.
        button->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    });
    At(button, WM_MOUSEMOVE, 10, 10);
    // The press runs the menu's modal loop inside Pump, so this call returns after the closer has
    // ended the menu. The counts below therefore already include the second press made while it
    // was open.
    At(button, WM_LBUTTONDOWN, 10, 10, MK_LBUTTON);
    EXPECT_EQ(dropClicks, 1);
    EXPECT_EQ(popups, 1);
    EXPECT_FALSE(button->ButtonDown()) << "cleared when the menu returns";
    At(button, WM_LBUTTONUP, 10, 10);
    EXPECT_TRUE(clicks.empty()) << "no click with a drop-down menu";
}

TEST_F(DropDowns, OfficeArrowPartAndMainPart)
{
    button->SetDropDownStyle(ddsOffice);
    int popups = 0;
    menu->OnPopup = [&](TObject*) { ++popups; };
    {
        // The inner scope ends the closer before the main part is clicked, where no menu is
        // expected.
        MenuCloser closer;
        At(button, WM_MOUSEMOVE, 45, 10);
        // With a width of 50 the arrow part covers columns 39 to 49.
        At(button, WM_LBUTTONDOWN, 45, 10, MK_LBUTTON); // the last 11 pixels
    }
    EXPECT_EQ(dropClicks, 1);
    EXPECT_EQ(popups, 1);
    EXPECT_FALSE(button->ArrowDown());
    At(button, WM_LBUTTONUP, 45, 10);
    EXPECT_TRUE(clicks.empty());

    Click(button); // the main part: drop-down event, no menu, a click
    EXPECT_EQ(dropClicks, 2);
    EXPECT_EQ(popups, 1);
    EXPECT_EQ(clicks.size(), 1u);
}

TEST_F(DropDowns, ButtonFreedWhileItsMenuIsOpen)
{
    // The form owns the menu, so deleting the button leaves the menu alive while its loop is still
    // running. The button pointer of the fixture dangles afterwards and must not be used again in
    // this test.
    TVExplorerButton* doomed = button;
    MenuCloser closer([&] { delete doomed; });
    At(button, WM_MOUSEMOVE, 10, 10);
    At(button, WM_LBUTTONDOWN, 10, 10, MK_LBUTTON);
    EXPECT_EQ(dropClicks, 1);
    // Nothing touched the freed button: the process goes on.
    EXPECT_EQ(host.Form->ControlCount(), 0);
}

TEST_F(DropDowns, PanelDropsDownUntilClosed)
{
    auto* popup = VNew<TVExplorerPopup>(host.Form);
    popup->SetBounds(0, 0, 80, 60);
    button->SetExplorerPopup(popup);
    EXPECT_EQ(button->DropDownMenu(), nullptr) << "a panel clears the menu";
    int opened = 0, closed = 0;
    bool wasDropped = false, shown = false;
    std::unique_ptr<Later> later;
    // The state is noted inside the event because the panel is closed again by the time the test
    // can check it. The timer that closes it starts here, so its delay counts from the opening and
    // not from the press.
    popup->OnOpen = [&](TObject*) {
        ++opened;
        wasDropped = button->DroppedDown();
        shown = IsWindowVisible(popup->Handle()) != 0;
        later = std::make_unique<Later>([&] { popup->Close(); });
    };
    popup->OnClose = [&](TObject*) { ++closed; };
    At(button, WM_MOUSEMOVE, 10, 10);
    // Posted directly instead of through At, whose fixed pumping time could end before the panel
    // has closed. PumpUntil waits for OnClose instead.
    PostMessageW(button->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    EXPECT_TRUE(PumpUntil([&] { return closed > 0; }));
    EXPECT_EQ(dropClicks, 1);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(wasDropped);
    EXPECT_TRUE(shown);
    // OnClose is raised while the panel is still closing, so the button gets time to finish its
    // drop-down before its state is read.
    Pump();
    EXPECT_FALSE(button->DroppedDown());
    EXPECT_FALSE(IsWindowVisible(popup->Handle()));
    At(button, WM_LBUTTONUP, 10, 10);
    EXPECT_TRUE(clicks.empty()) << "no click with a drop-down panel";
}

TEST_F(DropDowns, ButtonFreedWhileItsPanelIsOpen)
{
    auto* popup = VNew<TVExplorerPopup>(host.Form);
    popup->SetBounds(0, 0, 80, 60);
    button->SetExplorerPopup(popup);
    TVExplorerButton* doomed = button;
    bool freed = false;
    std::unique_ptr<Later> later;
    // The handler hangs on the panel, which the form owns, so the panel and this function outlive
    // the deleted button.
    popup->OnOpen = [&](TObject*) {
        later = std::make_unique<Later>([&] {
            delete doomed; // closes the panel it opened
            freed = true;
        });
    };
    At(button, WM_MOUSEMOVE, 10, 10);
    PostMessageW(button->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    EXPECT_TRUE(PumpUntil([&] { return freed; }));
    Pump();
    EXPECT_FALSE(popup->IsOpen());
    EXPECT_EQ(dropClicks, 1);
}

TEST_F(ButtonOnForm, AcceleratorPlaysAClick)
{
    button->SetCaption(L"&Read");
    // A result of 0 means that the character was not taken and may go to another control; 1 means
    // that it was used. The match ignores case: "r" finds the "R" of "&Read".
    EXPECT_EQ(button->Perform(CM_DIALOGCHAR, L'x'), 0);
    EXPECT_TRUE(clicks.empty());
    EXPECT_EQ(button->Perform(CM_DIALOGCHAR, L'r'), 1);
    EXPECT_EQ(clicks.size(), 1u);
    button->SetEnabled(false);
    EXPECT_EQ(button->Perform(CM_DIALOGCHAR, L'r'), 0);
}

// Alt with a letter typed in the form goes through the application's message
// loop to the form's controls, nested ones included: the button whose accelerator
// it is plays its click; a letter that is nobody's, or a disabled or hidden
// button's, stays with the window.
TEST_F(ButtonOnForm, AltLetterInTheFormReachesTheButtonOfThatAccelerator)
{
    button->SetCaption(L"&Read");
    auto* panel = VNew<TVPanel>(host.Form);
    panel->SetBounds(100, 20, 120, 80);
    panel->SetParent(host.Form);
    TVExplorerButton* inner = Make(10, 10);
    // Make places the button on the form; this moves it into the panel, so the search for the
    // accelerator has to go down a level to find it.
    inner->SetParent(panel);
    inner->SetCaption(L"&Go");
    Pump();
    auto typeAlt = [&](wchar_t Key) {
        // Bit 29 of lParam says that Alt was held, as in a real WM_SYSCHAR. The message goes to
        // the panel, not to a button, so it must be passed on through the form to reach the right
        // one.
        PostMessageW(panel->Handle(), WM_SYSCHAR, Key, LPARAM(1) << 29);
        Application->ProcessMessages();
        Pump();
    };
    struct Row {
        wchar_t Key;
        std::function<void()> Before;
        std::vector<TVExplorerButton*> Clicked;
    };
    // The rows build on each other: a button disabled or hidden by Before stays so for the rest.
    // The rows that expect a click therefore come first.
    const Row rows[] = {
        {L'g', [] {}, {inner}},
        {L'R', [] {}, {button}},
        {L'x', [] {}, {}},
        {L'g', [&] { inner->SetEnabled(false); }, {}},
        {L'r', [&] { button->Hide(); }, {}},
    };
    for (const Row& r : rows) {
        r.Before();
        clicks.clear();
        typeAlt(r.Key);
        EXPECT_EQ(r.Clicked, clicks) << char(r.Key);
    }
}

// A change of the system colours reaches every window of the form, not only the
// top-level one the system tells.
TEST_F(ButtonOnForm, SystemColourChangeReachesTheControlsInsideTheForm)
{
    class TWatcher : public TVCustomControl {
    public:
        int Changes = 0;

    protected:
        void WndProc(TMessage& Message) override
        {
            // Counted before the base class handles it, and the message is still passed on so the
            // control behaves as usual.
            if (Message.Msg == CM_SYSCOLORCHANGE)
                ++Changes;
            TVCustomControl::WndProc(Message);
        }
    };
    auto* panel = VNew<TVPanel>(host.Form);
    panel->SetBounds(100, 20, 120, 80);
    panel->SetParent(host.Form);
    auto* watcher = VNew<TWatcher>(host.Form);
    watcher->SetBounds(5, 5, 20, 20);
    watcher->SetParent(panel);
    Pump();
    // Sent to the form alone, as the system does with top-level windows. The watcher sits two
    // levels down, inside the panel, and a count of one also rules out a second delivery by
    // another route.
    SendMessageW(host.Form->Handle(), WM_SYSCOLORCHANGE, 0, 0);
    EXPECT_EQ(1, watcher->Changes);
}

TEST_F(ButtonOnForm, CoveredTest)
{
    EXPECT_FALSE(button->IsCovered());
    auto* cover = VNew<TVPanel>(host.Form);
    // The button spans (20, 20) to (70, 60), and the point tested lies just inside its far corner.
    // The panel, from (60, 50) to (90, 80), contains that point but not the rest of the button.
    cover->SetBounds(60, 50, 30, 30); // the bottom-right corner point (68, 58)
    cover->SetParent(host.Form);
    Pump();
    EXPECT_FALSE(button->IsCovered()) << "a later sibling lies under the earlier ones";
    // Overlapping siblings are judged by their order on the screen, not by their bounds alone, so
    // raising the panel is what makes the button covered.
    SetWindowPos(cover->Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_TRUE(button->IsCovered());
    cover->Hide();
    EXPECT_FALSE(button->IsCovered());
}

TEST_F(ButtonOnForm, TransparentButtonCapturesItsBackgroundOnce)
{
    auto* back = VNew<TVPanel>(host.Form);
    back->SetBounds(150, 20, 100, 100);
    back->SetBevelOuter(bvNone);
    back->SetColor(RGB(200, 50, 200));
    back->SetParent(host.Form);
    auto* t = VNew<TVExplorerButton>(host.Form);
    // The option is set before the button gets a parent and a window, so the window is created
    // with the transparent style checked below.
    t->SetOptions(ButtonOptions({boTransparent, boShowBevel}));
    t->SetBounds(10, 10, 50, 40);
    t->SetParent(back);
    EXPECT_TRUE(GetWindowLongW(t->Handle(), GWL_EXSTYLE) & WS_EX_TRANSPARENT);
    ASSERT_TRUE(PumpUntil([&] { return t->BackgroundCaptured(); }));
    EXPECT_EQ(t->Background()->Canvas()->Pixel(5, 5), RGB(200, 50, 200));
    // Kept to recognise the new window. After the move, the wait must see both a fresh capture and
    // another handle.
    HWND first = t->Handle();
    t->SetBounds(20, 10, 50, 40); // moved: the background goes, a new window captures it again
    EXPECT_FALSE(t->BackgroundCaptured());
    ASSERT_TRUE(PumpUntil([&] { return t->BackgroundCaptured() && t->Handle() != first; }));
    HDC dc = GetDC(t->Handle());
    // Read from the window itself, at a point with no image, caption or bevel, so the colour comes
    // from the captured background.
    EXPECT_EQ(GetPixel(dc, 25, 3), RGB(200, 50, 200));
    ReleaseDC(t->Handle(), dc);
}

} // namespace

namespace {

TEST_F(ButtonOnForm, CoveredTransparentButtonDefersItsCaptureWithoutPumping)
{
    auto* t = VNew<TVExplorerButton>(host.Form);
    t->SetOptions(ButtonOptions({boTransparent, boShowBevel}));
    t->SetBounds(150, 20, 50, 40);
    t->SetParent(host.Form);
    auto* cover = VNew<TVPanel>(host.Form);
    // The button spans (150, 20) to (200, 60), so its corner point (198, 58) lies inside this
    // panel, which spans (190, 50) to (220, 80).
    cover->SetBounds(190, 50, 30, 30); // over the bottom-right corner point
    cover->SetParent(host.Form);
    SetWindowPos(cover->Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ASSERT_TRUE(PumpUntil([&] { return t->Painted(); }));
    EXPECT_TRUE(t->IsCovered());
    // A capture made now would take in the covering panel's pixels, so the paint just notes that
    // one is still owed.
    EXPECT_TRUE(t->RecapturePending());
    EXPECT_FALSE(t->BackgroundCaptured());

    cover->Hide();
    const UINT probe = WM_APP + 9;
    // A marker in the queue. If the paint below ran a message loop, this message would be taken
    // out and the peek after it would find nothing.
    PostMessageW(host.Form->Handle(), probe, 0, 0);
    TPaintTarget target(50, 40);
    t->Perform(WM_PAINT, reinterpret_cast<WPARAM>(target.Handle()), 0);
    EXPECT_FALSE(t->RecapturePending()) << "the paint asked for a refresh instead";
    MSG m;
    EXPECT_TRUE(PeekMessageW(&m, host.Form->Handle(), probe, probe, PM_NOREMOVE)) << "the paint handled no message";
    // The refresh requested by the paint runs once messages are handled again, and it is this that
    // makes the capture, with the panel out of the way.
    EXPECT_TRUE(PumpUntil([&] { return t->BackgroundCaptured(); }));
    EXPECT_FALSE(t->Refreshing());
    EXPECT_EQ(t->Width(), 50) << "the refresh gives the width back";
}

} // namespace
