// The settings store on the registry, the property binding and the program's
// settings. HKEY_CURRENT_USER (and, for the AboutURLs value, HKEY_LOCAL_MACHINE)
// is redirected to a scratch key for the test process and removed afterwards,
// so no test reads or writes the user's real settings.
#include "foundation/Globals.h"
#include "foundation/container.h"

#include "support/RegistryRedirect.h"
#include "support/TraceSandbox.h"
#include "classlib/PropInfo.h"
#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

using testing::HasSubstr;

namespace {

// Runs the callable and turns a raised Exception into its message, so a test can compare the text.
// The marker returned otherwise differs from an empty message, so "raised with no text" and "did
// not raise" stay apart. The exception's type is lost here; tests that care about it repeat the
// call under EXPECT_THROW.
template <class F> std::wstring RaisedMessage(F&& Call)
{
    try {
        Call();
    } catch (const Exception& E) {
        return E.Message;
    }
    return L"<nothing raised>";
}

// GoogleTest prints a wide string as an escaped literal: a quote comes out as backslash and quote.
// That is why the log checks below look for \" around a name and not for a bare quote.
std::string Narrow(const std::wstring& S) { return testing::PrintToString(S); }

// The path Load and Save use for version 1.00: the product key, then Settings, then "Rev" and the
// version. It has no leading backslash, unlike what GetProductKey returns, because the Win32 calls
// take it relative to the root key.
const wchar_t* const RevKey = L"Software\\Veltrix Systems\\Tomekeep\\Settings\\Rev1.00";
const wchar_t* const SettingsKey = L"Software\\Veltrix Systems\\Tomekeep\\Settings";

// The redirected HKEY_CURRENT_USER: values to set up and look at.
void PutDword(const std::wstring& Key, const std::wstring& Name, DWORD V)
{
    // The tests rely on this call creating a missing key path. A failed ASSERT in a helper returns
    // from the helper alone, so the failure is recorded but the calling test goes on.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, Key.c_str(), Name.c_str(), REG_DWORD, &V, sizeof V), ERROR_SUCCESS);
}

void PutString(const std::wstring& Key, const std::wstring& Name, const std::wstring& S, DWORD Type = REG_SZ)
{
    // The size is in bytes and counts the terminator: L"4" is stored as 4 bytes. Type changes the
    // label on those bytes and not the bytes, which lets a test store text as REG_BINARY.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, Key.c_str(), Name.c_str(), Type, S.c_str(),
                              static_cast<DWORD>((S.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// A key that exists but cannot be opened for reading counts as absent too.
bool KeyExists(const std::wstring& Key)
{
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

// The value names of a key, sorted.
std::vector<std::wstring> ValueNames(const std::wstring& Key)
{
    // A missing key gives an empty list, the same as a key without values; use KeyExists to tell
    // the two apart.
    std::vector<std::wstring> names;
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return names;
    wchar_t buf[256];
    for (DWORD k = 0;; ++k) {
        // RegEnumValueW overwrites len with the length of the name it found, so the buffer size
        // has to be set again on each pass. A name that does not fit in 256 characters with its
        // terminator ends the loop like the end of the list does.
        DWORD len = 256;
        if (RegEnumValueW(h, k, buf, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        // On return len leaves out the terminator, so it is the exact length of the name.
        names.emplace_back(buf, len);
    }
    RegCloseKey(h);
    // The registry promises no order of enumeration; sorting lets the tests compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

DWORD GetDword(const std::wstring& Key, const std::wstring& Name)
{
    // The result of the read is not checked. A missing value leaves this preset in place, which
    // none of the tests expects, so the comparison in the caller fails visibly.
    DWORD v = 0xDEADBEEF, size = sizeof v;
    RegGetValueW(HKEY_CURRENT_USER, Key.c_str(), Name.c_str(), RRF_RT_REG_DWORD, nullptr, &v, &size);
    return v;
}

std::wstring GetString(const std::wstring& Key, const std::wstring& Name)
{
    // Room for 1023 characters and the terminator. A longer value or one of another type makes the
    // read fail and is reported as "<missing>", just like an absent one.
    wchar_t buf[1024] = {};
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_CURRENT_USER, Key.c_str(), Name.c_str(), RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return buf;
}

// Gives each test a fresh store of five items with known defaults, over a redirected user key. The
// data members are built before SetUp and destroyed after TearDown, so the store is created and
// released while the redirection is in force.
class SettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The container comes up before the first VNew, and TearDown takes it down after the store
        // has been released; keep that order.
        InitContainer();
        // A fatal failure here makes GoogleTest skip the test body, so no test writes settings to
        // a key that was not redirected. TearDown still runs, with P null, hence its check.
        ASSERT_TRUE(FUser.Ok()) << "HKEY_CURRENT_USER could not be redirected";

        P = VNew<TPreferences>();
        P->SetProductInfo(L"Veltrix Systems", L"Tomekeep", L"1.00");
        // Each registration gives the value name in the registry, the item's key and its default.
        // The keys are deliberately not in ascending order here: 14, 7, 15, 8, 10.
        P->RegisterString(L"Folder", 14, L"C:\\data\\");
        P->RegisterInteger(L"Scale", 7, 2);
        P->RegisterBoolean(L"Local", 15, true);
        P->RegisterInteger(L"Size", 8, 8);
        P->RegisterBoolean(L"Author", 10, false);
    }
    void TearDown() override
    {
        if (P)
            P->Release();
        DoneContainer();
    }

    // Lists the marked items in ascending key order, whatever the order of registration. It asks
    // about the five fixture items; one that a test registers itself, such as key 9, does not show
    // up.
    std::vector<int> ModifiedKeys()
    {
        std::vector<int> keys;
        for (int k : {7, 8, 10, 14, 15})
            if (P->Item(k)->Modified())
                keys.push_back(k);
        return keys;
    }

    // The order of declaration matters: FUser is destroyed before FTrace, so the redirection ends
    // while the trace sandbox still stands.
    TraceSandbox FTrace;
    TRegistryRedirect FUser{HKEY_CURRENT_USER, L"user"};
    TPreferences* P = nullptr;
};

} // namespace

TEST_F(SettingsTest, KeysOfTheProduct)
{
    EXPECT_EQ(P->GetCompanyKey(), L"\\Software\\Veltrix Systems");
    EXPECT_EQ(P->GetProductKey(), L"\\Software\\Veltrix Systems\\Tomekeep");
    // A second store without product info. The company name is missed first; once that is set, the
    // empty product name is the next to raise, from Save as well as from GetProductKey.
    auto* q = VNew<TPreferences>();
    q->RegisterInteger(L"X", 0, 1);
    EXPECT_EQ(RaisedMessage([&] { q->Load(); }), L"No Company Name assigned");
    q->SetProductInfo(L"Veltrix Systems", L"", L"1.00");
    EXPECT_EQ(RaisedMessage([&] { q->Save(); }), L"No Product Name assigned");
    EXPECT_THROW(q->GetProductKey(), EPreference);
    q->Release();
}

TEST_F(SettingsTest, NoSettingsKeyKeepsDefaultsAndSaveWritesNothing)
{
    P->Load();
    EXPECT_EQ(P->GetString(14), L"C:\\data\\");
    EXPECT_EQ(P->GetInteger(7), 2);
    EXPECT_TRUE(P->GetBoolean(15));
    EXPECT_TRUE(ModifiedKeys().empty());
    // No item is marked, yet saving still creates the revision key; it just puts no value in it.
    P->Save();
    EXPECT_TRUE(KeyExists(RevKey));
    EXPECT_TRUE(ValueNames(RevKey).empty());
}

TEST_F(SettingsTest, LoadReadsTheCurrentRevisionWithoutMarkingChanges)
{
    PutString(RevKey, L"Folder", L"D:\\pages\\");
    PutDword(RevKey, L"Scale", 4);
    PutDword(RevKey, L"Local", 0);
    PutDword(RevKey, L"Author", 7); // any non-zero number is true
    int calls = 0;
    // The stored 4 differs from the default 2, so a load that reported changes would be caught by
    // this handler.
    P->SetOnChange(7, [&](int) { ++calls; });
    P->Load();
    EXPECT_EQ(P->GetString(14), L"D:\\pages\\");
    EXPECT_EQ(P->GetInteger(7), 4);
    EXPECT_FALSE(P->GetBoolean(15));
    EXPECT_TRUE(P->GetBoolean(10));
    EXPECT_EQ(P->GetInteger(8), 8); // no value: the default stays
    EXPECT_TRUE(ModifiedKeys().empty());
    EXPECT_EQ(calls, 0); // loading calls no handler
}

TEST_F(SettingsTest, OlderRevisionIsReadAndCarriedOverOnSave)
{
    // Two older revisions and no Rev1.00. Scale is 1 in one and 3 in the other, so the value read
    // tells which revision was chosen.
    const std::wstring old80 = std::wstring(SettingsKey) + L"\\Rev0.80";
    const std::wstring old90 = std::wstring(SettingsKey) + L"\\Rev0.90";
    PutDword(old80, L"Scale", 1);
    PutDword(old90, L"Scale", 3);
    PutString(old90, L"Folder", L"E:\\old\\");
    P->Load();
    // The last subkey in sorted order is read, and what it gave is marked changed.
    EXPECT_EQ(P->GetInteger(7), 3);
    EXPECT_EQ(P->GetString(14), L"E:\\old\\");
    // The marks are what carries the values over: Save writes marked items, so without them
    // Rev1.00 would be created empty and the old values would not reach it.
    EXPECT_EQ(ModifiedKeys(), (std::vector<int>{7, 14}));

    P->Save();
    // Size, Local and Author had no value in the old revision. They kept their defaults unmarked
    // and are therefore not written.
    EXPECT_EQ(ValueNames(RevKey), (std::vector<std::wstring>{L"Folder", L"Scale"}));
    EXPECT_EQ(GetDword(RevKey, L"Scale"), 3u);
    EXPECT_EQ(GetString(RevKey, L"Folder"), L"E:\\old\\");
    EXPECT_TRUE(ModifiedKeys().empty());

    // From now on the current revision is read, without marks.
    auto* again = VNew<TPreferences>();
    // A fresh store with default 2 has to get its 3 from the registry, so the result proves that
    // the save reached Rev1.00.
    again->SetProductInfo(L"Veltrix Systems", L"Tomekeep", L"1.00");
    again->RegisterInteger(L"Scale", 7, 2);
    again->Load();
    EXPECT_EQ(again->GetInteger(7), 3);
    EXPECT_FALSE(again->Item(7)->Modified());
    again->Release();
}

// A registry link to a key that does not exist: it is listed among the subkeys,
// but opening it fails. Removed (the link itself, not its target) when it goes.
class TDanglingLink {
public:
    // Makes the link in two steps, the key and then its target, and FOk is true when both
    // succeeded. The handle is closed in either case.
    TDanglingLink(const std::wstring& Parent, const std::wstring& Name) : FParent(Parent), FName(Name)
    {
        HKEY link = nullptr;
        // REG_OPTION_CREATE_LINK makes the key a link instead of an ordinary key. A volatile key
        // is held in memory and not written to the hive file.
        FOk = RegCreateKeyExW(HKEY_CURRENT_USER, (Parent + L"\\" + Name).c_str(), 0, nullptr,
                              REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &link,
                              nullptr) == ERROR_SUCCESS;
        // A link target is a path in the kernel's form, starting at \Registry, and not one
        // relative to a root key. It is stored without a terminator, so the size below is size()
        // characters and not size() + 1.
        const std::wstring target = L"\\Registry\\Machine\\Software\\TomekeepTestsNoSuchKey";
        FOk = FOk && RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK,
                                    reinterpret_cast<const BYTE*>(target.c_str()),
                                    static_cast<DWORD>(target.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
        if (link)
            RegCloseKey(link);
    }
    ~TDanglingLink()
    {
        HKEY link = nullptr;
        // Without REG_OPTION_OPEN_LINK the open would follow the link to its missing target and
        // fail, and the link would stay behind.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, (FParent + L"\\" + FName).c_str(), REG_OPTION_OPEN_LINK,
                          KEY_ALL_ACCESS, &link) == ERROR_SUCCESS) {
            // An empty subkey name stands for the key of the handle itself, here the link.
            RegDeleteKeyW(link, L"");
            RegCloseKey(link);
        }
    }
    // The object owns the link; a copy would try to delete the same one a second time.
    TDanglingLink(const TDanglingLink&) = delete;
    TDanglingLink& operator=(const TDanglingLink&) = delete;
    bool Ok() const { return FOk; }

private:
    std::wstring FParent, FName;
    bool FOk = false;
};

// The newest older revision cannot be opened: the load logs it and every item
// keeps its default (the program still starts); an older one is not read instead.
TEST_F(SettingsTest, OlderRevisionThatCannotBeOpenedKeepsTheDefaults)
{
    // A readable older revision with a Scale different from the default: had the load fallen back
    // to it, GetInteger(7) would give 1 and not 2.
    PutDword(std::wstring(SettingsKey) + L"\\Rev0.80", L"Scale", 1);
    TDanglingLink broken(SettingsKey, L"Rev0.90");
    ASSERT_TRUE(broken.Ok());
    // Checks the setup before the code under test: if this open succeeded, the rest of the test
    // would prove nothing.
    HKEY probe = nullptr;
    ASSERT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, (std::wstring(SettingsKey) + L"\\Rev0.90").c_str(), 0, KEY_READ,
                            &probe),
              ERROR_SUCCESS);
    EXPECT_NO_THROW(P->Load());
    EXPECT_EQ(P->GetInteger(7), 2);
    EXPECT_EQ(P->GetString(14), L"C:\\data\\");
    EXPECT_TRUE(ModifiedKeys().empty());
    EXPECT_THAT(Narrow(FTrace.ReadLog()), HasSubstr("Problem Reading Registry from key \\\"Rev0.90\\\""));
}

// Saving: a revision key that cannot be created, and a value that cannot be
// written (its name is longer than the registry allows); the items before the
// failing one are written and no longer marked.
TEST_F(SettingsTest, SaveFailuresNameWhatFailed)
{
    {
        // Under a volatile key no lasting key can be made.
        HKEY h = nullptr;
        // Software is created first as a lasting key, because the second half of the test needs to
        // save beneath it. The volatile option is then applied one level lower.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(h);
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Veltrix Systems", 0, nullptr, REG_OPTION_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(h);
        P->SetInteger(7, 5);
        // Saving fails before any item is written, so item 7 keeps its mark and its 5 is written
        // by the next successful pass below.
        EXPECT_EQ(RaisedMessage([&] { P->Save(); }), L"Failed to locate or create product key");
        EXPECT_EQ(ModifiedKeys(), (std::vector<int>{7}));
        // The volatile key has to go, or the second Save would fail in the same way.
        ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Veltrix Systems"), ERROR_SUCCESS);
        // The result is ignored, as the key may already have gone with its tree.
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Veltrix Systems");
    }
    // The registry allows 16383 characters in a value name, so 17000 is refused when the value is
    // written, while registering the item succeeds.
    const std::wstring tooLong(17000, L'n');
    P->RegisterInteger(tooLong, 9, 0);
    P->SetInteger(8, 12);
    P->SetInteger(9, 1);
    P->SetString(14, L"G:\\");
    // Four items are marked: 7 from the failed save, and 8, 9 and 14 from here. The results below
    // show them visited as 7, 8, 9, which fails, so 14 is not reached. That is key order; by
    // registration Folder would have come first.
    const std::wstring raised = RaisedMessage([&] { P->Save(); });
    // EXPECT_EQ would print both strings of some 17000 characters on a mismatch; this shows the
    // first 60.
    EXPECT_TRUE(raised == L"Unable to open or create value \"" + tooLong + L"\"") << Narrow(raised.substr(0, 60));
    EXPECT_EQ(GetDword(RevKey, L"Scale"), 5u);
    EXPECT_EQ(GetDword(RevKey, L"Size"), 12u);
    EXPECT_EQ(GetString(RevKey, L"Folder"), L"<missing>");
    // Items 7 and 8 lost their marks as they were written, though the save as a whole failed. A
    // repeated Save would therefore start with what is still outstanding.
    EXPECT_EQ(ModifiedKeys(), (std::vector<int>{14}));
}

// The Settings key exists but has no revision below it, unlike the test without any key: there is
// no older revision to choose, and the defaults stay.
TEST_F(SettingsTest, EmptySettingsKeyReadsNothing)
{
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, SettingsKey, 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
    P->Load();
    EXPECT_EQ(P->GetInteger(7), 2);
    EXPECT_TRUE(ModifiedKeys().empty());
}

TEST_F(SettingsTest, WronglyTypedValuesAreLoggedAndTheRestLoads)
{
    // With its terminator this takes 4 bytes, as many as a DWORD, and so does the binary value
    // below. The size gives nothing away; the value's type has to be checked.
    PutString(RevKey, L"Scale", L"4");                        // an integer stored as a string
    PutString(RevKey, L"Local", L"x", REG_BINARY);            // a boolean as binary data
    PutDword(RevKey, L"Folder", 12);                          // a string as a number
    PutDword(RevKey, L"Size", 16);                            // fine
    PutDword(RevKey, L"Author", 1);                           // fine, after the bad ones
    P->Load();
    EXPECT_EQ(P->GetInteger(7), 2);
    EXPECT_TRUE(P->GetBoolean(15));
    EXPECT_EQ(P->GetString(14), L"C:\\data\\");
    EXPECT_EQ(P->GetInteger(8), 16);
    EXPECT_TRUE(P->GetBoolean(10));
    // A bad value is skipped with a log entry and its item keeps the default. The load neither
    // raises nor stops there, so the good values after it still arrive.
    std::string log = Narrow(FTrace.ReadLog());
    EXPECT_THAT(log, HasSubstr("Unable to read value \\\"Scale\\\""));
    EXPECT_THAT(log, HasSubstr("Unable to read value \\\"Local\\\""));
    EXPECT_THAT(log, HasSubstr("Unable to read value \\\"Folder\\\""));
    EXPECT_TRUE(ModifiedKeys().empty());
}

TEST_F(SettingsTest, SaveWritesOnlyChangedItems)
{
    // This value is loaded unmarked. Its name is in the list after the save because it was already
    // stored, not because it was written again.
    PutDword(RevKey, L"Scale", 3);
    P->Load();
    P->SetInteger(8, 12);
    P->SetString(14, L"F:\\new\\");
    EXPECT_EQ(ModifiedKeys(), (std::vector<int>{8, 14}));
    P->Save();
    EXPECT_EQ(ValueNames(RevKey), (std::vector<std::wstring>{L"Folder", L"Scale", L"Size"}));
    EXPECT_EQ(GetDword(RevKey, L"Size"), 12u);
    EXPECT_EQ(GetString(RevKey, L"Folder"), L"F:\\new\\");
    EXPECT_TRUE(ModifiedKeys().empty());

    // Nothing changed: nothing is written (a value removed meanwhile stays away).
    ASSERT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, RevKey, L"Size"), ERROR_SUCCESS);
    P->Save();
    EXPECT_EQ(ValueNames(RevKey), (std::vector<std::wstring>{L"Folder", L"Scale"}));

