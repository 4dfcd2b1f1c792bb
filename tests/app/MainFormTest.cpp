// The main window: start-up in its order (seen in the trace log of a real run
// of the window through the application's loop), the exit-1 paths of the
// browser check and the folder check, the view modes with their tabs, section
// views, page mask and page turning on the scripted browser, the tab pop-up,
// the menus merged with the built-in extensions' items, and shut-down.
#include "MainFormFixture.h"

#include "app/MainRes.h"
#include "classlib/Forms.h"
#include "classlib/SysUtils.h"
#include "engine/PageCapture.h"
#include "engine/Subscription.h"
#include "engine/WebView.h"
#include "foundation/Globals.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Compared whole with the text of the recorded box, so every character counts, the double spaces
// included. A change to the program's message needs the same change here.
const wchar_t* const NoIEText =
    L"Tomekeep(tm) requires that a version of Microsoft Internet Explore revision 3 or higher be installed on "
    L"your system.  You do not need to make it your default browser.  It just must be installed.  Please "
    L"correct this problem and then restart";

// Expected when the notebooks folder of the preferences can't be used and the one beside the
// program is tried. The \r\n breaks belong to the text compared.
const wchar_t* const DocFirst =
    L"The program could not find your designated folder for\r\nnotebook documents.  This could be because the "
    L"drive where\r\nis was expected is no longer valid or if you are networked is\r\nno longer logged on to "
    L"your computer.  Tomekeep will now\r\ndefault to using the folder \"Notebooks\" located where "
    L"the\r\napplication is stored.\r\nIf this is unacceptable then use the File-Settings-Applications "
    L"Preferences\r\nmenu command to establish a new document folder.\r\n";
// Follows DocFirst when the folder beside the program can't be made either; the program then halts
// with code 1.
const wchar_t* const DocSecond =
    L"The program was still unable to find a suitable folder for your\r\nnotebook documents.  This is a serious "
    L"error that indicates that\r\nthe application or your system are no longer stable.\r\nIt is suggested that "
    L"you restart the application.\r\nIf that does not fix the problem then restart your system.\r\n";
// The counterpart of DocFirst for the folder of stored pages, expected when the data folder falls
// back to the one beside the program.
const wchar_t* const DataFirst =
    L"The program could not find your designated folder for\r\nsaving Stored pages.  This could be because the "
    L"drive where\r\nis was expected is no longer valid or if you are networked is\r\nno longer logged on to "
    L"your computer.  Tomekeep will now\r\ndefault to using the folder \"Data\" located where "
    L"the\r\napplication is stored.\r\nIf this is unacceptable then use the File-Settings-Applications "
    L"Preferences\r\nmenu command to establish a new document folder.\r\n";
// Follows DataFirst when the data folder's fallback fails too, again with a halt of code 1.
const wchar_t* const DataSecond =
    L"The program could not find your designated folder for\r\nsaving Stored pages.  This is a serious error "
    L"that indicates that\r\nthe application or your system are no longer stable.\r\nIt is suggested that you "
    L"restart the application.\r\nIf that does not fix the problem then restart your system.\r\n";

// A path that no folder can be made at: below a plain file.
std::wstring Unmakeable(const std::wstring& Scratch, const std::wstring& Name)
{
    // For the name "doc" this makes the plain file "doc.file" in the scratch folder and returns
    // "doc.file\sub\" below it. CREATE_ALWAYS lets a later case of the same test ask for the same
    // name again.
    const std::wstring file = Scratch + Name + L".file";
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(h);
    // Windows can't make a folder below something that is a file, so creating this path fails
    // however many parent folders the program tries to make first.
    return file + L"\\sub\\";
}

// A plain file where a folder would go.
void BlockWithFile(const std::wstring& Path)
{
    // Path has no closing '\', because the file must take the very name the folder would have. Its
    // parent folder must exist already, or no file is made and nothing is blocked.
    HANDLE h = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(h);
}

// Null when the tab's object is null or isn't a section view, which the test with the stray tab
// depends on. Callers that use the result directly must name a tab that has a view.
TSectionView* TabView(TMainForm* F, int Tab) { return dynamic_cast<TSectionView*>(F->ViewerTabControl->TabObject(Tab)); }

// Selects a tab as the user does.
void ClickTab(TMainForm* F, int Tab)
{
    // The index is set before the handler is called, so that the handler finds the new tab
    // selected.
    F->ViewerTabControl->SetTabIndex(Tab);
    F->ViewerTabControlChange(F->ViewerTabControl);
}

} // namespace

// ---- Start-up ---------------------------------------------------------------------------------

