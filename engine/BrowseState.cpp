// The browse state of a browser view: the resets of its navigation operations,
// the pending top-level navigations, the IE3 frame counters, the fixups that
// bring frames back to the addresses stored with a page, and the handlers of the
// navigation events of both generations that keep the browse record up to date.
#include "engine/WebView.h"
#include "classlib/SysUtils.h"
#include "foundation/Globals.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include "Tomekeep.h"

#include <vector>

namespace {

std::wstring CancelURL() { return WebViewSettings()->GetString(psCancelURL); }
bool FramePreserve() { return WebViewSettings()->GetBoolean(psFramePreserve); }

bool IsBlankURL(const std::wstring& URL) { return IsBlankPageURL(URL); }
// Both sides are put in upper case, so that the cancel address is recognised in whatever case the
// browser reports it.
bool IsCancelURL(const std::wstring& URL) { return SameURL(UpperCase(URL), UpperCase(CancelURL())); }

VARIANT EmptyArg()
{
    VARIANT v;
    VariantInit(&v);
    return v;
}

// Whether a frame browser has a document yet, and the window name of that
// document (Document.parentWindow.name; empty for an unnamed frame).
bool FrameDocumentName(IDispatch* Frame, std::wstring& Name)
{
    Name.clear();
    auto byName = [](IDispatch* Obj, const wchar_t* Member, DISPID& Id) {
        LPOLESTR names[1] = {const_cast<LPOLESTR>(Member)};
        return Obj && SUCCEEDED(Obj->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &Id));
    };
    try {
        TComRef<IDispatch> doc(OleGetDispatchProperty(Frame, DISPID_WB_DOCUMENT));
        if (!doc.get())
            return false;
        DISPID id = 0;
        if (!byName(doc.get(), L"parentWindow", id))
            return true;
        TComRef<IDispatch> window(OleGetDispatchProperty(doc.get(), id));
        if (window.get() && byName(window.get(), L"name", id))
            Name = OleGetStringProperty(window.get(), id);
        return true;
    } catch (...) {
        // An exception on the way counts as no document yet, so NameOrphans keeps the frame
        // waiting instead of filing it without a name.
        return !Name.empty();
    }
}

void StopBrowser(IDispatch* Disp)
{
    TComRef<IWebBrowser> browser(OleQueryInterface<IWebBrowser>(Disp, IID_IWebBrowser));
    if (!browser.get())
        OleCheck(E_NOINTERFACE);
    OleCheck(browser->Stop());
}

} // namespace

// ---- Navigation operations with their resets ---------------------------------------------------

void TWebView::ResetNavigation(bool ClearFrameObjects)
{
    // The fixups go first because Stop can bring events whose handlers apply them; with the list
    // empty no frame is sent anywhere. The counters are zeroed after StopPending, so that whatever
    // those events counted is discarded as well.
    FFixups->Clear();
    StopPending(nullptr);
    FFramesPending = 0;
    FCancelsPending = 0;
    if (ClearFrameObjects) {
        // ReleaseUnusedFrames keeps what the record still names, so the record has to let go of
        // its frame objects first.
        FBrowseRecord->ResetFrameObjects();
        ReleaseUnusedFrames();
    }
}

void TWebView::Navigate(const std::wstring& URL)
{
    ResetNavigation(true);
    if (FClearing) {
        FWaitingURL = URL;
        FWaitingToBrowse = true;
    } else {
        Navigate2(URL, navNoHistory | navNoReadFromCache);
    }
}

void TWebView::Refresh2(int Level)
{
    ResetNavigation(true);
    // BeginFrame and BeginSubFrame move only an idle view on to a loading state, so a state left
    // by the interrupted load must not remain.
    FBrowsing = cbsIdle;
    if (IsReady()) {
        CreateControl();
        VARIANT level;
        VariantInit(&level);
        level.vt = VT_I4;
        level.lVal = Level;
        OleCheck(static_cast<IWebBrowser*>(FIntf)->Refresh2(&level));
    }
}

