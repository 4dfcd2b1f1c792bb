// The main window's smaller promises: a section or page file merged into an
// open untitled notebook leaves the notebook in its own file; a merge of a
// missing or damaged file keeps the open notebook and its work; Cancel in the
// save question of Open Default Notebook changes nothing; a new section made
// in the table of contents gets its node with the label being edited; a
// section saved from the table of contents is the selection's whole section; the favorites
// monitor watches names of files and folders and last writes; the Help menu's
// own items carry their hints; the busy indicator runs from creation; the
// favorites tree goes when the window closes.
#include "MainFormFixture.h"

#include "app/Favorites.h"
#include "app/MainRes.h"
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "foundation/DirMon.h"
#include "foundation/Globals.h"
#include "foundation/Utility.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <memory>

namespace {

// The root object of a notebook file, read whole; the caller frees it.
TNotebookObj* ReadRoot(const std::wstring& Path)
{
    TFileStream in(Path, fmOpenRead | fmShareDenyWrite);
    return TNotebookObj::LoadFromStream(TNotebookDoc::StaticClass(), &in);
}

} // namespace

TEST_F(MainFormTest, MergingASectionOrPageFileKeepsTheUntitledNotebookInItsOwnFile)
{
    MakeWindow();
    ASSERT_TRUE(RunStartUp());
    Form->FileOpen(L"");
    ASSERT_TRUE(Form->Document());
    ASSERT_FALSE(Form->Named());
    const std::wstring own = Form->DocumentPath();
    ASSERT_EQ(Scratch + L"untitled.tmk", own);

    // A section file and a page file in a folder of their own.
    const std::wstring other = Scratch + L"elsewhere\\";
    ASSERT_TRUE(ForceDirectories(other));
    {
        auto* section = VNew<TSection>();
        section->SetName(L"Merged");
        section->AddPage()->SetURL(L"http://pages.test/merged.htm");
        TFileStream out(other + L"section.tmk", fmCreate);
        section->SaveToStream(&out);
        FreeChecked(section);
    }
    {
        auto* page = VNew<TPage>();
        page->SetURL(L"http://pages.test/single.htm");
        TFileStream out(other + L"page.tmk", fmCreate);
        page->SaveToStream(&out);
        FreeChecked(page);
    }

    struct TCase {
        const wchar_t* File;
        int Sections; // in the notebook after the merge
        int LastPages; // pages of its last section
    } cases[] = {{L"section.tmk", 2, 1}, {L"page.tmk", 2, 2}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << ToAnsi(c.File));
        Form->FileMerge(other + c.File);
        EXPECT_EQ(own, Form->DocumentPath()) << "the notebook stays in its untitled file";
        EXPECT_FALSE(Form->Named());
        EXPECT_EQ(L"Quindle Tomekeep: untitled", Form->Caption());
        EXPECT_FALSE(FileExists(other + L"untitled.tmk")) << "no file is made beside the merged one";
        ASSERT_EQ(c.Sections, Form->Document()->ChildCount());
        EXPECT_EQ(c.LastPages, Form->Document()->LastSection()->PageCount());
        // The merge was saved into the notebook's own file.
        std::unique_ptr<TNotebookObj, void (*)(TNotebookObj*)> saved(ReadRoot(own),
                                                                      [](TNotebookObj* O) { FreeChecked(O); });
        auto* doc = dynamic_cast<TNotebookDoc*>(saved.get());
        ASSERT_TRUE(doc);
        EXPECT_EQ(c.Sections, doc->ChildCount());
        EXPECT_EQ(c.LastPages, doc->LastSection()->PageCount());
    }
}

TEST_F(MainFormTest, AMergeOfAMissingOrDamagedFileKeepsTheOpenNotebook)
{
    MakeWindow();
    ASSERT_TRUE(RunStartUp());
    const std::wstring path = WriteNotebook(L"mine.tmk", {2, 1});
    Form->FileOpen(path);
    ASSERT_TRUE(Form->Named());
    // Work not yet saved by the timer.
    Form->Document()->AddSection()->SetName(L"Unsaved");
    ASSERT_TRUE(Form->Document()->IsModified());

    // A damaged file: the first half of a notebook file.
    const std::wstring damaged = WriteNotebook(L"damaged.tmk", {3});
    {
        TMemoryStream bytes;
        bytes.LoadFromFile(damaged);
        TFileStream out(damaged, fmCreate);
        out.WriteBuffer(bytes.Memory(), static_cast<size_t>(bytes.Size() / 2));
    }
    struct TCase {
        std::wstring File;
        unsigned Message;
    } cases[] = {{Scratch + L"missing.tmk", IDS_DOC_MISSING}, {damaged, IDS_DOC_FAULTY}, {L"", 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << ToAnsi(c.File));
        Boxes.clear();
        Form->FileMerge(c.File);
        if (c.Message) {
            ASSERT_EQ(1u, Boxes.size());
            EXPECT_EQ(ResStr(c.Message), Boxes[0].Text);
        } else {
            EXPECT_TRUE(Boxes.empty());
        }
        ASSERT_TRUE(Form->Document());
        EXPECT_EQ(path, Form->DocumentPath());
        EXPECT_TRUE(Form->Named());
        ASSERT_EQ(3, Form->Document()->ChildCount());
        EXPECT_EQ(L"Unsaved", Form->Document()->LastSection()->Name());
        EXPECT_TRUE(Form->Document()->IsModified()) << "the next tick still saves the work";
        EXPECT_EQ(4, Form->ViewerTabControl->TabCount()) << "the views are made again";
        EXPECT_TRUE(Form->UpdateTimer->Enabled());
    }
}