TEST_F(MainFormTest, RealStartRunsTheStepsInOrderShowsTheNotebookAndShutsDownClean)
{
    MakeWindow();
    // Switched on before the loop runs, because the order of the start-up steps is read back from
    // the trace lines.
    SQALoggingOn();
    // These four start with values that the checks below refuse, so a handler that is never called
    // makes the test fail instead of passing unnoticed.
    bool visibleAtFirstCommand = true, visibleWhenReady = false;
    ViewMgrType modeWhenReady = cVMNone;
    int stageAtStartUp = -1;
    // Takes the window's visibility before passing the command on, since DoCommands opens the
    // notebook and a reading after it would come too late.
    Form->AppProp->OnCommand = [this, &visibleAtFirstCommand](const std::wstring& Params) {
        visibleAtFirstCommand = IsWindowVisible(Form->Handle()) != FALSE;
        Form->DoCommands(Params);
    };
    // The form's own handler is kept and called from the wrapper, so start-up still runs in full.
    // The wrapper holds references to locals of this test, which live until after Run returns.
    TStartUpEvent startUp = Form->AppProp->OnStartUp;
    Form->AppProp->OnStartUp = [&] {
        stageAtStartUp = Form->Document() ? 1 : 0;
        startUp();
    };
    // Closes the window from inside the loop at the first idle moment after start-up is ready.
    // Closed is set before Close is called, so a further idle call neither takes the readings
    // again nor closes a second time.
    Application->OnIdle = [&](TObject*, bool&) {
        if (Form->AppProp->Ready() && !Closed) {
            Closed = true;
            visibleWhenReady = IsWindowVisible(Form->Handle()) != FALSE;
            modeWhenReady = Form->GetViewMgr();
            Form->Close();
        }
    };
    Application->Run();
    // The idle handler refers to locals of this test and must not stay on the application, which
    // outlives them.
    Application->OnIdle = nullptr;
    SQALoggingOff();

    // The trace lines in the order start-up must write them. The browser check comes before the
    // cache and the notebooks, and the timer comes last; the exit tests below rely on this order.
    const std::vector<std::wstring> steps = {
        L"TMainForm.StartUp: window hidden",         L"TMainForm.StartUp: extensions loaded",
        L"TMainForm.StartUp: browser found",         L"TMainForm.StartUp: web cache created",
        L"TMainForm.StartUp: special notebooks loaded", L"TMainForm.StartUp: folders checked",
        L"TMainForm.StartUp: update timer started"};
    // Collected in the order of the log, with other lines passed over. A step that is missing,
    // repeated or out of place makes this list differ from the expected one.
    std::vector<std::wstring> seen;
    for (const std::wstring& line : LogLines(Sandbox->ReadLog()))
        for (const std::wstring& s : steps)
            if (line.find(s) != std::wstring::npos)
                seen.push_back(s);
    EXPECT_EQ(steps, seen);
    // 0 stands for no open document, 1 for an open one, and -1 would mean that the start-up
    // handler never ran.
    EXPECT_EQ(0, stageAtStartUp) << "no notebook is open before start-up";
    EXPECT_FALSE(visibleAtFirstCommand) << "the window stays hidden until the first command";
    EXPECT_TRUE(visibleWhenReady);
    EXPECT_EQ(cVMTOC, modeWhenReady);
    // The default notebook was made and saved; the folders exist.
    EXPECT_TRUE(FileExists(Scratch + L"notebooks\\default.tmk"));
    EXPECT_TRUE(DirectoryExists(Scratch + L"data\\"));
    // Shut-down: no active sink, no extension left.
    ASSERT_TRUE(Form->Host());
    EXPECT_EQ(0, Form->Host()->Sinks()->Count());
    EXPECT_EQ(0, TStandInExtension::Alive);
    EXPECT_EQ(0, TStandInForm::Alive);
    EXPECT_THAT(Sandbox->ReadLog(), testing::Not(HasSubstr(L"Host Destroyed with active sinks")));
    EXPECT_TRUE(Exceptions.empty()) << (Exceptions.empty() ? "" : testing::PrintToString(Exceptions[0]));
}

TEST_F(MainFormTest, NoBrowserEndsWithCodeOneBeforeTheNotebooksAndDisconnectsTheExtensions)
{
    MakeWindow();
    // Both flags must be false for this path, as either browser generation alone counts as a
    // browser found. They are cleared after the window is made and before start-up reads them.
    IE4Present = false;
    IE3Present = false;
    EXPECT_FALSE(RunStartUp());
    EXPECT_EQ(1, HaltCode);
    ASSERT_EQ(1u, Boxes.size());
    EXPECT_EQ(NoIEText, Boxes[0].Text);
    EXPECT_EQ(static_cast<unsigned>(MB_OK | MB_ICONERROR), Boxes[0].Flags);
    EXPECT_THAT(Sandbox->ReadLog(), HasSubstr(L"No version if IE found at startup"));
    // Nothing after the check ran.
    EXPECT_EQ(nullptr, Form->WebCache());
    EXPECT_EQ(nullptr, Form->ClipSection());
    EXPECT_FALSE(Form->UpdateTimer->Enabled());
    // The extensions went before the halt.
    EXPECT_EQ(0, Form->Host()->Sinks()->Count());
    EXPECT_EQ(0, TStandInExtension::Alive);
}

