/*
 * Moves HKEY_CURRENT_USER of this process to a scratch key for the life of a sandbox object, and
 * offers short calls to read, write and count registry values. The helpers take any root; given
 * HKEY_CURRENT_USER while a sandbox stands, they work in the scratch key.
 */
#include "RegistrySandbox.h"

#include <vector>

RegistrySandbox::RegistrySandbox()
{
    FPath = L"Software\\TomekeepTests\\Sandbox" + std::to_wstring(GetCurrentProcessId());
    // Clears what an earlier process with the same id may have left. This has to happen before the
    // redirection, while the path still means the real hive.
    RegDeleteTreeW(HKEY_CURRENT_USER, FPath.c_str());
    RegCreateKeyExW(HKEY_CURRENT_USER, FPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &FKey, nullptr);
    FOk = FKey && RegOverridePredefKey(HKEY_CURRENT_USER, FKey) == ERROR_SUCCESS;
}

RegistrySandbox::~RegistrySandbox()
{
    // Lifted first, so that the deletions below reach the scratch key by its path in the real
    // hive.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (FKey)
        RegCloseKey(FKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, FPath.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, FPath.c_str());
}

std::wstring RegString(HKEY Root, const std::wstring& Key, const std::wstring& Name, bool* Found)
{
    if (Found)
        *Found = false;
    DWORD type = 0, size = 0;
    if (RegGetValueW(Root, Key.c_str(), Name.empty() ? nullptr : Name.c_str(), RRF_RT_REG_SZ, &type, nullptr,
                     &size) != ERROR_SUCCESS)
        return {};
    // The size is in bytes with the terminator: "abc" needs 8, which gives 4 elements and one
    // spare zero.
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(Root, Key.c_str(), Name.empty() ? nullptr : Name.c_str(), RRF_RT_REG_SZ, &type, buf.data(),
                     &size) != ERROR_SUCCESS)
        return {};
    if (Found)
        *Found = true;
    return buf.data();
}

// A DWORD fits a long long without a sign, so -1 cannot be confused with a stored 0xFFFFFFFF.
long long RegDword(HKEY Root, const std::wstring& Key, const std::wstring& Name)
{
    DWORD v = 0, size = sizeof v;
    if (RegGetValueW(Root, Key.c_str(), Name.c_str(), RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS)
        return -1;
    return v;
}

// Makes the key when it is missing. An empty Name means the default value, and the byte count
// includes the terminator.
void RegSetString(HKEY Root, const std::wstring& Key, const std::wstring& Name, const std::wstring& Data)
{
    RegSetKeyValueW(Root, Key.c_str(), Name.empty() ? nullptr : Name.c_str(), REG_SZ, Data.c_str(),
                    static_cast<DWORD>((Data.size() + 1) * sizeof(wchar_t)));
}

void RegSetDword(HKEY Root, const std::wstring& Key, const std::wstring& Name, DWORD Data)
{
    RegSetKeyValueW(Root, Key.c_str(), Name.c_str(), REG_DWORD, &Data, sizeof Data);
}

bool RegKeyExists(HKEY Root, const std::wstring& Key)
{
    HKEY k = nullptr;
    if (RegOpenKeyExW(Root, Key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

int RegValueCount(HKEY Root, const std::wstring& Key)
{
    HKEY k = nullptr;
    if (RegOpenKeyExW(Root, Key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return -1;
    DWORD n = 0;
    RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(k);
    return static_cast<int>(n);
}
