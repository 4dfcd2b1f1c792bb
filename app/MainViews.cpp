// The main window's view modes, section views and tabs, and the menu handlers
// that follow the mode (the View, Go, Section and Page menus, the font-scale
// menus).
#include "app/Main.h"

#include "app/MainRes.h"
#include "classlib/Forms.h"
#include "classlib/SysUtils.h"
#include "engine/InetUtility.h"
#include "engine/WebView.h"
#include "foundation/Globals.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <windows.h>

#include <algorithm>

namespace {

// A null object or a tab object of another type both give null, so callers test the result instead
// of the type.
TSectionView* AsView(TObject* O) { return dynamic_cast<TSectionView*>(O); }

} // namespace

// ---- Modes -------------------------------------------------------------------------------------

TSectionView* TMainForm::GetCurrentView() const
{
    // Read mode alone depends on FCurrentView; the help, browse and search modes each have their
    // own fixed view. The contents and no-mode states give null, and a special view that was never
    // created is null too, so every caller has to test the result.
    switch (FViewMgr) {
    case cVMRead: return FCurrentView;
    case cVMHelp: return FHelpView;
    case cVMBrowse: return FBrowseView;
    case cVMSearch: return FSearchView;
    default: return nullptr;
    }
}

ViewMgrType TMainForm::ModeOfView(TSectionView* View) const
{
    // This test has to come first: with a null View, the comparison with an FBrowseView that does
    // not exist yet would match and report browse mode.
    if (!View)
        return cVMNone;
    if (View == FBrowseView)
        return cVMBrowse;
    if (View == FSearchView)
        return cVMSearch;
    if (View == FHelpView)
        return cVMHelp;
    // The scan starts at tab 0, unlike DocumentViews, so the clippings view also counts as read
    // mode.
    for (int k = 0; k < ViewerTabControl->TabCount(); ++k)
        if (ViewerTabControl->TabObject(k) == View)
            return cVMRead;
    return cVMNone;
}

void TMainForm::MoveTab(int From, int To)
{
    // Out-of-range or equal indexes leave the strip untouched. To is the tab's final index in
    // either direction, because the insert happens after the delete: with a, b, c, d, moving 0 to
    // 2 first leaves b, c, d and then gives b, c, a, d.
    TTabStrings* tabs = ViewerTabControl->Tabs();
    if (From == To || From < 0 || To < 0 || From >= tabs->Count() || To >= tabs->Count())
        return;
    // The active tab is remembered by its object, since the delete and insert shift indexes and
    // may drop the selection.
    TObject* active = ViewerTabControl->ActiveTabObject();
    const std::wstring caption = tabs->Strings(From);
    TObject* object = tabs->Objects(From);
    tabs->Delete(From);
    tabs->Insert(To, caption, object);
    if (active)
        ViewerTabControl->SelectTabObject(active);
}

void TMainForm::SetTabAutoPopup(bool On)
{
    FTabAutoPopup = On;
    ViewerTabControl->SetPopupMenu(On ? TabMenu : nullptr);
}

void TMainForm::SetViewMgr(ViewMgrType Mode)
{
    // Setting the mode already in force does nothing, not even activating the view. Callers that
    // change the view within one mode must show or activate it themselves, as GoToPage and
    // ViewerTabControlChange do.
    if (Mode == FViewMgr)
        return;
    // First the old mode is undone, then the new one is set up. The View menu's check marks are
    // not touched here, which is why the button handlers pair this call with CheckViewMenuItem.
    switch (FViewMgr) {
    case cVMNone: TOCPage->Hide(); break;
    case cVMTOC:
        SetTabAutoPopup(true);
        // Entering the contents deselects the tabs, so an index below zero here means that no tab
        // has been picked since. The tab of the last current view is then selected again; a tab
        // the user has just clicked is left alone.
        if (ViewerTabControl->TabIndex() < 0 && FCurrentView)
            ViewerTabControl->SelectTabObject(FCurrentView);
        TOCPage->Hide();
        break;
    default: SetTabAutoPopup(false); break;
    }
    // The mode must be stored before GetCurrentView is called, because that method picks the view
    // from FViewMgr. Asked earlier, it would return the view being left.
    FViewMgr = Mode;
    TSectionView* view = GetCurrentView();
    switch (Mode) {
    case cVMNone: break;
    case cVMTOC:
        // The tree is rebuilt on each entry to the contents, so sections added, renamed or deleted
        // in other modes show up.
        RebuildTOC();
        SetTabAutoPopup(false);
        DeselectTabs();
        TOCPage->Show();
        BringWindowToTop(TOCPage->Handle());
        UpdateControlEnables();
        SetBusy(false);
        UpdateStatus();
        bttnTOC->SetDown(true);
        break;
    default:
        SetTabAutoPopup(true);
        TOCPage->Hide();
        if (view)
            view->Activate();
        UpdateControlEnables();
        // Only read mode carries over the view's own busy state; switching to help, browse or
        // search clears the indicator.
        SetBusy(Mode == cVMRead && view && view->IsBusy());
        UpdateStatus();
        if (Mode == cVMRead)
            bttnRead->SetDown(true);
        else if (Mode == cVMBrowse)
            bttnBrowse->SetDown(true);
        else if (Mode == cVMSearch)
            bttnSearch->SetDown(true);
        break;
    }
}

