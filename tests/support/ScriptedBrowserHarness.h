// The fixture of the browser-view tests: the scripted browser registered for the
// test thread, known settings (BlankURL, CancelURL, FramePreserve), the offline
// state behind a seam, a parent window, the owner events of views recorded as
// text, and the exceptions that reach the application handler collected.
// Header only: it needs the engine, which the shared support library does not link.
#pragma once

#include "ScriptedBrowser.h"
#include "TraceSandbox.h"

#include "classlib/Forms.h"
#include "engine/InetUtility.h"
#include "engine/WebView.h"
#include "foundation/Globals.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// Held by a test that registers the scripted browser's DLL under the system's
// browser classes in the prefix, and by one that needs the system's own
// classes: test processes of one prefix run side by side.
class TBrowserClassLock {
public:
    TBrowserClassLock() : FMutex(CreateMutexW(nullptr, FALSE, L"TomekeepTestBrowserClasses"))
    {
        if (FMutex)
            WaitForSingleObject(FMutex, 120000);
    }
    ~TBrowserClassLock()
    {
        if (FMutex) {
            ReleaseMutex(FMutex);
            CloseHandle(FMutex);
        }
    }
    TBrowserClassLock(const TBrowserClassLock&) = delete;
    TBrowserClassLock& operator=(const TBrowserClassLock&) = delete;

private:
    HANDLE FMutex;
};

inline bool HarnessGlobalOffline = false;

inline BOOL WINAPI HarnessQueryOffline(HINTERNET, DWORD Option, LPVOID Buffer, LPDWORD Length)
{
    if (Option != INTERNET_OPTION_CONNECTED_STATE || !Buffer || !Length || *Length < sizeof(DWORD))
        return FALSE;
    *static_cast<DWORD*>(Buffer) = HarnessGlobalOffline ? INTERNET_STATE_DISCONNECTED_BY_USER : INTERNET_STATE_CONNECTED;
    *Length = sizeof(DWORD);
    return TRUE;
}

constexpr const wchar_t* HarnessBlankURL = L"about:blank";
constexpr const wchar_t* HarnessCancelURL = L"about:NavigationCanceled";

class TWebViewHarness : public testing::Test {
public:
    void SetUp() override
    {
        FSandbox = std::make_unique<TraceSandbox>();
        OleInitialize(nullptr);
        FRegistration = std::make_unique<TScriptedRegistration>();
        ASSERT_TRUE(FRegistration->Registered());
        InitGlobals();
        InitTomekeepObjects();
        InitWebView();
        FSavedIE4 = IE4Present;
        FSavedIE3 = IE3Present;
        ResetScriptedOptions();
        ScriptedOptions().AutoPlay = false;
        ScriptedOptions().CancelURL = HarnessCancelURL;
        FSavedBlank = AppPreferences->GetString(psBlankURL);
        FSavedCancel = AppPreferences->GetString(psCancelURL);
        FSavedPreserve = AppPreferences->GetBoolean(psFramePreserve);
        AppPreferences->SetString(psBlankURL, HarnessBlankURL);
        AppPreferences->SetString(psCancelURL, HarnessCancelURL);
        SetFramePreserve(true);
        FSavedQuery = GlobalOfflineQueryProc;
        GlobalOfflineQueryProc = &HarnessQueryOffline;
        HarnessGlobalOffline = false;
        FSavedOnException = Application->OnException;
        Application->OnException = [this](TObject*, Exception& E) { Exceptions.push_back(E.Message); };
        Parent = VNew<TWinControl>(nullptr);
        Parent->SetBounds(0, 0, 400, 300);
        Parent->HandleNeeded();
    }

    void TearDown() override
    {
        for (TWebView* v : FViews)
            delete v;
        FViews.clear();
        delete Parent;
        Parent = nullptr;
        FPages.clear();
        PumpMessages();
        Application->OnException = FSavedOnException;
        GlobalOfflineQueryProc = FSavedQuery;
        AppPreferences->SetString(psBlankURL, FSavedBlank);
        AppPreferences->SetString(psCancelURL, FSavedCancel);
        SetFramePreserve(FSavedPreserve);
        IE4Present = FSavedIE4;
        IE3Present = FSavedIE3;
        ResetScriptedOptions();
        DoneWebView();
        DoneTomekeepObjects();
        DoneGlobals();
        FRegistration.reset();
        OleUninitialize();
        FSandbox.reset();
    }

