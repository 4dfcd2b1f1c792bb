// Temporary stand-in for the browser view while the real one is being built:
// a component with the members the web cache and the section view call, no
// control behind it. Tests steer it through the Stub* members. Goes when the
// real view lands.
#pragma once

#include "classlib/Classes.h"
#include "classlib/Controls.h"
#include "engine/TomekeepObjects.h"
#include "engine/WebView.h"

#include <windows.h>
#include <docobj.h>

#include <functional>
#include <string>

class TWebView;

using TWebBrowserBrowseNewWindow = std::function<void(TObject* Sender, TWebView*& NewView, bool& Cancel)>;
using TWebViewLocationNameChange = std::function<void(TObject* Sender, const std::wstring& LocName)>;
using TWebViewMaskChanged = std::function<void(TObject* Sender, bool Masked)>;

int NormalizeScaleFactor(int Level);

class TWebView : public TComponent {
    V_CLASS(TWebView)
public:
    TWebView() = default;
    ~TWebView() override;
    void Create(TComponent* AOwner) override;

    void Navigate(const std::wstring& URL);
    void GoBack() { ++StubGoBack; }
    void GoForward() { ++StubGoForward; }
    void Refresh2(int Level);
    void Stop() { ++StubStops; }
    void ShowPage(TPageObj* Page);

    void Start();
    void StartBrowsing() { ++StubStartBrowsing; }
    void SetShowView(bool Show);
    bool GetMasked() const { return FMasked; }
    void SetParentControl(TWinControl* Control) { StubParent = Control; }

    bool IsReady() const { return StubReady && !FClearing; }
    bool IsBusy() { return StubBusy; }
    bool IsCancelled() const { return StubCancelled; }
    bool IsComplete() const { return StubComplete; }
    bool IsShowing(TPageObj* Page) const;
    bool IsRecordModified() const { return FBrowseRecord->IsModified(); }
    TFrameRec* GetBrowseRecord() const { return FBrowseRecord; }
    std::wstring GetLocationURL() { return FBrowseRecord->FullURL(); }
    std::wstring GetLocationName() { return StubLocationName.empty() ? FBrowseRecord->FullURL() : StubLocationName; }

    bool Clearing() const { return FClearing; }
    bool ShowView() const { return FShowView; }
    bool EnableLinkBack() const { return StubLinkBack; }
    bool EnableLinkForward() const { return StubLinkForward; }
    int ScaleFactor() const { return FScaleFactor; }

    void SetScaleFactor(int Value) { FScaleFactor = Value; }
    void CheckForUpdates() { ++StubUpdateChecks; }
    void CacheNotify() { ++StubTicks; }

    void ExecDocumentCommand(DWORD CmdID, DWORD CmdExecOpt, VARIANT* In = nullptr, VARIANT* Out = nullptr);
    void QueryDocumentStatus(OLECMD* Commands, ULONG Count);

    TNotifyEvent OnStartBrowsing;
    TNotifyEvent OnEndBrowsing;
    TWebBrowserBrowseNewWindow OnBrowseNewWindow;
    TNotifyEvent OnCommandChange;
    TNotifyEvent OnDownloadEnd;
    TNotifyEvent OnDownloadStart;
    TWebViewLocationNameChange OnLocationName;
    TWebViewMaskChanged OnMaskChanged;

    // -- Steering -------------------------------------------------------------------
    // Ends clearing (the blank page arrived): unmasks a view that waits to show.
    void StubClearingDone();
    // Sets the record's address as a user's navigation would (record modified).
    void StubBrowseTo(const std::wstring& URL);
    bool StubReady = true;
    bool StubBusy = false;
    bool StubCancelled = false;
    bool StubComplete = true;
    bool StubLinkBack = false;
    bool StubLinkForward = false;
    bool StubFailShowPage = false;
    std::wstring StubLocationName;
    int StubStarts = 0; // Start calls that began clearing
    int StubStartBrowsing = 0;
    int StubShowPages = 0;
    int StubGoBack = 0, StubGoForward = 0, StubStops = 0, StubRefreshes = 0;
    int StubUpdateChecks = 0, StubTicks = 0;
    std::wstring StubNavigated; // last URL of Navigate
    DWORD StubLastExec = 0, StubLastExecOpt = 0;
    TWinControl* StubParent = nullptr;
    static int StubLiveCount;

private:
    bool FMasked = false;
    bool FClearing = false;
    bool FShowView = false;
    bool FHasBrowsed = false;
    bool FWaitingToShow = false;
    int FScaleFactor = 0;
    TFrameRec* FBrowseRecord = nullptr;
    void SetMasked(bool Masked);
};
