/*
 * Process-wide helpers over the Windows API: text and path handling, version and screen facts, and
 * checked object frees. UtilityInit fills the shared OSVersion and ScreenMetrics during static
 * initialisation, and a later ReadScreenMetrics replaces the latter without a lock.
 * Case-insensitive work goes through LowerChar and its constant table, so it does not depend on
 * the locale. Path functions build on one another: ModuleRelativeFileName feeds the program's
 * folder to ExpandPath, and SameURL compares what SplitURL produces. Most queries report failure
 * by an empty text or zero; ReadScreenMetrics and FreeChecked can raise instead.
 */
#include "foundation/Utility.h"

#include <ole2.h>
#include <oleauto.h>
#include <shlwapi.h>

#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"

#include <cwchar>
#include <vector>

// ---- Process-wide records ---------------------------------------------------------------

namespace {

// Only the 26 ASCII capitals move, by 32: 'A' (65) becomes 97. Accented letters below 256 map to
// themselves, so they still compare by case.
constexpr std::array<unsigned char, 256> MakeLowerCaseTable()
{
    std::array<unsigned char, 256> t{};
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // never end.
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + ('a' - 'A') : i);
    return t;
}

} // namespace

// Built by the compiler: valid before any static initialiser runs.
constinit const std::array<unsigned char, 256> LowerCaseTable = MakeLowerCaseTable();

// The member defaults of both records are constants, so they are in place before any initialiser
// code runs and cannot later overwrite what UtilityInit stored.
TDllVersion OSVersion;
TScreenMetrics ScreenMetrics;

namespace {

// The enum is not numbered like the system's platform ids, so a plain cast would be wrong: id 2
// means WinNT here, while enum value 2 is Win3.
TPlatformID PlatformFromNumber(DWORD Number)
{
    switch (Number) {
    case 0: return TPlatformID::Win3;
    case 1: return TPlatformID::Win95;
    case 2: return TPlatformID::WinNT;
    default: return TPlatformID::Unknown;
    }
}

void ReadOSVersion()
{
    OSVERSIONINFOW vi{};
    // The call uses this size to recognise the record and fails when it is not set.
    vi.dwOSVersionInfoSize = sizeof(vi);
    if (!GetVersionExW(&vi)) {
        // A failed query leaves Platform as Error and the numbers zero, which a caller can tell
        // from a real version.
        OSVersion = TDllVersion{};
        return;
    }
    OSVersion.Platform = PlatformFromNumber(vi.dwPlatformId);
    OSVersion.Major = static_cast<int32_t>(vi.dwMajorVersion);
    OSVersion.Minor = static_cast<int32_t>(vi.dwMinorVersion);
    OSVersion.Build = static_cast<int32_t>(vi.dwBuildNumber);
}

// Fills OSVersion and ScreenMetrics once per deliverable, before the ordinary
// static initialisers (the trace units among them).
struct TUtilityInit {
    TUtilityInit()
    {
        ReadOSVersion();
        try {
            ReadScreenMetrics();
        } catch (...) {
            // No screen: the metrics stay zero rather than ending the process here.
        }
    }
};

// Lower priorities run first, and objects without the attribute run after all that have one.
// Removing it would leave the order against other units' initialisers unspecified, and they could
// read empty records.
TUtilityInit UtilityInit __attribute__((init_priority(200)));

} // namespace

std::wstring PlatformIDName(TPlatformID P)
{
    switch (P) {
    case TPlatformID::Error: return L"Error";
    case TPlatformID::Unknown: return L"Unknown";
    case TPlatformID::Win3: return L"Win3";
    case TPlatformID::Win95: return L"Win95";
    case TPlatformID::WinNT: return L"WinNT";
    }
    // Reached only when P holds a number outside the enum, for instance after a cast.
    return L"Unknown";
}

// ---- Text ------------------------------------------------------------------------------------

std::wstring ReplaceChars(const std::wstring& Chars, wchar_t Ch, const std::wstring& S)
{
    // Works on a copy of the same length and visits each position once, so Ch may itself occur in
    // Chars.
    std::wstring r = S;
    for (wchar_t& c : r)
        if (Chars.find(c) != std::wstring::npos)
            c = Ch;
    return r;
}

