// The browser view against the scripted browser of both generations: hosting and
// in-place activation, the creation calls and properties by dispatch id, the
// event wiring while clearing and while browsing, clearing and showing, deferred
// work, the IE3 first-navigation flags, location queries, offline handling, new
// windows, the scale values and zoom, the update check, the dump and destruction;
// and one smoke test of the system's own WebBrowser classes.
#include "support/ScriptedBrowserHarness.h"

#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace {

using Strings = std::vector<std::wstring>;

std::set<int> AssignedRows(const TWebView* V)
{
    std::set<int> rows;
    for (int r = 0; r < WebViewEventCount; ++r)
        if (V->EventAssigned(r))
            rows.insert(r);
    return rows;
}

class WebViewTest : public TWebViewHarness {};

class WebViewGenerations : public TWebViewHarness, public testing::WithParamInterface<bool> {
protected:
    bool IE4() const { return GetParam(); }
};

std::string GenerationName(const testing::TestParamInfo<bool>& Info) { return Info.param ? "IE4" : "IE3"; }

} // namespace

// ---- Creation, hosting and the calls made by dispatch id ----------------------------------------

TEST_F(WebViewTest, IE4ViewIsCreatedHostedAndClearsWithTheDocumentedCalls)
{
    ASSERT_TRUE(IE4Present);
    ASSERT_TRUE(IE3Present);
    TWebView* v = NewView(true);
    TScriptedBrowser* b = Browser(v);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Kind(), TBrowserKind::IE4);
    EXPECT_TRUE(IsEqualCLSID(v->ControlData()->ClassID, CLSID_WebBrowserIE4));
    EXPECT_TRUE(v->IsIE4());

    const Strings& calls = b->Calls();
    // The site first, then the events of the IE4 interface, the browser made
    // visible, the two IE4 properties by dispatch id, and the clearing navigation.
    Strings expected = {L"SetClientSite(site)",
                        L"ambient UserMode=True",
                        L"Advise(events2)",
                        L"put_Visible(True)",
                        L"put Silent(551) False",
                        L"put RegisterAsDropTarget(553) True",
                        L"Navigate2(about:blank,2,,,)"};
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(Strings(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    EXPECT_FALSE(b->Silent);
    EXPECT_TRUE(b->DropTarget);

    // Parented: in-place active in the parent's client area, and following its size.
    EXPECT_TRUE(v->InPlaceActive());
    EXPECT_TRUE(b->InPlaceActive());
    ASSERT_NE(b->Window(), nullptr);
    EXPECT_EQ(GetParent(b->Window()), v->Handle());
    EXPECT_EQ(GetParent(v->Handle()), Parent->Handle());
    RECT pr = Parent->ClientRect();
    EXPECT_EQ(v->Width(), pr.right);
    EXPECT_EQ(v->Height(), pr.bottom);
    EXPECT_TRUE(b->Called(L"DoVerb(-5)"));
    EXPECT_TRUE(b->Called(L"GetWindowContext"));
    Parent->SetBounds(0, 0, 320, 200);
    RECT cr;
    GetClientRect(b->Window(), &cr);
    EXPECT_EQ(cr.right, Parent->ClientRect().right);
    EXPECT_EQ(cr.bottom, Parent->ClientRect().bottom);
}

TEST_F(WebViewTest, IE3ViewDropsItsClientSiteAndTouchesNoIE4Property)
{
    TWebView* v = NewView(false);
    TScriptedBrowser* b = Browser(v);
    EXPECT_EQ(b->Kind(), TBrowserKind::IE3);
    EXPECT_TRUE(IsEqualCLSID(v->ControlData()->ClassID, CLSID_WebBrowserIE3));
    Strings expected = {L"SetClientSite(site)", L"ambient UserMode=True", L"Advise(events)", L"SetClientSite(nil)"};
    ASSERT_GE(b->Calls().size(), expected.size());
    EXPECT_EQ(Strings(b->Calls().begin(), b->Calls().begin() + 4), expected);
    // Never navigated: clearing ends at once, without a navigation.
    EXPECT_FALSE(v->Clearing());
    EXPECT_FALSE(v->HasBrowsed());
    EXPECT_EQ(b->CountCallsStarting(L"Navigate"), 0);
    // In-place active all the same (the site goes with the verb).
    EXPECT_TRUE(b->InPlaceActive());

    v->Navigate(L"http://host/a.htm");
    b->Play();
    v->SetExternalOffline(true);
    v->CheckForUpdates();
    for (const std::wstring& c : b->Calls()) {
        EXPECT_EQ(c.find(L"(550)"), std::wstring::npos) << ToAnsi(c);
        EXPECT_EQ(c.find(L"(551)"), std::wstring::npos) << ToAnsi(c);
        EXPECT_EQ(c.find(L"(553)"), std::wstring::npos) << ToAnsi(c);
        EXPECT_EQ(c.find(L"(402)"), std::wstring::npos) << ToAnsi(c);
        EXPECT_EQ(c.find(L"Navigate2"), std::wstring::npos) << ToAnsi(c);
    }
}

TEST_F(WebViewTest, ViewWithoutAControlFailsCleanly)
{
    ScriptedOptions().CreateResult = REGDB_E_CLASSNOTREG;
    IE4Present = true;
    TWebView* v = nullptr;
    EXPECT_THROW(v = VNew<TWebView>(nullptr), EOleSysError);
    EXPECT_EQ(v, nullptr);
    ScriptedOptions().CreateResult = S_OK;

    // A navigation whose control call fails raises, and the view stays usable.
    TWebView* w = ReadyView(true);
    Browser(w)->FailNavigation = E_ACCESSDENIED;
    EXPECT_THROW(w->Navigate(L"http://host/x.htm"), EOleSysError);
    Browser(w)->FailNavigation = S_OK;
    w->Navigate(L"http://host/y.htm");
    Browser(w)->Play();
    EXPECT_TRUE(w->IsReady());
    EXPECT_EQ(w->GetLocationURL(), L"http://host/y.htm");
}

// ---- Event wiring ----------------------------------------------------------------------------------

TEST_P(WebViewGenerations, ClearingAndBrowsingWiringsAssignTheTableHandlers)
{
    const std::set<int> clearing = {2, 7, 9, 18, 19, 21};
    const std::set<int> browsing = {0, 1, 2, 5, 7, 8, 9, 10, 18, 19, 20, 21, 22, 23};
    TWebView* v = NewView(IE4());
    if (IE4()) {
        ASSERT_TRUE(v->Clearing());
        EXPECT_EQ(AssignedRows(v), clearing);
        EXPECT_TRUE(v->WaitingToStart());
        Browser(v)->Play();
    }
    EXPECT_FALSE(v->Clearing());
    EXPECT_EQ(AssignedRows(v), browsing);
    // A used view clears again: back to the clearing wiring, then browsing once asked.
    v->Navigate(L"http://host/a.htm");
    Browser(v)->Play();
    v->Start();
    ASSERT_TRUE(v->Clearing());
    EXPECT_EQ(AssignedRows(v), clearing);
    v->StartBrowsing();
    EXPECT_EQ(AssignedRows(v), clearing);
    Browser(v)->Play();
    EXPECT_EQ(AssignedRows(v), browsing);
    // Without StartBrowsing the view stays on the clearing wiring.
    v->Start();
    Browser(v)->Play();
    EXPECT_FALSE(v->Clearing());
    EXPECT_EQ(AssignedRows(v), clearing);
}

TEST_P(WebViewGenerations, OtherBrowsingHandlersReachTheOwner)
{
    TWebView* v = ReadyView(IE4());
    TScriptedBrowser* b = Browser(v);
    b->FireDownloadBegin();
    FILETIME before = v->LastUpdated();
    Sleep(20);
    b->FireDownloadComplete();
    FILETIME after = v->LastUpdated();
    EXPECT_GT(CompareFileTime(&after, &before), 0);
    b->FireCommandStateChange(CSC_NAVIGATEBACK, true);
    b->FireCommandStateChange(CSC_NAVIGATEFORWARD, true);
    b->FireCommandStateChange(CSC_UPDATECOMMANDS, true);
    b->FireTitleChange(L"A title");
    b->FireStatusTextChange(L"ignored");
    EXPECT_EQ(TakeEvents(), (Strings{L"dlstart", L"dlend", L"command", L"command", L"name:A title"}));
    EXPECT_TRUE(v->EnableLinkBack());
    EXPECT_TRUE(v->EnableLinkForward());

    // While clearing, back and forward are recorded without a word to the owner.
    v->Start();
    EXPECT_FALSE(v->EnableLinkBack());
    b->FireCommandStateChange(CSC_NAVIGATEBACK, true);
    b->FireDownloadBegin();
    b->FireTitleChange(L"not told");
    EXPECT_TRUE(v->EnableLinkBack());
    EXPECT_EQ(TakeEvents(), Strings{});
}


// ---- Clearing, showing and deferred work ---------------------------------------------------------

TEST_F(WebViewTest, NewViewIsShownMaskedAndAUsedViewIsHiddenWhileItClears)
{
    TWebView* v = NewView(true);
    TScriptedBrowser* b = Browser(v);
    // A view that never browsed is shown at once, masked until the blank page arrives.
    EXPECT_TRUE(v->Clearing());
    EXPECT_TRUE(v->ShowView());
    EXPECT_TRUE(v->Visible());
    EXPECT_TRUE(v->GetMasked());
    EXPECT_TRUE(v->WaitingToShow());
    b->Play();
    EXPECT_FALSE(v->Clearing());
    EXPECT_FALSE(v->GetMasked());
    EXPECT_TRUE(v->Visible());
    EXPECT_TRUE(IsWindowVisible(v->Handle()));
    // The browsing wiring is connected when clearing ends, so the rest of the blank
    // page's events reach the owner.
    // (The blank page's DocumentComplete belongs to the clearing: no name from it.)
    EXPECT_EQ(TakeEvents(), (Strings{L"unmask", L"dlend", L"command", L"command", L"name:about:blank"}));

    v->Navigate(L"http://host/a.htm");
    b->Play();
    TakeEvents();
    b->ClearCalls();
    // A used view is hidden while it clears; shown meanwhile it is masked.
    v->Start();
    EXPECT_TRUE(v->Clearing());
    EXPECT_FALSE(v->ShowView());
    EXPECT_FALSE(v->Visible());
    EXPECT_FALSE(v->GetMasked());
    EXPECT_EQ(b->Calls(), Strings{L"Navigate2(about:blank,2,,,)"});
    v->Start(); // a clearing view is left alone
    EXPECT_EQ(b->CountCallsStarting(L"Navigate2"), 1);
    v->SetShowView(true);
    EXPECT_TRUE(v->Visible());
    EXPECT_TRUE(v->GetMasked());
    b->Play();
    EXPECT_FALSE(v->GetMasked());
    EXPECT_EQ(TakeEvents(), (Strings{L"mask", L"unmask"})); // no browsing wiring was asked for

    // IE3: a new view clears without navigating and is shown unmasked.
    TWebView* w = NewView(false);
    EXPECT_FALSE(w->Clearing());
    EXPECT_TRUE(w->ShowView());
    EXPECT_TRUE(w->Visible());
    EXPECT_FALSE(w->GetMasked());
}

TEST_P(WebViewGenerations, NavigateWhileClearingNavigatesOnceToTheLastURL)
{
    TWebView* v = ReadyView(IE4());
    TScriptedBrowser* b = Browser(v);
    v->Start();
    EXPECT_EQ(b->Calls(), Strings{IE4() ? L"Navigate2(about:blank,2,,,)" : L"Navigate(about:blank,0,,,)"});
    b->ClearCalls();
    v->Navigate(L"http://host/one.htm");
    v->Navigate(L"http://host/two.htm");
    EXPECT_TRUE(v->WaitingToBrowse());
    EXPECT_EQ(v->WaitingURL(), L"http://host/two.htm");
    EXPECT_EQ(b->CountCallsStarting(L"Navigate"), 0);
    v->StartBrowsing();
    b->Play();
    EXPECT_FALSE(v->WaitingToBrowse());
    const wchar_t* expected = IE4() ? L"Navigate2(http://host/two.htm,6,,,)" : L"Navigate(http://host/two.htm,6,,,)";
    EXPECT_EQ(b->CountCallsStarting(L"Navigate"), 1);
    EXPECT_TRUE(b->Called(expected));
    EXPECT_TRUE(v->IsReady());
    EXPECT_EQ(v->GetLocationURL(), L"http://host/two.htm");

    // A before-navigate event for another page ends clearing too.
    v->Start();
    ASSERT_TRUE(v->Clearing());
    if (IE4())
        b->FireBeforeNavigate2(nullptr, L"http://host/link.htm");
    else
        b->FireBeforeNavigate(L"http://host/link.htm");
    EXPECT_FALSE(v->Clearing());
}

// A page given to a view that still clears (as every Fetch of a new view does)
// ends once, when its own document is complete: the blank page's
// DocumentComplete comes after the deferred navigation began and is not the
// page's.
TEST_F(WebViewTest, IE4PageShownWhileClearingEndsOnceAfterItsOwnDocument)
{
    ScriptedOptions().Pages[L"http://host/stored.htm"] = TScriptedPage{L"Stored page", {}};
    TPage* page = NewPage(L"http://host/stored.htm");
    TWebView* v = NewView(true);
    TScriptedBrowser* b = Browser(v);
    std::vector<bool> completeAtEnd;
    v->OnEndBrowsing = [&](TObject*) { completeAtEnd.push_back(v->IsComplete()); };
    ASSERT_TRUE(v->Clearing());
    v->ShowPage(page);
    EXPECT_TRUE(v->WaitingToBrowse());
    b->Play();
    EXPECT_EQ(completeAtEnd, std::vector<bool>{true}) << "one end, with the page loaded";
    EXPECT_EQ(v->Browsing(), cbsIdle);
    EXPECT_TRUE(v->IsShowing(page));
    EXPECT_FALSE(v->IsRecordModified());
    EXPECT_TRUE(v->IsComplete());
    EXPECT_EQ(v->GetLocationName(), L"Stored page");
}

// The BlankURL setting is a file path; controls report it as a file: URL in
// either case and with escapes.
TEST(WebViewBlankPage, TheBlankPageIsKnownHoweverTheControlWritesIt)
{
    struct {
        const wchar_t* Reported;
        const wchar_t* Setting;
        bool Same;
    } cases[] = {
        {L"file:///C:/Program%20Files/Tomekeep/blank.htm", L"C:\\Program Files\\Tomekeep\\blank.htm", true},
        {L"FILE:///c:/program files/tomekeep/BLANK.HTM", L"C:\\Program Files\\Tomekeep\\blank.htm", true},
        {L"file://C:/Program Files/Tomekeep/blank.htm", L"C:\\Program Files\\Tomekeep\\blank.htm", true},
        {L"file:///C:/Tomekeep/caf%C3%A9/blank.htm", L"C:\\Tomekeep\\caf\u00e9\\blank.htm", true},
        {L"C:\\Program Files\\Tomekeep\\blank.htm", L"C:\\Program Files\\Tomekeep\\blank.htm", true},
        {L"file:///C:/Program%20Files/Tomekeep/blank.htm", L"file:///C:/Program Files/Tomekeep/blank.htm", true},
        {L"file://server/share/blank.htm", L"\\\\server\\share\\blank.htm", true},
        {L"about:blank", L"ABOUT:BLANK", true},
        {L"http://blank.example.com/", L"http://BLANK.example.com", true},
        {L"file:///C:/Program%20Files/Tomekeep/default.htm", L"C:\\Program Files\\Tomekeep\\blank.htm", false},
        {L"file:///D:/Program%20Files/Tomekeep/blank.htm", L"C:\\Program Files\\Tomekeep\\blank.htm", false},
        {L"http://host/blank.htm", L"C:\\Program Files\\Tomekeep\\blank.htm", false},
        {L"file:///C:/Tomekeep/blank.htm#part", L"C:\\Tomekeep\\blank.htm", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameBlankPage(c.Reported, c.Setting), c.Same) << c.Reported << L" / " << c.Setting;
}

TEST_P(WebViewGenerations, ClearingEndsWhenTheControlReportsTheBlankFileAsAFileURL)
{
    AppPreferences->SetString(psBlankURL, L"C:\\Program Files\\Tomekeep\\blank.htm");
    TWebView* v = ReadyView(IE4());
    TScriptedBrowser* b = Browser(v);
    v->Start();
    v->StartBrowsing();
    ASSERT_TRUE(v->Clearing());
    v->Navigate(L"http://host/next.htm");
    b->Play();
    EXPECT_FALSE(v->Clearing());
    EXPECT_TRUE(b->Called(IE4() ? L"Navigate2(http://host/next.htm,6,,,)" : L"Navigate(http://host/next.htm,6,,,)"));
    EXPECT_EQ(v->GetLocationURL(), L"http://host/next.htm");
    EXPECT_TRUE(v->IsReady());
}

// A clearing whose navigation fails does not leave the view clearing: the
// view still navigates, and when it is lent again (Start, StartBrowsing, as the
// web cache does) it clears and browses.
TEST_P(WebViewGenerations, AFailedClearingLeavesTheViewUsable)
{
    TWebView* v = ReadyView(IE4());
    TScriptedBrowser* b = Browser(v);
    b->FailNavigation = E_FAIL;
    EXPECT_THROW(v->Start(), Exception);
    EXPECT_FALSE(v->Clearing());
    b->FailNavigation = S_OK;
    b->ClearCalls();
    v->Start();
    v->StartBrowsing();
    EXPECT_TRUE(v->Clearing());
    EXPECT_EQ(b->CountCallsStarting(IE4() ? L"Navigate2(about:blank" : L"Navigate(about:blank"), 1);
    v->Navigate(L"http://host/again.htm");
    b->Play();
    EXPECT_FALSE(v->Clearing());
    EXPECT_EQ(v->GetLocationURL(), L"http://host/again.htm");
    EXPECT_TRUE(v->IsReady());
}

TEST_F(WebViewTest, IE3FirstNavigationEntersTheHistoryAndLaterOnesKeepTheirFlags)
{
    TWebView* v = NewView(false);
    TScriptedBrowser* b = Browser(v);
    b->ClearCalls();
    v->Navigate(L"http://host/one.htm");
    b->Play();
    v->Navigate(L"http://host/two.htm");
    b->Play();
    EXPECT_EQ(b->Calls(), (Strings{L"Navigate(http://host/one.htm,4,,,)", L"Navigate(http://host/two.htm,6,,,)"}));
    EXPECT_EQ(b->History(), Strings{L"http://host/one.htm"});

    // IE4 passes the flags unchanged.
    TWebView* w = NewView(true);
    Browser(w)->Play();
    Browser(w)->ClearCalls();
    w->Navigate(L"http://host/one.htm");
    EXPECT_EQ(Browser(w)->Calls(), Strings{L"Navigate2(http://host/one.htm,6,,,)"});
    EXPECT_TRUE(Browser(w)->History().empty());
}

// ---- Queries ----------------------------------------------------------------------------------------

TEST_P(WebViewGenerations, BusyAndLocationQueriesReadTheControlOnlyWhenItMakesSense)
{
    TWebView* v = NewView(IE4(), false);
    TScriptedBrowser* b = Browser(v);
    b->Play();
    b->ClearCalls();
    if (!IE4()) {
        // Never navigated: not busy, and the control is not asked.
        EXPECT_FALSE(v->IsBusy());
        EXPECT_EQ(b->CountCalls(L"get Busy(212)"), 0);
    }
    v->Navigate(L"http://host/page.htm");
    EXPECT_TRUE(v->IsBusy());
    EXPECT_EQ(b->CountCalls(L"get Busy(212)"), 1);
    // Still loading: the location is the target of the latest top-level navigation.
    b->LocationName = L"old name";
    EXPECT_FALSE(v->IsReady());
    EXPECT_EQ(v->GetLocationName(), L"http://host/page.htm");
    EXPECT_EQ(v->GetLocationURL(), L"http://host/page.htm");
    EXPECT_EQ(b->CountCallsStarting(L"get Location"), 0);
    b->Play();
    EXPECT_FALSE(v->IsBusy());
    b->LocationName = std::wstring(L"Tab\there\x01 and\r\nline \x263A");
    EXPECT_EQ(v->GetLocationName(), L"Tabhere and\r\nline ");
    EXPECT_EQ(v->GetLocationURL(), L"http://host/page.htm");
    EXPECT_TRUE(b->Called(L"get LocationName(210)"));
    EXPECT_TRUE(b->Called(L"get LocationURL(211)"));
    // A failing read gives the target address and never raises.
    b->FailProperties = E_FAIL;
    EXPECT_EQ(v->GetLocationName(), L"http://host/page.htm");
    EXPECT_EQ(v->GetLocationURL(), L"http://host/page.htm");
    EXPECT_THROW(v->IsBusy(), EOleSysError);
}

// ---- Offline handling ---------------------------------------------------------------------------------

TEST_F(WebViewTest, IE4StoredPagesForceTheBrowserOfflineUntilAnotherPageIsShown)
{
    HarnessGlobalOffline = true;
    TWebView* v = NewView(true);
    TScriptedBrowser* b = Browser(v);
    b->Play();
    // Browsing starts with the system's state.
    EXPECT_TRUE(b->Called(L"put Offline(550) True"));
    EXPECT_TRUE(b->Offline);

    HarnessGlobalOffline = false;
    TPage* stored = NewPage(L"http://host/stored.htm");
    stored->SetUpdateType(cUTStatic);
    TPage* live = NewPage(L"http://host/live.htm");
    b->ClearCalls();
    v->ShowPage(stored);
    EXPECT_TRUE(v->ExternalOffline());
    EXPECT_EQ(b->Calls().front(), L"put Offline(550) True");
    v->CheckForUpdates(); // forced offline: the system's state is not applied
    EXPECT_EQ(b->CountCallsStarting(L"put Offline"), 1);
    v->ShowPage(live);
    EXPECT_FALSE(v->ExternalOffline());
    EXPECT_TRUE(b->Called(L"put Offline(550) False"));
    EXPECT_FALSE(b->Offline);
    v->CheckForUpdates();
    EXPECT_EQ(b->CountCalls(L"put Offline(550) False"), 2);

    // Globally offline: leaving the stored page keeps the browser offline.
    v->ShowPage(stored);
    HarnessGlobalOffline = true;
    b->ClearCalls();
    v->ShowPage(live);
    EXPECT_EQ(b->CountCallsStarting(L"put Offline"), 0);
    EXPECT_TRUE(b->Offline);
}

// ---- New windows --------------------------------------------------------------------------------------

namespace {

// What the owner answers: the three new-window modes of the section view.
struct TNewWindowAnswer {
    const char* Name;
    bool GiveView;
    bool Cancel;
};

} // namespace

TEST_F(WebViewTest, IE4NewWindowHandsTheOwnersViewToTheBrowser)
{
    TWebView* v = ReadyView(true);
    TWebView* other = ReadyView(true, L"http://host/other.htm");
    TScriptedBrowser* b = Browser(v);
    IDispatch* otherIntf = other->GetControlInterface();
    const TNewWindowAnswer answers[] = {{"refuse", false, true}, {"browser's own", false, false}, {"own view", true, false}};
    for (const TNewWindowAnswer& a : answers) {
        SCOPED_TRACE(a.Name);
        int asked = 0;
        v->OnBrowseNewWindow = [&](TObject* Sender, TWebView*& NewView, bool& Cancel) {
            ++asked;
            EXPECT_EQ(Sender, v);
            EXPECT_EQ(NewView, nullptr);
            EXPECT_FALSE(Cancel);
            NewView = a.GiveView ? other : nullptr;
            Cancel = a.Cancel;
        };
        Browser(other)->ClearCalls();
        bool cancel = false;
        IDispatch* disp = b->FireNewWindow2(cancel);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(cancel, a.Cancel);
        EXPECT_EQ(disp, a.GiveView ? otherIntf : nullptr);
        EXPECT_EQ(Browser(other)->Called(L"put Visible(402) False"), a.GiveView);
        if (disp)
            disp->Release();
    }
    // Nobody asks: the arguments come back as they went.
    v->OnBrowseNewWindow = nullptr;
    bool cancel = true;
    IDispatch* disp = b->FireNewWindow2(cancel);
    EXPECT_TRUE(cancel);
    EXPECT_EQ(disp, nullptr);
    otherIntf->Release();
}

TEST_F(WebViewTest, IE3NewWindowNavigatesTheOwnersViewAndAnswersFramedRequestsItself)
{
    TWebView* v = ReadyView(false);
    TWebView* other = ReadyView(false, L"http://host/other.htm");
    TScriptedBrowser* b = Browser(v);
    int asked = 0;
    bool giveView = true;
    bool answer = true;
    v->OnBrowseNewWindow = [&](TObject*, TWebView*& NewView, bool& Cancel) {
        ++asked;
        NewView = giveView ? other : nullptr;
        Cancel = answer;
    };
    // NewWindow without a frame name: the owner's view navigates with the event's arguments.
    EXPECT_TRUE(b->FireNewWindow(L"http://host/popup.htm", 5, L""));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(Browser(other)->Called(L"Navigate(http://host/popup.htm,5,,,)"));
    // With a frame name it is answered Processed, without asking.
    EXPECT_TRUE(b->FireNewWindow(L"http://host/framed.htm", 0, L"side"));
    EXPECT_EQ(asked, 1);
    // FrameNewWindow asks whatever the frame name.
    giveView = false;
    answer = false;
    EXPECT_FALSE(b->FireFrameNewWindow(L"http://host/framed.htm", 0, L"side", true));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(Browser(other)->CountCallsStarting(L"Navigate("), 1);
    // Unassigned: Processed stays as it came.
    v->OnBrowseNewWindow = nullptr;
    EXPECT_TRUE(b->FireNewWindow(L"http://host/popup.htm", 0, L"", true));
    EXPECT_FALSE(b->FireNewWindow(L"http://host/popup.htm", 0, L"", false));
}

// ---- Scale ------------------------------------------------------------------------------------------

TEST(WebViewScale, LevelsGiveTheZoomValuesAndOutOfRangeLevelsAreReported)
{
    TraceSandbox sandbox;
    const int zoom[] = {64, 128, 256, 384, 512, 0};
    for (int level = 0; level <= 5; ++level)
        EXPECT_EQ(NormalizeScaleFactor(level), zoom[level]) << level;
    EXPECT_EQ(NormalizeScaleFactor(200), 0);
    EXPECT_EQ(NormalizeScaleFactor(-1), 0);
    // 5, 200 and -1 are reported; the table levels are not.
    std::wstring log = sandbox.ReadLog();
    size_t n = 0;
    for (size_t at = log.find(L"scale factor out of range"); at != std::wstring::npos;
         at = log.find(L"scale factor out of range", at + 1))
        ++n;
    EXPECT_EQ(n, 3u);
}

TEST_F(WebViewTest, ScaleFactorZoomsTheDocumentOnceTheViewIsReadyAndVisible)
{
    TWebView* v = ReadyView(true);
    TScriptedBrowser* b = Browser(v);
    ASSERT_NE(b->Document(), nullptr);
    const int values[] = {64, 128, 256, 384, 512};
    for (int k = 0; k < 5; ++k) {
        v->SetScaleFactor(values[k]);
        EXPECT_EQ(v->ScaleFactor(), values[k]);
        EXPECT_EQ(b->Document()->Zoom, k) << values[k];
    }
    EXPECT_TRUE(b->Called(L"Exec(19,2,3)"));
    EXPECT_FALSE(v->NeedsEnvironment());

    // A view browsing in the background keeps the environment for when it is shown.
    v->SetShowView(false);
    v->Navigate(L"http://host/next.htm");
    b->Play();
    EXPECT_TRUE(v->NeedsEnvironment());
    b->ClearCalls();
    v->SetScaleFactor(128);
    EXPECT_EQ(b->CountCallsStarting(L"Exec("), 0);
    EXPECT_TRUE(v->NeedsEnvironment());
    v->SetShowView(true);
    EXPECT_FALSE(v->NeedsEnvironment());
    EXPECT_EQ(b->Calls(), (Strings{L"get Document(203)", L"Exec(19,2,1)"}));

    // No document: the value is kept and nothing fails.
    b->SetDocument(false);
    v->SetScaleFactor(512);
    EXPECT_EQ(v->ScaleFactor(), 512);
}

TEST_F(WebViewTest, DocumentCommandsGoThroughTheDocumentsCommandTarget)
{
    TWebView* v = ReadyView(true);
    TScriptedBrowser* b = Browser(v);
    b->ClearCalls();
    v->ExecDocumentCommand(OLECMDID_PRINT, OLECMDEXECOPT_PROMPTUSER);
    v->ExecDocumentCommand(OLECMDID_COPY, OLECMDEXECOPT_DONTPROMPTUSER);
    b->Document()->StatusFlags[OLECMDID_COPY] = OLECMDF_SUPPORTED;
    OLECMD cmds[2] = {{OLECMDID_COPY, 0}, {OLECMDID_PRINT, 0}};
    v->QueryDocumentStatus(cmds, 2);
    EXPECT_EQ(cmds[0].cmdf, static_cast<DWORD>(OLECMDF_SUPPORTED));
    EXPECT_EQ(cmds[1].cmdf, static_cast<DWORD>(OLECMDF_SUPPORTED | OLECMDF_ENABLED));
    EXPECT_EQ(b->Calls(), (Strings{L"get Document(203)", L"Exec(6,1,)", L"get Document(203)", L"Exec(12,2,)",
                                   L"get Document(203)", L"QueryStatus(12,6)"}));
    b->Document()->ExecResult = E_FAIL;
    EXPECT_THROW(v->ExecDocumentCommand(OLECMDID_COPY, OLECMDEXECOPT_DONTPROMPTUSER), EOleSysError);
    b->SetDocument(false);
    EXPECT_EQ(v->DocumentCommandTarget(), nullptr);
    EXPECT_THROW(v->ExecDocumentCommand(OLECMDID_PRINT, OLECMDEXECOPT_DONTPROMPTUSER), EOleSysError);
}

// ---- Update check ------------------------------------------------------------------------------------------

namespace {

// A scratch file whose last-write time can be set.
struct TScratchFile {
    std::wstring Name;
    explicit TScratchFile(const std::wstring& Leaf) : Name(TestProgramFolder() + Leaf)
    {
        std::ofstream(ToAnsi(Name)) << "<html></html>";
    }
    ~TScratchFile() { DeleteFileW(Name.c_str()); }
    void SetWriteTime(const FILETIME& T)
    {
        HANDLE h = CreateFileW(Name.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        SetFileTime(h, nullptr, nullptr, &T);
        CloseHandle(h);
    }
};

FILETIME Shifted(FILETIME T, int64_t Seconds)
{
    ULARGE_INTEGER u;
    u.LowPart = T.dwLowDateTime;
    u.HighPart = T.dwHighDateTime;
    u.QuadPart += static_cast<uint64_t>(Seconds * 10000000);
    return FILETIME{u.LowPart, u.HighPart};
}

} // namespace

TEST_P(WebViewGenerations, UpdateCheckRefreshesAnIdleBrowserWhoseFileChanged)
{
    // One file per process: the two generations run as separate processes at once.
    TScratchFile file(L"webview_update_" + std::to_wstring(GetCurrentProcessId()) + L".htm");
    TWebView* v = ReadyView(IE4(), file.Name);
    TScriptedBrowser* b = Browser(v);
    FILETIME shown = v->LastUpdated();
    file.SetWriteTime(Shifted(shown, -60));
    v->CheckForUpdates();
    EXPECT_EQ(b->CountCalls(L"get_Busy"), 1);
    EXPECT_EQ(b->CountCallsStarting(L"Refresh2"), 0);
    // Newer, but the browser is busy: left alone.
    file.SetWriteTime(Shifted(shown, 60));
    b->Busy = true;
    v->CheckForUpdates();
    EXPECT_EQ(b->CountCallsStarting(L"Refresh2"), 0);
    b->Busy = false;
    v->CheckForUpdates();
    EXPECT_EQ(b->CountCalls(L"Refresh2(0)"), 1);
    // A source that is gone is never newer.
    DeleteFileW(file.Name.c_str());
    v->CheckForUpdates();
    EXPECT_EQ(b->CountCalls(L"Refresh2(0)"), 1);
}

// ---- Dump and destruction ----------------------------------------------------------------------------------

TEST_F(WebViewTest, DumpListsTheFieldsInOrder)
{
    TWebView* v = ReadyView(true);
    IVDump* dump = nullptr;
    ASSERT_TRUE(v->GetInterface(IID_IVDump, reinterpret_cast<void**>(&dump)));
    std::wstring text = dump->Dump(L"View: ");
    dump->Release();
    EXPECT_EQ(text.find(Format(L"View: TWebView(%p)\r\n", {static_cast<const void*>(v)})), 0u) << ToAnsi(text);
    const wchar_t* keys[] = {L"FIntf = ", L", [RefCnt =", L"FBrowsing = cbsIdle", L"FTargetURL = http://host/first.htm",
                             L"FWaitingToShow = False", L"FWaitingToBrowse = False", L"FWaitingToStart = False",
                             L"FHasBrowsed = True", L"FClearing = False", L"FWaitingURL = ", L"FScaleFactor = 0",
                             L"FShowView = True", L"FEnableLinkBack = ", L"FEnableLinkForward = ", L"FLastUpdated = ",
                             L"FNeedsEnvironment = False", L"FExternalOffline = False", L"FFramesPending = 0",
                             L"FBrowseRecord = TFrameRec(", L"FFixups = TVList(", L"FPending = TVList("};
    size_t at = 0;
    for (const wchar_t* k : keys) {
        size_t found = text.find(k, at);
        EXPECT_NE(found, std::wstring::npos) << ToAnsi(k);
        if (found != std::wstring::npos)
            at = found;
    }
    // The dump interface counts without ever freeing the view.
    EXPECT_TRUE(v->IsReady());
}

TEST_P(WebViewGenerations, DestroyingAViewLetsGoOfTheControl)
{
    TWebView* v = ReadyView(IE4());
    TScriptedBrowser* b = Browser(v);
    b->AddRef();
    b->ClearCalls();
    FreeView(v);
    EXPECT_EQ(b->SinkCount(), 0);
    EXPECT_FALSE(b->InPlaceActive());
    Strings expected = {L"Unadvise", L"InPlaceDeactivate", L"Close", L"SetClientSite(nil)"};
    EXPECT_EQ(b->Calls(), expected);
    EXPECT_EQ(b->RefCount(), 1);
    b->Release();
    EXPECT_TRUE(TScriptedBrowser::Instances().empty());
}

TEST_F(WebViewTest, AViewLoadingInTheBackgroundIsSentBehindItsSiblings)
{
    TWebView* shown = ReadyView(true);
    TWebView* hidden = ReadyView(true, L"http://host/other.htm");
    hidden->SetShowView(false);
    SetWindowPos(hidden->Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ASSERT_EQ(GetWindow(Parent->Handle(), GW_CHILD), hidden->Handle());
    hidden->Navigate(L"http://host/background.htm");
    Browser(hidden)->Play();
    EXPECT_EQ(GetWindow(Parent->Handle(), GW_CHILD), shown->Handle());
    EXPECT_EQ(GetWindow(shown->Handle(), GW_HWNDLAST), hidden->Handle());
}

// ---- The system's own controls -------------------------------------------------------------------------------

namespace {

class TSystemBrowserControl : public TOleControl {
public:
    bool FIE4Class = true;

protected:
    void InitControlData() override { FControlData = &WebBrowserControlData(FIE4Class); }
};

} // namespace

TEST(WebBrowserSystemClasses, CreateAndActivateInPlaceWithoutANavigation)
{
    TBrowserClassLock systemClasses; // not while the scripted server stands in for them
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    for (bool ie4 : {true, false}) {
        SCOPED_TRACE(ie4 ? "IE4 class" : "IE3 class");
        TWinControl* parent = VNew<TWinControl>(nullptr);
        parent->SetBounds(0, 0, 300, 200);
        parent->HandleNeeded();
        auto* control = new TSystemBrowserControl();
        control->FIE4Class = ie4;
        try {
            control->Create(nullptr);
        } catch (const Exception& E) {
            ADD_FAILURE() << ToAnsi(E.Message);
            delete control;
            delete parent;
            continue;
        }
        EXPECT_NE(control->OleObject(), nullptr);
        EXPECT_TRUE(control->EventsConnected());
        control->SetAlign(alClient);
        control->SetParent(parent);
        EXPECT_TRUE(control->InPlaceActive());
        HWND w = control->ControlWindow();
        EXPECT_TRUE(w && IsWindow(w));
        if (w) {
            EXPECT_TRUE(IsChild(control->Handle(), w));
        }
        delete control;
        delete parent;
    }
    OleUninitialize();
}

TEST_F(WebViewTest, QueuedEventsPlayFromTheMessageLoop)
{
    // As in whole-program runs: nothing is played by hand.
    ScriptedOptions().AutoPlay = true;
    TWebView* v = NewView(true);
    PumpMessages();
    EXPECT_FALSE(v->Clearing());
    v->ShowPage(NewPage(L"http://host/auto.htm"));
    EXPECT_EQ(v->Browsing(), cbsPageSeek);
    PumpMessages();
    EXPECT_EQ(v->Browsing(), cbsIdle);
    EXPECT_TRUE(v->IsComplete());
}

// ---- The scripted browser as an in-process server ----------------------------------------------------------------

TEST(ScriptedBrowserServer, GivesBothGenerationsThroughItsClassObject)
{
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    HMODULE dll = LoadLibraryW((TestProgramFolder() + L"ScriptedBrowser.dll").c_str());
    ASSERT_NE(dll, nullptr);
    using TGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using TCanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    auto getClassObject = reinterpret_cast<TGetClassObject>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    auto canUnloadNow = reinterpret_cast<TCanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
    ASSERT_TRUE(getClassObject && canUnloadNow);
    EXPECT_EQ(canUnloadNow(), S_OK);
    for (bool ie4 : {true, false}) {
        SCOPED_TRACE(ie4 ? "IE4" : "IE3");
        IClassFactory* factory = nullptr;
        ASSERT_EQ(getClassObject(ie4 ? CLSID_WebBrowserIE4 : CLSID_WebBrowserIE3, IID_IClassFactory,
                                 reinterpret_cast<void**>(&factory)),
                  S_OK);
        IOleObject* obj = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IOleObject, reinterpret_cast<void**>(&obj)), S_OK);
        factory->Release();
        EXPECT_EQ(canUnloadNow(), S_FALSE);
        IUnknown* intf = nullptr;
        EXPECT_EQ(SUCCEEDED(obj->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&intf))), ie4);
        if (intf)
            intf->Release();
        EXPECT_EQ(obj->QueryInterface(IID_IWebBrowser, reinterpret_cast<void**>(&intf)), S_OK);
        intf->Release();
        obj->Release();
    }
    IClassFactory* none = nullptr;
    EXPECT_EQ(getClassObject(CLSID_NULL, IID_IClassFactory, reinterpret_cast<void**>(&none)),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(canUnloadNow(), S_OK);
    FreeLibrary(dll);
    OleUninitialize();
}

INSTANTIATE_TEST_SUITE_P(Both, WebViewGenerations, testing::Values(true, false), GenerationName);
