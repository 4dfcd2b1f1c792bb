// The web cache: lending views by priority and age, the spare pool, the page
// mask and the capacity. Views are real browser views on the scripted browser.
#include "engine/WebCache.h"

#include "foundation/Globals.h"
#include "foundation/Utility.h"
#include "support/FakeCacheOwner.h"
#include "support/ScriptedBrowserHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each test lends views through Fetch or PreFetch to two fake owners, then checks item order,
// priorities, owner notifications and the spare pool. The fixture replaces the process-wide memory
// query so that memory limits capacity only where a test wants it to. New views start out
// clearing, and the scripted browser holds its events until Play, so a test decides when clearing
// ends. Flushed views go to the pool and are lent from it again; only Clear empties the pool,
// which is why teardown runs it before releasing the cache.
int64_t PlentyOfMemory() { return int64_t(4000000) * 1000; }
// Read by FixedMemory on every call, so a test can change the amount without installing the query
// again.
int64_t GMemory = 0;
int64_t FixedMemory() { return GMemory; }

// Catches only the program's own Exception type; anything else escapes and fails the test. The
// marker text returned when nothing is raised cannot equal an expected message.
std::wstring MessageOf(const std::function<void()>& F)
{
    try {
        F();
    } catch (const Exception& E) {
        return E.Message;
    }
    return L"<no exception>";
}

} // namespace

// The scripted browser behind a view.
inline TScriptedBrowser* BrowserOf(TWebView* V)
{
    IDispatch* d = V->GetControlInterface();
    auto* b = dynamic_cast<TScriptedBrowser*>(d);
    d->Release();
    return b;
}

class WebCacheTest : public TWebViewHarness {
protected:
    void SetUp() override
    {
        TWebViewHarness::SetUp();
        // The calls counted in these tests, Navigate2 and put Offline, are ones that only the IE4
        // generation receives.
        IE4Present = true;
        InitWebCache();
        OldQuery = TWebCache::SetMemoryQuery(PlentyOfMemory);
        Cache = VNew<TWebCache>();
        A.Parent = Parent;
        B.Parent = Parent;
    }
    void TearDown() override
    {
        // Releasing the cache alone would leave its views in the spare pool, so Clear has to come
        // first for the count below to be 0. The pages are freed only after the views that may
        // show them.
        Cache->Clear();
        Cache->Release();
        EXPECT_EQ(0, SpareViews()->Count());
        for (TPage* p : Pages)
            FreeChecked(p);
        // The query is static and outlives this cache; left in place it would carry over into
        // later tests.
        TWebCache::SetMemoryQuery(OldQuery);
        DoneWebCache();
        TWebViewHarness::TearDown();
    }
    static int BlankNavigations(TWebView* V) { return BrowserOf(V)->CountCalls(L"Navigate2(about:blank,2,,,)"); }

    TPage* NewPage(const std::wstring& URL)
    {
        TPage* p = VNew<TPage>();
        p->SetURL(URL);
        Pages.push_back(p);
        return p;
    }

    // Lists the lent views from front to end, so comparing two snapshots checks both membership
    // and order.
    std::vector<TWebView*> Views() const
    {
        std::vector<TWebView*> v;
        for (int k = 0; k < Cache->GetSize(); ++k)
            v.push_back(Cache->Item(k)->WebView());
        return v;
    }
    int IndexOf(TWebView* View) const
    {
        auto v = Views();
        auto it = std::find(v.begin(), v.end(), View);
        return it == v.end() ? -1 : static_cast<int>(it - v.begin());
    }

    TWebCache::TMemoryQuery OldQuery = nullptr;
    // Holds the fixture's one reference. A test that releases it must put a new cache here,
    // because TearDown uses it unconditionally.
    TWebCache* Cache = nullptr;
    // Each starts with one reference of its own, and every item lent to it adds another; a count
    // back at 1 shows that the cache has let go.
    FakeCacheOwner A, B;
    // Pages made by NewPage belong to the fixture and live until TearDown, so tests never free
    // them.
    std::vector<TPage*> Pages;
    TraceSandbox Sandbox;
};

// ---- Victim order ----------------------------------------------------------------------

