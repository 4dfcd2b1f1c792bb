#include "engine/Subscription.h"
#include "classlib/ComRef.h"

#include "classlib/Forms.h"
#include "classlib/SysUtils.h"
#include "engine/InetUtility.h"
#include "foundation/SQATrace.h"

#include <wininet.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

const CLSID SubscriptionMgrCLSID = {0xABBE31D0, 0x6DAE, 0x11D0, {0xBE, 0xCA, 0x00, 0xC0, 0x4F, 0xD9, 0x40, 0xBE}};
const IID ISubscriptionMgrIID = {0x085FB2C0, 0x0DF8, 0x11D1, {0x8F, 0x4B, 0x00, 0xA0, 0xC9, 0x05, 0x41, 0x3F}};

const wchar_t* const UpdateTypeNames[SubscriptionUpdateTypeCount] = {
    L"cpuNone",      L"cpuDefault",   L"cpuStatic",       L"cpuWhenNeeded", L"cpuHourly",
    L"cpuTwiceDaily", L"cpuDaily",    L"cpuWeekly",       L"cpuTwiceMonthly", L"cpuMonthly",
    L"cpuQuarterly", L"cpuTwiceYearly", L"cpuYearly",     L"cpuFresh"};

const int32_t UpdateIntervalMinutes[SubscriptionUpdateTypeCount] = {
    -1, -1, 0, 0, 60, 720, 1440, 10080, 21600, 43200, 129600, 259200, 525600, 1};

TSubscriptionClockProc SubscriptionClockProc = GetSystemTimeAsFileTime;

V_CLASS_IMPL(ESubscription, Exception)
V_CLASS_IMPL(ESubscriptionRefresh, ESubscription)
V_CLASS_IMPL(TSubscription, TVObject)
V_CLASS_IMPL(TUrlMonCallBack, TBindStatusCallback)
V_CLASS_IMPL(TSubscriptionRefreshThread, TThread)

// The record as the 32-bit system lays it out (the 64-bit one has wider
// pointers and is sized by its own layout).
#ifndef _WIN64
static_assert(sizeof(SUBSCRIPTIONINFO) == 88);
static_assert(offsetof(SUBSCRIPTIONINFO, schedule) == 8);
static_assert(offsetof(SUBSCRIPTIONINFO, pTrigger) == 28);
static_assert(offsetof(SUBSCRIPTIONINFO, bNeedPassword) == 52);
static_assert(offsetof(SUBSCRIPTIONINFO, bstrUserName) == 60);
static_assert(offsetof(SUBSCRIPTIONINFO, dwMaxSizeKB) == 72);
static_assert(offsetof(SUBSCRIPTIONINFO, dwReserved) == 84);
#endif

namespace {

// The friendly name of a new subscription: this text followed by the site.
const wchar_t* const SFriendlyNamePrefix = L"Tomekeep: ";

// What every subscription asks of the manager (fUpdateFlags): schedule, web
// crawl, mail notification, maximum size, user, password, task flags, gleam,
// changes only, channel flags and type.
constexpr DWORD SubscriptionUpdateFlags = 0x8D1E;
constexpr DWORD SubscriptionWebcrawlerFlags = 0x12;
constexpr DWORD SubscriptionTaskFlags = 0x410;

// 100-ns units in a minute.
constexpr int64_t FileTimeMinute = 600000000;

// The refresh threads that exist, so that none outlives the program. Never
// freed: threads may end while the program's statics are going.
struct TRefreshThreads {
    std::mutex Lock;
    std::vector<TSubscriptionRefreshThread*> Threads;
};

TRefreshThreads& RefreshThreads()
{
    static auto* r = new TRefreshThreads;
    return *r;
}

std::once_flag ExitHookOnce;

void StopRefreshesAtExit() { StopSubscriptionRefreshes(); }

// The URL as the cache lookup uses it: without its bookmark.
std::wstring CacheKey(const std::wstring& URL)
{
    size_t hash = URL.rfind(L'#');
    return hash == std::wstring::npos ? URL : URL.substr(0, hash);
}

// Holds one counted reference and gives it back on every way out.
} // namespace

std::wstring UpdateTypeName(uint8_t UpdateType)
{
    if (UpdateType < SubscriptionUpdateTypeCount)
        return UpdateTypeNames[UpdateType];
    return Format(L"%d", {static_cast<int>(UpdateType)});
}

// ---- TSubscription ----------------------------------------------------------------

TSubscription::~TSubscription()
{
    CancelRefresh();
    FSite.clear();
}

