/*
 * Plays the part of the web browser control, in an IE4 and an IE3 flavour, from scripted pages,
 * failures and delays instead of a network. A navigation fires its before event and, unless
 * cancelled, queues a step on the top browser; playing that step updates location, document and
 * frames and fires the completing events to the connected sinks. The top browser keeps queue,
 * sinks and call log for its frames too. The options and the list of live browsers are shared by
 * the process. Steps run when Play is called, directly or through a posted message.
 */
#include "ScriptedBrowser.h"

#include <exdispid.h>
#include <olectl.h>

#include <algorithm>
#include <cwctype>

// The linker places this symbol at the start of the module that contains this code, so its address
// is the right HINSTANCE in a program as well as in a library.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// The class ids are what TScriptedRegistration registers and GetUserClassID reports; the event ids
// are what EventIID hands out, which a sink must answer in Advise.
const CLSID ClassIE4 = {0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};
const CLSID ClassIE3 = {0xEAB22AC3, 0x30C1, 0x11CF, {0xA7, 0xEB, 0x00, 0x00, 0xC0, 0x5B, 0xAE, 0x0B}};
const IID EventsIE4 = {0x34A715A0, 0x6587, 0x11D0, {0x92, 0x4A, 0x00, 0x20, 0xAF, 0xC7, 0xAC, 0x4D}};
const IID EventsIE3 = {0xEAB22AC2, 0x30C1, 0x11CF, {0xA7, 0xEB, 0x00, 0x00, 0xC0, 0x5B, 0xAE, 0x0B}};

// Posted by SchedulePlay to a browser's play window. PlayWndProc turns a timer message into the
// same number, so both ways of waking run the same code.
const UINT WM_SCRIPTED_PLAY = WM_APP + 0x51;
const wchar_t PlayClassName[] = L"TkScriptedBrowserPlay";

// Counts browsers, frames among them, class factories and LockServer locks. Documents, sites,
// containers and connection points are not counted, so one of those leaking does not show here.
LONG ObjectCount = 0;
// Top-level browsers only, in the order of their creation. The pointers are not counted: the
// destructor takes its own entry out, so an entry stays valid just as long as the object lives.
std::vector<TScriptedBrowser*> LiveBrowsers;

// Renders an argument for the call log and for use as a string. Null, empty and missing arguments
// (VT_ERROR) all become an empty string, so the log cannot tell them apart.
std::wstring Text(const VARIANT* V)
{
    if (!V)
        return L"";
    const VARIANT* v = V;
    // Event and method arguments often arrive as a reference to another VARIANT; one level of it
    // is followed.
    if (v->vt == (VT_BYREF | VT_VARIANT))
        v = v->pvarVal;
    if (!v || v->vt == VT_EMPTY || v->vt == VT_NULL || v->vt == VT_ERROR)
        return L"";
    // Taken by its stored length, since a BSTR may contain zeros and a null BSTR counts as an
    // empty string.
    if (v->vt == VT_BSTR)
        return v->bstrVal ? std::wstring(v->bstrVal, SysStringLen(v->bstrVal)) : std::wstring();
    if (v->vt == VT_BOOL)
        return v->boolVal ? L"True" : L"False";
    if (v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN)
        return v->punkVal ? L"<object>" : L"<nil>";
    // Numbers and other types go through the system's conversion; where that fails the result
    // stays empty.
    VARIANT t;
    VariantInit(&t);
    std::wstring s;
    if (SUCCEEDED(VariantChangeType(&t, const_cast<VARIANT*>(v), 0, VT_BSTR)) && t.bstrVal)
        s.assign(t.bstrVal, SysStringLen(t.bstrVal));
    VariantClear(&t);
    return s;
}

// A null argument or one that does not convert counts as 0, which for navigation flags means that
// none is set.
int IntOf(const VARIANT* V)
{
    if (!V)
        return 0;
    VARIANT t;
    VariantInit(&t);
    int n = 0;
    if (SUCCEEDED(VariantChangeType(&t, const_cast<VARIANT*>(V), 0, VT_I4)))
        n = t.lVal;
    VariantClear(&t);
    return n;
}

// Uses the explicit length, so embedded zeros survive. The caller owns the result and has to free
// it or pass it on.
BSTR AllocBstr(const std::wstring& S) { return SysAllocStringLen(S.data(), static_cast<UINT>(S.size())); }

// The VARIANT owns its string: whoever holds it last must call VariantClear, or hand it on as a
// result.
VARIANT StrVar(const std::wstring& S)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = AllocBstr(S);
    return v;
}

VARIANT IntVar(int N)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = N;
    return v;
}

// VARIANT_TRUE is -1, so the bool cannot simply be assigned.
VARIANT BoolVar(bool B)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = B ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// Borrows Target, which must outlive the returned value. Clearing a reference frees nothing; the
// target has to be cleared on its own.
VARIANT RefVar(VARIANT* Target)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_VARIANT;
    v.pvarVal = Target;
    return v;
}

std::wstring BoolText(bool B) { return B ? L"True" : L"False"; }

// Used to compare member names and frame names without regard to letter case.
std::wstring Upper(std::wstring S)
{
    for (wchar_t& c : S)
        c = static_cast<wchar_t>(std::towupper(c));
    return S;
}

// Having no object is a success with a null pointer. Otherwise QueryInterface adds the reference
// that the caller then owns.
HRESULT PutOut(IDispatch** Out, IUnknown* Obj)
{
    if (!Out)
        return E_POINTER;
    *Out = nullptr;
    if (Obj)
        return Obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(Out));
    return S_OK;
}

// ---- The document's client site ----------------------------------------------------------------

class TScriptedSite final : public IOleClientSite {
public:
    // The site starts with one reference, which belongs to the document. Others may hold it longer
    // than the browser lives, so the owner is a plain pointer that TScriptedDocument::Detach sets
    // to null.
    explicit TScriptedSite(TScriptedBrowser* Owner) : FOwner(Owner) {}
    TScriptedBrowser* FOwner;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite)) {
            *ppv = static_cast<IOleClientSite*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&FRefCount)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local, because after delete the member can no longer be read.
        LONG n = InterlockedDecrement(&FRefCount);
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }
    HRESULT STDMETHODCALLTYPE SaveObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** ppmk) override
    {
        if (ppmk)
            *ppmk = nullptr;
        return E_NOTIMPL;
    }
    // Defined further down, behind TScriptedContainer, because the conversion to IOleContainer
    // needs that class to be complete.
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** ppContainer) override;
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

private:
    LONG FRefCount = 1;
};

// ---- The window object of a document (its name) ------------------------------------------------------

