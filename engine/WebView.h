// The browser view: one window control that hosts the WebBrowser control of the
// generation chosen at start-up (IE4: IWebBrowser2 with DWebBrowserEvents2, IE3:
// IWebBrowser with DWebBrowserEvents), clears itself to the BlankURL page before
// it serves a new owner, keeps a browse record of the page and frames it shows and
// a browse state, forces the browser offline while a stored page is shown, checks
// the frames it shows for updates, and hands new-window requests to its owner.
//
// - TWebViewHdr: the OLE control with the 28 event fields of both generations,
//   in table order; an event of the control reaches the field of its dispatch id.
// - TWebView: the view. Each view remembers its generation when it is created and
//   makes every browser call in that form. Views are owned by no form: the owner
//   parents them (SetParentControl) and frees them.
// - The browse state machine and the navigation handlers are in BrowseState.cpp.
//
// Frame objects (the dispatch pointers of frame browsers) that the view enters in
// its browse record are held by the view with a counted reference as long as a
// record or orphan names them, so a frame that went away meanwhile answers a
// call with a failure instead of leaving a dangling pointer.
//
// GUI thread only.
#pragma once

#include "classlib/Classes.h"
#include "classlib/OleCtrls.h"
#include "engine/TomekeepObjects.h"
#include "foundation/BrowserLevel.h"
#include "foundation/Veltrix.h"

#include <windows.h>
#include <exdisp.h>
#include <ole2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ---- Browser detection -------------------------------------------------------------------

// IE4Present and IE3Present (foundation/BrowserLevel.h) are set by InitWebView.

// Unit initialisation, through a counter (only the outermost pair acts), before
// any view exists: initialises OLE on the calling thread and sets both flags, and
// has the frame records find containers through the routines below. The
// finalisation uninitialises OLE. Views read the program's settings
// (BlankURL, CancelURL, FramePreserve) at each use: InitGlobals must have run.
void InitWebView();
void DoneWebView();

class TAppPreferences;
// The program's settings object; EInvalidOperation when it does not exist.
TAppPreferences* WebViewSettings();

// Whether an address a control reports names the page of Setting (a file path
// or a URL) however the control writes it: a file path as a file: URL with
// forward slashes, %-escapes (UTF-8) or either letter case, a bare host with
// or without its trailing "/". Bookmark and query are compared as SameURL does.
bool SameBlankPage(const std::wstring& Reported, const std::wstring& Setting);
// SameBlankPage against the BlankURL setting.
bool IsBlankPageURL(const std::wstring& URL);

extern const CLSID CLSID_WebBrowserIE4; // {8856F961-340A-11D0-A96B-00C04FD705A2}
extern const CLSID CLSID_WebBrowserIE3; // {EAB22AC3-30C1-11CF-A7EB-0000C05BAE0B}

// ---- Dispatch ids ------------------------------------------------------------------------

// Properties of the WebBrowser control read and set by dispatch id.
enum : DISPID {
    DISPID_WB_CONTAINER = 202,
    DISPID_WB_DOCUMENT = 203,
    DISPID_WB_LOCATIONNAME = 210,
    DISPID_WB_LOCATIONURL = 211,
    DISPID_WB_BUSY = 212,
    DISPID_WB_VISIBLE = 402,
    DISPID_WB_OFFLINE = 550,
    DISPID_WB_SILENT = 551,
    DISPID_WB_REGISTERASDROPTARGET = 553,
};

// The events of both generations, in the order of the event fields (rows 0..27).
constexpr int WebViewEventCount = 28;
extern const DISPID WebViewEventDispIDs[WebViewEventCount];

// The control data of one generation.
const TControlData& WebBrowserControlData(bool IE4);

// ---- Unit routines for frame records ------------------------------------------------------

// Each yields nil when a step fails or gives nothing; results are counted.
// The browser's Container property (IWebBrowser2) as IOleContainer.
void GetBrowserContainer(IDispatch* Browser, IOleContainer*& Container);
// Replaces Container (released) by the container of its own client site: one step outwards.
void GetObjectContainer(IOleContainer*& Container);
// The container of the client site of the browser's document.
void GetDocumentContainer(IDispatch* Browser, IOleContainer*& Container);

