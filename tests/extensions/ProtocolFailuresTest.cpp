// The failure texts of the extension protocol, one row each: the host's sink,
// the extension's menu objects and the extension base. Each row provokes one
// failure and expects its text where the code puts it: raised to the caller, or
// (for the members of IVExtensionSink, which answer a failing result) in the log
// as an exception entry.
#include "ExtensionFixture.h"
#include "extensions/ExtensionMenu.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A source with one connection point whose Advise and Unadvise can be made to
// fail. It keeps no reference to the sinks it is given (so a sink freed while
// still connected leaves nothing dangling here).
class TFakeSource : public IConnectionPointContainer, public IConnectionPoint {
public:
    bool FailAdvise = false;
    bool FailUnadvise = false;

    IUnknown* Unknown() { return static_cast<IConnectionPointContainer*>(this); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID IID, void** Obj) override
    {
        if (IsEqualGUID(IID, IID_IUnknown) || IsEqualGUID(IID, IID_IConnectionPointContainer))
            *Obj = static_cast<IConnectionPointContainer*>(this);
        else if (IsEqualGUID(IID, IID_IConnectionPoint))
            *Obj = static_cast<IConnectionPoint*>(this);
        else {
            *Obj = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefs; }
    ULONG STDMETHODCALLTYPE Release() override { return --FRefs; } // lives on the stack
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID, IConnectionPoint** Point) override
    {
        *Point = this;
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* IID) override
    {
        *IID = IID_IVExtensionSink;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** C) override
    {
        *C = this;
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown*, DWORD* Cookie) override
    {
        *Cookie = FailAdvise ? 0 : 1;
        return FailAdvise ? CONNECT_E_CANNOTCONNECT : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return FailUnadvise ? E_FAIL : S_OK; }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

    LONG Refs() const { return FRefs; }

private:
    LONG FRefs = 0;
};

// A sink that supports "Main" and refuses every update.
class TRefusingUpdateSink : public TVExtensionSink {
    V_CLASS(TRefusingUpdateSink)
public:
    void AttachMenu(const std::wstring&, IDispatch*) override {}
    void DetachMenu(const std::wstring&, IDispatch*) override {}
    void UpdateMenu(const std::wstring&, IDispatch*) override { throw Exception(L"refused by the sink"); }
    bool SupportsMenu(const std::wstring& Target) override { return Target == L"Main"; }
};
V_CLASS_IMPL(TRefusingUpdateSink, TVExtensionSink)

TAutoObject* AsAuto(TVSink* S) { return static_cast<TAutoObject*>(S); }

IVExtensionSink* SinkInterface(TVExtensionSink* Sink)
{
    IVExtensionSink* s = nullptr;
    AsAuto(Sink)->ObjQueryInterface(IID_IVExtensionSink, reinterpret_cast<void**>(&s));
    s->Release(); // the object's own reference keeps it
    return s;
}

// What a row works with: a host with menus (one top-level item without
// children, index 50), a sink made for it on a fake source, and a component
// that owns the extension-side items the rows make.
struct TBench {
    TComScope Com;
    TTestHostForm* Form = nullptr;
    TFakeSource Source;
    TMenuExtensionSink* Sink = nullptr;
    TComponent* Owner = VNew<TComponent>(nullptr);

    TBench()
    {
        Form = VNew<TTestHostForm>(nullptr);
        Form->BuildMenus({{L"FileMenu", L"", L"&File", 0},
                          {L"mi_Open", L"FileMenu", L"Open", 10},
                          {L"EmptyMenu", L"", L"&Empty", 50},
                          {L"HelpMenu", L"", L"&Help", 254}});
        Form->SetProductInfo(L"TomekeepTestsNone", L"Product");
        Form->StartUp();
        Sink = VAutoNew<TMenuExtensionSink>(Form->Host(), Source.Unknown());
    }
    ~TBench()
    {
        if (Sink) {
            try {
                Sink->Disconnect();
            } catch (...) {
            }
            static_cast<TVAutoObject*>(static_cast<TVSink*>(Sink))->Release();
        }
        delete Owner;
        Form->Shutdown();
        delete Form;
    }
    TBench(const TBench&) = delete;
    TBench& operator=(const TBench&) = delete;

    // An extension item under a top-level extension item of group index Gi.
    TMenuItem* ItemUnder(int Gi, const std::wstring& Caption)
    {
        auto* top = VNew<TMenuItem>(Owner);
        top->SetGroupIndex(static_cast<uint8_t>(Gi));
        auto* root = VNew<TMenuItem>(Owner); // stands for the extension menu's root item
        root->Add(top);
        auto* item = VNew<TMenuItem>(Owner);
        item->SetCaption(Caption);
        item->SetGroupIndex(20);
        top->Add(item);
        return item;
    }
    // A menu object for Item on the bench's sink (its creation attaches it).
    TVExtensionMenu* MenuObject(TMenuItem* Item, ExtensionMenuAttachType Type = maMerge)
    {
        return VAutoNew<TVExtensionMenu>(Item, std::wstring(L"Main"), SinkInterface(Sink), Type);
    }
};

struct TFailureCase {
    const char* Name;
    std::wstring Expected; // the text, or its start when it ends with a value
    std::function<void(TBench&)> Run;
};

void ReleaseMenuObject(TVExtensionMenu* M) { static_cast<TVAutoObject*>(M)->Release(); }

// Runs Call on an extension that has neither a form nor a sink, released after.
template <class F> void WithBareExtension(F&& Call)
{
    auto* e = VAutoNew<TSimpleExtensionSrvr>();
    try {
        Call(e);
    } catch (...) {
        e->Release();
        throw;
    }
    e->Release();
}