class TScriptedWindow final : public IDispatch {
public:
    // Reached through the document's parentWindow. Like the site it does not keep the browser
    // alive, and it answers E_FAIL once the document has been detached.
    explicit TScriptedWindow(TScriptedBrowser* Owner) : FOwner(Owner) {}
    TScriptedBrowser* FOwner;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&FRefCount)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG n = InterlockedDecrement(&FRefCount);
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override
    {
        if (pctinfo)
            *pctinfo = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override
    {
        if (ppTInfo)
            *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override
    {
        // One name at a time: further names would be those of arguments, and the only member here
        // takes none.
        if (cNames != 1 || !rgszNames || !rgDispId)
            return E_INVALIDARG;
        if (Upper(rgszNames[0]) == L"NAME") {
            rgDispId[0] = 1;
            return S_OK;
        }
        rgDispId[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS*, VARIANT* pVarResult,
                                     EXCEPINFO*, UINT*) override
    {
        // Only reading is offered; a method call or a put on the same id is refused.
        if (dispIdMember != 1 || !(wFlags & DISPATCH_PROPERTYGET))
            return DISP_E_MEMBERNOTFOUND;
        if (!FOwner)
            return E_FAIL;
        // A frame reports the name it was created with; the window of a top-level browser has an
        // empty name.
        if (pVarResult)
            *pVarResult = StrVar(FOwner->IsFrame() ? FOwner->Name() : std::wstring());
        return S_OK;
    }

private:
    LONG FRefCount = 1;
};

} // namespace

// ---- The container of a browser's document ----------------------------------------------------------------

// IOleContainer (what frames of the document name as their Container), IDispatch
// (so that it can be a property value) and IOleObject, whose client site leads one
// step outwards: to the document of the browser that holds this browser.
class TScriptedContainer final : public IOleContainer, public IOleObject, public IDispatch {
public:
    // Made by each browser, frames included, and released in the browser's destructor, which
    // clears FOwner first. A holder that keeps it longer then gets E_FAIL from GetClientSite.
    explicit TScriptedContainer(TScriptedBrowser* Owner) : FOwner(Owner) {}
    TScriptedBrowser* FOwner;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // IUnknown is always answered with the IOleContainer base, so that comparing two IUnknown
        // pointers tells whether they are the same object, although the class inherits IUnknown
        // three times.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleContainer) ||
            IsEqualIID(riid, IID_IParseDisplayName))
            *ppv = static_cast<IOleContainer*>(this);
        else if (IsEqualIID(riid, IID_IOleObject))
            *ppv = static_cast<IOleObject*>(this);
        else if (IsEqualIID(riid, IID_IDispatch))
            *ppv = static_cast<IDispatch*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&FRefCount)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG n = InterlockedDecrement(&FRefCount);
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }
    // IOleContainer
    HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, LPOLESTR, ULONG*, IMoniker** ppmkOut) override
    {
        if (ppmkOut)
            *ppmkOut = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnumObjects(DWORD, IEnumUnknown** ppenum) override
    {
        if (ppenum)
            *ppenum = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE LockContainer(BOOL) override { return S_OK; }
    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override
    {
        if (pctinfo)
            *pctinfo = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override
    {
        if (ppTInfo)
            *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }
    // IOleObject: only the client site is meaningful.
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** ppClientSite) override
    {
        if (!ppClientSite)
            return E_POINTER;
        *ppClientSite = nullptr;
        // For a frame "b" inside a frame "a", the container of "b" looks up "a" and hands out the
        // client site of a's document. That site's container is the one of "a", so repeating the
        // two calls climbs to the top browser, where ParentBrowser is null and the walk ends with
        // E_FAIL.
        TScriptedBrowser* outer = FOwner ? FOwner->ParentBrowser() : nullptr;
        if (!outer || !outer->Document())
            return E_FAIL;
        return outer->Document()->GetClientSite(ppClientSite);
    }
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** ppmk) override
    {
        if (ppmk)
            *ppmk = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, WINBOOL, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject** ppDataObject) override
    {
        if (ppDataObject)
            *ppDataObject = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DoVerb(LONG, LPMSG, IOleClientSite*, LONG, HWND, LPCRECT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override
    {
        if (ppEnumOleVerb)
            *ppEnumOleVerb = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR* pszUserType) override
    {
        if (pszUserType)
            *pszUserType = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD* pdwConnection) override
    {
        if (pdwConnection)
            *pdwConnection = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** ppenumAdvise) override
    {
        if (ppenumAdvise)
            *ppenumAdvise = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD* pdwStatus) override
    {
        if (pdwStatus)
            *pdwStatus = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

private:
    LONG FRefCount = 1;
};

// Gives the container of the browser whose document owns this site, with a reference for the
// caller. After the document is detached there is no owner and the call fails.
HRESULT TScriptedSite::GetContainer(IOleContainer** ppContainer)
{
    if (!ppContainer)
        return E_POINTER;
    *ppContainer = nullptr;
    if (!FOwner || !FOwner->ContainerObject())
        return E_FAIL;
    *ppContainer = static_cast<IOleContainer*>(FOwner->ContainerObject());
    (*ppContainer)->AddRef();
    return S_OK;
}

// ---- The connection point -----------------------------------------------------------------------------------

class TScriptedConnectionPoint final : public IConnectionPoint {
public:
    // Holds the sinks of a top-level browser; a frame has no connection point, and its events go
    // out through the one of its top browser.
    explicit TScriptedConnectionPoint(TScriptedBrowser* Owner) : FOwner(Owner) {}
    TScriptedBrowser* FOwner;
    struct TSink {
        DWORD Cookie;
        IDispatch* Sink; // counted
    };
    std::vector<TSink> FSinks;
    // Cookies start at 1 and are not reused after Unadvise, so 0 can stand for no connection.
    DWORD FNextCookie = 1;

    // Cuts the tie to the browser and lets the sinks go. The list is emptied first, because
    // releasing a sink may run code that calls back into Unadvise and would change the list under
    // the loop.
    void Detach()
    {
        FOwner = nullptr;
        std::vector<TSink> sinks;
        sinks.swap(FSinks);
        for (TSink& s : sinks)
            s.Sink->Release();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
            *ppv = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&FRefCount)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG n = InterlockedDecrement(&FRefCount);
        if (n == 0) {
            // Reached when a holder outside the browser gives up the last reference; after an
            // earlier Detach this finds an empty list.
            Detach();
            delete this;
        }
        return static_cast<ULONG>(n);
    }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) override
    {
        if (!pIID)
            return E_POINTER;
        if (!FOwner)
            return E_UNEXPECTED;
        *pIID = FOwner->EventIID();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override
    {
        if (!ppCPC)
            return E_POINTER;
        *ppCPC = FOwner;
        // The pointer has already been set to null above in this case, as COM callers expect from
        // a failed call.
        if (!FOwner)
            return E_UNEXPECTED;
        FOwner->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override
    {
        if (!pdwCookie)
            return E_POINTER;
        *pdwCookie = 0;
        if (!FOwner)
            return E_UNEXPECTED;
        // Logged before the sink is examined, so an attempt that is refused shows in the call log
        // too.
        bool ie4 = FOwner->Kind() == TBrowserKind::IE4;
        FOwner->Record(ie4 ? L"Advise(events2)" : L"Advise(events)");
        // The sink must answer the event interface itself, not only IDispatch.
        IDispatch* sink = nullptr;
        if (!pUnkSink || FAILED(pUnkSink->QueryInterface(FOwner->EventIID(), reinterpret_cast<void**>(&sink))) ||
            !sink)
            return CONNECT_E_CANNOTCONNECT;
        // The reference gained by QueryInterface passes to the list; Unadvise or Detach gives it
        // back.
        FSinks.push_back({FNextCookie, sink});
        *pdwCookie = FNextCookie++;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override
    {
        // An unknown cookie is logged as well; only the return value tells the difference.
        if (FOwner)
            FOwner->Record(L"Unadvise");
        for (auto it = FSinks.begin(); it != FSinks.end(); ++it)
            if (it->Cookie == dwCookie) {
                IDispatch* s = it->Sink;
                // Out of the list before Release, since that call may destroy the sink and run
                // code that comes back here. The erase also ends the use of the iterator, hence
                // the return.
                FSinks.erase(it);
                s->Release();
                return S_OK;
            }
        return CONNECT_E_NOCONNECTION;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override
    {
        if (ppEnum)
            *ppEnum = nullptr;
        return E_NOTIMPL;
    }

private:
    LONG FRefCount = 1;
};

// ---- Options, counts, registration ---------------------------------------------------------------------------

TScriptedOptions& ScriptedOptions()
{
    // One set for the whole process: tests write to it, and browsers read it at the moment they
    // need a value, so a change affects browsers that already exist.
    static TScriptedOptions options;
    return options;
}

void ResetScriptedOptions() { ScriptedOptions() = TScriptedOptions(); }

// Reads a UTF-8 text of one statement per line: page, frame, fail, delay and cancel; blank lines
// and lines starting with # are skipped. Statements add to the present options. On an error the
// lines before it have already taken effect, and Error names the file, the line and the reason.
bool LoadScriptedScenario(const std::wstring& Path, std::wstring& Error)
{
    HANDLE f = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        Error = Path + L": cannot be read";
        return false;
    }
    std::string bytes;
    char buffer[4096];
    DWORD n = 0;
    // Stops once 16 MiB have been collected, so the sizes passed on as int below stay in range.
    while (ReadFile(f, buffer, sizeof(buffer), &n, nullptr) && n > 0 && bytes.size() < (1u << 24))
        bytes.append(buffer, n);
    CloseHandle(f);
    // The first call only measures; an empty file gives 0 and with it an empty text, which loads
    // without an error.
    int wn = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(std::max(wn, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), wn);

    TScriptedOptions& options = ScriptedOptions();
    std::wstring lastPage;
    int lineNo = 0;
    // The loop includes pos == size, so a last line without a line break counts. After it pos
    // becomes size + 1, which ends the loop; a text that ends in a line break yields one more,
    // empty line.
    for (size_t pos = 0; pos <= text.size();) {
        size_t end = text.find(L'\n', pos);
        std::wstring line = text.substr(pos, end == std::wstring::npos ? std::wstring::npos : end - pos);
        pos = end == std::wstring::npos ? text.size() + 1 : end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        // The fields: a word, an address, and the rest of the line.
        std::vector<std::wstring> fields;
        size_t k = 0;
        std::wstring rest;
        while (fields.size() < 3) {
            k = line.find_first_not_of(L" \t", k);
            if (k == std::wstring::npos)
                break;
            size_t e = line.find_first_of(L" \t", k);
            fields.push_back(line.substr(k, e == std::wstring::npos ? std::wstring::npos : e - k));
            if (fields.size() == 2 && e != std::wstring::npos) {
                size_t r = line.find_first_not_of(L" \t", e);
                rest = r == std::wstring::npos ? std::wstring() : line.substr(r);
            }
            if (e == std::wstring::npos)
                break;
            k = e;
        }
        if (fields.empty() || fields[0][0] == L'#')
            continue;
        const std::wstring& word = fields[0];
        // Always returns false, so that a statement can fill Error and leave the function in one
        // go.
        auto bad = [&](const wchar_t* What) {
            Error = Path + L"(" + std::to_wstring(lineNo) + L"): " + What;
            return false;
        };
        if (fields.size() < 2)
            return bad(L"an address is missing");
        const std::wstring address = ScriptedNormalizedAddress(fields[1]);
        if (word == L"page") {
            // The subscript creates the entry, so a page without a title is known too. Naming a
            // page again replaces its title and keeps its frames.
            options.Pages[address].Title = rest;
            lastPage = address;
        } else if (word == L"frame") {
            // Frames belong to the page statement most recently read.
            if (lastPage.empty())
                return bad(L"a frame before any page");
            if (fields.size() < 3)
                return bad(L"a frame needs a name and an address");
            // "frame <name> <address>": the second field is the name.
            options.Pages[lastPage].Frames.push_back({fields[1], ScriptedNormalizedAddress(fields[2])});
        } else if (word == L"fail") {
            // E_FAIL unless a hexadecimal code follows, such as 80004005. Text that is no number
            // parses as 0, which is a success code and is therefore refused below.
            HRESULT hr = E_FAIL;
            if (fields.size() >= 3)
                hr = static_cast<HRESULT>(std::wcstoul(fields[2].c_str(), nullptr, 16));
            if (SUCCEEDED(hr))
                return bad(L"a failure must be a failing result");
            options.Failures[address] = hr;
        } else if (word == L"delay") {
            // Checked for digits because wcstoul would take "-5" or "12x" without complaint.
            if (fields.size() < 3 || fields[2].find_first_not_of(L"0123456789") != std::wstring::npos)
                return bad(L"a delay needs milliseconds");
            options.Delays[address] = static_cast<DWORD>(std::wcstoul(fields[2].c_str(), nullptr, 10));
        } else if (word == L"cancel") {
            // The address that cancelled navigations report in their completing events.
            options.CancelURL = address;
        } else {
            return bad(L"unknown statement");
        }
    }
    return true;
}

LONG ScriptedObjectCount() { return ObjectCount; }

namespace {

class TScriptedFactory final : public IClassFactory {
public:
    // Counted in ObjectCount like the browsers, so a factory that someone fails to release shows
    // in the total.
    explicit TScriptedFactory(TBrowserKind Kind) : FKind(Kind) { InterlockedIncrement(&ObjectCount); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&FRefCount)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG n = InterlockedDecrement(&FRefCount);
        if (n == 0) {
            InterlockedDecrement(&ObjectCount);
            delete this;
        }
        return static_cast<ULONG>(n);
    }
    // A CreateResult set to a failure imitates a control that cannot be created. Otherwise the new
    // browser is a top-level one without a name.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter)
            return CLASS_E_NOAGGREGATION;
        if (FAILED(ScriptedOptions().CreateResult))
            return ScriptedOptions().CreateResult;
        auto* b = new TScriptedBrowser(FKind, nullptr, L"");
        HRESULT hr = b->QueryInterface(riid, ppv);
        // Gives back the creator's reference. After a successful QueryInterface the caller's one
        // remains; after a failed one this destroys the browser again.
        b->Release();
        return hr;
    }
    // A lock counts like an object, so ScriptedObjectCount returns to its former value only when
    // locks and unlocks balance.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override
    {
        if (fLock)
            InterlockedIncrement(&ObjectCount);
        else
            InterlockedDecrement(&ObjectCount);
        return S_OK;
    }

private:
    LONG FRefCount = 1;
    TBrowserKind FKind;
};

} // namespace

// The factory comes with one reference, which the caller has to release.
IClassFactory* NewScriptedClassFactory(TBrowserKind Kind) { return new TScriptedFactory(Kind); }

// Registers for this process the classes that are asked for. COM must be initialised on the
// thread, and the object has to live as long as browsers are to be created through COM.
TScriptedRegistration::TScriptedRegistration(bool IE4Class, bool IE3Class)
{
    FOk = true;
    if (IE4Class) {
        IClassFactory* f = NewScriptedClassFactory(TBrowserKind::IE4);
        // The call stands to the left of && so that it is made whatever FOk says; a failure makes
        // FOk false for good.
        FOk = SUCCEEDED(CoRegisterClassObject(ClassIE4, f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &FCookieIE4)) && FOk;
        // COM holds its own reference while the class is registered, so the creator's one can go
        // at once.
        f->Release();
    }
    if (IE3Class) {
        IClassFactory* f = NewScriptedClassFactory(TBrowserKind::IE3);
        FOk = SUCCEEDED(CoRegisterClassObject(ClassIE3, f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &FCookieIE3)) && FOk;
        f->Release();
    }
}

TScriptedRegistration::~TScriptedRegistration()
{
    // A cookie of 0 means that this class was not registered, or that registering it failed.
    if (FCookieIE4)
        CoRevokeClassObject(FCookieIE4);
    if (FCookieIE3)
        CoRevokeClassObject(FCookieIE3);
}

// Runs the queued steps of the live browsers until none is left. The limit of 1000 rounds ends the
// loop even if handlers go on starting new navigations.
void PlayAllScripted()
{
    for (int round = 0; round < 1000; ++round) {
        // Fetched anew in each round, because playing a browser may create or destroy others and
        // the copied pointers are not counted.
        std::vector<TScriptedBrowser*> list = TScriptedBrowser::Instances();
        bool any = false;
        for (TScriptedBrowser* b : list)
            if (b->PendingSteps() > 0) {
                any = true;
                // Keeps the browser alive if a handler releases the last outside reference while
                // its steps run.
                b->AddRef();
                b->Play();
                b->Release();
                break; // the list may have changed
            }
        if (!any)
            return;
    }
}

// ---- TScriptedDocument ------------------------------------------------------------------------------------------

TScriptedDocument::TScriptedDocument(TScriptedBrowser* Owner) : FOwner(Owner)
{
    // Both come with one reference that the document owns. They are made at once, so FSite and
    // FWindow are never null while the document exists.
    FSite = new TScriptedSite(Owner);
    FWindow = new TScriptedWindow(Owner);
}

TScriptedDocument::~TScriptedDocument()
{
    // Site and window may outlive the document in other hands, so their pointers to the browser
    // are cleared before the document's references go.
    Detach();
    FSite->Release();
    FWindow->Release();
}

// Called by the browser when it drops the document, and again by the destructor, which does no
// harm. Afterwards the document still exists for its holders, but answers E_FAIL where it needs
// the browser.
void TScriptedDocument::Detach()
{
    FOwner = nullptr;
    static_cast<TScriptedSite*>(FSite)->FOwner = nullptr;
    static_cast<TScriptedWindow*>(FWindow)->FOwner = nullptr;
}

HRESULT TScriptedDocument::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    // The document has three bases with an IUnknown each; the one under IDispatch is always given
    // for IUnknown, which keeps the object's identity.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch))
        *ppv = static_cast<IDispatch*>(this);
    else if (IsEqualIID(riid, IID_IOleObject))
        *ppv = static_cast<IOleObject*>(this);
    else if (IsEqualIID(riid, IID_IOleCommandTarget))
        *ppv = static_cast<IOleCommandTarget*>(this);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG TScriptedDocument::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&FRefCount)); }

ULONG TScriptedDocument::Release()
{
    LONG n = InterlockedDecrement(&FRefCount);
    if (n == 0)
        delete this;
    return static_cast<ULONG>(n);
}

HRESULT TScriptedDocument::GetTypeInfoCount(UINT* pctinfo)
{
    if (pctinfo)
        *pctinfo = 0;
    return S_OK;
}

HRESULT TScriptedDocument::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo)
{
    if (ppTInfo)
        *ppTInfo = nullptr;
    return E_NOTIMPL;
}

