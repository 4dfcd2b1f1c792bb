// The table-of-contents tree on comctl32's tree view: the custom-draw stages in
// their order, fonts and colours of items, the ruled lines and the item
// rectangles in pixels at two item heights (and the clamped extremes), the
// click that toggles a section, the style setters, and label editing through
// the tree view's real edit control and the real clipboard.
#include "PaintTarget.h"
#include "classlib/ComCtrls.h"
#include "classlib/Forms.h"
#include "classlib/PropInfo.h"
#include "foundation/controls/VTreeView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace {

// Records the stages and what the hooks leave on the item canvas.
class TProbeToc : public TVTableOfContents {
public:
    // Each override calls the base stage as an argument to Note, so the base has finished before
    // the name is pushed. A stage whose base throws leaves no entry.
    std::vector<std::wstring> Stages;
    // One entry per CustomDrawItem call, taken from the item canvas, so the order of Fonts is the
    // order in which the items were drawn.
    struct TDrawnFont {
        std::wstring Node;
        std::wstring Font;
        bool Bold;
        int Level;
    };
    std::vector<TDrawnFont> Fonts;
    // Counts the TVM_SETITEMHEIGHT messages that pass through WndProc; tests reset it themselves
    // before they measure.
    int ItemHeightMessages = 0;

    // The qualified call keeps the real behaviour, and its answer goes back unchanged, so
    // recording does not alter what the tree view is told.
    DWORD PrePaint(NMCUSTOMDRAW* I) override { return Note(L"PrePaint", TVTableOfContents::PrePaint(I)); }
    DWORD PostPaint(NMCUSTOMDRAW* I) override { return Note(L"PostPaint", TVTableOfContents::PostPaint(I)); }
    DWORD PreErase(NMCUSTOMDRAW* I) override { return Note(L"PreErase", TVTableOfContents::PreErase(I)); }
    DWORD PostErase(NMCUSTOMDRAW* I) override { return Note(L"PostErase", TVTableOfContents::PostErase(I)); }
    DWORD ItemPrePaint(NMCUSTOMDRAW* I) override { return Note(L"ItemPrePaint", TVTableOfContents::ItemPrePaint(I)); }
    DWORD ItemPostPaint(NMCUSTOMDRAW* I) override
    {
        return Note(L"ItemPostPaint", TVTableOfContents::ItemPostPaint(I));
    }
    DWORD ItemPreErase(NMCUSTOMDRAW* I) override { return Note(L"ItemPreErase", TVTableOfContents::ItemPreErase(I)); }
    DWORD ItemPostErase(NMCUSTOMDRAW* I) override
    {
        return Note(L"ItemPostErase", TVTableOfContents::ItemPostErase(I));
    }
    void WndProc(TMessage& M) override
    {
        // Counted and then still forwarded: without the base call the window's item height would
        // never change.
        if (M.Msg == TVM_SETITEMHEIGHT)
            ++ItemHeightMessages;
        TVTableOfContents::WndProc(M);
    }

protected:
    uint8_t CustomDrawItem(TTreeNode* Node, UINT State, int Level, NMCUSTOMDRAW* Info) override
    {
        // The base has to run first, since it is what puts the item's font on the canvas; read
        // earlier, the canvas would show the font of whatever was drawn before.
        uint8_t code = TVTableOfContents::CustomDrawItem(Node, State, Level, Info);
        // A null node is recorded as "?", so it shows up as a mismatch in a test's comparison
        // instead of crashing the probe.
        Fonts.push_back({Node ? Node->Text() : L"?", ItemCanvas()->Font.Name(),
                         (ItemCanvas()->Font.Style() & fsBold) != 0, Level});
        return code;
    }

private:
    DWORD Note(const wchar_t* Stage, DWORD Result)
    {
        Stages.push_back(Stage);
        return Result;
    }
};

// Gives each test a fresh 200 by 150 control on a host form. SetUp leaves the tree empty; tests
// that need nodes call Fill.
struct TocFixture : ::testing::Test {
    THostForm Host{400, 400};
    TProbeToc* Toc = nullptr;
    TTreeNode *Empty = nullptr, *Full = nullptr, *Page1 = nullptr, *Page2 = nullptr;

