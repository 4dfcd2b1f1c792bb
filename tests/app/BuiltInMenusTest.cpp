// The built-in extensions' menu items clicked as the user clicks them, in the
// running main window with the program's own host: the drop-downs on the way
// opened (WM_INITMENUPOPUP, which lets the handlers set the items' states),
// the item found by its caption in the real menu and chosen (WM_COMMAND with
// its command identifier), and the effect checked on the notebook, the table
// of contents, the tabs, the files and the settings.
#include "MainFormFixture.h"
#include "ServedRoad.h"

#include "app/GetStringDlg.h"
#include "app/preferenceDlg.h"
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "engine/PageCapture.h"
#include "foundation/Globals.h"
#include "foundation/Utility.h"
#include "support/ClipboardLock.h"
#include "support/DialogDriver.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

using Strings = std::vector<std::wstring>;

namespace {

// An item's caption as the menu shows it ("-" for a separator), without the
// shortcut's text after the tab.
std::wstring CaptionAt(HMENU Menu, int Pos)
{
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof(mi);
    mi.fMask = MIIM_FTYPE;
    if (GetMenuItemInfoW(Menu, static_cast<UINT>(Pos), TRUE, &mi) && (mi.fType & MFT_SEPARATOR))
        return L"-";
    const int n = GetMenuStringW(Menu, static_cast<UINT>(Pos), nullptr, 0, MF_BYPOSITION);
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    GetMenuStringW(Menu, static_cast<UINT>(Pos), s.data(), n + 1, MF_BYPOSITION);
    s.resize(static_cast<size_t>(n));
    const size_t tab = s.find(L'\t');
    return tab == std::wstring::npos ? s : s.substr(0, tab);
}

Strings Captions(HMENU Menu)
{
    Strings out;
    for (int k = 0; Menu && k < GetMenuItemCount(Menu); ++k)
        out.push_back(CaptionAt(Menu, k));
    return out;
}

int FindCaption(HMENU Menu, const std::wstring& Caption)
{
    for (int k = 0; Menu && k < GetMenuItemCount(Menu); ++k)
        if (CaptionAt(Menu, k) == Caption)
            return k;
    return -1;
}

// The drop-down under the item of that caption, or null.
HMENU SubMenu(HMENU Menu, const std::wstring& Caption)
{
    const int pos = FindCaption(Menu, Caption);
    return pos < 0 ? nullptr : GetSubMenu(Menu, pos);
}

// What the user does to choose the item at the end of Path in the menu Root
// whose messages go to Owner: each drop-down on the way opened, each item on
// the way found and enabled, the last one chosen.
testing::AssertionResult Choose(HWND Owner, HMENU Root, const Strings& Path)
{
    HMENU menu = Root;
    for (size_t k = 0; k < Path.size(); ++k) {
        const int pos = FindCaption(menu, Path[k]);
        if (pos < 0)
            return testing::AssertionFailure() << "no item " << testing::PrintToString(Path[k]) << " among "
                                               << testing::PrintToString(Captions(menu));
        if (GetMenuState(menu, static_cast<UINT>(pos), MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED))
            return testing::AssertionFailure() << testing::PrintToString(Path[k]) << " is disabled";
        if (k + 1 < Path.size()) {
            menu = GetSubMenu(menu, pos);
            if (!menu)
                return testing::AssertionFailure() << testing::PrintToString(Path[k]) << " has no drop-down";
            SendMessageW(Owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(pos, FALSE));
        } else {
            const UINT id = GetMenuItemID(menu, pos);
            SendMessageW(Owner, WM_COMMAND, MAKEWPARAM(id, 0), 0);
        }
    }
    return testing::AssertionSuccess();
}

// Whether the item at the end of Path is enabled once the drop-downs on the way are open.
bool EnabledAfterOpening(HWND Owner, HMENU Root, const Strings& Path)
{
    HMENU menu = Root;
    for (size_t k = 0; k + 1 < Path.size(); ++k) {
        const int pos = FindCaption(menu, Path[k]);
        menu = pos < 0 ? nullptr : GetSubMenu(menu, pos);
        if (!menu)
            return false;
        SendMessageW(Owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(pos, FALSE));
    }
    const int pos = FindCaption(menu, Path.back());
    return pos >= 0 && !(GetMenuState(menu, static_cast<UINT>(pos), MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED));
}

} // namespace

