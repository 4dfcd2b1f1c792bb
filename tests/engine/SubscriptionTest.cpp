// Subscriptions: the record and the calls given to the subscription manager (a
// scripted stand-in), the stale test against a fixed clock, refreshes that
// download into or delete from the URL cache of pages on a loopback server,
// cancelling, and the refresh threads' end at shut-down.
#include "classlib/Forms.h"
#include "classlib/SysUtils.h"
#include "engine/InetUtility.h"
#include "engine/Subscription.h"
#include "support/FakeSubscriptionMgr.h"
#include "support/HttpServer.h"
#include "support/PumpUntil.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int64_t Minute = 600000000; // in 100-ns units

std::string PageBody()
{
    std::string s = "<html><head><title>Subscribed</title></head><body>\r\n";
    for (int i = 0; i < 600; ++i)
        s += "<p>line " + std::to_string(i) + " of the subscribed page</p>\r\n";
    return s + "</body></html>\r\n";
}

// The clock of the stale test, fixed by the tests.
FILETIME FixedNow{};
void WINAPI FixedClock(LPFILETIME Now) { *Now = FixedNow; }

FILETIME Plus(const FILETIME& T, int64_t Delta)
{
    ULARGE_INTEGER u{{T.dwLowDateTime, T.dwHighDateTime}};
    u.QuadPart += Delta;
    return FILETIME{u.LowPart, u.HighPart};
}

// The offline state as the system would answer it.
DWORD OfflineState = 0;
BOOL WINAPI ScriptedQuery(HINTERNET, DWORD Option, LPVOID Buffer, LPDWORD Size)
{
    if (Option != INTERNET_OPTION_CONNECTED_STATE || !Buffer || !Size || *Size < sizeof(DWORD))
        return FALSE;
    *static_cast<DWORD*>(Buffer) = OfflineState;
    return TRUE;
}

// Owns one subscription; releases it unless the test has.
struct Held {
    TSubscription* Obj = nullptr;
    explicit Held(TSubscription* S) : Obj(S) {}
    ~Held() { Free(); }
    void Free()
    {
        if (Obj)
            Obj->Release();
        Obj = nullptr;
    }
    TSubscription* operator->() const { return Obj; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// A subscription whose type can be put where the setters never let it.
class TRawSubscription : public TSubscription {
public:
    void ForceType(uint8_t T) { FUpdateType = T; }
    TSubscriptionRefreshThread* Thread() const { return FRefreshThread; }
};

std::wstring MessageOf(const std::function<void()>& F)
{
    try {
        F();
    } catch (const ESubscription& E) {
        return E.Message;
    } catch (const Exception& E) {
        return L"other exception: " + E.Message;
    }
    return L"no exception";
}

// Aborted downloads leave their cache files behind without entries: remove those
// whose names begin with Prefix from the cache folders.
class SubscriptionTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        Application->Handle();
        ASSERT_TRUE(Fake.Register());
        Server.AddRoute("/page.htm", {200, {{"Content-Type", "text/html"}}, Body});
        ASSERT_TRUE(Server.Start());
        // The slow routes trickle their body; named after the port, so that the
        // files of this run's aborted downloads can be found.
        Prefix = "tksub" + std::to_string(Server.Port());
        HttpRoute slow{200, {{"Content-Type", "text/html"}}, Body};
        slow.ChunkSize = 512;
        slow.ChunkDelayMs = 200;
        for (const char* n : {"a", "b"})
            Server.AddRoute(SlowPath(n), slow);
        Page = Server.Url("/page.htm");
    }
    void TearDown() override
    {
        StopSubscriptionRefreshes();
        EXPECT_EQ(0, SubscriptionRefreshThreadCount());
        SubscriptionClockProc = GetSystemTimeAsFileTime;
        GlobalOfflineQueryProc = InternetQueryOptionA;
        Fake.Revoke();
        Server.Stop();
        // Cache entries persist in the prefix: remove every one these tests may make.
        for (const std::string& p : {std::string("/page.htm"), SlowPath("a"), SlowPath("b")})
            DeleteUrlCacheEntryW(Server.Url(p).c_str());
        DeleteAbortedCacheFiles(Server, FromAnsi(Prefix));
        CoUninitialize();
    }

