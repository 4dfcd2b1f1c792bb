// The owner-drawn tab control on comctl32's tab control: window styles from the
// properties and the refused combinations, tab objects, hit testing and the
// selection events through real mouse messages, the drawing of tabs (fill,
// rotated captions) through the control's own painting, images, measuring,
// tooltips through WM_NOTIFY, and the active font following the parent's.
#include "PaintTarget.h"
#include "classlib/ComCtrls.h"
#include "classlib/Forms.h"
#include "classlib/ImgList.h"
#include "classlib/PropInfo.h"
#include "foundation/controls/VControls.h"
#include "foundation/controls/VTabControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace {

// Notes each tab as it is drawn and then lets the real drawing go on, so tests can compare the
// pixels with the rectangle and the font colour that DrawTab was given.
class TProbeTabs : public TVTabControl {
public:
    using TVCustomTabControl::Canvas;
    // Filled in step with FontColours: the same index in both belongs to the same drawing. Both
    // grow until a test clears them.
    std::vector<std::pair<int, RECT>> Drawn;
    std::vector<TColor> FontColours; // the canvas's font colour as each tab was drawn

protected:
    void DrawTab(int Tab, const RECT& Rect) override
    {
        // Noted before the inherited call, so these are the values the control prepared, not what
        // the drawing left behind.
        Drawn.emplace_back(Tab, Rect);
        FontColours.push_back(Canvas()->Font.Color());
        TVTabControl::DrawTab(Tab, Rect);
    }
};

// A form with one tab control at a fixed place. The control is created with the form as its owner,
// so the fixture does not delete it, and A, B and C are plain members that the control must never
// delete.
struct TabFixture : ::testing::Test {
    THostForm Host{400, 300};
    TProbeTabs* Tabs = nullptr;
    TObject A, B, C;