TEST_F(MainFormTest, FolderCheckFallsBackBesideTheProgramOrEndsWithCodeOne)
{
    // The two fallback flags matter only together with the flag of the folder they replace, since
    // the place beside the program is tried after the preferred folder has failed. Texts holds the
    // expected messages in the order they appear.
    struct TCase {
        const wchar_t* Name;
        bool DocBad, DocFallbackBad, DataBad, DataFallbackBad;
        std::vector<std::wstring> Texts;
        const wchar_t* Logged; // the error line, or none when the program goes on
    };
    // In "notebooks fail" no data message is expected, because the program ends at the notebooks
    // folder. In "data fail" the notebooks folder was fine, so both messages are about data.
    const TCase cases[] = {
        {L"both fine", false, false, false, false, {}, nullptr},
        {L"notebooks fall back", true, false, false, false, {DocFirst}, nullptr},
        {L"data falls back", false, false, true, false, {DataFirst}, nullptr},
        {L"notebooks fail", true, true, false, false, {DocFirst, DocSecond}, L"failed to find document directory"},
        {L"data fail", false, false, true, true, {DataFirst, DataSecond}, L"failed to find data directory"},
    };
    // Each case makes its own window, runs start-up and destroys the window again. The recorded
    // boxes, the halt code and the log are cleared first, so that what is checked belongs to this
    // case.
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.Name)));
        Boxes.clear();
        HaltCode = -1;
        // Without this, an error line logged by an earlier case could satisfy the search in the
        // log further down.
        Sandbox->DeleteLog();
        MakeWindow();
        // The position in the table names the folder: "notebooks fail" is the fourth case and gets
        // "3\" below the scratch folder. A folder of its own keeps a blocking file or a fallback
        // folder of one case out of the next. The loop variable must stay a reference for this
        // subtraction to work.
        const std::wstring program = Scratch + IntToStr(static_cast<int>(&c - cases)) + L"\\";
        ForceDirectories(program);
        // The test window's ProgramFolder returns this string, so the fallback folders are looked
        // for here and not beside the test executable. It has to be set before start-up runs.
        Form->Fallback = program;
        if (c.DocBad)
            AppPreferences->SetString(psDocDirectory, Unmakeable(Scratch, L"doc"));
        if (c.DataBad)
            AppPreferences->SetString(psDataDirectory, Unmakeable(Scratch, L"data"));
        // With a plain file named "notebooks" in the way, the fallback folder can't be made and
        // the second message must follow.
        if (c.DocFallbackBad)
            BlockWithFile(program + L"notebooks");
        if (c.DataFallbackBad)
            BlockWithFile(program + L"data");

        const bool ran = RunStartUp();
        // Boxes whose text contains "Help" are left out, so the table needn't list them. None of
        // the four expected texts contains that word; one that did would be dropped here as well.
        std::vector<std::wstring> texts;
        for (const TRecordedBox& b : Boxes)
            if (b.Text.find(L"Help") == std::wstring::npos)
                texts.push_back(b.Text);
        EXPECT_EQ(c.Texts, texts);
        if (!c.Texts.empty()) {
            // Looks at the unfiltered list, so the folder warning must also be the very first box
            // shown, ahead of one about Help.
            EXPECT_EQ(static_cast<unsigned>(MB_OK | MB_ICONWARNING), Boxes[0].Flags);
        }
        if (c.Logged) {
            EXPECT_FALSE(ran);
            EXPECT_EQ(1, HaltCode);
            // The error box is the last thing shown before the halt, hence the last entry, while
            // the warning before it has the other icon.
            EXPECT_EQ(static_cast<unsigned>(MB_OK | MB_ICONERROR), Boxes.back().Flags);
            EXPECT_THAT(Sandbox->ReadLog(), HasSubstr(c.Logged));
            EXPECT_EQ(0, Form->Host()->Sinks()->Count());
            EXPECT_EQ(0, TStandInExtension::Alive);
            // The timer is started after the folder check, so a halt in the check leaves it off.
            EXPECT_FALSE(Form->UpdateTimer->Enabled());
        } else {
            EXPECT_TRUE(ran);
            EXPECT_TRUE(Form->UpdateTimer->Enabled());
            // When the program goes on, the preferences must name folders that exist, whether they
            // were kept or replaced.
            EXPECT_TRUE(DirectoryExists(AppPreferences->GetString(psDocDirectory)));
            EXPECT_TRUE(DirectoryExists(AppPreferences->GetString(psDataDirectory)));
            if (c.DocBad) {
                // The fallback is written back to the preferences, with its closing '\'. For
                // "notebooks fall back" that is "1\notebooks\" below the scratch folder.
                EXPECT_EQ(program + L"notebooks\\", AppPreferences->GetString(psDocDirectory));
            }
            if (c.DataBad) {
                EXPECT_EQ(program + L"data\\", AppPreferences->GetString(psDataDirectory));
            }
        }
        // The window is shut down before it is deleted. Form and Closed then go back to their
        // initial values, so the next case starts as a fresh fixture would.
        CloseWindow();
        delete Form;
        Form = nullptr;
        Closed = false;
    }
}

