// The URL-cache, offline-state and URL-cracking routines, and the download
// callback base, against UrlMon downloads from a loopback server.
#include "engine/InetUtility.h"
#include "engine/UrlMonUtility.h"
#include "support/HttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// A page big enough to arrive in more than one read.
std::string PageBody()
{
    std::string s = "<html><head><title>Cached</title></head><body>\r\n";
    for (int i = 0; i < 400; ++i)
        s += "<p>line " + std::to_string(i) + " of the cached page</p>\r\n";
    return s + "</body></html>\r\n";
}

// Holds one counted reference to a callback for the length of a test.
template <class T> struct Held {
    T* Obj;
    Held() : Obj(new T()) { Obj->AddRef(); }
    ~Held() { Obj->Release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// Records the progress status codes; answers S_OK or, when asked, E_ABORT.
class TRecordingCallback : public TBindStatusCallback {
public:
    std::vector<ULONG> Statuses;
    bool AbortOnProgress = false; // answer E_ABORT from the first progress notification
    bool AbortOnStart = false;    // abort through the binding handed to OnStartBinding ...
    ULONG AbortAtStatus = 0;      // ... at the first progress notification of this status
    IBinding* Binding = nullptr;
    HRESULT AbortResult = S_FALSE;
    HRESULT StopResult = S_OK;
    bool Stopped = false;

    HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD dwReserved, IBinding* pib) override
    {
        if (AbortOnStart && pib) {
            Binding = pib;
            Binding->AddRef();
        }
        return TBindStatusCallback::OnStartBinding(dwReserved, pib);
    }
    HRESULT STDMETHODCALLTYPE OnProgress(ULONG, ULONG, ULONG ulStatusCode, LPCWSTR) override
    {
        Statuses.push_back(ulStatusCode);
        if (Binding && ulStatusCode == AbortAtStatus) {
            AbortResult = Binding->Abort();
            Binding->Release();
            Binding = nullptr;
        }
        return AbortOnProgress ? E_ABORT : S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT hresult, LPCWSTR) override
    {
        Stopped = true;
        StopResult = hresult;
        if (Binding) {
            Binding->Release();
            Binding = nullptr;
        }
        return S_OK;
    }
};

class InetCache : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        Server.AddRoute("/page.htm", {200, {{"Content-Type", "text/html"}}, Body});
        // Slow: the response waits and then trickles, so an abort meets it unfinished.
        HttpRoute slow{200, {{"Content-Type", "text/html"}}, Body};
        slow.DelayMs = 300;
        slow.ChunkSize = 512;
        slow.ChunkDelayMs = 200;
        ASSERT_TRUE(Server.Start());
        // Named after the port, so that this run's leftovers can be told apart.
        SlowPath = "/slow" + std::to_string(Server.Port()) + ".htm";
        Server.AddRoute(SlowPath, slow);
        Page = Server.Url("/page.htm");
    }
    void TearDown() override
    {
        Server.Stop();
        // Entries persist in the prefix: remove every one these tests may have made.
        for (const std::string& p : {std::string("/page.htm"), SlowPath, std::string("/missing.htm"),
                                     std::string("/doc.txt"), std::string("/q?x=1")})
            DeleteUrlCacheEntryW(Server.Url(p).c_str());
        DeleteAbortedCacheFiles(Server, L"slow" + std::to_wstring(Server.Port()));
        CoUninitialize();
    }
    HRESULT Download(const std::wstring& URL, IBindStatusCallback* Callback)
    {
        wchar_t file[MAX_PATH] = {};
        return URLDownloadToCacheFileW(nullptr, URL.c_str(), file, MAX_PATH, 0, Callback);
    }

    // Wine's UrlMon leaves the cache files of aborted downloads behind without
    // entries; remove those of the slow route from the cache folders.
    const std::string Body = PageBody();
    std::string SlowPath;
    HttpServer Server;
    std::wstring Page;
};