// Knows two names, in any letter case: parentWindow as 1 and title as 2. Invoke uses the same two
// numbers, so both places have to change together.
HRESULT TScriptedDocument::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId)
{
    if (cNames != 1 || !rgszNames || !rgDispId)
        return E_INVALIDARG;
    std::wstring name = Upper(rgszNames[0]);
    if (name == L"PARENTWINDOW")
        rgDispId[0] = 1;
    else if (name == L"TITLE")
        rgDispId[0] = 2;
    else {
        rgDispId[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    return S_OK;
}

HRESULT TScriptedDocument::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS*, VARIANT* pVarResult,
                                  EXCEPINFO*, UINT*)
{
    if (!(wFlags & DISPATCH_PROPERTYGET))
        return DISP_E_MEMBERNOTFOUND;
    if (!FOwner)
        return E_FAIL;
    VARIANT v;
    VariantInit(&v);
    if (dispIdMember == 1) {
        v.vt = VT_DISPATCH;
        v.pdispVal = FWindow;
        // The reference belongs to the VARIANT and passes to the caller along with it.
        FWindow->AddRef();
    } else if (dispIdMember == 2) {
        v = StrVar(Title);
    } else {
        return DISP_E_MEMBERNOTFOUND;
    }
    // A plain copy moves the ownership to the caller; without a place for the result the value is
    // cleared here instead.
    if (pVarResult)
        *pVarResult = v;
    else
        VariantClear(&v);
    return S_OK;
}

// Answers after Detach too: the site is still there, only its own GetContainer fails then.
HRESULT TScriptedDocument::GetClientSite(IOleClientSite** ppClientSite)
{
    if (!ppClientSite)
        return E_POINTER;
    *ppClientSite = FSite;
    FSite->AddRef();
    return S_OK;
}

HRESULT TScriptedDocument::GetMoniker(DWORD, DWORD, IMoniker** ppmk)
{
    if (ppmk)
        *ppmk = nullptr;
    return E_NOTIMPL;
}

HRESULT TScriptedDocument::GetClipboardData(DWORD, IDataObject** ppDataObject)
{
    if (ppDataObject)
        *ppDataObject = nullptr;
    return E_NOTIMPL;
}

HRESULT TScriptedDocument::EnumVerbs(IEnumOLEVERB** ppEnumOleVerb)
{
    if (ppEnumOleVerb)
        *ppEnumOleVerb = nullptr;
    return E_NOTIMPL;
}

HRESULT TScriptedDocument::GetUserType(DWORD, LPOLESTR* pszUserType)
{
    if (pszUserType)
        *pszUserType = nullptr;
    return E_NOTIMPL;
}

HRESULT TScriptedDocument::Advise(IAdviseSink*, DWORD* pdwConnection)
{
    if (pdwConnection)
        *pdwConnection = 0;
    return E_NOTIMPL;
}

HRESULT TScriptedDocument::EnumAdvise(IEnumSTATDATA** ppenumAdvise)
{
    if (ppenumAdvise)
        *ppenumAdvise = nullptr;
    return E_NOTIMPL;
}

HRESULT TScriptedDocument::GetMiscStatus(DWORD, DWORD* pdwStatus)
{
    if (pdwStatus)
        *pdwStatus = 0;
    return S_OK;
}

HRESULT TScriptedDocument::QueryStatus(const GUID*, ULONG cCmds, OLECMD prgCmds[], OLECMDTEXT*)
{
    // Lists the asked command numbers for the log, so a query for 6 and 7 is recorded as
    // "QueryStatus(6,7)". A null array gives an empty list here and E_POINTER below.
    std::wstring ids;
    for (ULONG k = 0; prgCmds && k < cCmds; ++k)
        ids += (k ? L"," : L"") + std::to_wstring(prgCmds[k].cmdID);
    if (FOwner)
        FOwner->Record(L"QueryStatus(" + ids + L")");
    if (!FOwner)
        return E_FAIL;
    if (!prgCmds)
        return E_POINTER;
    for (ULONG k = 0; k < cCmds; ++k) {
        auto it = StatusFlags.find(prgCmds[k].cmdID);
        // A command that the test gave no flags for counts as supported and enabled.
        prgCmds[k].cmdf = it != StatusFlags.end() ? it->second : (OLECMDF_SUPPORTED | OLECMDF_ENABLED);
    }
    return S_OK;
}

// Logs command, option and input, then returns the result that the test has set. With a failing
// ExecResult the call is still recorded but changes nothing.
HRESULT TScriptedDocument::Exec(const GUID*, DWORD nCmdID, DWORD nCmdexecopt, VARIANT* pvaIn, VARIANT*)
{
    if (!FOwner)
        return E_FAIL;
    FOwner->Record(L"Exec(" + std::to_wstring(nCmdID) + L"," + std::to_wstring(nCmdexecopt) + L"," + Text(pvaIn) +
                   L")");
    if (FAILED(ExecResult))
        return ExecResult;
    // Only a call with an input sets the zoom; one without leaves the value as it was.
    if (nCmdID == OLECMDID_ZOOM && pvaIn)
        Zoom = IntOf(pvaIn);
    return ExecResult;
}

// ---- TScriptedBrowser ------------------------------------------------------------------------------------------

namespace {

// The dispatch pointer that a browser's events carry: an interface of the
// browser (its QueryInterface and reference count are the browser's) whose
// pointer differs from the one QueryInterface gives.
class TScriptedEventDispatch final : public IDispatch {
public:
    // Has no count of its own: AddRef and Release go to the browser, so a holder keeps the browser
    // alive. The browser makes it in its constructor and deletes it at the end of its destructor.
    explicit TScriptedEventDispatch(TScriptedBrowser* Owner) : FOwner(Owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return FOwner->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return FOwner->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return FOwner->Release(); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override { return FOwner->GetTypeInfoCount(pctinfo); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT Index, LCID Lcid, ITypeInfo** ppTInfo) override
    {
        return FOwner->GetTypeInfo(Index, Lcid, ppTInfo);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID Lcid,
                                            DISPID* rgDispId) override
    {
        return FOwner->GetIDsOfNames(riid, rgszNames, cNames, Lcid, rgDispId);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID Id, REFIID riid, LCID Lcid, WORD Flags, DISPPARAMS* Params,
                                     VARIANT* Result, EXCEPINFO* Excep, UINT* ArgErr) override
    {
        return FOwner->Invoke(Id, riid, Lcid, Flags, Params, Result, Excep, ArgErr);
    }

private:
    TScriptedBrowser* FOwner;
};

// Changes A to Z only, by the distance of 32 between the two cases. Other letters stay as they
// are, independent of the locale.
std::wstring LowerAscii(std::wstring S)
{
    for (wchar_t& c : S)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c + 32);
    return S;
}

} // namespace

// Brings an address into the one form in which pages, failures and delays are stored and events
// report it. Normalising a result again leaves it unchanged, which matters because several callers
// do so.
std::wstring ScriptedNormalizedAddress(const std::wstring& URL)
{
    const bool drive = URL.size() >= 3 && iswalpha(URL[0]) && URL[1] == L':' && (URL[2] == L'\\' || URL[2] == L'/');
    const bool unc = URL.size() >= 3 && URL[0] == L'\\' && URL[1] == L'\\';
    if (drive || unc) {
        // The path as a file URL, escaped as the control writes it.
        std::wstring path = unc ? URL.substr(2) : URL;
        std::wstring r = unc ? L"file://" : L"file:///";
        static const wchar_t hex[] = L"0123456789ABCDEF";
        for (wchar_t c : path) {
            if (c == L'\\') {
                r += L'/';
            } else if (c == L' ' || c == L'%' || c == L'#' || c == L'"' || c < 32) {
                r += L'%';
                // The high and then the low half of the character as hexadecimal digits: a space,
                // 0x20, gives "%20". The characters escaped here are all below 128, so two digits
                // suffice.
                r += hex[(c >> 4) & 15];
                r += hex[c & 15];
            } else {
                r += c;
            }
        }
        return r;
    }
    size_t scheme = URL.find(L"://");
    // An address such as "about:blank" has no "://" and is returned as given, letter case
    // included.
    if (scheme == std::wstring::npos || scheme == 0)
        return URL;
    std::wstring r = LowerAscii(URL.substr(0, scheme)) + L"://";
    // A file address gets its scheme in small letters and is otherwise left alone, since what
    // follows is a path rather than a host.
    if (r == L"file://")
        return r + URL.substr(scheme + 3);
    // The host ends at the path, the query or the fragment, whichever comes first.
    size_t hostEnd = URL.find_first_of(L"/?#", scheme + 3);
    std::wstring host = URL.substr(scheme + 3, hostEnd == std::wstring::npos ? std::wstring::npos : hostEnd - scheme - 3);
    r += LowerAscii(host);
    if (hostEnd == std::wstring::npos || URL[hostEnd] != L'/')
        r += L'/';
    if (hostEnd != std::wstring::npos)
        r += URL.substr(hostEnd);
    return r;
}

// The pointer is lent without a reference. It is the one that events carry, so a handler can match
// it against an address it was given earlier.
IDispatch* TScriptedBrowser::Disp() { return FEventDisp; }

// With a Top the object is a frame: it gets no number, connection point or play window and uses
// those of its top browser. FParentBrowser starts as the top; Frame corrects it for a frame inside
// a frame.
TScriptedBrowser::TScriptedBrowser(TBrowserKind Kind, TScriptedBrowser* Top, const std::wstring& FrameName)
    : FKind(Kind), FTop(Top), FParentBrowser(Top), FName(FrameName)
{
    InterlockedIncrement(&ObjectCount);
    FEventDisp = new TScriptedEventDispatch(this);
    FContainer = new TScriptedContainer(this);
    if (!FTop) {
        // Numbers run from 1 through the life of the process and tell browsers apart in the log
        // file.
        static int created = 0;
        FNumber = ++created;
        FPoint = new TScriptedConnectionPoint(this);
        LiveBrowsers.push_back(this);
        // Initialised once for the process. A class that already exists under this name counts as
        // success.
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof(wc);
            wc.lpfnWndProc = PlayWndProc;
            wc.hInstance = reinterpret_cast<HINSTANCE>(&__ImageBase);
            wc.lpszClassName = PlayClassName;
            return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
        }();
        if (registered) {
            // A message-only window: it is never shown and only receives the posted play message
            // and the timer. If it cannot be made, steps are still played by calling Play.
            FPlayWindow = CreateWindowExW(0, PlayClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          reinterpret_cast<HINSTANCE>(&__ImageBase), nullptr);
            // This is how PlayWndProc finds its browser; the destructor sets it back to 0.
            if (FPlayWindow)
                SetWindowLongPtrW(FPlayWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        }
    }
}

TScriptedBrowser::~TScriptedBrowser()
{
    auto it = std::find(LiveBrowsers.begin(), LiveBrowsers.end(), this);
    if (it != LiveBrowsers.end())
        LiveBrowsers.erase(it);
    // The top's list of frames is not counted, so a frame has to take itself out. Once the top is
    // gone FTop points nowhere and must not be touched.
    if (FTop && !FTopGone) {
        auto f = std::find(FTop->FAllFrames.begin(), FTop->FAllFrames.end(), this);
        if (f != FTop->FAllFrames.end())
            FTop->FAllFrames.erase(f);
    }
    std::deque<TStep> queue;
    // Emptied before the releases, as these may destroy frames whose destructors look at the queue
    // again. Steps of this very browser cannot be among them: their reference would have kept it
    // alive.
    queue.swap(FQueue);
    for (TStep& s : queue)
        s.Target->Release();
    // Lets go of frames and document while the rest of the object is still usable.
    Detach();
    if (FPoint) {
        // Code outside may still hold the connection point, so it is told that the browser is gone
        // before the reference is given back.
        FPoint->Detach();
        FPoint->Release();
        FPoint = nullptr;
    }
    if (FContainer) {
        FContainer->FOwner = nullptr;
        FContainer->Release();
        FContainer = nullptr;
    }
    if (FPlayWindow) {
        // Messages that arrive while the window is being destroyed then find no browser.
        SetWindowLongPtrW(FPlayWindow, GWLP_USERDATA, 0);
        DestroyWindow(FPlayWindow);
    }
    if (FWindow)
        DestroyWindow(FWindow);
    if (FInPlaceSite)
        FInPlaceSite->Release();
    if (FClientSite)
        FClientSite->Release();
    // Frames that outlive this browser (others hold them) no longer reach it.
    for (TScriptedBrowser* f : FAllFrames)
        f->FTopGone = true;
    // Deleted directly, since its Release would lead back to this browser's count.
    delete static_cast<TScriptedEventDispatch*>(FEventDisp);
    InterlockedDecrement(&ObjectCount);
}

// Returns a copy, so that the caller can walk it while browsers come and go; the pointers in it
// carry no references.
std::vector<TScriptedBrowser*> TScriptedBrowser::Instances() { return LiveBrowsers; }

TScriptedBrowser* TScriptedBrowser::Last() { return LiveBrowsers.empty() ? nullptr : LiveBrowsers.back(); }

// Counts entries equal to the whole text, arguments included; CountCallsStarting is the one for a
// method with any arguments.
int TScriptedBrowser::CountCalls(const std::wstring& Call) const
{
    return static_cast<int>(std::count(FCalls.begin(), FCalls.end(), Call));
}

int TScriptedBrowser::CountCallsStarting(const std::wstring& Prefix) const
{
    // The comparison looks at the first Prefix.size() characters, so a shorter entry does not
    // match and an empty prefix matches all of them.
    int n = 0;
    for (const std::wstring& c : FCalls)
        if (c.compare(0, Prefix.size(), Prefix) == 0)
            ++n;
    return n;
}

// Asked of a frame, this tells the sinks of its top browser, as frames have none of their own.
int TScriptedBrowser::SinkCount() const
{
    const TScriptedBrowser* top = FTop ? FTop : this;
    return top->FPoint ? static_cast<int>(top->FPoint->FSinks.size()) : 0;
}

const IID& TScriptedBrowser::EventIID() const { return FKind == TBrowserKind::IE4 ? EventsIE4 : EventsIE3; }

// Keeps the log in one place and in order: a frame's call goes to the top as "[left] GoBack".
// Frames refer directly to the top, so a nested frame shows just its own name. When the top is
// gone the call is dropped.
void TScriptedBrowser::Record(const std::wstring& Call)
{
    if (FTop) {
        if (!FTopGone)
            FTop->Record(L"[" + FName + L"] " + Call);
        return;
    }
    FCalls.push_back(Call);
    const std::wstring& log = ScriptedOptions().LogFile;
    if (log.empty())
        return;
    // A line of the file has the browser's number in front, such as "1 GoBack", encoded as UTF-8.
    std::wstring line = std::to_wstring(FNumber) + L" " + Call + L"\r\n";
    int n = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(std::max(n, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), n, nullptr, nullptr);
    // Opened and closed for each line and shared for writing, so another process can write to the
    // same file and the lines survive a sudden end of this one.
    HANDLE f = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(f);
    }
}

