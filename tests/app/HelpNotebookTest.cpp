// The help notebook the program ships: the committed TomekeepHelp.tmk is what
// the page table gives, the table names the HTML files of help/, and the copy
// the build puts beside Tomekeep.exe gives the Help menu its pages and About,
// each page shown from its file in help mode.
#include "MainFormFixture.h"

#include "help/HelpNotebook.h"

#include "classlib/Menus.h"
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "engine/SectionView.h"
#include "engine/TomekeepObjects.h"
#include "foundation/Globals.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// The source tree's help folder, found from this source file.
std::string HelpSourceFolder()
{
    std::string dir = __FILE__;
    dir.erase(dir.find_last_of("/\\") + 1);
    return dir + "../../help/";
}

std::string ReadSource(const std::string& Path)
{
    std::ifstream f(Path, std::ios::binary);
    return f.good() ? std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()) : "<missing>";
}

// The file part of a page's reference ("help\start.htm" -> "start.htm").
std::string PageFileName(const wchar_t* Reference)
{
    return ToAnsi(ExtractFileName(Reference));
}

// The folder of Tomekeep.exe in the build tree, with its final '\'.
std::wstring ProgramFolder() { return ExpandFileName(TestProgramFolder() + TK_PROGRAM_DIR) + L"\\"; }

} // namespace

TEST(ShippedHelpNotebook, CommittedFileIsWhatThePageTableGivesAndEveryPageHasItsFile)
{
    InitTomekeepObjects();
    TSection* help = MakeHelpSection();
    TMemoryStream made;
    help->SaveToStream(&made);
    TNotebookObj::FreeObject(help);
    DoneTomekeepObjects();
    const std::string bytes(static_cast<const char*>(made.Memory()), static_cast<size_t>(made.Size()));
    if (bytes != ReadSource(HelpSourceFolder() + "TomekeepHelp.tmk")) {
        const std::wstring out = TestProgramFolder() + L"TomekeepHelp.tmk";
        std::ofstream(out.c_str(), std::ios::binary) << bytes;
        ADD_FAILURE() << "help/TomekeepHelp.tmk is not what help/HelpNotebook.h gives: run scripts/make-help.sh "
                         "(the table's notebook is in "
                      << ToAnsi(out) << ")";
    }

    // Identifiers: each one a Help-menu caption, never repeated, and one About.
    std::set<std::wstring> ids, files;
    int abouts = 0;
    for (const THelpPage& p : HelpPages()) {
        SCOPED_TRACE(ToAnsi(p.File));
        EXPECT_FALSE(std::wstring(p.ID).empty());
        EXPECT_EQ(std::wstring(p.ID).find(L'&'), std::wstring::npos) << "a menu caption would lose it";
        EXPECT_TRUE(ids.insert(p.ID).second) << "identifier repeated: " << ToAnsi(p.ID);
        abouts += std::wstring(p.ID) == L"About";
        EXPECT_EQ(std::wstring(HelpPagesFolder) + L"\\" + ExtractFileName(p.File), p.File)
            << "the pages lie in the help folder beside the notebook";
        EXPECT_NE("<missing>", ReadSource(HelpSourceFolder() + PageFileName(p.File)));
        files.insert(ExtractFileName(p.File));
    }
    EXPECT_EQ(1, abouts);
    // Every page file of help/ is in the notebook (a page left out would be shipped unreachable).
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = FromAnsi(HelpSourceFolder()) + L"*.htm";
    HANDLE h = FindFirstFileW(pattern.c_str(), &found);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << ToAnsi(pattern);
    int count = 0;
    do {
        ++count;
        EXPECT_EQ(1u, files.count(found.cFileName)) << ToAnsi(found.cFileName) << " is in no help page";
    } while (FindNextFileW(h, &found));
    FindClose(h);
    EXPECT_EQ(static_cast<int>(files.size()), count);
}

class HelpNotebookTest : public MainFormTest {
public:
    void SetUp() override
    {
        MainFormTest::SetUp();
        MakeWindow();
        // The program's own help file, as the build put it beside Tomekeep.exe.
        AppPreferences->SetString(psHelpFile, ProgramFolder() + L"TomekeepHelp.tmk");
        AppPreferences->SetString(psDefaultDoc, WriteNotebook(L"notebook.tmk", {1}));
        ASSERT_TRUE(RunStartUp());
        FirstCommand();
        PumpMessages();
    }

