/*
 * Hosts an ActiveX control inside a window and moves values between C++ and COM automation.
 * TOleControl creates the control and drives it, the control calls back through TOleControlSite,
 * and its events travel through TOleEventSink to the virtual InvokeEvent. Site and sink are
 * reference counted and hold an uncounted FControl pointer back to the host; it is set to null
 * before the host drops its own reference, so late callbacks find nothing to act on. Order
 * matters: the OLE object must exist before the window can activate it, and teardown silences
 * events, deactivates, closes the object and drops the site last. The free functions read and
 * write properties and event arguments for host and subclasses alike.
 */
#include "classlib/OleCtrls.h"
#include "classlib/Forms.h"
#include "classlib/InterfacedObject.h"
#include "classlib/SysUtils.h"

#include <olectl.h>

V_CLASS_IMPL(TOleControl, TWinControl)

// ---- Dispatch helpers -----------------------------------------------------------------

namespace {

// Funnels property reads and writes through one Invoke call. A null Obj gives E_NOINTERFACE, which
// the callers turn into an exception through OleCheck, so a control without IDispatch fails in an
// orderly way.
HRESULT InvokeProperty(IDispatch* Obj, DISPID DispID, WORD Flags, DISPPARAMS& Params, VARIANT* Result)
{
    if (!Obj)
        return E_NOINTERFACE;
    // Zeroed so that the three frees below are valid even when the callee fills in nothing;
    // SysFreeString accepts null. The strings belong to the caller of Invoke and would leak if
    // they were not freed here.
    EXCEPINFO info{};
    UINT argErr = 0;
    HRESULT hr = Obj->Invoke(DispID, IID_NULL, LOCALE_USER_DEFAULT, Flags, &Params, Result, &info, &argErr);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    // DISP_E_EXCEPTION says only that the callee raised something, while scode holds the actual
    // error. When scode is 0 the general code is kept, so the failure is not turned into success.
    if (hr == DISP_E_EXCEPTION && info.scode != 0)
        hr = info.scode;
    return hr;
}

// A VARIANT that clears itself.
struct TVariant {
    // Owned by this wrapper: whatever string or object reference it holds is released at scope
    // exit, also when OleCheck throws. Copying is disabled because two bitwise copies would
    // release the same content twice.
    VARIANT V;
    TVariant() { VariantInit(&V); }
    ~TVariant() { VariantClear(&V); }
    TVariant(const TVariant&) = delete;
    TVariant& operator=(const TVariant&) = delete;
};

} // namespace

// Value must be an initialised variant, because its old content is released before the call. On
// failure the exception leaves the caller with the variant to clear.
void OleGetProperty(IDispatch* Obj, DISPID DispID, VARIANT& Value)
{
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VariantClear(&Value);
    OleCheck(InvokeProperty(Obj, DispID, DISPATCH_PROPERTYGET, none, &Value));
}

// Passes the value as a single argument. A property put needs that argument to be named
// DISPID_PROPERTYPUT, hence one argument and one named argument in params.
void OleSetProperty(IDispatch* Obj, DISPID DispID, const VARIANT& Value)
{
    // A shallow copy, needed because DISPPARAMS takes a non-const pointer. It shares any string or
    // object with Value and is deliberately not cleared here; the caller stays the owner.
    VARIANT arg = Value; // read only by the callee
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&arg, &named, 1, 1};
    OleCheck(InvokeProperty(Obj, DispID, DISPATCH_PROPERTYPUT, params, nullptr));
}

// Converts whatever type the property has, so an integer 5 reads as true and 0 as false. A type
// that cannot become a boolean raises.
bool OleGetBoolProperty(IDispatch* Obj, DISPID DispID)
{
    TVariant v;
    OleGetProperty(Obj, DispID, v.V);
    OleCheck(VariantChangeType(&v.V, &v.V, 0, VT_BOOL));
    // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
    return v.V.boolVal != VARIANT_FALSE;
}

void OleSetBoolProperty(IDispatch* Obj, DISPID DispID, bool Value)
{
    // A boolean variant owns no memory, so there is nothing to clear if the put throws.
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = Value ? VARIANT_TRUE : VARIANT_FALSE;
    OleSetProperty(Obj, DispID, v);
}

