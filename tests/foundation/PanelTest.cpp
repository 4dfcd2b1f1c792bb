// Panels: the published properties and defaults, bevel colours and widths, the
// border ring and child placement, the tiled picture and its origin, the
// transparent picture over the parent, the caption styles and the disabled
// look, Locked, OnResize and the window border.
#include "foundation/controls/VPanel.h"
#include "PaintTarget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Most of these tests set up a panel without a parent, send it WM_PAINT with a memory device
// context and compare the pixels drawn there. Tests of child layout, parent backgrounds, window
// styles and the mouse use a shown host form, because they need real windows. The two on-screen
// tests go through the normal paint cycle instead: they pump messages and then read the window's
// own device context. Panels made with a null owner are deleted by the test itself.
const TColor Face = GetSysColor(COLOR_BTNFACE);

// A pixel read back is a plain RGB value, so named system colours have to be resolved before they
// can be compared with it.
TColor SysRGB(TColor C) { return ColorToRGB(C); }

TEST(Panel, PublishedPropertiesInOrder)
{
    // The whole list is compared, so a property that is added, dropped or moved fails the test.
    // The order is not alphabetical: Font and the caption properties come after the events.
    const std::vector<std::wstring> expected = {
        L"Align", L"BevelInner", L"BevelOuter", L"BevelWidth", L"BorderWidth", L"BorderStyle", L"Caption",
        L"Color", L"Ctl3D", L"DragCursor", L"DragMode", L"Enabled", L"Locked", L"ParentColor", L"ParentCtl3D",
        L"ParentFont", L"ParentShowHint", L"PopupMenu", L"ShowHint", L"TabOrder", L"TabStop",
        L"TransparentColor", L"Picture", L"Visible", L"OnClick", L"OnDblClick", L"OnDragDrop", L"OnDragOver",
        L"OnEndDrag", L"OnEnter", L"OnExit", L"OnMouseDown", L"OnMouseMove", L"OnMouseUp", L"OnStartDrag",
        L"OnResize", L"Font", L"Transparent", L"ShadowColor", L"ShadowDepth", L"TextStyle"};
    std::vector<std::wstring> got;
    for (const TPropInfo* p : GetPropList(TVPanel::StaticClass()))
        got.push_back(p->Name);
    EXPECT_EQ(got, expected);

    // A few round trips through the table.
    auto* p = VNew<TVPanel>(nullptr);
    // Enumerations and booleans both travel through the table as ordinals, so 1 stands for true in
    // the Transparent write below. Writes are checked with the ordinary getter, and reads against
    // the panel's own value.
    SetOrdProp(p, GetPropInfo(p, L"BevelInner"), bvLowered);
    EXPECT_EQ(p->BevelInner(), bvLowered);
    SetOrdProp(p, GetPropInfo(p, L"Transparent"), 1);
    EXPECT_TRUE(p->Transparent());
    EXPECT_EQ(GetOrdProp(p, GetPropInfo(p, L"TextStyle")), tsRecessed);
    EXPECT_EQ(GetObjectProp(p, GetPropInfo(p, L"Picture")), p->Picture());
    delete p;
}

TEST(Panel, Defaults)
{
    // The base class is checked first because the published panel changes some of its defaults:
    // the size goes from 185 x 41 to 105 x 105, and double buffering from off to on.
    auto* c = VNew<TVCustomPanel>(nullptr);
    EXPECT_EQ(c->Width(), 185);
    EXPECT_EQ(c->Height(), 41);
    EXPECT_EQ(c->BevelOuter(), bvRaised);
    EXPECT_EQ(c->BevelInner(), bvNone);
    EXPECT_EQ(c->BevelWidth(), 1);
    EXPECT_EQ(c->BorderWidth(), 0);
    EXPECT_EQ(c->BorderStyle(), bsNone);
    EXPECT_EQ(c->Color(), clBtnFace);
    EXPECT_TRUE(c->FullRepaint());
    EXPECT_EQ(c->Alignment(), taCenter);
    EXPECT_FALSE(c->Transparent());
    EXPECT_TRUE(c->ControlStyle() & csAcceptsControls);
    EXPECT_FALSE(c->DoubleBuffered());
    delete c;

    auto* p = VNew<TVPanel>(nullptr);
    EXPECT_EQ(p->Left(), 0);
    EXPECT_EQ(p->Width(), 105);
    EXPECT_EQ(p->Height(), 105);
    EXPECT_TRUE(p->Picture()->Empty());
    EXPECT_EQ(p->TransparentColor(), 0u);
    EXPECT_EQ(p->TextStyle(), tsRecessed);
    EXPECT_EQ(p->ShadowColor(), clBtnShadow);
    EXPECT_EQ(p->ShadowDepth(), 2);
    // Both values matter together: the panel shows hints by its own setting and does not take it
    // from the parent.
    EXPECT_FALSE(p->ParentShowHint());
    EXPECT_TRUE(p->ShowHint());
    EXPECT_TRUE(p->DoubleBuffered());
    EXPECT_FALSE(p->Locked());
    delete p;
}

