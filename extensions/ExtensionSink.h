// The host's end of one extension connection: the sink that an extension calls
// to place its menu items into the host's named menus, and the proxy items by
// which it represents them there.
//
// Placement of an extension item: its path (group-index bytes, lowest byte the
// top-level ancestor, ended by $FF, at most four levels) names the parent; its
// group index and attach type the place among the parent's children:
// maAppend last, maReplace in place of the last matching host item, maMerge
// after the last matching or lower item, maParent taking over the last
// matching host item (its clicks run the host's handler, then reach the
// extension) without inserting anything.
#pragma once

#include "Tomekeep.h"
#include "classlib/Menus.h"
#include "foundation/VAutoObject.h"

#include <string>

class TCustomExtensionHost;
class TMenuExtensionSink;

// The generic connection to an outgoing interface of a source object.
class TVSink : public TVAutoObject {
    V_CLASS(TVSink)
public:
    ~TVSink() override;

    // Advises this sink on the source's point for FIID; raises when no
    // connection results (the source is dropped again then).
    void Connect(IUnknown* Source);
    // Unadvises; the source is dropped always; raises when the cookie stays.
    void Disconnect();

    DWORD Cookie() const { return FCookie; }
    IUnknown* Source() const { return FSource; }

protected:
    DWORD FCookie = 0;
    IUnknown* FSource = nullptr;
    IID FIID{};
};

// The sink of IVExtensionSink: its members call the four virtual operations.
class TVExtensionSink : public TVSink, public TAutoIntf<IVExtensionSink, TVExtensionSink> {
    V_CLASS(TVExtensionSink)
public:
    ~TVExtensionSink() override;
    using TVSink::Create;
    // Keeps the host (not counted) and connects to Source.
    virtual void Create(TCustomExtensionHost* Host, IUnknown* Source);

    virtual void AttachMenu(const std::wstring& Target, IDispatch* Menu) = 0;
    virtual void DetachMenu(const std::wstring& Target, IDispatch* Menu) = 0;
    virtual void UpdateMenu(const std::wstring& Target, IDispatch* Menu) = 0;
    virtual bool SupportsMenu(const std::wstring& Target) = 0;

    TCustomExtensionHost* Host() const { return FHost; }
    // The host is going before this sink: forget it.
    void HostGone() { FHost = nullptr; }

    // IVExtensionSink
    HRESULT STDMETHODCALLTYPE Attach(BSTR target, IDispatch* menu) override;
    HRESULT STDMETHODCALLTYPE Detach(BSTR target, IDispatch* menu) override;
    HRESULT STDMETHODCALLTYPE Update(BSTR target, IDispatch* menu) override;
    HRESULT STDMETHODCALLTYPE get_Host(IUnknown** Value) override;
    HRESULT STDMETHODCALLTYPE Supports(BSTR target, VARIANT_BOOL* Value) override;

    bool GetInterface(const GUID& IID, void** Obj) const override;

protected:
    TCustomExtensionHost* FHost = nullptr;
};

// A proxy of one extension item in a host menu; owned by its sink.
class TMenuItemEx : public TMenuItem {
    V_CLASS(TMenuItemEx)
public:
    ~TMenuItemEx() override;
    void Create(TComponent* AOwner) override;

    using TMenuItem::Click;
    // The handler of the proxy and of every host item it took over.
    void Click(TObject* Sender);

    IVExtensionMenu* ExtensionMenu() const { return FExtensionMenu; }
    TMenuItem* SharedMenu() const { return FSharedMenu; }
    TMenuExtensionSink* Sink() const { return FSink; }

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    // Takes Item over: its handler is kept here, its OnClick becomes this
    // proxy's Click.
    void TakeOver(TMenuItem* Item);
    // Gives the taken-over item back: the handler kept here goes to whoever
    // holds this proxy's Click (the item, or a later proxy that took the same
    // item over), so the chain of take-overs stays whole in any order.
    void ReleaseTakeOver();

    IVExtensionMenu* FExtensionMenu = nullptr;
    TMenuItem* FSharedMenu = nullptr;
    TMenuExtensionSink* FSink = nullptr;
    TNotifyEvent FClickHandler;

    friend class TMenuExtensionSink;
};

// The menu-merging sink, the only kind the host creates.
class TMenuExtensionSink : public TVExtensionSink {
    V_CLASS(TMenuExtensionSink)
public:
    ~TMenuExtensionSink() override;

    void AttachMenu(const std::wstring& Target, IDispatch* Menu) override;
    void DetachMenu(const std::wstring& Target, IDispatch* Menu) override;
    void UpdateMenu(const std::wstring& Target, IDispatch* Menu) override;
    bool SupportsMenu(const std::wstring& Target) override;

    // The proxy of this extension menu, or null.
    TMenuItemEx* FindItem(IVExtensionMenu* Menu) const;
    void DeleteItem(TMenuItemEx* Proxy);
    // The eleven properties, in the property copy order, from Menu onto Item.
    static void AssignFrom(TMenuItem* Item, IVExtensionMenu* Menu);
    TVListEx* Proxies() const { return FMenus; }

private:
    // A proxy freed by someone else (its host menu went): out of the list.
    void ProxyGone(TMenuItemEx* Proxy);
    void Place(TMenuItemEx* Proxy, TMenuItem* Parent, uint8_t Gi, long AttachType);

    TVListEx* FMenus = nullptr;

    friend class TMenuItemEx;
};

// The internal class factory of VExtensionSink (never registered).
TComObjectFactory& VExtensionSinkFactory();

// The extension menu behind an IDispatch (a counted reference); raises when
// it is not one.
IVExtensionMenu* ExtensionMenuOf(IDispatch* Menu);
