#include "classlib/System.h"
#include "classlib/SysUtils.h"

#include <windows.h>

#include <mutex>
#include <unordered_set>

namespace {

// The live-object table; never destroyed, so objects freed during process exit still find it.
struct LiveTable {
    std::mutex Lock;
    std::unordered_set<const void*> Objects;
};

LiveTable& Live()
{
    static LiveTable* t = new LiveTable;
    return *t;
}

void Born(const void* P)
{
    LiveTable& t = Live();
    std::lock_guard<std::mutex> g(t.Lock);
    t.Objects.insert(P);
}

} // namespace

bool IsLiveObject(const void* P)
{
    if (!P)
        return false;
    LiveTable& t = Live();
    std::lock_guard<std::mutex> g(t.Lock);
    return t.Objects.count(P) != 0;
}

TObject::TObject() { Born(this); }

TObject::TObject(const TObject&) { Born(this); }

TObject::~TObject()
{
    LiveTable& t = Live();
    std::lock_guard<std::mutex> g(t.Lock);
    t.Objects.erase(this);
}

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
