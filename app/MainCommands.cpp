// The main window's page and link commands, filing buttons, the update timer,
// the status display, the cache control, the special notebooks with help mode,
// and the command line.
#include "app/Main.h"

#include "app/GetStringDlg.h"
#include "app/GetURLDlg.h"
#include "app/MainRes.h"
#include "app/splashscreen.h"
#include "classlib/Forms.h"
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "app/preferenceDlg.h"
#include "engine/WebView.h"
#include "foundation/Globals.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <windows.h>
#include <docobj.h>

#include <cstdlib>
#include <memory>

// ---- Page and link commands --------------------------------------------------------------------

void TMainForm::FirstPage(TObject*)
{
    // The move comes first and ShowView after it, so what is shown is the page just reached;
    // without a current view the command does nothing. The other page commands keep the same
    // order.
    if (TSectionView* v = GetCurrentView()) {
        v->FirstPage();
        ShowView(v);
    }
}

void TMainForm::PageForward(TObject*)
{
    if (TSectionView* v = GetCurrentView()) {
        v->PageForward();
        ShowView(v);
    }
}

void TMainForm::PageBack(TObject*)
{
    if (TSectionView* v = GetCurrentView()) {
        v->PageBack();
        ShowView(v);
    }
}

void TMainForm::CurrentPage(TObject*)
{
    if (TSectionView* v = GetCurrentView()) {
        v->CurrentPage();
        ShowView(v);
    }
}

void TMainForm::LinkBack(TObject*)
{
    if (TSectionView* v = GetCurrentView())
        v->LinkBack();
}

void TMainForm::LinkForward(TObject*)
{
    if (TSectionView* v = GetCurrentView())
        v->LinkForward();
}

void TMainForm::Stop(TObject*)
{
    if (TSectionView* v = GetCurrentView())
        v->Stop();
}

void TMainForm::Refresh(TObject*)
{
    if (TSectionView* v = GetCurrentView())
        v->Refresh();
}

void TMainForm::PagePrintClick(TObject*)
{
    if (TSectionView* v = GetCurrentView())
        v->Print(true);
}

void TMainForm::GoSearchClick(TObject*)
{
    // The search view is put back on its first page before the mode changes. The mode changes even
    // when there is no search view.
    if (FSearchView)
        FSearchView->FirstPage();
    SetViewMgr(cVMSearch);
}

void TMainForm::GoToURLPrompt(TObject*)
{
    TSectionView* v = GetCurrentView();
    std::wstring text;
    // The prompt starts with the address on show; without a view or a browser in it, the text
    // starts empty.
    if (v)
        if (TWebView* w = v->WebView())
            text = w->GetLocationURL();
    // Cancelling returns before the mode is touched, so the user stays in the view they were in.
    if (!InputURLDlg || !InputURLDlg->Execute(L"Enter Location", L"Enter Address To Browse To:", text))
        return;
    // The switch to browse mode comes before the navigation, so the GetCurrentView calls below, in
    // the error path as well, are made in browse mode and not in the mode the command started
    // from.
    SetViewMgr(cVMBrowse);
    CheckViewMenuItem(cVMBrowse);
    try {
        if (FBrowseView)
            FBrowseView->Navigate(text);
    } catch (Exception&) {
        Application->MessageBox(ResStr(IDS_BAD_URL), Application->Title(), MB_OK | MB_ICONWARNING);
        if (TSectionView* m = GetCurrentView())
            m->LinkBack();
    }
    if (TSectionView* m = GetCurrentView())
        m->BringToFront();
}

void TMainForm::SetPageID(TObject*)
{
    TSectionView* v = GetCurrentView();
    TPage* page = v ? v->Section()->CurrentPage() : nullptr;
    // The section may hold no current page, for instance when it is empty, so the page is tested
    // as well as the view.
    if (!page || !InputStringDlg)
        return;
    // The dialog edits a copy of the identifier; the page gets it back only when the dialog is
    // confirmed.
    std::wstring id = page->GetID();
    if (InputStringDlg->Execute(L"Enter Page Identifier", L"Enter Identifier For Page", id))
        page->SetID(id);
}

void TMainForm::SetSectionID(TObject*)
{
    TSectionView* v = GetCurrentView();
    if (!v || !InputStringDlg)
        return;
    std::wstring id = v->Section()->GetID();
    if (InputStringDlg->Execute(L"Enter Section Identifier", L"Enter Identifier For Section", id))
        v->Section()->SetID(id);
}

