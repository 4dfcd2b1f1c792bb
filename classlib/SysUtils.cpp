/*
 * Turns numbers, dates and error codes into text, converts between wide and ANSI strings, and
 * handles file names and folders. Format does the central work: in one pass over its pattern it
 * takes arguments in turn, converts each with the small digit helpers and pads the result. Most
 * path functions only cut and join text, while the existence tests, ForceDirectories,
 * ExpandFileName and GetCurrentDir ask the system. Bad patterns raise EConvertError, whereas
 * StrToIntDef and the system wrappers report failure through their return value.
 */
#include "classlib/SysUtils.h"
#include "classlib/System.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Quotes the whole pattern, whichever specifier in it failed.
[[noreturn]] void FormatFail(const std::wstring& Fmt)
{
    throw EConvertError(L"Format '" + Fmt + L"' invalid or incompatible with argument");
}

// Only widens: text already longer than Width passes uncut, and a zero or negative Width adds
// nothing.
std::wstring Pad(std::wstring S, int Width, bool Left)
{
    if (Width > 0 && static_cast<int>(S.size()) < Width) {
        if (Left)
            S.append(Width - S.size(), L' ');
        else
            S.insert(0, Width - S.size(), L' ');
    }
    return S;
}

// Digits come out lowest first and so go in at the front: 255 in base 16 yields F, then F again.
// The loop runs at least once, which makes 0 print as "0". Base may be at most 16, the length of
// the table.
std::wstring Digits(uint64_t V, unsigned Base)
{
    static const wchar_t hex[] = L"0123456789ABCDEF";
    std::wstring r;
    do {
        r.insert(r.begin(), hex[V % Base]);
        V /= Base;
    } while (V);
    return r;
}

std::wstring Fixed(double V, int Prec)
{
    wchar_t buf[512];
    _snwprintf(buf, 511, L"%.*f", Prec, V);
    // _snwprintf leaves out the terminator when the text fills the count, so it is set by hand.
    buf[511] = 0;
    return buf;
}

std::wstring Grouped(double V, int Prec)
{
    // The sign is left off while grouping so that it is not counted as a digit, and is put back at
    // the end.
    std::wstring s = Fixed(std::fabs(V), Prec);
    size_t dot = s.find(L'.');
    size_t intEnd = dot == std::wstring::npos ? s.size() : dot;
    std::wstring out;
    for (size_t k = 0; k < intEnd; ++k) {
        // A comma goes in where the digits left before the point are a multiple of three: 1234567
        // gets one at k = 1 (6 left) and at k = 4 (3 left), giving 1,234,567. Testing k prevents a
        // leading comma.
        if (k && (intEnd - k) % 3 == 0)
            out += L',';
        out += s[k];
    }
    out += s.substr(intEnd);
    return V < 0 ? L"-" + out : out;
}

} // namespace

