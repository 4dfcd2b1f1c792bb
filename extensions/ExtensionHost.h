// The extension host: the automation object that a host window owns while it
// runs. It keeps the window's menus by name, finds the extension classes listed
// in the registry, creates them, connects a sink to each one's IVExtensionSink
// point and disconnects everything at shut-down. The host forms give a window
// the start-up and shut-down steps that create and disconnect its host.
//
// Registry: HKEY_CURRENT_USER, the settings' company key and then its product
// key, each followed by "\Extensions"; each value is one extension, its name a
// class identifier in braced form or a ProgID, its data a description for the
// log.
#pragma once

#include "classlib/Classes.h"
#include "classlib/Menus.h"
#include "foundation/VAutoObject.h"
#include "foundation/container.h"
#include "foundation/Veltrix.h"
#include "Tomekeep.h"

#include <string>

V_EXCEPTION(EVHost, Exception)

class TCustomExtensionHostForm;
class TExtensionHostForm;
class TVExtensionSink;

class TVHost : public TVAutoObject {
    V_CLASS(TVHost)
public:
    ~TVHost() override;
    void Create() override;

    // Makes the sink for one connection point of an extension.
    virtual void CreateSink(IUnknown* Extension, const IID& IID) = 0;
    // Creates and connects the extensions that the host makes itself.
    virtual void RegisterLocalExtensions() {}

    // One counted reference each.
    void RegisterSink(TVExtensionSink* Sink);
    void RegisterObject(TVAutoObject* Object);
    // Gives the host's reference back and empties the sink's entry.
    void UnregisterSink(TVExtensionSink* Sink);
    bool IsRegisteredSink(const TVExtensionSink* Sink) const;

    TVListEx* Sinks() const { return FSinks; }
    TVListEx* LocalObjects() const { return FLocalObjects; }
    TStringList& ExtensionNames() { return FExtensionNames; }

protected:
    // The destructor's end work on the sinks: every one still listed is
    // disconnected; one that stays listed is reported ("Host Destroyed with
    // active sinks") and forgets this host. Run by the most derived host class
    // that its sinks call back into, while all of it is still there.
    void ReleaseSinks() noexcept;

    TVListEx* FSinks = nullptr;        // TVExtensionSink* as TAutoObject*
    TVListEx* FLocalObjects = nullptr; // TVAutoObject* as TAutoObject*
    TStringList FExtensionNames;
};

class TCustomExtensionHost : public TVHost {
    V_CLASS(TCustomExtensionHost)
public:
    ~TCustomExtensionHost() override;
    using TVHost::Create;
    // Keeps the form, asks it to register its menus, then LoadExtensions.
    virtual void Create(TCustomExtensionHostForm* Form);

    // The host's identity: what extensions get as the sink's Host and what the
    // host form keeps; queries on it reach the host's own interfaces.
    IUnknown* Identity() { return Unknown(); }
    TCustomExtensionHostForm* Form() const { return FForm; }

    void RegisterMenu(const std::wstring& Name, TMenu* Menu);
    // The first menu registered under Name (letter case ignored), or null.
    TMenu* FindMenu(const std::wstring& Name) const;

    virtual void LoadExtensions();
    // Disconnects every sink, then frees the local objects and the sinks
    // directly, whatever their counts. A sink that fails to disconnect stops it.
    virtual void DisconnectAll();

    // Reads the value names of Key + "\Extensions" (HKEY_CURRENT_USER).
    void EnumerateExtensions(const std::wstring& Key);
    // Creates and connects the extension of every name read; failures are
    // logged per name.
    void CreateExtensions();
    void ConnectExtension(IUnknown* Extension);
    void CreateSink(IUnknown* Extension, const IID& IID) override;

protected:
    TCustomExtensionHostForm* FForm = nullptr;
    TStringList FMenuNames; // name -> TMenu* (as the object)
};

// The host that also answers the debug interface ISQA (on the host and on its
// identity): the members act on this deliverable's own trace state, and each
// first takes the form as a TExtensionHostForm, so a host of another form
// fails every member.
class TExtensionHost : public TCustomExtensionHost, public TAutoIntf<ISQA, TExtensionHost> {
    V_CLASS(TExtensionHost)
public:
    // The form as a TExtensionHostForm; raises EVHost for any other form.
    TExtensionHostForm* GetHostForm() const;

    bool GetInterface(const GUID& IID, void** Obj) const override;

    // ISQA
    HRESULT STDMETHODCALLTYPE CauseException() override;
    HRESULT STDMETHODCALLTYPE CauseOLEException() override;
    HRESULT STDMETHODCALLTYPE LogMemoryStatus() override;
    HRESULT STDMETHODCALLTYPE get_LogFile(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE put_LogFile(BSTR Value) override;
    HRESULT STDMETHODCALLTYPE ClearLog() override;
    HRESULT STDMETHODCALLTYPE get_DebugViewVisible(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_DebugViewVisible(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_Logging(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_Logging(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE LogTime() override;
    HRESULT STDMETHODCALLTYPE get_UserInfo(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE Log(BSTR mssg, VARIANT_BOOL force) override;
    HRESULT STDMETHODCALLTYPE LogHeader() override;
};

class TCustomExtensionHostForm : public TVForm {
    V_CLASS(TCustomExtensionHostForm)
public:
    ~TCustomExtensionHostForm() override;

    // The settings object whose company key and product key name the
    // registry keys to search (not owned here); none: no registry search.
    virtual TPreferences* GetPreferences() = 0;
    // The host of this form; none here (the form then runs without one).
    virtual TCustomExtensionHost* CreateHost() { return nullptr; }
    // Registers the form's main menu as "Main".
    virtual void RegisterMenus(TCustomExtensionHost* Host);

    void StartUp() override;
    void Shutdown() override;

    TCustomExtensionHost* Host() const { return FHost; }
    IUnknown* HostReference() const { return FHostRef; }

protected:
    TCustomExtensionHost* FHost = nullptr;
    IUnknown* FHostRef = nullptr;
};

class TExtensionHostForm : public TCustomExtensionHostForm {
    V_CLASS(TExtensionHostForm)
public:
    virtual void UserInfo(std::wstring& Text) { Text = L"No User Defined"; }
    virtual void LogHeader() {}
};