    static void SetFramePreserve(bool On)
    {
        void* item = AppPreferences->Item(psFramePreserve);
        AppPreferences->StoreTypedValue(item, &TypeInfoBoolean, &On);
    }

    // A new view of the generation, parented to the fixture's window unless asked
    // otherwise; its events are recorded in Events.
    TWebView* NewView(bool IE4, bool Parented = true)
    {
        IE4Present = IE4;
        TWebView* v = VNew<TWebView>(nullptr);
        FViews.push_back(v);
        FBrowsers[v] = TScriptedBrowser::Last();
        Hook(v);
        if (Parented)
            v->SetParentControl(Parent);
        return v;
    }

    // A view that has cleared itself and navigated once to URL (idle and ready).
    TWebView* ReadyView(bool IE4, const std::wstring& URL = L"http://host/first.htm")
    {
        TWebView* v = NewView(IE4);
        Browser(v)->Play();
        v->Navigate(URL);
        Browser(v)->Play();
        Events.clear();
        Browser(v)->ClearCalls();
        return v;
    }

    TScriptedBrowser* Browser(TWebView* V) { return FBrowsers[V]; }

    // Frees a view before the fixture ends.
    void FreeView(TWebView* V)
    {
        for (auto it = FViews.begin(); it != FViews.end(); ++it)
            if (*it == V) {
                FViews.erase(it);
                break;
            }
        FBrowsers.erase(V);
        delete V;
    }

    void Hook(TWebView* V)
    {
        V->OnStartBrowsing = [this](TObject*) { Events.push_back(L"start"); };
        V->OnEndBrowsing = [this](TObject*) { Events.push_back(L"end"); };
        V->OnDownloadStart = [this](TObject*) { Events.push_back(L"dlstart"); };
        V->OnDownloadEnd = [this](TObject*) { Events.push_back(L"dlend"); };
        V->OnCommandChange = [this](TObject*) { Events.push_back(L"command"); };
        V->OnLocationName = [this](TObject*, const std::wstring& Name) { Events.push_back(L"name:" + Name); };
        V->OnMaskChanged = [this](TObject*, bool Masked) { Events.push_back(Masked ? L"mask" : L"unmask"); };
    }

    // A stored page (freed with the fixture) with frames given as name and address.
    TPage* NewPage(const std::wstring& URL, const std::vector<std::pair<std::wstring, std::wstring>>& Frames = {})
    {
        auto* page = VNew<TPage>();
        FPages.emplace_back(page, &FreePage);
        page->SetURL(URL);
        for (const auto& f : Frames) {
            auto* frame = static_cast<TPageObj*>(page->AddChild());
            frame->SetURL(f.second);
            frame->SetFrame(f.first);
        }
        page->ClearModified();
        return page;
    }

    static void FreePage(TPage* P) { TNotebookObj::FreeObject(P); }

    static void PumpMessages()
    {
        MSG m;
        for (int k = 0; k < 1000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++k) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }

    // The events recorded so far, then cleared.
    std::vector<std::wstring> TakeEvents()
    {
        std::vector<std::wstring> e;
        e.swap(Events);
        return e;
    }

    std::vector<std::wstring> Events;
    std::vector<std::wstring> Exceptions;
    TWinControl* Parent = nullptr;

private:
    std::unique_ptr<TraceSandbox> FSandbox;
    std::unique_ptr<TScriptedRegistration> FRegistration;
    std::vector<TWebView*> FViews;
    std::map<TWebView*, TScriptedBrowser*> FBrowsers;
    std::vector<std::unique_ptr<TPage, void (*)(TPage*)>> FPages;
    bool FSavedIE4 = false, FSavedIE3 = false;
    std::wstring FSavedBlank, FSavedCancel;
    bool FSavedPreserve = true;
    TInternetQueryOptionProc FSavedQuery = nullptr;
    TExceptionEvent FSavedOnException;
};
