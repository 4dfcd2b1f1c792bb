// Page update types: the effective type, the transition table (old active type,
// new effective type, live or not, subscription or not, captured or not), the
// threads of a page and its frames, the title stamp, restoring offline, and
// copies of pages.
#include "CaptureFixture.h"

#include "engine/InetUtility.h"
#include "foundation/SQATrace.h"

#include <gmock/gmock.h>

using namespace capture_test;
using testing::HasSubstr;

namespace {

std::string Narrow(const std::wstring& S) { return ToAnsi(S); }

// The offline state as the system would answer it.
DWORD OfflineState = 0;
BOOL WINAPI ScriptedQuery(HINTERNET, DWORD Option, LPVOID Buffer, LPDWORD Size)
{
    if (Option != INTERNET_OPTION_CONNECTED_STATE || !Buffer || !Size || *Size < sizeof(DWORD))
        return FALSE;
    *static_cast<DWORD*>(Buffer) = OfflineState;
    return TRUE;
}

class UpdateTypes : public CaptureEnvironment {
protected:
    void SetUp() override
    {
        CaptureEnvironment::SetUp();
        // Captures started here fail at once: the pages are not there.
        Live = Server.Url("/t/page.htm");
        Paths.push_back("/t/page.htm");
    }
    void TearDown() override
    {
        GlobalOfflineQueryProc = InternetQueryOptionA;
        CaptureEnvironment::TearDown();
    }

    // The messages of the reports shown since the last call.
    std::vector<std::wstring> TakeReports()
    {
        std::vector<std::wstring> r;
        for (const TCapturedBox& b : Sandbox.Boxes())
            r.push_back(b.Text);
        Sandbox.ClearBoxes();
        return r;
    }

