#include "engine/PageCapture.h"

#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "engine/HTMLCapture.h"
#include "engine/InetUtility.h"
#include "engine/MediaFetch.h"
#include "engine/Subscription.h"
#include "foundation/Globals.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <urlmon.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <thread>
#include <unordered_set>
#include <vector>

V_CLASS_IMPL(ENotebookObjCapture, ENotebookObj)
V_CLASS_IMPL(ENotebookObjCaptureTerminated, ENotebookObjCapture)
V_CLASS_IMPL(EOutOfMemory, Exception)
V_CLASS_IMPL(TNotebookThread, TThread)

namespace {

// A message of the capture: "<class>: occured in TSubPage::Capture () "<text>"".
std::wstring Located(const wchar_t* ClassName, const wchar_t* Text)
{
    return SQAFormatLocation(std::wstring(ClassName) + L":", L"TSubPage", L"Capture", L"", Text);
}

void CheckTerminated(TThread* Owner)
{
    if (Owner && Owner->Terminated())
        throw ENotebookObjCaptureTerminated(L"Capture Thread Terminated");
}

// The download callback of a capture: aborts when the capture's thread is asked
// to end (TUrlMonCallBack) and keeps the HTTP status of the response, so that an
// error page is not taken for the resource.
class TCaptureCallBack : public TUrlMonCallBack, public IHttpNegotiate {
public:
    explicit TCaptureCallBack(TThread* Owner) : TUrlMonCallBack(Owner) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        return TBindStatusCallback::QueryInterface(riid, ppvObject);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return TBindStatusCallback::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return TBindStatusCallback::Release(); }
    bool GetInterface(const GUID& IID, void** Obj) const override
    {
        if (Obj && IsEqualGUID(IID, IID_IHttpNegotiate)) {
            auto* self = const_cast<TCaptureCallBack*>(this);
            *Obj = static_cast<IHttpNegotiate*>(self);
            self->AddRef();
            return true;
        }
        return TUrlMonCallBack::GetInterface(IID, Obj);
    }

    HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* pszAdditionalHeaders) override
    {
        if (pszAdditionalHeaders)
            *pszAdditionalHeaders = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnResponse(DWORD dwResponseCode, LPCWSTR, LPCWSTR,
                                         LPWSTR* pszAdditionalRequestHeaders) override
    {
        if (pszAdditionalRequestHeaders)
            *pszAdditionalRequestHeaders = nullptr;
        FStatus = dwResponseCode;
        return S_OK;
    }

    // 0 when no response was seen (not HTTP, or the system did not tell).
    DWORD Status() const { return FStatus; }

private:
    volatile DWORD FStatus = 0;
};

// Holds one reference to a callback for the length of a download.
struct TCallBackRef {
    TCaptureCallBack* Ptr;
    explicit TCallBackRef(TThread* Owner) : Ptr(new TCaptureCallBack(Owner)) { Ptr->AddRef(); }
    ~TCallBackRef() { Ptr->Release(); }
    TCallBackRef(const TCallBackRef&) = delete;
    TCallBackRef& operator=(const TCallBackRef&) = delete;
    bool StatusOk() const { return Ptr->Status() == 0 || Ptr->Status() < 400; }
};

// URL without its bookmark: what a download asks for.
std::wstring WithoutBookmark(const std::wstring& URL)
{
    size_t hash = URL.find(L'#');
    return hash == std::wstring::npos ? URL : URL.substr(0, hash);
}

bool DownloadToCache(const std::wstring& Key, TThread* Owner)
{
    TCallBackRef callback(Owner);
    wchar_t cacheFile[MAX_PATH] = {};
    HRESULT hr = URLDownloadToCacheFileW(nullptr, Key.c_str(), cacheFile, MAX_PATH, 0, callback.Ptr);
    if (hr == S_OK && !callback.StatusOk()) {
        // An error page is no copy of the page: its entry goes again.
        DeleteUrlCacheEntryW(Key.c_str());
        return false;
    }
    return hr == S_OK;
}

std::wstring IncludeTrailingBackslash(const std::wstring& Path)
{
    if (Path.empty() || Path.back() == L'\\' || Path.back() == L'/')
        return Path;
    return Path + L'\\';
}