void TMainForm::CheckViewMenuItem(ViewMgrType Mode)
{
    TMenuItem* item = nullptr;
    // Help and no-mode return early and leave the four check marks as they were. The help item is
    // not part of this group; ViewMenuClick sets it when the menu opens.
    switch (Mode) {
    case cVMRead: item = mi_ViewRead; break;
    case cVMTOC: item = mi_ViewTOC; break;
    case cVMBrowse: item = mi_ViewBrowse; break;
    case cVMSearch: item = mi_ViewSearch; break;
    default: return;
    }
    for (TMenuItem* i : {mi_ViewTOC, mi_ViewRead, mi_ViewBrowse, mi_ViewSearch})
        i->SetChecked(i == item);
}

void TMainForm::TOCBttnClick(TObject*)
{
    SetViewMgr(cVMTOC);
    CheckViewMenuItem(cVMTOC);
}

void TMainForm::ReadBttnClick(TObject*)
{
    SetViewMgr(cVMRead);
    CheckViewMenuItem(cVMRead);
}

void TMainForm::BrowseBttnClick(TObject*)
{
    SetViewMgr(cVMBrowse);
    CheckViewMenuItem(cVMBrowse);
}

void TMainForm::SearchBttnClick(TObject*)
{
    SetViewMgr(cVMSearch);
    CheckViewMenuItem(cVMSearch);
}

// ---- Views and tabs ----------------------------------------------------------------------------

std::vector<TSectionView*> TMainForm::DocumentViews() const
{
    std::vector<TSectionView*> out;
    // Counting starts at 1 because MakeDocumentView puts the clippings tab at index 0. The result
    // is a snapshot in tab order, so callers can free views or change tabs while walking it.
    for (int k = 1; k < ViewerTabControl->TabCount(); ++k)
        if (TSectionView* v = AsView(ViewerTabControl->TabObject(k)))
            out.push_back(v);
    return out;
}

TSectionView* TMainForm::ViewOfSection(TSection* Section) const
{
    // The special sections are compared first, since DocumentViews would not find them: help,
    // browse and search have no tab, and the clippings tab is skipped there. A null section, or
    // one without a view, ends in the exception, so the result is never null.
    if (Section) {
        if (Section == FClipSection && FClipView)
            return FClipView;
        if (Section == FHelpSection && FHelpView)
            return FHelpView;
        if (Section == FBrowseSection && FBrowseView)
            return FBrowseView;
        if (Section == FSearchSection && FSearchView)
            return FSearchView;
        for (TSectionView* v : DocumentViews())
            if (v->Section() == Section)
                return v;
    }
    SQALogObject(L"TargetSection", Section);
    throw EMainForm(L"no matching section found");
}

void TMainForm::SetCurrentView(TSectionView* View)
{
    // The tab is switched only if another one is active, but FCurrentView is assigned in both
    // cases, so the two agree afterwards for a view that has a tab.
    if (ViewerTabControl->ActiveTabObject() != View)
        ViewerTabControl->SelectTabObject(View);
    FCurrentView = View;
}

