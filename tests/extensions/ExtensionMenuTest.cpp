// The extension menu object and the extension base against a recording sink:
// what is sent when, in which order, the failures and their messages, and
// IDispatch by name from the type library.
#include "ExtensionFixture.h"
#include "extensions/ExtensionMenu.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::wstring>;

// Records every call as "<kind> <caption>"; supports only "Main".
class TRecordingSink : public TVExtensionSink {
    V_CLASS(TRecordingSink)
public:
    void AttachMenu(const std::wstring&, IDispatch* Menu) override { Record(L"attach", Menu, FailAttach); }
    void DetachMenu(const std::wstring&, IDispatch* Menu) override { Record(L"detach", Menu, FailDetach); }
    void UpdateMenu(const std::wstring&, IDispatch* Menu) override { Record(L"update", Menu, false); }
    bool SupportsMenu(const std::wstring& Target) override { return Target == L"Main"; }

    // The caption is read during the call, so an item renamed between attach and detach is logged
    // under both names. The entry is pushed before the throw, so refused calls are logged too. The
    // throw comes last, after the BSTR and the interface reference are released, so a refusal
    // leaks neither.
    void Record(const wchar_t* Kind, IDispatch* Menu, bool Fail)
    {
        IVExtensionMenu* m = ExtensionMenuOf(Menu);
        BSTR c = nullptr;
        m->get_Caption(&c);
        Calls.push_back(std::wstring(Kind) + L" " + (c ? c : L""));
        SysFreeString(c);
        m->Release();
        if (Fail)
            throw Exception(L"refused by the sink");
    }
    Strings Calls;
    bool FailAttach = false;
    bool FailDetach = false;
};

V_CLASS_IMPL(TRecordingSink, TVExtensionSink)

struct TRecording {
    // Declared first, so COM is initialised before the sink is created and is left only after the
    // destructor body has released the sink.
    TComScope Com;
    TRecordingSink* Sink = VAutoNew<TRecordingSink>();
    // Returns a borrowed pointer: the reference added by the query is given back at once. It is
    // valid only while this TRecording lives, and callers must not release it.
    IVExtensionSink* Intf()
    {
        IVExtensionSink* s = nullptr;
        Sink->ObjQueryInterface(IID_IVExtensionSink, reinterpret_cast<void**>(&s));
        s->Release(); // the object's own reference keeps it
        return s;
    }
    ~TRecording() { static_cast<TVAutoObject*>(static_cast<TVSink*>(Sink))->Release(); }
};

// One and Two name Top as their parent, so the tests can see the order of parents and children.
// Group indexes rise within that parent.
TStandInConfig TwoLevels()
{
    TStandInConfig c;
    c.Name = L"M";
    c.Items = {
        {L"Top", L"", L"Top", 30, maParent},
        {L"One", L"Top", L"One", 10, maMerge},
        {L"Two", L"Top", L"Two", 20, maMerge},
    };
    return c;
}

} // namespace

TEST(ExtensionMenu, SendsOnlyWhatChanged)
{
    TraceSandbox trace;
    TRecording r;
    auto* owner = VNew<TComponent>(nullptr);
    auto* item = VNew<TMenuItem>(owner);
    item->SetCaption(L"Item");
    auto* m = VAutoNew<TVExtensionMenu>(item, std::wstring(L"Main"), r.Intf(), maMerge);
    EXPECT_TRUE(m->Attached());
    // An item without ancestors has the bare end marker 0xFF as its path.
    EXPECT_EQ(0xFFu, m->PathValue());
    m->Update();
    m->Update();
    EXPECT_EQ((Strings{L"attach Item"}), r.Sink->Calls);
    item->SetHint(L"only the hint");
    m->Update();
    m->Update();
    EXPECT_EQ((Strings{L"attach Item", L"update Item"}), r.Sink->Calls);
    // After a detach, Update attaches again.
    m->Detach();
    EXPECT_FALSE(m->Attached());
    m->Update();
    EXPECT_EQ((Strings{L"attach Item", L"update Item", L"detach Item", L"attach Item"}), r.Sink->Calls);
    // A failed detach keeps it attached; destruction detaches without raising.
    r.Sink->FailDetach = true;
    EXPECT_THROW(m->Detach(), EVExtensionMenu);
    EXPECT_TRUE(m->Attached());
    r.Sink->FailDetach = false;
    // Gives back the creation reference, which destroys the object and so sends a detach. It has
    // to happen before the owner is deleted, because the owner frees the wrapped item.
    static_cast<TVAutoObject*>(m)->Release();
    EXPECT_EQ(L"detach Item", r.Sink->Calls.back());
    EXPECT_NE(std::wstring::npos, trace.ReadLog().find(L"Detach from \"Main\" failed"));
    delete owner;
}