TEST_F(InetCache, DownloadedEntryIsFoundWithAndWithoutBookmark)
{
    EXPECT_FALSE(IsUrlCached(Page));
    Held<TRecordingCallback> cb;
    ASSERT_EQ(S_OK, Download(Page, cb.Obj));
    EXPECT_EQ(1, cb.Obj->RefCount()) << "UrlMon kept a reference to the callback";
    EXPECT_FALSE(cb.Obj->Statuses.empty());

    auto reqs = Server.Requests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ("GET", reqs[0].Method);
    EXPECT_EQ("/page.htm", reqs[0].Path);
    EXPECT_EQ("127.0.0.1:" + std::to_string(Server.Port()), reqs[0].Header("host"));
    EXPECT_TRUE(reqs[0].Completed);

    EXPECT_TRUE(IsUrlCached(Page));
    EXPECT_TRUE(IsUrlCached(Page + L"#section")); // the bookmark is cut off
    EXPECT_FALSE(IsUrlCached(Server.Url("/missing.htm")));

    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    for (const std::wstring& url : {Page, Page + L"#section"}) {
        TUrlCacheInfo info(GetUrlCacheInfo(url));
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(Body.size(), info->dwSizeLow);
        ULARGE_INTEGER sync{{info->LastSyncTime.dwLowDateTime, info->LastSyncTime.dwHighDateTime}};
        ULARGE_INTEGER n{{now.dwLowDateTime, now.dwHighDateTime}};
        const ULONGLONG tenMinutes = 10ull * 60 * 10000000;
        EXPECT_LT(n.QuadPart - sync.QuadPart + tenMinutes, 2 * tenMinutes) << "LastSyncTime is not about now";
    }
    // The allocating lookup itself takes the URL as given.
    EXPECT_EQ(nullptr, TUrlCacheInfo(AllocUrlCacheEntryInfo(Page + L"#section")));
    EXPECT_EQ(nullptr, TUrlCacheInfo(GetUrlCacheInfo(Server.Url("/missing.htm"))));

    // The caller's buffer: too small reports the size, then the call succeeds.
    DWORD size = 0;
    EXPECT_FALSE(QueryUrlCacheEntryInfo(Page, nullptr, size));
    ASSERT_GE(size, sizeof(INTERNET_CACHE_ENTRY_INFOA));
    std::vector<BYTE> buf(size);
    auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buf.data());
    EXPECT_TRUE(QueryUrlCacheEntryInfo(Page, entry, size));
    EXPECT_EQ(Body.size(), entry->dwSizeLow);
}

TEST_F(InetCache, CacheStreamReadsTheDownloadedBytes)
{
    ASSERT_EQ(S_OK, Download(Page, nullptr));

    INTERNET_CACHE_ENTRY_INFOA* raw = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(1);
    HANDLE h = OpenUrlCacheStream(Page, false, raw);
    TUrlCacheInfo info(raw);
    ASSERT_NE(nullptr, h);
    ASSERT_NE(nullptr, info);
    ASSERT_EQ(Body.size(), info->dwSizeLow);

    // One read of the whole entry from its start, as the capture does.
    std::string data(info->dwSizeLow + 1, '\0');
    DWORD len = static_cast<DWORD>(data.size());
    ASSERT_TRUE(ReadUrlCacheEntryStream(h, 0, data.data(), &len, 0));
    data.resize(len);
    EXPECT_EQ(Body, data);
    EXPECT_TRUE(UnlockUrlCacheEntryStream(h, 0));

    // The stream is opened for the URL unchanged: with a bookmark there is no entry.
    for (const std::wstring& url : {Page + L"#section", Server.Url("/missing.htm")}) {
        raw = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(1);
        HANDLE none = OpenUrlCacheStream(url, false, raw);
        EXPECT_EQ(nullptr, none);
        EXPECT_EQ(nullptr, raw);
        if (none)
            UnlockUrlCacheEntryStream(none, 0);
        FreeUrlCacheInfo(raw);
    }
}