// Placed at the start of many calls: on a detached browser it logs the call with " (gone)" and
// returns true, upon which the caller fails. Tests can thus see calls made to a frame that has
// left the page.
bool TScriptedBrowser::Gone(const wchar_t* Call)
{
    if (!FDetached)
        return false;
    Record(std::wstring(Call) + L" (gone)");
    return true;
}

// Takes the browser out of its page: queued steps, subframes and document go, while the object
// stays for those who hold it. A frame does this once. The top may pass again, which finds nothing
// left on the second time.
void TScriptedBrowser::Detach()
{
    if (FDetached && FTop)
        return;
    FDetached = true;
    // The queue is the top's, so a frame can reach it only while the top exists.
    if (!FTop || !FTopGone)
        DropQueued(this, false);
    // A detached frame no longer names a parent or a container. The top has none from the start.
    if (FTop)
        FParentBrowser = nullptr;
    std::vector<TScriptedBrowser*> frames;
    // The list is emptied first, so code run by the releases below cannot find frames that are on
    // their way out.
    frames.swap(FFrames);
    for (TScriptedBrowser* f : frames) {
        f->Detach();
        f->Release();
    }
    SetDocument(false);
}

// ---- Frames and documents -------------------------------------------------------------------------------------

TScriptedBrowser* TScriptedBrowser::FindFrame(const std::wstring& Name) const
{
    // Looks at the whole level before going deeper, so a direct frame wins over a nested one of
    // the same name. Letter case is ignored.
    for (TScriptedBrowser* f : FFrames)
        if (Upper(f->FName) == Upper(Name))
            return f;
    for (TScriptedBrowser* f : FFrames)
        if (TScriptedBrowser* g = f->FindFrame(Name))
            return g;
    return nullptr;
}

// Returns the frame of that name at any depth below this one, and makes a direct frame if there is
// none. The pointer carries no reference for the caller.
TScriptedBrowser* TScriptedBrowser::Frame(const std::wstring& Name)
{
    if (TScriptedBrowser* f = FindFrame(Name))
        return f;
    auto* f = new TScriptedBrowser(FKind, Top(), Name);
    f->FParentBrowser = this;
    // The reference from new belongs to FFrames. The top's FAllFrames is an uncounted list, from
    // which it tells surviving frames in its destructor that it is gone.
    FFrames.push_back(f);
    Top()->FAllFrames.push_back(f);
    return f;
}

// Drops one frame, searching first here and then in the subframes. An unknown name does nothing.
void TScriptedBrowser::RemoveFrame(const std::wstring& Name)
{
    for (auto it = FFrames.begin(); it != FFrames.end(); ++it)
        if (Upper((*it)->FName) == Upper(Name)) {
            TScriptedBrowser* f = *it;
            // Erased before Detach and Release, which may run other code and destroy the frame.
            // The iterator is invalid from here on, hence the return.
            FFrames.erase(it);
            f->Detach();
            f->Release();
            return;
        }
    for (TScriptedBrowser* f : FFrames)
        if (f->FindFrame(Name)) {
            f->RemoveFrame(Name);
            return;
        }
}

// Removes the direct frames not named in Keep. Those that stay are the same objects, so a holder
// of such a frame can follow it through a navigation.
void TScriptedBrowser::DetachFrames(const std::vector<std::wstring>& Keep)
{
    size_t k = 0;
    while (k < FFrames.size()) {
        TScriptedBrowser* f = FFrames[k];
        bool kept = false;
        for (const std::wstring& n : Keep)
            kept = kept || Upper(n) == Upper(f->FName);
        if (kept) {
            ++k;
            continue;
        }
        // The index stays: the next frame has moved into this place.
        FFrames.erase(FFrames.begin() + static_cast<std::ptrdiff_t>(k));
        f->Detach();
        f->Release();
    }
}

// Present keeps an existing document, so the object stays the same across navigations; only false
// ends it.
void TScriptedBrowser::SetDocument(bool Present)
{
    if (Present && !FDocument) {
        FDocument = new TScriptedDocument(this);
    } else if (!Present && FDocument) {
        TScriptedDocument* d = FDocument;
        // The member is cleared before the release, so nothing finds the document through the
        // browser while it goes.
        FDocument = nullptr;
        d->Detach();
        d->Release();
    }
}

// ---- The queue ----------------------------------------------------------------------------------------------------

void TScriptedBrowser::Queue(TScriptedBrowser* Target, std::function<void()> Run, DWORD DelayMs)
{
    TScriptedBrowser* top = Top();
    // A queued step keeps its target alive; the reference is given back by Step, DropQueued, Close
    // or the destructor.
    Target->AddRef();
    // 0 means due at once. Setting the lowest bit keeps a computed time from being 0 by chance, at
    // the price of a millisecond at most: 1000 + 500 gives 1501.
    DWORD due = DelayMs ? (GetTickCount() + DelayMs) | 1 : 0;
    top->FQueue.push_back({Target, std::move(Run), due});
    top->SchedulePlay();
}

void TScriptedBrowser::SchedulePlay()
{
    // With AutoPlay off nothing is posted, and a test plays the steps itself. The flag keeps a
    // single message under way, which is enough because Play empties the queue as far as steps are
    // due.
    if (ScriptedOptions().AutoPlay && FPlayWindow && !FPlayPosted) {
        FPlayPosted = true;
        PostMessageW(FPlayWindow, WM_SCRIPTED_PLAY, 0, 0);
    }
}

LRESULT CALLBACK TScriptedBrowser::PlayWndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    if (Msg == WM_TIMER) {
        // Windows timers repeat, so this one is ended before its step is played.
        KillTimer(Wnd, WParam);
        Msg = WM_SCRIPTED_PLAY; // a delayed step is due
    }
    if (Msg == WM_SCRIPTED_PLAY) {
        auto* b = reinterpret_cast<TScriptedBrowser*>(GetWindowLongPtrW(Wnd, GWLP_USERDATA));
        if (b) {
            // Cleared before Play, so that steps queued from now on can post a message again.
            b->FPlayPosted = false;
            // A handler may release the browser during Play; without this reference the object
            // could vanish under its own method.
            b->AddRef();
            b->Play();
            b->Release();
        }
        return 0;
    }
    return DefWindowProcW(Wnd, Msg, WParam, LParam);
}

// Takes the steps of Target, and with WithFrames those of frames below it, out of the top's queue
// without running them. The count returned tells Stop whether something was under way.
size_t TScriptedBrowser::DropQueued(TScriptedBrowser* Target, bool WithFrames)
{
    TScriptedBrowser* top = Top();
    auto matches = [Target, WithFrames](TScriptedBrowser* T) {
        if (T == Target)
            return true;
        if (!WithFrames)
            return false;
        // Climbs from the step's frame through its parents. A detached frame has no parent any
        // more and matches only when it is the target itself.
        for (TScriptedBrowser* p = T->FParentBrowser; p; p = p->FParentBrowser)
            if (p == Target)
                return true;
        return false;
    };
    std::deque<TStep> keep;
    std::vector<TScriptedBrowser*> drop;
    for (TStep& s : top->FQueue) {
        if (matches(s.Target)) {
            s.Target->Busy = false;
            drop.push_back(s.Target);
        } else {
            keep.push_back(std::move(s));
        }
    }
    top->FQueue.swap(keep);
    // Released only after the queue is complete again, since a release can destroy a frame whose
    // destructor reads the queue.
    for (TScriptedBrowser* t : drop)
        t->Release();
    return drop.size();
}

// Runs the oldest step and returns whether one was taken. A step that is not due holds up those
// behind it, so the order of the queue is kept.
bool TScriptedBrowser::Step()
{
    TScriptedBrowser* top = Top();
    if (top->FQueue.empty() || top->FClosed)
        return false;
    if (DWORD due = top->FQueue.front().Due) {
        // The difference read as a signed number stays right when the tick count wraps: due 5 at
        // tick 0xFFFFFFFB gives 10 ms, not a huge negative wait.
        LONG wait = static_cast<LONG>(due - GetTickCount());
        if (wait > 0) {
            // Not due yet: the message loop plays it when it is.
            if (top->FPlayWindow)
                SetTimer(top->FPlayWindow, 1, static_cast<UINT>(wait), nullptr);
            return false;
        }
    }
    // Taken out before it runs, as the step may queue, drop or play others.
    TStep s = std::move(top->FQueue.front());
    top->FQueue.pop_front();
    top->AddRef();
    // A step whose frame has left the page meanwhile is used up without running.
    if (!s.Target->FDetached)
        s.Run();
    s.Target->Release();
    top->Release();
    return true;
}

void TScriptedBrowser::Play()
{
    TScriptedBrowser* top = Top();
    // A handler that calls Play from within a step returns at once; otherwise the rest of the
    // queue would run in the middle of the present event.
    if (top->FPlaying)
        return; // the outer Play goes on with the steps queued meanwhile
    ++top->FPlaying;
    top->AddRef();
    int n = 0;
    // The limit ends the loop even if each step queues another one.
    while (n++ < 10000 && Step()) {
    }
    --top->FPlaying;
    top->Release();
}

// ---- Navigation ----------------------------------------------------------------------------------------------------

HRESULT TScriptedBrowser::StartNavigation(const std::wstring& GivenURL, int Flags, const std::wstring& Target,
                                          bool AddHistory)
{
    // From here on only the normalised address is used, in the events, in the history and in the
    // lookups.
    const std::wstring URL = ScriptedNormalizedAddress(GivenURL);
    TScriptedBrowser* b = this;
    // A target name on the top browser leads to that frame, which is made if it does not exist.
    // "_blank" does not open anything here: like "_self" and "_top" it loads in this browser.
    if (!IsFrame() && !Target.empty() && Target != L"_self" && Target != L"_top" && Target != L"_blank")
        b = Frame(Target);
    // IE3: the notice of a cancelled navigation of this frame comes with its next one.
    bool notice = b->IsFrame() && b->FCancelNotice;
    // Taken over and cleared in one go, so the notice is delivered once; BeginNavigation sets it
    // again when this navigation does not get through.
    b->FCancelNotice = false;
    if (b->IsFrame() && ScriptedOptions().DeferFrameNavigations) {
        TScriptedBrowser* top = Top();
        b->Busy = true;
        // The before event then comes from the queue, after the Navigate call has returned. The
        // raw pointers hold: the queue keeps b, and Step keeps the top while it runs.
        Queue(b, [top, b, URL, Flags, Target, AddHistory, notice] {
            top->BeginNavigation(b, URL, Flags, Target, AddHistory, notice);
        });
        return S_OK;
    }
    Top()->BeginNavigation(b, URL, Flags, Target, AddHistory, notice);
    return S_OK;
}

void TScriptedBrowser::BeginNavigation(TScriptedBrowser* B, const std::wstring& URL, int Flags,
                                       const std::wstring& Target, bool AddHistory, bool Notice)
{
    // Called on the top browser.
    AddRef();
    // Handlers of the before event may remove the frame or release the browser; both are needed
    // until the end of the function.
    B->AddRef();
    bool cancel = false;
    // IE4 has one event for top and frames and passes the source object. IE3 has two, and the
    // frame's one can only name the frame as its target.
    if (FKind == TBrowserKind::IE4)
        cancel = FireBeforeNavigate2(B, URL, Flags, Target);
    else if (B->IsFrame())
        cancel = FireFrameBeforeNavigate(URL, Flags, B->FName);
    else
        cancel = FireBeforeNavigate(URL, Flags, Target);
    // Besides cancelling, the handler may have removed the frame or closed the control; nothing is
    // queued then.
    if (cancel || B->FDetached || FClosed) {
        B->Busy = false;
        // Keeps the notice pending for the next navigation of this frame, also when one that was
        // carried along could not be delivered.
        if (B->IsFrame() && FKind == TBrowserKind::IE3 && (cancel || Notice))
            B->FCancelNotice = true;
    } else {
        B->Busy = true;
        if (!B->IsFrame() && AddHistory && !(Flags & navNoHistory)) {
            // A visit after going back cuts off what lay ahead: with A, B, C at index 0, going to
            // D leaves A, D at index 1.
            if (FHistoryIndex + 1 < static_cast<int>(FHistory.size()))
                FHistory.resize(static_cast<size_t>(FHistoryIndex + 1));
            FHistory.push_back(URL);
            FHistoryIndex = static_cast<int>(FHistory.size()) - 1;
        }
        // A top-level navigation replaces one that has not arrived yet: the
        // rest of its events (and of its frames') never come.
        if (!B->IsFrame())
            DropQueued(B, true);
        TScriptedBrowser* top = this;
        // Looked up now rather than when the step runs, so a delay set after this point applies to
        // later navigations.
        auto delay = ScriptedOptions().Delays.find(URL);
        Queue(B, [top, B, URL, Notice] { top->Complete(B, URL, Notice); },
              delay != ScriptedOptions().Delays.end() ? delay->second : 0);
    }
    B->Release();
    Release();
}