// Creates Folder and any missing parents; true when it exists afterwards.
bool ForceFolders(const std::wstring& Folder)
{
    std::wstring path = Folder;
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    if (path.empty())
        return false;
    DWORD attr = GetFileAttributesW(path.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES)
        return (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
    size_t sep = path.find_last_of(L"\\/");
    if (sep != std::wstring::npos && sep > 0 && path[sep - 1] != L':' && path[sep - 1] != L'\\')
        ForceFolders(path.substr(0, sep));
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool IsReservedDeviceName(const std::wstring& Name)
{
    // What counts is the part before the first ".", without trailing blanks.
    std::wstring base = Name.substr(0, Name.find(L'.'));
    while (!base.empty() && base.back() == L' ')
        base.pop_back();
    for (wchar_t& c : base)
        c = static_cast<wchar_t>(std::towupper(c));
    static const wchar_t* const fixed[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
    for (const wchar_t* f : fixed)
        if (base == f)
            return true;
    if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
        base[3] >= L'0' && base[3] <= L'9')
        return true;
    return false;
}

// "stem-2.ext", "stem-3.ext" ... for the n-th file of one name.
std::wstring NumberedName(const std::wstring& Name, int N)
{
    size_t dot = Name.rfind(L'.');
    std::wstring stem = dot == std::wstring::npos ? Name : Name.substr(0, dot);
    std::wstring ext = dot == std::wstring::npos ? std::wstring() : Name.substr(dot);
    return stem + L"-" + std::to_wstring(N) + ext;
}

// The capture's address map: entries looked up without regard to letter case.
class TAddressMap {
public:
    // Adds the pair unless the address has a value already.
    void Add(const std::wstring& Address, const std::wstring& Value) { FMap.emplace(LowerCase(Address), Value); }
    bool Has(const std::wstring& Address) const { return FMap.count(LowerCase(Address)) != 0; }
    // The value, or empty.
    std::wstring Value(const std::wstring& Address) const
    {
        auto it = FMap.find(LowerCase(Address));
        return it == FMap.end() ? std::wstring() : it->second;
    }

private:
    std::unordered_map<std::wstring, std::wstring> FMap;
};

// A replacement value as written between double quotes.
std::string QuotedValue(const std::wstring& Value)
{
    std::string v = ToAnsi(Value);
    std::string r;
    r.reserve(v.size() + 2);
    r += '"';
    for (char c : v) {
        if (c == '"')
            r += "%22";
        else
            r += c;
    }
    r += '"';
    return r;
}

// The browser's User-Agent text (asked once).
const std::string& MediaUserAgent()
{
    static const std::string agent = [] {
        char text[512] = {};
        DWORD size = sizeof(text);
        if (FAILED(ObtainUserAgentString(0, text, &size)) || !text[0])
            lstrcpyA(text, "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)");
        return std::string(text);
    }();
    return agent;
}

// The WinInet session of the media downloads (one for the run, made on first use).
HINTERNET MediaSession()
{
    static HINTERNET session = InternetOpenA(MediaUserAgent().c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr,
                                             nullptr, 0);
    return session;
}

// Whether the session connects directly (no proxy is configured).
bool MediaSessionIsDirect(HINTERNET Session)
{
    static const bool direct = [Session] {
        std::vector<char> info(4096);
        DWORD size = static_cast<DWORD>(info.size());
        if (!InternetQueryOptionW(Session, INTERNET_OPTION_PROXY, info.data(), &size))
            return false;
        return reinterpret_cast<INTERNET_PROXY_INFO*>(info.data())->dwAccessType == INTERNET_OPEN_TYPE_DIRECT;
    }();
    return direct;
}

// The user's cookies for URL as the value of a Cookie header (empty when none).
std::string CookiesFor(const std::wstring& URL)
{
    DWORD size = 0;
    if (!InternetGetCookieW(URL.c_str(), nullptr, nullptr, &size) || size == 0)
        return {};
    // Room for the size asked, whether the system counts it in characters or bytes.
    std::wstring text(size + 1, L'\0');
    if (!InternetGetCookieW(URL.c_str(), nullptr, text.data(), &size))
        return {};
    text.resize(wcsnlen(text.c_str(), text.size()));
    return ToAnsi(text);
}

bool HasInternetScheme(const std::wstring& URL)
{
    std::wstring u = LowerCase(URL.substr(0, 8));
    return u.compare(0, 7, L"http://") == 0 || u.compare(0, 8, L"https://") == 0 || u.compare(0, 6, L"ftp://") == 0;
}

// The URL with the dot segments of its path resolved (RFC 3986): "." and ".."
// segments go, also those that would climb above the root, as browsers do.
std::wstring WithoutDotSegments(const std::wstring& URL)
{
    size_t scheme = URL.find(L"://");
    if (scheme == std::wstring::npos)
        return URL;
    size_t pathStart = URL.find(L'/', scheme + 3);
    if (pathStart == std::wstring::npos)
        return URL;
    size_t pathEnd = URL.find_first_of(L"?#", pathStart);
    if (pathEnd == std::wstring::npos)
        pathEnd = URL.size();
    std::vector<std::wstring> segments;
    std::wstring path = URL.substr(pathStart + 1, pathEnd - pathStart - 1);
    bool trailing = false;
    for (size_t pos = 0;;) {
        size_t slash = path.find(L'/', pos);
        std::wstring seg = path.substr(pos, slash == std::wstring::npos ? std::wstring::npos : slash - pos);
        trailing = false;
        if (seg == L"..") {
            if (!segments.empty())
                segments.pop_back();
            trailing = true;
        } else if (seg == L".") {
            trailing = true;
        } else {
            segments.push_back(seg);
        }
        if (slash == std::wstring::npos)
            break;
        pos = slash + 1;
    }
    std::wstring out = URL.substr(0, pathStart);
    for (const std::wstring& seg : segments)
        out += L"/" + seg;
    if (trailing || segments.empty())
        out += L"/";
    return out + URL.substr(pathEnd);
}

// Copies the URL cache's file of URL to File: true when the cache holds the
// URL and the copy was made.
bool CopyFromUrlCache(const std::wstring& URL, const std::wstring& File)
{
    TUrlCacheInfo info(AllocUrlCacheEntryInfo(URL));
    if (!info || !info->lpszLocalFileName || !info->lpszLocalFileName[0])
        return false;
    return CopyFileW(FromAnsi(info->lpszLocalFileName).c_str(), File.c_str(), FALSE) != 0;
}

// The user's cookies for the media of one capture, asked once per folder of a
// site (each question costs a millisecond or more): a cookie is sent for the
// folders its path covers.
class TCookieJar {
public:
    std::string For(const std::wstring& URL)
    {
        std::wstring folder = URL.substr(0, URL.find_first_of(L"?#"));
        folder.erase(folder.rfind(L'/') + 1);
        std::lock_guard<std::mutex> g(FLock);
        auto it = FKnown.find(folder);
        if (it == FKnown.end())
            it = FKnown.emplace(folder, CookiesFor(folder)).first;
        return it->second;
    }

private:
    std::mutex FLock;
    std::unordered_map<std::wstring, std::string> FKnown;
};

// Downloads an http, https or ftp URL to File: true when the whole body arrived
// with a status below 400. As the browser's own downloads, it goes through the
// URL cache (a medium the cache holds is copied from there) and sends the
// user's cookies. The owner's terminated flag is read between the pieces of
// the body, so a cancelled capture stops in the middle of a download.
bool InternetDownload(const std::wstring& URL, const std::wstring& File, TThread* Owner, TCookieJar& Cookies)
{
    const std::wstring url = WithoutDotSegments(URL);
    if (CopyFromUrlCache(url, File))
        return true;
    HINTERNET session = MediaSession();
    if (!session)
        return false;
    // The plain case without WinInet's cost per request (see MediaFetch.h).
    if (MediaSessionIsDirect(session)) {
        switch (PlainHttpFetch(url, File, MediaUserAgent(), Cookies.For(url), Owner)) {
        case TFetchResult::fsDone:
            return true;
        case TFetchResult::fsFailed:
            return false;
        case TFetchResult::fsOther:
            break;
        }
    }
    HINTERNET h = InternetOpenUrlW(session, url.c_str(), nullptr, 0, INTERNET_FLAG_NO_UI, 0);
    if (!h)
        return false;
    DWORD status = 0;
    DWORD len = sizeof(status);
    bool ok = true;
    if (HttpQueryInfoW(h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &len, nullptr))
        ok = status < 400;
    HANDLE out = INVALID_HANDLE_VALUE;
    if (ok) {
        out = CreateFileW(File.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ok = out != INVALID_HANDLE_VALUE;
    }
    std::vector<char> buffer(65536);
    while (ok) {
        if (Owner && Owner->Terminated()) {
            ok = false;
            break;
        }
        // As much as has arrived, so that a slow body is read piece by piece.
        DWORD available = 0;
        if (!InternetQueryDataAvailable(h, &available, 0, 0)) {
            ok = false;
            break;
        }
        if (available == 0)
            break; // the end of the body
        DWORD n = 0;
        if (!InternetReadFile(h, buffer.data(), std::min<DWORD>(available, static_cast<DWORD>(buffer.size())), &n)) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        DWORD written = 0;
        if (!WriteFile(out, buffer.data(), n, &written, nullptr) || written != n)
            ok = false;
    }
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    InternetCloseHandle(h);
    return ok;
}

// One medium to download into the capture folder.
struct TMediaJob {
    std::wstring URL;
    std::wstring Name;
    bool Done; // downloaded
};

bool DownloadMediaFile(const std::wstring& URL, const std::wstring& File, TThread* Owner, TCookieJar& Cookies);

// Downloads the media side by side on a few threads of their own (each with
// COM for UrlMon); they stop taking new ones once the owner is asked to end.
// Four at a time: more do not make it faster under Wine, and small servers
// queue no more connections than about five.
void DownloadAll(std::vector<TMediaJob>& Jobs, const std::wstring& Folder, TThread* Owner)
{
    constexpr size_t MaxDownloads = 4;
    TCookieJar cookies;
    std::atomic<size_t> next{0};
    auto work = [&] {
        HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        for (;;) {
            size_t k = next++;
            if (k >= Jobs.size() || (Owner && Owner->Terminated()))
                break;
            try {
                Jobs[k].Done = DownloadMediaFile(Jobs[k].URL, Folder + Jobs[k].Name, Owner, cookies);
            } catch (...) {
                Jobs[k].Done = false;
            }
        }
        if (SUCCEEDED(co))
            CoUninitialize();
    };
    size_t count = std::min(MaxDownloads, Jobs.size());
    if (count <= 1) {
        for (TMediaJob& j : Jobs) {
            if (Owner && Owner->Terminated())
                break;
            j.Done = DownloadMediaFile(j.URL, Folder + j.Name, Owner, cookies);
        }
        return;
    }
    std::vector<std::thread> threads;
    try {
        for (size_t k = 0; k < count; ++k)
            threads.emplace_back(work);
    } catch (...) {
        // Fewer threads than asked for: those that run do all the work.
    }
    if (threads.empty())
        work();
    for (std::thread& t : threads)
        t.join();
}

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

// Step 11: the rewritten text.
std::string RewriteText(const std::string& Text, THTMLCaptureParser* Parser, const TAddressMap& Map,
                        TThread* Owner)
{
    const size_t size = Text.size();
    std::string out;
    out.reserve(size + size / 8 + 256);
    size_t pos = 0; // the next byte of Text to write
    if (Parser->Base().empty()) {
        // A page without references has not needed its absolute base yet.
        if (Parser->AbsBase().empty())
            Parser->Resolve(L"");
        CheckTerminated(Owner);
        size_t head = Parser->HeadStart() > 0 ? std::min(static_cast<size_t>(Parser->HeadStart()), size) : 0;
        out.append(Text, 0, head);
        CheckTerminated(Owner);
        out += "<base href=" + QuotedValue(Parser->AbsBase()) + ">";
        pos = head;
    }
    const int count = Parser->FixupCount();
    for (int i = 0; i < count; ++i) {
        int32_t offset = Parser->FixupOffset(i);
        // A fix-up inside text already written (before the head tag's end, or
        // within the previous replaced value) cannot be rewritten.
        if (offset < 0 || static_cast<size_t>(offset) < pos || static_cast<size_t>(offset) > size)
            continue;
        std::wstring value = Map.Value(Parser->FixupAbsURL(i));
        std::wstring replacement;
        if (Parser->FixupTextPage(i) && Parser->FixupURL(i).empty()) {
            // The page's own base: a relative one becomes absolute.
            if (!Parser->Base().empty() && Parser->Base() != Parser->AbsBase())
                replacement = Parser->AbsBase();
        } else {
            replacement = value;
        }
        CheckTerminated(Owner);
        out.append(Text, pos, static_cast<size_t>(offset) - pos);
        pos = static_cast<size_t>(offset);
        if (replacement.empty())
            continue;
        CheckTerminated(Owner);
        out += QuotedValue(replacement);
        // Skip the old value.
        while (pos < size && IsBlank(Text[pos]))
            ++pos;
        if (pos < size && Text[pos] == '"') {
            size_t close = Text.find('"', pos + 1);
            pos = close == std::string::npos ? size : close + 1;
        } else {
            if (pos < size && Text[pos] != '>')
                ++pos;
            while (pos < size && Text[pos] != ' ' && Text[pos] != '>' && Text[pos] != '\n' && Text[pos] != '\r')
                ++pos;
        }
    }
    CheckTerminated(Owner);
    out.append(Text, pos, std::string::npos);
    return out;
}

// Steps 4 to 12 over an open cache stream.
TCaptureResult CaptureFromStream(const TCaptureRequest& Request, TThread* Owner, HANDLE Stream,
                                 const INTERNET_CACHE_ENTRY_INFOA* Info, const std::wstring& Address,
                                 const std::wstring& Bookmark)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);

    std::wstring fileName = CaptureFileName(Address);
    std::wstring folder = CreateCaptureFolder(Request.DataDirectory, Request.UserName, now);
    std::wstring localFile = folder + fileName;

    // The page's bytes as one text: NULs become blanks.
    std::string text;
    try {
        text.resize(static_cast<size_t>(Info->dwSizeLow));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(Located(L"EOutOfMemory", L"No memory for capture buffer"));
    } catch (const std::length_error&) {
        throw EOutOfMemory(Located(L"EOutOfMemory", L"No memory for capture buffer"));
    }
    DWORD read = static_cast<DWORD>(text.size());
    if (read > 0 && !ReadUrlCacheEntryStream(Stream, 0, text.data(), &read, 0))
        throw EReadError(Located(L"EReadError", L"failed reading source file"));
    text.resize(std::min<size_t>(read, text.size()));
    std::replace(text.begin(), text.end(), '\0', ' ');

    std::unique_ptr<THTMLCaptureParser, void (*)(THTMLCaptureParser*)> parser(
        VNew<THTMLCaptureParser>(), [](THTMLCaptureParser* P) { P->Release(); });
    parser->SetPageURL(Address);
    CheckTerminated(Owner);
    parser->Parse(std::move(text));
    CheckTerminated(Owner);
    const std::string& page = parser->Text();

    // Step 9: the page and the links into it lead to the local copy.
    TAddressMap map;
    const std::wstring localURL = FilePathToURL(localFile);
    map.Add(Address, localURL);
    const TTextList* links = parser->Links();
    for (int i = 0; i < links->Count(); ++i) {
        std::wstring linkAddress, linkBookmark, linkQuery;
        SplitURL(links->Strings(i), linkAddress, linkBookmark, linkQuery);
        if (linkAddress == Address && !map.Has(linkAddress + linkBookmark))
            map.Add(linkAddress + linkBookmark, localURL + linkBookmark);
    }

    // Step 10: the media, each address downloaded once, each to a name of its
    // own. The names are given in text order; the downloads run side by side.
    if (Request.AllFilesLocal) {
        std::unordered_set<std::wstring> used{LowerCase(fileName)};
        std::unordered_map<std::wstring, size_t> jobOf; // address and query -> download
        std::vector<TMediaJob> jobs;
        std::vector<std::pair<std::wstring, size_t>> entries; // medium -> its download
        const TTextList* media = parser->Media();
        for (int i = 0; i < media->Count(); ++i) {
            std::wstring entry = media->Strings(i);
            if (entry.compare(0, 7, L"mailto:") == 0 || map.Has(entry))
                continue;
            std::wstring source = LowerCase(WithoutBookmark(entry));
            auto known = jobOf.find(source);
            if (known != jobOf.end()) {
                entries.emplace_back(entry, known->second);
                continue;
            }
            std::wstring base = MediaFileName(entry);
            std::wstring name = SafeFileName(base);
            for (int n = 2; used.count(LowerCase(name)) != 0; ++n)
                name = SafeFileName(NumberedName(SafeFileName(base), n));
            used.insert(LowerCase(name));
            jobOf.emplace(source, jobs.size());
            entries.emplace_back(entry, jobs.size());
            jobs.push_back(TMediaJob{entry, name, false});
        }
        CheckTerminated(Owner);
        DownloadAll(jobs, folder, Owner);
        CheckTerminated(Owner);
        for (const auto& e : entries) {
            // A failed download leaves its references pointing to the web.
            const TMediaJob& job = jobs[e.second];
            if (job.Done && !map.Has(e.first))
                map.Add(e.first, FilePathToURL(folder + job.Name));
        }
    }

    // Step 11.
    std::string rewritten = RewriteText(page, parser.get(), map, Owner);
    {
        TFileStream out(localFile, fmCreate);
        if (!rewritten.empty())
            out.WriteBuffer(rewritten.data(), static_cast<int32_t>(rewritten.size()));
    }

    TCaptureResult result;
    result.Captured = true;
    result.CapturedURL = Request.DocReference;
    result.LocalFile = localFile;
    result.Bookmark = Bookmark;
    return result;
}

// ---- The thread list -------------------------------------------------------------------

struct TCaptureThreads {
    std::mutex Lock;
    std::vector<TNotebookThread*> Threads;
};

TCaptureThreads& CaptureThreads()
{
    static TCaptureThreads* t = new TCaptureThreads; // threads may outlive static destruction
    return *t;
}

// For the stamp test: a date-time text reduced to its separators, with each run
// of digits as "9" and each run of letters as "a".
std::wstring DateTimeShape(const std::wstring& Text)
{
    std::wstring shape;
    wchar_t last = 0;
    for (wchar_t c : Text) {
        wchar_t k = (c >= L'0' && c <= L'9') ? L'9' : IsCharAlphaW(c) ? L'a' : c;
        if ((k == L'9' || k == L'a') && k == last)
            continue;
        shape += k;
        last = k;
    }
    return shape;
}

} // namespace