class BuiltInMenusTest : public MainFormTest {
public:
    void SetUp() override
    {
        MainFormTest::SetUp();
        MakeWindow();
        Form->RealHost = true;
        // The dialogs that the main block makes after the main window.
        Application->CreateForm(InputStringDlg);
        Application->CreateForm(PreferenceDialog);
        Notebook = WriteNotebook(L"menus.tmk", {3, 2});
        ASSERT_TRUE(RunStartUp());
        // The notebook named on the command line, as the program opens it.
        Form->DoCommands(L"C:\\Tomekeep.exe\r\n" + Notebook + L"\r\n");
        PumpMessages();
        ASSERT_EQ(Notebook, Form->DocumentPath());
        ASSERT_EQ(2, Form->Document()->ChildCount());
        ASSERT_EQ(cVMTOC, Form->GetViewMgr());
    }
    void TearDown() override
    {
        EXPECT_EQ(0, DialogDriver::Reset());
        PumpUntil([] { return CaptureThreadCount() == 0; }, 20000);
        try {
            CloseWindow();
        } catch (...) {
        }
        delete PreferenceDialog;
        PreferenceDialog = nullptr;
        delete InputStringDlg;
        InputStringDlg = nullptr;
        MainFormTest::TearDown();
        if (FRoadStarted)
            Road.Stop();
    }
    // The loopback page to browse to, served until the test ends.
    bool StartRoad() { return FRoadStarted = Road.Start(); }

    HMENU Bar() const { return GetMenu(Form->Handle()); }
    testing::AssertionResult Click(const Strings& Path) const { return Choose(Form->Handle(), Bar(), Path); }
    bool Enabled(const Strings& Path) const { return EnabledAfterOpening(Form->Handle(), Bar(), Path); }
    // An item of a pop-up menu chosen as after a right click: the menu's
    // OnPopup, then the menu opened and the item chosen.
    testing::AssertionResult ClickPopup(TPopupMenu* Menu, const Strings& Path) const
    {
        if (Menu->OnPopup)
            Menu->OnPopup(Menu);
        HWND owner = TPopupMenu::PopupWindow();
        SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(Menu->Handle()), 0);
        return Choose(owner, Menu->Handle(), Path);
    }
    // Read mode on the section of tab K (0 is the clippings): the tab chosen,
    // and Read from the View menu where the tab alone keeps another mode.
    void ReadTab(int K)
    {
        Form->ViewerTabControl->SetTabIndex(K);
        Form->ViewerTabControlChange(nullptr);
        PumpMessages();
        if (Form->GetViewMgr() != cVMRead) {
            ASSERT_TRUE(Click({L"&View", L"Read"}));
        }
        ASSERT_EQ(cVMRead, Form->GetViewMgr());
        ASSERT_EQ(K, Form->ViewerTabControl->TabIndex());
    }
    void ShowTOC()
    {
        ASSERT_TRUE(Click({L"&View", L"Table of Contents"}));
        ASSERT_EQ(cVMTOC, Form->GetViewMgr());
    }
    std::wstring TabCaption(int K) const { return Form->ViewerTabControl->Tabs()->Strings(K); }
    std::wstring NodeText(TNotebookObj* Obj) const
    {
        TTreeNode* n = NodeOf(Obj);
        return n ? n->Text() : L"<no node>";
    }
    bool Modified() const { return Form->Document()->IsModified(); }

    std::wstring Notebook;
    TServedRoad Road;

private:
    bool FRoadStarted = false;
};