struct VictimCase {
    // Also becomes the suffix of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* Name;
    bool Prefetch;
    bool Force;
    std::vector<std::pair<char, int>> Items; // front to end: owner 'A' or 'B', priority
    int Victim;                               // index of the item taken, -1: none (nil result)
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const VictimCase& C, std::ostream* Os) { *Os << C.Name; }

class WebCacheVictimTest : public WebCacheTest, public testing::WithParamInterface<VictimCase> {};

TEST_P(WebCacheVictimTest, TakesTheRightItem)
{
    const VictimCase& c = GetParam();
    // Capacity equals the number of items, so filling never evicts, and the request under test
    // finds no room and has to take a victim.
    Cache->SetCapacity(static_cast<int>(c.Items.size()));
    for (auto [owner, priority] : c.Items) {
        FakeCacheOwner& o = owner == 'A' ? A : B;
        TWebView* v = Cache->Fetch(&o, nullptr, false);
        ASSERT_NE(nullptr, v);
        // Fetch leaves an item locked, at 4, so the priority the case asks for is set afterwards.
        Cache->DoPriority(v, priority);
    }
    std::vector<TWebView*> before = Views();
    // The request is always made for A, so 'A' in a case means the asker's own item and 'B'
    // another owner's.
    TWebView* got = c.Prefetch ? Cache->PreFetch(&A, nullptr, c.Force) : Cache->Fetch(&A, nullptr, c.Force);
    // Finding no victim is an ordinary result: null comes back without an exception, and no item
    // is moved or discarded.
    if (c.Victim < 0) {
        EXPECT_EQ(nullptr, got);
        EXPECT_EQ(before, Views());
        EXPECT_TRUE(A.Discarded.empty() && B.Discarded.empty());
        return;
    }
    ASSERT_NE(nullptr, got);
    // The victim's view went to the pool (its owner told) and was lent again at the end.
    TWebView* victim = before[c.Victim];
    FakeCacheOwner& victimOwner = c.Items[c.Victim].first == 'A' ? A : B;
    ASSERT_EQ(1u, victimOwner.Discarded.size());
    EXPECT_EQ(victim, victimOwner.Discarded[0]);
    // The pool was empty before the request, so the view just taken from the victim is the one
    // lent out again.
    EXPECT_EQ(victim, got);
    ASSERT_EQ(static_cast<int>(before.size()), Cache->GetSize());
    EXPECT_EQ(got, Cache->Item(Cache->GetSize() - 1)->WebView());
    EXPECT_EQ(&A, Cache->Item(Cache->GetSize() - 1)->Owner());
    EXPECT_EQ(c.Prefetch ? cPRIORITY_PREFETCH : cPRIORITY_LOCKED, Cache->Item(Cache->GetSize() - 1)->Priority());
}

// Fetch takes the lowest priority first, and at equal priority the asker's own item, nearest the
// end. Force reverses the owner preference at 3: with A at 3 and B at 3, index 0 goes unforced and
// index 1 forced. Locked items, at 4, yield only to a forced Fetch. An unforced PreFetch takes
// just the asker's own items below 3; a forced one may also take another owner's up to 3, but
// never a locked one.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebCacheVictimTest,
    testing::Values(
        VictimCase{"FetchOwnZeroNearestTheEnd", false, false, {{'A', 0}, {'A', 0}}, 1},
        VictimCase{"FetchOwnBeforeOtherAtZero", false, false, {{'B', 0}, {'A', 0}, {'B', 0}}, 1},
        VictimCase{"FetchOtherZeroBeforeOwnOne", false, false, {{'B', 0}, {'A', 1}}, 0},
        VictimCase{"FetchOwnOneBeforeOtherOne", false, false, {{'A', 1}, {'B', 1}}, 0},
        VictimCase{"FetchOtherTwoBeforeOwnThree", false, false, {{'A', 3}, {'B', 2}}, 1},
        VictimCase{"FetchOwnThreeFirstUnforced", false, false, {{'A', 3}, {'B', 3}}, 0},
        VictimCase{"FetchOtherThreeFirstForced", false, true, {{'A', 3}, {'B', 3}}, 1},
        VictimCase{"FetchLockedNotTakenUnforced", false, false, {{'B', 4}, {'B', 4}, {'B', 4}}, -1},
        VictimCase{"FetchForcedTakesTheOldestLocked", false, true, {{'B', 4}, {'B', 4}, {'B', 4}}, 2},
        VictimCase{"FetchForcedPrefersPrefetchedToLocked", false, true, {{'B', 3}, {'A', 4}}, 0},
        VictimCase{"PrefetchOwnTwo", true, false, {{'A', 2}, {'B', 0}}, 0},
        VictimCase{"PrefetchNeverOtherUnforced", true, false, {{'B', 0}, {'B', 0}}, -1},
        VictimCase{"PrefetchNeverOwnPrefetched", true, false, {{'A', 3}, {'B', 2}}, -1},
        VictimCase{"PrefetchForcedOtherTwo", true, true, {{'A', 3}, {'B', 2}}, 1},
        VictimCase{"PrefetchForcedOtherPrefetched", true, true, {{'A', 4}, {'B', 3}}, 1},
        VictimCase{"PrefetchNeverLocked", true, true, {{'A', 4}, {'B', 4}}, -1}),
    [](const testing::TestParamInfo<VictimCase>& I) { return std::string(I.param.Name); });

