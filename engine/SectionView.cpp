/*
 * Shows one notebook section in browser views that are borrowed from a shared web cache, and keeps
 * the section's current page, the live view and the list of opened windows in step. Page changes
 * first move the section's current page, then fetch or reuse a view for it and prefetch its
 * neighbours; browser events travel the other way, updating the page records and calling the
 * optional update handler. Create must run before the other methods, since the constructor only
 * links the cache owner part back to this object. The cache may take a view away, so the view
 * pointer is checked through WebView() before use, and a missing view is an ordinary state.
 */
#include "engine/SectionView.h"

#include "classlib/Classes.h"
#include "classlib/Controls.h"
#include "classlib/SysUtils.h"
#include "foundation/Globals.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <cwctype>

V_CLASS_IMPL(ESectionView, Exception)
V_CLASS_IMPL(TSectionView, TVObject)

namespace {

// Answers an empty string while no preferences object exists, so an address built from it can be
// empty.
std::wstring Setting(int Key) { return AppPreferences ? AppPreferences->GetString(Key) : std::wstring(); }

// Falls back to level 2 when there are no preferences.
int ScaleSetting() { return AppPreferences ? AppPreferences->GetInteger(psScaleFactor) : 2; }

std::wstring Lower(std::wstring S)
{
    for (auto& c : S)
        c = static_cast<wchar_t>(std::towlower(c));
    return S;
}

} // namespace

// The back link is set this early because the cache knows this object only by the address of
// FCacheOwner and calls back through it.
TSectionView::TSectionView() { FCacheOwner.FOwner = this; }

// Keeps Section, Cache and OwnerControl as plain pointers and does not free them. The two pages
// must exist before ResetViewPage writes to one of them, and the cache must be set before
// SetViewScale, which asks for the current view.
void TSectionView::Create(TWinControl* OwnerControl, TSection* Section, TWebCache* Cache)
{
    TVObject::Create();
    FOwnerControl = OwnerControl;
    FSection = Section;
    FWebCache = Cache;
    FNewWindows = new TList();
    FSavedPage = VNew<TPage>();
    FViewPage = VNew<TPage>();
    ResetViewPage();
    // Level 5 means inherit: a section at 3 starts with 3, while a section at 5, or no section,
    // starts with the preference value.
    SetViewScale(FSection && FSection->ScaleFactor() != 5 ? FSection->ScaleFactor() : ScaleSetting());
}

// Frees the saved pages and the window list, then gives the borrowed views back to the cache. The
// view itself is not deleted here.
TSectionView::~TSectionView()
{
    FreeAndNilChecked(FSavedPage);
    FreeAndNilChecked(FViewPage);
    if (FNewWindows) {
        ClearNewWindows();
        delete FNewWindows;
        FNewWindows = nullptr;
    }
    if (FWebCache)
        FWebCache->RemoveOwner(&FCacheOwner);
    FWebView = nullptr;
}

// This check also refreshes FWebView, so code that has just tested WebView() may use the field
// directly, as Navigate and PrefetchNeighbour do. The pointer should not be kept across calls that
// can make the cache drop views.
TWebView* TSectionView::WebView()
{
    // Only a view that the cache still lends to us; any other is forgotten.
    if (FWebView && !(FWebCache && FWebCache->OwnsView(&FCacheOwner, FWebView)))
        FWebView = nullptr;
    return FWebView;
}

// Without preferences the address stays empty; Activate tests for that and tries the reset again.
void TSectionView::ResetViewPage()
{
    FViewPage->Clear();
    FViewPage->SetDocReference(Setting(psDefaultURL));
}

int TSectionView::NewWindowCount() const { return FNewWindows->Count(); }

// The list holds plain pointers, so the pages are freed one by one before it is emptied. Index 0
// with an empty list means that the live view is the only window, with nothing to step back to.
void TSectionView::ClearNewWindows()
{
    for (int k = 0; k < FNewWindows->Count(); ++k)
        FreeChecked(static_cast<TPage*>(FNewWindows->Get(k)));
    FNewWindows->Clear();
    FNewWindowIndex = 0;
}

