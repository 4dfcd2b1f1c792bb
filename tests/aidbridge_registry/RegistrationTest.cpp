// Registering the library in the test prefix: the class keys, the type
// library and the value under the company's extensions key; registering twice;
// the host finding the library through the registry and loading it;
// unregistering, with and without the value and the key.
#include "AidFixture.h"
#include "foundation/SQATrace.h"

#include <gtest/gtest.h>

namespace {

using TRegister = HRESULT(WINAPI*)();

TRegister Export(HMODULE Lib, const char* Name)
{
    return reinterpret_cast<TRegister>(reinterpret_cast<void (*)()>(GetProcAddress(Lib, Name)));
}

const std::wstring ClassKey = std::wstring(L"CLSID\\") + AidClassID;
const wchar_t* const ProgID = L"ExtensionLib.ExtensionServer";
const wchar_t* const TypeLibKey = L"TypeLib\\{DB2EDCA1-EC2E-11D1-9585-004005319407}";

} // namespace

TEST(AidbridgeRegistration, KeysWrittenTwiceOnceAndRemoved)
{
    TComApartment com;
    TraceSandbox trace;
    RegistrySandbox registry;
    ASSERT_TRUE(registry.Ok());
    HMODULE lib = LoadAidbridge();
    ASSERT_TRUE(lib);
    TRegister reg = Export(lib, "DllRegisterServer");
    TRegister unreg = Export(lib, "DllUnregisterServer");
    ASSERT_TRUE(reg && unreg);

    // No extensions key at all: nothing to delete, success.
    ASSERT_FALSE(RegKeyExists(HKEY_CURRENT_USER, ExtensionsKey));
    EXPECT_EQ(S_OK, unreg());

    ASSERT_EQ(S_OK, reg());
    EXPECT_EQ(L"ExtensionServerObject", RegString(HKEY_CLASSES_ROOT, ClassKey, L""));
    EXPECT_EQ(AidbridgePath(), RegString(HKEY_CLASSES_ROOT, ClassKey + L"\\InprocServer32", L""));
    bool found = true;
    RegString(HKEY_CLASSES_ROOT, ClassKey + L"\\InprocServer32", L"ThreadingModel", &found);
    EXPECT_FALSE(found); // no threading-model value
    EXPECT_EQ(ProgID, RegString(HKEY_CLASSES_ROOT, ClassKey + L"\\ProgID", L""));
    EXPECT_EQ(L"{DB2EDCA1-EC2E-11D1-9585-004005319407}", RegString(HKEY_CLASSES_ROOT, ClassKey + L"\\TypeLib", L""));
    EXPECT_EQ(L"1.0", RegString(HKEY_CLASSES_ROOT, ClassKey + L"\\Version", L""));
    EXPECT_EQ(L"ExtensionServerObject", RegString(HKEY_CLASSES_ROOT, ProgID, L""));
    EXPECT_EQ(AidClassID, RegString(HKEY_CLASSES_ROOT, std::wstring(ProgID) + L"\\Clsid", L""));
    EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, TypeLibKey));
    EXPECT_EQ(L"Aid Kit", RegString(HKEY_CURRENT_USER, ExtensionsKey, AidClassID));

    // Twice: the value is overwritten, not repeated.
    ASSERT_EQ(S_OK, reg());
    EXPECT_EQ(1, RegValueCount(HKEY_CURRENT_USER, ExtensionsKey));

    // The host finds it in the registry, logs it and loads it in-process.
    SQALoggingOn();
    {
        TAidHostForm* form = new TAidHostForm();
        form->Create(nullptr);
        form->StartUp();
        EXPECT_NE(nullptr, form->HelpItem(L"Report Problem"));
        form->Shutdown();
        delete form;
    }
    SQALoggingOff();
    std::wstring log;
    {
        std::string bytes = ReadFileBytes(trace.LogFile());
        log.assign(bytes.begin(), bytes.end());
    }
    EXPECT_NE(std::wstring::npos, log.find(std::wstring(L"Aid Kit(") + AidClassID + L")"))
        << std::string(log.begin(), log.end());

    EXPECT_EQ(S_OK, unreg());
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, ClassKey));
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, ProgID));
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, TypeLibKey));
    EXPECT_EQ(0, RegValueCount(HKEY_CURRENT_USER, ExtensionsKey));

    // The key is there but the value is not: the class keys go, the result is a failure.
    EXPECT_EQ(E_FAIL, unreg());
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, ClassKey));
}
