// COM support of the class library: the automation object's counts under
// direct creation and by its factory, and the single-sink connection point
// whose connect handler runs inside Advise and Unadvise.
#include "classlib/ComObj.h"
#include "foundation/VAutoObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A controller with one single-sink point; its handler records the calls.
class TPointOwner : public TVAutoObject {
    V_CLASS(TPointOwner)
public:
    // FPoints is still null if Initialize never ran, and deleting null does nothing.
    ~TPointOwner() override { delete FPoints; }
    void Initialize() override
    {
        TVAutoObject::Initialize();
        FPoints = new TConnectionPoints(this);
        // The lambda captures this and reads FPoints, so it relies on the owner outliving the
        // connection points; the destructor deletes them with the owner.
        FPoints->CreateConnectionPoint(IID_IDispatch, ckSingle, [this](IUnknown* Sink, bool Connecting) {
            Calls.push_back(Connecting ? L"connect" : L"disconnect");
            RecordedDuringCall = FPoints->Points(0)->SinkList().size();
            // The throw comes after the call is recorded, so a refused connection still leaves an
            // entry in Calls.
            if (Refuse)
                throw Exception(L"refused");
            (void)Sink;
        });
    }
    bool GetInterface(const GUID& IID, void** Obj) const override
    {
        // Until Initialize has filled FPoints, the container request falls through to the base
        // class.
        if (IsEqualGUID(IID, IID_IConnectionPointContainer) && FPoints) {
            *Obj = FPoints->Container();
            // The caller receives its own reference and must release it, as PointOf does.
            FPoints->Container()->AddRef();
            return true;
        }
        return TVAutoObject::GetInterface(IID, Obj);
    }
    TConnectionPoints* FPoints = nullptr;
    std::vector<std::wstring> Calls;
    size_t RecordedDuringCall = 0;
    bool Refuse = false;
};

V_CLASS_IMPL(TPointOwner, TVAutoObject)

class TFailing : public TVAutoObject {
    V_CLASS(TFailing)
public:
    // Constructions minus destructions, so a test can tell whether a failed creation destroyed its
    // object.
    static inline int Alive = 0;
    TFailing() { ++Alive; }
    ~TFailing() override { --Alive; }
    using TVAutoObject::Create;
    // This overload would hide the inherited Create without the using-declaration. A non-null Keep
    // receives a counted reference before the throw, which is how a reference outlives the failed
    // set-up.
    void Create(IUnknown** Keep)
    {
        TVAutoObject::Create();
        if (Keep) {
            *Keep = Unknown();
            (*Keep)->AddRef();
        }
        throw Exception(L"setup failed");
    }
};

V_CLASS_IMPL(TFailing, TVAutoObject)

struct TSink : IUnknown {
    // Starts at 1 for the test's own hold. Release only counts and never deletes, because the
    // sinks live on the stack.
    LONG Count = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID IID, void** Obj) override
    {
        // Only IUnknown is answered, although the sink is advised on the IID_IDispatch point; the
        // test expects Advise to accept it all the same.
        if (IsEqualGUID(IID, IID_IUnknown)) {
            *Obj = this;
            AddRef();
            return S_OK;
        }
        *Obj = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++Count; }
    ULONG STDMETHODCALLTYPE Release() override { return --Count; }
};

// Returns the IID_IDispatch point with a reference the caller must release; the container's
// reference is given back here. Asking for IID_IUnknown first shows that an interface without a
// point is refused.
IConnectionPoint* PointOf(TPointOwner* O)
{
    IConnectionPointContainer* c = nullptr;
    EXPECT_EQ(S_OK, O->ObjQueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&c)));
    IConnectionPoint* p = nullptr;
    EXPECT_EQ(CONNECT_E_NOCONNECTION, c->FindConnectionPoint(IID_IUnknown, &p));
    EXPECT_EQ(S_OK, c->FindConnectionPoint(IID_IDispatch, &p));
    c->Release();
    return p;
}

} // namespace