// Returns the property as text, converting other types: an integer 42 becomes "42". A value
// without a text form raises, unlike in OleVariantText, which returns an empty string for it.
std::wstring OleGetStringProperty(IDispatch* Obj, DISPID DispID)
{
    TVariant v;
    OleGetProperty(Obj, DispID, v.V);
    // Handled before the conversion because VariantChangeType rejects VT_NULL; an unset property
    // should read as empty text and not raise.
    if (v.V.vt == VT_EMPTY || v.V.vt == VT_NULL)
        return L"";
    OleCheck(VariantChangeType(&v.V, &v.V, 0, VT_BSTR));
    // The length comes from the BSTR itself, so embedded null characters survive. A null BSTR is a
    // valid empty string and must not reach the constructor.
    return v.V.bstrVal ? std::wstring(v.V.bstrVal, SysStringLen(v.V.bstrVal)) : std::wstring();
}

// A failing property get raises, but a value that is no object, or an object without IDispatch,
// gives null. The caller must release a non-null result.
IDispatch* OleGetDispatchProperty(IDispatch* Obj, DISPID DispID)
{
    TVariant v;
    OleGetProperty(Obj, DispID, v.V);
    // pdispVal and punkVal share the same union storage and IDispatch derives from IUnknown, so
    // one null test and one QueryInterface serve both types.
    if ((v.V.vt != VT_DISPATCH && v.V.vt != VT_UNKNOWN) || !v.V.punkVal)
        return nullptr;
    IDispatch* disp = nullptr;
    // QueryInterface adds a reference for the caller. The one held by the variant is released when
    // v goes out of scope, so the result outlives it.
    if (FAILED(v.V.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp))))
        return nullptr;
    return disp;
}

IOleCommandTarget* OleGetCommandTarget(IDispatch* Obj, DISPID DispID)
{
    IDispatch* doc = OleGetDispatchProperty(Obj, DispID);
    if (!doc)
        return nullptr;
    IOleCommandTarget* target = nullptr;
    if (FAILED(doc->QueryInterface(IID_IOleCommandTarget, reinterpret_cast<void**>(&target))))
        target = nullptr;
    // The target holds its own reference, so the intermediate object can go on both the success
    // and the failure path.
    doc->Release();
    return target;
}

// Turns a variant into text without raising on a failed conversion. Plain and by-reference strings
// are copied directly; other types go through a temporary variant, which leaves the caller's
// variant unchanged.
std::wstring OleVariantText(const VARIANT* V)
{
    if (!V)
        return L"";
    const VARIANT* v = V;
    // One level is followed, as in EventArg. The inner pointer may be null, which is why v is
    // tested again below.
    if (v->vt == (VT_BYREF | VT_VARIANT))
        v = v->pvarVal;
    // VT_ERROR is how automation marks an omitted optional argument; it has no text worth showing.
    if (!v || v->vt == VT_EMPTY || v->vt == VT_NULL || v->vt == VT_ERROR)
        return L"";
    if (v->vt == VT_BSTR)
        return v->bstrVal ? std::wstring(v->bstrVal, SysStringLen(v->bstrVal)) : std::wstring();
    // Two pointers can be null here: the address of the string variable and the string stored in
    // it.
    if (v->vt == (VT_BYREF | VT_BSTR))
        return v->pbstrVal && *v->pbstrVal ? std::wstring(*v->pbstrVal, SysStringLen(*v->pbstrVal)) : std::wstring();
    TVariant t;
    // The const_cast is acceptable because the source is only read; the result goes into t, which
    // frees it.
    if (FAILED(VariantChangeType(&t.V, const_cast<VARIANT*>(v), 0, VT_BSTR)) || t.V.vt != VT_BSTR || !t.V.bstrVal)
        return L"";
    return std::wstring(t.V.bstrVal, SysStringLen(t.V.bstrVal));
}

// ---- Event parameters -----------------------------------------------------------------------

VARIANT* EventArg(DISPPARAMS& Params, int Index)
{
    // Index is checked for being negative before the cast to UINT, which would turn -1 into a huge
    // number. With cArgs 0 every index is rejected, so the subtraction below cannot wrap.
    if (Index < 0 || !Params.rgvarg || static_cast<UINT>(Index) >= Params.cArgs)
        return nullptr;
    VARIANT* v = &Params.rgvarg[Params.cArgs - 1 - static_cast<UINT>(Index)];
    // pvarVal may itself be null, so callers have to test the result even when the index is in
    // range.
    if (v->vt == (VT_BYREF | VT_VARIANT))
        v = v->pvarVal;
    return v;
}

std::wstring EventArgText(DISPPARAMS& Params, int Index) { return OleVariantText(EventArg(Params, Index)); }

