// The behaviour half of the subpages and pages: the effective update type, the
// transitions between update types (start a capture, drop a stored copy, make,
// change or free a subscription), the capture threads and the publication of
// their results, the title stamp, restoring a stored copy, refreshing and
// copying pages. Everything here runs on the GUI thread; the capture itself is
// engine/PageCapture.cpp.
#include "engine/PageCapture.h"
#include "engine/TomekeepObjects.h"

#include "classlib/SysUtils.h"
#include "engine/InetUtility.h"
#include "engine/Subscription.h"
#include "foundation/Globals.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

namespace {

void Report(const wchar_t* Message) { SQAUnexpected(L"TSubPage", L"UpdateTypeChanged", L"", Message); }

TSubPage* ParentSubPage(TNotebookObj* Obj)
{
    TNotebookObj* parent = Obj->Parent();
    return parent && parent->Is<TSubPage>() ? static_cast<TSubPage*>(parent) : nullptr;
}

// The UpdateType setting (13 when there is none or it is no update type).
uint8_t UpdateTypeSetting()
{
    int value = cUTFresh;
    if (AppPreferences) {
        try {
            value = AppPreferences->GetInteger(psUpdateType);
        } catch (const Exception&) {
            value = cUTFresh;
        }
    }
    return value >= 0 && value < SubscriptionUpdateTypeCount ? static_cast<uint8_t>(value)
                                                              : static_cast<uint8_t>(cUTFresh);
}

// Subscriptions are freed by their validating release.
void FreeSubscription(TSubscription*& Subscription)
{
    TSubscription* s = Subscription;
    Subscription = nullptr;
    if (s)
        s->Release();
}

} // namespace

// ---- TSubPage -------------------------------------------------------------------------------

void TSubPage::Refresh(bool Flush)
{
    if (!IsLocalFile() && FSubscription)
        FSubscription->Refresh(Flush);
    for (int k = 0; k < ChildCount(); ++k)
        static_cast<TNotebookObj*>(Child(k))->Refresh(Flush);
}

void TSubPage::CancelRefresh()
{
    if (!IsLocalFile() && FSubscription)
        FSubscription->CancelRefresh();
    for (int k = 0; k < ChildCount(); ++k)
        static_cast<TNotebookObj*>(Child(k))->CancelRefresh();
}

// A capture on the calling thread, published at once: for the GUI thread only
// (the capture threads run the same steps and publish through ThreadDone).
void TSubPage::Capture(bool AllFilesLocal)
{
    TCaptureRequest request = MakeCaptureRequest(this);
    request.AllFilesLocal = AllFilesLocal;
    TCaptureResult result = RunCapture(request, FThread);
    if (result.Captured)
        PublishCapture(result.CapturedURL, result.LocalFile, result.Bookmark);
}

void TSubPage::StartCapture() { StartCaptureThreads(); }

uint8_t TSubPage::EffectiveUpdateType()
{
    // A frame follows its page.
    TSubPage* parent = ParentSubPage(this);
    return parent ? parent->EffectiveUpdateType() : static_cast<uint8_t>(cUTNone);
}

uint8_t TSubPage::ActiveUpdateType()
{
    TSubPage* parent = ParentSubPage(this);
    return parent ? parent->ActiveUpdateType() : static_cast<uint8_t>(cUTNone);
}

void TSubPage::StartCaptureThreads()
{
    // Frames first; each subpage gets one thread, and they run side by side.
    for (int k = 0; k < ChildCount(); ++k)
        if (Child(k)->Is<TSubPage>())
            static_cast<TSubPage*>(Child(k))->StartCaptureThreads();
    if (IsCapturing() || IsCaptured())
        return;
    auto* thread = new TNotebookThread(this);
    try {
        thread->Start();
    } catch (...) {
        thread->Detach();
        thread->SetFreeOnTerminate(false);
        delete thread;
        throw;
    }
    FThread = thread;
}

void TSubPage::Uncapture()
{
    if (IsCaptured())
        FDocReference = FCapturedURL; // the local copy stays on disk
    FCapturedURL.clear();
    for (int k = 0; k < ChildCount(); ++k)
        if (Child(k)->Is<TSubPage>())
            static_cast<TSubPage*>(Child(k))->Uncapture();
}