std::wstring Format(const std::wstring& Fmt, std::initializer_list<TVarRec> Args)
{
    std::vector<const TVarRec*> args;
    for (const TVarRec& a : Args)
        args.push_back(&a);
    std::wstring out;
    // Index of the next argument, shared by the value specifiers, "*" and the "n:" prefix.
    size_t next = 0;
    const size_t n = Fmt.size();
    for (size_t k = 0; k < n; ++k) {
        wchar_t c = Fmt[k];
        if (c != L'%') {
            out += c;
            continue;
        }
        if (++k >= n)
            FormatFail(Fmt);
        if (Fmt[k] == L'%') {
            out += L'%';
            continue;
        }
        // Reads a width or precision and answers whether one was there. "*" takes it from the
        // argument list ahead of the value: "%*d" with the signed integers 5 and 42 gives 42
        // padded to five characters.
        auto number = [&](int& v) -> bool {
            if (k < n && Fmt[k] == L'*') {
                if (next >= args.size() || args[next]->kind != TVarRec::vInt)
                    FormatFail(Fmt);
                v = static_cast<int>(args[next++]->i);
                ++k;
                return true;
            }
            bool any = false;
            v = 0;
            while (k < n && Fmt[k] >= L'0' && Fmt[k] <= L'9') {
                v = v * 10 + (Fmt[k++] - L'0');
                any = true;
            }
            return any;
        };
        // Optional argument index "n:".
        size_t save = k;
        // Leading digits may be an index or a width, and only a following colon tells which.
        // "%1:s" selects argument 1, and later specifiers go on from 2; for "%5d" the scan returns
        // to the saved place and 5 is read again as the width.
        int idx = 0;
        bool digits = false;
        while (k < n && Fmt[k] >= L'0' && Fmt[k] <= L'9') {
            idx = idx * 10 + (Fmt[k++] - L'0');
            digits = true;
        }
        if (digits && k < n && Fmt[k] == L':') {
            next = static_cast<size_t>(idx);
            ++k;
        } else {
            k = save;
        }
        bool left = false;
        if (k < n && Fmt[k] == L'-') {
            left = true;
            ++k;
        }
        // A precision of -1 means none was given, so each type can apply its own default; a point
        // without digits means 0.
        int width = 0, prec = -1;
        number(width);
        if (k < n && Fmt[k] == L'.') {
            ++k;
            if (!number(prec))
                prec = 0;
        }
        if (k >= n)
            FormatFail(Fmt);
        // The letter's case is ignored, so "%x" and "%X" both give capital hex digits.
        wchar_t t = static_cast<wchar_t>(towlower(Fmt[k]));
        // Checked only now, because an index or "*" may have moved next.
        if (next >= args.size())
            FormatFail(Fmt);
        const TVarRec& a = *args[next++];
        std::wstring s;
        switch (t) {
        case L'd':
        case L'u': {
            if (a.kind != TVarRec::vInt && a.kind != TVarRec::vUInt)
                FormatFail(Fmt);
            bool neg = a.kind == TVarRec::vInt && a.i < 0;
            // Negating the lowest 64-bit value would overflow, so 1 is added before and after the
            // change of sign: -5 becomes 4, then 5.
            uint64_t mag = neg ? static_cast<uint64_t>(-(a.i + 1)) + 1 : static_cast<uint64_t>(a.i);
            if (t == L'u' && neg) {
                // An unsigned print of a negative value keeps its low 32 bits, so -1 gives
                // 4294967295.
                mag = static_cast<uint32_t>(a.i);
                neg = false;
            }
            s = Digits(mag, 10);
            // Precision is the least number of digits. The sign is added after the zeros, so
            // "%.3d" of -7 gives -007.
            if (prec > static_cast<int>(s.size()))
                s.insert(0, prec - s.size(), L'0');
            if (neg)
                s.insert(0, 1, L'-');
            break;
        }
        case L'x': {
            if (a.kind != TVarRec::vInt && a.kind != TVarRec::vUInt)
                FormatFail(Fmt);
            uint64_t v = static_cast<uint64_t>(a.i);
            // A negative 32-bit value prints as its 32-bit pattern, as the original did.
            if (a.kind == TVarRec::vInt && a.i < 0 && a.i >= INT32_MIN)
                v = static_cast<uint32_t>(a.i);
            s = Digits(v, 16);
            if (prec > static_cast<int>(s.size()))
                s.insert(0, prec - s.size(), L'0');
            break;
        }
        case L'p': {
            uint64_t v;
            if (a.kind == TVarRec::vPtr)
                v = reinterpret_cast<uintptr_t>(a.p);
            else if (a.kind == TVarRec::vInt || a.kind == TVarRec::vUInt)
                v = static_cast<uintptr_t>(a.i);
            else
                FormatFail(Fmt);
            s = Digits(v, 16);
            // Fills up to the full pointer width, 8 or 16 digits. The value has passed through
            // uintptr_t, so it never has more digits than that and the subtraction cannot wrap.
            s.insert(0, sizeof(void*) * 2 - s.size(), L'0');
            break;
        }
        case L's':
            if (a.kind != TVarRec::vStr)
                FormatFail(Fmt);
            s = a.s;
            // For strings the precision is a maximum: "%.3s" of "abcdef" gives "abc".
            if (prec >= 0 && static_cast<int>(s.size()) > prec)
                s.resize(prec);
            break;
        case L'c':
            // Takes either a string of exactly one character or an integer character code.
            if (a.kind == TVarRec::vStr && a.s.size() == 1)
                s = a.s;
            else if (a.kind == TVarRec::vInt || a.kind == TVarRec::vUInt)
                s = std::wstring(1, static_cast<wchar_t>(a.i));
            else
                FormatFail(Fmt);
            break;
        case L'f':
        case L'e':
        case L'g':
        case L'n':
        case L'm': {
            double v;
            if (a.kind == TVarRec::vFloat)
                v = a.f;
            else if (a.kind == TVarRec::vInt || a.kind == TVarRec::vUInt)
                v = static_cast<double>(a.i);
            else
                FormatFail(Fmt);
            if (t == L'f') {
                s = Fixed(v, prec < 0 ? 2 : prec);
            } else if (t == L'n') {
                s = Grouped(v, prec < 0 ? 2 : prec);
            } else if (t == L'e') {
                wchar_t buf[512];
                // Precision here counts all significant digits, while the C format counts those
                // after the point, hence one less: 3 asks for two decimals. The default of 14
                // decimals makes 15 digits.
                _snwprintf(buf, 511, L"%.*E", prec < 0 ? 14 : (prec > 0 ? prec - 1 : 0), v);
                buf[511] = 0;
                s = buf;
            } else if (t == L'g') {
                wchar_t buf[512];
                _snwprintf(buf, 511, L"%.*G", prec < 0 ? 15 : prec, v);
                buf[511] = 0;
                s = buf;
            } else {
                std::wstring num = Fixed(v, prec < 0 ? 2 : prec);
                wchar_t buf[256];
                // The user's locale settings shape the amount; if the call fails, the plain number
                // is used.
                int got = GetCurrencyFormatW(LOCALE_USER_DEFAULT, 0, num.c_str(), nullptr, buf, 256);
                s = got > 0 ? std::wstring(buf) : num;
            }
            break;
        }
        default:
            FormatFail(Fmt);
        }
        out += Pad(s, width, left);
    }
    return out;
}

