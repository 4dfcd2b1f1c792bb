// The main road: a page browsed to on the loopback server is filed with the
// Store button (through the Page-menu item of group index 10 that the
// extension attached, whose handler calls ClipPage with the static type and
// the clip mode, as FullsetFeatures does), captured with its images into the
// data folder, pointed at its local copy, saved by the next timer tick, and
// found again when the notebook is opened anew.
#include "MainFormFixture.h"

#include "classlib/Forms.h"
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "classlib/Threads.h"
#include "engine/PageCapture.h"
#include "foundation/Globals.h"
#include "support/FakeSubscriptionMgr.h"
#include "support/HttpServer.h"

#include <gtest/gtest.h>

#include <wininet.h>

namespace {

std::string Gif(char Tag) { return std::string("GIF89a", 6) + std::string(200, Tag); }

} // namespace

class StoreRoadTest : public MainFormTest {
public:
    void SetUp() override
    {
        MainFormTest::SetUp();
        ASSERT_TRUE(Fake.Register());
        ASSERT_TRUE(Server.Start());
        std::string body = "<html><head><title>Road</title></head><body>";
        for (char c : {'a', 'b', 'c'}) {
            const std::string name = std::string("/road/") + c + ".gif";
            Server.AddRoute(name, HttpRoute{200, {{"Content-Type", "image/gif"}}, Gif(c)});
            Paths.push_back(name);
            body += "<img src=\"" + std::string(1, c) + ".gif\">";
        }
        body += "</body></html>";
        Server.AddRoute("/road/page.htm", HttpRoute{200, {{"Content-Type", "text/html"}}, body});
        Paths.push_back("/road/page.htm");
    }
    void TearDown() override
    {
        PumpUntil([] { return CaptureThreadCount() == 0; });
        MainFormTest::TearDown();
        for (const std::string& p : Paths)
            DeleteUrlCacheEntryW(Server.Url(p).c_str());
        Server.Stop();
        Fake.Revoke();
    }

    FakeSubscriptionMgr Fake;
    HttpServer Server;
    std::vector<std::string> Paths;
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
    Form->ViewerTabControl->SetTabIndex(1);
    Form->ViewerTabControlChange(nullptr);
    Form->BrowseBttnClick(nullptr);
    const std::wstring url = Server.Url("/road/page.htm");
    Form->BrowseView()->Navigate(url);
    PumpUntil([&] { return Form->BrowseView()->GetBrowsedURL() == url; }, 5000);

    Form->StoreButtonClicked(Form->bttnClipStatic);
    ASSERT_EQ(1, section->PageCount());
    TPage* page = section->Page(0);
    EXPECT_EQ(url, page->FullURL());
    ASSERT_TRUE(PumpUntil([&] { return page->IsCaptured() && CaptureThreadCount() == 0; }));
    // The page and its images are in a new folder of the data folder; the page
    // points at the local copy.
    const std::wstring data = AppPreferences->GetString(psDataDirectory);
    EXPECT_EQ(0, page->DocReference().compare(0, data.size(), data)) << testing::PrintToString(page->DocReference());
    EXPECT_TRUE(FileExists(page->DocReference()));
    const std::wstring folder = ExtractFilePath(page->DocReference());
    for (const wchar_t* n : {L"a.gif", L"b.gif", L"c.gif"})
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
