// The debug view: created on first show, its form, refreshing only on creation,
// activation and clicks, and its memory kept out of the heap figure.
#include "foundation/SQADebugView.h"

#include "classlib/Forms.h"
#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

class DebugViewTest : public ::testing::Test {
protected:
    void SetUp() override { DoneSQADebugView(); }
    void TearDown() override
    {
        DoneSQADebugView();
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    static std::vector<std::wstring> MemoLines()
    {
        TSQA_DebugControl* v = SQADebugView();
        return v ? v->FMDebugOut->Lines() : std::vector<std::wstring>{};
    }

    TraceSandbox Sandbox;
};

// "Allocated = %d, Free = %d" of a fresh snapshot.
long long AllocatedFigure()
{
    SQASnapshotMemory();
    std::wstring t = SQAHeapText();
    long long allocated = 0, freeBytes = 0;
    EXPECT_EQ(swscanf(t.c_str(), L"Allocated = %lld, Free = %lld", &allocated, &freeBytes), 2) << ToAnsi(t);
    return allocated;
}

} // namespace

TEST_F(DebugViewTest, HidingAViewThatWasNeverShownCreatesNothing)
{
    SQAHideDebugView();
    SQASetDebugViewVisible(false);
    EXPECT_EQ(SQADebugView(), nullptr);
    EXPECT_FALSE(SQAGetDebugViewVisible());
}

TEST_F(DebugViewTest, FirstShowCreatesTheFormThenItIsKeptWhenHidden)
{
    SQATraceLine(L"before the view");
    SQAShowDebugView();
    TSQA_DebugControl* v = SQADebugView();
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(SQAGetDebugViewVisible());
    EXPECT_EQ(v->Owner(), nullptr);
    EXPECT_NE(v, Application->MainForm());

    HWND w = v->Handle();
    wchar_t caption[64] = {};
    GetWindowTextW(w, caption, 64);
    EXPECT_STREQ(caption, L"Debug");
    // The form's own bounds: the window manager of a shared test display may
    // still be placing the window when it is measured.
    EXPECT_EQ(v->Width(), 1280);
    EXPECT_EQ(v->Height(), 991);

    // The memo fills the client area, in Courier New of 20 pixels.
    ASSERT_EQ(v->FindComponent(L"FMDebugOut"), v->FMDebugOut);
    RECT client, memo;
    GetClientRect(w, &client);
    GetWindowRect(v->FMDebugOut->Handle(), &memo);
    MapWindowPoints(HWND_DESKTOP, w, reinterpret_cast<POINT*>(&memo), 2);
    EXPECT_TRUE(EqualRect(&client, &memo));
    LOGFONTW lf{};
    auto font = reinterpret_cast<HFONT>(SendMessageW(v->FMDebugOut->Handle(), WM_GETFONT, 0, 0));
    ASSERT_TRUE(font && GetObjectW(font, sizeof lf, &lf));
    EXPECT_STREQ(lf.lfFaceName, L"Courier New");
    EXPECT_EQ(lf.lfHeight, -20);

    ASSERT_EQ(v->FindComponent(L"DebugTimer"), v->DebugTimer);
    EXPECT_FALSE(v->DebugTimer->Enabled());

    // Filled with the trace buffer's lines when created.
    EXPECT_EQ(MemoLines(), SQATraceBufferLines());
    EXPECT_EQ(MemoLines()[0], L"before the view");

    SQAHideDebugView();
    EXPECT_EQ(SQADebugView(), v);
    EXPECT_FALSE(SQAGetDebugViewVisible());
    EXPECT_FALSE(IsWindowVisible(w));
    SQAShowDebugView();
    EXPECT_EQ(SQADebugView(), v);
    EXPECT_TRUE(SQAGetDebugViewVisible());
    EXPECT_TRUE(IsWindowVisible(w));

    // Closing by the user hides it too.
    SendMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(SQADebugView(), v);
    EXPECT_FALSE(SQAGetDebugViewVisible());

    DoneSQADebugView();
    EXPECT_EQ(SQADebugView(), nullptr);
    EXPECT_FALSE(IsWindow(w));
}

// New trace output reaches the memo only on a click of the memo or the form or on
// the form's activation.
TEST_F(DebugViewTest, MemoIsRefreshedOnlyByClicksAndActivation)
{
    SQAShowDebugView();
    TSQA_DebugControl* v = SQADebugView();
    ASSERT_NE(v, nullptr);
    HWND form = v->Handle();
    HWND memo = v->FMDebugOut->Handle();

    struct Step {
        const char* Name;
        void (*Refresh)(HWND Form, HWND Memo); // null: no refresh
    };
    const Step steps[] = {
        {"nothing", nullptr},
        {"memo click", [](HWND, HWND M) {
             SendMessageW(M, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
             SendMessageW(M, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
         }},
        {"form click", [](HWND F, HWND) { SendMessageW(F, WM_LBUTTONUP, 0, MAKELPARAM(1, 1)); }},
        {"activation", [](HWND F, HWND) { SendMessageW(F, WM_ACTIVATE, WA_ACTIVE, 0); }},
        {"deactivation", nullptr},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Name);
        std::vector<std::wstring> before = MemoLines();
        SQATraceLine(L"new line " + std::to_wstring(++n));
        ASSERT_NE(SQATraceBufferLines(), before);
        if (s.Refresh)
            s.Refresh(form, memo);
        else if (std::string(s.Name) == "deactivation")
            SendMessageW(form, WM_ACTIVATE, WA_INACTIVE, 0);
        Application->ProcessMessages();
        EXPECT_EQ(MemoLines(), s.Refresh ? SQATraceBufferLines() : before);
    }
}

// The view's own memory stays out of the heap figure of reports, for its creation,
// its refreshes and its release alike.
TEST_F(DebugViewTest, ViewMemoryIsLeftOutOfTheHeapFigure)
{
    const std::wstring line(200, L'x');
    for (int i = 0; i < 300; ++i)
        SQABufferAppend(line + L"\r\n");

    long long start = AllocatedFigure();
    SQAShowDebugView();
    ASSERT_NE(SQADebugView(), nullptr);
    // The view holds the buffer's text (more than 100 KB) in its memo.
    ASSERT_GT(SQADebugView()->FMDebugOut->Caption().size(), 50000u);
    long long shown = AllocatedFigure();
    SendMessageW(SQADebugView()->Handle(), WM_LBUTTONUP, 0, 0);
    long long refreshed = AllocatedFigure();
    DoneSQADebugView();
    long long freed = AllocatedFigure();

    EXPECT_LT(std::llabs(shown - start), 4096) << shown - start;
    EXPECT_LT(std::llabs(refreshed - start), 4096) << refreshed - start;
    EXPECT_LT(std::llabs(freed - start), 4096) << freed - start;
}
