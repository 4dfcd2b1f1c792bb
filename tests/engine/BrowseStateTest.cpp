// The browse state of a browser view: the transition table, and the typical
// sequences of both generations played by the scripted browser (stored pages with
// and without frames, links, fixups of frames with FramePreserve on and off, the
// cancel page, overlapping navigations), the resets of the navigation operations,
// and frames that go away while the view still names them.
#include "support/ScriptedBrowserHarness.h"

#include "classlib/SysUtils.h"

#include <exdispid.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Strings = std::vector<std::wstring>;

const Strings SB = {L"start", L"dlstart"};
const Strings EB = {L"end"};

Strings Join(std::initializer_list<Strings> Parts)
{
    Strings r;
    for (const Strings& p : Parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

// A frame record of the view's record by frame name (nil when none).
TFrameRec* FrameOf(TWebView* V, const std::wstring& Name)
{
    TPageObj* p = V->GetBrowseRecord()->FindFrameByName(Name);
    return p && p->Is<TFrameRec>() ? static_cast<TFrameRec*>(p) : nullptr;
}

class BrowseStateTest : public TWebViewHarness {
protected:
    // The control interface of a view, not counted (the view holds it).
    IDispatch* Intf(TWebView* V)
    {
        IDispatch* d = V->GetControlInterface();
        d->Release();
        return d;
    }

    // A stored page with two frames whose stored addresses differ from the
    // defaults its frameset gives them.
    TPage* FramedPage()
    {
        ScriptedOptions().Pages[L"http://host/frames.htm"] =
            TScriptedPage{L"Frames", {{L"left", L"http://host/left-default.htm"}, {L"right", L"http://host/right-default.htm"}}};
        return NewPage(L"http://host/frames.htm",
                       {{L"left", L"http://host/left-stored.htm"}, {L"right", L"http://host/right-stored.htm"}});
    }
};

} // namespace

// ---- The transition table ------------------------------------------------------------------------------

namespace {

struct TTransition {
    const char* Name;
    std::function<void(BrowseStateTest&, TWebView*)> Setup;
    std::function<void(BrowseStateTest&, TWebView*)> Trigger;
    TBrowseState Expected;
    Strings Events;
    bool Clean; // the record's modified flag cleared
};

void PageSeek(BrowseStateTest&, TWebView* V, TPage* Page) { V->ShowPage(Page); }

} // namespace

TEST_F(BrowseStateTest, TransitionTable)
{
    // The setups reach each state through the view's own operations.
    using Fn = std::function<void(BrowseStateTest&, TWebView*)>;
    TPage* page = NewPage(L"http://host/stored.htm");
    IDispatch* intf = nullptr;
    Fn idle = [](BrowseStateTest&, TWebView*) {};
    Fn pageSeek = [page](BrowseStateTest& T, TWebView* V) { PageSeek(T, V, page); };
    Fn browsing = [&intf](BrowseStateTest&, TWebView* V) { V->BeginFrame(intf, L"http://host/link.htm"); };
    Fn frameLoad = [](BrowseStateTest&, TWebView* V) { V->BeginSubFrame(); };
    Fn frameSeek = [&](BrowseStateTest& T, TWebView* V) {
        pageSeek(T, V);
        V->BeginSubFrame();
        V->EndFrame(intf);
    };
    Fn cancelled = [&](BrowseStateTest& T, TWebView* V) { T.Browser(V)->FireCancelPage(nullptr); };

    Fn showPage = [page](BrowseStateTest&, TWebView* V) { V->ShowPage(page); };
    Fn refresh = [](BrowseStateTest&, TWebView* V) { V->Refresh2(REFRESH_NORMAL); };
    Fn stop = [](BrowseStateTest&, TWebView* V) { V->Stop(); };
    Fn clearing = [](BrowseStateTest&, TWebView* V) { V->Start(); };
    Fn beginFrame = [&intf](BrowseStateTest&, TWebView* V) { V->BeginFrame(intf, L"http://host/next.htm"); };
    Fn endFrame = [&intf](BrowseStateTest&, TWebView* V) { V->EndFrame(intf); };
    Fn beginSub = [](BrowseStateTest&, TWebView* V) { V->BeginSubFrame(); };
    Fn endSub = [](BrowseStateTest&, TWebView* V) { V->EndSubFrame(); };
    Fn subThenEnd = [&intf](BrowseStateTest&, TWebView* V) {
        V->BeginSubFrame();
        V->EndFrame(intf);
    };
    Fn beginThenEnd = [&intf](BrowseStateTest&, TWebView* V) {
        V->BeginFrame(intf, L"http://host/next.htm");
        V->EndFrame(intf);
    };

    const TTransition rows[] = {
        {"any: ShowPage (from browsing)", browsing, showPage, cbsPageSeek, SB, true},
        {"any: ShowPage (from cancelled)", cancelled, showPage, cbsPageSeek, SB, true},
        {"any: Refresh2 (from frame load)", frameLoad, refresh, cbsIdle, {}, false},
        {"any: Stop (from page seek)", pageSeek, stop, cbsIdle, {}, false},
        {"any: clearing wiring (from cancelled)", cancelled, clearing, cbsIdle, {}, false},
        {"idle: first pending entry", idle, beginFrame, cbsBrowsing, SB, false},
        {"other: first pending entry (frame load)", frameLoad, beginFrame, cbsFrameLoad, SB, false},
        {"other: first pending entry (cancelled)", cancelled, beginFrame, cbsCancelled, SB, false},
        {"idle: first sub-frame", idle, beginSub, cbsFrameLoad, SB, false},
        {"page seek: end of first entry, no frames", pageSeek, endFrame, cbsIdle, EB, true},
        {"page seek: end of first entry, frames pending", pageSeek, subThenEnd, cbsFrameSeek, {}, false},
        {"browsing: end of first entry, no frames", browsing, endFrame, cbsIdle, EB, false},
        {"browsing: end of first entry, frames pending", browsing, subThenEnd, cbsFrameLoad, {}, false},
        {"frame seek: last sub-frame ends", frameSeek, endSub, cbsIdle, EB, true},
        {"frame load: last sub-frame ends", frameLoad, endSub, cbsIdle, EB, false},
        {"cancelled: end of first entry", cancelled, beginThenEnd, cbsCancelled, Join({SB, EB}), false},
        {"cancelled: sub-frame ends", cancelled, endSub, cbsCancelled, EB, false},
    };
    for (const TTransition& row : rows) {
        SCOPED_TRACE(row.Name);
        TWebView* v = ReadyView(true);
        intf = Intf(v);
        row.Setup(*this, v);
        TakeEvents();
        // The record is marked modified so that a transition that cleans it shows.
        std::wstring bookmark = v->GetBrowseRecord()->Bookmark();
        v->GetBrowseRecord()->SetBookmark(L"#mark");
        v->GetBrowseRecord()->SetBookmark(bookmark);
        ASSERT_TRUE(v->IsRecordModified());
        row.Trigger(*this, v);
        EXPECT_EQ(v->Browsing(), row.Expected) << ToAnsi(BrowseStateName(v->Browsing()));
        Strings events = TakeEvents();
        // Only the browse-state events matter here.
        Strings state;
        for (const std::wstring& e : events)
            if (e == L"start" || e == L"dlstart" || e == L"end")
                state.push_back(e);
        EXPECT_EQ(state, row.Events);
        EXPECT_EQ(v->IsRecordModified(), !row.Clean);
        FreeView(v);
    }
}

// ---- IE4 sequences --------------------------------------------------------------------------------------

TEST_F(BrowseStateTest, IE4StoredPageWithoutFramesArrivesClean)
{
    TWebView* v = ReadyView(true);
    TScriptedBrowser* b = Browser(v);
    TPage* page = NewPage(L"http://host/stored.htm");
    ScriptedOptions().Pages[L"http://host/stored.htm"] = TScriptedPage{L"Stored page", {}};
    v->ShowPage(page);
    EXPECT_EQ(v->Browsing(), cbsPageSeek);
    EXPECT_EQ(TakeEvents(), SB);
    EXPECT_EQ(v->TargetURL(), L"http://host/stored.htm");
    b->Play();
    EXPECT_EQ(v->Browsing(), cbsIdle);
    EXPECT_EQ(TakeEvents(), (Strings{L"dlstart", L"dlend", L"command", L"command", L"name:Stored page", L"end",
                                     L"name:Stored page"}));
    EXPECT_FALSE(v->IsRecordModified());
    EXPECT_TRUE(v->IsShowing(page));
    EXPECT_TRUE(v->IsComplete());
    EXPECT_TRUE(v->IsReady());
    EXPECT_EQ(b->CountCalls(L"Navigate2(http://host/stored.htm,6,,,)"), 1);

    // The user follows a link: the record takes the address and stays modified.
    VARIANT url;
    VariantInit(&url);
    url.vt = VT_BSTR;
    url.bstrVal = SysAllocString(L"http://host/link.htm");
    VARIANT none;
    VariantInit(&none);
    b->Navigate2(&url, &none, &none, &none, &none);
    VariantClear(&url);
    EXPECT_EQ(v->Browsing(), cbsBrowsing);
    EXPECT_TRUE(v->IsRecordModified());
    EXPECT_FALSE(v->IsShowing(page));
    b->Play();
    EXPECT_EQ(v->Browsing(), cbsIdle);
    EXPECT_TRUE(v->IsRecordModified());
    Strings events = TakeEvents();
    EXPECT_EQ(Strings(events.begin(), events.begin() + 2), SB);
    EXPECT_EQ(std::count(events.begin(), events.end(), L"end"), 1);
}

TEST_F(BrowseStateTest, ShowPageNavigatesWithTheBookmarkUnlessItIsTop)
{
    TWebView* v = ReadyView(true);
    TScriptedBrowser* b = Browser(v);
    v->ShowPage(NewPage(L"http://host/p.htm#part"));
    v->ShowPage(NewPage(L"http://host/q.htm#top"));
    EXPECT_TRUE(b->Called(L"Navigate2(http://host/p.htm#part,6,,,)"));
    EXPECT_TRUE(b->Called(L"Navigate2(http://host/q.htm,6,,,)"));
}

TEST_F(BrowseStateTest, OverlappingTopNavigationsMoveTheStateOnce)
{
    TWebView* v = ReadyView(true);
    TScriptedBrowser* b = Browser(v);
    // The second navigation is to the address the first gave the record (a new
    // address would stop the first).
    b->FireBeforeNavigate2(nullptr, L"http://host/one.htm");
    b->FireBeforeNavigate2(nullptr, L"http://host/one.htm");
    EXPECT_EQ(TakeEvents(), SB); // the second fires nothing
    EXPECT_EQ(v->Pending()->Count(), 2);
    EXPECT_EQ(v->TargetURL(), L"http://host/one.htm");
    // A cancel page of the top while a navigation is pending changes nothing.
    b->FireDocumentComplete(nullptr, HarnessCancelURL);
    EXPECT_EQ(v->Browsing(), cbsBrowsing);
    EXPECT_EQ(v->Pending()->Count(), 2);
    EXPECT_EQ(TakeEvents(), Strings{L"name:http://host/one.htm"}); // the location, still the target
    b->FireDocumentComplete(nullptr, L"http://host/one.htm");
    EXPECT_EQ(v->Browsing(), cbsIdle);
    EXPECT_EQ(TakeEvents(), (Strings{L"end", L"name:http://host/first.htm"}));
    EXPECT_EQ(v->Pending()->Count(), 2);
    EXPECT_FALSE(v->IsComplete()); // one still pending
    b->FireDocumentComplete(nullptr, L"http://host/one.htm");
    EXPECT_EQ(v->Pending()->Count(), 0);
    EXPECT_EQ(v->Browsing(), cbsIdle);
    // Events without a dispatch pointer are ignored whole.
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_DISPATCH;
    args[0].pdispVal = nullptr;
    VariantInit(&args[1]);
    args[1].vt = VT_BSTR;
    args[1].bstrVal = SysAllocString(L"http://host/nil.htm");
    b->FireEvent(DISPID_BEFORENAVIGATE2, {args[0], args[1]});
    VariantClear(&args[1]);
    EXPECT_EQ(v->Browsing(), cbsIdle);
    EXPECT_EQ(v->Pending()->Count(), 0);
}

TEST_F(BrowseStateTest, IE4FramesEnterTheRecordAndAreNavigatedToTheirStoredAddresses)
{
    TWebView* v = ReadyView(true);
    TScriptedBrowser* b = Browser(v);
    TPage* page = FramedPage();
    v->ShowPage(page);
    b->Play();
    EXPECT_EQ(v->Browsing(), cbsIdle);
    TScriptedBrowser* left = b->FindFrame(L"left");
    TScriptedBrowser* right = b->FindFrame(L"right");
    ASSERT_TRUE(left && right);
    // Each frame was found by its window name and sent to its stored address.
    EXPECT_TRUE(b->Called(L"[left] Navigate2(http://host/left-stored.htm,6,,,)"));
    EXPECT_TRUE(b->Called(L"[right] Navigate2(http://host/right-stored.htm,6,,,)"));
    EXPECT_EQ(FrameOf(v, L"left")->FrameObj(), left->Disp());
    EXPECT_EQ(FrameOf(v, L"right")->FrameObj(), right->Disp());
    EXPECT_TRUE(FrameOf(v, L"left")->Loaded());
    EXPECT_TRUE(FrameOf(v, L"right")->Loaded());
    EXPECT_TRUE(v->IsComplete());
    EXPECT_FALSE(v->IsRecordModified());
    EXPECT_TRUE(v->IsShowing(page));
    EXPECT_EQ(v->GetBrowseRecord()->Orphans()->Count(), 0);

    // The view holds the frames it names: a frame that goes away fails the update
    // check's call instead of leaving a dangling pointer.
    b->RemoveFrame(L"left");
    EXPECT_THROW(v->CheckForUpdates(), EOleSysError);
    EXPECT_TRUE(b->Called(L"[left] get_Busy (gone)"));
    // A new page lets go of the frames.
    LONG held = right->RefCount();
    v->ShowPage(NewPage(L"http://host/plain.htm"));
    EXPECT_EQ(right->RefCount(), held - 1);
}

TEST_F(BrowseStateTest, IE4FixupOfAFrameThatWentAwayFailsOnceAndIsDropped)
{
    TWebView* v = ReadyView(true);
    TScriptedBrowser* b = Browser(v);
    TPage* page = FramedPage();
    ScriptedOptions().Pages.clear(); // events by hand
    v->ShowPage(page);
    TScriptedBrowser* left = b->Frame(L"left");
    b->FireNavigateComplete2(nullptr, L"http://host/frames.htm");
    b->FireBeforeNavigate2(left, L"http://host/left-default.htm");
    ASSERT_EQ(v->GetBrowseRecord()->Orphans()->Count(), 1);
    left->SetDocument(true);
    left->Busy = true; // still loading when it is adopted: the fixup waits
    b->FireDocumentComplete(left, L"http://host/left-default.htm");
    EXPECT_EQ(FrameOf(v, L"left")->FrameObj(), left->Disp());
    EXPECT_EQ(v->Fixups()->Count(), 1);
    EXPECT_EQ(b->CountCallsStarting(L"[left] Navigate2"), 0);

    b->RemoveFrame(L"left");
    b->FireDocumentComplete(nullptr, L"http://host/frames.htm");
    // The failing call reached the application's handler; the handler stopped there.
    EXPECT_EQ(Exceptions.size(), 1u);
    EXPECT_EQ(v->Fixups()->Count(), 0);
    EXPECT_EQ(v->Browsing(), cbsPageSeek);
    b->FireDocumentComplete(nullptr, L"http://host/frames.htm");
    EXPECT_EQ(v->Browsing(), cbsIdle);
    EXPECT_EQ(Exceptions.size(), 1u);
}

TEST_F(BrowseStateTest, IE4FramesOfABrowsedPageAreAddedToTheRecord)
{
    TWebView* v = ReadyView(true);
    TScriptedBrowser* b = Browser(v);
    ScriptedOptions().Pages[L"http://host/set.htm"] = TScriptedPage{L"Set", {{L"main", L"http://host/main.htm"}}};
    v->Navigate(L"http://host/set.htm");
    b->Play();
    TFrameRec* main = FrameOf(v, L"main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->FullURL(), L"http://host/main.htm");
    EXPECT_EQ(main->FrameObj(), b->FindFrame(L"main")->Disp());
    EXPECT_TRUE(main->Loaded());
    EXPECT_TRUE(v->IsComplete());
    // Without FramePreserve the adopted frame is not navigated again and stays unloaded.
    SetFramePreserve(false);
    b->ClearCalls();
    v->Navigate(L"http://host/plain.htm");
    b->Play();
    v->Navigate(L"http://host/set.htm");
    b->Play();
    EXPECT_EQ(b->CountCallsStarting(L"[main] Navigate2"), 0);
    ASSERT_NE(FrameOf(v, L"main"), nullptr);
    EXPECT_FALSE(FrameOf(v, L"main")->Loaded());
    EXPECT_FALSE(v->IsComplete());
}

// ---- IE3 sequences ----------------------------------------------------------------------------------------

TEST_F(BrowseStateTest, IE3FixupsThatBeginBeforeTheTopCompletesEndInOneBrowse)
{
    TWebView* v = ReadyView(false);
    TScriptedBrowser* b = Browser(v);
    TPage* page = FramedPage();
    v->ShowPage(page);
    EXPECT_EQ(v->Browsing(), cbsPageSeek);
    b->Play();
    EXPECT_EQ(v->Browsing(), cbsIdle);
    EXPECT_TRUE(b->Called(L"Navigate(http://host/left-stored.htm,,left,,)"));
    EXPECT_TRUE(b->Called(L"Navigate(http://host/right-stored.htm,,right,,)"));
    Strings events = TakeEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), L"start"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), L"end"), 1);
    EXPECT_EQ(v->CancelsPending(), 0);
    EXPECT_EQ(v->FramesPending(), 0);
    EXPECT_TRUE(FrameOf(v, L"left")->Loaded());
    EXPECT_TRUE(FrameOf(v, L"right")->Loaded());
    EXPECT_TRUE(v->IsComplete());
    EXPECT_FALSE(v->IsRecordModified());
    EXPECT_TRUE(v->IsShowing(page));
}