std::wstring ReplaceAll(const std::wstring& S, const std::wstring& Old, const std::wstring& New)
{
    // Find with an empty Old would match at the same position for ever, so the loop below would
    // not end.
    if (Old.empty())
        return S;
    std::wstring r;
    size_t from = 0;
    // Searching goes on in S after the match, never in the inserted text, so New may contain Old.
    // Matches do not overlap: "aaa" with "aa" replaced by "b" gives "ba".
    for (size_t at; (at = S.find(Old, from)) != std::wstring::npos; from = at + Old.size()) {
        r.append(S, from, at - from);
        r += New;
    }
    r.append(S, from, std::wstring::npos);
    return r;
}

wchar_t LowerChar(wchar_t C)
{
    // The range test keeps the index inside the 256 entries; characters from 256 up come back
    // unchanged.
    return C < 256 ? static_cast<wchar_t>(LowerCaseTable[C]) : C;
}

int StrPosNoCase(const std::wstring& Needle, const std::wstring& Haystack)
{
    const size_t n = Needle.size(), h = Haystack.size();
    // The length test also protects the loop bound: start + n never passes h, so Haystack[start +
    // k] stays in range.
    if (n == 0 || n > h)
        return 0;
    // Every start position is tried: a partial match does not skip the ones inside it.
    for (size_t start = 0; start + n <= h; ++start) {
        size_t k = 0;
        while (k < n && LowerChar(Haystack[start + k]) == LowerChar(Needle[k]))
            ++k;
        // The result is 1-based so that 0 can mean absent: "aab" in "xAAAB" fails at start 1,
        // matches at start 2 and returns 3.
        if (k == n)
            return static_cast<int>(start + 1);
    }
    return 0;
}

std::wstring StripNonPrintable(const std::wstring& S)
{
    std::wstring r;
    r.reserve(S.size());
    for (wchar_t c : S)
        if ((c >= 32 && c <= 127) || c == L'\r' || c == L'\n')
            r += c;
    return r;
}

std::wstring EscapeAmpersands(const std::wstring& S)
{
    std::wstring r;
    r.reserve(S.size() + 8);
    // "A&B" becomes "A&&B" and "A&&B" stays. Pairs are taken from the left, so "&&&" is one pair
    // plus a single and becomes "&&&&".
    for (size_t i = 0; i < S.size(); ++i) {
        if (S[i] != L'&') {
            r += S[i];
            continue;
        }
        r += L"&&";
        if (i + 1 < S.size() && S[i + 1] == L'&')
            ++i; // an existing pair stays as it is
    }
    return r;
}

int MinInt(int A, int B) { return A < B ? A : B; }

int64_t Int64Difference(int64_t A, int64_t B) { return A - B; }

// Flips the three colour bytes and keeps the top byte: 0x0000FF (red) becomes 0xFFFF00 (cyan).
// Applying it twice restores the colour.
COLORREF InvertColor(COLORREF C) { return C ^ 0xFFFFFFu; }

// True when at least one bit of Mask is set, not necessarily all of them; a zero Mask gives false.
bool FlagSet(uint32_t Value, uint32_t Mask) { return (Value & Mask) != 0; }

// ---- Names, paths and URLs ----------------------------------------------------------------------

