/*
 * Ties a host's menu items to wrapper objects and keeps the link to the host's sink. The sink
 * arrives through SetSink; GetHost, Supports and the making of a new wrapper query it and raise
 * while there is none. AttachMenus walks a menu tree and keeps one wrapper per item in FMenus, and
 * DetachMenus walks the tree again to let them go. Each listed wrapper carries one counted
 * reference, which DetachItem or ReleaseMenus gives up.
 */
#include "extensions/Extension.h"
#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"

V_CLASS_IMPL(EExtension, Exception)
V_CLASS_IMPL(TVExtension, TVAutoObject)

namespace {

TAutoObject* AsAuto(TVExtensionMenu* M) { return static_cast<TAutoObject*>(static_cast<TVAutoObject*>(M)); }
// The list stores untyped pointers, so the casts must retrace those of AsAuto in reverse. Casting
// P straight to TVExtensionMenu* would skip any pointer adjustment between the bases.
TVExtensionMenu* AsMenu(void* P)
{
    return static_cast<TVExtensionMenu*>(static_cast<TVAutoObject*>(static_cast<TAutoObject*>(P)));
}

} // namespace

TVExtension::~TVExtension()
{
    delete FConnectionPoints;
    FConnectionPoints = nullptr;
    // Not freed directly: a host's proxy may still hold a menu object.
    ReleaseMenus();
    delete FMenus;
    FMenus = nullptr;
    if (FSink) {
        // The field is cleared before Release, so a call that comes back in during the release
        // finds no sink rather than one being let go.
        IUnknown* s = FSink;
        FSink = nullptr;
        s->Release();
    }
}

void TVExtension::ReleaseMenus() noexcept
{
    if (!FMenus)
        return;
    try {
        while (FMenus->Count() > 0) {
            TVExtensionMenu* m = AsMenu(FMenus->Last());
            // Unlisted before Sever and Release, so FMenus no longer offers a pointer to a wrapper
            // that may be on its way out. Taking the last entry also avoids shifting the others.
            FMenus->Delete(FMenus->Count() - 1);
            if (!m)
                continue;
            m->Sever();
            static_cast<TVAutoObject*>(m)->Release(); // the creator's reference
        }
    } catch (...) {
        SQALogException(this);
    }
}

void TVExtension::Fail(const std::wstring& Message) const
{
    EExtension E(Message);
    SQALogException(this, &E);
    throw E;
}

ExtensionMenuAttachType TVExtension::GetAttachType(TMenuItem*) { return maMerge; }

bool TVExtension::UpdateMenus()
{
    if (FMenus)
        for (int k = 0; k < FMenus->Count(); ++k) {
            TVExtensionMenu* m = AsMenu(FMenus->Get(k));
            if (m && m->Changed())
                m->Update();
        }
    return true;
}

void TVExtension::SetSink(IUnknown* Sink, bool Connecting)
{
    IUnknown* old = FSink;
    FSink = nullptr;
    if (Connecting && Sink) {
        // The new sink is counted before the old one is released. When both are the same object,
        // its count goes from n to n+1 and back to n instead of touching n-1, which could be zero.
        Sink->AddRef();
        FSink = Sink;
    }
    if (old)
        old->Release();
}

TConnectionPoint* TVExtension::AddConnectionPoint(const IID& IID, TConnectEvent OnConnect)
{
    if (!FConnectionPoints)
        FConnectionPoints = new TConnectionPoints(this);
    return FConnectionPoints->CreateConnectionPoint(IID, ckSingle, std::move(OnConnect));
}

bool TVExtension::GetInterface(const GUID& IID, void** Obj) const
{
    if (TVAutoObject::GetInterface(IID, Obj))
        return true;
    // The container is made by the first AddConnectionPoint, so until then a query for it answers
    // false. The AddRef gives the caller a reference of its own.
    if (FConnectionPoints && IsEqualGUID(IID, IID_IConnectionPointContainer)) {
        IConnectionPointContainer* c = FConnectionPoints->Container();
        c->AddRef();
        *Obj = c;
        return true;
    }
    return false;
}