TEST_F(BrowseStateTest, IE3FixupsThatBeginAfterTheTopCompletesEndInTwoBrowses)
{
    ScriptedOptions().DeferFrameNavigations = true;
    TWebView* v = ReadyView(false);
    TScriptedBrowser* b = Browser(v);
    TPage* page = FramedPage();
    v->ShowPage(page);
    TakeEvents();
    Strings states;
    v->OnEndBrowsing = [&](TObject*) { states.push_back(L"end"); };
    v->OnStartBrowsing = [&](TObject*) { states.push_back(std::wstring(L"start:") + BrowseStateName(v->Browsing())); };
    // The top step: two cancelled defaults, the top completes, the fixups are issued.
    ASSERT_TRUE(b->Step());
    EXPECT_EQ(v->Browsing(), cbsIdle);
    EXPECT_EQ(v->CancelsPending(), 2);
    EXPECT_FALSE(v->IsRecordModified());
    EXPECT_EQ(states, Strings{L"end"});
    b->Play();
    EXPECT_EQ(states, (Strings{L"end", L"start:cbsFrameLoad", L"end"}));
    EXPECT_EQ(v->Browsing(), cbsIdle);
    EXPECT_EQ(v->CancelsPending(), 0);
    EXPECT_TRUE(v->IsComplete());
    EXPECT_FALSE(v->IsRecordModified());
}

