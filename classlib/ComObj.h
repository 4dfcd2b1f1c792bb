// COM server support of the class library: the automation object (a counted
// object that answers IDispatch for its dual interfaces from the module's own
// type library), class factories, and connection points with their container.
//
// - The type library is the module's resource TYPELIB 1 (the program's or the
//   library's, whichever this code is linked into), loaded on first use. A dual
//   interface's IDispatch runs ITypeInfo::Invoke over the interface (vtable) form
//   of its type information, so a call by name reaches the same C++ member as a
//   call through the vtable.
// - Two ways to make an automation object: directly (Create, the virtual
//   constructor, run after allocation; it runs Initialize) or by its class
//   factory (CreateFromFactory, which runs Initialize too). Initialize is where
//   a class sets itself up; overrides call the inherited one first.
// - No exception crosses a COM method: SafeCall turns one into the method's
//   failing HRESULT and the thread's error information.
#pragma once

#include "classlib/InterfacedObject.h"

#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>
#include <olectl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The module's type library, or null when it has none (loaded once, kept).
ITypeLib* ComServerTypeLib();
// The type information of an interface of the module's type library, in the
// vtable form for a dual interface; raises EOleSysError when there is none.
// The reference is the module's (not added).
ITypeInfo* AutoTypeInfo(REFIID IID);

// Live automation objects of the module plus server locks (for DllCanUnloadNow).
LONG ComServerObjectCount();

// Inside a catch handler: the HRESULT of the exception being handled (the
// code of an EOleSysError, else E_FAIL, E_OUTOFMEMORY for bad_alloc), with the
// message set as the thread's error information.
HRESULT HandleSafeCallException() noexcept;
template <class F> HRESULT SafeCall(F&& Body) noexcept
{
    SetErrorInfo(0, nullptr); // what a failure reports is this call's own
    try {
        Body();
        return S_OK;
    } catch (...) {
        return HandleSafeCallException();
    }
}

// The text of an OLE string (empty for nil), and an [out, retval] string made
// from a text (E_POINTER for a nil out-pointer, E_OUTOFMEMORY raised as well).
std::wstring BstrText(BSTR Text);
void ReturnBstr(BSTR* Value, const std::wstring& Text);

// Raises EOleSysError for a failing result, with the error information's text
// when the failing object left one.
void OleCheckInfo(HRESULT Result);

class TAutoObject : public TInterfacedObject {
    V_CLASS(TAutoObject)
public:
    TAutoObject();
    ~TAutoObject() override;

    // The virtual constructor of direct creation: Initialize.
    virtual void Create();
    // Creation by the class factory: Initialize.
    virtual void CreateFromFactory();
    virtual void Initialize() {}

    // Destroys the object when its last reference goes; references given back
    // while it is being destroyed (by its own end work) destroy nothing.
    ULONG ObjRelease() override;
    // Frees the object directly, whatever its count (owners that free objects
    // they made, as the extension host does at shut-down).
    void Destroy();
    bool Destroying() const { return FDestroying; }

private:
    bool FDestroying = false;
};

// A dual interface implemented by its owner (Owner derives from this class and
// from TAutoObject): IUnknown goes to the owner, IDispatch to the type library.
template <class Intf, class Owner> class TAutoIntf : public Intf {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID IID, void** Obj) override
    {
        return static_cast<Owner*>(this)->ObjQueryInterface(IID, Obj);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<Owner*>(this)->ObjAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<Owner*>(this)->ObjRelease(); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* Count) override
    {
        if (!Count)
            return E_POINTER;
        *Count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT Index, LCID, ITypeInfo** Info) override
    {
        if (!Info)
            return E_POINTER;
        *Info = nullptr;
        if (Index != 0)
            return DISP_E_BADINDEX;
        return SafeCall([&] {
            *Info = AutoTypeInfo(__uuidof(Intf));
            (*Info)->AddRef();
        });
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* Names, UINT Count, LCID, DISPID* Ids) override
    {
        ITypeInfo* ti = nullptr;
        HRESULT hr = SafeCall([&] { ti = AutoTypeInfo(__uuidof(Intf)); });
        return FAILED(hr) ? hr : DispGetIDsOfNames(ti, Names, Count, Ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID Id, REFIID Riid, LCID, WORD Flags, DISPPARAMS* Params,
                                     VARIANT* Result, EXCEPINFO* ExcepInfo, UINT* ArgErr) override
    {
        if (!IsEqualGUID(Riid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* ti = nullptr;
        HRESULT hr = SafeCall([&] { ti = AutoTypeInfo(__uuidof(Intf)); });
        if (FAILED(hr))
            return hr;
        return ti->Invoke(static_cast<Intf*>(this), Id, Flags, Params, Result, ExcepInfo, ArgErr);
    }
};

enum TClassInstancing { ciInternal, ciSingleInstance, ciMultiInstance };

// The class factory of one class. Internal instancing: used only inside the
// module, never answered to DllGetClassObject. Factories live for the module's
// run (construct them as statics) and are found by class identifier.
class TComObjectFactory : public IClassFactory {
public:
    using TMaker = std::function<TAutoObject*()>; // a bare instance (C++ constructor only)
    TComObjectFactory(const CLSID& ClassID, TMaker Maker, TClassInstancing Instancing,
                      const std::wstring& ClassName = L"");
    virtual ~TComObjectFactory();
    TComObjectFactory(const TComObjectFactory&) = delete;
    TComObjectFactory& operator=(const TComObjectFactory&) = delete;

    const CLSID& ClassID() const { return FClassID; }
    TClassInstancing Instancing() const { return FInstancing; }
    const std::wstring& ClassName() const { return FClassName; }
    // A new object made by CreateFromFactory and asked for IID (raises on failure).
    void CreateObject(REFIID IID, void** Obj);

    static TComObjectFactory* Find(const CLSID& ClassID);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID IID, void** Obj) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* Outer, REFIID IID, void** Obj) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL Lock) override;

