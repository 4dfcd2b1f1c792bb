// The Favorites folder followed through the real directory monitor: the main
// window started on a fixture folder (the user's shell-folder setting in the
// redirected HKEY_CURRENT_USER names it, as the shell reads it), then the folder
// changed as a user changes it. The Favorites menu and the favorites page
// follow, the folder is read again once per change, and nothing is read after
// the window closed.
#include "MainFormFixture.h"

#include "app/Favorites.h"
#include "app/htmlPages.h"
#include "classlib/Forms.h"
#include "foundation/DirMon.h"
#include "foundation/SQATrace.h"
#include "foundation/ShellObjects.h"
#include "support/ScratchFiles.h"

#include <windows.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::wstring>;

// Path below HKEY_CURRENT_USER; SetUp writes the value named Favorites there, and it must be
// written before a test makes the window.
const wchar_t* const UserShellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
// The program's trace of one reading of the folder after a change.
const wchar_t* const RereadLine = L"TFavorites.FavoritesHasChanged: favorites read again";

std::string ShortcutText(const std::string& URL) { return "[InternetShortcut]\r\nURL=" + URL + "\r\n"; }

// The menu below Parent as indented captions ("!" a disabled item, "->" the URL).
void Describe(TMenuItem* Parent, Strings& Out, const std::wstring& Indent = L"")
{
    for (int k = 0; k < Parent->Count(); ++k) {
        TMenuItem* i = Parent->Items(k);
        std::wstring line = Indent + (i->Enabled() ? L"" : L"!") + i->Caption();
        if (auto* f = dynamic_cast<TFavoritesMenuItem*>(i))
            line += L" -> " + f->URL;
        Out.push_back(line);
        // Children follow their parent directly, two spaces deeper, so comparing two lists checks
        // order and nesting as well as captions.
        Describe(i, Out, Indent + L"  ");
    }
}