// The preferences are saved once the dialog closes, whatever its result, because the answer of
// ShowModal is not used.
void TMainForm::FilePrefSetClick(TObject*)
{
    if (PreferenceDialog)
        PreferenceDialog->ShowModal();
    AppPreferences->Save();
}

// ---- Filing pages ----------------------------------------------------------------------------

void TMainForm::ClipPage(int UpdateType, int Mode)
{
    // Two views take part: target is the notebook's own view, source is whatever view the present
    // mode shows. They are the same object when the user files from the notebook itself.
    TSectionView* target = FCurrentView;
    TSectionView* source = GetCurrentView();
    // Read mode and filing need a current view; without one nothing is filed.
    if (!target || !source)
        return;
    // Positions are saved before a page is added, because the RestorePosition calls below go back
    // to them. The clippings view is skipped when it is also the target, which has just been
    // saved.
    target->SavePosition();
    if (FClipView && FClipView != target)
        FClipView->SavePosition();
    // Adds the source's page to the given view and stamps the new page with the update type.
    // AddPageFrom may answer null, and then there is no page to stamp.
    auto file = [&](TSectionView* Into) {
        if (TPage* page = Into->AddPageFrom(source))
            page->SetUpdateType(static_cast<uint8_t>(UpdateType));
    };
    switch (Mode) {
    case ccmNormal:
        file(target);
        // A page filed from another view leaves the notebook at its old place. When source and
        // target are one view, the position stays where AddPageFrom left it.
        if (source != target)
            target->RestorePosition();
        break;
    case ccmCopy:
        file(target);
        if (source != target)
            target->RestorePosition();
        // Copy mode files a second time into the clippings; the test keeps the page from being
        // filed twice when the clippings are the target already.
        if (FClipView && target != FClipView) {
            file(FClipView);
            FClipView->RestorePosition();
        }
        break;
    case ccmMove:
        // Move mode files into the clippings alone, so without a clippings view nothing is filed
        // and the notebook gets no page either.
        if (!FClipView)
            break;
        file(FClipView);
        if (target != FClipView)
            FClipView->RestorePosition();
        break;
    default: break;
    }
}

ClipModeType TMainForm::GetClipMode() const
{
    // The high bit of GetKeyState says that the key is down. Shift is tested first, so Shift and
    // Ctrl held together give ccmMove, not ccmCopy.
    if (GetKeyState(VK_SHIFT) & 0x8000)
        return ccmMove;
    if (GetKeyState(VK_CONTROL) & 0x8000)
        return ccmCopy;
    return ccmNormal;
}

bool TMainForm::GetValid() const
{
    TSectionView* v = GetCurrentView();
    return v && v->IsValid();
}

bool TMainForm::GetEmpty() const
{
    TSectionView* v = GetCurrentView();
    // No view counts as empty, so a caller that acts only on a non-empty section need not test for
    // a view as well.
    return !v || v->Section()->PageCount() == 0;
}

bool TMainForm::GetNotStatic() const
{
    TSectionView* v = GetCurrentView();
    return v && v->NotStatic();
}

bool TMainForm::GetBrowseOffPage() const
{
    TSectionView* v = GetCurrentView();
    return v && v->IsBrowseOffPage();
}

bool TMainForm::GetCanRestore() const
{
    TSectionView* v = GetCurrentView();
    TPage* page = v ? v->Section()->CurrentPage() : nullptr;
    return page && page->CanRestore();
}

std::wstring TMainForm::GetCurrentPageTitle() const
{
    TSectionView* v = GetCurrentView();
    return v ? v->GetCurrentPageTitle() : std::wstring();
}

void TMainForm::SetCurrentPageTitle(const std::wstring& Title)
{
    if (TSectionView* v = GetCurrentView())
        v->SetCurrentPageTitle(Title);
}

void TMainForm::UpdatePage()
{
    if (TSectionView* v = GetCurrentView())
        v->UpdatePage();
}

void TMainForm::RemovePage()
{
    if (TSectionView* v = GetCurrentView()) {
        // After the removal CurrentPage settles the view on a page that still exists, then it is
        // shown. The buttons come last, since what can be paged to depends on the pages left.
        v->RemovePage();
        v->CurrentPage();
        ShowView(v);
        UpdateControlEnables();
    }
}