// The loopback server's routes: headers reach the client, a query finds the
// route of its path, and requests are recorded.
TEST_F(InetCache, ServerRoutesHeadersAndQueries)
{
    const char* modified = "Tue, 15 Nov 1994 08:12:31 GMT";
    Server.AddRoute("/doc.txt", {200, {{"Content-Type", "text/plain"}, {"Last-Modified", modified}}, "hello"});
    Server.AddRoute("/q", {200, {{"Content-Type", "text/plain"}}, "query"});

    wchar_t dir[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, dir));
    std::wstring file = std::wstring(dir) + L"tk_inet_" + std::to_wstring(Server.Port()) + L".txt";
    auto contents = [&file] {
        std::string r(64, '\0');
        HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD n = 0;
        if (h != INVALID_HANDLE_VALUE) {
            ReadFile(h, r.data(), static_cast<DWORD>(r.size()), &n, nullptr);
            CloseHandle(h);
        }
        r.resize(n);
        return r;
    };

    ASSERT_EQ(S_OK, URLDownloadToFileW(nullptr, Server.Url("/doc.txt").c_str(), file.c_str(), 0, nullptr));
    EXPECT_EQ("hello", contents());
    TUrlCacheInfo info(GetUrlCacheInfo(Server.Url("/doc.txt")));
    ASSERT_NE(nullptr, info);
    SYSTEMTIME st;
    FILETIME ft;
    ASSERT_TRUE(InternetTimeToSystemTimeA(modified, &st, 0));
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(0, CompareFileTime(&ft, &info->LastModifiedTime));

    ASSERT_EQ(S_OK, URLDownloadToFileW(nullptr, Server.Url("/q?x=1").c_str(), file.c_str(), 0, nullptr));
    EXPECT_EQ("query", contents());
    EXPECT_EQ(1u, Server.RequestCount("/q?x=1"));
    EXPECT_EQ(0u, Server.RequestCount("/q"));
    EXPECT_EQ(2u, Server.Requests().size());
    Server.ClearRequests();
    EXPECT_TRUE(Server.Requests().empty());
    DeleteFileW(file.c_str());
}

// A callback stops a download before anything reaches the cache, and UrlMon
// gives back every reference it took.
TEST_F(InetCache, CallbackAbortsDownload)
{
    struct Case {
        const char* Name;
        bool OnProgress;
        ULONG AbortAt;
    };
    // Under Wine an E_ABORT answer counts only on the first two notifications (the
    // second may already be under way when the first answers); the binding's
    // Abort works later too, here once the body has begun to arrive.
    for (const Case& c : {Case{"E_ABORT from OnProgress", true, 0},
                          Case{"IBinding::Abort at SENDINGREQUEST", false, BINDSTATUS_SENDINGREQUEST},
                          Case{"IBinding::Abort at BEGINDOWNLOADDATA", false, BINDSTATUS_BEGINDOWNLOADDATA}}) {
        SCOPED_TRACE(c.Name);
        std::wstring url = Server.Url(SlowPath);
        {
            Held<TRecordingCallback> cb;
            cb.Obj->AbortOnProgress = c.OnProgress;
            cb.Obj->AbortOnStart = c.AbortAt != 0;
            cb.Obj->AbortAtStatus = c.AbortAt;
            HRESULT hr = Download(url, cb.Obj);
            EXPECT_EQ(E_ABORT, hr);
            EXPECT_TRUE(cb.Obj->Stopped);
            EXPECT_EQ(E_ABORT, cb.Obj->StopResult);
            if (c.OnProgress)
                EXPECT_LE(cb.Obj->Statuses.size(), 2u) << "not stopped before the MIME type, status "
                                                       << cb.Obj->Statuses.back();
            else
                EXPECT_EQ(S_OK, cb.Obj->AbortResult) << "the binding was not aborted";
            EXPECT_EQ(nullptr, cb.Obj->Binding);
            EXPECT_EQ(1, cb.Obj->RefCount()) << "UrlMon kept a reference to the callback";
        }
        EXPECT_FALSE(IsUrlCached(url));
        DeleteUrlCacheEntryW(url.c_str());
    }
    // The unfinished responses end with the server, without waiting for their delays.
    auto start = std::chrono::steady_clock::now();
    Server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    for (const HttpRequest& r : Server.Requests())
        EXPECT_FALSE(r.Completed) << r.Path;
}

// A COM object that counts its references, standing in for UrlMon's binding.
class TFakeBinding : public IBinding {
public:
    LONG Count = 1;
    LONG MaxCount = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        MaxCount = std::max(MaxCount, ++Count);
        return static_cast<ULONG>(Count);
    }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--Count); }
    HRESULT STDMETHODCALLTYPE Abort() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Suspend() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Resume() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetPriority(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetBindResult(CLSID*, DWORD*, LPOLESTR*, DWORD*) override { return S_OK; }
};