// A missing argument and one that does not convert both give 0, so the result cannot tell them
// from a real 0.
int EventArgInt(DISPPARAMS& Params, int Index)
{
    VARIANT* v = EventArg(Params, Index);
    if (!v)
        return 0;
    TVariant t;
    if (FAILED(VariantChangeType(&t.V, v, 0, VT_I4)))
        return 0;
    return t.V.lVal;
}

// A missing or unconvertible argument reads as false.
bool EventArgBool(DISPPARAMS& Params, int Index)
{
    VARIANT* v = EventArg(Params, Index);
    if (!v)
        return false;
    // Reads the caller's flag directly, for example a Cancel argument that an earlier handler may
    // already have set through SetEventArgBool.
    if (v->vt == (VT_BYREF | VT_BOOL))
        return v->pboolVal && *v->pboolVal != VARIANT_FALSE;
    TVariant t;
    if (FAILED(VariantChangeType(&t.V, v, 0, VT_BOOL)))
        return false;
    return t.V.boolVal != VARIANT_FALSE;
}

// The pointer is borrowed from the event: a handler that keeps it beyond the call must add its own
// reference. An argument typed VT_UNKNOWN gives null, as no interface is queried here.
IDispatch* EventArgDispatch(DISPPARAMS& Params, int Index)
{
    VARIANT* v = EventArg(Params, Index);
    if (!v)
        return nullptr;
    if (v->vt == VT_DISPATCH)
        return v->pdispVal;
    if (v->vt == (VT_BYREF | VT_DISPATCH))
        return v->ppdispVal ? *v->ppdispVal : nullptr;
    return nullptr;
}