// ---- Section and pages ---------------------------------------------------------------------

std::wstring TSectionView::GetTitle() const { return FSection->Name(); }
void TSectionView::SetTitle(const std::wstring& Text) { FSection->SetName(Text); }
int TSectionView::GetPageCount() const { return FSection->PageCount(); }
int TSectionView::GetPageIndex() const { return IsEmpty() ? -1 : FSection->CurrentPageIndex(); }
bool TSectionView::IsEmpty() const { return FSection->PageCount() == 0; }

// FindPage is called for its effect on the section's current page. The argument need not be a page
// object of the section: RestorePosition passes its saved copy.
void TSectionView::SetCurrentPage(TPageObj* Page)
{
    FSection->FindPage(Page);
    ShowCurrentPage();
}

void TSectionView::GoToPageID(const std::wstring& ID)
{
    // The cast yields null for an unknown ID as well as for a child that is not a page; the
    // current page then stays as it is.
    if (auto* page = dynamic_cast<TPage*>(FSection->FindChildByID(ID)))
        SetCurrentPage(page);
}

void TSectionView::FirstPage()
{
    if (NotEmpty()) {
        FSection->FirstPageIndex();
        ShowCurrentPage();
    }
}

void TSectionView::PageBack()
{
    if (NotEmpty()) {
        FSection->PrevPage();
        ShowCurrentPage();
    }
}

void TSectionView::PageForward()
{
    if (NotEmpty()) {
        FSection->NextPageIndex();
        ShowCurrentPage();
    }
}

bool TSectionView::CanPageBack() const { return FSection->HasPrevPage(); }
bool TSectionView::CanPageForward() const { return FSection->HasNextPage(); }

// Stores a copy instead of a pointer, so the saved position outlives a deletion of the page it
// came from.
void TSectionView::SavePosition()
{
    if (NotEmpty())
        FSavedPage->Assign(FSection->CurrentPage());
}

void TSectionView::RestorePosition()
{
    if (NotEmpty())
        SetCurrentPage(FSavedPage);
}

void TSectionView::SetCurrentPageTitle(const std::wstring& Title)
{
    if (NotEmpty())
        FSection->CurrentPage()->SetDocTitle(Title);
}

// While the user has browsed away, the title is that of the browsed document, not that of the
// stored page.
std::wstring TSectionView::GetCurrentPageTitle()
{
    if (IsEmpty())
        return {};
    if (IsBrowseOffPage())
        return GetBrowsedTitle();
    return FSection->CurrentPage()->GetTitle();
}

void TSectionView::UpdatePage()
{
    TWebView* view = WebView();
    if (!view || IsEmpty())
        return;
    TPage* page = FSection->CurrentPage();
    // Read before the page is overwritten, because GetBrowsedTitle compares the view with the
    // current page's address and update type, and AssignFrom replaces the address.
    std::wstring title = GetBrowsedTitle();
    // AssignFrom: the page keeps its title, URL title, scale and update types
    // (the record is no page), and a failing update type change reaches the caller.
    page->AssignFrom(view->GetBrowseRecord());
    view->GetBrowseRecord()->ClearModified();
    page->SetURLTitle(title);
}

// The page is added even when Source has no view; it then stays without an address or title from
// the browser. The section keeps the page, and the caller only gets a pointer to it. Nothing is
// shown here.
TPage* TSectionView::AddPageFrom(TSectionView* Source)
{
    TPage* page = FSection->AddPage();
    if (TWebView* view = Source->WebView()) {
        page->Assign(view->GetBrowseRecord());
        page->SetURLTitle(Source->GetBrowsedTitle());
    }
    return page;
}

// Does not show the page that becomes current afterwards; that is left to the caller. The views
// are given back only when the last page has gone.
void TSectionView::RemovePage()
{
    FSection->DeleteCurrentPage();
    if (IsEmpty()) {
        FWebCache->RemoveOwner(&FCacheOwner);
        FWebView = nullptr; // given back without a notice: forget it
    }
}

void TSectionView::ClearSection()
{
    FSection->DeleteChildren();
    FWebCache->RemoveOwner(&FCacheOwner);
    FWebView = nullptr;
}

