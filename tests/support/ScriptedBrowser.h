// A scripted WebBrowser control for tests: an in-process COM class that stands in
// for the IE4 class {8856F961-340A-11D0-A96B-00C04FD705A2} and the IE3 class
// {EAB22AC3-30C1-11CF-A7EB-0000C05BAE0B}. It answers enough of IWebBrowser2 (IE4)
// or IWebBrowser (IE3), IOleObject, IOleInPlaceObject, IConnectionPointContainer
// and IDispatch for an OLE control site to host it; it records every call made to
// it, and fires the events of its generation (DWebBrowserEvents2 or
// DWebBrowserEvents) through its connection point.
//
// - TScriptedRegistration registers it with CoRegisterClassObject for the calling
//   thread's apartment, where it takes precedence over the system's classes:
//   create the control on that thread.
// - A navigation fires its before-navigate event at once (inside the call, as the
//   real control does) and queues the rest of its events: the queue is played by
//   Play() (or step by step), or, with ScriptedOptions().AutoPlay, from the
//   thread's message loop. Pages defined in ScriptedOptions().Pages have frames
//   (a frame's own address may be a defined page with frames: nested framesets),
//   which load in the orders the real control uses.
// - As real controls do: a second top-level navigation replaces a first one that
//   has not arrived yet (its remaining events never come); Stop ends a running
//   navigation with its DownloadComplete; addresses come back normalised
//   (ScriptedNormalizedAddress); the events' browser pointers are compared by
//   their IUnknown only.
// - Tests may also fire any event directly, in any order (Fire...).
// - The browser objects keep their identity: the top browser and each frame
//   (Frame(name)) is one object for its whole life. A removed frame
//   (RemoveFrame) answers every call with E_FAIL from then on.
// - The same code builds the in-process server ScriptedBrowser.dll (with
//   ScriptedBrowserDll.cpp), which a test prefix can register in place of the
//   system's classes. It uses nothing but Win32 and COM.
//
// Call log entries: "Navigate2(url,flags,target,post,headers)", "Navigate(...)",
// "GoBack", "GoForward", "Refresh2(level)", "Stop", "get_Busy", "put_Visible(True)",
// "get Name(dispid)", "put Name(dispid) value", "SetClientSite(site)",
// "SetClientSite(nil)", "DoVerb(verb)", "SetObjectRects(w x h)", "InPlaceDeactivate",
// "Close", "Advise(events2)"/"Advise(events)", "Unadvise", "Exec(cmd,opt,in)",
// "QueryStatus(cmd,...)", "ambient UserMode=True". Calls on a frame are logged in
// the top browser's log with "[name] " in front.
//
// GUI thread only.
#pragma once

#include <windows.h>
#include <docobj.h>
#include <exdisp.h>
#include <ocidl.h>
#include <ole2.h>
#include <oleauto.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

enum class TBrowserKind { IE4, IE3 };

// A frame of a defined page: its name and the address the frameset gives it.
struct TScriptedFrameDef {
    std::wstring Name;
    std::wstring URL;
};

struct TScriptedPage {
    std::wstring Title;
    std::vector<TScriptedFrameDef> Frames;
};

// Settings of every scripted browser of the process.
struct TScriptedOptions {
    bool AutoPlay = true;                          // queued events play from the message loop
    std::wstring CancelURL = L"about:NavigationCanceled"; // the page a cancelled navigation shows
    std::map<std::wstring, TScriptedPage> Pages;   // by address as navigated
    bool Documents = true;                         // a completed navigation has a document
    HRESULT CreateResult = S_OK;                   // answered by the class factory when set
    // A navigation of a frame fires its before-navigate event from the queue
    // instead of inside the call (the frame begins after what is playing now).
    bool DeferFrameNavigations = false;
    // By address (normalised): Navigate and Navigate2 answer this failure.
    std::map<std::wstring, HRESULT> Failures;
    // By address (normalised): the events after the before-navigate event wait
    // this many milliseconds (they play from the message loop).
    std::map<std::wstring, DWORD> Delays;
    // When set, every call received is appended to this file as a line
    // "<browser number> <call>" (UTF-8), the top browsers numbered from 1.
    std::wstring LogFile;
};
TScriptedOptions& ScriptedOptions();
void ResetScriptedOptions();

