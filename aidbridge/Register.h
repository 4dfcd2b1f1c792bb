// Registration of the library: the class library's registration of the
// ExtensionServer class and of the type library, and the value under the
// company's extensions key that makes the host load the library.
#pragma once

#include <windows.h>

// The bodies of DllRegisterServer and DllUnregisterServer; any failure is E_FAIL.
HRESULT RegisterAidbridge(HMODULE Module);
HRESULT UnregisterAidbridge(HMODULE Module);
