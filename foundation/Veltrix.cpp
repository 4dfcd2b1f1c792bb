/*
 * Keeps the registry of class records and supplies the own objects and lists with dumps, reference
 * counting and enumeration. Registering a class runs its hook A on a temporary instance; the last
 * DoneVeltrix runs hook B as it frees the records in registration order. FindVClass and
 * VClassCreate both walk the registry with the list's single cursor, so a loop over it must not
 * call either of them. The revision string built from the records lets TRevision pick one class's
 * level out of a stored string. TEnumeration keeps its own cursor instead and holds a reference to
 * its host.
 */
#include "foundation/Veltrix.h"

#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"

#include <memory>

V_CLASS_IMPL(TVObject, TInterfacedObject)
V_CLASS_IMPL(TRevision, TVObject)
V_CLASS_IMPL(EEnumeration, Exception)
V_CLASS_IMPL(TEnumeration, TVObject)
V_CLASS_IMPL(TVList, TList)
V_CLASS_IMPL(TVCustomList, TList)
V_CLASS_IMPL(TVListEx, TVCustomList)

namespace {

// The registry: records in registration order, owned here.
TVList* VClassRegistry = nullptr;
// Counts the InitVeltrix calls not yet balanced; the registry is torn down when it falls back to
// 0.
int VeltrixInitCount = 0;

// The validating free: nil does nothing; a reference that is not a live object
// raises (SQACheckObject) before anything is freed.
void FreeCheckedObject(TObject* Obj)
{
    if (!Obj)
        return;
    SQACheckObject(Obj);
    delete Obj;
}

// Chooses the route to a class's hooks: descendants of TVObject can be cast and called directly,
// other classes have to answer IVClass.
bool IsVObjectClass(TClass C) { return ClassInheritsFrom(C, TVObject::StaticClass()); }

// Runs a class-level operation of a TVObject class: on an instance with only
// its C++ constructor run, freed afterwards. False when the class is abstract.
template <class F> bool CallVObjectClass(TClass C, F&& Call)
{
    // The unique_ptr frees the instance even when Call raises. Create is not run, so Call may rely
    // only on what the C++ constructor sets.
    std::unique_ptr<TObject> proto(C->MakeBare ? C->MakeBare() : nullptr);
    if (!proto)
        return false;
    Call(static_cast<TVObject*>(proto.get()));
    return true;
}

// Calls through IVClass on a temporary instance of exactly C, then applies the
// count rule: one reference added and its count examined while the interface
// is still held (below 2 raises, above 2 is lowered by one release); releasing
// the held reference leaves the temporary at 1, and it is freed explicitly.
// False when the class has no instance that answers IVClass.
template <class F> bool CallThroughTemporary(TClass C, F&& Call)
{
    TObject* temp = C->MakeBare ? C->MakeBare() : nullptr;
    if (!temp)
        return false;
    IVClass* intf = nullptr;
    try {
        if (!temp->GetInterface(IID_IVClass, reinterpret_cast<void**>(&intf)) || !intf) {
            FreeCheckedObject(temp);
            return false;
        }
        Call(intf);
        // For a TVComponent the bare count of 0 became 2 in GetInterface, so this gives 3; the two
        // releases below bring it to 1. A class that counts plainly from 1 gets 2 here and needs
        // only the second release. Neither path reaches 0, which would destroy the temporary
        // before the explicit free.
        LONG n = static_cast<LONG>(intf->AddRef());
        if (n < 2)
            throw Exception(L"Invalid interface: ref count too low");
        if (n > 2)
            intf->Release();
        intf->Release();
        intf = nullptr;
        FreeCheckedObject(temp);
    } catch (...) {
        // The count is not trusted here: free the temporary directly, once.
        if (IsLiveObject(temp))
            delete temp;
        throw;
    }
    return true;
}

} // namespace

// ---- Dumps ------------------------------------------------------------------------