// The colour of each column from the left edge, in the middle row.
std::vector<TColor> LeftColumns(TPaintTarget& T, int N, int Y)
{
    std::vector<TColor> v;
    for (int x = 0; x < N; ++x)
        v.push_back(T.Pixel(x, Y));
    return v;
}

TEST(Panel, BevelColoursAndWidths)
{
    const TColor H = SysRGB(clBtnHighlight), S = SysRGB(clBtnShadow), F = Face;
    // Right is listed from the edge inwards, so its light and dark colours are swapped against
    // Left. For raised over lowered at width 2, the outer bevel takes columns 0 and 1 in
    // highlight, the inner one columns 2 and 3 in shadow, and the face starts at column 4.
    struct Case {
        TPanelBevel Outer, Inner;
        int Width;
        std::vector<TColor> Left;  // columns 0.. at the middle row
        std::vector<TColor> Right; // columns W-1, W-2 .. at the middle row
    } cases[] = {
        {bvRaised, bvNone, 1, {H, F, F}, {S, F, F}},
        {bvLowered, bvNone, 1, {S, F, F}, {H, F, F}},
        {bvNone, bvNone, 1, {F, F, F}, {F, F, F}},
        {bvRaised, bvLowered, 1, {H, S, F}, {S, H, F}},
        {bvRaised, bvLowered, 2, {H, H, S, S, F}, {S, S, H, H, F}},
        {bvNone, bvRaised, 3, {H, H, H, F}, {S, S, S, F}},
    };
    for (const Case& k : cases) {
        auto* p = VNew<TVPanel>(nullptr);
        p->SetBounds(0, 0, 30, 20);
        p->SetBevelOuter(k.Outer);
        p->SetBevelInner(k.Inner);
        p->SetBevelWidth(k.Width);
        TPaintTarget t(30, 20);
        // The device context goes in wParam, so the panel draws into the test's bitmap and needs
        // no visible window.
        p->Perform(WM_PAINT, reinterpret_cast<WPARAM>(t.Handle()), 0);
        EXPECT_EQ(LeftColumns(t, static_cast<int>(k.Left.size()), 10), k.Left)
            << k.Outer << "/" << k.Inner << " width " << k.Width;
        std::vector<TColor> right;
        // The panel is 30 wide, so index 0 reads column 29 and index 2 reads column 27.
        for (size_t i = 0; i < k.Right.size(); ++i)
            right.push_back(t.Pixel(29 - static_cast<int>(i), 10));
        EXPECT_EQ(right, k.Right) << k.Outer << "/" << k.Inner << " width " << k.Width;
        // The outermost pixel belongs to the outer bevel whatever its width or the inner bevel, so
        // these probes hold for each raised case. Light and dark edges meet at two corners, and
        // the dark one must win both.
        if (k.Outer == bvRaised) {
            EXPECT_EQ(t.Pixel(10, 0), H) << "top edge";
            EXPECT_EQ(t.Pixel(10, 19), S) << "bottom edge";
            EXPECT_EQ(t.Pixel(29, 0), S) << "the top-right corner belongs to the bottom colour";
            EXPECT_EQ(t.Pixel(0, 19), S) << "so does the bottom-left corner";
        }
        delete p;
    }
}