std::wstring IntToStr(int64_t V) { return Format(L"%d", {static_cast<long long>(V)}); }

std::wstring IntToHex(uint64_t V, int DigitCount)
{
    std::wstring s = Digits(V, 16);
    // DigitCount is a minimum: 0x1A with 4 gives 001A, and longer numbers are not cut.
    if (DigitCount > static_cast<int>(s.size()))
        s.insert(0, DigitCount - s.size(), L'0');
    return s;
}

// Accepts surrounding blanks, one sign and decimal digits; any other character makes the whole
// result Default.
int StrToIntDef(const std::wstring& S, int Default)
{
    std::wstring t = Trim(S);
    if (t.empty())
        return Default;
    size_t k = 0;
    bool neg = false;
    if (t[0] == L'-' || t[0] == L'+') {
        neg = t[0] == L'-';
        k = 1;
    }
    if (k >= t.size())
        return Default;
    int64_t v = 0;
    for (; k < t.size(); ++k) {
        if (t[k] < L'0' || t[k] > L'9')
            return Default;
        v = v * 10 + (t[k] - L'0');
        // Testing after each digit keeps v far from overflow. The bound lets 2147483648 through,
        // since with a minus sign it is a valid int; the range test below rejects it without one.
        if (v > 0x80000000LL)
            return Default;
    }
    v = neg ? -v : v;
    if (v > INT32_MAX || v < INT32_MIN)
        return Default;
    return static_cast<int>(v);
}

// Changes only a to z; accented and other letters stay as they are, as in LowerCase.
std::wstring UpperCase(const std::wstring& S)
{
    std::wstring r = S;
    for (wchar_t& c : r)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - 32);
    return r;
}

std::wstring LowerCase(const std::wstring& S)
{
    std::wstring r = S;
    for (wchar_t& c : r)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c + 32);
    return r;
}

// Ignores case for A to Z only; other letters must match exactly.
bool SameText(const std::wstring& A, const std::wstring& B) { return LowerCase(A) == LowerCase(B); }

std::wstring Trim(const std::wstring& S)
{
    size_t b = 0, e = S.size();
    // Everything up to the space character counts as blank, including tabs, line breaks and other
    // control characters.
    while (b < e && S[b] <= L' ')
        ++b;
    while (e > b && S[e - 1] <= L' ')
        --e;
    return S.substr(b, e - b);
}

std::wstring BoolStr(bool B) { return B ? L"True" : L"False"; }

