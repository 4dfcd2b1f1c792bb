// Base objects of the own classes and their class registry.
//
// - The class registry: one TVClass record per registered class, with the
//   revision number of that class's own part of the stored format; lookup by
//   class and by name, creation by name, and the revision string of a class
//   (one character per class level, root first).
// - TVObject, the base of the non-visual own objects: IVClass and IVDump, the
//   virtual constructor Create, the validating free Release, dumps.
// - The shared IUnknown bodies used by the objects that count on a field of
//   their own (first reference on a count of 0 counts two).
// - The own lists (TVList, TVCustomList, TVListEx), the two enumeration
//   interfaces and TEnumeration, the caller-side cursor over any host that
//   answers IVEnum2.
//
// The registry is filled by the units' initialisation routines: InitVeltrix
// registers TVObject; every unit that registers classes calls InitVeltrix first.
#pragma once

#include "classlib/Classes.h"
#include "classlib/InterfacedObject.h"
#include "classlib/System.h"
#include "foundation/VInterfaces.h"

#include <cstdint>
#include <functional>
#include <string>

// ---- Enumeration interfaces ------------------------------------------------------

// A cursor of IVEnum2: a value that belongs to the host (an index for the lists).
// Pointer-sized, so that a host may use an item address as its cursor.
using TVCursor = LONG_PTR;

// Walks a host with one index cursor kept inside the host.
struct IVIndexEnum : public IUnknown {
    virtual int STDMETHODCALLTYPE GetCount() = 0;
    virtual void STDMETHODCALLTYPE SetIndex(int Index) = 0;
    virtual int STDMETHODCALLTYPE GetIndex() = 0;
    virtual void STDMETHODCALLTYPE PutItem(int Index, void* Item) = 0;
    virtual void* STDMETHODCALLTYPE GetItem(int Index) = 0; // nil past the end
};

// Walks a host with cursors that the caller keeps.
struct IVEnum2 : public IUnknown {
    virtual void STDMETHODCALLTYPE GetStart(TVCursor& Cursor) = 0;
    virtual void STDMETHODCALLTYPE GetFinish(TVCursor& Cursor) = 0;
    virtual void STDMETHODCALLTYPE Advance(TVCursor& Cursor, int N) = 0;
    virtual void* STDMETHODCALLTYPE Get(TVCursor Cursor) = 0;
    virtual void STDMETHODCALLTYPE Put(TVCursor Cursor, void* Item) = 0;
    // The type of the item: for the lists their ContentsType as a small number
    // (reinterpret_cast<const void*>(uintptr_t(ct))), for other hosts a TTypeInfo*.
    virtual const void* STDMETHODCALLTYPE ItemType(TVCursor Cursor) = 0;
    virtual bool STDMETHODCALLTYPE IsValid(TVCursor Cursor) = 0;
    virtual void* STDMETHODCALLTYPE Key(TVCursor Cursor) = 0;
    virtual TVCursor STDMETHODCALLTYPE NewCursor() = 0;
    virtual void STDMETHODCALLTYPE FreeCursor(TVCursor Cursor) = 0;
};

__CRT_UUID_DECL(IVIndexEnum, 0xBD1D6716, 0x1AF1, 0x11D1, 0xB7, 0x10, 0x00, 0x00, 0xC0, 0xDC, 0x2F, 0xB4)
__CRT_UUID_DECL(IVEnum2, 0xBD1D7616, 0x1AF1, 0x11D1, 0xB7, 0x10, 0x00, 0x00, 0xC0, 0xDC, 0x2F, 0xB4)

// Index enumeration over a host; each holds a counted reference for the call.
void EnumReset(IVIndexEnum* Enum);
bool EnumHasMore(IVIndexEnum* Enum); // index < count, compared unsigned
void* EnumNext(IVIndexEnum* Enum);   // nil at the end; else the item, and the index steps on

// IVDump implemented by a member: Base is TIntfPart or TUncountedIntfPart of
// IVDump, whose owner has TraceDump() and Dump(Prefix).
template <class Base> class TVDumpImpl : public Base {
public:
    void STDMETHODCALLTYPE TraceDump() override { this->FOwner->TraceDump(); }
    std::wstring STDMETHODCALLTYPE Dump(const std::wstring& Prefix) override
    {
        return this->FOwner->Dump(Prefix);
    }
};