// Lets a handler answer the control, for example by cancelling an action. Arguments of other types
// are left untouched.
void SetEventArgBool(DISPPARAMS& Params, int Index, bool Value)
{
    VARIANT* v = EventArg(Params, Index);
    if (!v)
        return;
    if (v->vt == (VT_BYREF | VT_BOOL)) {
        if (v->pboolVal)
            *v->pboolVal = Value ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (v->vt == VT_BOOL) {
        // Held in a variant passed by reference (by value it only changes the copy).
        v->boolVal = Value ? VARIANT_TRUE : VARIANT_FALSE;
    }
}

// Does nothing unless the argument is a reference to an IDispatch pointer. A null Obj clears the
// receiver's pointer.
void SetEventArgDispatch(DISPPARAMS& Params, int Index, IDispatch* Obj)
{
    VARIANT* v = EventArg(Params, Index);
    if (!v || v->vt != (VT_BYREF | VT_DISPATCH) || !v->ppdispVal)
        return;
    // The new reference is taken before the old one is released. If both are the same object with
    // a count of 1, it goes to 2 and back to 1; the other order would destroy it while it is being
    // stored.
    if (Obj)
        Obj->AddRef();
    // The new pointer is in place before the old object is released, so code that runs during its
    // destruction does not meet a dangling pointer.
    IDispatch* old = *v->ppdispVal;
    *v->ppdispVal = Obj;
    if (old)
        old->Release();
}

// ---- The site ----------------------------------------------------------------------------------

// The client site of one control: counted; FControl is cleared when the control
// object goes, after which the site answers with failures or neutral values.
class TOleControlSite : public TInterfacedObject {
public:
    // The five interface parts reach the shared state through FOwner, so it must be set before any
    // of them is handed out.
    explicit TOleControlSite(TOleControl* Control) : FControl(Control)
    {
        FClientSite.FOwner = this;
        FInPlaceSite.FOwner = this;
        FInPlaceFrame.FOwner = this;
        FControlSite.FOwner = this;
        FAmbient.FOwner = this;
    }

    // Uncounted, and cleared by DestroyControl. Methods that touch the host test it first,
    // directly or through Window().
    TOleControl* FControl;

    // Reports the host window only if it already exists. HandleAllocated is asked first, so a
    // query from the control does not cause a window to be created.
    HWND Window() const { return FControl && FControl->HandleAllocated() ? FControl->FHandle : nullptr; }

    // Maps an interface id to the part that implements it and returns it counted. IUnknown gives
    // the client site part each time, since COM compares IUnknown pointers to decide whether two
    // interfaces belong to one object.
    HRESULT ObjQueryInterface(REFIID IID, void** Obj) override
    {
        if (!Obj)
            return E_POINTER;
        // IOleWindow is the base of both the in-place site and the frame. It is answered by the
        // site part, so GetWindow through it returns the host window and not the top-level one.
        IUnknown* part = nullptr;
        if (IsEqualIID(IID, IID_IUnknown) || IsEqualIID(IID, IID_IOleClientSite))
            part = &FClientSite;
        else if (IsEqualIID(IID, IID_IOleWindow) || IsEqualIID(IID, IID_IOleInPlaceSite))
            part = &FInPlaceSite;
        else if (IsEqualIID(IID, IID_IOleInPlaceFrame) || IsEqualIID(IID, IID_IOleInPlaceUIWindow))
            part = &FInPlaceFrame;
        else if (IsEqualIID(IID, IID_IOleControlSite))
            part = &FControlSite;
        else if (IsEqualIID(IID, IID_IDispatch))
            part = &FAmbient;
        if (!part) {
            *Obj = nullptr;
            return E_NOINTERFACE;
        }
        part->AddRef();
        *Obj = part;
        return S_OK;
    }

    // Returned without adding a reference; the receiver takes its own if it keeps the pointer.
    IOleClientSite* ClientSite() { return &FClientSite; }

    class TClientSite : public TIntfPart<IOleClientSite, TOleControlSite> {
    public:
        HRESULT STDMETHODCALLTYPE SaveObject() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** ppmk) override
        {
            if (ppmk)
                *ppmk = nullptr;
            return E_NOTIMPL;
        }
        // No container is offered. The out pointer is nulled because COM callers may rely on that
        // after a failure.
        HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** ppContainer) override
        {
            if (ppContainer)
                *ppContainer = nullptr;
            return E_NOINTERFACE;
        }
        HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
    };

    class TInPlaceSite : public TIntfPart<IOleInPlaceSite, TOleControlSite> {
    public:
        HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override
        {
            if (!phwnd)
                return E_POINTER;
            *phwnd = FOwner->Window();
            return *phwnd ? S_OK : E_FAIL;
        }
        HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
        // S_FALSE refuses activation while the host has no window to give the control as its
        // parent.
        HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return FOwner->Window() ? S_OK : S_FALSE; }
        HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
        // Tells an activating control which frame it has and where to draw. Position and clip are
        // both the host's whole client area, so a 300 by 200 area gives 0, 0, 300, 200; without a
        // window they are all zero.
        HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc,
                                                   LPRECT lprcPosRect, LPRECT lprcClipRect,
                                                   LPOLEINPLACEFRAMEINFO lpFrameInfo) override
        {
            if (ppFrame) {
                *ppFrame = &FOwner->FInPlaceFrame;
                // The frame pointer goes out through an out parameter, so the control owns this
                // reference and releases it.
                FOwner->FInPlaceFrame.AddRef();
            }
            // A null document window tells the control that document and frame are the same
            // window.
            if (ppDoc)
                *ppDoc = nullptr;
            RECT r{0, 0, 0, 0};
            if (HWND w = FOwner->Window())
                GetClientRect(w, &r);
            if (lprcPosRect)
                *lprcPosRect = r;
            if (lprcClipRect)
                *lprcClipRect = r;
            if (lpFrameInfo) {
                lpFrameInfo->cb = sizeof(OLEINPLACEFRAMEINFO);
                lpFrameInfo->fMDIApp = FALSE;
                HWND w = FOwner->Window();
                // The frame is the top-level window above the host, matching what
                // TInPlaceFrame::GetWindow reports.
                lpFrameInfo->hwndFrame = w ? GetAncestor(w, GA_ROOT) : nullptr;
                // No accelerator table is offered, so the count must be zero as well.
                lpFrameInfo->haccel = nullptr;
                lpFrameInfo->cAccelEntries = 0;
            }
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override
        {
            // The control follows this control's client area, whatever it asks for.
            if (FOwner->FControl)
                FOwner->FControl->UpdateObjectRects();
            return S_OK;
        }
    };

    class TInPlaceFrame : public TIntfPart<IOleInPlaceFrame, TOleControlSite> {
    public:
        HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override
        {
            if (!phwnd)
                return E_POINTER;
            HWND w = FOwner->Window();
            *phwnd = w ? GetAncestor(w, GA_ROOT) : nullptr;
            return *phwnd ? S_OK : E_FAIL;
        }
        HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
        // Refuses room for toolbars on the frame; the control has to manage inside its own
        // rectangle.
        HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
        HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
        HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS lpMenuWidths) override
        {
            // Zero widths say that the host contributes no menus to a merged menu bar.
            if (lpMenuWidths)
                for (LONG& w : lpMenuWidths->width)
                    w = 0;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
        // S_FALSE means that the keystroke was not used here, so the control goes on handling it.
        HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }
    };

    class TControlSite : public TIntfPart<IOleControlSite, TOleControlSite> {
    public:
        HRESULT STDMETHODCALLTYPE OnControlInfoChanged() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE LockInPlaceActive(BOOL) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE GetExtendedControl(IDispatch** ppDisp) override
        {
            if (ppDisp)
                *ppDisp = nullptr;
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE TransformCoords(POINTL*, POINTF*, DWORD) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*, DWORD) override { return S_FALSE; }
        HRESULT STDMETHODCALLTYPE OnFocus(BOOL) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE ShowPropertyFrame() override { return E_NOTIMPL; }
    };

    // The ambient properties.
    class TAmbient : public TIntfPart<IDispatch, TOleControlSite> {
    public:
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
            return E_NOTIMPL;
        }
        // Answers ambient property reads from a fixed table plus a few live system values. An id
        // outside the table gives DISP_E_MEMBERNOTFOUND, which leaves the control to its own
        // default.
        HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS*,
                                         VARIANT* pVarResult, EXCEPINFO*, UINT*) override
        {
            // A bit test and not a comparison, because callers often combine the property-get and
            // method flags.
            if (!(wFlags & DISPATCH_PROPERTYGET))
                return DISP_E_MEMBERNOTFOUND;
            VARIANT v;
            VariantInit(&v);
            auto boolean = [&v](bool b) {
                v.vt = VT_BOOL;
                v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
            };
            switch (dispIdMember) {
            case DISPID_AMBIENT_USERMODE:
            case DISPID_AMBIENT_AUTOCLIP:
            case DISPID_AMBIENT_SUPPORTSMNEMONICS:
                boolean(true);
                break;
            case DISPID_AMBIENT_UIDEAD:
            case DISPID_AMBIENT_SHOWHATCHING:
            case DISPID_AMBIENT_SHOWGRABHANDLES:
            case DISPID_AMBIENT_MESSAGEREFLECT:
            case DISPID_AMBIENT_DISPLAYASDEFAULT:
                boolean(false);
                break;
            case DISPID_AMBIENT_LOCALEID:
                v.vt = VT_I4;
                v.lVal = static_cast<LONG>(GetUserDefaultLCID());
                break;
            // Both colours are read at the time of the call, so a control that asks again after a
            // system colour change gets the new values.
            case DISPID_AMBIENT_BACKCOLOR:
                v.vt = VT_I4;
                v.lVal = static_cast<LONG>(GetSysColor(COLOR_WINDOW));
                break;
            case DISPID_AMBIENT_FORECOLOR:
                v.vt = VT_I4;
                v.lVal = static_cast<LONG>(GetSysColor(COLOR_WINDOWTEXT));
                break;
            case DISPID_AMBIENT_DISPLAYNAME: {
                // After the host is gone the name is simply empty.
                std::wstring name = FOwner->FControl ? FOwner->FControl->Name() : std::wstring();
                v.vt = VT_BSTR;
                v.bstrVal = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
                break;
            }
            default:
                return DISP_E_MEMBERNOTFOUND;
            }
            // Ownership of v passes to the caller by plain assignment, so it must not be cleared
            // in that case. Without a receiver it is cleared here, which frees the display name
            // string.
            if (pVarResult)
                *pVarResult = v;
            else
                VariantClear(&v);
            return S_OK;
        }
    };

    TClientSite FClientSite;
    TInPlaceSite FInPlaceSite;
    TInPlaceFrame FInPlaceFrame;
    TControlSite FControlSite;
    TAmbient FAmbient;
};

