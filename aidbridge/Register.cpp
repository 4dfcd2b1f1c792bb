/*
 * Writes and removes the registry entries for the library's one COM class. Both directions use the
 * same ServerClass description, so they agree on what is meant, and both take the server class
 * first, the type library second and the extensions value last. An exception on the way ends the
 * sequence and becomes E_FAIL.
 */
#include "Register.h"
#include "ExtensionSvr.h"
#include "classlib/ComServ.h"
#include "extensions/TypeLibRegistration.h"
#include "foundation/Utility.h"

namespace {

const wchar_t* const ExtensionsKey = L"Software\\Veltrix Systems\\Extensions";

TComServerClass ServerClass()
{
    return TComServerClass{CLSID_ExtensionServer, L"ExtensionServerObject", L"ExtensionLib.ExtensionServer",
                           LIBID_ExtensionLib, L"1.0"};
}

} // namespace

HRESULT RegisterAidbridge(HMODULE Module)
{
    try {
        RegisterInprocServer(ServerClass(), GetModuleFileNameText(Module));
        RegisterModuleTypeLibrary(Module);
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, ExtensionsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            throw Exception(L"Failed to locate or create Extension key");
        const std::wstring name = GUIDToString(CLSID_ExtensionServer);
        const std::wstring data = L"Aid Kit";
        // The size is in bytes and counts the closing null, as REG_SZ asks: 7 characters give (7 +
        // 1) * 2 = 16.
        LONG r = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        // Closed before the result is tested, so the throw leaves no open key.
        RegCloseKey(key);
        if (r != ERROR_SUCCESS)
            throw Exception(L"Failed to write Extension value");
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT UnregisterAidbridge(HMODULE Module)
{
    try {
        UnregisterInprocServer(ServerClass());
        UnregisterModuleTypeLibrary(Module);
        HKEY key = nullptr;
        // A key that does not open is taken as nothing to delete and still counts as success; a
        // key that opens but lacks the value is a failure.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, ExtensionsKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            LONG r = RegDeleteValueW(key, GUIDToString(CLSID_ExtensionServer).c_str());
            RegCloseKey(key);
            if (r != ERROR_SUCCESS)
                throw Exception(L"Failed to delete value");
        }
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}