TEST_F(MainFormTest, CancelInTheSaveQuestionOfTheDefaultNotebookKeepsTheUntitledOneUnnamed)
{
    MakeWindow();
    ASSERT_TRUE(RunStartUp());
    Form->FileOpen(L"");
    const std::wstring own = Form->DocumentPath();
    const std::wstring def = AppPreferences->GetString(psDefaultDoc);
    ASSERT_FALSE(FileExists(def));
    Application->SetMessageBoxFunc([this](const std::wstring& Text, const std::wstring& Caption, unsigned Flags) {
        Boxes.push_back({Text, Caption, Flags});
        return (Flags & 0xF) == MB_YESNOCANCEL ? IDCANCEL : IDOK;
    });
    Form->OpenDefaultDocument();
    ASSERT_EQ(1u, Boxes.size());
    EXPECT_EQ(ResStr(IDS_SAVE_CHANGES), Boxes[0].Text);
    EXPECT_FALSE(Form->Named());
    EXPECT_EQ(own, Form->DocumentPath());
    EXPECT_FALSE(FileExists(def)) << "the untitled work is not made the default notebook";
    EXPECT_TRUE(Form->UpdateTimer->Enabled());
}

TEST_F(MainFormTest, ResourcePropertiesOfTheMonitorTheHelpItemsAndTheBusyIndicator)
{
    MakeWindow();
    EXPECT_TRUE(Form->BusyIndicator->Active()) << "active in the form resource";
    EXPECT_EQ(DirMonBit(dmcFileName) | DirMonBit(dmcDirName) | DirMonBit(dmcLastWrite),
              Form->FavoritesMon->NotifyFilter());
    EXPECT_EQ(L"Show Help In Notebook", Form->mi_HelpShow->Hint());
    EXPECT_EQ(L"Show program information", Form->mi_HelpAbout->Hint());
    EXPECT_EQ(L"", Form->mi_ViewHelp->Hint());
}

TEST_F(MainFormTest, ClosingTheWindowFreesTheFavoritesTree)
{
    MakeWindow();
    ASSERT_TRUE(RunStartUp());
    Form->ReadFavorites();
    ASSERT_TRUE(Form->HasFavorites()) << "the prefix has a Favorites folder";
    CloseWindow();
    EXPECT_FALSE(Form->HasFavorites());
}

// ---- New sections and section files from the table of contents -------------------------------------

class MainWindowTOCTest : public MainFormTest {
public:
    void SetUp() override
    {
        MainFormTest::SetUp();
        MakeWindow();
        AppPreferences->SetString(psDefaultDoc, WriteNotebook(L"toc.tmk", {3, 2, 0}));
        ASSERT_TRUE(RunStartUp());
        FirstCommand();
        PumpMessages();
        ASSERT_EQ(cVMTOC, Form->GetViewMgr());
    }
};

TEST_F(MainWindowTOCTest, ANewSectionInTheTableOfContentsGetsItsNodeWithTheLabelBeingEdited)
{
    Form->NewSection();
    ASSERT_EQ(4, Form->Document()->ChildCount());
    TSection* added = Section(3);
    ASSERT_TRUE(Form->TOCView->Selected());
    EXPECT_EQ(static_cast<void*>(added), Form->TOCView->Selected()->Data());
    EXPECT_EQ(-1, Form->ViewerTabControl->TabIndex());
    ASSERT_TRUE(Form->TOCIsEditing());
    SetWindowTextW(Form->TOCView->EditControl(), L"Typed");
    TreeView_EndEditLabelNow(Form->TOCView->Handle(), FALSE);
    PumpMessages();
    EXPECT_EQ(L"Typed", added->Name());
}

TEST_F(MainWindowTOCTest, SavingASectionFromTheTableOfContentsSavesTheWholeSectionOfTheSelection)
{
    TSection* clip = Form->ClipSection();
    TPage* clipped = clip->AddPage();
    clipped->SetURL(L"http://clip.test/c1.htm");
    Form->RebuildTOC();

    struct TCase {
        TNotebookObj* Selected;
        const wchar_t* Name; // of the section in the file
        int Pages;
    } cases[] = {{Section(0), L"Section 1", 3},
                 {Section(1)->Page(1), L"Section 2", 2},
                 {clipped, L"NewSection", 1}};
    int k = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(k);
        const std::wstring file = Scratch + L"saved" + IntToStr(k++) + L".tmk";
        Select(c.Selected);
        ASSERT_TRUE(Form->TOCView->Selected());
        Form->SectionSaveAs(file);
        std::unique_ptr<TNotebookObj, void (*)(TNotebookObj*)> saved(ReadRoot(file),
                                                                      [](TNotebookObj* O) { FreeChecked(O); });
        auto* section = dynamic_cast<TSection*>(saved.get());
        ASSERT_TRUE(section);
        EXPECT_EQ(c.Name, section->Name());
        EXPECT_EQ(c.Pages, section->PageCount());
    }
    EXPECT_EQ(ResStr(IDS_CLIP_NAME), clip->Name()) << "the clippings keep their name";

    // Nothing selected: the report, and no file.
    Select(nullptr);
    Sandbox->ClearBoxes();
    Form->SectionSaveAs(Scratch + L"none.tmk");
    ASSERT_EQ(1u, Sandbox->Boxes().size());
    EXPECT_NE(std::wstring::npos,
              Sandbox->Boxes()[0].Text.find(L"Attempted to save section when nothing selected on TOC page or invalid node"));
    EXPECT_FALSE(FileExists(Scratch + L"none.tmk"));
}
