// A host for the library in the tests: a host form whose main menu has the
// main window's Help menu, with the user information and sign-on header that
// the host's ISQA asks it for; ISQA acts on this test program's own trace log
// (the sandboxed scratch log), as the main program's host does on its own.
#pragma once

#include "Tomekeep.h"
#include "classlib/ComObj.h"
#include "classlib/Menus.h"
#include "extensions/ExtensionHost.h"

#include <string>
#include <vector>

// The extension host with its own ISQA; it hides ISQA when the form says so.
class TAidTestHost : public TExtensionHost {
    V_CLASS(TAidTestHost)
public:
    bool GetInterface(const GUID& IID, void** Obj) const override;
};

class TAidHostForm : public TExtensionHostForm {
    V_CLASS(TAidHostForm)
public:
    ~TAidHostForm() override;
    // The main menu with the main window's Help menu; settings naming the
    // keys "Veltrix Systems" and "Tomekeep".
    void Create(TComponent* AOwner) override;
    TPreferences* GetPreferences() override { return Prefs; }
    TCustomExtensionHost* CreateHost() override;
    void UserInfo(std::wstring& Text) override { Text = User; }
    void LogHeader() override { ++LogHeaders; }

    // "Caption (group index)" of each item of the host's Help menu.
    std::vector<std::wstring> HelpLayout() const;
    // The Help menu's item with that caption, or null.
    TMenuItem* HelpItem(const std::wstring& Caption) const;

    TMainMenu* MainMenu = nullptr;
    TMenuItem* HelpMenu = nullptr;
    TPreferences* Prefs = nullptr;
    std::wstring User = L"J. Smith";
    bool AnswerSQA = true; // false: the host has no ISQA
    int LogHeaders = 0;
};