TEST_F(BuiltInMenusTest, TheRunningWindowsMenusAreMergedAsListed)
{
    EXPECT_EQ(2, Form->Host()->Sinks()->Count());
    EXPECT_EQ(Captions(Bar()), (Strings{L"&File", L"&Edit", L"&View", L"&Go", L"&Section", L"&Page", L"&Help"}));
    EXPECT_EQ(Captions(SubMenu(Bar(), L"&File")),
              (Strings{L"Open Default Notebook", L"-", L"&New", L"&Open...", L"&Merge...", L"Revert...",
                       L"Save &As...", L"Save Section...", L"-", L"Offline", L"-", L"&Settings", L"-", L"E&xit"}));
    EXPECT_EQ(Captions(SubMenu(Bar(), L"&Edit")), (Strings{L"&Undo", L"Cu&t", L"&Copy", L"&Paste", L"&Delete",
                                                          L"&Insert New", L"Edit Title"}));
    EXPECT_EQ(Captions(SubMenu(Bar(), L"&Section")),
              (Strings{L"&New", L"-", L"Add &Current", L"&Remove", L"-", L"Na&me...", L"Font", L"Assign Id..."}));
    EXPECT_EQ(Captions(SubMenu(Bar(), L"&Page")),
              (Strings{L"Store", L"Clip", L"Replace", L"&Remove", L"Restore", L"-", L"Refresh Content", L"-",
                       L"Na&me...", L"Font", L"Print", L"Assign Id..."}));
    EXPECT_EQ(Captions(Form->TOCPopUpMenu->Handle()),
              (Strings{L"Cu&t", L"&Copy", L"&Paste", L"&Delete", L"&Insert New", L"Edit"}));
    EXPECT_EQ(Captions(Form->TabMenu->Handle()), (Strings{L"Name Section...", L"-"}));
    // In Read mode the window adds the section's pages after the separator.
    ReadTab(2);
    Form->TabMenu->OnPopup(Form->TabMenu);
    EXPECT_EQ(Captions(Form->TabMenu->Handle()),
              (Strings{L"Name Section...", L"-", L"1. Page 1 && more", L"2. Page 2 && more"}));
    // The settings item keeps the window's own drop-down.
    HMENU settings = SubMenu(SubMenu(Bar(), L"&File"), L"&Settings");
    SendMessageW(Form->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(settings), 0);
    EXPECT_EQ(Captions(settings),
              (Strings{L"Current Document Font", L"Application Preferences...", L"Release Cache"}));
    EXPECT_TRUE(Exceptions.empty()) << testing::PrintToString(Exceptions);
}

