// The page operations that belong to the capture layer (update-type transitions,
// capture threads, subscriptions, refresh), as placeholders: the tree, the copies
// and the file format call them, and each does nothing of its own here beyond
// walking the frames. The capture layer replaces this file with the real bodies.
#include "engine/TomekeepObjects.h"

#include "classlib/SysUtils.h"
#include "foundation/Utility.h"

// ---- TSubPage -------------------------------------------------------------------------------

void TSubPage::Refresh(bool Flush) { TPageObj::Refresh(Flush); }

void TSubPage::CancelRefresh() { TPageObj::CancelRefresh(); }

void TSubPage::Capture(bool) {}

void TSubPage::StartCapture() {}

uint8_t TSubPage::EffectiveUpdateType()
{
    // A frame follows its page.
    TNotebookObj* parent = Parent();
    return parent && parent->Is<TSubPage>() ? static_cast<TSubPage*>(parent)->EffectiveUpdateType()
                                            : static_cast<uint8_t>(cUTNone);
}

uint8_t TSubPage::ActiveUpdateType()
{
    TNotebookObj* parent = Parent();
    return parent && parent->Is<TSubPage>() ? static_cast<TSubPage*>(parent)->ActiveUpdateType()
                                            : static_cast<uint8_t>(cUTNone);
}

void TSubPage::StartCaptureThreads() {}

void TSubPage::Uncapture() {}

// The transition of the page's capture and subscription state (none here).
void TSubPage::UpdateTypeChanged() {}

bool TSubPage::IsHttpReference() const { return StrPosNoCase(L"http:", FDocReference) > 0; }

// No thread or subscription is ever made here, so there is nothing to end.
void TSubPage::ReleaseCaptureState() {}

std::wstring TSubPage::SubscriptionText() const
{
    return FSubscription ? Format(L"FSubscription = %p", {static_cast<const void*>(FSubscription)})
                         : std::wstring(L"FSubscription = Nil");
}

// ---- TPage ------------------------------------------------------------------------------------

void TPage::Refresh(bool Flush) { TSubPage::Refresh(Flush); }

void TPage::Capture(bool AllFilesLocal) { TSubPage::Capture(AllFilesLocal); }

void TPage::StartCapture() { TSubPage::StartCapture(); }

// The page's own type until the inheritance through section, document and
// setting is in place.
uint8_t TPage::EffectiveUpdateType() { return FUpdateType; }

uint8_t TPage::ActiveUpdateType() { return FActiveUpdateType; }

void TPage::StartCaptureThreads() { TSubPage::StartCaptureThreads(); }

void TPage::Uncapture() { TSubPage::Uncapture(); }

void TPage::UpdateTypeChanged() { TSubPage::UpdateTypeChanged(); }