void TMainForm::RestorePage()
{
    if (TSectionView* v = GetCurrentView())
        v->RestorePage();
}

void TMainForm::CopySelection()
{
    // Every exception ends here, so a copy that fails does nothing visible and is not reported.
    try {
        if (TSectionView* v = GetCurrentView())
            v->CopySelection();
    } catch (...) {
    }
}

// ---- Filing buttons ----------------------------------------------------------------------------

TMenuItem* TMainForm::FindMenuItemByGroupIndex(TMenuItem* Item, int GroupIndex)
{
    if (!Item)
        return nullptr;
    // Looks at direct children only, from the last to the first, so when several share a group
    // index the lowest one in the menu is found.
    for (int k = Item->Count() - 1; k >= 0; --k)
        if (Item->Items(k)->GroupIndex() == GroupIndex)
            return Item->Items(k);
    return nullptr;
}

// The group indexes 10, 20, 30 and 40 on the children of PageMenu tie these tests to the click
// handlers below and to the drop-down menu. A change to one of the numbers has to be made in all
// of these places and in the menu.
bool TMainForm::HasStoreItem() const { return FindMenuItemByGroupIndex(PageMenu, 10) != nullptr; }
bool TMainForm::HasClipItem() const { return FindMenuItemByGroupIndex(PageMenu, 20) != nullptr; }
bool TMainForm::HasCurrentItem() const { return FindMenuItemByGroupIndex(PageMenu, 30) != nullptr; }
bool TMainForm::HasDeliverItem() const { return FindMenuItemByGroupIndex(PageMenu, 40) != nullptr; }

namespace {

// Runs a toolbar button through its menu item, so both share one handler. The item is enabled
// before the click, whatever state it was in, and stays enabled; without such an item nothing
// happens.
void ClickPageItem(TMenuItem* PageMenu, int GroupIndex)
{
    if (TMenuItem* item = TMainForm::FindMenuItemByGroupIndex(PageMenu, GroupIndex)) {
        item->SetEnabled(true);
        item->Click();
    }
}

} // namespace

void TMainForm::StoreButtonClicked(TObject*) { ClickPageItem(PageMenu, 10); }
void TMainForm::ClipButtonClicked(TObject*) { ClickPageItem(PageMenu, 20); }
void TMainForm::OnlineButtonClicked(TObject*) { ClickPageItem(PageMenu, 30); }
void TMainForm::SubscribeButtonClicked(TObject*) { ClickPageItem(PageMenu, 40); }

// Rebuilds the button's drop-down as a copy of the submenu under the item of group 40, anew at
// each opening, so that it follows the present state of that submenu.
void TMainForm::SubscribeButtonDropDownClick(TObject*)
{
    // The button lets go of the old menu before it is deleted, and the field is cleared, since the
    // early return below would otherwise leave both pointing to a freed menu.
    bttnClipSubscribe->SetDropDownMenu(nullptr);
    delete SubscribePopupMenu;
    SubscribePopupMenu = nullptr;
    TMenuItem* item = FindMenuItemByGroupIndex(PageMenu, 40);
    if (!item)
        return;
    // The item's own click handler runs before the children are counted and copied, so whatever it
    // changes in the submenu is in the copy.
    item->Click();
    SubscribePopupMenu = VNew<TPopupMenu>(this);
    bttnClipSubscribe->SetDropDownMenu(SubscribePopupMenu);
    for (int k = 0; k < item->Count(); ++k) {
        TMenuItem* from = item->Items(k);
        auto* copy = VNew<TMenuItem>(this);
        copy->SetChecked(from->Checked());
        copy->SetEnabled(from->Enabled());
        copy->SetCaption(from->Caption());
        copy->SetVisible(from->Visible());
        copy->SetDefault(from->Default());
        copy->SetRadioItem(from->RadioItem());
        SubscribePopupMenu->Items()->Add(copy);
        copy->SetGroupIndex(from->GroupIndex());
        copy->SetBreak(from->Break());
        copy->SetHint(from->Hint());
        copy->SetHelpContext(from->HelpContext());
        copy->SetShortCut(from->ShortCut());
        // The copy shares the handler of its original, so choosing it in the drop-down runs the
        // same code as choosing it in the menu.
        copy->OnClick = from->OnClick;
    }
}