// The page gets its stored state back first, so that the view, if there is one, loads the restored
// address.
void TSectionView::RestorePage()
{
    if (IsEmpty())
        return;
    TPage* page = FSection->CurrentPage();
    page->Restore();
    if (TWebView* view = WebView())
        view->ShowPage(page);
}

// ---- Views -----------------------------------------------------------------------------------

void TSectionView::Show()
{
    ClearNewWindows();
    // An empty section passes null, which ShowPageInView handles in its own branch. Forced mode
    // lets a failed fetch reach the caller.
    ShowPageInView(NotEmpty() ? FSection->CurrentPage() : nullptr, true);
    BringToFront();
}

// Loads something only when no view is left; otherwise the existing view comes to the front with
// its browsing state untouched. FViewPage remembers what was last shown or navigated to, so a
// section with pages returns there instead of to its current page.
void TSectionView::Activate()
{
    if (!WebView()) {
        if (FViewPage->DocReference().empty())
            ResetViewPage();
        ClearNewWindows();
        ShowPageInView(FViewPage, true);
    }
    BringToFront();
}

void TSectionView::BringToFront()
{
    if (TWebView* view = WebView())
        FWebCache->Show(view);
}

void TSectionView::Demote(bool Force)
{
    if (Force)
        FWebCache->DemoteAll(&FCacheOwner);
    else
        FWebCache->DemoteOwner(&FCacheOwner);
}

// Demoted is shared by the two calls for one page change, so the demotion happens once. If both
// neighbours lack a view and the shown page had one, the first call demotes, locks the current
// view and fetches the next page; the second only fetches the previous page. A second demotion
// would also hit the view just prefetched.
void TSectionView::PrefetchNeighbour(TPage* Page, bool& Demoted, TWebView* OtherView, bool Force)
{
    if (!Demoted) {
        Demote(Force);
        // The demotion also covered the view on screen and the other neighbour's view, so both are
        // marked again before PreFetch may need room.
        if (WebView())
            FWebCache->LockView(FWebView);
        if (OtherView)
            FWebCache->MarkPrefetched(OtherView);
        Demoted = true;
    }
    try {
        if (TWebView* view = FWebCache->PreFetch(&FCacheOwner, Page, Force))
            view->SetScaleFactor(ScaleOfLevel(Page->ScaleFactor()));
    } catch (...) {
        // A neighbour that cannot be prefetched simply has no view.
    }
}

// Finds or fetches the view for Page, then makes sure the pages before and after it have views
// too. Force decides how hard the cache is pressed and whether a failed fetch of Page is raised or
// just leaves no view. Prefetch failures are swallowed in both modes.
void TSectionView::ShowPageInView(TPageObj* Page, bool Force)
{
    // With no pages there are no neighbours, and Page is not used: an existing view is kept and
    // locked, otherwise the default address is loaded through a temporary page that is freed on
    // both the normal and the failing path.
    if (IsEmpty()) {
        if (WebView()) {
            if (Force)
                FWebCache->DemoteOwner(&FCacheOwner);
            FWebCache->LockView(FWebView);
        } else {
            TPage* temp = VNew<TPage>();
            try {
                temp->SetURL(Setting(psDefaultURL));
                ShowRecordInView(temp, Force);
            } catch (...) {
                FreeChecked(temp);
                throw;
            }
            FreeChecked(temp);
        }
        return;
    }
    TPage* next = FSection->NextPageObj();
    TPage* prev = FSection->PrevPageObj();
    TWebView* found = Page ? FWebCache->FindPageView(&FCacheOwner, Page) : nullptr;
    bool demoted = false;
    if (!found) {
        demoted = true;
        Demote(Force);
        FWebCache->FindPageView(&FCacheOwner, next);
        FWebCache->FindPageView(&FCacheOwner, prev);
        try {
            FWebView = FWebCache->Fetch(&FCacheOwner, Page, Force);
        } catch (...) {
            // The old pointer must not survive a failed fetch, or the previous page's view would
            // pass for this one. An unforced call carries on without a view.
            FWebView = nullptr;
            if (Force)
                throw;
        }
    } else {
        FWebView = found;
    }
    // Looked up after the fetch, so the pointers reflect what the cache holds once the fetch is
    // over. A null neighbour means that the page is at that end of the section.
    TWebView* nextView = FWebCache->FindPageView(&FCacheOwner, next);
    TWebView* prevView = FWebCache->FindPageView(&FCacheOwner, prev);
    if (next && !nextView)
        PrefetchNeighbour(next, demoted, prevView, Force);
    if (prev && !prevView)
        PrefetchNeighbour(prev, demoted, nextView, Force);
    // Reached only when Page and its existing neighbours were all cached. On the first of three
    // pages, for example, prev is null and the second page already has a view: nothing is fetched
    // and only the priorities are set anew.
    if (!demoted) {
        Demote(Force);
        if (WebView())
            FWebCache->LockView(FWebView);
        if (nextView)
            FWebCache->MarkPrefetched(nextView);
        if (prevView)
            FWebCache->MarkPrefetched(prevView);
    }
    DoUpdate(6);
    ApplyPageScale();
    // Flushing comes last, after the wanted views have been locked, marked or fetched; done
    // earlier it could hit views that are still at the unused level.
    FWebCache->Flush(cPRIORITY_UNUSED);
}

