// The class library's reference-counted object: one IUnknown and a count that
// destroys the object when its last counted reference goes. Also the small
// building blocks by which an object implements interfaces through members
// ("interface parts"), so that each interface can count or not count on its own.
#pragma once

#include "classlib/System.h"

#include <windows.h>
#include <unknwn.h>

// An interface implemented by a member of its owner: the IUnknown methods go to
// the owner's ObjQueryInterface, ObjAddRef and ObjRelease. The owner sets FOwner
// in its constructor.
template <class Intf, class Owner> class TIntfPart : public Intf {
public:
    Owner* FOwner = nullptr;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID IID, void** Obj) override
    {
        return FOwner->ObjQueryInterface(IID, Obj);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return FOwner->ObjAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return FOwner->ObjRelease(); }
};

// The same without counting: AddRef answers 1 and Release 0 whatever the owner's
// count, as a nested or tear-off interface that does not keep its owner alive.
template <class Intf, class Owner> class TUncountedIntfPart : public Intf {
public:
    Owner* FOwner = nullptr;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID IID, void** Obj) override
    {
        return FOwner->ObjQueryInterface(IID, Obj);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 0; }
};

// A reference-counted object: the count starts at 0, AddRef adds one, Release
// takes one away and destroys the object (virtual destructor) at 0.
// Answers a query with Part, the member object of the asked interface: a counted
// reference in *Obj and true, or nil and false when there is no such part.
inline bool AnswerPart(IUnknown* Part, void** Obj)
{
    *Obj = Part;
    if (!Part)
        return false;
    Part->AddRef();
    return true;
}

class TInterfacedObject : public TObject {
    V_CLASS(TInterfacedObject)
public:
    TInterfacedObject();
    ~TInterfacedObject() override = default;
    TInterfacedObject(const TInterfacedObject&) = delete;
    TInterfacedObject& operator=(const TInterfacedObject&) = delete;

    virtual HRESULT ObjQueryInterface(REFIID IID, void** Obj);
    virtual ULONG ObjAddRef();
    virtual ULONG ObjRelease();

    LONG RefCount() const { return FRefCount; }
    IUnknown* Unknown() { return &FUnknown; }
    // Answers IUnknown; subclasses add their interfaces.
    bool GetInterface(const GUID& IID, void** Obj) const override;

protected:
    TIntfPart<IUnknown, TInterfacedObject> FUnknown;
    LONG FRefCount = 0;
};