void TMainForm::UpdateControlEnables()
{
    TVExplorerButton* all[] = {bttnShowCurrent, bttnStop,       bttnRefresh,      bttnHome,
                               bttnForward,     bttnBack,       bttnPreviousPage, bttnNextPage,
                               bttnClipStatic,  BttnClipOnLine, bttnClipSubscribe, bttnClipBookmark};
    switch (FViewMgr) {
    // The table of contents has no page to move through, reload or file, so all twelve buttons go
    // and no view is asked for.
    case cVMTOC:
        for (TVExplorerButton* b : all)
            b->SetVisible(false);
        return;
    case cVMNone: SQAUnexpected(L"TMainForm", L"UpdateControlEnables", L"", L"No view selected"); return;
    default: break;
    }
    TSectionView* v = GetCurrentView();
    if (!v) {
        if (FViewMgr == cVMHelp)
            SQAUnexpected(L"TMainForm", L"UpdateControlEnables", L"", L"Attempt to use non-existent help viewer");
        return;
    }
    bttnShowCurrent->SetVisible(v->CanShowCurrent());
    bttnStop->SetVisible(true);
    bttnRefresh->SetVisible(true);
    bttnHome->SetVisible(v->NotEmpty());
    bttnForward->SetVisible(v->CanLinkForward());
    bttnBack->SetVisible(v->CanLinkBack());
    bttnPreviousPage->SetVisible(v->CanPageBack());
    bttnNextPage->SetVisible(v->CanPageForward());
    // In help mode the navigation buttons set above stay, but a help page cannot be filed, so the
    // four filing buttons are hidden.
    if (FViewMgr == cVMHelp) {
        for (TVExplorerButton* b : {bttnClipStatic, BttnClipOnLine, bttnClipSubscribe, bttnClipBookmark})
            b->SetVisible(false);
        return;
    }
    const bool valid = v->IsValid();
    // IsBrowseOffPage is asked only of a valid view. For example, a valid static page that has not
    // been browsed away from gives off as false, and none of the four filing buttons shows; once
    // the user follows a link off it, each shows if its menu item exists.
    const bool off = valid && v->IsBrowseOffPage();
    bttnClipStatic->SetVisible(valid && (v->NotStatic() || off) && HasStoreItem());
    BttnClipOnLine->SetVisible(off && HasCurrentItem());
    bttnClipSubscribe->SetVisible(off && HasDeliverItem());
    bttnClipBookmark->SetVisible(off && HasClipItem());
}

void TMainForm::QueryBrowserCommands(TSectionView* View)
{
    OLECMD cmds[2] = {{OLECMDID_ZOOM, 0}, {OLECMDID_PRINT, 0}};
    View->CheckBrowserCapabilities(cmds, 1);
    const DWORD both = OLECMDF_SUPPORTED | OLECMDF_ENABLED;
    // Both bits are needed: a command that is supported but disabled at the moment counts as not
    // available.
    FCanZoom = (cmds[0].cmdf & both) == both;
    FCanPrint = (cmds[1].cmdf & both) == both;
}

int TMainForm::NewWindowPolicy(TSectionView*)
{
    // Turns the setting into the answer: 0 gives 1, 2 and 3 give 2, and 1 asks the user, where Yes
    // gives 1, No gives 2 and Cancel 0. Any other setting gives 1, as does a message box that
    // returns none of the three buttons.
    switch (AppPreferences->GetInteger(psNewWindowMode)) {
    case 0: return 1;
    case 1:
        switch (Application->MessageBox(ResStr(IDS_NEW_WINDOW), Application->Title(),
                                        MB_YESNOCANCEL | MB_ICONQUESTION)) {
        case IDYES: return 1;
        case IDNO: return 2;
        case IDCANCEL: return 0;
        default: return 1;
        }
    case 2:
    case 3: return 2;
    default: return 1;
    }
}

// ---- Update timer, status and cache ------------------------------------------------------------

void TMainForm::StartUpdateTimer()
{
    // The interval is in milliseconds, so a tick comes about once a second, and the countdowns in
    // UpdateTimerTick count in such ticks.
    UpdateTimer->SetInterval(1000);
    UpdateTimer->SetEnabled(true);
}

void TMainForm::StopUpdateTimer() { UpdateTimer->SetEnabled(false); }