// ---- The event sink --------------------------------------------------------------------------------

class TOleEventSink : public TInterfacedObject {
public:
    // EventIID is copied, so the sink can still answer QueryInterface if a control holds it longer
    // than the host lives.
    TOleEventSink(TOleControl* Control, const IID& EventIID) : FControl(Control), FEventIID(EventIID)
    {
        FDispatch.FOwner = this;
    }

    TOleControl* FControl;
    IID FEventIID;

    HRESULT ObjQueryInterface(REFIID IID, void** Obj) override
    {
        if (!Obj)
            return E_POINTER;
        // Asking for the event interface gives the same IDispatch, since events are delivered
        // through Invoke. Connection points commonly query the sink for their own interface id
        // during Advise and refuse it without this answer.
        if (IsEqualIID(IID, IID_IUnknown) || IsEqualIID(IID, IID_IDispatch) || IsEqualIID(IID, FEventIID)) {
            FDispatch.AddRef();
            *Obj = static_cast<IDispatch*>(&FDispatch);
            return S_OK;
        }
        *Obj = nullptr;
        return E_NOINTERFACE;
    }

    IDispatch* Dispatch() { return &FDispatch; }

    class TSinkDispatch : public TIntfPart<IDispatch, TOleEventSink> {
    public:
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
            return E_NOTIMPL;
        }
        // Carries one event from the control to the host's InvokeEvent. Parameters are passed on
        // by reference, so whatever a handler writes to by-reference arguments reaches the
        // control.
        HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS* pDispParams,
                                         VARIANT* pVarResult, EXCEPINFO*, UINT*) override
        {
            // The result starts out empty and stays so; handlers answer through by-reference
            // arguments instead.
            if (pVarResult)
                VariantInit(pVarResult);
            TOleControl* control = FOwner->FControl;
            // After DisconnectEvents a late event is reported as handled, so the control sees no
            // error.
            if (!control)
                return S_OK;
            // Stands in when the control passes no parameter block; InvokeEvent takes a reference
            // and EventArg then finds zero arguments.
            DISPPARAMS none{nullptr, nullptr, 0, 0};
            // The sink stays alive for the call even when a handler frees the control.
            FOwner->ObjAddRef();
            HRESULT hr = S_OK;
            // C++ exceptions must not cross a COM boundary. Catching here also guarantees that the
            // ObjRelease below balances the ObjAddRef.
            try {
                control->InvokeEvent(dispIdMember, pDispParams ? *pDispParams : none);
            } catch (...) {
                ApplicationHandleException(control);
                hr = DISP_E_EXCEPTION;
            }
            FOwner->ObjRelease();
            return hr;
        }
    };

    TSinkDispatch FDispatch;
};

