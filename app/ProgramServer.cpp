/*
 * Turns the command line into a start mode, writes or removes the program's COM registration, and
 * offers the class object to clients while the program runs. StartProgramServer takes the mode
 * from ServerStartMode and stores the automation flag and the registration cookie.
 * ProgramServerCanClose and StopProgramServer read these later, so the start has to come first.
 */
#include "app/ProgramServer.h"
#include "app/host.h"
#include "Tomekeep.h"
#include "classlib/ComObj.h"
#include "classlib/ComServ.h"
#include "classlib/Forms.h"
#include "extensions/TypeLibRegistration.h"
#include "foundation/SQATrace.h"

#include <windows.h>

const wchar_t* const SAutomationWarning =
    L"This application has been launched via Automation, and one or more clients currently have references to "
    L"this application.  This application should be closed from a client, and manually closing "
    L"this application will likely cause your client application(s) to fail.\r\n\r\nAre you sure you want to "
    L"close this application?";

namespace {

bool GAutomation = false;
DWORD GCookie = 0;

std::wstring ProgramPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A result as long as the buffer means the path was cut: 260 of 260 characters doubles the
        // buffer to 520 and asks again, while 259 fits. A failing call gives 0 and so an empty
        // path.
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

TComServerClass HostClass()
{
    return {CLSID_NotebookHost, L"NotebookHostObject", L"Tomekeep.NotebookHost", LIBID_Tomekeep, L"1.0"};
}

} // namespace

TServerStartMode ServerStartMode(const std::vector<std::wstring>& Args)
{
    TServerStartMode mode = ssmNormal;
    for (const std::wstring& a : Args) {
        if (a.size() < 2 || (a[0] != L'-' && a[0] != L'/'))
            continue;
        const wchar_t* w = a.c_str() + 1;
        // The two registration words return at once, but the automation words only set the mode
        // and let the scan go on: "/automation -regserver" gives ssmRegServer.
        if (lstrcmpiW(w, L"REGSERVER") == 0)
            return ssmRegServer;
        if (lstrcmpiW(w, L"UNREGSERVER") == 0)
            return ssmUnregServer;
        if (lstrcmpiW(w, L"AUTOMATION") == 0 || lstrcmpiW(w, L"EMBEDDING") == 0)
            mode = ssmAutomation;
    }
    return mode;
}

bool StartProgramServer(TServerStartMode Mode)
{
    GAutomation = Mode == ssmAutomation;
    try {
        if (Mode == ssmUnregServer) {
            UnregisterLocalServer(HostClass());
            UnregisterModuleTypeLibrary(nullptr);
        } else {
            RegisterModuleTypeLibrary(nullptr);
            RegisterLocalServer(HostClass(), ProgramPath());
        }
    } catch (Exception& E) {
        // The exception ends here, so a normal start still reaches the class object below when the
        // registration could not be written.
        SQALogException(nullptr, &E);
    }
    if (Mode == ssmRegServer || Mode == ssmUnregServer)
        return false;
    // Single instance: one client per process; COM starts a new one for the next.
    IClassFactory* f = &NotebookHostFactory();
    HRESULT hr = CoRegisterClassObject(CLSID_NotebookHost, f, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &GCookie);
    if (FAILED(hr)) {
        // Zero marks that nothing is registered, so StopProgramServer skips the revoke; the
        // program still starts.
        GCookie = 0;
        SQALogError(L"Unable to register the class object NotebookHost");
    }
    return true;
}

void StopProgramServer()
{
    if (GCookie) {
        CoRevokeClassObject(GCookie);
        GCookie = 0;
    }
}

bool StartedByAutomation() { return GAutomation; }

bool ProgramServerCanClose()
{
    if (!GAutomation || ComServerObjectCount() <= 0)
        return true;
    // An answer other than Yes keeps the program open.
    return Application->MessageBox(SAutomationWarning, L"Automation Warning", MB_YESNO | MB_ICONWARNING) == IDYES;
}
