// The program's COM server start: the switches, the registration of the
// NotebookHost class (and its removal), and the question before an automation
// client's program closes with objects still held.
#include "app/ProgramServer.h"
#include "app/host.h"
#include "Tomekeep.h"
#include "classlib/Forms.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// StringFromGUID2 writes the braces itself, so the key reads CLSID\{...}. It needs 39 characters
// with the terminator, which 64 covers.
std::wstring ClassKey()
{
    wchar_t buf[64] = {};
    StringFromGUID2(CLSID_NotebookHost, buf, 64);
    return std::wstring(L"CLSID\\") + buf;
}

std::wstring ReadValue(const std::wstring& Key)
{
    wchar_t buf[1024] = {};
    // RegQueryValueW counts in bytes, not in characters.
    LONG size = sizeof(buf);
    if (RegQueryValueW(HKEY_CLASSES_ROOT, Key.c_str(), buf, &size) != ERROR_SUCCESS)
        return L"<none>";
    return buf;
}

} // namespace

TEST(ProgramServer, SwitchesChooseTheStart)
{
    struct Row {
        std::vector<std::wstring> Args;
        TServerStartMode Mode;
    };
    // Either switch character and any letter case will do, but the whole word must match:
    // "regserver" without a switch character and "/regserverx" both start normally. When
    // "/automation" comes before "/regserver", the registration wins.
    const Row rows[] = {
        {{}, ssmNormal},
        {{L"C:\\n\\a.tmk"}, ssmNormal},
        {{L"/automation"}, ssmAutomation},
        {{L"-Embedding"}, ssmAutomation},
        {{L"/REGSERVER"}, ssmRegServer},
        {{L"-unregserver"}, ssmUnregServer},
        {{L"/automation", L"/regserver"}, ssmRegServer},
        {{L"regserver"}, ssmNormal},
        {{L"/regserverx"}, ssmNormal},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.Mode, ServerStartMode(r.Args)) << (r.Args.empty() ? L"" : r.Args[0]);
}

TEST(ProgramServer, RegistersAndRemovesTheHostClass)
{
    TraceSandbox trace;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_FALSE(StartProgramServer(ssmRegServer));
    EXPECT_EQ(L"NotebookHostObject", ReadValue(ClassKey()));
    EXPECT_EQ(L"Tomekeep.NotebookHost", ReadValue(ClassKey() + L"\\ProgID"));
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The path is that of the running test program, and it must stand in quotes so that a folder
    // name with spaces is not split.
    EXPECT_EQ(L"\"" + std::wstring(self) + L"\"", ReadValue(ClassKey() + L"\\LocalServer32"));
    EXPECT_EQ(L"NotebookHostObject", ReadValue(L"Tomekeep.NotebookHost"));
    EXPECT_FALSE(StartProgramServer(ssmUnregServer));
    EXPECT_EQ(L"<none>", ReadValue(ClassKey()));
    EXPECT_EQ(L"<none>", ReadValue(L"Tomekeep.NotebookHost"));
    EXPECT_FALSE(StartedByAutomation());
    CoUninitialize();
}

TEST(ProgramServer, AutomationStartAsksBeforeClosingWhileObjectsLive)
{
    TraceSandbox trace;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::vector<std::pair<std::wstring, std::wstring>> asked;
    int answer = IDNO;
    // The handler holds asked and answer by reference, so changing answer later changes its reply,
    // and the old handler goes back before the two locals end.
    auto old = Application->SetMessageBoxFunc([&](const std::wstring& T, const std::wstring& C, unsigned) {
        asked.emplace_back(T, C);
        return answer;
    });
    ASSERT_TRUE(StartProgramServer(ssmAutomation));
    EXPECT_TRUE(StartedByAutomation());
    // Nothing held by clients: no question.
    const LONG before = ComServerObjectCount();
    // Objects already counted in this process would bring the question up, so the silent close is
    // checked only from a count of zero.
    if (before == 0) {
        EXPECT_TRUE(ProgramServerCanClose());
    }
    INotebookHost* h = nullptr;
    NotebookHostFactory().CreateObject(IID_INotebookHost, reinterpret_cast<void**>(&h));
    ASSERT_NE(nullptr, h);
    asked.clear();
    EXPECT_FALSE(ProgramServerCanClose());
    answer = IDYES;
    EXPECT_TRUE(ProgramServerCanClose());
    // Both calls asked: the refusal is not remembered, and the second answer alone lets the
    // program close.
    ASSERT_EQ(2u, asked.size());
    EXPECT_EQ(L"Automation Warning", asked[0].second);
    EXPECT_EQ(SAutomationWarning, asked[0].first);
    h->Release();
    StopProgramServer();
    StartProgramServer(ssmUnregServer);
    Application->SetMessageBoxFunc(old);
    CoUninitialize();
}
