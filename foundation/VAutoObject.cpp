/*
 * Gives automation objects a creator's reference, debug dumps and checked destruction. Create
 * takes the reference after the base has been set up, and GetInterface hands out the embedded
 * FVDump part before asking the base class.
 */
#include "foundation/VAutoObject.h"
#include "foundation/SQATrace.h"

V_CLASS_IMPL(TVAutoObject, TAutoObject)
V_CLASS_IMPL(TVForm, TForm)

TVAutoObject::TVAutoObject() { FVDump.FOwner = this; }

void TVAutoObject::Create()
{
    TAutoObject::Create();
    ObjAddRef();
    FCreatorRef = true;
}

std::wstring TVAutoObject::Dump(const std::wstring& Prefix)
{
    return VDumpText(Prefix, this, [this](std::wstring& Info) { GetDebugInfo(Info); });
}

void TVAutoObject::GetDebugInfo(std::wstring& Text) { Text.clear(); }

void TVAutoObject::LogDump(const std::wstring& Prefix) { SQALogRaw(TVObject::Describe(this, Prefix)); }

void TVAutoObject::TraceDump() { SQATraceLine(TVObject::Describe(this, L"")); }

void TVAutoObject::Release() { ObjRelease(); }

bool TVAutoObject::GetInterface(const GUID& IID, void** Obj) const
{
    if (!Obj)
        return false;
    if (IsEqualGUID(IID, IID_IVDump)) {
        // The pointer leads into this object and no reference is added here, so it is valid only
        // while the object lives.
        auto* part = const_cast<TVDumpImpl<TUncountedIntfPart<IVDump, TVAutoObject>>*>(&FVDump);
        *Obj = static_cast<IVDump*>(part);
        return true;
    }
    return TAutoObject::GetInterface(IID, Obj);
}

void FreeAutoObject(TAutoObject* Obj)
{
    if (!Obj)
        return;
    SQACheckObject(static_cast<const TObject*>(Obj));
    Obj->Destroy();
}

void FreeAutoObjects(TList* List)
{
    if (!List)
        return;
    // Re-read at each step: freeing an object may empty its own entry or others.
    for (int k = 0; k < List->Count(); ++k) {
        auto* obj = static_cast<TAutoObject*>(List->Get(k));
        if (!obj)
            continue;
        FreeAutoObject(obj);
        // Clears the entry only if it still holds the freed object, since destruction may have
        // shortened or changed the list. The list itself is emptied, not freed.
        if (k < List->Count() && List->Get(k) == obj)
            List->Put(k, nullptr);
    }
    List->Clear();
}
