// Menu merging through the whole protocol: a host form with its menus, stand-in
// extensions connected as local extensions, their items placed by attach type,
// group index and path; the merged menus of the two built-in extensions; the
// click chains of taken-over items.
#include "ExtensionFixture.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::wstring>;

// Runs a host form from start-up to shut-down. The form is deleted in the destructor body, before
// the members go, so the log it points to outlives it. Menu items of the host stay readable after
// Shutdown, until the run itself ends.
struct THostRun {
    TComScope Com;
    TTestHostForm* Form = VNew<TTestHostForm>(nullptr);
    TClickLog Log;
    bool ShutDown = false;

    THostRun(const std::vector<TItemDef>& HostMenus, std::vector<TStandInConfig> Locals)
    {
        Form->Log = &Log;
        Form->BuildMenus(HostMenus);
        // Configurations without a log of their own share the run's log, so host and extension
        // clicks land in one sequence and their relative order can be compared.
        for (auto& c : Locals)
            if (!c.Log)
                c.Log = &Log;
        Form->LocalConfigs = std::move(Locals);
        // No registry extensions: keys that do not exist.
        Form->SetProductInfo(L"TomekeepTestsNone", L"Product");
        // Start-up connects the extensions, so the menus, the local configurations and the product
        // info all have to be set before it.
        Form->StartUp();
    }
    ~THostRun()
    {
        if (!ShutDown)
            Form->Shutdown();
        delete Form;
    }
    void Shutdown()
    {
        // Set before the call, so the destructor does not shut the form down a second time, even
        // if this call raises.
        ShutDown = true;
        Form->Shutdown();
    }
    TMenuItem* Top() const { return Form->MainMenu->Items(); }
    TMenuItem* TopItem(const std::wstring& Caption) const { return ChildByCaption(Top(), Caption); }
    TStandInExtension* Ext(size_t K) const { return Form->TestHost()->Locals.at(K); }
};

// Builds an extension with one item under a parent. The parent uses maParent, so when its caption
// and group index match a host item it takes that item over, and the child lands among the host's
// own children.
TStandInConfig OneItem(const std::wstring& Parent, int ParentGi, const std::wstring& Caption, int Gi,
                       ExtensionMenuAttachType Type)
{
    TStandInConfig c;
    c.Name = L"X";
    c.Items = {{L"Top", L"", Parent, ParentGi, maParent}, {L"Item", L"Top", Caption, Gi, Type}};
    return c;
}

// Children get the generated names c0, c1 and so on, because captions may repeat, as separators
// do. List them with group indexes that do not decrease, since a lower one would be raised to its
// predecessor's.
std::vector<TItemDef> HostWith(const std::wstring& Top, int TopGi, const std::vector<std::pair<std::wstring, int>>& Children)
{
    std::vector<TItemDef> defs{{L"Top", L"", Top, TopGi}};
    int n = 0;
    for (const auto& c : Children)
        defs.push_back({L"c" + std::to_wstring(n++), L"Top", c.first, c.second});
    return defs;
}

} // namespace

