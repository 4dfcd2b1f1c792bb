// Attach, update, detach and shut-down of two extensions in many orders, where
// both take over the same host item and the later one takes over an item that
// the earlier one inserted; the host's start, shut-down and failure paths.
#include "ExtensionFixture.h"
#include "extensions/ExtensionMenu.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::wstring>;

std::vector<TItemDef> SmallHost()
{
    return {
        {L"FileMenu", L"", L"&File", 0},
        {L"mi_Open", L"FileMenu", L"Open", 10},
        {L"HelpMenu", L"", L"&Help", 254},
        {L"mi_About", L"HelpMenu", L"About", 200},
    };
}

TStandInConfig ExtA(TClickLog* Log)
{
    TStandInConfig c;
    c.Name = L"A";
    c.Log = Log;
    c.Items = {
        {L"ToolsA", L"", L"&Tools", 40, maMerge},
        {L"ToolA", L"ToolsA", L"A Tool", 10, maMerge},
        {L"HelpA", L"", L"&Help", 254, maParent},
        {L"HelpItemA", L"HelpA", L"A Help", 100, maMerge},
    };
    return c;
}

TStandInConfig ExtB(TClickLog* Log)
{
    TStandInConfig c;
    c.Name = L"B";
    c.Log = Log;
    c.Items = {
        {L"ToolsB", L"", L"&Tools", 40, maParent},
        {L"ToolB", L"ToolsB", L"B Tool", 20, maMerge},
        {L"HelpB", L"", L"&Help", 254, maParent},
        {L"HelpItemB", L"HelpB", L"B Help", 110, maMerge},
    };
    return c;
}

} // namespace