// The variant for a record outside the section's page order: it prefetches no neighbours and uses
// the view's own scale instead of the section's page scale. Page may be null; the lookup is then
// skipped and a view is fetched without a page.
void TSectionView::ShowRecordInView(TPageObj* Page, bool Force)
{
    TWebView* view = Page ? FWebCache->FindPageView(&FCacheOwner, Page) : nullptr;
    if (!view) {
        FWebCache->DemoteOwner(&FCacheOwner);
        // The view on screen is locked between demotion and flush so that it is not dropped before
        // its replacement has arrived.
        if (WebView())
            FWebCache->LockView(FWebView);
        FWebCache->Flush(cPRIORITY_UNUSED);
        try {
            view = FWebCache->Fetch(&FCacheOwner, Page, Force);
        } catch (...) {
            if (Force)
                throw;
            view = nullptr;
        }
    } else {
        FWebCache->LockView(view);
        FWebCache->Flush(cPRIORITY_UNUSED);
    }
    // After an unforced failure FWebView keeps pointing at the previous view, unlike in
    // ShowPageInView, where it becomes null.
    if (view) {
        FWebView = view;
        DoUpdate(6);
        view->SetScaleFactor(NormalizeScaleFactor(FViewScale));
    }
}

// Expects the section's current page to be moved already, while the view still shows the old
// document. The fetch is unforced, so a page that cannot be loaded raises no error from it.
void TSectionView::ShowCurrentPage()
{
    TPage* current = NotEmpty() ? FSection->CurrentPage() : nullptr;
    // Has to run before ShowPageInView, because GetBrowsedURL reads the address from the view that
    // is about to be replaced.
    if (current && SameURL(GetBrowsedURL(), current->FullURL()))
        current->UseURLTitle();
    ClearNewWindows();
    if (current)
        FViewPage->Assign(current);
    else
        ResetViewPage();
    ShowPageInView(current, false);
}

// Makes a view first if there is none, and raises ESectionView if that brings none either. The
// current page of the section does not change; only the view and FViewPage move on.
void TSectionView::Navigate(const std::wstring& URL)
{
    if (NotEmpty() && GetBrowsedURL() == FSection->CurrentPage()->FullURL())
        FSection->CurrentPage()->UseURLTitle();
    if (!WebView())
        ShowPageInView(nullptr, true);
    if (!WebView())
        throw ESectionView(L"No browser view available");
    FWebView->Navigate(URL);
    // The frames recorded for the old document do not belong to the new address. Keeping the
    // address in FViewPage lets Activate load it again in a section with pages if the cache takes
    // the view away.
    FViewPage->ClearChildList();
    FViewPage->SetDocReference(URL);
}