// The zoom value of a scale level (0..4 smallest..largest, 5 none): 256 times the
// level's fraction 1/4, 1/2, 1/1, 3/2, 2/1, 0/1. A level outside 0..4 is reported
// as unexpected; level 5 gives 0, a level past the table gives 0 as well.
int NormalizeScaleFactor(int Level);

// ---- Browse state ------------------------------------------------------------------------

enum TBrowseState : uint8_t {
    cbsFrameSeek = 0, // a stored page's top document arrived; its frames are loading
    cbsPageSeek = 1,  // a stored page is being shown; its top document is loading
    cbsIdle = 2,      // nothing is loading
    cbsBrowsing = 3,  // a navigation not started by ShowPage is loading
    cbsFrameLoad = 4, // frames load after browsing, or a frame navigation began while idle
    cbsCancelled = 5, // the last navigation was cancelled
};
// "cbsFrameSeek" ... "cbsCancelled".
const wchar_t* BrowseStateName(TBrowseState State);

// ---- TWebViewHdr -------------------------------------------------------------------------

class TWebView;

using TWebBrowserCommandStateChange = std::function<void(TObject* Sender, int Command, bool Enable)>;
using TWebBrowserTextChange = std::function<void(TObject* Sender, const std::wstring& Text)>;
using TWebBrowserProgressChange = std::function<void(TObject* Sender, int Progress, int ProgressMax)>;
using TWebBrowserPropertyChange = std::function<void(TObject* Sender, const std::wstring& szProperty)>;
using TWebBrowserBeforeNavigate2 =
    std::function<void(TObject* Sender, IDispatch* pDisp, VARIANT& URL, VARIANT& Flags, VARIANT& TargetFrameName,
                       VARIANT& PostData, VARIANT& Headers, bool& Cancel)>;
using TWebBrowserNewWindow2 = std::function<void(TObject* Sender, IDispatch*& ppDisp, bool& Cancel)>;
using TWebBrowserNavigateComplete2 = std::function<void(TObject* Sender, IDispatch* pDisp, VARIANT& URL)>;
using TWebBrowserBoolEvent = std::function<void(TObject* Sender, bool Value)>;
using TWebBrowserBeforeNavigate =
    std::function<void(TObject* Sender, const std::wstring& URL, int Flags, const std::wstring& TargetFrameName,
                       VARIANT& PostData, const std::wstring& Headers, bool& Cancel)>;
using TWebBrowserNavigateComplete = std::function<void(TObject* Sender, const std::wstring& URL)>;
using TWebBrowserNewWindow =
    std::function<void(TObject* Sender, const std::wstring& URL, int Flags, const std::wstring& TargetFrameName,
                       VARIANT& PostData, const std::wstring& Headers, bool& Processed)>;
using TWebBrowserQuit = std::function<void(TObject* Sender, bool& Cancel)>;

