/*
 * Imitates a browser view without a control: calls are counted or recorded, and the address lives
 * in a TFrameRec that the view owns. Create begins clearing straight away, so a new view is masked
 * and not ready until the test calls StubClearingDone. Start, SetShowView and StubClearingDone
 * share the clearing, waiting and masked flags, and SetMasked reports changes of the mask to
 * OnMaskChanged.
 */
#include "tests/support/TmpStub_WebView.h"
#include "foundation/Utility.h"

V_CLASS_IMPL(TWebView, TComponent)

int TWebView::StubLiveCount = 0;

int NormalizeScaleFactor(int Level)
{
    // Level 2 gives 256; 5 and anything outside 0 to 5 give 0.
    static const int Zoom[] = {64, 128, 256, 384, 512, 0};
    return Level >= 0 && Level <= 5 ? Zoom[Level] : 0;
}

TWebView::~TWebView()
{
    --StubLiveCount;
    delete FBrowseRecord;
}

void TWebView::Create(TComponent* AOwner)
{
    TComponent::Create(AOwner);
    ++StubLiveCount;
    FBrowseRecord = VNew<TFrameRec>();
    Start();
    StartBrowsing();
}

void TWebView::Navigate(const std::wstring& URL)
{
    StubNavigated = URL;
    FHasBrowsed = true;
    FBrowseRecord->SetURL(URL);
}

void TWebView::Refresh2(int) { ++StubRefreshes; }

void TWebView::ShowPage(TPageObj* Page)
{
    // Throws before the count or the record changes, so a failed call leaves the view as it was.
    if (StubFailShowPage)
        throw Exception(L"stub ShowPage failure");
    ++StubShowPages;
    FHasBrowsed = true;
    FBrowseRecord->Assign(Page);
    FBrowseRecord->ClearModified();
}

void TWebView::Start()
{
    if (FClearing)
        return;
    ++StubStarts;
    // Set before SetShowView, which then masks the view and leaves it waiting instead of showing
    // it at once.
    FClearing = true;
    bool show = !FHasBrowsed;
    SetShowView(show);
}

void TWebView::SetShowView(bool Show)
{
    if (Show == FShowView)
        return;
    FShowView = Show;
    if (!Show) {
        FWaitingToShow = false;
        SetMasked(false);
    } else if (FClearing) {
        FWaitingToShow = true;
        SetMasked(true);
    } else {
        FWaitingToShow = false;
        SetMasked(false);
    }
}

void TWebView::SetMasked(bool Masked)
{
    if (Masked == FMasked)
        return;
    FMasked = Masked;
    if (OnMaskChanged)
        OnMaskChanged(this, Masked);
}

void TWebView::StubClearingDone()
{
    FClearing = false;
    if (FWaitingToShow) {
        FWaitingToShow = false;
        SetMasked(false);
    }
}

void TWebView::StubBrowseTo(const std::wstring& URL) { FBrowseRecord->SetURL(URL); }

bool TWebView::IsShowing(TPageObj* Page) const { return Page && FBrowseRecord->SameAs(Page); }

void TWebView::ExecDocumentCommand(DWORD CmdID, DWORD CmdExecOpt, VARIANT*, VARIANT*)
{
    StubLastExec = CmdID;
    StubLastExecOpt = CmdExecOpt;
}

void TWebView::QueryDocumentStatus(OLECMD* Commands, ULONG Count)
{
    for (ULONG k = 0; k < Count; ++k)
        Commands[k].cmdf = OLECMDF_SUPPORTED;
}