void TSectionView::Refresh()
{
    TWebView* view = WebView();
    if (!view)
        return;
    // On a page, a plain browser refresh is used only when the page is not static and the view is
    // at the page's own address; otherwise the page is loaded again from its record. When browsing
    // elsewhere, the browsed document is refreshed and the page is left alone.
    if (!IsBrowseOffPage() && NotEmpty()) {
        TPage* page = FSection->CurrentPage();
        if (page->ActiveUpdateType() != cUTStatic && view->GetLocationURL() == page->FullURL())
            view->Refresh2(0);
        else
            view->ShowPage(page);
    } else {
        view->Refresh2(0);
    }
}

void TSectionView::Stop()
{
    if (TWebView* view = WebView())
        view->Stop();
}

// ---- Links and new windows ---------------------------------------------------------------------

void TSectionView::LinkBack()
{
    TWebView* view = WebView();
    if (!view)
        return;
    // The browser's own history comes first; the window list is used only when that history has no
    // step left.
    if (view->EnableLinkBack())
        view->GoBack();
    else if (FNewWindowIndex > 0)
        StepBack();
}

void TSectionView::LinkForward()
{
    TWebView* view = WebView();
    if (!view)
        return;
    // The last entry is the end of the list: with 3 entries, index 1 can still step forward and
    // index 2 cannot.
    if (view->EnableLinkForward())
        view->GoForward();
    else if (FNewWindowIndex < FNewWindows->Count() - 1)
        StepForward();
}

bool TSectionView::CanLinkBack()
{
    TWebView* view = WebView();
    return view && (view->EnableLinkBack() || FNewWindowIndex > 0);
}

bool TSectionView::CanLinkForward()
{
    TWebView* view = WebView();
    return view && (view->EnableLinkForward() || FNewWindowIndex < FNewWindows->Count() - 1);
}

// Records the present document at the current index and drops whatever lay ahead of it, as a
// browser history does. With 3 entries and index 1, entries 2 and 1 are freed, the snapshot
// becomes the new entry 1, and count and index are both 2. Without a view an empty page is
// recorded.
void TSectionView::PushNewWindow()
{
    while (FNewWindows->Count() > FNewWindowIndex) {
        int last = FNewWindows->Count() - 1;
        FreeChecked(static_cast<TPage*>(FNewWindows->Get(last)));
        FNewWindows->Delete(last);
    }
    TPage* copy = VNew<TPage>();
    if (TWebView* view = WebView())
        copy->Assign(view->GetBrowseRecord());
    FNewWindows->Add(copy);
    ++FNewWindowIndex;
}

// Needs an index above 0, which LinkBack checks.
void TSectionView::StepBack()
{
    // Index equal to count means that the live window is not in the list yet. It is recorded first
    // so that LinkForward can return to it: with 1 entry and index 1 the push gives count 2 and
    // index 2, the two decrements lead to 0, and entry 0 is shown.
    if (FNewWindowIndex == FNewWindows->Count()) {
        PushNewWindow();
        --FNewWindowIndex;
    }
    --FNewWindowIndex;
    ShowRecordInView(static_cast<TPage*>(FNewWindows->Get(FNewWindowIndex)), true);
    FWebCache->Show(WebView());
}

// Needs an entry after the current one, which LinkForward checks; the index would otherwise run
// past the list.
void TSectionView::StepForward()
{
    ++FNewWindowIndex;
    ShowRecordInView(static_cast<TPage*>(FNewWindows->Get(FNewWindowIndex)), true);
    FWebCache->Show(WebView());
}

// ---- Queries -------------------------------------------------------------------------------------

bool TSectionView::IsValid()
{
    TWebView* view = WebView();
    return view && view->IsReady();
}

bool TSectionView::IsBusy()
{
    TWebView* view = WebView();
    return view && view->IsBusy();
}

bool TSectionView::OnPage()
{
    TWebView* view = WebView();
    return NotEmpty() && view && view->IsShowing(FSection->CurrentPage());
}

bool TSectionView::Away()
{
    TWebView* view = WebView();
    return view && view->IsRecordModified();
}

bool TSectionView::Cancelled()
{
    TWebView* view = WebView();
    return view && view->IsCancelled();
}