TEST_F(BrowseStateTest, IE3WithoutFramePreserveFramesLoadUntrackedAndThePageStaysIncomplete)
{
    SetFramePreserve(false);
    TWebView* v = ReadyView(false);
    TScriptedBrowser* b = Browser(v);
    v->ShowPage(FramedPage());
    b->Play();
    EXPECT_EQ(v->Browsing(), cbsIdle);
    EXPECT_EQ(b->CountCallsStarting(L"Navigate(http://host/left"), 0);
    EXPECT_FALSE(FrameOf(v, L"left")->Loaded());
    EXPECT_FALSE(v->IsComplete());
    // A frame completion for an address no record holds: only sent behind.
    b->FireFrameBeforeNavigate(L"http://host/extra.htm", 0, L"");
    EXPECT_EQ(v->FramesPending(), 1);
    b->FireFrameNavigateComplete(L"http://host/unknown.htm");
    EXPECT_EQ(v->FramesPending(), 1);
    b->FireFrameNavigateComplete(L"http://host/extra.htm");
    EXPECT_EQ(v->FramesPending(), 0);
}

TEST_F(BrowseStateTest, IE3FrameNavigationKeepsThePendingTopNavigation)
{
    TWebView* v = ReadyView(false);
    TScriptedBrowser* b = Browser(v);
    v->ShowPage(FramedPage());
    b->Play();
    ASSERT_EQ(v->Browsing(), cbsIdle);
    TakeEvents();
    b->ClearCalls();
    // The top reloads; meanwhile a link in a frame navigates that frame.
    b->FireBeforeNavigate(L"http://host/frames.htm");
    EXPECT_EQ(v->Browsing(), cbsBrowsing);
    b->FireFrameBeforeNavigate(L"http://host/left-link.htm", 0, L"left");
    EXPECT_EQ(v->Pending()->Count(), 1);
    EXPECT_EQ(b->CountCalls(L"Stop"), 0); // the view's own control is not stopped
    EXPECT_EQ(FrameOf(v, L"left")->FullURL(), L"http://host/left-link.htm");
    b->FireFrameNavigateComplete(L"http://host/left-link.htm");
    b->FireNavigateComplete(L"http://host/frames.htm");
    EXPECT_EQ(v->Browsing(), cbsIdle);
    EXPECT_TRUE(v->IsRecordModified());
}