TEST(ExtensionLifecycle, OrdersOfAttachUpdateDetachAndShutdown)
{
    TraceSandbox trace;
    const std::vector<std::vector<std::wstring>> orders = {
        {},
        {L"click"},
        {L"A-"},
        {L"B-"},
        {L"A-", L"B-"},
        {L"B-", L"A-"},
        {L"A~", L"B~", L"click"},
        {L"A-", L"A+", L"click"},
        {L"B-", L"B+", L"click"},
        {L"A-", L"click", L"B-", L"A+", L"B+", L"click"},
        {L"A~", L"B-", L"A-", L"B+", L"click"},
        {L"B-", L"A-", L"B+", L"A+", L"click", L"B~", L"click"},
    };
    for (const auto& order : orders) {
        std::wstring name;
        for (const auto& op : order)
            name += op + L" ";
        SCOPED_TRACE(testing::Message() << "order: " << std::string(name.begin(), name.end()));
        TComScope com;
        TClickLog log;
        auto* form = VNew<TTestHostForm>(nullptr);
        form->Log = &log;
        form->BuildMenus(SmallHost());
        form->LocalConfigs = {ExtA(&log), ExtB(&log)};
        form->SetProductInfo(L"TomekeepTestsNone", L"Product");
        const Strings hostTop = Layout(form->MainMenu->Items());
        const Strings hostHelp = Layout(form->Items[L"HelpMenu"]);
        form->StartUp();
        TStandInExtension* a = form->TestHost()->Locals.at(0);
        TStandInExtension* b = form->TestHost()->Locals.at(1);

        // The model: who has taken over Help and A's Tools, in order.
        std::vector<std::wstring> helpTakers{L"A", L"B"};
        // The top-level Tools items in order: whose, and whether B took it over.
        struct TTools {
            std::wstring Owner;
            bool TakenByB;
        };
        std::vector<TTools> tools{{L"A", true}};
        auto top = [&] { return form->MainMenu->Items(); };
        auto check = [&] {
            log.clear();
            form->Items[L"HelpMenu"]->Click();
            Strings expected{L"Host.HelpMenu"};
            for (const auto& t : helpTakers)
                expected.push_back(t + L".Help" + t);
            EXPECT_EQ(expected, log) << "Help chain";
            std::vector<TMenuItem*> shown;
            for (int k = 0; k < top()->Count(); ++k)
                if (top()->Items(k)->Caption() == L"&Tools")
                    shown.push_back(top()->Items(k));
            ASSERT_EQ(tools.size(), shown.size()) << "Tools items";
            for (size_t k = 0; k < tools.size(); ++k) {
                log.clear();
                shown[k]->Click();
                Strings clicks, children;
                if (tools[k].Owner == L"A") {
                    clicks.push_back(L"A.ToolsA");
                    children.push_back(L"A Tool (10)");
                }
                if (tools[k].Owner == L"B" || tools[k].TakenByB) {
                    clicks.push_back(L"B.ToolsB");
                    children.push_back(L"B Tool (20)");
                }
                EXPECT_EQ(clicks, log) << "Tools chain " << k;
                EXPECT_EQ(children, Layout(shown[k])) << "Tools children " << k;
            }
            Strings help = hostHelp;
            for (const auto& t : helpTakers)
                help.insert(help.end() - 1, t == L"A" ? L"A Help (100)" : L"B Help (110)");
            std::sort(help.begin(), help.end() - 1, [](const std::wstring& x, const std::wstring& y) {
                return x < y; // "A Help (100)" before "B Help (110)": the group indexes decide
            });
            EXPECT_EQ(help, Layout(form->Items[L"HelpMenu"]));
            log.clear();
        };
        check();
        for (const auto& op : order) {
            if (op == L"A-") {
                a->Form()->Disconnect(a);
                tools.erase(std::remove_if(tools.begin(), tools.end(), [](const TTools& t) { return t.Owner == L"A"; }),
                            tools.end());
                helpTakers.erase(std::find(helpTakers.begin(), helpTakers.end(), L"A"));
            } else if (op == L"A+") {
                a->Form()->Connect(a);
                tools.push_back({L"A", false});
                helpTakers.push_back(L"A");
            } else if (op == L"B-") {
                b->Form()->Disconnect(b);
                tools.erase(std::remove_if(tools.begin(), tools.end(), [](const TTools& t) { return t.Owner == L"B"; }),
                            tools.end());
                for (auto& t : tools)
                    t.TakenByB = false;
                helpTakers.erase(std::find(helpTakers.begin(), helpTakers.end(), L"B"));
            } else if (op == L"B+") {
                b->Form()->Connect(b);
                if (tools.empty())
                    tools.push_back({L"B", false});
                else
                    tools.back().TakenByB = true;
                helpTakers.push_back(L"B");
            } else if (op == L"A~") {
                a->Item(L"ToolA")->SetCaption(L"A Tool");
                a->Item(L"HelpItemA")->SetHint(L"changed");
                a->UpdateMenus();
            } else if (op == L"B~") {
                b->Item(L"HelpItemB")->SetHint(L"changed");
                b->UpdateMenus();
            }
            check();
        }
        form->Shutdown();
        EXPECT_EQ(hostTop, Layout(form->MainMenu->Items()));
        EXPECT_EQ(hostHelp, Layout(form->Items[L"HelpMenu"]));
        log.clear();
        form->Items[L"HelpMenu"]->Click();
        EXPECT_EQ((Strings{L"Host.HelpMenu"}), log);
        EXPECT_EQ(0, TStandInExtension::Alive);
        delete form;
    }
}

TEST(ExtensionHost, MenusByNameIgnoreLetterCase)
{
    TComScope com;
    auto* form = VNew<TTestHostForm>(nullptr);
    form->SetProductInfo(L"TomekeepTestsNone", L"Product");
    form->StartUp();
    TCustomExtensionHost* host = form->Host();
    EXPECT_EQ(form->MainMenu, host->FindMenu(L"main"));
    EXPECT_EQ(form->Menus[L"TOCPopUpMenu"], host->FindMenu(L"tocpopupmenu"));
    EXPECT_EQ(nullptr, host->FindMenu(L"Other"));
    // The first entry under a name wins.
    auto* other = VNew<TMainMenu>(form);
    host->RegisterMenu(L"MAIN", other);
    EXPECT_EQ(form->MainMenu, host->FindMenu(L"Main"));
    // The host's identity answers queries from the host's own table.
    IUnknown* id = form->HostReference();
    ASSERT_NE(nullptr, id);
    IVDump* dump = nullptr;
    EXPECT_EQ(S_OK, id->QueryInterface(IID_IVDump, reinterpret_cast<void**>(&dump)));
    form->Shutdown();
    EXPECT_EQ(nullptr, form->HostReference());
    delete form;
}

