// The whole program under Wine: an installed copy of Tomekeep.exe with the
// scripted browser in place of the browser control, the driver extension and
// Aidbridge registered in the test prefix, driven through its windows, menus,
// command line and hand-over. The steps run in order in one process and share
// the run; a step whose program part is not in this build is skipped, saying so.
#include "ProgramRun.h"
#include "support/HttpServer.h"
#include "support/SmtpController.h"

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
const wchar_t* const AidKey = L"Software\\Veltrix Systems\\AidKit";
const wchar_t* const AidSettingsKey = L"Software\\Veltrix Systems\\AidKit\\Settings\\Rev1.00";
const wchar_t* const AidClsid = L"{DB2EDCA3-EC2E-11D1-9585-004005319407}";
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
    HMODULE Aid = nullptr;
    bool AidRegistered = false;
    std::unique_ptr<SmtpController> Smtp;
    int SmtpPort = 0;
    bool AppPathsBefore = false;
    bool HostAnswers = false;  // the host object answers INotebookHost (built-in extensions present)
    std::wstring FirstPage, SecondPage;
    std::wstring SavedNotebook; // the notebook of step 3
    std::vector<std::wstring> Titles; // page titles read back in step 3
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

// The menu bar; the top-level menus named in Open are opened first (their
// drop-down handlers adjust the items), e.g. L"\t&Go".
std::vector<TMenuEntry> Menus(const std::wstring& Open = L"")
{
    std::wstring answer = TheRun->Pipe->Ask(L"menus" + Open);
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


// A window of the program with this caption (a box or one of its forms), once it is shown.
HWND WaitBox(const std::wstring& Caption, DWORD TimeoutMs = StepTimeout)
{
    HWND found = nullptr;
    WaitFor(
        [&] {
            found = TheRun->App->FindTopWindow(Caption);
            return found && WindowText(found) == Caption;
        },
        TimeoutMs);
    return found && WindowText(found) == Caption ? found : nullptr;
}

// Presses a button of a dialog box as a click would.
bool PressButton(HWND Box, const std::wstring& Caption)
{
    HWND b = FindChild(Box, Caption);
    return b && PostMessageW(b, BM_CLICK, 0, 0);
}

// Closes what a failed step left open: every box and dialog of the program.
void CloseBoxes()
{
    for (int round = 0; round < 5; ++round) {
        std::vector<HWND> open;
        for (const auto& caption : {L"Enter Bug Report", L"Could Not Send", L"Enter Location", L"Sending Problem Report"})
            if (HWND w = TheRun->App->FindTopWindow(caption))
                open.push_back(w);
        for (HWND b : TheRun->App->Boxes())
            open.push_back(b);
        if (open.empty())
            return;
        for (HWND w : open)
            if (!PressButton(w, L"Cancel") && !PressButton(w, L"&Cancel"))
                PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
        Sleep(500);
    }
}

// Browse To...: the address typed into the program's own dialog.
bool BrowseTo(const std::wstring& Url, std::wstring& Why)
{
    if (!ChooseMenu(L"&Go|Browse To...")) {
        Why = L"no Go > Browse To... item";
        return false;
    }
    HWND box = WaitBox(L"Enter Location");
    if (!box) {
        Why = L"no Enter Location dialog; windows: " + TheRun->App->Describe();
        return false;
    }
    HWND edit = nullptr;
    for (const auto& [w, text] : Children(box))
        if (_wcsicmp(ClassOf(w).c_str(), L"Edit") == 0 && IsWindowVisible(w))
            edit = w;
    if (!edit) {
        Why = L"no edit field in the dialog: " + BoxText(box);
        return false;
    }
    DWORD_PTR r = 0;
    SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Url.c_str()), SMTO_ABORTIFHUNG, 5000, &r);
    if (!PressButton(box, L"OK") && !PressButton(box, L"&OK")) {
        Why = L"no OK button: " + BoxText(box);
        return false;
    }
    if (!WaitFor([&] { return !IsWindow(box) || !IsWindowVisible(box); }, StepTimeout)) {
        Why = L"the dialog stayed";
        return false;
    }
    return true;
}