IUnknown* TVExtension::GetHost()
{
    if (!FSink)
        Fail(L"Sink Nil");
    IVExtensionSink* s = nullptr;
    OleCheckInfo(FSink->QueryInterface(IID_IVExtensionSink, reinterpret_cast<void**>(&s)));
    IUnknown* host = nullptr;
    HRESULT hr = s->get_Host(&host);
    s->Release();
    // The result is checked after s is released; raising earlier would leak that reference.
    // Supports keeps the same order for its string and sink.
    OleCheckInfo(hr);
    return host;
}

bool TVExtension::Supports(const std::wstring& Target)
{
    if (!FSink)
        Fail(L"Sink Nil");
    IVExtensionSink* s = nullptr;
    OleCheckInfo(FSink->QueryInterface(IID_IVExtensionSink, reinterpret_cast<void**>(&s)));
    BSTR target = SysAllocStringLen(Target.data(), static_cast<UINT>(Target.size()));
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = s->Supports(target, &ok);
    SysFreeString(target);
    s->Release();
    OleCheckInfo(hr);
    return ok != VARIANT_FALSE;
}

TVExtensionMenu* TVExtension::FindExtMenu(TMenuItem* Item) const
{
    if (!FMenus || !Item)
        return nullptr;
    for (int k = 0; k < FMenus->Count(); ++k) {
        TVExtensionMenu* m = AsMenu(FMenus->Get(k));
        if (m && m->MenuItem() == Item)
            return m;
    }
    return nullptr;
}

void TVExtension::AttachMenus(const std::wstring& Target, TMenu* Menu)
{
    try {
        if (Menu && Supports(Target))
            for (int k = 0; k < Menu->Items()->Count(); ++k)
                AttachItem(Target, Menu->Items()->Items(k));
    } catch (...) {
        // Swallowed without a further log line; later items stay unattached.
    }
}

void TVExtension::AttachItem(const std::wstring& Target, TMenuItem* Item)
{
    if (!FMenus)
        FMenus = VNew<TVListEx>(ctObject);
    // An item that already has a wrapper is attached again through it, so a repeated AttachMenus
    // adds no second entry. The children are visited either way.
    if (TVExtensionMenu* m = FindExtMenu(Item)) {
        m->Attach();
    } else {
        if (!FSink)
            Fail(L"Sink Nil");
        IVExtensionSink* s = nullptr;
        OleCheckInfo(FSink->QueryInterface(IID_IVExtensionSink, reinterpret_cast<void**>(&s)));
        TVExtensionMenu* created = nullptr;
        try {
            created = VAutoNew<TVExtensionMenu>(Item, Target, s, GetAttachType(Item));
        } catch (...) {
            s->Release();
            throw;
        }
        s->Release();
        created->SetUpdateCallback([this] { return UpdateMenus(); });
        FMenus->Add(AsAuto(created));
    }
    for (int k = 0; k < Item->Count(); ++k)
        AttachItem(Target, Item->Items(k));
}

void TVExtension::DetachMenus(const std::wstring& Target, TMenu* Menu)
{
    try {
        if (Menu && Supports(Target))
            for (int k = 0; k < Menu->Items()->Count(); ++k)
                DetachItem(Target, Menu->Items()->Items(k));
    } catch (...) {
        // Swallowed without a further log line; later items stay attached.
    }
}

void TVExtension::DetachItem(const std::wstring& Target, TMenuItem* Item)
{
    if (!FMenus)
        return;
    // Children go first: for File with Open and Save, the order is Open, Save, File. A child
    // without a wrapper raises through Fail, which also leaves its parents attached.
    for (int k = 0; k < Item->Count(); ++k)
        DetachItem(Target, Item->Items(k));
    TVExtensionMenu* m = FindExtMenu(Item);
    if (!m)
        Fail(SQAObjectText(L"Failed to locate menu: item", Item));
    int k = FMenus->IndexOf(AsAuto(m));
    if (k < 0)
        Fail(SQAObjectText(L"Failed to remove extension menu: item", AsAuto(m)));
    // Off the list before Detach, so a lookup made meanwhile no longer finds m. The pointer stays
    // valid because the creator's reference is given up last.
    FMenus->Delete(k);
    m->Detach();
    static_cast<TVAutoObject*>(m)->Release(); // the creator's reference: the object goes with it
}