void TWebView::Stop()
{
    // The loaded frames stay on the screen, so the record keeps their frame objects.
    ResetNavigation(false);
    FBrowsing = cbsIdle;
    CreateControl();
    OleCheck(static_cast<IWebBrowser*>(FIntf)->Stop());
}

void TWebView::ShowPage(TPageObj* Page)
{
    if (!Page)
        throw EInvalidOperation(L"No page to show");
    // Only a sub-page whose effective update type is cUTStatic turns external offline on; any
    // other page turns it off again.
    bool stored = Page->Is<TSubPage>() && static_cast<TSubPage*>(Page)->EffectiveUpdateType() == cUTStatic;
    SetExternalOffline(stored);
    FFixups->Clear();
    StopPending(nullptr);
    FFramesPending = 0;
    FCancelsPending = 0;
    FBrowseRecord->Assign(Page);
    FBrowseRecord->ClearModified();
    CreateControl();
    FBrowseRecord->SetFrameObj(FIntf);
    ReleaseUnusedFrames();
    // Navigate resets the lists and counters but not this state, and BeginFrame leaves a state
    // other than idle alone. EndFrame therefore still finds cbsPageSeek when the page is in, and
    // clears the modified mark that loading may have set.
    FBrowsing = cbsPageSeek;
    Navigate(Page->FullURL());
}

// ---- Pending navigations --------------------------------------------------------------------------------

void TWebView::BeginFrame(IDispatch* Disp, const std::wstring& URL)
{
    if (Disp && Disp == FIntf)
        FTargetURL = URL;
    // The first entry opens the browse and raises the start events; entries added while it is
    // pending join silently. Slot 0 thus belongs to the navigation whose end moves FBrowsing on in
    // EndFrame.
    FPending->Add(Disp);
    if (FPending->Count() == 1) {
        FFramesPending = 0;
        FCancelsPending = 0;
        if (FBrowsing == cbsIdle)
            FBrowsing = cbsBrowsing;
        if (OnStartBrowsing)
            OnStartBrowsing(this);
        if (OnDownloadStart)
            OnDownloadStart(this);
    }
}

void TWebView::EndFrame(IDispatch* Disp)
{
    int n = FPending->Count();
    // A null in slot 0 marks a first navigation that is over while others still run. For entries A
    // and B, the end of A gives null, B and changes the state; the end of B then leaves only the
    // null, and the list is cleared. An empty list passes through unchanged.
    if (n == 0 || FPending->Get(0) == nullptr) {
        for (int k = 1; k < n; ++k)
            if (FPending->Get(k) == Disp) {
                FPending->Delete(k);
                break;
            }
        if (FPending->Count() == 1)
            FPending->Clear();
        return;
    }
    if (FPending->Get(0) != Disp) {
        int k = FPending->IndexOf(Disp);
        if (k >= 0)
            FPending->Delete(k);
        return;
    }
    FPending->Put(0, nullptr);
    if (FPending->Count() == 1)
        FPending->Clear();
    switch (FBrowsing) {
    case cbsPageSeek:
        if (FFramesPending < 1) {
            FBrowseRecord->ClearModified();
            // The state is idle before OnEndBrowsing runs, so that a navigation started by its
            // handler is seen as a new browse.
            FBrowsing = cbsIdle;
            EndBrowsing();
        } else {
            // The page is in but FFramesPending says that IE3 frames are not; from here
            // EndSubFrame finishes the browse.
            FBrowsing = cbsFrameSeek;
        }
        break;
    case cbsBrowsing:
        if (FFramesPending < 1) {
            FBrowsing = cbsIdle;
            EndBrowsing();
        } else {
            FBrowsing = cbsFrameLoad;
        }
        break;
    case cbsCancelled:
        EndBrowsing();
        break;
    default:
        break;
    }
}

void TWebView::BeginSubFrame()
{
    ++FFramesPending;
    // A frame that navigates while the view is idle, as after a click in it, opens a browse of its
    // own; during a page load it is only counted.
    if (FFramesPending == 1 && FBrowsing == cbsIdle) {
        FBrowsing = cbsFrameLoad;
        if (OnStartBrowsing)
            OnStartBrowsing(this);
        if (OnDownloadStart)
            OnDownloadStart(this);
    }
}