TEST(Panel, BorderWidthMovesChildrenAndDrawsNoFrame)
{
    THostForm host;
    auto* p = VNew<TVPanel>(host.Form);
    p->SetBounds(0, 0, 60, 40);
    p->SetBevelInner(bvLowered);
    p->SetBevelWidth(2);
    p->SetBorderWidth(3);
    p->SetParent(host.Form);
    auto* child = VNew<TVPanel>(host.Form);
    child->SetParent(p);
    child->SetAlign(alClient);
    // The inset is outer bevel 2 + inner bevel 2 + border 3 = 7 on each side, which leaves the
    // child 46 x 26.
    EXPECT_EQ(child->Left(), 7);
    EXPECT_EQ(child->Top(), 7);
    EXPECT_EQ(child->Width(), 60 - 14);
    EXPECT_EQ(child->Height(), 40 - 14);

    // Hidden so that the pixels read next can only be the panel's own.
    child->Hide();
    TPaintTarget t(60, 40);
    p->Perform(WM_PAINT, reinterpret_cast<WPARAM>(t.Handle()), 0);
    // The bevels take columns 0 to 3. Columns 4 to 6 are the border ring and 7 to 11 lie inside
    // it, and both must have the face colour with no line between them.
    for (int x = 4; x < 12; ++x)
        EXPECT_EQ(t.Pixel(x, 20), Face) << "column " << x << " of the border ring and inside";
}

// An 8 x 6 picture: magenta (the key) with a red pixel at (0, 0), a green one
// at (7, 5) and a blue bottom-left pixel.
void MakeTile(TBitmap& B)
{
    B.SetSize(8, 6);
    B.Canvas()->Brush.Color = RGB(255, 0, 255);
    B.Canvas()->FillRect(RECT{0, 0, 8, 6});
    B.Canvas()->SetPixel(0, 0, RGB(255, 0, 0));
    B.Canvas()->SetPixel(7, 5, RGB(0, 255, 0));
    // This pixel makes the key colour that the panel picks up by itself blue, not magenta. A test
    // that wants the magenta see-through has to set it after the picture.
    B.Canvas()->SetPixel(0, 5, RGB(0, 0, 255));
}

TEST(Panel, PictureSetterTakesSizeAndBottomLeftColour)
{
    auto* p = VNew<TVPanel>(nullptr);
    p->SetTransparentColor(RGB(1, 1, 1));
    EXPECT_EQ(p->TransparentColor(), 0u) << "ignored without a picture";
    p->SetBounds(5, 6, 50, 50);
    TBitmap tile;
    MakeTile(tile);
    // Assigning a picture shrinks the panel from 50 x 50 to the bitmap's 8 x 6 but keeps its
    // position. Tests that need another size therefore call SetBounds after SetPicture.
    p->SetPicture(&tile);
    EXPECT_EQ(p->Left(), 5);
    EXPECT_EQ(p->Top(), 6);
    EXPECT_EQ(p->Width(), 8);
    EXPECT_EQ(p->Height(), 6);
    EXPECT_EQ(p->TransparentColor(), RGB(0, 0, 255));
    // The panel needs a bitmap of its own: in the window tests the local tile is declared after
    // the host form and so is destroyed before it.
    EXPECT_NE(p->Picture(), &tile) << "a copy";
    p->SetTransparentColor(RGB(255, 0, 255));
    EXPECT_EQ(p->TransparentColor(), RGB(255, 0, 255));
    // Null clears the picture, yet Picture() still returns an object, which is then empty.
    p->SetPicture(nullptr);
    EXPECT_TRUE(p->Picture()->Empty());
    delete p;
}

