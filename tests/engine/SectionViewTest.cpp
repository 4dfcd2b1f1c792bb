// The section view over the web cache: page moves with the neighbours
// prefetched, the status lines, new windows, and never using a view that the
// cache took back. Views are real browser views on the scripted browser.
#include "engine/SectionView.h"

#include "classlib/Classes.h"
#include "engine/PageCapture.h"
#include "foundation/Globals.h"
#include "foundation/Utility.h"
#include "support/ScriptedBrowserHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int64_t PlentyOfMemory() { return int64_t(4000000) * 1000; }
int64_t NoMemory() { return 0; }

std::vector<std::wstring> Lines(TStringList* L)
{
    std::vector<std::wstring> v;
    for (int k = 0; k < L->Count(); ++k)
        v.push_back(L->Strings(k));
    delete L;
    return v;
}

TScriptedBrowser* BrowserOf(TWebView* V)
{
    IDispatch* d = V->GetControlInterface();
    auto* b = dynamic_cast<TScriptedBrowser*>(d);
    d->Release();
    return b;
}

} // namespace

class SectionViewTest : public TWebViewHarness {
protected:
    void SetUp() override
    {
        TWebViewHarness::SetUp();
        OldIE4 = IE4Present;
        IE4Present = true;
        InitWebCache();
        OldQuery = TWebCache::SetMemoryQuery(PlentyOfMemory);
        Cache = VNew<TWebCache>();
        Cache->SetCapacity(6);
        Section = VNew<TSection>();
        for (int k = 0; k < 4; ++k) {
            TPage* p = Section->AddPage();
            p->SetURL(L"http://pages.test/p" + std::to_wstring(k) + L".htm");
            p->SetDocTitle(L"Page " + std::to_wstring(k));
        }
        Section->FirstPageIndex();
        View = VNew<TSectionView>(Parent, Section, Cache);
        View->OnUpdate = [this](TSectionView*, int Flags) { Updates.push_back(Flags); };
    }
    void TearDown() override
    {
        if (View)
            View->Release();
        Cache->Clear();
        Cache->Release();
        FreeChecked(Section);
        TWebCache::SetMemoryQuery(OldQuery);
        IE4Present = OldIE4;
        DoneWebCache();
        TWebViewHarness::TearDown();
    }
    static int LoadsOf(TWebView* V, const std::wstring& URL)
    {
        return BrowserOf(V)->CountCallsStarting(L"Navigate2(" + URL);
    }

    TWebView* ViewOfPage(int Index)
    {
        for (int k = 0; k < Cache->GetSize(); ++k)
            if (Cache->Item(k)->WebView()->IsShowing(Section->Page(Index)))
                return Cache->Item(k)->WebView();
        return nullptr;
    }
    int PriorityOf(TWebView* V)
    {
        for (int k = 0; k < Cache->GetSize(); ++k)
            if (Cache->Item(k)->WebView() == V)
                return Cache->Item(k)->Priority();
        return -1;
    }
    // Opens a new window in the section view (mode 2) from its current view.
    TWebView* OpenNewWindow()
    {
        View->OnNewWindow = [](TSectionView*) { return 2; };
        TWebView* from = View->WebView();
        TWebView* fresh = nullptr;
        bool cancel = false;
        from->OnBrowseNewWindow(from, fresh, cancel);
        return fresh;
    }

    TWebCache::TMemoryQuery OldQuery = nullptr;
    bool OldIE4 = false;
    TWebCache* Cache = nullptr;
    TSection* Section = nullptr;
    TSectionView* View = nullptr;
    std::vector<int> Updates;
};