TEST_F(BrowseStateTest, IE3CancelledFrameNavigationsAreAbsorbedAndOthersCancelTheView)
{
    TWebView* v = ReadyView(false);
    TScriptedBrowser* b = Browser(v);
    v->ShowPage(FramedPage());
    // By hand: the two defaults are cancelled, so two notices are due.
    EXPECT_TRUE(b->FireFrameBeforeNavigate(L"http://host/left-default.htm", 0, L"left"));
    EXPECT_TRUE(b->FireFrameBeforeNavigate(L"http://host/right-default.htm", 0, L"right"));
    EXPECT_EQ(v->CancelsPending(), 2);
    EXPECT_EQ(v->Fixups()->Count(), 2);
    b->ClearCalls();
    b->FireFrameNavigateComplete(HarnessCancelURL); // absorbed; runs the fixups
    EXPECT_EQ(v->CancelsPending(), 1);
    EXPECT_EQ(v->Fixups()->Count(), 0);
    EXPECT_EQ(b->CountCallsStarting(L"Navigate("), 2);
    b->FireNavigateComplete(HarnessCancelURL); // absorbed
    EXPECT_EQ(v->CancelsPending(), 0);
    EXPECT_EQ(v->Browsing(), cbsPageSeek);
    // No notice is due any more: the next cancel page cancels the view.
    b->FireNavigateComplete(HarnessCancelURL);
    EXPECT_EQ(v->Browsing(), cbsCancelled);
    EXPECT_FALSE(v->GetBrowseRecord()->Loaded());
    EXPECT_FALSE(v->GetBrowseRecord()->LoadAttempted());
}