TEST(Panel, TilesStartInsideBevelsAndBorder)
{
    // Each size is written as bevel + border + tile area + border + bevel. The first case is 22 x
    // 18 with an area of 16 x 12, the second 15 x 11 with 13 x 9, and the third 9 x 8 with 5 x 4.
    struct Case {
        int W, H; // panel size
        int Border;
    } cases[] = {
        {1 + 2 + 16 + 2 + 1, 1 + 2 + 12 + 2 + 1, 2}, // area exactly 2 x 2 tiles
        {1 + 0 + 13 + 0 + 1, 1 + 0 + 9 + 0 + 1, 0}, // a partly clipped second tile
        {1 + 1 + 5 + 1 + 1, 1 + 1 + 4 + 1 + 1, 1},   // area smaller than one tile
    };
    for (const Case& k : cases) {
        auto* p = VNew<TVPanel>(nullptr);
        TBitmap tile;
        MakeTile(tile);
        p->SetPicture(&tile);
        p->SetBounds(0, 0, k.W, k.H);
        p->SetBorderWidth(k.Border);
        p->SetColor(RGB(10, 20, 30));
        TPaintTarget t(k.W, k.H);
        p->Perform(WM_PAINT, reinterpret_cast<WPARAM>(t.Handle()), 0);
        // One pixel of outer bevel plus the border. In the first case o is 3, right is 19 and
        // bottom is 15, so the second tile starts at column 11 and row 9.
        int o = 1 + k.Border; // area origin
        int right = k.W - o, bottom = k.H - o;
        SCOPED_TRACE(testing::Message() << "panel " << k.W << "x" << k.H << " border " << k.Border);
        EXPECT_EQ(t.Pixel(o, o), RGB(255, 0, 0)) << "the first tile's origin";
        // A second tile is only expected where it starts inside the area. In the last case it
        // would start at 2 + 8 = 10, past right = 7, so the probe is skipped.
        if (o + 8 < right) {
            EXPECT_EQ(t.Pixel(o + 8, o), RGB(255, 0, 0)) << "the second column";
        }
        if (o + 6 < bottom) {
            EXPECT_EQ(t.Pixel(o, o + 6), RGB(255, 0, 0)) << "the second row";
        }
        // Without a border, column right is already the bevel, so the ring can only be probed when
        // the border is wider than zero.
        if (k.Border > 0) {
            EXPECT_EQ(t.Pixel(1, k.H / 2), RGB(10, 20, 30)) << "the ring is filled with Color";
            EXPECT_EQ(t.Pixel(right, k.H / 2), RGB(10, 20, 30)) << "nothing drawn past the area";
            EXPECT_EQ(t.Pixel(k.W / 2, bottom), RGB(10, 20, 30));
        }
        EXPECT_EQ(t.Pixel(0, 0), SysRGB(clBtnHighlight)) << "the bevel stays";
        delete p;
    }
}

// Fills itself with one colour.
class TSolid : public TVCustomControl {
public:
    // Public, so that a test can compare pixels with the very colour the parent paints.
    TColor Fill = RGB(0, 128, 0);

protected:
    void Paint() override
    {
        Canvas()->Brush.Color = Fill;
        Canvas()->FillRect(ClientRect());
    }
};

TEST(Panel, TransparentPictureShowsTheParent)
{
    THostForm host;
    auto* parent = VNew<TSolid>(host.Form);
    parent->SetBounds(0, 0, 100, 100);
    parent->SetParent(host.Form);
    auto* p = VNew<TVPanel>(host.Form);
    TBitmap tile;
    MakeTile(tile);
    p->SetPicture(&tile);
    p->SetTransparentColor(RGB(255, 0, 255));
    // The size leaves room for a bevel that is then switched off, so the tiles start at (2, 2),
    // after the border alone. Pixel (3, 3) is then tile pixel (1, 1), which has the key colour,
    // and (9, 7) is the green tile pixel (7, 5).
    p->SetBounds(10, 10, 1 + 2 + 16 + 2 + 1, 1 + 2 + 12 + 2 + 1);
    p->SetBorderWidth(2);
    p->SetBevelOuter(bvNone);
    p->SetTransparent(true);
    p->SetParent(parent);
    TPaintTarget t(p->Width(), p->Height());
    p->Perform(WM_PAINT, reinterpret_cast<WPARAM>(t.Handle()), 0);
    EXPECT_EQ(t.Pixel(0, 0), parent->Fill) << "no bevel, the ring is the parent's";
    EXPECT_EQ(t.Pixel(1, 5), parent->Fill);
    EXPECT_EQ(t.Pixel(2, 2), RGB(255, 0, 0)) << "the tile";
    EXPECT_EQ(t.Pixel(3, 3), parent->Fill) << "a key pixel shows the parent";
    EXPECT_EQ(t.Pixel(9, 7), RGB(0, 255, 0));

    // Without a picture a transparent panel paints no background at all.
    p->SetPicture(nullptr);
    // The new target starts out as RGB(1, 2, 3), so finding the parent's green in it shows that
    // the parent's background was drawn into this context and that the panel did not cover it.
    TPaintTarget u(p->Width(), p->Height());
    p->Perform(WM_PAINT, reinterpret_cast<WPARAM>(u.Handle()), 0);
    EXPECT_EQ(u.Pixel(5, 5), parent->Fill);
}

