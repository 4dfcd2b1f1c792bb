// The shared utility routines: text, URLs and paths, display shortening,
// version information and platform facts, validating frees.
#include "foundation/Utility.h"

#include "classlib/SysUtils.h"
#include "classlib/System.h"

#include <gtest/gtest.h>

#include "support/TraceSandbox.h"

#include <shlwapi.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The API returns the length without the terminator, so the string is built from exactly that many
// characters. Tests use it for the names of scratch files and to see whether the current folder
// has moved.
std::wstring CurrentFolder()
{
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetCurrentDirectoryW(MAX_PATH * 2, buf);
    return std::wstring(buf, n);
}

// Copied during this file's own static initialisation: the unit fills its records before.
const TDllVersion OSVersionAtStartUp = OSVersion;
// C++ by itself fixes no order of dynamic initialisation between source files, so these two copies
// show whether the records were already filled at that point. The InitialisedFacts test compares
// them with the live globals.
const TScreenMetrics ScreenMetricsAtStartUp = ScreenMetrics;

} // namespace

// ---- Text ------------------------------------------------------------------------------

TEST(UtilityText, ReplaceCharsAndReplaceAll)
{
    // The first argument is a set of single characters, each replaced one for one. The colon and
    // the backslash after "c" therefore give two underscores, not one.
    EXPECT_EQ(ReplaceChars(L":\\/ ", L'_', L"c:\\my logs\\a.txt"), L"c__my_logs_a.txt");
    // With an empty set no character qualifies, so the text comes back as it was.
    EXPECT_EQ(ReplaceChars(L"", L'_', L"a b"), L"a b");

    // Matches are taken from the left and do not overlap. "aaaa" with "aa" to "a" matches at the
    // first and third character and gives "aa"; searching the result again would shrink it to "a".
    struct Case {
        const wchar_t *s, *old, *repl, *want;
    } cases[] = {
        {L"a.b.c", L".", L"..", L"a..b..c"},
        {L"aaa", L"a", L"aa", L"aaaaaa"},   // replaced text is not searched again
        {L"aaaa", L"aa", L"a", L"aa"},
        {L"abcabc", L"bc", L"", L"aa"},
        {L"abc", L"", L"x", L"abc"},        // empty Old changes nothing
        {L"abc", L"abcd", L"x", L"abc"},
        {L"", L"a", L"b", L""},
        {L"xAx", L"a", L"b", L"xAx"},       // case-sensitive
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceAll(c.s, c.old, c.repl), c.want) << c.s << L" / " << c.old;
}

TEST(UtilityText, StrPosNoCase)
{
    // Positions count from 1, which leaves 0 free to mean "not found". "HTTP:" starts after the
    // four characters of "see:", so the answer is 5. An empty needle counts as not found rather
    // than as a match at the start.
    struct Case {
        const wchar_t *needle, *haystack;
        int want;
    } cases[] = {
        {L"HTTP:", L"see:http://host", 5},
        {L"aab", L"aaab", 2},  // a partial match must not hide the one inside it
        {L"abab", L"ababab", 1},
        {L"abac", L"ababac", 3},
        {L"c", L"abc", 3},
        {L"ABC", L"abc", 1},
        {L"abcd", L"abc", 0},
        {L"x", L"abc", 0},
        {L"", L"abc", 0},
        {L"a", L"", 0},
        {L"\u00C4", L"\u00E4", 0}, // only A-Z are folded
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrPosNoCase(c.needle, c.haystack), c.want) << c.needle << L" in " << c.haystack;
}

