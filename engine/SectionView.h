// The section view: shows one notebook section in the main window. It owns no
// browser; it borrows views from the web cache as an IWebCacheOwner, shows the
// section's current page in one, keeps the pages before and after it loaded in
// the background, and keeps a stack of the views that new windows opened.
//
// The view it remembers is used only while the cache still lends it to this
// section view (checked before every use), so a view that the cache took back
// without telling (RemoveOwner, release of the cache) is never touched again.
//
// GUI thread only.
#pragma once

#include "engine/WebCache.h"

#include <docobj.h>

#include <functional>
#include <string>

class TSectionView;
class TStringList;
class TWinControl;

using TSectionUpdateEvent = std::function<void(TSectionView* Sender, int Flags)>;
using TSectionNewWindowEvent = std::function<int(TSectionView* Sender)>;
using TSectionShowMaskEvent = std::function<void(TSectionView* Sender, bool Show)>;

V_EXCEPTION(ESectionView, Exception)

class TSectionView : public TVObject {
    V_CLASS(TSectionView)
public:
    TSectionView();
    ~TSectionView() override;
    using TVObject::Create;
    void Create(TWinControl* OwnerControl, TSection* Section, TWebCache* Cache);

    // -- Section and pages --------------------------------------------------------------
    std::wstring GetTitle() const;
    void SetTitle(const std::wstring& Text);
    int GetPageCount() const;
    int GetPageIndex() const;
    bool IsEmpty() const;
    bool NotEmpty() const { return !IsEmpty(); }
    void CurrentPage() { ShowCurrentPage(); }
    void SetCurrentPage(TPageObj* Page);
    void GoToPageID(const std::wstring& ID);
    void FirstPage();
    void PageBack();
    void PageForward();
    bool CanPageBack() const;
    bool CanPageForward() const;
    void SavePosition();
    void RestorePosition();
    void SetCurrentPageTitle(const std::wstring& Title);
    std::wstring GetCurrentPageTitle();
    void UpdatePage();
    TPage* AddPageFrom(TSectionView* Source);
    void RemovePage();
    void ClearSection();
    void RestorePage();

    // -- Views ----------------------------------------------------------------------------
    void Show();
    void Activate();
    void BringToFront();
    void ShowPageInView(TPageObj* Page, bool Force);
    void ShowRecordInView(TPageObj* Page, bool Force);
    void ShowCurrentPage();
    // Raises ESectionView when the cache yields no view to navigate.
    void Navigate(const std::wstring& URL);
    void Refresh();
    void Stop();
    void LinkBack();
    void LinkForward();
    bool CanLinkBack();
    bool CanLinkForward();

    // -- Queries ----------------------------------------------------------------------------
    bool IsValid();
    bool IsBusy();
    bool IsBrowseOffPage();
    bool CanShowCurrent();
    bool NotStatic();
    std::wstring GetBrowsedURL();
    std::wstring GetBrowsedTitle();
    // A new list (the caller's) of one to three status lines.
    TStringList* GetStatusLines();

    // -- Browser commands ---------------------------------------------------------------------
    void Print(bool Prompt);
    void CopySelection();
    void CheckBrowserCapabilities(OLECMD* Commands, int LastIndex);
    bool CanCopy() { return false; }

    // -- Scale ----------------------------------------------------------------------------------
    void SetPageScale(int Level);
    void ApplyPageScale();
    void SetViewScale(int Level);
    void ApplyScale(int Level);
    int ScaleOfLevel(int Level);

    // The view this section view holds now (nil when the cache took it back).
    TWebView* WebView();
    TSection* Section() const { return FSection; }
    IWebCacheOwner* CacheOwner() { return &FCacheOwner; }
    int NewWindowIndex() const { return FNewWindowIndex; }
    int NewWindowCount() const;
    TPage* ViewPage() const { return FViewPage; }

    TSectionUpdateEvent OnUpdate;
    TSectionNewWindowEvent OnNewWindow;
    TSectionShowMaskEvent OnShowMask;

protected:
    void DoUpdate(int Flags);
    virtual void DoShowMask(bool Show);

private:
    class TCacheOwnerPart : public TIntfPart<IWebCacheOwner, TSectionView> {
    public:
        TWebView* STDMETHODCALLTYPE CreateWebView() override;
        TObject* STDMETHODCALLTYPE GetOwnerObject() override { return FOwner; }
        void STDMETHODCALLTYPE ViewDiscarded(TWebView* View) override;
        void STDMETHODCALLTYPE HookWebViewEvents(TWebView* View) override;
    };
    friend class TCacheOwnerPart;

    void HookEvents(TWebView* View);
    void Discarded(TWebView* View);
    void ResetViewPage();
    void ClearNewWindows();
    void PushNewWindow();
    void StepBack();
    void StepForward();
    void Demote(bool Force);
    void PrefetchNeighbour(TPage* Page, bool& Demoted, TWebView* OtherView, bool Force);
    bool OnPage();
    bool Away();
    bool Cancelled();
    bool InWindow() const { return FNewWindowIndex > 0; }
    bool CurrentIsStatic();
    void ExecCommand(DWORD CmdID, DWORD Opt);

    // View event handlers.
    void ViewStartBrowsing(TObject* Sender);
    void ViewEndBrowsing(TObject* Sender);
    void ViewDownload(TObject* Sender);
    void ViewCommandChange(TObject* Sender);
    void ViewLocationName(TObject* Sender, const std::wstring& Name);
    void ViewBrowseNewWindow(TObject* Sender, TWebView*& NewView, bool& Cancel);

    TCacheOwnerPart FCacheOwner;
    TWebView* FWebView = nullptr;
    TSection* FSection = nullptr;
    int FViewScale = 2;
    TWebCache* FWebCache = nullptr;
    TPage* FSavedPage = nullptr;
    TPage* FViewPage = nullptr;
    TList* FNewWindows = nullptr; // owned, with its pages
    int FNewWindowIndex = 0;
    TWinControl* FOwnerControl = nullptr;
};
