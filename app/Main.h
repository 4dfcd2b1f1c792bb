// The main window: the ring binder in which the user browses and files web
// pages. It is the program's extension host form: its start-up creates the
// host, which loads the built-in and the registered extensions and merges their
// items into the window's menus.
//
// The window's components are made from one table in Main.cpp (class, parent,
// placement, properties, handlers); its menus come from the resource
// TMAINFORM_MENUS in Tomekeep.rc, their OnClick handlers bound by name through
// the window's handler table.
//
// Life: FormCreate (settings loaded, background chosen), StartUp when the
// application starts running (twelve steps, window hidden), the first command
// (a notebook opened, the window shown), FormCloseQuery/FormClose (saves and
// frees what the window owns), Shutdown after the message loop (extensions
// disconnected).
#pragma once

#include "Tomekeep.h"
#include "classlib/Dialogs.h"
#include "classlib/ExtCtrls.h"
#include "classlib/Menus.h"
#include "classlib/StdCtrls.h"
#include "engine/SectionView.h"
#include "engine/TomekeepObjects.h"
#include "engine/WebCache.h"
#include "extensions/ExtensionHost.h"
#include "foundation/AppControl.h"
#include "foundation/DataObject.h"
#include "foundation/DirMon.h"
#include "foundation/controls/AnimBmp.h"
#include "foundation/controls/VExplorerButton.h"
#include "foundation/controls/VPanel.h"
#include "foundation/controls/VTabControl.h"
#include "foundation/controls/VTreeView.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

V_EXCEPTION(EMainForm, Exception)

class TMainForm;
class TFavorites;

// A handler of the window that menus and controls are bound to by name.
using TMainFormHandler = void (TMainForm::*)(TObject* Sender);

// How the program ends on a fatal start-up failure (exit code 1). The program
// ends the process; tests put a function in its place that records the code and
// unwinds. Answers the previous one.
using THaltProc = void (*)(int ExitCode);
THaltProc SetHaltProc(THaltProc Proc);

// One step of the countdown of a periodic action of the update timer, with
// the setting N (ticks between runs); true when the action runs now.
bool CountDown(int& Counter, int N);

// The text of a resource string of the program (empty when it has none).
std::wstring ResStr(unsigned Id);

class TMainForm : public TExtensionHostForm {
    V_CLASS(TMainForm)
    // The host object reads and assigns the document's path and named flag.
    friend class TNotebookHost;

public:
    TMainForm() = default;
    ~TMainForm() override;
    void Create(TComponent* AOwner) override;

    // ---- Host form ---------------------------------------------------------------------------
    TPreferences* GetPreferences() override;
    TCustomExtensionHost* CreateHost() override;
    void RegisterMenus(TCustomExtensionHost* Host) override;
    void UserInfo(std::wstring& Text) override;
    void LogHeader() override;
    void StartUp() override;
    void Shutdown() override;

    // ---- Life cycle --------------------------------------------------------------------------
    void FormCreate(TObject* Sender);
    void FormCloseQuery(TObject* Sender, bool& CanClose);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void DisplayChange(TObject* Sender);
    void ShowHint(TObject* Sender);
    bool TabAutoPopup() const { return FTabAutoPopup; }
    void SetupBackground();
    bool HandleAppException(Exception& E);
    void CheckFolders();