    std::wstring Live;
};

// ---- Effective type ------------------------------------------------------------------------------

TEST_F(UpdateTypes, EffectiveTypeFollowsSectionDocumentAndSetting)
{
    struct {
        uint8_t Page, Section, Doc;
        int Setting; // -1: never set
        uint8_t Effective;
    } cases[] = {
        {cUTStatic, cUTDaily, cUTWeekly, -1, cUTStatic},
        {cUTDefault, cUTDaily, cUTWeekly, -1, cUTDaily},
        {cUTDefault, cUTDefault, cUTWeekly, -1, cUTWeekly},
        {cUTDefault, cUTDefault, cUTDefault, -1, cUTFresh},
        {cUTDefault, cUTDefault, cUTDefault, cUTHourly, cUTHourly},
        {cUTDefault, cUTNone, cUTWeekly, -1, cUTNone},
    };
    for (const auto& c : cases) {
        AppPreferences->SetInteger(psUpdateType, c.Setting < 0 ? cUTFresh : c.Setting);
        Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
        doc->SetUpdateType(c.Doc);
        TSection* s = doc->AddSection();
        s->SetUpdateType(c.Section);
        TPage* p = s->AddPage();
        p->SetUpdateType(c.Page);
        auto* frame = static_cast<TSubPage*>(p->AddChild());
        EXPECT_EQ(p->EffectiveUpdateType(), c.Effective) << int(c.Page) << "/" << int(c.Section) << "/" << int(c.Doc);
        EXPECT_EQ(frame->EffectiveUpdateType(), c.Effective) << "a frame follows its page";
        p->SetActiveUpdateType(cUTWeekly);
        EXPECT_EQ(frame->ActiveUpdateType(), cUTWeekly);
    }
    AppPreferences->SetInteger(psUpdateType, cUTHourly);
    Owned<TPage> orphan = Make<TPage>();
    orphan->SetUpdateType(cUTDefault);
    EXPECT_EQ(orphan->EffectiveUpdateType(), cUTHourly) << "a page without a section takes the setting";
}

// ---- The transition table ------------------------------------------------------------------------

TEST_F(UpdateTypes, TransitionTable)
{
    enum Ref { Http, Https, Caps, Local, Empty };
    struct Case {
        uint8_t Old, New;
        Ref Reference;
        bool WithSubscription, Captured;
        // Expected:
        const wchar_t* Report; // a part of the report's text, or nil for none
        int Subscription;      // its type afterwards, 0 for none
        bool Capturing;
        uint8_t Active;
    };
    const wchar_t* none = nullptr;
    const wchar_t* illegal = L"Illegal Update Type: cpuDefault";
    const wchar_t* exists = L"FSubscription already exists";
    const wchar_t* expects = L"Page Expects subscription but active type is default or none";
    const wchar_t* broken = L"data structure error: UpdatePolicy = cpuDefault";
    const Case cases[] = {
        // old 0
        {0, 0, Http, false, false, none, 0, false, 0},
        {0, 1, Http, false, false, illegal, 0, false, 1},
        {0, 2, Http, false, false, none, 0, true, 2},
        {0, 2, Http, false, true, none, 0, false, 2},
        {0, 6, Http, false, false, none, 6, false, 6},
        {0, 6, Https, false, false, none, 6, false, 6},
        {0, 2, Caps, false, false, none, 0, true, 2},
        // old 2
        {2, 0, Http, true, false, exists, 13, false, 0},
        {2, 1, Http, true, false, exists, 13, false, 1},
        {2, 2, Http, false, false, none, 0, false, 2},
        {2, 6, Http, false, false, none, 13, false, 13},
        // old 3 to 13
        {6, 0, Http, true, false, expects, 13, false, 0},
        {6, 1, Http, true, false, expects, 13, false, 1},
        {6, 2, Http, true, false, none, 0, true, 2},
        {6, 2, Http, true, true, none, 0, false, 2},
        {6, 9, Http, true, false, none, 9, false, 9},
        {13, 6, Http, false, false, none, 6, false, 6},
        {3, 12, Http, false, false, none, 12, false, 12},
        // old 1: only the report
        {1, 6, Http, false, false, broken, 0, false, 6},
        // not live
        {0, 2, Local, false, false, none, 0, false, 2},
        {0, 6, Empty, false, false, none, 0, false, 6},
        {2, 6, Local, false, true, none, 0, false, 6},
        {6, 9, Local, true, false, none, 0, false, 9},
        {13, 2, Empty, true, false, none, 0, false, 2},
        {2, 0, Local, true, false, none, 13, false, 0},
    };
    for (const Case& c : cases) {
        std::string what = std::to_string(c.Old) + " -> " + std::to_string(c.New) + " ref " +
                           std::to_string(c.Reference) + (c.WithSubscription ? " sub" : "") +
                           (c.Captured ? " captured" : "");
        // The new type comes from the setting (a page without a section), so that
        // even the type 1 can be the effective one.
        Owned<TPage> p = Make<TPage>();
        if (c.WithSubscription) {
            p->SetDocReference(Live);
            p->SetUpdateType(cUTFresh); // from 0: a subscription of type 13
            ASSERT_NE(p->Subscription(), nullptr) << what;
        }
        // Own type cUTDefault, with no reference: no transition acts.
        p->SetDocReference(L"");
        p->SetActiveUpdateType(cUTNone);
        p->SetUpdateType(cUTDefault);
        AppPreferences->SetInteger(psUpdateType, c.New);
        std::wstring refs[] = {Live, Server.Url("/t/page.htm"), L"HTTP://127.0.0.1:" + std::to_wstring(Server.Port()) +
                                                                   L"/t/page.htm",
                               L"C:\\pages\\page.htm", L""};
        refs[Https] = L"https://127.0.0.1:1/t/page.htm";
        p->SetDocReference(refs[c.Reference]);
        if (c.Captured)
            p->SetCapturedURL(L"http://127.0.0.1:1/t/captured.htm");
        p->SetActiveUpdateType(c.Old);
        TakeReports();

        p->UpdateTypeChanged();

        std::vector<std::wstring> reports = TakeReports();
        if (c.Report) {
            ASSERT_EQ(reports.size(), 1u) << what;
            EXPECT_THAT(Narrow(reports[0]), HasSubstr(Narrow(c.Report))) << what;
            EXPECT_THAT(Narrow(reports[0]), HasSubstr("TSubPage::UpdateTypeChanged")) << what;
        } else {
            EXPECT_TRUE(reports.empty()) << what << ": " << (reports.empty() ? "" : Narrow(reports[0]));
        }
        EXPECT_EQ(p->Subscription() ? p->Subscription()->UpdateType() : 0, c.Subscription) << what;
        EXPECT_EQ(p->IsCapturing(), c.Capturing) << what;
        EXPECT_EQ(p->ActiveUpdateType(), c.Active) << what;
        // The own type stays, unless the stored state was dropped (Fresh then).
        bool dropped = c.Old == 2 && c.New >= 3 && c.Reference <= Caps;
        EXPECT_EQ(p->UpdateType(), dropped ? cUTFresh : cUTDefault) << what;
        if (p->Subscription() && c.Reference <= Caps) {
            EXPECT_EQ(p->Subscription()->Site(), p->DocReference()) << what;
        }
        AppPreferences->SetInteger(psUpdateType, cUTFresh);
    }
    // The 6 -> 9 case keeps its object and only changes its type.
    Owned<TPage> p = Make<TPage>();
    p->SetDocReference(Live);
    p->SetUpdateType(cUTDaily);
    TSubscription* kept = p->Subscription();
    ASSERT_NE(kept, nullptr);
    p->SetUpdateType(cUTMonthly);
    EXPECT_EQ(p->Subscription(), kept);
    EXPECT_EQ(kept->UpdateType(), cUTMonthly);
    EXPECT_TRUE(Sandbox.Boxes().empty());
}

TEST_F(UpdateTypes, PageAndFramesGetOneCaptureThreadEach)
{
    Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
    TPage* p = doc->AddSection()->AddPage();
    std::wstring caps = L"HTTP://127.0.0.1:" + std::to_wstring(Server.Port()) + L"/t/page.htm";
    p->SetDocReference(caps);
    auto* a = static_cast<TSubPage*>(p->AddChild());
    a->SetDocReference(caps);
    auto* b = static_cast<TSubPage*>(p->AddChild());
    b->SetDocReference(L"C:\\pages\\local.htm");
    p->SetUpdateType(cUTStatic);
    // A frame's reference decides only whether its own transition acts; every
    // uncaptured subpage of a stored page gets a thread.
    EXPECT_TRUE(p->IsCapturing());
    EXPECT_TRUE(a->IsCapturing());
    EXPECT_TRUE(b->IsCapturing());
    EXPECT_EQ(CaptureThreadCount(), 3);
    EXPECT_TRUE(p->TitleStamped());
    p->StartCapture();
    EXPECT_EQ(CaptureThreadCount(), 3) << "a second Store while they run starts none";
    ASSERT_TRUE(PumpUntil([&] { return !p->IsCapturing() && !a->IsCapturing() && !b->IsCapturing(); }));
    EXPECT_FALSE(p->IsCaptured()) << "the page is not there";

    // Stored, then live: the page drops its stored state and every live subpage
    // subscribes with the type Fresh.
    p->SetUpdateType(cUTDaily);
    EXPECT_EQ(p->UpdateType(), cUTFresh);
    EXPECT_EQ(p->ActiveUpdateType(), cUTFresh);
    EXPECT_FALSE(p->TitleStamped());
    ASSERT_NE(p->Subscription(), nullptr);
    EXPECT_EQ(p->Subscription()->UpdateType(), cUTFresh);
    ASSERT_NE(a->Subscription(), nullptr);
    EXPECT_EQ(a->Subscription()->UpdateType(), cUTFresh);
    EXPECT_EQ(b->Subscription(), nullptr) << "a local frame never subscribes";
}

// ---- The title stamp -----------------------------------------------------------------------------

TEST_F(UpdateTypes, StripStampRemovesOnlyTheCapturesStamp)
{
    const std::wstring stamp = TitleStampText(SYSTEMTIME{2004, 3, 1, 9, 14, 7, 5, 0});
    const std::wstring pm = TitleStampText(SYSTEMTIME{2004, 11, 2, 30, 23, 59, 59, 0});
    struct {
        std::wstring Title, Stripped;
    } cases[] = {
        {L"News" + stamp, L"News"},
        {L"News" + pm, L"News"},
        {L"ab" + stamp, L"ab"},
        {L"a" + stamp, L"a"},
        {stamp.substr(1), stamp.substr(1)},         // nothing before the stamp
        {L"News" + stamp + stamp, L"News" + stamp}, // one stamp at a time
        {L"me@home", L"me@home"},
        {L"a@b", L"a@b"},
        {L"ab @x", L"ab @x"},
        {L"Meet @ 10:30", L"Meet @ 10:30"},
        {L"Price @ 5", L"Price @ 5"},
        {L"News @ ", L"News @ "},
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StripTitleStamp(c.Title), c.Stripped) << Narrow(c.Title);
        Owned<TPage> p = Make<TPage>();
        p->SetDocTitle(c.Title);
        p->StripStamp();
        EXPECT_EQ(p->DocTitle(), c.Stripped) << Narrow(c.Title);
    }
}