int CountColour(TPaintTarget& T, int W, int H, TColor C)
{
    // Only exact matches count; a blended shade of the colour adds nothing.
    int n = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            n += T.Pixel(x, y) == C;
    return n;
}

TEST(Panel, CaptionStylesAndDisabledLook)
{
    const TColor red = RGB(255, 0, 0), blue = RGB(0, 0, 255), back = RGB(255, 255, 200);
    const TColor hi = SysRGB(clBtnHighlight), sh = SysRGB(clBtnShadow), gray = SysRGB(clGrayText);
    // Red is the font colour and blue the shadow colour. A disabled caption swaps red for the grey
    // text colour in both styles tried, while the shadow style keeps its blue shadow.
    struct Case {
        TVTextStyle Style;
        bool Enabled;
        std::vector<TColor> Present, Absent;
    } cases[] = {
        {tsNone, true, {red}, {hi, sh, blue}},
        {tsRaised, true, {red, hi, sh}, {blue}},
        {tsRecessed, true, {red, hi, sh}, {blue}},
        {tsShadow, true, {red, blue}, {hi, sh}},
        {tsShadow, false, {gray, blue}, {red}},
        {tsRecessed, false, {gray, hi}, {red}},
    };
    for (const Case& k : cases) {
        auto* p = VNew<TVPanel>(nullptr);
        p->SetBounds(0, 0, 80, 30);
        // A bevel would draw the highlight and shadow colours itself and break the rows that
        // expect them to be absent.
        p->SetBevelOuter(bvNone);
        p->SetColor(back);
        p->Font()->SetColor(red);
        p->Font()->SetHeight(-16);
        p->SetShadowColor(blue);
        p->SetTextStyle(k.Style);
        p->SetCaption(L"WWW");
        p->SetEnabled(k.Enabled);
        TPaintTarget t(80, 30);
        p->Perform(WM_PAINT, reinterpret_cast<WPARAM>(t.Handle()), 0);
        for (TColor c : k.Present)
            EXPECT_GT(CountColour(t, 80, 30, c), 0) << "style " << k.Style << " enabled " << k.Enabled << " colour "
                                                   << std::hex << c;
        for (TColor c : k.Absent)
            EXPECT_EQ(CountColour(t, 80, 30, c), 0) << "style " << k.Style << " enabled " << k.Enabled
                                                    << " colour " << std::hex << c;
        delete p;
    }
}

TEST(Panel, LockedAnswersTheToolQuery)
{
    auto* p = VNew<TVPanel>(nullptr);
    // The answer is the reverse of the property: 1 while the panel is unlocked, 0 once it is
    // locked.
    EXPECT_EQ(p->Perform(CM_ISTOOLCONTROL), 1);
    p->SetLocked(true);
    EXPECT_EQ(p->Perform(CM_ISTOOLCONTROL), 0);
    delete p;
}

TEST(Panel, OnResizeAfterEveryMoveOrSize)
{
    THostForm host;
    auto* p = VNew<TVPanel>(host.Form);
    // The parent is set before the handler is attached, so nothing that parenting does can add to
    // the count.
    p->SetParent(host.Form);
    int fired = 0;
    p->OnResize = [&](TObject* S) {
        EXPECT_EQ(S, p);
        ++fired;
    };
    // Only Left changes here, so a pure move must fire the event as well.
    p->SetBounds(10, 0, 105, 105); // moved
    EXPECT_EQ(fired, 1);
    p->SetBounds(10, 0, 50, 105); // sized
    EXPECT_EQ(fired, 2);
    p->SetBounds(10, 0, 50, 105); // unchanged
    EXPECT_EQ(fired, 2);
    // Loading holds back the event but not the bounds: the width of 60 set meanwhile is still
    // there after Loaded.
    p->BeginLoading();
    p->SetBounds(0, 0, 60, 60);
    EXPECT_EQ(fired, 2) << "not while loading";
    p->Loaded();
    EXPECT_EQ(p->Width(), 60);
}