void TMainForm::OnUpdateTimer(TObject*)
{
    // The timer is off while a tick runs. A tick can put up a message box, whose message loop
    // would otherwise deliver further ticks into the one still at work.
    UpdateTimer->SetEnabled(false);
    // A failing tick leaves the timer running; the failure goes to the
    // application's handler as any other.
    struct TRestart {
        TTimer* Timer;
        ~TRestart() { Timer->SetEnabled(true); }
    } restart{UpdateTimer};
    UpdateTimerTick();
}

// Answers true once in every N calls and keeps the count in C. With N = 3 and C = 0 the calls
// leave C at 2, 1, 0 and the third answers true; the next starts again at 2. With N = 1 every call
// answers true. A count at or above N, as after the setting was lowered, restarts at N - 1.
bool CountDown(int& C, int N)
{
    if (C >= N || C == 0)
        C = N - 1;
    else
        C = C - 1;
    return C == 0;
}

void TMainForm::UpdateTimerTick()
{
    if (!FDocument)
        return;
    AutoSave();
    SaveClipFile();
    if (FWebCache)
        FWebCache->Tick();
    // The null view stands for whichever view is on show, and 7 sets all three flags: busy, status
    // and buttons.
    UpdateViews(nullptr, 7);
    // CountDown stands first in the condition so that its count advances at every tick, even while
    // there is no cache to check.
    if (CountDown(FCacheCountdown, AppPreferences->GetInteger(psCacheUpdateTime)) && FWebCache)
        FWebCache->CheckForUpdates();
    if (CountDown(FUpdateCountdown, AppPreferences->GetInteger(psUpdateTime)))
        SyncPagesWithCache();
}

// Flag 1 shows the busy state, 2 the status lines, 4 the buttons. A call for a view that is not on
// show is ignored, so a page loading in the background leaves the display alone. With flags 6, for
// instance, buttons and status are renewed and the busy indicator goes off.
void TMainForm::UpdateViews(TSectionView* View, int Flags)
{
    if (FViewMgr == cVMTOC)
        return;
    TSectionView* mode = GetCurrentView();
    if (View && View != mode)
        return;
    if (Flags & 4)
        UpdateControlEnables();
    if (mode)
        SetBusy((Flags & 1) && mode->IsBusy());
    if (!(Flags & 1))
        SetBusy(false);
    if (Flags & 2)
        UpdateStatus();
}

void TMainForm::SetBusy(bool On) { BusyIndicator->SetActive(On); }

void TMainForm::UpdateStatus()
{
    switch (FViewMgr) {
    case cVMNone: SQAUnexpected(L"TMainForm", L"UpdateStatus", L"", L"Attempt to use Null View"); break;
    case cVMTOC:
        lbPageNumber->SetCaption(L"");
        lbStatusLine1->SetCaption(L"");
        lbStatusLine2->SetCaption(L"Table of Contents");
        lbStatusLine3->SetCaption(L"");
        BusyIndicator->Hide();
        panelRightTop->Hide();
        break;
    default: ShowViewStatus(GetCurrentView()); break;
    }
}

void TMainForm::ShowViewStatus(TSectionView* View)
{
    // Without a view the page label reads the same as for an empty section, and the old status
    // lines are wiped so that none remain from the view before.
    if (!View) {
        lbPageNumber->SetCaption(L"<empty>");
        for (TLabel* l : {lbStatusLine1, lbStatusLine2, lbStatusLine3})
            l->SetCaption(L"");
        return;
    }
    // The page index counts from 0, hence the 1 added for the label: index 2 in a section of five
    // pages reads "page 3 of 5".
    TSection* s = View->Section();
    if (s->PageCount() == 0)
        lbPageNumber->SetCaption(L"<empty>");
    else
        lbPageNumber->SetCaption(L"page " + IntToStr(View->GetPageIndex() + 1) + L" of " +
                                 IntToStr(s->PageCount()));
    // The list returned by the view is owned here and freed at the end; it may be null, which is
    // treated as no lines.
    std::unique_ptr<TStringList> lines(View->GetStatusLines());
    int height = lbStatusLine1->FontHeight();
    // Estimates how many characters fit in a label from its width and font height. A font height
    // can be negative, hence the absolute value, and 0 would divide by zero. A width of 300 with a
    // height of -12 gives 2100 / -36, so 58 characters.
    int limit = height == 0 ? 0 : std::abs((lbStatusLine1->Width() * 7) / (height * 3));
    auto line = [&](int k) { return ShortenForDisplay(lines->Strings(k), limit); };
    std::wstring l1, l2, l3;
    // A single line goes to the middle label, two to the upper ones, three fill all. No lines, or
    // more than three, leave the labels blank, since l1 to l3 start empty.
    switch (lines ? lines->Count() : 0) {
    case 1: l2 = line(0); break;
    case 2:
        l1 = line(0);
        l2 = line(1);
        break;
    case 3:
        l1 = line(0);
        l2 = line(1);
        l3 = line(2);
        break;
    default: break;
    }
    lbStatusLine1->SetCaption(l1);
    lbStatusLine2->SetCaption(l2);
    lbStatusLine3->SetCaption(l3);
    panelRightTop->Show();
    BusyIndicator->Show();
}

