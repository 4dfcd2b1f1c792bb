// The special notebooks and help, the update timer's countdowns, the buttons'
// visibility by mode, the new-window policy and the cache forwards.
#include "MainFormFixture.h"

#include "app/MainRes.h"
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "engine/TomekeepObjects.h"
#include "foundation/Globals.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;

namespace {

void Write(TNotebookObj* Root, const std::wstring& Path)
{
    TFileStream out(Path, fmCreate);
    Root->SaveToStream(&out);
    FreeChecked(Root);
}

} // namespace

TEST(UpdateCountdown, RunsEveryNTicksAndNeverWithZero)
{
    struct TCase {
        int Setting;
        int Ticks;
        std::vector<int> Runs; // the ticks (from 1) on which the action runs
    } cases[] = {
        {120, 360, {120, 240, 360}},
        {1, 4, {1, 2, 3, 4}},
        {3, 9, {3, 6, 9}},
        {0, 50, {}},
    };
    for (const TCase& c : cases) {
        int counter = 0;
        std::vector<int> runs;
        for (int t = 1; t <= c.Ticks; ++t)
            if (CountDown(counter, c.Setting))
                runs.push_back(t);
        EXPECT_EQ(c.Runs, runs) << "setting " << c.Setting;
    }
    // Lowering the setting below the counter restarts the count at the new value minus 1.
    int counter = 50;
    EXPECT_FALSE(CountDown(counter, 10));
    EXPECT_EQ(9, counter);
    // With 0 the counter goes -1, -2, ...
    counter = 0;
    CountDown(counter, 0);
    CountDown(counter, 0);
    EXPECT_EQ(-2, counter);
}

class SpecialNotebooksTest : public MainFormTest {
public:
    void SetUp() override
    {
        MainFormTest::SetUp();
        MakeWindow();
    }
    void Start()
    {
        AppPreferences->SetString(psDefaultDoc, WriteNotebook(L"special.tmk", {1}));
        ASSERT_TRUE(RunStartUp());
        FirstCommand();
        PumpMessages();
    }
};

TEST_F(SpecialNotebooksTest, TheHelpNotebookGivesHelpItemsAndHelpModeReturnsToTheModeBefore)
{
    auto* help = VNew<TSection>();
    for (const wchar_t* id : {L"Intro", L"About", L"", L"Index"}) {
        TPage* p = help->AddPage();
        p->SetURL(L"http://help.test/" + std::wstring(*id ? id : L"none") + L".htm");
        p->SetID(id);
    }
    Write(help, Scratch + L"TomekeepHelp.tmk");
    Start();
    ASSERT_TRUE(Form->HelpSection());
    TMenuItem* menu = Form->HelpMenu;
    ASSERT_GE(menu->Count(), 2);
    EXPECT_EQ(L"Intro", menu->Items(0)->Caption());
    EXPECT_EQ(9, menu->Items(0)->GroupIndex());
    EXPECT_EQ(L"Index", menu->Items(1)->Caption());
    EXPECT_EQ(10, menu->Items(1)->GroupIndex());
    EXPECT_TRUE(Form->mi_HelpShow->Visible());
    EXPECT_TRUE(Form->mi_HelpAbout->Visible());

    // From the table of contents into help and back.
    ASSERT_EQ(cVMTOC, Form->GetViewMgr());
    Form->HelpMenuClick(nullptr);
    EXPECT_EQ(L"Show Help", Form->mi_HelpShow->Caption());
    Form->HelpAbout(nullptr);
    EXPECT_EQ(cVMHelp, Form->GetViewMgr());
    EXPECT_EQ(1, Form->HelpView()->GetPageIndex()) << "About is the second page";
    Form->HelpMenuClick(nullptr);
    EXPECT_EQ(L"Hide Help", Form->mi_HelpShow->Caption());
    Form->ViewMenuClick(nullptr);
    EXPECT_TRUE(Form->mi_ViewHelp->Checked());
    menu->Items(1)->Click(); // Index
    EXPECT_EQ(3, Form->HelpView()->GetPageIndex());
    Form->HelpShowClick(nullptr);
    EXPECT_EQ(cVMTOC, Form->GetViewMgr());
}