TEST_F(SectionViewTest, PageMovesShowPrefetchedViewsAndPrefetchTheNeighbours)
{
    View->Show();
    TWebView* v0 = View->WebView();
    ASSERT_NE(nullptr, v0);
    EXPECT_TRUE(v0->IsShowing(Section->Page(0)));
    EXPECT_EQ(cPRIORITY_LOCKED, PriorityOf(v0));
    TWebView* v1 = ViewOfPage(1);
    ASSERT_NE(nullptr, v1);
    EXPECT_EQ(cPRIORITY_PREFETCH, PriorityOf(v1));
    EXPECT_EQ(2, Cache->GetSize());
    EXPECT_EQ(v0, Cache->Item(0)->WebView()); // brought to the front
    EXPECT_EQ(6, Updates.back());

    // Forward: the prefetched view is shown at once (not loaded again), the page
    // after it prefetched, the page left behind kept as the previous neighbour.
    PlayAllScripted();
    const std::wstring p1 = Section->Page(1)->FullURL();
    int loads = LoadsOf(v1, p1);
    EXPECT_EQ(1, loads);
    View->PageForward();
    PlayAllScripted();
    EXPECT_EQ(v1, View->WebView());
    EXPECT_EQ(loads, LoadsOf(v1, p1));
    EXPECT_EQ(cPRIORITY_LOCKED, PriorityOf(v1));
    EXPECT_EQ(cPRIORITY_PREFETCH, PriorityOf(v0));
    TWebView* v2 = ViewOfPage(2);
    ASSERT_NE(nullptr, v2);
    EXPECT_EQ(cPRIORITY_PREFETCH, PriorityOf(v2));

    // Once more: the view two pages back drops below prefetch and goes in time.
    View->PageForward();
    EXPECT_EQ(v2, View->WebView());
    EXPECT_EQ(cPRIORITY_PREFETCH, PriorityOf(v1));
    EXPECT_NE(nullptr, ViewOfPage(3));
    EXPECT_LT(PriorityOf(v0), cPRIORITY_PREFETCH);
    View->PageForward();
    View->PageBack();
    EXPECT_EQ(v2, View->WebView());
    EXPECT_EQ(-1, PriorityOf(v0)); // flushed at 0: back in the spare pool
    EXPECT_TRUE(View->CanPageBack());
    EXPECT_TRUE(View->CanPageForward());
}

TEST_F(SectionViewTest, EmptySectionShowsTheDefaultPage)
{
    Section->DeleteChildren();
    View->Show();
    ASSERT_NE(nullptr, View->WebView());
    EXPECT_EQ(AppPreferences->GetString(psDefaultURL), View->WebView()->GetBrowseRecord()->FullURL());
    EXPECT_EQ(-1, View->GetPageIndex());
}

TEST_F(SectionViewTest, ViewsTakenBackAreNeverUsedAgain)
{
    View->CurrentPage(); // also remembers the page it shows
    TWebView* v = View->WebView();
    ASSERT_NE(nullptr, v);

    // Given back without a notice (as when another owner's removal or a caller
    // removes this owner): the section view forgets it and does not touch it.
    PlayAllScripted();
    Cache->RemoveOwner(View->CacheOwner());
    EXPECT_EQ(nullptr, View->WebView());
    PlayAllScripted();
    BrowserOf(v)->ClearCalls();
    View->Stop();
    View->Refresh();
    View->LinkBack();
    View->BringToFront();
    EXPECT_EQ(std::vector<std::wstring>{}, BrowserOf(v)->Calls());
    EXPECT_FALSE(v->ShowView());
    EXPECT_TRUE(Lines(View->GetStatusLines()) == (std::vector<std::wstring>{L"Loading ", L""}));

    // Activate fetches a view again, showing the page it showed before.
    View->Activate();
    ASSERT_NE(nullptr, View->WebView());
    EXPECT_TRUE(View->WebView()->IsShowing(Section->Page(0)));

    // The release of the cache tells the owner; the view is freed.
    Cache->Clear();
    EXPECT_EQ(nullptr, View->WebView());
    View->Stop();
    EXPECT_FALSE(View->IsValid());

    // Clearing the section gives the views back and forgets them.
    View->Show();
    ASSERT_NE(nullptr, View->WebView());
    View->ClearSection();
    EXPECT_EQ(nullptr, View->WebView());
    EXPECT_EQ(0, Cache->GetSize());
}