void TMainForm::FormResize(TObject*)
{
    // The status lines are shortened to the label width, so they are worked out again after a
    // resize. Without a view mode UpdateStatus would report an unexpected state, as can happen
    // while the window is being set up.
    if (FViewMgr != cVMNone)
        UpdateStatus();
}

void TMainForm::SyncPagesWithCache()
{
    if (!FDocument || !FWebCache)
        return;
    // Goes through each page of each section: one held by the cache is refreshed, for any other a
    // refresh still pending is cancelled. The cast is unchecked and relies on the notebook having
    // only sections as children.
    for (int k = 0; k < FDocument->ChildCount(); ++k) {
        auto* s = static_cast<TSection*>(FDocument->Child(k));
        for (int p = 0; p < s->PageCount(); ++p) {
            TPage* page = s->Page(p);
            if (FWebCache->HasPage(page))
                page->Refresh(false);
            else
                page->CancelRefresh();
        }
    }
}

void TMainForm::SetCacheCapacity(int N)
{
    // A cache without room for one view could show nothing: refused.
    if (N <= 0) {
        SQALogError(Format(L"TMainForm.SetCacheCapacity: capacity %d refused", {N}));
        return;
    }
    if (FWebCache && N != FWebCache->GetCapacity())
        FWebCache->SetCapacity(N);
}

void TMainForm::SetCacheCapacityLimited(int N)
{
    // The wish is cut down to what the cache can hold: 50 with a MaxViews of 20 becomes 20. Zero
    // and negative values pass through here and are refused by SetCacheCapacity.
    if (FWebCache)
        SetCacheCapacity(std::min(N, FWebCache->MaxViews()));
}

int TMainForm::GetCacheSize() const { return FWebCache ? FWebCache->GetSize() : 0; }

int TMainForm::GetCacheCapacity() const { return FWebCache ? FWebCache->GetCapacity() : 0; }

void TMainForm::FlushCache(int Level)
{
    if (FWebCache)
        FWebCache->Flush(Level);
}

void TMainForm::LogCache()
{
    // Logging is switched on for this one dump and goes back to its former state afterwards, so a
    // log that was already running is not cut off.
    const bool was = SQAIsLogging();
    SQALoggingOn();
    SQAResetIndent();
    SQALogObject(L"Cache", FWebCache);
    if (!was)
        SQALoggingOff();
}

void TMainForm::CacheSizeChanged() { SetCacheCapacityLimited(AppPreferences->GetInteger(psCacheSize)); }

void TMainForm::FileSettingsReleaseCacheClick(TObject* Sender)
{
    // The window goes through the table of contents handler first, and only then is the cache
    // emptied.
    TOCBttnClick(Sender);
    if (FWebCache)
        FWebCache->Clear();
}

// ---- Special notebooks and help ----------------------------------------------------------------

