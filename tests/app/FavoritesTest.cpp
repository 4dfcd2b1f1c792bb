// The Favorites folder as a fixture tree read into the lists and the menu:
// folders before links, sorted, ampersands doubled, "<empty>" levels, only
// shortcut files with an address, names holding '='; and the rebuild on a
// change, which is never re-entered by a change arriving while it runs.
#include "app/Favorites.h"
#include "classlib/Forms.h"
#include "foundation/ShellObjects.h"
#include "support/ScratchFiles.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::wstring>;

void WriteText(const std::wstring& Path, const std::string& Text) { ASSERT_TRUE(WriteScratchFile(Path, Text)); }

void Shortcut(const std::wstring& Path, const std::string& URL)
{
    WriteText(Path, "[InternetShortcut]\r\nURL=" + URL + "\r\n");
}

void RemoveTree(const std::wstring& Dir) { RemoveScratchTree(Dir); }

TShellFolder* OpenPath(const std::wstring& Path)
{
    IShellFolder* desktop = DesktopRoot()->ShellFolder();
    LPITEMIDLIST pidl = nullptr;
    ULONG eaten = 0;
    if (FAILED(desktop->ParseDisplayName(nullptr, nullptr, const_cast<LPWSTR>(Path.c_str()), &eaten, &pidl, nullptr)))
        return nullptr;
    auto* f = new TShellFolder(DesktopRoot(), pidl);
    CoTaskMemFree(pidl);
    return f;
}

// The menu below Parent as indented captions ("!" marks a disabled item, "->" the URL).
void Describe(TMenuItem* Parent, Strings& Out, const std::wstring& Indent = L"")
{
    for (int k = 0; k < Parent->Count(); ++k) {
        TMenuItem* i = Parent->Items(k);
        std::wstring line = Indent + (i->Enabled() ? L"" : L"!") + i->Caption();
        if (auto* f = dynamic_cast<TFavoritesMenuItem*>(i))
            line += L" -> " + f->URL;
        Out.push_back(line);
        Describe(i, Out, Indent + L"  ");
    }
}

struct TFixture {
    std::wstring Dir;
    TComponent Owner;
    TMenuItem Menu;
    std::function<TShellFolder*()> OldOpen;
    TFixture()
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        Dir = TestProgramFolder() + L"favorites_" + std::to_wstring(GetCurrentProcessId());
        RemoveTree(Dir);
        CreateDirectoryW(Dir.c_str(), nullptr);
        CreateDirectoryW((Dir + L"\\zeta folder").c_str(), nullptr);
        CreateDirectoryW((Dir + L"\\Alpha & Co").c_str(), nullptr);
        CreateDirectoryW((Dir + L"\\Empty").c_str(), nullptr);
        Shortcut(Dir + L"\\b site.url", "http://b.example/");
        Shortcut(Dir + L"\\A&B news.url", "http://ab.example/");
        Shortcut(Dir + L"\\x=y.url", "http://q.example/?a=1&b=2");
        Shortcut(Dir + L"\\zeta folder\\inner.url", "https://inner.example/");
        Shortcut(Dir + L"\\Alpha & Co\\deep.url", "http://deep.example/");
        WriteText(Dir + L"\\notes.txt", "URL=http://not.a.shortcut/\r\n");
        WriteText(Dir + L"\\nourl.url", "[InternetShortcut]\r\n");
        OldOpen = TFavorites::OpenFolder;
        const std::wstring dir = Dir;
        TFavorites::OpenFolder = [dir] { return OpenPath(dir); };
    }
    ~TFixture()
    {
        TFavorites::OpenFolder = OldOpen;
        RemoveTree(Dir);
        CoUninitialize();
    }
};

} // namespace

TEST(Favorites, FolderTreeIntoListsAndMenu)
{
    TraceSandbox trace;
    TFixture fx;
    TFavorites fav(&fx.Owner);
    fav.ReadFavorites();
    ASSERT_NE(nullptr, fav.Favorites());
    EXPECT_EQ(fx.Dir, fav.FavoritesPath());
    fav.FillFavoritesMenu(&fx.Menu);
    Strings menu;
    Describe(&fx.Menu, menu);
    EXPECT_EQ((Strings{L"Alpha && Co", L"  deep -> http://deep.example/", L"Empty", L"  !<empty>", L"zeta folder",
                       L"  inner -> https://inner.example/", L"A&&B news -> http://ab.example/",
                       L"b site -> http://b.example/", L"x=y -> http://q.example/?a=1&b=2"}),
              menu);
}

TEST(Favorites, LinkLineParts)
{
    struct Row {
        const wchar_t *Line, *Name, *URL;
    };
    const Row rows[] = {
        {L"site=http://a/", L"site", L"http://a/"},
        {L"x=y=http://q/?a=1", L"x=y", L"http://q/?a=1"},
        {L"a=b=c", L"a=b", L"c"},
        {L"noaddress", L"noaddress", L""},
        {L"ftp=ftp://files/", L"ftp", L"ftp://files/"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.Name, TFavoritesFolderList::LinkName(r.Line)) << r.Line;
        EXPECT_EQ(r.URL, TFavoritesFolderList::LinkURL(r.Line)) << r.Line;
    }
}

TEST(Favorites, ChangeRebuildsOnceAndIsNotReentered)
{
    TraceSandbox trace;
    TFixture fx;
    TFavorites fav(&fx.Owner);
    fav.ReadFavorites();
    fav.FillFavoritesMenu(&fx.Menu);
    Shortcut(fx.Dir + L"\\c new.url", "http://c.example/");
    int pages = 0;
    bool nested = false;
    fav.FavoritesHasChanged(&fx.Menu, [&](TFavoritesFolderList* List) {
        ++pages;
        EXPECT_TRUE(fav.Rebuilding());
        if (!nested) {
            // A change reported while the rebuild runs: handled after it, not inside.
            nested = true;
            const int before = fx.Menu.Count();
            fav.FavoritesHasChanged(&fx.Menu, nullptr);
            EXPECT_EQ(before, fx.Menu.Count());
        }
        EXPECT_NE(-1, List->IndexOf(L"c new=http://c.example/"));
    });
    EXPECT_EQ(2, pages);
    EXPECT_FALSE(fav.Rebuilding());
    Strings menu;
    Describe(&fx.Menu, menu);
    EXPECT_EQ(10u, menu.size());
    EXPECT_NE(menu.end(), std::find(menu.begin(), menu.end(), L"c new -> http://c.example/"));

    // A failed read keeps the tree and the menu as they were.
    TFavorites::OpenFolder = [] () -> TShellFolder* { throw EShellObject(L"gone"); };
    TFavoritesFolderList* kept = fav.Favorites();
    fav.FavoritesHasChanged(&fx.Menu, [&](TFavoritesFolderList*) { ++pages; });
    EXPECT_EQ(2, pages);
    EXPECT_EQ(kept, fav.Favorites());
    Strings again;
    Describe(&fx.Menu, again);
    EXPECT_EQ(menu, again);
}