// ---- Requests and the capture -------------------------------------------------------------

TCaptureRequest MakeCaptureRequest(const TSubPage* SubPage)
{
    TCaptureRequest r;
    r.DocReference = SubPage->DocReference();
    r.FullURL = SubPage->FullURL();
    r.DataDirectory = AppFolder() + L"data\\";
    r.UserName = GetWindowsUserName();
    if (AppPreferences) {
        try {
            r.DataDirectory = AppPreferences->GetString(psDataDirectory);
            r.AllFilesLocal = AppPreferences->GetBoolean(psAllFilesLocal);
            r.UserName = AppPreferences->GetUserName();
        } catch (const Exception&) {
            // Settings not registered: the defaults.
        }
    }
    return r;
}

TCaptureResult RunCapture(const TCaptureRequest& Request, TThread* Owner)
{
    // Step 1: the cache key is address and query.
    std::wstring address, bookmark, query;
    SplitURL(Request.FullURL, address, bookmark, query);
    const std::wstring key = address + query;

    // Step 2.
    INTERNET_CACHE_ENTRY_INFOA* raw = nullptr;
    HANDLE stream = OpenUrlCacheStream(key, false, raw);
    TUrlCacheInfo info(raw);
    if (!stream) {
        info.reset();
        CheckTerminated(Owner);
        if (DownloadToCache(key, Owner)) {
            stream = OpenUrlCacheStream(key, false, raw);
            info.reset(raw);
        }
    }
    if (!stream || !info) {
        if (stream)
            UnlockUrlCacheEntryStream(stream, 0);
        throw ENotebookObj(Located(L"ENotebookObj", L"Failed to retrieve cache entry to capture"));
    }

    // Step 3: the stream is unlocked whatever happens.
    TCaptureResult result;
    try {
        result = CaptureFromStream(Request, Owner, stream, info.get(), address, bookmark);
    } catch (...) {
        UnlockUrlCacheEntryStream(stream, 0);
        throw;
    }
    if (!UnlockUrlCacheEntryStream(stream, 0))
        throw EReadError(Located(L"EReadError", L"failed to unlock cache file"));
    return result;
}