    std::string SlowPath(const char* Name) const { return "/" + Prefix + Name + ".htm"; }

    // Downloads the page into the cache and answers its LastSyncTime.
    FILETIME CachePage()
    {
        wchar_t file[MAX_PATH] = {};
        EXPECT_EQ(S_OK, URLDownloadToCacheFileW(nullptr, Page.c_str(), file, MAX_PATH, 0, nullptr));
        TUrlCacheInfo info(GetUrlCacheInfo(Page));
        EXPECT_NE(nullptr, info);
        return info ? info->LastSyncTime : FILETIME{};
    }

    // Waits until the server has begun to send the body of that path.
    bool BodyStarted(const std::string& Path)
    {
        return PumpUntil([&] {
            for (const HttpRequest& r : Server.Requests())
                if (r.Path == Path && r.BodyBytesSent > 0)
                    return true;
            return false;
        });
    }

    TraceSandbox Sandbox;
    FakeSubscriptionMgr Fake;
    HttpServer Server;
    const std::string Body = PageBody();
    std::string Prefix;
    std::wstring Page;
};

// ---- The subscription manager ---------------------------------------------------------

// Types 4 to 12 subscribe a site the manager does not have: IsSubscribed, then
// CreateSubscription without user interface, the application window as owner,
// the product's friendly name and the record, byte for byte.
TEST_F(SubscriptionTest, SubscribesWithTheRecordForEachScheduledType)
{
    const std::wstring site = L"http://127.0.0.1/news/index.htm";
    for (uint8_t type = 4; type <= 12; ++type) {
        SCOPED_TRACE(UpdateTypeName(type));
        Fake.ClearCalls();
        Fake.Subscribed.clear();
        Held sub(VNew<TSubscription>(site, type));
        EXPECT_EQ(type, sub->UpdateType());
        EXPECT_EQ(site, sub->Site());

        ASSERT_EQ((std::vector<std::string>{"IsSubscribed", "CreateSubscription"}), Fake.CallNames());
        EXPECT_EQ(site, Fake.Calls()[0].URL);
        const FakeSubscriptionCall& c = Fake.Calls()[1];
        EXPECT_EQ(site, c.URL);
        EXPECT_EQ(Application->Handle(), c.Window);
        EXPECT_EQ(L"Tomekeep: " + site, c.FriendlyName);
        EXPECT_EQ(4u, c.Flags); // CREATESUBS_NOUI
        EXPECT_EQ(0, c.SubsType); // SUBSTYPE_URL
        ASSERT_TRUE(c.HasInfo);

        SUBSCRIPTIONINFO r = c.Info;
        EXPECT_EQ(sizeof(SUBSCRIPTIONINFO), r.cbSize);
        EXPECT_EQ(0x8D1Eu, r.fUpdateFlags);
        EXPECT_EQ(type <= 6 ? 1 : 2, r.schedule); // SUBSSCHED_DAILY, SUBSSCHED_WEEKLY
        EXPECT_EQ(nullptr, r.pTrigger);
        EXPECT_EQ(0u, r.dwRecurseLevels);
        EXPECT_EQ(0x12u, r.fWebcrawlerFlags);
        EXPECT_FALSE(r.bMailNotification);
        EXPECT_FALSE(r.bGleam);
        EXPECT_FALSE(r.bChangesOnly);
        EXPECT_FALSE(r.bNeedPassword);
        EXPECT_EQ(0u, r.fChannelFlags);
        EXPECT_EQ(nullptr, r.bstrUserName);
        EXPECT_EQ(nullptr, r.bstrPassword);
        EXPECT_EQ(nullptr, r.bstrFriendlyName);
        EXPECT_EQ(0u, r.dwMaxSizeKB);
        EXPECT_EQ(0, r.subType);
        EXPECT_EQ(0x410u, r.fTaskFlags);
        EXPECT_EQ(0u, r.dwReserved);
        // Every other byte (the group cookie, any padding) is zero.
        r.cbSize = r.fUpdateFlags = r.fWebcrawlerFlags = r.fTaskFlags = 0;
        r.schedule = SUBSSCHED_AUTO;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
        for (size_t i = 0; i < sizeof(r); ++i)
            ASSERT_EQ(0, bytes[i]) << "byte " << i;

        EXPECT_EQ(0, Fake.LiveObjects()) << "the manager was not released";
        EXPECT_EQ(1u, Fake.Subscribed.count(site));
    }
#ifndef _WIN64
    EXPECT_EQ(88u, sizeof(SUBSCRIPTIONINFO));
#endif
}