bool TSectionView::CurrentIsStatic() { return NotEmpty() && FSection->CurrentPage()->ActiveUpdateType() == cUTStatic; }

// With a current page, three things must hold together: the load was not cancelled, the view does
// not show the page, and its record was modified. A view that fails only the last test counts as
// still on the page. InWindow() overrides all of this, and an empty section has no page to compare
// with.
bool TSectionView::IsBrowseOffPage()
{
    if (NotEmpty())
        return (!Cancelled() && !OnPage() && Away()) || InWindow();
    return Away() || InWindow();
}

bool TSectionView::CanShowCurrent() { return NotEmpty() && IsBrowseOffPage(); }

// Not the plain opposite of CurrentIsStatic: when the user has browsed away from a static page,
// both answer true.
bool TSectionView::NotStatic()
{
    if (IsEmpty() || IsBrowseOffPage())
        return true;
    return FSection->CurrentPage()->ActiveUpdateType() != cUTStatic;
}

// A static page is displayed from its stored reference, so when the view is at that address the
// captured address is answered instead. Other addresses are passed through as the browser reports
// them.
std::wstring TSectionView::GetBrowsedURL()
{
    TWebView* view = WebView();
    if (!view)
        return {};
    std::wstring url = view->GetLocationURL();
    if (CurrentIsStatic()) {
        TPage* page = FSection->CurrentPage();
        if (SameURL(url, page->FullURL()))
            return page->CapturedFullURL();
    }
    return url;
}

std::wstring TSectionView::GetBrowsedTitle()
{
    TWebView* view = WebView();
    if (!view)
        return {};
    std::wstring name = view->GetLocationName();
    if (CurrentIsStatic()) {
        TPage* page = FSection->CurrentPage();
        // For a static page the stored title replaces a name that says nothing: one left by a
        // cancelled load, or one that is merely the page's address.
        if (view->IsCancelled() || Lower(name) == page->FullURL())
            return page->GetTitle();
    }
    return name;
}

// The caller owns the returned list. The cases are tested from least to most settled: cancelled,
// loading, empty section, then the three states of a loaded view with a page. Having no view at
// all counts as loading.
TStringList* TSectionView::GetStatusLines()
{
    auto* lines = new TStringList();
    std::wstring name = GetBrowsedTitle();
    std::wstring title = NotEmpty() ? FSection->CurrentPage()->GetTitle() : std::wstring();
    TWebView* view = WebView();
    bool complete = view && view->IsComplete();
    bool valid = IsValid();
    bool cancelled = Cancelled();
    const std::wstring incomplete = L"<Incomplete>";
    // No view also counts as incomplete, since complete needs a view.
    auto addIncomplete = [&] {
        if (!complete)
            lines->Add(incomplete);
    };
    if (!valid && cancelled) {
        lines->Add(L"Browsing ");
        lines->Add(name);
        lines->Add(L"<Cancelled>");
    } else if (!valid) {
        lines->Add(L"Loading ");
        lines->Add(OnPage() ? title : name);
    } else if (IsEmpty()) {
        lines->Add(L"Browsing ");
        lines->Add(name);
        addIncomplete();
    } else {
        std::wstring suffix = InWindow() ? L" (in new window)" : L"";
        if (OnPage()) {
            lines->Add(title + suffix);
            addIncomplete();
        } else if (Away()) {
            std::wstring head = InWindow() ? L"Browsing (in new window)" : L"Browsing ";
            if (!complete)
                head = InWindow() ? L"Browsing (in new window) <Incomplete>" : L"Browsing <Incomplete>";
            lines->Add(head);
            lines->Add(name);
            lines->Add(L"from " + title);
        } else {
            // The view is neither on the page nor marked as browsed away, so the stored page's
            // title is shown with a note that its content differs.
            lines->Add(title + suffix);
            lines->Add(L"<Page Updated>");
            addIncomplete();
        }
    }
    return lines;
}

// ---- Browser commands ------------------------------------------------------------------------------