std::string ReadBytes(const std::wstring& Path)
{
    // Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
    // string, so a page not yet written simply lacks the searched text.
    std::ifstream f(Path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int CountOf(const std::wstring& Text, const std::wstring& Part)
{
    int n = 0;
    // The search resumes behind each match, so matches do not overlap. Part must not be empty, or
    // the position would never advance.
    for (size_t at = Text.find(Part); at != std::wstring::npos; at = Text.find(Part, at + Part.size()))
        ++n;
    return n;
}

// Pumps messages until Done holds or TimeoutMs passed; false on the time-out.
bool PumpUntil(const std::function<bool()>& Done, DWORD TimeoutMs)
{
    const DWORD start = GetTickCount();
    while (!Done()) {
        // The unsigned difference stays right when the tick count wraps: start 0xFFFFFFF0 and now
        // 0x10 give 32 ms. Done is tested first, so a condition that already holds returns true
        // without pumping.
        if (GetTickCount() - start > TimeoutMs)
            return false;
        Application->ProcessMessages();
        // Sleeps until input arrives or 10 ms pass. The short limit matters because Done may
        // depend on a file or the log, which can change without a message.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

class FavoritesMonitorTest : public MainFormTest {
public:
    void SetUp() override
    {
        MainFormTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so it has to be asked
        // for here before its results are used.
        if (HasFatalFailure())
            return;
        Folder = Scratch + L"Favorites";
        ASSERT_TRUE(CreateDirectoryW(Folder.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((Folder + L"\\News").c_str(), nullptr));
        ASSERT_TRUE(WriteScratchFile(Folder + L"\\b site.url", ShortcutText("http://b.example/")));
        ASSERT_TRUE(WriteScratchFile(Folder + L"\\News\\daily.url", ShortcutText("http://daily.example/")));
        // The user's Favorites folder, where the shell looks it up.
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, UserShellFolders, 0, nullptr, 0, KEY_SET_VALUE,
                                                 nullptr, &key, nullptr));
        // The size is in bytes and includes the terminating null: a path of 20 characters is
        // stored as 42 bytes.
        const LONG set = RegSetValueExW(key, L"Favorites", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(Folder.c_str()),
                                        static_cast<DWORD>((Folder.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        // Checked only after the key is closed, since a failing ASSERT leaves the function at
        // once.
        ASSERT_EQ(ERROR_SUCCESS, set);
        Pages.reset(VNew<ThtmlResources>(nullptr));
        Pages->Folder = Scratch + L"program\\";
        // Rereads counts lines in the trace log, so tracing is on before a test makes its window.
        SQALoggingOn();
    }
    void TearDown() override
    {
        // Form is still set after a test has closed the window itself, so this may be a second
        // close. Exceptions are swallowed so that Pages and the base fixture are still torn down,
        // in that order after the window.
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
    // Counts over the whole log so far; tests take a value beforehand and compare the difference.
    int Rereads() const { return CountOf(Sandbox->ReadLog(), RereadLine); }
    // Pumps until the folder has been quiet (no reading) for Quiet ms, at most a few seconds.
    void Settle(DWORD Quiet = 400)
    {
        const DWORD start = GetTickCount();
        int last = -1;
        // Starting from -1, which no count equals, forces at least one quiet period. Counts of 3,
        // 4, 4 mean two waits and then the end. The 5 s limit is checked between waits, so the
        // last one may run past it.
        while (last != Rereads() && GetTickCount() - start < 5000) {
            last = Rereads();
            // A condition that never holds turns PumpUntil into a delay that keeps handling
            // messages.
            PumpUntil([] { return false; }, Quiet);
        }
    }

    std::wstring Folder;
    std::unique_ptr<ThtmlResources> Pages;
};

} // namespace

TEST_F(FavoritesMonitorTest, ChangesInTheFolderRebuildTheMenuAndThePageOnce)
{
    MakeWindow();
    ASSERT_TRUE(RunStartUp());
    ASSERT_TRUE(Form->HasFavorites());
    ASSERT_EQ(Folder, Form->Favorites()->FavoritesPath()) << "the folder the user's settings name";
    ASSERT_NE(nullptr, Form->FavoritesMon->ThreadHandle()) << "the monitor runs";
    EXPECT_EQ(Folder, Form->FavoritesMon->Directory());
    EXPECT_EQ((Strings{L"News", L"  daily -> http://daily.example/", L"b site -> http://b.example/"}), Menu());
    ASSERT_NE(std::string::npos, Page().find("http://b.example/"));
    int notes = 0;
    // The program's own handler is kept and called from the counting wrapper; without that call
    // the reports would be counted but not acted on.
    const TNotifyEvent handler = Form->FavoritesMon->OnDirChange;
    Form->FavoritesMon->OnDirChange = [&notes, handler](TObject* Sender) {
        ++notes;
        handler(Sender);
    };
    // Lets messages left from start-up run before the first row takes its counts.
    PumpUntil([] { return false; }, 100);

    struct Row {
        const char* What;
        std::function<void(const std::wstring&)> Change;
        Strings Menu;
        std::vector<std::string> PageHas, PageLacks;
    };
    const Row rows[] = {
        {"a shortcut added",
         [](const std::wstring& F) { ASSERT_TRUE(WriteScratchFile(F + L"\\c new.url", ShortcutText("http://c.example/"))); },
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
        {"a sub-folder added",
         [](const std::wstring& F) { ASSERT_TRUE(CreateDirectoryW((F + L"\\Tools").c_str(), nullptr)); },
         {L"News", L"  daily -> http://daily.example/", L"Tools", L"  !<empty>", L"a site -> http://b.example/"},
         {"a site"},
         {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.What);
        const int before = Rereads(), notesBefore = notes;
        r.Change(Folder);
        // Waits for menu and page together, as either may be behind the other.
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
        // A surplus reading could come after the menu is already right, so the count is compared
        // only once the log has stopped growing.
        Settle();
        EXPECT_TRUE(seen) << "menu and page follow the change";
        EXPECT_EQ(r.Menu, Menu());
        EXPECT_EQ(before + 1, Rereads()) << "reports " << notes - notesBefore;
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
    // The test holds its own handle to the thread, valid whatever the monitor does with its handle
    // on closing. SYNCHRONIZE is the right needed for waiting on it.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), Form->FavoritesMon->ThreadHandle(), GetCurrentProcess(), &worker,
                                SYNCHRONIZE, FALSE, 0));
    const HWND monitorWindow = Form->FavoritesMon->Window();
    PumpUntil([] { return false; }, 100);
    // Taken before the first change, so the final comparison covers both late.url and later.url.
    const int reads = Rereads();

    // Reported, and waiting in the queue when the window closes.
    ASSERT_TRUE(WriteScratchFile(Folder + L"\\late.url", ShortcutText("http://late.example/")));
    MSG m;
    EXPECT_TRUE(PumpUntil([&] { return PeekMessageW(&m, monitorWindow, WM_DIRMON_CHANGE, WM_DIRMON_CHANGE, PM_NOREMOVE) != FALSE; }, 5000))
        << "the change was reported";
    CloseWindow();
    EXPECT_FALSE(Form->HasFavorites());
    // A thread handle is signalled when the thread ends; a worker still running after 3 s would
    // give WAIT_TIMEOUT instead.
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(worker, 3000)) << "the worker ended";
    CloseHandle(worker);

    // Taken after the close, so the comparison at the end shows that the page was not rewritten
    // from here on.
    const std::string page = Page();
    ASSERT_TRUE(WriteScratchFile(Folder + L"\\later.url", ShortcutText("http://later.example/")));
    // Messages must be pumped here: a leftover report could not be handled otherwise, and the
    // unchanged count would prove nothing.
    PumpUntil([] { return false; }, 500);
    EXPECT_EQ(reads, Rereads()) << "nothing read after the close";
    EXPECT_FALSE(Form->HasFavorites());
    EXPECT_EQ(page, Page());
}