void TWebView::EndSubFrame()
{
    // BrowseBeforeNavigate zeroes the counter, so the end of an older frame navigation can arrive
    // when it is already 0; it must not become negative, or the tests for 0 below would miss.
    if (FFramesPending > 0)
        --FFramesPending;
    switch (FBrowsing) {
    case cbsFrameSeek:
        if (FFramesPending == 0) {
            FBrowseRecord->ClearModified();
            FBrowsing = cbsIdle;
            EndBrowsing();
        }
        break;
    case cbsFrameLoad:
        // With two frames pending, the first end takes the counter to 1 and changes nothing; the
        // second takes it to 0 and ends the browse.
        if (FFramesPending == 0) {
            FBrowsing = cbsIdle;
            EndBrowsing();
        }
        break;
    case cbsCancelled:
        EndBrowsing();
        break;
    default:
        break;
    }
}

void TWebView::EndBrowsing()
{
    FNeedsEnvironment = true;
    // Stamped before the event, so that a handler already sees the time of this load.
    GetSystemTimeAsFileTime(&FLastUpdated);
    if (OnEndBrowsing)
        OnEndBrowsing(this);
    ApplyEnvironment();
}

void TWebView::StopPending(TFrameRec* Record)
{
    if (!Record) {
        // Taken out first: a browser that answers Stop with events finds the list empty.
        std::vector<IDispatch*> entries;
        for (int k = 0; k < FPending->Count(); ++k)
            if (auto* d = static_cast<IDispatch*>(FPending->Get(k)))
                entries.push_back(d);
        FPending->Clear();
        for (IDispatch* d : entries)
            StopBrowser(d);
        return;
    }
    // The navigations of frames in the record's subtree. The view's own entries
    // stay (with IE3 every frame record names the control itself, and dropping the
    // control's top-level entry would leave the view loading for good), and so does
    // the mark of a completed first entry.
    std::vector<IDispatch*> stop;
    int k = 0;
    while (k < FPending->Count()) {
        auto* d = static_cast<IDispatch*>(FPending->Get(k));
        if (d && d != FIntf && Record->FindFrame(d)) {
            stop.push_back(d);
            FPending->Delete(k);
        } else {
            ++k;
        }
    }
    // Stopping waits until the walk is over, since its events can change FPending.
    for (IDispatch* d : stop)
        StopBrowser(d);
}

void TWebView::DropFixupsUnder(TFrameRec* Record)
{
    int k = 0;
    while (k < FFixups->Count()) {
        auto* entry = static_cast<TFrameRec*>(FFixups->Get(k));
        // The list holds bare pointers whose records may be gone, so IsLiveObject must be asked
        // before the entry is handed to IsAncestorOf.
        if (!entry || !IsLiveObject(entry) || Record->IsAncestorOf(entry))
            FFixups->Delete(k);
        else
            ++k;
    }
}

void TWebView::PackList(TVList* List)
{
    int k = 0;
    while (k < List->Count()) {
        if (!List->Get(k))
            List->Delete(k);
        else
            ++k;
    }
}

// ---- Fixups ---------------------------------------------------------------------------------------------------

void TWebView::ApplyFixupsByName()
{
    // The entries are taken out before the navigations, whose events may change the list.
    std::vector<TFrameRec*> entries;
    for (int k = 0; k < FFixups->Count(); ++k)
        if (auto* e = static_cast<TFrameRec*>(FFixups->Get(k)))
            entries.push_back(e);
    FFixups->Clear();
    if (!FramePreserve())
        return;
    for (TFrameRec* e : entries) {
        // Tested afresh for each entry, because the navigation of an earlier one can change the
        // tree.
        if (!IsLiveObject(e) || !FBrowseRecord->IsAncestorOf(e))
            continue;
        VARIANT none = EmptyArg();
        VARIANT target;
        VariantInit(&target);
        target.vt = VT_BSTR;
        target.bstrVal = SysAllocStringLen(e->Frame().data(), static_cast<UINT>(e->Frame().size()));
        try {
            // The control itself is told to navigate with the frame's name as target, since with
            // IE3 the records hold no frame object of their own.
            NavigateWide(e->DocReference(), none, target, none, none);
        } catch (...) {
            VariantClear(&target);
            throw;
        }
        VariantClear(&target);
    }
}