TEST(BindStatusCallback, EveryMethodIsNotImplementedAndCountingFreesIt)
{
    auto* cb = new TBindStatusCallback();
    EXPECT_EQ(L"TBindStatusCallback", cb->ClassName());
    EXPECT_EQ(0, cb->RefCount());
    cb->AddRef();

    TFakeBinding binding;
    LONG prio = 7;
    DWORD bindf = 9;
    BINDINFO bi{};
    EXPECT_EQ(E_NOTIMPL, cb->OnStartBinding(0, &binding));
    EXPECT_EQ(1, binding.Count);
    EXPECT_EQ(2, binding.MaxCount); // taken and given back
    EXPECT_EQ(E_NOTIMPL, cb->OnStartBinding(0, nullptr));
    EXPECT_EQ(E_NOTIMPL, cb->GetPriority(&prio));
    EXPECT_EQ(7, prio);
    EXPECT_EQ(E_NOTIMPL, cb->OnLowResource(0));
    EXPECT_EQ(E_NOTIMPL, cb->OnProgress(1, 2, BINDSTATUS_CONNECTING, L"x"));
    EXPECT_EQ(E_NOTIMPL, cb->OnStopBinding(S_OK, nullptr));
    EXPECT_EQ(E_NOTIMPL, cb->GetBindInfo(&bindf, &bi));
    EXPECT_EQ(9u, bindf);
    EXPECT_EQ(E_NOTIMPL, cb->OnDataAvailable(0, 0, nullptr, nullptr));
    EXPECT_EQ(E_NOTIMPL, cb->OnObjectAvailable(IID_IUnknown, nullptr));

    // Both interfaces are the one object; others are refused.
    IUnknown* unk = nullptr;
    IBindStatusCallback* bsc = nullptr;
    ASSERT_EQ(S_OK, cb->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)));
    ASSERT_EQ(S_OK, cb->QueryInterface(IID_IBindStatusCallback, reinterpret_cast<void**>(&bsc)));
    EXPECT_EQ(static_cast<IBindStatusCallback*>(cb), bsc);
    EXPECT_EQ(static_cast<IUnknown*>(static_cast<IBindStatusCallback*>(cb)), unk);
    EXPECT_EQ(3, cb->RefCount());
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, cb->QueryInterface(IID_IBinding, &other));
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ(E_POINTER, cb->QueryInterface(IID_IUnknown, nullptr));
    unk->Release();
    bsc->Release();

    EXPECT_TRUE(IsLiveObject(cb));
    EXPECT_EQ(0u, cb->Release());
    EXPECT_FALSE(IsLiveObject(cb)); // the last release freed it
}

TEST(CrackUrl, Cases)
{
    struct Case {
        const wchar_t* URL;
        DWORD Flags;
        bool Ok;
        INTERNET_SCHEME Scheme;
        const wchar_t* Host;
        const wchar_t* Path;
        INTERNET_PORT Port;
        const wchar_t* User;
        const wchar_t* Password;
    };
    const Case cases[] = {
        {L"http://www.example.com:8080/dir/page.htm?a=1&b=2#sec", 0, true, INTERNET_SCHEME_HTTP,
         L"www.example.com", L"/dir/page.htm?a=1&b=2#sec", 8080, L"", L""},
        {L"https://secure.example.com/login/index.html", 0, true, INTERNET_SCHEME_HTTPS, L"secure.example.com",
         L"/login/index.html", 443, L"", L""},
        {L"http://user:secret@host.example.com/a/b.gif", 0, true, INTERNET_SCHEME_HTTP, L"host.example.com",
         L"/a/b.gif", 80, L"user", L"secret"},
        {L"ftp://ftp.example.com/pub/file.zip", 0, true, INTERNET_SCHEME_FTP, L"ftp.example.com",
         L"/pub/file.zip", 21, L"", L""},
        {L"http://www.example.com/base dir/", ICU_NO_ENCODE, true, INTERNET_SCHEME_HTTP, L"www.example.com",
         L"/base dir/", 80, L"", L""},
        // Relative references have no scheme: false, zeros and empties.
        {L"images/pic.gif", 0, false, INTERNET_SCHEME(0), L"", L"", 0, L"", L""},
        {L"../page.htm#top", 0, false, INTERNET_SCHEME(0), L"", L"", 0, L"", L""},
        {L"/root/page.htm?q=1", ICU_NO_ENCODE, false, INTERNET_SCHEME(0), L"", L"", 0, L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.URL, c.URL + wcslen(c.URL)));
        // Outputs start filled, so a failure must clear them.
        INTERNET_SCHEME scheme = INTERNET_SCHEME_GOPHER;
        INTERNET_PORT port = 1234;
        std::wstring host = L"h", path = L"p", user = L"u", password = L"w";
        EXPECT_EQ(c.Ok, CrackUrl(c.URL, scheme, host, path, port, user, password, c.Flags));
        EXPECT_EQ(c.Scheme, scheme);
        EXPECT_EQ(c.Host, host);
        EXPECT_EQ(c.Path, path);
        EXPECT_EQ(c.Port, port);
        EXPECT_EQ(c.User, user);
        EXPECT_EQ(c.Password, password);
    }
}