TEST_F(BuiltInMenusTest, SectionAndPageTitlesAskThroughTheStringDialog)
{
    using namespace DialogDriver;
    struct Row {
        Strings Path;
        bool TabPopup; // the path is in the tab pop-up menu, else in the menu bar
        std::wstring Caption, Prompt;
        bool Accept;
        std::wstring Typed;
    };
    const Row rows[] = {
        {{L"&Section", L"Na&me..."}, false, L"Enter Section Title", L"Enter Title For Section", false, L"Not this"},
        {{L"&Section", L"Na&me..."}, false, L"Enter Section Title", L"Enter Title For Section", true, L"From the bar"},
        {{L"Name Section..."}, true, L"Enter Section Title", L"Enter Title For Section", true, L"Renamed section"},
        {{L"&Page", L"Na&me..."}, false, L"Enter Page Title", L"Enter Title For Page", false, L"Not this"},
        {{L"&Page", L"Na&me..."}, false, L"Enter Page Title", L"Enter Title For Page", true, L"Renamed page"},
    };
    ReadTab(1);
    TSection* section = Section(0);
    TPage* page = section->CurrentPage();
    ASSERT_NE(nullptr, page);
    for (const Row& r : rows) {
        const bool ofSection = r.Caption == L"Enter Section Title";
        const std::wstring before = ofSection ? section->Name() : page->GetTitle();
        const std::wstring& typed = r.Typed;
        std::wstring shownText, shownPrompt;
        WhenDialog(r.Caption, [&](HWND d) {
            shownPrompt = GetText(GetDlgItem(d, TInputStringDlg::idPrompt));
            shownText = GetText(GetDlgItem(d, TInputStringDlg::idTitle));
            DialogDriver::SetText(GetDlgItem(d, TInputStringDlg::idTitle), typed);
            DialogDriver::Click(GetDlgItem(d, r.Accept ? IDOK : IDCANCEL));
        });
        ASSERT_TRUE(r.TabPopup ? ClickPopup(Form->TabMenu, r.Path) : Click(r.Path));
        EXPECT_EQ(0, Pending()) << r.Caption;
        EXPECT_EQ(r.Prompt, shownPrompt);
        EXPECT_EQ(before, shownText);
        const std::wstring now = r.Accept ? typed : before;
        if (ofSection) {
            EXPECT_EQ(now, section->Name());
            EXPECT_EQ(now, TabCaption(1));
        } else {
            EXPECT_EQ(now, page->GetTitle());
        }
    }
    EXPECT_TRUE(Modified());
    // The table of contents shows the new titles; there the section's name is not asked for.
    ShowTOC();
    EXPECT_EQ(L"Renamed section", NodeText(section));
    EXPECT_EQ(L"Renamed page", NodeText(page));
    // The tab pop-up's item is there in every mode but does nothing outside Read mode.
    ASSERT_TRUE(ClickPopup(Form->TabMenu, {L"Name Section..."}));
    EXPECT_EQ(0, Pending());
    EXPECT_EQ(L"Renamed section", section->Name());
    ASSERT_FALSE(Enabled({L"&Section", L"Na&me..."}));
    EXPECT_TRUE(Exceptions.empty()) << testing::PrintToString(Exceptions);
}

TEST_F(BuiltInMenusTest, ANewSectionFromTheSectionMenuTakesTheTypedName)
{
    Form->Document()->ClearModified();
    ASSERT_TRUE(Click({L"&Section", L"&New"}));
    ASSERT_EQ(3, Form->Document()->ChildCount());
    TSection* added = Section(2);
    // In the table of contents its label is being edited: the user types the name.
    ASSERT_TRUE(Form->TOCIsEditing());
    SetWindowTextW(Form->TOCView->EditControl(), L"Typed section");
    SendMessageW(Form->TOCView->EditControl(), WM_KEYDOWN, VK_RETURN, 0);
    PumpMessages();
    EXPECT_FALSE(Form->TOCIsEditing());
    EXPECT_EQ(L"Typed section", added->Name());
    EXPECT_EQ(L"Typed section", NodeText(added));
    EXPECT_EQ(L"Typed section", TabCaption(3));
    EXPECT_TRUE(Modified());

    // In Read mode the new section gets the program's default name and a tab.
    ReadTab(1);
    ASSERT_TRUE(Click({L"&Section", L"&New"}));
    ASSERT_EQ(4, Form->Document()->ChildCount());
    EXPECT_EQ(L"NewSection", Section(3)->Name());
    EXPECT_EQ(L"NewSection", TabCaption(4));
    EXPECT_TRUE(Exceptions.empty()) << testing::PrintToString(Exceptions);
}

