#include "classlib/System.h"
#include "classlib/SysUtils.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// The live-object table: every TObject's address while it exists, so that a
// pointer can be told from a dangling one. Construction and destruction of
// every object pass through it (a notebook of 100,000 pages makes as many
// objects), so it is a set of its own: open addressing with linear probing,
// a multiplicative hash of the address, deletion by moving later entries of
// the same run back (no markers left behind), grown to twice its size at half
// full, and a slim reader/writer lock. Never destroyed, so objects freed
// during process exit still find it.
class TLiveTable {
public:
    void Insert(const void* P)
    {
        AcquireSRWLockExclusive(&FLock);
        if ((FCount + 1) * 2 > Capacity())
            Grow();
        Place(Key(P));
        ++FCount;
        ReleaseSRWLockExclusive(&FLock);
    }

    void Erase(const void* P)
    {
        AcquireSRWLockExclusive(&FLock);
        const uintptr_t key = Key(P);
        size_t i = FSlots ? Home(key) : 0;
        if (FSlots) {
            while (FSlots[i] && FSlots[i] != key)
                i = (i + 1) & FMask;
        }
        if (FSlots && FSlots[i] == key) {
            // Entries after the hole that may not pass it move back into it.
            for (size_t j = (i + 1) & FMask; FSlots[j]; j = (j + 1) & FMask) {
                const size_t k = Home(FSlots[j]);
                const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
                if (!stays) {
                    FSlots[i] = FSlots[j];
                    i = j;
                }
            }
            FSlots[i] = 0;
            --FCount;
        }
        ReleaseSRWLockExclusive(&FLock);
    }

    bool Contains(const void* P)
    {
        AcquireSRWLockShared(&FLock);
        bool found = false;
        if (FSlots) {
            const uintptr_t key = Key(P);
            for (size_t i = Home(key); FSlots[i]; i = (i + 1) & FMask)
                if (FSlots[i] == key) {
                    found = true;
                    break;
                }
        }
        ReleaseSRWLockShared(&FLock);
        return found;
    }

private:
    static uintptr_t Key(const void* P) { return reinterpret_cast<uintptr_t>(P); }
    size_t Capacity() const { return FSlots ? FMask + 1 : 0; }
    // The top bits of the address times 2^64 / golden ratio (Fibonacci hashing).
    size_t Home(uintptr_t Key) const
    {
        return static_cast<size_t>((static_cast<uint64_t>(Key) * 0x9E3779B97F4A7C15ull) >> FShift);
    }
    void Place(uintptr_t Key)
    {
        size_t i = Home(Key);
        while (FSlots[i])
            i = (i + 1) & FMask;
        FSlots[i] = Key;
    }
    void Grow()
    {
        const size_t old = Capacity();
        uintptr_t* slots = FSlots;
        const size_t capacity = old ? old * 2 : 4096;
        auto* fresh = static_cast<uintptr_t*>(std::calloc(capacity, sizeof(uintptr_t)));
        if (!fresh)
            throw std::bad_alloc();
        int bits = 0;
        while ((size_t(1) << bits) < capacity)
            ++bits;
        FSlots = fresh;
        FMask = capacity - 1;
        FShift = 64 - bits;
        for (size_t k = 0; k < old; ++k)
            if (slots[k])
                Place(slots[k]);
        std::free(slots);
    }

    SRWLOCK FLock = SRWLOCK_INIT;
    uintptr_t* FSlots = nullptr; // 0 marks a free slot (no object lives at address 0)
    size_t FMask = 0;
    int FShift = 64;
    size_t FCount = 0;
};

TLiveTable& Live()
{
    static TLiveTable* t = new TLiveTable;
    return *t;
}

void Born(const void* P) { Live().Insert(P); }

} // namespace

bool IsLiveObject(const void* P) { return P && Live().Contains(P); }

TObject::TObject() { Born(this); }

TObject::TObject(const TObject&) { Born(this); }

TObject::~TObject() { Live().Erase(this); }

bool ClassInheritsFrom(TClass A, TClass B)
{
    for (; A; A = A->Parent)
        if (A == B)
            return true;
    return false;
}

int ClassDepth(TClass C)
{
    int n = 0;
    for (; C; C = C->Parent)
        ++n;
    return n;
}

TClass TObject::StaticClass()
{
    static const TClassRec rec{L"TObject", nullptr, []() -> TObject* { return new TObject(); }};
    return &rec;
}

TClass TObject::ClassType() const { return TObject::StaticClass(); }

bool TObject::GetInterface(const GUID&, void** Obj) const
{
    if (Obj)
        *Obj = nullptr;
    return false;
}

V_CLASS_IMPL(TPersistent, TObject)

void TPersistent::Assign(TPersistent* Source)
{
    if (Source)
        Source->AssignTo(this);
    else
        throw EConvertError(Format(L"Cannot assign a %s to a %s", {L"nil", ClassName()}));
}

void TPersistent::AssignTo(TPersistent* Dest)
{
    std::wstring src = ClassName();
    std::wstring dst = Dest ? Dest->ClassName() : L"nil";
    throw EConvertError(Format(L"Cannot assign a %s to a %s", {src, dst}));
}

V_CLASS_IMPL(Exception, TObject)
V_CLASS_IMPL(EConvertError, Exception)
V_CLASS_IMPL(EOutOfResources, Exception)
V_CLASS_IMPL(EAbort, Exception)
V_CLASS_IMPL(EInvalidCast, Exception)
V_CLASS_IMPL(EAbstractError, Exception)

const wchar_t* const SInvalidCast = L"Invalid class typecast";
const wchar_t* const SAbstractError = L"Abstract Error";

void AbstractError() { throw EAbstractError(SAbstractError); }
V_CLASS_IMPL(EInOutError, Exception)
V_CLASS_IMPL(EOleSysError, Exception)

void OleCheck(long Result)
{
    if (FAILED(Result))
        throw EOleSysError(SysErrorMessage(static_cast<unsigned long>(Result)), Result);
}