// Fakes for the option calls behind the offline state.
struct OptionFake {
    static inline BOOL Answer = TRUE;
    static inline DWORD State = 0;
    static inline HINTERNET Handle = reinterpret_cast<HINTERNET>(1);
    static inline DWORD Option = 0;
    static inline DWORD Size = 0;
    static inline INTERNET_CONNECTED_INFO Set{};

    static BOOL WINAPI Query(HINTERNET h, DWORD option, LPVOID buffer, LPDWORD size)
    {
        Handle = h;
        Option = option;
        Size = *size;
        if (Answer && *size >= sizeof(DWORD))
            *static_cast<DWORD*>(buffer) = State;
        return Answer;
    }
    static BOOL WINAPI SetOption(HINTERNET h, DWORD option, LPVOID buffer, DWORD size)
    {
        Handle = h;
        Option = option;
        Size = size;
        if (size == sizeof(Set))
            Set = *static_cast<INTERNET_CONNECTED_INFO*>(buffer);
        return Answer;
    }
};

class OfflineState : public testing::Test {
protected:
    void SetUp() override
    {
        OldQuery = GlobalOfflineQueryProc;
        OldSet = GlobalOfflineSetProc;
    }
    void TearDown() override
    {
        GlobalOfflineQueryProc = OldQuery;
        GlobalOfflineSetProc = OldSet;
    }
    TInternetQueryOptionProc OldQuery = nullptr;
    TInternetSetOptionProc OldSet = nullptr;
};

TEST_F(OfflineState, QueryReadsTheConnectedState)
{
    // The real query answers under Wine, which is always connected.
    EXPECT_FALSE(IsGlobalOffline());

    GlobalOfflineQueryProc = OptionFake::Query;
    struct Case {
        BOOL Answer;
        DWORD State;
        bool Offline;
    };
    for (const Case& c : {Case{FALSE, INTERNET_STATE_DISCONNECTED_BY_USER, false},
                          Case{TRUE, INTERNET_STATE_CONNECTED, false}, Case{TRUE, INTERNET_STATE_IDLE, false},
                          Case{TRUE, INTERNET_STATE_DISCONNECTED, true},
                          Case{TRUE, INTERNET_STATE_DISCONNECTED_BY_USER, true},
                          Case{TRUE, INTERNET_STATE_CONNECTED | INTERNET_STATE_DISCONNECTED_BY_USER, true}}) {
        SCOPED_TRACE(testing::Message() << "answer " << c.Answer << " state " << c.State);
        OptionFake::Answer = c.Answer;
        OptionFake::State = c.State;
        EXPECT_EQ(c.Offline, IsGlobalOffline());
        EXPECT_EQ(nullptr, OptionFake::Handle);
        EXPECT_EQ(static_cast<DWORD>(INTERNET_OPTION_CONNECTED_STATE), OptionFake::Option);
        EXPECT_EQ(4u, OptionFake::Size);
    }
}

TEST_F(OfflineState, SetPassesTheStateAndFlags)
{
    GlobalOfflineSetProc = OptionFake::SetOption;
    for (BOOL answer : {TRUE, FALSE}) {
        OptionFake::Answer = answer;
        EXPECT_EQ(answer != FALSE, SetGlobalOffline(true));
        EXPECT_EQ(nullptr, OptionFake::Handle);
        EXPECT_EQ(static_cast<DWORD>(INTERNET_OPTION_CONNECTED_STATE), OptionFake::Option);
        EXPECT_EQ(8u, OptionFake::Size);
        EXPECT_EQ(static_cast<DWORD>(INTERNET_STATE_DISCONNECTED_BY_USER), OptionFake::Set.dwConnectedState);
        EXPECT_EQ(static_cast<DWORD>(ISO_FORCE_DISCONNECTED), OptionFake::Set.dwFlags);

        EXPECT_EQ(answer != FALSE, SetGlobalOffline(false));
        EXPECT_EQ(static_cast<DWORD>(INTERNET_STATE_CONNECTED), OptionFake::Set.dwConnectedState);
        EXPECT_EQ(0u, OptionFake::Set.dwFlags);
    }
}

} // namespace
