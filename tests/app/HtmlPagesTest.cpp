// The generated pages, byte-compared with golden files made from the
// templates; the favorites list's sorting, nesting and escaping; failures logged.
#include "app/htmlPages.h"

#include "classlib/SysUtils.h"
#include "foundation/Globals.h"
#include "foundation/Utility.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives the text "<missing>" instead of a failure, so it differs from
// an empty page and shows up plainly in a comparison. Sharing is for reading only, so a page that
// some handle still holds open for writing reads as "<missing>" too.
std::string ReadBytes(const std::wstring& File)
{
    HANDLE h = CreateFileW(File.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string s(GetFileSize(h, nullptr), '\0');
    DWORD got = 0;
    ReadFile(h, s.data(), static_cast<DWORD>(s.size()), &got, nullptr);
    CloseHandle(h);
    // Cut to the bytes really read, so a short read leaves no zero bytes at the end to upset a
    // byte comparison.
    s.resize(got);
    return s;
}

// A file of tests/app/golden, found beside this source file.
std::string Golden(const std::string& Name)
{
    std::string dir = __FILE__;
    // Cuts after the last separator of either kind. A path with no separator gives npos + 1, which
    // is 0, so dir becomes empty and "golden/" is then looked for from the current folder.
    dir.erase(dir.find_last_of("/\\") + 1);
    std::ifstream f(dir + "golden/" + Name, std::ios::binary);
    // A missing golden file is recorded here and the test goes on with an empty string, so a
    // failed page comparison after it is only a consequence.
    EXPECT_TRUE(f.good()) << dir + "golden/" + Name;
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A scratch folder of this process for the pages, removed afterwards.
class PagesTest : public testing::Test {
protected:
    void SetUp() override
    {
        Folder = TestProgramFolder() + L"pages_scratch_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(Folder.c_str(), nullptr);
        Pages.reset(VNew<ThtmlResources>(nullptr));
        // The constructor has already written about.htm into AppFolder(), as the Create test below
        // checks; only the writes after this line go to the scratch folder.
        Pages->Folder = Folder;
    }
    void TearDown() override
    {
        Pages.reset();
        for (const wchar_t* f : {L"about.htm", L"favorites.htm"})
            DeleteFileW((Folder + f).c_str());
        // Removes the folder only when it is empty, so a test that writes a page under another
        // name must add that name to the loop above.
        RemoveDirectoryW(Folder.c_str());
    }
    std::string Page(const wchar_t* Name) { return ReadBytes(Folder + Name); }

    TraceSandbox Sandbox;
    std::wstring Folder;
    std::unique_ptr<ThtmlResources> Pages;
    // Keeps the lists made by List() alive until the test object goes, because nested lists are
    // linked by bare pointers. The unique_ptrs keep each list at its address while the vector
    // grows.
    std::vector<std::unique_ptr<TStringList>> Lists;

    // Each pair is one line and its object: a link is "name=address" with a null object, a folder
    // is its name with the list of its contents.
    TStringList* List(std::initializer_list<std::pair<const wchar_t*, TStringList*>> Lines)
    {
        Lists.push_back(std::make_unique<TStringList>());
        for (auto& l : Lines)
            Lists.back()->Add(l.first, l.second);
        return Lists.back().get();
    }
};

} // namespace

TEST_F(PagesTest, AboutPageMatchesTheTemplateWithTheVersions)
{
    EXPECT_EQ(Pages->HTMLAbout->Count(), 110);
    EXPECT_EQ(Pages->HTMLFavorites->Count(), 18);
    Pages->WriteAboutPage();
    std::string expected = Golden("about.htm");
    std::string os = ToAnsi(Format(L"%s  Version %d.%d, Build %d", {PlatformIDName(OSVersion.Platform),
                                                                     OSVersion.Major, OSVersion.Minor, OSVersion.Build}));
    // The golden file holds a marker where the text depends on the machine; "@OSVERSION@" is 11
    // characters long. Without the marker find gives npos and replace throws.
    expected.replace(expected.find("@OSVERSION@"), 11, os);
    EXPECT_EQ(Page(L"about.htm"), expected);
    EXPECT_EQ(Pages->HTMLAbout->Fields()->Text(),
              L"version=Product Version: 1.0.0.1\r\nversionInfo=Version 1.0, Release 0, Build 1\r\nosversion=" +
                  FromAnsi(os) + L"\r\n");
}

TEST_F(PagesTest, CreateWritesTheAboutPageIntoTheProgramFolder)
{
    // The one instance writes into the program's own folder when it is made.
    std::wstring about = AppFolder() + L"about.htm";
    // Deleted first, so that the file found below can only come from the constructor.
    DeleteFileW(about.c_str());
    {
        auto own = std::unique_ptr<ThtmlResources>(VNew<ThtmlResources>(nullptr));
        EXPECT_EQ(own->Folder, AppFolder());
        EXPECT_NE(ReadBytes(about), "<missing>");
    }
    DeleteFileW(about.c_str());
}

TEST_F(PagesTest, FavoritesPageEmptyThenWithoutTheField)
{
    TStringList* empty = List({});
    // The two calls in this test are identical and differ only by what Pages remembers from the
    // first, so the object must be fresh here.
    Pages->WriteFavoritesPage(empty);
    EXPECT_EQ(Page(L"favorites.htm"), Golden("favorites_empty.htm"));
    // Once the field exists, an empty list removes it: the bare word shows.
    Pages->WriteFavoritesPage(empty);
    EXPECT_EQ(Page(L"favorites.htm"), Golden("favorites_nofield.htm"));
}

TEST_F(PagesTest, FavoritesPageNestsSortsAndEscapes)
{
    // Inner lists are made before the lists that point to them.
    TStringList* tools = List({{L"hammer=http://tools.example/", nullptr}});
    TStringList* local = List({{L"Town=http://local.example/", nullptr}});
    TStringList* news = List({{L"B & B=http://b.example/?a=1&b=2", nullptr}, {L"Local", local}});
    TStringList* deeper = List({});
    TStringList* emptyFolder = List({{L"Deeper", deeper}});
    // The lines are out of order on purpose. Same comes three times, twice with one address, so
    // the golden page fixes how equal names and full duplicates come out; the last line puts
    // markup in the name and quotes in the address, where they could end an attribute.
    TStringList* top = List({{L"Tools", tools},
                             {L"Same=http://same.example/2", nullptr},
                             {L"News", news},
                             {L"Empty", emptyFolder},
                             {L"Alpha=http://alpha.example/", nullptr},
                             {L"Same=http://same.example/1", nullptr},
                             {L"Same=http://same.example/1", nullptr},
                             {L"<script>alert(1)</script>=http://x.example/\"onmouseover=\"alert(1)", nullptr}});
    Pages->WriteFavoritesPage(top);
    EXPECT_EQ(Page(L"favorites.htm"), Golden("favorites_nested.htm"));
}

TEST_F(PagesTest, FailuresAreLoggedAndStartUpGoesOn)
{
    // Neither of the two folders exists, so the pages cannot be created. Both calls must still
    // return normally, since an exception leaving them would fail the test.
    Pages->Folder = Folder + L"missing\\folder\\";
    Pages->WriteAboutPage();
    Pages->WriteFavoritesPage(List({{L"a=b", nullptr}}));
    std::wstring log = Sandbox.ReadLog();
    EXPECT_NE(log.find(L"Unable to write ProgInfo.HTM"), std::wstring::npos) << testing::PrintToString(log);
    EXPECT_NE(log.find(L"Unable to write Favorites.HTM"), std::wstring::npos);
}

TEST(HTMLEscape, ReplacesTheMarkupCharacters)
{
    // The ampersands that the replacement brings in are not replaced again: "<" gives "&lt;" and
    // not "&amp;lt;". The apostrophe stays as it is.
    EXPECT_EQ(HTMLEscape(L"a<b>&\"c\" d'e"), L"a&lt;b&gt;&amp;&quot;c&quot; d'e");
    EXPECT_EQ(HTMLEscape(L""), L"");
    std::wstring out = L"before\r\n";
    BuildFavoritesList(out, nullptr);
    TStringList none;
    BuildFavoritesList(out, &none);
    EXPECT_EQ(out, L"before\r\n"); // nothing to list appends nothing
}