// The drive is "C:" for "C:\a" and "\\srv\share" for "\\srv\share\x"; other names have none, which
// gives an empty string.
std::wstring ExtractFileDrive(const std::wstring& FileName)
{
    const size_t n = FileName.size();
    if (n >= 2 && FileName[1] == L':' &&
        ((FileName[0] >= L'A' && FileName[0] <= L'Z') || (FileName[0] >= L'a' && FileName[0] <= L'z')))
        return FileName.substr(0, 2);
    if (n >= 2 && FileName[0] == L'\\' && FileName[1] == L'\\') {
        size_t server = FileName.find(L'\\', 2);
        if (server == std::wstring::npos)
            return FileName;
        size_t share = FileName.find(L'\\', server + 1);
        if (share == std::wstring::npos)
            return FileName;
        // When the share name is empty, as in "\\srv\\x", only "\\srv" is returned.
        return FileName.substr(0, share == server + 1 ? server : share);
    }
    return {};
}

namespace {

// The folder elements of the part of Path between its drive and its last '\'.
std::vector<std::wstring> FolderElements(const std::wstring& Path, size_t DriveLen)
{
    std::vector<std::wstring> parts;
    size_t last = Path.rfind(L'\\');
    if (last == std::wstring::npos || last < DriveLen)
        return parts;
    std::wstring cur;
    // For "C:\a\b\f.txt" with DriveLen 2 the elements are "", "a" and "b". The empty first one
    // marks a path from the root and keeps it distinct from "C:a\f.txt".
    for (size_t k = DriveLen; k <= last; ++k) {
        if (Path[k] == L'\\') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += Path[k];
        }
    }
    return parts;
}

} // namespace

std::wstring ExtractRelativePath(const std::wstring& BaseName, const std::wstring& DestName)
{
    const std::wstring baseDrive = ExtractFileDrive(BaseName);
    const std::wstring destDrive = ExtractFileDrive(DestName);
    // No relative path leads to another drive or share, so the name is returned unchanged.
    if (!SameText(baseDrive, destDrive))
        return DestName;
    const std::vector<std::wstring> base = FolderElements(BaseName, baseDrive.size());
    const std::vector<std::wstring> dest = FolderElements(DestName, destDrive.size());
    size_t nameAt = DestName.find_last_of(L"\\:");
    nameAt = nameAt == std::wstring::npos ? 0 : nameAt + 1;
    // For a bare "\\srv\share" the last backslash lies inside the drive, so the name must not
    // start before the drive's end.
    nameAt = std::max(nameAt, destDrive.size());
    size_t common = 0;
    while (common < base.size() && common < dest.size() && SameText(base[common], dest[common]))
        ++common;
    std::wstring r;
    // Each base folder beyond the common ones costs one step up. From "C:\a\b\x.txt" to
    // "C:\a\c\y.txt" the elements "" and "a" are common, which gives "..\c\y.txt".
    for (size_t k = common; k < base.size(); ++k)
        r += L"..\\";
    for (size_t k = common; k < dest.size(); ++k)
        r += dest[k] + L"\\";
    return r + DestName.substr(nameAt);
}

std::wstring SysErrorMessage(unsigned long Code)
{
    wchar_t* buf = nullptr;
    // The system allocates the buffer, so it must go back through LocalFree. Inserts are ignored
    // because no arguments are passed for them.
    DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, Code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring r;
    if (len && buf) {
        r.assign(buf, len);
        LocalFree(buf);
    }
    // Drops the closing line break and full stop so the text fits inside a longer message. A code
    // without a message gives an empty string.
    while (!r.empty() && (r.back() == L'\n' || r.back() == L'\r' || r.back() == L' ' || r.back() == L'.'))
        r.pop_back();
    return r;
}

std::string ToAnsi(const std::wstring& S)
{
    if (S.empty())
        return {};
    // The first call measures and the second fills. The length is passed explicitly, so no
    // terminator is counted; an empty string has to leave earlier because the API rejects a length
    // of 0.
    int len = WideCharToMultiByte(CP_ACP, 0, S.data(), static_cast<int>(S.size()), nullptr, 0, nullptr, nullptr);
    std::string r(len, '\0');
    WideCharToMultiByte(CP_ACP, 0, S.data(), static_cast<int>(S.size()), r.data(), len, nullptr, nullptr);
    return r;
}

std::wstring FromAnsi(const std::string& S)
{
    if (S.empty())
        return {};
    int len = MultiByteToWideChar(CP_ACP, 0, S.data(), static_cast<int>(S.size()), nullptr, 0);
    std::wstring r(len, L'\0');
    MultiByteToWideChar(CP_ACP, 0, S.data(), static_cast<int>(S.size()), r.data(), len);
    return r;
}