    // Booleans are numbers 1 and 0.
    bool on = false;
    void* item = P->Item(15);
    // The value goes in by address, with the type info saying what it points to. The default is
    // true, so storing false and then true are both changes, and each Save has something to write.
    P->StoreTypedValue(item, &TypeInfoBoolean, &on);
    P->Save();
    EXPECT_EQ(GetDword(RevKey, L"Local"), 0u);
    on = true;
    P->StoreTypedValue(item, &TypeInfoBoolean, &on);
    P->Save();
    EXPECT_EQ(GetDword(RevKey, L"Local"), 1u);
}

TEST_F(SettingsTest, ChangeHandlerRunsOnlyOnARealChange)
{
    std::vector<int> calls;
    P->SetOnChange(8, [&](int Key) { calls.push_back(Key); });
    // A new value is compared with the current one: 8 over 8 is no change, the first 9 over 8 is
    // one, the second 9 is not. Hence two calls below and one entry in the list.
    P->SetInteger(8, 8); // the default: no change
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(P->Item(8)->Modified());
    P->SetInteger(8, 9);
    P->SetInteger(8, 9);
    EXPECT_EQ(calls, (std::vector<int>{8}));
    EXPECT_TRUE(P->Item(8)->Modified());
    P->Save();
    EXPECT_FALSE(P->Item(8)->Modified());
    // After the save 9 is still the current value, so storing it again does not bring the mark
    // back, although the default is 8.
    P->SetInteger(8, 9);
    EXPECT_FALSE(P->Item(8)->Modified());
    EXPECT_EQ(calls.size(), 1u);
    // Strings compare with letter case.
    P->SetOnChange(14, [&](int Key) { calls.push_back(Key); });
    P->SetString(14, L"C:\\data\\");
    // Differs from the current value in the drive letter's case alone and still counts as a
    // change; the identical string before it does not.
    P->SetString(14, L"c:\\data\\");
    EXPECT_EQ(calls, (std::vector<int>{8, 14}));
}

