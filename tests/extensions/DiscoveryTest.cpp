// Extensions found in the registry: HKEY_CURRENT_USER redirected to a scratch
// key; value names as braced class identifiers, ProgIDs and names that are
// neither; the same class under both keys; a library registered in the
// redirected hive's classes and loaded in-process.
#include "ExtensionFixture.h"
#include "classlib/SysUtils.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::wstring>;

// {3C5E9A70-8B21-4F6D-A0E4-1B7C2D9E5F63}
const CLSID CLSID_StandIn = {0x3c5e9a70, 0x8b21, 0x4f6d, {0xa0, 0xe4, 0x1b, 0x7c, 0x2d, 0x9e, 0x5f, 0x63}};
// The class of the test library (tests/support/testextension).
const wchar_t* const TestLibraryClass = L"{6F0B8C31-2E57-4A8D-9C3E-5D1A7B2E9F41}";

std::wstring GuidText(const GUID& G)
{
    wchar_t s[40];
    StringFromGUID2(G, s, 40);
    return s;
}

void SetString(const std::wstring& Key, const std::wstring& Name, const std::wstring& Data)
{
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, Key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                                             nullptr));
    RegSetValueExW(k, Name.empty() ? nullptr : Name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(Data.c_str()),
                   static_cast<DWORD>((Data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
}

// HKEY_CURRENT_USER of this process redirected to a scratch key of the test
// prefix, removed again at the end.
class TRegistrySandbox {
public:
    TRegistrySandbox()
    {
        FPath = L"Software\\TomekeepTests\\Scratch" + std::to_wstring(GetCurrentProcessId());
        RegCreateKeyExW(HKEY_CURRENT_USER, FPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &FKey, nullptr);
        Ok = FKey && RegOverridePredefKey(HKEY_CURRENT_USER, FKey) == ERROR_SUCCESS;
    }
    ~TRegistrySandbox()
    {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        if (FKey)
            RegCloseKey(FKey);
        RegDeleteTreeW(HKEY_CURRENT_USER, FPath.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, FPath.c_str());
    }
    TRegistrySandbox(const TRegistrySandbox&) = delete;
    TRegistrySandbox& operator=(const TRegistrySandbox&) = delete;
    bool Ok = false;

private:
    std::wstring FPath;
    HKEY FKey = nullptr;
};

// True under Wine (its ntdll exports wine_get_version).
bool UnderWine()
{
    HMODULE nt = GetModuleHandleW(L"ntdll.dll");
    return nt && GetProcAddress(nt, "wine_get_version");
}

void SetStringIn(HKEY Root, const std::wstring& Key, const std::wstring& Name, const std::wstring& Data)
{
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(Root, Key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr));
    RegSetValueExW(k, Name.empty() ? nullptr : Name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(Data.c_str()),
                   static_cast<DWORD>((Data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
}

// Class registrations (ProgIDs, library classes) for the user: in
// HKEY_CURRENT_USER\Software\Classes, which COM reads from the user's own hive
// (not from a redirected key), so they are made before the redirection and
// removed after it. Wine's COM does not read the user's classes at all: under
// Wine (only ever a private test prefix here) they also go to the prefix's
// HKEY_CLASSES_ROOT.
class TClassKeys {
public:
    TClassKeys() = default;
    ~TClassKeys()
    {
        for (const auto& k : FKeys) {
            RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + k).c_str());
            RegDeleteKeyW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + k).c_str());
            if (UnderWine()) {
                RegDeleteTreeW(HKEY_CLASSES_ROOT, k.c_str());
                RegDeleteKeyW(HKEY_CLASSES_ROOT, k.c_str());
            }
        }
    }
    TClassKeys(const TClassKeys&) = delete;
    TClassKeys& operator=(const TClassKeys&) = delete;
    // Top: the key below Classes to remove at the end; Sub: below it.
    void Set(const std::wstring& Top, const std::wstring& Sub, const std::wstring& Name, const std::wstring& Data)
    {
        if (std::find(FKeys.begin(), FKeys.end(), Top) == FKeys.end())
            FKeys.push_back(Top);
        SetStringIn(HKEY_CURRENT_USER, L"Software\\Classes\\" + Top + Sub, Name, Data);
        if (UnderWine())
            SetStringIn(HKEY_CLASSES_ROOT, Top + Sub, Name, Data);
    }

private:
    std::vector<std::wstring> FKeys;
};

