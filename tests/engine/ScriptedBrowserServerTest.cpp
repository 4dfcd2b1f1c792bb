// The scripted browser's in-process server as a whole-program run uses it:
// registered in the test prefix under the browser classes, created through COM,
// playing the scenario file its environment names, logging the calls it gets,
// and unregistered again, the former servers back in place. Also the scenario
// file's statements and errors, and what the scripted control plays as real
// controls do (normalised addresses, replaced and stopped navigations, nested
// framesets).
#include "support/ScriptedBrowserHarness.h"

#include "classlib/SysUtils.h"

#include <exdispid.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

using Strings = std::vector<std::wstring>;

std::wstring ServerValue(const CLSID& Class)
{
    wchar_t text[64] = {};
    StringFromGUID2(Class, text, 64);
    std::wstring key = std::wstring(L"CLSID\\") + text + L"\\InprocServer32";
    wchar_t value[1024] = {};
    DWORD size = sizeof(value);
    // RRF_NOEXPAND leaves variables such as %SystemRoot% as they are stored, so the former value
    // is compared literally. The size goes in as bytes, not characters.
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                     nullptr, value, &size) != ERROR_SUCCESS)
        return L"<none>";
    return value;
}

void WriteUtf8(const std::wstring& Path, const std::string& Text)
{
    // Binary mode writes the line ends exactly as the test spells them, so both \n and \r\n files
    // can be made. The stream closes on return, so the text is on disk before a scenario is
    // loaded.
    std::ofstream f(Path.c_str(), std::ios::binary);
    f << Text;
}