TEST(ExtensionHost, NoMainMenuNoSink)
{
    TraceSandbox trace;
    TComScope com;
    TClickLog log;
    auto* form = VNew<TTestHostForm>(nullptr);
    form->RegisterMain = false;
    form->BuildMenus(SmallHost());
    form->LocalConfigs = {ExtA(&log)};
    form->SetProductInfo(L"TomekeepTestsNone", L"Product");
    form->StartUp();
    EXPECT_EQ(0, form->Host()->Sinks()->Count());
    EXPECT_EQ(1, form->Host()->LocalObjects()->Count());
    EXPECT_EQ(nullptr, form->TestHost()->Locals[0]->Sink());
    EXPECT_EQ(Layout(form->MainMenu->Items()), (Strings{L"&File (0)", L"&Help (254)"}));
    // Shut-down without sinks frees the local objects.
    form->Shutdown();
    EXPECT_EQ(0, form->Host()->LocalObjects()->Count());
    EXPECT_EQ(0, TStandInExtension::Alive);
    delete form;
}

TEST(ExtensionHost, RefusedConnectionKeepsNothing)
{
    TraceSandbox trace;
    TComScope com;
    TClickLog log;
    auto* form = VNew<TTestHostForm>(nullptr);
    form->BuildMenus(SmallHost());
    TStandInConfig refusing = ExtA(&log);
    refusing.Refuse = true;
    TStandInConfig twoPoints = ExtB(&log);
    twoPoints.ExtraPoint = true;
    form->LocalConfigs = {refusing, twoPoints};
    form->SetProductInfo(L"TomekeepTestsNone", L"Product");
    SQALoggingOn(); // the exception entries name their sender while logging is on
    form->StartUp();
    SQALoggingOff();
    TStandInExtension* a = form->TestHost()->Locals[0];
    // The refusing extension keeps no sink, the host registered none for it;
    // the next extension still connects.
    EXPECT_EQ(nullptr, a->Sink());
    EXPECT_EQ(1, form->Host()->Sinks()->Count());
    EXPECT_NE(nullptr, form->TestHost()->Locals[1]->Sink());
    // Of its two connection points only the sink's got a connection.
    EXPECT_EQ(0, form->TestHost()->Locals[1]->ExtraPointCalls);
    EXPECT_EQ(2, form->TestHost()->Locals[1]->ConnectionPoints()->Count());
    // What the code logs: the extension's refusal, and the failed connection as
    // an exception entry of the host that tried to make the sink.
    const std::wstring text = trace.ReadLog();
    EXPECT_NE(std::wstring::npos, text.find(L"Extension refuses to register"));
    const size_t entry = text.find(L"Could not establish connection with Extension Source");
    ASSERT_NE(std::wstring::npos, entry) << testing::PrintToString(text);
    const size_t header = text.rfind(L" : Exception", entry);
    ASSERT_NE(std::wstring::npos, header);
    const std::wstring body = text.substr(header, entry - header);
    EXPECT_NE(std::wstring::npos, body.find(L"Sender")) << testing::PrintToString(body);
    EXPECT_NE(std::wstring::npos, body.find(L"TTestHost")) << testing::PrintToString(body);
    // A second connection on an extension that is connected is refused.
    IConnectionPointContainer* cpc = nullptr;
    TStandInExtension* b = form->TestHost()->Locals[1];
    ASSERT_EQ(S_OK, b->Unknown()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)));
    IConnectionPoint* cp = nullptr;
    ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID_IVExtensionSink, &cp));
    DWORD cookie = 0;
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, cp->Advise(b->Unknown(), &cookie));
    cp->Release();
    cpc->Release();
    form->Shutdown();
    delete form;
    EXPECT_EQ(0, TStandInExtension::Alive);
}