// The description of an object (the dump form of all own base classes): with
// the trace indentation one level deeper, GetInfo gives the field lines, which
// are indented; the result is Prefix, class name and address in parentheses,
// then, when there are field lines, CR LF and those lines.
std::wstring VDumpText(const std::wstring& Prefix, const TObject* Obj,
                       const std::function<void(std::wstring&)>& GetInfo);

// ---- Class registry -------------------------------------------------------------

// The record of one registered class. Creating it runs the class's hook A,
// destroying it the hook B. A plain record (not a TObject, whose ClassType
// member would hide the field of that name).
class TVClass {
public:
    explicit TVClass(TClass AClass);
    ~TVClass();
    TVClass(const TVClass&) = delete;
    TVClass& operator=(const TVClass&) = delete;

    std::wstring GetClassName() const;
    // One character per class level from TObject down, Chr(revision + 1);
    // built on the first call and kept.
    const std::wstring& GetRevisionString();
    // The revision with which Stored records this class's own level; 255 when
    // Stored is too short to hold it.
    uint8_t ReadRevision(const std::wstring& Stored);

    TClass ClassType = nullptr; // the registered class (exact)
    std::wstring RevisionString;
    uint8_t Revision = 0;
};

// Registers AClass (once: a second call returns the first record unchanged).
TVClass* RegisterVClass(TClass AClass, uint8_t Revision);
// The record of exactly AClass, or nil.
TVClass* FindVClass(TClass AClass);
// A new instance of the first registered class of that exact name, made with
// zeroed fields and constructed through IVClass.Reinitialize; nil for no match.
TObject* VClassCreate(const std::wstring& ClassName);

// Unit initialisation and finalisation, through a counter: only the outermost
// pair acts. InitVeltrix registers TVObject (revision 0); the finalisation frees
// every record (running its hook B) and the registry.
void InitVeltrix();
void DoneVeltrix();

// ---- TVObject ---------------------------------------------------------------------

// The base of the own non-visual objects. Built in two phases: the C++
// constructor zeroes, the virtual Create adds the creator's reference (count 1)
// and marks the object constructed; the creator gives it back with Release.
class TVObject : public TInterfacedObject {
    V_CLASS(TVObject)
public:
    TVObject();
    ~TVObject() override = default;

    virtual void ObjectHookA() {}
    virtual void ObjectHookB() {}
    // Raises the conversion error; subclasses that can copy override.
    virtual void AssignTo(TObject* Dest);
    virtual std::wstring Dump(const std::wstring& Prefix);
    // The object's field lines; empty here.
    virtual void GetDebugInfo(std::wstring& Text);
    virtual void Assign(TObject* Source);
    // Class-level operations: they use no instance state, so the registry calls
    // them on an instance with only its C++ constructor run.
    virtual void ClassHookA() {}
    virtual void ClassHookB() {}
    virtual uint8_t ClassRevision(); // the Revision of the class's record
    virtual void LogDump(const std::wstring& Prefix);
    virtual void TraceDump();
    virtual void Create();
    // The validating free: checks that this is a live object (raising
    // "Invalid Object<%p>" when not), marks it released and frees it. Not
    // virtual, so a dangling reference is caught before its memory is read.
    void Release();
    virtual bool Validate() { return true; }

    // The record of C; reports and raises "Nil Class Reference" when none.
    static TVClass* ClassOf(TClass C);
    // The description of any object through its IVDump.
    static std::wstring Describe(const TObject* Obj, const std::wstring& Prefix);

    int32_t State() const { return FState; } // 2 constructed, 1 released
    bool GetInterface(const GUID& IID, void** Obj) const override;

protected:
    int32_t FState = 0;

private:
    class TClassPart : public TIntfPart<IVClass, TVObject> {
    public:
        TVClass* STDMETHODCALLTYPE ClassOf() override;
        void STDMETHODCALLTYPE ClassHookA() override;
        void STDMETHODCALLTYPE ClassHookB() override;
        unsigned char STDMETHODCALLTYPE ClassRevision() override;
        void STDMETHODCALLTYPE ObjectHookA() override;
        void STDMETHODCALLTYPE ObjectHookB() override;
        void STDMETHODCALLTYPE Reinitialize() override;
    };
    TClassPart FVClass;
    TVDumpImpl<TUncountedIntfPart<IVDump, TVObject>> FVDump;
};