    // The scripted browsers' navigations to addresses naming File, in any letter case.
    static int NavigationsTo(const std::wstring& File)
    {
        int n = 0;
        for (TScriptedBrowser* b : TScriptedBrowser::Instances())
            for (const std::wstring& c : b->Calls())
                if (c.rfind(L"Navigate", 0) == 0 && UpperCase(c).find(UpperCase(File)) != std::wstring::npos)
                    ++n;
        return n;
    }
};

TEST_F(HelpNotebookTest, TheShippedFileGivesOneHelpItemPerPageInOrderAndAboutShowsItsPage)
{
    ASSERT_TRUE(Form->HelpSection()) << "no help section from " << ToAnsi(ProgramFolder());
    EXPECT_TRUE(Sandbox->Boxes().empty()) << ToAnsi(Sandbox->Boxes().front().Text);
    EXPECT_EQ(Sandbox->ReadLog().find(L"CreateHelp"), std::wstring::npos) << ToAnsi(Sandbox->ReadLog());

    // Each page is the table's, its reference made full against the program's folder, and its file is there.
    TSection* help = Form->HelpSection();
    ASSERT_EQ(static_cast<int>(HelpPages().size()), help->PageCount());
    std::vector<std::wstring> items;
    int about = -1;
    for (int k = 0; k < help->PageCount(); ++k) {
        const THelpPage& p = HelpPages()[static_cast<size_t>(k)];
        TPage* page = help->Page(k);
        EXPECT_EQ(p.ID, page->GetID());
        EXPECT_EQ(p.Title, page->GetTitle());
        EXPECT_TRUE(SameText(ProgramFolder() + p.File, page->DocReference())) << ToAnsi(page->DocReference());
        EXPECT_TRUE(FileExists(page->DocReference())) << ToAnsi(page->DocReference());
        EXPECT_FALSE(page->IsCaptured());
        EXPECT_FALSE(page->IsCapturing());
        EXPECT_EQ(nullptr, page->Subscription());
        if (page->GetID() == L"About")
            about = k;
        else
            items.push_back(page->GetID());
    }
    ASSERT_GE(about, 0);

    // The Help menu: the pages other than About at its top, group indexes 9, 10, ..., then its own items.
    TMenuItem* menu = Form->HelpMenu;
    ASSERT_GT(menu->Count(), static_cast<int>(items.size()));
    for (size_t k = 0; k < items.size(); ++k) {
        TMenuItem* item = menu->Items(static_cast<int>(k));
        EXPECT_EQ(items[k], item->Caption());
        EXPECT_EQ(static_cast<int>(9 + k), item->GroupIndex());
        EXPECT_TRUE(item->Visible());
        EXPECT_TRUE(item->Enabled());
    }
    EXPECT_EQ(L"N12", menu->Items(static_cast<int>(items.size()))->Name()) << "the menu's own items follow";
    EXPECT_TRUE(Form->mi_HelpShow->Visible());
    EXPECT_TRUE(Form->mi_HelpAbout->Visible());

    // Help > About: help mode at the About page, its file sent to the browser.
    const std::wstring aboutFile = help->Page(about)->DocReference();
    EXPECT_EQ(0, NavigationsTo(aboutFile));
    Form->HelpAbout(nullptr);
    PumpMessages();
    EXPECT_EQ(cVMHelp, Form->GetViewMgr());
    EXPECT_EQ(about, Form->HelpView()->GetPageIndex());
    EXPECT_GE(NavigationsTo(aboutFile), 1) << ToAnsi(aboutFile);
    // A help item shows its own page.
    const std::wstring firstFile = help->Page(0)->DocReference();
    menu->Items(0)->Click();
    PumpMessages();
    EXPECT_EQ(0, Form->HelpView()->GetPageIndex());
    EXPECT_GE(NavigationsTo(firstFile), 1) << ToAnsi(firstFile);
    EXPECT_TRUE(Sandbox->Boxes().empty());
}