// The scripted browser's log holds a line with this text.
bool BrowserLogHas(const std::wstring& Text)
{
    std::string t = Utf8(Text);
    for (const std::string& l : ReadLines(TheRun->BrowserLog))
        if (l.find(t) != std::string::npos)
            return true;
    return false;
}

// The scripted browser's log names this file (paths compared without regard to letter case).
bool BrowserLogHasPath(const std::wstring& Path)
{
    std::string p = Utf8(Path);
    auto lower = [](std::string S) {
        for (char& c : S)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return S;
    };
    p = lower(p);
    for (const std::string& l : ReadLines(TheRun->BrowserLog))
        if (lower(l).find(p) != std::string::npos)
            return true;
    return false;
}

// The sections and page titles of the open notebook as Go > Turn To Page lists them.
std::vector<std::wstring> TurnToPage()
{
    std::vector<std::wstring> out;
    const std::wstring root = L"&Go|Turn To Page...|";
    for (const TMenuEntry& e : Menus(L"\t&Go"))
        if (StartsWith(e.Path, root))
            out.push_back(e.Path.substr(root.size()));
    return out;
}

// Every file below a folder, as paths relative to it.
void FilesBelow(const std::wstring& Folder, const std::wstring& Prefix, std::vector<std::wstring>& Out)
{
    for (const std::wstring& n : ListFolder(Folder)) {
        std::wstring full = JoinPath(Folder, n);
        if (GetFileAttributesW(full.c_str()) & FILE_ATTRIBUTE_DIRECTORY)
            FilesBelow(full, Prefix + n + L"\\", Out);
        else
            Out.push_back(Prefix + n);
    }
}

bool Contains(const std::string& Bytes, const std::wstring& Text)
{
    // The notebook stores its texts in the ANSI code page (or as UTF-16 when they need it).
    std::string ansi(Text.begin(), Text.end());
    std::string wide(reinterpret_cast<const char*>(Text.data()), Text.size() * sizeof(wchar_t));
    return Bytes.find(ansi) != std::string::npos || Bytes.find(wide) != std::string::npos;
}

// Quits through File > Exit and waits for the end; the exit code.
bool QuitProgram(DWORD& Code, std::wstring& Why)
{
    if (!ChooseMenu(L"&File|E&xit")) {
        Why = L"no File > Exit item";
        return false;
    }
    if (!TheRun->App->WaitExit(StartTimeout, Code)) {
        Why = L"the program did not end; windows:\n" + TheRun->App->Describe();
        return false;
    }
    return true;
}