private:
    CLSID FClassID;
    TMaker FMaker;
    TClassInstancing FInstancing;
    std::wstring FClassName;
};

// The bodies of the library exports DllGetClassObject and DllCanUnloadNow:
// only factories that are not of internal instancing are answered.
HRESULT ComServerGetClassObject(REFCLSID ClassID, REFIID IID, void** Obj);
HRESULT ComServerCanUnloadNow();

// ---- Connection points ---------------------------------------------------------------

// Single: the point admits one sink at a time; multi: any number.
enum TConnectionKind { ckSingle, ckMulti };
// Runs inside Advise (Connecting true, before the sink is recorded) and
// Unadvise (false, before it is removed); an exception makes the call fail.
using TConnectEvent = std::function<void(IUnknown* Sink, bool Connecting)>;

class TConnectionPoints;

// One outgoing interface of an object. Its references count on the controller.
class TConnectionPoint : public IConnectionPoint {
public:
    TConnectionPoint(TConnectionPoints* Container, const IID& IID, TConnectionKind Kind, TConnectEvent OnConnect);
    ~TConnectionPoint();
    TConnectionPoint(const TConnectionPoint&) = delete;
    TConnectionPoint& operator=(const TConnectionPoint&) = delete;

    const IID& InterfaceID() const { return FIID; }
    // The recorded sinks, by cookie - 1 (a removed sink leaves an empty entry).
    const std::vector<IUnknown*>& SinkList() const { return FSinks; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID IID, void** Obj) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* IID) override;
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** Container) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* Sink, DWORD* Cookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD Cookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** Enum) override;

private:
    TConnectionPoints* FContainer;
    IID FIID;
    TConnectionKind FKind;
    TConnectEvent FOnConnect;
    std::vector<IUnknown*> FSinks;
};

// The connection-point container of one controller object, owned by it; its
// interface counts on the controller and its queries go to the controller.
class TConnectionPoints : public TObject {
    V_CLASS(TConnectionPoints)
public:
    TConnectionPoints() = default;
    explicit TConnectionPoints(TInterfacedObject* Controller);
    ~TConnectionPoints() override;
    TConnectionPoints(const TConnectionPoints&) = delete;
    TConnectionPoints& operator=(const TConnectionPoints&) = delete;

    TConnectionPoint* CreateConnectionPoint(const IID& IID, TConnectionKind Kind, TConnectEvent OnConnect);
    TConnectionPoint* Find(const IID& IID) const;
    int Count() const { return static_cast<int>(FPoints.size()); }
    TConnectionPoint* Points(int Index) const { return FPoints.at(Index).get(); }
    TInterfacedObject* Controller() const { return FController; }
    // The IConnectionPointContainer of the controller (not counted here).
    IConnectionPointContainer* Container() { return &FContainer; }

private:
    class TContainerPart : public TIntfPart<IConnectionPointContainer, TInterfacedObject> {
    public:
        TConnectionPoints* FPoints = nullptr;
        HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** Enum) override;
        HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID IID, IConnectionPoint** Point) override;
    };
    TInterfacedObject* FController = nullptr;
    TContainerPart FContainer;
    std::vector<std::unique_ptr<TConnectionPoint>> FPoints;
};
