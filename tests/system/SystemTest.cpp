// The whole program under Wine: an installed copy of Tomekeep.exe with the
// scripted browser in place of the browser control, the driver extension and
// Aidbridge registered in the test prefix, driven through its windows, menus,
// command line and hand-over. The steps run in order in one process and share
// the run; a step whose program part is not in this build is skipped, saying so.
#include "ProgramRun.h"
#include "support/HttpServer.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace systemrun;

namespace {

const wchar_t* const DriverClsid = L"{8E2C5B71-4D0A-4F36-A1C9-2B7E6D3F8A15}";
const wchar_t* const CompanyKey = L"Software\\Veltrix Systems";
const wchar_t* const ProductKey = L"Software\\Veltrix Systems\\Tomekeep";
const wchar_t* const ExtensionsKey = L"Software\\Veltrix Systems\\Extensions";
const wchar_t* const SavedSuffix = L" (kept during the system test)";
const wchar_t* const AppPathsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tomekeep.exe";
const wchar_t* const MainCaption = L"Quindle Tomekeep";

const DWORD StartTimeout = 60000;
const DWORD StepTimeout = 30000;

using TDllEntry = HRESULT(STDAPICALLTYPE*)();

// A small GIF and PNG (1 x 1): the media of the pages.
std::string Bytes(std::initializer_list<unsigned char> B) { return std::string(B.begin(), B.end()); }
const std::string Gif = Bytes({0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b});
const std::string Png = Bytes({0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0xc9, 0xfe, 0x92, 0xef, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82});

// Everything the steps share.
struct TRun {
    bool Usable = false;
    std::wstring WhyNot;
    std::wstring Root, Install, Exe, Log, BrowserLog, Scenario, Notebooks, Data;
    std::unique_ptr<HttpServer> Http;
    std::unique_ptr<TProgram> App;
    HWND Main = nullptr;
    std::unique_ptr<TDriverPipe> Pipe;
    HMODULE Browser = nullptr;
    bool BrowserRegistered = false;
    bool AppPathsBefore = false;
    bool HostAnswers = false;  // the host object answers INotebookHost (built-in extensions present)
    std::wstring FirstPage, SecondPage;
    std::wstring SavedNotebook; // the notebook of step 3
    std::vector<std::wstring> Titles; // page titles read back in step 3
    bool StepFailed = false;
};
TRun* TheRun = nullptr;


bool StartsWith(const std::wstring& S, const std::wstring& P) { return S.rfind(P, 0) == 0; }

std::map<std::wstring, std::wstring> ProgramEnvironment(bool WithDriver)
{
    return {{L"TK_DRIVER_PIPE", WithDriver ? TheRun->Pipe->Name() : L""},
            {L"TOMEKEEP_SCRIPTED_SCENARIO", TheRun->Scenario},
            {L"TOMEKEEP_SCRIPTED_LOG", TheRun->BrowserLog}};
}

// The log's lines as text of the program's code page.
std::vector<std::wstring> LogLines()
{
    std::vector<std::wstring> out;
    for (const std::string& l : ReadLines(TheRun->Log)) {
        int n = MultiByteToWideChar(CP_ACP, 0, l.data(), static_cast<int>(l.size()), nullptr, 0);
        std::wstring w(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(CP_ACP, 0, l.data(), static_cast<int>(l.size()), w.data(), n);
        out.push_back(w);
    }
    return out;
}

// Finds each fragment in a later line than the one before; the first missing one, or empty.
std::wstring MissingInOrder(const std::vector<std::wstring>& Lines, const std::vector<std::wstring>& Fragments,
                            size_t From = 0)
{
    size_t at = From;
    for (const std::wstring& f : Fragments) {
        while (at < Lines.size() && Lines[at].find(f) == std::wstring::npos)
            ++at;
        if (at == Lines.size())
            return f;
        ++at;
    }
    return {};
}

std::vector<TMenuEntry> Menus()
{
    std::wstring answer = TheRun->Pipe->Ask(L"menus");
    return StartsWith(answer, L"ok") ? ParseMenus(answer) : std::vector<TMenuEntry>();
}

// The captions of the items directly under a menu path, in order.
std::vector<std::wstring> Captions(const std::vector<TMenuEntry>& All, const std::wstring& Parent)
{
    std::vector<std::wstring> out;
    for (const TMenuEntry& e : All)
        if (e.Parent == Parent)
            out.push_back(e.Caption);
    return out;
}

const TMenuEntry* FindItem(const std::vector<TMenuEntry>& All, const std::wstring& Path)
{
    for (const TMenuEntry& e : All)
        if (e.Path == Path)
            return &e;
    return nullptr;
}

// Chooses a menu item as a user would: the window gets the item's command.
bool ChooseMenu(const std::wstring& Path)
{
    std::vector<TMenuEntry> all = Menus();
    const TMenuEntry* e = FindItem(all, Path);
    if (!e || e->Id == 0)
        return false;
    return PostMessageW(TheRun->Main, WM_COMMAND, MAKEWPARAM(e->Id, 0), 0) != FALSE;
}

std::wstring Ask(const std::wstring& Request) { return TheRun->Pipe->Ask(Request); }

// Answers "ok <value>": the value; otherwise the whole answer (a failure to show).
std::wstring Value(const std::wstring& Answer) { return StartsWith(Answer, L"ok ") ? Answer.substr(3) : Answer; }

void Shot(const char* Name)
{
    std::wstring name = Utf16(Name);
    EXPECT_TRUE(Screenshot(name, TheRun->Main)) << "screenshot " << Name << " not written";
}

// Waits until the program is idle enough to answer the pipe.
bool Settle() { return StartsWith(Ask(L"menus"), L"ok"); }

std::wstring Folder(const std::wstring& Path) { return Path.substr(0, Path.find_last_of(L'\\')); }

class WholeProgram : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    void SetUp() override
    {
        if (!TheRun || !TheRun->Usable)
            GTEST_SKIP() << (TheRun ? Utf8(TheRun->WhyNot) : "no run");
        if (TheRun->StepFailed)
            GTEST_SKIP() << "an earlier step failed";
    }
    void TearDown() override
    {
        if (HasFailure() && TheRun)
            TheRun->StepFailed = true;
    }
};

void WholeProgram::SetUpTestSuite()
{
    TheRun = new TRun;
    wchar_t prefix[MAX_PATH] = {};
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version") || !GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH)) {
        // Registering a stand-in browser is for a test prefix only.
        TheRun->WhyNot = L"whole-program runs need a Wine test prefix (WINEPREFIX)";
        return;
    }
    TheRun->Root = BesideTest(L"systemrun");
    RemoveTree(TheRun->Root);
    TheRun->Install = JoinPath(TheRun->Root, L"Tomekeep");
    CreateDirectoryW(TheRun->Root.c_str(), nullptr);
    CreateDirectoryW(TheRun->Install.c_str(), nullptr);
    TheRun->Exe = JoinPath(TheRun->Install, L"Tomekeep.exe");
    TheRun->Log = JoinPath(TheRun->Install, L"SQA_LOG.TXT");
    TheRun->Notebooks = JoinPath(TheRun->Install, L"notebooks");
    TheRun->Data = JoinPath(TheRun->Install, L"data");
    TheRun->BrowserLog = JoinPath(TheRun->Root, L"browser-calls.txt");
    TheRun->Scenario = JoinPath(TheRun->Root, L"scenario.txt");
    if (!CopyOneFile(BesideTest(TK_TOMEKEEP_EXE), TheRun->Exe)) {
        TheRun->WhyNot = L"Tomekeep.exe could not be copied";
        return;
    }
    CopyOneFile(BesideTest(TK_AIDBRIDGE_DLL), JoinPath(TheRun->Install, L"Aidbridge.dll"));
    // The installed help notebook: an empty notebook (the program reports a missing one).
    WriteFileBytes(JoinPath(TheRun->Install, L"TomekeepHelp.tmk"),
                   Bytes({0x06, 0x04, 0x4E, 0x54, 0x42, 0x4B, 0x02, 0x01, 0x07, 0x04, 0x01, 0x01,
                          0x02, 0x02, 0x07, 0x0C, 0x54, 0x4E, 0x6F, 0x74, 0x65, 0x62, 0x6F, 0x6F,
                          0x6B, 0x44, 0x6F, 0x63, 0x02, 0x02, 0x02, 0x01, 0x06, 0x00, 0x01, 0x00}));