TEST_F(SettingsTest, TypedAccessAndTypeChanges)
{
    // An integer stored into a boolean item makes it an integer item.
    P->SetInteger(10, 5);
    EXPECT_EQ(P->Item(10)->ItemType(), ptInteger);
    EXPECT_EQ(P->GetInteger(10), 5);
    EXPECT_EQ(RaisedMessage([&] { P->GetBoolean(10); }), L"Attempt to access data value improperly");
    EXPECT_THROW(P->GetString(7), EContainerValue);
    EXPECT_THROW(P->GetInteger(14), EContainerValue);
    // True to 1 is a change of type only: no change.
    int calls = 0;
    P->SetOnChange(15, [&](int) { ++calls; });
    P->SetInteger(15, 1);
    EXPECT_EQ(P->Item(15)->ItemType(), ptInteger);
    EXPECT_EQ(calls, 0);

    // Typed values by item type; an invalid item has none.
    const TTypeInfo* t = nullptr;
    VARIANT d;
    VariantInit(&d);
    // Both t and d are filled in by the call. A string arrives as a BSTR that belongs to the
    // variant, so the caller has to release it with VariantClear.
    P->GetTypedValue(P->Item(14), t, d);
    EXPECT_EQ(t, &TypeInfoString);
    ASSERT_EQ(d.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(d.bstrVal), L"C:\\data\\");
    VariantClear(&d);
    void* item = P->Item(7);
    double f = 1.5;
    // The store has no float type. The call still reports true, and from then on every read of the
    // item raises, as do Save and Load when they come to it.
    EXPECT_TRUE(P->StoreTypedValue(item, &TypeInfoDouble, &f)); // a float makes the item invalid
    EXPECT_EQ(P->Item(7)->ItemType(), ptInvalid);
    EXPECT_THROW(P->GetTypedValue(item, t, d), EContainerValue);
    EXPECT_THROW(P->ValueTypeOf(item), EContainerValue);
    EXPECT_THROW(P->GetInteger(7), EContainerValue);
    EXPECT_EQ(RaisedMessage([&] { P->Save(); }), L"Tried to create key \"Scale\" with invalid value");
    // Puts a value under the item's name, so that Load has something to read for it; the invalid
    // type is refused all the same.
    PutDword(RevKey, L"Scale", 1);
    EXPECT_EQ(RaisedMessage([&] { P->Load(); }), L"Tried to create key \"Scale\" with invalid value");
}

