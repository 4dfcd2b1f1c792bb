// Stand-ins for the extension tests: a host form with menus built from a table
// and a host that connects local stand-in extensions; stand-in extensions whose
// hidden form carries a menu built from a table; the layout of a menu as text.
#pragma once

#include "Tomekeep.h"
#include "classlib/Menus.h"
#include "extensions/ExtensionHost.h"
#include "extensions/ExtensionSink.h"
#include "extensions/SimpleExtensionSrvr.h"
#include "foundation/SQATrace.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One menu item of a table: its parent is the item named before it (empty:
// top level of the menu named by Menu).
struct TItemDef {
    std::wstring Name;
    std::wstring Parent;
    std::wstring Caption;
    int GroupIndex;
    ExtensionMenuAttachType Type = maReplace;
    std::wstring Menu = L"Main"; // the menu of a top-level item (a pop-up's name otherwise)
};

// Every click of a stand-in item or host item appends "<owner>.<item>".
using TClickLog = std::vector<std::wstring>;

// Builds the items of a table into the menus of Owner (Menus by name).
void BuildItems(TComponent* Owner, std::map<std::wstring, TMenu*>& Menus, const std::vector<TItemDef>& Defs,
                std::map<std::wstring, TMenuItem*>& Items, const std::wstring& Who, TClickLog* Log);

// "Caption (gi)" for each child of Parent, in order.
std::vector<std::wstring> Layout(TMenuItem* Parent);
// The child of Parent with this caption, or null.
TMenuItem* ChildByCaption(TMenuItem* Parent, const std::wstring& Caption);

// What a stand-in extension offers.
struct TStandInConfig {
    std::wstring Name;
    std::vector<TItemDef> Items;
    // Pop-up menus of the form and the host menus they attach to.
    std::vector<std::pair<std::wstring, std::wstring>> Popups; // form pop-up name, host menu name
    bool Refuse = false;                                          // Connect answers false
    bool FailDisconnect = false;                                  // Disconnect raises
    bool ExtraPoint = false; // a second connection point (IPropertyNotifySink) before the sink's
    std::function<void(std::map<std::wstring, TMenuItem*>&)> Handlers; // extra handlers, set after build
    TClickLog* Log = nullptr;
};

class TStandInForm : public TSimpleExtensionForm {
    V_CLASS(TStandInForm)
public:
    void Build(const TStandInConfig& Config);
    bool Connect(TVExtension* Extension) override;
    bool Disconnect(TVExtension* Extension) override;
    ExtensionMenuAttachType GetAttachType(TMenuItem* Item) override;

    TStandInConfig Config;
    std::map<std::wstring, TMenu*> Menus;
    std::map<std::wstring, TMenuItem*> Items;
    std::map<TMenuItem*, ExtensionMenuAttachType> Types;
    static inline int Alive = 0;
    TStandInForm() { ++Alive; }
    ~TStandInForm() override { --Alive; }
};

class TStandInExtension : public TSimpleExtensionSrvr {
    V_CLASS(TStandInExtension)
public:
    using TSimpleExtensionSrvr::Create;
    void Create(const TStandInConfig& Config);
    void Initialize() override;
    TStandInForm* Form() const { return static_cast<TStandInForm*>(FForm); }
    TMenuItem* Item(const std::wstring& Name) const { return Form()->Items.at(Name); }

    TStandInConfig Config;
    int ExtraPointCalls = 0;
    static inline int Alive = 0;
    TStandInExtension() { ++Alive; }
    ~TStandInExtension() override { --Alive; }
};

class TTestHostForm;

// A host that makes its local extensions from the form's list, as the notebook
// host makes its built-in ones: created, registered as local objects, connected.
class TTestHost : public TExtensionHost {
    V_CLASS(TTestHost)
public:
    void RegisterLocalExtensions() override;
    std::vector<TStandInExtension*> Locals;
};

class TTestHostForm : public TExtensionHostForm {
    V_CLASS(TTestHostForm)
public:
    ~TTestHostForm() override;
    void Create(TComponent* AOwner) override;
    // The settings' company and product names (the keys searched for extensions).
    void SetProductInfo(const std::wstring& Company, const std::wstring& Product);
    // Host menus from a table (menus "Main", "TOCPopUpMenu", "TabPopUpMenu").
    void BuildMenus(const std::vector<TItemDef>& Defs);
    TPreferences* GetPreferences() override { return Prefs; }
    TCustomExtensionHost* CreateHost() override;
    void RegisterMenus(TCustomExtensionHost* Host) override;

    TTestHost* TestHost() const { return static_cast<TTestHost*>(FHost); }
    TMainMenu* MainMenu = nullptr;
    std::map<std::wstring, TMenu*> Menus;
    std::map<std::wstring, TMenuItem*> Items;
    std::vector<TStandInConfig> LocalConfigs;
    TPreferences* Prefs = nullptr; // "Veltrix Systems", "Tomekeep" unless set
    bool RegisterMain = true;
    TClickLog* Log = nullptr;
};

// The main window's menus as the merges of the built-in extensions see them.
std::vector<TItemDef> MainWindowMenus();
// Stand-ins with the menus of the two built-in extensions.
TStandInConfig BasicFeaturesStandIn(TClickLog* Log);
TStandInConfig FullsetFeaturesStandIn(TClickLog* Log);

// COM for the test (single-threaded apartment), balanced on destruction.
struct TComScope {
    TComScope() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~TComScope() { CoUninitialize(); }
    TComScope(const TComScope&) = delete;
    TComScope& operator=(const TComScope&) = delete;
};