    // The prefix's own settings and extension lists are put aside for the run.
    MoveKeyTree(HKEY_CURRENT_USER, ProductKey, std::wstring(ProductKey) + SavedSuffix);
    MoveKeyTree(HKEY_CURRENT_USER, ExtensionsKey, std::wstring(ExtensionsKey) + SavedSuffix);
    TheRun->AppPathsBefore = KeyExists(HKEY_LOCAL_MACHINE, AppPathsKey);

    // The driver extension: its class (Wine reads classes from HKEY_CLASSES_ROOT
    // only) and its value under the company's extensions key.
    std::wstring clsKey = std::wstring(L"CLSID\\") + DriverClsid;
    SetRegString(HKEY_CLASSES_ROOT, clsKey + L"\\InprocServer32", L"", BesideTest(TK_DRIVER_DLL));
    SetRegString(HKEY_CLASSES_ROOT, clsKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    SetRegString(HKEY_CURRENT_USER, ExtensionsKey, DriverClsid, L"Tomekeep driver extension (system test)");
    TheRun->Pipe = std::make_unique<TDriverPipe>(L"\\\\.\\pipe\\tomekeep-system-" + std::to_wstring(GetCurrentProcessId()));

    // The scripted browser in place of both browser classes.
    TheRun->Browser = LoadLibraryW(BesideTest(TK_SCRIPTED_DLL).c_str());
    auto reg = TheRun->Browser ? reinterpret_cast<TDllEntry>(reinterpret_cast<void*>(GetProcAddress(TheRun->Browser, "DllRegisterServer"))) : nullptr;
    if (!reg || FAILED(reg())) {
        TheRun->WhyNot = L"the scripted browser could not be registered";
        return;
    }
    TheRun->BrowserRegistered = true;

    // The loopback site: a page with frames and images, and a second page.
    TheRun->Http = std::make_unique<HttpServer>();
    HttpHeaders html = {{"Content-Type", "text/html"}};
    TheRun->Http->AddRoute("/site/index.htm",
                        {200, html,
                         "<html><head><title>Framed Site</title></head>"
                         "<frameset cols=\"30%,70%\"><frame name=\"menu\" src=\"menu.htm\">"
                         "<frame name=\"body\" src=\"body.htm\"></frameset></html>"});
    TheRun->Http->AddRoute("/site/menu.htm", {200, html,
                                           "<html><head><title>Menu</title></head><body>"
                                           "<img src=\"img/logo.gif\"><a href=\"body.htm\">Body</a></body></html>"});
    TheRun->Http->AddRoute("/site/body.htm", {200, html,
                                           "<html><head><title>Body</title></head><body>"
                                           "<p>Stored text</p><img src=\"img/photo.png\"></body></html>"});
    TheRun->Http->AddRoute("/site/img/logo.gif", {200, {{"Content-Type", "image/gif"}}, Gif});
    TheRun->Http->AddRoute("/site/img/photo.png", {200, {{"Content-Type", "image/png"}}, Png});
    TheRun->Http->AddRoute("/other/second.htm", {200, html,
                                              "<html><head><title>Second Page</title></head><body>"
                                              "<img src=\"pic.gif\">Clipped text</body></html>"});
    TheRun->Http->AddRoute("/other/pic.gif", {200, {{"Content-Type", "image/gif"}}, Gif});
    if (!TheRun->Http->Start()) {
        TheRun->WhyNot = L"the loopback HTTP server did not start";
        return;
    }
    TheRun->FirstPage = TheRun->Http->Url("/site/index.htm");
    TheRun->SecondPage = TheRun->Http->Url("/other/second.htm");
    std::string scenario = "# the pages of the system test\n"
                           "page " + Utf8(TheRun->FirstPage) + " Framed Site\n"
                           "frame menu " + Utf8(TheRun->Http->Url("/site/menu.htm")) + "\n"
                           "frame body " + Utf8(TheRun->Http->Url("/site/body.htm")) + "\n"
                           "page " + Utf8(TheRun->SecondPage) + " Second Page\n";
    WriteFileBytes(TheRun->Scenario, scenario);
    TheRun->Usable = true;
}

void WholeProgram::TearDownTestSuite()
{
    if (!TheRun)
        return;
    if (TheRun->App && TheRun->App->Running()) {
        // A run that failed half-way: close the program, end it when it does not go.
        if (TheRun->Main && TheRun->App->Boxes().empty())
            PostMessageW(TheRun->Main, WM_CLOSE, 0, 0);
        DWORD code = 0;
        if (!TheRun->App->WaitExit(10000, code))
            TheRun->App->Kill();
    }
    TheRun->App.reset();
    if (TheRun->Http)
        TheRun->Http->Stop();
    if (FileExists(TheRun->Exe)) {
        // The program registers its type library and class at every start: take them away.
        TProgram unreg;
        DWORD code = 0;
        if (unreg.Start(TheRun->Exe, L"/UNREGSERVER", ProgramEnvironment(false)) && !unreg.WaitExit(20000, code)) {
            // A program that did not end after unregistering: close its window.
            // (The program's COM server start is not in every build yet.)
            printf("[note] Tomekeep /UNREGSERVER did not end by itself: its window was closed\n");
            if (HWND w = unreg.FindTopWindow(MainCaption))
                PostMessageW(w, WM_CLOSE, 0, 0);
            if (!unreg.WaitExit(10000, code))
                unreg.Kill();
        }
    }
    if (TheRun->BrowserRegistered) {
        auto unreg = reinterpret_cast<TDllEntry>(reinterpret_cast<void*>(GetProcAddress(TheRun->Browser, "DllUnregisterServer")));
        if (unreg)
            unreg();
    }
    if (TheRun->Browser)
        FreeLibrary(TheRun->Browser);
    if (!TheRun->Root.empty()) {
        DeleteKeyTree(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + DriverClsid);
        DeleteKeyTree(HKEY_CURRENT_USER, ExtensionsKey);
        DeleteKeyTree(HKEY_CURRENT_USER, ProductKey);
        MoveKeyTree(HKEY_CURRENT_USER, std::wstring(ProductKey) + SavedSuffix, ProductKey);
        MoveKeyTree(HKEY_CURRENT_USER, std::wstring(ExtensionsKey) + SavedSuffix, ExtensionsKey);
        if (!TheRun->AppPathsBefore)
            DeleteKeyTree(HKEY_LOCAL_MACHINE, AppPathsKey);
    }
    delete TheRun;
    TheRun = nullptr;
}

// ---- 1. Start with no notebook ------------------------------------------------------------------

TEST_F(WholeProgram, Step1StartUpWindowMenusAndBrowser)
{
    TheRun->App = std::make_unique<TProgram>();
    // Logging on (/SQA_L): the start-up lines of every part reach the log.
    ASSERT_TRUE(TheRun->App->Start(TheRun->Exe, L"/SQA_L", ProgramEnvironment(true)));
    TheRun->Main = TheRun->App->WaitTopWindow(MainCaption, StartTimeout);
    ASSERT_NE(TheRun->Main, nullptr) << "the main window was not shown; windows:\n" << Utf8(TheRun->App->Describe());
    ASSERT_TRUE(TheRun->Pipe->WaitReady(StepTimeout)) << "the driver extension does not answer";
    // The splash window goes once the first command has run; no box stays.
    EXPECT_TRUE(WaitFor([] { return TheRun->App->Boxes().empty(); }, 10000)) << Utf8(TheRun->App->Describe());

    // The start-up lines of the trace log, in order.
    std::vector<std::wstring> lines = LogLines();
    std::vector<std::wstring> startup = {L"Tomekeep(" + TheRun->Exe + L")", L" Version Info", L"Configuration",
                                         L"Release Version", L"OS: ", L"System Display: Colors: "};
    for (const wchar_t* dll : {L"advapi32.dll", L"comctl32.dll", L"comdlg32.dll", L"gdi32.dll", L"kernel32.dll",
                               L"ole32.dll", L"oleaut32.dll", L"URLMON.dll", L"user32.dll", L"wininet.dll",
                               L"mshtml.dll", L"shdocvw.dll"})
        startup.push_back(std::wstring(L"DLL: ") + dll + L" ");
    startup.push_back(L"IE4 compatible system");
    startup.push_back(L"1 Extensions found");
    startup.push_back(std::wstring(L"(") + DriverClsid + L")");
    startup.push_back(L"No \\Software\\Veltrix Systems\\Tomekeep extensions currently registered");
    EXPECT_EQ(MissingInOrder(lines, startup), L"") << "start-up line missing or out of order";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].find(L"Tomekeep("), 0u) << "the log begins with the header";

    // The merged menus, as the window and the built-in extensions list them.
    TheRun->HostAnswers = StartsWith(Ask(L"get INotebookHost ViewMgr"), L"ok");
    std::vector<TMenuEntry> menus = Menus();
    ASSERT_FALSE(menus.empty());
    std::vector<std::wstring> top = Captions(menus, L"");
    std::vector<std::wstring> file = Captions(menus, L"&File");
    std::vector<std::wstring> view = Captions(menus, L"&View");
    std::vector<std::wstring> go = Captions(menus, L"&Go");
    EXPECT_EQ(view, (std::vector<std::wstring>{L"Table of Contents", L"Read", L"Browse", L"Search", L"-", L"Help"}));
    EXPECT_EQ(go, (std::vector<std::wstring>{L"Turn To Page...", L"&Current Page", L"First Page", L"&Next Page",
                                             L"&Previous Page", L"-", L"Browse To...", L"Browse To Fa&vorite", L"-",
                                             L"Search For", L"-", L"&Forward", L"&Back", L"Stop"}));
    std::vector<std::wstring> settings = Captions(menus, L"&File|&Settings");
    EXPECT_EQ(settings, (std::vector<std::wstring>{L"Current Document Font", L"Application Preferences...",
                                                   L"Release Cache"}))
        << "AuthorMode is off: no relative paths item";
    if (TheRun->HostAnswers) {
        EXPECT_EQ(top, (std::vector<std::wstring>{L"&File", L"&Edit", L"&View", L"&Go", L"&Section", L"&Page",
                                                  L"&Help"}));
        EXPECT_EQ(file, (std::vector<std::wstring>{L"Open Default Notebook", L"-", L"&New", L"&Open...",
                                                   L"&Merge...", L"Revert...", L"Save &As...", L"Save Section...",
                                                   L"-", L"Offline", L"-", L"&Settings", L"-", L"E&xit"}));
        EXPECT_EQ(Captions(menus, L"&Edit"),
                  (std::vector<std::wstring>{L"&Undo\tCtrl+Z", L"Cu&t\tCtrl+X", L"&Copy\tCtrl+C", L"&Paste\tCtrl+V",
                                             L"&Delete\tDel", L"&Insert New\tIns", L"Edit Title"}));
        EXPECT_EQ(Captions(menus, L"&Section"),
                  (std::vector<std::wstring>{L"&New", L"-", L"Add &Current", L"&Remove", L"-", L"Na&me...", L"Font"}))
            << "AuthorMode is off: no Assign Id...";
        EXPECT_EQ(Captions(menus, L"&Page"),
                  (std::vector<std::wstring>{L"Store", L"Clip", L"Replace", L"&Remove", L"Restore", L"-",
                                             L"Refresh Content", L"-", L"Na&me...", L"Font", L"Print"}));
    } else {
        // Without the built-in extensions the window's own items stand alone.
        EXPECT_EQ(top, (std::vector<std::wstring>{L"&File", L"&View", L"&Go", L"&Section", L"&Page", L"&Help"}));
        EXPECT_EQ(file, (std::vector<std::wstring>{L"Open Default Notebook", L"-", L"&Open...", L"-", L"Offline",
                                                   L"-", L"&Settings", L"-", L"E&xit"}));
    }

    // The page view is the scripted browser: its calls arrive in its log once a view is made.
    ASSERT_TRUE(ChooseMenu(L"&View|Browse"));
    EXPECT_TRUE(WaitFor([] { return !ReadLines(TheRun->BrowserLog).empty(); }, StepTimeout))
        << "no call reached the scripted browser";
    ASSERT_TRUE(ChooseMenu(L"&View|Table of Contents"));
    Settle();
    Shot("step1-startup.png");
}

} // namespace