// The stored revision of one object being read.
class TRevision : public TVObject {
    V_CLASS(TRevision)
public:
    using TVObject::Create;
    // Version: any record with Major, Minor and Build (the stream's format version).
    template <class V> void CreateFrom(const V& Version)
    {
        Create();
        Major = Version.Major;
        Minor = Version.Minor;
        Build = Version.Build;
    }
    // The stored revision of AClass's level; raises when AClass is not registered.
    int ClassRev(TClass AClass);
    // 0 when nothing is stored, else the bound class's level read from StoredRevision.
    int GetCurrentClassRev();
    std::wstring GetClassName() const; // of the bound class; empty when none

    int32_t Major = 0;
    int32_t Minor = 0;
    int32_t Build = 0;
    std::wstring StoredRevision;
    TVClass* VClass = nullptr;
};

// ---- Shared IUnknown bodies --------------------------------------------------------

// E_NOINTERFACE when Obj is nil or does not implement IID, else S_OK.
HRESULT IntfQueryInterface(const TObject* Obj, REFIID IID, void** Intf);
// The new count: 0 becomes 2 (an object no constructor has claimed yet), else + 1.
LONG IntfAddRef(const TObject* Obj, LONG& Count);
// The new count; at 0 the object is destroyed. Obj nil answers 0.
LONG IntfRelease(TObject* Obj, LONG& Count);
void InitRefCount(LONG& Count);

// ---- Lists and enumerations ----------------------------------------------------------

// The kind of items an own list holds (for its dump).
enum ContentsType : unsigned char { ctInvalid = 0, ctScaler = 1, ctString = 2, ctPointer = 3, ctObject = 4 };
const wchar_t* ContentsTypeName(::ContentsType CT); // "Invalid" ... "Object"

V_EXCEPTION(EEnumeration, Exception)

// Caller-side cursor over a host that answers IVEnum2. Freed with Release.
class TEnumeration : public TVObject {
    V_CLASS(TEnumeration)
public:
    ~TEnumeration() override;
    using TVObject::Create;
    // Raises EEnumeration when Host answers no IVEnum2.
    void Create(TObject* Host);

    void Reset();
    bool IsValid();
    void Move(int N);
    // The item at the cursor; then steps N when N is not 0.
    void* Current(int N);
    void Put(int N, void* Item);
    const void* ContentsType(); // the host's ItemType at the cursor

    IVEnum2* Host() const { return FHost; }
    TVCursor Cursor() const { return FCursor; }

protected:
    IVEnum2* FHost = nullptr;
    TVCursor FCursor = 0;

private:
    IVEnum2* CheckedHost() const;
};

// IVEnum2 over a TList-based owner with a ContentsType field (the own lists).
template <class Base> class TVListEnumImpl : public Base {
public:
    void STDMETHODCALLTYPE GetStart(TVCursor& Cursor) override { Cursor = this->FOwner->Count() == 0 ? -1 : 0; }
    void STDMETHODCALLTYPE GetFinish(TVCursor& Cursor) override { Cursor = this->FOwner->Count() - 1; }
    void STDMETHODCALLTYPE Advance(TVCursor& Cursor, int N) override
    {
        TVCursor n = this->FOwner->Count();
        Cursor += N;
        if (Cursor > n)
            Cursor = n;
        else if (Cursor < 0)
            Cursor = -1;
    }
    void* STDMETHODCALLTYPE Get(TVCursor Cursor) override
    {
        return IsValid(Cursor) ? this->FOwner->TList::Get(static_cast<int>(Cursor)) : nullptr;
    }
    void STDMETHODCALLTYPE Put(TVCursor Cursor, void* Item) override
    {
        if (IsValid(Cursor))
            this->FOwner->TList::Put(static_cast<int>(Cursor), Item);
    }
    const void* STDMETHODCALLTYPE ItemType(TVCursor) override
    {
        return reinterpret_cast<const void*>(static_cast<uintptr_t>(this->FOwner->ContentsType));
    }
    bool STDMETHODCALLTYPE IsValid(TVCursor Cursor) override
    {
        return Cursor >= 0 && Cursor < this->FOwner->Count();
    }
    void* STDMETHODCALLTYPE Key(TVCursor Cursor) override { return reinterpret_cast<void*>(Cursor); }
    TVCursor STDMETHODCALLTYPE NewCursor() override
    {
        TVCursor c = 0;
        GetStart(c);
        return c;
    }
    void STDMETHODCALLTYPE FreeCursor(TVCursor) override {}
};

