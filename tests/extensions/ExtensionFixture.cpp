#include "ExtensionFixture.h"

#include "classlib/SysUtils.h"

V_CLASS_IMPL(TStandInForm, TSimpleExtensionForm)
V_CLASS_IMPL(TStandInExtension, TSimpleExtensionSrvr)
V_CLASS_IMPL(TTestHost, TExtensionHost)
V_CLASS_IMPL(TTestHostForm, TExtensionHostForm)

void BuildItems(TComponent* Owner, std::map<std::wstring, TMenu*>& Menus, const std::vector<TItemDef>& Defs,
                std::map<std::wstring, TMenuItem*>& Items, const std::wstring& Who, TClickLog* Log)
{
    // Rows are taken in order, so a parent has to stand before its children: Items.at throws
    // std::out_of_range for a name not yet built.
    for (const TItemDef& s : Defs) {
        auto* i = VNew<TMenuItem>(Owner);
        i->SetName(s.Name);
        i->SetCaption(s.Caption);
        // The group index is narrowed to eight bits: Help's 254 fits, while 256 would wrap to 0.
        i->SetGroupIndex(static_cast<uint8_t>(s.GroupIndex));
        if (Log) {
            // The handler holds its own copy of the tag, such as "A.ToolsA", but only the pointer
            // to the log, so the log must outlive any click.
            const std::wstring tag = Who + L"." + s.Name;
            i->OnClick = [Log, tag](TObject*) { Log->push_back(tag); };
        }
        if (s.Parent.empty())
            Menus.at(s.Menu)->Items()->Add(i);
        else
            Items.at(s.Parent)->Add(i);
        // A repeated name redirects the map to the newer item; the earlier one stays in its menu
        // but can't be looked up any more.
        Items[s.Name] = i;
    }
}

std::vector<std::wstring> Layout(TMenuItem* Parent)
{
    std::vector<std::wstring> r;
    for (int k = 0; k < Parent->Count(); ++k)
        r.push_back(Format(L"%s (%d)", {Parent->Items(k)->Caption(), static_cast<int>(Parent->Items(k)->GroupIndex())}));
    return r;
}

TMenuItem* ChildByCaption(TMenuItem* Parent, const std::wstring& Caption)
{
    // The caption must match exactly, ampersand included, and the first of several equal captions
    // wins.
    for (int k = 0; k < Parent->Count(); ++k)
        if (Parent->Items(k)->Caption() == Caption)
            return Parent->Items(k);
    return nullptr;
}

// ---- Stand-in extensions ------------------------------------------------------------------

void TStandInForm::Build(const TStandInConfig& C)
{
    Config = C;
    auto* main = VNew<TMainMenu>(this);
    main->SetName(L"MainMenu");
    // "Main" is the default Menu of a table row. This entry and the pop-ups below must exist
    // before BuildItems, which looks menus up with at().
    Menus[L"Main"] = main;
    SetMenu(main);
    for (const auto& p : C.Popups) {
        auto* pm = VNew<TPopupMenu>(this);
        pm->SetName(p.first);
        Menus[p.first] = pm;
    }
    BuildItems(this, Menus, C.Items, Items, C.Name, C.Log);
    // Keyed by item pointer because GetAttachType is asked about an item, not a name.
    for (const TItemDef& s : C.Items)
        Types[Items[s.Name]] = s.Type;
    // Runs last, so a handler set here can replace the logging OnClick that BuildItems installed.
    if (C.Handlers)
        C.Handlers(Items);
}

bool TStandInForm::Connect(TVExtension* Extension)
{
    // Refusing ahead of the base call means that neither the base connection nor the pop-up
    // attachments are begun.
    if (Config.Refuse)
        return false;
    if (!TSimpleExtensionForm::Connect(Extension))
        return false;
    // The pair runs from form to host: for {TabMenu, TabPopUpMenu} the form's TabMenu is attached
    // to the host's TabPopUpMenu.
    for (const auto& p : Config.Popups)
        Extension->AttachMenus(p.second, Menus.at(p.first));
    return true;
}

bool TStandInForm::Disconnect(TVExtension* Extension)
{
    // Raised before the base class has undone anything, so the connection is still in place when
    // the caller gets the exception.
    if (Config.FailDisconnect)
        throw Exception(L"the stand-in refuses to disconnect");
    return TSimpleExtensionForm::Disconnect(Extension);
}

ExtensionMenuAttachType TStandInForm::GetAttachType(TMenuItem* Item)
{
    auto it = Types.find(Item);
    // An item outside the table counts as maMerge, whereas a table row without a type gets
    // maReplace.
    return it == Types.end() ? maMerge : it->second;
}

void TStandInExtension::Create(const TStandInConfig& C)
{
    // Stored before the base creation starts, because Initialize reads it.
    Config = C;
    TSimpleExtensionSrvr::Create();
}