std::vector<TFrameRec*> TWebView::NameOrphans()
{
    // An orphan takes the name of its frame's window, so that it finds its stored
    // record. One whose frame has no document yet cannot be named: it waits.
    std::vector<TFrameRec*> waiting;
    TVList* orphans = FBrowseRecord->Orphans();
    int k = orphans ? orphans->Count() : 0;
    // Going backwards, Delete does not shift entries still to be visited, and inserting at the
    // front restores their order. With orphans A, B, C where A and C have no document, C and then
    // A are taken out, and waiting ends as A, C.
    while (k-- > 0) {
        auto* o = static_cast<TFrameRec*>(orphans->Get(k));
        if (!o || !o->Frame().empty() || !o->FrameObj())
            continue;
        std::wstring name;
        if (FrameDocumentName(o->FrameObj(), name)) {
            o->SetFrame(name);
        } else {
            // Left in the list, it would be offered to AdoptOrphans without a name.
            orphans->Delete(k);
            waiting.insert(waiting.begin(), o);
        }
    }
    return waiting;
}

void TWebView::ApplyFixups()
{
    // Works in three steps: name the orphans, let the record adopt those that fit its stored
    // frames, then send each adopted frame to its stored address. The unnamed ones are put back
    // among the orphans even when adoption fails, so that a later call can try them again.
    std::vector<TFrameRec*> waiting = NameOrphans();
    TVList* adopted = nullptr;
    try {
        adopted = FBrowseRecord->AdoptOrphans();
    } catch (...) {
        for (TFrameRec* o : waiting)
            FBrowseRecord->Orphans()->Add(o);
        throw;
    }
    for (TFrameRec* o : waiting)
        FBrowseRecord->Orphans()->Add(o);
    for (int k = 0; k < adopted->Count(); ++k)
        FFixups->Add(adopted->Get(k));
    FreeAndNilChecked(adopted);

    bool preserve = FramePreserve();
    std::vector<TFrameRec*> entries;
    for (int k = 0; k < FFixups->Count(); ++k)
        if (auto* e = static_cast<TFrameRec*>(FFixups->Get(k)))
            entries.push_back(e);
    // Emptied before the frames navigate: an event that calls ApplyFixups again finds nothing to
    // send twice.
    FFixups->Clear();
    std::vector<TFrameRec*> kept;
    size_t k = 0;
    try {
        for (; k < entries.size(); ++k) {
            TFrameRec* e = entries[k];
            // Without FramePreserve every entry goes; so does one whose record left the
            // tree or whose frame object an update check cleared (the frame comes back
            // as an orphan when it navigates again).
            if (!preserve || !IsLiveObject(e) || !FBrowseRecord->IsAncestorOf(e) || !e->FrameObj())
                continue;
            TComRef<IWebBrowser2> frame(OleQueryInterface<IWebBrowser2>(e->FrameObj(), IID_IWebBrowser2));
            if (!frame.get())
                OleCheck(E_NOINTERFACE);
            VARIANT_BOOL busy = VARIANT_FALSE;
            OleCheck(frame->get_Busy(&busy));
            // A frame still loading is left until a later DocumentComplete calls ApplyFixups
            // again.
            if (busy != VARIANT_FALSE) {
                kept.push_back(e);
                continue;
            }
            VARIANT url, flags;
            VariantInit(&url);
            VariantInit(&flags);
            url.vt = VT_BSTR;
            url.bstrVal = SysAllocStringLen(e->DocReference().data(), static_cast<UINT>(e->DocReference().size()));
            flags.vt = VT_I4;
            flags.lVal = navNoHistory | navNoReadFromCache;
            VARIANT none1 = EmptyArg(), none2 = EmptyArg(), none3 = EmptyArg();
            HRESULT hr = frame->Navigate2(&url, &flags, &none1, &none2, &none3);
            // Freed before OleCheck, which raises when the navigation failed.
            VariantClear(&url);
            OleCheck(hr);
        }
    } catch (...) {
        // The failing entry goes (its frame is not asked again); the rest wait for a later call.
        for (size_t j = k + 1; j < entries.size(); ++j)
            kept.push_back(entries[j]);
        for (size_t j = 0; j < kept.size(); ++j)
            FFixups->Insert(static_cast<int>(j), kept[j]);
        throw;
    }
    // Events may have added entries meanwhile; the kept ones go in front of them in their old
    // order, so X, Y kept and Z added give X, Y, Z.
    for (size_t j = 0; j < kept.size(); ++j)
        FFixups->Insert(static_cast<int>(j), kept[j]);
}