// Reads a scenario file into ScriptedOptions() (adding to what is there). The
// file is UTF-8 text, one statement a line, fields separated by blanks; empty
// lines and lines beginning with "#" are skipped:
//   page <address> [title ...]     a page with the title (the rest of the line)
//   frame <name> <address>         a frame of the page above: its frameset's address
//   fail <address> [hresult]       navigating there fails with the result (default 80004005)
//   delay <address> <ms>           a navigation there arrives that much later
//   cancel <address>               the page a cancelled navigation shows
// Addresses hold no blanks (write %20) and are normalised as the control
// reports them. False with Error set
// (file and line) when the file cannot be read or a line is not understood.
bool LoadScriptedScenario(const std::wstring& Path, std::wstring& Error);

class TScriptedBrowser;
class TScriptedDocument;
class TScriptedContainer;
class TScriptedConnectionPoint;

// Registers the scripted classes for this thread's apartment; revoked when it goes.
class TScriptedRegistration {
public:
    explicit TScriptedRegistration(bool IE4Class = true, bool IE3Class = true);
    ~TScriptedRegistration();
    TScriptedRegistration(const TScriptedRegistration&) = delete;
    TScriptedRegistration& operator=(const TScriptedRegistration&) = delete;
    bool Registered() const { return FOk; }

private:
    DWORD FCookieIE4 = 0;
    DWORD FCookieIE3 = 0;
    bool FOk = false;
};

// The class factory of one generation (counted; new ones start with count 1).
IClassFactory* NewScriptedClassFactory(TBrowserKind Kind);
// Objects and locks alive in this module (DllCanUnloadNow).
LONG ScriptedObjectCount();

// Runs the queued events of every scripted browser until none is left (bounded).
void PlayAllScripted();

// An address as a control reports it after navigating: a file path becomes a
// file:/// URL with forward slashes and %-escapes ("C:\\A B\\x.htm" gives
// "file:///C:/A%20B/x.htm"), scheme and host are lower case, and a bare host
// gets its "/". Other addresses are left as given.
std::wstring ScriptedNormalizedAddress(const std::wstring& URL);

