// Entry points of ScriptedBrowser.dll: the scripted WebBrowser classes as an
// in-process server, for whole-program runs in a test prefix that registers this
// file under HKEY_CURRENT_USER\Software\Classes\CLSID\{...}\InprocServer32 in place
// of the system's classes. The IE4 class id gives the IE4 generation, the IE3 class
// id the IE3 generation; queued events play from the program's message loop.
#include "ScriptedBrowser.h"

namespace {

const CLSID DllClassIE4 = {0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};
const CLSID DllClassIE3 = {0xEAB22AC3, 0x30C1, 0x11CF, {0xA7, 0xEB, 0x00, 0x00, 0xC0, 0x5B, 0xAE, 0x0B}};

} // namespace

extern "C" HRESULT STDAPICALLTYPE ScriptedDllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    TBrowserKind kind;
    if (IsEqualCLSID(rclsid, DllClassIE4))
        kind = TBrowserKind::IE4;
    else if (IsEqualCLSID(rclsid, DllClassIE3))
        kind = TBrowserKind::IE3;
    else
        return CLASS_E_CLASSNOTAVAILABLE;
    IClassFactory* factory = NewScriptedClassFactory(kind);
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

extern "C" HRESULT STDAPICALLTYPE ScriptedDllCanUnloadNow() { return ScriptedObjectCount() == 0 ? S_OK : S_FALSE; }
