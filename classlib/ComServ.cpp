/*
 * Writes and removes the registry keys that let COM find an in-process server's class by its CLSID
 * and by its ProgID. Registration goes through one helper that creates a key and sets its unnamed
 * default value; removal deletes whole trees and ignores the results. No state is held between
 * calls.
 */
#include "classlib/ComServ.h"
#include "classlib/ComObj.h"
#include "classlib/SysUtils.h"

#include <objbase.h>

namespace {

void SetDefault(const std::wstring& Key, const std::wstring& Value)
{
    HKEY k = nullptr;
    LONG r = RegCreateKeyExW(HKEY_CLASSES_ROOT, Key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr);
    if (r == ERROR_SUCCESS) {
        // The byte count takes in the closing null: "1.0" is 4 characters with it, so 8 bytes.
        r = RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(Value.c_str()),
                           static_cast<DWORD>((Value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(k);
    }
    // Raised after the key is closed, so a failed write leaks no handle.
    if (r != ERROR_SUCCESS)
        OleCheckInfo(HRESULT_FROM_WIN32(static_cast<DWORD>(r)));
}

void DeleteTree(const std::wstring& Key)
{
    RegDeleteTreeW(HKEY_CLASSES_ROOT, Key.c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, Key.c_str());
}

} // namespace

std::wstring GUIDToString(const GUID& G)
{
    wchar_t buf[40] = {};
    StringFromGUID2(G, buf, 40);
    return buf;
}

void RegisterInprocServer(const TComServerClass& Class, const std::wstring& ModulePath)
{
    const std::wstring clsid = GUIDToString(Class.ClassID);
    const std::wstring key = L"CLSID\\" + clsid;
    SetDefault(key, Class.Description);
    SetDefault(key + L"\\InprocServer32", ModulePath);
    if (!Class.ProgID.empty())
        SetDefault(key + L"\\ProgID", Class.ProgID);
    SetDefault(key + L"\\TypeLib", GUIDToString(Class.TypeLibID));
    SetDefault(key + L"\\Version", Class.Version);
    if (!Class.ProgID.empty()) {
        SetDefault(Class.ProgID, Class.Description);
        SetDefault(Class.ProgID + L"\\Clsid", clsid);
    }
}

void UnregisterInprocServer(const TComServerClass& Class)
{
    DeleteTree(L"CLSID\\" + GUIDToString(Class.ClassID));
    // An empty ProgID names no key of this class, so it must not reach DeleteTree.
    if (!Class.ProgID.empty())
        DeleteTree(Class.ProgID);
}