// ---- The cancel page and the resets ------------------------------------------------------------------------

class BrowseStateGenerations : public BrowseStateTest, public testing::WithParamInterface<bool> {};

TEST_P(BrowseStateGenerations, ACancelledViewStaysCancelledUntilShownRefreshedOrStopped)
{
    bool ie4 = GetParam();
    TWebView* v = ReadyView(ie4);
    TScriptedBrowser* b = Browser(v);
    b->FireCancelPage(nullptr);
    EXPECT_EQ(v->Browsing(), cbsCancelled);
    EXPECT_TRUE(v->IsCancelled());
    EXPECT_FALSE(v->IsReady());
    // The location then comes from the latest top-level target.
    EXPECT_EQ(v->GetLocationURL(), L"http://host/first.htm");
    // Link navigations keep the view cancelled.
    v->Navigate(L"http://host/link.htm");
    b->Play();
    EXPECT_EQ(v->Browsing(), cbsCancelled);
    EXPECT_EQ(v->GetLocationURL(), L"http://host/link.htm");
    v->Stop();
    EXPECT_EQ(v->Browsing(), cbsIdle);
    EXPECT_TRUE(b->Called(L"Stop"));
    b->FireCancelPage(nullptr);
    ASSERT_EQ(v->Browsing(), cbsCancelled);
    b->ClearCalls();
    v->Refresh2(1);
    EXPECT_EQ(v->Browsing(), cbsIdle);
    EXPECT_EQ(b->Calls(), Strings{L"Refresh2(1)"});
    b->FireCancelPage(nullptr);
    v->ShowPage(NewPage(L"http://host/shown.htm"));
    EXPECT_EQ(v->Browsing(), cbsPageSeek);
}

