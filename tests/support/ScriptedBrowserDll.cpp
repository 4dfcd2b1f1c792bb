// Entry points of ScriptedBrowser.dll: the scripted WebBrowser classes as an
// in-process server, for whole-program runs in a test prefix. The IE4 class id
// gives the IE4 generation, the IE3 class id the IE3 generation; queued events
// play from the program's message loop.
//
// A run: in the test prefix (WINEPREFIX set), "wine64 regsvr32 ScriptedBrowser.dll"
// (or DllRegisterServer) puts the DLL under both class ids in HKEY_CLASSES_ROOT
// (Wine's COM reads no classes from HKEY_CURRENT_USER), keeping the classes'
// former servers; "regsvr32 /u" (DllUnregisterServer) puts them back. The
// program then runs with, in its environment:
//   TOMEKEEP_SCRIPTED_SCENARIO  a scenario file (see LoadScriptedScenario)
//   TOMEKEEP_SCRIPTED_LOG       a file that receives every call made to the browsers
// Registering refuses outside Wine or without an explicit WINEPREFIX, so that
// no real system ever loses its browser to this stand-in.
#include "ScriptedBrowser.h"

#include <olectl.h>

#include <string>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

const CLSID DllClassIE4 = {0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};
const CLSID DllClassIE3 = {0xEAB22AC3, 0x30C1, 0x11CF, {0xA7, 0xEB, 0x00, 0x00, 0xC0, 0x5B, 0xAE, 0x0B}};

// The value under which registration keeps a class's former server.
const wchar_t* const SavedServer = L"ScriptedBrowserFormerServer";
const wchar_t* const SavedModel = L"ScriptedBrowserFormerThreadingModel";

std::wstring Environment(const wchar_t* Name)
{
    DWORD n = GetEnvironmentVariableW(Name, nullptr, 0);
    if (n == 0)
        return {};
    std::wstring v(n, L'\0');
    n = GetEnvironmentVariableW(Name, v.data(), n);
    v.resize(n);
    return v;
}

// The scenario and the log file that the environment names, read again when
// the scenario named changes.
void ReadEnvironment()
{
    static std::wstring loaded;
    static bool once = false;
    ScriptedOptions().LogFile = Environment(L"TOMEKEEP_SCRIPTED_LOG");
    std::wstring scenario = Environment(L"TOMEKEEP_SCRIPTED_SCENARIO");
    if (once && scenario == loaded)
        return;
    once = true;
    loaded = scenario;
    std::wstring log = ScriptedOptions().LogFile;
    ResetScriptedOptions();
    ScriptedOptions().LogFile = log;
    std::wstring error;
    if (!scenario.empty() && !LoadScriptedScenario(scenario, error)) {
        OutputDebugStringW((L"ScriptedBrowser: " + error + L"\n").c_str());
        if (!ScriptedOptions().LogFile.empty()) {
            // The run's log tells why its pages do not come.
            HANDLE f = CreateFileW(ScriptedOptions().LogFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                   OPEN_ALWAYS, 0, nullptr);
            if (f != INVALID_HANDLE_VALUE) {
                std::string line = "0 scenario error\r\n";
                DWORD w = 0;
                WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &w, nullptr);
                CloseHandle(f);
            }
        }
    }
}

// Only inside a Wine prefix named explicitly (a test prefix).
bool InTestPrefix()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") && !Environment(L"WINEPREFIX").empty();
}

std::wstring ServerKey(const CLSID& Class)
{
    wchar_t text[64] = {};
    StringFromGUID2(Class, text, 64);
    return std::wstring(L"CLSID\\") + text + L"\\InprocServer32";
}