// The debug information of an own list: "ContentsType = " and the kind, then one
// line per item in the form of that kind. Items of a String list are
// NUL-terminated const wchar_t*, of an Object list TObject*.
std::wstring VListDebugInfo(const TList& List, ::ContentsType CT);

// A pointer list with an index cursor and both enumeration interfaces (counted
// with the shared bodies); does not own its items. Two-phase: VNew<TVList>().
class TVList : public TList {
    V_CLASS(TVList)
public:
    TVList();
    ~TVList() override = default;
    TVList(const TVList&) = delete;
    TVList& operator=(const TVList&) = delete;

    virtual void Create(); // ContentsType Pointer, count 0

    // The index enumeration on the list's own cursor.
    void Reset();
    bool HasMore();
    void* Next();
    int GetCursor() const { return FIndex; }
    int GetCount() const { return Count(); }
    void* GetItem(int Index) const; // nil at or past the count (unsigned)
    void PutItem(int Index, void* Item);
    TEnumeration* Enumerate();

    virtual std::wstring Dump(const std::wstring& Prefix);
    virtual void GetDebugInfo(std::wstring& Text);
    virtual void LogDump(const std::wstring& Prefix);
    virtual void TraceDump();

    HRESULT ObjQueryInterface(REFIID IID, void** Obj);
    ULONG ObjAddRef();
    ULONG ObjRelease();
    LONG RefCount() const { return FRefCount; }
    bool GetInterface(const GUID& IID, void** Obj) const override;

    ::ContentsType ContentsType = ctInvalid;

protected:
    class TIndexPart : public TIntfPart<IVIndexEnum, TVList> {
    public:
        int STDMETHODCALLTYPE GetCount() override { return FOwner->Count(); }
        void STDMETHODCALLTYPE SetIndex(int Index) override { FOwner->FIndex = Index; }
        int STDMETHODCALLTYPE GetIndex() override { return FOwner->FIndex; }
        void STDMETHODCALLTYPE PutItem(int Index, void* Item) override { FOwner->PutItem(Index, Item); }
        void* STDMETHODCALLTYPE GetItem(int Index) override { return FOwner->GetItem(Index); }
    };
    TIndexPart FIndexEnum;
    TVListEnumImpl<TIntfPart<IVEnum2, TVList>> FEnum2;
    TVDumpImpl<TUncountedIntfPart<IVDump, TVList>> FVDump;
    LONG FRefCount = 0;
    int FIndex = 0;
};

// A pointer list with IVEnum2 (counted) and a dump; no index cursor.
// FreeAll frees its items as objects.
class TVCustomList : public TList {
    V_CLASS(TVCustomList)
public:
    TVCustomList();
    ~TVCustomList() override = default;
    TVCustomList(const TVCustomList&) = delete;
    TVCustomList& operator=(const TVCustomList&) = delete;

    virtual void Create(); // ContentsType Pointer, count 0
    // Frees every item (validated first), then empties the list.
    void FreeAll();
    TEnumeration* Enumerate();

    virtual std::wstring Dump(const std::wstring& Prefix);
    virtual void GetDebugInfo(std::wstring& Text);
    virtual void LogDump(const std::wstring& Prefix);
    virtual void TraceDump();

    HRESULT ObjQueryInterface(REFIID IID, void** Obj);
    ULONG ObjAddRef();
    ULONG ObjRelease();
    LONG RefCount() const { return FRefCount; }
    bool GetInterface(const GUID& IID, void** Obj) const override;

    ::ContentsType ContentsType = ctInvalid;

protected:
    TVListEnumImpl<TIntfPart<IVEnum2, TVCustomList>> FEnum2;
    TVDumpImpl<TUncountedIntfPart<IVDump, TVCustomList>> FVDump;
    LONG FRefCount = 0;
};

// A TVCustomList created with a given contents type (owners of objects pass ctObject).
class TVListEx : public TVCustomList {
    V_CLASS(TVListEx)
public:
    using TVCustomList::Create;
    void Create(::ContentsType CT);
};