// The OLE control with the event fields of both generations, in table order.
class TWebViewHdr : public TOleControl {
    V_CLASS(TWebViewHdr)
public:
    TNotifyEvent OnDownloadBegin;                       // 0  6A
    TNotifyEvent OnDownloadComplete;                    // 1  68
    TWebBrowserCommandStateChange OnCommandStateChange; // 2  69
    TWebBrowserTextChange OnStatusTextChange;           // 3  66
    TWebBrowserProgressChange OnProgressChange;         // 4  6C
    TWebBrowserTextChange OnTitleChange;                // 5  71
    TWebBrowserPropertyChange OnPropertyChange;         // 6  70
    TWebBrowserBeforeNavigate2 OnBeforeNavigate2;       // 7  FA
    TWebBrowserNewWindow2 OnNewWindow2;                 // 8  FB
    TWebBrowserNavigateComplete2 OnNavigateComplete2;   // 9  FC
    TWebBrowserNavigateComplete2 OnDocumentComplete;    // 10 103
    TNotifyEvent OnQuit;                                // 11 FD (IE4 OnQuit)
    TWebBrowserBoolEvent OnVisible;                     // 12 FE
    TWebBrowserBoolEvent OnToolBar;                     // 13 FF
    TWebBrowserBoolEvent OnMenuBar;                     // 14 100
    TWebBrowserBoolEvent OnStatusBar;                   // 15 101
    TWebBrowserBoolEvent OnFullScreen;                  // 16 102
    TWebBrowserBoolEvent OnTheaterMode;                 // 17 104
    TWebBrowserBeforeNavigate OnBeforeNavigate;         // 18 64
    TWebBrowserNavigateComplete OnNavigateComplete;     // 19 65
    TWebBrowserNewWindow OnNewWindow;                   // 20 6B
    TWebBrowserBeforeNavigate OnFrameBeforeNavigate;    // 21 C8
    TWebBrowserNavigateComplete OnFrameNavigateComplete; // 22 C9
    TWebBrowserNewWindow OnFrameNewWindow;              // 23 CC
    TWebBrowserQuit OnQuitV1;                           // 24 67 (IE3 Quit)
    TNotifyEvent OnWindowMove;                          // 25 6D
    TNotifyEvent OnWindowResize;                        // 26 6E
    TNotifyEvent OnWindowActivate;                      // 27 6F

    // Whether the event field of a row (0..27) is assigned.
    bool EventAssigned(int Row) const;
    // Clears the event field of a row.
    void ClearEvent(int Row);

protected:
    void InitControlData() override = 0;
    void InvokeEvent(DISPID DispID, DISPPARAMS& Params) override;
};

// ---- TWebView ----------------------------------------------------------------------------

using TWebBrowserBrowseNewWindow = std::function<void(TObject* Sender, TWebView*& NewView, bool& Cancel)>;
using TWebViewLocationNameChange = std::function<void(TObject* Sender, const std::wstring& LocName)>;
using TWebViewMaskChanged = std::function<void(TObject* Sender, bool Masked)>;

class TWebView : public TWebViewHdr {
    V_CLASS(TWebView)
public:
    TWebView();
    ~TWebView() override;
    // Creates the control, connects its events and starts clearing. Failures are
    // logged and raised again.
    void Create(TComponent* AOwner) override;

    // -- Control --------------------------------------------------------------------------
    // Binds the control's automation interface when it is not bound yet; raises
    // EOleSysError when there is no control or it has no such interface.
    void CreateControl();
    // The control interface (a counted copy).
    IDispatch* GetControlInterface();
    bool IsIE4() const { return FIE4; }

    // -- Navigation -------------------------------------------------------------------------
    // The navigation owners use: resets, then Navigate2 (URL, 6), deferred while clearing.
    void Navigate(const std::wstring& URL);
    void Navigate2(const VARIANT& URL, const VARIANT& Flags, const VARIANT& TargetFrameName,
                   const VARIANT& PostData, const VARIANT& Headers);
    void Navigate2(const std::wstring& URL, int Flags);
    void NavigateWide(const std::wstring& URL, const VARIANT& Flags, const VARIANT& TargetFrameName,
                      const VARIANT& PostData, const VARIANT& Headers);
    void GoBack();
    void GoForward();
    void Refresh2(int Level);
    void Stop();
    // Shows a stored page object.
    void ShowPage(TPageObj* Page);

    // -- Clearing and showing -----------------------------------------------------------------
    void Start();
    void StartBrowsing();
    void SetShowView(bool Show);
    bool GetMasked() const { return FMasked; }
    void SetParentControl(TWinControl* Control);

    // -- Queries ----------------------------------------------------------------------------
    bool IsReady() const { return FBrowsing == cbsIdle && FHasBrowsed; }
    bool IsBusy();
    bool IsCancelled() const { return FBrowsing == cbsCancelled; }
    bool IsComplete() const;
    bool IsShowing(TPageObj* Page) const;
    bool IsRecordModified() const;
    TFrameRec* GetBrowseRecord() const { return FBrowseRecord; }
    std::wstring GetLocationURL();
    std::wstring GetLocationName();