// A site the manager has is read, not subscribed again and not changed; a
// changed type asks again; the same type asks nothing.
TEST_F(SubscriptionTest, SubscribedSiteIsLeftAsItIs)
{
    const std::wstring site = L"http://127.0.0.1/weekly.htm";
    Fake.Subscribed.insert(site);
    Held sub(VNew<TSubscription>(site, 9));
    ASSERT_EQ((std::vector<std::string>{"IsSubscribed", "GetSubscriptionInfo"}), Fake.CallNames());
    const FakeSubscriptionCall& c = Fake.Calls()[1];
    EXPECT_EQ(site, c.URL);
    ASSERT_TRUE(c.HasInfo);
    EXPECT_EQ(sizeof(SUBSCRIPTIONINFO), c.Info.cbSize); // the filled record is the buffer
    EXPECT_EQ(SUBSSCHED_WEEKLY, c.Info.schedule);

    Fake.ClearCalls();
    sub->SetUpdateType(9);
    EXPECT_TRUE(Fake.Calls().empty());
    sub->SetUpdateType(6);
    EXPECT_EQ(6, sub->UpdateType());
    EXPECT_EQ((std::vector<std::string>{"IsSubscribed", "GetSubscriptionInfo"}), Fake.CallNames());
    EXPECT_EQ(2, Fake.InstancesCreated());
    EXPECT_EQ(0, Fake.LiveObjects());
}

// Types 2, 3 and 13 never reach the manager; a change to a scheduled type does;
// a change to 0 or 1 is refused and changes nothing.
TEST_F(SubscriptionTest, OnlyScheduledTypesTalkToTheManager)
{
    Held when(VNew<TSubscription>(Page, 3));
    Held fresh(VNew<TSubscription>(Page, 13));
    fresh->SetUpdateType(3);
    fresh->SetUpdateType(2); // accepted by the setter
    EXPECT_EQ(2, fresh->UpdateType());
    fresh->SetUpdateType(13);
    EXPECT_EQ(0, Fake.InstancesCreated());

    for (uint8_t bad : {0, 1}) {
        EXPECT_EQ(Format(L"Attempt to create subscription with invalid update type(%s)", {UpdateTypeNames[bad]}),
                  MessageOf([&] { fresh->SetUpdateType(bad); }));
        EXPECT_EQ(13, fresh->UpdateType());
    }
    fresh->SetUpdateType(4);
    EXPECT_EQ((std::vector<std::string>{"IsSubscribed", "CreateSubscription"}), Fake.CallNames());
}

