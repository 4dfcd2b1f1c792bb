/*
 * Gives a COM callback object its identity and lifetime, with the notifications themselves left
 * unhandled. QueryInterface relies on GetInterface, which takes a reference on the caller's behalf
 * for the interfaces served here, so a successful lookup must be paired with a Release.
 */
#include "engine/UrlMonUtility.h"

V_CLASS_IMPL(TBindStatusCallback, TObject)

HRESULT STDMETHODCALLTYPE TBindStatusCallback::QueryInterface(REFIID riid, void** ppvObject)
{
    if (!ppvObject)
        return E_POINTER;
    return GetInterface(riid, ppvObject) ? S_OK : E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TBindStatusCallback::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&FRefCount));
}

ULONG STDMETHODCALLTYPE TBindStatusCallback::Release()
{
    // The new count is kept in a local because the object, and FRefCount with it, is gone once
    // delete has run.
    LONG n = InterlockedDecrement(&FRefCount);
    if (n == 0)
        delete this;
    return static_cast<ULONG>(n);
}

bool TBindStatusCallback::GetInterface(const GUID& IID, void** Obj) const
{
    if (!Obj)
        return false;
    if (IsEqualGUID(IID, IID_IUnknown) || IsEqualGUID(IID, IID_IBindStatusCallback)) {
        // AddRef changes the count, so the const of this method is cast away. The cast to
        // IBindStatusCallback selects that base's part of the object, whose address can differ
        // from the TObject part.
        auto* self = const_cast<TBindStatusCallback*>(this);
        *Obj = static_cast<IBindStatusCallback*>(self);
        self->AddRef();
        return true;
    }
    return TObject::GetInterface(IID, Obj);
}

HRESULT STDMETHODCALLTYPE TBindStatusCallback::OnStartBinding(DWORD, IBinding* pib)
{
    // The binding is taken as a reference for the call and given back.
    if (pib) {
        pib->AddRef();
        pib->Release();
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TBindStatusCallback::GetPriority(LONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TBindStatusCallback::OnLowResource(DWORD) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TBindStatusCallback::OnProgress(ULONG, ULONG, ULONG, LPCWSTR) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TBindStatusCallback::OnStopBinding(HRESULT, LPCWSTR) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TBindStatusCallback::GetBindInfo(DWORD*, BINDINFO*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TBindStatusCallback::OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TBindStatusCallback::OnObjectAvailable(REFIID, IUnknown*) { return E_NOTIMPL; }