namespace {

const wchar_t* const URLDelimiters = L"\\:/";

bool IsSep(wchar_t C) { return C == L'\\' || C == L'/'; }

bool IsAsciiLetter(wchar_t C) { return (C >= L'A' && C <= L'Z') || (C >= L'a' && C <= L'z'); }

bool ContainsInternetScheme(const std::wstring& S)
{
    // The scheme may stand anywhere in S, and a match at the very start gives position 1, hence
    // the test against 0.
    return StrPosNoCase(L"ftp:", S) > 0 || StrPosNoCase(L"http:", S) > 0 || StrPosNoCase(L"https:", S) > 0;
}

// GetFullPathNameW without a length limit; empty when it fails.
std::wstring FullPathName(const std::wstring& Path)
{
    if (Path.empty())
        return {};
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetFullPathNameW(Path.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
        if (n == 0)
            return {};
        // On success the count excludes the terminator and is below the buffer size; otherwise it
        // is the size needed. The call is repeated, not assumed to fit, since the current folder
        // may have changed in between.
        if (n < buf.size())
            return std::wstring(buf.data(), n);
        buf.resize(n + 1);
    }
}

// The root of a path: "C:" of "C:\x", "\\server\share" of a UNC path, else empty.
std::wstring PathRoot(const std::wstring& P)
{
    if (P.size() >= 2 && IsAsciiLetter(P[0]) && P[1] == L':')
        return P.substr(0, 2);
    if (P.size() >= 2 && IsSep(P[0]) && IsSep(P[1])) {
        // For "\\server\share\x" the separators found are at 8 and 14, giving "\\server\share". A
        // path that ends within the server or share name is returned whole.
        size_t server = P.find_first_of(L"\\/", 2);
        if (server == std::wstring::npos)
            return P;
        size_t share = P.find_first_of(L"\\/", server + 1);
        return share == std::wstring::npos ? P : P.substr(0, share);
    }
    return {};
}

} // namespace

std::wstring ExtractURLPath(const std::wstring& S)
{
    // The colon counts as a delimiter, so "C:a.txt" splits into "C:" and "a.txt". ExtractURLName
    // uses the same set, so path plus name always gives S back.
    size_t p = S.find_last_of(URLDelimiters);
    return p == std::wstring::npos ? std::wstring() : S.substr(0, p + 1);
}

std::wstring ExtractURLName(const std::wstring& S)
{
    size_t p = S.find_last_of(URLDelimiters);
    return p == std::wstring::npos ? S : S.substr(p + 1);
}

std::wstring StripExtension(const std::wstring& S)
{
    size_t dot = S.rfind(L'.');
    if (dot == std::wstring::npos)
        return S;
    // A dot before the last delimiter belongs to a folder: "C:\v1.2\readme" is returned unchanged,
    // while "C:\v1.2\readme.txt" loses ".txt".
    size_t delim = S.find_last_of(L"\\:");
    if (delim != std::wstring::npos && delim > dot)
        return S;
    return S.substr(0, dot);
}

// The name is joined to the folder by hand and the result made full by the
// system, so the process's current folder (shared by all threads) is never changed.
std::wstring ExpandPath(const std::wstring& Dir, const std::wstring& Name)
{
    if (Dir.empty())
        return FullPathName(Name);
    if (Name.empty())
        return FullPathName(Dir);
    auto inDir = [&Dir](const std::wstring& Rel) {
        wchar_t last = Dir.back();
        // No separator is added after a colon: "C:" and "a" give "C:a", which stays relative to
        // that drive's current folder, whereas "C:\a" would mean its root.
        return IsSep(last) || last == L':' ? Dir + Rel : Dir + L'\\' + Rel;
    };
    std::wstring joined;
    // Must come before the single-separator case below, which would otherwise put Dir's root in
    // front of a UNC name.
    if (IsSep(Name[0]) && Name.size() >= 2 && IsSep(Name[1])) {
        joined = Name; // UNC path
    } else if (Name.size() >= 2 && IsAsciiLetter(Name[0]) && Name[1] == L':') {
        std::wstring root = PathRoot(Dir);
        // "X:name" on the drive of Dir is relative to Dir; any other drive keeps its own meaning.
        if ((Name.size() == 2 || !IsSep(Name[2])) && root.size() == 2 && LowerChar(root[0]) == LowerChar(Name[0]))
            joined = inDir(Name.substr(2));
        else
            joined = Name;
    } else if (IsSep(Name[0])) {
        // With Dir "C:\data", "\a.txt" becomes "C:\a.txt". A Dir without a root adds nothing, and
        // the system then uses the current drive.
        joined = PathRoot(Dir) + Name; // the root of Dir's drive
    } else {
        joined = inDir(Name);
    }
    return FullPathName(joined);
}

std::wstring ModuleRelativeFileName(const std::wstring& Name)
{
    // If the program's file name cannot be read, the folder is empty and ExpandPath falls back to
    // the current folder.
    return ExpandPath(ExtractURLPath(GetModuleFileNameText(nullptr)), Name);
}

