// The base interfaces of the own classes: IVClass (class hooks, revision and the
// virtual constructor of an object whose class is known only at run time) and
// IVDump (an object's description for the trace outputs). Both derive from
// IUnknown; their identifiers end in -1AF1-11D1-B710-0000C0DC2FB4.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <string>

class TVClass; // registry record of a class (Veltrix)

// {BD1D6713-1AF1-11D1-B710-0000C0DC2FB4}
extern "C" const IID IID_IVClass;
// {BD1D6715-1AF1-11D1-B710-0000C0DC2FB4}
extern "C" const IID IID_IVDump;
// {BD1D6716-1AF1-11D1-B710-0000C0DC2FB4}
extern "C" const IID IID_IVIndexEnum;
// {BD1D7616-1AF1-11D1-B710-0000C0DC2FB4}
extern "C" const IID IID_IVEnum2;

struct IVClass : public IUnknown {
    virtual TVClass* STDMETHODCALLTYPE ClassOf() = 0;
    virtual void STDMETHODCALLTYPE ClassHookA() = 0;
    virtual void STDMETHODCALLTYPE ClassHookB() = 0;
    virtual unsigned char STDMETHODCALLTYPE ClassRevision() = 0;
    virtual void STDMETHODCALLTYPE ObjectHookA() = 0;
    virtual void STDMETHODCALLTYPE ObjectHookB() = 0;
    virtual void STDMETHODCALLTYPE Reinitialize() = 0;
};

struct IVDump : public IUnknown {
    virtual void STDMETHODCALLTYPE TraceDump() = 0;
    virtual std::wstring STDMETHODCALLTYPE Dump(const std::wstring& Prefix) = 0;
};

__CRT_UUID_DECL(IVClass, 0xBD1D6713, 0x1AF1, 0x11D1, 0xB7, 0x10, 0x00, 0x00, 0xC0, 0xDC, 0x2F, 0xB4)
__CRT_UUID_DECL(IVDump, 0xBD1D6715, 0x1AF1, 0x11D1, 0xB7, 0x10, 0x00, 0x00, 0xC0, 0xDC, 0x2F, 0xB4)