// ---- TOleControl -----------------------------------------------------------------------------------

void TOleControl::Create(TComponent* AOwner)
{
    TWinControl::Create(AOwner);
    InitControlData();
    if (!FControlData)
        throw EOleSysError(L"Control data missing", E_UNEXPECTED);
    CreateInstance();
}

// The subclass part is already gone, and after this body virtual calls no longer reach
// TOleControl. A later WM_DESTROY would therefore miss the WndProc below, so the OLE references
// are dropped here.
TOleControl::~TOleControl()
{
    try {
        DestroyControl();
    } catch (...) {
        // A control that fails while it is taken down is dropped as it stands.
    }
}

// Builds the site, the OLE object, its initial state and its event connection in that order. Any
// step may throw midway; what was stored in the fields until then is released by DestroyControl,
// which tests each one.
void TOleControl::CreateInstance()
{
    FSite = new TOleControlSite(this);
    FSite->ObjAddRef();
    HRESULT hr = CoCreateInstance(FControlData->ClassID, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                  IID_IOleObject, reinterpret_cast<void**>(&FOleObject));
    if (FAILED(hr) || !FOleObject) {
        FOleObject = nullptr;
        // A success code with a null object is treated as a missing interface, since OleCheck
        // would let the success code pass.
        OleCheck(FAILED(hr) ? hr : E_NOINTERFACE);
    }
    // With no status the flag test below is false, and the site is set after InitNew.
    if (FAILED(FOleObject->GetMiscStatus(DVASPECT_CONTENT, &FMiscStatus)))
        FMiscStatus = 0;
    // Controls with this flag read ambient properties while they initialise, so they need the site
    // before InitNew. The others get it afterwards; the two opposite tests make sure that it is
    // set exactly once.
    if (FMiscStatus & OLEMISC_SETCLIENTSITEFIRST)
        OleCheck(FOleObject->SetClientSite(FSite->ClientSite()));
    IPersistStreamInit* persist = nullptr;
    if (SUCCEEDED(FOleObject->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist))) &&
        persist) {
        hr = persist->InitNew();
        persist->Release();
        // Controls that keep no state answer E_NOTIMPL; that is not a failure.
        if (FAILED(hr) && hr != E_NOTIMPL)
            OleCheck(hr);
    }
    if (!(FMiscStatus & OLEMISC_SETCLIENTSITEFIRST))
        OleCheck(FOleObject->SetClientSite(FSite->ClientSite()));
    // A control without IDispatch is still hosted; reading or writing its properties then raises
    // E_NOINTERFACE through InvokeProperty.
    if (FAILED(FOleObject->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&FControlDispatch))))
        FControlDispatch = nullptr;
    // Connected before InitControlInterface, so events that the control fires while a subclass
    // sets it up already reach InvokeEvent. Events fired during InitNew come too early and are not
    // delivered.
    ConnectEvents();
    InitControlInterface(FOleObject);
}