class TScriptedBrowser final : public IWebBrowser2,
                         public IOleObject,
                         public IOleInPlaceObject,
                         public IConnectionPointContainer,
                         public IProvideClassInfo {
public:
    TScriptedBrowser(TBrowserKind Kind, TScriptedBrowser* Top, const std::wstring& FrameName);

    // Live top-level browsers of this thread, oldest first; the last one created.
    static std::vector<TScriptedBrowser*> Instances();
    static TScriptedBrowser* Last();

    // -- Inspection ------------------------------------------------------------------------
    TBrowserKind Kind() const { return FKind; }
    bool IsFrame() const { return FTop != nullptr; }
    const std::wstring& Name() const { return FName; }
    TScriptedBrowser* Top() { return FTop ? FTop : this; }
    // The pointer the events carry for this browser (not counted). As with real
    // controls it need not be the pointer QueryInterface gives for IDispatch:
    // only the IUnknown pointers of one browser are equal.
    IDispatch* Disp();
    const std::vector<std::wstring>& Calls() const { return FCalls; }
    void ClearCalls() { FCalls.clear(); }
    // Entries equal to Call / starting with Prefix.
    int CountCalls(const std::wstring& Call) const;
    int CountCallsStarting(const std::wstring& Prefix) const;
    bool Called(const std::wstring& Call) const { return CountCalls(Call) > 0; }
    LONG RefCount() const { return FRefCount; }

    std::wstring LocationURL;
    std::wstring LocationName;
    bool Busy = false;
    bool Offline = false;
    bool Silent = true;
    bool DropTarget = false;
    bool BrowserVisible = false;
    HRESULT FailNavigation = S_OK; // answered by Navigate and Navigate2 when set
    HRESULT FailProperties = S_OK; // answered by every property read or write by dispatch id

    HWND Window() const { return FWindow; }
    bool InPlaceActive() const { return FInPlaceSite != nullptr; }
    IOleClientSite* ClientSite() const { return FClientSite; }
    int SinkCount() const;
    bool Detached() const { return FDetached; }
    bool Closed() const { return FClosed; }
    const std::vector<std::wstring>& History() const { return FHistory; }

    // -- Frames ----------------------------------------------------------------------------
    TScriptedBrowser* Frame(const std::wstring& Name); // made on first use
    TScriptedBrowser* FindFrame(const std::wstring& Name) const;
    // The frame goes away: the browser lets go of it and it fails every call.
    void RemoveFrame(const std::wstring& Name);

    // -- Document -----------------------------------------------------------------------------
    TScriptedDocument* Document() const { return FDocument; }
    // Gives the browser a document (or takes it away).
    void SetDocument(bool Present);

    // -- The queue -------------------------------------------------------------------------------
    void Play();   // until the queue is empty
    bool Step();   // one queued step; false when there was none
    size_t PendingSteps() const { return (FTop ? FTop : this)->FQueue.size(); }

    // -- Events ---------------------------------------------------------------------------------
    // Source nil: this browser. Answers the Cancel the sinks left.
    bool FireBeforeNavigate2(TScriptedBrowser* Source, const std::wstring& URL, int Flags = 0,
                             const std::wstring& Target = L"", const std::wstring& Headers = L"");
    void FireNavigateComplete2(TScriptedBrowser* Source, const std::wstring& URL);
    void FireDocumentComplete(TScriptedBrowser* Source, const std::wstring& URL);
    // The ppDisp the sinks wrote (counted, or nil) and their Cancel.
    IDispatch* FireNewWindow2(bool& Cancel);
    bool FireBeforeNavigate(const std::wstring& URL, int Flags = 0, const std::wstring& Target = L"",
                            const std::wstring& Headers = L"");
    bool FireFrameBeforeNavigate(const std::wstring& URL, int Flags = 0, const std::wstring& Target = L"",
                                 const std::wstring& Headers = L"");
    void FireNavigateComplete(const std::wstring& URL);
    void FireFrameNavigateComplete(const std::wstring& URL);
    // Answer the Processed the sinks left.
    bool FireNewWindow(const std::wstring& URL, int Flags, const std::wstring& Target, bool Processed = false);
    bool FireFrameNewWindow(const std::wstring& URL, int Flags, const std::wstring& Target, bool Processed = false);
    void FireDownloadBegin();
    void FireDownloadComplete();
    void FireCommandStateChange(int Command, bool Enable);
    void FireTitleChange(const std::wstring& Text);
    void FireStatusTextChange(const std::wstring& Text);
    void FirePropertyChange(const std::wstring& Property);
    // The cancel page in the source browser: IE4 NavigateComplete2 and DocumentComplete
    // of the CancelURL; IE3 NavigateComplete (top) or FrameNavigateComplete (frame).
    void FireCancelPage(TScriptedBrowser* Source);
    // Any event: Args left to right (copied), by value as given.
    void FireEvent(DISPID DispID, const std::vector<VARIANT>& Args);

    // -- IUnknown ------------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // -- IDispatch -------------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                                     VARIANT* pVarResult, EXCEPINFO*, UINT*) override;

    // -- IWebBrowser -------------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE GoBack() override;
    HRESULT STDMETHODCALLTYPE GoForward() override;
    HRESULT STDMETHODCALLTYPE GoHome() override;
    HRESULT STDMETHODCALLTYPE GoSearch() override;
    HRESULT STDMETHODCALLTYPE Navigate(BSTR URL, VARIANT* Flags, VARIANT* TargetFrameName, VARIANT* PostData,
                                       VARIANT* Headers) override;
    HRESULT STDMETHODCALLTYPE Refresh() override;
    HRESULT STDMETHODCALLTYPE Refresh2(VARIANT* Level) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE get_Application(IDispatch** ppDisp) override;
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** ppDisp) override;
    HRESULT STDMETHODCALLTYPE get_Container(IDispatch** ppDisp) override;
    HRESULT STDMETHODCALLTYPE get_Document(IDispatch** ppDisp) override;
    HRESULT STDMETHODCALLTYPE get_TopLevelContainer(VARIANT_BOOL* pBool) override;
    HRESULT STDMETHODCALLTYPE get_Type(BSTR* Type) override;
    HRESULT STDMETHODCALLTYPE get_Left(LONG* pl) override;
    HRESULT STDMETHODCALLTYPE put_Left(LONG Left) override;
    HRESULT STDMETHODCALLTYPE get_Top(LONG* pl) override;
    HRESULT STDMETHODCALLTYPE put_Top(LONG Top) override;
    HRESULT STDMETHODCALLTYPE get_Width(LONG* pl) override;
    HRESULT STDMETHODCALLTYPE put_Width(LONG Width) override;
    HRESULT STDMETHODCALLTYPE get_Height(LONG* pl) override;
    HRESULT STDMETHODCALLTYPE put_Height(LONG Height) override;
    HRESULT STDMETHODCALLTYPE get_LocationName(BSTR* Name) override;
    HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* URL) override;
    HRESULT STDMETHODCALLTYPE get_Busy(VARIANT_BOOL* pBool) override;

    // -- IWebBrowserApp ------------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE Quit() override;
    HRESULT STDMETHODCALLTYPE ClientToWindow(int* pcx, int* pcy) override;
    HRESULT STDMETHODCALLTYPE PutProperty(BSTR Property, VARIANT vtValue) override;
    HRESULT STDMETHODCALLTYPE GetProperty(BSTR Property, VARIANT* pvtValue) override;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* Name) override;
    HRESULT STDMETHODCALLTYPE get_HWND(SHANDLE_PTR* pHWND) override;
    HRESULT STDMETHODCALLTYPE get_FullName(BSTR* FullName) override;
    HRESULT STDMETHODCALLTYPE get_Path(BSTR* Path) override;
    HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL* pBool) override;
    HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_StatusBar(VARIANT_BOOL* pBool) override;
    HRESULT STDMETHODCALLTYPE put_StatusBar(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_StatusText(BSTR* StatusText) override;
    HRESULT STDMETHODCALLTYPE put_StatusText(BSTR StatusText) override;
    HRESULT STDMETHODCALLTYPE get_ToolBar(int* Value) override;
    HRESULT STDMETHODCALLTYPE put_ToolBar(int Value) override;
    HRESULT STDMETHODCALLTYPE get_MenuBar(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_MenuBar(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_FullScreen(VARIANT_BOOL* pbFullScreen) override;
    HRESULT STDMETHODCALLTYPE put_FullScreen(VARIANT_BOOL bFullScreen) override;

    // -- IWebBrowser2 ----------------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE Navigate2(VARIANT* URL, VARIANT* Flags, VARIANT* TargetFrameName, VARIANT* PostData,
                                        VARIANT* Headers) override;
    HRESULT STDMETHODCALLTYPE QueryStatusWB(OLECMDID cmdID, OLECMDF* pcmdf) override;
    HRESULT STDMETHODCALLTYPE ExecWB(OLECMDID cmdID, OLECMDEXECOPT cmdexecopt, VARIANT* pvaIn,
                                     VARIANT* pvaOut) override;
    HRESULT STDMETHODCALLTYPE ShowBrowserBar(VARIANT* pvaClsid, VARIANT* pvarShow, VARIANT* pvarSize) override;
    HRESULT STDMETHODCALLTYPE get_ReadyState(READYSTATE* plReadyState) override;
    HRESULT STDMETHODCALLTYPE get_Offline(VARIANT_BOOL* pbOffline) override;
    HRESULT STDMETHODCALLTYPE put_Offline(VARIANT_BOOL bOffline) override;
    HRESULT STDMETHODCALLTYPE get_Silent(VARIANT_BOOL* pbSilent) override;
    HRESULT STDMETHODCALLTYPE put_Silent(VARIANT_BOOL bSilent) override;
    HRESULT STDMETHODCALLTYPE get_RegisterAsBrowser(VARIANT_BOOL* pbRegister) override;
    HRESULT STDMETHODCALLTYPE put_RegisterAsBrowser(VARIANT_BOOL bRegister) override;
    HRESULT STDMETHODCALLTYPE get_RegisterAsDropTarget(VARIANT_BOOL* pbRegister) override;
    HRESULT STDMETHODCALLTYPE put_RegisterAsDropTarget(VARIANT_BOOL bRegister) override;
    HRESULT STDMETHODCALLTYPE get_TheaterMode(VARIANT_BOOL* pbRegister) override;
    HRESULT STDMETHODCALLTYPE put_TheaterMode(VARIANT_BOOL bRegister) override;
    HRESULT STDMETHODCALLTYPE get_AddressBar(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_AddressBar(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_Resizable(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_Resizable(VARIANT_BOOL Value) override;

    // -- IOleObject -------------------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* pClientSite) override;
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** ppClientSite) override;
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override;
    HRESULT STDMETHODCALLTYPE Close(DWORD dwSaveOption) override;
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override;
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** ppmk) override;
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, WINBOOL, DWORD) override;
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject** ppDataObject) override;
    HRESULT STDMETHODCALLTYPE DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG lindex,
                                     HWND hwndParent, LPCRECT lprcPosRect) override;
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override;
    HRESULT STDMETHODCALLTYPE Update() override;
    HRESULT STDMETHODCALLTYPE IsUpToDate() override;
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* pClsid) override;
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR* pszUserType) override;
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD, SIZEL* psizel) override;
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD, SIZEL* psizel) override;
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD* pdwConnection) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override;
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** ppenumAdvise) override;
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override;
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override;

    // -- IOleInPlaceObject --------------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override;
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
    HRESULT STDMETHODCALLTYPE UIDeactivate() override;
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;
    HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override;

    // -- IConnectionPointContainer ----------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // -- IProvideClassInfo ----------------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) override;

    // For the helper objects of this module.
    void Record(const std::wstring& Call);
    TScriptedContainer* ContainerObject() const { return FContainer; }
    TScriptedBrowser* ParentBrowser() const { return FParentBrowser; }
    const IID& EventIID() const;