void TSubscription::Create(const std::wstring& Site, uint8_t UpdateType)
{
    TVObject::Create();
    if (Site.empty())
        throw ESubscription(L"Attempt to create subscription on null site");
    FSite = Site;
    if (UpdateType <= 2)
        throw ESubscription(
            Format(L"Attempt to create subscription with invalid update type(%s)", {UpdateTypeName(UpdateType)}));
    FUpdateType = UpdateType;
    UpdateSubscription();
}

void TSubscription::SetUpdateType(uint8_t Value)
{
    if (Value == FUpdateType)
        return;
    if (Value <= 1)
        throw ESubscription(
            Format(L"Attempt to create subscription with invalid update type(%s)", {UpdateTypeName(Value)}));
    FUpdateType = Value;
    UpdateSubscription();
}

void TSubscription::UpdateSubscription()
{
    if (FUpdateType < 4 || FUpdateType > 12)
        return; // no subscription with the manager for these types

    SUBSCRIPTIONINFO info;
    std::memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(info);
    info.fUpdateFlags = SubscriptionUpdateFlags;
    info.schedule = FUpdateType <= 6 ? SUBSSCHED_DAILY : SUBSSCHED_WEEKLY;
    info.pTrigger = nullptr;
    info.dwRecurseLevels = 0;
    info.fWebcrawlerFlags = SubscriptionWebcrawlerFlags;
    info.bMailNotification = FALSE;
    info.bGleam = FALSE;
    info.bChangesOnly = FALSE;
    info.bNeedPassword = FALSE;
    info.fChannelFlags = 0;
    info.bstrUserName = nullptr;
    info.bstrPassword = nullptr;
    info.bstrFriendlyName = nullptr;
    info.dwMaxSizeKB = 0;
    info.subType = SUBSTYPE_URL;
    info.fTaskFlags = SubscriptionTaskFlags;
    info.dwReserved = 0;

    TComRef<ISubscriptionMgr> mgr;
    HRESULT hr = CoCreateInstance(SubscriptionMgrCLSID, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                  ISubscriptionMgrIID, reinterpret_cast<void**>(&mgr.P));
    if (FAILED(hr) || !mgr.P) {
        mgr.P = nullptr;
        throw ESubscription(L"Unable to create SubscriptionMgr object");
    }

    BOOL subscribed = FALSE;
    if (FAILED(mgr.P->IsSubscribed(FSite.c_str(), &subscribed)))
        throw ESubscription(L"Failed method IsSubscribed on object ISubscriptionMgr");
    if (subscribed) {
        // The existing subscription is read and left as it is.
        mgr.P->GetSubscriptionInfo(FSite.c_str(), &info);
        return;
    }
    std::wstring friendlyName = SFriendlyNamePrefix + FSite;
    hr = mgr.P->CreateSubscription(Application->Handle(), FSite.c_str(), friendlyName.c_str(), CREATESUBS_NOUI,
                                     SUBSTYPE_URL, &info);
    if (FAILED(hr))
        throw ESubscription(Format(L"Failed to create subscription on \"%s\"", {FSite}));
}

void TSubscription::Refresh(bool Flush)
{
    if (FRefreshThread || IsGlobalOffline())
        return;
    int32_t minutes = FUpdateType < SubscriptionUpdateTypeCount ? UpdateIntervalMinutes[FUpdateType] : -1;
    if (minutes < 0) {
        SQAUnexpected(L"TSubscription", L"Refresh", L"",
                      Format(L"Invalid update interval %s", {UpdateTypeName(FUpdateType)}));
        return;
    }
    if (minutes == 0)
        return;
    if (!IsStale(static_cast<int64_t>(minutes) * FileTimeMinute))
        return;
    if (Flush) {
        // The entry the stale test looked at; a failure leaves it for the browser.
        DeleteUrlCacheEntryA(ToAnsi(CacheKey(FSite)).c_str());
        return;
    }
    auto* thread = new TSubscriptionRefreshThread(this, FSite);
    FRefreshThread = thread;
    try {
        thread->Start();
    } catch (...) {
        FRefreshThread = nullptr;
        thread->OnTerminate = nullptr;
        thread->SetFreeOnTerminate(false);
        delete thread;
        throw;
    }
}

void TSubscription::CancelRefresh()
{
    TSubscriptionRefreshThread* thread = FRefreshThread;
    if (!thread)
        return;
    FRefreshThread = nullptr;
    // Detached: its end no longer reaches this subscription; its download stops
    // at the next progress notification, and it frees itself.
    thread->OnTerminate = nullptr;
    thread->Terminate();
}