// ---- Restoring ---------------------------------------------------------------------------------------

TEST_F(UpdateTypes, OfflineRestoreNeedsEveryCopyInTheCache)
{
    Route("/t/a.htm", "<p>a</p>");
    Route("/t/f.htm", "<p>f</p>");
    wchar_t file[MAX_PATH];
    ASSERT_EQ(URLDownloadToCacheFileW(nullptr, Server.Url("/t/f.htm").c_str(), file, MAX_PATH, 0, nullptr), S_OK);
    GlobalOfflineQueryProc = ScriptedQuery;

    Owned<TPage> p = Make<TPage>();
    p->SetDocReference(L"C:\\copies\\a.htm");
    p->SetCapturedURL(Server.Url("/t/a.htm"));
    auto* frame = static_cast<TSubPage*>(p->AddChild());
    frame->SetDocReference(Server.Url("/t/f.htm"));
    EXPECT_FALSE(p->CanRestore()) << "not stored";
    p->SetActiveUpdateType(cUTStatic);
    OfflineState = 0;
    EXPECT_TRUE(p->CanRestore());
    OfflineState = INTERNET_STATE_DISCONNECTED_BY_USER;
    EXPECT_FALSE(p->CanRestore()) << "the page's own address is not cached, though its frame is";
    ASSERT_EQ(URLDownloadToCacheFileW(nullptr, Server.Url("/t/a.htm").c_str(), file, MAX_PATH, 0, nullptr), S_OK);
    EXPECT_TRUE(p->CanRestore());
    frame->SetDocReference(L"C:\\copies\\f.htm");
    frame->SetCapturedURL(Server.Url("/t/missing.htm"));
    EXPECT_FALSE(p->CanRestore()) << "a captured frame counts by its captured address";

    // Restore acts only on a stored page.
    p->SetActiveUpdateType(cUTFresh);
    p->Restore();
    EXPECT_TRUE(p->IsCaptured());
    EXPECT_FALSE(p->IsCapturing());
}