TStandInConfig RegisteredConfig()
{
    TStandInConfig c;
    c.Name = L"R";
    c.Items = {{L"Help", L"", L"&Help", 254, maParent}, {L"Registered", L"Help", L"Registered", 100, maMerge}};
    return c;
}

// The stand-in class, created by COM through a class object of this process.
class TClassObject {
public:
    TClassObject()
        : FFactory(CLSID_StandIn,
                   [] {
                       auto* e = new TStandInExtension();
                       e->Config = RegisteredConfig();
                       return e;
                   },
                   ciMultiInstance)
    {
        CoRegisterClassObject(CLSID_StandIn, static_cast<IClassFactory*>(&FFactory), CLSCTX_INPROC_SERVER,
                              REGCLS_MULTIPLEUSE, &FCookie);
    }
    ~TClassObject() { CoRevokeClassObject(FCookie); }
    TClassObject(const TClassObject&) = delete;
    TClassObject& operator=(const TClassObject&) = delete;

private:
    TComObjectFactory FFactory;
    DWORD FCookie = 0;
};

const wchar_t* const CompanyExtensions = L"Software\\Veltrix Systems\\Extensions";
const wchar_t* const ProductExtensions = L"Software\\Veltrix Systems\\Tomekeep\\Extensions";

TTestHostForm* NewHostForm()
{
    auto* f = VNew<TTestHostForm>(nullptr);
    f->BuildMenus({{L"HelpMenu", L"", L"&Help", 254}, {L"mi_About", L"HelpMenu", L"About", 200}});
    return f;
}

} // namespace

TEST(Discovery, ClassIdsProgIdsAndNamesThatAreNeither)
{
    TraceSandbox trace;
    TComScope com;
    TClassKeys classes;
    classes.Set(L"TomekeepTests.StandIn", L"\\CLSID", L"", GuidText(CLSID_StandIn));
    TRegistrySandbox reg;
    ASSERT_TRUE(reg.Ok);
    TClassObject cls;
    SetString(CompanyExtensions, GuidText(CLSID_StandIn), L"Stand-in by class id");
    SetString(CompanyExtensions, L"TomekeepTests.StandIn", L"Stand-in by ProgID");
    SetString(CompanyExtensions, L"not a class", L"Broken");
    SetString(ProductExtensions, GuidText(CLSID_StandIn), L"The same class again");

    SQALoggingOn();
    TTestHostForm* form = NewHostForm();
    form->StartUp();
    SQALoggingOff();
    // Three connections, each with its sink and its item; the broken name is
    // logged and skipped.
    EXPECT_EQ(3, form->Host()->Sinks()->Count());
    EXPECT_EQ((Strings{L"Registered (100)", L"Registered (100)", L"Registered (100)", L"About (200)"}),
              Layout(form->Items[L"HelpMenu"]));
    EXPECT_EQ(3, TStandInExtension::Alive);
    const std::wstring text = trace.ReadLog();
    // The count at the current level, each extension's line one level deeper.
    const std::wstring framed = L"\r\n" + text;
    EXPECT_NE(std::wstring::npos, framed.find(L"\r\n3 Extensions found\r\n ")) << testing::PrintToString(text);
    for (const std::wstring& line : {L"Stand-in by class id(" + GuidText(CLSID_StandIn) + L")",
                                     std::wstring(L"Stand-in by ProgID(TomekeepTests.StandIn)"),
                                     std::wstring(L"Broken(not a class)"),
                                     L"The same class again(" + GuidText(CLSID_StandIn) + L")"})
        EXPECT_NE(std::wstring::npos, framed.find(L"\r\n " + line + L"\r\n")) << testing::PrintToString(line);
    EXPECT_NE(std::wstring::npos, text.find(L"Unable to register extension not a class"));
    EXPECT_NE(std::wstring::npos, framed.find(L"\r\n1 Extensions found\r\n "));
    // Extensions from the registry end with their last reference at shut-down.
    form->Shutdown();
    EXPECT_EQ(0, TStandInExtension::Alive);
    EXPECT_EQ((Strings{L"About (200)"}), Layout(form->Items[L"HelpMenu"]));
    delete form;
}