TEST_F(SectionViewTest, NavigatingWithoutAnyViewFailsCleanly)
{
    TWebCache::SetMemoryQuery(NoMemory); // no room, nothing to take
    try {
        View->Navigate(L"http://pages.test/x.htm");
        FAIL() << "no exception";
    } catch (const ESectionView& E) {
        EXPECT_EQ(L"No browser view available", E.Message);
    }
    EXPECT_EQ(nullptr, View->WebView());
    // With room it navigates the fetched view and records the address.
    TWebCache::SetMemoryQuery(PlentyOfMemory);
    View->Navigate(L"http://pages.test/x.htm");
    ASSERT_NE(nullptr, View->WebView());
    PlayAllScripted();
    EXPECT_EQ(L"http://pages.test/x.htm", View->WebView()->GetLocationURL());
    EXPECT_EQ(L"http://pages.test/x.htm", View->ViewPage()->DocReference());
}

TEST_F(SectionViewTest, NewWindowsAndTheirStack)
{
    View->Show();
    TWebView* first = View->WebView();
    TWebView* fresh = nullptr;
    bool cancel = false;
    // A request from a view that is not the shown one is refused.
    TWebView* other = ViewOfPage(1);
    other->OnBrowseNewWindow(other, fresh, cancel);
    EXPECT_TRUE(cancel);
    EXPECT_EQ(nullptr, fresh);
    // Unassigned mode: the browser opens its own window.
    cancel = true;
    first->OnBrowseNewWindow(first, fresh, cancel);
    EXPECT_FALSE(cancel);
    EXPECT_EQ(nullptr, fresh);
    // Mode 0 refuses.
    View->OnNewWindow = [](TSectionView*) { return 0; };
    first->OnBrowseNewWindow(first, fresh, cancel);
    EXPECT_TRUE(cancel);

    // Mode 2: a fresh view, shown; cancel answers whether the browser needs
    // the view to navigate itself (IE3).
    for (bool ie4 : {true, false}) {
        IE4Present = ie4;
        View->OnNewWindow = [](TSectionView*) { return 2; };
        TWebView* from = View->WebView();
        fresh = nullptr;
        from->OnBrowseNewWindow(from, fresh, cancel);
        ASSERT_NE(nullptr, fresh);
        EXPECT_NE(from, fresh);
        EXPECT_EQ(fresh, View->WebView());
        EXPECT_EQ(fresh, Cache->Item(0)->WebView());
        EXPECT_EQ(!ie4, cancel);
        fresh->ShowPage(Section->Page(ie4 ? 2 : 3)); // what the new window loads
    }
    EXPECT_EQ(2, View->NewWindowIndex());

    // Back through the stack, then forward again through it alone.
    EXPECT_TRUE(View->CanLinkBack());
    EXPECT_FALSE(View->CanLinkForward());
    View->LinkBack();
    EXPECT_EQ(1, View->NewWindowIndex());
    EXPECT_EQ(3, View->NewWindowCount());
    EXPECT_TRUE(View->WebView()->IsShowing(Section->Page(2)));
    EXPECT_FALSE(View->WebView()->EnableLinkForward());
    EXPECT_TRUE(View->CanLinkForward());
    View->LinkForward();
    EXPECT_EQ(2, View->NewWindowIndex());
    EXPECT_TRUE(View->WebView()->IsShowing(Section->Page(3)));

    // Showing the current page empties the stack.
    View->CurrentPage();
    EXPECT_EQ(0, View->NewWindowIndex());
    EXPECT_EQ(0, View->NewWindowCount());
}

// ---- Status lines ---------------------------------------------------------------------------

// How the view stands when the lines are read.
enum class TViewState {
    OnPage,     // shows the section's page
    Away,       // the browser moved to another address
    Updated,    // shows a clean record that is no page of the section
    Loading,    // the page is being shown again, not ready
    LoadingAway, // a navigation elsewhere is loading
    Cancelled,  // the browser cancelled a navigation
};

struct StatusCase {
    const char* Name;
    bool Empty, InWindow;
    TViewState State;
    bool Complete; // false: the pages have a frame that never loads
    std::vector<std::wstring> Expected; // "{name}": the view's location name
};

void PrintTo(const StatusCase& C, std::ostream* Os) { *Os << C.Name; }