TEST(Panel, SingleBorderIsAClientEdge)
{
    THostForm host;
    auto* p = VNew<TVPanel>(host.Form);
    p->SetParent(host.Form);
    // The handle is asked for again after each change below instead of reusing this one, so the
    // checks stay valid even if a new style means a new window.
    HWND before = p->Handle();
    EXPECT_FALSE(GetWindowLongW(before, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    p->SetBorderStyle(bsSingle);
    EXPECT_TRUE(GetWindowLongW(p->Handle(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    // Without the 3D look the single border is still there, but as the plain WS_BORDER style in
    // place of the client edge.
    p->SetCtl3D(false);
    EXPECT_TRUE(GetWindowLongW(p->Handle(), GWL_STYLE) & WS_BORDER);
    EXPECT_FALSE(GetWindowLongW(p->Handle(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    // With either of these class styles Windows would redraw the whole client area on every change
    // of width or height.
    EXPECT_FALSE(GetClassLongW(p->Handle(), GCL_STYLE) & (CS_HREDRAW | CS_VREDRAW));
}

} // namespace

namespace {

// Through the window's own double-buffered paint: the key pixels show the parent.
TEST(Panel, TransparentTilesOnScreen)
{
    THostForm host;
    auto* cell = VNew<TVPanel>(host.Form);
    cell->SetBounds(0, 0, 140, 70);
    cell->SetColor(RGB(40, 140, 40));
    cell->SetParent(host.Form);
    auto* p = VNew<TVPanel>(host.Form);
    TBitmap tile;
    tile.SetSize(16, 16);
    TCanvas* c = tile.Canvas();
    c->Brush.Color = RGB(150, 110, 70);
    c->FillRect(RECT{0, 0, 16, 16});
    c->Brush.Color = RGB(255, 0, 0);
    c->FillRect(RECT{0, 0, 8, 8});
    c->Brush.Color = RGB(255, 0, 255);
    // FillRect leaves out the right and bottom edges, so the key square covers tile pixels 2 and 3
    // in both directions.
    c->FillRect(RECT{2, 2, 4, 4});
    // The bottom-left pixel gives the panel its key colour, so the square above becomes
    // see-through with no call to SetTransparentColor.
    c->SetPixel(0, 15, RGB(255, 0, 255));
    p->SetPicture(&tile);
    EXPECT_EQ(p->TransparentColor(), RGB(255, 0, 255));
    // This has to follow SetPicture, which set the size to 16 x 16.
    p->SetBounds(10, 10, 120, 50);
    p->SetBorderWidth(4);
    p->SetTransparent(true);
    p->SetBevelOuter(bvNone);
    p->SetParent(cell);
    host.Form->Update();
    // The condition is never met, so this handles messages for the full 300 ms or so and gives the
    // windows time to paint.
    PumpUntil([] { return false; }, 300);
    HDC dc = GetDC(p->Handle());
    // With no bevel and a border of 4, the tiles start at (4, 4). Pixel (7, 7) is therefore tile
    // pixel (3, 3) in the key square and shows the cell's green, as does (1, 1) in the border
    // ring.
    EXPECT_EQ(GetPixel(dc, 4, 4), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 7, 7), RGB(40, 140, 40));
    EXPECT_EQ(GetPixel(dc, 1, 1), RGB(40, 140, 40));
    ReleaseDC(p->Handle(), dc);
}
// A transparent child shows the tiles of its parent's picture just where the
// parent has them: the tiling keeps the parent's origin when the child paints
// only its own small part of it.
TEST(Panel, TransparentChildShowsTheParentsTilesInPlace)
{
    THostForm host;
    auto* p = VNew<TVPanel>(host.Form);
    TBitmap tile;
    tile.SetSize(16, 16);
    TCanvas* c = tile.Canvas();
    c->Brush.Color = RGB(150, 110, 70);
    c->FillRect(RECT{0, 0, 16, 16});
    c->Brush.Color = RGB(255, 0, 0);
    c->FillRect(RECT{0, 0, 8, 8});
    // The bottom-left pixel makes brown the key colour here, but this panel is not transparent, so
    // its brown pixels are drawn and the probes can expect them.
    p->SetPicture(&tile);
    p->SetBounds(10, 10, 120, 60); // one bevel pixel: the tiles start at (1, 1)
    p->SetParent(host.Form);
    auto* child = VNew<TVPanel>(host.Form);
    // Without a bevel or picture, the child adds nothing of its own at the probed points.
    child->SetBevelOuter(bvNone);
    child->SetTransparent(true);
    child->SetBounds(13, 9, 40, 30);
    child->SetParent(p);
    host.Form->Update();
    PumpUntil([] { return false; }, 300);
    // Child (x, y) is parent (13 + x, 9 + y), tile ((12 + x) % 16, (8 + y) % 16).
    struct Probe {
        int X, Y;
        COLORREF Colour;
    } probes[] = {
        {4, 8, RGB(255, 0, 0)},     // tile (0, 0) of the second row and column
        {11, 15, RGB(255, 0, 0)},   // tile (7, 7)
        {3, 8, RGB(150, 110, 70)},  // tile (15, 0): one to the left
        {4, 7, RGB(150, 110, 70)},  // tile (0, 15): one above
        {12, 8, RGB(150, 110, 70)}, // tile (8, 0)
        {0, 0, RGB(150, 110, 70)},  // tile (12, 8)
    };
    HDC dc = GetDC(child->Handle());
    for (const Probe& k : probes)
        EXPECT_EQ(GetPixel(dc, k.X, k.Y), k.Colour) << k.X << "," << k.Y;
    ReleaseDC(child->Handle(), dc);
}

} // namespace

namespace {

// The class library's mouse handling under the panel's control styles.
TEST(Panel, ClicksDoubleClicksAndMouseEvents)
{
    THostForm host;
    auto* p = VNew<TVPanel>(host.Form);
    p->SetBounds(0, 0, 50, 50);
    p->SetParent(host.Form);
    int clicks = 0, doubles = 0, downs = 0, ups = 0;
    p->OnClick = [&](TObject*) { ++clicks; };
    p->OnDblClick = [&](TObject*) { ++doubles; };
    // The position comes from the message's lParam in the panel's own coordinates. Each later
    // press must reuse (10, 12), or the checks in this handler fail.
    p->OnMouseDown = [&](TObject*, TMouseButton B, TShiftState, int X, int Y) {
        EXPECT_EQ(B, mbLeft);
        EXPECT_EQ(X, 10);
        EXPECT_EQ(Y, 12);
        ++downs;
    };
    p->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int, int) { ++ups; };
    // The press must take the mouse capture, because without it Windows would send a release
    // outside the panel to another window. The release must give the capture up again.
    p->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 12));
    EXPECT_EQ(GetCapture(), p->Handle()) << "csCaptureMouse";
    p->Perform(WM_LBUTTONUP, 0, MAKELPARAM(10, 12));
    EXPECT_NE(GetCapture(), p->Handle());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(ups, 1);
    p->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 12));
    // The panel is 50 wide, so x = 80 lies outside. The press began inside, but the click count
    // must stay at 1.
    p->Perform(WM_LBUTTONUP, 0, MAKELPARAM(80, 12)); // released outside
    EXPECT_EQ(clicks, 1);
    p->Perform(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(10, 12));
    EXPECT_EQ(doubles, 1);
    // Windows sends double-click messages only to windows whose class has this style. The message
    // above was sent directly, so it would not show that the style is missing.
    EXPECT_TRUE(GetClassLongW(p->Handle(), GCL_STYLE) & CS_DBLCLKS);
    // No button release follows the double click, so a capture taken by it would otherwise last
    // beyond the checks.
    ReleaseCapture();
}

} // namespace