TEST_F(BuiltInMenusTest, PagesAndSectionsDeletedFromEveryMenuAreGone)
{
    // Each row deletes what Target picks, in the mode that Read (tab or the
    // table of contents with the target selected) gives, through one menu.
    enum TWay { ByBar, ByTOCPopup };
    struct Row {
        const wchar_t* Name;
        int Tab; // 0: the table of contents, the target selected
        TWay Way;
        Strings Path;
        bool Page; // a page of the first section, else the first section
    };
    const Row rows[] = {
        {L"Page > Remove", 1, ByBar, {L"&Page", L"&Remove"}, true},
        {L"Edit > Delete of a page", 0, ByBar, {L"&Edit", L"&Delete"}, true},
        {L"pop-up Delete of a page", 0, ByTOCPopup, {L"&Delete"}, true},
        {L"Section > Remove", 1, ByBar, {L"&Section", L"&Remove"}, false},
        {L"Edit > Delete of a section", 0, ByBar, {L"&Edit", L"&Delete"}, false},
    };
    int fresh = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(r.Name)));
        if (Form->Document()->ChildCount() < 2 || Section(0)->PageCount() < 1) {
            // A fresh notebook for the rows that delete a section.
            ASSERT_TRUE(Form->FileOpen(WriteNotebook(L"again" + IntToStr(++fresh) + L".tmk", {3, 2})));
            PumpMessages();
        }
        if (Form->GetViewMgr() != cVMTOC)
            ShowTOC();
        TSection* section = Section(0);
        const int sections = Form->Document()->ChildCount();
        const int pages = section->PageCount();
        TNotebookObj* target = r.Page ? static_cast<TNotebookObj*>(section->CurrentPage()) : section;
        const std::wstring url = r.Page ? section->CurrentPage()->FullURL() : std::wstring();
        if (r.Tab)
            ReadTab(r.Tab);
        else
            Select(target);
        Form->Document()->ClearModified();
        Boxes.clear();
        ASSERT_TRUE(r.Way == ByBar ? Click(r.Path) : ClickPopup(Form->TOCPopUpMenu, r.Path));
        if (Form->GetViewMgr() != cVMTOC)
            ShowTOC();
        if (r.Page) {
            ASSERT_EQ(pages - 1, section->PageCount());
            for (int k = 0; k < section->PageCount(); ++k)
                EXPECT_NE(url, section->Page(k)->FullURL());
            ASSERT_NE(nullptr, NodeOf(section));
            EXPECT_EQ(pages - 1, NodeOf(section)->Count());
        } else {
            ASSERT_EQ(sections - 1, Form->Document()->ChildCount());
            EXPECT_EQ(nullptr, NodeOf(target));
            EXPECT_EQ(sections, Form->ViewerTabControl->TabCount()); // the clippings' tab and the others
            EXPECT_EQ(L"Section 2", TabCaption(1));
        }
        EXPECT_TRUE(Modified());
        EXPECT_TRUE(Boxes.empty()) << testing::PrintToString(Boxes.empty() ? L"" : Boxes[0].Text);
    }
    EXPECT_TRUE(Exceptions.empty()) << testing::PrintToString(Exceptions);
}

TEST_F(BuiltInMenusTest, APageCopiedAndPastedThroughTheClipboardIsASecondPage)
{
    ClipboardLock lock;
    TPage* source = Section(0)->Page(1);
    const std::wstring url = source->FullURL(), title = source->GetTitle();
    TSection* target = Section(1);
    const int before = target->PageCount();
    // Copy from the table of contents' pop-up menu, paste from the Edit menu.
    Select(source);
    ASSERT_TRUE(ClickPopup(Form->TOCPopUpMenu, {L"&Copy"}));
    Select(target);
    Form->Document()->ClearModified();
    ASSERT_TRUE(Click({L"&Edit", L"&Paste"}));
    ASSERT_EQ(before + 1, target->PageCount());
    int same = 0;
    for (int k = 0; k < target->PageCount(); ++k)
        if (target->Page(k)->FullURL() == url && target->Page(k)->GetTitle() == title)
            ++same;
    EXPECT_EQ(1, same);
    EXPECT_EQ(3, Section(0)->PageCount()); // the copied page stays
    EXPECT_EQ(before + 1, NodeOf(target)->Count());
    EXPECT_TRUE(Modified());
    // Cut from the Edit menu, pasted from the pop-up menu: the page moves.
    Select(source);
    ASSERT_TRUE(Click({L"&Edit", L"Cu&t"}));
    EXPECT_EQ(2, Section(0)->PageCount());
    Select(target);
    ASSERT_TRUE(ClickPopup(Form->TOCPopUpMenu, {L"&Paste"}));
    EXPECT_EQ(before + 2, target->PageCount());
    EXPECT_EQ(url, target->Page(target->PageCount() - 1)->FullURL());
    EXPECT_TRUE(Exceptions.empty()) << testing::PrintToString(Exceptions);
}