std::wstring DateToStr(const SYSTEMTIME& T)
{
    wchar_t buf[128];
    int n = GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &T, nullptr, buf, 128);
    // The count is 0 on failure, which yields an empty string.
    return n > 0 ? std::wstring(buf) : std::wstring();
}

std::wstring TimeToStr(const SYSTEMTIME& T)
{
    wchar_t buf[128];
    int n = GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &T, nullptr, buf, 128);
    return n > 0 ? std::wstring(buf) : std::wstring();
}

std::wstring DateTimeToStr(const SYSTEMTIME& T) { return DateToStr(T) + L" " + TimeToStr(T); }

SYSTEMTIME NowLocal()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    return t;
}

// ---- Files and folders ----------------------------------------------------------------------

bool FileExists(const std::wstring& FileName)
{
    DWORD a = GetFileAttributesW(FileName.c_str());
    // The failure value has all bits set, the directory bit among them, so it must be ruled out
    // separately.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::wstring& Name)
{
    if (Name.empty())
        return false;
    DWORD a = GetFileAttributesW(Name.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool ForceDirectories(const std::wstring& Dir)
{
    std::wstring d = Dir;
    // A trailing separator would make ExtractFilePath return the folder itself instead of its
    // parent. Stopping at three characters keeps "C:\" whole.
    while (d.size() > 3 && (d.back() == L'\\' || d.back() == L'/'))
        d.pop_back();
    if (d.empty())
        return false;
    if (DirectoryExists(d))
        return true;
    std::wstring parent = ExtractFilePath(d);
    // Creates the parents first, since CreateDirectoryW makes only the last level. Requiring a
    // shorter parent guarantees that the recursion ends.
    if (!parent.empty() && parent.size() < d.size() && parent != d + L"\\")
        ForceDirectories(parent);
    CreateDirectoryW(d.c_str(), nullptr);
    // The outcome is judged by whether the folder exists, so one made by another process in the
    // meantime counts as success.
    return DirectoryExists(d);
}

namespace {

size_t LastDelimiter(const std::wstring& S)
{
    // The colon counts too, so "C:a.txt" splits into "C:" and "a.txt".
    size_t p = S.find_last_of(L"\\:/");
    return p;
}

} // namespace

std::wstring ExtractFilePath(const std::wstring& FileName)
{
    size_t p = LastDelimiter(FileName);
    // Keeps the delimiter, so this path followed by ExtractFileName's result gives the input
    // again.
    return p == std::wstring::npos ? std::wstring() : FileName.substr(0, p + 1);
}

std::wstring ExtractFileName(const std::wstring& FileName)
{
    size_t p = LastDelimiter(FileName);
    return p == std::wstring::npos ? FileName : FileName.substr(p + 1);
}

std::wstring ExtractFileExt(const std::wstring& FileName)
{
    // Searching for separators as well keeps a dot in a folder name from counting: "a.b\c" has no
    // extension. The result includes the dot.
    size_t p = FileName.find_last_of(L".\\:/");
    return p != std::wstring::npos && FileName[p] == L'.' ? FileName.substr(p) : std::wstring();
}

std::wstring ChangeFileExt(const std::wstring& FileName, const std::wstring& Extension)
{
    // Extension must bring its own dot: "x.txt" with ".bak" gives "x.bak", and an empty one
    // removes the old extension.
    size_t p = FileName.find_last_of(L".\\:/");
    if (p == std::wstring::npos || FileName[p] != L'.')
        return FileName + Extension;
    return FileName.substr(0, p) + Extension;
}

std::wstring ExpandFileName(const std::wstring& FileName)
{
    if (FileName.empty())
        return FileName;
    // With no buffer the call returns the size including the terminator, while the second call
    // returns the length without it; the resize then drops the spare character.
    DWORD n = GetFullPathNameW(FileName.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return FileName;
    std::wstring out(n, L'\0');
    n = GetFullPathNameW(FileName.c_str(), n, out.data(), nullptr);
    out.resize(n);
    return out;
}

std::wstring GetCurrentDir()
{
    // Measures first and then fills, trimming the terminator's place in the same way as
    // ExpandFileName.
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring out(n, L'\0');
    n = GetCurrentDirectoryW(n, out.data());
    out.resize(n);
    return out;
}
