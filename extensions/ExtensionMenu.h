// The extension side of one menu item offered to the host: an automation
// object over the extension's own menu item that attaches itself through the
// host's sink, remembers what it last sent, and sends an update whenever the
// item has changed. A click routed back by the host (Trigger) runs the item's
// handler and then lets the extension send every item that changed.
#pragma once

#include "Tomekeep.h"
#include "classlib/Menus.h"
#include "foundation/VAutoObject.h"

#include <functional>
#include <string>

V_EXCEPTION(EVExtensionMenu, Exception)

// The eleven properties of an item as last sent to the host.
struct TMenuSnapshot {
    std::wstring Caption;
    bool Checked = false;
    bool Enabled = false;
    bool Default = false;
    bool RadioItem = false;
    bool Visible = false;
    uint8_t GroupIndex = 0;
    TMenuBreak Break = mbNone;
    std::wstring Hint;
    int HelpContext = 0;
    TShortCut ShortCut = 0;
    bool operator==(const TMenuSnapshot&) const = default;
};

class TVExtensionMenu : public TVAutoObject, public TAutoIntf<IVExtensionMenu, TVExtensionMenu> {
    V_CLASS(TVExtensionMenu)
public:
    using TUpdateCallback = std::function<bool()>;

    ~TVExtensionMenu() override;
    using TVAutoObject::Create;
    // Computes the path (raising "Menu Item nested too deep" past four
    // ancestors), then attaches. Sink is counted here.
    virtual void Create(TMenuItem* Item, const std::wstring& Target, IVExtensionSink* Sink,
                        ExtensionMenuAttachType AttachType);

    void Attach();
    void Detach();
    void Update();
    // True when any of the eleven properties differs from the snapshot.
    bool Changed() const;
    void Snapshot();
    // The update callback's answer; false when there is none.
    virtual bool DoUpdate();

    TMenuItem* MenuItem() const { return FMenuItem; }
    // Cuts the object off the extension that made it, which is going while
    // others (a host's proxy) may still hold references: detaches it when still
    // attached (a failure is logged by Detach), then forgets its item, update
    // callback and sink, so that later calls fail instead of reaching freed objects.
    void Sever();
    bool Attached() const { return FAttached; }
    uint32_t PathValue() const { return FPath; }
    const std::wstring& Target() const { return FTarget; }
    ExtensionMenuAttachType AttachTypeValue() const { return FAttachType; }
    void SetUpdateCallback(TUpdateCallback Callback) { FUpdate = std::move(Callback); }

    // IVExtensionMenu
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_Checked(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_Checked(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_Caption(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE put_Caption(BSTR Value) override;
    HRESULT STDMETHODCALLTYPE get_GroupIndex(unsigned char* Value) override;
    HRESULT STDMETHODCALLTYPE put_GroupIndex(unsigned char Value) override;
    HRESULT STDMETHODCALLTYPE get_Path(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE get_AttachType(ExtensionMenuAttachType* Value) override;
    HRESULT STDMETHODCALLTYPE get_Default(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_Default(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_RadioItem(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_RadioItem(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_Break(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE put_Break(LONG Value) override;
    HRESULT STDMETHODCALLTYPE get_HelpContext(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE put_HelpContext(LONG Value) override;
    HRESULT STDMETHODCALLTYPE get_Hint(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE put_Hint(BSTR Value) override;
    HRESULT STDMETHODCALLTYPE get_ShortCut(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE put_ShortCut(LONG Value) override;
    HRESULT STDMETHODCALLTYPE Trigger() override;

    bool GetInterface(const GUID& IID, void** Obj) const override;

private:
    TMenuSnapshot Current() const;
    // Logs the error as an exception entry with this object, then raises it.
    [[noreturn]] void Fail(const std::wstring& Message) const;
    void CheckSupports();
    IDispatch* AsDispatch() { return static_cast<IVExtensionMenu*>(this); }

    TMenuSnapshot FSnapshot;
    bool FAttached = false;
    ExtensionMenuAttachType FAttachType = maAppend;
    TMenuItem* FMenuItem = nullptr;
    uint32_t FPath = 0xFF;
    IVExtensionSink* FSink = nullptr;
    TUpdateCallback FUpdate;
    std::wstring FTarget;
};

// The internal class factory of VExtensionMenu (never registered).
TComObjectFactory& VExtensionMenuFactory();
