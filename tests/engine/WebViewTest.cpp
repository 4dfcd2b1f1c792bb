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

bool Contains(const Strings& List, const std::wstring& S) { return std::find(List.begin(), List.end(), S) != List.end(); }

int IndexOf(const Strings& List, const std::wstring& S)
{
    auto it = std::find(List.begin(), List.end(), S);
    return it == List.end() ? -1 : static_cast<int>(it - List.begin());
}

std::set<int> AssignedRows(const TWebView* V)
{
    std::set<int> rows;
    for (int r = 0; r < WebViewEventCount; ++r)
        if (V->EventAssigned(r))
            rows.insert(r);
    return rows;
}

VARIANT Str(const std::wstring& S)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(S.data(), static_cast<UINT>(S.size()));
    return v;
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

INSTANTIATE_TEST_SUITE_P(Both, WebViewGenerations, testing::Values(true, false), GenerationName);