TEST_F(SettingsTest, KeysThatWereNeverRegisteredRaiseNamingTheKey)
{
    // Each call runs twice, once for its message and once for its type. Raising both times also
    // shows that a failed setter does not register the key on the side.
    for (auto call : std::vector<std::function<void()>>{
             [&] { P->GetString(99); }, [&] { P->GetInteger(99); }, [&] { P->GetBoolean(99); },
             [&] { P->SetString(99, L"x"); }, [&] { P->SetInteger(99, 1); }, [&] { P->SetOnChange(99, nullptr); }}) {
        std::wstring msg = RaisedMessage(call);
        EXPECT_THAT(Narrow(msg), HasSubstr("99"));
        EXPECT_THROW(call(), EPreference);
    }
}

TEST_F(SettingsTest, EmptyValueNameRaisesWithTheItemsDump)
{
    // Registering an empty name is accepted. Save passes because the unmarked item is not written;
    // Load goes through the items whether marked or not and raises once there is a revision key to
    // read.
    P->RegisterInteger(L"", 3, 0);
    std::wstring msg = RaisedMessage([&] { P->Save(); }); // not modified: nothing to write
    EXPECT_EQ(msg, L"<nothing raised>");
    PutDword(RevKey, L"Scale", 1);
    msg = RaisedMessage([&] { P->Load(); });
    EXPECT_THAT(Narrow(msg), HasSubstr("Invalid KeyName in object "));
    EXPECT_THAT(Narrow(msg), HasSubstr("FKey = 3"));
}