// ---- Names, folders and downloads ----------------------------------------------------------

std::wstring CaptureFileName(const std::wstring& Address)
{
    size_t sep = Address.find_last_of(L"\\:/");
    if (sep == std::wstring::npos)
        throw ENotebookObj(Located(L"ENotebookObj", L"Invalid URL: does not contain complete path"));
    std::wstring name = Address.substr(sep + 1);
    std::wstring ext = L"htm";
    size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) {
        ext = name.substr(dot + 1);
        name.erase(dot);
    }
    if (name.empty())
        name = L"default";
    return SafeFileName(ext.empty() ? name : name + L"." + ext);
}

std::wstring MediaFileName(const std::wstring& URL)
{
    INTERNET_SCHEME scheme;
    std::wstring host, path, user, password;
    INTERNET_PORT port;
    CrackUrl(URL, scheme, host, path, port, user, password, 0);
    std::wstring base, anchor, query;
    SplitURL(ExtractURLName(path), base, anchor, query);
    return base;
}

std::wstring SafeFileName(const std::wstring& Name)
{
    std::wstring r = Name;
    for (wchar_t& c : r)
        if (c < 32 || c == 127 || std::wcschr(L"<>:\"/\\|?*", c))
            c = L'_';
    if (r.find_first_not_of(L". ") == std::wstring::npos)
        return L"default";
    for (size_t n = r.size(); n > 0 && (r[n - 1] == L'.' || r[n - 1] == L' '); --n)
        r[n - 1] = L'_';
    if (IsReservedDeviceName(r))
        r = L"_" + r;
    constexpr size_t MaxName = 100;
    if (r.size() > MaxName) {
        size_t dot = r.rfind(L'.');
        std::wstring ext = dot != std::wstring::npos && r.size() - dot <= 16 ? r.substr(dot) : std::wstring();
        r = r.substr(0, MaxName - ext.size()) + ext;
    }
    return r;
}