std::wstring SearchFileOnPath(const std::wstring& Name, const std::wstring& Ext)
{
    wchar_t buf[MAX_PATH + 1];
    DWORD n = SearchPathW(nullptr, Name.c_str(), Ext.empty() ? nullptr : Ext.c_str(), MAX_PATH + 1, buf, nullptr);
    // A count above MAX_PATH is the size the call would have needed, not a length written to buf,
    // so such a result is treated as not found.
    if (n == 0 || n > MAX_PATH)
        return {};
    return std::wstring(buf, n);
}

std::wstring GetModuleFileNameText(HMODULE Module)
{
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(Module, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return {};
        // A name that does not fit is cut and the count equals the buffer size, so only a smaller
        // count proves the name complete. The buffer doubles from 260 up to 33280 before giving
        // up.
        if (n < buf.size())
            return std::wstring(buf.data(), n);
        if (buf.size() >= 32768)
            return {};
        buf.resize(buf.size() * 2);
    }
}

bool IsInternetURL(const std::wstring& S) { return ContainsInternetScheme(S); }

std::wstring FileURLToPath(const std::wstring& URL)
{
    static const std::wstring Prefix = L"file:///";
    // The prefix is matched in lower case only, and whatever stands before it is dropped along
    // with it.
    size_t p = URL.find(Prefix);
    if (p == std::wstring::npos)
        return URL;
    std::wstring r = URL.substr(p + Prefix.size());
    for (wchar_t& c : r)
        if (c == L'/')
            c = L'\\';
    return r;
}

void SplitURL(const std::wstring& URL, std::wstring& Base, std::wstring& Anchor, std::wstring& Query)
{
    // Works on its own copy, so URL may be the same string as one of the outputs.
    std::wstring text = FileURLToPath(URL);
    size_t hash = text.rfind(L'#');
    if (hash != std::wstring::npos) {
        Base = text.substr(0, hash);
        Anchor = LowerCase(text.substr(hash));
    } else {
        Base = text;
        Anchor = L"#top";
    }
    size_t q = Base.find(L'?');
    if (q != std::wstring::npos) {
        Query = Base.substr(q);
        Base.erase(q);
    } else {
        Query.clear();
    }
}

bool SameURL(const std::wstring& A, const std::wstring& B)
{
    std::wstring ba, aa, qa, bb, ab, qb;
    SplitURL(A, ba, aa, qa);
    SplitURL(B, bb, ab, qb);
    // A URL without an anchor equals the same one ending in "#top" or "#TOP". Base and query are
    // compared with case.
    return ba == bb && aa == ab && qa == qb;
}

namespace {

// Replaces the first element of a display folder by "...".
std::wstring LoseFirstElement(std::wstring Folder)
{
    std::wstring lead;
    if (!Folder.empty() && IsSep(Folder[0])) {
        lead = Folder.substr(0, 1);
        Folder.erase(0, 1);
    }
    // Drops the "..." left by an earlier step together with its separator, so that the next real
    // element goes: "\...\two\" becomes "\...\", not the same text again.
    if (Folder.compare(0, 3, L"...") == 0)
        Folder.erase(0, Folder.size() >= 4 ? 4 : 3);
    size_t p = Folder.find(L'\\');
    if (p != std::wstring::npos)
        return lead + L"...\\" + Folder.substr(p + 1);
    p = Folder.find(L'/');
    if (p != std::wstring::npos)
        return lead + L".../" + Folder.substr(p + 1);
    // No separator is left, so the remaining element disappears and only the leading separator, if
    // there was one, survives.
    return lead;
}

} // namespace