// ---- View modes, tabs and section views -----------------------------------------------------------

class MainFormViewTest : public MainFormTest {
public:
    // The order matters: the base set-up provides the scratch folder, the notebook must be the
    // default before the first command opens it, and start-up must have succeeded before that
    // command. A failed assertion here keeps the test body from running.
    void SetUp() override
    {
        MainFormTest::SetUp();
        MakeWindow();
        // Three sections with three, two and no pages. The tests below count on these numbers, for
        // instance in "page 1 of 3" and for the empty section on tab 3.
        const std::wstring doc = WriteNotebook(L"views.tmk", {3, 2, 0});
        AppPreferences->SetString(psDefaultDoc, doc);
        ASSERT_TRUE(RunStartUp());
        FirstCommand();
        PumpMessages();
    }
};

TEST_F(MainFormViewTest, AnOpenedNotebookGivesTheClippingsTabAndOneTabPerSection)
{
    EXPECT_EQ(cVMTOC, Form->GetViewMgr());
    // Clippings plus the three sections. An assertion, because the lines below index these tabs.
    ASSERT_EQ(4, Form->ViewerTabControl->TabCount());
    EXPECT_EQ(Form->ClipView(), TabView(Form, 0));
    EXPECT_EQ(L"Clippings", Form->ViewerTabControl->Tabs()->Strings(0));
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(L"Section " + IntToStr(k), Form->ViewerTabControl->Tabs()->Strings(k));
        // Tab 0 belongs to the clippings, so tab k shows the notebook's child k - 1.
        EXPECT_EQ(Form->Document()->Child(k - 1), TabView(Form, k)->Section());
    }
    // The first section's view is current although no tab is selected, so leaving the table of
    // contents has a section to go to.
    EXPECT_EQ(TabView(Form, 1), Form->CurrentView());
    EXPECT_EQ(-1, Form->ViewerTabControl->TabIndex()) << "no tab is selected in the table of contents";
    EXPECT_TRUE(Form->TOCPage->Visible());
    EXPECT_TRUE(Form->bttnTOC->Down());
    // The program's own notebooks have views but no tabs.
    EXPECT_TRUE(Form->BrowseView() && Form->SearchView());
    EXPECT_EQ(cVMBrowse, Form->ModeOfView(Form->BrowseView()));
    EXPECT_EQ(cVMRead, Form->ModeOfView(Form->ClipView()));
    EXPECT_EQ(Form->ClipView(), Form->ViewOfSection(Form->ClipSection()));
    // A null section is answered with an exception, not with a null view.
    EXPECT_THROW(Form->ViewOfSection(nullptr), EMainForm);
}

// CurrentView is the section view last chosen by a tab, GetCurrentView the view that the present
// mode shows. They agree in Read mode and differ in Browse mode, where the browse view is shown
// while a tab still changes the chosen section.
TEST_F(MainFormViewTest, TabsSwitchModesAsTheModeRequires)
{
    // A tab in the table of contents: Read mode with that section.
    ClickTab(Form, 2);
    EXPECT_EQ(cVMRead, Form->GetViewMgr());
    EXPECT_EQ(TabView(Form, 2), Form->CurrentView());
    EXPECT_EQ(TabView(Form, 2), Form->GetCurrentView());
    EXPECT_FALSE(Form->TOCPage->Visible());
    EXPECT_TRUE(Form->bttnRead->Down());
    EXPECT_FALSE(Form->bttnTOC->Down());
    EXPECT_TRUE(Form->mi_ViewRead->Checked());

    // In Browse mode a tab only chooses the section that receives pages.
    Form->BrowseBttnClick(Form->bttnBrowse);
    EXPECT_EQ(cVMBrowse, Form->GetViewMgr());
    EXPECT_EQ(Form->BrowseView(), Form->GetCurrentView());
    ClickTab(Form, 1);
    EXPECT_EQ(cVMBrowse, Form->GetViewMgr());
    EXPECT_EQ(Form->BrowseView(), Form->GetCurrentView());
    EXPECT_EQ(TabView(Form, 1), Form->CurrentView());

    // Leaving the table of contents with no tab selected selects the current view's tab.
    Form->TOCBttnClick(Form->bttnTOC);
    EXPECT_EQ(-1, Form->ViewerTabControl->TabIndex());
    Form->ReadBttnClick(Form->bttnRead);
    // Tab 1 was chosen last, in Browse mode. The table of contents cleared the selection but not
    // the current view, so Read mode finds its way back to that tab.
    EXPECT_EQ(1, Form->ViewerTabControl->TabIndex());
    EXPECT_EQ(TabView(Form, 1), Form->GetCurrentView());

    // The clippings tab is a Read-mode view.
    ClickTab(Form, 0);
    EXPECT_EQ(Form->ClipView(), Form->CurrentView());
    EXPECT_EQ(cVMRead, Form->GetViewMgr());
}