std::wstring CaptureFolderName(const std::wstring& UserName, const FILETIME& Time)
{
    return Format(L"TMK-%s-%.8X%.8X", {ReplaceChars(L" .", L'_', UserName), Time.dwHighDateTime, Time.dwLowDateTime});
}

std::wstring CreateCaptureFolder(const std::wstring& DataDirectory, const std::wstring& UserName,
                                 const FILETIME& Time)
{
    // A full path, so that the file: URLs written into the page hold.
    std::wstring dir = IncludeTrailingBackslash(DataDirectory);
    wchar_t full[MAX_PATH * 2];
    DWORD n = GetFullPathNameW(dir.c_str(), MAX_PATH * 2, full, nullptr);
    if (n > 0 && n < MAX_PATH * 2)
        dir = IncludeTrailingBackslash(full);
    ForceFolders(dir);
    ULARGE_INTEGER t;
    t.LowPart = Time.dwLowDateTime;
    t.HighPart = Time.dwHighDateTime;
    std::wstring first;
    for (int attempt = 0; attempt < 10000; ++attempt, ++t.QuadPart) {
        FILETIME ft{t.LowPart, t.HighPart};
        std::wstring folder = dir + CaptureFolderName(UserName, ft) + L"\\";
        if (first.empty())
            first = folder;
        if (CreateDirectoryW(folder.c_str(), nullptr))
            return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break; // no folder can be made here: creating the file reports it
    }
    return first;
}