class SectionStatusTest : public SectionViewTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(SectionStatusTest, Lines)
{
    const StatusCase& c = GetParam();
    if (c.Empty)
        Section->DeleteChildren();
    if (!c.Complete)
        for (int k : {0}) {
            auto* frame = static_cast<TPageObj*>(Section->Page(k)->AddChild());
            frame->SetURL(L"http://pages.test/frame.htm");
            frame->SetFrame(L"main");
        }
    View->Show();
    PlayAllScripted();
    if (c.InWindow) {
        ASSERT_NE(nullptr, OpenNewWindow());
        PlayAllScripted();
        View->WebView()->ShowPage(Section->Page(0));
        PlayAllScripted();
    }
    TWebView* v = View->WebView();
    ASSERT_NE(nullptr, v);
    TScriptedBrowser* b = BrowserOf(v);
    switch (c.State) {
    case TViewState::OnPage:
        break;
    case TViewState::Away:
        b->FireNavigateComplete2(b, L"http://elsewhere.test/");
        break;
    case TViewState::Updated:
        if (c.Complete)
            v->ShowPage(NewPage(L"http://pages.test/other.htm"));
        else
            v->ShowPage(NewPage(L"http://pages.test/other.htm", {{L"main", L"http://pages.test/frame.htm"}}));
        PlayAllScripted();
        break;
    case TViewState::Loading:
        v->ShowPage(Section->Page(0));
        break;
    case TViewState::LoadingAway:
        v->Navigate(L"http://elsewhere.test/");
        break;
    case TViewState::Cancelled:
        b->FireCancelPage(b);
        break;
    }
    std::vector<std::wstring> expected = c.Expected;
    for (auto& line : expected)
        if (line == L"{name}")
            line = v->GetLocationName();
    EXPECT_EQ(expected, Lines(View->GetStatusLines()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SectionStatusTest,
    testing::Values(
        StatusCase{"Cancelled", false, false, TViewState::Cancelled, true, {L"Browsing ", L"{name}", L"<Cancelled>"}},
        StatusCase{"LoadingOnPage", false, false, TViewState::Loading, true, {L"Loading ", L"Page 0"}},
        StatusCase{"LoadingAway", false, false, TViewState::LoadingAway, true,
                   {L"Loading ", L"http://elsewhere.test/"}},
        StatusCase{"EmptySection", true, false, TViewState::OnPage, true, {L"Browsing ", L"{name}"}},
        StatusCase{"OnPage", false, false, TViewState::OnPage, true, {L"Page 0"}},
        StatusCase{"OnPageIncomplete", false, false, TViewState::OnPage, false, {L"Page 0", L"<Incomplete>"}},
        StatusCase{"Away", false, false, TViewState::Away, true, {L"Browsing ", L"{name}", L"from Page 0"}},
        StatusCase{"AwayIncomplete", false, false, TViewState::Away, false,
                   {L"Browsing <Incomplete>", L"{name}", L"from Page 0"}},
        StatusCase{"Updated", false, false, TViewState::Updated, false,
                   {L"Page 0", L"<Page Updated>", L"<Incomplete>"}},
        StatusCase{"UpdatedComplete", false, false, TViewState::Updated, true, {L"Page 0", L"<Page Updated>"}},
        StatusCase{"WindowOnPage", false, true, TViewState::OnPage, true, {L"Page 0 (in new window)"}},
        StatusCase{"WindowAway", false, true, TViewState::Away, false,
                   {L"Browsing (in new window) <Incomplete>", L"{name}", L"from Page 0"}},
        StatusCase{"WindowAwayComplete", false, true, TViewState::Away, true,
                   {L"Browsing (in new window)", L"{name}", L"from Page 0"}},
        StatusCase{"WindowUpdated", false, true, TViewState::Updated, true,
                   {L"Page 0 (in new window)", L"<Page Updated>"}}),
    [](const testing::TestParamInfo<StatusCase>& I) { return std::string(I.param.Name); });

// ---- Browsed address, scale, events ------------------------------------------------------------

TEST_F(SectionViewTest, StoredPageReportsItsCapturedAddress)
{
    TPage* p = Section->Page(0);
    p->SetCapturedURL(L"http://origin.test/a.htm");
    p->SetBookmark(L"#part");
    p->SetActiveUpdateType(cUTStatic);
    View->Show();
    PlayAllScripted();
    EXPECT_EQ(L"http://origin.test/a.htm#part", View->GetBrowsedURL());
    p->SetActiveUpdateType(cUTNone);
    EXPECT_EQ(p->FullURL(), View->GetBrowsedURL());
}

TEST_F(SectionViewTest, ScaleLevels)
{
    AppPreferences->SetInteger(psScaleFactor, 3);
    Section->Page(0)->SetScaleFactor(1);
    View->Show();
    TWebView* v = View->WebView();
    EXPECT_EQ(128, v->ScaleFactor());
    View->SetPageScale(4);
    EXPECT_EQ(4, Section->PageScale());
    EXPECT_EQ(512, v->ScaleFactor());
    // The same level does nothing.
    v->SetScaleFactor(0);
    View->SetPageScale(4);
    EXPECT_EQ(0, v->ScaleFactor());
    // Level 5 inherits the setting.
    View->SetPageScale(5);
    EXPECT_EQ(384, v->ScaleFactor());
    EXPECT_EQ(NormalizeScaleFactor(3), View->ScaleOfLevel(5));
    EXPECT_EQ(256, View->ScaleOfLevel(2));
}

TEST_F(SectionViewTest, ViewEventsReachTheOwnerOnlyFromTheShownView)
{
    View->Show();
    TWebView* v = View->WebView();
    TWebView* neighbour = ViewOfPage(1);
    Updates.clear();
    v->OnDownloadStart(v);
    v->OnCommandChange(v);
    v->OnStartBrowsing(v);
    neighbour->OnDownloadStart(neighbour);
    neighbour->OnStartBrowsing(neighbour);
    EXPECT_EQ((std::vector<int>{1, 4, 7}), Updates);

    // End of a browse: the page the view shows becomes current.
    v->ShowPage(Section->Page(2));
    v->OnEndBrowsing(v);
    EXPECT_EQ(2, View->GetPageIndex());
    EXPECT_EQ(7, Updates.back());

    // A title from the browser goes to the page without marking it.
    Section->Page(2)->ClearModified();
    v->OnLocationName(v, L"Browser Title");
    EXPECT_EQ(L"Browser Title", Section->Page(2)->URLTitle());
    EXPECT_FALSE(Section->Page(2)->Modified());

    // Print and copy go to the document of a ready view.
    PlayAllScripted();
    ASSERT_TRUE(v->IsReady());
    TScriptedBrowser* b = BrowserOf(v);
    b->ClearCalls();
    View->Print(true);
    View->Print(false);
    View->CopySelection();
    EXPECT_EQ(1, b->CountCallsStarting(L"Exec(6,1"));
    EXPECT_EQ(1, b->CountCallsStarting(L"Exec(6,2"));
    EXPECT_EQ(1, b->CountCallsStarting(L"Exec(12,2"));
    EXPECT_FALSE(View->CanCopy());
}

TEST_F(SectionViewTest, FetchFailuresRaiseOnlyWhenForced)
{
    // One view: the page is shown, the neighbour simply gets none.
    Cache->SetCapacity(1);
    View->Show();
    ASSERT_NE(nullptr, View->WebView());
    EXPECT_EQ(1, Cache->GetSize());
    EXPECT_EQ(nullptr, ViewOfPage(1));

    // No capacity: a forced show raises, page navigation leaves no view.
    Cache->SetCapacity(0);
    EXPECT_EQ(nullptr, View->WebView());
    try {
        View->Show();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
        EXPECT_EQ(L"Cache entry creation failure", E.Message);
    }
    View->PageForward();
    EXPECT_EQ(nullptr, View->WebView());
    EXPECT_EQ(1, View->GetPageIndex());
    EXPECT_EQ((std::vector<std::wstring>{L"Loading ", L""}), Lines(View->GetStatusLines()));
}

// ---- Page operations, in both generations --------------------------------------------------------

namespace {

class SectionPageOps : public SectionViewTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        SectionViewTest::SetUp();
        IE4Present = GetParam(); // the views are made later, by the cache
    }
    // The section view's own view, shown on the current page and arrived.
    TScriptedBrowser* ShowArrived()
    {
        View->Show();
        PlayAllScripted();
        return BrowserOf(View->WebView());
    }
    int Navigations(TScriptedBrowser* B, const std::wstring& URL)
    {
        return B->CountCallsStarting((GetParam() ? L"Navigate2(" : L"Navigate(") + URL + L",");
    }
};

std::string GenerationOf(const testing::TestParamInfo<bool>& Info) { return Info.param ? "IE4" : "IE3"; }

} // namespace