TEST_F(MainFormViewTest, PageTurningAndThePageLabelFollowTheViewOfTheMode)
{
    ClickTab(Form, 1);
    PumpMessages();
    TSectionView* v = Form->GetCurrentView();
    ASSERT_TRUE(v);
    // The label counts pages from 1 while GetPageIndex counts from 0: index 1 is "page 2 of 3".
    EXPECT_EQ(L"page 1 of 3", Form->lbPageNumber->Caption());
    Form->PageForward(nullptr);
    PumpMessages();
    EXPECT_EQ(1, v->GetPageIndex());
    // Brings the label up to date with the page just turned to before its text is read.
    Form->UpdateStatus();
    EXPECT_EQ(L"page 2 of 3", Form->lbPageNumber->Caption());
    // Starting at index 1, forward goes to 2 and back returns to 1, so the label reads "page 2 of
    // 3" once more.
    Form->PageForward(nullptr);
    Form->PageBack(nullptr);
    Form->UpdateStatus();
    EXPECT_EQ(L"page 2 of 3", Form->lbPageNumber->Caption());
    Form->FirstPage(nullptr);
    Form->UpdateStatus();
    EXPECT_EQ(L"page 1 of 3", Form->lbPageNumber->Caption());
    // An empty section shows no page number.
    ClickTab(Form, 3);
    EXPECT_EQ(L"<empty>", Form->lbPageNumber->Caption());
    // The table of contents' status.
    Form->TOCBttnClick(nullptr);
    EXPECT_EQ(L"Table of Contents", Form->lbStatusLine2->Caption());
    EXPECT_EQ(L"", Form->lbPageNumber->Caption());
    EXPECT_FALSE(Form->panelRightTop->Visible());
    // Go to a page of another section: Read mode on its tab.
    TSection* second = static_cast<TSection*>(Form->Document()->Child(1));
    // Called while the table of contents is showing, so it must change the mode, the tab and the
    // page together. Child 1 is the section on tab 2, and Page(1) is its second page, at index 1.
    Form->GoToPage(second, second->Page(1));
    EXPECT_EQ(cVMRead, Form->GetViewMgr());
    EXPECT_EQ(TabView(Form, 2), Form->CurrentView());
    EXPECT_EQ(1, TabView(Form, 2)->GetPageIndex());
    EXPECT_TRUE(Form->mi_ViewRead->Checked());
}

TEST_F(MainFormViewTest, ThePageMaskAnswersOnlyTheCacheAndTheViewOfTheMode)
{
    ClickTab(Form, 1);
    EXPECT_FALSE(Form->PageMask->Visible());
    Form->ShowPageMask(TabView(Form, 2), true); // not the view of the mode
    EXPECT_FALSE(Form->MaskShown());
    Form->ShowPageMask(Form->GetCurrentView(), true);
    EXPECT_TRUE(Form->MaskShown());
    EXPECT_TRUE(Form->PageMask->Visible());
    // The view put the mask up and the cache takes it down: both senders work on one shared state,
    // not on a mask each.
    Form->ShowPageMask(Form->WebCache(), false);
    EXPECT_FALSE(Form->MaskShown());
    EXPECT_FALSE(Form->PageMask->Visible());
    EXPECT_EQ(L"Please Wait While Your Page is loaded", Form->PageMask->Caption());
    EXPECT_EQ(L"Loading...", Form->CacheHolder->Caption());
}