private:
    ~TScriptedBrowser();

    struct TStep {
        TScriptedBrowser* Target; // counted while queued
        std::function<void()> Run;
        DWORD Due = 0; // the tick count before which it does not play (0: at once)
    };

    bool Gone(const wchar_t* Call);
    HRESULT StartNavigation(const std::wstring& URL, int Flags, const std::wstring& Target, bool AddHistory);
    void BeginNavigation(TScriptedBrowser* B, const std::wstring& URL, int Flags, const std::wstring& Target,
                         bool AddHistory, bool Notice);
    void Complete(TScriptedBrowser* Target, const std::wstring& URL, bool DeliverNotice);
    void CompleteTop(const std::wstring& URL);
    void CompleteFrameIE4(TScriptedBrowser* Frame, const std::wstring& URL);
    void Queue(TScriptedBrowser* Target, std::function<void()> Run, DWORD DelayMs = 0);
    // Answers how many steps were dropped.
    size_t DropQueued(TScriptedBrowser* Target, bool WithFrames);
    // The frames of a defined page load in Host (the top browser or a frame of
    // a nested frameset), in the orders of the generation.
    void LoadFramesIE4(TScriptedBrowser* Host, const std::wstring& URL);
    // The defined page at URL into Page; a frame Host lets go of the frames of
    // its former document that the page has not. False when URL is no defined page.
    bool FramesetOf(TScriptedBrowser* Host, const std::wstring& URL, TScriptedPage& Page);
    void LoadFramesIE3(TScriptedBrowser* Host, const std::wstring& URL);
    void SchedulePlay();
    void Fire(DISPID DispID, VARIANT* Args, UINT Count);
    void DetachFrames(const std::vector<std::wstring>& Keep);
    void Detach();
    HRESULT PropertyGet(DISPID Id, VARIANT* Result);
    HRESULT PropertyPut(DISPID Id, const VARIANT& Value);
    void NoteCommandState();
    static LRESULT CALLBACK PlayWndProc(HWND, UINT, WPARAM, LPARAM);

    LONG FRefCount = 1;
    IDispatch* FEventDisp = nullptr; // what Disp() answers; lives with the browser
    int FNumber = 0;                 // top browsers: the order of creation, from 1
    TBrowserKind FKind;
    TScriptedBrowser* FTop;           // nil for the top browser
    TScriptedBrowser* FParentBrowser; // the browser whose document holds this frame
    std::wstring FName;
    bool FDetached = false;
    bool FClosed = false;
    bool FTopGone = false;                    // a frame that outlived its top browser
    std::vector<TScriptedBrowser*> FAllFrames; // top: every frame alive (not counted)
    bool FCancelNotice = false; // IE3: a cancelled frame navigation whose notice is due
    IOleClientSite* FClientSite = nullptr;
    IOleInPlaceSite* FInPlaceSite = nullptr;
    HWND FWindow = nullptr;
    TScriptedConnectionPoint* FPoint = nullptr;
    std::vector<TScriptedBrowser*> FFrames; // counted
    TScriptedDocument* FDocument = nullptr; // counted
    TScriptedContainer* FContainer = nullptr; // counted
    std::vector<std::wstring> FCalls;
    std::vector<std::wstring> FHistory;
    int FHistoryIndex = -1;
    std::deque<TStep> FQueue;
    HWND FPlayWindow = nullptr;
    bool FPlayPosted = false;
    int FPlaying = 0;

    friend class TScriptedConnectionPoint;
};