TEST(ExtensionHost, DestroyedWithActiveSinksReportsAndDoesNotThrow)
{
    TraceSandbox trace;
    TComScope com;
    TClickLog log;
    auto* form = VNew<TTestHostForm>(nullptr);
    form->BuildMenus(SmallHost());
    form->LocalConfigs = {ExtA(&log)};
    form->SetProductInfo(L"TomekeepTestsNone", L"Product");
    form->StartUp();
    // No shut-down: the host goes with its form while its sink is listed.
    SQALoggingOn();
    EXPECT_NO_THROW(delete form);
    SQALoggingOff();
    const std::wstring text = trace.ReadLog();
    EXPECT_NE(std::wstring::npos, text.find(L"Host Destroyed with active sinks")) << std::string(text.begin(), text.end());
    EXPECT_NE(std::wstring::npos, text.find(L"active[1]"));
    EXPECT_EQ(0, TStandInExtension::Alive);
}

TEST(ExtensionHost, FreedHostMenuLeavesNoDanglingProxy)
{
    TraceSandbox trace;
    TComScope com;
    TClickLog log;
    auto* form = VNew<TTestHostForm>(nullptr);
    form->BuildMenus(SmallHost());
    form->LocalConfigs = {ExtA(&log), ExtB(&log)};
    form->SetProductInfo(L"TomekeepTestsNone", L"Product");
    form->StartUp();
    auto* sinkA = static_cast<TMenuExtensionSink*>(
        static_cast<TVSink*>(static_cast<TAutoObject*>(form->Host()->Sinks()->Get(0))));
    const int before = sinkA->Proxies()->Count();
    // The host frees its Help item, with the extensions' proxies under it and
    // the take-overs of both extensions.
    delete form->Items[L"HelpMenu"];
    form->Items.erase(L"HelpMenu");
    EXPECT_EQ(before - 1, sinkA->Proxies()->Count()); // "A Help" went with its parent
    form->Shutdown();
    delete form;
    EXPECT_EQ(0, TStandInExtension::Alive);
}

// The shut-down where an extension's disconnection raises: the host's
// DisconnectAll stops at that sink (and says why), the form goes all the same,
// and nothing that is still referenced is freed: a menu object that someone
// still holds (as a host proxy does) outlives its extension, cut off from the
// extension's freed items, and goes with its last reference.
TEST(ExtensionHost, ShutDownWhoseDisconnectRaisesFreesNothingStillHeld)
{
    TraceSandbox trace;
    TComScope com;
    TClickLog log;
    auto* form = VNew<TTestHostForm>(nullptr);
    form->BuildMenus(SmallHost());
    TStandInConfig failing = ExtA(&log);
    failing.FailDisconnect = true;
    form->LocalConfigs = {failing, ExtB(&log)};
    form->SetProductInfo(L"TomekeepTestsNone", L"Product");
    form->StartUp();
    TStandInExtension* a = form->TestHost()->Locals[0];
    TVExtensionMenu* held = a->FindExtMenu(a->Item(L"ToolA"));
    ASSERT_NE(nullptr, held);
    IVExtensionMenu* heldRef = nullptr;
    ASSERT_EQ(S_OK, held->ObjQueryInterface(IID_IVExtensionMenu, reinterpret_cast<void**>(&heldRef)));

    SQALoggingOn();
    EXPECT_THROW(form->Shutdown(), Exception);
    EXPECT_NO_THROW(delete form);
    SQALoggingOff();
    EXPECT_EQ(0, TStandInExtension::Alive);
    EXPECT_EQ(0, TStandInForm::Alive);
    const std::wstring text = trace.ReadLog();
    EXPECT_NE(std::wstring::npos, text.find(L"Could not disconnect from Extension Source"));

    ASSERT_TRUE(IsLiveObject(static_cast<const TObject*>(held))) << "freed while a reference was held";
    BSTR caption = nullptr;
    EXPECT_TRUE(FAILED(heldRef->get_Caption(&caption))) << "the extension's item is gone";
    SysFreeString(caption);
    EXPECT_TRUE(FAILED(heldRef->Trigger()));
    heldRef->Release();
    EXPECT_FALSE(IsLiveObject(static_cast<const TObject*>(held)));
}