TEST_F(MainFormViewTest, TheTabPopUpListsAtMost154PagesAndFreesOnlyItsOwnItems)
{
    TSection* first = static_cast<TSection*>(Form->Document()->Child(0));
    // With the three pages it has already the section comes to 200, well above the 154 that the
    // menu may list.
    for (int k = 0; k < 197; ++k)
        first->AddPage()->SetURL(L"http://pages.test/more" + IntToStr(k) + L".htm");
    ClickTab(Form, 1);
    // Counted before the first pop-up, while no page items have been added. Later the first page
    // item stands at this index.
    const int own = Form->TabMenu->Items()->Count(); // the extensions' items
    ASSERT_GT(own, 0);
    // The second round shows that a pop-up removes the page items of the one before it; otherwise
    // the count would be own + 308.
    for (int round = 0; round < 2; ++round) {
        Form->TabMenuPopup(Form->TabMenu);
        TMenuItem* root = Form->TabMenu->Items();
        ASSERT_EQ(own + 154, root->Count());
        // Page items take the group indexes 101 to 254, one for each page, which gives the limit:
        // 254 - 101 + 1 = 154. The extensions' items stay below 100, so the two ranges never meet.
        EXPECT_EQ(101, root->Items(own)->GroupIndex());
        EXPECT_EQ(254, root->Items(root->Count() - 1)->GroupIndex());
        // The ampersand of the page's name is doubled, because a single one in a menu caption
        // marks the access key and isn't shown.
        EXPECT_EQ(L"1. Page 1 && more", root->Items(own)->Caption());
        for (int k = 0; k < own; ++k)
            EXPECT_LT(root->Items(k)->GroupIndex(), 100);
    }
    // A page item turns to its page.
    TMenuItem* third = Form->TabMenu->Items()->Items(own + 2);
    // Index own + 2 is the third page item, so the view must land on page index 2.
    third->Click();
    EXPECT_EQ(2, Form->GetCurrentView()->GetPageIndex());
    // In the table of contents no page items are added.
    Form->TOCBttnClick(nullptr);
    Form->TabMenuPopup(Form->TabMenu);
    // The pop-up still clears the page items of the previous one, which leaves the extensions'
    // items alone.
    EXPECT_EQ(own, Form->TabMenu->Items()->Count());
}

// The program's own notebooks can't lose their sections this way: with the clippings or the browse
// view showing, the command changes nothing. For a section of the notebook the tab, the view and
// the notebook's child go together.
TEST_F(MainFormViewTest, DeleteSectionRefusesTheClippingsAndMovesTheCurrentViewOn)
{
    ClickTab(Form, 0);
    Form->DeleteSection();
    EXPECT_EQ(4, Form->ViewerTabControl->TabCount());
    EXPECT_TRUE(Form->ClipSection());
    Form->BrowseBttnClick(nullptr);
    Form->DeleteSection();
    EXPECT_EQ(4, Form->ViewerTabControl->TabCount());
    EXPECT_TRUE(Form->BrowseView());

    // The form is still in Browse mode here, so the tab just picks the section; the Read button
    // then shows it, and the delete applies to it.
    ClickTab(Form, 2);
    Form->ReadBttnClick(nullptr);
    ASSERT_EQ(TabView(Form, 2), Form->CurrentView());
    Form->DeleteSection();
    EXPECT_EQ(cVMTOC, Form->GetViewMgr());
    EXPECT_EQ(3, Form->ViewerTabControl->TabCount());
    EXPECT_EQ(2, Form->Document()->ChildCount());
    // The deleted section's view was the current one, so the form has to choose another; here it
    // is the first section's, on tab 1.
    EXPECT_EQ(TabView(Form, 1), Form->CurrentView()) << "a live view is current after the delete";
    Form->ReadBttnClick(nullptr);
    EXPECT_EQ(TabView(Form, 1), Form->GetCurrentView());
}

TEST_F(MainFormViewTest, ATabWithoutASectionViewDoesNothing)
{
    ClickTab(Form, 1);
    TSectionView* before = Form->CurrentView();
    // A tab with no object behind it, added at index 4 after the four regular ones. Choosing it
    // must leave both the mode and the current view as they were.
    Form->ViewerTabControl->AddTab(L"stray", nullptr);
    ClickTab(Form, 4);
    EXPECT_EQ(before, Form->CurrentView());
    EXPECT_EQ(cVMRead, Form->GetViewMgr());
}

TEST_F(MainFormViewTest, NewSectionsGetAViewAndATabAndRename)
{
    TSection* s = Form->CreateNewSection();
    EXPECT_EQ(L"NewSection", s->Name());
    ASSERT_EQ(5, Form->ViewerTabControl->TabCount());
    // The new section goes to the end, behind the clippings and three sections, hence tab 4.
    EXPECT_EQ(s, TabView(Form, 4)->Section());
    ClickTab(Form, 4);
    EXPECT_EQ(L"NewSection", Form->GetCurrentSectionTitle());
    // One call must change the section's name and the text of its tab, since the two are kept
    // separately.
    Form->SetCurrentSectionTitle(L"Renamed");
    EXPECT_EQ(L"Renamed", s->Name());
    EXPECT_EQ(L"Renamed", Form->ViewerTabControl->Tabs()->Strings(4));
    // The tabs follow the notebook's order.
    Form->Document()->MoveChildFirst(s);
    // Brings the tabs into line after the move. "Renamed" goes from tab 4 to tab 1, "Section 1"
    // moves up to tab 2, and the clippings keep tab 0.
    Form->ReorderTabs();
    EXPECT_EQ(L"Renamed", Form->ViewerTabControl->Tabs()->Strings(1));
    EXPECT_EQ(L"Section 1", Form->ViewerTabControl->Tabs()->Strings(2));
    EXPECT_EQ(Form->ClipView(), TabView(Form, 0));
}