TEST_F(SpecialNotebooksTest, MissingOrForeignFilesGiveTheirSectionsAsThePartSays)
{
    // A Browse file holding a whole notebook: its first section.
    auto* doc = VNew<TNotebookDoc>();
    for (int s = 0; s < 2; ++s) {
        TSection* section = doc->AddSection();
        section->SetName(L"B" + IntToStr(s));
        for (int p = 0; p <= s; ++p)
            section->AddPage()->SetURL(L"http://browse.test/" + IntToStr(s) + L"_" + IntToStr(p) + L".htm");
    }
    Write(doc, Scratch + L"TomekeepBrowse.tmk");
    Start();
    ASSERT_TRUE(Form->BrowseSection());
    EXPECT_EQ(1, Form->BrowseSection()->PageCount());
    EXPECT_EQ(L"http://browse.test/0_0.htm", Form->BrowseSection()->Page(0)->FullURL());
    // No Search or clippings file: empty sections with their names; no help file: no help.
    EXPECT_EQ(L"Search", Form->SearchSection()->Name());
    EXPECT_EQ(L"Clippings", Form->ClipSection()->Name());
    EXPECT_EQ(L"Clippings", Form->ViewerTabControl->Tabs()->Strings(0));
    EXPECT_FALSE(Form->HelpSection());
    EXPECT_FALSE(Form->mi_HelpShow->Visible());
    EXPECT_FALSE(Form->mi_HelpAbout->Visible());
    // The clippings file appears at the first tick after a page was clipped.
    EXPECT_FALSE(FileExists(Scratch + L"TomekeepClip.tmk"));
    Form->ViewerTabControl->SetTabIndex(1);
    Form->ViewerTabControlChange(nullptr);
    Form->ClipPage(cUTNone, ccmMove);
    Form->UpdateTimerTick();
    EXPECT_TRUE(FileExists(Scratch + L"TomekeepClip.tmk"));
}

TEST_F(SpecialNotebooksTest, ButtonsFollowTheModeAndTheExtensionsItems)
{
    Start();
    TVExplorerButton* all[] = {Form->bttnShowCurrent, Form->bttnStop,       Form->bttnRefresh,
                               Form->bttnHome,        Form->bttnForward,    Form->bttnBack,
                               Form->bttnPreviousPage, Form->bttnNextPage,  Form->bttnClipStatic,
                               Form->BttnClipOnLine,  Form->bttnClipSubscribe, Form->bttnClipBookmark};
    // The table of contents hides them all.
    for (TVExplorerButton* b : all)
        EXPECT_FALSE(b->Visible()) << testing::PrintToString(b->Name());
    Form->ViewerTabControl->SetTabIndex(1);
    Form->ViewerTabControlChange(nullptr);
    PumpMessages();
    EXPECT_TRUE(Form->bttnStop->Visible());
    EXPECT_TRUE(Form->bttnRefresh->Visible());
    EXPECT_TRUE(Form->bttnHome->Visible());
    EXPECT_EQ(Form->GetCurrentView()->IsValid() && Form->GetCurrentView()->NotStatic(), Form->bttnClipStatic->Visible());
    // Nothing the program ships attaches Current (30) or Deliver (40).
    EXPECT_FALSE(Form->BttnClipOnLine->Visible());
    EXPECT_FALSE(Form->bttnClipSubscribe->Visible());
    Form->SubscribeButtonDropDownClick(nullptr);
    EXPECT_EQ(nullptr, Form->bttnClipSubscribe->DropDownMenu());
}

TEST_F(SpecialNotebooksTest, NewWindowsFollowTheSetting)
{
    Start();
    struct TCase {
        int Mode;
        int Result;
        bool Asked;
    } cases[] = {{0, 1, false}, {1, 2, true}, {2, 2, false}, {3, 2, false}, {9, 1, false}};
    for (const TCase& c : cases) {
        Boxes.clear();
        AppPreferences->SetInteger(psNewWindowMode, c.Mode);
        EXPECT_EQ(c.Result, Form->NewWindowPolicy(nullptr)) << c.Mode; // the box answers No
        EXPECT_EQ(c.Asked, !Boxes.empty()) << c.Mode;
        if (!Boxes.empty()) {
            EXPECT_EQ(ResStr(IDS_NEW_WINDOW), Boxes[0].Text);
            EXPECT_THAT(Boxes[0].Text, testing::HasSubstr(L"a \"popup\" that contains"));
            EXPECT_EQ(static_cast<unsigned>(MB_YESNOCANCEL), Boxes[0].Flags & 0xF);
        }
    }
}