TEST_F(SubscriptionTest, CreationFailures)
{
    struct Case {
        const wchar_t* Name;
        std::wstring Site;
        uint8_t Type;
        HRESULT Factory, IsSubscribed, Create;
        std::wstring Message;
        std::vector<std::string> Calls;
    };
    const std::wstring site = L"http://127.0.0.1/x.htm";
    const Case cases[] = {
        {L"null site", L"", 6, S_OK, S_OK, S_OK, L"Attempt to create subscription on null site", {}},
        {L"none", site, 0, S_OK, S_OK, S_OK, L"Attempt to create subscription with invalid update type(cpuNone)", {}},
        {L"default", site, 1, S_OK, S_OK, S_OK,
         L"Attempt to create subscription with invalid update type(cpuDefault)", {}},
        {L"static", site, 2, S_OK, S_OK, S_OK,
         L"Attempt to create subscription with invalid update type(cpuStatic)", {}},
        {L"no manager", site, 6, REGDB_E_CLASSNOTREG, S_OK, S_OK, L"Unable to create SubscriptionMgr object", {}},
        {L"IsSubscribed fails", site, 7, S_OK, E_FAIL, S_OK,
         L"Failed method IsSubscribed on object ISubscriptionMgr", {"IsSubscribed"}},
        {L"CreateSubscription fails", site, 12, S_OK, S_OK, E_ACCESSDENIED,
         L"Failed to create subscription on \"" + site + L"\"", {"IsSubscribed", "CreateSubscription"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Fake.ClearCalls();
        Fake.CreateInstanceResult = c.Factory;
        Fake.IsSubscribedResult = c.IsSubscribed;
        Fake.CreateResult = c.Create;
        EXPECT_EQ(c.Message, MessageOf([&] { VNew<TSubscription>(c.Site, c.Type)->Release(); }));
        EXPECT_EQ(c.Calls, Fake.CallNames());
        EXPECT_EQ(0, Fake.LiveObjects()) << "the manager was not released";
    }
    EXPECT_TRUE(Fake.Subscribed.empty());
}

// The system's own manager, where there is none (Wine): the scheduled types fail
// with the stated error, the others work.
TEST_F(SubscriptionTest, WithoutTheSystemsManager)
{
    Fake.Revoke();
    IUnknown* real = nullptr;
    HRESULT hr = CoCreateInstance(SubscriptionMgrCLSID, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                  IID_IUnknown, reinterpret_cast<void**>(&real));
    if (SUCCEEDED(hr)) {
        real->Release();
        GTEST_SKIP() << "the system has a subscription manager: it is not to be given test subscriptions";
    }
    EXPECT_EQ(L"Unable to create SubscriptionMgr object", MessageOf([&] { VNew<TSubscription>(Page, 6)->Release(); }));
    Held sub(VNew<TSubscription>(Page, 13));
    EXPECT_EQ(L"Unable to create SubscriptionMgr object", MessageOf([&] { sub->SetUpdateType(8); }));
    EXPECT_EQ(8, sub->UpdateType()); // stored before the manager is asked
    sub->SetUpdateType(13);
    sub->Refresh(false);
    EXPECT_TRUE(PumpUntil([&] { return !sub->IsRefreshing(); }));
    EXPECT_TRUE(IsUrlCached(Page));
}

TEST_F(SubscriptionTest, DebugInfoAndDump)
{
    Held sub(VNew<TSubscription>(Page, 7));
    std::wstring info;
    sub->GetDebugInfo(info);
    EXPECT_EQ(L"FSite = " + Page + L"\r\nFUpdateType = cpuWeekly\r\n", info);
    std::wstring dump = sub->Dump(L"FSubscription = ");
    EXPECT_NE(std::wstring::npos, dump.find(L"FSubscription = TSubscription(")) << dump;
    EXPECT_NE(std::wstring::npos, dump.find(L"FSite = " + Page)) << dump;
    EXPECT_NE(std::wstring::npos, dump.find(L"FUpdateType = cpuWeekly")) << dump;
    EXPECT_EQ(L"cpuFresh", UpdateTypeName(13));
    EXPECT_EQ(L"14", UpdateTypeName(14));
}

// ---- The stale test and the refresh -----------------------------------------------------

// Against a fixed clock: an entry is stale from the moment it is as old as the
// interval; no entry is stale at once; the bookmark is not part of the lookup.
TEST_F(SubscriptionTest, StaleAgainstAFixedClock)
{
    SubscriptionClockProc = FixedClock;
    Held plain(VNew<TSubscription>(Page, 13));
    FixedNow = FILETIME{};
    EXPECT_TRUE(plain->IsStale(Minute));

    const FILETIME synced = CachePage();
    Held withMark(VNew<TSubscription>(Page + L"#part", 13));
    struct Case {
        int64_t Interval, Age;
        bool Stale;
    };
    const int64_t year = 525600 * Minute; // beyond 32 bits
    for (const Case& c : {Case{Minute, 0, false}, Case{Minute, Minute - 1, false}, Case{Minute, Minute, true},
                          Case{Minute, 2 * Minute, true}, Case{Minute, -Minute, false},
                          Case{year, year - 1, false}, Case{year, year, true}}) {
        SCOPED_TRACE(testing::Message() << "interval " << c.Interval << ", age " << c.Age);
        FixedNow = Plus(synced, c.Age);
        EXPECT_EQ(c.Stale, plain->IsStale(c.Interval));
        EXPECT_EQ(c.Stale, withMark->IsStale(c.Interval));
    }
}

// Refresh with flush deletes a stale entry and starts no thread; a fresh entry
// stays. The type's interval decides (yearly: 525600 minutes, 64-bit).
TEST_F(SubscriptionTest, FlushDeletesOnlyAStaleEntry)
{
    SubscriptionClockProc = FixedClock;
    struct Case {
        uint8_t Type;
        int64_t Age;
        bool Deleted;
    };
    for (const Case& c : {Case{13, Minute - 1, false}, Case{13, Minute, true}, Case{4, 59 * Minute, false},
                          Case{4, 60 * Minute, true}, Case{12, 525599 * Minute, false},
                          Case{12, 525600 * Minute, true}}) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.Type) << ", age " << c.Age);
        FixedNow = Plus(CachePage(), c.Age);
        Held sub(VNew<TSubscription>(Page, c.Type));
        size_t requests = Server.Requests().size();
        sub->Refresh(true);
        EXPECT_FALSE(sub->IsRefreshing());
        EXPECT_EQ(0, SubscriptionRefreshThreadCount());
        EXPECT_EQ(!c.Deleted, IsUrlCached(Page));
        EXPECT_EQ(requests, Server.Requests().size());
    }
}