// ---- Documents and sections ---------------------------------------------------------------------

// The tree as it comes back from its file: every page with active type 0.
Owned<TNotebookDoc> Reloaded(TNotebookDoc* Doc)
{
    TMemoryStream file;
    Doc->SaveToStream(&file);
    file.SetPosition(0);
    TNotebookObj* root = TNotebookObj::LoadFromStream(TNotebookDoc::StaticClass(), &file);
    EXPECT_TRUE(root->Is<TNotebookDoc>());
    return Owned<TNotebookDoc>(static_cast<TNotebookDoc*>(root));
}

// A page of the stored type, with the reference set after the type so that no
// transition acts before the tree is reloaded.
TPage* StoredPage(TSection* S, uint8_t Type, const std::wstring& Ref)
{
    TPage* p = S->AddPage();
    p->SetUpdateType(Type);
    p->SetDocReference(Ref);
    return p;
}

size_t Occurrences(const std::wstring& Text, const std::wstring& Part)
{
    size_t n = 0;
    for (size_t at = Text.find(Part); at != std::wstring::npos; at = Text.find(Part, at + 1))
        ++n;
    return n;
}

// Without a subscription manager (every machine without the browser's) the
// first daily page fails; the pages after it still get their transition, and
// each failure is logged.
TEST_F(UpdateTypes, UpdateAllPagesGoesOnAfterAFailingPage)
{
    Owned<TNotebookDoc> source = Make<TNotebookDoc>();
    TSection* s1 = source->AddSection();
    StoredPage(s1, cUTDaily, Live);
    StoredPage(s1, cUTWhenNeeded, Live);
    TSection* s2 = source->AddSection();
    StoredPage(s2, cUTWeekly, Live);
    StoredPage(s2, cUTStatic, Live);
    Owned<TNotebookDoc> doc = Reloaded(source.get());
    Fake.Revoke();
    Sandbox.DeleteLog();

    EXPECT_NO_THROW(doc->UpdateAllPages());
    TSection* r1 = static_cast<TSection*>(doc->Child(0));
    TSection* r2 = static_cast<TSection*>(doc->Child(1));
    EXPECT_EQ(r1->Page(0)->Subscription(), nullptr);
    ASSERT_NE(r1->Page(1)->Subscription(), nullptr) << "the page after the failing one";
    EXPECT_EQ(r1->Page(1)->ActiveUpdateType(), cUTWhenNeeded);
    EXPECT_EQ(r2->Page(0)->Subscription(), nullptr);
    EXPECT_TRUE(r2->Page(1)->IsCapturing() || r2->Page(1)->ActiveUpdateType() == cUTStatic)
        << "the stored page of the next section started its capture";
    EXPECT_EQ(r2->Page(1)->ActiveUpdateType(), cUTStatic);
    EXPECT_EQ(Occurrences(Sandbox.ReadLog(), L"Unable to create SubscriptionMgr object"), 2u);
    EXPECT_TRUE(Sandbox.Boxes().empty());

    // A copy of a page whose subscription cannot be made still stands.
    Owned<TPage> copy = Make<TPage>();
    EXPECT_NO_THROW(copy->Assign(r1->Page(0)));
    EXPECT_EQ(copy->DocReference(), Live);
    EXPECT_EQ(copy->Subscription(), nullptr);
}