    void SetUp() override
    {
        Toc = VNew<TProbeToc>(Host.Form);
        Toc->SetBorderStyle(tbsNone);
        Toc->SetBounds(0, 0, 200, 150);
        Toc->SetParent(Host.Form);
        // The two fonts differ in name and height, so a test can tell from the name alone which of
        // them an item was drawn with.
        Toc->Font()->SetName(L"Arial");
        Toc->Font()->SetHeight(-15);
        Toc->ItemFont()->SetName(L"Courier New");
        Toc->ItemFont()->SetHeight(-13);
        Toc->SetColor(RGB(255, 255, 0));
    }
    // Builds two top-level nodes, the second with two pages. Expanding it makes all four rows
    // visible, which the tests that count drawn items or rows depend on: at the default height of
    // 20 they take 80 of the 150 pixels.
    void Fill()
    {
        Empty = Toc->Items()->AddChild(nullptr, L"Empty section");
        Full = Toc->Items()->AddChild(nullptr, L"Section");
        Page1 = Toc->Items()->AddChild(Full, L"Page one");
        Page2 = Toc->Items()->AddChild(Full, L"Page two");
        Full->Expand();
    }
    HWND Wnd() { return Toc->Handle(); }
    DWORD Style() { return static_cast<DWORD>(GetWindowLongPtrW(Wnd(), GWL_STYLE)); }
    // Draws synchronously into the target's device context, so the custom-draw stages have all run
    // and the pixels can be read when this returns.
    void Print(TPaintTarget& T)
    {
        SendMessageW(Wnd(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(T.Handle()), PRF_CLIENT | PRF_ERASEBKGND);
    }
};

TEST_F(TocFixture, DefaultsAndWindowStyles)
{
    EXPECT_FALSE(Toc->AllowUserEdit());
    EXPECT_TRUE(Toc->FullRowSelect());
    EXPECT_FALSE(Toc->CheckBoxes());
    EXPECT_EQ(Toc->HotColor(), clNone);
    EXPECT_EQ(Toc->LineColor(), clNone);
    EXPECT_EQ(Toc->LineHeight(), 20u);
    EXPECT_EQ(Toc->LinePosition(), 2);
    EXPECT_EQ(Toc->HiliteColor(), clDefault);
    EXPECT_EQ(Toc->HiliteBackgnd(), clDefault);
    EXPECT_GE(Toc->RefCount(), 1);
    DWORD s = Style();
    EXPECT_TRUE(s & TVS_TRACKSELECT);
    EXPECT_TRUE(s & TVS_FULLROWSELECT);
    EXPECT_FALSE(s & (TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_CHECKBOXES));

    // The base class has the opposite defaults for both properties, which shows that the table of
    // contents sets its own.
    auto* plain = VNew<TVCustomTreeView>(Host.Form);
    EXPECT_TRUE(plain->AllowUserEdit());
    EXPECT_FALSE(plain->FullRowSelect());
    delete plain;
}

TEST_F(TocFixture, StyleSetters)
{
    Toc->SetFullRowSelect(false);
    EXPECT_FALSE(Style() & TVS_FULLROWSELECT);
    Toc->SetCheckBoxes(true);
    EXPECT_TRUE(Style() & TVS_CHECKBOXES);

    // The list is given a real image before it is assigned; the window is then asked for its state
    // list, so the check covers what the tree view uses and not just the property.
    TImageList* states = VNew<TImageList>(Host.Form);
    TBitmap b;
    b.SetSize(16, 16);
    states->Add(&b);
    Toc->SetStateImages(states);
    EXPECT_EQ(SendMessageW(Wnd(), TVM_GETIMAGELIST, TVSIL_STATE, 0), reinterpret_cast<LRESULT>(states->Handle()));
    Toc->SetStateImages(nullptr); // with check boxes the tree view makes its own images again
    EXPECT_TRUE(Style() & TVS_CHECKBOXES);
    EXPECT_NE(SendMessageW(Wnd(), TVM_GETIMAGELIST, TVSIL_STATE, 0), reinterpret_cast<LRESULT>(states->Handle()));

    // Assigned again so that the null found below comes from switching the check boxes off, not
    // from the earlier SetStateImages(nullptr).
    Toc->SetStateImages(states);
    Toc->SetCheckBoxes(false); // off also drops the state images
    EXPECT_FALSE(Style() & TVS_CHECKBOXES);
    EXPECT_EQ(Toc->StateImages(), nullptr);
}

// PrePaint first, then every visible item's pre- and post-paint in order, PostPaint last.
TEST_F(TocFixture, CustomDrawStagesInTheirOrder)
{
    Fill();
    TPaintTarget t(200, 150);
    // Cleared after Fill, so that anything drawn while the tree was being built does not count.
    Toc->Stages.clear();
    Toc->Fonts.clear();
    Print(t);
    ASSERT_GE(Toc->Stages.size(), 2u);
    std::vector<std::wstring> paint;
    // The erase stages are left out of the comparison; only the relative order of the paint stages
    // is fixed here.
    for (auto& s : Toc->Stages)
        if (s.find(L"Erase") == std::wstring::npos)
            paint.push_back(s);
    std::vector<std::wstring> expected{L"PrePaint"};
    // One pair for each of the four visible nodes, a node's post-paint coming before the next
    // node's pre-paint. With the first and last stage that makes ten entries.
    for (int i = 0; i < 4; ++i) {
        expected.push_back(L"ItemPrePaint");
        expected.push_back(L"ItemPostPaint");
    }
    expected.push_back(L"PostPaint");
    EXPECT_EQ(paint, expected);
    std::vector<std::wstring> order;
    for (auto& f : Toc->Fonts)
        order.push_back(f.Node);
    EXPECT_EQ(order, (std::vector<std::wstring>{L"Empty section", L"Section", L"Page one", L"Page two"}));
}

TEST_F(TocFixture, StageAnswers)
{
    Fill();
    TPaintTarget t(10, 10);
    // The stages are called directly with a hand-filled notification. The item stages find their
    // node through dwItemSpec, which must hold the tree view's item handle.
    NMTVCUSTOMDRAW cd{};
    cd.nmcd.hdr.hwndFrom = Wnd();
    cd.nmcd.hdr.code = NM_CUSTOMDRAW;
    cd.nmcd.hdc = t.Handle();
    cd.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(Page1->ItemId());
    // The answers are the custom-draw result flags through which the tree view learns which
    // further stages to send and whether the font was changed.
    EXPECT_EQ(Toc->PrePaint(&cd.nmcd), 0x72u) << "the control's font, bold, is selected";
    EXPECT_EQ(Toc->ItemPrePaint(&cd.nmcd), 0x52u);
    EXPECT_EQ(Toc->PreErase(&cd.nmcd), 0x40u);
    EXPECT_EQ(Toc->ItemPreErase(&cd.nmcd), 0x40u);
    EXPECT_EQ(Toc->PostErase(&cd.nmcd), 0u);
    EXPECT_EQ(Toc->ItemPostPaint(&cd.nmcd), 0u);
    EXPECT_EQ(Toc->PostPaint(&cd.nmcd), 0u);

    // An item the tree view does not know raises the class library's error.
    cd.nmcd.dwItemSpec = 0x12345;
    EXPECT_THROW(Toc->ItemPrePaint(&cd.nmcd), ETreeViewError);
    EXPECT_FALSE(Toc->ItemCanvas()->Locked()) << "the canvas is released";

    // Through the real dispatch: the reflected notification.
    cd.nmcd.dwDrawStage = CDDS_PREPAINT;
    // dwItemSpec still holds the unknown handle, yet the answer equals that of the direct PrePaint
    // call: the stage for the whole control does not look up an item. The NM_CUSTOMDRAW code set
    // above is what leads the dispatch here.
    EXPECT_EQ(Toc->Perform(CN_NOTIFY, 0, reinterpret_cast<LPARAM>(&cd)), 0x72);
}

// Sections without pages in the control's font, with pages bold; pages in
// ItemFont, never bold; the same by parent when comctl32 gives no levels.
TEST_F(TocFixture, ItemFontsWithAndWithoutLevels)
{
    Fill();
    Toc->ItemFont()->SetStyle(fsBold); // still drawn without bold
    for (bool levels : {true, false}) {
        // The version numbers are globals shared by the whole program, so they are saved on each
        // pass.
        int major = ComCtlMajor, minor = ComCtlMinor;
        if (!levels) {
            ComCtlMajor = 4;
            ComCtlMinor = 70;
        }
        TPaintTarget t(200, 150);
        Toc->Fonts.clear();
        Print(t);
        // Restored before the ASSERT below, which would leave the function on failure and let the
        // false version leak into later tests.
        ComCtlMajor = major;
        ComCtlMinor = minor;
        ASSERT_EQ(Toc->Fonts.size(), 4u);
        auto& f = Toc->Fonts;
        EXPECT_EQ(f[0].Font, L"Arial");
        EXPECT_FALSE(f[0].Bold);
        EXPECT_EQ(f[1].Font, L"Arial");
        EXPECT_TRUE(f[1].Bold);
        // The last two entries are the pages, as nodes are drawn from top to bottom.
        for (int k : {2, 3}) {
            EXPECT_EQ(f[k].Font, L"Courier New");
            EXPECT_FALSE(f[k].Bold);
        }
        if (levels)
            EXPECT_EQ(f[2].Level, 1);
        else
            EXPECT_EQ(f[2].Level, -1);
    }
}

// The colours an item stage hands back to the tree view.
TEST_F(TocFixture, ItemColours)
{
    Fill();
    // back is the control's colour from SetUp. Its inverse, back ^ 0xFFFFFF, turns yellow RGB(255,
    // 255, 0) into blue RGB(0, 0, 255).
    const TColor text = RGB(10, 20, 30), back = RGB(255, 255, 0);
    Toc->ItemFont()->SetColor(text);
    // State and Drop are the input, Hot, Hilite and HiliteBk the control's settings, Text and Back
    // the expected result.
    struct Case {
        const wchar_t* Name;
        UINT State;
        bool Drop;
        TColor Hot, Hilite, HiliteBk;
        COLORREF Text, Back;
    };
    // The rules the cases fix: a hot item or drop target takes HotColor if there is one. A
    // selected item takes the highlight pair only when both colours are set; with just the text
    // colour set it falls back to the inverted background. Selection wins over hot.
    const Case cases[] = {
        {L"plain", 0, false, RGB(0, 255, 0), clNone, clNone, text, back},
        {L"hot", CDIS_HOT, false, RGB(0, 255, 0), clNone, clNone, RGB(0, 255, 0), back},
        {L"hot without colour", CDIS_HOT, false, clNone, clNone, clNone, text, back},
        {L"drop target", 0, true, RGB(0, 255, 0), clNone, clNone, RGB(0, 255, 0), back},
        {L"selected, no colours", CDIS_SELECTED, false, clNone, clNone, clNone, back ^ 0xFFFFFF, back},
        {L"selected, colour", CDIS_SELECTED, false, clNone, RGB(0, 128, 0), clNone, back ^ 0xFFFFFF, back},
        {L"selected, both", CDIS_SELECTED, false, clNone, RGB(0, 128, 0), RGB(1, 2, 3), RGB(0, 128, 0), RGB(1, 2, 3)},
        {L"hot selected", CDIS_SELECTED | CDIS_HOT, false, RGB(0, 255, 0), RGB(0, 128, 0), RGB(1, 2, 3),
         RGB(0, 128, 0), RGB(1, 2, 3)},
    };
    TPaintTarget t(10, 10);
    for (const Case& c : cases) {
        Toc->SetHotColor(c.Hot);
        Toc->SetHiliteColor(c.Hilite);
        Toc->SetHiliteBackgnd(c.HiliteBk);
        // A drop target is known to the control, not to the notification: that case passes a state
        // of 0 and still expects the hot colour. The other cases clear it again.
        Toc->SetDropTarget(c.Drop ? Page1 : nullptr);
        // Zeroed for every case. No expected colour is zero, so a stage that left the fields alone
        // would fail.
        NMTVCUSTOMDRAW cd{};
        cd.nmcd.hdc = t.Handle();
        cd.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(Page1->ItemId());
        cd.nmcd.uItemState = c.State;
        // The tree view does not fill the structure here, so the level is set by hand to match
        // Page1, whose text is expected in ItemFont's colour.
        cd.iLevel = 1;
        Toc->ItemPrePaint(&cd.nmcd);
        EXPECT_EQ(cd.clrText, c.Text) << c.Name;
        EXPECT_EQ(cd.clrTextBk, c.Back) << c.Name;
    }
}

// The rows of the target where every pixel across the width is C.
std::vector<int> RuledRows(TPaintTarget& T, int W, int H, TColor C)
{
    // Samples each seventh column and then the last one: for a width of 200 that is x = 0, 7, ...
    // 196 and 199. A row is dropped at its first pixel of another colour.
    std::vector<int> rows;
    for (int y = 0; y < H; ++y) {
        bool all = true;
        for (int x = 0; x < W && all; x += 7)
            all = T.Pixel(x, y) == C;
        if (all && T.Pixel(W - 1, y) == C)
            rows.push_back(y);
    }
    return rows;
}

TEST_F(TocFixture, RulesAndItemRectanglesAtTwoItemHeights)
{
    Fill();
    // Rule, background and highlight have three different colours, so a pixel's colour tells which
    // of them was drawn there.
    const TColor rule = RGB(0, 255, 255);
    Toc->SetLineColor(rule);
    Toc->SetHiliteColor(RGB(255, 255, 255));
    Toc->SetHiliteBackgnd(RGB(0, 0, 128));
    // The control is not focused here; with HideSelection on, the selected row would lose its
    // highlight and there would be no band to measure.
    Toc->SetHideSelection(false);
    Page1->SetSelected(true);
    // Full-row selection carries the highlight out to this column, where no caption pixels disturb
    // the count.
    const int band = 195; // right of every caption
    // Rows lists the y of each expected rule: Position, then steps of Height while inside the
    // picture. For height 17 and position 2 the last is 2 + 8 * 17 = 138, as 155 is outside.
    struct Case {
        uint32_t Height;
        int32_t Position;
        std::vector<int> Rows;
    };
    // The control is 150 pixels high; a rule at y = 150 lies outside the picture.
    const Case cases[] = {
        {24, -1, {23, 47, 71, 95, 119, 143}},
        {24, 0, {0, 24, 48, 72, 96, 120, 144}},
        {24, 30, {30, 54, 78, 102, 126}}, // a positive position is not reduced
        {17, 2, {2, 19, 36, 53, 70, 87, 104, 121, 138}},
    };
    // The same window goes through all the cases, so each one also checks that a change of height
    // or position replaces the previous layout.
    for (const Case& c : cases) {
        Toc->SetLineHeight(c.Height);
        Toc->SetLinePosition(c.Position);
        TPaintTarget t(200, 150);
        Print(t);
        EXPECT_EQ(RuledRows(t, 200, 150, rule), c.Rows) << "height " << c.Height << " position " << c.Position;
        // The selected item's band, in pixels: its rows and no others.
        int top = INT_MAX, bottom = INT_MIN, rows = 0;
        // If no pixel of the band is found, top stays INT_MAX and the check below fails.
        for (int y = 0; y < 150; ++y)
            if (t.Pixel(band, y) == RGB(0, 0, 128)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                ++rows;
            }
        // (Its edge rows may carry the focus frame.)
        EXPECT_NEAR(top, 2 * static_cast<int>(c.Height), 1) << "height " << c.Height;
        // Page1 is the third row, so at height 24 its band lies within y = 48 to 71.
        EXPECT_LT(bottom, 3 * static_cast<int>(c.Height));
        // Up to three rows may be missing, because a rule can cross the band: with position 30
        // there is one at y = 54.
        EXPECT_GE(rows, static_cast<int>(c.Height) - 3);
        int k = 0;
        for (TTreeNode* n : {Empty, Full, Page1, Page2}) {
            // The rectangle of the whole row, not only of the caption. Rows lie without gaps, so
            // at height 17 the fourth item starts at y = 51.
            RECT r = n->DisplayRect(false);
            EXPECT_EQ(r.top, k * static_cast<int>(c.Height)) << "item " << k;
            EXPECT_NEAR(r.bottom - r.top, static_cast<int>(c.Height), 1) << "item " << k;
            ++k;
        }
    }
}

TEST_F(TocFixture, LineHeightReachesTheWindowOnceAndIsClamped)
{
    // Reset first, because creating the window may already have sent the message.
    Toc->ItemHeightMessages = 0;
    Toc->SetLineHeight(Toc->LineHeight());
    EXPECT_EQ(Toc->ItemHeightMessages, 0) << "the current value sends nothing";
    Toc->SetLineHeight(30);
    EXPECT_EQ(Toc->ItemHeightMessages, 1);
    // Asks the window itself, so the height is known to have arrived there and not only in the
    // property.
    EXPECT_EQ(SendMessageW(Wnd(), TVM_GETITEMHEIGHT, 0, 0), 30);

    Fill();
    Toc->SetLineColor(RGB(0, 255, 255));
    Toc->SetLinePosition(0);
    Toc->SetLineHeight(0); // would rule for ever
    EXPECT_EQ(Toc->LineHeight(), 1u);
    TPaintTarget t(200, 150);
    Print(t);
    // With a height of 1 and position 0 every one of the 150 rows is a rule.
    EXPECT_EQ(RuledRows(t, 200, 150, RGB(0, 255, 255)).size(), 150u);

    Toc->SetLineHeight(0xFFFFFFFFu); // the next rule would wrap round to the top
    EXPECT_EQ(Toc->LineHeight(), TVTableOfContents::MaxLineHeight);
    TPaintTarget t2(200, 150);
    Print(t2);
    // The rule at y = 0 is drawn and the next one, MaxLineHeight further down, is already below
    // the picture.
    EXPECT_EQ(RuledRows(t2, 200, 150, RGB(0, 255, 255)), (std::vector<int>{0}));
}

TEST_F(TocFixture, ClickTogglesASectionAndFiresForAPage)
{
    Fill();
    int clicks = 0;
    Toc->OnClick = [&](TObject*) { ++clicks; };
    // The notification carries no position, so the click acts on the selected node; that is why
    // each part selects its node first.
    Full->SetSelected(true);
    ASSERT_TRUE(Full->Expanded());
    NMHDR click{Wnd(), 0, static_cast<UINT>(NM_CLICK)};
    Toc->Perform(CN_NOTIFY, 0, reinterpret_cast<LPARAM>(&click));
    EXPECT_FALSE(Full->Expanded());
    Toc->Perform(CN_NOTIFY, 0, reinterpret_cast<LPARAM>(&click));
    EXPECT_TRUE(Full->Expanded());
    // A node with children toggles and does not fire OnClick; a node without children fires it and
    // leaves the section as it was.
    EXPECT_EQ(clicks, 0);
    Page2->SetSelected(true);
    Toc->Perform(CN_NOTIFY, 0, reinterpret_cast<LPARAM>(&click));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(Full->Expanded());
}

TEST_F(TocFixture, SelectionAndExpansionEvents)
{
    Fill();
    // The handlers are set after Fill, so its Expand leaves nothing in the list.
    std::vector<std::wstring> events;
    Toc->OnChanging = [&](TObject*, TTreeNode* N, bool&) { events.push_back(L"changing " + N->Text()); };
    Toc->OnChange = [&](TObject*, TTreeNode* N) { events.push_back(L"change " + N->Text()); };
    Toc->OnCollapsing = [&](TObject*, TTreeNode* N, bool&) { events.push_back(L"collapsing " + N->Text()); };
    Toc->OnCollapsed = [&](TObject*, TTreeNode* N) { events.push_back(L"collapsed " + N->Text()); };
    Toc->OnExpanding = [&](TObject*, TTreeNode* N, bool& Allow) {
        events.push_back(L"expanding " + N->Text());
        // Refusing the expansion keeps the section closed, and the list below therefore ends with
        // "expanding".
        Allow = false;
    };
    Full->SetSelected(true);
    // The user's collapse and expansion (arrow keys on the node) are asked for first.
    SendMessageW(Wnd(), WM_KEYDOWN, VK_LEFT, 1);
    EXPECT_FALSE(Full->Expanded());
    SendMessageW(Wnd(), WM_KEYDOWN, VK_RIGHT, 1);
    EXPECT_FALSE(Full->Expanded()) << "refused by OnExpanding";
    EXPECT_EQ(events, (std::vector<std::wstring>{L"changing Section", L"change Section", L"collapsing Section",
                                                 L"collapsed Section", L"expanding Section"}));
    // Collapsing with the arrow key leaves the selection on the section itself.
    EXPECT_EQ(Toc->Selected(), Full);
    EXPECT_EQ(Page1->Parent(), Full);
    EXPECT_EQ(Page1->Level(), 1);
    EXPECT_EQ(Full->Count(), 2);
}

// ---- Label editing ------------------------------------------------------------------------

std::wstring ClipboardText()
{
    // A clipboard that cannot be opened gives a marker text, so that comparisons fail visibly; one
    // without text gives an empty string. The text is copied before the unlock, and the handle is
    // not freed because it belongs to the clipboard.
    std::wstring s;
    if (!OpenClipboard(nullptr))
        return L"<no clipboard>";
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT))
        if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
            s = p;
            GlobalUnlock(h);
        }
    CloseClipboard();
    return s;
}