// ---- Frame objects held by the view -----------------------------------------------------------------------------

void TWebView::HoldFrame(IDispatch* Frame)
{
    if (!Frame || Frame == FIntf)
        return;
    // One reference for each distinct frame, given back in ReleaseUnusedFrames. While it is held,
    // no new object can appear at the same address, so comparing pointers in the record stays
    // meaningful.
    for (IDispatch* f : FHeldFrames)
        if (f == Frame)
            return;
    Frame->AddRef();
    FHeldFrames.push_back(Frame);
}

bool TWebView::NamesFrame(TFrameRec* Record, IDispatch* Frame) const
{
    if (!Record)
        return false;
    // Comparing plain pointers is enough, because the IE4 handlers put each frame through
    // KnownDispatch before it is recorded.
    if (Record->FrameObj() == Frame)
        return true;
    if (TVList* orphans = Record->Orphans())
        for (int k = 0; k < orphans->Count(); ++k)
            if (NamesFrame(static_cast<TFrameRec*>(orphans->Get(k)), Frame))
                return true;
    for (int k = 0; k < Record->ChildCount(); ++k)
        if (NamesFrame(Record->FrameChild(k), Frame))
            return true;
    return false;
}

void TWebView::ReleaseUnusedFrames()
{
    size_t k = 0;
    while (k < FHeldFrames.size()) {
        IDispatch* f = FHeldFrames[k];
        if (NamesFrame(FBrowseRecord, f)) {
            ++k;
            continue;
        }
        // Taken out before Release, so that code run by the release does not meet a dead pointer
        // in the list.
        FHeldFrames.erase(FHeldFrames.begin() + static_cast<std::ptrdiff_t>(k));
        f->Release();
    }
}

// ---- Handlers: common steps ------------------------------------------------------------------------------------

bool TWebView::IsTop(IDispatch* pDisp) const { return pDisp && pDisp == FBrowseRecord->FrameObj(); }

namespace {

// The identity of a COM object: its IUnknown pointer (not counted; the caller's
// own pointer keeps the object alive), or nil.
IUnknown* Identity(IDispatch* Obj)
{
    IUnknown* u = nullptr;
    if (Obj && SUCCEEDED(Obj->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u))) && u)
        u->Release();
    return u;
}

} // namespace

IDispatch* TWebView::KnownDispatch(IDispatch* pDisp) const
{
    // A browser may hand its events another pointer than the one the view
    // holds: only the IUnknown pointers of one object are equal.
    if (!pDisp || pDisp == FIntf || pDisp == FBrowseRecord->FrameObj())
        return pDisp;
    // Plain comparison comes first; QueryInterface is called only for a pointer that matches
    // nothing held.
    for (IDispatch* f : FHeldFrames)
        if (f == pDisp)
            return f;
    IUnknown* id = Identity(pDisp);
    if (!id)
        return pDisp;
    if (IDispatch* top = FBrowseRecord->FrameObj(); top && Identity(top) == id)
        return top;
    if (FIntf && Identity(FIntf) == id)
        return FIntf;
    for (IDispatch* f : FHeldFrames)
        if (Identity(f) == id)
            return f;
    return pDisp;
}

