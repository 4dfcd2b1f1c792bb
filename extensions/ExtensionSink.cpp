/*
 * Receives menu items from extensions and gives them a place in the host's menus. TVSink holds the
 * connection-point link to an extension, TVExtensionSink turns the incoming COM calls into virtual
 * menu operations, and TMenuExtensionSink keeps one TMenuItemEx proxy in FMenus for each attached
 * extension menu. A proxy either sits in a host menu as an item of its own or takes over the click
 * of an existing host item. Clicks travel through the proxy to the extension's Trigger, and
 * changes come back through Update, which reads the extension's getters again. Proxy and sink
 * point at each other, so the one that deletes must first cut the link back.
 */
#include "extensions/ExtensionSink.h"
#include "classlib/ComRef.h"
#include "classlib/SysUtils.h"
#include "extensions/ExtensionHost.h"
#include "foundation/SQATrace.h"

#include <algorithm>
#include <map>
#include <vector>

V_CLASS_IMPL(TVSink, TVAutoObject)
V_CLASS_IMPL(TVExtensionSink, TVSink)
V_CLASS_IMPL(TMenuItemEx, TMenuItem)
V_CLASS_IMPL(TMenuExtensionSink, TVExtensionSink)

namespace {

// Logs an exception entry with the sender, then raises it.
[[noreturn]] void LogRaise(const TObject* Sender, const std::wstring& Message)
{
    Exception E(Message);
    SQALogException(Sender, &E);
    throw E;
}



// A BSTR released at the end of the scope.
struct TBstr {
    BSTR B = nullptr;
    // The empty form serves as an out parameter through B. Use a fresh one for each getter call,
    // since a second result would overwrite the first without freeing it.
    TBstr() = default;
    explicit TBstr(const std::wstring& S) : B(SysAllocStringLen(S.data(), static_cast<UINT>(S.size()))) {}
    TBstr(const TBstr&) = delete;
    TBstr& operator=(const TBstr&) = delete;
    ~TBstr() { SysFreeString(B); }
    std::wstring Text() const { return BstrText(B); }
};

// The proxies that took over each host item, in the order they took it over.
// The last one's Click is the item's OnClick; each earlier one's Click is the
// handler kept by the one after it.
std::map<TMenuItem*, std::vector<TMenuItemEx*>>& TakeOvers()
{
    // One map for all sinks, because proxies of different extensions can take over the same host
    // item and must form a single chain.
    static std::map<TMenuItem*, std::vector<TMenuItemEx*>> m;
    return m;
}

VARIANT_BOOL VBool(bool B) { return B ? VARIANT_TRUE : VARIANT_FALSE; }

} // namespace

TComObjectFactory& VExtensionSinkFactory()
{
    static TComObjectFactory f(CLSID_VExtensionSink, [] { return new TMenuExtensionSink(); }, ciInternal,
                               L"VExtensionSink");
    return f;
}

IVExtensionMenu* ExtensionMenuOf(IDispatch* Menu)
{
    if (!Menu)
        throw Exception(L"Extension menu Nil");
    IVExtensionMenu* m = nullptr;
    // The query returns a counted reference that now belongs to the caller; the menu operations
    // below hand it to a TComRef, which releases it.
    OleCheckInfo(Menu->QueryInterface(IID_IVExtensionMenu, reinterpret_cast<void**>(&m)));
    return m;
}

// ---- TVSink ---------------------------------------------------------------------------

TVSink::~TVSink()
{
    // A source still set here means that Disconnect was not run. The reference is given back, but
    // no Unadvise is made.
    if (FSource) {
        // Reported, not raised: nothing leaves a destructor.
        Exception E(L"Source still active");
        SQALogException(this, &E);
        IUnknown* s = FSource;
        FSource = nullptr;
        s->Release();
    }
}