TSectionView* TMainForm::CreateSection(TSection* Section)
{
    // Both failures, a null section and a view that cannot be built, are reported and returned as
    // null; an exception from the constructor goes no further. Callers must test the result.
    if (!Section) {
        SQAExceptionSafe(L"TMainForm", L"CreateSection", L"", ResStr(IDS_BAD_SECTION_ARG));
        return nullptr;
    }
    TSectionView* view = nullptr;
    try {
        view = VNew<TSectionView>(static_cast<TWinControl*>(CacheHolder), Section, FWebCache);
    } catch (...) {
        view = nullptr;
    }
    if (!view) {
        SQAExceptionSafe(L"TMainForm", L"CreateSection", L"", ResStr(IDS_SECTIONVIEW_FAILED));
        return nullptr;
    }
    // The callbacks are attached before CurrentPage is called, so anything the view raises while
    // going to its page already reaches the form. They capture the form itself, which therefore
    // has to outlive the view.
    view->OnUpdate = [this](TSectionView* Sender, int Flags) { UpdateViews(Sender, Flags); };
    view->OnNewWindow = [this](TSectionView* Sender) { return NewWindowPolicy(Sender); };
    view->OnShowMask = [this](TSectionView* Sender, bool Show) { ShowPageMask(Sender, Show); };
    view->CurrentPage();
    return view;
}

TSectionView* TMainForm::AddSectionView(TSection* Section)
{
    // The tab is added only once the view exists, so a failed section leaves no empty tab behind.
    // The tab holds the view as its object, and that is how DocumentViews and ViewOfSection find
    // it later.
    TSectionView* view = CreateSection(Section);
    if (view) {
        ViewerTabControl->AddTab(Section->Name(), view);
        if (!FMakingViews)
            ViewerTabControl->AlignControls(); // the tab strip may have grown
    }
    return view;
}

void TMainForm::MakeDocumentView()
{
    try {
        struct TSpecial {
            TSection* Section;
            TSectionView** View;
        } specials[] = {{FHelpSection, &FHelpView},
                        {FBrowseSection, &FBrowseView},
                        {FSearchSection, &FSearchView},
                        {FClipSection, &FClipView}};
        // A special view is made only when its section exists and its pointer is still null, so a
        // repeated call keeps the existing ones.
        for (TSpecial& s : specials)
            if (s.Section && !*s.View)
                *s.View = CreateSection(s.Section);
        // The clippings tab goes in first to get index 0. DocumentViews and ReorderTabs both count
        // on the notebook's sections starting at index 1.
        ViewerTabControl->ClearTabs();
        if (FClipView)
            ViewerTabControl->AddTab(FClipSection->Name(), FClipView);
        ViewerTabControl->AlignControls();
        if (FDocument) {
            FCurrentView = nullptr;
            FMakingViews = true; // the tabs' children are aligned once, after the last tab
            // The destructor clears the flag even if a section throws. Otherwise AddSectionView
            // would go on skipping the alignment for tabs added later.
            struct TDone {
                bool& Flag;
                ~TDone() { Flag = false; }
            } done{FMakingViews};
            for (int k = 0; k < FDocument->ChildCount(); ++k) {
                TSectionView* v = AddSectionView(static_cast<TSection*>(FDocument->Child(k)));
                // The first section whose view could be created becomes current. A null from
                // AddSectionView leaves FCurrentView null, and the next section gets its turn.
                if (!FCurrentView)
                    FCurrentView = v;
            }
            FMakingViews = false;
            ViewerTabControl->AlignControls();
        } else {
            SQAUnexpected(L"TMainForm", L"MakeDocumentView", L"", L"FDocument is Nil");
        }
    } catch (...) {
        // A failure halfway takes down the views made so far before the exception goes on to the
        // caller, so no partly built set of tabs remains.
        CloseDocumentViews();
        throw;
    }
}

void TMainForm::FreeView(TSectionView*& View)
{
    // The caller's pointer, and FCurrentView if it names the same view, are cleared before
    // Release, so code that runs during the release finds null and not a view on its way out. A
    // null View is accepted.
    TSectionView* v = View;
    View = nullptr;
    if (v) {
        if (FCurrentView == v)
            FCurrentView = nullptr;
        v->Release();
    }
}

void TMainForm::CloseDocumentViews()
{
    ShowHelp(false);
    if (FWebCache)
        FWebCache->Show(nullptr);
    // The views are collected while the tabs still exist, because the tab strip is the only list
    // of them; after ClearTabs there would be nothing left to release.
    std::vector<TSectionView*> docViews = DocumentViews();
    FreeView(FClipView);
    FreeView(FHelpView);
    FreeView(FSearchView);
    FreeView(FBrowseView);
    for (TSectionView* v : docViews)
        FreeView(v);
    FCurrentView = nullptr;
    TOCPage->Hide();
    ViewerTabControl->ClearTabs();
    // The mode is set directly, not through SetViewMgr, which would run the steps for leaving a
    // mode on views that are already released.
    FViewMgr = cVMNone;
    // The web cache is given as the sender because ShowPageMask accepts only the cache or the
    // current view, and by now there is no current view.
    if (FMaskShown)
        ShowPageMask(FWebCache, false);
    if (FWebCache)
        FWebCache->Flush(2147483647);
}

