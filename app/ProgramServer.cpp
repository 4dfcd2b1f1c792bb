#include "app/ProgramServer.h"
#include "app/host.h"
#include "Tomekeep.h"
#include "classlib/ComObj.h"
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

std::wstring GuidText(const GUID& G)
{
    wchar_t buf[64] = {};
    StringFromGUID2(G, buf, 64);
    return buf;
}

std::wstring ProgramPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

void SetValue(HKEY Root, const std::wstring& Key, const wchar_t* Name, const std::wstring& Value)
{
    HKEY k = nullptr;
    if (RegCreateKeyExW(Root, Key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        throw Exception(L"Unable to create the registry key " + Key);
    LONG r = RegSetValueExW(k, Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Value.c_str()),
                            static_cast<DWORD>((Value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    if (r != ERROR_SUCCESS)
        throw Exception(L"Unable to write the registry key " + Key);
}

const wchar_t* const SProgID = L"Tomekeep.NotebookHost";

void RegisterHostClass()
{
    const std::wstring clsid = L"CLSID\\" + GuidText(CLSID_NotebookHost);
    SetValue(HKEY_CLASSES_ROOT, clsid, nullptr, L"NotebookHostObject");
    SetValue(HKEY_CLASSES_ROOT, clsid + L"\\LocalServer32", nullptr, L"\"" + ProgramPath() + L"\"");
    SetValue(HKEY_CLASSES_ROOT, clsid + L"\\ProgID", nullptr, SProgID);
    SetValue(HKEY_CLASSES_ROOT, clsid + L"\\TypeLib", nullptr, GuidText(LIBID_Tomekeep));
    SetValue(HKEY_CLASSES_ROOT, clsid + L"\\Version", nullptr, L"1.0");
    SetValue(HKEY_CLASSES_ROOT, SProgID, nullptr, L"NotebookHostObject");
    SetValue(HKEY_CLASSES_ROOT, std::wstring(SProgID) + L"\\CLSID", nullptr, GuidText(CLSID_NotebookHost));
}

// Removes a key of the classes with everything below it, wherever the merged
// view of HKEY_CLASSES_ROOT keeps it.
void DeleteClassKey(const std::wstring& Key)
{
    const HKEY roots[] = {HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
    const std::wstring prefixes[] = {L"", L"Software\\Classes\\", L"Software\\Classes\\"};
    for (int k = 0; k < 3; ++k) {
        const std::wstring path = prefixes[k] + Key;
        RegDeleteTreeW(roots[k], path.c_str());
        RegDeleteKeyW(roots[k], path.c_str());
    }
}

void UnregisterHostClass()
{
    DeleteClassKey(L"CLSID\\" + GuidText(CLSID_NotebookHost));
    DeleteClassKey(SProgID);
}

} // namespace

TServerStartMode ServerStartMode(const std::vector<std::wstring>& Args)
{
    TServerStartMode mode = ssmNormal;
    for (const std::wstring& a : Args) {
        if (a.size() < 2 || (a[0] != L'-' && a[0] != L'/'))
            continue;
        const wchar_t* w = a.c_str() + 1;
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
            UnregisterHostClass();
            UnregisterModuleTypeLibrary(nullptr);
        } else {
            RegisterModuleTypeLibrary(nullptr);
            RegisterHostClass();
        }
    } catch (Exception& E) {
        SQALogException(nullptr, &E);
    }
    if (Mode == ssmRegServer || Mode == ssmUnregServer)
        return false;
    // Single instance: one client per process; COM starts a new one for the next.
    IClassFactory* f = &NotebookHostFactory();
    HRESULT hr = CoRegisterClassObject(CLSID_NotebookHost, f, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &GCookie);
    if (FAILED(hr)) {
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
    return Application->MessageBox(SAutomationWarning, L"Automation Warning", MB_YESNO | MB_ICONWARNING) == IDYES;
}