// ---- Capacity and memory -----------------------------------------------------------------

TEST_F(WebCacheTest, MaxViewsFromAvailableMemory)
{
    // The expected count is the whole number of allocations that fit, less one, and not below 0.
    // For example 20000000 / 4000000 = 5 gives 4, while 3999999 / 4000000 = 0 stays 0.
    struct {
        int64_t Memory;
        int IEAlloc;
        int Expected;
    } cases[] = {
        {int64_t(4000000) * 5, 4000000, 4}, {int64_t(4000000) * 5 + 3999999, 4000000, 4},
        {8000000, 4000000, 1},             {3999999, 4000000, 0},
        {0, 4000000, 0},                   {int64_t(1000) * 10, 1000, 9},
    };
    for (auto& c : cases) {
        GMemory = c.Memory;
        TWebCache::SetMemoryQuery(FixedMemory);
        AppPreferences->SetInteger(psIEAlloc, c.IEAlloc);
        EXPECT_EQ(c.Expected, Cache->MaxViews()) << c.Memory << " / " << c.IEAlloc;
    }
    // Room is the smaller of capacity and MaxViews.
    GMemory = int64_t(4000000) * 3; // two views
    AppPreferences->SetInteger(psIEAlloc, 4000000);
    Cache->SetCapacity(5);
    EXPECT_NE(nullptr, Cache->Fetch(&A, nullptr, false));
    EXPECT_NE(nullptr, Cache->Fetch(&A, nullptr, false));
    // Capacity would allow five, but 12000000 / 4000000 - 1 = 2, so two views already fill the
    // cache.
    EXPECT_FALSE(Cache->HasRoom());
    EXPECT_EQ(2, Cache->GetSize());
}

TEST_F(WebCacheTest, ShrinkingCapacityFreesFromTheEndWhateverThePriority)
{
    Cache->SetCapacity(4);
    std::vector<TWebView*> v;
    for (int k = 0; k < 4; ++k)
        v.push_back(Cache->Fetch(k % 2 ? &B : &A, nullptr, false)); // all locked
    // The items are A, B, A, B; indexes 2 and 3 are dropped although locked, so each owner loses
    // exactly one view. The views are kept in the pool, not destroyed.
    Cache->SetCapacity(2);
    EXPECT_EQ(2, Cache->GetCapacity());
    EXPECT_EQ((std::vector<TWebView*>{v[0], v[1]}), Views());
    EXPECT_EQ((std::vector<TWebView*>{v[2]}), A.Discarded);
    EXPECT_EQ((std::vector<TWebView*>{v[3]}), B.Discarded);
    EXPECT_EQ(2, SpareViews()->Count());
    // Growing keeps the items.
    Cache->SetCapacity(6);
    EXPECT_EQ(2, Cache->GetSize());
}