    // ---- View modes, section views and tabs ----------------------------------------------------
    ViewMgrType GetViewMgr() const { return FViewMgr; }
    void SetViewMgr(ViewMgrType Mode);
    TSectionView* GetCurrentView() const;
    ViewMgrType ModeOfView(TSectionView* View) const;
    TSectionView* ViewOfSection(TSection* Section) const;
    void SetCurrentView(TSectionView* View);
    void SelectSectionView(TSection* Section) { SetCurrentView(ViewOfSection(Section)); }
    TSectionView* CreateSection(TSection* Section);
    TSectionView* AddSectionView(TSection* Section);
    void MakeDocumentView();
    void CloseDocumentViews();
    void RemoveSectionTab(TSectionView* View);
    void ReorderTabs();
    void RenameSectionView(TSectionView* View, const std::wstring& Title);
    void DeselectTabs();
    void ShowPageMask(TObject* Sender, bool Show);
    void GoToPage(TSection* Section, TPageObj* Page);
    void ShowView(TSectionView* View);
    void SaveSectionPosition(TNotebookObj* Obj);
    void RestoreSectionPosition(TNotebookObj* Obj);
    void ViewerTabControlChange(TObject* Sender);
    void TabMenuPopup(TObject* Sender);
    void TabGoToPageHandler(TObject* Sender);
    TSection* CreateNewSection();
    void NewSection();
    void NewSectionFromHere();
    void DeleteSection();
    std::wstring GetCurrentSectionTitle() const;
    void SetCurrentSectionTitle(const std::wstring& Title);
    void SetSectionID(TObject* Sender);

    // ---- Menus and their handlers ------------------------------------------------------------
    void FileMenuClick(TObject* Sender);
    void Offline(TObject* Sender);
    void FilePreferencesClick(TObject* Sender);
    void FilePrefRelativeFilePathsClick(TObject* Sender);
    void FilePrefSetClick(TObject* Sender);
    void FileDefaultClick(TObject* Sender);
    void FileOpenClick(TObject* Sender);
    void FileExitClick(TObject* Sender);
    void ViewMenuClick(TObject* Sender);
    void TOCBttnClick(TObject* Sender);
    void ReadBttnClick(TObject* Sender);
    void BrowseBttnClick(TObject* Sender);
    void SearchBttnClick(TObject* Sender);
    void CheckViewMenuItem(ViewMgrType Mode);
    void GoMenuClick(TObject* Sender);
    void BuildTurnToPageMenu(TMenuItem* Parent);
    void GoToPageHandler(TObject* Sender);
    void SectionMenuClick(TObject* Sender);
    void PageMenuClick(TObject* Sender);
    void HelpMenuClick(TObject* Sender);
    void SetFontMenu(int Level, TMenuItem* Menu, bool Enabled);
    void FilePrefFontShow(TObject* Sender);
    void SectionFontShow(TObject* Sender);
    void PageFontShow(TObject* Sender);
    void FilePrefFontClickHandler(TObject* Sender);
    void SectionFontClickHandler(TObject* Sender);
    void PagePopupFontClickHandler(TObject* Sender);
    void ApplyScaleToViews();
    void ScaleFactorChanged();

    // ---- Page and link commands, filing buttons ------------------------------------------------
    void FirstPage(TObject* Sender);
    void PageForward(TObject* Sender);
    void PageBack(TObject* Sender);
    void CurrentPage(TObject* Sender);
    void LinkBack(TObject* Sender);
    void LinkForward(TObject* Sender);
    void Stop(TObject* Sender);
    void Refresh(TObject* Sender);
    void PagePrintClick(TObject* Sender);
    void GoSearchClick(TObject* Sender);
    void GoToURLPrompt(TObject* Sender);
    void SetPageID(TObject* Sender);
    void ClipPage(int UpdateType, int Mode);
    ClipModeType GetClipMode() const;
    bool GetValid() const;
    bool GetEmpty() const;
    bool GetNotStatic() const;
    bool GetBrowseOffPage() const;
    bool GetCanRestore() const;
    std::wstring GetCurrentPageTitle() const;
    void SetCurrentPageTitle(const std::wstring& Title);
    void UpdatePage();
    void RemovePage();
    void RestorePage();
    void CopySelection();
    void StoreButtonClicked(TObject* Sender);
    void ClipButtonClicked(TObject* Sender);
    void OnlineButtonClicked(TObject* Sender);
    void SubscribeButtonClicked(TObject* Sender);
    void SubscribeButtonDropDownClick(TObject* Sender);
    static TMenuItem* FindMenuItemByGroupIndex(TMenuItem* Item, int GroupIndex);
    bool HasStoreItem() const;
    bool HasClipItem() const;
    bool HasCurrentItem() const;
    bool HasDeliverItem() const;
    void UpdateControlEnables();
    void QueryBrowserCommands(TSectionView* View);
    int NewWindowPolicy(TSectionView* Sender);