// UpdatePage: the page takes what the view shows (address and frames) and
// keeps its own title, scale and update types; the record becomes clean.
TEST_P(SectionPageOps, UpdatePageTakesTheRecordAndKeepsThePagesOwnFields)
{
    TPage* page = Section->Page(0);
    page->SetUpdateType(cUTFresh);
    page->SetScaleFactor(3);
    page->SetURLTitle(L"Old URL title");
    ScriptedOptions().Pages[L"http://pages.test/away.htm"] = TScriptedPage{L"Away page", {}};
    ShowArrived();
    View->Navigate(L"http://pages.test/away.htm");
    PlayAllScripted();
    ASSERT_TRUE(View->WebView()->IsRecordModified());

    View->UpdatePage();
    EXPECT_EQ(page->FullURL(), L"http://pages.test/away.htm");
    EXPECT_EQ(page->GetTitle(), L"Page 0");
    EXPECT_EQ(page->ScaleFactor(), 3);
    EXPECT_EQ(page->UpdateType(), cUTFresh);
    EXPECT_EQ(page->ActiveUpdateType(), cUTFresh);
    EXPECT_EQ(page->URLTitle(), L"Away page");
    EXPECT_FALSE(View->WebView()->IsRecordModified());
    EXPECT_TRUE(View->WebView()->IsShowing(page));
    EXPECT_FALSE(View->IsBrowseOffPage());
}