TEST_F(WebCacheTest, NoCapacityFailsFetchAndPrefetch)
{
    // Capacity is still unset here, and HasRoom raises. Fetch and PreFetch meet an error of this
    // kind by logging it and raising their own message, so callers see a single text and the cause
    // is found in the log.
    EXPECT_EQ(L"Attempt to use cache with no capacity", MessageOf([&] { Cache->HasRoom(); }));
    EXPECT_EQ(L"Cache entry creation failure", MessageOf([&] { Cache->Fetch(&A, nullptr, true); }));
    EXPECT_EQ(L"Cache entry creation failure", MessageOf([&] { Cache->PreFetch(&A, nullptr, true); }));
    std::wstring log = Sandbox.ReadLog();
    EXPECT_NE(std::wstring::npos, log.find(L"Exception caught in TWebCache.Fetch"));
    EXPECT_NE(std::wstring::npos, log.find(L"Exception caught in TWebCache.PreFetch"));
    // A view the owner cannot make, and a failing ShowPage, fail alike.
    Cache->SetCapacity(2);
    // The pool is empty at this point, so Fetch has to ask the owner to create a view.
    A.FailCreate = true;
    EXPECT_EQ(L"Cache entry creation failure", MessageOf([&] { Cache->Fetch(&A, nullptr, false); }));
    A.FailCreate = false;
    // A spare view that fails to clear again stays in the pool.
    TWebView* v = Cache->Fetch(&A, nullptr, false);
    Cache->Flush(cPRIORITY_LOCKED);
    // Ends the clearing. A view still clearing is lent without a new navigation, so the failure
    // set on the next line would not be met.
    BrowserOf(v)->Play();
    BrowserOf(v)->FailNavigation = E_ACCESSDENIED;
    EXPECT_EQ(L"Cache entry creation failure", MessageOf([&] { Cache->Fetch(&A, NewPage(L"http://a/"), false); }));
    EXPECT_EQ(1, SpareViews()->Count());
    EXPECT_EQ(0, Cache->GetSize());
    BrowserOf(v)->FailNavigation = S_OK;
}

// ---- Pool and owners -----------------------------------------------------------------------

TEST_F(WebCacheTest, SpareViewsAreReusedAndNeverCallTheirFormerOwner)
{
    Cache->SetCapacity(3);
    TWebView* v = Cache->Fetch(&A, NewPage(L"http://a/one"), false);
    EXPECT_EQ(1u, A.Created.size());
    EXPECT_EQ(2L, A.Refs); // the item holds the owner
    BrowserOf(v)->Play();
    EXPECT_FALSE(v->Clearing());
    // Taken after the first clearing, so later counts show just the navigations caused by
    // returning and lending the view.
    int starts = BlankNavigations(v);
    A.Events = 0;

    // Flush frees the items at or below the given level, and locked is the highest one used here,
    // so this empties the cache.
    Cache->Flush(cPRIORITY_LOCKED);
    EXPECT_EQ(0, Cache->GetSize());
    EXPECT_EQ((std::vector<TWebView*>{v}), A.Discarded);
    EXPECT_EQ(1L, A.Refs);
    ASSERT_EQ(1, SpareViews()->Count());
    EXPECT_EQ(starts + 1, BlankNavigations(v)); // cleared when given back
    EXPECT_TRUE(v->Clearing());
    EXPECT_FALSE(v->ShowView());
    // The spare view's events reach no owner.
    EXPECT_FALSE(v->OnDownloadStart);
    EXPECT_FALSE(v->OnEndBrowsing);
    EXPECT_EQ(0, A.Events);

    // Lent again to B, still clearing: hooked to B, not restarted, not created anew.
    EXPECT_EQ(v, Cache->PreFetch(&B, nullptr, false));
    EXPECT_TRUE(B.Created.empty());
    EXPECT_EQ((std::vector<TWebView*>{v}), B.Hooked);
    EXPECT_EQ(starts + 1, BlankNavigations(v));
    EXPECT_TRUE(v->WaitingToStart()); // browsing wiring once the clearing ends
    BrowserOf(v)->Play();
    B.Events = 0;
    EXPECT_EQ(0, SpareViews()->Count());
    // Calls the handler directly to show whom it is wired to now: B's count rises and A's stays at
    // 0.
    v->OnDownloadStart(v);
    EXPECT_EQ(1, B.Events);
    EXPECT_EQ(0, A.Events);

    // RemoveOwner gives the view back without telling B.
    Cache->RemoveOwner(&B);
    EXPECT_TRUE(B.Discarded.empty());
    EXPECT_EQ(1L, B.Refs);
    EXPECT_FALSE(v->OnDownloadStart);
    EXPECT_EQ(1, SpareViews()->Count());

    // Clear tells the owners of lent views and frees every view.
    TWebView* w = Cache->Fetch(&A, nullptr, false);
    TWebView* x = Cache->Fetch(&B, nullptr, false);
    // Unlike Flush, this also destroys the spare views, including those just given back.
    Cache->Clear();
    EXPECT_EQ(0, Cache->GetSize());
    EXPECT_EQ(w, A.Discarded.back());
    EXPECT_EQ(x, B.Discarded.back());
    EXPECT_EQ(0, SpareViews()->Count());
}