TEST(MenuMerge, PlacementByAttachTypeAndGroupIndex)
{
    TraceSandbox trace;
    struct Case {
        const char* Name;
        std::vector<std::pair<std::wstring, int>> Host;
        int Gi;
        ExtensionMenuAttachType Type;
        Strings Expected;
    };
    // Expected entries read "caption (group index)". Merge goes behind the last index not above
    // its own: 30 into 10, 20, 30, 40 lands between 30 and 40. Replace removes an equal item that
    // is no separator; without one it goes behind the last lower index, so 60 lands between the
    // separators 49 and 60. Append needs an existing last item whose index is not above its own: 9
    // after 7 works, 5 after 7 does not.
    const Case cases[] = {
        {"merge after the matching item", {{L"a", 10}, {L"b", 20}, {L"c", 30}, {L"d", 40}}, 30, maMerge,
         {L"a (10)", L"b (20)", L"c (30)", L"X (30)", L"d (40)"}},
        {"merge before everything higher", {{L"a", 40}, {L"b", 50}}, 30, maMerge, {L"X (30)", L"a (40)", L"b (50)"}},
        {"merge into an empty parent", {}, 30, maMerge, {L"X (30)"}},
        {"replace takes the matching item's place", {{L"a", 10}, {L"b", 20}, {L"c", 30}}, 20, maReplace,
         {L"a (10)", L"X (20)", L"c (30)"}},
        {"replace: a separator never matches",
         {{L"-", 39}, {L"Show", 40}, {L"-", 49}, {L"-", 60}, {L"-", 200}, {L"About", 200}}, 60, maReplace,
         {L"- (39)", L"Show (40)", L"- (49)", L"X (60)", L"- (60)", L"- (200)", L"About (200)"}},
        {"replace with nothing lower goes first", {{L"a", 40}}, 30, maReplace, {L"X (30)", L"a (40)"}},
        {"append goes last with its own index", {{L"a", 3}, {L"b", 7}}, 9, maAppend, {L"a (3)", L"b (7)", L"X (9)"}},
        {"append below the last index fails", {{L"a", 3}, {L"b", 7}}, 5, maAppend, {L"a (3)", L"b (7)"}},
        {"append into an empty parent fails", {}, 5, maAppend, {}},
        {"parent takes over the matching item", {{L"a", 10}, {L"X", 20}, {L"c", 30}}, 20, maParent,
         {L"a (10)", L"X (20)", L"c (30)"}},
        {"parent without a match merges", {{L"a", 10}, {L"c", 30}}, 20, maParent, {L"a (10)", L"X (20)", L"c (30)"}},
        {"an unknown attach type places nothing", {{L"a", 10}}, 20, static_cast<ExtensionMenuAttachType>(7),
         {L"a (10)"}},
    };
    for (const Case& c : cases) {
        THostRun run(HostWith(L"&Top", 5, c.Host), {OneItem(L"&Top", 5, L"X", c.Gi, c.Type)});
        TMenuItem* top = run.TopItem(L"&Top");
        ASSERT_NE(nullptr, top) << c.Name;
        EXPECT_EQ(c.Expected, Layout(top)) << c.Name;
        // A failed attach keeps no proxy that would point at a menu object gone.
        TVExtensionMenu* m = run.Ext(0)->FindExtMenu(run.Ext(0)->Item(L"Item"));
        const bool placed = m != nullptr;
        // The list hands out a base type, so the cast goes down one class at a time. It is
        // unchecked and relies on entry 0 being the menu sink of the only extension.
        auto* sink = static_cast<TMenuExtensionSink*>(
            static_cast<TVSink*>(static_cast<TAutoObject*>(run.Form->Host()->Sinks()->Get(0))));
        const int proxies = sink->Proxies()->Count();
        // The taken-over parent accounts for one proxy in every case, and a placed item adds the
        // second. A refused append therefore leaves exactly one.
        EXPECT_EQ(placed ? 2 : 1, proxies) << c.Name;
        // Detaching leaves the host's items where they were, less a replaced one.
        run.Shutdown();
        Strings after;
        // A replaced item is not put back: replacing 20 in 10, 20, 30 leaves 10 and 30. A
        // separator with the same index was never replaced, so it is still expected.
        for (const auto& h : c.Host)
            if (!(c.Type == maReplace && h.first != L"-" && h.second == c.Gi))
                after.push_back(h.first + L" (" + std::to_wstring(h.second) + L")");
        EXPECT_EQ(after, Layout(top)) << c.Name;
    }
}