void TMainForm::RemoveSectionTab(TSectionView* View)
{
    // The tab goes first, so that DocumentViews below no longer lists the view being removed and
    // cannot offer it as the replacement.
    ViewerTabControl->DeleteTabObject(View);
    ViewerTabControl->AlignControls();
    if (FCurrentView == View) {
        // The first remaining section's view becomes current (the clippings
        // view when the notebook has no other section).
        std::vector<TSectionView*> rest = DocumentViews();
        FCurrentView = !rest.empty() ? rest.front() : FClipView;
    }
    // The view is released last, after FCurrentView has moved on. FreeView clears only this
    // method's copy of the pointer, so the caller must not use its own afterwards.
    FreeView(View);
}

void TMainForm::ReorderTabs()
{
    if (!FDocument)
        return;
    // Puts the tabs in the notebook's order. Child p - 1 belongs at tab p, since tab 0 is the
    // clippings. With tabs Clip, B, C, A and the order A, B, C, step 1 finds A at 3 and moves it
    // to 1, giving Clip, A, B, C; the later steps then move nothing.
    for (int p = 1; p <= FDocument->ChildCount(); ++p) {
        auto* section = static_cast<TSection*>(FDocument->Child(p - 1));
        int found = -1;
        for (int k = 1; k < ViewerTabControl->TabCount(); ++k)
            if (TSectionView* v = AsView(ViewerTabControl->TabObject(k)); v && v->Section() == section) {
                found = k;
                break;
            }
        // Every section of the notebook must have a tab; a missing one is logged and thrown. Tabs
        // moved before that point stay moved.
        if (found < 0) {
            SQALogObject(L"TargetSection", section);
            throw EMainForm(L"no matching section found");
        }
        MoveTab(found, p);
    }
}

void TMainForm::RenameSectionView(TSectionView* View, const std::wstring& Title)
{
    // The title is kept in two places, the view and the tab caption, and both have to change
    // together.
    View->SetTitle(Title);
    ViewerTabControl->RenameTabObject(View, Title);
}

void TMainForm::DeselectTabs() { ViewerTabControl->SetTabIndex(-1); }