    // ---- Timer, status and cache ---------------------------------------------------------------
    void StartUpdateTimer();
    void StopUpdateTimer();
    void OnUpdateTimer(TObject* Sender);
    void UpdateTimerTick();
    void UpdateViews(TSectionView* View, int Flags);
    void SetBusy(bool On);
    void UpdateStatus();
    void ShowViewStatus(TSectionView* View);
    void FormResize(TObject* Sender);
    void SyncPagesWithCache();
    int GetCacheSize() const;
    int GetCacheCapacity() const;
    void SetCacheCapacity(int N);
    void FlushCache(int Level);
    void LogCache();
    void SetCacheCapacityLimited(int N);
    void CacheSizeChanged();
    void FileSettingsReleaseCacheClick(TObject* Sender);

    // ---- Documents -------------------------------------------------------------------------------
    void NewDocument();
    void DocumentOpen(const std::wstring& Path);
    // Both answer whether the file was written whole.
    bool DocumentSaveAs(const std::wstring& Path);
    bool SaveDocument() { return DocumentSaveAs(FDocumentPath); }
    bool SaveWithBackup(const std::wstring& Path);
    void RevertDocument(const std::wstring& Path);
    // Save As without the dialog: the untitled file goes only after the new
    // file is written, and the notebook counts as named only then.
    bool SaveDocumentAs(const std::wstring& Path);
    bool SaveChangesPrompt();
    // False when the save question was cancelled (the open notebook stays).
    bool FileOpen(const std::wstring& Path);
    void FileMerge(const std::wstring& Path);
    void OpenDefaultDocument();
    void FileSave();
    void FileSaveAs();
    void AutoSave();
    void SaveClipFile();
    bool SaveSection(TSection* Section, const std::wstring& Path, bool Relative);
    void SectionSaveAs(const std::wstring& Path);
    void SetDocumentCaption(const std::wstring& Name);
    std::wstring UntitledName(const std::wstring& Folder) const;

    // ---- Special notebooks and help --------------------------------------------------------------
    void CreateHelp();
    void CreateBrowse();
    void CreateSearch();
    void CreateClip();
    void ShowHelp(bool On);
    void HelpAt(const std::wstring& Identifier);
    void HelpItem(TObject* Sender);
    void HelpAbout(TObject* Sender);
    void HelpShowClick(TObject* Sender);

    // ---- Favorites -----------------------------------------------------------------------------------
    void ReadFavorites();
    void FreeFavorites();
    bool HasFavorites() const;
    void FillFavoritesMenu(TMenuItem* Parent);
    // Start-up: the menu, the page and the monitor, when the folder could be read.
    void StartFavorites();
    void FavoritesHandler(TObject* Sender);
    void FavoritesHasChanged(TObject* Sender);
    void FavoritesMonError(TObject* Sender, TDirMonError Error);
    TFavorites* Favorites() const { return FFavorites; }

    // ---- Command line ------------------------------------------------------------------------------
    void DoCommands(const std::wstring& Command);