// Refresh without flush downloads a stale (here: missing) page into the cache on
// a refresh thread; a second Refresh meanwhile does nothing; once fresh, nothing.
TEST_F(SubscriptionTest, RefreshDownloadsAStalePageIntoTheCache)
{
    ASSERT_FALSE(IsUrlCached(Page));
    Held sub(VNew<TSubscription>(Page, 13));
    sub->Refresh(false);
    EXPECT_TRUE(sub->IsRefreshing());
    sub->Refresh(false);
    sub->Refresh(true);
    ASSERT_TRUE(PumpUntil([&] { return !sub->IsRefreshing() && SubscriptionRefreshThreadCount() == 0; }));

    EXPECT_EQ(1u, Server.RequestCount("/page.htm"));
    TUrlCacheInfo info(GetUrlCacheInfo(Page));
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(Body.size(), info->dwSizeLow);

    sub->Refresh(false); // fresh by the real clock
    sub->Refresh(true);
    EXPECT_FALSE(sub->IsRefreshing());
    EXPECT_TRUE(IsUrlCached(Page));
    EXPECT_EQ(1u, Server.RequestCount("/page.htm"));
}

// Offline, for a type that never refreshes, and for an invalid interval (which
// is reported) Refresh does nothing, with or without flush.
TEST_F(SubscriptionTest, RefreshThatDoesNothing)
{
    SubscriptionClockProc = FixedClock;
    FixedNow = Plus(CachePage(), 1000 * Minute);
    Held fresh(VNew<TSubscription>(Page, 13));
    Held when(VNew<TSubscription>(Page, 3));
    Held raw(VNew<TRawSubscription>(Page, 13));
    static_cast<TRawSubscription*>(raw.Obj)->ForceType(1);

    GlobalOfflineQueryProc = ScriptedQuery;
    for (DWORD state : {DWORD(INTERNET_STATE_DISCONNECTED), DWORD(INTERNET_STATE_DISCONNECTED_BY_USER)}) {
        OfflineState = state;
        fresh->Refresh(true);
        fresh->Refresh(false);
    }
    EXPECT_FALSE(fresh->IsRefreshing());
    OfflineState = INTERNET_STATE_CONNECTED;
    when->Refresh(true);
    when->Refresh(false);
    EXPECT_FALSE(when->IsRefreshing());
    EXPECT_TRUE(Sandbox.Boxes().empty());

    raw->Refresh(true);
    raw->Refresh(false);
    EXPECT_FALSE(raw->IsRefreshing());
    std::vector<TCapturedBox> boxes = Sandbox.Boxes();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_NE(std::wstring::npos, boxes[0].Text.find(L"TSubscription")) << boxes[0].Text;
    EXPECT_NE(std::wstring::npos, boxes[0].Text.find(L"Refresh")) << boxes[0].Text;
    EXPECT_NE(std::wstring::npos, boxes[0].Text.find(L"Invalid update interval cpuDefault")) << boxes[0].Text;

    EXPECT_EQ(0, SubscriptionRefreshThreadCount());
    EXPECT_TRUE(IsUrlCached(Page));
    EXPECT_EQ(1u, Server.Requests().size()); // only CachePage's
}