// ---- Menus -------------------------------------------------------------------------------------

TEST_F(MainFormViewTest, TheBuiltInExtensionsMergeIntoTheMenusAtTheirGroupIndexes)
{
    TMenuItem* bar = Form->MainMenu->Items();
    // Each entry is a caption with its group index in brackets. The indexes rise from left to
    // right, as the merge places items by them, so a changed index can move an item.
    EXPECT_THAT(Layout(bar), ElementsAre(L"&File (0)", L"&Edit (1)", L"&View (3)", L"&Go (10)", L"&Section (20)",
                                         L"&Page (30)", L"&Help (254)"));
    EXPECT_THAT(Layout(Form->FileMenu),
                ElementsAre(L"Open Default Notebook (10)", L"- (19)", L"&New (20)", L"&Open... (30)",
                            L"&Merge... (40)", L"Revert... (50)", L"Save &As... (60)", L"Save Section... (70)",
                            L"- (79)", L"Offline (80)", L"- (89)", L"&Settings (90)", L"- (99)", L"E&xit (200)"));
    EXPECT_THAT(Layout(Form->PageMenu),
                ElementsAre(L"Store (10)", L"Clip (20)", L"Replace (50)", L"&Remove (60)", L"Restore (70)",
                            L"- (79)", L"Refresh Content (80)", L"- (89)", L"Na&me... (90)", L"Font (100)",
                            L"Print (110)", L"Assign Id... (120)"));
    EXPECT_TRUE(Form->HasStoreItem());
    EXPECT_TRUE(Form->HasClipItem());
    EXPECT_FALSE(Form->HasCurrentItem());
    EXPECT_FALSE(Form->HasDeliverItem());
    // The filing buttons click the extensions' items through their proxies.
    Form->StoreButtonClicked(nullptr);
    // Three button handlers are called but two clicks are logged, one on an item of each
    // extension, so one of the buttons has no item to pass its click to.
    Form->ClipButtonClicked(nullptr);
    Form->OnlineButtonClicked(nullptr);
    EXPECT_THAT(Clicks, ElementsAre(L"Fullset.mi_PageClip", L"Basic.mi_PageClipBookmark"));
    // The font sub-menus keep their order and tags.
    EXPECT_THAT(Layout(Form->mi_FilePrefFont), ElementsAre(L"None (10)", L"Largest (10)", L"Medium (10)",
                                                           L"Smaller (10)", L"Smallest (10)", L"Larger (10)"));
    // A non-empty list would name the handlers that found no match; it is printed when the check
    // fails.
    EXPECT_TRUE(Form->UnboundHandlers().empty()) << testing::PrintToString(Form->UnboundHandlers());
}