void TVSink::Connect(IUnknown* Source)
{
    // The new source is counted before the old one is released, so passing the source already held
    // cannot drop its last reference.
    if (Source)
        Source->AddRef();
    if (FSource)
        FSource->Release();
    FSource = Source;
    if (FSource) {
        TComRef<IConnectionPointContainer> cpc;
        if (SUCCEEDED(FSource->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)))) {
            TComRef<IConnectionPoint> cp;
            if (SUCCEEDED(cpc->FindConnectionPoint(FIID, &cp))) {
                DWORD cookie = 0;
                // The source receives this object's identity and can query it for the interface it
                // wants. FIID must be set before Connect, as it selects the connection point. A
                // failure in any of the three nested steps leaves FCookie at 0, which stands for
                // "not connected".
                if (SUCCEEDED(cp->Advise(static_cast<IUnknown*>(Unknown()), &cookie)))
                    FCookie = cookie;
            }
        }
    }
    if (FCookie == 0) {
        // A sink that cannot connect is discarded: it lets go of the source now.
        if (FSource) {
            IUnknown* s = FSource;
            FSource = nullptr;
            s->Release();
        }
        throw Exception(L"Could not establish connection with Extension Source");
    }
}

void TVSink::Disconnect()
{
    if (FCookie != 0 && FSource) {
        TComRef<IConnectionPointContainer> cpc;
        if (SUCCEEDED(FSource->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)))) {
            TComRef<IConnectionPoint> cp;
            if (SUCCEEDED(cpc->FindConnectionPoint(FIID, &cp)) && SUCCEEDED(cp->Unadvise(FCookie)))
                FCookie = 0;
        }
    }
    // The source is let go whether or not Unadvise worked. After a failure FCookie stays set, so
    // this call raises and so does each later one; on a sink that has no connection the method
    // does nothing.
    if (FSource) {
        IUnknown* s = FSource;
        FSource = nullptr;
        s->Release();
    }
    if (FCookie != 0)
        LogRaise(this, L"Could not disconnect from Extension Source");
}

// ---- TVExtensionSink --------------------------------------------------------------------

void TVExtensionSink::Create(TCustomExtensionHost* Host, IUnknown* Source)
{
    TVSink::Create();
    // Host and interface identifier are set before Connect, because the extension may call back
    // while it is being advised, and Supports and Attach look up menus through FHost. The pointer
    // is not counted; the host has to clear it if it goes first.
    FHost = Host;
    FIID = IID_IVExtensionSink;
    Connect(Source);
}

TVExtensionSink::~TVExtensionSink()
{
    // FHost is null once the host has gone and made this sink forget it. The registration test
    // keeps a sink that was never listed, or is already removed, from being unregistered.
    if (FHost && FHost->IsRegisteredSink(this)) {
        try {
            FHost->UnregisterSink(this);
        } catch (...) {
            // Logged by the host; nothing leaves a destructor.
        }
    }
}

bool TVExtensionSink::GetInterface(const GUID& IID, void** Obj) const
{
    if (!Obj)
        return false;
    // Both identifiers yield the same IVExtensionSink pointer, counted for the caller.
    if (IsEqualGUID(IID, IID_IVExtensionSink) || IsEqualGUID(IID, IID_IDispatch)) {
        auto* i = static_cast<IVExtensionSink*>(const_cast<TVExtensionSink*>(this));
        i->AddRef();
        *Obj = i;
        return true;
    }
    return TVSink::GetInterface(IID, Obj);
}

HRESULT TVExtensionSink::Attach(BSTR target, IDispatch* menu)
{
    return SafeCall([&] { AttachMenu(BstrText(target), menu); });
}

HRESULT TVExtensionSink::Detach(BSTR target, IDispatch* menu)
{
    return SafeCall([&] { DetachMenu(BstrText(target), menu); });
}

HRESULT TVExtensionSink::Update(BSTR target, IDispatch* menu)
{
    return SafeCall([&] { UpdateMenu(BstrText(target), menu); });
}

HRESULT TVExtensionSink::get_Host(IUnknown** Value)
{
    if (!Value)
        return E_POINTER;
    *Value = nullptr;
    return SafeCall([&] {
        if (!FHost)
            throw Exception(L"Host Nil");
        *Value = FHost->Identity();
        (*Value)->AddRef();
    });
}

HRESULT TVExtensionSink::Supports(BSTR target, VARIANT_BOOL* Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    // An unknown menu is a successful call with the answer VARIANT_FALSE; the extension's
    // CheckSupports turns that answer into an error.
    return SafeCall([&] { *Value = VBool(SupportsMenu(BstrText(target))); });
}

// ---- TMenuItemEx ------------------------------------------------------------------------

void TMenuItemEx::Create(TComponent* AOwner)
{
    TMenuItem::Create(AOwner);
    // The handler captures this object, so it must be taken off a host item before the proxy dies.
    // It is kept in a field because OnClick changes its meaning: it is this handler for a proxy in
    // a menu, but the item's former handler during a take-over.
    FClickHandler = [this](TObject* Sender) { Click(Sender); };
    OnClick = FClickHandler;
}