TEST_F(SettingsTest, ItemDumpShowsEveryField)
{
    std::wstring dump;
    P->Item(7)->GetDebugInfo(dump);
    // The value appears both in the heading line and as Fitem. An item without a handler prints
    // its event as Nil, and the lines end in CR LF.
    EXPECT_EQ(dump, L"Scale(7) = 2\r\n Fitem = 2\r\n FItemType = ptInteger\r\n FKeyName = Scale\r\n FKey = 7\r\n"
                    L" FOnChange = TPrefEvent(Nil)\r\n FModified = False\r\n");
}

// ---- Property binding ---------------------------------------------------------------------

namespace {

// The one-byte base type has to agree with otUByte in the type info below, which tells the
// property code how wide the field is.
enum TProbeMode : uint8_t { pmFirst, pmSecond, pmThird };
const wchar_t* const ProbeModeNames[] = {L"pmFirst", L"pmSecond", L"pmThird"};
// The names are listed in the order of the enumerators, so a value is also the index of its name;
// the last number is how many there are.
const TTypeInfo TypeInfoTProbeMode{tkEnumeration, L"TProbeMode", otUByte, ftDouble, ProbeModeNames, 3};

// A dialog's published properties: over fields and over accessors.
class TSettingsProbe : public TComponent {
    V_CLASS(TSettingsProbe)
public:
    int FScaleFactor = 0;
    bool FAllFilesLocal = false;
    TProbeMode FMode = pmFirst;
    double FRatio = 0;
    TObject* FOther = nullptr;
    std::wstring GetFolder() const { return FFolder; }
    void SetFolder(const std::wstring& V)
    {
        FFolder = V;
        ++FolderSets;
    }
    std::wstring FFolder;
    int FolderSets = 0;
};

} // namespace

V_CLASS_IMPL(TSettingsProbe, TComponent)

static TPublishedProperties ProbeProps(TSettingsProbe::StaticClass(),
                                       {PropField(L"ScaleFactor", &TypeInfoInteger, &TSettingsProbe::FScaleFactor),
                                        PropField(L"AllFilesLocal", &TypeInfoBoolean, &TSettingsProbe::FAllFilesLocal),
                                        PropField(L"Mode", &TypeInfoTProbeMode, &TSettingsProbe::FMode),
                                        PropField(L"Ratio", &TypeInfoDouble, &TSettingsProbe::FRatio),
                                        PropField(L"Other", &TypeInfoTObject, &TSettingsProbe::FOther),
                                        PropAccessors(L"DataDirectory", &TypeInfoString, &TSettingsProbe::GetFolder,
                                                      &TSettingsProbe::SetFolder)});