std::wstring FilePathToURL(const std::wstring& Path)
{
    std::wstring path = Path;
    std::replace(path.begin(), path.end(), L'\\', L'/');
    std::wstring prefix = L"file:///";
    if (path.compare(0, 2, L"//") == 0) {
        prefix = L"file:";
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), bytes.data(), n, nullptr, nullptr);
    static const wchar_t hex[] = L"0123456789ABCDEF";
    std::wstring url = prefix;
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F || c == ' ' || c == '%' || c == '#' || c == '?' || c == '"' || c == '<' ||
            c == '>') {
            url += L'%';
            url += hex[c >> 4];
            url += hex[c & 15];
        } else {
            url += static_cast<wchar_t>(c);
        }
    }
    return url;
}

namespace {

bool DownloadMediaFile(const std::wstring& URL, const std::wstring& File, TThread* Owner, TCookieJar& Cookies)
{
    const std::wstring& file = File;
    std::wstring source = WithoutBookmark(URL);
    bool ok = false;
    if (HasInternetScheme(source)) {
        ok = InternetDownload(source, file, Owner, Cookies);
    } else {
        // Other schemes (file: among them) through UrlMon.
        TCallBackRef callback(Owner);
        HRESULT hr = URLDownloadToFileW(nullptr, source.c_str(), file.c_str(), 0, callback.Ptr);
        ok = hr == S_OK && callback.StatusOk();
    }
    if (!ok)
        DeleteFileW(file.c_str()); // what an error answer or a broken download left
    return ok;
}

} // namespace

