// The library's main block: the unit initialisations and the start-up banner
// when the library is loaded, and the four exports of the in-process server.
#include "ExtensionSvr.h"
#include "Register.h"
#include "classlib/ComObj.h"
#include "classlib/Controls.h"
#include "foundation/SQATrace.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD Reason, LPVOID Reserved)
{
    if (Reason == DLL_PROCESS_ATTACH) {
        try {
            ExtensionServerFactory(); // the class factory is this library's
            InitAidbridge();
            AidbridgeBanner();
        } catch (...) {
            SQALogException(nullptr);
            return FALSE;
        }
    } else if (Reason == DLL_PROCESS_DETACH && !Reserved) {
        // Unloaded by FreeLibrary (at process end the system takes everything).
        try {
            DoneAidbridge();
        } catch (...) {
        }
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID ClassID, REFIID IID, LPVOID* Obj) { return ComServerGetClassObject(ClassID, IID, Obj); }

STDAPI DllCanUnloadNow() { return ComServerCanUnloadNow(); }

STDAPI DllRegisterServer() { return RegisterAidbridge(HInstance); }

STDAPI DllUnregisterServer() { return UnregisterAidbridge(HInstance); }