    TBrowseState Browsing() const { return FBrowsing; }
    bool Clearing() const { return FClearing; }
    bool HasBrowsed() const { return FHasBrowsed; }
    bool ShowView() const { return FShowView; }
    bool EnableLinkBack() const { return FEnableLinkBack; }
    bool EnableLinkForward() const { return FEnableLinkForward; }
    int ScaleFactor() const { return FScaleFactor; }
    const std::wstring& TargetURL() const { return FTargetURL; }
    FILETIME LastUpdated() const { return FLastUpdated; }
    bool NeedsEnvironment() const { return FNeedsEnvironment; }
    bool ExternalOffline() const { return FExternalOffline; }
    int FramesPending() const { return FFramesPending; }
    int CancelsPending() const { return FCancelsPending; }
    TVList* Fixups() const { return FFixups; }
    TVList* Pending() const { return FPending; }
    bool WaitingToBrowse() const { return FWaitingToBrowse; }
    bool WaitingToShow() const { return FWaitingToShow; }
    bool WaitingToStart() const { return FWaitingToStart; }
    const std::wstring& WaitingURL() const { return FWaitingURL; }

    // -- Environment, offline state, updates ------------------------------------------------
    void SetScaleFactor(int Value);
    void ApplyEnvironment();
    void SetExternalOffline(bool Offline);
    void CheckForUpdates();
    void CacheNotify() {}

    // -- Document commands ---------------------------------------------------------------------
    // The IOleCommandTarget of the browser's document (Document, DISPID 203), counted,
    // or nil when there is no document.
    IOleCommandTarget* DocumentCommandTarget();
    // Exec on the document's command target; raises on a failing result and when
    // there is no document.
    void ExecDocumentCommand(DWORD CmdID, DWORD CmdExecOpt, VARIANT* In = nullptr, VARIANT* Out = nullptr);
    // QueryStatus for Count commands; raises like ExecDocumentCommand.
    void QueryDocumentStatus(OLECMD* Commands, ULONG Count);

    // -- Debug dump ----------------------------------------------------------------------------
    std::wstring Dump(const std::wstring& Prefix);
    void GetDebugInfo(std::wstring& Text);
    void TraceDump();
    HRESULT ObjQueryInterface(REFIID IID, void** Obj);
    ULONG ObjAddRef();
    ULONG ObjRelease();
    bool GetInterface(const GUID& IID, void** Obj) const override;

    // -- Events for the owner --------------------------------------------------------------------
    TNotifyEvent OnStartBrowsing;
    TNotifyEvent OnEndBrowsing;
    TWebBrowserBrowseNewWindow OnBrowseNewWindow;
    TNotifyEvent OnCommandChange;
    TNotifyEvent OnDownloadEnd;
    TNotifyEvent OnDownloadStart;
    TWebViewLocationNameChange OnLocationName;
    TWebViewMaskChanged OnMaskChanged; // not published

protected:
    void InitControlData() override;
    void InitControlInterface(IUnknown* Intf) override;
    virtual void MaskChanged(bool Masked);

    // -- Browse state (BrowseState.cpp) -----------------------------------------------------------
public:
    void BeginFrame(IDispatch* Disp, const std::wstring& URL);
    void EndFrame(IDispatch* Disp);
    void BeginSubFrame();
    void EndSubFrame();
    void EndBrowsing();
    void StopPending(TFrameRec* Record);
    void DropFixupsUnder(TFrameRec* Record);
    void ApplyFixups();
    void ApplyFixupsByName();

private:
    // Clearing (WebView.cpp).
    void ConnectClearingEvents();
    void ConnectBrowsingEvents();
    void ClearingDone();
    void SetMasked(bool Masked);
    void SendBehind();
    void ApplyOfflineState();
    void ApplyZoom();
    bool SourceNewer(TFrameRec* Record);
    bool CheckRecordForUpdates(TFrameRec* Record);
    void ResetNavigation(bool ClearFrameObjects);