TEST_F(BuiltInMenusTest, StoreFilesTheBrowsedPageAndRestoreCapturesItAgain)
{
    ASSERT_TRUE(StartRoad());
    TServedRoad& road = Road;
    TSection* section = Section(0);
    const int before = section->PageCount();
    ASSERT_TRUE(road.BrowseFrom(Form, 1));
    ASSERT_TRUE(Click({L"&Page", L"Store"}));
    ASSERT_EQ(before + 1, section->PageCount());
    TPage* page = nullptr;
    for (int k = 0; k < section->PageCount(); ++k)
        if (section->Page(k)->FullURL() == road.PageURL())
            page = section->Page(k);
    ASSERT_NE(nullptr, page);
    EXPECT_EQ(cUTStatic, page->UpdateType());
    EXPECT_TRUE(Modified());
    ASSERT_TRUE(PumpUntil([&] { return page->IsCaptured() && CaptureThreadCount() == 0; }, 20000));
    const std::wstring copy = page->DocReference();
    ASSERT_TRUE(FileExists(copy)) << testing::PrintToString(copy);

    // Restore is offered only in Read mode on the stored page.
    EXPECT_FALSE(Enabled({L"&Page", L"Restore"}));
    ReadTab(1);
    Form->GoToPage(section, page);
    PumpMessages();
    ASSERT_TRUE(Enabled({L"&Page", L"Restore"}));
    // The local copy lost: Restore captures the page again from its address.
    DeleteFileW(copy.c_str());
    ASSERT_TRUE(Click({L"&Page", L"Restore"}));
    ASSERT_TRUE(PumpUntil([&] { return page->IsCaptured() && CaptureThreadCount() == 0; }, 20000));
    EXPECT_TRUE(FileExists(page->DocReference())) << testing::PrintToString(page->DocReference());
    const std::wstring folder = ExtractFilePath(page->DocReference());
    for (const std::wstring& n : TServedRoad::ImageNames())
        EXPECT_TRUE(FileExists(folder + n)) << testing::PrintToString(folder + n);
    EXPECT_EQ(cUTStatic, page->UpdateType());
    EXPECT_TRUE(Boxes.empty()) << testing::PrintToString(Boxes.empty() ? L"" : Boxes[0].Text);
    EXPECT_TRUE(Exceptions.empty()) << testing::PrintToString(Exceptions);
}

TEST_F(BuiltInMenusTest, TheSettingsItemOpensThePreferencesAndCancelKeepsThem)
{
    using namespace DialogDriver;
    const std::wstring docs = AppPreferences->GetString(psDocDirectory);
    const int update = AppPreferences->GetInteger(psUpdateTime);
    std::wstring shown;
    WhenDialog(L"Preferences", [&](HWND d) {
        shown = GetText(GetDlgItem(d, TPreferenceDialog::idDocDirectory));
        DialogDriver::SetText(GetDlgItem(d, TPreferenceDialog::idDocDirectory), L"C:\\elsewhere\\");
        DialogDriver::Click(GetDlgItem(d, IDCANCEL));
    });
    ASSERT_TRUE(Click({L"&File", L"&Settings", L"Application Preferences..."}));
    EXPECT_EQ(0, Pending());
    EXPECT_EQ(docs, shown);
    EXPECT_FALSE(IsWindowVisible(PreferenceDialog->Handle()));
    EXPECT_EQ(docs, AppPreferences->GetString(psDocDirectory));
    EXPECT_EQ(update, AppPreferences->GetInteger(psUpdateTime));
    EXPECT_TRUE(Exceptions.empty()) << testing::PrintToString(Exceptions);
}