TEST(ExtensionMenu, FailuresAndTheirMessages)
{
    TraceSandbox trace;
    TRecording r;
    auto* owner = VNew<TComponent>(nullptr);
    auto* item = VNew<TMenuItem>(owner);
    item->SetCaption(L"Item");
    struct Case {
        const char* Name;
        std::wstring Target;
        IVExtensionSink* Sink;
        bool FailAttach;
        std::wstring Message;
    };
    const Case cases[] = {
        {"no sink", L"Main", nullptr, false, L"Sink host Nil"},
        {"unsupported menu", L"Other", r.Intf(), false, L"Sink host does not support menu \"Other\""},
        {"attach refused", L"Main", r.Intf(), true, L"Attach to \"Main\" failed"},
    };
    for (const Case& c : cases) {
        // Set anew for each case. The last case leaves it true, and the nesting check further down
        // runs with it still set.
        r.Sink->FailAttach = c.FailAttach;
        try {
            VAutoNew<TVExtensionMenu>(item, c.Target, c.Sink, maMerge);
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const EVExtensionMenu& E) {
            EXPECT_EQ(c.Message, E.Message) << c.Name;
        }
    }
    // Five ancestors: nothing is sent.
    r.Sink->Calls.clear();
    TMenuItem* parent = VNew<TMenuItem>(owner); // the menu's root: not counted
    TMenuItem* leaf = parent;
    // Six items are chained below the root. The last one has the other five as counted ancestors,
    // and the root comes on top of those.
    for (int k = 0; k < 6; ++k) {
        auto* i = VNew<TMenuItem>(owner);
        leaf->Add(i);
        leaf = i;
    }
    try {
        // The sink would still refuse an attach here, which would give the "Attach to" message.
        // Getting the nesting message instead shows that the depth is checked before the sink is
        // called.
        VAutoNew<TVExtensionMenu>(leaf, std::wstring(L"Main"), r.Intf(), maMerge);
        ADD_FAILURE() << "five ancestors attached";
    } catch (const EVExtensionMenu& E) {
        EXPECT_EQ(L"Menu Item nested too deep", E.Message);
    }
    EXPECT_TRUE(r.Sink->Calls.empty());
    delete owner;
}

