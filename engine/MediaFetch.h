// A small HTTP/1.0 client for the media of a capture: under Wine every request
// through WinInet costs a few milliseconds of its own, and a page holds
// hundreds of images. It takes only the plain case: an http address of ASCII
// characters, answered 2xx with an identity body. Everything else (https,
// redirects, authentication, chunked or compressed bodies) is left to WinInet
// by the answer fsOther; the caller decides when a direct connection is right
// (no proxy configured).
#pragma once

#include "classlib/Threads.h"

#include <string>

enum class TFetchResult {
    fsDone,   // the whole body is in the file
    fsFailed, // no connection, an error status or a broken transfer: nothing is left in the file
    fsOther,  // not a plain case: WinInet should take it (nothing was written)
};

// Fetches URL (no bookmark) into File with the given User-Agent and Cookie
// header values (Cookie may be empty). Owner's terminated flag is read at
// least every 100 ms while waiting, so a cancelled capture stops in the middle.
TFetchResult PlainHttpFetch(const std::wstring& URL, const std::wstring& File, const std::string& UserAgent,
                            const std::string& Cookie, TThread* Owner);