TEST(UtilityText, EscapeAmpersandsAndStripNonPrintable)
{
    // An existing pair is kept and only an ampersand left without a partner is doubled. In "&&&"
    // the first two form a pair and the third becomes two, which gives four.
    struct Case {
        const wchar_t *s, *want;
    } cases[] = {
        {L"&File", L"&&File"}, {L"A&&B", L"A&&B"}, {L"End&", L"End&&"}, {L"&&&", L"&&&&"},
        {L"a&b&c", L"a&&b&&c"}, {L"plain", L"plain"}, {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeAmpersands(c.s), c.want) << c.s;

    // The tab, 0x80, the accented letter and 0x1F go, while carriage return, line feed and 0x7F
    // stay. A change to the accepted range has to keep these borders.
    EXPECT_EQ(StripNonPrintable(L"a\tb\r\nc\x7F\x80\u00E9\x1F"), L"ab\r\nc\x7F");
    EXPECT_EQ(LowerChar(L'Q'), L'q');
    // Only A to Z are folded, as in StrPosNoCase, so a letter outside ASCII comes back unchanged.
    EXPECT_EQ(LowerChar(L'\u00C4'), L'\u00C4');
}

// ---- URLs and paths ------------------------------------------------------------------------

TEST(UtilityURL, PathAndNameRoutines)
{
    // Slash, backslash and colon all end the path part, and the separator stays with the path.
    // Path and name joined therefore give the input back, as with "c:" and "b" for "c:b".
    struct Case {
        const wchar_t *s, *path, *name;
    } parts[] = {
        {L"http://h/d/p.htm", L"http://h/d/", L"p.htm"},
        {L"c:\\a\\b.txt", L"c:\\a\\", L"b.txt"},
        {L"c:b", L"c:", L"b"},
        {L"name", L"", L"name"},
        {L"dir/", L"dir/", L""},
    };
    for (const auto& c : parts) {
        EXPECT_EQ(ExtractURLPath(c.s), c.path) << c.s;
        EXPECT_EQ(ExtractURLName(c.s), c.name) << c.s;
    }

    // A dot counts only when it lies behind the last separator. The dot in "c:x.y\\z" belongs to a
    // folder and is kept, while in "d:.z" the name is all extension, so just "d:" remains.
    struct Strip {
        const wchar_t *s, *want;
    } strips[] = {
        {L"c:\\a.dir\\file.txt", L"c:\\a.dir\\file"},
        {L"c:\\a.dir\\file", L"c:\\a.dir\\file"},
        {L"a.b.c", L"a.b"},
        {L"c:x.y\\z", L"c:x.y\\z"},
        {L"d:.z", L"d:"},
        {L"noext", L"noext"},
    };
    for (const auto& c : strips)
        EXPECT_EQ(StripExtension(c.s), c.want) << c.s;

    // The prefix is dropped and slashes become backslashes only for a file URL. Other text passes
    // through with its slashes intact, which lets callers hand in either kind.
    EXPECT_EQ(FileURLToPath(L"file:///c:/dir/page.htm"), L"c:\\dir\\page.htm");
    EXPECT_EQ(FileURLToPath(L"http://h/a/b"), L"http://h/a/b");

    // The scheme may stand anywhere in the text and in either case, but its colon is required.
    // That is why "see Ftp:x" counts and "c:\\http\\x" does not.
    struct Inet {
        const wchar_t* s;
        bool want;
    } inets[] = {
        {L"HTTPS://x", true}, {L"see Ftp:x", true}, {L"http:", true},
        {L"c:\\http\\x", false}, {L"mailto:a", false}, {L"", false},
    };
    for (const auto& c : inets)
        EXPECT_EQ(IsInternetURL(c.s), c.want) << c.s;
}

TEST(UtilityURL, SplitURLAndSameURL)
{
    // The anchor is cut off first, in lower case and with its '#', and a missing one becomes
    // "#top". The query is then cut from what is left, with its '?' and its case kept. For
    // "a.htm?q#X#Y" the anchor is "#y", the rest is "a.htm?q#X" and the query is "?q#X". In
    // "page.htm#Intro?x" the '?' goes with the anchor, so the query is empty.
    struct Case {
        const wchar_t *url, *base, *anchor, *query;
    } cases[] = {
        {L"page.htm#Intro?x", L"page.htm", L"#intro?x", L""},
        {L"page.htm?a=1", L"page.htm", L"#top", L"?a=1"},
        {L"file:///c:/dir/page.htm", L"c:\\dir\\page.htm", L"#top", L""},
        {L"a.htm?q#X#Y", L"a.htm", L"#y", L"?q#X"}, // anchor from the last '#', query from the first '?'
        {L"a.htm?x?y", L"a.htm", L"#top", L"?x?y"},
        {L"", L"", L"#top", L""},
    };
    for (const auto& c : cases) {
        // The outputs start with leftover text to prove that each one is overwritten, even when
        // its part of the URL is empty.
        std::wstring base = L"stale", anchor = L"stale", query = L"stale";
        SplitURL(c.url, base, anchor, query);
        EXPECT_EQ(base, c.base) << c.url;
        EXPECT_EQ(anchor, c.anchor) << c.url;
        EXPECT_EQ(query, c.query) << c.url;
    }

    // These results follow from the parts SplitURL yields. A missing anchor equals "#top", anchor
    // case is lost and a file URL equals its path, while a difference in query or in the case of
    // the base keeps two URLs apart.
    struct Same {
        const wchar_t *a, *b;
        bool want;
    } sames[] = {
        {L"http://h/p.htm", L"http://h/p.htm#top", true},
        {L"http://h/p.htm", L"http://h/p.htm#TOP", true},
        {L"file:///c:/p.htm", L"c:\\p.htm", true},
        {L"http://h/p.htm", L"http://h/p.htm?a", false},
        {L"http://h/p.htm?a", L"http://h/p.htm?b", false},
        {L"http://h/p.htm", L"http://h/P.htm", false},
        {L"http://h/p.htm#a", L"http://h/p.htm#b", false},
    };
    for (const auto& c : sames)
        EXPECT_EQ(SameURL(c.a, c.b), c.want) << c.a << L" vs " << c.b;
}

TEST(UtilityURL, ShortenForDisplaySteps)
{
    // Each text shortens step by step; the result for a length is the first step that fits.
    struct Chain {
        const wchar_t* text;
        // Steps are listed in the order they are tried, which is not strictly by length.
        // "h/d1/d2/p.htm" has 13 characters and the next step, "h/.../d2/p.htm", has 14, so that
        // second step can never be the answer.
        std::vector<std::wstring> steps;
    } chains[] = {
        {L"http://h/d1/d2/p.htm",
         {L"h/d1/d2/p.htm", L"h/.../d2/p.htm", L"h/.../p.htm", L"h.../p.htm", L"h...p.htm", L"...p.htm", L"p.htm"}},
        {L"c:\\dir1\\dir2\\file.txt",
         {L"c:\\...\\dir2\\file.txt", L"c:\\...\\file.txt", L"c:...\\file.txt", L"c:...file.txt", L"...file.txt",
          L"file.txt"}},
        {L"https://host/a/p.htm",
         {L"host/a/p.htm", L"host/.../p.htm", L"host.../p.htm", L"host...p.htm", L"...p.htm", L"p.htm"}},
        {L"\\\\srv\\share\\f.txt",
         {L"\\...\\srv\\share\\f.txt", L"\\...\\share\\f.txt", L"\\...\\f.txt", L"...\\f.txt", L"...f.txt", L"f.txt"}},
        {L"ftp://h/a/b.txt", {L"ftp://h/.../b.txt", L"ftp://h.../b.txt", L"ftp://h...b.txt", L"...b.txt", L"b.txt"}},
    };
    for (const auto& c : chains) {
        const std::wstring text = c.text;
        // Starting two above the text's length also covers limits at which nothing needs
        // shortening. The counter must be signed, since the loop ends by going below 0.
        for (int maxLen = static_cast<int>(text.size()) + 2; maxLen >= 0; --maxLen) {
            std::wstring want = text;
            if (static_cast<int>(text.size()) > maxLen) {
                // The last step is the bare file name, which is the answer even when it is longer
                // than the limit.
                want = c.steps.back();
                for (const auto& s : c.steps)
                    if (static_cast<int>(s.size()) <= maxLen) {
                        want = s;
                        break;
                    }
            }
            EXPECT_EQ(ShortenForDisplay(text, maxLen), want) << text << L" to " << maxLen;
        }
    }
}

TEST(UtilityURL, ShortenForDisplayPlainAndEdges)
{
    // Text without a separator is cut at its end and the dots count towards the limit, so 5 leaves
    // two letters plus "...". Below 3 the dots themselves are cut. Text that has a path part
    // instead loses the path and keeps its whole name.
    struct Case {
        const wchar_t* text;
        int maxLen;
        const wchar_t* want;
    } cases[] = {
        {L"abcdefghij", 10, L"abcdefghij"},
        {L"abcdefghij", 5, L"ab..."},
        {L"abcdefghij", 4, L"a..."},
        {L"abcdefghij", 3, L"..."},
        {L"abcdefghij", 2, L".."},
        {L"abcdefghij", 0, L""},
        {L"", 5, L""},
        {L"hello world", 8, L"hello..."},
        {L"http://h/d/averyveryverylongname.htm", 5, L"averyveryverylongname.htm"}, // the name is never cut
        {L"c:averylongname.txt", 5, L"averylongname.txt"},
        {L"a//b/c.txt", 8, L"...c.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShortenForDisplay(c.text, c.maxLen), c.want) << c.text << L" to " << c.maxLen;
}

TEST(UtilityPath, ExpandPathLeavesCurrentFolderAlone)
{
    // The current folder belongs to the whole process, so a routine that switched it, even
    // briefly, would disturb other threads. It is recorded here and compared again after the
    // single calls and after the threads.
    const std::wstring before = CurrentFolder();
    // The name is resolved against the given folder, which need not exist. A leading backslash
    // goes back to the folder's root, which is the drive or, for a network path, the share:
    // "\\\\srv\\share\\d" with "\\f" gives "\\\\srv\\share\\f". A drive-relative "c:y" continues
    // from the folder when the drive letters match, whatever their case.
    struct Case {
        const wchar_t *dir, *name, *want;
    } cases[] = {
        {L"C:\\x\\y", L"a.txt", L"C:\\x\\y\\a.txt"},
        {L"C:\\x\\y\\", L"..\\z", L"C:\\x\\z"},
        {L"C:\\x\\y", L"\\r\\s", L"C:\\r\\s"},
        {L"C:\\x", L"D:\\q", L"D:\\q"},
        {L"C:\\x", L"a/b/./c", L"C:\\x\\a\\b\\c"},
        {L"C:\\x", L"c:y", L"C:\\x\\y"},
        {L"C:\\x\\", L"C:y", L"C:\\x\\y"},
        {L"\\\\srv\\share\\d", L"\\f", L"\\\\srv\\share\\f"},
        {L"C:\\x", L"\\\\srv\\s\\f", L"\\\\srv\\s\\f"},
        {L"C:\\no such folder", L"f.txt", L"C:\\no such folder\\f.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandPath(c.dir, c.name), c.want) << c.dir << L" + " << c.name;
    // A relative folder is itself completed from the current folder, which is read but not
    // changed.
    EXPECT_EQ(ExpandPath(L"sub", L"f"), before + L"\\sub\\f");
    EXPECT_EQ(CurrentFolder(), before);

    // Threads expanding against different folders at once all get their own answers.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // The counter t is captured by value because it changes while the threads run. The failure
    // count is shared by reference, so it has to be atomic and outlive the threads.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            const std::wstring dir = L"C:\\t" + std::to_wstring(t);
            for (int i = 0; i < 500; ++i)
                if (ExpandPath(dir, L"f") != dir + L"\\f")
                    ++wrong;
        });
    // Joining comes before the count is read so that the total is final. Destroying a std::thread
    // that is still joinable would also end the program.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(CurrentFolder(), before);

    const std::wstring exe = GetModuleFileNameText(nullptr);
    // ExtractURLPath keeps the trailing separator, so the relative name can be appended directly.
    EXPECT_EQ(ModuleRelativeFileName(L"x\\y.txt"), ExtractURLPath(exe) + L"x\\y.txt");
}

TEST(UtilityPath, ModuleNamesAndSearch)
{
    const std::wstring exe = GetModuleFileNameText(nullptr);
    EXPECT_TRUE(SameText(ExtractURLName(exe), L"foundation_tests.exe")) << exe;
    EXPECT_EQ(GetModuleFileNameText(GetModuleHandleW(L"kernel32.dll")).empty(), false);
    // The value is no module handle, and the lookup answers with empty text instead of raising.
    EXPECT_EQ(GetModuleFileNameText(reinterpret_cast<HMODULE>(static_cast<LONG_PTR>(0x10))), L"");

    // Name and extension are passed separately, and the result is a full path. Only its last part
    // is compared, without regard to case, because the folder and the spelling on disk depend on
    // the system.
    const std::wstring k = SearchFileOnPath(L"kernel32", L".dll");
    EXPECT_TRUE(SameText(ExtractURLName(k), L"kernel32.dll")) << k;
    EXPECT_EQ(SearchFileOnPath(L"tomekeep_no_such_file", L".dll"), L"");
}

// ---- Files and versions ------------------------------------------------------------------------

TEST(UtilityVersion, ReadFileVersionInfoOfOwnProgram)
{
    const std::wstring exe = GetModuleFileNameText(nullptr);
    TFileVersionInfo info;
    // The file has version information but no string of this name, so the leftover text must be
    // replaced by an empty one. When a file has no version information at all, the record is left
    // as it was instead.
    info.ProductDescription = L"stale";
    ReadFileVersionInfo(exe, info);
    EXPECT_EQ(info.Signature, 0xFEEF04BDu);
    EXPECT_EQ(info.Major, 1);
    EXPECT_EQ(info.Minor, 0);
    EXPECT_EQ(info.Release, 0);
    EXPECT_EQ(info.Build, 1);
    EXPECT_FALSE(info.DebugInfo || info.Prerelease || info.PrivateBuild || info.SpecialBuild);
    EXPECT_EQ(info.FileDescription, L"Foundation tests");
    EXPECT_EQ(info.FileVersion, L"1.0.0.1");
    EXPECT_EQ(info.InternalName, L"foundation_tests");
    EXPECT_EQ(info.LegalCopyright, L"Copyright Veltrix Systems");
    EXPECT_EQ(info.ProductDescription, L""); // the resource names its product ProductName
    EXPECT_EQ(info.ProductVersion, L"1.0.0.1");
    // The fixed block carries no date, so the stamp is the file's last-write time.
    EXPECT_NE(info.Compiled, 0);
    // Comparing with GetFileWriteTime ties both routines to the same 64-bit file time format.
    EXPECT_EQ(info.Compiled, GetFileWriteTime(exe));
}

// A copy of this program whose only resource is a version block built here, so
// the fixed block's flags and date and the "Compiled" string can be chosen.
class UtilityVersionBlock : public testing::Test {
protected:
    using Bytes = std::vector<BYTE>;

    // One node of a version block: header, key, value and children, each 32-bit aligned.
    static Bytes Node(const std::wstring& Key, WORD Type, const void* Value, size_t ValueBytes, WORD ValueLength,
                      const std::vector<Bytes>& Children = {})
    {
        // Six bytes are held back for the three header words, which can be filled in only once the
        // total size is known.
        Bytes b(6);
        // Padding follows each part and is measured from the node's start. For "VS_VERSION_INFO"
        // the header and the 32 bytes of key make 38, so two zero bytes are added and the value
        // begins at offset 40.
        auto append = [&b](const void* p, size_t n) {
            b.insert(b.end(), static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
            while (b.size() % 4)
                b.push_back(0);
        };
        append(Key.c_str(), (Key.size() + 1) * sizeof(wchar_t));
        if (ValueBytes)
            append(Value, ValueBytes);
        // Each child's size is already a multiple of four, so the parts inside it stay aligned
        // when it is placed in its parent.
        for (const Bytes& child : Children)
            append(child.data(), child.size());
        // The size is read after the children are in, so it covers the whole subtree including
        // padding. It has to fit into 16 bits.
        const WORD header[3] = {static_cast<WORD>(b.size()), ValueLength, Type};
        memcpy(b.data(), header, sizeof(header));
        return b;
    }

    static Bytes StringNode(const std::wstring& Name, const std::wstring& Value)
    {
        return Node(Name, 1, Value.c_str(), (Value.size() + 1) * sizeof(wchar_t), static_cast<WORD>(Value.size() + 1));
    }

    // Writes the copy with the given fixed block and strings of the 040904E4 table.
    std::wstring Write(const VS_FIXEDFILEINFO& Fixed, const std::vector<std::pair<std::wstring, std::wstring>>& Strings)
    {
        std::vector<Bytes> strings;
        for (const auto& s : Strings)
            strings.push_back(StringNode(s.first, s.second));
        // The tree is built from the inside out, because a node copies the bytes of its children
        // and writes its own size at once.
        const Bytes table = Node(L"040904E4", 1, nullptr, 0, 0, strings);
        const Bytes fileInfo = Node(L"StringFileInfo", 1, nullptr, 0, 0, {table});
        // The root's value is binary, so its type is 0 and its length is given in bytes, unlike
        // that of the string nodes.
        const Bytes root = Node(L"VS_VERSION_INFO", 0, &Fixed, sizeof(Fixed), sizeof(Fixed), {fileInfo});

        // FALSE lets the copy replace an earlier one, so each call starts from the unmodified
        // program and not from the previous call's result.
        EXPECT_TRUE(CopyFileW(GetModuleFileNameText(nullptr).c_str(), FFile.c_str(), FALSE));
        // TRUE discards the resources the copy brought along, so the program's own version block
        // cannot answer in place of the new one.
        HANDLE u = BeginUpdateResourceW(FFile.c_str(), TRUE);
        EXPECT_NE(u, nullptr);
        EXPECT_TRUE(UpdateResourceW(u, RT_VERSION, MAKEINTRESOURCEW(1), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                    const_cast<BYTE*>(root.data()), static_cast<DWORD>(root.size())));
        // The update is only collected until this call; FALSE means write it to the file rather
        // than discard it.
        EXPECT_TRUE(EndUpdateResourceW(u, FALSE));
        return FFile;
    }

    static VS_FIXEDFILEINFO Fixed(DWORD Flags, DWORD Mask, DWORD DateMS, DWORD DateLS)
    {
        VS_FIXEDFILEINFO f{};
        f.dwSignature = 0xFEEF04BD;
        f.dwStrucVersion = 0x10000;
        // MAKELONG takes the low word first, so the minor number comes before the major one in the
        // call.
        f.dwFileVersionMS = MAKELONG(3, 2); // 2.3
        f.dwFileVersionLS = MAKELONG(5, 4); // .4.5
        f.dwFileFlagsMask = Mask;
        f.dwFileFlags = Flags;
        f.dwFileOS = VOS__WINDOWS32;
        f.dwFileType = VFT_APP;
        f.dwFileDateMS = DateMS;
        f.dwFileDateLS = DateLS;
        return f;
    }

    // This runs after each test of the fixture, also when an ASSERT has ended the test early.
    void TearDown() override { DeleteFileW(FFile.c_str()); }

    // The name is the same for each call of Write, so a test must read one version of the file
    // before it writes the next.
    std::wstring FFile = CurrentFolder() + L"\\utility_versioned.exe";
};

TEST_F(UtilityVersionBlock, FlagsDateAndCompiledText)
{
    // All four flags set, but only those under the mask count; the fixed date is the stamp.
    TFileVersionInfo info;
    // The flags 0x2B are 0x20, 0x08, 0x02 and 0x01. Masked with 0x09 only 0x08 and 0x01 remain,
    // which are the private build and debug flags.
    ReadFileVersionInfo(Write(Fixed(0x2B, 0x09, 0x01D5ABCD, 0x12345678), {{L"FileVersion", L"2.3.4.5"}}), info);
    EXPECT_EQ(info.Major, 2);
    EXPECT_EQ(info.Minor, 3);
    EXPECT_EQ(info.Release, 4);
    EXPECT_EQ(info.Build, 5);
    EXPECT_TRUE(info.DebugInfo);
    EXPECT_FALSE(info.Prerelease);
    EXPECT_TRUE(info.PrivateBuild);
    EXPECT_FALSE(info.SpecialBuild);
    // The MS half of the date forms the upper 32 bits and the LS half the lower ones.
    EXPECT_EQ(info.Compiled, 0x01D5ABCD12345678LL);
    EXPECT_EQ(info.FileVersion, L"2.3.4.5");
    EXPECT_EQ(info.FileDescription, L"");

    // No fixed date: the "Compiled" text in the locale's format gives the stamp.
    SYSTEMTIME st{2019, 11, 0, 3, 8, 9, 10, 0};
    FILETIME ft;
    // SystemTimeToFileTime ignores the weekday, the third field, so it can stay 0. The fields mean
    // 3 November 2019, 08:09:10.
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    TFileVersionInfo compiled;
    // The text is made with DateTimeToStr rather than written out, so the test holds under
    // whatever date format the locale uses.
    ReadFileVersionInfo(Write(Fixed(0x3F, 0x3F, 0, 0), {{L"Compiled", DateTimeToStr(st)}, {L"ProductDescription", L"Tool"}}),
                        compiled);
    EXPECT_TRUE(compiled.DebugInfo && compiled.Prerelease && compiled.PrivateBuild && compiled.SpecialBuild);
    EXPECT_EQ(compiled.Compiled,
              static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime));
    EXPECT_EQ(compiled.ProductDescription, L"Tool");

    // A "Compiled" text that is no date falls back to the file's write time.
    TFileVersionInfo unreadable;
    const std::wstring file = Write(Fixed(0, 0x3F, 0, 0), {{L"Compiled", L"not a date"}});
    ReadFileVersionInfo(file, unreadable);
    EXPECT_EQ(unreadable.Compiled, GetFileWriteTime(file));
    EXPECT_NE(unreadable.Compiled, 0);
}

TEST(UtilityVersion, FileWithoutVersionLeavesInfoUntouched)
{
    const std::wstring plain = CurrentFolder() + L"\\utility_plain.txt";
    HANDLE h = CreateFileW(plain.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, "text", 4, &written, nullptr);
    // A known write time, read back unchanged.
    const int64_t stamp = 132000000000000000LL;
    // FILETIME stores the low half first. The first cast keeps the lower 32 bits and the shift
    // brings the upper ones down.
    FILETIME ft{static_cast<DWORD>(stamp), static_cast<DWORD>(stamp >> 32)};
    // The null arguments leave the creation and access times alone. The call works on the open
    // handle, so it has to come before CloseHandle.
    SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);

    // Two ways of having no version information are covered: a file without resources and a file
    // that does not exist. The values set beforehand must survive both.
    for (const std::wstring& name : {plain, CurrentFolder() + L"\\utility_missing.dll"}) {
        TFileVersionInfo info;
        info.Signature = 7;
        info.Major = 9;
        info.FileVersion = L"kept";
        ReadFileVersionInfo(name, info);
        EXPECT_EQ(info.Signature, 7u) << name;
        EXPECT_EQ(info.Major, 9) << name;
        EXPECT_EQ(info.FileVersion, L"kept") << name;
    }
    EXPECT_EQ(GetFileWriteTime(plain), stamp);
    // A file that is not there has the time 0, which callers can tell from a real stamp.
    EXPECT_EQ(GetFileWriteTime(CurrentFolder() + L"\\utility_missing.dll"), 0);
    DeleteFileW(plain.c_str());
}

TEST(UtilityVersion, FileTimeToText)
{
    SYSTEMTIME st{2020, 5, 0, 17, 13, 45, 30, 0};
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    // The two halves are joined as unsigned values and converted to signed last, so the shift
    // never works on a negative number.
    const int64_t t = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    // The time as it is, not moved into the local time zone.
    EXPECT_EQ(FileTimeToText(t), DateTimeToStr(st));
    // This rules out that the comparison above passes merely because both texts are empty.
    EXPECT_NE(FileTimeToText(t).find(L"2020"), std::wstring::npos);
    // A negative value is no valid file time and gives empty text instead of an error.
    EXPECT_EQ(FileTimeToText(-1), L"");
}

TEST(UtilityVersion, GetDllVersion)
{
    // Loaded libraries that answer the version query give that answer, not their file's.
    for (const wchar_t* name : {L"comctl32.dll", L"shell32.dll"}) {
        // The reference taken here keeps the library loaded while GetDllVersion looks for it, so
        // the answer comes from the loaded module.
        HMODULE m = LoadLibraryW(name);
        ASSERT_NE(m, nullptr) << name;
        // The cast goes through a plain function pointer type, a common way to avoid compiler
        // warnings about converting between unlike function types.
        auto query = reinterpret_cast<DLLGETVERSIONPROC>(
            reinterpret_cast<void (*)()>(GetProcAddress(m, "DllGetVersion")));
        ASSERT_NE(query, nullptr) << name;
        DLLVERSIONINFO answer{};
        // The size must be set before the call, because DllGetVersion uses it to tell which form
        // of the structure it was given.
        answer.cbSize = sizeof(answer);
        ASSERT_EQ(query(&answer), S_OK) << name;
        // Wine answers a platform number outside 0..2 (Unknown); Windows answers 2 (WinNT).
        const TPlatformID platform = answer.dwPlatformID == 0   ? TPlatformID::Win3
                                     : answer.dwPlatformID == 1 ? TPlatformID::Win95
                                     : answer.dwPlatformID == 2 ? TPlatformID::WinNT
                                                                : TPlatformID::Unknown;
        TDllVersion v;
        GetDllVersion(name, v);
        EXPECT_EQ(v.Platform, platform) << name;
        EXPECT_EQ(v.Major, static_cast<int32_t>(answer.dwMajorVersion)) << name;
        EXPECT_EQ(v.Minor, static_cast<int32_t>(answer.dwMinorVersion)) << name;
        EXPECT_EQ(v.Build, static_cast<int32_t>(answer.dwBuildNumber)) << name;
        EXPECT_GE(v.Major, 4) << name;
        FreeLibrary(m);
    }

    // A loaded library without the query: its file's version, platform Unknown.
    TDllVersion k;
    // No LoadLibrary is needed here, since kernel32 is loaded in each Windows process.
    GetDllVersion(L"kernel32.dll", k);
    TFileVersionInfo kinfo;
    ReadFileVersionInfo(GetModuleFileNameText(GetModuleHandleW(L"kernel32.dll")), kinfo);
    EXPECT_EQ(k.Platform, TPlatformID::Unknown);
    EXPECT_GT(k.Major, 0);
    EXPECT_EQ(k.Major, kinfo.Major);
    EXPECT_EQ(k.Minor, kinfo.Minor);
    EXPECT_EQ(k.Build, kinfo.Build);

    // Neither loaded nor on the search path.
    TDllVersion missing{TPlatformID::WinNT, 5, 6, 7};
    // The record starts with a platform and numbers other than the expected ones, so the test
    // shows that failure resets it. ReadFileVersionInfo behaves differently and leaves its record
    // alone.
    GetDllVersion(L"tomekeep_no_such_library", missing);
    EXPECT_EQ(missing.Platform, TPlatformID::Error);
    EXPECT_EQ(missing.Major, 0);
    EXPECT_EQ(missing.Minor, 0);
    EXPECT_EQ(missing.Build, 0);
    EXPECT_EQ(PlatformIDName(missing.Platform), L"Error");
}

// ---- Platform ----------------------------------------------------------------------------------

TEST(UtilityPlatform, InitialisedFacts)
{
    EXPECT_EQ(OSVersion.Platform, TPlatformID::WinNT);
    EXPECT_GE(OSVersion.Major, 5);
    EXPECT_EQ(PlatformIDName(OSVersion.Platform), L"WinNT");
    EXPECT_EQ(OSVersionAtStartUp.Platform, OSVersion.Platform);
    EXPECT_EQ(OSVersionAtStartUp.Build, OSVersion.Build);
    EXPECT_EQ(ScreenMetricsAtStartUp.Width, ScreenMetrics.Width);

    const TScreenMetrics first = ScreenMetrics;
    EXPECT_GT(first.ColorDepth, 0);
    EXPECT_GT(first.Width, 0);
    EXPECT_GT(first.Height, 0);
    EXPECT_GT(first.PixelsPerInchX, 0);
    EXPECT_GT(first.PixelsPerInchY, 0);
    // The global is blanked so that the comparisons below can pass only if ReadScreenMetrics fills
    // it again. That also restores it for tests that run later.
    ScreenMetrics = TScreenMetrics{};
    ReadScreenMetrics();
    EXPECT_EQ(ScreenMetrics.ColorDepth, first.ColorDepth);
    EXPECT_EQ(ScreenMetrics.Width, first.Width);
    EXPECT_EQ(ScreenMetrics.Height, first.Height);
    EXPECT_EQ(ScreenMetrics.PixelsPerInchX, first.PixelsPerInchX);
    EXPECT_EQ(ScreenMetrics.PixelsPerInchY, first.PixelsPerInchY);

    EXPECT_GT(AvailableMemory(), 0);
    EXPECT_FALSE(GetWindowsUserName().empty());
}

TEST(UtilityPlatform, ClipboardFormatName)
{
    struct Case {
        UINT format;
        const wchar_t* want;
    } cases[] = {
        {1, L"CF_TEXT"}, {3, L"CF_METAFILEPICT"}, {5, L"CF_DIF"}, {13, L"CF_UNICODETEXT"}, {15, L"CF_HDROP"},
        {17, L"CF_MAX"}, {128, L"CF_OWNERDISPLAY"}, {142, L"CF_DSPENHMETAFILE"}, {512, L"CF_PRIVATEFIRST"},
        {767, L"CF_PRIVATELAST"}, {768, L"CF_GDIOBJFIRST"}, {1023, L"CF_GDIOBJLAST"},
        {4, L""}, // no entry of its own and no registered name
        {0, L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClipboardFormatName(c.format), c.want) << c.format;

    // Registered formats get their number from the system at run time, so it cannot stand in the
    // table above. Registering a name again returns the same number, and 0 means failure.
    const UINT registered = RegisterClipboardFormatW(L"Tomekeep Utility Test Format");
    ASSERT_NE(registered, 0u);
    EXPECT_EQ(ClipboardFormatName(registered), L"Tomekeep Utility Test Format");
}

// ---- Validating frees ----------------------------------------------------------------------------

TEST(UtilityObjects, FreeCheckedValidatesBeforeFreeing)
{
    TraceSandbox sandbox; // the check logs what it rejects
    // Null is accepted and does nothing, so callers need no check of their own.
    FreeChecked(nullptr);

    TObject* obj = new TObject();
    FreeChecked(obj);
    // The pointer no longer refers to an object here; IsLiveObject is asked about the address
    // alone.
    EXPECT_FALSE(IsLiveObject(obj));
    // Freeing it again is a dangling reference, which raises.
    try {
        FreeChecked(obj);
        ADD_FAILURE() << "no exception for a freed object";
    } catch (Exception& e) {
        // The message contains the address of the rejected reference, so the expected text is
        // formatted from the same pointer.
        EXPECT_EQ(e.Message, Format(L"Invalid Object<%p>", {static_cast<const void*>(obj)}));
    }

    // The address of a plain integer is readable memory that holds no object, which tests a wrong
    // reference as opposed to a freed one.
    int notAnObject = 0;
    EXPECT_THROW(FreeChecked(reinterpret_cast<TObject*>(&notAnObject)), Exception);

    TObject* ref = new TObject();
    FreeAndNilChecked(ref);
    EXPECT_EQ(ref, nullptr);
    // The first call left null behind, so repeating it is harmless, whereas a second FreeChecked
    // on a kept pointer raises.
    FreeAndNilChecked(ref);
    EXPECT_EQ(ref, nullptr);

    TObject* dangling = reinterpret_cast<TObject*>(&notAnObject);
    EXPECT_THROW(FreeAndNilChecked(dangling), Exception);
    EXPECT_EQ(dangling, reinterpret_cast<TObject*>(&notAnObject)); // raised before the reference was cleared
}
