/*
 * Wraps WinInet's ANSI cache, option and URL-cracking calls for callers that hold wide text. Cache
 * lookups run in two passes: a call without a buffer learns the size, then a zeroed block of that
 * size is filled and handed to the caller, who owns it. Offline reads and writes go through two
 * replaceable function pointers. Cracking has WinInet return positions inside the converted URL,
 * which are range-checked and then widened again.
 */
#include "engine/InetUtility.h"

#include "classlib/SysUtils.h"

#include <cstdlib>

TInternetQueryOptionProc GlobalOfflineQueryProc = InternetQueryOptionA;
TInternetSetOptionProc GlobalOfflineSetProc = InternetSetOptionA;

namespace {

// A zeroed block for cache entry information, never smaller than the record
// itself, so that reading its fixed fields stays inside the block.
INTERNET_CACHE_ENTRY_INFOA* NewInfoBlock(DWORD Size)
{
    // A reported size of 0 still yields a whole record, with its pointer fields null because the
    // block is zeroed.
    size_t n = Size < sizeof(INTERNET_CACHE_ENTRY_INFOA) ? sizeof(INTERNET_CACHE_ENTRY_INFOA) : Size;
    return static_cast<INTERNET_CACHE_ENTRY_INFOA*>(std::calloc(1, n));
}

// The characters of Text at a position WinInet returned within it; empty when
// the part is absent or the position lies outside the text.
std::wstring PartAt(const std::string& Text, const char* Pos, DWORD Length)
{
    if (!Pos || Length == 0)
        return {};
    const char* base = Text.c_str();
    if (Pos < base || Pos > base + Text.size())
        return {};
    size_t off = static_cast<size_t>(Pos - base);
    // Subtracting cannot wrap, since off is at most the text size. With 10 characters and off 7, a
    // Length of 4 exceeds the remaining 3 and gives an empty part.
    if (Length > Text.size() - off)
        return {};
    return FromAnsi(Text.substr(off, Length));
}

} // namespace

void FreeUrlCacheInfo(INTERNET_CACHE_ENTRY_INFOA* Info) { std::free(Info); }

bool IsUrlCached(const std::wstring& URL)
{
    TUrlCacheInfo info(GetUrlCacheInfo(URL));
    return info != nullptr;
}

INTERNET_CACHE_ENTRY_INFOA* GetUrlCacheInfo(const std::wstring& URL)
{
    size_t hash = URL.rfind(L'#');
    return AllocUrlCacheEntryInfo(hash == std::wstring::npos ? URL : URL.substr(0, hash));
}

INTERNET_CACHE_ENTRY_INFOA* AllocUrlCacheEntryInfo(const std::wstring& URL)
{
    std::string url = ToAnsi(URL);
    DWORD size = 0;
    // Success without a buffer would leave no information to hand out, so it counts as no entry.
    if (GetUrlCacheEntryInfoA(url.c_str(), nullptr, &size))
        return nullptr;
    // Read at once, before another call can replace the error. An error of 0 still goes on to the
    // second call.
    DWORD err = GetLastError();
    if (err != ERROR_INSUFFICIENT_BUFFER && err != 0)
        return nullptr; // ERROR_FILE_NOT_FOUND: no entry; anything else: no answer
    INTERNET_CACHE_ENTRY_INFOA* info = NewInfoBlock(size);
    if (!info)
        return nullptr;
    // If the entry has vanished or outgrown the block since the first call, this fails and the
    // block is freed below.
    if (GetUrlCacheEntryInfoA(url.c_str(), info, &size))
        return info;
    FreeUrlCacheInfo(info);
    return nullptr;
}

bool QueryUrlCacheEntryInfo(const std::wstring& URL, INTERNET_CACHE_ENTRY_INFOA* Buffer, DWORD& Size)
{
    std::string url = ToAnsi(URL);
    return GetUrlCacheEntryInfoA(url.c_str(), Buffer, &Size) != FALSE;
}

HANDLE OpenUrlCacheStream(const std::wstring& URL, bool RandomAccess, INTERNET_CACHE_ENTRY_INFOA*& Info)
{
    Info = nullptr;
    std::string url = ToAnsi(URL);
    DWORD size = 0;
    // With no buffer the call only reports the size it needs.
    if (HANDLE h = RetrieveUrlCacheEntryStreamA(url.c_str(), nullptr, &size, RandomAccess, 0))
        UnlockUrlCacheEntryStream(h, 0);
    // The size, not the error code, decides here: it stays 0 unless the call reported one.
    if (size == 0)
        return nullptr; // no entry
    Info = NewInfoBlock(size);
    if (!Info)
        return nullptr;
    // When this second call fails, Info stays allocated beside the null handle, so the caller must
    // free it even without a stream.
    return RetrieveUrlCacheEntryStreamA(url.c_str(), Info, &size, RandomAccess, 0);
}

bool IsGlobalOffline()
{
    DWORD state = 0;
    DWORD size = sizeof(state);
    if (!GlobalOfflineQueryProc(nullptr, INTERNET_OPTION_CONNECTED_STATE, &state, &size))
        return false;
    // Either bit alone counts as offline.
    return (state & (INTERNET_STATE_DISCONNECTED | INTERNET_STATE_DISCONNECTED_BY_USER)) != 0;
}

bool SetGlobalOffline(bool Offline)
{
    INTERNET_CONNECTED_INFO ci{};
    if (Offline) {
        ci.dwConnectedState = INTERNET_STATE_DISCONNECTED_BY_USER;
        ci.dwFlags = ISO_FORCE_DISCONNECTED;
    } else {
        ci.dwConnectedState = INTERNET_STATE_CONNECTED;
        ci.dwFlags = 0;
    }
    return GlobalOfflineSetProc(nullptr, INTERNET_OPTION_CONNECTED_STATE, &ci, sizeof(ci)) != FALSE;
}

bool CrackUrl(const std::wstring& URL, INTERNET_SCHEME& Scheme, std::wstring& Host, std::wstring& Path,
              INTERNET_PORT& Port, std::wstring& UserName, std::wstring& Password, DWORD Flags)
{
    // Results are reset before anything can fail, as MediaFileName ignores the returned bool and
    // relies on an empty path. URL must therefore not be the same object as one of the output
    // strings.
    Scheme = static_cast<INTERNET_SCHEME>(0);
    Port = 0;
    Host.clear();
    Path.clear();
    UserName.clear();
    Password.clear();

    // Must outlive the PartAt calls, because the returned positions point into its buffer.
    std::string url = ToAnsi(URL);
    // Nil pointers with length 1 ask for positions within the URL itself.
    URL_COMPONENTSA uc{};
    uc.dwStructSize = sizeof(uc);
    uc.dwSchemeLength = 1;
    uc.dwHostNameLength = 1;
    uc.dwUserNameLength = 1;
    uc.dwPasswordLength = 1;
    uc.dwUrlPathLength = 1;
    uc.dwExtraInfoLength = 1;
    if (!InternetCrackUrlA(url.c_str(), 0, Flags, &uc))
        return false;

    Scheme = uc.nScheme;
    Port = uc.nPort;
    Host = PartAt(url, uc.lpszHostName, uc.dwHostNameLength);
    UserName = PartAt(url, uc.lpszUserName, uc.dwUserNameLength);
    Password = PartAt(url, uc.lpszPassword, uc.dwPasswordLength);
    Path = PartAt(url, uc.lpszUrlPath, uc.dwUrlPathLength) + PartAt(url, uc.lpszExtraInfo, uc.dwExtraInfoLength);
    return true;
}