TMenuItemEx::~TMenuItemEx()
{
    // The take-over ends first, while OnClick still holds the handler to give back; otherwise the
    // host item would keep calling a freed proxy.
    ReleaseTakeOver();
    if (FSink) {
        TMenuExtensionSink* s = FSink;
        FSink = nullptr;
        // Reached when something other than the sink deletes the proxy. The sink clears FSink
        // before its own deletions, so the list is not searched twice.
        s->ProxyGone(this);
    }
    if (FExtensionMenu) {
        IVExtensionMenu* m = FExtensionMenu;
        FExtensionMenu = nullptr;
        m->Release();
    }
}

void TMenuItemEx::TakeOver(TMenuItem* Item)
{
    FSharedMenu = Item;
    // The old handler must be saved before it is replaced. If the item has handler H and proxies A
    // and B take it over in turn, A keeps H, B keeps A's Click and the item calls B, so a click
    // runs through B and A to H.
    OnClick = Item->OnClick;
    Item->OnClick = FClickHandler;
    TakeOvers()[Item].push_back(this);
    // Asks to be told when the item is destroyed; Notification then ends the take-over.
    FreeNotification(Item);
}

void TMenuItemEx::ReleaseTakeOver()
{
    TMenuItem* item = FSharedMenu;
    if (!item)
        return;
    // Cleared first, because a Click still running on this proxy compares this field with its item
    // to learn that the take-over has ended.
    FSharedMenu = nullptr;
    auto& all = TakeOvers();
    auto it = all.find(item);
    if (it != all.end()) {
        auto& chain = it->second;
        auto pos = std::find(chain.begin(), chain.end(), this);
        if (pos != chain.end()) {
            // Takes one link out of the chain. With H kept by A and A's Click kept by B, removing
            // B gives the item A's Click, while removing A makes B keep H and leaves the item
            // alone.
            if (pos + 1 == chain.end())
                item->OnClick = OnClick; // the item's own handler, or an earlier proxy's Click
            else
                (*(pos + 1))->OnClick = OnClick; // the later proxy now keeps what this one kept
            chain.erase(pos);
        }
        if (chain.empty())
            all.erase(it);
    }
    // From here on the proxy is an ordinary item again and answers its own clicks.
    OnClick = FClickHandler;
    RemoveFreeNotification(item);
}

void TMenuItemEx::Notification(TComponent* AComponent, TOperation Operation)
{
    TMenuItem::Notification(AComponent, Operation);
    if (Operation != opRemove || !AComponent || AComponent != FSharedMenu)
        return;
    // The taken-over item goes: every proxy of its chain lets go of it, touching
    // nothing of it.
    auto* item = static_cast<TMenuItem*>(AComponent);
    auto& all = TakeOvers();
    auto it = all.find(item);
    // A copy, because the map entry is erased before the proxies are visited. The other proxies
    // are settled here too and withdraw their own requests to be notified.
    std::vector<TMenuItemEx*> chain;
    if (it != all.end()) {
        chain = it->second;
        all.erase(it);
    }
    if (std::find(chain.begin(), chain.end(), this) == chain.end())
        chain.push_back(this);
    for (TMenuItemEx* p : chain) {
        p->FSharedMenu = nullptr;
        p->OnClick = p->FClickHandler;
        if (p != this)
            p->RemoveFreeNotification(item);
    }
}

