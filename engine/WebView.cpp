/*
 * Wraps the WebBrowser OLE control, in its IE4 or IE3 class, as one reusable view. InitWebView has
 * to run before a view is created, because it detects which class exists. Browser events arrive in
 * InvokeEvent and go to handler fields, which the view fills with one of two sets: clearing
 * handlers while a blank page loads, browsing handlers afterwards. Start begins a clearing and
 * ClearingDone ends it. Requests to browse, show or connect that come in between are kept in the
 * FWaiting flags and carried out there. Visibility and the mask follow from FShowView and
 * FClearing together.
 */
#include "engine/WebView.h"
#include "classlib/SysUtils.h"
#include "engine/InetUtility.h"
#include "foundation/Globals.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <windows.h>
#include <ole2.h>

#include <algorithm>
#include <string>

#include "Tomekeep.h"

// InitWebView probes both classes, and WebBrowserControlData then picks one for a view by its
// FIE4.
const CLSID CLSID_WebBrowserIE4 = {0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};
const CLSID CLSID_WebBrowserIE3 = {0xEAB22AC3, 0x30C1, 0x11CF, {0xA7, 0xEB, 0x00, 0x00, 0xC0, 0x5B, 0xAE, 0x0B}};

V_CLASS_IMPL(TWebViewHdr, TOleControl)
V_CLASS_IMPL(TWebView, TWebViewHdr)

namespace {

// Counts nested InitWebView calls, so that the first one does the work and the matching last
// DoneWebView undoes it.
int WebViewInitCount = 0;
// Set when OleInitialize succeeded. S_FALSE (already initialised on this thread) counts as success
// too and must also be balanced by OleUninitialize.
bool OleInitialised = false;
TFrameContainerRoutines SavedContainerRoutines;

// True when an instance of the class can be created (in-process or local server).
bool CanCreate(const CLSID& Class)
{
    IOleObject* obj = nullptr;
    // Asking for IID_IOleObject right away means that a class which is registered but cannot
    // deliver an embeddable object counts as absent.
    HRESULT hr = CoCreateInstance(Class, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IOleObject,
                                  reinterpret_cast<void**>(&obj));
    if (FAILED(hr) || !obj)
        return false;
    obj->Release();
    return true;
}

const IID DIID_WebBrowserEvents2 = {0x34A715A0, 0x6587, 0x11D0, {0x92, 0x4A, 0x00, 0x20, 0xAF, 0xC7, 0xAC, 0x4D}};
const IID DIID_WebBrowserEvents = {0xEAB22AC2, 0x30C1, 0x11CF, {0xA7, 0xEB, 0x00, 0x00, 0xC0, 0x5B, 0xAE, 0x0B}};

// The frame record routines in the form of these units' own routines.
IUnknown* RecordBrowserContainer(IDispatch* FrameObj)
{
    // The returned reference is counted and passes to the caller; nil means no container was
    // found.
    IOleContainer* c = nullptr;
    GetBrowserContainer(FrameObj, c);
    return c;
}

IUnknown* RecordDocumentContainer(IDispatch* FrameObj)
{
    IOleContainer* c = nullptr;
    GetDocumentContainer(FrameObj, c);
    return c;
}

IUnknown* RecordOuterContainer(IUnknown* Container)
{
    // GetObjectContainer gives up the reference it is handed and puts another in its place. The
    // query here makes a reference of our own for that, so the caller's Container keeps its count.
    IOleContainer* c = nullptr;
    if (!Container || FAILED(Container->QueryInterface(IID_IOleContainer, reinterpret_cast<void**>(&c))))
        return nullptr;
    GetObjectContainer(c);
    return c;
}

const TFrameContainerRoutines WebViewContainerRoutines{&RecordBrowserContainer, &RecordDocumentContainer,
                                                       &RecordOuterContainer};

// The container of the client site of an OLE object, or nil.
IOleContainer* SiteContainer(IUnknown* Obj)
{
    // Goes from the object to its client site and from there to the site's container. Each missing
    // link ends in nil, and a container that is found comes back counted, for the caller to
    // release.
    TComRef<IOleObject> ole(OleQueryInterface<IOleObject>(Obj, IID_IOleObject));
    if (!ole.get())
        return nullptr;
    IOleClientSite* site = nullptr;
    if (FAILED(ole->GetClientSite(&site)) || !site)
        return nullptr;
    TComRef<IOleClientSite> held(site);
    IOleContainer* container = nullptr;
    if (FAILED(site->GetContainer(&container)))
        return nullptr;
    return container;
}

// An object-valued property, or nil on any failure.
IDispatch* ObjectProperty(IDispatch* Obj, DISPID DispID)
{
    // A failed property read raises. It is turned into nil here so that the two container lookups
    // below need a single test for "not there" and "could not be read".
    try {
        return OleGetDispatchProperty(Obj, DispID);
    } catch (...) {
        return nullptr;
    }
}

// Stands for an argument that was not given: the type is VT_EMPTY, so there is nothing to free.
VARIANT EmptyVariant()
{
    VARIANT v;
    VariantInit(&v);
    return v;
}

} // namespace

// Raises when there are no settings yet instead of returning nil, so callers such as
// BlankURLSetting can use the result without a test.
TAppPreferences* WebViewSettings()
{
    if (!AppPreferences)
        throw EInvalidOperation(L"The program's settings are not initialised");
    return AppPreferences;
}

void InitWebView()
{
    if (WebViewInitCount++ != 0)
        return;
    // The routines in force must be saved before they are replaced, since DoneWebView puts back
    // what was saved here.
    SavedContainerRoutines = FrameContainerRoutines;
    FrameContainerRoutines = WebViewContainerRoutines;
    // A thread already in the multi-threaded apartment keeps it; the detection
    // works there too, and the finalisation then leaves OLE alone.
    HRESULT hr = OleInitialize(nullptr);
    OleInitialised = SUCCEEDED(hr);
    // Detection creates real objects and so has to follow OleInitialize. The two flags decide the
    // class of views created from now on; views that already exist keep theirs.
    IE4Present = CanCreate(CLSID_WebBrowserIE4);
    IE3Present = CanCreate(CLSID_WebBrowserIE3);
}

void DoneWebView()
{
    // A call without a matching InitWebView finds the count at 0 and does nothing, so the count
    // cannot go negative.
    if (WebViewInitCount == 0 || --WebViewInitCount != 0)
        return;
    if (OleInitialised)
        OleUninitialize();
    OleInitialised = false;
    FrameContainerRoutines = SavedContainerRoutines;
}

// The position in this table is the event's row, the number that EventAssigned and ClearEvent
// switch on and that ConnectClearingEvents names directly. Row 9, for example, is 0xFC and so
// OnNavigateComplete2. Moving an entry means changing all three places.
const DISPID WebViewEventDispIDs[WebViewEventCount] = {
    0x6A, 0x68, 0x69, 0x66, 0x6C, 0x71, 0x70, 0xFA, 0xFB, 0xFC, 0x103, 0xFD, 0xFE, 0xFF,
    0x100, 0x101, 0x102, 0x104, 0x64, 0x65, 0x6B, 0xC8, 0xC9, 0xCC, 0x67, 0x6D, 0x6E, 0x6F,
};

