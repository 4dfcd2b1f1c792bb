// The main road: a page browsed to on the loopback server is filed with the
// Store button (through the Page-menu item of group index 10 that the
// extension attached, whose handler calls ClipPage with the static type and
// the clip mode, as FullsetFeatures does), captured with its images into the
// data folder, pointed at its local copy, saved by the next timer tick, and
// found again when the notebook is opened anew.
#include "MainFormFixture.h"
#include "ServedRoad.h"

#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "engine/PageCapture.h"
#include "foundation/Globals.h"

#include <gtest/gtest.h>

class StoreRoadTest : public MainFormTest {
public:
    void SetUp() override
    {
        MainFormTest::SetUp();
        ASSERT_TRUE(Road.Start());
    }
    void TearDown() override
    {
        PumpUntil([] { return CaptureThreadCount() == 0; }, 20000);
        MainFormTest::TearDown();
        Road.Stop();
    }

    TServedRoad Road;
};

TEST_F(StoreRoadTest, StoreCapturesThePageIntoTheDataFolderAndTheNotebookKeepsIt)
{
    MakeWindow();
    // The Store item of the Page menu files the page, as the built-in extension does.
    Form->Locals[1].Handlers = [this](std::map<std::wstring, TMenuItem*>& Items) {
        Items.at(L"mi_PageClip")->OnClick = [this](TObject*) { Form->ClipPage(cUTStatic, Form->GetClipMode()); };
    };
    const std::wstring notebook = WriteNotebook(L"road.tmk", {0});
    AppPreferences->SetString(psDefaultDoc, notebook);
    ASSERT_TRUE(RunStartUp());
    FirstCommand();
    PumpMessages();
    TSection* section = static_cast<TSection*>(Form->Document()->Child(0));
    Road.BrowseFrom(Form, 1);
    const std::wstring url = Road.PageURL();

    Form->StoreButtonClicked(Form->bttnClipStatic);
    ASSERT_EQ(1, section->PageCount());
    TPage* page = section->Page(0);
    EXPECT_EQ(url, page->FullURL());
    ASSERT_TRUE(PumpUntil([&] { return page->IsCaptured() && CaptureThreadCount() == 0; }, 20000));
    // The page and its images are in a new folder of the data folder; the page
    // points at the local copy.
    const std::wstring data = AppPreferences->GetString(psDataDirectory);
    EXPECT_EQ(0, page->DocReference().compare(0, data.size(), data)) << testing::PrintToString(page->DocReference());
    EXPECT_TRUE(FileExists(page->DocReference()));
    const std::wstring folder = ExtractFilePath(page->DocReference());
    for (const std::wstring& n : TServedRoad::ImageNames())
        EXPECT_TRUE(FileExists(folder + n)) << testing::PrintToString(folder + n);
    EXPECT_EQ(url, page->CapturedURL());
    // The next tick saves the notebook; opened anew it holds the same page.
    EXPECT_TRUE(Form->Document()->IsModified());
    Form->UpdateTimerTick();
    EXPECT_FALSE(Form->Document()->IsModified());
    const std::wstring reference = page->DocReference();
    CloseWindow();
    delete Form;
    Form = nullptr;
    Closed = false;

    MakeWindow();
    AppPreferences->SetString(psDefaultDoc, notebook);
    ASSERT_TRUE(RunStartUp());
    FirstCommand();
    ASSERT_EQ(1, Form->Document()->ChildCount());
    TSection* again = static_cast<TSection*>(Form->Document()->Child(0));
    ASSERT_EQ(1, again->PageCount());
    EXPECT_EQ(reference, again->Page(0)->DocReference());
    EXPECT_EQ(url, again->Page(0)->CapturedURL());
    EXPECT_EQ(cUTStatic, again->Page(0)->UpdateType());
}