std::string ReadAll(const std::wstring& Path)
{
    // Binary again, because the log is searched for lines ending in \r\n. A file that cannot be
    // opened reads as an empty string, which then fails those searches.
    std::ifstream f(Path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The caller owns the string in the result and must release it with VariantClear.
VARIANT Bstr(const wchar_t* S)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(S);
    return v;
}

HRESULT Navigate2(IWebBrowser2* B, const wchar_t* URL)
{
    // The four optional arguments are passed as VT_EMPTY, which is why the logged call ends in
    // ",,,,". They hold nothing, so only the address is cleared.
    VARIANT url = Bstr(URL), none;
    VariantInit(&none);
    HRESULT hr = B->Navigate2(&url, &none, &none, &none, &none);
    VariantClear(&url);
    return hr;
}

// Name picks the title, otherwise the address. Failure and a null string both give an empty
// result, so a polling caller simply sees no match yet.
std::wstring Location(IWebBrowser2* B, bool Name)
{
    BSTR s = nullptr;
    if (FAILED(Name ? B->get_LocationName(&s) : B->get_LocationURL(&s)) || !s)
        return {};
    std::wstring r(s, SysStringLen(s));
    SysFreeString(s);
    return r;
}

// Runs the thread's messages until Done or the time is up.
bool PumpUntil(const std::function<bool()>& Done, DWORD TimeoutMs)
{
    DWORD start = GetTickCount();
    while (!Done()) {
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // it gives 32 ms. Done is tested first, so a condition that already holds succeeds even
        // with a timeout of 0.
        if (GetTickCount() - start > TimeoutMs)
            return false;
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        // Sleeps until a message comes, but for 5 ms at most, so Done is still polled when the
        // queue stays quiet.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
}

} // namespace

TEST(ScriptedBrowserServer, RegisteredInThePrefixItPlaysItsScenarioThroughCOM)
{
    TBrowserClassLock classes;
    // SUCCEEDED rather than S_OK, since a thread that already has OLE initialised gets S_FALSE.
    // Either result needs the OleUninitialize at the end.
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    // The process id keeps test programs running at the same time out of each other's folder.
    const std::wstring dir = TestProgramFolder() + L"scripted_server_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring scenario = dir + L"scenario.txt", log = dir + L"calls.log";
    // A log left behind under a reused process id could satisfy the searches below without any
    // call being made.
    DeleteFileW(log.c_str());
    // HOST is in capitals on purpose: the navigation below uses the lower-case host and must still
    // find the title. The delay is in milliseconds, the failure a hexadecimal HRESULT.
    WriteUtf8(scenario, "# pages of the run\n"
                        "page http://HOST/Titled.htm A titled page\n"
                        "frame left http://host/left.htm\n"
                        "page http://host/left.htm\n"
                        "fail http://host/broken.htm 800C0005\n"
                        "delay http://host/slow.htm 300\n");
    // Both variables are set before the DLL is loaded, so they are in place whenever the server
    // reads them.
    SetEnvironmentVariableW(L"TOMEKEEP_SCRIPTED_SCENARIO", scenario.c_str());
    SetEnvironmentVariableW(L"TOMEKEEP_SCRIPTED_LOG", log.c_str());

    const std::wstring file = TestProgramFolder() + L"ScriptedBrowser.dll";
    HMODULE dll = LoadLibraryW(file.c_str());
    ASSERT_NE(dll, nullptr);
    using TEntry = HRESULT(STDAPICALLTYPE*)();
    auto reg = reinterpret_cast<TEntry>(reinterpret_cast<void*>(GetProcAddress(dll, "DllRegisterServer")));
    auto unreg = reinterpret_cast<TEntry>(reinterpret_cast<void*>(GetProcAddress(dll, "DllUnregisterServer")));
    ASSERT_TRUE(reg && unreg);
    // The registered value is compared with the path Windows reports for the loaded module, which
    // need not be spelled like the one passed to LoadLibraryW.
    wchar_t loaded[MAX_PATH * 2] = {};
    GetModuleFileNameW(dll, loaded, MAX_PATH * 2);
    // Must be read before the first registration, as these are the values that unregistering has
    // to bring back.
    const std::wstring formerIE4 = ServerValue(CLSID_WebBrowserIE4), formerIE3 = ServerValue(CLSID_WebBrowserIE3);

    ASSERT_EQ(reg(), S_OK);
    // By now the scripted DLL is itself the registered server. If the second call saved that as
    // the former one, unregistering would restore the scripted DLL and the comparisons at the end
    // would fail.
    EXPECT_EQ(reg(), S_OK) << "registering twice keeps the former server";
    EXPECT_EQ(ServerValue(CLSID_WebBrowserIE4), loaded);
    EXPECT_EQ(ServerValue(CLSID_WebBrowserIE3), loaded);

    {
        IWebBrowser2* b = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_WebBrowserIE4, nullptr, CLSCTX_INPROC_SERVER, IID_IWebBrowser2,
                                   reinterpret_cast<void**>(&b)),
                  S_OK);
        // The scenario's failure: this browser is the scripted one.
        EXPECT_EQ(Navigate2(b, L"http://host/broken.htm"), static_cast<HRESULT>(0x800C0005));
        // The scenario has no page of this spelling, yet the call succeeds: an unlisted address is
        // not an error. The title awaited below belongs to the next address.
        EXPECT_EQ(Navigate2(b, L"http://host/titled.htm"), S_OK);
        EXPECT_EQ(Navigate2(b, L"http://host/Titled.htm"), S_OK); // the address as the scenario has it
        EXPECT_TRUE(PumpUntil([&] { return Location(b, true) == L"A titled page"; }, 5000));
        EXPECT_EQ(Location(b, false), L"http://host/Titled.htm");
        // A delayed page arrives later, from the message loop.
        EXPECT_EQ(Navigate2(b, L"http://host/slow.htm"), S_OK);
        DWORD start = GetTickCount();
        EXPECT_TRUE(PumpUntil([&] { return Location(b, false) == L"http://host/slow.htm"; }, 5000));
        // The page is delayed by 300 ms; 250 leaves room for the coarse tick count and for the
        // clock being started after the call returned.
        EXPECT_GE(GetTickCount() - start, 250u);
        b->Release();

        IWebBrowser* old = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_WebBrowserIE3, nullptr, CLSCTX_INPROC_SERVER, IID_IWebBrowser,
                                   reinterpret_cast<void**>(&old)),
                  S_OK);
        IWebBrowser2* none = nullptr;
        // The older class must offer IWebBrowser without IWebBrowser2. The failed query hands out
        // no reference, so there is nothing to release.
        EXPECT_EQ(old->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
        old->Release();
    }

    const std::string calls = ReadAll(log);
    EXPECT_NE(calls.find("1 Navigate2(http://host/broken.htm,,,,)\r\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("1 Navigate2(http://host/slow.htm,,,,)\r\n"), std::string::npos) << calls;

    // The entry point lies in the DLL, so this has to come before FreeLibrary.
    EXPECT_EQ(unreg(), S_OK);
    EXPECT_EQ(ServerValue(CLSID_WebBrowserIE4), formerIE4);
    EXPECT_EQ(ServerValue(CLSID_WebBrowserIE3), formerIE3);
    // A null value removes the variable, so later tests in this process do not inherit the
    // scenario or the log.
    SetEnvironmentVariableW(L"TOMEKEEP_SCRIPTED_SCENARIO", nullptr);
    SetEnvironmentVariableW(L"TOMEKEEP_SCRIPTED_LOG", nullptr);
    FreeLibrary(dll);
    // FreeLibrary gives up the test's own reference; this asks COM to unload servers it no longer
    // needs, while COM is still initialised.
    CoFreeUnusedLibraries();
    OleUninitialize();
    // RemoveDirectoryW takes only an empty folder, so the files go first.
    DeleteFileW(scenario.c_str());
    DeleteFileW(log.c_str());
    RemoveDirectoryW(dir.c_str());
}

TEST(ScriptedBrowserScenario, StatementsAndTheirErrors)
{
    const std::wstring dir = TestProgramFolder() + L"scripted_scenario_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring file = dir + L"s.txt";
    // The options are shared by the whole process, so they are reset here and again at the end to
    // keep tests independent.
    ResetScriptedOptions();
    // Covers what a file may contain: a Windows path, extra spaces before a title, UTF-8 bytes, a
    // blank line, CRLF ends, and a failure with no code, which comes out as E_FAIL.
    WriteUtf8(file, "page C:\\Notes\\Page.htm  Notes \xc3\xa9t\xc3\xa9\r\n"
                    "frame top http://Host/a.htm\r\n"
                    "frame bottom http://host\r\n"
                    "\r\n"
                    "fail http://host/x.htm\r\n"
                    "cancel about:Cancelled\r\n");
    std::wstring error;
    ASSERT_TRUE(LoadScriptedScenario(file, error)) << ToAnsi(error);
    const TScriptedOptions& o = ScriptedOptions();
    // Pages are keyed by normalised address, so the Windows path is looked up as a file URL.
    // Counting first matters because at() throws on a missing key.
    ASSERT_EQ(o.Pages.count(L"file:///C:/Notes/Page.htm"), 1u);
    const TScriptedPage& p = o.Pages.at(L"file:///C:/Notes/Page.htm");
    EXPECT_EQ(p.Title, L"Notes \u00e9t\u00e9");
    ASSERT_EQ(p.Frames.size(), 2u);
    EXPECT_EQ(p.Frames[0].Name, L"top");
    EXPECT_EQ(p.Frames[0].URL, L"http://host/a.htm");
    EXPECT_EQ(p.Frames[1].URL, L"http://host/");
    EXPECT_EQ(o.Failures.at(L"http://host/x.htm"), E_FAIL);
    EXPECT_EQ(o.CancelURL, L"about:Cancelled");

    struct {
        const char* Text;
        const wchar_t* Error;
    } bad[] = {
        {"frame left http://host/a.htm\n", L"(1): a frame before any page"},
        {"page http://host/\nframe left\n", L"(2): a frame needs a name and an address"},
        {"fail http://host/ 0\n", L"(1): a failure must be a failing result"},
        {"delay http://host/ soon\n", L"(1): a delay needs milliseconds"},
        {"open http://host/\n", L"(1): unknown statement"},
        {"page\n", L"(1): an address is missing"},
    };
    // The first case runs after a good load that did define a page, so "before any page" must be
    // judged within the file being read, not by pages kept from an earlier load.
    for (const auto& c : bad) {
        WriteUtf8(file, c.Text);
        EXPECT_FALSE(LoadScriptedScenario(file, error)) << c.Text;
        EXPECT_EQ(error, file + c.Error) << c.Text;
    }
    EXPECT_FALSE(LoadScriptedScenario(dir + L"none.txt", error));
    ResetScriptedOptions();
    DeleteFileW(file.c_str());
    RemoveDirectoryW(dir.c_str());
}

TEST(ScriptedBrowserAddresses, ComeBackAsTheControlWritesThem)
{
    // Scheme and host become lower case while the path keeps its case, and a bare host gains a
    // slash. In a plain file path, # is part of the name and becomes %23, but the %20 already in a
    // file URL is not escaped again to %2520.
    struct {
        const wchar_t* Given;
        const wchar_t* Reported;
    } cases[] = {
        {L"C:\\Program Files\\Tomekeep\\blank.htm", L"file:///C:/Program%20Files/Tomekeep/blank.htm"},
        {L"c:/notes/a#b.htm", L"file:///c:/notes/a%23b.htm"},
        {L"\\\\server\\share\\x.htm", L"file://server/share/x.htm"},
        {L"HTTP://WWW.Example.COM", L"http://www.example.com/"},
        {L"http://host?q=1", L"http://host/?q=1"},
        {L"http://Host/Path/Page.HTM", L"http://host/Path/Page.HTM"},
        {L"about:blank", L"about:blank"},
        {L"file:///C:/A%20B/x.htm", L"file:///C:/A%20B/x.htm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScriptedNormalizedAddress(c.Given), c.Reported) << c.Given;
}

namespace {

class ScriptedControlTest : public TWebViewHarness {};

} // namespace

// What the scripted control plays as the real ones do, seen through a view.
TEST_F(ScriptedControlTest, ASecondNavigationReplacesTheFirstAndStopEndsOne)
{
    TWebView* v = ReadyView(true);
    TScriptedBrowser* b = Browser(v);
    // The events' pointer is not the one the view holds; the view knows its
    // browser by its IUnknown (it became ready above, through those events).
    IDispatch* held = v->GetControlInterface();
    EXPECT_NE(held, b->Disp());
    // GetControlInterface returns a counted reference, which the test has to give back.
    held->Release();
    EXPECT_TRUE(v->IsReady());
    // Two navigations of the control itself (as a page's script makes them): the
    // first never arrives.
    VARIANT a = Bstr(L"http://host/a.htm"), c = Bstr(L"http://host/c.htm"), none;
    VariantInit(&none);
    b->Navigate2(&a, &none, &none, &none, &none);
    b->Navigate2(&c, &none, &none, &none, &none);
    VariantClear(&a);
    VariantClear(&c);
    // Both navigations were made before anything was played, so one pending step shows that the
    // second dropped the first instead of queueing behind it.
    EXPECT_EQ(b->PendingSteps(), 1u);
    b->Play();
    EXPECT_EQ(b->LocationURL, L"http://host/c.htm");
    EXPECT_EQ(v->Browsing(), cbsIdle);
    TakeEvents();

    // Stop while a navigation runs: it ends with its download.
    VARIANT d = Bstr(L"http://host/d.htm");
    b->Navigate2(&d, &none, &none, &none, &none);
    VariantClear(&d);
    // Throws away the events of the navigation's start, so the comparison below sees just what
    // Stop and the playing after it produce.
    TakeEvents();
    b->Stop();
    b->Play();
    EXPECT_EQ(TakeEvents(), Strings{L"dlend"});
    // The stopped navigation leaves the address of the last page that arrived.
    EXPECT_EQ(b->LocationURL, L"http://host/c.htm");
    EXPECT_FALSE(b->Busy);
}

TEST_F(ScriptedControlTest, NestedFramesetsLoadTheirFramesInBothGenerations)
{
    // These entries bypass the scenario reader, so the keys are written already normalised, with a
    // lower-case host and a full path.
    ScriptedOptions().Pages[L"http://host/outer.htm"] =
        TScriptedPage{L"Outer", {{L"menu", L"http://host/menu.htm"}, {L"body", L"http://host/inner.htm"}}};
    ScriptedOptions().Pages[L"http://host/inner.htm"] =
        TScriptedPage{L"Inner", {{L"text", L"http://host/text.htm"}, {L"notes", L"http://host/notes.htm"}}};
    for (bool ie4 : {true, false}) {
        SCOPED_TRACE(ie4 ? "IE4" : "IE3");
        TWebView* v = ReadyView(ie4);
        TScriptedBrowser* b = Browser(v);
        v->Navigate(L"http://host/outer.htm");
        b->Play();
        TScriptedBrowser* body = b->FindFrame(L"body");
        ASSERT_NE(body, nullptr);
        // Searched from the top browser although the frame belongs to the inner frameset, so the
        // lookup has to descend through "body".
        TScriptedBrowser* text = b->FindFrame(L"text");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->ParentBrowser(), body) << "the inner frameset's frame lives in the frame";
        EXPECT_EQ(text->LocationURL, L"http://host/text.htm");
        EXPECT_EQ(b->FindFrame(L"notes")->LocationURL, L"http://host/notes.htm");
        EXPECT_EQ(v->Browsing(), cbsIdle);
        // The view saw every frame begin: they are in its record.
        TFrameRec* root = v->GetBrowseRecord();
        // Names from both levels are looked up from the root record, so the inner frameset's
        // frames must have been recorded beneath it too.
        for (const wchar_t* name : {L"menu", L"body", L"text", L"notes"})
            EXPECT_NE(root->FindFrameByName(name), nullptr) << name;
        FreeView(v);
    }
}