// Both records are static, so their addresses stay valid for the views that keep them in
// FControlData. They share one table of dispatch ids, which gives a row the same meaning for
// either class.
const TControlData& WebBrowserControlData(bool IE4)
{
    static const TControlData ie4{CLSID_WebBrowserIE4, DIID_WebBrowserEvents2, WebViewEventCount,
                                  WebViewEventDispIDs, 300};
    static const TControlData ie3{CLSID_WebBrowserIE3, DIID_WebBrowserEvents, WebViewEventCount,
                                  WebViewEventDispIDs, 300};
    return IE4 ? ie4 : ie3;
}

// ---- Unit routines ---------------------------------------------------------------------------

void GetBrowserContainer(IDispatch* Browser, IOleContainer*& Container)
{
    // The old value is overwritten without a release, so the caller must not pass in a reference
    // it still has to give up. The result is counted, or nil.
    Container = nullptr;
    IDispatch* c = ObjectProperty(Browser, DISPID_WB_CONTAINER);
    if (!c)
        return;
    if (FAILED(c->QueryInterface(IID_IOleContainer, reinterpret_cast<void**>(&Container))))
        Container = nullptr;
    c->Release();
}

// Moves one level outwards, in place. The outer container is looked up while the inner one is
// still held, then the inner reference is released. At the outermost level Container becomes nil,
// which ends a walk and leaves nothing to release.
void GetObjectContainer(IOleContainer*& Container)
{
    IOleContainer* outer = Container ? SiteContainer(Container) : nullptr;
    if (Container)
        Container->Release();
    Container = outer;
}

// Finds the container through the client site of the browser's document, where GetBrowserContainer
// reads the browser's own container property. Without a document the result is nil.
void GetDocumentContainer(IDispatch* Browser, IOleContainer*& Container)
{
    Container = nullptr;
    IDispatch* doc = ObjectProperty(Browser, DISPID_WB_DOCUMENT);
    if (!doc)
        return;
    Container = SiteContainer(doc);
    doc->Release();
}

int NormalizeScaleFactor(int Level)
{
    // Levels 0 to 4 give 64, 128, 256, 384 and 512, so 256 is the normal size. Row 5 has the
    // numerator 0 and gives 0.
    static const int Numerator[6] = {1, 1, 1, 3, 2, 0};
    static const int Denominator[6] = {4, 2, 1, 2, 1, 1};
    if (Level < 0 || Level > 4)
        SQAUnexpected(L"WebView::", L"NormalizeScaleFactor", L"", L"scale factor out of range");
    // The table is read for the level all the same; past its end there is nothing to read.
    if (Level < 0 || Level > 5)
        return 0;
    // Multiplying before dividing keeps the integer result exact: level 3 is 256 * 3 / 2 = 384,
    // whereas 3 / 2 taken first would give 256.
    return 256 * Numerator[Level] / Denominator[Level];
}

const wchar_t* BrowseStateName(TBrowseState State)
{
    switch (State) {
    case cbsFrameSeek:
        return L"cbsFrameSeek";
    case cbsPageSeek:
        return L"cbsPageSeek";
    case cbsIdle:
        return L"cbsIdle";
    case cbsBrowsing:
        return L"cbsBrowsing";
    case cbsFrameLoad:
        return L"cbsFrameLoad";
    case cbsCancelled:
        return L"cbsCancelled";
    }
    return L"";
}

// ---- TWebViewHdr ------------------------------------------------------------------------------

void TWebViewHdr::InvokeEvent(DISPID DispID, DISPPARAMS& P)
{
    VARIANT none1 = EmptyVariant(), none2 = EmptyVariant(), none3 = EmptyVariant(), none4 = EmptyVariant(),
            none5 = EmptyVariant();
    // Returns the event's own VARIANT when there is one, so a handler works on the browser's
    // argument and not on a copy.
    auto var = [&P](int Index, VARIANT& Fallback) -> VARIANT& {
        VARIANT* v = EventArg(P, Index);
        return v ? *v : Fallback;
    };
    // Argument indexes count in declared order, although DISPPARAMS stores the last argument
    // first: for 0xFA, index 0 is the browser object and index 6 is Cancel. An event whose field
    // is empty is dropped.
    switch (DispID) {
    case 0x6A:
        if (OnDownloadBegin)
            OnDownloadBegin(this);
        break;
    case 0x68:
        if (OnDownloadComplete)
            OnDownloadComplete(this);
        break;
    case 0x69:
        if (OnCommandStateChange)
            OnCommandStateChange(this, EventArgInt(P, 0), EventArgBool(P, 1));
        break;
    case 0x66:
        if (OnStatusTextChange)
            OnStatusTextChange(this, EventArgText(P, 0));
        break;
    case 0x6C:
        if (OnProgressChange)
            OnProgressChange(this, EventArgInt(P, 0), EventArgInt(P, 1));
        break;
    case 0x71:
        if (OnTitleChange)
            OnTitleChange(this, EventArgText(P, 0));
        break;
    case 0x70:
        if (OnPropertyChange)
            OnPropertyChange(this, EventArgText(P, 0));
        break;
    case 0xFA:
        if (OnBeforeNavigate2) {
            // The handler works on a plain bool, so the flag is read from the event first and
            // written back after the call. Without the write-back the browser would never learn of
            // a cancel.
            bool cancel = EventArgBool(P, 6);
            OnBeforeNavigate2(this, EventArgDispatch(P, 0), var(1, none1), var(2, none2), var(3, none3),
                              var(4, none4), var(5, none5), cancel);
            SetEventArgBool(P, 6, cancel);
        }
        break;
    case 0xFB:
        if (OnNewWindow2) {
            // The original pointer is remembered so that the argument is written only when the
            // handler has put in another browser. An unchanged pointer stays as it came and is not
            // counted again.
            IDispatch* before = EventArgDispatch(P, 0);
            IDispatch* disp = before;
            bool cancel = EventArgBool(P, 1);
            OnNewWindow2(this, disp, cancel);
            if (disp != before)
                SetEventArgDispatch(P, 0, disp);
            SetEventArgBool(P, 1, cancel);
        }
        break;
    case 0xFC:
        if (OnNavigateComplete2)
            OnNavigateComplete2(this, EventArgDispatch(P, 0), var(1, none1));
        break;
    case 0x103:
        if (OnDocumentComplete)
            OnDocumentComplete(this, EventArgDispatch(P, 0), var(1, none1));
        break;
    case 0xFD:
        if (OnQuit)
            OnQuit(this);
        break;
    case 0xFE:
        if (OnVisible)
            OnVisible(this, EventArgBool(P, 0));
        break;
    case 0xFF:
        if (OnToolBar)
            OnToolBar(this, EventArgBool(P, 0));
        break;
    case 0x100:
        if (OnMenuBar)
            OnMenuBar(this, EventArgBool(P, 0));
        break;
    case 0x101:
        if (OnStatusBar)
            OnStatusBar(this, EventArgBool(P, 0));
        break;
    case 0x102:
        if (OnFullScreen)
            OnFullScreen(this, EventArgBool(P, 0));
        break;
    case 0x104:
        if (OnTheaterMode)
            OnTheaterMode(this, EventArgBool(P, 0));
        break;
    case 0x64:
    case 0xC8: {
        // The event for the main window and the one for a frame have the same arguments and differ
        // only in the field they go to. The reference avoids copying the handler.
        auto& field = DispID == 0x64 ? OnBeforeNavigate : OnFrameBeforeNavigate;
        if (field) {
            bool cancel = EventArgBool(P, 5);
            field(this, EventArgText(P, 0), EventArgInt(P, 1), EventArgText(P, 2), var(3, none1), EventArgText(P, 4),
                  cancel);
            SetEventArgBool(P, 5, cancel);
        }
        break;
    }
    case 0x65:
        if (OnNavigateComplete)
            OnNavigateComplete(this, EventArgText(P, 0));
        break;
    case 0xC9:
        if (OnFrameNavigateComplete)
            OnFrameNavigateComplete(this, EventArgText(P, 0));
        break;
    case 0x6B:
    case 0xCC: {
        // As above, one path serves the window and the frame event. Here the flag at index 5 tells
        // the browser that the new window has been dealt with.
        auto& field = DispID == 0x6B ? OnNewWindow : OnFrameNewWindow;
        if (field) {
            bool processed = EventArgBool(P, 5);
            field(this, EventArgText(P, 0), EventArgInt(P, 1), EventArgText(P, 2), var(3, none1), EventArgText(P, 4),
                  processed);
            SetEventArgBool(P, 5, processed);
        }
        break;
    }
    case 0x67:
        if (OnQuitV1) {
            bool cancel = EventArgBool(P, 0);
            OnQuitV1(this, cancel);
            SetEventArgBool(P, 0, cancel);
        }
        break;
    case 0x6D:
        if (OnWindowMove)
            OnWindowMove(this);
        break;
    case 0x6E:
        if (OnWindowResize)
            OnWindowResize(this);
        break;
    case 0x6F:
        if (OnWindowActivate)
            OnWindowActivate(this);
        break;
    default:
        break;
    }
}