const std::vector<TFailureCase>& Cases()
{
    static const std::vector<TFailureCase> cases = {
        {"sink whose source refuses the connection", L"Could not establish connection with Extension Source",
         [](TBench& B) {
             B.Source.FailAdvise = true;
             VAutoNew<TMenuExtensionSink>(B.Form->Host(), B.Source.Unknown());
         }},
        {"sink whose source refuses the disconnection", L"Could not disconnect from Extension Source",
         [](TBench& B) {
             B.Source.FailUnadvise = true;
             B.Sink->Disconnect();
         }},
        {"sink freed while still connected", L"Source still active",
         [](TBench& B) {
             TMenuExtensionSink* s = B.Sink;
             B.Sink = nullptr;
             FreeAutoObject(AsAuto(s));
         }},
        {"attach to a menu the host does not have", L"no corresponding menu to requested \"Nowhere\" menu",
         [](TBench& B) {
             TVExtensionMenu* m = B.MenuObject(B.ItemUnder(0, L"Fine"));
             BSTR target = SysAllocString(L"Nowhere");
             HRESULT hr = SinkInterface(B.Sink)->Attach(target, static_cast<IVExtensionMenu*>(m));
             SysFreeString(target);
             ReleaseMenuObject(m);
             EXPECT_TRUE(FAILED(hr));
         }},
        {"attach under a parent the host does not have", L"Unable to find parent of menu to attach to",
         [](TBench& B) { B.MenuObject(B.ItemUnder(77, L"Orphan")); }},
        {"append into a parent without items", L"Cannot append to a menu without items",
         [](TBench& B) { B.MenuObject(B.ItemUnder(50, L"Appended"), maAppend); }},
        {"attach type outside 0-3", L"Unsupported menu attach type 7",
         [](TBench& B) { B.MenuObject(B.ItemUnder(0, L"Odd"), static_cast<ExtensionMenuAttachType>(7)); }},
        {"delete before any attach", L"FMenus Nil or invalid", [](TBench& B) { B.Sink->DeleteItem(nullptr); }},
        {"delete of no proxy", L"Attempt to delete Nil menu",
         [](TBench& B) {
             TVExtensionMenu* m = B.MenuObject(B.ItemUnder(0, L"Fine"));
             ReleaseMenuObject(m);
             B.Sink->DeleteItem(nullptr);
         }},
        {"delete of a proxy of no sink", L"Attempt to Delete menu(",
         [](TBench& B) {
             TVExtensionMenu* m = B.MenuObject(B.ItemUnder(0, L"Fine"));
             ReleaseMenuObject(m);
             auto* stray = VNew<TMenuItemEx>(nullptr);
             try {
                 B.Sink->DeleteItem(stray);
             } catch (...) {
                 delete stray;
                 throw;
             }
             delete stray;
         }},
        {"update the sink refuses", L"Update for \"Main\" failed",
         [](TBench& B) {
             auto* sink = VAutoNew<TRefusingUpdateSink>();
             TMenuItem* item = B.ItemUnder(0, L"Changing");
             TVExtensionMenu* m = nullptr;
             try {
                 m = VAutoNew<TVExtensionMenu>(item, std::wstring(L"Main"), SinkInterface(sink), maMerge);
                 item->SetCaption(L"Changed");
                 m->Update();
             } catch (...) {
                 if (m)
                     ReleaseMenuObject(m);
                 static_cast<TVAutoObject*>(static_cast<TVSink*>(sink))->Release();
                 throw;
             }
         }},
        {"connect an extension without a form", L"no form for extension",
         [](TBench&) { WithBareExtension([](TSimpleExtensionSrvr* E) { E->ConnectForm(); }); }},
        {"attach type of an extension without a form", L"no form for extension",
         [](TBench&) { WithBareExtension([](TSimpleExtensionSrvr* E) { E->GetAttachType(nullptr); }); }},
        {"disconnect an extension without a form", L"Attempt to disconnect from Nil Form",
         [](TBench&) { WithBareExtension([](TSimpleExtensionSrvr* E) { E->DisconnectForm(); }); }},
        {"host of an extension without a sink", L"Sink Nil",
         [](TBench&) { WithBareExtension([](TSimpleExtensionSrvr* E) { E->GetHost(); }); }},
        {"detach an item that has no menu object", L"Failed to locate menu: item",
         [](TBench& B) {
             TStandInConfig c;
             c.Name = L"S";
             c.Items = {{L"Tools", L"", L"&Tools", 40, maMerge}};
             auto* e = VAutoNew<TStandInExtension>(c);
             B.Form->Host()->ConnectExtension(e->Unknown());
             auto* other = VNew<TMainMenu>(B.Owner);
             auto* stranger = VNew<TMenuItem>(B.Owner);
             stranger->SetCaption(L"Stranger");
             other->Items()->Add(stranger);
             e->DetachMenus(L"Main", other); // swallowed there, logged first
             e->Release();
         }},
    };
    return cases;
}

} // namespace

TEST(ExtensionProtocol, FailureTexts)
{
    for (const TFailureCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        TraceSandbox trace;
        std::wstring raised;
        {
            TBench bench;
            try {
                c.Run(bench);
            } catch (const Exception& E) {
                raised = E.Message;
            }
        }
        const std::wstring log = trace.ReadLog();
        const bool inLog = log.find(c.Expected) != std::wstring::npos;
        const bool wasRaised = raised.rfind(c.Expected, 0) == 0;
        EXPECT_TRUE(inLog || wasRaised) << "raised: " << testing::PrintToString(raised)
                                        << "\nlog: " << testing::PrintToString(log);
        if (inLog) {
            // As an exception entry.
            const size_t at = log.find(c.Expected);
            EXPECT_NE(std::wstring::npos, log.rfind(L" : Exception", at)) << testing::PrintToString(log);
        }
    }
}