TEST(PropInfo, LookupByNameOnTheClassChainAndTypedAccess)
{
    TSettingsProbe probe;
    const TPropInfo* p = GetPropInfo(&probe, L"scalefactor"); // letter case does not matter
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Name, L"ScaleFactor");
    EXPECT_EQ(GetPropInfo(&probe, L"Missing"), nullptr);
    // A null object yields no property instead of being dereferenced.
    EXPECT_EQ(GetPropInfo(static_cast<const TObject*>(nullptr), L"ScaleFactor"), nullptr);
    EXPECT_EQ(GetPropList(TSettingsProbe::StaticClass()).size(), 6u);

    SetOrdProp(&probe, p, 42);
    EXPECT_EQ(probe.FScaleFactor, 42);
    EXPECT_EQ(GetOrdProp(&probe, p), 42);
    const TPropInfo* b = GetPropInfo(&probe, L"AllFilesLocal");
    EXPECT_TRUE(IsBooleanType(b->PropType));
    // The number is reduced to a real bool on the way in: 5 is stored as true and reads back as 1,
    // not as 5.
    SetOrdProp(&probe, b, 5); // any non-zero is true
    EXPECT_TRUE(probe.FAllFilesLocal);
    EXPECT_EQ(GetOrdProp(&probe, b), 1);
    const TPropInfo* s = GetPropInfo(&probe, L"DataDirectory");
    SetStrProp(&probe, s, L"G:\\x\\");
    EXPECT_EQ(GetStrProp(&probe, s), L"G:\\x\\");
    // Access has to suit the kind of property: reading the integer property as a string raises and
    // does not convert. Conversion belongs to SetPropValue, tested below.
    EXPECT_THROW(GetStrProp(&probe, p), EPropertyError);
    SetFloatProp(&probe, GetPropInfo(&probe, L"Ratio"), 0.25);
    EXPECT_EQ(probe.FRatio, 0.25);

    // From variants, converted to the property's type.
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // The variant owns this string. VariantClear frees it and leaves the variant empty, so it can
    // be filled again for the next case.
    v.bstrVal = SysAllocString(L"17");
    SetPropValue(&probe, p, v);
    EXPECT_EQ(probe.FScaleFactor, 17);
    VariantClear(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(L"seventeen");
    // Text that is not a number raises an error of its own type, distinct from the one for access
    // of the wrong kind.
    EXPECT_THROW(SetPropValue(&probe, p, v), EPropertyConvertError);
    VariantClear(&v);
    v.vt = VT_BOOL;
    v.boolVal = VARIANT_TRUE;
    // The target is a string property with accessors, so the boolean becomes the text "True" and
    // reaches FFolder through SetFolder.
    SetPropValue(&probe, s, v);
    EXPECT_EQ(probe.FFolder, L"True");
}

// Binds a probe object to a store, four properties to four keys. The registry is not redirected
// here, because these tests neither load nor save; add a redirection before calling Load or Save.
class PropToAssocTest : public testing::Test {
protected:
    void SetUp() override
    {
        InitContainer();
        P = VNew<TPreferences>();
        P->RegisterInteger(L"ScaleFactor", 7, 3);
        P->RegisterBoolean(L"AllFilesLocal", 15, true);
        P->RegisterInteger(L"Mode", 19, 2);
        P->RegisterString(L"DataDirectory", 14, L"C:\\data\\");
        C = VNew<TPropToAssoc>();
        // Source and Destination are set before any copying. Probe is a plain member of the
        // fixture and is not released; the store P has its own Release in TearDown, after that of
        // C.
        C->Source = &Probe;
        C->Destination = P;
        C->Map(L"ScaleFactor", 7);
        C->Map(L"AllFilesLocal", 15);
        C->Map(L"Mode", 19);
        C->Map(L"DataDirectory", 14);
    }
    void TearDown() override
    {
        C->Release();
        P->Release();
        DoneContainer();
    }
    TSettingsProbe Probe;
    TPreferences* P = nullptr;
    TPropToAssoc* C = nullptr;
};

TEST_F(PropToAssocTest, ForwardAndBackRoundTrip)
{
    EXPECT_EQ(C->Count(), 4);
    // Forward copies from the store to the properties and Back from the properties to the store.
    // Mode 2 becomes pmThird, the enumerator with that value.
    C->Forward();
    EXPECT_EQ(Probe.FScaleFactor, 3);
    EXPECT_TRUE(Probe.FAllFilesLocal);
    EXPECT_EQ(Probe.FMode, pmThird);
    EXPECT_EQ(Probe.FFolder, L"C:\\data\\");

    // Back without edits changes nothing.
    std::vector<int> changes;
    for (int k : {7, 15, 19, 14})
        P->SetOnChange(k, [&](int Key) { changes.push_back(Key); });
    // Back stores every mapped property, but the values equal those Forward just took from the
    // store, so no handler runs and nothing is marked. A dialog closed without edits thus causes
    // no writes.
    C->Back();
    EXPECT_TRUE(changes.empty());
    for (int k : {7, 15, 19, 14})
        EXPECT_FALSE(P->Item(k)->Modified()) << k;

    Probe.FScaleFactor = 4;
    Probe.FAllFilesLocal = false;
    Probe.FMode = pmSecond;
    Probe.SetFolder(L"D:\\other\\");
    C->Back();
    // The changes arrive in the order of the Map calls, 7, 15, 19, 14, and not in key order.
    EXPECT_EQ(changes, (std::vector<int>{7, 15, 19, 14}));
    EXPECT_EQ(P->GetInteger(7), 4);
    EXPECT_FALSE(P->GetBoolean(15));
    EXPECT_EQ(P->Item(15)->ItemType(), ptBoolean);
    EXPECT_EQ(P->GetInteger(19), 1); // an enumeration stores an integer
    EXPECT_EQ(P->Item(19)->ItemType(), ptInteger);
    EXPECT_EQ(P->GetString(14), L"D:\\other\\");

    // An integer setting bound to a boolean property makes the item boolean.
    auto* c2 = VNew<TPropToAssoc>();
    c2->Source = &Probe;
    c2->Destination = P;
    // Item 7 holds the integer 4 at this point. Forward turns it into true; Back stores a boolean,
    // so the item changes its type and the number 4 is lost.
    c2->Map(L"AllFilesLocal", 7);
    c2->Forward();
    EXPECT_TRUE(Probe.FAllFilesLocal); // 4: true
    c2->Back();
    EXPECT_EQ(P->Item(7)->ItemType(), ptBoolean);
    EXPECT_TRUE(P->GetBoolean(7));
    c2->Release();
}