class WholeProgram : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    void SetUp() override
    {
        if (!TheRun || !TheRun->Usable)
            GTEST_SKIP() << (TheRun ? Utf8(TheRun->WhyNot) : "no run");
        // The steps go on after a failed check, but not without the program.
        if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).rfind("Step1", 0) != 0 &&
            (!TheRun->App || !TheRun->App->Running() || !TheRun->Main))
            GTEST_SKIP() << "the program is not running (an earlier step failed)";
    }
    void TearDown() override
    {
        if (HasFailure() && TheRun && TheRun->App && TheRun->App->Running())
            CloseBoxes();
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
    TheRun->Log = JoinPath(TheRun->Install, L"sqa_log.txt");
    TheRun->Notebooks = JoinPath(TheRun->Install, L"notebooks");
    TheRun->Data = JoinPath(TheRun->Install, L"data");
    TheRun->BrowserLog = JoinPath(TheRun->Root, L"browser-calls.txt");
    TheRun->Scenario = JoinPath(TheRun->Root, L"scenario.txt");
    if (!CopyOneFile(BesideTest(TK_TOMEKEEP_EXE), TheRun->Exe)) {
        TheRun->WhyNot = L"Tomekeep.exe could not be copied";
        return;
    }
    CopyOneFile(BesideTest(TK_AIDBRIDGE_DLL), JoinPath(TheRun->Install, L"Aidbridge.dll"));
    // The program's help notebook and its pages, as the build put them beside Tomekeep.exe.
    std::wstring built = BesideTest(TK_TOMEKEEP_EXE);
    built.resize(built.find_last_of(L'\\'));
    if (!CopyOneFile(JoinPath(built, L"TomekeepHelp.tmk"), JoinPath(TheRun->Install, L"TomekeepHelp.tmk")) ||
        !CopyFolder(JoinPath(built, L"help"), JoinPath(TheRun->Install, L"help"))) {
        TheRun->WhyNot = L"the help notebook beside Tomekeep.exe could not be copied";
        return;
    }

    // The prefix's own settings and extension lists are put aside for the run.
    MoveKeyTree(HKEY_CURRENT_USER, ProductKey, std::wstring(ProductKey) + SavedSuffix);
    MoveKeyTree(HKEY_CURRENT_USER, ExtensionsKey, std::wstring(ExtensionsKey) + SavedSuffix);
    MoveKeyTree(HKEY_CURRENT_USER, AidKey, std::wstring(AidKey) + SavedSuffix);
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

    // Aidbridge as the installed extension, mailing to a loopback SMTP server.
    TheRun->Smtp = std::make_unique<SmtpController>();
    if (TheRun->Smtp->Ok())
        TheRun->SmtpPort = TheRun->Smtp->Start("plain");
    SetRegString(HKEY_CURRENT_USER, AidSettingsKey, L"MailServer", L"127.0.0.1");
    DWORD port = static_cast<DWORD>(TheRun->SmtpPort > 0 ? TheRun->SmtpPort : 25);
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, AidSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) ==
        ERROR_SUCCESS) {
        RegSetValueExW(k, L"MailPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
        RegCloseKey(k);
    }
    TheRun->Aid = LoadLibraryW(JoinPath(TheRun->Install, L"Aidbridge.dll").c_str());
    auto aidReg = TheRun->Aid ? reinterpret_cast<TDllEntry>(reinterpret_cast<void*>(
                                    GetProcAddress(TheRun->Aid, "DllRegisterServer")))
                              : nullptr;
    TheRun->AidRegistered = aidReg && SUCCEEDED(aidReg());
    // Loading the library wrote its banner into the installed log: the program's run starts a fresh one.
    DeleteFileW(TheRun->Log.c_str());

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
    if (TheRun->AidRegistered) {
        auto unreg = reinterpret_cast<TDllEntry>(reinterpret_cast<void*>(GetProcAddress(TheRun->Aid, "DllUnregisterServer")));
        if (unreg)
            unreg();
    }
    if (TheRun->Aid)
        FreeLibrary(TheRun->Aid);
    TheRun->Smtp.reset();
    if (!TheRun->Root.empty()) {
        DeleteKeyTree(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + DriverClsid);
        DeleteKeyTree(HKEY_CURRENT_USER, ExtensionsKey);
        DeleteKeyTree(HKEY_CURRENT_USER, ProductKey);
        MoveKeyTree(HKEY_CURRENT_USER, std::wstring(ProductKey) + SavedSuffix, ProductKey);
        MoveKeyTree(HKEY_CURRENT_USER, std::wstring(ExtensionsKey) + SavedSuffix, ExtensionsKey);
        DeleteKeyTree(HKEY_CURRENT_USER, AidKey);
        MoveKeyTree(HKEY_CURRENT_USER, std::wstring(AidKey) + SavedSuffix, AidKey);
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
    startup.push_back(TheRun->AidRegistered ? L"2 Extensions found" : L"1 Extensions found");
    startup.push_back(L"No \\Software\\Veltrix Systems\\Tomekeep extensions currently registered");
    EXPECT_EQ(MissingInOrder(lines, startup), L"") << "start-up line missing or out of order";
    // Each registered extension is listed with its description, then loaded.
    EXPECT_EQ(MissingInOrder(lines, {L"Extensions found", std::wstring(L"(") + DriverClsid + L")"}), L"");
    if (TheRun->AidRegistered) {
        EXPECT_EQ(MissingInOrder(lines, {L"Extensions found", std::wstring(L"Aid Kit(") + AidClsid + L")"}), L"");
        EXPECT_EQ(MissingInOrder(lines, {L"IE4 compatible system", L"Starting Aidbridge", L"Configuration"}), L"")
            << "Aidbridge's banner in the program's log";
    }
    for (const std::wstring& l : lines)
        EXPECT_EQ(l.find(L"Unable to register extension"), std::wstring::npos) << Utf8(l);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].find(L"Tomekeep("), 0u) << "the log begins with the header";

    // The merged menus, as the window and the built-in extensions list them.
    TheRun->HostAnswers = StartsWith(Ask(L"get INotebookHost ViewMgr"), L"ok");
    // Each drop-down opened as a user opens it (the Edit menu's asks the table of
    // contents for its selection, which this build's host does not answer yet).
    std::vector<TMenuEntry> menus = Menus(L"\t&File\t&Edit\t&View\t&Go\t&Section\t&Page\t&Help");
    ASSERT_FALSE(menus.empty());
    std::vector<std::wstring> top = Captions(menus, L"");
    std::vector<std::wstring> file = Captions(menus, L"&File");
    std::vector<std::wstring> view = Captions(menus, L"&View");
    std::vector<std::wstring> go = Captions(menus, L"&Go");
    EXPECT_EQ(view, (std::vector<std::wstring>{L"Table of Contents", L"Read", L"Browse", L"Search", L"-", L"Help"}));
    EXPECT_EQ(go, (std::vector<std::wstring>{L"Turn To Page...", L"&Current Page", L"First Page", L"&Next Page",
                                             L"&Previous Page", L"-", L"Browse To...", L"Browse To Fa&vorite", L"-",
                                             L"Search For", L"-", L"&Forward", L"&Back", L"Stop"}));
    std::vector<std::wstring> help = Captions(menus, L"&Help");
    // The help notebook's pages first, then the menu's own items.
    std::vector<std::wstring> helpWanted = {L"Getting Started", L"Browsing", L"Store and Clip",
                                            L"Sections and Pages", L"Table of Contents", L"Settings",
                                            L"Reporting a Problem", L"-", L"Show Help", L"-"};
    if (TheRun->AidRegistered)
        helpWanted.push_back(L"Report Problem");
    for (const wchar_t* t : {L"-", L"-", L"&About"})
        helpWanted.push_back(t);
    EXPECT_EQ(help, helpWanted);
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
        // The captions with the shortcut texts behind a tab (written "\t" by the driver).
        std::vector<std::wstring> edit = Captions(menus, L"&Edit");
        EXPECT_EQ(edit, (std::vector<std::wstring>{L"&Undo\\tCtrl+Z", L"Cu&t\\tCtrl+X", L"&Copy\\tCtrl+C",
                                                   L"&Paste\\tCtrl+V", L"&Delete\\tDel", L"&Insert New\\tIns",
                                                   L"Edit Title"}));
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