// Row is an index into WebViewEventDispIDs, not a dispatch id: row 18 stands for 0x64 and thus for
// OnBeforeNavigate. A row outside the table counts as not assigned.
bool TWebViewHdr::EventAssigned(int Row) const
{
    switch (Row) {
    case 0: return static_cast<bool>(OnDownloadBegin);
    case 1: return static_cast<bool>(OnDownloadComplete);
    case 2: return static_cast<bool>(OnCommandStateChange);
    case 3: return static_cast<bool>(OnStatusTextChange);
    case 4: return static_cast<bool>(OnProgressChange);
    case 5: return static_cast<bool>(OnTitleChange);
    case 6: return static_cast<bool>(OnPropertyChange);
    case 7: return static_cast<bool>(OnBeforeNavigate2);
    case 8: return static_cast<bool>(OnNewWindow2);
    case 9: return static_cast<bool>(OnNavigateComplete2);
    case 10: return static_cast<bool>(OnDocumentComplete);
    case 11: return static_cast<bool>(OnQuit);
    case 12: return static_cast<bool>(OnVisible);
    case 13: return static_cast<bool>(OnToolBar);
    case 14: return static_cast<bool>(OnMenuBar);
    case 15: return static_cast<bool>(OnStatusBar);
    case 16: return static_cast<bool>(OnFullScreen);
    case 17: return static_cast<bool>(OnTheaterMode);
    case 18: return static_cast<bool>(OnBeforeNavigate);
    case 19: return static_cast<bool>(OnNavigateComplete);
    case 20: return static_cast<bool>(OnNewWindow);
    case 21: return static_cast<bool>(OnFrameBeforeNavigate);
    case 22: return static_cast<bool>(OnFrameNavigateComplete);
    case 23: return static_cast<bool>(OnFrameNewWindow);
    case 24: return static_cast<bool>(OnQuitV1);
    case 25: return static_cast<bool>(OnWindowMove);
    case 26: return static_cast<bool>(OnWindowResize);
    case 27: return static_cast<bool>(OnWindowActivate);
    default: return false;
    }
}

// Uses the same row numbers as EventAssigned. A row outside the table is ignored.
void TWebViewHdr::ClearEvent(int Row)
{
    switch (Row) {
    case 0: OnDownloadBegin = nullptr; break;
    case 1: OnDownloadComplete = nullptr; break;
    case 2: OnCommandStateChange = nullptr; break;
    case 3: OnStatusTextChange = nullptr; break;
    case 4: OnProgressChange = nullptr; break;
    case 5: OnTitleChange = nullptr; break;
    case 6: OnPropertyChange = nullptr; break;
    case 7: OnBeforeNavigate2 = nullptr; break;
    case 8: OnNewWindow2 = nullptr; break;
    case 9: OnNavigateComplete2 = nullptr; break;
    case 10: OnDocumentComplete = nullptr; break;
    case 11: OnQuit = nullptr; break;
    case 12: OnVisible = nullptr; break;
    case 13: OnToolBar = nullptr; break;
    case 14: OnMenuBar = nullptr; break;
    case 15: OnStatusBar = nullptr; break;
    case 16: OnFullScreen = nullptr; break;
    case 17: OnTheaterMode = nullptr; break;
    case 18: OnBeforeNavigate = nullptr; break;
    case 19: OnNavigateComplete = nullptr; break;
    case 20: OnNewWindow = nullptr; break;
    case 21: OnFrameBeforeNavigate = nullptr; break;
    case 22: OnFrameNavigateComplete = nullptr; break;
    case 23: OnFrameNewWindow = nullptr; break;
    case 24: OnQuitV1 = nullptr; break;
    case 25: OnWindowMove = nullptr; break;
    case 26: OnWindowResize = nullptr; break;
    case 27: OnWindowActivate = nullptr; break;
    default: break;
    }
}

// ---- TWebView: creation and destruction -------------------------------------------------------------

TWebView::TWebView() { FVDump.FOwner = this; }

void TWebView::InitControlData()
{
    // The class is settled here for the life of the view. The later casts of FIntf depend on FIE4
    // matching the control that was really created, so it must not follow later changes of
    // IE4Present.
    FIE4 = IE4Present;
    FControlData = &WebBrowserControlData(FIE4);
}

void TWebView::InitControlInterface(IUnknown* Intf)
{
    // The old reference goes first, so a second call does not leak it. When the new object lacks
    // IOleObject the field stays nil, and the code that needs it reports E_NOINTERFACE.
    if (FOleObjectIntf) {
        FOleObjectIntf->Release();
        FOleObjectIntf = nullptr;
    }
    if (Intf && FAILED(Intf->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&FOleObjectIntf))))
        FOleObjectIntf = nullptr;
    TWebViewHdr::InitControlInterface(Intf);
}