// The document of a scripted browser: IDispatch (parentWindow.name, title),
// IOleObject (its client site leads to the container of the browser's document)
// and IOleCommandTarget (Exec and QueryStatus are recorded in the browser's log).
class TScriptedDocument final : public IDispatch, public IOleObject, public IOleCommandTarget {
public:
    explicit TScriptedDocument(TScriptedBrowser* Owner);
    // The browser goes: the document and its site and window answer with failures.
    void Detach();

    // What QueryStatus answers for a command (default: supported and enabled).
    std::map<DWORD, DWORD> StatusFlags;
    HRESULT ExecResult = S_OK;
    int Zoom = 2;
    std::wstring Title;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS*, VARIANT* pVarResult,
                                     EXCEPINFO*, UINT*) override;
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** ppClientSite) override;
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** ppmk) override;
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, WINBOOL, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject** ppDataObject) override;
    HRESULT STDMETHODCALLTYPE DoVerb(LONG, LPMSG, IOleClientSite*, LONG, HWND, LPCRECT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override;
    HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR* pszUserType) override;
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD* pdwConnection) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** ppenumAdvise) override;
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD* pdwStatus) override;
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* pguidCmdGroup, ULONG cCmds, OLECMD prgCmds[],
                                          OLECMDTEXT* pCmdText) override;
    HRESULT STDMETHODCALLTYPE Exec(const GUID* pguidCmdGroup, DWORD nCmdID, DWORD nCmdexecopt, VARIANT* pvaIn,
                                   VARIANT* pvaOut) override;

private:
    ~TScriptedDocument();
    LONG FRefCount = 1;
    TScriptedBrowser* FOwner;
    IOleClientSite* FSite = nullptr; // counted
    IDispatch* FWindow = nullptr;    // counted
};