bool TWebView::BeginClearingCheck(const std::wstring& URL)
{
    if (FClearing) {
        if (IsBlankURL(URL))
            return false; // the clearing page itself
        // Another address while clearing means that a real navigation has begun, so the clearing
        // is closed and the event handled as usual.
        ClearingDone();
    }
    return true;
}

// ---- IE4 handlers ------------------------------------------------------------------------------------------------

void TWebView::TrackFrame(IDispatch* pDisp, const std::wstring& URL, const std::wstring& TargetFrameName)
{
    // A frame in the tree keeps its address here; BrowseNavigateComplete2 sets the new one when
    // the navigation succeeds.
    if (FBrowseRecord->FindFrame(pDisp))
        return;
    if (TVList* orphans = FBrowseRecord->Orphans())
        for (int k = 0; k < orphans->Count(); ++k) {
            auto* o = static_cast<TFrameRec*>(orphans->Get(k));
            // A frame that navigates again before it is adopted updates its orphan, so that it
            // does not get a second one.
            if (o && o->FrameObj() == pDisp) {
                o->SetURL(URL);
                return;
            }
        }
    TFrameRec* orphan = FBrowseRecord->NewOrphan();
    orphan->SetURL(URL);
    orphan->SetFrame(TargetFrameName);
    orphan->SetFrameObj(pDisp);
    HoldFrame(pDisp);
}

void TWebView::BrowseBeforeNavigate2(IDispatch* pDisp, VARIANT& URL, VARIANT&, VARIANT& TargetFrameName, VARIANT&,
                                     VARIANT&, bool&)
{
    pDisp = KnownDispatch(pDisp);
    if (!pDisp)
        return;
    std::wstring url = OleVariantText(&URL);
    if (!BeginClearingCheck(url))
        return;
    if (IsCancelURL(url))
        return;
    if (!IsTop(pDisp)) {
        // Frames enter the record as orphans; ApplyFixups places them.
        TrackFrame(pDisp, url, OleVariantText(&TargetFrameName));
        return;
    }
    FBrowseRecord->SetLoadAttempted(true);
    // At the same address, as when ShowPage has just stored the page, the recorded frames stay for
    // ApplyFixups to restore. Another address makes them worthless. StopPending has to run before
    // BeginFrame, or it would stop the navigation now starting.
    if (!SameURL(FBrowseRecord->FullURL(), url)) {
        FFixups->Clear();
        StopPending(nullptr);
        FBrowseRecord->ClearFrames();
        FBrowseRecord->ClearOrphans();
        FBrowseRecord->SetURL(url);
        ReleaseUnusedFrames();
    }
    BeginFrame(pDisp, url);
}

void TWebView::BrowseNavigateComplete2(IDispatch* pDisp, VARIANT& URL)
{
    pDisp = KnownDispatch(pDisp);
    if (!pDisp)
        return;
    std::wstring url = OleVariantText(&URL);
    if (url.empty() || IsCancelURL(url))
        return;
    if (IsTop(pDisp)) {
        // After a redirect the address differs from the one in BrowseBeforeNavigate2, and the
        // record follows it, so that BrowseDocumentComplete can compare with the final address.
        if (!SameURL(FBrowseRecord->FullURL(), url))
            FBrowseRecord->SetURL(url);
    } else if (TFrameRec* frame = FBrowseRecord->FindFrame(pDisp)) {
        if (!SameURL(frame->FullURL(), url))
            frame->SetURL(url);
    } else if (TVList* orphans = FBrowseRecord->Orphans()) {
        for (int k = 0; k < orphans->Count(); ++k) {
            auto* o = static_cast<TFrameRec*>(orphans->Get(k));
            if (o && o->FrameObj() == pDisp && !SameURL(o->FullURL(), url))
                o->SetURL(url);
        }
    }
    SendBehind();
}