TEST(ExtensionMenu, ExtensionAttachesParentsFirstAndDetachesChildrenFirst)
{
    TraceSandbox trace;
    TRecording r;
    auto* e = VAutoNew<TStandInExtension>(TwoLevels());
    e->SetSink(r.Sink->Unknown(), true);
    e->Form()->Connect(e);
    EXPECT_EQ((Strings{L"attach Top", L"attach One", L"attach Two"}), r.Sink->Calls);
    // The host has no such menu: nothing happens, without an error.
    r.Sink->Calls.clear();
    // Constructing a menu object for an unsupported target raises, as the failure cases above
    // show; the extension's own attach skips such a menu quietly.
    e->AttachMenus(L"Other", e->Form()->Menu());
    EXPECT_TRUE(r.Sink->Calls.empty());

    // A handler that changes two items: its trigger sends exactly those two.
    e->Item(L"One")->OnClick = [e](TObject*) {
        e->Item(L"Two")->SetChecked(true);
        e->Item(L"Top")->SetCaption(L"Top!");
    };
    TVExtensionMenu* one = e->FindExtMenu(e->Item(L"One"));
    ASSERT_NE(nullptr, one);
    EXPECT_EQ(S_OK, one->Trigger());
    // Updates go out parent first, not in the order of the changes: the handler changed Two before
    // Top. One did not change, so nothing is sent for it.
    EXPECT_EQ((Strings{L"update Top!", L"update Two"}), r.Sink->Calls);
    // A handler that raises: Trigger answers a failing result.
    e->Item(L"One")->OnClick = [](TObject*) { throw Exception(L"handler failed"); };
    // Trigger is called through COM, so the exception is turned into a failing HRESULT and does
    // not leave the call.
    EXPECT_TRUE(FAILED(one->Trigger()));

    r.Sink->Calls.clear();
    e->Form()->Disconnect(e);
    EXPECT_EQ((Strings{L"detach One", L"detach Two", L"detach Top!"}), r.Sink->Calls);
    EXPECT_EQ(0, e->Menus()->Count());
    // The extension lets go of the sink before its own last reference is given back. The handlers
    // above capture a plain pointer, which does not keep the extension alive.
    e->SetSink(nullptr, false);
    e->Release();
    EXPECT_EQ(0, TStandInExtension::Alive);
}

TEST(ExtensionMenu, CalledByNameThroughTheTypeLibrary)
{
    TRecording r;
    auto* owner = VNew<TComponent>(nullptr);
    auto* item = VNew<TMenuItem>(owner);
    item->SetCaption(L"Item");
    int clicks = 0;
    item->OnClick = [&](TObject*) { ++clicks; };
    auto* m = VAutoNew<TVExtensionMenu>(item, std::wstring(L"Main"), r.Intf(), maReplace);
    IDispatch* d = nullptr;
    ASSERT_EQ(S_OK, m->ObjQueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)));
    struct Name {
        const wchar_t* Member;
        DISPID Id;
    };
    for (const Name& n : {Name{L"Trigger", 7}, Name{L"AttachType", 9}, Name{L"Caption", 4}, Name{L"ShortCut", 15}}) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(n.Member)};
        // Starts at -1, an id that none of the expected members has, so a lookup that writes
        // nothing cannot pass by accident.
        DISPID id = -1;
        EXPECT_EQ(S_OK, d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)) << n.Member;
        EXPECT_EQ(n.Id, id) << n.Member;
    }
    DISPPARAMS none{};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(S_OK, d->Invoke(7, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result, nullptr, nullptr));
    EXPECT_EQ(1, clicks);
    EXPECT_EQ(S_OK, d->Invoke(9, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr));
    EXPECT_EQ(maReplace, result.lVal);
    // Invoke overwrites the result without freeing what it held, so it is cleared between calls.
    // This matters most for the caption below, which arrives as a BSTR the caller owns.
    VariantClear(&result);
    EXPECT_EQ(S_OK, d->Invoke(4, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr));
    EXPECT_EQ(VT_BSTR, result.vt);
    EXPECT_STREQ(L"Item", result.bstrVal);
    VariantClear(&result);
    // Id 8 lies between two ids that answer above, yet invoking it as a method must fail and not
    // fall through to a neighbour.
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
              d->Invoke(8, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result, nullptr, nullptr));
    // A setter by name writes the wrapped item.
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(L"Renamed");
    // A property put has to pass its new value as an argument named DISPID_PROPERTYPUT, hence one
    // argument and one named argument. The caller still owns the BSTR and frees it after the call.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS one{&v, &put, 1, 1};
    EXPECT_EQ(S_OK, d->Invoke(4, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &one, nullptr, nullptr, nullptr));
    VariantClear(&v);
    EXPECT_EQ(L"Renamed", item->Caption());
    d->Release();
    static_cast<TVAutoObject*>(m)->Release();
    delete owner;
}