// ---- Cancelling and the end of the threads ---------------------------------------------------

// A cancelled refresh lets go at once; its thread ends at the download's next
// progress notification and its end no longer reaches the subscription, which
// may meanwhile refresh again. Destroying a subscription cancels its refresh.
TEST_F(SubscriptionTest, CancelledRefreshEndsPromptlyAndIsDetached)
{
    const std::wstring site = Server.Url(SlowPath("a"));
    Held sub(VNew<TRawSubscription>(site, 13));
    sub->Refresh(false);
    ASSERT_TRUE(BodyStarted(SlowPath("a")));

    TSubscriptionRefreshThread* first = static_cast<TRawSubscription*>(sub.Obj)->Thread();
    ASSERT_NE(nullptr, first);
    EXPECT_TRUE(first->OnTerminate);
    sub->CancelRefresh();
    EXPECT_FALSE(sub->IsRefreshing());
    // Still there (its end runs on this thread, which has not pumped since).
    EXPECT_TRUE(first->Terminated());
    EXPECT_FALSE(first->OnTerminate) << "not detached";
    EXPECT_TRUE(first->FreeOnTerminate());
    sub->Refresh(false); // still stale: a new thread
    EXPECT_TRUE(sub->IsRefreshing());
    EXPECT_EQ(2, SubscriptionRefreshThreadCount());
    auto start = Clock::now();
    ASSERT_TRUE(PumpUntil([] { return SubscriptionRefreshThreadCount() == 1; }));
    EXPECT_LT(Clock::now() - start, 1500ms);
    EXPECT_TRUE(sub->IsRefreshing()) << "the cancelled thread's end reached the subscription";

    ASSERT_TRUE(PumpUntil([&] { return Server.RequestCount(SlowPath("a")) == 2; }));
    sub.Free();
    start = Clock::now();
    ASSERT_TRUE(PumpUntil([] { return SubscriptionRefreshThreadCount() == 0; }));
    EXPECT_LT(Clock::now() - start, 1500ms);

    EXPECT_FALSE(IsUrlCached(site));
    for (const HttpRequest& r : Server.Requests())
        EXPECT_FALSE(r.Completed) << r.Path;
}

// Stopping the refreshes (as at program exit) ends every thread, detached or not,
// and waits for it; an attached one's end reaches its subscription.
TEST_F(SubscriptionTest, StopWaitsForEveryRefreshThread)
{
    Held kept(VNew<TSubscription>(Server.Url(SlowPath("a")), 13));
    Held gone(VNew<TSubscription>(Server.Url(SlowPath("b")), 13));
    kept->Refresh(false);
    gone->Refresh(false);
    ASSERT_TRUE(BodyStarted(SlowPath("a")));
    ASSERT_TRUE(BodyStarted(SlowPath("b")));
    gone.Free();
    ASSERT_EQ(2, SubscriptionRefreshThreadCount());

    auto start = Clock::now();
    StopSubscriptionRefreshes();
    EXPECT_LT(Clock::now() - start, 1500ms);
    EXPECT_EQ(0, SubscriptionRefreshThreadCount());
    EXPECT_FALSE(kept->IsRefreshing());
    for (const HttpRequest& r : Server.Requests())
        EXPECT_FALSE(r.Completed) << r.Path;

    // Nothing left behind: a new refresh works as before.
    kept->Refresh(false);
    EXPECT_TRUE(kept->IsRefreshing());
    kept->CancelRefresh();
}