void TWebView::BrowseDocumentComplete(IDispatch* pDisp, VARIANT& URL)
{
    pDisp = KnownDispatch(pDisp);
    if (!pDisp)
        return;
    std::wstring url = OleVariantText(&URL);
    if (IsTop(pDisp) && FBlankDocumentDue) {
        // The first top-level DocumentComplete after a clearing: when it is the
        // blank page's, it belongs to the clearing, not to the page that the
        // view may already be navigating to.
        FBlankDocumentDue = false;
        if (IsBlankURL(url))
            return;
    }
    bool cancel = IsCancelURL(url);
    if (cancel && FBrowsing == cbsIdle) {
        FBrowseRecord->SetLoaded(false);
        FBrowseRecord->SetLoadAttempted(false);
        FBrowsing = cbsCancelled;
        EndFrame(pDisp);
    } else if (IsTop(pDisp)) {
        // Frames are placed in the tree before EndFrame, so that OnEndBrowsing finds them there.
        ApplyFixups();
        if (!url.empty() && !cancel) {
            FBrowseRecord->SetLoaded(SameURL(FBrowseRecord->FullURL(), url));
            FBrowseRecord->SetLoadAttempted(false);
            EndFrame(pDisp);
        }
    } else if (SameURL(url, CancelURL())) {
        ApplyFixups();
        if (FCancelsPending == 0) {
            FBrowseRecord->SetLoaded(false);
            FBrowseRecord->SetLoadAttempted(false);
            FBrowsing = cbsCancelled;
            EndFrame(pDisp);
        } else {
            --FCancelsPending;
        }
    } else if (!url.empty()) {
        if (TFrameRec* frame = FBrowseRecord->FindFrame(pDisp)) {
            // Marked before ApplyFixups, which can send this same frame on to its stored address.
            frame->SetLoaded(SameURL(frame->FullURL(), url));
            frame->SetLoadAttempted(false);
        }
        ApplyFixups();
        EndFrame(pDisp);
    }
    if (!url.empty() && pDisp == FIntf && OnLocationName)
        OnLocationName(this, GetLocationName());
}

// ---- IE3 handlers --------------------------------------------------------------------------------------------------

void TWebView::FrameSteps(TPageObj* Found, const std::wstring& URL, const std::wstring& TargetFrameName, bool& Cancel)
{
    TFrameRec* r = Found && Found->Is<TFrameRec>() ? static_cast<TFrameRec*>(Found) : nullptr;
    CreateControl();
    // A frame object on the record says that this frame has navigated before. A new address then
    // ends what lay below it; DropFixupsUnder and StopPending look through the subtree and must
    // run before ClearFrames takes it away.
    if (r && r->FrameObj()) {
        r->SetLoadAttempted(true);
        if (!SameURL(r->FullURL(), URL)) {
            DropFixupsUnder(r);
            StopPending(r);
            r->ClearFrames();
            r->ClearOrphans();
            r->SetURL(URL);
        }
        BeginSubFrame();
    } else if (r) {
        // Set even when the navigation is cancelled, so that the one which follows for the stored
        // address takes the branch above and is not cancelled again.
        r->SetFrameObj(FIntf);
        if (SameURL(r->FullURL(), URL)) {
            BeginSubFrame();
        } else if (FramePreserve()) {
            // The browser does not load the frame's default; the stored address follows.
            Cancel = true;
            // For a record stored at b.htm whose frame starts with a.htm, the load of a.htm is
            // cancelled, b.htm waits in FFixups and FCancelsPending rises by 1 for the notice that
            // the cancel will bring.
            FFixups->Add(r);
            ++FCancelsPending;
        }
    } else {
        TFrameRec* frame = FBrowseRecord->AddFrame();
        frame->SetURL(URL);
        frame->SetFrameObj(FIntf);
        frame->SetFrame(TargetFrameName);
        BeginSubFrame();
    }
}