std::wstring VDumpText(const std::wstring& Prefix, const TObject* Obj,
                       const std::function<void(std::wstring&)>& GetInfo)
{
    std::wstring info;
    // The deeper level must be in force while GetInfo runs, so that nested dumps indent below this
    // one, and also while its text is indented. Both the normal and the failing path undo it once,
    // otherwise later trace output would stay shifted.
    SQAIndent();
    try {
        GetInfo(info);
        info = SQAIndentText(info);
    } catch (...) {
        SQAOutdent();
        throw;
    }
    SQAOutdent();
    if (!info.empty())
        return Format(L"%s%s(%p)\r\n%s", {Prefix, Obj->ClassName(), static_cast<const void*>(Obj), info});
    return Format(L"%s%s(%p)", {Prefix, Obj->ClassName(), static_cast<const void*>(Obj)});
}

// ---- Class registry -------------------------------------------------------------

TVClass::TVClass(TClass AClass) : ClassType(AClass)
{
    // A class whose hooks cannot be called (abstract in C++, so no instance can
    // be made) is refused here rather than found out at finalisation.
    bool called = IsVObjectClass(AClass) ? CallVObjectClass(AClass, [](TVObject* O) { O->ClassHookA(); })
                                         : CallThroughTemporary(AClass, [](IVClass* I) { I->ClassHookA(); });
    if (!called) {
        ClassType = nullptr; // nothing for the destructor to call
        throw Exception(L"Failed to retrieve valid interface");
    }
}

TVClass::~TVClass()
{
    // Hook B still finds this record through FindVClass, but with an empty revision string, which
    // would be built again on demand.
    RevisionString.clear();
    if (!ClassType)
        return;
    // A destructor cannot raise: a failing hook B is logged instead.
    try {
        if (!CallThroughTemporary(ClassType, [](IVClass* I) { I->ClassHookB(); }))
            throw Exception(L"Failed to retrieve valid interface");
    } catch (...) {
        SQALogException(nullptr);
    }
}

std::wstring TVClass::GetClassName() const { return ClassType ? ClassType->Name : L""; }

// Walks from the class up to the root and inserts each level at the front, so the root comes first
// and this class last. With revisions 0, 0 and 3 from the root down, the characters are 1, 1 and
// 4. The result is cached, so a Revision changed after the first call does not show.
const std::wstring& TVClass::GetRevisionString()
{
    if (!RevisionString.empty())
        return RevisionString;
    std::wstring s;
    for (TClass c = ClassType; c; c = c->Parent) {
        // Stays 0 for a level that is no TVObject class and answers no IVClass, so the level still
        // takes up its character and the positions match the class depth.
        unsigned r = 0;
        if (IsVObjectClass(c)) {
            if (!CallVObjectClass(c, [&](TVObject* O) { r = O->ClassRevision(); }))
                r = TVObject::ClassOf(c)->Revision;
        } else {
            CallThroughTemporary(c, [&](IVClass* I) { r = I->ClassRevision(); });
        }
        // Adding 1 keeps revision 0 from becoming a NUL character; only 255 wraps round to 0.
        s.insert(s.begin(), static_cast<wchar_t>((r + 1) & 0xFF));
    }
    RevisionString = s;
    return RevisionString;
}

// The length of this class's own string gives its depth, and so the position of its level in
// Stored. With three levels and stored characters 1, 1, 4, index 2 holds 4 and the answer is 3.
// Stored may be longer, as when it was written for a descendant, because the levels start at the
// root. A stored character of 0 also reads as 255.
uint8_t TVClass::ReadRevision(const std::wstring& Stored)
{
    size_t L = GetRevisionString().size();
    if (L == 0 || Stored.size() < L)
        return 255;
    return static_cast<uint8_t>((static_cast<unsigned>(Stored[L - 1]) - 1) & 0xFF);
}

TVClass* FindVClass(TClass AClass)
{
    if (!VClassRegistry)
        return nullptr;
    // Moves the registry's only cursor, so a caller in the middle of its own walk would lose its
    // place.
    VClassRegistry->Reset();
    while (VClassRegistry->HasMore()) {
        auto* rec = static_cast<TVClass*>(VClassRegistry->Next());
        if (rec && rec->ClassType == AClass)
            return rec;
    }
    return nullptr;
}

TVClass* RegisterVClass(TClass AClass, uint8_t Revision)
{
    if (!VClassRegistry)
        VClassRegistry = VNew<TVList>();
    if (TVClass* found = FindVClass(AClass))
        return found;
    // Hook A runs inside this constructor, before the record is in the list, so FindVClass does
    // not find the class yet. If the hook raises, nothing is added.
    auto rec = std::make_unique<TVClass>(AClass);
    rec->Revision = Revision;
    // The unique_ptr keeps ownership until the list has the record; should Add raise, the record
    // is freed, which runs hook B.
    VClassRegistry->Add(rec.get());
    return rec.release();
}