TEST(ComObj, DirectCreationHoldsTheCreatorsReference)
{
    auto* o = VAutoNew<TPointOwner>();
    EXPECT_EQ(1, o->RefCount());
    IVDump* d = nullptr;
    ASSERT_EQ(S_OK, o->ObjQueryInterface(IID_IVDump, reinterpret_cast<void**>(&d)));
    // References taken through IVDump leave the object's count at 1, so the creator's single
    // Release below is the only one owed.
    EXPECT_EQ(1u, d->AddRef());
    EXPECT_EQ(0u, d->Release());
    EXPECT_EQ(1, o->RefCount());
    o->Release();

    // A failing set-up gives back its references; one handed out keeps the object valid.
    EXPECT_THROW(VAutoNew<TFailing>(nullptr), Exception);
    EXPECT_EQ(0, TFailing::Alive);
    IUnknown* kept = nullptr;
    EXPECT_THROW(VAutoNew<TFailing>(&kept), Exception);
    // The handed-out reference keeps the count at 1 until kept is released.
    EXPECT_EQ(1, TFailing::Alive);
    kept->Release();
    EXPECT_EQ(0, TFailing::Alive);
}

TEST(ComObj, FactoryCreationAndInternalInstancing)
{
    static const CLSID clsid = {0x1e0c2a11, 0x5b1d, 0x4c7e, {0x9a, 0x11, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25}};
    TComObjectFactory internal(clsid, [] { return new TPointOwner(); }, ciInternal);
    IUnknown* u = nullptr;
    ASSERT_EQ(S_OK, internal.CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&u)));
    EXPECT_EQ(0u, u->Release()); // the factory's answer was the only reference
    IClassFactory* cf = nullptr;
    // A ciInternal factory works when called directly, but its class is not offered through the
    // server's class object lookup.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, ComServerGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&cf)));
    EXPECT_EQ(CLASS_E_NOAGGREGATION, internal.CreateInstance(u, IID_IUnknown, reinterpret_cast<void**>(&u)));
}

TEST(ComObj, SingleSinkConnectionPoint)
{
    auto* o = VAutoNew<TPointOwner>();
    IConnectionPoint* p = PointOf(o);
    TSink a, b;
    DWORD ca = 0, cb = 0;

    ASSERT_EQ(S_OK, p->Advise(&a, &ca));
    EXPECT_EQ(1u, ca);
    EXPECT_EQ(0u, o->RecordedDuringCall) << "handler runs before the sink is recorded";
    // One count is the test's own, the second is the point's.
    EXPECT_EQ(2, a.Count);
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, p->Advise(&b, &cb));
    // The second sink was turned away without the handler being called.
    EXPECT_EQ((std::vector<std::wstring>{L"connect"}), o->Calls);

    // Only cookie 1 is connected, so 2 and 0 both miss, and the sink stays in place.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, p->Unadvise(2));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, p->Unadvise(0));
    ASSERT_EQ(S_OK, p->Unadvise(ca));
    EXPECT_EQ(1, a.Count);
    EXPECT_EQ(CONNECT_E_NOCONNECTION, p->Unadvise(ca));

    // A refusing handler makes Advise fail and records nothing.
    o->Refuse = true;
    EXPECT_TRUE(FAILED(p->Advise(&b, &cb)));
    EXPECT_EQ(0u, cb);
    EXPECT_EQ(1, b.Count);
    o->Refuse = false;
    ASSERT_EQ(S_OK, p->Advise(&b, &cb));
    EXPECT_EQ(1u, cb); // the freed entry is used again
    // The third entry is the refused attempt, the fourth the successful one; failed Unadvise calls
    // add nothing.
    EXPECT_EQ((std::vector<std::wstring>{L"connect", L"disconnect", L"connect", L"connect"}), o->Calls);

    // The point's references count on its owner; the owner going releases the sink.
    p->Release();
    // With p already released, this drops the last reference; b goes from 2 back to 1.
    o->Release();
    EXPECT_EQ(1, b.Count);
}