TEST_F(SpecialNotebooksTest, TheCacheForwardsAndReleaseGoToTheWebCache)
{
    Start();
    EXPECT_EQ(Form->WebCache()->GetCapacity(), Form->GetCacheCapacity());
    EXPECT_EQ(Form->WebCache()->GetSize(), Form->GetCacheSize());
    AppPreferences->SetInteger(psCacheSize, 3);
    EXPECT_EQ(std::min(3, Form->WebCache()->MaxViews()), Form->GetCacheCapacity());
    Form->ViewerTabControl->SetTabIndex(1);
    Form->ViewerTabControlChange(nullptr);
    Form->FileSettingsReleaseCacheClick(nullptr);
    EXPECT_EQ(cVMTOC, Form->GetViewMgr());
    EXPECT_EQ(0, Form->GetCacheSize());
    const bool logging = SQAIsLogging();
    Form->LogCache();
    EXPECT_EQ(logging, SQAIsLogging());
    EXPECT_THAT(Sandbox->ReadLog(), testing::HasSubstr(L"Cache"));
}

// The first argument of a command: a URL, a notebook, a section file, another
// file or nothing, with and without a notebook open.
TEST_F(SpecialNotebooksTest, CommandsOpenMergeOrBrowseByTheKindOfTheirArgument)
{
    ASSERT_TRUE(RunStartUp());
    const std::wstring program = L"C:\\Program Files\\Tomekeep\\Tomekeep.exe\r\n";
    auto* s = VNew<TSection>();
    s->SetName(L"Merged");
    s->AddPage()->SetURL(L"http://pages.test/merged.htm");
    Write(s, Scratch + L"section.tmk");
    {
        HANDLE h = CreateFileW((Scratch + L"plain page.htm").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                               nullptr);
        DWORD done = 0;
        WriteFile(h, "<html></html>", 13, &done, nullptr);
        CloseHandle(h);
    }
    const std::wstring other = WriteNotebook(L"other book.tmk", {2, 2});

    // No notebook open, a URL: the default notebook (made), the URL in Browse mode.
    Form->DoCommands(program + L"HTTP://pages.test/first.htm\r\n");
    ASSERT_TRUE(Form->Document());
    EXPECT_TRUE(FileExists(AppPreferences->GetString(psDefaultDoc)));
    EXPECT_TRUE(Form->Named());
    EXPECT_EQ(cVMBrowse, Form->GetViewMgr());
    const int sections = Form->Document()->ChildCount();

    // A notebook open: a missing file does nothing; a section file is merged.
    Form->DoCommands(program + Scratch + L"missing.tmk\r\n");
    EXPECT_EQ(sections, Form->Document()->ChildCount());
    Form->DoCommands(program + Scratch + L"section.tmk\r\n");
    ASSERT_EQ(sections + 1, Form->Document()->ChildCount());
    EXPECT_EQ(L"Merged", static_cast<TSection*>(Form->Document()->Child(sections))->Name());
    // Another file is browsed.
    Form->DoCommands(program + Scratch + L"plain page.htm\r\n");
    EXPECT_EQ(cVMBrowse, Form->GetViewMgr());
    // A notebook file (its path with blanks) is opened in place of the open one.
    Form->DoCommands(program + other + L"\r\n");
    EXPECT_EQ(other, Form->DocumentPath());
    EXPECT_EQ(2, Form->Document()->ChildCount());
    EXPECT_EQ(cVMTOC, Form->GetViewMgr());
    // Nothing: nothing changes.
    Form->DoCommands(program);
    EXPECT_EQ(other, Form->DocumentPath());
    // A path with characters outside the ANSI code page opens too.
    const std::wstring wide = WriteNotebook(L"\u0411\u0443\u043a \u2211.tmk", {1});
    Form->DoCommands(program + wide + L"\r\n");
    EXPECT_EQ(wide, Form->DocumentPath());
}