TObject* VClassCreate(const std::wstring& ClassName)
{
    if (!VClassRegistry)
        return nullptr;
    TClass cls = nullptr;
    VClassRegistry->Reset();
    while (VClassRegistry->HasMore()) {
        auto* rec = static_cast<TVClass*>(VClassRegistry->Next());
        // Names need not be unique: the walk stops at the earliest registered match. The
        // comparison is case-sensitive.
        if (rec && rec->ClassType && ClassName == rec->ClassType->Name) {
            cls = rec->ClassType;
            break;
        }
    }
    if (!cls || !cls->MakeBare)
        return nullptr;
    TObject* obj = cls->MakeBare();
    if (!obj)
        return nullptr;
    IVClass* intf = nullptr;
    if (!obj->GetInterface(IID_IVClass, reinterpret_cast<void**>(&intf)) || !intf) {
        SQAExceptionSafe(L"Veltrix", L"VClassCreate", L"", L"Unimplemented IVClass Interface");
        return obj;
    }
    try {
        // For a TVComponent the count is 2 here from GetInterface, and its Create resets it to 1.
        // The AddRef and Release that follow move it to 2 and back to 1, so the caller receives
        // the object with a count of 1.
        intf->Reinitialize();
    } catch (...) {
        if (IsLiveObject(obj))
            delete obj;
        throw;
    }
    // One reference for the interface reference still held, dropped on return:
    // a constructor that reset the count keeps the count it set.
    intf->AddRef();
    intf->Release();
    return obj;
}

void InitVeltrix()
{
    if (VeltrixInitCount++ == 0)
        RegisterVClass(TVObject::StaticClass(), 0);
}

void DoneVeltrix()
{
    // A call without a matching InitVeltrix is ignored, so the counter cannot go below 0.
    if (VeltrixInitCount == 0 || --VeltrixInitCount != 0)
        return;
    if (!VClassRegistry)
        return;
    // Each record stays findable while its hook B runs, and leaves the list
    // once freed.
    while (VClassRegistry->Count() > 0) {
        delete static_cast<TVClass*>(VClassRegistry->Get(0));
        VClassRegistry->Delete(0);
    }
    // Deleted directly, whatever its count: the walks leave it at 1, never at 0.
    delete VClassRegistry;
    // Lookups after this answer nil instead of reading freed memory, and a later InitVeltrix can
    // build a new registry.
    VClassRegistry = nullptr;
}

// ---- TVObject ---------------------------------------------------------------------

TVObject::TVObject()
{
    // Set in the C++ constructor and not in Create, because the registry uses the parts of
    // instances on which Create has not run.
    FVClass.FOwner = this;
    FVDump.FOwner = this;
}

void TVObject::Create()
{
    // This is the creator's reference; without it, the release of the first interface taken from
    // the object could destroy it.
    ObjAddRef();
    FState = 2;
}

void TVObject::Release()
{
    // Has to come first, since the next line already writes to the object. The count is not
    // consulted: an interface reference still held after this points into freed memory.
    SQACheckObject(static_cast<const TObject*>(this));
    FState = 1;
    delete this;
}

void TVObject::AssignTo(TObject* Dest)
{
    if (!Dest || !Dest->Is<TVObject>())
        throw EConvertError(Format(L"Cannot assign a %s to a %s", {L"<incompatible>", ClassName()}));
    throw EConvertError(Format(L"Cannot assign a %s to a %s", {ClassName(), Dest->ClassName()}));
}

// Copying is decided by the source: A.Assign(B) runs B.AssignTo(A). A class that can copy itself
// therefore overrides AssignTo, and the base version is reached only when no override took the
// destination.
void TVObject::Assign(TObject* Source)
{
    if (Source && Source->Is<TVObject>()) {
        static_cast<TVObject*>(Source)->AssignTo(this);
        return;
    }
    throw EConvertError(Format(L"Cannot assign a %s to a %s", {Source ? Source->ClassName() : L"nil", ClassName()}));
}