void TMainForm::ShowPageMask(TObject* Sender, bool Show)
{
    // Requests from a view that is not on display are ignored, so a section loading in the
    // background cannot cover or uncover the visible page. The web cache may ask at any time.
    TSectionView* view = GetCurrentView();
    if (!Sender || (Sender != FWebCache && Sender != view))
        return;
    if (Show == FMaskShown)
        return;
    FMaskShown = Show;
    PageMask->SetVisible(Show);
    // Only the stacking order changes: the flags keep position and size and avoid activating the
    // mask, so the focus stays where it is. Without the check, asking for the handle could create
    // the window just for this.
    if (PageMask->HandleAllocated())
        SetWindowPos(PageMask->Handle(), Show ? HWND_TOP : HWND_BOTTOM, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TMainForm::GoToPage(TSection* Section, TPageObj* Page)
{
    // Throws if the section has no view. The page is chosen before the view is brought forward, so
    // the switch already lands on the right page.
    TSectionView* view = ViewOfSection(Section);
    view->SetCurrentPage(Page);
    SetCurrentView(view);
    ViewMgrType m = ModeOfView(view);
    // In read mode SetViewMgr below returns at once because the mode does not change, so the view
    // has to be shown here. Coming from another mode, SetViewMgr activates it.
    if (FViewMgr == cVMRead && m == cVMRead)
        ShowView(view);
    if (m != cVMNone) {
        SetViewMgr(m);
        CheckViewMenuItem(m);
    }
}

void TMainForm::ShowView(TSectionView* View)
{
    if (View)
        View->Show();
}

void TMainForm::SaveSectionPosition(TNotebookObj* Obj)
{
    // Accepts a section or an object whose parent is a section, such as a page; anything else,
    // null included, is ignored. A section without a view makes ViewOfSection throw.
    TSection* s = dynamic_cast<TSection*>(Obj);
    if (!s && Obj)
        s = dynamic_cast<TSection*>(Obj->Parent());
    if (s)
        ViewOfSection(s)->SavePosition();
}

void TMainForm::RestoreSectionPosition(TNotebookObj* Obj)
{
    TSection* s = dynamic_cast<TSection*>(Obj);
    if (!s && Obj)
        s = dynamic_cast<TSection*>(Obj->Parent());
    if (s)
        ViewOfSection(s)->RestorePosition();
}

void TMainForm::ViewerTabControlChange(TObject*)
{
    TSectionView* object = AsView(ViewerTabControl->ActiveTabObject());
    // A tab without a section view does nothing.
    if (!object)
        return;
    switch (FViewMgr) {
    case cVMRead:
        // Picking the tab that is already current skips the activation and the updates, but still
        // moves the focus to the page below.
        if (object != FCurrentView) {
            FCurrentView = object;
            object->Activate();
            UpdateControlEnables();
            UpdateStatus();
        }
        break;
    case cVMTOC:
        // The view must be stored before the mode changes, because SetViewMgr activates whatever
        // FCurrentView holds in read mode.
        FCurrentView = object;
        SetViewMgr(cVMRead);
        CheckViewMenuItem(cVMRead);
        break;
    // In help, browse and search mode the click is only remembered; the mode's own view stays, and
    // the chosen section appears on the next change to read mode.
    default: FCurrentView = object; break;
    }
    // The focus goes to the page so that the keyboard works there at once, but only if its window
    // already exists.
    if (TSectionView* v = GetCurrentView())
        if (TWebView* w = v->WebView(); w && w->HandleAllocated())
            w->SetFocus();
}

// ---- The tab pop-up ----------------------------------------------------------------------------

void TMainForm::FreeTabPageItems()
{
    // Only the items made here go; the extensions' proxies belong to their sinks.
    std::vector<TMenuItem*> mine;
    // The member list is emptied before the first delete, so it never holds pointers to deleted
    // items.
    mine.swap(FTabPageItems);
    for (TMenuItem* i : mine)
        delete i;
}

void TMainForm::TabMenuPopup(TObject*)
{
    // The page items are made afresh on each pop-up, because their tags hold raw page pointers and
    // the section's pages may have changed since the last time.
    FreeTabPageItems();
    switch (FViewMgr) {
    case cVMRead:
    case cVMHelp:
    case cVMBrowse:
    case cVMSearch: {
        TSectionView* view = GetCurrentView();
        if (!view)
            return;
        TSection* s = view->Section();
        // The group index has to fit in one byte, so the list stops at page 154: 154 + 100 is 254,
        // and page 155 would exceed the limit. Page numbers start at 1, the section's index at 0.
        for (int n = 1; n <= s->PageCount() && n + 100 <= 254; ++n) {
            TPage* page = s->Page(n - 1);
            auto* item = VNew<TMenuItem>(this);
            item->SetCaption(IntToStr(n) + L". " + EscapeAmpersands(page->GetTitle()));
            item->SetTag(reinterpret_cast<LONG_PTR>(page));
            TabMenu->Items()->Add(item);
            item->SetGroupIndex(static_cast<uint8_t>(n + 100));
            item->OnClick = [this](TObject* Sender) { TabGoToPageHandler(Sender); };
            FTabPageItems.push_back(item);
        }
        break;
    }
    case cVMTOC: break;
    default: SQAUnexpected(L"TMainForm", L"TabMenuPopup", L"", L"Popup occured with no view"); break;
    }
}

void TMainForm::TabGoToPageHandler(TObject* Sender)
{
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    TSectionView* view = GetCurrentView();
    if (!item || !view)
        return;
    // The section is moved to the chosen page first; the view then follows the section with
    // CurrentPage and is shown. In the other order the view would still go to the old page.
    view->Section()->FindPage(reinterpret_cast<TPageObj*>(item->Tag()));
    view->CurrentPage();
    ShowView(view);
}

// ---- Section commands --------------------------------------------------------------------------

TSection* TMainForm::CreateNewSection()
{
    // Needs an open notebook, as FDocument is used without a test. The section joins the notebook
    // before its view is built, so a failure has to take it out again.
    TSection* s = FDocument->AddSection();
    s->SetName(ResStr(IDS_NEW_SECTION));
    try {
        // AddSectionView reports failure as null; throwing here sends that case through the same
        // rollback as a real exception.
        if (!AddSectionView(s))
            throw EMainForm(ResStr(IDS_SECTIONVIEW_FAILED));
    } catch (...) {
        // The section is detached before it is freed, so the notebook keeps no pointer to it.
        FDocument->ExtractChild(s);
        FreeChecked(s);
        throw;
    }
    UpdateControlEnables();
    return s;
}

void TMainForm::NewSection()
{
    TSection* s = CreateNewSection();
    if (FViewMgr == cVMTOC) {
        // The user types the new section's name at once; the edit ends in TOCNameEdit.
        TTreeNode* node = AddSectionNode(s);
        TOCView->SetSelected(node);
        TOCView->EditSelection();
        DeselectTabs();
    }
}

void TMainForm::NewSectionFromHere()
{
    TSectionView* view = GetCurrentView();
    if (!view)
        return;
    // The address serves twice: as the new page's reference and, through RenameSectionView, as the
    // title of the section and its tab. Nothing is created when the mode has no view, as in the
    // contents.
    std::wstring url = view->GetBrowsedURL();
    TSection* s = CreateNewSection();
    TPage* page = s->AddPage();
    page->SetDocReference(url);
    TSectionView* v = ViewOfSection(s);
    RenameSectionView(v, url);
    v->FirstPage();
}

void TMainForm::DeleteSection()
{
    TSectionView* view = GetCurrentView();
    if (!view || !FDocument)
        return;
    TSection* section = view->Section();
    // The clippings and the program's own notebooks are not the notebook's to delete.
    if (section == FClipSection || section == FHelpSection || section == FBrowseSection ||
        section == FSearchSection || section->Parent() != FDocument)
        return;
    // The view refers to its section, so it must go before the section is freed. The contents are
    // shown last, so the tree is rebuilt without the deleted section.
    RemoveSectionTab(view);
    FDocument->ExtractChild(section);
    FreeChecked(section);
    SetViewMgr(cVMTOC);
}

std::wstring TMainForm::GetCurrentSectionTitle() const
{
    TSectionView* view = GetCurrentView();
    // Outside read mode the title is empty even if a help, browse or search view is showing;
    // SetCurrentSectionTitle follows the same rule and ignores the change.
    return FViewMgr == cVMRead && view ? view->GetTitle() : std::wstring();
}

void TMainForm::SetCurrentSectionTitle(const std::wstring& Title)
{
    TSectionView* view = GetCurrentView();
    if (FViewMgr == cVMRead && view)
        RenameSectionView(view, Title);
}

// ---- Menus -------------------------------------------------------------------------------------

void TMainForm::FileMenuClick(TObject*)
{
    if (IE4Present) {
        // The state is read again each time the menu opens, so the check mark does not rely on
        // Offline being the only place that changes it.
        mi_FileOffline->SetChecked(IsGlobalOffline());
        mi_FileOffline->SetVisible(true);
        mi_FileOfflineSeparator->SetVisible(true);
    } else {
        mi_FileOffline->SetVisible(false);
        mi_FileOfflineSeparator->SetVisible(false);
    }
}

void TMainForm::Offline(TObject*)
{
    if (IE4Present)
        SetGlobalOffline(!IsGlobalOffline());
}

void TMainForm::FilePreferencesClick(TObject*)
{
    mi_FilePrefRelativeFilePaths->SetVisible(AppPreferences->GetBoolean(psAuthorMode));
    mi_FilePrefRelativeFilePaths->SetChecked(FRelativePaths);
}

void TMainForm::FilePrefRelativeFilePathsClick(TObject*)
{
    FRelativePaths = !FRelativePaths;
    mi_FilePrefRelativeFilePaths->SetChecked(FRelativePaths);
}

void TMainForm::FileDefaultClick(TObject*) { OpenDefaultDocument(); }

void TMainForm::FileExitClick(TObject*) { Close(); }

void TMainForm::ViewMenuClick(TObject*) { mi_ViewHelp->SetChecked(FViewMgr == cVMHelp); }

void TMainForm::GoMenuClick(TObject*)
{
    // The page submenu is rebuilt on each opening, so its tags point at the sections and pages the
    // notebook has now.
    BuildTurnToPageMenu(mi_GoPage);
    mi_GoPage->SetEnabled(FDocument && FDocument->ChildCount() > 0);
    mi_GoFavorite->SetEnabled(HasFavorites());
    mi_GoURL->SetEnabled(true);
    TMenuItem* items[] = {mi_GoCurrentPage, mi_GoFirstPage, mi_GoStop,        mi_GoLinkBack,
                          mi_GoLinkFwd,     mi_GoNextPage,  mi_GoPreviousPage};
    switch (FViewMgr) {
    case cVMRead:
    case cVMHelp:
    case cVMBrowse:
    case cVMSearch: {
        TSectionView* v = GetCurrentView();
        // Without a view there is nothing to ask, so the problem is reported and the navigation
        // items keep their earlier state.
        if (!v) {
            if (FViewMgr == cVMHelp)
                SQAUnexpected(L"TMainForm", L"GoMenuClick", L"", L"Attempt to use non-existent help viewer");
            else
                SQAUnexpected(L"TMainForm", L"GoMenuClick", L"", L"No view selected");
            return;
        }
        mi_GoCurrentPage->SetEnabled(v->CanShowCurrent());
        mi_GoFirstPage->SetEnabled(v->NotEmpty());
        mi_GoStop->SetEnabled(true);
        mi_GoLinkBack->SetEnabled(v->CanLinkBack());
        mi_GoLinkFwd->SetEnabled(v->CanLinkForward());
        mi_GoNextPage->SetEnabled(v->CanPageForward());
        mi_GoPreviousPage->SetEnabled(v->CanPageBack());
        break;
    }
    case cVMTOC:
        for (TMenuItem* i : items)
            i->SetEnabled(false);
        break;
    default: SQAUnexpected(L"TMainForm", L"GoMenuClick", L"", L"No view selected"); break;
    }
}

void TMainForm::BuildTurnToPageMenu(TMenuItem* Parent)
{
    // Items are deleted from the end until none is left, which relies on a deleted item removing
    // itself from its parent; otherwise Count would not fall.
    while (Parent->Count() > 0)
        delete Parent->Items(Parent->Count() - 1);
    if (!FDocument)
        return;
    for (int k = 0; k < FDocument->ChildCount(); ++k) {
        auto* section = static_cast<TSection*>(FDocument->Child(k));
        auto* si = VNew<TMenuItem>(this);
        si->SetCaption(EscapeAmpersands(section->Name()));
        si->SetTag(reinterpret_cast<LONG_PTR>(section));
        // A section's item starts disabled and its first page enables it, so an empty section is
        // listed but cannot be opened.
        si->SetEnabled(false);
        Parent->Add(si);
        for (int n = 1; n <= section->PageCount(); ++n) {
            TPage* page = section->Page(n - 1);
            si->SetEnabled(true);
            auto* pi = VNew<TMenuItem>(this);
            pi->SetCaption(IntToStr(n) + L". " + EscapeAmpersands(page->GetTitle()));
            pi->SetTag(reinterpret_cast<LONG_PTR>(page));
            pi->OnClick = [this](TObject* Sender) { GoToPageHandler(Sender); };
            si->Add(pi);
        }
    }
}

void TMainForm::GoToPageHandler(TObject* Sender)
{
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    if (!item || !item->Parent())
        return;
    // The page comes from the item's tag and the section from the parent item's tag, as
    // BuildTurnToPageMenu stored them. The two methods must agree on this layout.
    GoToPage(reinterpret_cast<TSection*>(item->Parent()->Tag()), reinterpret_cast<TPageObj*>(item->Tag()));
}

void TMainForm::SectionMenuClick(TObject*)
{
    mi_SectionID->SetVisible(AppPreferences->GetBoolean(psAuthorMode));
    switch (FViewMgr) {
    case cVMRead:
        mi_SectionID->SetEnabled(true);
        mi_SectionFont->SetEnabled(true);
        break;
    case cVMHelp:
    case cVMTOC:
    case cVMBrowse:
    case cVMSearch:
        mi_SectionID->SetEnabled(false);
        mi_SectionFont->SetEnabled(false);
        break;
    default: SQAUnexpected(L"TMainForm", L"SectionMenuClick", L"", L"No view selected"); break;
    }
}

void TMainForm::PageMenuClick(TObject*)
{
    mi_PageID->SetVisible(AppPreferences->GetBoolean(psAuthorMode));
    if (FViewMgr == cVMNone) {
        SQAUnexpected(L"TMainForm", L"PageMenuClick", L"", L"No view selected");
        return;
    }
    if (FViewMgr == cVMTOC) {
        for (TMenuItem* i : {mi_PageRefresh, mi_PageID, mi_PageFont, mi_PagePrint})
            i->SetEnabled(false);
        return;
    }
    TSectionView* v = GetCurrentView();
    if (!v)
        return;
    // The view's browser is queried before FCanPrint and FCanZoom are used below.
    QueryBrowserCommands(v);
    const bool full = v->NotEmpty();
    // Commands on the notebook's own page need the section to have pages and the view still to be
    // on one; after following links away from it, onPage is false.
    const bool onPage = full && !v->IsBrowseOffPage();
    mi_PagePrint->SetEnabled(FCanPrint && full);
    switch (FViewMgr) {
    case cVMRead:
        mi_PageRefresh->SetEnabled(full);
        mi_PageID->SetEnabled(onPage);
        mi_PageFont->SetEnabled(FCanZoom && onPage);
        break;
    case cVMHelp:
        mi_PageRefresh->SetEnabled(false);
        mi_PageID->SetEnabled(false);
        mi_PageFont->SetEnabled(false);
        break;
    // Browse and search allow refresh and font changes as read mode does, but never the page ID.
    default:
        mi_PageRefresh->SetEnabled(full);
        mi_PageID->SetEnabled(false);
        mi_PageFont->SetEnabled(FCanZoom && onPage);
        break;
    }
}

// ---- Font scale --------------------------------------------------------------------------------

void TMainForm::SetFontMenu(int Level, TMenuItem* Menu, bool Enabled)
{
    // Each item's tag is the scale level it stands for, and the one equal to Level gets the check
    // mark. Exactly one should match: a second match or none at all is reported, but the menu
    // stays usable.
    bool matched = false;
    for (int k = 0; k < Menu->Count(); ++k) {
        TMenuItem* item = Menu->Items(k);
        item->SetEnabled(Enabled);
        const bool is = item->Tag() == Level;
        item->SetChecked(is);
        if (is) {
            if (matched)
                SQAUnexpected(L"TMainForm", L"SetFontMenu", L"",
                              L"Font Scale Factor has multiple corresponding menu items in menu \"" + Menu->Name() +
                                  L"\"");
            matched = true;
        }
    }
    if (!matched)
        SQAUnexpected(L"TMainForm", L"SetFontMenu", L"",
                      L"Font Scale Factor has no corresponding menu item in menu \"" + Menu->Name() + L"\"");
}

void TMainForm::FilePrefFontShow(TObject*)
{
    if (FDocument)
        SetFontMenu(FDocument->ScaleFactor(), mi_FilePrefFont, true);
    else
        SetFontMenu(2, mi_FilePrefFont, false);
}

void TMainForm::SectionFontShow(TObject*)
{
    if (TSectionView* v = GetCurrentView())
        SetFontMenu(v->Section()->ScaleFactor(), mi_SectionFont, !FDocument || FDocument->ScaleFactor() != 5);
    else
        SetFontMenu(2, mi_SectionFont, false);
}

void TMainForm::PageFontShow(TObject*)
{
    TSectionView* v = GetCurrentView();
    TPage* page = v ? v->Section()->CurrentPage() : nullptr;
    if (v && page)
        SetFontMenu(page->ScaleFactor(), mi_PageFont,
                    (!FDocument || FDocument->ScaleFactor() != 5) && v->Section()->ScaleFactor() != 5);
    else
        SetFontMenu(2, mi_PageFont, false);
}

void TMainForm::FilePrefFontClickHandler(TObject* Sender)
{
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    if (!item || !FDocument)
        return;
    // The new factor is stored first and then applied, since the views are told only to apply
    // their scale and are not handed the value.
    FDocument->SetScaleFactor(static_cast<uint8_t>(item->Tag()));
    ApplyScaleToViews();
}

void TMainForm::SectionFontClickHandler(TObject* Sender)
{
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    TSectionView* v = GetCurrentView();
    if (!item || !v)
        return;
    v->Section()->WriteScaleFactor(static_cast<uint8_t>(item->Tag()));
    v->ApplyPageScale();
}

void TMainForm::PagePopupFontClickHandler(TObject* Sender)
{
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    TSectionView* v = GetCurrentView();
    if (!item || !v)
        return;
    // On one of the section's own pages the scale is set for the page; in an empty section, or
    // after browsing away, there is no such page and it is set for the view instead.
    if (v->NotEmpty() && !v->IsBrowseOffPage())
        v->SetPageScale(static_cast<int>(item->Tag()));
    else
        v->SetViewScale(static_cast<int>(item->Tag()));
}

void TMainForm::ApplyScaleToViews()
{
    // Reaches the notebook's section views only; the clippings, help, browse and search views are
    // not in this list.
    for (TSectionView* v : DocumentViews())
        v->ApplyPageScale();
}

void TMainForm::ScaleFactorChanged() { ApplyScaleToViews(); }
