#include "engine/WebView.h"

#include <windows.h>
#include <ole2.h>

bool IE4Present = false;
bool IE3Present = false;

namespace {

int WebViewInitCount = 0;
bool OleInitialised = false;

const CLSID CLSID_WebBrowserIE4 = {0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};
const CLSID CLSID_WebBrowserIE3 = {0xEAB22AC3, 0x30C1, 0x11CF, {0xA7, 0xEB, 0x00, 0x00, 0xC0, 0x5B, 0xAE, 0x0B}};

// True when an instance of the class can be created (in-process or local server).
bool CanCreate(const CLSID& Class)
{
    IOleObject* obj = nullptr;
    HRESULT hr = CoCreateInstance(Class, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IOleObject,
                                  reinterpret_cast<void**>(&obj));
    if (FAILED(hr) || !obj)
        return false;
    obj->Release();
    return true;
}

} // namespace

void InitWebView()
{
    if (WebViewInitCount++ != 0)
        return;
    // A thread already in the multi-threaded apartment keeps it; the detection
    // works there too, and the finalisation then leaves OLE alone.
    HRESULT hr = OleInitialize(nullptr);
    OleInitialised = SUCCEEDED(hr);
    IE4Present = CanCreate(CLSID_WebBrowserIE4);
    IE3Present = CanCreate(CLSID_WebBrowserIE3);
}

void DoneWebView()
{
    if (WebViewInitCount == 0 || --WebViewInitCount != 0)
        return;
    if (OleInitialised)
        OleUninitialize();
    OleInitialised = false;
}