void TStandInExtension::Initialize()
{
    if (Config.ExtraPoint)
        AddConnectionPoint(IID_IPropertyNotifySink, [this](IUnknown*, bool) { ++ExtraPointCalls; });
    TSimpleExtensionSrvr::Initialize();
    auto* f = VNew<TStandInForm>(nullptr);
    f->Build(Config);
    SetForm(f);
}

// ---- Test host --------------------------------------------------------------------------------

void TTestHost::RegisterLocalExtensions()
{
    // The cast holds because TTestHostForm::CreateHost passes itself as the host's form.
    auto* form = static_cast<TTestHostForm*>(FForm);
    for (const TStandInConfig& c : form->LocalConfigs) {
        auto* e = VAutoNew<TStandInExtension>(c);
        RegisterObject(e);
        // Listed before the connection is tried, so Locals[i] belongs to LocalConfigs[i] even when
        // that extension refuses. The list holds plain pointers without a reference of their own.
        Locals.push_back(e);
        // A failed connection is logged and the loop goes on, so one refusing extension doesn't
        // keep the next from connecting.
        try {
            ConnectExtension(e->Unknown());
        } catch (...) {
            SQALogError(Format(L"Stand-in %s not connected", {c.Name}));
        }
        e->Release(); // the host's registered reference keeps it
    }
}

void TTestHostForm::Create(TComponent* AOwner)
{
    TExtensionHostForm::Create(AOwner);
    InitContainer();
    Prefs = VNew<TPreferences>();
    // Writes through Prefs, so it can't come before the settings object is made.
    SetProductInfo(L"Veltrix Systems", L"Tomekeep");
    MainMenu = VNew<TMainMenu>(this);
    Menus[L"Main"] = MainMenu;
    Menus[L"TOCPopUpMenu"] = VNew<TPopupMenu>(this);
    Menus[L"TabPopUpMenu"] = VNew<TPopupMenu>(this);
    SetMenu(MainMenu);
}

TTestHostForm::~TTestHostForm()
{
    // Prefs is null if Create never ran, and then there is no container to close either.
    if (Prefs) {
        Prefs->Release();
        DoneContainer();
    }
}

void TTestHostForm::SetProductInfo(const std::wstring& Company, const std::wstring& Product)
{
    Prefs->SetProductInfo(Company, Product, L"1.00");
}

// Log has to be set before this call: items built while it is null get no click handler.
void TTestHostForm::BuildMenus(const std::vector<TItemDef>& Defs) { BuildItems(this, Menus, Defs, Items, L"Host", Log); }

TCustomExtensionHost* TTestHostForm::CreateHost() { return VAutoNew<TTestHost>(static_cast<TCustomExtensionHostForm*>(this)); }

void TTestHostForm::RegisterMenus(TCustomExtensionHost* Host)
{
    // With RegisterMain off, the base registration is skipped but both pop-ups are still
    // registered.
    if (RegisterMain)
        TExtensionHostForm::RegisterMenus(Host);
    Host->RegisterMenu(L"TOCPopUpMenu", Menus[L"TOCPopUpMenu"]);
    Host->RegisterMenu(L"TabPopUpMenu", Menus[L"TabPopUpMenu"]);
}

// ---- The built-in extensions' menus ---------------------------------------------------------------

std::vector<TItemDef> MainWindowMenus()
{
    // Gaps in the group indexes leave room for extension items: Basic's New has 20, between N19 at
    // 19 and Open at 30.
    return {
        {L"FileMenu", L"", L"&File", 0},
        {L"mi_OpenDefault", L"FileMenu", L"Open Default Notebook", 10},
        {L"N19", L"FileMenu", L"-", 19},
        {L"mi_FileOpen", L"FileMenu", L"&Open...", 30},
        {L"N79", L"FileMenu", L"-", 79},
        {L"mi_Offline", L"FileMenu", L"Offline", 80},
        {L"N89", L"FileMenu", L"-", 89},
        {L"mi_Settings", L"FileMenu", L"&Settings", 90},
        {L"N99", L"FileMenu", L"-", 99},
        {L"mi_Exit", L"FileMenu", L"E&xit", 200},
        {L"ViewMenu", L"", L"&View", 3},
        {L"SectionMenu", L"", L"&Section", 20},
        {L"mi_SectionFont", L"SectionMenu", L"Font", 50},
        {L"mi_SectionAssignId", L"SectionMenu", L"Assign Id...", 60},
        {L"PageMenu", L"", L"&Page", 30},
        {L"mi_PageRefresh", L"PageMenu", L"Refresh Content", 80},
        {L"NP89", L"PageMenu", L"-", 89},
        {L"mi_PageFont", L"PageMenu", L"Font", 100},
        {L"mi_PagePrint", L"PageMenu", L"Print", 110},
        {L"mi_PageAssignId", L"PageMenu", L"Assign Id...", 120},
        {L"HelpMenu", L"", L"&Help", 254},
    };
}