TEST(Discovery, MissingKeysAndNoMainMenu)
{
    TraceSandbox trace;
    TComScope com;
    TRegistrySandbox reg;
    ASSERT_TRUE(reg.Ok);
    TClassObject cls;
    // Only the product key exists; the host registers no "Main".
    SetString(ProductExtensions, GuidText(CLSID_StandIn), L"Stand-in");
    SQALoggingOn();
    TTestHostForm* form = NewHostForm();
    form->RegisterMain = false;
    form->StartUp();
    SQALoggingOff();
    EXPECT_NE(std::wstring::npos,
              trace.ReadLog().find(L"No \\Software\\Veltrix Systems extensions currently registered"));
    // Created, given no sink, released at once.
    EXPECT_EQ(0, form->Host()->Sinks()->Count());
    EXPECT_EQ(0, TStandInExtension::Alive);
    form->Shutdown();
    delete form;
}

TEST(Discovery, LibraryRegisteredInTheHiveLoadsInProcess)
{
    TraceSandbox trace;
    TComScope com;
    const std::wstring dll = TestProgramFolder() + L"TomekeepTestExtension.dll";
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(dll.c_str())) << "test library missing";
    TClassKeys classes;
    const std::wstring cls = std::wstring(L"CLSID\\") + TestLibraryClass;
    classes.Set(cls, L"", L"", L"Tomekeep test extension");
    classes.Set(cls, L"\\InprocServer32", L"", dll);
    classes.Set(cls, L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    classes.Set(cls, L"\\ProgID", L"", L"TomekeepTests.Library");
    classes.Set(L"TomekeepTests.Library", L"\\CLSID", L"", TestLibraryClass);
    TRegistrySandbox reg;
    ASSERT_TRUE(reg.Ok);
    SetString(ProductExtensions, L"TomekeepTests.Library", L"Test library by ProgID");

    TClickLog log;
    TTestHostForm* form = NewHostForm();
    form->Log = &log;
    form->Items[L"HelpMenu"]->OnClick = [&](TObject*) { log.push_back(L"Host.HelpMenu"); };
    form->StartUp();
    const std::wstring text = trace.ReadLog();
    ASSERT_EQ(1, form->Host()->Sinks()->Count()) << std::string(text.begin(), text.end());
    TMenuItem* help = form->Items[L"HelpMenu"];
    EXPECT_EQ((Strings{L"Test Extension (100)", L"About (200)"}), Layout(help));
    // The library's handler runs and its change comes back to the proxy.
    help->Items(0)->Click();
    EXPECT_EQ((Strings{L"Test Extension (1) (100)", L"About (200)"}), Layout(help));
    help->Items(0)->Click();
    EXPECT_EQ(L"Test Extension (2)", help->Items(0)->Caption());
    // The take-over of Help: the host's handler first.
    help->Click();
    EXPECT_EQ((Strings{L"Host.HelpMenu"}), log);
    form->Shutdown();
    EXPECT_EQ((Strings{L"About (200)"}), Layout(help));
    log.clear();
    help->Click();
    EXPECT_EQ((Strings{L"Host.HelpMenu"}), log);
    delete form;
    CoFreeUnusedLibraries();
}
