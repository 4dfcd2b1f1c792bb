// Text routines of the class library: the one formatting routine for every
// text with format specifiers, number and case conversions, ANSI conversion,
// date and time texts in the user's locale.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include <windows.h>

// One argument of Format: an integer, a float, a text or a pointer.
struct TVarRec {
    enum Kind { vInt, vUInt, vFloat, vStr, vPtr } kind;
    int64_t i = 0;
    double f = 0;
    std::wstring s;
    const void* p = nullptr;

    TVarRec(int v) : kind(vInt), i(v) {}
    TVarRec(long v) : kind(vInt), i(v) {}
    TVarRec(long long v) : kind(vInt), i(v) {}
    TVarRec(unsigned v) : kind(vUInt), i(v) {}
    TVarRec(unsigned long v) : kind(vUInt), i(static_cast<int64_t>(v)) {}
    TVarRec(unsigned long long v) : kind(vUInt), i(static_cast<int64_t>(v)) {}
    TVarRec(bool v) : kind(vInt), i(v ? 1 : 0) {}
    TVarRec(double v) : kind(vFloat), f(v) {}
    TVarRec(const wchar_t* v) : kind(vStr), s(v ? v : L"") {}
    TVarRec(const std::wstring& v) : kind(vStr), s(v) {}
    TVarRec(wchar_t c) : kind(vStr), s(1, c) {}
    TVarRec(const void* v) : kind(vPtr), p(v) {}
    TVarRec(std::nullptr_t) : kind(vPtr), p(nullptr) {}
};


// Delphi-compatible formatting: "%" [index ":"] ["-"] [width] ["." precision] type,
// width and precision may be '*'. Types: d u (decimal; precision pads with zeros),
// x (upper-case hex; precision pads), p (upper-case hex of pointer width),
// s (precision cuts), f (fixed, 2 decimals by default), e, g, n (thousands), m
// (currency of the locale), c (a character), and "%%". A missing or unsuitable
// argument raises EConvertError.
std::wstring Format(const std::wstring& Fmt, std::initializer_list<TVarRec> Args);

std::wstring IntToStr(int64_t V);
std::wstring IntToHex(uint64_t V, int Digits);
int StrToIntDef(const std::wstring& S, int Default);
// Letters A-Z only, as the system's own case routines of the original did.
std::wstring UpperCase(const std::wstring& S);
std::wstring LowerCase(const std::wstring& S);
bool SameText(const std::wstring& A, const std::wstring& B);
std::wstring Trim(const std::wstring& S);
std::wstring BoolStr(bool B); // "True" / "False"

// The drive of a file name: "C:" of "C:\dir\x" (a letter and a colon), "\\server\share"
// of a UNC name; empty when it has none.
std::wstring ExtractFileDrive(const std::wstring& FileName);
// DestName relative to the folder part of BaseName (up to its last '\'; a folder
// name ends in one): "..\" per folder level of BaseName that DestName does not
// share, then the rest of DestName. Drives and folder names compare without regard
// to letter case; on another drive the result is DestName itself.
std::wstring ExtractRelativePath(const std::wstring& BaseName, const std::wstring& DestName);

// The system's message text for an error code, without the trailing line break.
std::wstring SysErrorMessage(unsigned long Code);

// Conversions between the program's UTF-16 text and the ANSI code page.
std::string ToAnsi(const std::wstring& S);
std::wstring FromAnsi(const std::string& S);

// Date and time in the user's locale: short date, long time, and both.
std::wstring DateToStr(const SYSTEMTIME& T);
std::wstring TimeToStr(const SYSTEMTIME& T);
std::wstring DateTimeToStr(const SYSTEMTIME& T); // date, one space, time
SYSTEMTIME NowLocal();

// ---- Files and folders ----------------------------------------------------------------------
bool FileExists(const std::wstring& FileName);
bool DirectoryExists(const std::wstring& Name);
// Creates the folder with every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::wstring& Dir);
// The folder part with its final '\' (or ':'), the name part, the extension with its '.'.
std::wstring ExtractFilePath(const std::wstring& FileName);
std::wstring ExtractFileName(const std::wstring& FileName);
std::wstring ExtractFileExt(const std::wstring& FileName);
// The name with its extension replaced (Extension with its '.', or empty).
std::wstring ChangeFileExt(const std::wstring& FileName, const std::wstring& Extension);
// The full path of a name relative to the current folder.
std::wstring ExpandFileName(const std::wstring& FileName);
// The current folder, without a final '\' (unless it is a root).
std::wstring GetCurrentDir();
