/*
 * Gives a component its dumps, its class revision and two interfaces, IVClass and IVDump, answered
 * by member parts that forward to the component holding them. Create must run before the count is
 * relied on, since it sets it to 1. InitVComponent and DoneVComponent must be called in pairs.
 */
#include "foundation/VComponent.h"

#include "foundation/SQATrace.h"

V_CLASS_IMPL(TVComponent, TComponent)

namespace {
int VComponentInitCount = 0;
}

TVComponent::TVComponent()
{
    FVClass.FOwner = this;
    FVDump.FOwner = this;
}

void TVComponent::Create(TComponent* AOwner)
{
    TComponent::Create(AOwner);
    // From 1, an interface taken and released moves the count 1, 2, 1, so it does not destroy a
    // component its owner still holds.
    InitRefCount(FRefCount);
}

std::wstring TVComponent::Dump(const std::wstring& Prefix)
{
    return VDumpText(Prefix, this, [this](std::wstring& Info) { GetDebugInfo(Info); });
}

void TVComponent::GetDebugInfo(std::wstring& Text) { Text.clear(); }

uint8_t TVComponent::ClassRevision()
{
    // The lookup is exact: a descendant without a record of its own gives 0, not its parent's
    // revision.
    TVClass* rec = FindVClass(ClassType());
    return rec ? rec->Revision : 0;
}

void TVComponent::LogDump(const std::wstring& Prefix) { SQALogRaw(TVObject::Describe(this, Prefix)); }

void TVComponent::TraceDump() { SQATraceLine(TVObject::Describe(this, L"")); }

HRESULT TVComponent::ObjQueryInterface(REFIID IID, void** Obj) { return IntfQueryInterface(this, IID, Obj); }
ULONG TVComponent::ObjAddRef() { return static_cast<ULONG>(IntfAddRef(this, FRefCount)); }
ULONG TVComponent::ObjRelease() { return static_cast<ULONG>(IntfRelease(this, FRefCount)); }

bool TVComponent::GetInterface(const GUID& IID, void** Obj) const
{
    if (!Obj)
        return false;
    auto* self = const_cast<TVComponent*>(this);
    IUnknown* part = nullptr;
    if (IsEqualGUID(IID, IID_IVClass) || IsEqualGUID(IID, IID_IUnknown))
        part = &self->FVClass;
    else if (IsEqualGUID(IID, IID_IVDump))
        part = &self->FVDump;
    if (!part)
        return TComponent::GetInterface(IID, Obj);
    part->AddRef();
    *Obj = part;
    return true;
}

TVClass* TVComponent::TClassPart::ClassOf() { return FindVClass(FOwner->ClassType()); }
void TVComponent::TClassPart::ClassHookA() { FOwner->ClassHookA(); }
void TVComponent::TClassPart::ClassHookB() { FOwner->ClassHookB(); }
unsigned char TVComponent::TClassPart::ClassRevision() { return FOwner->ClassRevision(); }
void TVComponent::TClassPart::ObjectHookA() {}
void TVComponent::TClassPart::ObjectHookB() {}
// Create sets the count back to 1 even while the caller holds this interface; VClassCreate allows
// for that.
void TVComponent::TClassPart::Reinitialize() { FOwner->Create(nullptr); }

void InitVComponent()
{
    if (VComponentInitCount++ != 0)
        return;
    InitVeltrix();
    RegisterVClass(TVComponent::StaticClass(), 0);
}

void DoneVComponent()
{
    if (VComponentInitCount == 0 || --VComponentInitCount != 0)
        return;
    // The record is not removed here; DoneVeltrix frees it with the others once its own counter
    // reaches 0.
    DoneVeltrix();
}