void TWebView::Create(TComponent* AOwner)
{
    try {
        // The steps below use FIE4 and FOleObjectIntf, which the two overrides above set, so the
        // inherited part has to come first.
        TWebViewHdr::Create(AOwner);
    } catch (...) {
        SQALogError(L"Exception while invoking inherited Create for TWebView");
        throw;
    }
    // FOleObjectIntf may be nil here; that is reported as E_NOINTERFACE, like a refused call.
    if (!FIE4) {
        try {
            OleCheck(FOleObjectIntf ? FOleObjectIntf->SetClientSite(nullptr) : E_NOINTERFACE);
        } catch (...) {
            SQALogError(L"Exception setting client site to Nil (IE3 fix) in TWebView.Create");
            throw;
        }
    }
    try {
        SetVisible(true);
        OnStartBrowsing = nullptr;
        OnEndBrowsing = nullptr;
        OnBrowseNewWindow = nullptr;
        OnCommandChange = nullptr;
        OnDownloadEnd = nullptr;
        OnDownloadStart = nullptr;
        OnLocationName = nullptr;
        OnPropertyChange = nullptr;
        InitRefCount(FDumpRefCount);
        SetAlign(alClient);
        if (FIE4) {
            CreateControl();
            SetWordBoolProp(DISPID_WB_SILENT, false);
            SetWordBoolProp(DISPID_WB_REGISTERASDROPTARGET, true);
        }
        // Must be false before Start, which reads it to decide whether the view is shown masked or
        // hidden and, for IE3, whether there is anything to clear.
        FHasBrowsed = false;
        FBrowseRecord = VNew<TFrameRec>();
        TComRef<IDispatch> frameObj(OleQueryInterface<IDispatch>(FOleObjectIntf, IID_IDispatch));
        FBrowseRecord->SetFrameObj(frameObj.get()); // not counted: the view holds the control
        FBrowsing = cbsIdle;
        FFramesPending = 0;
        // Both lists have to exist before Start, because ConnectClearingEvents empties them
        // without a test.
        FFixups = VNew<TVList>();
        FFixups->ContentsType = ctObject;
        FPending = VNew<TVList>();
        FPending->ContentsType = ctPointer;
        SetVisible(false);
        // Brought in line with the hidden control. SetShowView ignores an unchanged value, so with
        // a wrong start value the SetShowView(true) inside Start would have no effect.
        FShowView = false;
        // Start must come first, since it resets FWaitingToStart. With IE4 the view is normally
        // still clearing when StartBrowsing runs, so that call just sets the flag and the browsing
        // handlers follow with the blank page. A new IE3 view has nothing to clear, so they are
        // connected at once.
        Start();
        StartBrowsing();
    } catch (...) {
        SQALogError(L"Exception while doing initialization in TWebView.Create");
        throw;
    }
}

TWebView::~TWebView()
{
    // Resets the browsing state and empties the lists. The lists are nil when Create failed before
    // making them, hence the test; exceptions are swallowed because a destructor must not let them
    // out.
    try {
        if (FFixups && FPending)
            ConnectClearingEvents();
    } catch (...) {
    }
    // Nothing is delivered to a view that is going.
    DisconnectEvents();
    // Removes the handlers just connected as well. They capture this and must not outlast the
    // view.
    for (int row = 0; row < WebViewEventCount; ++row)
        ClearEvent(row);
    OnStartBrowsing = nullptr;
    OnEndBrowsing = nullptr;
    OnBrowseNewWindow = nullptr;
    OnCommandChange = nullptr;
    OnDownloadEnd = nullptr;
    OnDownloadStart = nullptr;
    OnLocationName = nullptr;
    OnMaskChanged = nullptr;
    try {
        FreeAndNilChecked(FBrowseRecord);
        FreeAndNilChecked(FFixups);
        FreeAndNilChecked(FPending);
    } catch (...) {
        SQALogException(this);
    }
    // Each entry carries one reference, given up after the frame record has gone.
    for (IDispatch* f : FHeldFrames)
        f->Release();
    FHeldFrames.clear();
    if (FOleObjectIntf) {
        FOleObjectIntf->Release();
        FOleObjectIntf = nullptr;
    }
    if (FIntf) {
        FIntf->Release();
        FIntf = nullptr;
    }
}

// ---- Control ------------------------------------------------------------------------------------------

void TWebView::CreateControl()
{
    if (FIntf)
        return;
    if (!FOleObjectIntf)
        OleCheck(E_NOINTERFACE);
    void* intf = nullptr;
    HRESULT hr = FOleObjectIntf->QueryInterface(FIE4 ? IID_IWebBrowser2 : IID_IWebBrowser, &intf);
    if (FAILED(hr) || !intf)
        OleCheck(FAILED(hr) ? hr : E_NOINTERFACE);
    // Kept as IDispatch but converted from the real interface, so it can be cast back: to
    // IWebBrowser2 only when FIE4 is set, to IWebBrowser in both cases, since IWebBrowser2 derives
    // from it.
    FIntf = FIE4 ? static_cast<IDispatch*>(static_cast<IWebBrowser2*>(intf))
                 : static_cast<IDispatch*>(static_cast<IWebBrowser*>(intf));
    if (FIE4)
        OleCheck(static_cast<IWebBrowser2*>(intf)->put_Visible(VARIANT_TRUE));
}

// The reference is counted for the caller, who has to release it; the view keeps its own.
IDispatch* TWebView::GetControlInterface()
{
    CreateControl();
    FIntf->AddRef();
    return FIntf;
}

// ---- Navigation wrappers ----------------------------------------------------------------------------------

void TWebView::Navigate2(const VARIANT& URL, const VARIANT& Flags, const VARIANT& TargetFrameName,
                         const VARIANT& PostData, const VARIANT& Headers)
{
    CreateControl();
    // The callee only reads the arguments: shallow copies do.
    VARIANT url = URL, flags = Flags, target = TargetFrameName, post = PostData, headers = Headers;
    if (FIE4) {
        OleCheck(static_cast<IWebBrowser2*>(FIntf)->Navigate2(&url, &flags, &target, &post, &headers));
    } else {
        // IWebBrowser::Navigate takes the address as a BSTR and not as a VARIANT, so the text is
        // taken out first.
        std::wstring text = OleVariantText(&URL);
        VARIANT f;
        VariantInit(&f);
        if (!FHasBrowsed) {
            // The first navigation of an IE3 view must enter the history.
            VARIANT n;
            VariantInit(&n);
            // Flags that cannot be read as a number count as 0.
            int value = SUCCEEDED(VariantChangeType(&n, &flags, 0, VT_I4)) ? n.lVal : 0;
            VariantClear(&n);
            f.vt = VT_I4;
            // -3 has every bit set except the one worth 2, which is navNoHistory. navNoHistory
            // with navNoReadFromCache is 6, and 6 & -3 leaves 4.
            f.lVal = value & -3;
        } else {
            f = flags;
        }
        BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        HRESULT hr = static_cast<IWebBrowser*>(FIntf)->Navigate(b, &f, &target, &post, &headers);
        // Freed before OleCheck, which raises on failure and would otherwise leave the string
        // behind.
        SysFreeString(b);
        OleCheck(hr);
    }
    // Reached only after a successful call, so a failed first navigation leaves the view marked as
    // not browsed. The blank page counts as browsing too.
    FHasBrowsed = true;
}

void TWebView::Navigate2(const std::wstring& URL, int Flags)
{
    VARIANT url, flags;
    VariantInit(&url);
    VariantInit(&flags);
    url.vt = VT_BSTR;
    url.bstrVal = SysAllocStringLen(URL.data(), static_cast<UINT>(URL.size()));
    flags.vt = VT_I4;
    flags.lVal = Flags;
    VARIANT none = EmptyVariant();
    // The address string belongs to this method and is freed on both ways out. The flags are a
    // plain number and need no clearing.
    try {
        Navigate2(url, flags, none, none, none);
    } catch (...) {
        VariantClear(&url);
        throw;
    }
    VariantClear(&url);
}

