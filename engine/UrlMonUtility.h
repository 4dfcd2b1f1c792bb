// The base class of the download callbacks that UrlMon's download functions
// take: every IBindStatusCallback method answers E_NOTIMPL and changes nothing,
// so a subclass overrides (the methods are virtual) only what it needs, for
// example OnProgress answering E_ABORT to stop a download.
#pragma once

#include "classlib/System.h"

#include <windows.h>
#include <urlmon.h>

// Reference-counted: created with a count of 0; whoever hands it to UrlMon holds
// a reference (AddRef) for the call and releases it afterwards; the last Release
// frees it.
class TBindStatusCallback : public TObject, public IBindStatusCallback {
    V_CLASS(TBindStatusCallback)
public:
    TBindStatusCallback() = default;
    ~TBindStatusCallback() override = default;
    TBindStatusCallback(const TBindStatusCallback&) = delete;
    TBindStatusCallback& operator=(const TBindStatusCallback&) = delete;

    // IUnknown, with its own count until the class library's reference-counted
    // interface object takes it over. QueryInterface answers through GetInterface.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    LONG RefCount() const { return FRefCount; }
    // IUnknown and IBindStatusCallback; a subclass that implements more
    // interfaces extends this.
    bool GetInterface(const GUID& IID, void** Obj) const override;

    // IBindStatusCallback
    HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD dwReserved, IBinding* pib) override;
    HRESULT STDMETHODCALLTYPE GetPriority(LONG* pnPriority) override;
    HRESULT STDMETHODCALLTYPE OnLowResource(DWORD reserved) override;
    HRESULT STDMETHODCALLTYPE OnProgress(ULONG ulProgress, ULONG ulProgressMax, ULONG ulStatusCode,
                                         LPCWSTR szStatusText) override;
    HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT hresult, LPCWSTR szError) override;
    HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* grfBINDF, BINDINFO* pbindinfo) override;
    HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD grfBSCF, DWORD dwSize, FORMATETC* pformatetc,
                                              STGMEDIUM* pstgmed) override;
    HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID riid, IUnknown* punk) override;

private:
    volatile LONG FRefCount = 0;
};