TEST_P(BrowseStateGenerations, ResetsOfTheNavigationOperations)
{
    bool ie4 = GetParam();
    // Refresh2 on a view that never navigated resets without asking the control.
    TWebView* fresh = NewView(ie4);
    Browser(fresh)->Play();
    Browser(fresh)->ClearCalls();
    if (!ie4) {
        fresh->Refresh2(REFRESH_NORMAL);
        EXPECT_EQ(fresh->Browsing(), cbsIdle);
        EXPECT_EQ(Browser(fresh)->CountCallsStarting(L"Refresh2"), 0);
    }

    TWebView* v = ReadyView(ie4);
    TScriptedBrowser* b = Browser(v);
    v->ShowPage(FramedPage());
    b->Play();
    ASSERT_NE(FrameOf(v, L"left"), nullptr);
    ASSERT_NE(FrameOf(v, L"left")->FrameObj(), nullptr);
    // Navigate: frame objects below the root cleared, counters 0, state unchanged.
    // A pending entry, which the reset stops.
    if (ie4)
        b->FireBeforeNavigate2(nullptr, L"http://host/frames.htm");
    else
        b->FireBeforeNavigate(L"http://host/frames.htm");
    ASSERT_EQ(v->Pending()->Count(), 1);
    b->ClearCalls();
    v->Navigate(L"http://host/frames.htm");
    EXPECT_EQ(b->Calls().front(), L"Stop");
    EXPECT_EQ(FrameOf(v, L"left")->FrameObj(), nullptr);
    EXPECT_EQ(v->FramesPending(), 0);
    EXPECT_EQ(v->CancelsPending(), 0);
    EXPECT_EQ(v->Fixups()->Count(), 0);
    b->Play();
    EXPECT_EQ(v->Browsing(), cbsIdle);
    EXPECT_EQ(v->Pending()->Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Both, BrowseStateGenerations, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& I) { return I.param ? "IE4" : "IE3"; });

