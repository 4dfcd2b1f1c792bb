/*
 * Counts references with interlocked operations and deletes the object when the count returns to
 * 0; the IUnknown it hands out is the member FUnknown, whose calls come back to the Obj methods
 * here.
 */
#include "classlib/InterfacedObject.h"

V_CLASS_IMPL(TInterfacedObject, TObject)

TInterfacedObject::TInterfacedObject() { FUnknown.FOwner = this; }

HRESULT TInterfacedObject::ObjQueryInterface(REFIID IID, void** Obj)
{
    return GetInterface(IID, Obj) ? S_OK : E_NOINTERFACE;
}

ULONG TInterfacedObject::ObjAddRef() { return static_cast<ULONG>(InterlockedIncrement(&FRefCount)); }

ULONG TInterfacedObject::ObjRelease()
{
    // The result stays in a local because FRefCount is gone after the delete.
    LONG n = InterlockedDecrement(&FRefCount);
    if (n == 0)
        delete this;
    return static_cast<ULONG>(n);
}

bool TInterfacedObject::GetInterface(const GUID& IID, void** Obj) const
{
    if (!Obj)
        return false;
    if (IsEqualGUID(IID, IID_IUnknown)) {
        IUnknown* u = const_cast<TIntfPart<IUnknown, TInterfacedObject>*>(&FUnknown);
        u->AddRef();
        *Obj = u;
        return true;
    }
    *Obj = nullptr;
    return false;
}