TEST_P(SectionPageOps, AddPageFromCopiesWhatTheSourceViewShows)
{
    ScriptedOptions().Pages[L"http://pages.test/frames.htm"] =
        TScriptedPage{L"Framed", {{L"left", L"http://pages.test/left.htm"}}};
    ShowArrived();
    View->Navigate(L"http://pages.test/frames.htm");
    PlayAllScripted();

    TSection* target = VNew<TSection>();
    TSectionView* clip = VNew<TSectionView>(Parent, target, Cache);
    TPage* added = clip->AddPageFrom(View);
    EXPECT_EQ(target->PageCount(), 1);
    EXPECT_EQ(target->Page(0), added);
    EXPECT_EQ(added->FullURL(), L"http://pages.test/frames.htm");
    EXPECT_EQ(added->URLTitle(), L"Framed");
    if (!GetParam()) { // IE3 names its frames in the record at once
        EXPECT_EQ(added->ChildCount(), 1);
    }
    EXPECT_EQ(Section->PageCount(), 4) << "the source section is left alone";
    // A source without a view gives an empty page.
    TSectionView* none = VNew<TSectionView>(Parent, VNew<TSection>(), Cache);
    TSection* noneSection = none->Section();
    TPage* empty = clip->AddPageFrom(none);
    EXPECT_TRUE(empty->DocReference().empty());
    none->Release();
    FreeChecked(noneSection);
    clip->Release();
    FreeChecked(target);
}

// RestorePage makes the stored copy again (the page goes back to its web
// address and a capture starts) and shows the page.
TEST_P(SectionPageOps, RestorePageCapturesThePageAgainAndShowsIt)
{
    TPage* page = Section->Page(0);
    const std::wstring web = L"http://127.0.0.1:1/stored.htm"; // refused at once
    page->SetCapturedURL(web);
    page->SetDocReference(L"C:\\gone\\stored.htm");
    page->SetActiveUpdateType(cUTStatic);
    TScriptedBrowser* b = ShowArrived();
    b->ClearCalls();

    View->RestorePage();
    EXPECT_FALSE(page->IsCaptured());
    EXPECT_EQ(page->DocReference(), web);
    EXPECT_EQ(page->UpdateType(), cUTStatic);
    EXPECT_EQ(page->ActiveUpdateType(), cUTStatic);
    EXPECT_TRUE(page->IsCapturing());
    EXPECT_EQ(Navigations(b, web), 1);
    StopCaptureThreads();
    EXPECT_FALSE(page->IsCapturing());
}