    // ---- Table of contents -------------------------------------------------------------------------
    // The binder's first page (its panels, ring holes and tree) on TOCPage, and
    // the drop targets of the tree and of the edges that scroll it.
    void CreateTOCComponents();
    void RebuildTOC();
    TTreeNode* AddSectionNode(TSection* Section);
    void RefreshSectionNode(TSection* Section);
    void RemoveSectionNode(TSection* Section);
    // Answers the node in its new place (a moved node is made anew).
    TTreeNode* PlaceNodeAfter(TTreeNode* Node, TTreeNode* Target);
    void TOCViewGetImageIndex(TObject* Sender, TTreeNode* Node);
    void TOCViewGetSelectedIndex(TObject* Sender, TTreeNode* Node);
    void TOCViewExpanding(TObject* Sender, TTreeNode* Node, bool& AllowExpansion);
    void TOCViewCollapsing(TObject* Sender, TTreeNode* Node, bool& AllowCollapse);
    void TOCViewDblClick(TObject* Sender);
    void TOCNameEdit(TObject* Sender, TTreeNode* Node, std::wstring& Text);
    // A drag of Node (selected first) through OLE; TOCDragRunner runs it when set.
    void TOCViewStartDrag(TTreeNode* Node);
    // Whether a drag of the tree's own node may drop at the tree's client point.
    bool TOCViewDragOver(int X, int Y);
    void TOCViewDragDrop(int X, int Y, bool AsCopy) { DropTOCItem(X, Y, AsCopy); }
    void EdgeDragOver(TWinControl* Sender, bool& Accept);
    void TOCBKLeftResize(TObject* Sender);
    void DropTOCItem(int X, int Y, bool AsCopy);
    TNotebookObj* Copy();
    TNotebookObj* Delete();
    void CopyToClipboard();
    void CutToClipboard();
    void DeleteTOCSelection();
    void Paste();
    bool GetCanPaste();
    TSection* InsertIntoTOC(TNotebookObj* Object);
    void CopyPageTo(TPage* Page, TNotebookObj* Target);
    void MovePageTo(TPage* Page, TNotebookObj* Target);
    bool TOCHasSelection();
    bool TOCIsEditing();
    // The tree's drop target (registered with the system once the tree is shown).
    IDropTarget* TOCDropTarget();
    // Runs a drag that the tree starts (DragOffer when empty): data, allowed
    // effects; answers the effect.
    std::function<DWORD(IDataObject* Data, DWORD Allowed)> TOCDragRunner;

    TVPanel* TOCBKTop = nullptr;
    TVPanel* VPanel2 = nullptr;
    TVPanel* VPanel3 = nullptr;
    TVPanel* TOCBKBottom = nullptr;
    TVPanel* VPanel1 = nullptr;
    TVPanel* TOCBKLeft = nullptr;
    TVPanel* TopHole = nullptr;
    TVPanel* MiddleHole = nullptr;
    TVPanel* BottomHole = nullptr;
    TVPanel* TOCBKMid = nullptr;
    TVTableOfContents* TOCView = nullptr;
    TImageList* TOCImages = nullptr; // the nodes' images
    TImageList* TOCStates = nullptr; // the pages' state images

protected:
    TSection* InsertIntoTOCAt(TNotebookObj* Object, TNotebookObj* Target);
    TTreeNode* FindSectionNode(TSection* Section);
    TNotebookObj* TOCSelection(const wchar_t* Method, const wchar_t* Verb);
    void DropSection(TSection* Source, TNotebookObj* Target, bool Above, bool AsCopy);
    // A new notebook section filled from Source, with view, tab and node: first
    // (After null), after After, or last; Name, when given, replaces its name.
    TSection* AddSectionCopy(TNotebookObj* Source, TSection* After, bool Last, const wchar_t* Name);
    // A copy of Source's pages merged into T (after After when given), T's position kept.
    void MergeSectionCopy(TNotebookObj* Source, TSection* T, TPage* After);
    void RegisterTOCDropTargets();
    void TOCDragEvent(TDropTarget::TDropEvent& Event, bool Drop);
    TTreeNode* FTOCDragNode = nullptr; // the node of the tree's own drag while it runs
    bool FTOCDropHandled = false;      // that drag was dropped on the tree
    bool FTOCDropAccepted = false;     // what another party drags can be pasted

public:

    // The handler of that name, or null.
    static TMainFormHandler FindHandler(const std::wstring& Name);
    // Names of the menu handlers the resource names that the window does not have.
    const std::vector<std::wstring>& UnboundHandlers() const { return FUnboundHandlers; }