// A stored type outside the table (the file holds any byte) makes no
// subscription and is logged once when read or set, never at a refresh.
TEST_F(UpdateTypes, UnknownUpdateTypeGetsNoSubscription)
{
    Owned<TNotebookDoc> source = Make<TNotebookDoc>();
    TSection* s = source->AddSection();
    StoredPage(s, 200, Live);
    TSection* inherits = source->AddSection();
    inherits->SetUpdateType(201);
    StoredPage(inherits, cUTDefault, Live);
    Sandbox.DeleteLog();
    Owned<TNotebookDoc> doc = Reloaded(source.get());
    doc->UpdateAllPages();
    TPage* p = static_cast<TSection*>(doc->Child(0))->Page(0);
    TPage* q = static_cast<TSection*>(doc->Child(1))->Page(0);
    for (TPage* page : {p, q}) {
        EXPECT_EQ(page->Subscription(), nullptr);
        EXPECT_FALSE(page->IsCapturing());
        EXPECT_EQ(page->ActiveUpdateType(), cUTNone);
        for (int k = 0; k < 3; ++k) {
            page->Refresh(false);
            page->Refresh(true);
        }
    }
    EXPECT_TRUE(Sandbox.Boxes().empty()) << "no box at a refresh";
    std::wstring log = Sandbox.ReadLog();
    EXPECT_EQ(Occurrences(log, L"Unknown update type 200"), 1u) << ToAnsi(log);
    EXPECT_EQ(Occurrences(log, L"Unknown update type 201"), 1u);

    // Set on a live daily page: its subscription goes; a known type brings one back.
    TPage* daily = static_cast<TSection*>(doc->Child(0))->AddPage();
    daily->SetDocReference(Live);
    daily->SetUpdateType(cUTDaily);
    ASSERT_NE(daily->Subscription(), nullptr);
    Sandbox.DeleteLog();
    daily->SetUpdateType(250);
    EXPECT_EQ(daily->Subscription(), nullptr);
    EXPECT_EQ(daily->ActiveUpdateType(), cUTNone);
    daily->Refresh(false);
    EXPECT_TRUE(Sandbox.Boxes().empty());
    EXPECT_EQ(Occurrences(Sandbox.ReadLog(), L"Unknown update type 250"), 1u);
    daily->SetUpdateType(cUTWeekly);
    EXPECT_NE(daily->Subscription(), nullptr);
    EXPECT_EQ(daily->ActiveUpdateType(), cUTWeekly);
}