void SetClipboardText(const std::wstring& S)
{
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // The clipboard needs movable memory, and the size includes the terminating zero: "kept" takes
    // 5 characters, 10 bytes. Once SetClipboardData has accepted the block the system owns it, so
    // it is not freed here.
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, (S.size() + 1) * sizeof(wchar_t));
    memcpy(GlobalLock(g), S.c_str(), (S.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(g);
    SetClipboardData(CF_UNICODETEXT, g);
    CloseClipboard();
}

std::wstring EditText(HWND Edit)
{
    // Holds at most 255 characters and the terminator; longer text would come back cut.
    wchar_t buf[256] = {};
    GetWindowTextW(Edit, buf, 256);
    return buf;
}

void Type(HWND Edit, const std::wstring& S)
{
    // WM_CHAR goes straight to the edit control, so neither the keyboard state nor a message loop
    // is involved. The text replaces the current selection.
    for (wchar_t ch : S)
        SendMessageW(Edit, WM_CHAR, ch, 1);
}

void Key(HWND Edit, WPARAM VK)
{
    // Sent to the edit control itself. If the key ends the edit and its window is gone, the key-up
    // that follows reaches nobody and does no harm.
    SendMessageW(Edit, WM_KEYDOWN, VK, 1);
    SendMessageW(Edit, WM_KEYUP, VK, 0xC0000001);
}

// A filled, focused tree whose OnEdited notes the old label and the new text, then changes the
// text through the reference.
struct EditFixture : TocFixture {
    std::vector<std::wstring> Edited;
    void SetUp() override
    {
        TocFixture::SetUp();
        Fill();
        Toc->OnEdited = [this](TObject*, TTreeNode* N, std::wstring& S) {
            // The node still has its old label while the handler runs, so both sides of the change
            // can be noted.
            Edited.push_back(N->Text() + L" -> " + S);
            S += L"!"; // the handler's text is the one kept
        };
        Toc->SetFocus();
    }
};

TEST_F(EditFixture, CommandsWithoutAnEditControlDoNothing)
{
    // A known text on the clipboard makes it visible if EditCopy or EditCut touched it without an
    // edit control.
    SetClipboardText(L"kept");
    EXPECT_FALSE(Toc->IsEditing());
    Toc->EditUndo();
    Toc->EditCopy();
    Toc->EditCut();
    Toc->EditPaste();
    Toc->EditDelete();
    EXPECT_EQ(ClipboardText(), L"kept");
    Toc->SetSelected(nullptr); // the focused tree view selected its first node
    ASSERT_EQ(Toc->Selected(), nullptr);
    Toc->EditSelection(); // no node selected: nothing
    EXPECT_FALSE(Toc->IsEditing());

    // Without owner or parent it has no window yet; the edit commands must cope with that and must
    // not create one as a side effect.
    auto* windowless = VNew<TVTableOfContents>(nullptr);
    windowless->EditCut();
    EXPECT_FALSE(windowless->IsEditing());
    EXPECT_FALSE(windowless->HandleAllocated()) << "asking made no window";
    delete windowless;
}

TEST_F(EditFixture, UserEditRefusedRequestedEditStarts)
{
    Page1->SetSelected(true);
    EXPECT_FALSE(Page1->EditText()) << "AllowUserEdit is off";
    EXPECT_FALSE(Toc->IsEditing());
    bool asked = false;
    // Set only after the refused attempt, so asked reports on EditSelection alone.
    Toc->OnEditing = [&](TObject*, TTreeNode* N, bool&) {
        asked = true;
        EXPECT_EQ(N, Page1);
        // The request flag holds only while EditSelection is starting the edit, and is what lets
        // it pass although user editing is off. It is down again afterwards, so it cannot admit a
        // later edit by the user.
        EXPECT_TRUE(Toc->EditRequested());
    };
    Toc->EditSelection();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(Toc->EditRequested());
    ASSERT_TRUE(Toc->IsEditing());
    EXPECT_EQ(EditText(Toc->EditControl()), L"Page one");
    Key(Toc->EditControl(), VK_ESCAPE);
}

TEST_F(EditFixture, TypeUndoCutCopyPasteDeleteAndEnter)
{
    Page1->SetSelected(true);
    Toc->EditSelection();
    HWND e = Toc->EditControl();
    ASSERT_NE(e, nullptr);
    // Selects everything, so that the typed text replaces the label; a single undo then brings the
    // whole label back.
    SendMessageW(e, EM_SETSEL, 0, -1);
    Type(e, L"Intro");
    EXPECT_EQ(EditText(e), L"Intro");
    Toc->EditUndo();
    EXPECT_EQ(EditText(e), L"Page one");

    SendMessageW(e, EM_SETSEL, 0, 4); // "Page"
    Toc->EditCut();
    EXPECT_EQ(EditText(e), L" one");
    EXPECT_EQ(ClipboardText(), L"Page");
    // Puts the caret behind " one" without a selection, so the paste appends "Page" instead of
    // replacing something.
    SendMessageW(e, EM_SETSEL, 4, 4);
    Toc->EditPaste();
    EXPECT_EQ(EditText(e), L" onePage");
    SendMessageW(e, EM_SETSEL, 1, 4); // "one"
    Toc->EditCopy();
    EXPECT_EQ(ClipboardText(), L"one");
    Toc->EditDelete();
    EXPECT_EQ(EditText(e), L" Page");

    // Enter accepts the edit: OnEdited receives " Page", adds "!", and " Page!" becomes the label.
    Key(e, VK_RETURN);
    EXPECT_FALSE(Toc->IsEditing());
    EXPECT_EQ(Edited, (std::vector<std::wstring>{L"Page one ->  Page"}));
    EXPECT_EQ(Page1->Text(), L" Page!");
    // Reads the label from the tree view as well, so the handler's change is shown to have reached
    // the window and not just the node object.
    wchar_t buf[64] = {};
    TVITEMW it{};
    it.mask = TVIF_TEXT;
    it.hItem = Page1->ItemId();
    it.pszText = buf;
    it.cchTextMax = 64;
    SendMessageW(Wnd(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    EXPECT_STREQ(buf, L" Page!");
}

TEST_F(EditFixture, EscapeKeepsTheLabel)
{
    Full->SetSelected(true);
    Toc->EditSelection();
    HWND e = Toc->EditControl();
    ASSERT_NE(e, nullptr);
    // The text is really changed before Escape, so the unchanged label and the silent OnEdited
    // show that the edit was dropped.
    SendMessageW(e, EM_SETSEL, 0, -1);
    Type(e, L"Renamed");
    Key(e, VK_ESCAPE);
    EXPECT_FALSE(Toc->IsEditing());
    EXPECT_TRUE(Edited.empty());
    EXPECT_EQ(Full->Text(), L"Section");
}

TEST_F(TocFixture, PublishedPropertiesByName)
{
    const TPropInfo* p = GetPropInfo(Toc, L"LineHeight");
    ASSERT_NE(p, nullptr);
    // 24 differs from the default of 20, so reading it back through LineHeight proves that the
    // write by name reached the property.
    SetOrdProp(Toc, p, 24);
    EXPECT_EQ(Toc->LineHeight(), 24u);
    const TPropInfo* h = GetPropInfo(Toc, L"HiliteColor");
    ASSERT_NE(h, nullptr);
    // GetOrdProp answers a plain ordinal, which has to be cast back to TColor before it can be
    // compared with a colour constant.
    EXPECT_EQ(static_cast<TColor>(GetOrdProp(Toc, h)), clDefault);
}

} // namespace