TEST_P(SectionPageOps, PositionsAndPagesByIdentifier)
{
    ShowArrived();
    View->PageForward();
    ASSERT_EQ(View->GetPageIndex(), 1);
    View->SavePosition();
    View->PageForward();
    View->PageForward();
    ASSERT_EQ(View->GetPageIndex(), 3);
    View->RestorePosition();
    EXPECT_EQ(View->GetPageIndex(), 1);
    PlayAllScripted();
    EXPECT_TRUE(View->WebView()->IsShowing(Section->Page(1)));

    Section->Page(2)->SetID(L"chapter-2");
    View->GoToPageID(L"chapter-2");
    EXPECT_EQ(View->GetPageIndex(), 2);
    View->GoToPageID(L"no-such-page");
    EXPECT_EQ(View->GetPageIndex(), 2);

    // An empty section keeps no position.
    TSection* empty = VNew<TSection>();
    TSectionView* other = VNew<TSectionView>(Parent, empty, Cache);
    other->SavePosition();
    other->RestorePosition();
    EXPECT_EQ(other->GetPageIndex(), -1);
    EXPECT_EQ(other->GetCurrentPageTitle(), L"");
    other->Release();
    FreeChecked(empty);
}

TEST_P(SectionPageOps, CurrentPageTitleIsTheBrowsedOneAwayFromThePage)
{
    ScriptedOptions().Pages[L"http://pages.test/p0.htm"] = TScriptedPage{L"Browser title", {}};
    ScriptedOptions().Pages[L"http://pages.test/elsewhere.htm"] = TScriptedPage{L"Elsewhere", {}};
    ShowArrived();
    EXPECT_EQ(View->GetCurrentPageTitle(), L"Page 0");
    View->Navigate(L"http://pages.test/elsewhere.htm");
    PlayAllScripted();
    EXPECT_TRUE(View->IsBrowseOffPage());
    EXPECT_EQ(View->GetCurrentPageTitle(), L"Elsewhere");
}

// Refresh: a live page the view shows is refreshed by the browser; a stored
// one is shown afresh; away from the page (or on an empty section) the browser
// refreshes what it shows.
TEST_P(SectionPageOps, RefreshTakesTheBranchOfWhatTheViewShows)
{
    TPage* page = Section->Page(0);
    TScriptedBrowser* b = ShowArrived();
    b->ClearCalls();
    View->Refresh();
    EXPECT_EQ(b->CountCalls(L"Refresh2(0)"), 1);
    EXPECT_EQ(Navigations(b, page->FullURL()), 0);
    PlayAllScripted();

    b->ClearCalls();
    page->SetActiveUpdateType(cUTStatic);
    View->Refresh();
    EXPECT_EQ(b->CountCalls(L"Refresh2(0)"), 0);
    EXPECT_EQ(Navigations(b, page->FullURL()), 1);
    PlayAllScripted();
    page->SetActiveUpdateType(cUTNone);

    View->Navigate(L"http://pages.test/other.htm");
    PlayAllScripted();
    b->ClearCalls();
    View->Refresh();
    EXPECT_EQ(b->CountCalls(L"Refresh2(0)"), 1);
    EXPECT_EQ(Navigations(b, L"http://pages.test/other.htm"), 0);
    PlayAllScripted();

    // Empty section: the browser refreshes the default page it shows.
    View->ClearSection();
    View->Show();
    PlayAllScripted();
    TScriptedBrowser* e = BrowserOf(View->WebView());
    e->ClearCalls();
    View->Refresh();
    EXPECT_EQ(e->CountCalls(L"Refresh2(0)"), 1);

    // Without a view nothing happens.
    View->ClearSection();
    e->ClearCalls();
    View->Refresh();
    EXPECT_TRUE(e->Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Both, SectionPageOps, testing::Values(true, false), GenerationOf);