void TSubPage::UpdateTypeChanged()
{
    const uint8_t oldType = ActiveUpdateType();
    const uint8_t newType = EffectiveUpdateType();
    const bool live = !FDocReference.empty() && IsHttpReference();
    if (newType >= SubscriptionUpdateTypeCount) {
        // A type outside the table (a file may hold any byte) gets neither a
        // subscription nor a capture; it was logged when it was read or set.
        FreeSubscription(FSubscription);
    } else if (oldType == cUTDefault) {
        Report(L"data structure error: UpdatePolicy = cpuDefault");
    } else if (!live) {
        if (oldType >= cUTWhenNeeded)
            FreeSubscription(FSubscription);
    } else if (oldType == cUTNone) {
        if (newType == cUTDefault) {
            Report(L"Illegal Update Type: cpuDefault");
        } else if (newType == cUTStatic) {
            if (!IsCaptured())
                StartCapture();
        } else if (newType >= cUTWhenNeeded) {
            FreeSubscription(FSubscription);
            FSubscription = VNew<TSubscription>(FDocReference, newType);
        }
    } else if (oldType == cUTStatic) {
        if (newType == cUTNone || newType == cUTDefault) {
            Report(L"FSubscription already exists");
        } else if (newType >= cUTWhenNeeded) {
            Uncapture();
            uint8_t type = EffectiveUpdateType(); // a page's Uncapture made it Fresh
            FreeSubscription(FSubscription);
            FSubscription = VNew<TSubscription>(FDocReference, type);
        }
    } else {
        if (newType == cUTNone || newType == cUTDefault) {
            Report(L"Page Expects subscription but active type is default or none");
        } else if (newType == cUTStatic) {
            if (!IsCaptured())
                StartCapture();
            FreeSubscription(FSubscription);
        } else if (FSubscription) {
            FSubscription->SetUpdateType(newType);
        } else {
            FSubscription = VNew<TSubscription>(FDocReference, newType);
        }
    }
    // The frames see the page's old active type: the page sets its own afterwards.
    for (int k = 0; k < ChildCount(); ++k)
        if (Child(k)->Is<TSubPage>())
            static_cast<TSubPage*>(Child(k))->UpdateTypeChanged();
}

// Live: an http or https address, in any letter case.
bool TSubPage::IsHttpReference() const
{
    return StrPosNoCase(L"http:", FDocReference) > 0 || StrPosNoCase(L"https:", FDocReference) > 0;
}

bool TSubPage::IsCaptureTerminated() const { return FThread && FThread->Terminated(); }

void TSubPage::CheckTerminated() const
{
    if (IsCaptureTerminated())
        throw ENotebookObjCaptureTerminated(L"Capture Thread Terminated");
}

void TSubPage::ThreadDone(TNotebookThread* Thread)
{
    if (!Thread || Thread != FThread)
        return;
    FThread = nullptr;
    const TCaptureResult& r = Thread->Result();
    // Only a subpage that still waits for this copy takes it: one that has left
    // the stored state meanwhile, was captured otherwise or now names another
    // address keeps what it has.
    if (r.Captured && ActiveUpdateType() == cUTStatic && !IsCaptured() &&
        FDocReference == Thread->Request().DocReference)
        PublishCapture(r.CapturedURL, r.LocalFile, r.Bookmark);
}

void TSubPage::PublishCapture(const std::wstring& CapturedURL, const std::wstring& LocalFile,
                              const std::wstring& Bookmark)
{
    FCapturedURL = CapturedURL;
    FDocReference = LocalFile;
    FBookmark = Bookmark;
    // The new reference belongs in the file: the notebook is saved again.
    Changed();
}

// Cancelling a capture: the thread is detached and ends by itself, so the
// subpage may go or change as soon as this returns.
void TSubPage::ReleaseCaptureState()
{
    FreeSubscription(FSubscription);
    if (FThread) {
        FThread->Detach();
        FThread = nullptr;
    }
}

std::wstring TSubPage::SubscriptionText() const { return SQAObjectText(L"FSubscription", FSubscription); }

// ---- TPage ------------------------------------------------------------------------------------