TStandInConfig BasicFeaturesStandIn(TClickLog* Log)
{
    TStandInConfig c;
    c.Name = L"Basic";
    c.Log = Log;
    c.Items = {
        {L"FileMenu", L"", L"&File", 0, maParent},
        {L"mi_FileNew", L"FileMenu", L"&New", 20},
        {L"mi_FileMerge", L"FileMenu", L"&Merge...", 40},
        {L"mi_FileRevert", L"FileMenu", L"Revert...", 50},
        {L"mi_FileSaveAs", L"FileMenu", L"Save &As...", 60},
        {L"mi_FileSaveSection", L"FileMenu", L"Save Section...", 70},
        {L"EditMenu", L"", L"&Edit", 1, maParent},
        {L"mi_EditUndo", L"EditMenu", L"&Undo", 10},
        {L"mi_EditCut", L"EditMenu", L"Cu&t", 20},
        {L"mi_EditCopy", L"EditMenu", L"&Copy", 30},
        {L"mi_EditPaste", L"EditMenu", L"&Paste", 40},
        {L"mi_EditDelete", L"EditMenu", L"&Delete", 50},
        {L"mi_EditInsertNew", L"EditMenu", L"&Insert New", 60},
        {L"mi_editEditTitle", L"EditMenu", L"Edit Title", 70},
        {L"SectionMenu", L"", L"&Section", 20, maParent},
        {L"mi_SectionNew", L"SectionMenu", L"&New", 10},
        {L"N8", L"SectionMenu", L"-", 19},
        {L"mi_SectionAddCurrent", L"SectionMenu", L"Add &Current", 20},
        {L"mi_SectionRemove", L"SectionMenu", L"&Remove", 30},
        {L"N9", L"SectionMenu", L"-", 39},
        {L"mi_SectionName", L"SectionMenu", L"Na&me...", 40},
        {L"PageMenu", L"", L"&Page", 30, maParent},
        {L"mi_PageClipBookmark", L"PageMenu", L"Clip", 20},
        {L"mi_PageUpdate", L"PageMenu", L"Replace", 50},
        {L"mi_PageRemove", L"PageMenu", L"&Remove", 60},
        {L"N1", L"PageMenu", L"-", 79},
        {L"mi_PageName", L"PageMenu", L"Na&me...", 90},
        {L"pmi_TOCCut", L"", L"Cu&t", 10, maReplace, L"TOCPopUpMenu"},
        {L"pmi_TOCCopy", L"", L"&Copy", 20, maReplace, L"TOCPopUpMenu"},
        {L"pmi_TOCPaste", L"", L"&Paste", 30, maReplace, L"TOCPopUpMenu"},
        {L"pmi_TOCDelete", L"", L"&Delete", 40, maReplace, L"TOCPopUpMenu"},
        {L"pmi_TOCInsertNew", L"", L"&Insert New", 50, maReplace, L"TOCPopUpMenu"},
        {L"pmi_TOCEdit", L"", L"Edit", 60, maReplace, L"TOCPopUpMenu"},
        {L"pmi_TabNameSection", L"", L"Name Section...", 10, maReplace, L"TabMenu"},
        {L"pmi_PageSeparator", L"", L"-", 99, maReplace, L"TabMenu"},
    };
    // Table rows use the form's own name, TabMenu; only this pair knows the host's name for it.
    c.Popups = {{L"TOCPopUpMenu", L"TOCPopUpMenu"}, {L"TabMenu", L"TabPopUpMenu"}};
    return c;
}

TStandInConfig FullsetFeaturesStandIn(TClickLog* Log)
{
    TStandInConfig c;
    c.Name = L"Fullset";
    c.Log = Log;
    // Page indexes interleave across the tables: Store 10 here, Basic's Clip 20, Restore 70 here,
    // Basic's separator 79, the host's Refresh Content 80. Settings repeats the caption and index
    // 90 of the host's mi_Settings under another name.
    c.Items = {
        {L"FileMenu", L"", L"&File", 0, maParent},
        {L"mi_FilePreferences", L"FileMenu", L"&Settings", 90, maParent},
        {L"EditMenu", L"", L"&Edit", 1, maParent},
        {L"SectionMenu", L"", L"&Section", 20, maParent},
        {L"PageMenu", L"", L"&Page", 30, maParent},
        {L"mi_PageClip", L"PageMenu", L"Store", 10},
        {L"mi_PageRestore", L"PageMenu", L"Restore", 70},
        {L"HelpMenu", L"", L"&Help", 254, maParent},
    };
    return c;
}