TEST_F(WebCacheTest, DestroyingTheCacheKeepsTheViewsSpare)
{
    Cache->SetCapacity(2);
    TWebView* v = Cache->Fetch(&A, nullptr, false);
    // Drops the only reference, which destroys the cache. The new one gives TearDown something to
    // clear, and its Clear then empties the pool that survived.
    Cache->Release();
    Cache = VNew<TWebCache>();
    EXPECT_EQ((std::vector<TWebView*>{v}), A.Discarded);
    EXPECT_EQ(1, SpareViews()->Count());
    EXPECT_EQ(v, SpareViews()->Get(0));
}

// ---- Priorities and lookups ------------------------------------------------------------------

TEST_F(WebCacheTest, DemotionFlushAndPageLookups)
{
    Cache->SetCapacity(5);
    TPage* one = NewPage(L"http://a/one");
    TPage* two = NewPage(L"http://a/two");
    TWebView* a1 = Cache->Fetch(&A, one, false);
    TWebView* a2 = Cache->PreFetch(&A, two, false);
    TWebView* b1 = Cache->Fetch(&B, two, false);
    TWebView* b2 = Cache->PreFetch(&B, nullptr, false);
    // Works only for a view that is currently lent; otherwise IndexOf gives -1, which is no valid
    // item index.
    auto prio = [&](TWebView* v) { return Cache->Item(IndexOf(v))->Priority(); };

    // Priorities of a1, a2, b1, b2 start at 4, 3, 4, 3. DemoteOwner lowers A's items by one, to 3,
    // 2, 4, 3; DemoteAll then lowers all but B's locked item, to 2, 1, 4, 2.
    Cache->DemoteOwner(&A);
    EXPECT_EQ(3, prio(a1));
    EXPECT_EQ(2, prio(a2));
    EXPECT_EQ(4, prio(b1));
    Cache->DemoteAll(&A); // B's locked item stays
    EXPECT_EQ(2, prio(a1));
    EXPECT_EQ(1, prio(a2));
    EXPECT_EQ(4, prio(b1));
    EXPECT_EQ(2, prio(b2));

    // Lookups: own items only, the found one becomes prefetched.
    EXPECT_EQ(a2, Cache->FindPageView(&A, two));
    EXPECT_EQ(3, prio(a2));
    EXPECT_EQ(b1, Cache->FindPageView(&B, two));
    EXPECT_EQ(nullptr, Cache->FindPageView(&B, one));
    EXPECT_EQ(nullptr, Cache->FindPageView(&A, nullptr));
    EXPECT_TRUE(Cache->HasPage(one));
    EXPECT_FALSE(Cache->HasPage(NewPage(L"http://a/three")));
    // False even though b2 was prefetched without a page: a null page never counts as a match.
    EXPECT_FALSE(Cache->HasPage(nullptr));

    // Demotion stops at 0; Flush (level) frees the items at or below it, order kept.
    for (int k = 0; k < 5; ++k)
        Cache->DemoteOwner(&A);
    EXPECT_EQ(0, prio(a1));
    // Takes b2 as well, last seen at 2, and leaves b1 as the only item.
    Cache->Flush(cPRIORITY_HOLD);
    EXPECT_EQ((std::vector<TWebView*>{b1}), Views());
    EXPECT_EQ((std::vector<TWebView*>{a1, a2}), A.Discarded);

    // An unknown view is reported to the log, not raised.
    Cache->LockView(a1);
    Cache->Show(a1);
    std::wstring log = Sandbox.ReadLog();
    EXPECT_NE(std::wstring::npos, log.find(L"Attempt to change cache priority on unknown item"));
    EXPECT_NE(std::wstring::npos, log.find(L"Attempt to show non existent view"));
}

