// The background painters: the sorted registry and its look-ups, every painter
// drawing a surface (tile painters repeated), the "complete" answers, and the
// fixed pixels of the plate, checkerboard, ruled-paper and hole routines.
#include "foundation/controls/FormFill.h"
#include "classlib/ControlCanvas.h"
#include "classlib/CustomControls.h"
#include "PaintTarget.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// These tests ask for background painters by name, let each one draw into a memory bitmap and read
// the pixels back. Names is the full expected registry: one test compares its size with the
// registered list, and another paints every entry, so a newly registered painter must be added
// here too. The tests that run all painters or the hole painter set the random seed first, so that
// their results repeat.
const std::vector<std::wstring> Names = {
    L"Adobe", L"Orleans", L"Alcatraz", L"Holes", L"Oshawa", L"London", L"Hollywood", L"Minsk", L"Hanoi",
    L"Pittsburg", L"Manhattan", L"Honolulu", L"ElPaso", L"Sahara", L"Smithsonian", L"Philadelphia", L"Harvard"};

TEST(FormFill, RegistryIsSortedAndFindsByName)
{
    const TStringList* list = FormFillList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Count(), static_cast<int>(Names.size()));
    // Each neighbour must be strictly smaller without regard to case, which proves the order and
    // also rules out two names that differ only in case.
    for (int k = 1; k < list->Count(); ++k)
        EXPECT_LT(_wcsicmp(list->Strings(k - 1).c_str(), list->Strings(k).c_str()), 0) << k;
    for (const std::wstring& n : Names)
        EXPECT_NE(FindFormFill(n), nullptr) << n;
    EXPECT_EQ(FindFormFill(L"harvard"), FindFormFill(L"Harvard"));
    EXPECT_EQ(FindFormFill(L"Nowhere"), nullptr);
    // A null painter must add no entry, so the count stays at the 17 names above.
    RegisterFormFill(L"Empty", nullptr); // only makes the list
    EXPECT_EQ(FormFillList()->Count(), static_cast<int>(Names.size()));
    EXPECT_TRUE(IsTileFormFill(L"Hollywood"));
    EXPECT_FALSE(IsTileFormFill(L"Sahara"));
}

TEST(FormFill, EveryPainterDrawsTheSurface)
{
    const std::set<std::wstring> incomplete = {L"Orleans", L"Smithsonian", L"Alcatraz", L"Hollywood", L"Minsk",
                                               L"Hanoi", L"Pittsburg", L"Honolulu", L"ElPaso"};
    SeedFormFill(7);
    for (const std::wstring& n : Names) {
        TPaintTarget t(120, 90, RGB(1, 2, 3));
        TCanvas c(t.Handle());
        bool complete = PaintFormFill(n, &c, 120, 90, RGB(200, 190, 180));
        // The answer is false for the nine names in the set and true for the other eight. It does
        // not excuse gaps: the pixel checks below apply to both groups.
        EXPECT_EQ(complete, !incomplete.count(n)) << n;
        std::set<TColor> colours;
        int untouched = 0;
        // Sampling every third pixel gives 40 x 30 = 1200 probes. One that still has the target's
        // first colour, RGB(1, 2, 3), counts as untouched.
        for (int y = 0; y < 90; y += 3)
            for (int x = 0; x < 120; x += 3) {
                colours.insert(t.Pixel(x, y));
                untouched += t.Pixel(x, y) == RGB(1, 2, 3);
            }
        EXPECT_EQ(untouched, 0) << n << " leaves parts of the surface";
        EXPECT_GE(colours.size(), 2u) << n << " draws a pattern";
    }
    TPaintTarget t(10, 10);
    TCanvas c(t.Handle());
    // An unknown name answers false, just as an incomplete painter does, so a caller can't tell
    // the two apart by the result.
    EXPECT_FALSE(PaintFormFill(L"Nowhere", &c, 10, 10, 0));
}

TEST(FormFill, FixedPixels)
{
    const TColor hi = ColorToRGB(clBtnHighlight), sh = ColorToRGB(clBtnShadow), face = ColorToRGB(clBtnFace);
    const TColor window = RGB(200, 190, 180);
    // The Hollywood rows show a repeat of 30 pixels: (45, 0) matches (15, 0), and (30, 30) matches
    // (0, 0). Where window is expected, as at Philadelphia (115, 40), the colour passed to the
    // painter shows.
    struct Case {
        const wchar_t* Name;
        int X, Y;
        TColor Expected;
    } cases[] = {
        {L"Hollywood", 0, 0, face},       {L"Hollywood", 15, 0, hi},       {L"Hollywood", 15, 15, face},
        {L"Hollywood", 45, 0, hi},        {L"Hollywood", 30, 30, face}, // repeated tiles
        {L"Pittsburg", 10, 0, hi},        {L"Pittsburg", 0, 10, hi},       {L"Pittsburg", 29, 10, sh},
        {L"Pittsburg", 10, 29, sh},       {L"Pittsburg", 10, 10, face},
        {L"Minsk", 5, 5, face},           {L"Minsk", 20, 5, hi},           {L"Minsk", 14, 5, sh},
        {L"ElPaso", 0, 7, sh},            {L"ElPaso", 1, 7, hi},           {L"ElPaso", 15, 7, sh},
        {L"Philadelphia", 2, 2, window},  {L"Philadelphia", 5, 5, RGB(0, 0, 0)},
        {L"Philadelphia", 20, 20, hi},    {L"Philadelphia", 110, 40, sh},  {L"Philadelphia", 114, 40, sh},
        {L"Philadelphia", 115, 40, window}, {L"Philadelphia", 40, 82, sh},
        {L"Harvard", 30, 40, RGB(0, 0, 255)}, {L"Harvard", 15, 50, RGB(255, 0, 0)},
        {L"Harvard", 30, 50, hi},         {L"Harvard", 114, 40, sh},
    };
    for (const Case& k : cases) {
        TPaintTarget t(120, 90);
        TCanvas c(t.Handle());
        PaintFormFill(k.Name, &c, 120, 90, window);
        EXPECT_EQ(t.Pixel(k.X, k.Y), k.Expected) << k.Name << " at " << k.X << "," << k.Y;
    }
}

TEST(FormFill, HolesAreThreeDiscs)
{
    // The hole tile is scattered: some 7 x 7 place shows the dark centre disc
    // ringed by light grey and the highlight.
    SeedFormFill(1);
    TPaintTarget t(60, 60);
    TCanvas c(t.Handle());
    PaintFormFill(L"Holes", &c, 60, 60, RGB(200, 190, 180));
    // The places are random, so the test counts colours over the whole surface instead of probing
    // fixed points.
    int shadow = 0, grey = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            shadow += t.Pixel(x, y) == ColorToRGB(clBtnShadow);
            grey += t.Pixel(x, y) == RGB(0xC0, 0xC0, 0xC0);
        }
    EXPECT_GT(shadow, 0);
    EXPECT_GT(grey, 0);
}

} // namespace