std::wstring ShortenForDisplay(const std::wstring& Text, int MaxLen)
{
    if (Text.empty())
        return {};
    const int len = static_cast<int>(Text.size());
    const bool isPath = Text.find(L'\\') != std::wstring::npos || Text.find(L"//") != std::wstring::npos ||
                        ContainsInternetScheme(Text) || (Text.size() >= 2 && IsAsciiLetter(Text[0]) && Text[1] == L':');
    if (!isPath) {
        if (MaxLen >= len)
            return Text;
        if (MaxLen > 3)
            return Text.substr(0, MaxLen - 3) + L"...";
        // Three characters or fewer leave no room for text before the dots; a negative MaxLen
        // counts as zero.
        return std::wstring(MaxLen > 0 ? MaxLen : 0, L'.');
    }
    if (len <= MaxLen)
        return Text;

    // The name is never shortened, so the result can still exceed MaxLen when the name alone is
    // longer.
    std::wstring name = ExtractURLName(Text);
    std::wstring folder = ExtractURLPath(Text);
    std::wstring root;
    size_t colon = folder.find(L':');
    if (colon != std::wstring::npos) {
        if (colon + 3 < folder.size() && IsSep(folder[colon + 1]) && IsSep(folder[colon + 2])) {
            // Scheme and host, as in "http://host".
            size_t hostStart = colon + 3;
            size_t hostEnd = folder.find(L'\\', hostStart);
            if (hostEnd == std::wstring::npos)
                hostEnd = folder.find(L'/', hostStart);
            if (hostEnd == std::wstring::npos)
                hostEnd = folder.size();
            root = folder.substr(0, hostEnd);
            folder.erase(0, hostEnd);
        } else {
            root = folder.substr(0, colon + 1);
            folder.erase(0, colon + 1);
        }
    }

    std::wstring result = Text;
    // Each pass takes one step and rebuilds the text. "C:\one\two\file.txt" (19 characters) with
    // MaxLen 15 becomes "C:\...\two\file.txt", still 19, then "C:\...\file.txt", which fits. With
    // less room the separators around the dots go, then the root, then the dots, until only the
    // name is left.
    while (static_cast<int>(result.size()) > MaxLen && (!root.empty() || !folder.empty())) {
        const std::wstring oldRoot = root, oldFolder = folder;
        size_t scheme;
        // The scheme goes first, leaving the host as root, so this step cannot match the same
        // prefix again.
        if ((scheme = root.find(L"http://")) != std::wstring::npos)
            root.erase(0, scheme + 7);
        else if ((scheme = root.find(L"https://")) != std::wstring::npos)
            root.erase(0, scheme + 8);
        else if (folder == L"/" || folder == L"\\") {
            folder.clear();
            root.clear();
        } else if (root.empty() && folder == L"...")
            folder.clear();
        else if (folder == L"...\\" || folder == L".../")
            folder = L"...";
        else if (folder == L"\\...\\")
            folder = L"...\\";
        else if (folder == L"/.../")
            folder = L".../";
        else if (!folder.empty() && folder != L"...")
            folder = LoseFirstElement(folder);
        else
            root.clear();
        result = root + folder + name;
        if (root == oldRoot && folder == oldFolder)
            break; // no step left that changes anything
    }
    return result;
}

std::wstring FileTimeToText(int64_t FileTime)
{
    FILETIME ft;
    // Splits the bits through an unsigned type. A negative value sets the top bit, which
    // FileTimeToSystemTime rejects, so it yields an empty text.
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(FileTime));
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(FileTime) >> 32);
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&ft, &st))
        return {};
    return DateTimeToStr(st);
}

// ---- Objects -----------------------------------------------------------------------------------------

void FreeChecked(TObject* Obj)
{
    if (!Obj)
        return;
    // The check comes before the delete, so when it raises, the object has not been touched.
    SQACheckObject(Obj);
    delete Obj;
}

// ---- Platform ------------------------------------------------------------------------------------------

namespace {

int64_t FileTimeToInt64(const FILETIME& FT)
{
    return static_cast<int64_t>((static_cast<uint64_t>(FT.dwHighDateTime) << 32) | FT.dwLowDateTime);
}

// A string value of the version block; empty when missing.
std::wstring VersionString(const std::vector<BYTE>& Block, const wchar_t* Name)
{
    // Only this one string table is consulted; texts stored under another language or code page
    // count as missing.
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904E4\\") + Name;
    void* p = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(Block.data(), path.c_str(), &p, &len) || !p || len == 0)
        return {};
    const wchar_t* s = static_cast<const wchar_t*>(p);
    // The length may include the terminator, so wcsnlen ends the text at the first null and never
    // reads past len. The copy is needed because p points into Block.
    return std::wstring(s, wcsnlen(s, len));
}