void TMenuItemEx::Click(TObject* Sender)
{
    if (!FExtensionMenu)
        return;
    // Held for the call: the handlers below may detach this proxy.
    IVExtensionMenu* menu = FExtensionMenu;
    menu->AddRef();
    TComRef<IVExtensionMenu> hold;
    // The TComRef takes over the reference added above and releases it on each way out, exceptions
    // included.
    hold.P = menu;
    if (TMenuItem* item = FSharedMenu) {
        // A local copy is needed: if the handler detaches this proxy, OnClick is reassigned or
        // destroyed while the handler is still running. The item carries the kept handler during
        // the call, so an earlier proxy in the chain finds the state it expects.
        TNotifyEvent kept = OnClick;
        item->OnClick = kept;
        try {
            if (kept)
                kept(Sender);
        } catch (...) {
            // The chain stays hooked whatever the host's handler does.
            if (IsLiveObject(this) && FSharedMenu == item)
                item->OnClick = FClickHandler;
            throw;
        }
        // The liveness test has to come first, since FSharedMenu cannot be read from a deleted
        // proxy. The extension is not triggered in this case.
        if (!IsLiveObject(this) || FSharedMenu != item)
            return; // the handler let go of the item (it detached this proxy)
        item->OnClick = FClickHandler;
        // Copies what the host's handler left in the item to the extension's item, so that the
        // extension's own handler starts from the same state. This must come before Trigger.
        OleCheckInfo(menu->put_Checked(VBool(item->Checked())));
        OleCheckInfo(menu->put_Enabled(VBool(item->Enabled())));
        {
            TBstr caption(item->Caption());
            OleCheckInfo(menu->put_Caption(caption.B));
        }
        OleCheckInfo(menu->put_Visible(VBool(item->Visible())));
        OleCheckInfo(menu->put_Default(VBool(item->Default())));
        OleCheckInfo(menu->put_RadioItem(VBool(item->RadioItem())));
        OleCheckInfo(menu->put_GroupIndex(item->GroupIndex()));
        OleCheckInfo(menu->put_Break(item->Break()));
        {
            TBstr hint(item->Hint());
            OleCheckInfo(menu->put_Hint(hint.B));
        }
        OleCheckInfo(menu->put_HelpContext(item->HelpContext()));
        OleCheckInfo(menu->put_ShortCut(item->ShortCut()));
    }
    // A proxy without a taken-over item comes straight here. Nothing of this object is used after
    // the call, because the extension's handler may detach and so delete the proxy.
    OleCheckInfo(menu->Trigger());
}

// ---- TMenuExtensionSink ----------------------------------------------------------------

TMenuExtensionSink::~TMenuExtensionSink()
{
    if (FMenus) {
        // Every proxy still listed goes (leaving its menu); the list is ours.
        while (FMenus->Count() > 0) {
            auto* p = static_cast<TMenuItemEx*>(FMenus->Last());
            // The entry leaves the list and FSink is cleared before the delete, so the proxy's
            // destructor does not call ProxyGone on a list that is being emptied.
            FMenus->Delete(FMenus->Count() - 1);
            if (p) {
                p->FSink = nullptr;
                delete p;
            }
        }
        delete FMenus;
        FMenus = nullptr;
    }
}

TMenuItemEx* TMenuExtensionSink::FindItem(IVExtensionMenu* Menu) const
{
    if (!FMenus || !Menu)
        return nullptr;
    for (int k = 0; k < FMenus->Count(); ++k) {
        auto* p = static_cast<TMenuItemEx*>(FMenus->Get(k));
        // Compares interface pointers, so Menu must come from ExtensionMenuOf, as the stored one
        // did.
        if (p && p->FExtensionMenu == Menu)
            return p;
    }
    return nullptr;
}

void TMenuExtensionSink::ProxyGone(TMenuItemEx* Proxy)
{
    if (!FMenus)
        return;
    int k = FMenus->IndexOf(Proxy);
    if (k >= 0)
        FMenus->Delete(k);
}

void TMenuExtensionSink::DeleteItem(TMenuItemEx* Proxy)
{
    if (!FMenus)
        LogRaise(this, L"FMenus Nil or invalid");
    if (!Proxy)
        LogRaise(this, L"Attempt to delete Nil menu");
    // Membership is tested by pointer value before the proxy is touched, so one that is not listed
    // raises an error and is not deleted.
    int k = FMenus->IndexOf(Proxy);
    if (k < 0)
        LogRaise(this, Format(L"Attempt to Delete menu(%p) not contained in FMenu", {static_cast<const void*>(Proxy)}));
    FMenus->Delete(k);
    Proxy->FSink = nullptr;
    delete Proxy;
}