void TSubscription::ThreadDone(TObject* Sender)
{
    if (Sender == FRefreshThread)
        FRefreshThread = nullptr;
}

bool TSubscription::IsStale(int64_t Interval)
{
    TUrlCacheInfo info(GetUrlCacheInfo(FSite));
    if (!info)
        return true;
    FILETIME now;
    SubscriptionClockProc(&now);
    ULARGE_INTEGER t;
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    uint64_t interval = Interval < 0 ? 0 : static_cast<uint64_t>(Interval);
    t.QuadPart = t.QuadPart > interval ? t.QuadPart - interval : 0;
    FILETIME threshold;
    threshold.dwLowDateTime = t.LowPart;
    threshold.dwHighDateTime = t.HighPart;
    return CompareFileTime(&threshold, &info->LastSyncTime) >= 0;
}

void TSubscription::GetDebugInfo(std::wstring& Text)
{
    TVObject::GetDebugInfo(Text);
    Text = SQAAppendLine(Text, Format(L"FSite = %s", {FSite}));
    Text += SQAIndentLine(Format(L"FUpdateType = %s", {UpdateTypeName(FUpdateType)}));
}

// ---- TUrlMonCallBack --------------------------------------------------------------

HRESULT STDMETHODCALLTYPE TUrlMonCallBack::OnProgress(ULONG, ULONG, ULONG, LPCWSTR)
{
    return FOwner && FOwner->Terminated() ? E_ABORT : S_OK;
}

// ---- TSubscriptionRefreshThread -----------------------------------------------------

TSubscriptionRefreshThread::TSubscriptionRefreshThread(TSubscription* Owner, const std::wstring& Site) : FSite(Site)
{
    SetFreeOnTerminate(true);
    SetPriority(tpLower);
    if (Owner)
        OnTerminate = [Owner](TObject* Sender) { Owner->ThreadDone(Sender); };
    Enlist();
}

TSubscriptionRefreshThread::~TSubscriptionRefreshThread()
{
    // Execute reads FSite: the thread has ended before the member goes (this
    // returns at once when the thread is freed after its end).
    Terminate();
    try {
        WaitFor();
    } catch (...) {
    }
    TRefreshThreads& r = RefreshThreads();
    std::lock_guard<std::mutex> g(r.Lock);
    r.Threads.erase(std::remove(r.Threads.begin(), r.Threads.end(), this), r.Threads.end());
}

void TSubscriptionRefreshThread::Enlist()
{
    std::call_once(ExitHookOnce, [] { std::atexit(StopRefreshesAtExit); });
    TRefreshThreads& r = RefreshThreads();
    std::lock_guard<std::mutex> g(r.Lock);
    r.Threads.push_back(this);
}

void TSubscriptionRefreshThread::Execute()
{
    try {
        // UrlMon needs COM on the calling thread.
        HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        {
            TComRef<TUrlMonCallBack> callback;
            callback.P = new TUrlMonCallBack(this);
            callback.P->AddRef();
            char cacheFile[MAX_PATH] = {};
            std::string site = ToAnsi(FSite);
            // A failed or aborted download leaves the entry as it was; the next
            // refresh tries again.
            URLDownloadToCacheFileA(nullptr, site.c_str(), cacheFile, MAX_PATH, 0, callback.P);
        }
        if (SUCCEEDED(co))
            CoUninitialize();
    } catch (...) {
        // The refresh is best effort: nothing reaches the user.
    }
}

// ---- Stopping the refresh threads -----------------------------------------------------

void StopSubscriptionRefreshes()
{
    TRefreshThreads& r = RefreshThreads();
    {
        // All of them first, so that their downloads stop side by side.
        std::lock_guard<std::mutex> g(r.Lock);
        for (TSubscriptionRefreshThread* t : r.Threads)
            t->Terminate();
    }
    if (GetCurrentThreadId() != MainThreadID)
        return; // their ends need the GUI thread
    for (;;) {
        TSubscriptionRefreshThread* t = nullptr;
        {
            std::lock_guard<std::mutex> g(r.Lock);
            if (r.Threads.empty())
                break;
            t = r.Threads.front();
        }
        // Not freed by itself any more: waited for here (its end-of-run event,
        // and those of the others, run meanwhile), then freed.
        t->Terminate();
        t->SetFreeOnTerminate(false);
        if (t->Started())
            t->WaitFor();
        delete t;
    }
}

int SubscriptionRefreshThreadCount()
{
    TRefreshThreads& r = RefreshThreads();
    std::lock_guard<std::mutex> g(r.Lock);
    return static_cast<int>(r.Threads.size());
}