void TPage::Refresh(bool Flush)
{
    if (FUpdateType != cUTStatic)
        TSubPage::Refresh(Flush);
    else if (IsCaptured() && !FileExists(FDocReference) && !Flush)
        RestoreIfPossible();
}

void TPage::Capture(bool AllFilesLocal) { TSubPage::Capture(AllFilesLocal); }

void TPage::StartCapture()
{
    StripStamp();
    TSubPage::StartCapture();
}

uint8_t TPage::EffectiveUpdateType()
{
    if (FUpdateType != cUTDefault)
        return FUpdateType;
    TNotebookObj* parent = Parent();
    if (parent && parent->Is<TSection>()) {
        auto* section = static_cast<TSection*>(parent);
        if (section->UpdateType() != cUTDefault)
            return section->UpdateType();
        TNotebookObj* doc = section->Parent();
        if (doc && doc->Is<TNotebookDoc>() && static_cast<TNotebookDoc*>(doc)->UpdateType() != cUTDefault)
            return static_cast<TNotebookDoc*>(doc)->UpdateType();
    }
    return UpdateTypeSetting();
}

uint8_t TPage::ActiveUpdateType() { return FActiveUpdateType; }

void TPage::StartCaptureThreads()
{
    FTitleStamped = true;
    TSubPage::StartCaptureThreads();
}

void TPage::Uncapture()
{
    bool stamped = FTitleStamped;
    TSubPage::Uncapture();
    FUpdateType = cUTFresh;
    StripStamp();
    FTitleStamped = stamped;
}

void TPage::UpdateTypeChanged()
{
    TSubPage::UpdateTypeChanged();
    // A page whose type is outside the table behaves as one without a type:
    // its next transition starts from no capture and no subscription.
    const uint8_t effective = EffectiveUpdateType();
    FActiveUpdateType = effective < SubscriptionUpdateTypeCount ? effective : static_cast<uint8_t>(cUTNone);
    if (FActiveUpdateType != cUTStatic)
        FTitleStamped = false;
}

void TPage::PublishCapture(const std::wstring& CapturedURL, const std::wstring& LocalFile,
                           const std::wstring& Bookmark)
{
    TSubPage::PublishCapture(CapturedURL, LocalFile, Bookmark);
    if (IsCaptured() && !FDocTitle.empty() && FTitleStamped)
        SetDocTitle(GetTitle() + TitleStampText(NowLocal()));
}

// Only the stamp the capture added goes; a title of the user's with an "@" stays.
void TPage::StripStamp()
{
    if (!FDocTitle.empty())
        SetDocTitle(StripTitleStamp(FDocTitle));
}

bool TPage::CanRestore()
{
    if (ActiveUpdateType() != cUTStatic || !IsCaptured())
        return false;
    if (!IsGlobalOffline())
        return true;
    // Offline, the copy can only be made again from the cache.
    if (!IsUrlCached(FCapturedURL))
        return false;
    for (int k = 0; k < ChildCount(); ++k) {
        if (!Child(k)->Is<TSubPage>())
            continue;
        auto* frame = static_cast<TSubPage*>(Child(k));
        if (!IsUrlCached(frame->IsCaptured() ? frame->CapturedURL() : frame->DocReference()))
            return false;
    }
    return true;
}

void TPage::Restore()
{
    if (ActiveUpdateType() != cUTStatic)
        return;
    Uncapture();
    FUpdateType = cUTStatic;
    // The subpage form: FTitleStamped keeps its value, so a stamped title is
    // stamped again when the new copy is published.
    TSubPage::StartCaptureThreads();
}

void TPage::RestoreIfPossible()
{
    if (CanRestore())
        Restore();
}

void TPage::AssignFrom(TPageObj* Source)
{
    TSubPage::Assign(Source);
    if (Source && Source != this && Source->Is<TPage>()) {
        auto* src = static_cast<TPage*>(Source);
        FDocTitle = src->GetTitle();
        FURLTitle = src->FURLTitle;
        FScaleFactor = src->FScaleFactor;
        FActiveUpdateType = src->FActiveUpdateType;
        FUpdateType = src->FUpdateType;
    }
    UpdateTypeChanged();
}