// The second half of a navigation, run as a queued step. Top and frames take different paths, and
// so do the two flavours for a frame.
void TScriptedBrowser::Complete(TScriptedBrowser* Target, const std::wstring& URL, bool DeliverNotice)
{
    if (Target->FDetached || FClosed)
        return;
    if (!Target->IsFrame()) {
        CompleteTop(URL);
        return;
    }
    if (FKind == TBrowserKind::IE4) {
        CompleteFrameIE4(Target, URL);
        return;
    }
    // The overdue notice of an earlier cancelled navigation comes right before the real
    // completion, carrying the cancel address.
    if (DeliverNotice)
        FireFrameNavigateComplete(ScriptedOptions().CancelURL);
    // Location, document and Busy are set before the event, so a handler that asks the frame sees
    // the new page.
    Target->LocationURL = URL;
    if (ScriptedOptions().Documents)
        Target->SetDocument(true);
    Target->Busy = false;
    FireFrameNavigateComplete(URL);
}

// The frame fires NavigateComplete2 first and DocumentComplete last; what its own page contains
// loads in between, by recursion through LoadFramesIE4.
void TScriptedBrowser::CompleteFrameIE4(TScriptedBrowser* Frame, const std::wstring& URL)
{
    Frame->LocationURL = URL;
    Frame->LocationName = URL;
    if (ScriptedOptions().Documents)
        Frame->SetDocument(true);
    FireNavigateComplete2(Frame, URL);
    LoadFramesIE4(Frame, URL); // a nested frameset: its frames complete first
    Frame->Busy = false;
    FireDocumentComplete(Frame, URL);
}

namespace {

struct TLoading {
    TScriptedBrowser* Frame;
    std::wstring URL;
};

} // namespace

// False when the address has no scripted page. Page is a copy, so handlers that change the options
// during the loading do not disturb the loop over its frames.
bool TScriptedBrowser::FramesetOf(TScriptedBrowser* Host, const std::wstring& URL, TScriptedPage& Page)
{
    const TScriptedOptions& options = ScriptedOptions();
    auto it = options.Pages.find(URL);
    if (it == options.Pages.end())
        return false;
    Page = it->second;
    if (Host->IsFrame()) {
        // The frames of the frame's former document go (the top does that itself).
        std::vector<std::wstring> names;
        for (const TScriptedFrameDef& f : Page.Frames)
            names.push_back(f.Name);
        // Frames that the new page names again are kept and reused.
        Host->DetachFrames(names);
    }
    return true;
}

// Two passes: for frames a and b the before events of a and b come first, then a completes wholly,
// then b.
void TScriptedBrowser::LoadFramesIE4(TScriptedBrowser* Host, const std::wstring& URL)
{
    TScriptedPage page;
    if (!FramesetOf(Host, URL, page))
        return;
    std::vector<TLoading> loading;
    for (const TScriptedFrameDef& def : page.Frames) {
        TScriptedBrowser* f = Host->Frame(def.Name);
        std::wstring url = ScriptedNormalizedAddress(def.URL);
        // A cancelled frame exists but stays without a page; one that the handler removed is left
        // out as well.
        if (!FireBeforeNavigate2(f, url) && !f->FDetached) {
            f->Busy = true;
            loading.push_back({f, url});
        }
    }
    for (TLoading& l : loading)
        if (!l.Frame->FDetached && !FClosed)
            CompleteFrameIE4(l.Frame, l.URL);
}

// The order differs from IE4: first the before events of the frames, then the completion of the
// top page, then those of the frames. A frame as host skips the middle part, since its caller has
// already fired it.
void TScriptedBrowser::LoadFramesIE3(TScriptedBrowser* Host, const std::wstring& URL)
{
    const TScriptedOptions& options = ScriptedOptions();
    TScriptedPage page;
    if (!FramesetOf(Host, URL, page))
        return;
    std::vector<TLoading> loading;
    for (const TScriptedFrameDef& def : page.Frames) {
        TScriptedBrowser* f = Host->Frame(def.Name);
        std::wstring url = ScriptedNormalizedAddress(def.URL);
        // A cancelled frame is only marked here. Its notice comes at the end, unless another
        // navigation of the frame takes it over first.
        if (FireFrameBeforeNavigate(url, 0, def.Name))
            f->FCancelNotice = true;
        else {
            f->Busy = true;
            loading.push_back({f, url});
        }
    }
    if (!Host->IsFrame()) {
        Host->Busy = false;
        FireNavigateComplete(URL);
        FireTitleChange(Host->LocationName);
    }
    for (TLoading& l : loading) {
        // A handler of an earlier event may have removed this frame or closed the control.
        if (l.Frame->FDetached || FClosed)
            continue;
        l.Frame->LocationURL = l.URL;
        if (options.Documents)
            l.Frame->SetDocument(true);
        l.Frame->Busy = false;
        FireFrameNavigateComplete(l.URL);
        LoadFramesIE3(l.Frame, l.URL); // a nested frameset
    }
    // Notices of cancelled frames that nothing navigated again.
    for (const TScriptedFrameDef& def : page.Frames) {
        // Looked up by name again, because the handlers that ran meanwhile may have removed the
        // frame.
        TScriptedBrowser* f = Host->FindFrame(def.Name);
        if (f && f->FCancelNotice && !FClosed) {
            f->FCancelNotice = false;
            FireFrameNavigateComplete(options.CancelURL);
        }
    }
}

// Going back needs an entry before the present one, going forward one behind it: index 1 of three
// entries allows both, index 0 of one entry allows neither.
void TScriptedBrowser::NoteCommandState()
{
    FireCommandStateChange(CSC_NAVIGATEBACK, FHistoryIndex > 0);
    FireCommandStateChange(CSC_NAVIGATEFORWARD, FHistoryIndex + 1 < static_cast<int>(FHistory.size()));
}

// Completes a top-level page: frames and location are brought up to date first, then the events
// follow in the order of the flavour.
void TScriptedBrowser::CompleteTop(const std::wstring& URL)
{
    // A handler may release the last outside reference in the middle of the sequence.
    AddRef();
    const TScriptedOptions& options = ScriptedOptions();
    auto it = options.Pages.find(URL);
    // A copy. An address without a script counts as a page with no title and no frames.
    TScriptedPage page = it != options.Pages.end() ? it->second : TScriptedPage();
    std::vector<std::wstring> names;
    for (const TScriptedFrameDef& f : page.Frames)
        names.push_back(f.Name);
    // Frames of the former page go, except those whose names occur in the new one.
    DetachFrames(names);
    LocationURL = URL;
    // Without a title the address takes its place, as in the document's title below.
    LocationName = page.Title.empty() ? URL : page.Title;
    if (options.Documents) {
        SetDocument(true);
        FDocument->Title = LocationName;
    }
    FireDownloadBegin();
    if (FKind == TBrowserKind::IE4) {
        FireNavigateComplete2(this, URL);
        LoadFramesIE4(this, URL);
        FireDownloadComplete();
        NoteCommandState();
        FireTitleChange(LocationName);
        // Cleared before the last event, so that get_ReadyState reports complete to a handler of
        // DocumentComplete.
        Busy = false;
        FireDocumentComplete(this, URL);
    } else {
        // An unscripted page fires its completion here. For a scripted one LoadFramesIE3 does so,
        // between the before events and the completions of the frames.
        if (it == options.Pages.end()) {
            Busy = false;
            FireNavigateComplete(URL);
            FireTitleChange(LocationName);
        } else {
            LoadFramesIE3(this, URL);
        }
        FireDownloadComplete();
        NoteCommandState();
    }
    Release();
}

// ---- Event firing ------------------------------------------------------------------------------------------------

