// A web-cache owner for tests: makes browser views (on the scripted browser, in
// the tests), records what the cache tells it, and counts the events of the views
// hooked to it. Header only: it needs the engine.
#pragma once

#include "engine/WebCache.h"

#include <vector>

class FakeCacheOwner : public IWebCacheOwner {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID IID, void** Obj) override
    {
        if (!Obj)
            return E_POINTER;
        *Obj = nullptr;
        if (!IsEqualGUID(IID, IID_IUnknown))
            return E_NOINTERFACE;
        *Obj = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++Refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--Refs); }

    TWebView* STDMETHODCALLTYPE CreateWebView() override
    {
        if (FailCreate)
            throw Exception(L"no view for you");
        TWebView* view = VNew<TWebView>(nullptr);
        if (Parent)
            view->SetParentControl(Parent);
        Hook(view);
        Created.push_back(view);
        return view;
    }
    TObject* STDMETHODCALLTYPE GetOwnerObject() override { return nullptr; }
    void STDMETHODCALLTYPE ViewDiscarded(TWebView* View) override { Discarded.push_back(View); }
    void STDMETHODCALLTYPE HookWebViewEvents(TWebView* View) override
    {
        Hook(View);
        Hooked.push_back(View);
    }

    void Hook(TWebView* View)
    {
        View->OnDownloadStart = [this](TObject*) { ++Events; };
        View->OnEndBrowsing = [this](TObject*) { ++Events; };
    }

    TWinControl* Parent = nullptr;
    long Refs = 1;
    bool FailCreate = false;
    int Events = 0;
    std::vector<TWebView*> Created, Discarded, Hooked;
};