void TWebView::NavigateWide(const std::wstring& URL, const VARIANT& Flags, const VARIANT& TargetFrameName,
                            const VARIANT& PostData, const VARIANT& Headers)
{
    CreateControl();
    // Set before the call, unlike in Navigate2: here a navigation that fails also marks the view
    // as browsed. The flags go to the browser unchanged for either class.
    FHasBrowsed = true;
    VARIANT flags = Flags, target = TargetFrameName, post = PostData, headers = Headers;
    BSTR b = SysAllocStringLen(URL.data(), static_cast<UINT>(URL.size()));
    HRESULT hr = static_cast<IWebBrowser*>(FIntf)->Navigate(b, &flags, &target, &post, &headers);
    SysFreeString(b);
    OleCheck(hr);
}

// A step that the browser refuses raises. FEnableLinkBack, kept by the command state handlers,
// tells beforehand whether there is a page to go back to.
void TWebView::GoBack()
{
    CreateControl();
    OleCheck(static_cast<IWebBrowser*>(FIntf)->GoBack());
}

void TWebView::GoForward()
{
    CreateControl();
    OleCheck(static_cast<IWebBrowser*>(FIntf)->GoForward());
}

// ---- Clearing --------------------------------------------------------------------------------------------

namespace {

std::wstring BlankURLSetting() { return WebViewSettings()->GetString(psBlankURL); }

// Returns -1 for anything but a hexadecimal digit; Unescaped tests for that before it combines two
// digits.
int HexValue(wchar_t C)
{
    if (C >= L'0' && C <= L'9')
        return C - L'0';
    if (C >= L'a' && C <= L'f')
        return C - L'a' + 10;
    if (C >= L'A' && C <= L'F')
        return C - L'A' + 10;
    return -1;
}

// %XX escapes decoded as UTF-8 (left as written when they are not UTF-8).
std::wstring Unescaped(const std::wstring& Text)
{
    if (Text.find(L'%') == std::wstring::npos)
        return Text;
    std::string bytes;
    for (size_t k = 0; k < Text.size(); ++k) {
        // Both digits must lie inside the text: "%41" becomes the byte 0x41 and k skips the
        // digits, while a cut-off "%4" at the end is copied as it stands.
        if (Text[k] == L'%' && k + 2 < Text.size() && HexValue(Text[k + 1]) >= 0 && HexValue(Text[k + 2]) >= 0) {
            bytes.push_back(static_cast<char>(HexValue(Text[k + 1]) * 16 + HexValue(Text[k + 2])));
            k += 2;
        } else if (Text[k] < 0x80) {
            bytes.push_back(static_cast<char>(Text[k]));
        } else {
            return Text; // not worth the trouble: such a text came unescaped
        }
    }
    // The first call checks and measures, the second converts. "a%20b" becomes "a b"; a lone "%E4"
    // is no valid UTF-8, so the whole text comes back as written.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0)
        return Text;
    std::wstring r(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), r.data(), n);
    return r;
}

// One form of an address for comparing pages: upper case; a file: URL as its
// path ("file:///C:/a%20b/x.htm" and "C:\A B\X.HTM" alike, "file://server/share"
// as "\\SERVER\SHARE"); a bare "scheme://host" with its "/".
std::wstring PageKey(const std::wstring& Address)
{
    std::wstring a = Address;
    if (a.size() >= 5 && _wcsnicmp(a.c_str(), L"file:", 5) == 0) {
        // Escapes are decoded before the slashes are counted, so an escaped slash at the front
        // counts like a plain one.
        a = Unescaped(a.substr(5));
        size_t slashes = 0;
        while (slashes < a.size() && (a[slashes] == L'/' || a[slashes] == L'\\'))
            ++slashes;
        // "file:///C:/x" and "file:/C:/x" are local; "file://server/share" is not.
        bool unc = slashes == 2 && !(a.size() > 3 && a[3] == L':');
        a = (unc ? L"\\\\" : L"") + a.substr(slashes);
        std::replace(a.begin(), a.end(), L'/', L'\\');
    } else if (a.size() >= 2 && a[1] == L':') {
        std::replace(a.begin(), a.end(), L'/', L'\\');
    } else {
        size_t scheme = a.find(L"://");
        if (scheme != std::wstring::npos && a.find_first_of(L"/?#", scheme + 3) == std::wstring::npos)
            a += L'/';
    }
    return UpperCase(a);
}

} // namespace

// Both sides are brought to the same form first. The setting may be a plain path while the browser
// reports the same file as a file: URL; compared directly they would differ and the clearing would
// not be recognised as finished.
bool SameBlankPage(const std::wstring& Reported, const std::wstring& Setting)
{
    return SameURL(PageKey(Reported), PageKey(Setting));
}

bool IsBlankPageURL(const std::wstring& URL) { return SameBlankPage(URL, BlankURLSetting()); }

void TWebView::Start()
{
    // A second Start during a clearing must change nothing: ConnectClearingEvents would wipe the
    // requests that have gathered in the waiting flags.
    if (FClearing)
        return;
    ConnectClearingEvents();
    // Connecting the clearing events has just emptied these fields, so they are filled again
    // before the blank page is requested.
    ConnectBeforeNavigateHandlers();
    // Must be set before SetShowView, which otherwise would show the view unmasked. A view that
    // has not browsed becomes visible under the mask; one that has is hidden.
    FClearing = true;
    SetShowView(!FHasBrowsed);
    try {
        if (FIE4) {
            // Set before the navigation, because browser events may come in while Navigate2 is
            // still running.
            FBlankDocumentDue = true;
            Navigate2(BlankURLSetting(), navNoHistory);
        } else if (FHasBrowsed) {
            Navigate2(BlankURLSetting(), 0);
        } else {
            // A new IE3 view holds no page, so its clearing ends here without a navigation.
            ClearingDone();
            SetVisible(true);
        }
    } catch (...) {
        // A clearing that cannot begin ends at once: the view must not wait
        // for a blank page that never comes (and a later Start must clear it).
        FBlankDocumentDue = false;
        ClearingDone();
        throw;
    }
}

// Drops all browsing state, waiting requests included, and puts the view's clearing handlers in
// place. The owner's callbacks that are not browser events, such as OnMaskChanged, are left alone.
// FFixups and FPending must exist.
void TWebView::ConnectClearingEvents()
{
    FBrowsing = cbsIdle;
    FFixups->Clear();
    FPending->Clear();
    FEnableLinkBack = false;
    FEnableLinkForward = false;
    FWaitingToBrowse = false;
    FWaitingToShow = false;
    FWaitingToStart = false;
    // Rows 2, 9 and 19 (command state and the two navigate-complete events) are spared because
    // they are replaced just below. Row 6, OnPropertyChange, keeps the handler it has.
    for (int row = 0; row < WebViewEventCount; ++row)
        if (row != 2 && row != 6 && row != 9 && row != 19)
            ClearEvent(row);
    OnCommandStateChange = [this](TObject*, int Command, bool Enable) { ClearingCommandStateChange(Command, Enable); };
    OnNavigateComplete2 = [this](TObject*, IDispatch* pDisp, VARIANT& URL) { ClearingNavigateComplete2(pDisp, URL); };
    OnNavigateComplete = [this](TObject*, const std::wstring& URL) { ClearingNavigateComplete(URL); };
}