// ---- 1b. The running program's host, member by member, through the driver ----------------------

TEST_F(WholeProgram, Step1HostMembersThroughTheRealHost)
{
    if (!TheRun->HostAnswers)
        GTEST_SKIP() << "this build's host answers no INotebookHost";
    ASSERT_EQ(Value(Ask(L"get INotebookHost ViewMgr")), L"3") << "step 1 ends in the table of contents";
    // Each row: the request and the start of the answer ("ok", "ok <value>" or "err").
    struct Row {
        const wchar_t* Request;
        const wchar_t* Answer;
    };
    const Row rows[] = {
        {L"put INotebookHost ViewMgr\ti:9", L"err"},
        {L"put INotebookHost ViewMgr\ti:-1", L"err"},
        {L"get INotebookHost ViewMgr", L"ok 3"},
        {L"get INotebookHost Valid", L"err"}, // no page view in this mode
        {L"get INotebookHost Empty", L"err"},
        {L"get INotebookHost NotStatic", L"err"},
        {L"get INotebookHost BrowseOffPage", L"err"},
        {L"get INotebookHost CanRestore", L"err"},
        {L"call INotebookHost ClipPage\ti:2\ti:0", L"err"},
        {L"call INotebookHost ClipPage\ti:14\ti:0", L"err"},
        {L"call INotebookHost UpdatePage", L"err"},
        {L"call INotebookHost RemovePage", L"err"},
        {L"get INotebookHost CurrentPageTitle", L"err"},
        {L"call INotebookHost CopySelection", L"ok"},
        {L"get INotebookHost TabViewSelected", L"ok True"},
        {L"get INotebookHost EnableCopy", L"ok False"},
        {L"get INotebookHost TOCIsEditing", L"ok False"},
        {L"get INotebookHost TOCHasSelection", L"ok"},
        {L"get INotebookHost CanPaste", L"ok"},
        {L"get INotebookHost ClipMode", L"ok 0"},
        {L"get INotebookHost RelativePaths", L"ok False"},
        {L"get INotebookHost FileNamed", L"ok"},
        {L"get INotebookHost DocumentPath", L"ok"},
        {L"get INotebookHost CurrentSectionTitle", L"ok"},
        {L"call INotebookHost TOCEditUndo", L"ok"},
        {L"call INotebookHost UpdateStatus", L"ok"},
        {L"get ICache Size", L"ok"},
        {L"get ICache Capacity", L"ok"},
        {L"put ICache Capacity\ti:0", L"err"},
        {L"call ICache Flush\ti:1", L"ok"},
        {L"call ICache Log", L"ok"},
        {L"get ISQA Logging", L"ok"},
        {L"get ISQA UserInfo", L"ok"},
        {L"get ISQA LogFile", L"ok"},
        {L"get ISQA DebugViewVisible", L"ok False"},
        {L"call ISQA CauseException", L"ok"},
        {L"call ISQA CauseOLEException", L"ok"},
        {L"call ISQA LogTime", L"ok"},
        {L"call ISQA Log\ts:host member table\tb:1", L"ok"},
        {L"put INotebookHost ViewMgr\ti:1", L"ok"},
        {L"get INotebookHost ViewMgr", L"ok 1"},
        {L"get INotebookHost TabViewSelected", L"ok False"},
        {L"put INotebookHost ViewMgr\ti:3", L"ok"},
    };
    for (const Row& r : rows) {
        const std::wstring answer = Ask(r.Request);
        EXPECT_TRUE(StartsWith(answer, r.Answer)) << Utf8(r.Request) << " answered " << Utf8(answer);
    }
    EXPECT_TRUE(WaitFor(
        [] {
            for (const std::string& l : ReadLines(TheRun->Log))
                if (l.find("host member table") != std::string::npos)
                    return true;
            return false;
        },
        StepTimeout))
        << "ISQA.Log with force wrote nothing";
    Settle();
}