TEST_F(PropToAssocTest, PropertiesOfOtherKinds)
{
    // An object property is skipped; a float makes the item invalid.
    auto* c2 = VNew<TPropToAssoc>();
    c2->Source = &Probe;
    c2->Destination = P;
    c2->Map(L"Other", 7);
    Probe.FOther = &Probe;
    // Back passes over the object property without raising, so item 7 keeps its 3.
    c2->Back();
    EXPECT_EQ(P->GetInteger(7), 3);
    // Adds to the mapping already there. Item 19 is an integer 2, which Forward widens to 2.0.
    c2->Map(L"Ratio", 19);
    c2->Forward(); // an integer into a float property
    EXPECT_EQ(Probe.FRatio, 2.0);
    // The property is a double, so Back stores one, even though the item began as an integer. The
    // item is invalid from then on, and the next Forward raises when it asks for the typed value.
    c2->Back();
    EXPECT_EQ(P->Item(19)->ItemType(), ptInvalid);
    EXPECT_THROW(c2->Forward(), EContainerValue);
    c2->Release();
}

TEST_F(PropToAssocTest, FailuresNameWhatIsMissing)
{
    struct Case {
        TObject* Source;
        TObject* Destination;
        const wchar_t* Message;
    };
    TIntegerArray* ints = VNew<TIntegerArray>();
    TSettingsProbe other;
    // The three ways the ends can be wrong, each with its own message. The last passes an object
    // that exists but is of another class, so the class of Destination is checked at run time and
    // not by the compiler.
    for (Case c : {Case{nullptr, P, L"TPropToAssoc: Mapping Failure.  Source is Nil"},
                   Case{&Probe, nullptr, L"TPropToAssoc: Mapping Failure.  Destination is Nil"},
                   Case{&Probe, &other, L"TPropToAssoc: Mapping Failure.  Destination is not TAssociation"}}) {
        C->Source = c.Source;
        C->Destination = c.Destination;
        EXPECT_EQ(RaisedMessage([&] { C->Forward(); }), c.Message);
        EXPECT_EQ(RaisedMessage([&] { C->Back(); }), c.Message);
        EXPECT_THROW(C->Forward(), EContainer);
    }
    C->Source = &Probe;
    C->Destination = P;
    // The four good mappings stay in place. Map accepts any name; an unknown property is noticed
    // when Forward looks it up.
    C->Map(L"NoSuchProperty", 7);
    EXPECT_THAT(Narrow(RaisedMessage([&] { C->Forward(); })), HasSubstr("NoSuchProperty"));
    auto* c2 = VNew<TPropToAssoc>();
    c2->Source = &Probe;
    c2->Destination = P;
    // The counterpart for the other side: the property exists but key 42 was not registered, so
    // Back raises naming the key.
    c2->Map(L"ScaleFactor", 42);
    EXPECT_THAT(Narrow(RaisedMessage([&] { c2->Back(); })), HasSubstr("42"));
    c2->Release();
    ints->Release();
}

// ---- The program's settings ------------------------------------------------------------------

namespace {

// One expected setting. Keeping the default as text lets a single column serve strings, integers
// and booleans.
struct TSettingRow {
    int Key;
    const wchar_t* Name;
    TPreferenceType Type;
    std::wstring Default; // strings with "<app>" for the program folder; numbers as text
};

std::wstring Expand(const std::wstring& S)
{
    std::wstring r = S;
    size_t at = r.find(L"<app>");
    // Replaces the first "<app>", five characters, with the folder. The folder brings its own
    // closing backslash, so "<app>default.htm" needs none.
    if (at != std::wstring::npos)
        r.replace(at, 5, AppFolder());
    return r;
}

} // namespace

// The redirection has to be in force before a test calls InitGlobals or stores values. There is no
// container setup here, as InitGlobals builds the program's own settings store.
class AppSettingsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FUser.Ok()); }
    TRegistryRedirect FUser{HKEY_CURRENT_USER, L"user"};
};

