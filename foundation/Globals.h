// The main program's settings: the class TAppPreferences and the program's one
// settings object with its 21 settings and their defaults.
//
// InitGlobals (after InitContainer) registers TAppPreferences (revision 0),
// creates the object and registers every setting; the main window loads it
// when it is created and saves it when it closes. DoneGlobals releases it.
// The library deliverable makes a TAppPreferences of its own with other items.
#pragma once

#include "foundation/container.h"

#include <optional>
#include <string>

class TAppPreferences : public TPreferences {
    V_CLASS(TAppPreferences)
public:
    void RegisterStr(const std::wstring& Name, int Key, const std::wstring& Default) { RegisterString(Name, Key, Default); }
    void RegisterInt(const std::wstring& Name, int Key, int Default) { RegisterInteger(Name, Key, Default); }
    void RegisterBool(const std::wstring& Name, int Key, bool Default) { RegisterBoolean(Name, Key, Default); }
};

// The keys of the program's settings.
enum TAppSetting : int {
    psDefaultURL = 0,
    psBlankURL = 1,
    psCancelURL = 2,
    psHelpFile = 3,
    psClipFile = 4,
    psSearchFile = 5,
    psBrowseFile = 6,
    psScaleFactor = 7,
    psCacheSize = 8,
    psIEAlloc = 9,
    psAuthorMode = 10,
    psUpdateType = 11,
    psUpdateTime = 12,
    psCacheUpdateTime = 13,
    psDataDirectory = 14,
    psAllFilesLocal = 15,
    psAdvancedClip = 16,
    psDefaultDoc = 17,
    psDocDirectory = 18,
    psNewWindowMode = 19,
    psFramePreserve = 20,
};

// The program's settings object; nil outside InitGlobals/DoneGlobals.
extern TAppPreferences* AppPreferences;

// The folder of the running program, with its final '\'.
std::wstring AppFolder();

// The default of CancelURL from the data of the "NavigationCanceled" value
// (nullopt: the key or the value is missing).
std::wstring CancelURLFromAboutURL(const std::optional<std::wstring>& NavigationCanceled);
// The "NavigationCanceled" string under HKEY_LOCAL_MACHINE
// "\SOFTWARE\Microsoft\Internet Explorer\AboutURLs"; nullopt when missing.
std::optional<std::wstring> ReadNavigationCanceledURL();

// Registers the program's 21 settings with their defaults, in the program's
// order, on Prefs; <app> is AppFolderName.
void RegisterAppSettings(TAppPreferences* Prefs, const std::wstring& AppFolderName);

// Through a counter: only the outermost pair acts.
void InitGlobals();
void DoneGlobals();