// A date-time text in the locale's format as a file time (no time-zone
// conversion); false when it cannot be read.
bool LocaleTextToFileTime(const std::wstring& Text, int64_t& FileTime)
{
    DATE d = 0;
    std::wstring text = Text; // the call takes a writable text
    if (FAILED(VarDateFromStr(text.data(), LOCALE_USER_DEFAULT, 0, &d)))
        return false;
    SYSTEMTIME st;
    FILETIME ft;
    if (!VariantTimeToSystemTime(d, &st) || !SystemTimeToFileTime(&st, &ft))
        return false;
    // FileTime is written only after every conversion has succeeded, so a caller's value survives
    // a failure.
    FileTime = FileTimeToInt64(ft);
    return true;
}

} // namespace

void ReadFileVersionInfo(const std::wstring& FileName, TFileVersionInfo& Info)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(FileName.c_str(), &handle);
    if (size == 0)
        return;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(FileName.c_str(), 0, size, block.data()))
        return;
    void* p = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(block.data(), L"\\", &p, &len) || !p || len < sizeof(VS_FIXEDFILEINFO))
        return;
    // Refers to memory inside block, which must outlive every use of fixed.
    const VS_FIXEDFILEINFO& fixed = *static_cast<const VS_FIXEDFILEINFO*>(p);

    // Filled in a local record and moved to Info at the end, so no early return leaves Info half
    // written.
    TFileVersionInfo r;
    r.Signature = fixed.dwSignature;
    // Each 32-bit half packs two numbers: 0x00050002 gives Major 5 and Minor 2.
    r.Major = HIWORD(fixed.dwFileVersionMS);
    r.Minor = LOWORD(fixed.dwFileVersionMS);
    r.Release = HIWORD(fixed.dwFileVersionLS);
    r.Build = LOWORD(fixed.dwFileVersionLS);
    // The mask tells which flag bits the file really defines; the others carry no meaning and are
    // cleared.
    const DWORD flags = fixed.dwFileFlags & fixed.dwFileFlagsMask;
    r.DebugInfo = FlagSet(flags, VS_FF_DEBUG);
    r.Prerelease = FlagSet(flags, VS_FF_PRERELEASE);
    r.PrivateBuild = FlagSet(flags, VS_FF_PRIVATEBUILD);
    r.SpecialBuild = FlagSet(flags, VS_FF_SPECIALBUILD);
    r.Compiled = static_cast<int64_t>((static_cast<uint64_t>(fixed.dwFileDateMS) << 32) | fixed.dwFileDateLS);
    // Three sources in order: the date in the fixed block, the "Compiled" text, and last the
    // file's write time, which is 0 if that fails too.
    if (r.Compiled == 0) {
        std::wstring compiled = VersionString(block, L"Compiled");
        if (compiled.empty() || !LocaleTextToFileTime(compiled, r.Compiled))
            r.Compiled = GetFileWriteTime(FileName);
    }
    r.FileDescription = VersionString(block, L"FileDescription");
    r.FileVersion = VersionString(block, L"FileVersion");
    r.InternalName = VersionString(block, L"InternalName");
    r.LegalCopyright = VersionString(block, L"LegalCopyright");
    r.ProductDescription = VersionString(block, L"ProductDescription");
    r.ProductVersion = VersionString(block, L"ProductVersion");
    Info = std::move(r);
}