// ---- Cancel notifications -------------------------------------------------------------------------------------

TEST_F(BrowseStateTest, CancelNotificationsOfBothGenerations)
{
    // IE4, idle: the record's loaded flags are cleared and the view is cancelled.
    TWebView* v4 = ReadyView(true);
    TScriptedBrowser* b4 = Browser(v4);
    ASSERT_TRUE(v4->GetBrowseRecord()->Loaded());
    b4->FireDocumentComplete(nullptr, HarnessCancelURL);
    EXPECT_EQ(v4->Browsing(), cbsCancelled);
    EXPECT_FALSE(v4->GetBrowseRecord()->Loaded());
    // IE4, loading: the cancel page of a frame cancels the view (no notice is counted).
    v4->Stop();
    b4->FireBeforeNavigate2(nullptr, L"http://host/next.htm");
    ASSERT_EQ(v4->Browsing(), cbsBrowsing);
    b4->FireDocumentComplete(b4->Frame(L"inner"), HarnessCancelURL);
    EXPECT_EQ(v4->Browsing(), cbsCancelled);

    // IE3, idle: cancelled and sent behind, with the end of a browse.
    TWebView* v3 = ReadyView(false);
    TScriptedBrowser* b3 = Browser(v3);
    b3->FireFrameNavigateComplete(HarnessCancelURL);
    EXPECT_EQ(v3->Browsing(), cbsCancelled);
    EXPECT_EQ(TakeEvents(), EB);
    // IE3, loading with no notice due: the top's cancel page ends the pending entry.
    v3->Stop();
    b3->FireBeforeNavigate(L"http://host/next.htm");
    b3->FireNavigateComplete(HarnessCancelURL);
    EXPECT_EQ(v3->Browsing(), cbsCancelled);
    EXPECT_EQ(v3->Pending()->Count(), 0);
    // The cancel page never enters the record.
    v3->Stop();
    b3->FireBeforeNavigate(HarnessCancelURL);
    EXPECT_EQ(v3->Browsing(), cbsIdle);
    EXPECT_EQ(v3->GetBrowseRecord()->FullURL(), L"http://host/next.htm");
}