// ---- Showing and the mask --------------------------------------------------------------------

TEST_F(WebCacheTest, ShowMovesToTheFrontAndDrivesTheMask)
{
    std::vector<bool> masks;
    Cache->OnShowMask = [&](TObject* Sender, bool Show) {
        EXPECT_EQ(Cache, Sender);
        masks.push_back(Show);
    };
    Cache->Show(nullptr); // nothing to show: nothing happens
    EXPECT_TRUE(masks.empty());

    Cache->SetCapacity(3);
    TWebView* v1 = Cache->Fetch(&A, nullptr, false);
    TWebView* v2 = Cache->Fetch(&A, nullptr, false);
    // Leaves v1 cleared and hidden while v2 is still clearing, so the two Show calls below cover
    // the unmasked and the masked path.
    BrowserOf(v1)->Play();
    v1->SetShowView(false);

    // A new view shows masked: the mask stays up until it has cleared.
    Cache->Show(v2);
    EXPECT_EQ(0, IndexOf(v2));
    EXPECT_TRUE(v2->ShowView());
    EXPECT_EQ((std::vector<bool>{true}), masks);
    BrowserOf(v2)->Play();
    EXPECT_EQ((std::vector<bool>{true, false}), masks);

    // A view that is not masked when shown: the mask goes down at once; the other is hidden.
    Cache->Show(v1);
    // The mask was already down, yet Show reports it again; handlers must accept a repeated state.
    EXPECT_EQ((std::vector<bool>{true, false, false}), masks);
    EXPECT_EQ(0, IndexOf(v1));
    EXPECT_TRUE(v1->ShowView());
    EXPECT_FALSE(v2->ShowView());
    // A hidden view is unhooked, so its later mask changes cannot disturb the view on show.
    EXPECT_FALSE(v2->OnMaskChanged);

    // With items in the cache, showing nothing hides every view and raises the mask, unlike the
    // same call on the empty cache above.
    Cache->Show(nullptr);
    EXPECT_EQ(true, masks.back());
    EXPECT_FALSE(v1->ShowView());
    EXPECT_FALSE(v2->ShowView());
}

TEST_F(WebCacheTest, TicksUpdatesAndIndexEnumeration)
{
    Cache->SetCapacity(3);
    TWebView* v1 = Cache->Fetch(&A, nullptr, false);
    TWebView* v2 = Cache->Fetch(&B, nullptr, false);
    PlayAllScripted();
    (void)v1;
    // Counted after playing, because the start of browsing sets the offline state too. The prefix
    // matches either value.
    int offline = BrowserOf(v2)->CountCallsStarting(L"put Offline(550)");
    Cache->Tick();
    Cache->CheckForUpdates();
    Cache->CheckForUpdates();
    // Every update check applies the offline state first.
    EXPECT_EQ(offline + 2, BrowserOf(v2)->CountCallsStarting(L"put Offline(550)"));

    IVIndexEnum* e = nullptr;
    // QueryInterface adds a reference to the enumerator, which the Release below gives back.
    ASSERT_TRUE(SUCCEEDED(Cache->Unknown()->QueryInterface(IID_IVIndexEnum, reinterpret_cast<void**>(&e))));
    EXPECT_EQ(2, e->GetCount());
    EXPECT_EQ(Cache->Item(1), e->GetItem(1));
    // An index outside 0..1 gives null rather than an exception, on both sides of the range.
    EXPECT_EQ(nullptr, e->GetItem(2));
    EXPECT_EQ(nullptr, e->GetItem(-1));
    e->PutItem(5, nullptr); // beyond the count: nothing
    EXPECT_EQ(2, Cache->GetSize());
    e->Release();

    std::wstring text;
    Cache->GetDebugInfo(text);
    EXPECT_NE(std::wstring::npos, text.find(L"FCapacity = 3"));
    EXPECT_NE(std::wstring::npos, text.find(L"FItems(0..1) ="));
    EXPECT_NE(std::wstring::npos, text.find(L"FItems[1]"));
    EXPECT_NE(std::wstring::npos, text.find(L"FPriority = 4"));
}