// Hooks the sink to the control's outgoing interface. Failure at any step is not raised: the
// control works on without events, and EventsConnected returns false.
void TOleControl::ConnectEvents()
{
    IConnectionPointContainer* cpc = nullptr;
    if (FAILED(FOleObject->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc))) || !cpc)
        return; // a control without events
    HRESULT hr = cpc->FindConnectionPoint(FControlData->EventIID, &FEventPoint);
    cpc->Release();
    if (FAILED(hr) || !FEventPoint) {
        FEventPoint = nullptr;
        return;
    }
    FSink = new TOleEventSink(this, FControlData->EventIID);
    FSink->ObjAddRef();
    DWORD cookie = 0;
    // A cookie of 0 counts as failure because FEventCookie uses 0 for "not connected". The sink is
    // detached from the host before its release, in case the control kept a reference to it.
    if (FAILED(FEventPoint->Advise(FSink->Dispatch(), &cookie)) || cookie == 0) {
        FEventPoint->Release();
        FEventPoint = nullptr;
        FSink->FControl = nullptr;
        FSink->ObjRelease();
        FSink = nullptr;
        return;
    }
    FEventCookie = cookie;
}

// Can be called repeatedly; a second call finds null fields and does nothing.
void TOleControl::DisconnectEvents()
{
    if (FSink)
        FSink->FControl = nullptr; // nothing more is delivered, whatever Unadvise answers
    if (FEventPoint) {
        // Unadvise comes before the sink is released, so the control gives up its reference while
        // the host still holds one.
        if (FEventCookie)
            FEventPoint->Unadvise(FEventCookie);
        FEventPoint->Release();
        FEventPoint = nullptr;
    }
    FEventCookie = 0;
    if (FSink) {
        FSink->ObjRelease();
        FSink = nullptr;
    }
}

// Takes the control down in reverse order of its creation and can run on a half-created or already
// destroyed one. Events stop first so that closing does not call into a host that is going away.
void TOleControl::DestroyControl()
{
    DisconnectEvents();
    InPlaceDeactivate();
    if (FControlDispatch) {
        FControlDispatch->Release();
        FControlDispatch = nullptr;
    }
    if (FOleObject) {
        IOleObject* obj = FOleObject;
        // The field is cleared before Close, because closing can send messages back here.
        // WM_SETFOCUS and InPlaceActivate test FOleObject and then leave the closing object alone.
        FOleObject = nullptr;
        obj->Close(OLECLOSE_NOSAVE);
        // Makes the control drop its reference to the site, which breaks the cycle between the
        // two.
        obj->SetClientSite(nullptr);
        obj->Release();
    }
    // Last, because Close and SetClientSite can still call the site. If the control keeps a
    // reference, the site lives on with FControl null.
    if (FSite) {
        FSite->FControl = nullptr;
        FSite->ObjRelease();
        FSite = nullptr;
    }
}

void TOleControl::InitControlInterface(IUnknown*) {}

void TOleControl::InvokeEvent(DISPID, DISPPARAMS&) {}

// Not counted, and null before creation and after DestroyControl.
IOleClientSite* TOleControl::ClientSite() const { return FSite ? FSite->ClientSite() : nullptr; }

HWND TOleControl::ControlWindow() const
{
    HWND w = nullptr;
    if (!FInPlaceObject || FAILED(FInPlaceObject->GetWindow(&w)))
        return nullptr;
    return w;
}

void TOleControl::SetVisible(bool Value)
{
    // The control lives in a child window; without a parent there is none to make.
    if (!FParent && !FHandle) {
        TControl::SetVisible(Value);
        return;
    }
    TWinControl::SetVisible(Value);
}

// The base call must come first, since activation needs FHandle. When a window is destroyed and
// made again, WM_DESTROY has cleared FInPlaceObject, so the control is activated anew in the new
// window.
void TOleControl::CreateWnd()
{
    TWinControl::CreateWnd();
    InPlaceActivate();
}