void TWebView::BrowseBeforeNavigate(const std::wstring& URL, int, const std::wstring& TargetFrameName, VARIANT&,
                                    const std::wstring&, bool& Cancel)
{
    if (!BeginClearingCheck(URL))
        return;
    if (IsCancelURL(URL))
        return;
    if (TargetFrameName.empty() || TargetFrameName == L"_self" || TargetFrameName == L"_top") {
        FBrowseRecord->SetLoadAttempted(true);
        FFramesPending = 0;
        FCancelsPending = 0;
        if (!SameURL(FBrowseRecord->FullURL(), URL)) {
            FFixups->Clear();
            StopPending(nullptr);
            FBrowseRecord->ClearFrames();
            FBrowseRecord->ClearOrphans();
            FBrowseRecord->SetURL(URL);
            ReleaseUnusedFrames();
        }
        CreateControl();
        // These events carry no browser object, so FIntf stands for the page here and in the
        // EndFrame of BrowseNavigateComplete; the two have to match.
        BeginFrame(FIntf, URL);
        return;
    }
    FFramesPending = 0;
    FCancelsPending = 0;
    FrameSteps(FBrowseRecord->FindFrameByName(TargetFrameName), URL, TargetFrameName, Cancel);
}

void TWebView::BrowseFrameBeforeNavigate(const std::wstring& URL, int, const std::wstring& TargetFrameName,
                                         VARIANT&, const std::wstring&, bool& Cancel)
{
    if (!BeginClearingCheck(URL))
        return;
    if (IsCancelURL(URL))
        return;
    // An unnamed frame can be recognised only by its address.
    TPageObj* found = !TargetFrameName.empty() ? FBrowseRecord->FindFrameByName(TargetFrameName)
                                               : FBrowseRecord->FindUnnamedByURL(URL);
    FrameSteps(found, URL, TargetFrameName, Cancel);
}

void TWebView::BrowseNavigateComplete(const std::wstring& URL)
{
    CreateControl();
    if (IsCancelURL(URL)) {
        if (FBrowsing == cbsIdle) {
            FBrowsing = cbsCancelled;
            SendBehind();
            EndSubFrame();
            return;
        }
        ApplyFixupsByName();
        // With FCancelsPending at 0 nobody expected this notice, so it is a real cancel and ends
        // the browse. A count of 1 absorbs one notice, and the next one is taken as real.
        if (FCancelsPending == 0) {
            FBrowseRecord->SetLoaded(false);
            FBrowseRecord->SetLoadAttempted(false);
            FBrowsing = cbsCancelled;
            SendBehind();
            EndFrame(FIntf);
        } else {
            --FCancelsPending; // the notice of a frame navigation the view cancelled itself
        }
        return;
    }
    if (URL.empty())
        return;
    ApplyFixupsByName();
    if (!SameURL(FBrowseRecord->FullURL(), URL))
        FBrowseRecord->SetURL(URL);
    FBrowseRecord->SetLoaded(true);
    FBrowseRecord->SetLoadAttempted(false);
    SendBehind();
    EndFrame(FIntf);
}

void TWebView::BrowseFrameNavigateComplete(const std::wstring& URL)
{
    if (IsCancelURL(URL)) {
        if (FBrowsing == cbsIdle) {
            FBrowsing = cbsCancelled;
            SendBehind();
            EndSubFrame();
            return;
        }
        ApplyFixupsByName();
        // Unlike in BrowseNavigateComplete, the page's own loaded marks stay, as only a frame was
        // cancelled.
        if (FCancelsPending == 0) {
            FBrowsing = cbsCancelled;
            SendBehind();
            EndSubFrame();
        } else {
            --FCancelsPending;
        }
        return;
    }
    if (URL.empty())
        return;
    ApplyFixupsByName();
    TPageObj* found = FBrowseRecord->FindByURL(URL);
    // FindByURL may answer a page that is no frame; BeginSubFrame counted only frames, so only a
    // frame's record leads to EndSubFrame.
    TFrameRec* frame = found && found->Is<TFrameRec>() ? static_cast<TFrameRec*>(found) : nullptr;
    if (frame) {
        frame->SetLoaded(true);
        frame->SetLoadAttempted(false);
        SendBehind();
        EndSubFrame();
    } else {
        SendBehind();
    }
}