void TMainForm::LoadSpecialSection(TSection*& Field, int Setting, unsigned NameId, const wchar_t* Method,
                                   const wchar_t* BadMessage)
{
    // root holds the loaded object only as long as this method must free it. It is set to null as
    // soon as the object is handed over or freed, so the handler below cannot free it a second
    // time.
    TNotebookObj* root = nullptr;
    try {
        Field = nullptr;
        const std::wstring path = AppPreferences->GetString(Setting);
        // A missing file is no error here: an empty section with the standard name takes its
        // place. It is marked unmodified, so for the clippings SaveClipFile writes no file until
        // something changes.
        if (!FileExists(path)) {
            Field = VNew<TSection>();
            Field->SetName(ResStr(NameId));
            Field->ClearModified();
            return;
        }
        {
            // The block closes the file as soon as it is read. KeepClipFileAside may have to
            // rename it later, and an open stream would stand in the way.
            TFileStream stream(path, fmOpenRead | fmShareDenyWrite);
            root = TNotebookObj::LoadFromStream(TNotebookDoc::StaticClass(), &stream);
        }
        if (auto* s = dynamic_cast<TSection*>(root)) {
            // A section file is taken over as it is. From a notebook file only a copy of the first
            // section is kept and the rest is freed; a notebook without sections gives an empty
            // section.
            Field = s;
            root = nullptr;
        } else if (auto* d = dynamic_cast<TNotebookDoc*>(root)) {
            Field = VNew<TSection>();
            if (d->ChildCount() > 0)
                Field->Assign(d->FirstSection());
            FreeChecked(root);
            root = nullptr;
        } else {
            throw SQAExceptionSafe(L"TMainForm", Method, L"", BadMessage);
        }
        Field->MakeAbsolutePaths(ExtractFilePath(ExpandFileName(path)));
        try {
            // Pages that fail to update do not make the file unreadable: an ENotebookObj is
            // dropped here and the section is kept, where the outer handler would throw it away.
            Field->UpdateAllPages();
        } catch (ENotebookObj&) {
        }
        // Loading, new paths and page updates are not the user's changes. Without this the
        // clippings could count as modified and be written back at the next timer tick.
        Field->ClearModified();
    } catch (Exception& E) {
        if (root)
            FreeChecked(root);
        FreeSection(Field);
        SQAUnexpected(L"TMainForm", Method, L"", E.Message);
        Field = VNew<TSection>();
        // The clippings are written back: a file that could not be read is kept
        // under another name, so that the empty clippings never overwrite it.
        if (Setting == psClipFile)
            KeepClipFileAside(AppPreferences->GetString(psClipFile));
    }
}

void TMainForm::KeepClipFileAside(const std::wstring& Path)
{
    std::wstring aside;
    // Tries names until one is free: for clip.dat first clip.unreadable.dat, then
    // clip.unreadable1.dat, and so on up to 999.
    for (int n = 0; n < 1000; ++n) {
        aside = ChangeFileExt(Path, L"") + L".unreadable" + (n ? IntToStr(n) : std::wstring()) + ExtractFileExt(Path);
        if (!FileExists(aside))
            break;
    }
    // No replace flag is given, so if all names are taken the move fails and is logged, and no
    // file kept earlier is overwritten.
    if (MoveFileExW(Path.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH))
        Application->MessageBox(Format(ResStr(IDS_CLIP_KEPT_ASIDE), {Path, aside}), Application->Title(),
                                MB_OK | MB_ICONWARNING);
    else
        SQALogError(L"TMainForm.CreateClip: cannot keep " + Path + L" aside: " + SysErrorMessage(GetLastError()));
}

void TMainForm::CreateBrowse()
{
    LoadSpecialSection(FBrowseSection, psBrowseFile, IDS_BROWSE_NAME, L"CreateBrowse", L"Bad browse file object");
}

void TMainForm::CreateSearch()
{
    LoadSpecialSection(FSearchSection, psSearchFile, IDS_SEARCH_NAME, L"CreateSearch", L"Bad Search file object");
}

void TMainForm::CreateClip()
{
    LoadSpecialSection(FClipSection, psClipFile, IDS_CLIP_NAME, L"CreateClip", L"Bad clip file object");
}

