// The base of every extension: a COM automation object with a connection-point
// container, the menu objects of the items it offers to the host, and the
// counted reference to the host's sink while connected.
#pragma once

#include "Tomekeep.h"
#include "classlib/ComObj.h"
#include "classlib/Menus.h"
#include "extensions/ExtensionMenu.h"
#include "foundation/VAutoObject.h"
#include "foundation/Veltrix.h"

#include <string>

V_EXCEPTION(EExtension, Exception)

class TVExtension : public TVAutoObject {
    V_CLASS(TVExtension)
public:
    ~TVExtension() override;

    // The attach type of an item; maMerge here.
    virtual ExtensionMenuAttachType GetAttachType(TMenuItem* Item);
    // Update for every menu object whose item changed, in list order; true.
    virtual bool UpdateMenus();
    // Connecting: keeps the sink; otherwise drops it.
    virtual void SetSink(IUnknown* Sink, bool Connecting);

    // A single-sink point for IID whose connect handler is OnConnect; the
    // container is made by the first call.
    TConnectionPoint* AddConnectionPoint(const IID& IID, TConnectEvent OnConnect);
    // The sink's Host (a counted reference); raises on failure.
    IUnknown* GetHost();
    // The sink's Supports; raises on failure.
    bool Supports(const std::wstring& Target);
    // Attaches (detaches) every item of Menu, parents before (after) children,
    // when the host supports Target; whatever fails is swallowed there, and the
    // items after the failing one stay as they were.
    void AttachMenus(const std::wstring& Target, TMenu* Menu);
    void DetachMenus(const std::wstring& Target, TMenu* Menu);
    // The menu object of Item, or null (also when there is no list).
    TVExtensionMenu* FindExtMenu(TMenuItem* Item) const;
    // Lets go of every menu object, before the items they wrap are freed: each
    // is cut off (detached when still attached) and loses the creator's
    // reference; one that others still hold (a host's proxy) lives on without
    // its item until they let go. The list is emptied.
    void ReleaseMenus() noexcept;

    IUnknown* Sink() const { return FSink; }
    TVListEx* Menus() const { return FMenus; }
    TConnectionPoints* ConnectionPoints() const { return FConnectionPoints; }

    // Own interfaces first, then the connection-point container.
    bool GetInterface(const GUID& IID, void** Obj) const override;

protected:
    void AttachItem(const std::wstring& Target, TMenuItem* Item);
    void DetachItem(const std::wstring& Target, TMenuItem* Item);
    [[noreturn]] void Fail(const std::wstring& Message) const;

    TConnectionPoints* FConnectionPoints = nullptr;
    TVListEx* FMenus = nullptr; // TVExtensionMenu* as TAutoObject*, each with its creator's reference
    IUnknown* FSink = nullptr;
};
