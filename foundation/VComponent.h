// The base of the own non-visual components: IVClass and IVDump on the
// component's own reference count (the shared bodies of Veltrix, first
// reference on a count of 0 counting two), class hooks, revision and dumps.
#pragma once

#include "classlib/Classes.h"
#include "classlib/InterfacedObject.h"
#include "foundation/Veltrix.h"

#include <cstdint>
#include <string>

// Owned by its owner component as any component; its count starts at 1 once
// created and only interface references move it. Two-phase: VNew<TVComponent>(Owner).
class TVComponent : public TComponent {
    V_CLASS(TVComponent)
public:
    TVComponent();
    ~TVComponent() override = default;

    void Create(TComponent* AOwner) override;

    virtual std::wstring Dump(const std::wstring& Prefix);
    virtual void GetDebugInfo(std::wstring& Text);
    // Class-level operations (no instance state used).
    virtual void ClassHookA() {}
    virtual void ClassHookB() {}
    // The Revision of the class's record; 0 for a class that is not registered.
    virtual uint8_t ClassRevision();
    virtual void LogDump(const std::wstring& Prefix);
    virtual void TraceDump();

    HRESULT ObjQueryInterface(REFIID IID, void** Obj);
    ULONG ObjAddRef();
    ULONG ObjRelease();
    LONG RefCount() const { return FRefCount; }
    bool GetInterface(const GUID& IID, void** Obj) const override;

private:
    class TClassPart : public TIntfPart<IVClass, TVComponent> {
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
    TVDumpImpl<TIntfPart<IVDump, TVComponent>> FVDump;
    LONG FRefCount = 0;
};

// Unit initialisation and finalisation through a counter: registers TVComponent
// (revision 0) after InitVeltrix; DoneVComponent balances both.
void InitVComponent();
void DoneVComponent();