// ---- 1c. The help notebook: Help > About and a help page --------------------------------------

TEST_F(WholeProgram, Step1HelpAboutAndAHelpPageShowTheirFiles)
{
    for (const std::wstring& l : LogLines())
        EXPECT_EQ(l.find(L"CreateHelp"), std::wstring::npos) << Utf8(l);
    // (The web cache may have loaded a page into a spare view before: the
    // page shown is told by the host, the file by the browser's log.)
    struct TCase {
        const wchar_t* Item;  // under the Help menu
        const wchar_t* Title; // of the page shown
        const wchar_t* File;  // the page's file in the installed help folder
    } cases[] = {{L"&About", L"About Tomekeep", L"about.htm"}, {L"Browsing", L"Browsing the Web", L"browsing.htm"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(Utf8(c.Item));
        const std::wstring file = JoinPath(JoinPath(TheRun->Install, L"help"), c.File);
        ASSERT_TRUE(ChooseMenu(std::wstring(L"&Help|") + c.Item));
        EXPECT_TRUE(WaitFor([&] { return BrowserLogHasPath(file); }, StepTimeout))
            << "the browser was not sent to " << Utf8(file);
        Settle();
        if (TheRun->HostAnswers) {
            EXPECT_EQ(Value(Ask(L"get INotebookHost ViewMgr")), L"2") << "help mode";
            EXPECT_EQ(Value(Ask(L"get INotebookHost CurrentPageTitle")), c.Title);
        }
        EXPECT_TRUE(TheRun->App->Boxes().empty()) << Utf8(TheRun->App->Describe());
    }
    Settle();
    Shot("step1-help.png");
    ASSERT_TRUE(ChooseMenu(L"&View|Table of Contents"));
    Settle();
}

// ---- 2. Browse, Store, Clip ---------------------------------------------------------------------

TEST_F(WholeProgram, Step2BrowseStoreAndClip)
{
    std::wstring why;
    ASSERT_TRUE(BrowseTo(TheRun->FirstPage, why)) << Utf8(why);
    EXPECT_TRUE(WaitFor([] { return BrowserLogHas(TheRun->FirstPage); }, StepTimeout))
        << "the browser was not sent to the page";
    // The frames of the page are navigated by the page itself.
    EXPECT_TRUE(WaitFor([] { return BrowserLogHas(TheRun->Http->Url("/site/body.htm")); }, StepTimeout));
    if (TheRun->HostAnswers) {
        EXPECT_EQ(Value(Ask(L"get INotebookHost ViewMgr")), L"4") << "Browse mode after browsing";
    }
    Settle();
    Shot("step2-browsed.png");
    if (!TheRun->HostAnswers)
        GTEST_SKIP() << "Store and Clip come from the built-in extensions, which this build's host does not connect";

    // Store: the window's own button, which clicks the Page item of group index 10.
    HWND store = FindChild(TheRun->Main, L"Store");
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(store) != FALSE; }, StepTimeout)) << "Store is not offered";
    ClickWindow(store);
    // The capture folder in the data folder: the page and its media.
    std::vector<std::wstring> files;
    bool captured = WaitFor(
        [&] {
            files.clear();
            FilesBelow(TheRun->Data, L"", files);
            int pages = 0, media = 0;
            for (const std::wstring& f : files) {
                std::wstring l = f;
                for (wchar_t& c : l)
                    c = towlower(c);
                pages += l.size() > 4 && (l.substr(l.size() - 4) == L".htm" || l.substr(l.size() - 5) == L".html");
                media += l.size() > 4 && (l.substr(l.size() - 4) == L".gif" || l.substr(l.size() - 4) == L".png");
            }
            return pages >= 1 && media >= 2;
        },
        StepTimeout);
    std::wstring list;
    for (const std::wstring& f : files)
        list += f + L"; ";
    EXPECT_TRUE(captured) << "the capture folder lacks the page or its media: " << Utf8(list);
    EXPECT_GE(TheRun->Http->RequestCount("/site/img/logo.gif") + TheRun->Http->RequestCount("/site/img/photo.png"), 2u);
    Settle();
    Shot("step2-stored.png");

    // Clip a second page into the clippings (Shift's clip mode, which no
    // menu gives from outside: the host's ClipPage with the move mode).
    ASSERT_TRUE(BrowseTo(TheRun->SecondPage, why)) << Utf8(why);
    EXPECT_TRUE(WaitFor([] { return BrowserLogHas(TheRun->SecondPage); }, StepTimeout));
    Settle();
    EXPECT_EQ(Ask(L"call INotebookHost ClipPage\ti:13\ti:2"), L"ok");
    Settle();
    Shot("step2-clipped.png");
}