bool DownloadMedia(const std::wstring& URL, const std::wstring& Folder, const std::wstring& FileName,
                   TThread* Owner)
{
    TCookieJar cookies;
    return DownloadMediaFile(URL, Folder + FileName, Owner, cookies);
}

// ---- Title stamp ------------------------------------------------------------------------------

std::wstring TitleStampText(const SYSTEMTIME& Time) { return L" @ " + DateTimeToStr(Time); }

bool IsStampDateTime(const std::wstring& Text)
{
    if (Text.empty() || Text.find_first_of(L"0123456789") == std::wstring::npos)
        return false;
    // Two moments whose texts differ in every part a locale may write
    // differently (one or two digits, morning or afternoon).
    SYSTEMTIME a{2003, 2, 6, 1, 9, 5, 7, 0};
    SYSTEMTIME b{2003, 12, 4, 25, 21, 45, 30, 0};
    std::wstring shape = DateTimeShape(Text);
    return shape == DateTimeShape(DateTimeToStr(a)) || shape == DateTimeShape(DateTimeToStr(b));
}

std::wstring StripTitleStamp(const std::wstring& Title)
{
    size_t at = Title.rfind(L" @ ");
    if (at == std::wstring::npos || at < 1)
        return Title;
    if (!IsStampDateTime(Title.substr(at + 3)))
        return Title;
    return Title.substr(0, at);
}