// Used in both phases, so the navigation to the blank page passes through the same before-navigate
// handlers as an ordinary page.
void TWebView::ConnectBeforeNavigateHandlers()
{
    OnBeforeNavigate2 = [this](TObject*, IDispatch* pDisp, VARIANT& URL, VARIANT& Flags, VARIANT& Target,
                               VARIANT& PostData, VARIANT& Headers, bool& Cancel) {
        BrowseBeforeNavigate2(pDisp, URL, Flags, Target, PostData, Headers, Cancel);
    };
    OnBeforeNavigate = [this](TObject*, const std::wstring& URL, int Flags, const std::wstring& Target,
                              VARIANT& PostData, const std::wstring& Headers, bool& Cancel) {
        BrowseBeforeNavigate(URL, Flags, Target, PostData, Headers, Cancel);
    };
    OnFrameBeforeNavigate = [this](TObject*, const std::wstring& URL, int Flags, const std::wstring& Target,
                                   VARIANT& PostData, const std::wstring& Headers, bool& Cancel) {
        BrowseFrameBeforeNavigate(URL, Flags, Target, PostData, Headers, Cancel);
    };
}

void TWebView::ConnectBrowsingEvents()
{
    // Has to be reset first, since ApplyOfflineState does nothing while it is set.
    FExternalOffline = false;
    ApplyOfflineState();
    OnDownloadBegin = [this](TObject*) { BrowseDownloadBegin(); };
    OnDownloadComplete = [this](TObject*) { BrowseDownloadComplete(); };
    OnCommandStateChange = [this](TObject*, int Command, bool Enable) { BrowseCommandStateChange(Command, Enable); };
    OnTitleChange = [this](TObject*, const std::wstring& Text) { BrowseTitleChange(Text); };
    ConnectBeforeNavigateHandlers();
    OnNewWindow2 = [this](TObject*, IDispatch*& ppDisp, bool& Cancel) { BrowseNewWindow2(ppDisp, Cancel); };
    OnNavigateComplete2 = [this](TObject*, IDispatch* pDisp, VARIANT& URL) { BrowseNavigateComplete2(pDisp, URL); };
    OnDocumentComplete = [this](TObject*, IDispatch* pDisp, VARIANT& URL) { BrowseDocumentComplete(pDisp, URL); };
    OnNavigateComplete = [this](TObject*, const std::wstring& URL) { BrowseNavigateComplete(URL); };
    OnNewWindow = [this](TObject*, const std::wstring& URL, int Flags, const std::wstring& Target, VARIANT& PostData,
                         const std::wstring& Headers, bool& Processed) {
        BrowseNewWindow(URL, Flags, Target, PostData, Headers, Processed);
    };
    OnFrameNavigateComplete = [this](TObject*, const std::wstring& URL) { BrowseFrameNavigateComplete(URL); };
    OnFrameNewWindow = [this](TObject*, const std::wstring& URL, int Flags, const std::wstring& Target,
                              VARIANT& PostData, const std::wstring& Headers, bool& Processed) {
        BrowseFrameNewWindow(URL, Flags, Target, PostData, Headers, Processed);
    };
    // The request to start has now been met; a later clearing must not connect a second time
    // because of it.
    FWaitingToStart = false;
}

// Carries out what was put off during the clearing, in a fixed order. The browsing handlers come
// first, so that the events of the waiting navigation reach them; the mask is lifted last.
void TWebView::ClearingDone()
{
    FClearing = false;
    if (FWaitingToStart)
        ConnectBrowsingEvents();
    if (FWaitingToBrowse) {
        Navigate2(FWaitingURL, navNoHistory | navNoReadFromCache);
        FWaitingToBrowse = false;
    }
    // SetShowView(false) withdraws this flag, so a view that was hidden during the clearing is not
    // touched here.
    if (FWaitingToShow) {
        FWaitingToShow = false;
        SetMasked(false);
        if (FNeedsEnvironment)
            ApplyEnvironment();
    }
}

// While the blank page is on its way the clearing handlers must stay, since they are what notices
// its arrival. The request is then only noted, and ClearingDone meets it.
void TWebView::StartBrowsing()
{
    if (FClearing)
        FWaitingToStart = true;
    else
        ConnectBrowsingEvents();
}

// Keeps the two flags like BrowseCommandStateChange but does not call OnCommandChange, so the
// owner hears nothing of the changes that clearing causes.
void TWebView::ClearingCommandStateChange(int Command, bool Enable)
{
    if (Command == CSC_NAVIGATEFORWARD)
        FEnableLinkForward = Enable;
    else if (Command == CSC_NAVIGATEBACK)
        FEnableLinkBack = Enable;
}

void TWebView::ClearingNavigateComplete2(IDispatch*, VARIANT& URL)
{
    // A late event from the page that was there before carries another address and must not end
    // the clearing.
    if (FClearing && IsBlankPageURL(OleVariantText(&URL)))
        ClearingDone();
}

void TWebView::ClearingNavigateComplete(const std::wstring&)
{
    // This older form of the event does not look at the address: during a clearing, the first one
    // to arrive ends it.
    if (FClearing)
        ClearingDone();
}

// ---- Showing and the mask ----------------------------------------------------------------------------------

void TWebView::SetShowView(bool Show)
{
    if (Show == FShowView)
        return;
    FShowView = Show;
    if (!Show) {
        FWaitingToShow = false;
        SetVisible(false);
        SetMasked(false);
    } else if (FClearing) {
        FWaitingToShow = true;
        SetVisible(true);
        SetMasked(true);
    } else {
        FWaitingToShow = false;
        SetVisible(true);
        SetMasked(false);
        // Zoom settings are not applied to an invisible view, so what was left over is caught up
        // on after SetVisible.
        if (FNeedsEnvironment)
            ApplyEnvironment();
    }
}

void TWebView::SetMasked(bool Masked)
{
    if (Masked == FMasked)
        return;
    // Stored before the handler is told, so a handler that calls back into the view finds the new
    // state. Repeated values are not reported.
    FMasked = Masked;
    MaskChanged(Masked);
}

void TWebView::MaskChanged(bool Masked)
{
    if (OnMaskChanged)
        OnMaskChanged(this, Masked);
}

void TWebView::SetParentControl(TWinControl* Control) { SetParent(Control); }