void TScriptedBrowser::Fire(DISPID DispID, VARIANT* Args, UINT Count)
{
    TScriptedBrowser* top = Top();
    if (!top->FPoint)
        return;
    // Automation passes arguments last to first: of two, Args[0] goes to place 1 and Args[1] to
    // place 0. Callers can thus write them in their documented order.
    std::vector<VARIANT> reversed(Count);
    for (UINT k = 0; k < Count; ++k)
        reversed[Count - 1 - k] = Args[k];
    DISPPARAMS params{Count ? reversed.data() : nullptr, nullptr, Count, 0};
    // A snapshot with references of its own, since a handler may connect or disconnect sinks. A
    // sink removed during the event still gets this one.
    std::vector<IDispatch*> sinks;
    for (auto& s : top->FPoint->FSinks) {
        s.Sink->AddRef();
        sinks.push_back(s.Sink);
    }
    top->AddRef();
    for (IDispatch* s : sinks) {
        VARIANT result;
        VariantInit(&result);
        // What the handler returns is not looked at; answers such as a cancel come back through
        // the by-reference arguments.
        s->Invoke(DispID, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
        VariantClear(&result);
        s->Release();
    }
    top->Release();
}

// Fires an event with arguments of the caller's choice. Values are copied and the copies freed, so
// Args stays the caller's.
void TScriptedBrowser::FireEvent(DISPID DispID, const std::vector<VARIANT>& Args)
{
    std::vector<VARIANT> copies(Args.size());
    for (size_t k = 0; k < Args.size(); ++k) {
        VariantInit(&copies[k]);
        // References are passed as they are, so that what a handler writes reaches the caller's
        // variable.
        if (Args[k].vt & VT_BYREF)
            copies[k] = Args[k];
        else
            VariantCopy(&copies[k], const_cast<VARIANT*>(&Args[k]));
    }
    Fire(DispID, copies.data(), static_cast<UINT>(copies.size()));
    for (VARIANT& v : copies)
        if (!(v.vt & VT_BYREF))
            VariantClear(&v);
}

// Returns true when a handler set the cancel argument. A null Source means this browser itself.
bool TScriptedBrowser::FireBeforeNavigate2(TScriptedBrowser* Source, const std::wstring& URL, int Flags,
                                           const std::wstring& Target, const std::wstring& Headers)
{
    TScriptedBrowser* src = Source ? Source : this;
    VARIANT url = StrVar(URL), flags = IntVar(Flags), target = StrVar(Target), post, headers = StrVar(Headers);
    VariantInit(&post);
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT args[7];
    VariantInit(&args[0]);
    args[0].vt = VT_DISPATCH;
    // Lent to the handlers without a reference, which is why args[0] is not cleared afterwards.
    args[0].pdispVal = src->Disp();
    args[1] = RefVar(&url);
    args[2] = RefVar(&flags);
    args[3] = RefVar(&target);
    args[4] = RefVar(&post);
    args[5] = RefVar(&headers);
    VariantInit(&args[6]);
    args[6].vt = VT_BYREF | VT_BOOL;
    // Handlers write straight into the local variable. It starts as false, so without a sink the
    // navigation goes on.
    args[6].pboolVal = &cancel;
    Fire(DISPID_BEFORENAVIGATE2, args, 7);
    // The handlers got references to these five, so whatever they put in their place is freed
    // here.
    VariantClear(&url);
    VariantClear(&flags);
    VariantClear(&target);
    VariantClear(&post);
    VariantClear(&headers);
    return cancel != VARIANT_FALSE;
}

// Carries the dispatch pointer of the source and the address, by which a handler tells a frame's
// completion from the top's. The same holds for FireDocumentComplete.
void TScriptedBrowser::FireNavigateComplete2(TScriptedBrowser* Source, const std::wstring& URL)
{
    TScriptedBrowser* src = Source ? Source : this;
    VARIANT url = StrVar(URL);
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_DISPATCH;
    args[0].pdispVal = src->Disp();
    args[1] = RefVar(&url);
    Fire(DISPID_NAVIGATECOMPLETE2, args, 2);
    VariantClear(&url);
}

void TScriptedBrowser::FireDocumentComplete(TScriptedBrowser* Source, const std::wstring& URL)
{
    TScriptedBrowser* src = Source ? Source : this;
    VARIANT url = StrVar(URL);
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_DISPATCH;
    args[0].pdispVal = src->Disp();
    args[1] = RefVar(&url);
    Fire(DISPID_DOCUMENTCOMPLETE, args, 2);
    VariantClear(&url);
}

// Cancel is input and output: its value is what the first handler finds. The object that a handler
// puts in is returned as it is, together with any reference the handler added.
IDispatch* TScriptedBrowser::FireNewWindow2(bool& Cancel)
{
    IDispatch* disp = nullptr;
    VARIANT_BOOL cancel = Cancel ? VARIANT_TRUE : VARIANT_FALSE;
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_BYREF | VT_DISPATCH;
    args[0].ppdispVal = &disp;
    VariantInit(&args[1]);
    args[1].vt = VT_BYREF | VT_BOOL;
    args[1].pboolVal = &cancel;
    Fire(DISPID_NEWWINDOW2, args, 2);
    Cancel = cancel != VARIANT_FALSE;
    return disp;
}

namespace {

// The six arguments of the IE3 before-navigate and new-window events.
struct TIE3Args {
    VARIANT Post;
    // The last argument, which handlers may set: a cancel for the before events, and the mark of a
    // handled window for the new-window events.
    VARIANT_BOOL Flag;
    VARIANT Args[6];
    // Args[3] and Args[5] point at Post and Flag of this same object. A copy would point into the
    // old one, hence the deleted copy operations.
    TIE3Args(const std::wstring& URL, int Flags, const std::wstring& Target, const std::wstring& Headers, bool Initial)
    {
        VariantInit(&Post);
        Flag = Initial ? VARIANT_TRUE : VARIANT_FALSE;
        Args[0] = StrVar(URL);
        Args[1] = IntVar(Flags);
        Args[2] = StrVar(Target);
        Args[3] = RefVar(&Post);
        Args[4] = StrVar(Headers);
        VariantInit(&Args[5]);
        Args[5].vt = VT_BYREF | VT_BOOL;
        Args[5].pboolVal = &Flag;
    }
    ~TIE3Args()
    {
        // Only the three strings and Post can own memory; the number and the two references need
        // no clearing.
        VariantClear(&Args[0]);
        VariantClear(&Args[2]);
        VariantClear(&Args[4]);
        VariantClear(&Post);
    }
    TIE3Args(const TIE3Args&) = delete;
    TIE3Args& operator=(const TIE3Args&) = delete;
};

} // namespace

bool TScriptedBrowser::FireBeforeNavigate(const std::wstring& URL, int Flags, const std::wstring& Target,
                                          const std::wstring& Headers)
{
    TIE3Args a(URL, Flags, Target, Headers, false);
    Fire(DISPID_BEFORENAVIGATE, a.Args, 6);
    return a.Flag != VARIANT_FALSE;
}

// Has no source argument: the handler learns which frame is meant only from Target, where
// BeginNavigation passes the frame's name.
bool TScriptedBrowser::FireFrameBeforeNavigate(const std::wstring& URL, int Flags, const std::wstring& Target,
                                               const std::wstring& Headers)
{
    TIE3Args a(URL, Flags, Target, Headers, false);
    Fire(DISPID_FRAMEBEFORENAVIGATE, a.Args, 6);
    return a.Flag != VARIANT_FALSE;
}

// Processed is the value the handlers start from; the result is what they leave there, so without
// a sink it comes back unchanged.
bool TScriptedBrowser::FireNewWindow(const std::wstring& URL, int Flags, const std::wstring& Target, bool Processed)
{
    TIE3Args a(URL, Flags, Target, L"", Processed);
    Fire(DISPID_NEWWINDOW, a.Args, 6);
    return a.Flag != VARIANT_FALSE;
}

bool TScriptedBrowser::FireFrameNewWindow(const std::wstring& URL, int Flags, const std::wstring& Target,
                                          bool Processed)
{
    TIE3Args a(URL, Flags, Target, L"", Processed);
    Fire(DISPID_FRAMENEWWINDOW, a.Args, 6);
    return a.Flag != VARIANT_FALSE;
}

void TScriptedBrowser::FireNavigateComplete(const std::wstring& URL)
{
    VARIANT url = StrVar(URL);
    Fire(DISPID_NAVIGATECOMPLETE, &url, 1);
    VariantClear(&url);
}

// Carries nothing but the address, so with IE3 a handler cannot see from the event which frame has
// finished.
void TScriptedBrowser::FireFrameNavigateComplete(const std::wstring& URL)
{
    VARIANT url = StrVar(URL);
    Fire(DISPID_FRAMENAVIGATECOMPLETE, &url, 1);
    VariantClear(&url);
}

void TScriptedBrowser::FireDownloadBegin() { Fire(DISPID_DOWNLOADBEGIN, nullptr, 0); }

void TScriptedBrowser::FireDownloadComplete() { Fire(DISPID_DOWNLOADCOMPLETE, nullptr, 0); }

void TScriptedBrowser::FireCommandStateChange(int Command, bool Enable)
{
    // Both values own no memory, so there is nothing to clear after the event.
    VARIANT args[2] = {IntVar(Command), BoolVar(Enable)};
    Fire(DISPID_COMMANDSTATECHANGE, args, 2);
}

void TScriptedBrowser::FireTitleChange(const std::wstring& Text)
{
    VARIANT t = StrVar(Text);
    Fire(DISPID_TITLECHANGE, &t, 1);
    VariantClear(&t);
}

void TScriptedBrowser::FireStatusTextChange(const std::wstring& Text)
{
    VARIANT t = StrVar(Text);
    Fire(DISPID_STATUSTEXTCHANGE, &t, 1);
    VariantClear(&t);
}

void TScriptedBrowser::FirePropertyChange(const std::wstring& Property)
{
    VARIANT t = StrVar(Property);
    Fire(DISPID_PROPERTYCHANGE, &t, 1);
    VariantClear(&t);
}

// Imitates what the control shows after a cancelled navigation: the source moves to the cancel
// address, stops being busy and completes in the manner of its flavour. Called on the browser
// whose flavour and sinks are to be used.
void TScriptedBrowser::FireCancelPage(TScriptedBrowser* Source)
{
    TScriptedBrowser* src = Source ? Source : this;
    const std::wstring cancel = ScriptedOptions().CancelURL;
    src->LocationURL = cancel;
    src->Busy = false;
    if (FKind == TBrowserKind::IE4) {
        FireNavigateComplete2(src, cancel);
        FireDocumentComplete(src, cancel);
    } else if (src->IsFrame()) {
        FireFrameNavigateComplete(cancel);
    } else {
        FireNavigateComplete(cancel);
    }
}

// ---- IUnknown ---------------------------------------------------------------------------------------------------

HRESULT TScriptedBrowser::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // An IE3 control knows only IWebBrowser, so a client that asks for the later interfaces is
    // refused and has to fall back.
    bool ie4 = FKind == TBrowserKind::IE4;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IWebBrowser))
        *ppv = static_cast<IWebBrowser2*>(this);
    else if (ie4 && (IsEqualIID(riid, IID_IWebBrowserApp) || IsEqualIID(riid, IID_IWebBrowser2)))
        *ppv = static_cast<IWebBrowser2*>(this);
    else if (IsEqualIID(riid, IID_IOleObject))
        *ppv = static_cast<IOleObject*>(this);
    else if (IsEqualIID(riid, IID_IOleInPlaceObject) || IsEqualIID(riid, IID_IOleWindow))
        *ppv = static_cast<IOleInPlaceObject*>(this);
    else if (!FTop && IsEqualIID(riid, IID_IConnectionPointContainer))
        *ppv = static_cast<IConnectionPointContainer*>(this);
    else if (IsEqualIID(riid, IID_IProvideClassInfo))
        *ppv = static_cast<IProvideClassInfo*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG TScriptedBrowser::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&FRefCount)); }

ULONG TScriptedBrowser::Release()
{
    LONG n = InterlockedDecrement(&FRefCount);
    if (n == 0)
        delete this;
    return static_cast<ULONG>(n);
}

// ---- IDispatch: the properties by dispatch id ---------------------------------------------------------------------

namespace {

// IE4Only entries are hidden from an IE3 browser both in GetIDsOfNames and in Invoke.
struct TPropName {
    DISPID Id;
    const wchar_t* Name;
    bool IE4Only;
};

// The ids are repeated as case labels in PropertyGet and, for those that can be written, in
// PropertyPut; a new property needs its line there as well.
const TPropName PropNames[] = {
    {202, L"Container", false},     {203, L"Document", false}, {210, L"LocationName", false},
    {211, L"LocationURL", false},   {212, L"Busy", false},     {402, L"Visible", true},
    {550, L"Offline", true},        {551, L"Silent", true},    {553, L"RegisterAsDropTarget", true},
};

const TPropName* FindProp(DISPID Id)
{
    for (const TPropName& p : PropNames)
        if (p.Id == Id)
            return &p;
    return nullptr;
}

} // namespace

HRESULT TScriptedBrowser::GetTypeInfoCount(UINT* pctinfo)
{
    if (pctinfo)
        *pctinfo = 0;
    return S_OK;
}

HRESULT TScriptedBrowser::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo)
{
    if (ppTInfo)
        *ppTInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT TScriptedBrowser::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId)
{
    if (!rgszNames || !rgDispId || cNames == 0)
        return E_INVALIDARG;
    // Set first, so that names after the one looked up are reported as unknown.
    for (UINT k = 0; k < cNames; ++k)
        rgDispId[k] = DISPID_UNKNOWN;
    std::wstring name = Upper(rgszNames[0]);
    for (const TPropName& p : PropNames)
        if (Upper(p.Name) == name && (!p.IE4Only || FKind == TBrowserKind::IE4)) {
            rgDispId[0] = p.Id;
            // Further names would be named arguments, which no property here has; the first id is
            // still filled in.
            return cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        }
    return DISP_E_UNKNOWNNAME;
}