std::wstring TVObject::Dump(const std::wstring& Prefix)
{
    return VDumpText(Prefix, this, [this](std::wstring& Info) { GetDebugInfo(Info); });
}

void TVObject::GetDebugInfo(std::wstring& Text) { Text.clear(); }

// Looks up the exact run-time class, so an unregistered descendant raises here, whereas a
// TVComponent answers 0.
uint8_t TVObject::ClassRevision() { return ClassOf(ClassType())->Revision; }

TVClass* TVObject::ClassOf(TClass C)
{
    TVClass* rec = FindVClass(C);
    if (!rec)
        throw SQAExceptionSafe(L"TVObject", L"ClassOf", L"", L"Nil Class Reference");
    return rec;
}

// Works for any TObject, since it asks for IVDump instead of casting. A nil object or one without
// the interface gives the prefix and a fixed marker text, not an exception, so it can be used on
// doubtful references in traces. The interface is released on both paths.
std::wstring TVObject::Describe(const TObject* Obj, const std::wstring& Prefix)
{
    IVDump* dump = nullptr;
    if (!Obj || !Obj->GetInterface(IID_IVDump, reinterpret_cast<void**>(&dump)) || !dump)
        return Prefix + L" = <Invalid Object>";
    std::wstring text;
    try {
        text = dump->Dump(Prefix);
    } catch (...) {
        dump->Release();
        throw;
    }
    dump->Release();
    return SQAIndentText(text);
}

void TVObject::LogDump(const std::wstring& Prefix) { SQALogRaw(Describe(this, Prefix)); }

void TVObject::TraceDump() { SQATraceLine(Describe(this, L"")); }

bool TVObject::GetInterface(const GUID& IID, void** Obj) const
{
    if (!Obj)
        return false;
    IUnknown* part = nullptr;
    if (IsEqualGUID(IID, IID_IVClass))
        part = const_cast<TClassPart*>(&FVClass);
    else if (IsEqualGUID(IID, IID_IVDump))
        part = const_cast<TVDumpImpl<TUncountedIntfPart<IVDump, TVObject>>*>(&FVDump);
    else
        return TInterfacedObject::GetInterface(IID, Obj);
    part->AddRef();
    *Obj = part;
    return true;
}

TVClass* TVObject::TClassPart::ClassOf() { return TVObject::ClassOf(FOwner->ClassType()); }
void TVObject::TClassPart::ClassHookA() { FOwner->ClassHookA(); }
void TVObject::TClassPart::ClassHookB() { FOwner->ClassHookB(); }
unsigned char TVObject::TClassPart::ClassRevision() { return FOwner->ClassRevision(); }
void TVObject::TClassPart::ObjectHookA() { FOwner->ObjectHookA(); }
void TVObject::TClassPart::ObjectHookB() { FOwner->ObjectHookB(); }
// Runs the virtual Create without arguments. A class whose set-up is in an overload with
// arguments, such as TEnumeration, does not get that overload run this way.
void TVObject::TClassPart::Reinitialize() { FOwner->Create(); }

// ---- TRevision -----------------------------------------------------------------------

int TRevision::ClassRev(TClass AClass)
{
    // The binding stays for later GetCurrentClassRev and GetClassName calls. A failed lookup
    // leaves it nil, so the earlier class is not kept.
    VClass = FindVClass(AClass);
    if (!VClass)
        throw SQAExceptionSafe(L"TRevision", L"ClassRev", L"", L"class type is not registered");
    return GetCurrentClassRev();
}

int TRevision::GetCurrentClassRev()
{
    if (!VClass)
        throw SQAExceptionSafe(L"TRevision", L"GetCurrentClassRev", L"",
                               L"attempt to access class rev without setting class");
    // Nothing stored counts as revision 0, unlike a string that is present but too short, for
    // which ReadRevision gives 255.
    if (StoredRevision.empty())
        return 0;
    return VClass->ReadRevision(StoredRevision);
}

std::wstring TRevision::GetClassName() const { return VClass ? VClass->GetClassName() : L""; }

// ---- Shared IUnknown bodies --------------------------------------------------------