void TWebView::SendBehind()
{
    // A shown view keeps its place, and without a window there is no handle to move. The flags
    // make the call ignore the zero position and size, and the view is not activated.
    if (!FShowView && HandleAllocated())
        SetWindowPos(FHandle, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// ---- Queries --------------------------------------------------------------------------------------------

bool TWebView::IsBusy()
{
    // Answered without asking the control: a view that has not navigated has nothing to be busy
    // with.
    if (!FHasBrowsed)
        return false;
    CreateControl();
    return GetWordBoolProp(DISPID_WB_BUSY);
}

bool TWebView::IsComplete() const
{
    // Loaded frames alone are not enough: entries left in FPending or FFixups keep the page
    // incomplete.
    return FBrowseRecord && FBrowseRecord->AllLoaded() && FPending->Count() == 0 && FFixups->Count() == 0;
}

bool TWebView::IsShowing(TPageObj* Page) const { return FBrowseRecord && FBrowseRecord->SameAs(Page); }

bool TWebView::IsRecordModified() const { return FBrowseRecord && FBrowseRecord->IsModified(); }

// Asks the browser only when it is ready. When it is not, or when the question fails, FTargetURL
// is returned and nothing is raised.
std::wstring TWebView::GetLocationURL()
{
    try {
        if (IsReady()) {
            CreateControl();
            return GetWideStringProp(DISPID_WB_LOCATIONURL);
        }
    } catch (...) {
    }
    return FTargetURL;
}

std::wstring TWebView::GetLocationName()
{
    try {
        if (IsReady()) {
            CreateControl();
            return StripNonPrintable(GetWideStringProp(DISPID_WB_LOCATIONNAME));
        }
    } catch (...) {
    }
    // The fallback is an address and not a title, so callers must be ready to get either.
    return FTargetURL;
}

// ---- Environment -------------------------------------------------------------------------------------------

void TWebView::SetScaleFactor(int Value)
{
    if (Value != FScaleFactor)
        FScaleFactor = Value;
    // Called for an unchanged value as well, so that setting the same factor again applies it to
    // the document now loaded.
    ApplyEnvironment();
}

void TWebView::ApplyEnvironment()
{
    // Leaves before FNeedsEnvironment is reset, so a pending request survives until the view is
    // ready and visible.
    if (!IsReady() || !Visible())
        return;
    FNeedsEnvironment = false;
    ApplyZoom();
}

void TWebView::ApplyZoom()
{
    // The zoom value becomes the document's text size (0 smallest .. 4 largest);
    // 0 means no value was set. A page without a document keeps its size.
    if (FScaleFactor <= 0)
        return;
    // The limits lie halfway between the values of NormalizeScaleFactor (64, 128, 256, 384, 512),
    // so the nearest level is taken: 100 is above 96 and gives level 1. A value on a limit goes to
    // the lower level, as 96 gives 0.
    int level = FScaleFactor <= 96 ? 0 : FScaleFactor <= 192 ? 1 : FScaleFactor <= 320 ? 2 : FScaleFactor <= 448 ? 3 : 4;
    try {
        TComRef<IOleCommandTarget> target(DocumentCommandTarget());
        if (!target.get())
            return;
        VARIANT in;
        VariantInit(&in);
        in.vt = VT_I4;
        in.lVal = level;
        // The result is ignored and exceptions are swallowed: a document that refuses the zoom is
        // still shown, at its old size.
        target->Exec(nullptr, OLECMDID_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, &in, nullptr);
    } catch (...) {
    }
}

// ---- Offline handling (IE4 only) ------------------------------------------------------------------------------

void TWebView::ApplyOfflineState()
{
    // While FExternalOffline is set, the program-wide state must not overwrite the view's own.
    if (!FIE4 || FExternalOffline)
        return;
    CreateControl();
    SetWordBoolProp(DISPID_WB_OFFLINE, IsGlobalOffline());
}

// Going offline takes effect at once. Coming back puts the control online only when the program
// itself is online; otherwise it stays offline, as the global state demands.
void TWebView::SetExternalOffline(bool Offline)
{
    if (!FIE4 || Offline == FExternalOffline)
        return;
    FExternalOffline = Offline;
    CreateControl();
    if (Offline)
        SetWordBoolProp(DISPID_WB_OFFLINE, true);
    else if (!IsGlobalOffline())
        SetWordBoolProp(DISPID_WB_OFFLINE, false);
}

// ---- Update check ----------------------------------------------------------------------------------------------

namespace {

int64_t FileTimeValue(const FILETIME& T)
{
    // The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
    // undefined. High 1 and low 5 give 4294967301.
    return static_cast<int64_t>((static_cast<uint64_t>(T.dwHighDateTime) << 32) | T.dwLowDateTime);
}

} // namespace

bool TWebView::SourceNewer(TFrameRec* Record)
{
    // FLastUpdated is the time at which BrowseDownloadComplete last ran, so the source is compared
    // with the moment the view finished loading.
    int64_t last = FileTimeValue(FLastUpdated);
    int64_t source = 0;
    if (Record->IsLocalFile()) {
        source = GetFileWriteTime(Record->DocReference());
    } else {
        TUrlCacheInfo info(GetUrlCacheInfo(Record->DocReference()));
        if (info) {
            source = FileTimeValue(info->LastModifiedTime);
            // A cache entry without a modification time is judged by when it was last
            // synchronised.
            if (source == 0)
                source = FileTimeValue(info->LastSyncTime);
        }
    }
    // 0 stands for no known time and never counts as newer. Equal times do not count either, which
    // avoids a needless refresh.
    return source != 0 && last < source;
}

// Walks the frame tree from the top and refreshes the first outdated frame on each branch. A
// record without a frame object is skipped together with its children. The result tells about this
// record alone; what happens to a child is not passed up.
bool TWebView::CheckRecordForUpdates(TFrameRec* Record)
{
    if (!Record || !Record->FrameObj())
        return false;
    TComRef<IWebBrowser> browser(OleQueryInterface<IWebBrowser>(Record->FrameObj(), IID_IWebBrowser));
    if (!browser.get())
        OleCheck(E_NOINTERFACE);
    VARIANT_BOOL busy = VARIANT_FALSE;
    OleCheck(browser->get_Busy(&busy));
    // A busy frame is not refreshed itself, but its children are still checked below.
    if (busy == VARIANT_FALSE && SourceNewer(Record)) {
        // The record is reset before the refresh begins, so events that the reload raises do not
        // meet the old frame objects.
        Record->ResetFrameObjects();
        VARIANT level;
        VariantInit(&level);
        level.vt = VT_I4;
        level.lVal = REFRESH_NORMAL;
        OleCheck(browser->Refresh2(&level));
        // The children are not visited, because refreshing the parent loads them again.
        return true;
    }
    for (int k = 0; k < Record->ChildCount(); ++k)
        CheckRecordForUpdates(Record->FrameChild(k));
    return false;
}

void TWebView::CheckForUpdates()
{
    // Comes first so that a refresh started below already runs under the program's present offline
    // state.
    ApplyOfflineState();
    try {
        CheckRecordForUpdates(FBrowseRecord);
    } catch (...) {
        // Unused frames are released on failure as well, before the exception goes on.
        ReleaseUnusedFrames();
        throw;
    }
    ReleaseUnusedFrames();
}

// ---- New windows ----------------------------------------------------------------------------------------------

void TWebView::BrowseNewWindow2(IDispatch*& ppDisp, bool& Cancel)
{
    TWebView* newView = nullptr;
    bool cancel = Cancel;
    if (OnBrowseNewWindow)
        OnBrowseNewWindow(this, newView, cancel);
    if (newView) {
        // FIntf is nil until the control interface has been fetched, and the next line hands it
        // out. InvokeEvent sees the changed pointer and writes it back to the browser; without an
        // owner's view it stays as it came.
        newView->CreateControl();
        ppDisp = newView->FIntf; // counted for the browser when written back
        newView->SetWordBoolProp(DISPID_WB_VISIBLE, false);
    }
    Cancel = cancel;
}

void TWebView::BrowseNewWindow(const std::wstring& URL, int Flags, const std::wstring& TargetFrameName,
                               VARIANT& PostData, const std::wstring& Headers, bool& Processed)
{
    // A window with a target name is reported as dealt with, without asking the owner. Only one
    // without a name goes on to the owner's handler.
    if (!TargetFrameName.empty()) {
        Processed = true;
        return;
    }
    BrowseFrameNewWindow(URL, Flags, TargetFrameName, PostData, Headers, Processed);
}

void TWebView::BrowseFrameNewWindow(const std::wstring& URL, int Flags, const std::wstring& TargetFrameName,
                                    VARIANT& PostData, const std::wstring& Headers, bool& Processed)
{
    TWebView* newView = nullptr;
    // The owner's cancel flag and the event's Processed flag are the same answer here. Without a
    // handler the value goes back unchanged.
    bool cancel = Processed;
    if (OnBrowseNewWindow)
        OnBrowseNewWindow(this, newView, cancel);
    if (newView) {
        VARIANT flags, target, headers;
        VariantInit(&flags);
        VariantInit(&target);
        VariantInit(&headers);
        flags.vt = VT_I4;
        flags.lVal = Flags;
        target.vt = VT_BSTR;
        // Both strings belong to this method. NavigateWide makes shallow copies and frees nothing,
        // so they are cleared on the normal way out and in the catch. PostData is merely passed
        // through and stays the event's.
        target.bstrVal = SysAllocStringLen(TargetFrameName.data(), static_cast<UINT>(TargetFrameName.size()));
        headers.vt = VT_BSTR;
        headers.bstrVal = SysAllocStringLen(Headers.data(), static_cast<UINT>(Headers.size()));
        try {
            newView->NavigateWide(URL, flags, target, PostData, headers);
        } catch (...) {
            VariantClear(&target);
            VariantClear(&headers);
            throw;
        }
        VariantClear(&target);
        VariantClear(&headers);
    }
    Processed = cancel;
}

// ---- Other browsing handlers ------------------------------------------------------------------------------------

void TWebView::BrowseDownloadBegin()
{
    if (OnDownloadStart)
        OnDownloadStart(this);
}

void TWebView::BrowseDownloadComplete()
{
    // The time is taken before the owner is told, so a handler that starts an update check already
    // compares with this download.
    GetSystemTimeAsFileTime(&FLastUpdated);
    if (OnDownloadEnd)
        OnDownloadEnd(this);
}

void TWebView::BrowseCommandStateChange(int Command, bool Enable)
{
    // The flags change before OnCommandChange is called, so the owner reads the new state. Other
    // commands return without a call.
    if (Command == CSC_NAVIGATEFORWARD)
        FEnableLinkForward = Enable;
    else if (Command == CSC_NAVIGATEBACK)
        FEnableLinkBack = Enable;
    else
        return;
    if (OnCommandChange)
        OnCommandChange(this);
}

void TWebView::BrowseTitleChange(const std::wstring& Text)
{
    if (OnLocationName)
        OnLocationName(this, Text);
}

// ---- Document commands ------------------------------------------------------------------------------------------

IOleCommandTarget* TWebView::DocumentCommandTarget()
{
    CreateControl();
    return OleGetCommandTarget(FIntf, DISPID_WB_DOCUMENT);
}

void TWebView::ExecDocumentCommand(DWORD CmdID, DWORD CmdExecOpt, VARIANT* In, VARIANT* Out)
{
    TComRef<IOleCommandTarget> target(DocumentCommandTarget());
    if (!target.get())
        OleCheck(E_NOINTERFACE);
    OleCheck(target->Exec(nullptr, CmdID, CmdExecOpt, In, Out));
}

// Commands works in both directions: the caller fills in the command ids and the document writes
// the state flags into the same Count entries.
void TWebView::QueryDocumentStatus(OLECMD* Commands, ULONG Count)
{
    TComRef<IOleCommandTarget> target(DocumentCommandTarget());
    if (!target.get())
        OleCheck(E_NOINTERFACE);
    OleCheck(target->QueryStatus(nullptr, Count, Commands, nullptr));
}

// ---- Debug dump -------------------------------------------------------------------------------------------------

std::wstring TWebView::Dump(const std::wstring& Prefix)
{
    return VDumpText(Prefix, this, [this](std::wstring& Info) { GetDebugInfo(Info); });
}

void TWebView::GetDebugInfo(std::wstring& Text)
{
    // The reference count is read only when there is an interface to ask.
    std::wstring intf = FIntf ? Format(L"FIntf = %p, [RefCnt =%d]", {static_cast<const void*>(FIntf), SQARefCount(FIntf)})
                              : std::wstring(L"FIntf = Nil");
    const std::wstring lines[] = {
        intf,
        Format(L"FBrowsing = %s", {BrowseStateName(FBrowsing)}),
        Format(L"FTargetURL = %s", {FTargetURL}),
        Format(L"FWaitingToShow = %s", {BoolToText(FWaitingToShow)}),
        Format(L"FWaitingToBrowse = %s", {BoolToText(FWaitingToBrowse)}),
        Format(L"FWaitingToStart = %s", {BoolToText(FWaitingToStart)}),
        Format(L"FHasBrowsed = %s", {BoolToText(FHasBrowsed)}),
        Format(L"FClearing = %s", {BoolToText(FClearing)}),
        Format(L"FWaitingURL = %s", {FWaitingURL}),
        Format(L"FScaleFactor = %d", {FScaleFactor}),
        Format(L"FShowView = %s", {BoolToText(FShowView)}),
        Format(L"FEnableLinkBack = %s", {BoolToText(FEnableLinkBack)}),
        Format(L"FEnableLinkForward = %s", {BoolToText(FEnableLinkForward)}),
        Format(L"FLastUpdated = %s", {FileTimeToText(FileTimeValue(FLastUpdated))}),
        Format(L"FNeedsEnvironment = %s", {BoolToText(FNeedsEnvironment)}),
        Format(L"FExternalOffline = %s", {BoolToText(FExternalOffline)}),
        Format(L"FFramesPending = %d", {FFramesPending}),
        SQAObjectText(L"FBrowseRecord", FBrowseRecord),
        SQAObjectText(L"FFixups", FFixups),
        SQAObjectText(L"FPending", FPending),
    };
    // What Text held before is replaced. Lines are separated by a line break, with none after the
    // last.
    Text.clear();
    for (const std::wstring& line : lines) {
        if (!Text.empty())
            Text += L"\r\n";
        Text += line;
    }
}

void TWebView::TraceDump() { SQATraceLine(TVObject::Describe(this, L"")); }

HRESULT TWebView::ObjQueryInterface(REFIID IID, void** Obj)
{
    if (!Obj)
        return E_POINTER;
    // Both identifiers lead to the same inner object, as COM demands that IUnknown always gives
    // one identity. The reference is counted before it is handed out.
    if (IsEqualIID(IID, IID_IUnknown) || IsEqualIID(IID, IID_IVDump)) {
        FVDump.AddRef();
        *Obj = static_cast<IVDump*>(&FVDump);
        return S_OK;
    }
    *Obj = nullptr;
    return E_NOINTERFACE;
}

// The dump interface counts, but the view is freed by its owner, never by the count.
ULONG TWebView::ObjAddRef() { return static_cast<ULONG>(InterlockedIncrement(&FDumpRefCount)); }

ULONG TWebView::ObjRelease() { return static_cast<ULONG>(InterlockedDecrement(&FDumpRefCount)); }

bool TWebView::GetInterface(const GUID& IID, void** Obj) const
{
    if (!Obj)
        return false;
    if (IsEqualIID(IID, IID_IVDump)) {
        // Counting changes the object, so const has to be cast away. The caller must release the
        // interface; other identifiers go to the base class.
        auto* self = const_cast<TWebView*>(this);
        self->FVDump.AddRef();
        *Obj = static_cast<IVDump*>(&self->FVDump);
        return true;
    }
    return TWebViewHdr::GetInterface(IID, Obj);
}