    // Handlers of the clearing wiring.
    void ClearingCommandStateChange(int Command, bool Enable);
    void ClearingNavigateComplete2(IDispatch* pDisp, VARIANT& URL);
    void ClearingNavigateComplete(const std::wstring& URL);
    // Handlers of the browsing wiring (WebView.cpp).
    void BrowseDownloadBegin();
    void BrowseDownloadComplete();
    void BrowseCommandStateChange(int Command, bool Enable);
    void BrowseTitleChange(const std::wstring& Text);
    void BrowseNewWindow2(IDispatch*& ppDisp, bool& Cancel);
    void BrowseNewWindow(const std::wstring& URL, int Flags, const std::wstring& TargetFrameName,
                         VARIANT& PostData, const std::wstring& Headers, bool& Processed);
    void BrowseFrameNewWindow(const std::wstring& URL, int Flags, const std::wstring& TargetFrameName,
                              VARIANT& PostData, const std::wstring& Headers, bool& Processed);
    // Navigation handlers (BrowseState.cpp).
    void BrowseBeforeNavigate2(IDispatch* pDisp, VARIANT& URL, VARIANT& Flags, VARIANT& TargetFrameName,
                               VARIANT& PostData, VARIANT& Headers, bool& Cancel);
    void BrowseNavigateComplete2(IDispatch* pDisp, VARIANT& URL);
    void BrowseDocumentComplete(IDispatch* pDisp, VARIANT& URL);
    void BrowseBeforeNavigate(const std::wstring& URL, int Flags, const std::wstring& TargetFrameName,
                              VARIANT& PostData, const std::wstring& Headers, bool& Cancel);
    void BrowseFrameBeforeNavigate(const std::wstring& URL, int Flags, const std::wstring& TargetFrameName,
                                   VARIANT& PostData, const std::wstring& Headers, bool& Cancel);
    void BrowseNavigateComplete(const std::wstring& URL);
    void BrowseFrameNavigateComplete(const std::wstring& URL);
    void ConnectBeforeNavigateHandlers();
    // IE3: the frame steps for the record found (or nil).
    void FrameSteps(TPageObj* Found, const std::wstring& URL, const std::wstring& TargetFrameName, bool& Cancel);
    // IE4: a frame browser that no record holds becomes an orphan of the record.
    void TrackFrame(IDispatch* pDisp, const std::wstring& URL, const std::wstring& TargetFrameName);
    std::vector<TFrameRec*> NameOrphans();
    bool IsTop(IDispatch* pDisp) const;
    // IE4: the pointer the view already holds for the browser object of an
    // event's pDisp (the top browser or a held frame, compared by IUnknown);
    // pDisp itself for a browser it does not know.
    IDispatch* KnownDispatch(IDispatch* pDisp) const;
    bool BeginClearingCheck(const std::wstring& URL); // false: the event is the clearing page's
    // Frame objects held by the view.
    void HoldFrame(IDispatch* Frame);
    void ReleaseUnusedFrames();
    bool NamesFrame(TFrameRec* Record, IDispatch* Frame) const;
    void PackList(TVList* List);

    bool FIE4 = false;
    bool FMasked = false;
    bool FHasBrowsed = false;
    bool FClearing = false;
    int FCancelsPending = 0;
    IDispatch* FIntf = nullptr;
    LONG FDumpRefCount = 0;
    bool FEnableLinkBack = false;
    bool FEnableLinkForward = false;
    TFrameRec* FBrowseRecord = nullptr;
    TBrowseState FBrowsing = cbsIdle;
    TVList* FFixups = nullptr;
    int FScaleFactor = 0;
    bool FShowView = false;
    std::wstring FTargetURL;
    FILETIME FLastUpdated{0, 0};
    IOleObject* FOleObjectIntf = nullptr;
    int FFramesPending = 0;
    std::wstring FWaitingURL;
    bool FWaitingToBrowse = false;
    bool FWaitingToShow = false;
    bool FWaitingToStart = false;
    bool FExternalOffline = false;
    bool FNeedsEnvironment = false;
    TVList* FPending = nullptr;
    std::vector<IDispatch*> FHeldFrames; // counted
    // IE4: the blank page of the last clearing has not reported its
    // DocumentComplete yet (it may come after the deferred navigation began).
    bool FBlankDocumentDue = false;

    TVDumpImpl<TIntfPart<IVDump, TWebView>> FVDump;
};