    void SetUp() override
    {
        Tabs = VNew<TProbeTabs>(Host.Form);
        Tabs->SetBounds(10, 10, 300, 200);
        Tabs->SetParent(Host.Form);
    }
    // Asked anew each time: many property setters destroy the window and create another, which
    // makes a stored handle useless.
    HWND Wnd() { return Tabs->Handle(); }
    DWORD Style() { return static_cast<DWORD>(GetWindowLongPtrW(Wnd(), GWL_STYLE)); }
    void AddThree()
    {
        Tabs->AddTab(L"Alpha", &A);
        Tabs->AddTab(L"Beta", &B);
        Tabs->AddTab(L"Gamma", &C);
    }
    // Reads the caption back from the window itself, so a test sees whether a change to the tab
    // list really reached it.
    std::wstring WindowCaption(int Index)
    {
        wchar_t buf[64] = {};
        TCITEMW it{};
        it.mask = TCIF_TEXT;
        it.pszText = buf;
        it.cchTextMax = 64;
        SendMessageW(Wnd(), TCM_GETITEMW, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&it));
        return buf;
    }
    // In client coordinates, the kind that mouse messages and IndexOfTabAt take.
    POINT Centre(int Index)
    {
        RECT r{};
        SendMessageW(Wnd(), TCM_GETITEMRECT, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&r));
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // SendMessageW returns after the control has handled the message, so all events of the click
    // have run when this returns. The real cursor does not move.
    void ClickAt(POINT P)
    {
        LPARAM at = MAKELPARAM(P.x, P.y);
        SendMessageW(Wnd(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(Wnd(), WM_LBUTTONUP, 0, at);
    }
};

TEST_F(TabFixture, DefaultsAfterConstruction)
{
    EXPECT_EQ(Tabs->Color(), clBtnFace);
    // No active colour or font has been set, so both equal the control's own.
    EXPECT_EQ(Tabs->TabActiveColor(), Tabs->Color());
    EXPECT_TRUE(Tabs->TabActiveFont()->SameAs(*Tabs->Font()));
    EXPECT_EQ(Tabs->TabPosition(), tpTop);
    EXPECT_EQ(Tabs->TabStyle(), tsDefault);
    EXPECT_EQ(Tabs->TabJustification(), tjLeftText);
    EXPECT_EQ(Tabs->TabIconJustification(), ijLeftIcon);
    EXPECT_EQ(Tabs->DrawStyle(), tdOwnerDrawFixed);
    EXPECT_EQ(Tabs->DefaultDrawing(), ddMode1);
    EXPECT_EQ(Tabs->TabType(), ttDefault);
    EXPECT_FALSE(Tabs->MultiSelect());
    EXPECT_FALSE(Tabs->HotTrack());
    EXPECT_EQ(Tabs->Images(), nullptr);
    EXPECT_EQ(Tabs->TabIndex(), -1);
}

// The window's style bits for each setting (after the window was re-created).
TEST_F(TabFixture, WindowStylesFollowTheProperties)
{
    // On lists bits that must all be set, Off bits that must all be clear; other bits are not
    // looked at.
    struct Case {
        TTabPosition Pos;
        TTabStyle TabStyle;
        TTabJustification Text;
        TTabIconJustification Icon;
        DWORD On, Off;
    };
    // TCS_RIGHT and TCS_BOTTOM are one and the same bit, read as right when TCS_VERTICAL is set.
    // That is why the tpLeft row checks that it is clear.
    const Case cases[] = {
        {tpTop, tsDefault, tjLeftText, ijLeftIcon, TCS_TOOLTIPS | TCS_OWNERDRAWFIXED | TCS_FORCELABELLEFT | TCS_FORCEICONLEFT,
         TCS_BOTTOM | TCS_VERTICAL | TCS_BUTTONS},
        {tpBottom, tsDefault, tjCenterText, ijRightIcon, TCS_BOTTOM, TCS_VERTICAL | TCS_FORCELABELLEFT | TCS_FORCEICONLEFT},
        {tpLeft, tsButtons, tjLeftText, ijLeftIcon, TCS_VERTICAL | TCS_MULTILINE | TCS_BUTTONS, TCS_RIGHT | TCS_FLATBUTTONS},
        // The main window's setting: neither forced-left bit.
        {tpRight, tsDefault, tjRightText, ijDefault, TCS_RIGHT | TCS_VERTICAL | TCS_MULTILINE | TCS_TOOLTIPS,
         TCS_FORCELABELLEFT | TCS_FORCEICONLEFT},
        {tpTop, tsIE4FlatButtons, tjRightText, ijDefault, TCS_BUTTONS | TCS_FLATBUTTONS, TCS_VERTICAL},
    };
    for (const Case& c : cases) {
        // The control refuses some pairs of style and position, so the old style goes first, then
        // the position changes, then the new style comes. The last row, for example, can take flat
        // buttons only after the position has left tpRight.
        Tabs->SetTabStyle(tsDefault);
        Tabs->SetTabPosition(c.Pos);
        Tabs->SetTabStyle(c.TabStyle);
        Tabs->SetTabJustification(c.Text);
        Tabs->SetTabIconJustification(c.Icon);
        DWORD s = Style();
        EXPECT_EQ(s & c.On, c.On) << "position " << c.Pos << " style " << c.TabStyle;
        EXPECT_EQ(s & c.Off, 0u) << "position " << c.Pos << " style " << c.TabStyle;
    }
    // The last row leaves flat buttons behind; the flags below start from the plain setting.
    Tabs->SetTabStyle(tsDefault);
    Tabs->SetTabPosition(tpTop);
    // A setter and the style bit it controls; both are switched on and off again, to see the bit
    // come and go.
    struct Flag {
        void (TVCustomTabControl::*Set)(bool);
        DWORD Bit;
    };
    for (Flag f : {Flag{&TVCustomTabControl::SetMultiSelect, TCS_MULTISELECT},
                   Flag{&TVCustomTabControl::SetHotTrack, TCS_HOTTRACK}}) {
        (Tabs->*f.Set)(true);
        EXPECT_TRUE(Style() & f.Bit);
        (Tabs->*f.Set)(false);
        EXPECT_FALSE(Style() & f.Bit);
    }
    Tabs->SetTabType(ttOpposite);
    EXPECT_TRUE(Style() & TCS_SCROLLOPPOSITE);
    Tabs->SetDrawStyle(tdDefault);
    EXPECT_FALSE(Style() & TCS_OWNERDRAWFIXED);
}

TEST_F(TabFixture, RefusedPositionAndStyleCombinationsLeaveThePropertyAlone)
{
    Tabs->SetTabPosition(tpRight);
    // The refusal is silent: no exception, and the property reads as before.
    Tabs->SetTabStyle(tsIE4FlatButtons); // flat buttons only at the top
    EXPECT_EQ(Tabs->TabStyle(), tsDefault);

    Tabs->SetTabPosition(tpTop);
    Tabs->SetTabStyle(tsIE4FlatButtons);
    // The same pair from the other side: with flat buttons set, it is the position that is
    // refused.
    Tabs->SetTabPosition(tpRight);
    EXPECT_EQ(Tabs->TabPosition(), tpTop);

    Tabs->SetTabStyle(tsButtons);
    Tabs->SetTabPosition(tpBottom); // buttons never at the bottom
    EXPECT_EQ(Tabs->TabPosition(), tpTop);
    // Buttons that were refused at the bottom are accepted on the left.
    Tabs->SetTabPosition(tpLeft);
    EXPECT_EQ(Tabs->TabPosition(), tpLeft);
}

TEST_F(TabFixture, RecreatedWindowKeepsTabsAndSelection)
{
    AddThree();
    Tabs->SetTabIndex(2);
    HWND before = Wnd();
    Tabs->SetHotTrack(true);
    // A different handle proves that the window is new, so the tabs and the selection checked
    // below must have been put back into it.
    EXPECT_NE(Wnd(), before);
    EXPECT_EQ(SendMessageW(Wnd(), TCM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_EQ(WindowCaption(1), L"Beta");
    EXPECT_EQ(Tabs->TabIndex(), 2);
    // Transparent re-creates the window even when it does not change.
    before = Wnd();
    // Passes the present value on purpose.
    Tabs->SetTransparent(Tabs->Transparent());
    EXPECT_NE(Wnd(), before);
}

TEST_F(TabFixture, TabObjects)
{
    TObject stranger;
    EXPECT_EQ(Tabs->ActiveTabObject(), nullptr);
    Tabs->SelectTabObject(&A); // no tabs: nothing
    EXPECT_EQ(Tabs->TabIndex(), -1);
    AddThree();
    EXPECT_EQ(Tabs->TabCount(), 3);
    // An index outside 0 to 2 answers null and raises nothing.
    EXPECT_EQ(Tabs->TabObject(-1), nullptr);
    EXPECT_EQ(Tabs->TabObject(3), nullptr);
    EXPECT_EQ(Tabs->TabObject(1), &B);

    Tabs->SelectTabObject(&C);
    EXPECT_EQ(Tabs->TabIndex(), 2);
    EXPECT_EQ(Tabs->ActiveTabObject(), &C);
    // An object that no tab has does not keep the old selection; the index goes to -1.
    Tabs->SelectTabObject(&stranger); // clears the selection
    EXPECT_EQ(Tabs->TabIndex(), -1);
    EXPECT_EQ(Tabs->ActiveTabObject(), nullptr);

    Tabs->RenameTabObject(&B, L"beta"); // differs in case only: renamed
    EXPECT_EQ(WindowCaption(1), L"beta");
    EXPECT_EQ(Tabs->Tabs()->Strings(1), L"beta");
    // With no matching tab, neither a rename nor a delete changes anything.
    Tabs->RenameTabObject(&stranger, L"None");
    EXPECT_EQ(Tabs->Tabs()->IndexOf(L"None"), -1);

    Tabs->DeleteTabObject(&stranger);
    EXPECT_EQ(Tabs->TabCount(), 3);
    // Only the tab goes; the object A lives on in the fixture. Beta moves down to index 0.
    Tabs->DeleteTabObject(&A);
    EXPECT_EQ(Tabs->TabCount(), 2);
    EXPECT_EQ(SendMessageW(Wnd(), TCM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(Tabs->TabObject(0), &B);
    Tabs->ClearTabs();
    EXPECT_EQ(Tabs->TabCount(), 0);
    EXPECT_EQ(SendMessageW(Wnd(), TCM_GETITEMCOUNT, 0, 0), 0);
}

TEST_F(TabFixture, HitTestingAndSelectionEventsThroughTheMouse)
{
    AddThree();
    Tabs->SetTabIndex(0);
    std::vector<std::wstring> events;
    // Captured by reference, so the test can turn later changes down without a new handler.
    bool allow = true;
    Tabs->OnChanging = [&](TObject* Sender, bool& Allow) {
        EXPECT_EQ(Sender, Tabs);
        // The index is recorded too, to fix the moment of each event: OnChanging still sees the
        // old tab, OnChange sees the new one.
        events.push_back(L"changing " + std::to_wstring(Tabs->TabIndex()));
        Allow = allow;
    };
    Tabs->OnChange = [&](TObject*) { events.push_back(L"change " + std::to_wstring(Tabs->TabIndex())); };

    for (int i = 0; i < 3; ++i) {
        POINT c = Centre(i);
        EXPECT_EQ(Tabs->IndexOfTabAt(c.x, c.y), i);
    }
    RECT client;
    GetClientRect(Wnd(), &client);
    // The lower right corner lies in the body, below the single row of tabs.
    EXPECT_EQ(Tabs->IndexOfTabAt(client.right - 2, client.bottom - 2), -1);

    ClickAt(Centre(2));
    EXPECT_EQ(Tabs->TabIndex(), 2);
    EXPECT_EQ(events, (std::vector<std::wstring>{L"changing 0", L"change 2"}));

    events.clear();
    allow = false;
    // The refused click stops after OnChanging: the index stays at 2 and OnChange does not follow.
    ClickAt(Centre(1));
    EXPECT_EQ(Tabs->TabIndex(), 2);
    EXPECT_EQ(events, (std::vector<std::wstring>{L"changing 2"}));

    // Selecting in code fires nothing.
    events.clear();
    Tabs->SetTabIndex(0);
    EXPECT_TRUE(events.empty());
}

// Paints the control through its own painting into a memory DC.
void PrintInto(TVTabControl* Tabs, TPaintTarget& Target)
{
    // The message is handled before the call returns, so the target can be read at once. It needs
    // no visible window.
    SendMessageW(Tabs->Handle(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(Target.Handle()), PRF_CLIENT);
}

// The bounding box of the pixels inside R that are of colour C (Same) or that
// differ from it (!Same), and how many there are.
struct TBox {
    // Starts turned inside out, so the first pixel found sets all four sides. While Count is 0 the
    // box means nothing. Right and bottom name the last pixel found, not the one after it: a
    // single pixel at (5, 7) gives left = right = 5.
    RECT R{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    int Count = 0;
};
TBox FindColour(TPaintTarget& T, const RECT& R, TColor C, bool Same = true)
{
    TBox b;
    // The searched rectangle excludes its right and bottom edges, as Windows rectangles do.
    for (int y = R.top; y < R.bottom; ++y)
        for (int x = R.left; x < R.right; ++x)
            if ((T.Pixel(x, y) == C) == Same) {
                b.R.left = std::min<int>(b.R.left, x);
                b.R.top = std::min<int>(b.R.top, y);
                b.R.right = std::max<int>(b.R.right, x);
                b.R.bottom = std::max<int>(b.R.bottom, y);
                ++b.Count;
            }
    return b;
}

// Measures with a canvas of its own, so the tests can work out where a caption belongs
// independently of the control.
SIZE TextSize(TFont& Font, const std::wstring& S)
{
    // Four pixels are enough, as nothing is drawn; just the device context is needed. It is
    // declared before the canvas and so outlives it.
    TPaintTarget t(4, 4);
    TControlCanvas c;
    c.SetHandle(t.Handle());
    c.Font.Assign(&Font);
    return c.TextExtent(S);
}

// Strong colours that differ from each other, from the green of the active tab and from the dark
// targets, so a pixel tells what painted it.
constexpr TColor Ink = RGB(255, 0, 0);
constexpr TColor Face = RGB(0, 0, 255);

struct DrawFixture : TabFixture {
    void SetUp() override
    {
        TabFixture::SetUp();
        Tabs->Font()->SetName(L"Arial");
        Tabs->Font()->SetHeight(-15);
        Tabs->Font()->SetColor(Ink);
        Tabs->SetColor(Face);
        Tabs->SetTabActiveColor(RGB(0, 255, 0));
        Tabs->SetTabHeight(20);
    }
    // Paints, and answers the rectangle tab Index was drawn in.
    RECT Paint(TPaintTarget& T, int Index)
    {
        // Without this the loop could find the rectangle of an earlier painting.
        Tabs->Drawn.clear();
        PrintInto(Tabs, T);
        for (auto& d : Tabs->Drawn)
            if (d.first == Index)
                return d.second;
        // ASSERT cannot be used in a function that returns a value. The empty rectangle makes
        // later pixel counts come out as 0.
        ADD_FAILURE() << "tab " << Index << " was not drawn";
        return RECT{};
    }
};

TEST_F(DrawFixture, FallingCaptionOnTheRightIsCentredOverTheTab)
{
    // Thin letters first, wide ones last: the heavier half shows where the text ends.
    const std::wstring caption = L"iiiiiiWWWWWW";
    Tabs->SetTabPosition(tpRight);
    Tabs->AddTab(caption, &A);
    Tabs->AddTab(L"Other", &B);
    // Selecting the other tab leaves tab 0 filled with Face, so any other colour inside it is part
    // of the caption.
    Tabs->SetTabIndex(1);
    TPaintTarget t(300, 200, RGB(9, 9, 9));
    RECT r = Paint(t, 0);
    int W = r.right - r.left, H = r.bottom - r.top;
    SIZE s = TextSize(*Tabs->Font(), caption);
    int tw = s.cx, th = s.cy;
    ASSERT_GT(H, tw) << "the tab is long enough for its caption";
    // With W = 24, th = 17 and r.right = 300 the margin is (24 - 1 - 17) / 2 = 3, so x is 297 and
    // the letters lie between 280 and 297.
    int x = r.right - (W - 1 - th) / 2; // the text's top edge, facing right
    // With H = 120 and tw = 100 the text starts 1 + 10 = 11 pixels below the tab's top. The checks
    // allow one pixel more at either end.
    int y = r.top + 1 + (H - tw) / 2;   // where the text starts
    // Looks for everything that is not Face, not for Ink, so that smoothed letter edges are
    // counted too.
    TBox ink = FindColour(t, RECT{r.left, r.top, r.right, r.bottom}, Face, false);
    ASSERT_GT(ink.Count, 20);
    EXPECT_LE(ink.R.right, x);
    EXPECT_GE(ink.R.left, x - th);
    EXPECT_GE(ink.R.top, y - 1);
    EXPECT_LE(ink.R.bottom, y + tw + 1);
    EXPECT_GT(ink.R.bottom - ink.R.top, 3 * (ink.R.right - ink.R.left)) << "the caption runs along the tab";
    // Splits the ink in half along the tab. The thin letters must lie in the upper half, which
    // therefore has fewer coloured pixels.
    int mid = (ink.R.top + ink.R.bottom) / 2;
    TBox first = FindColour(t, RECT{r.left, r.top, r.right, mid}, Face, false);
    TBox last = FindColour(t, RECT{r.left, mid, r.right, r.bottom}, Face, false);
    EXPECT_LT(first.Count, last.Count) << "reads from top to bottom";

}

TEST_F(DrawFixture, RisingCaptionOnTheLeftReadsFromTheBottom)
{
    const std::wstring caption = L"iiiiiiWWWWWW";
    Tabs->SetTabPosition(tpLeft);
    Tabs->AddTab(caption, &A);
    Tabs->AddTab(L"Other", &B);
    Tabs->SetTabIndex(1);
    TPaintTarget t(300, 200, RGB(9, 9, 9));
    RECT r = Paint(t, 0);
    int W = r.right - r.left, H = r.bottom - r.top;
    SIZE s = TextSize(*Tabs->Font(), caption);
    int tw = s.cx, th = s.cy;
    // Mirrors the falling case: here the letters stand to the right of x, between x and x + th.
    int x = r.left + 1 + (W - th) / 2; // the text's top edge, facing left
    // The start is measured from the tab's bottom, and the text runs up from there to y - tw.
    int y = r.bottom - 1 - (H - tw) / 2;
    TBox ink = FindColour(t, RECT{r.left, r.top, r.right, r.bottom}, Face, false);
    ASSERT_GT(ink.Count, 20);
    EXPECT_GE(ink.R.left, x);
    EXPECT_LE(ink.R.right, x + th);
    EXPECT_LE(ink.R.bottom, y + 1);
    EXPECT_GE(ink.R.top, y - tw - 1);
    int mid = (ink.R.top + ink.R.bottom) / 2;
    TBox upper = FindColour(t, RECT{r.left, r.top, r.right, mid}, Face, false);
    TBox lower = FindColour(t, RECT{r.left, mid, r.right, r.bottom}, Face, false);
    // The wide letters come last, so they end up at the top.
    EXPECT_GT(upper.Count, lower.Count) << "reads from bottom to top";
}

TEST_F(DrawFixture, TabsNotSelectedReachTwoPixelsFurtherTowardsTheBody)
{
    Tabs->SetTabPosition(tpRight);
    Tabs->SetDefaultDrawing(ddNone);
    Tabs->AddTab(L"One", &A);
    Tabs->AddTab(L"Two", &B);
    Tabs->SetTabIndex(0);
    TPaintTarget t(300, 200, RGB(9, 9, 9));
    Tabs->Drawn.clear();
    PrintInto(Tabs, t);
    ASSERT_EQ(Tabs->Drawn.size(), 2u);
    for (auto& [tab, r] : Tabs->Drawn) {
        // Halfway down the tab, away from its upper and lower borders.
        int y = (r.top + r.bottom) / 2;
        TColor fill = tab == 0 ? RGB(0, 255, 0) : Face;
        // The rectangle is the one passed to DrawTab. With r.left = 270, the selected tab must
        // stop there and leave 269 alone, while the other one must also have filled 268. The body
        // lies to the left, as the tabs are on the right.
        EXPECT_EQ(t.Pixel(r.left, y), fill) << "tab " << tab;
        if (tab == 0)
            EXPECT_NE(t.Pixel(r.left - 1, y), fill) << "the selected tab is filled unchanged";
        else
            EXPECT_EQ(t.Pixel(r.left - 2, y), fill) << "extended towards the body";
    }
}

TEST_F(DrawFixture, ActiveColourAndFontForTheSelectedTabAndTheColourEvent)
{
    Tabs->TabActiveFont()->SetColor(RGB(0, 128, 0));
    Tabs->AddTab(L"One", &A);
    Tabs->AddTab(L"Two", &B);
    Tabs->AddTab(L"Three", &C);
    Tabs->SetTabIndex(1);
    // The handler changes tab 2 only. Tabs 0 and 1 must keep the colours chosen before the event,
    // which shows that untouched arguments count as they are.
    Tabs->OnGetTabColor = [](TObject*, int Tab, TColor& TabColor, TColor& FontColor) {
        if (Tab == 2) {
            TabColor = RGB(200, 200, 0);
            FontColor = RGB(1, 1, 1);
        }
    };
    TPaintTarget t(300, 200, RGB(9, 9, 9));
    Tabs->Drawn.clear();
    Tabs->FontColours.clear();
    PrintInto(Tabs, t);
    ASSERT_EQ(Tabs->Drawn.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        int tab = Tabs->Drawn[k].first;
        const RECT& r = Tabs->Drawn[k].second;
        TColor fill = tab == 1 ? RGB(0, 255, 0) : tab == 2 ? RGB(200, 200, 0) : Face;
        TColor font = tab == 1 ? RGB(0, 128, 0) : tab == 2 ? RGB(1, 1, 1) : Ink;
        // One pixel in from the corner, where no caption reaches.
        EXPECT_EQ(t.Pixel(r.left + 1, r.top + 1), fill) << "tab " << tab;
        // The font colour was noted on entry to DrawTab, so the event's answer must already be on
        // the canvas by then.
        EXPECT_EQ(Tabs->FontColours[k], font) << "tab " << tab;
        // Counts exact matches only, so the caption really was drawn in this colour and not just
        // near it.
        EXPECT_GT(FindColour(t, r, font).Count, 5) << "tab " << tab;
    }
}

TEST_F(TabFixture, ImagesGoToTheWindowOncePerTab)
{
    TImageList* list = VNew<TImageList>(Host.Form);
    list->SetSize(8, 8);
    TBitmap b;
    b.SetSize(8, 8);
    // Two images for three tabs, so the last tab has none to take.
    list->Add(&b);
    list->Add(&b);
    AddThree();
    Tabs->SetImages(list);
    EXPECT_EQ(Tabs->TabImageIndex(0), 0);
    EXPECT_EQ(Tabs->TabImageIndex(1), 1);
    EXPECT_EQ(Tabs->TabImageIndex(2), -1) << "tabs beyond the list keep theirs";
    EXPECT_EQ(SendMessageW(Wnd(), TCM_GETIMAGELIST, 0, 0), reinterpret_cast<LRESULT>(list->Handle()));

    std::vector<int> asked;
    Tabs->OnGetImageIndex = [&](TObject*, int Tab) {
        asked.push_back(Tab);
        // Gives 1, 0 and -1 for the tabs 0, 1 and 2: the order is reversed and the last tab has no
        // image.
        return 1 - Tab;
    };
    // Setting the same list again is not skipped; the indexes are asked for anew.
    Tabs->SetImages(list);
    // With the event set, the third tab is asked about too, although the list has just two images.
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Tabs->TabImageIndex(0), 1);
    EXPECT_EQ(Tabs->TabImageIndex(2), -1);

    // Shown again: the list is written again and the indexes pushed once more.
    Tabs->Hide();
    asked.clear();
    Tabs->Show();
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2, 0, 1, 2}));

    // The list is deleted before its owner, the form. The control must drop both its own pointer
    // and the window's list, or a later painting would use a dead one.
    delete list; // the control lets go of a list that goes
    EXPECT_EQ(Tabs->Images(), nullptr);
    EXPECT_EQ(SendMessageW(Wnd(), TCM_GETIMAGELIST, 0, 0), 0);
}

// Mode 1 at the top: the image at the tab's start, the caption centred in what is left.
TEST_F(DrawFixture, ImageAndCaptionOfAHorizontalTab)
{
    constexpr TColor Mark = RGB(255, 0, 255);
    TImageList* list = VNew<TImageList>(Host.Form);
    list->SetSize(8, 8);
    TBitmap b;
    b.SetSize(8, 8);
    b.Canvas()->Brush.Color = Mark;
    b.Canvas()->FillRect(RECT{0, 0, 8, 8});
    list->Add(&b);
    Tabs->SetTabWidth(120);
    Tabs->AddTab(L"Caption", &A);
    Tabs->AddTab(L"Other", &B);
    // The list holds one image, so tab 0 gets it and the other tab stays without.
    Tabs->SetImages(list);
    ASSERT_EQ(Tabs->TabImageIndex(0), 0);
    Tabs->SetTabIndex(1);
    TPaintTarget t(300, 200, RGB(9, 9, 9));
    RECT r = Paint(t, 0);
    TBox image = FindColour(t, r, Mark);
    EXPECT_EQ(image.R.left, r.left + 2);
    EXPECT_EQ(image.R.top, r.top + 2);
    // 8 by 8 pixels, so no part of the image was cut off or covered.
    EXPECT_EQ(image.Count, 64);
    // Past the image: its width of 8 and 4 pixels of margin, 2 of them before it.
    RECT rest{r.left + 4 + 8, r.top, r.right, r.top + 8};
    SIZE s = TextSize(*Tabs->Font(), L"Caption");
    // In a tab from 0 to 120 with a caption 50 wide, the rest begins at 12 and the caption at 12 +
    // (108 - 50) / 2 = 41.
    int x = rest.left + (rest.right - rest.left - s.cx) / 2;
    // The search starts right of the image, whose pixels would otherwise count as caption.
    TBox ink = FindColour(t, RECT{rest.left, r.top, r.right, r.bottom}, Face, false);
    ASSERT_GT(ink.Count, 10);
    EXPECT_GE(ink.R.left, x - 1);
    EXPECT_LE(ink.R.right, x + s.cx + 1);
}

// A transparent control erases with its parent's picture; an opaque one erases nothing.
TEST(TabBackground, TransparentControlShowsItsParent)
{
    // A parent with one plain colour, so a single pixel shows whether its painting came through.
    class TSolid : public TVCustomControl {
    protected:
        void Paint() override
        {
            Canvas()->Brush.Color = RGB(0, 200, 0);
            Canvas()->FillRect(ClientRect());
        }
    };
    THostForm host(300, 300);
    auto* parent = VNew<TSolid>(host.Form);
    parent->SetBounds(0, 0, 250, 250);
    parent->SetParent(host.Form);
    auto* tabs = VNew<TVTabControl>(host.Form);
    tabs->SetBounds(20, 30, 100, 80);
    tabs->SetParent(parent);
    EXPECT_FALSE(tabs->Transparent());
    TPaintTarget opaque(100, 80);
    // The control answers 1 in both cases, that is, it reports the erasing as done. Only the
    // pixels show the difference.
    EXPECT_EQ(SendMessageW(tabs->Handle(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(opaque.Handle()), 0), 1);
    // The colour the target started with: nothing was painted on it.
    EXPECT_EQ(opaque.Pixel(50, 40), RGB(1, 2, 3));
    tabs->SetTransparent(true);
    TPaintTarget clear(100, 80);
    EXPECT_EQ(SendMessageW(tabs->Handle(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(clear.Handle()), 0), 1);
    EXPECT_EQ(clear.Pixel(50, 40), RGB(0, 200, 0));
}

TEST_F(TabFixture, MeasuringTabs)
{
    Tabs->AddTab(L"Short", &A);
    Tabs->AddTab(L"A longer caption", &B);
    SIZE wide = TextSize(*Tabs->Font(), L"A longer caption");
    MEASUREITEMSTRUCT m{};
    // The height goes in as a proposal. Without images the control leaves it at 18 and fills in
    // the width.
    m.itemHeight = 18;
    Tabs->Perform(CN_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&m));
    // One width serves all tabs, taken from the longest caption and not from the first.
    EXPECT_EQ(static_cast<int>(m.itemWidth), wide.cx);
    EXPECT_EQ(m.itemHeight, 18u);

    Tabs->SetTabPosition(tpBottom); // only at the bottom: 20 more
    m = MEASUREITEMSTRUCT{};
    m.itemHeight = 18;
    Tabs->Perform(CN_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&m));
    EXPECT_EQ(static_cast<int>(m.itemWidth), wide.cx + 20);

    TImageList* list = VNew<TImageList>(Host.Form);
    // Width and height differ so that the sums below show which of them is used.
    list->SetSize(16, 24);
    TBitmap b;
    b.SetSize(16, 24);
    list->Add(&b);
    list->Add(&b);
    Tabs->SetImages(list);
    m = MEASUREITEMSTRUCT{};
    m.itemHeight = 18;
    Tabs->Perform(CN_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&m));
    // On top of the 20 for the bottom come 24 + 4, from the image's height and not from its width
    // of 16. The tab's height becomes 24 + 4 = 28 as well.
    EXPECT_EQ(static_cast<int>(m.itemWidth), wide.cx + 20 + 24 + 4);
    EXPECT_EQ(m.itemHeight, 28u);

    // The event has the last word: its values replace the measured ones.
    Tabs->OnMeasureTab = [](TObject*, int, int& Height, int& Width) {
        Height = 7;
        Width = 9;
    };
    Tabs->Perform(CN_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&m));
    EXPECT_EQ(m.itemHeight, 7u);
    EXPECT_EQ(m.itemWidth, 9u);
}

struct TooltipFixture : TabFixture {
    HWND Tip = nullptr;
    void SetUp() override
    {
        TabFixture::SetUp();
        AddThree();
        // Taken after the tabs are added. A test that makes the control re-create its window would
        // have to ask for it again.
        Tip = reinterpret_cast<HWND>(SendMessageW(Wnd(), TCM_GETTOOLTIPS, 0, 0));
    }
    // Puts the mouse at a client point of the control.
    bool MouseAt(POINT P)
    {
        ClientToScreen(Wnd(), &P);
        SetCursorPos(P.x, P.y);
        // Read back because a session may not let a program move the cursor. The tests assert the
        // answer, since a hint for some other place would mislead.
        POINT now;
        GetCursorPos(&now);
        return now.x == P.x && now.y == P.y;
    }
    // Sends the request a tooltip window sends when it needs its text. The answer must lie in the
    // structure's own buffer.
    std::wstring AskW()
    {
        NMTTDISPINFOW d{};
        d.hdr.hwndFrom = Tip;
        d.hdr.code = TTN_NEEDTEXTW;
        // Set to something other than null, so that the check below sees the control clear it.
        d.hinst = HInstance;
        LRESULT r = SendMessageW(Wnd(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&d));
        EXPECT_EQ(r, 1);
        EXPECT_EQ(d.lpszText, d.szText);
        EXPECT_EQ(d.hinst, nullptr);
        return d.szText;
    }
    std::string AskA()
    {
        NMTTDISPINFOA d{};
        d.hdr.hwndFrom = Tip;
        d.hdr.code = TTN_NEEDTEXTA;
        SendMessageW(Wnd(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&d));
        EXPECT_EQ(d.lpszText, d.szText);
        return d.szText;
    }
};

TEST_F(TooltipFixture, TextOfTheTabUnderTheMouse)
{
    ASSERT_NE(Tip, nullptr) << "TCS_TOOLTIPS gives the control a tooltip window";
    // The request carries no position, so the control has to find the tab from where the cursor is
    // now.
    ASSERT_TRUE(MouseAt(Centre(1)));
    EXPECT_EQ(AskW(), L"Beta");
    EXPECT_EQ(AskA(), "Beta");

    std::vector<int> asked;
    Tabs->OnGetHint = [&](TObject*, int Tab) {
        asked.push_back(Tab);
        return std::wstring(100, L'h');
    };
    // The buffer has room for 80 characters including the final zero.
    EXPECT_EQ(AskW(), std::wstring(79, L'h')) << "a hint of 100 characters shows its first 79";
    EXPECT_EQ(AskA(), std::string(79, 'h'));
    // One question for each of the two requests, both about the tab under the mouse.
    EXPECT_EQ(asked, (std::vector<int>{1, 1}));

    Tabs->SetHint(L"The control's hint");
    RECT client;
    GetClientRect(Wnd(), &client);
    // The corner belongs to no tab, so the control's own hint is used although the tab event is
    // still set.
    ASSERT_TRUE(MouseAt(POINT{client.right - 3, client.bottom - 3}));
    EXPECT_EQ(AskW(), L"The control's hint");
}

TEST_F(TabFixture, ActiveFontFollowsAParentFontOnlyWhileItWasTheSame)
{
    TFont parent;
    parent.SetName(L"Arial");
    parent.SetHeight(-20);
    // Stands in for a parent whose font changed: the new font comes with the message. The active
    // font still equals the control's own here, so it moves along.
    Tabs->Perform(CM_PARENTFONTCHANGED, 1, reinterpret_cast<LPARAM>(&parent));
    EXPECT_EQ(Tabs->Font()->Name(), L"Arial");
    EXPECT_TRUE(Tabs->TabActiveFont()->SameAs(parent));

    TFont own;
    own.SetName(L"Courier New");
    // From here on the two fonts differ, and the next parent font may change only the control's
    // own.
    Tabs->SetTabActiveFont(&own);
    parent.SetHeight(-12);
    Tabs->Perform(CM_PARENTFONTCHANGED, 1, reinterpret_cast<LPARAM>(&parent));
    EXPECT_EQ(Tabs->Font()->Height(), -12);
    EXPECT_EQ(Tabs->TabActiveFont()->Name(), L"Courier New");
}

TEST_F(TabFixture, PublishedPropertiesByName)
{
    const TPropInfo* p = GetPropInfo(Tabs, L"TabPosition");
    ASSERT_NE(p, nullptr);
    // Writing through the property table must have the same effect as calling the setter.
    SetOrdProp(Tabs, p, tpRight);
    EXPECT_EQ(Tabs->TabPosition(), tpRight);
    // Property names are found without regard to letter case.
    const TPropInfo* c = GetPropInfo(Tabs, L"tabactivecolor");
    ASSERT_NE(c, nullptr);
    SetOrdProp(Tabs, c, static_cast<int64_t>(RGB(1, 2, 3)));
    EXPECT_EQ(Tabs->TabActiveColor(), RGB(1, 2, 3));
}

} // namespace