HRESULT IntfQueryInterface(const TObject* Obj, REFIID IID, void** Intf)
{
    if (!Obj || !Obj->GetInterface(IID, Intf)) {
        // COM requires the out pointer to be nil on failure, so that callers do not use a stale
        // value.
        if (Intf)
            *Intf = nullptr;
        return E_NOINTERFACE;
    }
    return S_OK;
}

LONG IntfAddRef(const TObject* Obj, LONG& Count)
{
    if (!Obj)
        throw Exception(L"Invalid Object: Nil passed for AddRef");
    // A plain increment cannot do the step from 0 to 2, so the new value is worked out and stored
    // only if the count is still the one read; otherwise the loop tries again. Counts go 0 to 2, 1
    // to 2, 2 to 3. The extra one keeps an object with no claimed reference alive: 0, 2, then 1
    // after the release.
    for (;;) {
        LONG old = Count;
        LONG now = old == 0 ? 2 : old + 1;
        if (InterlockedCompareExchange(&Count, now, old) == old)
            return now;
    }
}

LONG IntfRelease(TObject* Obj, LONG& Count)
{
    if (!Obj)
        return 0;
    // Only the returned value may be used from here on: once this reference is given up, another
    // thread may release the last one and free the object with its Count.
    LONG n = InterlockedDecrement(&Count);
    if (n == 0) {
        delete Obj;
        return 0;
    }
    return n;
}

void InitRefCount(LONG& Count) { Count = 1; }

// ---- Index enumeration ----------------------------------------------------------------

namespace {
// Holds a counted reference to an interface for the length of a call.
struct THeldRef {
    IUnknown* I;
    explicit THeldRef(IUnknown* A) : I(A) { I->AddRef(); }
    ~THeldRef() { I->Release(); }
    // A copy would release the interface a second time for a single AddRef.
    THeldRef(const THeldRef&) = delete;
    THeldRef& operator=(const THeldRef&) = delete;
};
} // namespace

void EnumReset(IVIndexEnum* Enum)
{
    THeldRef hold(Enum);
    Enum->SetIndex(0);
}

bool EnumHasMore(IVIndexEnum* Enum)
{
    THeldRef hold(Enum);
    // The unsigned comparison also catches negative indexes: -1 becomes the largest value and
    // counts as past the end.
    return static_cast<unsigned>(Enum->GetIndex()) < static_cast<unsigned>(Enum->GetCount());
}

// A nil entry in the middle also comes back as nil, so a loop over a list that may hold nil has to
// test EnumHasMore, not the item.
void* EnumNext(IVIndexEnum* Enum)
{
    THeldRef hold(Enum);
    int index = Enum->GetIndex();
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(Enum->GetCount()))
        return nullptr;
    void* item = Enum->GetItem(index);
    Enum->SetIndex(index + 1);
    return item;
}

// ---- TEnumeration --------------------------------------------------------------------

void TEnumeration::Create(TObject* Host)
{
    TVObject::Create();
    FHost = nullptr;
    FCursor = 0;
    // GetInterface leaves a counted reference in FHost, which the destructor gives back. On
    // failure FHost is cleared so that there is nothing to release.
    if (!Host || !Host->GetInterface(IID_IVEnum2, reinterpret_cast<void**>(&FHost)) || !FHost) {
        FHost = nullptr;
        throw EEnumeration(Format(L"Host object (%s) does not support IVEnum",
                                  {Host ? Host->ClassName() : std::wstring(L"nil")}));
    }
    // The cursor belongs to the host and goes back to it through FreeCursor. For the lists it is
    // an index, 0 at the start or -1 when the list is empty.
    FCursor = FHost->NewCursor();
    FHost->GetStart(FCursor);
}

TEnumeration::~TEnumeration()
{
    if (FHost) {
        // An exception must not leave a destructor, so a failing FreeCursor is logged and the host
        // is still released.
        try {
            if (FCursor != 0)
                FHost->FreeCursor(FCursor);
        } catch (...) {
            SQALogException(this);
        }
        // FHost is cleared before the release, because that may destroy the host and this object
        // must not point to it meanwhile.
        IVEnum2* host = FHost;
        FHost = nullptr;
        host->Release();
    }
    FCursor = 0;
}

// Guards each operation: an enumeration on which only the Create without arguments ran has no
// host.
IVEnum2* TEnumeration::CheckedHost() const
{
    if (!FHost)
        throw EEnumeration(L"Invalid Enumeration Object: no host interface");
    return FHost;
}