void TSectionView::ExecCommand(DWORD CmdID, DWORD Opt)
{
    TWebView* view = WebView();
    // Commands go to the loaded document, so they are dropped silently while the view is missing
    // or not ready.
    if (view && view->IsReady())
        view->ExecDocumentCommand(CmdID, Opt);
}

void TSectionView::Print(bool Prompt)
{
    ExecCommand(OLECMDID_PRINT, Prompt ? OLECMDEXECOPT_PROMPTUSER : OLECMDEXECOPT_DONTPROMPTUSER);
}

void TSectionView::CopySelection() { ExecCommand(OLECMDID_COPY, OLECMDEXECOPT_DONTPROMPTUSER); }

// LastIndex is the highest index of the array, not its length: 5 stands for 6 entries, and -1 for
// an empty array, which is skipped. Exceptions are traced and not passed on.
void TSectionView::CheckBrowserCapabilities(OLECMD* Commands, int LastIndex)
{
    try {
        TWebView* view = WebView();
        if (view && view->IsReady() && Commands && LastIndex >= 0)
            view->QueryDocumentStatus(Commands, static_cast<ULONG>(LastIndex) + 1);
    } catch (...) {
        SQAUnimplemented(L"TSectionView", L"CheckBrowserCapabilities", L"", L"Query status failed");
    }
}

// ---- Scale --------------------------------------------------------------------------------------------

void TSectionView::SetPageScale(int Level)
{
    if (IsEmpty() || Level == FSection->PageScale())
        return;
    // Stored in one byte, so Level has to lie within 0 to 255.
    FSection->SetPageScale(static_cast<uint8_t>(Level));
    ApplyScale(Level);
}

void TSectionView::ApplyPageScale()
{
    if (NotEmpty())
        ApplyScale(FSection->PageScale());
}

// The raw level is kept for views fetched later by ShowRecordInView. It is normalized without the
// inheritance rules of ScaleOfLevel, so callers should resolve level 5 beforehand, as Create does.
void TSectionView::SetViewScale(int Level)
{
    FViewScale = Level;
    if (TWebView* view = WebView())
        view->SetScaleFactor(NormalizeScaleFactor(Level));
}

int TSectionView::ScaleOfLevel(int Level)
{
    // Level 5 inherits: the ScaleFactor setting as soon as the document, the
    // section or the level itself inherits.
    bool inherit = Level == 5 || FSection->ScaleFactor() == 5;
    if (auto* doc = dynamic_cast<TNotebookDoc*>(FSection->Parent()))
        inherit = inherit || doc->ScaleFactor() == 5;
    // With Level 3, a section at 5 and a setting of 2, the result is the normalized 2; the page's
    // own 3 counts only when neither section nor document inherits. A parent that is not a
    // TNotebookDoc has no say.
    return NormalizeScaleFactor(inherit ? ScaleSetting() : Level);
}

void TSectionView::ApplyScale(int Level)
{
    if (TWebView* view = WebView())
        view->SetScaleFactor(ScaleOfLevel(Level));
}

// ---- Events ----------------------------------------------------------------------------------------------

void TSectionView::DoUpdate(int Flags)
{
    if (OnUpdate)
        OnUpdate(this, Flags);
}

void TSectionView::DoShowMask(bool Show)
{
    if (OnShowMask)
        OnShowMask(this, Show);
}

// The handlers capture this object, so a view must not fire them after the object has gone; the
// destructor hands the views back for that reason. Assigning replaces earlier handlers, so hooking
// a view twice does not double its events.
void TSectionView::HookEvents(TWebView* View)
{
    View->OnDownloadStart = [this](TObject* S) { ViewDownload(S); };
    View->OnDownloadEnd = [this](TObject* S) { ViewDownload(S); };
    View->OnCommandChange = [this](TObject* S) { ViewCommandChange(S); };
    View->OnLocationName = [this](TObject* S, const std::wstring& N) { ViewLocationName(S, N); };
    View->OnStartBrowsing = [this](TObject* S) { ViewStartBrowsing(S); };
    View->OnEndBrowsing = [this](TObject* S) { ViewEndBrowsing(S); };
    View->OnBrowseNewWindow = [this](TObject* S, TWebView*& V, bool& C) { ViewBrowseNewWindow(S, V, C); };
}

