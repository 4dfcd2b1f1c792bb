// Small routines shared by the whole program: text replacement and
// case-insensitive search, URL and path routines, file and module names,
// version information of files and system libraries, facts about the platform
// and the screen, and validating frees.
//
// Initialisation: the lower-case table is a constant built by the compiler;
// OSVersion and ScreenMetrics are filled once per deliverable by a static
// initialiser of this unit that runs ahead of the ordinary static initialisers
// (init_priority), so the trace units and every other unit see them filled.
#pragma once

#include "classlib/System.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>

// ---- Platform records -------------------------------------------------------------

// Platform of the system or of a system library; Error: the query failed.
enum class TPlatformID : int32_t { Error = 0, Unknown = 1, Win3 = 2, Win95 = 3, WinNT = 4 };

// The name of a platform value as reports print it: "Error", "Unknown", "Win3", "Win95", "WinNT".
std::wstring PlatformIDName(TPlatformID P);

// Version of the system or of a system library.
struct TDllVersion {
    TPlatformID Platform = TPlatformID::Error;
    int32_t Major = 0;
    int32_t Minor = 0;
    int32_t Build = 0;
};

// The operating-system version (platform, major, minor, build as the system gives it).
extern TDllVersion OSVersion;

struct TScreenMetrics {
    int32_t ColorDepth = 0;     // bits per pixel times planes
    int32_t Width = 0;          // pixels
    int32_t Height = 0;         // pixels
    int32_t PixelsPerInchY = 0; // vertical
    int32_t PixelsPerInchX = 0; // horizontal
};

// The screen's metrics; refilled by ReadScreenMetrics (also when the display changes).
extern TScreenMetrics ScreenMetrics;

// The version resource of a file.
struct TFileVersionInfo {
    uint32_t Signature = 0;
    int32_t Major = 0;
    int32_t Minor = 0;
    int32_t Release = 0;
    int32_t Build = 0;
    bool DebugInfo = false;
    bool Prerelease = false;
    bool PrivateBuild = false;
    bool SpecialBuild = false;
    std::wstring FileDescription;
    std::wstring FileVersion;
    std::wstring InternalName;
    std::wstring LegalCopyright;
    std::wstring ProductDescription;
    std::wstring ProductVersion;
    int64_t Compiled = 0; // file time
};

// 'A'-'Z' mapped to 'a'-'z', every other byte to itself.
extern const std::array<unsigned char, 256> LowerCaseTable;

// ---- Text --------------------------------------------------------------------------

// S with every character that occurs in Chars replaced by Ch.
std::wstring ReplaceChars(const std::wstring& Chars, wchar_t Ch, const std::wstring& S);
// S with every occurrence of Old replaced by New, left to right; an empty Old changes nothing.
std::wstring ReplaceAll(const std::wstring& S, const std::wstring& Old, const std::wstring& New);
// 1-based position of Needle in Haystack through the lower-case table; 0 when absent or Needle is empty.
int StrPosNoCase(const std::wstring& Needle, const std::wstring& Haystack);
wchar_t LowerChar(wchar_t C);
// S keeping only characters 32 to 127, CR and LF.
std::wstring StripNonPrintable(const std::wstring& S);
// Doubles every single '&' (a pair "&&" stays) for menu captions.
std::wstring EscapeAmpersands(const std::wstring& S);
int MinInt(int A, int B);
int64_t Int64Difference(int64_t A, int64_t B);
COLORREF InvertColor(COLORREF C);
bool FlagSet(uint32_t Value, uint32_t Mask);

// ---- Names, paths and URLs ------------------------------------------------------------

// S up to and including its last '\', ':' or '/'.
std::wstring ExtractURLPath(const std::wstring& S);
// S after its last '\', ':' or '/' (all of S when there is none).
std::wstring ExtractURLName(const std::wstring& S);
// S without the extension that follows the last '\' and ':'.
std::wstring StripExtension(const std::wstring& S);
// The full path of Name relative to the folder Dir; the current folder is not touched.
std::wstring ExpandPath(const std::wstring& Dir, const std::wstring& Name);
// ExpandPath from the folder of the running program's file.
std::wstring ModuleRelativeFileName(const std::wstring& Name);
// The system's search along its search path, Ext added when Name has none; full path or empty.
std::wstring SearchFileOnPath(const std::wstring& Name, const std::wstring& Ext);
// Full file name of a loaded module (null: the program), or empty.
std::wstring GetModuleFileNameText(HMODULE Module);
// True when S contains "ftp:", "http:" or "https:" in any case.
bool IsInternetURL(const std::wstring& S);
// Splits URL into base, anchor (lower-cased, "#top" when none) and query.
void SplitURL(const std::wstring& URL, std::wstring& Base, std::wstring& Anchor, std::wstring& Query);
// True when both split into equal base, anchor and query.
bool SameURL(const std::wstring& A, const std::wstring& B);
// For a "file:///" URL the path after it with '\' separators; other URLs unchanged.
std::wstring FileURLToPath(const std::wstring& URL);
// Text shortened to MaxLen for display; a path keeps its name whole.
std::wstring ShortenForDisplay(const std::wstring& Text, int MaxLen);
// The file time (not converted to local time) as date and time in the locale's format; empty when invalid.
std::wstring FileTimeToText(int64_t FileTime);

// ---- Objects ------------------------------------------------------------------------------

// Validates Obj (SQACheckObject raises for a dangling reference) and frees it; null does nothing.
void FreeChecked(TObject* Obj);

// FreeChecked, then clears the reference (also when it was null).
template <class T> void FreeAndNilChecked(T*& Obj)
{
    static_assert(std::is_base_of_v<TObject, T>, "FreeAndNilChecked frees class-library objects");
    FreeChecked(Obj);
    Obj = nullptr;
}

// ---- Platform -------------------------------------------------------------------------------

// Reads the version resource of a file; Info stays untouched when it has none.
void ReadFileVersionInfo(const std::wstring& FileName, TFileVersionInfo& Info);
// Last-write time of a file, 0 when it cannot be opened or read.
int64_t GetFileWriteTime(const std::wstring& FileName);
// Version of a system library: its own answer when loaded, else its file's; Error and zeros when not found.
void GetDllVersion(const std::wstring& Name, TDllVersion& Version);
// Refills ScreenMetrics; raises EOutOfResources when the screen has no device context.
void ReadScreenMetrics();
// Available physical memory plus available page file, in bytes.
int64_t AvailableMemory();
// The name of the user logged on to Windows, or empty.
std::wstring GetWindowsUserName();
// The name of a clipboard format (standard or registered), or empty.
std::wstring ClipboardFormatName(UINT Format);