void TEnumeration::Reset() { CheckedHost()->GetStart(FCursor); }

bool TEnumeration::IsValid() { return CheckedHost()->IsValid(FCursor); }

// The lists clamp the result: in a list of 3, moving 5 from index 1 gives 3, one past the end, and
// moving -5 gives -1. IsValid is false at both.
void TEnumeration::Move(int N) { CheckedHost()->Advance(FCursor, N); }

// Reads first and steps afterwards, so Current(1) in a loop visits each item once. On the last of
// 3 items, cursor 2, it returns that item and leaves the cursor at 3, where a list then answers
// nil.
void* TEnumeration::Current(int N)
{
    IVEnum2* host = CheckedHost();
    void* item = host->Get(FCursor);
    if (N != 0)
        host->Advance(FCursor, N);
    return item;
}

// Stores before stepping, as Current does, so the item lands at the old cursor. A list ignores a
// store at an invalid cursor.
void TEnumeration::Put(int N, void* Item)
{
    IVEnum2* host = CheckedHost();
    host->Put(FCursor, Item);
    if (N != 0)
        host->Advance(FCursor, N);
}

const void* TEnumeration::ContentsType() { return CheckedHost()->ItemType(FCursor); }

// ---- Lists ---------------------------------------------------------------------------

const wchar_t* ContentsTypeName(::ContentsType CT)
{
    switch (CT) {
    case ctScaler: return L"Scaler";
    case ctString: return L"String";
    case ctPointer: return L"Pointer";
    case ctObject: return L"Object";
    default: return L"Invalid";
    }
}

// The items are untyped, so CT alone decides how each pointer is read: a wrong kind makes it
// follow pointers that are not strings or objects. A String list holding "a" and nil gives the
// kind line, then "item[0] = a" and "item[1] = " with nothing after it.
std::wstring VListDebugInfo(const TList& List, ::ContentsType CT)
{
    std::wstring text = std::wstring(L"ContentsType = ") + ContentsTypeName(CT);
    for (int k = 0; k < List.Count(); ++k) {
        void* item = List.Get(k);
        text += L"\r\n";
        switch (CT) {
        case ctScaler:
            // A scalar is stored in the pointer itself; going through intptr_t keeps its sign.
            text += Format(L"item[%d] = %d", {k, static_cast<long long>(reinterpret_cast<intptr_t>(item))});
            break;
        case ctString: {
            const wchar_t* s = static_cast<const wchar_t*>(item);
            text += Format(L"item[%d] = %s", {k, s ? s : L""});
            break;
        }
        case ctObject:
            text += SQAObjectText(Format(L"item[%d]", {k}), static_cast<const TObject*>(item));
            break;
        default:
            text += Format(L"item[%d] = %p", {k, static_cast<const void*>(item)});
            break;
        }
    }
    return text;
}

TVList::TVList()
{
    FIndexEnum.FOwner = this;
    FEnum2.FOwner = this;
    FVDump.FOwner = this;
}

void TVList::Create()
{
    ContentsType = ctPointer;
    // Starts at 0, not 1: the first reference makes 2 and its release leaves 1, so passing users
    // of the interfaces do not destroy the list, and whoever created it deletes it.
    FRefCount = 0;
    FIndex = 0;
}

void TVList::Reset() { EnumReset(&FIndexEnum); }
bool TVList::HasMore() { return EnumHasMore(&FIndexEnum); }
void* TVList::Next() { return EnumNext(&FIndexEnum); }

// The unsigned test turns away negative indexes too, answering nil; PutItem does nothing for the
// same indexes.
void* TVList::GetItem(int Index) const
{
    return static_cast<unsigned>(Index) < static_cast<unsigned>(Count()) ? FItems[Index] : nullptr;
}

void TVList::PutItem(int Index, void* Item)
{
    if (static_cast<unsigned>(Index) < static_cast<unsigned>(Count()))
        FItems[Index] = Item;
}

// The new cursor is separate from FIndex, so several walks can run at once, also beside Reset and
// Next. The caller frees the result with Release, before the list is deleted.
TEnumeration* TVList::Enumerate() { return VNew<TEnumeration>(static_cast<TObject*>(this)); }