// ---- The container routines of frame records ------------------------------------------------------------------

TEST_F(BrowseStateTest, ContainerRoutinesLeadFromAFrameToTheDocumentThatHoldsIt)
{
    TWebView* v = ReadyView(true);
    TScriptedBrowser* b = Browser(v);
    TScriptedBrowser* outer = b->Frame(L"outer");
    TScriptedBrowser* inner = outer->Frame(L"inner");
    outer->SetDocument(true);
    inner->SetDocument(true);
    IOleContainer* topDoc = nullptr;
    IOleContainer* outerDoc = nullptr;
    IOleContainer* innerHolder = nullptr;
    GetDocumentContainer(b->Disp(), topDoc);
    GetDocumentContainer(outer->Disp(), outerDoc);
    GetBrowserContainer(inner->Disp(), innerHolder);
    ASSERT_TRUE(topDoc && outerDoc && innerHolder);
    EXPECT_EQ(innerHolder, outerDoc);
    // One step outwards from the outer frame's document: the top's document.
    GetObjectContainer(innerHolder);
    EXPECT_EQ(innerHolder, topDoc);
    GetObjectContainer(innerHolder);
    EXPECT_EQ(innerHolder, nullptr);
    // A browser without a document or container gives nil.
    IOleContainer* none = reinterpret_cast<IOleContainer*>(1);
    GetBrowserContainer(b->Disp(), none);
    EXPECT_EQ(none, nullptr);
    topDoc->Release();
    outerDoc->Release();
}