HRESULT TScriptedBrowser::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                                 VARIANT* pVarResult, EXCEPINFO*, UINT*)
{
    // May be null: an unknown id is logged with "?" before it is refused, so a test sees what was
    // asked.
    const TPropName* p = FindProp(dispIdMember);
    std::wstring name = std::wstring(p ? p->Name : L"?") + L"(" + std::to_wstring(dispIdMember) + L")";
    bool put = (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (put) {
        // The new value is the first entry of the argument array; without arguments there is none,
        // which is refused only after the call has been logged.
        VARIANT* value = pDispParams && pDispParams->cArgs > 0 ? &pDispParams->rgvarg[0] : nullptr;
        std::wstring call = L"put " + name + L" " + Text(value);
        if (Gone(call.c_str()))
            return E_FAIL;
        Record(call);
        // Lets a test make property access fail. It is checked after logging and before the id, so
        // unknown ids fail in the same way.
        if (FAILED(FailProperties))
            return FailProperties;
        if (!p || (p->IE4Only && FKind != TBrowserKind::IE4))
            return DISP_E_MEMBERNOTFOUND;
        if (!value)
            return DISP_E_BADPARAMCOUNT;
        return PropertyPut(dispIdMember, *value);
    }
    std::wstring call = L"get " + name;
    if (Gone(call.c_str()))
        return E_FAIL;
    Record(call);
    if (FAILED(FailProperties))
        return FailProperties;
    if (!p || (p->IE4Only && FKind != TBrowserKind::IE4))
        return DISP_E_MEMBERNOTFOUND;
    // A plain method call on a property is refused; only a get goes further.
    if (!(wFlags & DISPATCH_PROPERTYGET))
        return DISP_E_MEMBERNOTFOUND;
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = PropertyGet(dispIdMember, &v);
    // The caller takes over the value by plain copy. Without a place for it, or after a failure,
    // it is cleared here.
    if (SUCCEEDED(hr) && pVarResult)
        *pVarResult = v;
    else
        VariantClear(&v);
    return hr;
}

HRESULT TScriptedBrowser::PropertyGet(DISPID Id, VARIANT* Result)
{
    switch (Id) {
    case 202:
        Result->vt = VT_DISPATCH;
        Result->pdispVal = nullptr;
        // A frame names the container of the browser around it, from which the way outwards leads
        // on; a top browser gives null with success.
        if (FParentBrowser && FTop)
            return PutOut(&Result->pdispVal, static_cast<IDispatch*>(FParentBrowser->FContainer));
        return S_OK;
    case 203:
        Result->vt = VT_DISPATCH;
        Result->pdispVal = nullptr;
        // Before the first page, or with Documents switched off, the property is null rather than
        // an error.
        if (FDocument)
            return PutOut(&Result->pdispVal, static_cast<IDispatch*>(FDocument));
        return S_OK;
    case 210:
        *Result = StrVar(LocationName);
        return S_OK;
    case 211:
        *Result = StrVar(LocationURL);
        return S_OK;
    case 212:
        *Result = BoolVar(Busy);
        return S_OK;
    case 402:
        *Result = BoolVar(BrowserVisible);
        return S_OK;
    case 550:
        *Result = BoolVar(Offline);
        return S_OK;
    case 551:
        *Result = BoolVar(Silent);
        return S_OK;
    case 553:
        *Result = BoolVar(DropTarget);
        return S_OK;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

HRESULT TScriptedBrowser::PropertyPut(DISPID Id, const VARIANT& Value)
{
    VARIANT b;
    VariantInit(&b);
    // The value is converted before the id is looked at, so one that is no truth value gives a
    // type mismatch even for a read-only property. Any number other than 0 counts as true.
    if (FAILED(VariantChangeType(&b, const_cast<VARIANT*>(&Value), 0, VT_BOOL)))
        return DISP_E_TYPEMISMATCH;
    bool on = b.boolVal != VARIANT_FALSE;
    switch (Id) {
    case 402:
        BrowserVisible = on;
        return S_OK;
    case 550:
        Offline = on;
        return S_OK;
    case 551:
        Silent = on;
        return S_OK;
    case 553:
        DropTarget = on;
        return S_OK;
    default:
        return DISP_E_MEMBERNOTFOUND; // read-only
    }
}

// ---- IWebBrowser ---------------------------------------------------------------------------------------------------

HRESULT TScriptedBrowser::GoBack()
{
    if (Gone(L"GoBack"))
        return E_FAIL;
    Record(L"GoBack");
    // Frames keep no history, and index 0 or an empty history leaves nothing to go back to.
    if (FTop || FHistoryIndex <= 0)
        return E_FAIL;
    --FHistoryIndex;
    // No history entry is added, so the entries ahead stay available for GoForward.
    return StartNavigation(FHistory[static_cast<size_t>(FHistoryIndex)], 0, L"", false);
}

HRESULT TScriptedBrowser::GoForward()
{
    if (Gone(L"GoForward"))
        return E_FAIL;
    Record(L"GoForward");
    // Fails at the newest entry. With an empty history the index is not below the size either, and
    // the call fails too.
    if (FTop || FHistoryIndex + 1 >= static_cast<int>(FHistory.size()))
        return E_FAIL;
    ++FHistoryIndex;
    return StartNavigation(FHistory[static_cast<size_t>(FHistoryIndex)], 0, L"", false);
}

HRESULT TScriptedBrowser::GoHome()
{
    Record(L"GoHome");
    return E_NOTIMPL;
}

HRESULT TScriptedBrowser::GoSearch()
{
    Record(L"GoSearch");
    return E_NOTIMPL;
}

HRESULT TScriptedBrowser::Navigate(BSTR URL, VARIANT* Flags, VARIANT* TargetFrameName, VARIANT* PostData,
                                   VARIANT* Headers)
{
    std::wstring url = URL ? std::wstring(URL, SysStringLen(URL)) : std::wstring();
    std::wstring call = L"Navigate(" + url + L"," + Text(Flags) + L"," + Text(TargetFrameName) + L"," +
                        Text(PostData) + L"," + Text(Headers) + L")";
    if (Gone(call.c_str()))
        return E_FAIL;
    Record(call);
    // FailNavigation fails any address, while Failures is asked for this one. In both cases the
    // call returns the error and no event is fired.
    if (FAILED(FailNavigation))
        return FailNavigation;
    auto failure = ScriptedOptions().Failures.find(ScriptedNormalizedAddress(url));
    if (failure != ScriptedOptions().Failures.end())
        return failure->second;
    return StartNavigation(url, IntOf(Flags), Text(TargetFrameName), true);
}

HRESULT TScriptedBrowser::Refresh()
{
    // Passes through Refresh2, so the log shows a call of that method with the normal level.
    VARIANT level = IntVar(REFRESH_NORMAL);
    return Refresh2(&level);
}

HRESULT TScriptedBrowser::Refresh2(VARIANT* Level)
{
    std::wstring call = L"Refresh2(" + Text(Level) + L")";
    if (Gone(call.c_str()))
        return E_FAIL;
    Record(call);
    // The control reloads without navigation events.
    Busy = true;
    TScriptedBrowser* top = Top();
    // Queued like a navigation, so the browser is busy until the step is played and Stop can still
    // drop it.
    Queue(this, [top, self = this] {
        top->FireDownloadBegin();
        self->Busy = false;
        top->FireDownloadComplete();
    });
    return S_OK;
}

HRESULT TScriptedBrowser::Stop()
{
    if (Gone(L"Stop"))
        return E_FAIL;
    Record(L"Stop");
    // A running navigation ends: its download ends, nothing else of it comes.
    const bool running = DropQueued(this, true) > 0;
    Busy = false;
    if (running) {
        TScriptedBrowser* top = Top();
        // Comes through the queue, so the event is not fired from inside the Stop call. Without a
        // running navigation there is no event at all.
        Queue(this, [top] { top->FireDownloadComplete(); });
    }
    return S_OK;
}

// Gives the dispatch pointer of the top browser for frames too. The call is not logged.
HRESULT TScriptedBrowser::get_Application(IDispatch** ppDisp) { return PutOut(ppDisp, Top()->Disp()); }

HRESULT TScriptedBrowser::get_Parent(IDispatch** ppDisp)
{
    return PutOut(ppDisp, FParentBrowser ? FParentBrowser->Disp() : nullptr);
}

HRESULT TScriptedBrowser::get_Container(IDispatch** ppDisp)
{
    if (Gone(L"get_Container"))
        return E_FAIL;
    Record(L"get_Container");
    // Null with success for the top browser; a frame gives its parent's container.
    return PutOut(ppDisp, FTop && FParentBrowser ? static_cast<IDispatch*>(FParentBrowser->FContainer) : nullptr);
}

HRESULT TScriptedBrowser::get_Document(IDispatch** ppDisp)
{
    if (Gone(L"get_Document"))
        return E_FAIL;
    Record(L"get_Document");
    return PutOut(ppDisp, FDocument ? static_cast<IDispatch*>(FDocument) : nullptr);
}

HRESULT TScriptedBrowser::get_TopLevelContainer(VARIANT_BOOL* pBool)
{
    if (!pBool)
        return E_POINTER;
    *pBool = FTop ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
}

HRESULT TScriptedBrowser::get_Type(BSTR* Type)
{
    if (!Type)
        return E_POINTER;
    *Type = AllocBstr(L"HTML Document");
    return S_OK;
}

// Position and size through these properties are not kept: reading gives 0 and writing is accepted
// without effect. The real size arrives through SetObjectRects.
HRESULT TScriptedBrowser::get_Left(LONG* pl)
{
    if (pl)
        *pl = 0;
    return S_OK;
}
HRESULT TScriptedBrowser::put_Left(LONG) { return S_OK; }
HRESULT TScriptedBrowser::get_Top(LONG* pl)
{
    if (pl)
        *pl = 0;
    return S_OK;
}
HRESULT TScriptedBrowser::put_Top(LONG) { return S_OK; }
HRESULT TScriptedBrowser::get_Width(LONG* pl)
{
    if (pl)
        *pl = 0;
    return S_OK;
}
HRESULT TScriptedBrowser::put_Width(LONG) { return S_OK; }
HRESULT TScriptedBrowser::get_Height(LONG* pl)
{
    if (pl)
        *pl = 0;
    return S_OK;
}
HRESULT TScriptedBrowser::put_Height(LONG) { return S_OK; }

HRESULT TScriptedBrowser::get_LocationName(BSTR* Name)
{
    if (Gone(L"get_LocationName"))
        return E_FAIL;
    // Logged before the pointer is checked, so a call with a null pointer is recorded too; the
    // getters below do the same.
    Record(L"get_LocationName");
    if (!Name)
        return E_POINTER;
    *Name = AllocBstr(LocationName);
    return S_OK;
}

HRESULT TScriptedBrowser::get_LocationURL(BSTR* URL)
{
    if (Gone(L"get_LocationURL"))
        return E_FAIL;
    Record(L"get_LocationURL");
    if (!URL)
        return E_POINTER;
    *URL = AllocBstr(LocationURL);
    return S_OK;
}

HRESULT TScriptedBrowser::get_Busy(VARIANT_BOOL* pBool)
{
    if (Gone(L"get_Busy"))
        return E_FAIL;
    Record(L"get_Busy");
    if (!pBool)
        return E_POINTER;
    *pBool = Busy ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// ---- IWebBrowserApp -------------------------------------------------------------------------------------------------

HRESULT TScriptedBrowser::Quit()
{
    Record(L"Quit");
    return E_NOTIMPL;
}
HRESULT TScriptedBrowser::ClientToWindow(int*, int*) { return E_NOTIMPL; }
HRESULT TScriptedBrowser::PutProperty(BSTR, VARIANT) { return E_NOTIMPL; }
HRESULT TScriptedBrowser::GetProperty(BSTR, VARIANT* pvtValue)
{
    if (pvtValue)
        VariantInit(pvtValue);
    return E_NOTIMPL;
}
HRESULT TScriptedBrowser::get_Name(BSTR* Name)
{
    if (!Name)
        return E_POINTER;
    *Name = AllocBstr(L"Scripted Web Browser Control");
    return S_OK;
}
// There is no browser window of its own to report, so the result is 0 together with a failure.
HRESULT TScriptedBrowser::get_HWND(SHANDLE_PTR* pHWND)
{
    if (pHWND)
        *pHWND = 0;
    return E_FAIL;
}
HRESULT TScriptedBrowser::get_FullName(BSTR* FullName)
{
    if (FullName)
        *FullName = nullptr;
    return E_NOTIMPL;
}
HRESULT TScriptedBrowser::get_Path(BSTR* Path)
{
    if (Path)
        *Path = nullptr;
    return E_NOTIMPL;
}
HRESULT TScriptedBrowser::get_Visible(VARIANT_BOOL* pBool)
{
    if (Gone(L"get_Visible"))
        return E_FAIL;
    Record(L"get_Visible");
    if (!pBool)
        return E_POINTER;
    *pBool = BrowserVisible ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}
HRESULT TScriptedBrowser::put_Visible(VARIANT_BOOL Value)
{
    // The new value is part of the log entry, as "put_Visible(True)". Writing the property through
    // Invoke is logged in the form "put Visible(402) True" instead.
    std::wstring call = L"put_Visible(" + BoolText(Value != VARIANT_FALSE) + L")";
    if (Gone(call.c_str()))
        return E_FAIL;
    Record(call);
    BrowserVisible = Value != VARIANT_FALSE;
    return S_OK;
}
// The bars and the full-screen mode of a browser window are not imitated: reading gives fixed
// values, and writing succeeds without being stored.
HRESULT TScriptedBrowser::get_StatusBar(VARIANT_BOOL* pBool)
{
    if (pBool)
        *pBool = VARIANT_FALSE;
    return S_OK;
}
HRESULT TScriptedBrowser::put_StatusBar(VARIANT_BOOL) { return S_OK; }
HRESULT TScriptedBrowser::get_StatusText(BSTR* StatusText)
{
    if (StatusText)
        *StatusText = AllocBstr(L"");
    return S_OK;
}
HRESULT TScriptedBrowser::put_StatusText(BSTR) { return S_OK; }
HRESULT TScriptedBrowser::get_ToolBar(int* Value)
{
    if (Value)
        *Value = 0;
    return S_OK;
}
HRESULT TScriptedBrowser::put_ToolBar(int) { return S_OK; }
HRESULT TScriptedBrowser::get_MenuBar(VARIANT_BOOL* Value)
{
    if (Value)
        *Value = VARIANT_FALSE;
    return S_OK;
}
HRESULT TScriptedBrowser::put_MenuBar(VARIANT_BOOL) { return S_OK; }
HRESULT TScriptedBrowser::get_FullScreen(VARIANT_BOOL* pbFullScreen)
{
    if (pbFullScreen)
        *pbFullScreen = VARIANT_FALSE;
    return S_OK;
}
HRESULT TScriptedBrowser::put_FullScreen(VARIANT_BOOL) { return S_OK; }

// ---- IWebBrowser2 ----------------------------------------------------------------------------------------------------

HRESULT TScriptedBrowser::Navigate2(VARIANT* URL, VARIANT* Flags, VARIANT* TargetFrameName, VARIANT* PostData,
                                    VARIANT* Headers)
{
    // The address arrives as a VARIANT, possibly by reference, which Text resolves. From there on
    // the method works like Navigate.
    std::wstring url = Text(URL);
    std::wstring call = L"Navigate2(" + url + L"," + Text(Flags) + L"," + Text(TargetFrameName) + L"," +
                        Text(PostData) + L"," + Text(Headers) + L")";
    if (Gone(call.c_str()))
        return E_FAIL;
    Record(call);
    if (FAILED(FailNavigation))
        return FailNavigation;
    auto failure = ScriptedOptions().Failures.find(ScriptedNormalizedAddress(url));
    if (failure != ScriptedOptions().Failures.end())
        return failure->second;
    return StartNavigation(url, IntOf(Flags), Text(TargetFrameName), true);
}

HRESULT TScriptedBrowser::QueryStatusWB(OLECMDID, OLECMDF* pcmdf)
{
    if (pcmdf)
        *pcmdf = static_cast<OLECMDF>(0);
    return E_NOTIMPL;
}
HRESULT TScriptedBrowser::ExecWB(OLECMDID, OLECMDEXECOPT, VARIANT*, VARIANT*) { return E_NOTIMPL; }
HRESULT TScriptedBrowser::ShowBrowserBar(VARIANT*, VARIANT*, VARIANT*) { return E_NOTIMPL; }
HRESULT TScriptedBrowser::get_ReadyState(READYSTATE* plReadyState)
{
    if (!plReadyState)
        return E_POINTER;
    *plReadyState = Busy ? READYSTATE_LOADING : READYSTATE_COMPLETE;
    return S_OK;
}
// Has no test for a detached browser, so it answers on a removed frame too.
HRESULT TScriptedBrowser::get_Offline(VARIANT_BOOL* pbOffline)
{
    Record(L"get_Offline");
    if (!pbOffline)
        return E_POINTER;
    *pbOffline = Offline ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}
HRESULT TScriptedBrowser::put_Offline(VARIANT_BOOL bOffline)
{
    Record(L"put_Offline(" + BoolText(bOffline != VARIANT_FALSE) + L")");
    Offline = bOffline != VARIANT_FALSE;
    return S_OK;
}
HRESULT TScriptedBrowser::get_Silent(VARIANT_BOOL* pbSilent)
{
    if (!pbSilent)
        return E_POINTER;
    *pbSilent = Silent ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}
HRESULT TScriptedBrowser::put_Silent(VARIANT_BOOL bSilent)
{
    Record(L"put_Silent(" + BoolText(bSilent != VARIANT_FALSE) + L")");
    Silent = bSilent != VARIANT_FALSE;
    return S_OK;
}
HRESULT TScriptedBrowser::get_RegisterAsBrowser(VARIANT_BOOL* pbRegister)
{
    if (pbRegister)
        *pbRegister = VARIANT_FALSE;
    return S_OK;
}
HRESULT TScriptedBrowser::put_RegisterAsBrowser(VARIANT_BOOL) { return S_OK; }
HRESULT TScriptedBrowser::get_RegisterAsDropTarget(VARIANT_BOOL* pbRegister)
{
    if (!pbRegister)
        return E_POINTER;
    *pbRegister = DropTarget ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}
HRESULT TScriptedBrowser::put_RegisterAsDropTarget(VARIANT_BOOL bRegister)
{
    Record(L"put_RegisterAsDropTarget(" + BoolText(bRegister != VARIANT_FALSE) + L")");
    DropTarget = bRegister != VARIANT_FALSE;
    return S_OK;
}
HRESULT TScriptedBrowser::get_TheaterMode(VARIANT_BOOL* pbRegister)
{
    if (pbRegister)
        *pbRegister = VARIANT_FALSE;
    return S_OK;
}
HRESULT TScriptedBrowser::put_TheaterMode(VARIANT_BOOL) { return S_OK; }
HRESULT TScriptedBrowser::get_AddressBar(VARIANT_BOOL* Value)
{
    if (Value)
        *Value = VARIANT_FALSE;
    return S_OK;
}
HRESULT TScriptedBrowser::put_AddressBar(VARIANT_BOOL) { return S_OK; }
HRESULT TScriptedBrowser::get_Resizable(VARIANT_BOOL* Value)
{
    if (Value)
        *Value = VARIANT_FALSE;
    return S_OK;
}
HRESULT TScriptedBrowser::put_Resizable(VARIANT_BOOL) { return S_OK; }

// ---- IOleObject --------------------------------------------------------------------------------------------------------

HRESULT TScriptedBrowser::SetClientSite(IOleClientSite* pClientSite)
{
    Record(pClientSite ? L"SetClientSite(site)" : L"SetClientSite(nil)");
    // The new site gets its reference before the old one loses its own, so setting the same site
    // again cannot destroy it.
    if (pClientSite)
        pClientSite->AddRef();
    if (FClientSite)
        FClientSite->Release();
    FClientSite = pClientSite;
    if (pClientSite) {
        // The control reads the container's ambient user mode.
        IDispatch* ambient = nullptr;
        // A site without IDispatch, or one that does not know the property, leaves no entry in the
        // log and is no error.
        if (SUCCEEDED(pClientSite->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambient))) && ambient) {
            DISPPARAMS none{nullptr, nullptr, 0, 0};
            VARIANT v;
            VariantInit(&v);
            if (SUCCEEDED(ambient->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, LOCALE_USER_DEFAULT,
                                          DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr)))
                Record(L"ambient UserMode=" + Text(&v));
            VariantClear(&v);
            ambient->Release();
        }
    }
    return S_OK;
}

HRESULT TScriptedBrowser::GetClientSite(IOleClientSite** ppClientSite)
{
    if (!ppClientSite)
        return E_POINTER;
    *ppClientSite = FClientSite;
    if (FClientSite)
        FClientSite->AddRef();
    return S_OK;
}

HRESULT TScriptedBrowser::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

HRESULT TScriptedBrowser::Close(DWORD)
{
    Record(L"Close");
    // Done first, while the site is still known, so the container gets its notice of deactivation.
    InPlaceDeactivate();
    // From now on Step refuses to run, and navigations still in progress give up at their next
    // check.
    FClosed = true;
    std::deque<TStep> queue;
    // Waiting steps are thrown away with their references. Swapping them out first keeps the queue
    // whole while the releases run.
    queue.swap(Top()->FQueue);
    for (TStep& s : queue)
        s.Target->Release();
    return S_OK;
}

HRESULT TScriptedBrowser::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }

HRESULT TScriptedBrowser::GetMoniker(DWORD, DWORD, IMoniker** ppmk)
{
    if (ppmk)
        *ppmk = nullptr;
    return E_NOTIMPL;
}

HRESULT TScriptedBrowser::InitFromData(IDataObject*, WINBOOL, DWORD) { return E_NOTIMPL; }

HRESULT TScriptedBrowser::GetClipboardData(DWORD, IDataObject** ppDataObject)
{
    if (ppDataObject)
        *ppDataObject = nullptr;
    return E_NOTIMPL;
}

HRESULT TScriptedBrowser::DoVerb(LONG iVerb, LPMSG, IOleClientSite* pActiveSite, LONG, HWND, LPCRECT lprcPosRect)
{
    Record(L"DoVerb(" + std::to_wstring(iVerb) + L")");
    // Frames are never activated in place; only the top browser has a window in its container.
    if (FDetached || FTop)
        return E_FAIL;
    if (iVerb == OLEIVERB_HIDE) {
        if (FWindow)
            ShowWindow(FWindow, SW_HIDE);
        return S_OK;
    }
    if (iVerb != OLEIVERB_INPLACEACTIVATE && iVerb != OLEIVERB_SHOW && iVerb != OLEIVERB_UIACTIVATE &&
        iVerb != OLEIVERB_PRIMARY)
        return OLEOBJ_S_INVALIDVERB;
    // Runs on the first activation only. Later verbs find the site already set and just go on to
    // the UI activation.
    if (!FInPlaceSite) {
        // The site given with the call goes before the stored one; without either the control has
        // nowhere to appear.
        IOleClientSite* site = pActiveSite ? pActiveSite : FClientSite;
        if (!site)
            return E_INVALIDARG;
        IOleInPlaceSite* ips = nullptr;
        if (FAILED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&ips))) || !ips)
            return E_NOINTERFACE;
        // Anything but S_OK is a refusal, S_FALSE included, which a test for success would let
        // through.
        if (ips->CanInPlaceActivate() != S_OK) {
            ips->Release();
            return E_FAIL;
        }
        ips->OnInPlaceActivate();
        HWND parent = nullptr;
        ips->GetWindow(&parent);
        IOleInPlaceFrame* frame = nullptr;
        IOleInPlaceUIWindow* doc = nullptr;
        RECT pos{0, 0, 0, 0}, clip{0, 0, 0, 0};
        OLEINPLACEFRAMEINFO info{};
        info.cb = sizeof(info);
        // The context yields the position, and references to frame and document windows, which are
        // not needed here and go back at once.
        if (SUCCEEDED(ips->GetWindowContext(&frame, &doc, &pos, &clip, &info)))
            Record(L"GetWindowContext");
        if (frame)
            frame->Release();
        if (doc)
            doc->Release();
        // A rectangle given by the caller replaces the one from the context.
        if (lprcPosRect)
            pos = *lprcPosRect;
        FWindow = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, pos.left, pos.top, pos.right - pos.left,
                                  pos.bottom - pos.top, parent, nullptr, reinterpret_cast<HINSTANCE>(&__ImageBase),
                                  nullptr);
        // Keeps the reference from QueryInterface; InPlaceDeactivate or the destructor gives it
        // back. A set site also marks the control as active.
        FInPlaceSite = ips;
    }
    if (iVerb == OLEIVERB_UIACTIVATE)
        FInPlaceSite->OnUIActivate();
    return S_OK;
}

HRESULT TScriptedBrowser::EnumVerbs(IEnumOLEVERB** ppEnumOleVerb)
{
    if (ppEnumOleVerb)
        *ppEnumOleVerb = nullptr;
    return E_NOTIMPL;
}

HRESULT TScriptedBrowser::Update() { return S_OK; }

HRESULT TScriptedBrowser::IsUpToDate() { return S_OK; }

HRESULT TScriptedBrowser::GetUserClassID(CLSID* pClsid)
{
    if (!pClsid)
        return E_POINTER;
    *pClsid = FKind == TBrowserKind::IE4 ? ClassIE4 : ClassIE3;
    return S_OK;
}

HRESULT TScriptedBrowser::GetUserType(DWORD, LPOLESTR* pszUserType)
{
    if (pszUserType)
        *pszUserType = nullptr;
    return E_NOTIMPL;
}

HRESULT TScriptedBrowser::SetExtent(DWORD, SIZEL*) { return S_OK; }

HRESULT TScriptedBrowser::GetExtent(DWORD, SIZEL* psizel)
{
    if (psizel)
        *psizel = SIZEL{0, 0};
    // Extents are accepted and not stored, so this reports 0 by 0 whatever was set.
    return S_OK;
}

HRESULT TScriptedBrowser::Advise(IAdviseSink*, DWORD* pdwConnection)
{
    if (pdwConnection)
        *pdwConnection = 0;
    return E_NOTIMPL;
}

HRESULT TScriptedBrowser::Unadvise(DWORD) { return E_NOTIMPL; }

HRESULT TScriptedBrowser::EnumAdvise(IEnumSTATDATA** ppenumAdvise)
{
    if (ppenumAdvise)
        *ppenumAdvise = nullptr;
    return E_NOTIMPL;
}

HRESULT TScriptedBrowser::GetMiscStatus(DWORD, DWORD* pdwStatus)
{
    if (!pdwStatus)
        return E_POINTER;
    *pdwStatus = OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT |
                 OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE;
    return S_OK;
}

HRESULT TScriptedBrowser::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// ---- IOleInPlaceObject ----------------------------------------------------------------------------------------------------

HRESULT TScriptedBrowser::GetWindow(HWND* phwnd)
{
    if (!phwnd)
        return E_POINTER;
    *phwnd = FWindow;
    // Fails until DoVerb has created the window, and again after InPlaceDeactivate.
    return FWindow ? S_OK : E_FAIL;
}

HRESULT TScriptedBrowser::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

HRESULT TScriptedBrowser::InPlaceDeactivate()
{
    // Nothing to do and nothing to log when the control is not active, so Close can call this at
    // any time.
    if (!FInPlaceSite)
        return S_OK;
    Record(L"InPlaceDeactivate");
    if (FWindow) {
        DestroyWindow(FWindow);
        FWindow = nullptr;
    }
    IOleInPlaceSite* site = FInPlaceSite;
    // Cleared before the site is told, so a call that comes back from there finds the control
    // inactive and does not notify twice.
    FInPlaceSite = nullptr;
    site->OnInPlaceDeactivate();
    site->Release();
    return S_OK;
}

HRESULT TScriptedBrowser::UIDeactivate() { return S_OK; }

HRESULT TScriptedBrowser::SetObjectRects(LPCRECT lprcPosRect, LPCRECT)
{
    if (!lprcPosRect)
        return E_POINTER;
    // Only the size is logged, as "SetObjectRects(300x200)": right minus left and bottom minus
    // top. It is recorded even when no window exists yet.
    Record(L"SetObjectRects(" + std::to_wstring(lprcPosRect->right - lprcPosRect->left) + L"x" +
           std::to_wstring(lprcPosRect->bottom - lprcPosRect->top) + L")");
    if (FWindow)
        MoveWindow(FWindow, lprcPosRect->left, lprcPosRect->top, lprcPosRect->right - lprcPosRect->left,
                   lprcPosRect->bottom - lprcPosRect->top, TRUE);
    return S_OK;
}

HRESULT TScriptedBrowser::ReactivateAndUndo() { return E_NOTIMPL; }

// ---- IConnectionPointContainer, IProvideClassInfo ---------------------------------------------------------------------------

HRESULT TScriptedBrowser::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (ppEnum)
        *ppEnum = nullptr;
    return E_NOTIMPL;
}

HRESULT TScriptedBrowser::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP)
        return E_POINTER;
    *ppCP = nullptr;
    // Offers exactly the event interface of the flavour; a frame has no connection point at all.
    // An IE3 browser thus refuses the IE4 events, as a client that tries both will notice.
    if (!FPoint || !IsEqualIID(riid, EventIID()))
        return CONNECT_E_NOCONNECTION;
    *ppCP = FPoint;
    FPoint->AddRef();
    return S_OK;
}

HRESULT TScriptedBrowser::GetClassInfo(ITypeInfo** ppTI)
{
    if (ppTI)
        *ppTI = nullptr;
    return E_NOTIMPL;
}