// ---- 3. Save, quit, start again with the notebook -----------------------------------------------

TEST_F(WholeProgram, Step3SaveQuitAndReopen)
{
    std::vector<std::wstring> before = TurnToPage();
    std::wstring caption = WindowText(TheRun->Main);
    DWORD code = 0;
    std::wstring why;
    ASSERT_TRUE(QuitProgram(code, why)) << Utf8(why);
    EXPECT_EQ(code, 0u);
    TheRun->SavedNotebook = JoinPath(TheRun->Notebooks, L"default.tmk");
    ASSERT_TRUE(FileExists(TheRun->SavedNotebook)) << "the default notebook was not written";
    std::string saved = ReadFileBytes(TheRun->SavedNotebook);
    std::string clips = ReadFileBytes(JoinPath(TheRun->Install, L"TomekeepClip.tmk"));
    if (TheRun->HostAnswers) {
        EXPECT_TRUE(Contains(saved, TheRun->FirstPage)) << "the stored page is in the notebook";
        EXPECT_TRUE(Contains(saved, L"data\\")) << "the stored page points at its capture folder";
        EXPECT_TRUE(Contains(clips, TheRun->SecondPage)) << "the clipped page is in the clippings";
        EXPECT_FALSE(Contains(saved, TheRun->SecondPage)) << "moved into the clippings only";
    }

    DeleteFileW(TheRun->BrowserLog.c_str());
    TheRun->App = std::make_unique<TProgram>();
    ASSERT_TRUE(TheRun->App->Start(TheRun->Exe, L"/SQA_L \"" + TheRun->SavedNotebook + L"\"", ProgramEnvironment(true)));
    TheRun->Main = TheRun->App->WaitTopWindow(MainCaption, StartTimeout);
    ASSERT_NE(TheRun->Main, nullptr) << Utf8(TheRun->App->Describe());
    ASSERT_TRUE(TheRun->Pipe->WaitReady(StepTimeout));
    EXPECT_EQ(WindowText(TheRun->Main), caption) << "the same notebook";
    EXPECT_EQ(TurnToPage(), before) << "the same sections and page titles";
    if (TheRun->HostAnswers) {
        // Go > Turn To Page > the stored page: it comes from its folder.
        std::wstring page;
        for (const std::wstring& e : before)
            if (page.empty() && e.find(L'|') != std::wstring::npos)
                page = e;
        ASSERT_FALSE(page.empty()) << "no page listed";
        std::vector<TMenuEntry> go = Menus(L"\t&Go");
        const TMenuEntry* item = FindItem(go, L"&Go|Turn To Page...|" + page);
        ASSERT_NE(item, nullptr);
        PostMessageW(TheRun->Main, WM_COMMAND, MAKEWPARAM(item->Id, 0), 0);
        EXPECT_TRUE(WaitFor([] { return Value(Ask(L"get INotebookHost ViewMgr")) == L"1"; }, StepTimeout))
            << "Read mode";
        EXPECT_TRUE(WaitFor([] { return BrowserLogHas(TheRun->Data); }, StepTimeout))
            << "the stored page was not shown from the data folder";
        // The same title and update type: the page is still a stored one.
        std::wstring title = Value(Ask(L"get INotebookHost CurrentPageTitle"));
        EXPECT_NE(title.find(L"Framed Site"), std::wstring::npos) << Utf8(title) << " / before: " << Utf8(before.empty() ? L"" : before[0]);
        EXPECT_EQ(Value(Ask(L"get INotebookHost NotStatic")), L"False") << "the page is stored";
    }
    Settle();
    Shot("step3-reopened.png");
}

