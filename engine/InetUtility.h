// Routines over the WinInet URL cache (cached test, entry information, entry
// streams), the global offline state, and cracking a URL into its parts.
//
// None of them raises: a failure is answered with nil, false or empty results.
// URLs are the program's UTF-16 text; they reach WinInet's A functions in the
// ANSI code page.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <memory>
#include <string>

// Cache entry information is a block allocated here and freed by the caller
// with FreeUrlCacheInfo (TUrlCacheInfo does that on scope exit).
void FreeUrlCacheInfo(INTERNET_CACHE_ENTRY_INFOA* Info);

struct TUrlCacheInfoDeleter {
    void operator()(INTERNET_CACHE_ENTRY_INFOA* Info) const { FreeUrlCacheInfo(Info); }
};
using TUrlCacheInfo = std::unique_ptr<INTERNET_CACHE_ENTRY_INFOA, TUrlCacheInfoDeleter>;

// True when the URL (without its bookmark) has a cache entry.
bool IsUrlCached(const std::wstring& URL);

// The cache entry information of the URL cut before its last "#", or nil.
INTERNET_CACHE_ENTRY_INFOA* GetUrlCacheInfo(const std::wstring& URL);

// The cache entry information of the URL as given, or nil when it has none.
INTERNET_CACHE_ENTRY_INFOA* AllocUrlCacheEntryInfo(const std::wstring& URL);

// GetUrlCacheEntryInfoA into the caller's buffer; Size is in and out.
bool QueryUrlCacheEntryInfo(const std::wstring& URL, INTERNET_CACHE_ENTRY_INFOA* Buffer, DWORD& Size);

// Opens the URL's cache entry (URL unchanged, bookmark included) as a stream.
// Info receives the entry information (nil when the URL has no entry). The
// caller frees Info and unlocks a returned stream (UnlockUrlCacheEntryStream).
// Read it sequentially: under Wine ReadUrlCacheEntryStream takes its location
// as relative to the current position.
HANDLE OpenUrlCacheStream(const std::wstring& URL, bool RandomAccess, INTERNET_CACHE_ENTRY_INFOA*& Info);

// The system's global offline state: false when it cannot be read.
bool IsGlobalOffline();
// Switches the global offline state; returns the system's answer.
bool SetGlobalOffline(bool Offline);

// The option calls behind IsGlobalOffline and SetGlobalOffline. They default to
// InternetQueryOptionA and InternetSetOptionA; tests put their own in place
// (the global state cannot be switched under Wine) and restore the defaults.
// Change them only while no other thread uses the offline state.
using TInternetQueryOptionProc = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, LPDWORD);
using TInternetSetOptionProc = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, DWORD);
extern TInternetQueryOptionProc GlobalOfflineQueryProc;
extern TInternetSetOptionProc GlobalOfflineSetProc;

// Splits a URL into its parts (InternetCrackUrlA with the given flags: 0, or
// ICU_NO_ENCODE). Path is the URL path followed by the extra information (query
// and bookmark). On failure (e.g. a relative reference) the result is false,
// Scheme and Port are 0 and every text is empty.
bool CrackUrl(const std::wstring& URL, INTERNET_SCHEME& Scheme, std::wstring& Host, std::wstring& Path,
              INTERNET_PORT& Port, std::wstring& UserName, std::wstring& Password, DWORD Flags);