TEST_F(MainFormViewTest, MenusFollowTheModeAndTheSettings)
{
    // File: Offline only with the IE4 browser; relative paths only in author mode.
    Form->FileMenuClick(Form->FileMenu);
    EXPECT_TRUE(Form->mi_FileOffline->Visible());
    // The menu is worked out anew on each click, so changing the flag shows after the next
    // FileMenuClick. It is set back to true before the remaining steps.
    IE4Present = false;
    Form->FileMenuClick(Form->FileMenu);
    EXPECT_FALSE(Form->mi_FileOffline->Visible());
    EXPECT_FALSE(Form->mi_FileOfflineSeparator->Visible());
    IE4Present = true;
    Form->FilePreferencesClick(nullptr);
    EXPECT_FALSE(Form->mi_FilePrefRelativeFilePaths->Visible());
    Form->SectionMenuClick(nullptr);
    EXPECT_FALSE(Form->mi_SectionID->Visible());
    Form->PageMenuClick(nullptr);
    EXPECT_FALSE(Form->mi_PageID->Visible());

    // Go: the table of contents disables the page items; Turn To Page lists
    // the sections, an empty one disabled.
    Form->GoMenuClick(Form->GoMenu);
    EXPECT_FALSE(Form->mi_GoNextPage->Enabled());
    ASSERT_EQ(3, Form->mi_GoPage->Count());
    EXPECT_TRUE(Form->mi_GoPage->Items(0)->Enabled());
    EXPECT_EQ(3, Form->mi_GoPage->Items(0)->Count());
    EXPECT_EQ(L"2. Page 2 && more", Form->mi_GoPage->Items(0)->Items(1)->Caption());
    EXPECT_FALSE(Form->mi_GoPage->Items(2)->Enabled());
    // The second section's second page, so the form goes to Read mode at page index 1.
    Form->mi_GoPage->Items(1)->Items(1)->Click();
    EXPECT_EQ(cVMRead, Form->GetViewMgr());
    EXPECT_EQ(1, Form->GetCurrentView()->GetPageIndex());
    // The enabled states are worked out when the menu opens, so it has to be opened again after
    // the page has changed. The section has two pages and the last is showing: there is a previous
    // page but no next.
    Form->GoMenuClick(Form->GoMenu);
    EXPECT_TRUE(Form->mi_GoPreviousPage->Enabled());
    EXPECT_FALSE(Form->mi_GoNextPage->Enabled());

    // Font scale: the notebook's level is checked without a report.
    Form->Document()->SetScaleFactor(3);
    // Emptied so that the boxes counted below come from the font menu alone.
    Sandbox->ClearBoxes();
    Form->FilePrefFontShow(nullptr);
    for (int k = 0; k < Form->mi_FilePrefFont->Count(); ++k)
        EXPECT_EQ(Form->mi_FilePrefFont->Items(k)->Caption() == L"Larger", Form->mi_FilePrefFont->Items(k)->Checked());
    EXPECT_TRUE(Sandbox->Boxes().empty());
    // No item stands for factor 7, so the mismatch is reported in a box that names the menu.
    Form->SetFontMenu(7, Form->mi_FilePrefFont, true);
    ASSERT_EQ(1u, Sandbox->Boxes().size());
    EXPECT_THAT(Sandbox->Boxes()[0].Text,
                HasSubstr(L"Font Scale Factor has no corresponding menu item in menu \"mi_FilePrefFont\""));
    // Section font is written without marking the notebook modified.
    Form->Document()->ClearModified();
    Form->mi_SectionFont->Items(1)->Click(); // Largest
    // "Largest" stands for factor 4, one above "Larger".
    EXPECT_EQ(4, Form->GetCurrentView()->Section()->ScaleFactor());
    EXPECT_FALSE(Form->Document()->IsModified());

    // View > Help is checked only in help mode.
    Form->ViewMenuClick(nullptr);
    EXPECT_FALSE(Form->mi_ViewHelp->Checked());
}

TEST_F(MainFormTest, TheBackgroundPictureFollowsTheColourDepth)
{
    MakeWindow();
    // The metrics are global, so they are kept here and put back at the end for the tests that
    // follow.
    const TScreenMetrics saved = ScreenMetrics;
    // Depths 4 and 8 take one picture, 16 and 24 the other, so the change lies above 8 bits.
    struct TCase {
        int Depth;
        const wchar_t* Resource;
    } cases[] = {{8, L"BACKGROUND_16"}, {4, L"BACKGROUND_16"}, {16, L"BACKGROUND_256"}, {24, L"BACKGROUND_256"}};
    for (const TCase& c : cases) {
        ScreenMetrics.ColorDepth = c.Depth;
        Form->SetupBackground();
        TBitmap expected;
        expected.LoadFromResourceName(HInstance, c.Resource);
        TBitmap* got = Form->Background->Picture();
        ASSERT_FALSE(got->Empty());
        EXPECT_EQ(expected.Width(), got->Width());
        // The pictures are separate bitmap objects, so they are compared by width and by one
        // sample pixel instead of by address.
        EXPECT_EQ(expected.Canvas()->Pixel(3, 5), got->Canvas()->Pixel(3, 5)) << c.Depth;
    }
    // A small screen shrinks the window to it.
    ScreenMetrics.Width = 800;
    ScreenMetrics.Height = 600;
    // Larger than the 800 by 600 screen in both directions, so both the width and the height must
    // be cut down.
    Form->SetBounds(0, 0, 900, 700);
    Form->SetupBackground();
    EXPECT_EQ(800, Form->Width());
    EXPECT_EQ(600, Form->Height());
    ScreenMetrics = saved;
}

TEST_F(MainFormTest, CaptureAndRefreshFailuresAreLoggedNotShown)
{
    MakeWindow();
    ENotebookObjCapture capture(L"capture went wrong");
    ESubscriptionRefresh refresh(L"refresh went wrong");
    Exception other(L"something else");
    // True means that the form has dealt with the exception by logging it. False, as for the plain
    // Exception, leaves it to the caller.
    EXPECT_TRUE(Form->HandleAppException(capture));
    EXPECT_TRUE(Form->HandleAppException(refresh));
    EXPECT_FALSE(Form->HandleAppException(other));
    EXPECT_THAT(Sandbox->ReadLog(), HasSubstr(L"capture went wrong"));
    EXPECT_THAT(Sandbox->ReadLog(), HasSubstr(L"refresh went wrong"));
}