// ---- TNotebookThread ------------------------------------------------------------------------

TNotebookThread::TNotebookThread(TSubPage* SubPage) : FSubPage(SubPage), FRequest(MakeCaptureRequest(SubPage))
{
    SetFreeOnTerminate(true);
    SetPriority(tpLower);
    OnTerminate = [this](TObject*) {
        if (FSubPage)
            FSubPage->ThreadDone(this);
    };
    TCaptureThreads& t = CaptureThreads();
    std::lock_guard<std::mutex> g(t.Lock);
    t.Threads.push_back(this);
}

TNotebookThread::~TNotebookThread()
{
    // Execute reads the request and writes the result: it has ended before they go.
    Terminate();
    try {
        WaitFor();
    } catch (...) {
    }
    TCaptureThreads& t = CaptureThreads();
    std::lock_guard<std::mutex> g(t.Lock);
    t.Threads.erase(std::remove(t.Threads.begin(), t.Threads.end(), this), t.Threads.end());
}

void TNotebookThread::Detach()
{
    Terminate();
    FSubPage = nullptr;
    OnTerminate = nullptr;
}

void TNotebookThread::Execute()
{
    try {
        // UrlMon needs COM on the calling thread.
        HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        try {
            FResult = RunCapture(FRequest, this);
        } catch (...) {
            // Failed or cancelled: the subpage stays as it is; nothing reaches the user.
            FResult = TCaptureResult();
        }
        if (SUCCEEDED(co))
            CoUninitialize();
    } catch (...) {
    }
}

int CaptureThreadCount()
{
    TCaptureThreads& t = CaptureThreads();
    std::lock_guard<std::mutex> g(t.Lock);
    return static_cast<int>(t.Threads.size());
}

void StopCaptureThreads()
{
    TCaptureThreads& t = CaptureThreads();
    {
        std::lock_guard<std::mutex> g(t.Lock);
        for (TNotebookThread* th : t.Threads)
            th->Terminate();
    }
    if (GetCurrentThreadId() != MainThreadID)
        return; // their ends need the GUI thread
    for (;;) {
        TNotebookThread* th = nullptr;
        {
            std::lock_guard<std::mutex> g(t.Lock);
            if (t.Threads.empty())
                break;
            th = t.Threads.front();
        }
        // Waited for here rather than freeing itself (its end-of-run event runs
        // meanwhile), then freed.
        th->SetFreeOnTerminate(false);
        if (th->Started())
            th->WaitFor();
        delete th;
    }
}