// ---- Copies -------------------------------------------------------------------------------------------

TEST_F(UpdateTypes, CopiesAreNeverCapturedAndHaveNoSubscription)
{
    Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
    TSection* s = doc->AddSection();
    TPage* src = s->AddPage();
    src->SetDocReference(Live);
    src->SetUpdateType(cUTDaily);
    ASSERT_NE(src->Subscription(), nullptr);
    src->SetDocTitle(L"Source");

    // A captured page's copy shows the same local file.
    TPage* stored = s->AddPage();
    stored->SetDocReference(L"C:\\copies\\x.htm");
    stored->SetCapturedURL(Live);
    stored->SetActiveUpdateType(cUTStatic);
    Owned<TPage> copy = Make<TPage>();
    copy->Assign(stored);
    EXPECT_EQ(copy->DocReference(), L"C:\\copies\\x.htm");
    EXPECT_FALSE(copy->IsCaptured());
    EXPECT_EQ(copy->Subscription(), nullptr);

    // A page that captures, copied over: its capture is detached at once.
    TPage* capturing = s->AddPage();
    capturing->SetDocReference(Live);
    capturing->SetUpdateType(cUTStatic);
    ASSERT_TRUE(capturing->IsCapturing());
    capturing->Assign(stored);
    EXPECT_FALSE(capturing->IsCapturing());
    EXPECT_TRUE(PumpUntil([] { return CaptureThreadCount() == 0; }));
    EXPECT_FALSE(capturing->IsCaptured());
    EXPECT_EQ(capturing->DocReference(), L"C:\\copies\\x.htm");

    // AssignFrom runs the transition and lets its errors through.
    Owned<TPage> view = Make<TPage>();
    view->AssignFrom(src);
    EXPECT_EQ(view->DocTitle(), L"Source");
    EXPECT_EQ(view->UpdateType(), cUTDaily);
    EXPECT_EQ(view->ActiveUpdateType(), cUTDaily);
    ASSERT_NE(view->Subscription(), nullptr) << "6 -> 6 on a live page without one makes one";
    EXPECT_NE(view->Subscription(), src->Subscription());
    Fake.Revoke();
    Owned<TPage> failing = Make<TPage>();
    try {
        failing->AssignFrom(src);
        ADD_FAILURE() << "the subscription cannot be made without the manager";
    } catch (const ESubscription& E) {
        EXPECT_THAT(Narrow(E.Message), HasSubstr("SubscriptionMgr"));
    }
    EXPECT_EQ(failing->Subscription(), nullptr);

    // The dump names the subscription.
    std::wstring text;
    src->GetDebugInfo(text);
    EXPECT_THAT(Narrow(text), HasSubstr("FSubscription = "));
    EXPECT_THAT(Narrow(text), testing::Not(HasSubstr("FSubscription = Nil")));
    copy->GetDebugInfo(text);
    EXPECT_THAT(Narrow(text), HasSubstr("FSubscription = Nil"));
}

} // namespace
