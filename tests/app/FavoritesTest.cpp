// The Favorites folder as a fixture tree read into the lists and the menu:
// folders before links, sorted, ampersands doubled, "<empty>" levels, only
// shortcut files with an address, names holding '='; the rebuild on a change,
// which is never re-entered by a change arriving while it runs. Then the main
// window started on a fixture folder (the user's shell-folder setting in the
// redirected HKEY_CURRENT_USER names it, as the shell reads it) with its real
// directory monitor, and the folder changed as a user changes it: the Favorites
// menu and the favorites page follow, the folder is read once per change report
// (a report that comes while the rebuild runs is read after it, not inside it),
// and nothing is read after the window closed.
#include "MainFormFixture.h"

#include "app/Favorites.h"
#include "app/htmlPages.h"
#include "classlib/Forms.h"
#include "foundation/DirMon.h"
#include "foundation/SQATrace.h"
#include "foundation/ShellObjects.h"
#include "support/PumpUntil.h"
#include "support/ScratchFiles.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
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

namespace {

const wchar_t* const UserShellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
// The program's trace of one reading of the folder after a change.
const wchar_t* const RereadLine = L"TFavorites.FavoritesHasChanged: favorites read again";

std::string ReadBytes(const std::wstring& Path)
{
    std::ifstream f(Path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int CountOf(const std::wstring& Text, const std::wstring& Part)
{
    int n = 0;
    for (size_t at = Text.find(Part); at != std::wstring::npos; at = Text.find(Part, at + Part.size()))
        ++n;
    return n;
}


// Waits, without handling any message, until the monitor's window has a change
// report in its queue; false after TimeoutMs.
bool WaitForQueuedReport(HWND Window, DWORD TimeoutMs)
{
    MSG m;
    const DWORD start = GetTickCount();
    while (!PeekMessageW(&m, Window, WM_DIRMON_CHANGE, WM_DIRMON_CHANGE, PM_NOREMOVE | PM_NOYIELD)) {
        if (GetTickCount() - start > TimeoutMs)
            return false;
        Sleep(10);
    }
    return true;
}

class FavoritesMonitorTest : public MainFormTest {
public:
    void SetUp() override
    {
        MainFormTest::SetUp();
        if (HasFatalFailure())
            return;
        Folder = Scratch + L"Favorites";
        ASSERT_TRUE(CreateDirectoryW(Folder.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((Folder + L"\\News").c_str(), nullptr));
        Shortcut(Folder + L"\\b site.url", "http://b.example/");
        Shortcut(Folder + L"\\News\\daily.url", "http://daily.example/");
        // The user's Favorites folder, where the shell looks it up.
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, UserShellFolders, 0, nullptr, 0, KEY_SET_VALUE,
                                                 nullptr, &key, nullptr));
        const LONG set = RegSetValueExW(key, L"Favorites", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(Folder.c_str()),
                                        static_cast<DWORD>((Folder.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        ASSERT_EQ(ERROR_SUCCESS, set);
        Pages.reset(VNew<ThtmlResources>(nullptr));
        Pages->Folder = Scratch + L"program\\";
        SQALoggingOn();
    }
    void TearDown() override
    {
        if (Form) {
            try {
                CloseWindow();
            } catch (...) {
            }
        }
        Pages.reset();
        MainFormTest::TearDown();
    }

    Strings Menu() const
    {
        Strings out;
        Describe(Form->mi_GoFavorite, out);
        return out;
    }
    std::string Page() const { return ReadBytes(Pages->Folder + L"favorites.htm"); }
    int Rereads() const { return CountOf(Sandbox->ReadLog(), RereadLine); }
    // Pumps until the folder has been quiet (no reading) for Quiet ms, at most a few seconds.
    void Settle(DWORD Quiet = 400)
    {
        const DWORD start = GetTickCount();
        int last = -1;
        while (last != Rereads() && GetTickCount() - start < 5000) {
            last = Rereads();
            PumpUntil([] { return false; }, Quiet);
        }
    }

    // Counts the change reports as the window gets them, and those that come
    // while a rebuild runs; Before runs ahead of the program's handler with the
    // number of the report.
    void CountReports(std::function<void(int)> Before = nullptr)
    {
        const TNotifyEvent handler = Form->FavoritesMon->OnDirChange;
        Form->FavoritesMon->OnDirChange = [this, handler, Before](TObject* Sender) {
            ++Reports;
            if (Before)
                Before(Reports);
            if (!Form->Favorites()->Rebuilding()) {
                handler(Sender);
                return;
            }
            ++DuringRebuild;
            const Strings menu = Menu();
            handler(Sender);
            EXPECT_EQ(menu, Menu()) << "nothing rebuilt inside the running rebuild";
        };
    }
    // The Part's rule for Reads readings after Reports reports, During of them
    // while a rebuild ran: every report outside a rebuild read once, the ones
    // during a rebuild together once after it. Wine may report one change
    // twice (its creation and its write apart), which reads it twice.
    static void ExpectOneReadingPerReport(int Reads, int Reports, int During)
    {
        EXPECT_GE(Reports, 1) << "the change was reported";
        EXPECT_LE(Reads, Reports) << "never more than one reading per report";
        EXPECT_GE(Reads, Reports - During + (During > 0 ? 1 : 0)) << "every report read";
    }

    std::wstring Folder;
    std::unique_ptr<ThtmlResources> Pages;
    int Reports = 0, DuringRebuild = 0;
};

} // namespace

TEST_F(FavoritesMonitorTest, ChangesInTheFolderRebuildTheMenuAndThePageOncePerReport)
{
    MakeWindow();
    ASSERT_TRUE(RunStartUp());
    ASSERT_TRUE(Form->HasFavorites());
    ASSERT_EQ(Folder, Form->Favorites()->FavoritesPath()) << "the folder the user's settings name";
    ASSERT_NE(nullptr, Form->FavoritesMon->ThreadHandle()) << "the monitor runs";
    EXPECT_EQ(Folder, Form->FavoritesMon->Directory());
    EXPECT_EQ((Strings{L"News", L"  daily -> http://daily.example/", L"b site -> http://b.example/"}), Menu());
    ASSERT_NE(std::string::npos, Page().find("http://b.example/"));
    CountReports();
    PumpUntil([] { return false; }, 100);

    struct Row {
        const char* What;
        std::function<void(const std::wstring&)> Change;
        Strings Menu;
        std::vector<std::string> PageHas, PageLacks;
    };
    const Row rows[] = {
        {"a shortcut added",
         [](const std::wstring& F) { Shortcut(F + L"\\c new.url", "http://c.example/"); },
         {L"News", L"  daily -> http://daily.example/", L"b site -> http://b.example/", L"c new -> http://c.example/"},
         {"http://c.example/", "http://b.example/"},
         {}},
        {"a shortcut renamed",
         [](const std::wstring& F) { ASSERT_TRUE(MoveFileW((F + L"\\b site.url").c_str(), (F + L"\\a site.url").c_str())); },
         {L"News", L"  daily -> http://daily.example/", L"a site -> http://b.example/", L"c new -> http://c.example/"},
         {"a site"},
         {"b site"}},
        {"a shortcut removed",
         [](const std::wstring& F) { ASSERT_TRUE(DeleteFileW((F + L"\\c new.url").c_str())); },
         {L"News", L"  daily -> http://daily.example/", L"a site -> http://b.example/"},
         {"a site"},
         {"http://c.example/"}},
        {"a shortcut added in a sub-folder (watched with its sub-folders on NT)",
         [](const std::wstring& F) { Shortcut(F + L"\\News\\more.url", "http://more.example/"); },
         {L"News", L"  daily -> http://daily.example/", L"  more -> http://more.example/", L"a site -> http://b.example/"},
         {"http://more.example/"},
         {}},
        {"a sub-folder added",
         [](const std::wstring& F) { ASSERT_TRUE(CreateDirectoryW((F + L"\\Tools").c_str(), nullptr)); },
         {L"News", L"  daily -> http://daily.example/", L"  more -> http://more.example/", L"Tools", L"  !<empty>",
          L"a site -> http://b.example/"},
         {"a site"},
         {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.What);
        const int before = Rereads(), reports = Reports, during = DuringRebuild;
        r.Change(Folder);
        const bool seen = PumpUntil(
            [&] {
                if (Menu() != r.Menu)
                    return false;
                const std::string page = Page();
                for (const std::string& s : r.PageHas)
                    if (page.find(s) == std::string::npos)
                        return false;
                for (const std::string& s : r.PageLacks)
                    if (page.find(s) != std::string::npos)
                        return false;
                return true;
            },
            5000);
        Settle();
        EXPECT_TRUE(seen) << "menu and page follow the change";
        EXPECT_EQ(r.Menu, Menu());
        ExpectOneReadingPerReport(Rereads() - before, Reports - reports, DuringRebuild - during);
    }
}

// Closing the window stops the monitor: a change already reported but not yet
// handled, and one made after the close, read nothing and rebuild nothing.
TEST_F(FavoritesMonitorTest, ClosingTheWindowStopsTheMonitor)
{
    MakeWindow();
    ASSERT_TRUE(RunStartUp());
    ASSERT_NE(nullptr, Form->FavoritesMon->ThreadHandle());
    HANDLE worker = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), Form->FavoritesMon->ThreadHandle(), GetCurrentProcess(), &worker,
                                SYNCHRONIZE, FALSE, 0));
    const HWND monitorWindow = Form->FavoritesMon->Window();
    PumpUntil([] { return false; }, 100);
    const int reads = Rereads();

    // Reported, and waiting in the queue when the window closes.
    Shortcut(Folder + L"\\late.url", "http://late.example/");
    EXPECT_TRUE(WaitForQueuedReport(monitorWindow, 5000)) << "the change was reported";
    CloseWindow();
    EXPECT_FALSE(Form->HasFavorites());
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(worker, 3000)) << "the worker ended";
    CloseHandle(worker);

    const std::string page = Page();
    Shortcut(Folder + L"\\later.url", "http://later.example/");
    PumpUntil([] { return false; }, 500);
    EXPECT_EQ(reads, Rereads()) << "nothing read after the close";
    EXPECT_FALSE(Form->HasFavorites());
    EXPECT_EQ(page, Page());
}

// More than one report for the changes of a moment: a report that arrives while
// the rebuild runs (it processes messages) does not re-enter it; the folder is
// read once more after it, and the menu and the page end with every change.
TEST_F(FavoritesMonitorTest, AReportArrivingDuringTheRebuildIsReadOnceAfterIt)
{
    MakeWindow();
    ASSERT_TRUE(RunStartUp());
    TDirMon* monitor = Form->FavoritesMon;
    const HWND monitorWindow = monitor->Window();
    PumpUntil([] { return false; }, 100);
    const int before = Rereads();
    bool secondQueued = false;
    CountReports([&](int Report) {
        if (Report != 1)
            return;
        // A second change, reported before the first one is handled: the
        // rebuild meets its report when it processes messages.
        Shortcut(Folder + L"\\second.url", "http://second.example/");
        secondQueued = WaitForQueuedReport(monitorWindow, 5000);
    });
    Shortcut(Folder + L"\\first.url", "http://first.example/");
    const Strings expected{L"News", L"  daily -> http://daily.example/", L"b site -> http://b.example/",
                           L"first -> http://first.example/", L"second -> http://second.example/"};
    EXPECT_TRUE(PumpUntil([&] { return Reports >= 2 && Menu() == expected; }, 5000));
    Settle();
    ASSERT_TRUE(secondQueued) << "the second change was reported";
    EXPECT_GE(DuringRebuild, 1) << "the second report came while the first rebuild ran";
    EXPECT_GE(Rereads() - before, 2) << "read once more after the rebuild";
    ExpectOneReadingPerReport(Rereads() - before, Reports, DuringRebuild);
    EXPECT_EQ(expected, Menu());
    const std::string page = Page();
    EXPECT_NE(std::string::npos, page.find("http://first.example/"));
    EXPECT_NE(std::string::npos, page.find("http://second.example/"));
}