void TMainForm::CreateHelp()
{
    TNotebookObj* root = nullptr;
    try {
        FHelpSection = nullptr;
        const std::wstring path = AppPreferences->GetString(psHelpFile);
        if (!FileExists(path))
            throw SQAExceptionSafe(L"TMainForm", L"CreateHelp", L"", L"No Help File");
        {
            TFileStream stream(path, fmOpenRead | fmShareDenyWrite);
            root = TNotebookObj::LoadFromStream(TNotebookDoc::StaticClass(), &stream);
        }
        if (auto* s = dynamic_cast<TSection*>(root)) {
            FHelpSection = s;
            root = nullptr;
        } else if (auto* d = dynamic_cast<TNotebookDoc*>(root)) {
            FHelpSection = VNew<TSection>();
            if (d->ChildCount() > 0)
                FHelpSection->Assign(d->FirstSection());
            FreeChecked(root);
            root = nullptr;
        } else {
            throw SQAExceptionSafe(L"TMainForm", L"CreateHelp", L"", L"Bad help file object");
        }
        FHelpSection->MakeAbsolutePaths(ExtractFilePath(ExpandFileName(path)));
        try {
            FHelpSection->UpdateAllPages();
        } catch (ENotebookObj&) {
        }
        FHelpSection->ClearModified();
    } catch (Exception& E) {
        if (root)
            FreeChecked(root);
        FreeSection(FHelpSection);
        SQAUnexpected(L"TMainForm", L"CreateHelp", L"", E.Message);
    }
    // After a failure this test depends on FreeSection having set the field to null. Without help
    // its two menu items are hidden and no page items are made.
    if (!FHelpSection) {
        mi_HelpShow->SetVisible(false);
        mi_HelpAbout->SetVisible(false);
        return;
    }
    try {
        TMenuItem* help = nullptr;
        for (int k = 0; k < MainMenu->Items()->Count() && !help; ++k)
            if (MainMenu->Items()->Items(k)->Name() == L"HelpMenu")
                help = MainMenu->Items()->Items(k);
        if (!help)
            throw EMainForm(L"no HelpMenu");
        int position = 0;
        // Each page with an identifier becomes an item at the top of the Help menu, in page order.
        // Pages "Intro", one without identifier, "About" and "Links" give two items, Intro at
        // position 0 with group 9 and Links at position 1 with group 10. About is left out because
        // it has its own menu item.
        for (int p = 0; p < FHelpSection->PageCount(); ++p) {
            const std::wstring id = FHelpSection->Page(p)->GetID();
            if (id.empty() || id == L"About")
                continue;
            auto* item = VNew<TMenuItem>(this);
            // The caption is also the key: HelpItem passes it to HelpAt as the page identifier, so
            // a caption changed for display would no longer find its page.
            item->SetCaption(id);
            item->OnClick = [this](TObject* Sender) { HelpItem(Sender); };
            help->Insert(position, item);
            item->SetGroupIndex(static_cast<uint8_t>(9 + position));
            FHelpItems.push_back(item);
            ++position;
        }
    } catch (Exception& E) {
        // A failure while the menu is filled is reported but does not take help away; the items
        // added so far stay.
        SQAUnexpected(L"TMainForm", L"CreateHelp", L"EnableHelp", E.Message);
    }
    mi_HelpAbout->SetVisible(true);
    mi_HelpShow->SetVisible(true);
}

void TMainForm::ShowHelp(bool On)
{
    // Nothing happens when help is already in the wanted state. This also protects FSavedMode: a
    // second call with true would store help itself as the mode to return to, and help could not
    // be left.
    if (On == (FViewMgr == cVMHelp))
        return;
    if (On) {
        FSavedMode = FViewMgr;
        SetViewMgr(cVMHelp);
    } else {
        SetViewMgr(FSavedMode);
    }
}

void TMainForm::HelpAt(const std::wstring& Identifier)
{
    // Help mode is entered before the view is tested, so the report below comes with the mode
    // already changed.
    ShowHelp(true);
    if (!FHelpView) {
        SQAUnexpected(L"TMainForm", L"HelpAt", L"", L"Attempt to view non-existent help");
        return;
    }
    if (!Identifier.empty())
        FHelpView->GoToPageID(Identifier);
    else
        FHelpView->FirstPage();
    ShowView(FHelpView);
}

void TMainForm::HelpItem(TObject* Sender)
{
    if (auto* item = dynamic_cast<TMenuItem*>(Sender))
        HelpAt(item->Caption());
}

void TMainForm::HelpAbout(TObject*) { HelpAt(L"About"); }

void TMainForm::HelpShowClick(TObject*)
{
    // Works as a switch: from any other mode it opens help at its first page, and in help mode it
    // returns to the mode saved by ShowHelp.
    if (FViewMgr != cVMHelp)
        HelpAt(L"");
    else
        ShowHelp(false);
}

void TMainForm::HelpMenuClick(TObject*)
{
    // The caption is set as the menu opens, so it names what HelpShowClick will do from the
    // present mode, however that mode was reached.
    mi_HelpShow->SetCaption(ResStr(FViewMgr == cVMHelp ? IDS_HIDE_HELP : IDS_SHOW_HELP));
}