    // ---- Components --------------------------------------------------------------------------
    TVPanel* Background = nullptr;
    TVPanel* PanelControls = nullptr;
    TLabel* lbPageNumber = nullptr;
    TVPanel* panelPageNavigate = nullptr;
    TVExplorerButton* bttnHome = nullptr;
    TVExplorerButton* bttnPreviousPage = nullptr;
    TVExplorerButton* bttnNextPage = nullptr;
    TVExplorerButton* bttnShowCurrent = nullptr;
    TVPanel* VPanel5 = nullptr;
    TVExplorerButton* bttnClipStatic = nullptr;
    TVExplorerButton* bttnClipBookmark = nullptr;
    TVExplorerButton* BttnClipOnLine = nullptr;
    TVExplorerButton* bttnClipSubscribe = nullptr;
    TVPanel* PanelTopMargin = nullptr;
    TVPanel* panelStatus = nullptr;
    TLabel* lbStatusLine3 = nullptr;
    TLabel* lbStatusLine2 = nullptr;
    TLabel* lbStatusLine1 = nullptr;
    TVPanel* panelLinkControls = nullptr;
    TVPanel* VPanel4 = nullptr;
    TVExplorerButton* bttnBack = nullptr;
    TVExplorerButton* bttnForward = nullptr;
    TVExplorerButton* bttnStop = nullptr;
    TVExplorerButton* bttnRefresh = nullptr;
    TVExplorerButton* bttnTOC = nullptr;
    TVExplorerButton* bttnRead = nullptr;
    TVExplorerButton* bttnBrowse = nullptr;
    TVExplorerButton* bttnSearch = nullptr;
    TVPanel* panelRightTop = nullptr;
    TAnimateBmp* BusyIndicator = nullptr;
    TVPanel* panelLeftMargin = nullptr;
    TVPanel* panelRightMargin = nullptr;
    TVTabControl* ViewerTabControl = nullptr;
    TPanel* CacheHolder = nullptr;
    TPanel* PageMask = nullptr;
    TPanel* TOCPage = nullptr;
    TMainMenu* MainMenu = nullptr;
    TPopupMenu* TabMenu = nullptr;
    TPopupMenu* TOCPopUpMenu = nullptr;
    TPopupMenu* SubscribePopupMenu = nullptr;
    TTimer* UpdateTimer = nullptr;
    TOpenDialog* OpenFileDlg = nullptr;
    TSaveDialog* SaveFileDlg = nullptr;
    TDirMon* FavoritesMon = nullptr;
    TAppControl* AppProp = nullptr;

    // Menu items, found by name after the menus are built.
    TMenuItem* FileMenu = nullptr;
    TMenuItem* mi_FileOffline = nullptr;
    TMenuItem* mi_FileOfflineSeparator = nullptr;
    TMenuItem* mi_FilePrefFont = nullptr;
    TMenuItem* mi_FilePrefRelativeFilePaths = nullptr;
    TMenuItem* ViewMenu = nullptr;
    TMenuItem* mi_ViewTOC = nullptr;
    TMenuItem* mi_ViewRead = nullptr;
    TMenuItem* mi_ViewBrowse = nullptr;
    TMenuItem* mi_ViewSearch = nullptr;
    TMenuItem* mi_ViewHelp = nullptr;
    TMenuItem* GoMenu = nullptr;
    TMenuItem* mi_GoPage = nullptr;
    TMenuItem* mi_GoCurrentPage = nullptr;
    TMenuItem* mi_GoFirstPage = nullptr;
    TMenuItem* mi_GoNextPage = nullptr;
    TMenuItem* mi_GoPreviousPage = nullptr;
    TMenuItem* mi_GoURL = nullptr;
    TMenuItem* mi_GoFavorite = nullptr;
    TMenuItem* mi_GoLinkFwd = nullptr;
    TMenuItem* mi_GoLinkBack = nullptr;
    TMenuItem* mi_GoStop = nullptr;
    TMenuItem* SectionMenu = nullptr;
    TMenuItem* mi_SectionFont = nullptr;
    TMenuItem* mi_SectionID = nullptr;
    TMenuItem* PageMenu = nullptr;
    TMenuItem* mi_PageRefresh = nullptr;
    TMenuItem* mi_PageFont = nullptr;
    TMenuItem* mi_PagePrint = nullptr;
    TMenuItem* mi_PageID = nullptr;
    TMenuItem* HelpMenu = nullptr;
    TMenuItem* mi_HelpShow = nullptr;
    TMenuItem* mi_HelpAbout = nullptr;