bool ReadString(HKEY Key, const wchar_t* Name, std::wstring& Value, DWORD* Type = nullptr)
{
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(Key, Name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    std::wstring v(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(v.size() * sizeof(wchar_t));
    if (RegQueryValueExW(Key, Name, nullptr, &type, reinterpret_cast<BYTE*>(v.data()), &size) != ERROR_SUCCESS)
        return false;
    v.resize(wcsnlen(v.c_str(), v.size()));
    Value = v;
    if (Type)
        *Type = type;
    return true;
}

bool WriteString(HKEY Key, const wchar_t* Name, const std::wstring& Value, DWORD Type = REG_SZ)
{
    return RegSetValueExW(Key, Name, 0, Type, reinterpret_cast<const BYTE*>(Value.c_str()),
                          static_cast<DWORD>((Value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

HRESULT RegisterBrowserClass(const CLSID& Class, const std::wstring& File)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, ServerKey(Class).c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    std::wstring former, model, saved;
    DWORD formerType = REG_SZ;
    const bool hadServer = ReadString(key, nullptr, former, &formerType);
    ReadString(key, L"ThreadingModel", model);
    bool ok = true;
    // Registering twice keeps the first former server (with its value type).
    if (hadServer && !ReadString(key, SavedServer, saved) && _wcsicmp(former.c_str(), File.c_str()) != 0)
        ok = WriteString(key, SavedServer, former, formerType) && WriteString(key, SavedModel, model);
    ok = ok && WriteString(key, nullptr, File) && WriteString(key, L"ThreadingModel", L"Apartment");
    RegCloseKey(key);
    return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterBrowserClass(const CLSID& Class, const std::wstring& File)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, ServerKey(Class).c_str(), 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
        return S_OK; // nothing registered
    std::wstring current, former, model;
    DWORD formerType = REG_SZ;
    ReadString(key, nullptr, current);
    bool ok = true;
    if (ReadString(key, SavedServer, former, &formerType)) {
        ReadString(key, SavedModel, model);
        if (_wcsicmp(current.c_str(), File.c_str()) == 0) {
            ok = WriteString(key, nullptr, former, formerType);
            if (model.empty())
                RegDeleteValueW(key, L"ThreadingModel");
            else
                ok = ok && WriteString(key, L"ThreadingModel", model);
        }
        RegDeleteValueW(key, SavedServer);
        RegDeleteValueW(key, SavedModel);
        RegCloseKey(key);
    } else {
        RegCloseKey(key);
        // The class was ours alone: its key goes.
        if (_wcsicmp(current.c_str(), File.c_str()) == 0) {
            std::wstring classKey = ServerKey(Class);
            classKey.erase(classKey.rfind(L'\\'));
            ok = RegDeleteTreeW(HKEY_CLASSES_ROOT, classKey.c_str()) == ERROR_SUCCESS;
        }
    }
    return ok ? S_OK : SELFREG_E_CLASS;
}

std::wstring ThisFile()
{
    wchar_t path[MAX_PATH * 2] = {};
    DWORD n = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), path, MAX_PATH * 2);
    return std::wstring(path, n);
}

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
    ReadEnvironment();
    IClassFactory* factory = NewScriptedClassFactory(kind);
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

extern "C" HRESULT STDAPICALLTYPE ScriptedDllCanUnloadNow() { return ScriptedObjectCount() == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT STDAPICALLTYPE ScriptedDllRegisterServer()
{
    if (!InTestPrefix())
        return E_ACCESSDENIED;
    const std::wstring file = ThisFile();
    HRESULT hr = RegisterBrowserClass(DllClassIE4, file);
    if (SUCCEEDED(hr))
        hr = RegisterBrowserClass(DllClassIE3, file);
    return hr;
}

extern "C" HRESULT STDAPICALLTYPE ScriptedDllUnregisterServer()
{
    if (!InTestPrefix())
        return E_ACCESSDENIED;
    const std::wstring file = ThisFile();
    HRESULT a = UnregisterBrowserClass(DllClassIE4, file);
    HRESULT b = UnregisterBrowserClass(DllClassIE3, file);
    return FAILED(a) ? a : b;
}
