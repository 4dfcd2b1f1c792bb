/*
 * Builds the program's settings object and takes it down again, with a counter so that nested
 * InitGlobals and DoneGlobals calls act once. InitGlobals starts the container, registers the
 * class, fills a new object through RegisterAppSettings and only then publishes it in
 * AppPreferences. The default for CancelURL comes from the registry, by way of
 * ReadNavigationCanceledURL and CancelURLFromAboutURL. DoneGlobals undoes this in reverse order.
 */
#include "foundation/Globals.h"

#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <windows.h>

#include <vector>

V_CLASS_IMPL(TAppPreferences, TPreferences)

TAppPreferences* AppPreferences = nullptr;

namespace {
int GlobalsInitCount = 0;
}

std::wstring AppFolder() { return ExtractURLPath(GetModuleFileNameText(nullptr)); }

// A missing value gives an empty string, the exact resource address becomes the about: form, and
// other text passes unchanged.
std::wstring CancelURLFromAboutURL(const std::optional<std::wstring>& NavigationCanceled)
{
    if (!NavigationCanceled)
        return {};
    if (*NavigationCanceled == L"res://shdocvw.dll/navcancl.htm")
        return L"about:NavigationCanceled";
    return *NavigationCanceled;
}

std::optional<std::wstring> ReadNavigationCanceledURL()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer\\AboutURLs", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::optional<std::wstring> result;
    DWORD type = 0, size = 0;
    // The first query fetches only the type and the size in bytes; a value that is not a string
    // leaves the result nullopt.
    if (RegQueryValueExW(key, L"NavigationCanceled", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // Registry strings may lack a terminator, so the length comes from the byte count and is
        // cut at the first null: 16 bytes make 8 characters, or 7 when the last is a null.
        std::vector<BYTE> data(static_cast<size_t>(size) + sizeof(wchar_t), 0);
        DWORD got = size;
        if (RegQueryValueExW(key, L"NavigationCanceled", nullptr, &type, data.data(), &got) == ERROR_SUCCESS) {
            std::wstring s(reinterpret_cast<const wchar_t*>(data.data()), got / sizeof(wchar_t));
            size_t nul = s.find(L'\0');
            if (nul != std::wstring::npos)
                s.resize(nul);
            result = s;
        }
    }
    RegCloseKey(key);
    return result;
}

// AppFolderName must end in '\', as names are appended directly. DocDirectory must be registered
// before DefaultDoc, which reads it back.
void RegisterAppSettings(TAppPreferences* Prefs, const std::wstring& AppFolderName)
{
    const std::wstring& app = AppFolderName;
    Prefs->RegisterStr(L"DefaultURL", psDefaultURL, app + L"default.htm");
    Prefs->RegisterStr(L"BlankURL", psBlankURL, app + L"blank.htm");
    Prefs->RegisterStr(L"CancelURL", psCancelURL, CancelURLFromAboutURL(ReadNavigationCanceledURL()));
    Prefs->RegisterStr(L"HelpFile", psHelpFile, app + L"TomekeepHelp.tmk");
    Prefs->RegisterStr(L"ClipFile", psClipFile, app + L"TomekeepClip.tmk");
    Prefs->RegisterStr(L"BrowseFile", psBrowseFile, app + L"TomekeepBrowse.tmk");
    Prefs->RegisterStr(L"SearchFile", psSearchFile, app + L"TomekeepSearch.tmk");
    Prefs->RegisterInt(L"ScaleFactor", psScaleFactor, 2);
    Prefs->RegisterInt(L"CacheSize", psCacheSize, 8);
    Prefs->RegisterInt(L"IEAlloc", psIEAlloc, 4000000);
    Prefs->RegisterInt(L"NewWindowMode", psNewWindowMode, 0);
    Prefs->RegisterBool(L"FramePreserve", psFramePreserve, true);
    Prefs->RegisterBool(L"AuthorMode", psAuthorMode, false);
    Prefs->RegisterBool(L"AllFilesLocal", psAllFilesLocal, true);
    Prefs->RegisterBool(L"AdvancedClip", psAdvancedClip, false);
    Prefs->RegisterInt(L"UpdateType", psUpdateType, 13); // cUTFresh
    Prefs->RegisterInt(L"UpdateTime", psUpdateTime, 300);
    Prefs->RegisterInt(L"CacheUpdateTime", psCacheUpdateTime, 120);
    Prefs->RegisterStr(L"DataDirectory", psDataDirectory, app + L"data\\");
    Prefs->RegisterStr(L"DocDirectory", psDocDirectory, app + L"notebooks\\");
    // From DocDirectory's default: a folder loaded later does not move it.
    Prefs->RegisterStr(L"DefaultDoc", psDefaultDoc, Prefs->GetString(psDocDirectory) + L"default.tmk");
}

void InitGlobals()
{
    if (GlobalsInitCount++ != 0)
        return;
    InitContainer();
    RegisterVClass(TAppPreferences::StaticClass(), 0);
    auto* prefs = VNew<TAppPreferences>();
    try {
        prefs->SetProductInfo(L"Veltrix Systems", L"Tomekeep", L"1.00");
        RegisterAppSettings(prefs, AppFolder());
    } catch (...) {
        // AppPreferences is still null here, so nobody sees the half-filled object. Resetting the
        // counter lets a later InitGlobals try again.
        prefs->Release();
        --GlobalsInitCount;
        DoneContainer();
        throw;
    }
    AppPreferences = prefs;
}

void DoneGlobals()
{
    // The zero test keeps an unmatched call from driving the counter negative. From 2, the first
    // call returns at 1 and the second releases.
    if (GlobalsInitCount == 0 || --GlobalsInitCount != 0)
        return;
    TAppPreferences* prefs = AppPreferences;
    // Cleared before Release, so code running during the release finds null rather than a dying
    // object.
    AppPreferences = nullptr;
    if (prefs)
        prefs->Release();
    DoneContainer();
}