void TMenuExtensionSink::AssignFrom(TMenuItem* Item, IVExtensionMenu* Menu)
{
    VARIANT_BOOL b = VARIANT_FALSE;
    LONG n = 0;
    unsigned char gi = 0;
    // Copies the properties one by one through the extension's getters. A getter that fails raises
    // at once, and the values copied before it stay in the item.
    OleCheckInfo(Menu->get_Checked(&b));
    Item->SetChecked(b != VARIANT_FALSE);
    OleCheckInfo(Menu->get_Enabled(&b));
    Item->SetEnabled(b != VARIANT_FALSE);
    {
        TBstr s;
        OleCheckInfo(Menu->get_Caption(&s.B));
        Item->SetCaption(s.Text());
    }
    OleCheckInfo(Menu->get_Visible(&b));
    Item->SetVisible(b != VARIANT_FALSE);
    OleCheckInfo(Menu->get_Default(&b));
    Item->SetDefault(b != VARIANT_FALSE);
    OleCheckInfo(Menu->get_RadioItem(&b));
    Item->SetRadioItem(b != VARIANT_FALSE);
    OleCheckInfo(Menu->get_GroupIndex(&gi));
    Item->SetGroupIndex(gi);
    OleCheckInfo(Menu->get_Break(&n));
    Item->SetBreak(n == 1 ? mbBreak : n == 2 ? mbBarBreak : mbNone);
    {
        TBstr s;
        OleCheckInfo(Menu->get_Hint(&s.B));
        Item->SetHint(s.Text());
    }
    OleCheckInfo(Menu->get_HelpContext(&n));
    Item->SetHelpContext(n);
    OleCheckInfo(Menu->get_ShortCut(&n));
    Item->SetShortCut(static_cast<TShortCut>(n));
}

void TMenuExtensionSink::Place(TMenuItemEx* Proxy, TMenuItem* Parent, uint8_t Gi, long AttachType)
{
    // Separator lines never match, even with the right group index, so they are neither replaced
    // nor taken over.
    auto matches = [&](TMenuItem* i) { return i->GroupIndex() == Gi && !i->IsLine(); };
    const int count = Parent->Count();
    switch (AttachType) {
    case maAppend: {
        if (count == 0)
            LogRaise(this, L"Cannot append to a menu without items");
        // The new item gets the last item's group plus one: after 7 comes 8. The limit of 254
        // stays below 0xFF, the byte that ends a path. AttachMenu's AssignFrom then sets the
        // extension's own group index.
        int gi = std::min(Parent->Items(count - 1)->GroupIndex() + 1, 254);
        Proxy->SetGroupIndex(static_cast<uint8_t>(gi));
        Parent->Add(Proxy);
        return;
    }
    case maReplace: {
        Proxy->SetGroupIndex(Gi);
        for (int k = count - 1; k >= 0; --k) {
            TMenuItem* c = Parent->Items(k);
            if (matches(c)) {
                // Inserting at k + 1 and then removing item k leaves the proxy in the replaced
                // item's position. The search runs backwards, so the last match is the one
                // replaced.
                Parent->Insert(k + 1, Proxy);
                Parent->Remove(c); // out of the menu, not freed, not put back later
                return;
            }
        }
        // Without a match the proxy goes behind the last item of a lower group: group 4 into
        // groups 1, 3, 5 gives 1, 3, 4, 5. If there is no lower group it goes to the front.
        for (int k = count - 1; k >= 0; --k)
            if (Parent->Items(k)->GroupIndex() < Gi) {
                Parent->Insert(k + 1, Proxy);
                return;
            }
        Parent->Insert(0, Proxy);
        return;
    }
    case maMerge: {
        Proxy->SetGroupIndex(Gi);
        for (int k = count - 1; k >= 0; --k) {
            TMenuItem* c = Parent->Items(k);
            // Goes behind the last item of the same or a lower group and removes nothing: group 3
            // into 1, 3, 3, 5 lands before the 5. A separator of the same group is passed over, so
            // it ends up after the proxy.
            if (matches(c) || c->GroupIndex() < Gi) {
                Parent->Insert(k + 1, Proxy);
                return;
            }
        }
        Parent->Insert(0, Proxy);
        return;
    }
    case maParent: {
        for (int k = count - 1; k >= 0; --k) {
            TMenuItem* c = Parent->Items(k);
            if (matches(c)) {
                // The proxy does not enter the menu here and has no parent; DetachMenu tells the
                // two cases apart by FSharedMenu.
                Proxy->TakeOver(c);
                return;
            }
        }
        Proxy->SetGroupIndex(Gi);
        for (int k = count - 1; k >= 0; --k)
            if (Parent->Items(k)->GroupIndex() < Gi) {
                Parent->Insert(k + 1, Proxy);
                return;
            }
        Parent->Insert(0, Proxy);
        return;
    }
    default:
        LogRaise(this, Format(L"Unsupported menu attach type %d", {static_cast<int>(AttachType)}));
    }
}