    // ---- State (read by the host object and the tests) ---------------------------------------
    TNotebookDoc* Document() const { return FDocument; }
    const std::wstring& DocumentPath() const { return FDocumentPath; }
    bool Named() const { return FNamed; }
    bool RelativePaths() const { return FRelativePaths; }
    void SetRelativePaths(bool Value) { FRelativePaths = Value; }
    TSectionView* CurrentView() const { return FCurrentView; }
    TWebCache* WebCache() const { return FWebCache; }
    TSection* ClipSection() const { return FClipSection; }
    TSectionView* ClipView() const { return FClipView; }
    TSection* HelpSection() const { return FHelpSection; }
    TSectionView* HelpView() const { return FHelpView; }
    TSection* BrowseSection() const { return FBrowseSection; }
    TSectionView* BrowseView() const { return FBrowseView; }
    TSection* SearchSection() const { return FSearchSection; }
    TSectionView* SearchView() const { return FSearchView; }
    bool MaskShown() const { return FMaskShown; }
    bool CanZoom() const { return FCanZoom; }
    bool CanPrint() const { return FCanPrint; }

protected:
    // Makes the components of the table and the menus of the resource.
    virtual void CreateComponents();
    // The menus of the resource TMAINFORM_MENUS.
    void LoadMenus();
    // The folder beside which the fallback folders are made (the program's).
    virtual std::wstring ProgramFolder() const;
    // Ends the program with exit code 1 after a fatal start-up failure; the
    // extensions are disconnected first, so that the host never goes with
    // active sinks.
    void HaltProgram();

    std::vector<std::wstring> FUnboundHandlers;

private:
    void LoadSpecialSection(TSection*& Field, int Setting, unsigned NameId, const wchar_t* Method,
                            const wchar_t* BadMessage);
    void FreeSection(TSection*& Section);
    void KeepClipFileAside(const std::wstring& Path);
    void FreeView(TSectionView*& View);
    // The section views of tabs 1 onward.
    std::vector<TSectionView*> DocumentViews() const;
    // Frees the items of TabMenu that TabMenuPopup made.
    void FreeTabPageItems();
    bool CheckFolder(int Setting, const wchar_t* Fallback, unsigned FirstId, unsigned SecondId,
                     const wchar_t* Logged);
    // TabMenu pops up by itself on a right click of the tabs, or not.
    void SetTabAutoPopup(bool On);
    // Moves a tab (caption and object) to another position.
    void MoveTab(int From, int To);

    TFavorites* FFavorites = nullptr; // owned

    // State, in declaration order.
    bool FMaskShown = false;
    TSectionView* FCurrentView = nullptr;
    std::wstring FFavoritesPath;
    TSection* FBrowseSection = nullptr;
    TSectionView* FBrowseView = nullptr;
    TWebCache* FWebCache = nullptr;
    int FCacheCountdown = 0;
    TSection* FClipSection = nullptr;
    TSectionView* FClipView = nullptr;
    TNotebookDoc* FDocument = nullptr;
    std::wstring FDocumentPath;
    bool FCanZoom = false;
    bool FCanPrint = false;
    TSection* FHelpSection = nullptr;
    ViewMgrType FSavedMode = cVMNone;
    bool FRelativePaths = false;
    TSection* FSearchSection = nullptr;
    TSectionView* FSearchView = nullptr;
    int FUpdateCountdown = 0;
    ViewMgrType FViewMgr = cVMNone;
    TSectionView* FHelpView = nullptr;
    bool FNamed = false;

    // Page items of the tab pop-up that this window made (the rest belong to the host).
    std::vector<TMenuItem*> FTabPageItems;
    // Help page items made from the help notebook.
    std::vector<TMenuItem*> FHelpItems;
    bool FHalting = false;
    // A failed autosave or clippings save was reported (until one succeeds).
    bool FAutoSaveFailed = false;
    bool FClipSaveFailed = false;
    bool FTabAutoPopup = true;
    bool FMakingViews = false;
};

extern TMainForm* MainForm;

class TAppException;
// The program's application exception object (made by the main block).
extern TAppException* AppExceptionObject;