TEST(MenuMerge, PathValuesAndNestingLimit)
{
    TraceSandbox trace;
    // Host: a chain of drop-downs five deep under the top-level item 1; a Help (254).
    std::vector<TItemDef> host = {
        {L"L1", L"", L"L1", 1},     {L"L2", L"L1", L"L2", 2}, {L"L3", L"L2", L"L3", 3},
        {L"L4", L"L3", L"L4", 4},   {L"L5", L"L4", L"L5", 5}, {L"Help", L"", L"&Help", 254},
        {L"HelpSep", L"", L"-", 254},
    };
    // Within one parent group indexes never decrease: two extensions, so that
    // the Help items do not follow the failing chain.
    TStandInConfig p1;
    p1.Name = L"P1";
    p1.Items = {
        {L"Bar", L"", L"Bar", 100, maMerge},
        {L"H", L"", L"&Help", 254, maParent},
        {L"HItem", L"H", L"Under Help", 10, maMerge},
    };
    TStandInConfig p2;
    p2.Name = L"P2";
    p2.Items = {
        {L"E1", L"", L"L1", 1, maParent},
        {L"E2", L"E1", L"L2", 2, maParent},
        {L"E3", L"E2", L"L3", 3, maParent},
        {L"E4", L"E3", L"L4", 4, maParent},
        {L"Four", L"E4", L"Four deep", 9, maMerge},
        {L"E5", L"E4", L"L5", 5, maParent},
        {L"Five", L"E5", L"Five deep", 9, maMerge},
        {L"After", L"", L"After", 200, maMerge},
    };
    THostRun run(host, {p1, p2});
    // Item names differ between the two extensions, so the first hit is the right one. Answers -1
    // for an item without a menu object and -2 for an unknown name. The wider return type keeps a
    // path such as 0xFF030201 positive and apart from both.
    auto path = [&](const wchar_t* Name) {
        for (size_t k = 0; k < 2; ++k) {
            TStandInExtension* e = run.Ext(k);
            auto it = e->Form()->Items.find(Name);
            if (it != e->Form()->Items.end()) {
                TVExtensionMenu* m = e->FindExtMenu(it->second);
                return m ? static_cast<long long>(m->PathValue()) : -1LL;
            }
        }
        return -2LL;
    };
    // A path holds the group indexes of the ancestors, one per byte, outermost in the lowest byte,
    // with 0xFF behind the last. Under Help (254, 0xFE) that gives 0xFFFE; under 1, 2 and 3 it
    // gives 0xFF030201. Four ancestors fill all four bytes as 0x04030201 and leave no room for the
    // marker, so a fifth cannot be expressed.
    EXPECT_EQ(0xFF, path(L"Bar"));
    EXPECT_EQ(0xFFFE, path(L"HItem"));
    EXPECT_EQ(0xFF01, path(L"E2"));
    EXPECT_EQ(0xFF030201, path(L"E4"));
    EXPECT_EQ(0x04030201, path(L"Four"));
    EXPECT_EQ(-1, path(L"Five")) << "five ancestors: not created";
    EXPECT_EQ(-1, path(L"After")) << "items after the failing one stay unattached";
    // The item under Help went to the last Help that is not a separator.
    EXPECT_EQ((Strings{L"Under Help (10)"}), Layout(run.Form->Items[L"Help"]));
    // Four deep is placed (the path's four bytes name all four levels).
    TMenuItem* l4 = run.Form->Items[L"L4"];
    EXPECT_EQ((Strings{L"L5 (5)", L"Four deep (9)"}), Layout(l4));
    EXPECT_EQ(Strings{}, Layout(run.Form->Items[L"L5"]));
    // Start-up itself does not raise for the item nested too deep; the failure shows up in the
    // trace log, and the other extension stays merged.
    EXPECT_NE(std::wstring::npos, trace.ReadLog().find(L"Menu Item nested too deep"));
}