void TMenuExtensionSink::AttachMenu(const std::wstring& Target, IDispatch* Menu)
{
    TMenu* root = FHost ? FHost->FindMenu(Target) : nullptr;
    if (!root)
        LogRaise(this, Format(L"no corresponding menu to requested \"%s\" menu", {Target}));
    if (!FMenus)
        FMenus = VNew<TVListEx>(ctObject);
    TComRef<IVExtensionMenu> em;
    em.P = ExtensionMenuOf(Menu);
    // A menu that is attached again refreshes its existing proxy, so there is at most one proxy
    // for each extension menu.
    if (TMenuItemEx* proxy = FindItem(em.P)) {
        AssignFrom(proxy, em.P);
        return;
    }

    LONG pathValue = 0;
    OleCheckInfo(em->get_Path(&pathValue));
    uint32_t path = static_cast<uint32_t>(pathValue);
    TMenuItem* parent = root->Items();
    int level = 0;
    // Follows the path from the low byte, the topmost ancestor. 0xFF0301 leads to the root's child
    // of group 1, then to that item's child of group 3, and 0xFF ends it; a bare 0xFF means the
    // menu's top level. The level limit is needed because a path of four ancestors has no room for
    // the end mark.
    while ((path & 0xFF) != 0xFF && level < 4) {
        const uint8_t b = static_cast<uint8_t>(path & 0xFF);
        TMenuItem* found = nullptr;
        for (int k = parent->Count() - 1; k >= 0 && !found; --k) {
            TMenuItem* c = parent->Items(k);
            if (c->GroupIndex() == b && !c->IsLine())
                found = c;
        }
        if (!found)
            LogRaise(this, L"Unable to find parent of menu to attach to");
        parent = found;
        path >>= 8;
        ++level;
    }

    unsigned char gi = 0;
    ExtensionMenuAttachType type = maAppend;
    OleCheckInfo(em->get_GroupIndex(&gi));
    OleCheckInfo(em->get_AttachType(&type));

    auto* proxy = VNew<TMenuItemEx>(nullptr);
    proxy->FExtensionMenu = em.P;
    // The proxy holds a reference of its own, which its destructor releases; the one in em ends
    // with this method.
    em.P->AddRef();
    proxy->FSink = this;
    // Listed before it is placed, so the handler below can tell whether the proxy still exists and
    // remove it through DeleteItem.
    FMenus->Add(proxy);
    try {
        Place(proxy, parent, gi, type);
        // Fills the proxy alone. A taken-over host item keeps the host's values until the
        // extension sends its first update.
        AssignFrom(proxy, em.P);
    } catch (...) {
        // A failed attach keeps no proxy: the extension will not detach an item
        // whose attach failed, and its menu object may go at once.
        if (FMenus->IndexOf(proxy) >= 0)
            DeleteItem(proxy);
        throw;
    }
}

void TMenuExtensionSink::DetachMenu(const std::wstring&, IDispatch* Menu)
{
    TComRef<IVExtensionMenu> em;
    em.P = ExtensionMenuOf(Menu);
    TMenuItemEx* proxy = FindItem(em.P);
    // An unknown menu is ignored and the call succeeds. The target name is not used, as the
    // interface pointer alone identifies the proxy.
    if (!proxy)
        return;
    if (proxy->FSharedMenu) {
        // The host item stays in its menu and gets its handler back; a proxy with a place of its
        // own is taken out of its parent before it is deleted.
        proxy->ReleaseTakeOver();
    } else if (TMenuItem* parent = proxy->Parent()) {
        parent->Remove(proxy);
    }
    DeleteItem(proxy);
}

void TMenuExtensionSink::UpdateMenu(const std::wstring&, IDispatch* Menu)
{
    TComRef<IVExtensionMenu> em;
    em.P = ExtensionMenuOf(Menu);
    TMenuItemEx* proxy = FindItem(em.P);
    if (!proxy)
        return;
    AssignFrom(proxy, em.P);
    // In a take-over the host's item is what the user sees, so it receives the values too, group
    // index included.
    if (proxy->FSharedMenu)
        AssignFrom(proxy->FSharedMenu, em.P);
}

bool TMenuExtensionSink::SupportsMenu(const std::wstring& Target)
{
    // Tests the menu name alone; whether the path leads to a parent is found out in AttachMenu.
    // Without a host no menu is supported.
    return FHost && FHost->FindMenu(Target) != nullptr;
}