int64_t GetFileWriteTime(const std::wstring& FileName)
{
    // Asks for attributes only and shares every kind of access, so a file in use elsewhere can
    // normally still be queried. Without the backup-semantics flag a folder cannot be opened and
    // gives 0.
    HANDLE h = CreateFileW(FileName.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    FILETIME ft;
    const BOOL ok = GetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    return ok ? FileTimeToInt64(ft) : 0;
}

void GetDllVersion(const std::wstring& Name, TDllVersion& Version)
{
    // Finds the library only if it is already loaded and does not load it or add a reference.
    HMODULE module = GetModuleHandleW(Name.c_str());
    if (module) {
        FARPROC proc = GetProcAddress(module, "DllGetVersion");
        if (proc) {
            auto dllGetVersion = reinterpret_cast<DLLGETVERSIONPROC>(reinterpret_cast<void (*)()>(proc));
            DLLVERSIONINFO dvi{};
            static_assert(sizeof(dvi) == 20, "the version record the libraries expect");
            // The library reads cbSize to learn which record it was given, so it must be set
            // before the call.
            dvi.cbSize = sizeof(dvi);
            if (SUCCEEDED(dllGetVersion(&dvi))) {
                Version.Platform = PlatformFromNumber(dvi.dwPlatformID);
                Version.Major = static_cast<int32_t>(dvi.dwMajorVersion);
                Version.Minor = static_cast<int32_t>(dvi.dwMinorVersion);
                Version.Build = static_cast<int32_t>(dvi.dwBuildNumber);
                return;
            }
        }
    }
    // Also reached when a loaded library has no DllGetVersion or its call fails; the file of that
    // very module is then read, not whichever one a search would find.
    std::wstring file = module ? GetModuleFileNameText(module) : SearchFileOnPath(Name, L".dll");
    if (file.empty()) {
        Version = TDllVersion{TPlatformID::Error, 0, 0, 0};
        return;
    }
    TFileVersionInfo info;
    ReadFileVersionInfo(file, info);
    // A file found without version information gives Unknown with zeros, distinct from Error for
    // no file. Release has no place in TDllVersion and is dropped.
    Version = TDllVersion{TPlatformID::Unknown, info.Major, info.Minor, info.Build};
}

void ReadScreenMetrics()
{
    HDC dc = GetDC(nullptr);
    if (!dc)
        throw EOutOfResources(L"Out of system resources");
    // Collected locally and stored after the device context is released; when GetDC fails, the
    // earlier metrics remain.
    TScreenMetrics m;
    m.ColorDepth = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
    m.Width = GetDeviceCaps(dc, HORZRES);
    m.Height = GetDeviceCaps(dc, VERTRES);
    m.PixelsPerInchY = GetDeviceCaps(dc, LOGPIXELSY);
    m.PixelsPerInchX = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(nullptr, dc);
    ScreenMetrics = m;
}

int64_t AvailableMemory()
{
    MEMORYSTATUSEX ms{};
    // Must be set beforehand, or the call fails and the result is 0.
    ms.dwLength = sizeof(ms);
    if (!GlobalMemoryStatusEx(&ms))
        return 0;
    return static_cast<int64_t>(ms.ullAvailPhys + ms.ullAvailPageFile);
}

std::wstring GetWindowsUserName()
{
    wchar_t buf[1024];
    DWORD size = 1024;
    if (!GetUserNameW(buf, &size) || size == 0)
        return {};
    // The returned size counts the terminator, which wcsnlen leaves out.
    return std::wstring(buf, wcsnlen(buf, size));
}

std::wstring ClipboardFormatName(UINT Format)
{
    // GetClipboardFormatNameW answers only for registered formats, so predefined ones need their
    // names spelled out here.
    switch (Format) {
    case 1: return L"CF_TEXT";
    case 2: return L"CF_BITMAP";
    case 3: return L"CF_METAFILEPICT";
    case 5: return L"CF_DIF";
    case 6: return L"CF_TIFF";
    case 7: return L"CF_OEMTEXT";
    case 8: return L"CF_DIB";
    case 9: return L"CF_PALETTE";
    case 10: return L"CF_PENDATA";
    case 11: return L"CF_RIFF";
    case 12: return L"CF_WAVE";
    case 13: return L"CF_UNICODETEXT";
    case 14: return L"CF_ENHMETAFILE";
    case 15: return L"CF_HDROP";
    case 16: return L"CF_LOCALE";
    case 17: return L"CF_MAX";
    case 128: return L"CF_OWNERDISPLAY";
    case 129: return L"CF_DSPTEXT";
    case 130: return L"CF_DSPBITMAP";
    case 131: return L"CF_DSPMETAFILEPICT";
    case 142: return L"CF_DSPENHMETAFILE";
    case 512: return L"CF_PRIVATEFIRST";
    case 767: return L"CF_PRIVATELAST";
    case 768: return L"CF_GDIOBJFIRST";
    case 1023: return L"CF_GDIOBJLAST";
    default: break;
    }
    wchar_t buf[256];
    int n = GetClipboardFormatNameW(Format, buf, 256);
    return n > 0 ? std::wstring(buf, n) : std::wstring();
}