TEST(MenuMerge, BuiltInExtensionsMergeIntoTheMainWindowsMenus)
{
    TraceSandbox trace;
    // The order matters: BasicFeatures connects first and FullsetFeatures second, and the click
    // chains checked below run in that order.
    THostRun run(MainWindowMenus(), {BasicFeaturesStandIn(nullptr), FullsetFeaturesStandIn(nullptr)});
    EXPECT_EQ((Strings{L"&File (0)", L"&Edit (1)", L"&View (3)", L"&Section (20)", L"&Page (30)", L"&Help (254)"}),
              Layout(run.Top()));
    EXPECT_EQ((Strings{L"Open Default Notebook (10)", L"- (19)", L"&New (20)", L"&Open... (30)", L"&Merge... (40)",
                       L"Revert... (50)", L"Save &As... (60)", L"Save Section... (70)", L"- (79)", L"Offline (80)",
                       L"- (89)", L"&Settings (90)", L"- (99)", L"E&xit (200)"}),
              Layout(run.TopItem(L"&File")));
    EXPECT_EQ((Strings{L"&Undo (10)", L"Cu&t (20)", L"&Copy (30)", L"&Paste (40)", L"&Delete (50)",
                       L"&Insert New (60)", L"Edit Title (70)"}),
              Layout(run.TopItem(L"&Edit")));
    EXPECT_EQ((Strings{L"&New (10)", L"- (19)", L"Add &Current (20)", L"&Remove (30)", L"- (39)", L"Na&me... (40)",
                       L"Font (50)", L"Assign Id... (60)"}),
              Layout(run.TopItem(L"&Section")));
    EXPECT_EQ((Strings{L"Store (10)", L"Clip (20)", L"Replace (50)", L"&Remove (60)", L"Restore (70)", L"- (79)",
                       L"Refresh Content (80)", L"- (89)", L"Na&me... (90)", L"Font (100)", L"Print (110)",
                       L"Assign Id... (120)"}),
              Layout(run.TopItem(L"&Page")));
    EXPECT_EQ((Strings{L"Cu&t (10)", L"&Copy (20)", L"&Paste (30)", L"&Delete (40)", L"&Insert New (50)",
                       L"Edit (60)"}),
              Layout(run.Form->Menus[L"TOCPopUpMenu"]->Items()));
    EXPECT_EQ((Strings{L"Name Section... (10)", L"- (99)"}), Layout(run.Form->Menus[L"TabPopUpMenu"]->Items()));

    // The rendered menu bar follows the merge.
    HMENU bar = GetMenu(run.Form->Handle());
    // The bar has to show the same six top-level items as the layout above. Positions count from
    // zero, so &Edit is at 1.
    ASSERT_EQ(6, GetMenuItemCount(bar));
    wchar_t text[64] = {};
    GetMenuStringW(bar, 1, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(L"&Edit", text);

    // Opening Edit runs the handler of BasicFeatures' item first (kept by the
    // take-over), then triggers FullsetFeatures' item; the host's Settings item
    // runs its own handler, then the extension's.
    SendMessageW(run.Form->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(run.TopItem(L"&Edit")->Handle()), 0);
    EXPECT_EQ((Strings{L"Basic.EditMenu", L"Fullset.EditMenu"}), run.Log);
    run.Log.clear();
    ChildByCaption(run.TopItem(L"&File"), L"&Settings")->Click();
    EXPECT_EQ((Strings{L"Host.mi_Settings", L"Fullset.mi_FilePreferences"}), run.Log);
    run.Log.clear();
    run.TopItem(L"&File")->Click();
    EXPECT_EQ((Strings{L"Host.FileMenu", L"Basic.FileMenu", L"Fullset.FileMenu"}), run.Log);
    run.Log.clear();
    // The Store button's way: the Page item with group index 10.
    TMenuItem* page = run.TopItem(L"&Page");
    // Looks the item up by index, not by caption, and clicks every match. The single log entry
    // below thus also proves that just one item has index 10.
    for (int k = 0; k < page->Count(); ++k)
        if (page->Items(k)->GroupIndex() == 10)
            page->Items(k)->Click();
    EXPECT_EQ((Strings{L"Fullset.mi_PageClip"}), run.Log);
    run.Log.clear();

    // Shut-down in connection order puts the host's menus back as they were.
    run.Shutdown();
    // &Edit came from the extensions and is gone again, while the host's own top-level items
    // remain.
    EXPECT_EQ((Strings{L"&File (0)", L"&View (3)", L"&Section (20)", L"&Page (30)", L"&Help (254)"}), Layout(run.Top()));
    EXPECT_EQ((Strings{L"Refresh Content (80)", L"- (89)", L"Font (100)", L"Print (110)", L"Assign Id... (120)"}),
              Layout(run.TopItem(L"&Page")));
    EXPECT_EQ(Strings{}, Layout(run.Form->Menus[L"TOCPopUpMenu"]->Items()));
    // The clicks after shut-down must log host handlers only; an extension entry would mean that a
    // taken-over item still carries its chain.
    run.TopItem(L"&File")->Click();
    ChildByCaption(run.TopItem(L"&File"), L"&Settings")->Click();
    run.TopItem(L"&Help")->Click();
    EXPECT_EQ((Strings{L"Host.FileMenu", L"Host.mi_Settings", L"Host.HelpMenu"}), run.Log);
    // Checked before the run's destructor, so it is the shut-down that has to free the extensions
    // and their forms, not the deletion of the host form.
    EXPECT_EQ(0, TStandInExtension::Alive);
    EXPECT_EQ(0, TStandInForm::Alive);
}

TEST(MenuMerge, UpdatesTravelBothWays)
{
    TraceSandbox trace;
    TStandInConfig c = OneItem(L"&Page", 30, L"Store", 10, maReplace);
    c.Items.push_back({L"Other", L"Top", L"Other", 40, maReplace});
    // The top-level handler changes two items before the drop-down shows.
    c.Handlers = [](std::map<std::wstring, TMenuItem*>& I) {
        I[L"Top"]->OnClick = [&I](TObject*) {
            I[L"Item"]->SetEnabled(false);
            I[L"Other"]->SetCaption(L"Other (changed)");
        };
    };
    THostRun run({{L"PageMenu", L"", L"&Page", 30}}, {c});
    TMenuItem* page = run.TopItem(L"&Page");
    // Changed on the host's item after the extension has connected, so the hint can reach the
    // extension's item only through the click that follows.
    run.Form->Items[L"PageMenu"]->SetHint(L"host hint");
    page->Click();
    // The changes made in the extension's handler are already in the host's menu when Click
    // returns, which is what lets a drop-down open with current items. In the second entry
    // "(changed)" belongs to the caption and 40 is the group index.
    EXPECT_EQ((Strings{L"Store (10)", L"Other (changed) (40)"}), Layout(page));
    EXPECT_FALSE(page->Items(0)->Enabled());
    // The host item's own state went into the extension's item before its trigger.
    EXPECT_EQ(L"host hint", run.Ext(0)->Item(L"Top")->Hint());
}

TEST(MenuMerge, HostHandlerThatRaisesKeepsTheChain)
{
    TraceSandbox trace;
    THostRun run(MainWindowMenus(), {BasicFeaturesStandIn(nullptr), FullsetFeaturesStandIn(nullptr)});
    TMenuItem* settings = ChildByCaption(run.TopItem(L"&File"), L"&Settings");
    bool raise = true;
    TMenuItem* hostItem = run.Form->Items[L"mi_Settings"];
    // Taking over leaves the host's own item in the menu and does not put another in its place, so
    // a click on it runs the whole chain.
    ASSERT_EQ(settings, hostItem);
    // The host's own handler, as the proxy keeps it, raises once.
    TMenuItemEx* proxy = nullptr;
    // Entry 1 belongs to FullsetFeatures, the second extension connected and the one whose item
    // took over Settings.
    auto* sink = static_cast<TMenuExtensionSink*>(
        static_cast<TVSink*>(static_cast<TAutoObject*>(run.Form->Host()->Sinks()->Get(1))));
    for (int k = 0; k < sink->Proxies()->Count(); ++k) {
        auto* p = static_cast<TMenuItemEx*>(sink->Proxies()->Get(k));
        if (p->SharedMenu() == hostItem)
            proxy = p;
    }
    ASSERT_NE(nullptr, proxy);
    // The proxy runs this handler before it triggers the extension's item, so replacing it here
    // stands for a host handler that fails.
    proxy->OnClick = [&](TObject*) {
        run.Log.push_back(L"Host.raising");
        if (raise)
            throw Exception(L"host handler failed");
    };
    // The exception reaches the caller and ends this click before the extension's item is
    // triggered.
    EXPECT_THROW(hostItem->Click(), Exception);
    raise = false;
    hostItem->Click();
    // The first entry comes from the failed click, the other two from the second one. That the
    // extension's handler runs again shows that the chain survived the exception.
    EXPECT_EQ((Strings{L"Host.raising", L"Host.raising", L"Fullset.mi_FilePreferences"}), run.Log);
}