TEST_F(AppSettingsTest, TheProgramsSettingsAndDefaultsInRegistrationOrder)
{
    InitGlobals();
    ASSERT_NE(AppPreferences, nullptr);
    TAppPreferences* prefs = AppPreferences;
    ASSERT_NE(FindVClass(TAppPreferences::StaticClass()), nullptr);
    EXPECT_EQ(prefs->GetProductKey(), L"\\Software\\Veltrix Systems\\Tomekeep");
    EXPECT_EQ(prefs->Version(), L"1.00");
    EXPECT_EQ(AppFolder(), TestProgramFolder());

    // The rows follow registration order, so key 6 stands before 5 and 19 before 10. The machine
    // key is not redirected in this test, so the expected CancelURL is worked out from whatever
    // the machine holds and not written as a fixed text.
    const std::vector<TSettingRow> order = {
        {0, L"DefaultURL", ptString, L"<app>default.htm"},
        {1, L"BlankURL", ptString, L"<app>blank.htm"},
        {2, L"CancelURL", ptString, CancelURLFromAboutURL(ReadNavigationCanceledURL())},
        {3, L"HelpFile", ptString, L"<app>TomekeepHelp.tmk"},
        {4, L"ClipFile", ptString, L"<app>TomekeepClip.tmk"},
        {6, L"BrowseFile", ptString, L"<app>TomekeepBrowse.tmk"},
        {5, L"SearchFile", ptString, L"<app>TomekeepSearch.tmk"},
        {7, L"ScaleFactor", ptInteger, L"2"},
        {8, L"CacheSize", ptInteger, L"8"},
        {9, L"IEAlloc", ptInteger, L"4000000"},
        {19, L"NewWindowMode", ptInteger, L"0"},
        {20, L"FramePreserve", ptBoolean, L"True"},
        {10, L"AuthorMode", ptBoolean, L"False"},
        {15, L"AllFilesLocal", ptBoolean, L"True"},
        {16, L"AdvancedClip", ptBoolean, L"False"},
        {11, L"UpdateType", ptInteger, L"13"},
        {12, L"UpdateTime", ptInteger, L"300"},
        {13, L"CacheUpdateTime", ptInteger, L"120"},
        {14, L"DataDirectory", ptString, L"<app>data\\"},
        {18, L"DocDirectory", ptString, L"<app>notebooks\\"},
        {17, L"DefaultDoc", ptString, L"<app>notebooks\\default.tmk"},
    };
    ASSERT_EQ(prefs->Count(), 21);
    for (int k = 0; k < 21; ++k) {
        const TSettingRow& row = order[static_cast<size_t>(k)];
        auto* item = static_cast<TPreferenceItem*>(prefs->NodeAt(k)->Value);
        // The node's key is kept in the array's general form; KeyInt turns it back into the
        // integer. It is compared separately from the key the item itself holds, as the two have
        // to agree.
        EXPECT_EQ(TCustomArray::KeyInt(prefs->NodeAt(k)->Key), row.Key) << k;
        EXPECT_EQ(item->Key(), row.Key);
        EXPECT_EQ(item->KeyName(), row.Name) << k;
        EXPECT_EQ(item->ItemType(), row.Type) << Narrow(row.Name);
        EXPECT_FALSE(item->Modified());
        // Each type has its own getter, as a getter of the wrong type would raise; the result is
        // then turned into text to match the row.
        std::wstring value = row.Type == ptString    ? prefs->GetString(row.Key)
                             : row.Type == ptInteger ? IntToStr(prefs->GetInteger(row.Key))
                                                     : BoolStr(prefs->GetBoolean(row.Key));
        EXPECT_EQ(value, Expand(row.Default)) << Narrow(row.Name);
    }

    // A fresh user: loading changes nothing, and DefaultDoc follows the default
    // folder, not one loaded later.
    PutString(RevKey, L"DocDirectory", L"Z:\\mine\\");
    prefs->Load();
    EXPECT_EQ(prefs->GetString(psDocDirectory), L"Z:\\mine\\");
    EXPECT_EQ(prefs->GetString(psDefaultDoc), AppFolder() + L"notebooks\\default.tmk");
    DoneGlobals();
    EXPECT_EQ(AppPreferences, nullptr);
}

TEST(AppSettings, CancelURLFromTheAboutURLsValue)
{
    // The shdocvw address is replaced by the about: form, while other text passes through
    // unchanged. An absent value gives an empty string.
    EXPECT_EQ(CancelURLFromAboutURL(std::wstring(L"res://shdocvw.dll/navcancl.htm")), L"about:NavigationCanceled");
    EXPECT_EQ(CancelURLFromAboutURL(std::wstring(L"res://ieframe.dll/navcancl.htm")), L"res://ieframe.dll/navcancl.htm");
    EXPECT_EQ(CancelURLFromAboutURL(std::nullopt), L"");
}

TEST(AppSettings, CancelURLIsReadFromTheMachineKey)
{
    // HKEY_LOCAL_MACHINE of this process goes to a scratch key of the user's.
    TRegistryRedirect machine(HKEY_LOCAL_MACHINE, L"machine");
    ASSERT_TRUE(machine.Ok());
    const wchar_t* about = L"SOFTWARE\\Microsoft\\Internet Explorer\\AboutURLs";
    InitContainer();
    struct Case {
        bool Key;
        bool Value;
        std::wstring Data;
        std::wstring Want;
    };
    // In order: no key, a key without the value, the address that gets replaced, and one that is
    // passed through. The first two have to end alike, with an empty string.
    for (const Case& c : {Case{false, false, L"", L""}, Case{true, false, L"", L""},
                          Case{true, true, L"res://shdocvw.dll/navcancl.htm", L"about:NavigationCanceled"},
                          Case{true, true, L"about:blank", L"about:blank"}}) {
        // Clears what the previous case left, or its value would be seen by the next. The result
        // is ignored because there is nothing to delete on the first pass.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE");
        if (c.Key) {
            HKEY h = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, about, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
                      ERROR_SUCCESS);
            if (c.Value)
                RegSetValueExW(h, L"NavigationCanceled", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.Data.c_str()),
                               static_cast<DWORD>((c.Data.size() + 1) * sizeof(wchar_t)));
            RegCloseKey(h);
        }
        auto* prefs = VNew<TAppPreferences>();
        // The folder is passed in explicitly, so the default URL follows this argument and not the
        // folder of the running test program.
        RegisterAppSettings(prefs, L"C:\\app\\");
        EXPECT_EQ(prefs->GetString(psCancelURL), c.Want) << Narrow(c.Data);
        EXPECT_EQ(prefs->GetString(psDefaultURL), L"C:\\app\\default.htm");
        prefs->Release();
    }
    DoneContainer();
}