// Does nothing without an object or a window, or when already active. A control that refuses
// activation raises out of CreateWnd.
void TOleControl::InPlaceActivate()
{
    if (!FOleObject || !FHandle || FInPlaceObject)
        return;
    RECT r;
    GetClientRect(FHandle, &r);
    // During this call the control calls back into the site for its window and rectangles.
    // FInPlaceObject is still null then, so an OnPosRectChange has no effect; the
    // UpdateObjectRects at the end applies the size instead.
    OleCheck(FOleObject->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, FSite->ClientSite(), 0, FHandle, &r));
    if (FAILED(FOleObject->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&FInPlaceObject))))
        FInPlaceObject = nullptr;
    UpdateObjectRects();
}

void TOleControl::InPlaceDeactivate()
{
    if (!FInPlaceObject)
        return;
    IOleInPlaceObject* obj = FInPlaceObject;
    // Cleared first, so a nested call, for example through a message sent during deactivation,
    // returns at once and the object is released only once.
    FInPlaceObject = nullptr;
    obj->InPlaceDeactivate();
    obj->Release();
}

void TOleControl::UpdateObjectRects()
{
    if (!FInPlaceObject || !FHandle)
        return;
    RECT r;
    GetClientRect(FHandle, &r);
    // Position and clip are the same rectangle in the host's client coordinates, so the control
    // fills the client area from 0, 0.
    FInPlaceObject->SetObjectRects(&r, &r);
}

// Keeps the control in step with the host window. Sizes that arrive before activation are ignored
// by UpdateObjectRects, and activation reads the current size itself.
void TOleControl::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_SIZE:
        // The base handles the new size first and the control follows; the return prevents a
        // second pass through the base below.
        TWinControl::WndProc(Message);
        UpdateObjectRects();
        return;
    case WM_SETFOCUS:
        // Keyboard input belongs to the control: UI-activate it.
        if (FOleObject && FInPlaceObject) {
            RECT r;
            GetClientRect(FHandle, &r);
            // The result is not checked: if the control declines, the message still gets its
            // normal handling below.
            FOleObject->DoVerb(OLEIVERB_UIACTIVATE, nullptr, FSite->ClientSite(), 0, FHandle, &r);
        }
        break;
    // Windows sends WM_DESTROY to a parent before its children are destroyed, so the control's
    // window still exists here and can be taken down by the control itself.
    case WM_DESTROY:
        InPlaceDeactivate();
        break;
    default:
        break;
    }
    TWinControl::WndProc(Message);
}

// ---- Properties ---------------------------------------------------------------------------------------

void TOleControl::GetProperty(DISPID DispID, VARIANT& Value) { OleGetProperty(FControlDispatch, DispID, Value); }

void TOleControl::SetProperty(DISPID DispID, const VARIANT& Value)
{
    OleSetProperty(FControlDispatch, DispID, Value);
}

bool TOleControl::GetWordBoolProp(DISPID DispID) { return OleGetBoolProperty(FControlDispatch, DispID); }

void TOleControl::SetWordBoolProp(DISPID DispID, bool Value) { OleSetBoolProperty(FControlDispatch, DispID, Value); }

// Converts the value to a 32-bit integer, so a text property "12" gives 12, while "abc" raises.
int TOleControl::GetIntegerProp(DISPID DispID)
{
    VARIANT v;
    VariantInit(&v);
    OleGetProperty(FControlDispatch, DispID, v);
    HRESULT hr = VariantChangeType(&v, &v, 0, VT_I4);
    // The number is saved and the variant cleared before OleCheck, since a throw there would
    // otherwise leak a string or object in v.
    int n = SUCCEEDED(hr) ? v.lVal : 0;
    VariantClear(&v);
    OleCheck(hr);
    return n;
}

void TOleControl::SetIntegerProp(DISPID DispID, int Value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = Value;
    OleSetProperty(FControlDispatch, DispID, v);
}

std::wstring TOleControl::GetWideStringProp(DISPID DispID) { return OleGetStringProperty(FControlDispatch, DispID); }

// The string is allocated here and freed here on both paths. OleSetProperty copies the variant
// only shallowly, so the BSTR has one owner and is freed once.
void TOleControl::SetWideStringProp(DISPID DispID, const std::wstring& Value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(Value.data(), static_cast<UINT>(Value.size()));
    try {
        OleSetProperty(FControlDispatch, DispID, v);
    } catch (...) {
        VariantClear(&v);
        throw;
    }
    VariantClear(&v);
}

// Returns a counted reference that the caller must release, or null when the property holds no
// object.
IDispatch* TOleControl::GetIDispatchProp(DISPID DispID) { return OleGetDispatchProperty(FControlDispatch, DispID); }