// Called while the view still exists, as its record is read here. The loop does not stop at the
// first match, because several pages of the section may equal the record, and each has its pending
// refresh cancelled.
void TSectionView::Discarded(TWebView* View)
{
    if (View == FWebView)
        FWebView = nullptr;
    TFrameRec* record = View->GetBrowseRecord();
    for (int k = 0; k < FSection->PageCount(); ++k) {
        TPage* page = FSection->Page(k);
        if (page->SameAs(record))
            page->CancelRefresh();
    }
}

void TSectionView::ViewStartBrowsing(TObject* Sender)
{
    // Prefetched views carry the same handlers, so events from a view other than the current one
    // are ignored here and in the handlers below.
    if (Sender == WebView())
        DoUpdate(7);
}

void TSectionView::ViewEndBrowsing(TObject* Sender)
{
    TWebView* view = WebView();
    if (!view || Sender != view)
        return;
    FViewPage->Assign(view->GetBrowseRecord());
    // Following a link can lead to another page of the section; that page then becomes current
    // without being loaded again. If several pages match, the first one wins.
    for (int k = 0; k < FSection->PageCount(); ++k) {
        if (view->IsShowing(FSection->Page(k))) {
            FSection->FindPage(FSection->Page(k));
            ApplyScale(FSection->PageScale());
            break;
        }
    }
    DoUpdate(7);
}

void TSectionView::ViewDownload(TObject* Sender)
{
    if (Sender == WebView())
        DoUpdate(1);
}

void TSectionView::ViewCommandChange(TObject* Sender)
{
    if (Sender == WebView())
        DoUpdate(4);
}

void TSectionView::ViewLocationName(TObject* Sender, const std::wstring& Name)
{
    TWebView* view = WebView();
    if (!view || Sender != view || IsEmpty())
        return;
    TPage* page = FSection->CurrentPage();
    // A name may arrive for a document that the user browsed to; it must not overwrite the title
    // of the stored page.
    if (page->SameAs(view->GetBrowseRecord())) {
        bool modified = page->Modified();
        page->SetURLTitle(Name);
        if (!modified)
            page->ClearModified(); // a title from the browser does not mark the page
    }
}

void TSectionView::ViewBrowseNewWindow(TObject* Sender, TWebView*& NewView, bool& Cancel)
{
    if (!WebView() || Sender != FWebView) {
        Cancel = true;
        NewView = nullptr;
        return;
    }
    // Without a handler the answer is 1, which lets the opening go on without supplying a view. 0
    // cancels it, 2 opens the window inside this section, and other values leave both parameters
    // as they came in.
    int mode = OnNewWindow ? OnNewWindow(this) : 1;
    switch (mode) {
    case 0:
        Cancel = true;
        NewView = nullptr;
        break;
    case 1:
        Cancel = false;
        NewView = nullptr;
        break;
    case 2:
        // The snapshot must be taken while the old document is still the current view. The null
        // page then makes ShowRecordInView fetch a view for the new window instead of finding a
        // cached one.
        PushNewWindow();
        ShowRecordInView(nullptr, true);
        NewView = WebView();
        FWebCache->Show(NewView);
        Cancel = !IE4Present;
        break;
    default:
        break;
    }
}

// ---- IWebCacheOwner ----------------------------------------------------------------------------------------

TWebView* TSectionView::TCacheOwnerPart::CreateWebView()
{
    TWebView* view = VNew<TWebView>(nullptr);
    // Until it is returned the view belongs to this function alone, so a failure while setting the
    // parent or the handlers has to free it before the exception goes on.
    try {
        view->SetParentControl(FOwner->FOwnerControl);
        FOwner->HookEvents(view);
    } catch (...) {
        FreeChecked(view);
        throw;
    }
    return view;
}

void TSectionView::TCacheOwnerPart::ViewDiscarded(TWebView* View) { FOwner->Discarded(View); }

void TSectionView::TCacheOwnerPart::HookWebViewEvents(TWebView* View) { FOwner->HookEvents(View); }