TEST_F(BuiltInMenusTest, FileItemsSaveAndMergeThroughTheSystemsFileDialogs)
{
    using namespace DialogDriver;
    // The file dialog that comes up: the folder and name it proposes, the name chosen.
    auto answer = [](const std::wstring& Caption, const std::wstring& Name, std::wstring& Folder,
                     std::wstring& Proposed) {
        WhenDialog(Caption, [&, Name](HWND fd) {
            Folder = FileDialogFolder(fd);
            wchar_t buf[MAX_PATH] = {};
            SendMessageW(fd, CDM_GETSPEC, MAX_PATH, reinterpret_cast<LPARAM>(buf));
            Proposed = buf;
            ChooseFile(fd, Name);
        });
    };
    struct TFree {
        void operator()(TNotebookObj* Obj) const { FreeChecked(Obj); }
    };
    auto readBack = [](const std::wstring& Path) {
        TFileStream in(Path, fmOpenRead | fmShareDenyWrite);
        return std::unique_ptr<TNotebookObj, TFree>(TNotebookObj::LoadFromStream(TNotebookDoc::StaticClass(), &in));
    };
    const std::wstring folder = Scratch.substr(0, Scratch.size() - 1);
    std::wstring shownFolder, proposed;

    // Save Section: the current section alone, proposed as "section" in the notebook's folder.
    ReadTab(1);
    answer(L"Save Notebook As", L"part.tmk", shownFolder, proposed);
    ASSERT_TRUE(Click({L"&File", L"Save Section..."}));
    EXPECT_EQ(0, Pending());
    EXPECT_EQ(0, lstrcmpiW(folder.c_str(), shownFolder.c_str())) << testing::PrintToString(shownFolder);
    EXPECT_EQ(L"section", proposed);
    ASSERT_TRUE(FileExists(Scratch + L"part.tmk"));
    {
        auto root = readBack(Scratch + L"part.tmk");
        auto* s = dynamic_cast<TSection*>(root.get());
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(L"Section 1", s->Name());
        EXPECT_EQ(3, s->PageCount());
    }

    // Merge: the section file comes in as one more section.
    answer(L"Open Notebook", Scratch + L"part.tmk", shownFolder, proposed);
    ASSERT_TRUE(Click({L"&File", L"&Merge..."}));
    EXPECT_EQ(0, Pending());
    ASSERT_EQ(3, Form->Document()->ChildCount());
    EXPECT_EQ(L"Section 1", Section(2)->Name());
    EXPECT_EQ(3, Section(2)->PageCount());
    EXPECT_EQ(Notebook, Form->DocumentPath());
    // Merged into the named notebook, which is saved at once.
    EXPECT_FALSE(Modified());
    EXPECT_EQ(3, readBack(Notebook)->ChildCount());

    // Save As of the named notebook: written under the new name, the old file kept.
    answer(L"Save Notebook As", Scratch + L"saved.tmk", shownFolder, proposed);
    ASSERT_TRUE(Click({L"&File", L"Save &As..."}));
    EXPECT_EQ(0, Pending());
    EXPECT_EQ(0, lstrcmpiW(folder.c_str(), shownFolder.c_str())) << testing::PrintToString(shownFolder);
    EXPECT_EQ(L"menus.tmk", proposed);
    EXPECT_EQ(0, lstrcmpiW((Scratch + L"saved.tmk").c_str(), Form->DocumentPath().c_str()))
        << testing::PrintToString(Form->DocumentPath());
    EXPECT_TRUE(Form->Named());
    EXPECT_FALSE(Modified());
    EXPECT_TRUE(FileExists(Notebook));
    ASSERT_TRUE(FileExists(Scratch + L"saved.tmk"));
    EXPECT_EQ(3, readBack(Scratch + L"saved.tmk")->ChildCount());
    EXPECT_TRUE(Boxes.empty()) << testing::PrintToString(Boxes.empty() ? L"" : Boxes[0].Text);
    EXPECT_TRUE(Exceptions.empty()) << testing::PrintToString(Exceptions);
}