std::wstring TVList::Dump(const std::wstring& Prefix)
{
    return VDumpText(Prefix, this, [this](std::wstring& Info) { GetDebugInfo(Info); });
}

void TVList::GetDebugInfo(std::wstring& Text) { Text = VListDebugInfo(*this, ContentsType); }
void TVList::LogDump(const std::wstring& Prefix) { SQALogRaw(TVObject::Describe(this, Prefix)); }
void TVList::TraceDump() { SQATraceLine(TVObject::Describe(this, L"")); }

HRESULT TVList::ObjQueryInterface(REFIID IID, void** Obj) { return IntfQueryInterface(this, IID, Obj); }
ULONG TVList::ObjAddRef() { return static_cast<ULONG>(IntfAddRef(this, FRefCount)); }
ULONG TVList::ObjRelease() { return static_cast<ULONG>(IntfRelease(this, FRefCount)); }

bool TVList::GetInterface(const GUID& IID, void** Obj) const
{
    if (!Obj)
        return false;
    auto* self = const_cast<TVList*>(this);
    IUnknown* part = nullptr;
    // IUnknown has to be answered by the same part each time, since COM compares that pointer to
    // tell whether two interfaces belong to one object.
    if (IsEqualGUID(IID, IID_IVIndexEnum) || IsEqualGUID(IID, IID_IUnknown))
        part = &self->FIndexEnum;
    else if (IsEqualGUID(IID, IID_IVEnum2))
        part = &self->FEnum2;
    else if (IsEqualGUID(IID, IID_IVDump))
        part = &self->FVDump;
    return AnswerPart(part, Obj);
}

TVCustomList::TVCustomList()
{
    FEnum2.FOwner = this;
    FVDump.FOwner = this;
}

void TVCustomList::Create()
{
    ContentsType = ctPointer;
    FRefCount = 0;
}

void TVCustomList::FreeAll()
{
    // Re-read at each step: freeing an item may empty its own entry.
    for (int k = 0; k < Count(); ++k) {
        auto* obj = static_cast<TObject*>(FItems[k]);
        // Raises for an entry that is not a live object. The entries before it are nil by then and
        // the rest are untouched, so a second call does not free anything twice.
        FreeCheckedObject(obj);
        if (k < Count() && FItems[k] == obj)
            FItems[k] = nullptr; // freed: not freed again if a later item fails
    }
    Clear();
}

TEnumeration* TVCustomList::Enumerate() { return VNew<TEnumeration>(static_cast<TObject*>(this)); }

std::wstring TVCustomList::Dump(const std::wstring& Prefix)
{
    return VDumpText(Prefix, this, [this](std::wstring& Info) { GetDebugInfo(Info); });
}

void TVCustomList::GetDebugInfo(std::wstring& Text) { Text = VListDebugInfo(*this, ContentsType); }
void TVCustomList::LogDump(const std::wstring& Prefix) { SQALogRaw(TVObject::Describe(this, Prefix)); }
void TVCustomList::TraceDump() { SQATraceLine(TVObject::Describe(this, L"")); }

HRESULT TVCustomList::ObjQueryInterface(REFIID IID, void** Obj) { return IntfQueryInterface(this, IID, Obj); }
ULONG TVCustomList::ObjAddRef() { return static_cast<ULONG>(IntfAddRef(this, FRefCount)); }
ULONG TVCustomList::ObjRelease() { return static_cast<ULONG>(IntfRelease(this, FRefCount)); }

bool TVCustomList::GetInterface(const GUID& IID, void** Obj) const
{
    if (!Obj)
        return false;
    auto* self = const_cast<TVCustomList*>(this);
    IUnknown* part = nullptr;
    // This list has no index part, so the IVEnum2 part also serves as its IUnknown identity.
    if (IsEqualGUID(IID, IID_IVEnum2) || IsEqualGUID(IID, IID_IUnknown))
        part = &self->FEnum2;
    else if (IsEqualGUID(IID, IID_IVDump))
        part = &self->FVDump;
    return AnswerPart(part, Obj);
}

void TVListEx::Create(::ContentsType CT)
{
    TVCustomList::Create();
    // Has to follow the base Create, which sets the kind to ctPointer. The Create without
    // arguments leaves it at that.
    ContentsType = CT;
}