// ---- 4. A second instance hands over another notebook -------------------------------------------

TEST_F(WholeProgram, Step4SecondInstanceHandsOver)
{
    std::wstring other = JoinPath(TheRun->Notebooks, L"handed over.tmk");
    ASSERT_TRUE(CopyOneFile(TheRun->SavedNotebook, other));
    TProgram second;
    ASSERT_TRUE(second.Start(TheRun->Exe, L"\"" + other + L"\"", ProgramEnvironment(false)));
    DWORD code = 0;
    EXPECT_TRUE(second.WaitExit(StartTimeout, code)) << "the second instance did not end; windows:\n"
                                                     << Utf8(second.Describe());
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(WaitFor([] { return WindowText(TheRun->Main) == L"Quindle Tomekeep: handed over"; }, StepTimeout))
        << "the first instance shows " << Utf8(WindowText(TheRun->Main));
    EXPECT_TRUE(TheRun->App->Running());
    Settle();
    Shot("step4-handed-over.png");
}

// ---- 5. Help > Report Problem ---------------------------------------------------------------------

TEST_F(WholeProgram, Step5ReportProblemMailsTheLog)
{
    if (!TheRun->AidRegistered)
        GTEST_SKIP() << "Aidbridge could not be registered";
    ASSERT_GT(TheRun->SmtpPort, 0) << "no loopback SMTP server (the harness's SMTP controller)";
    ASSERT_TRUE(ChooseMenu(L"&Help|Report Problem"));
    HWND report = WaitBox(L"Enter Bug Report");
    ASSERT_NE(report, nullptr) << Utf8(TheRun->App->Describe());
    Shot("step5-report-form.png");
    ASSERT_TRUE(PressButton(report, L"Submit"));
    ASSERT_EQ(TheRun->Smtp->WaitCount(TheRun->SmtpPort, 1, StepTimeout), 1) << Utf8(TheRun->App->Describe());
    TReceivedMail mail = TheRun->Smtp->Get(TheRun->SmtpPort, 0);
    EXPECT_EQ(mail.Subject, "Tomekeep Bug");
    ASSERT_EQ(mail.Attachments.size(), 1u);
    EXPECT_EQ(mail.Attachments[0].first.rfind("Bug_", 0), 0u) << mail.Attachments[0].first;
    const std::string& log = mail.Attachments[0].second;
    // The log that went holds the lines of both deliverables.
    EXPECT_EQ(log.rfind("Tomekeep(", 0), 0u) << "the program's header first";
    EXPECT_NE(log.find("IE4 compatible system"), std::string::npos);
    EXPECT_NE(log.find("Starting Aidbridge"), std::string::npos) << "the library's banner";
    // The program's log starts afresh.
    EXPECT_TRUE(WaitFor([] { return MissingInOrder(LogLines(), {L"Bug report sent"}).empty(); }, StepTimeout));
    Settle();
    Shot("step5-reported.png");
}

// ---- 6. Quit ---------------------------------------------------------------------------------------

TEST_F(WholeProgram, Step6QuitCleanly)
{
    DWORD code = 0;
    std::wstring why;
    Shot("step6-before-quit.png");
    ASSERT_TRUE(QuitProgram(code, why)) << Utf8(why);
    EXPECT_EQ(code, 0u);
    for (const std::wstring& l : LogLines()) {
        EXPECT_EQ(l.find(L"Exception occured"), std::wstring::npos) << Utf8(l);
        EXPECT_EQ(l.find(L"active sinks"), std::wstring::npos) << Utf8(l);
        EXPECT_EQ(l.find(L"Source still active"), std::wstring::npos) << Utf8(l);
    }
    EXPECT_EQ(TheRun->Pipe->Ask(L"menus", 2000), L"no pipe") << "the driver extension was let go";
}

} // namespace