// ---- Program exit -----------------------------------------------------------------------

// Set in the child process that SubscriptionExit.ProgramEndsWithARefreshRunning starts.
const wchar_t* const ChildUrlVar = L"TK_SUBSCRIPTION_CHILD_URL";
const wchar_t* const ChildReportVar = L"TK_SUBSCRIPTION_CHILD_REPORT";

std::wstring EnvVar(const wchar_t* Name)
{
    wchar_t buf[1024];
    DWORD n = GetEnvironmentVariableW(Name, buf, 1024);
    return n > 0 && n < 1024 ? std::wstring(buf, n) : std::wstring();
}

// Runs after the unit's own exit handler (registered later): notes how many
// refresh threads are left.
void ReportThreadsAtExit()
{
    std::wstring file = EnvVar(ChildReportVar);
    if (FILE* f = _wfopen(file.c_str(), L"w")) {
        fprintf(f, "threads at exit: %d\n", SubscriptionRefreshThreadCount());
        fclose(f);
    }
}

// The child: leaves a running refresh (and its subscription) to the program's end.
TEST(SubscriptionExit, Child)
{
    std::wstring url = EnvVar(ChildUrlVar);
    if (url.empty())
        GTEST_SKIP() << "runs only as the child of ProgramEndsWithARefreshRunning";
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    std::atexit(ReportThreadsAtExit);
    TSubscription* sub = VNew<TSubscription>(url, 13);
    sub->Refresh(false);
    ASSERT_TRUE(sub->IsRefreshing());
    Sleep(500); // the body has begun to trickle
}

// No refresh thread outlives the program: at exit the running one is stopped and
// waited for, and the program ends promptly and cleanly.
TEST(SubscriptionExit, ProgramEndsWithARefreshRunning)
{
    if (!EnvVar(ChildUrlVar).empty())
        GTEST_SKIP();
    HttpServer server;
    ASSERT_TRUE(server.Start());
    const std::string path = "/tksubexit" + std::to_string(server.Port()) + ".htm";
    HttpRoute slow{200, {{"Content-Type", "text/html"}}, PageBody()};
    slow.ChunkSize = 512;
    slow.ChunkDelayMs = 200;
    server.AddRoute(path, slow);
    const std::wstring url = server.Url(path);
    const std::wstring report = TestProgramFolder() + L"subscription_exit_" + std::to_wstring(server.Port()) + L".txt";
    DeleteFileW(report.c_str());

    wchar_t exe[MAX_PATH];
    ASSERT_NE(0u, GetModuleFileNameW(nullptr, exe, MAX_PATH));
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_filter=SubscriptionExit.Child";
    SetEnvironmentVariableW(ChildUrlVar, url.c_str());
    SetEnvironmentVariableW(ChildReportVar, report.c_str());
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(ChildUrlVar, nullptr);
    SetEnvironmentVariableW(ChildReportVar, nullptr);
    ASSERT_TRUE(ok);
    DWORD wait = WaitForSingleObject(pi.hProcess, 20000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    if (wait != WAIT_OBJECT_0)
        TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(WAIT_OBJECT_0, wait) << "the child did not end";
    EXPECT_EQ(0u, code);

    std::string text(64, '\0');
    if (FILE* f = _wfopen(report.c_str(), L"r")) {
        text.resize(fread(text.data(), 1, text.size(), f));
        fclose(f);
    } else {
        text.clear();
    }
    EXPECT_EQ("threads at exit: 0\n", text);
    ASSERT_EQ(1u, server.RequestCount(path));
    EXPECT_FALSE(server.Requests()[0].Completed) << "the download ran to its end instead of stopping";
    server.Stop();
    DeleteUrlCacheEntryW(url.c_str());
    DeleteAbortedCacheFiles(server, L"tksubexit" + std::to_wstring(server.Port()));
    DeleteFileW(report.c_str());
}

} // namespace
