// The own bases of COM automation objects and of forms: TVAutoObject (the
// class library's automation object with IVDump, dumps and the creator's
// reference) and TVForm (a form with the dynamic start-up and shut-down steps).
#pragma once

#include "classlib/ComObj.h"
#include "classlib/Forms.h"
#include "foundation/Veltrix.h"

#include <string>
#include <utility>

// Built in two phases: the C++ constructor zeroes, the virtual Create runs the
// automation object's initialisation and adds the creator's reference; the
// creator gives it back with Release. Objects made by a class factory get no
// creator's reference (their first reference is the factory's answer).
class TVAutoObject : public TAutoObject {
    V_CLASS(TVAutoObject)
public:
    TVAutoObject();
    ~TVAutoObject() override = default;

    void Create() override;

    virtual std::wstring Dump(const std::wstring& Prefix);
    virtual void GetDebugInfo(std::wstring& Text);
    virtual void LogDump(const std::wstring& Prefix);
    virtual void TraceDump();
    // Gives back one counted reference (the object goes with its last one).
    void Release();

    bool GetInterface(const GUID& IID, void** Obj) const override;
    // True once Create added the creator's reference.
    bool HasCreatorReference() const { return FCreatorRef; }

private:
    TVDumpImpl<TUncountedIntfPart<IVDump, TVAutoObject>> FVDump;
    bool FCreatorRef = false;
};

// Direct creation of an automation object: new T, then T's Create(Args).
// A Create that fails gives back what it took: the creator's reference when it
// was added, and the object goes unless someone it handed a counted reference
// to still holds one (that holder's reference then keeps it valid).
template <class T, class... A> T* VAutoNew(A&&... Args)
{
    T* Obj = new T();
    Obj->ObjAddRef(); // held while it is set up
    try {
        Obj->Create(std::forward<A>(Args)...);
    } catch (...) {
        if (Obj->HasCreatorReference())
            Obj->ObjRelease();
        Obj->ObjRelease();
        throw;
    }
    Obj->ObjRelease();
    return Obj;
}

// The validating free of an automation object: checks that it is a live
// object (raising "Invalid Object<%p>" when not) and frees it whatever its count.
void FreeAutoObject(TAutoObject* Obj);
// The same for every object of a list, then empties it; an entry that the
// freeing of another emptied is skipped.
void FreeAutoObjects(TList* List);

// A form with two dynamic steps, empty here, that host forms and the main
// window override.
class TVForm : public TForm {
    V_CLASS(TVForm)
public:
    virtual void StartUp() {}
    virtual void Shutdown() {}
};
