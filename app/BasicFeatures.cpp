/*
 * Supplies the File, Edit, Section and Page menus of the notebook program, plus two pop-up menus,
 * as an extension that drives the host through INotebookHost. FormTable describes the items,
 * InitializeForm builds them, and Connect fetches the host interface and attaches the menus. The
 * handler of a top menu asks the host for its state and enables the items; an item's own handler
 * then forwards the command. Small helpers wrap the host calls so that a failed HRESULT becomes an
 * exception. The handlers use FNotebookHost as it is, so a successful Connect must come before any
 * click.
 */
#include "app/BasicFeatures.h"
#include "app/FeatureMenus.h"
#include "app/GetStringDlg.h"
#include "app/Main.h"
#include "classlib/ComRef.h"
#include "classlib/Dialogs.h"
#include "foundation/SQATrace.h"

#include <windows.h>

V_CLASS_IMPL(TBasicFeaturesForm, TSimpleExtensionForm)
V_CLASS_IMPL(TBasicFeatures, TSimpleExtensionSrvr)

const wchar_t* const SRevertQuestion =
    L"You have chosen to revert to version of this notebook that existed prior to your current session with it.  "
    L"Reverting will allow you to safely discard any changes that you have made.  However, all of your current "
    L"work in this notebook will be lost.  Do you really want to do this?";

namespace {

// The view modes as the host reports them.
enum { vmNone = 0, vmRead = 1, vmHelp = 2, vmTOC = 3, vmBrowse = 4, vmSearch = 5 };

using F = TBasicFeaturesForm;
// Ctrl plus a letter is computed as int, so the table casts each sum back to TShortCut.
const TShortCut Ctrl = scCtrl;

// The form's menus, one line per item.
const std::vector<TFeatureItem<F>>& FormTable()
{
    // Built once, on the first call. The handlers look items up by these names through Item, so an
    // entry renamed here must be renamed there as well. The last column, where given, names the
    // pop-up menu and must match a key that InitializeForm passes. Pop-up entries share the
    // handlers of the Edit and Section menus, and separators have none.
    static const std::vector<TFeatureItem<F>> table = {
        {L"FileMenu", L"", L"&File", 0, scNone, &F::FileMenuClick},
        {L"mi_FileNew", L"FileMenu", L"&New", 20, scNone, &F::FileNewClick},
        {L"mi_FileMerge", L"FileMenu", L"&Merge...", 40, scNone, &F::FileMergeClick},
        {L"mi_FileRevert", L"FileMenu", L"Revert...", 50, scNone, &F::FileRevertClick},
        {L"mi_FileSaveAs", L"FileMenu", L"Save &As...", 60, scNone, &F::FileSaveAsClick},
        {L"mi_FileSaveSection", L"FileMenu", L"Save Section...", 70, scNone, &F::FileSaveSectionClick},
        {L"EditMenu", L"", L"&Edit", 1, scNone, &F::EditMenuClick},
        {L"mi_EditUndo", L"EditMenu", L"&Undo", 10, static_cast<TShortCut>(Ctrl + 'Z'), &F::EditUndoClick},
        {L"mi_EditCut", L"EditMenu", L"Cu&t", 20, static_cast<TShortCut>(Ctrl + 'X'), &F::EditCutClick},
        {L"mi_EditCopy", L"EditMenu", L"&Copy", 30, static_cast<TShortCut>(Ctrl + 'C'), &F::EditCopyClick},
        {L"mi_EditPaste", L"EditMenu", L"&Paste", 40, static_cast<TShortCut>(Ctrl + 'V'), &F::EditPasteClick},
        {L"mi_EditDelete", L"EditMenu", L"&Delete", 50, VK_DELETE, &F::EditDeleteClick},
        {L"mi_EditInsertNew", L"EditMenu", L"&Insert New", 60, VK_INSERT, &F::EditInsertNewClick},
        {L"mi_editEditTitle", L"EditMenu", L"Edit Title", 70, scNone, &F::EditTitleClick},
        {L"SectionMenu", L"", L"&Section", 20, scNone, &F::SectionMenuClick},
        {L"mi_SectionNew", L"SectionMenu", L"&New", 10, scNone, &F::SectionNewClick},
        {L"N8", L"SectionMenu", L"-", 19, scNone, nullptr},
        {L"mi_SectionAddCurrent", L"SectionMenu", L"Add &Current", 20, scNone, &F::SectionAddCurrentClick},
        {L"mi_SectionRemove", L"SectionMenu", L"&Remove", 30, scNone, &F::SectionRemoveClick},
        {L"N9", L"SectionMenu", L"-", 39, scNone, nullptr},
        {L"mi_SectionName", L"SectionMenu", L"Na&me...", 40, scNone, &F::SectionNameClick},
        {L"PageMenu", L"", L"&Page", 30, scNone, &F::PageMenuClick},
        {L"mi_PageClipBookmark", L"PageMenu", L"Clip", 20, scNone, &F::PageClipBookmarkClick},
        {L"mi_PageUpdate", L"PageMenu", L"Replace", 50, scNone, &F::PageUpdateClick},
        {L"mi_PageRemove", L"PageMenu", L"&Remove", 60, scNone, &F::PageRemoveClick},
        {L"N1", L"PageMenu", L"-", 79, scNone, nullptr},
        {L"mi_PageName", L"PageMenu", L"Na&me...", 90, scNone, &F::PageNameClick},
        {L"pmi_TOCCut", L"", L"Cu&t", 10, scNone, &F::EditCutClick, L"TOCPopUpMenu"},
        {L"pmi_TOCCopy", L"", L"&Copy", 20, scNone, &F::EditCopyClick, L"TOCPopUpMenu"},
        {L"pmi_TOCPaste", L"", L"&Paste", 30, scNone, &F::EditPasteClick, L"TOCPopUpMenu"},
        {L"pmi_TOCDelete", L"", L"&Delete", 40, scNone, &F::EditDeleteClick, L"TOCPopUpMenu"},
        {L"pmi_TOCInsertNew", L"", L"&Insert New", 50, scNone, &F::EditInsertNewClick, L"TOCPopUpMenu"},
        {L"pmi_TOCEdit", L"", L"Edit", 60, scNone, &F::EditTitleClick, L"TOCPopUpMenu"},
        {L"pmi_TabNameSection", L"", L"Name Section...", 10, scNone, &F::SectionNameClick, L"TabMenu"},
        {L"pmi_PageSeparator", L"", L"-", 99, scNone, nullptr, L"TabMenu"},
    };
    return table;
}

// The folder part of a path (up to and including the last '\' or ':') of its
// full form, and its file-name part.
std::wstring FullForm(const std::wstring& Path)
{
    if (Path.empty())
        return Path;
    // With no buffer the call returns the size needed including the closing null; the second call
    // returns the length without it. For "C:\a.nb" that is 8, then 7, and resize drops the spare
    // character.
    DWORD n = GetFullPathNameW(Path.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return Path;
    std::wstring r(n, L'\0');
    n = GetFullPathNameW(Path.c_str(), n, r.data(), nullptr);
    r.resize(n);
    return r;
}

// Splits after the last backslash or colon: "C:\Books\a.nb" gives "C:\Books\" and "C:a.nb" gives
// "C:". Without either the folder is empty. Callers pass the result of FullForm, where forward
// slashes have become backslashes.
std::wstring FolderPart(const std::wstring& Path)
{
    size_t at = Path.find_last_of(L"\\:");
    return at == std::wstring::npos ? std::wstring() : Path.substr(0, at + 1);
}

// The counterpart of FolderPart: "C:\Books\a.nb" gives "a.nb", and a path without a separator is
// returned whole.
std::wstring NamePart(const std::wstring& Path)
{
    size_t at = Path.find_last_of(L"\\:");
    return at == std::wstring::npos ? Path : Path.substr(at + 1);
}

// The program's string dialog (made by the main block).
bool AskWithProgramDialog(const std::wstring& Title, const std::wstring& Prompt, std::wstring& Text)
{
    // A missing dialog is raised as an error, so it is not mistaken for a cancelled one, which
    // gives false.
    if (!InputStringDlg)
        throw EOleSysError(L"The string dialog is not there", E_UNEXPECTED);
    return InputStringDlg->Execute(Title, Prompt, Text);
}

} // namespace

// A replaceable pointer: the two naming commands ask through it, so another function can stand in
// for the dialog. It takes the text by reference and returns true when the text is to be used.
TBasicFeaturesForm::TAskString TBasicFeaturesForm::AskString = AskWithProgramDialog;

// ---- Host helpers -----------------------------------------------------------------------------

namespace feature {

void Call(HRESULT Result) { OleCheckInfo(Result); }

// Reads a yes/no property named by a pointer to member. VARIANT_TRUE is -1, so the value is
// compared with VARIANT_FALSE and any other value counts as true.
bool Bool(INotebookHost* Host, HRESULT (STDMETHODCALLTYPE INotebookHost::*Get)(VARIANT_BOOL*))
{
    VARIANT_BOOL v = VARIANT_FALSE;
    Call((Host->*Get)(&v));
    return v != VARIANT_FALSE;
}

long Long(INotebookHost* Host, HRESULT (STDMETHODCALLTYPE INotebookHost::*Get)(long*))
{
    long v = 0;
    Call((Host->*Get)(&v));
    return v;
}

// Reads a text property or the answer of a host dialog. The returned BSTR belongs to the caller
// and is freed here after copying; a null BSTR becomes an empty string.
std::wstring Str(INotebookHost* Host, HRESULT (STDMETHODCALLTYPE INotebookHost::*Get)(BSTR*))
{
    BSTR b = nullptr;
    Call((Host->*Get)(&b));
    std::wstring s = b ? std::wstring(b, SysStringLen(b)) : std::wstring();
    SysFreeString(b);
    return s;
}

// Passes text to the host in a temporary BSTR. The result is checked only after the string is
// freed, so a raised error does not leak it.
void CallText(INotebookHost* Host, HRESULT (STDMETHODCALLTYPE INotebookHost::*Put)(BSTR), const std::wstring& Value)
{
    BSTR b = SysAllocStringLen(Value.data(), static_cast<UINT>(Value.size()));
    HRESULT hr = (Host->*Put)(b);
    SysFreeString(b);
    Call(hr);
}

// Returns a reference the caller must release, or null when there is no host, it lacks
// INotebookHost or an exception occurs. The IUnknown from GetHost is released before the query's
// result is looked at.
INotebookHost* HostOf(TVExtension* Extension)
{
    try {
        IUnknown* host = Extension->GetHost();
        if (!host)
            return nullptr;
        INotebookHost* nh = nullptr;
        HRESULT hr = host->QueryInterface(IID_INotebookHost, reinterpret_cast<void**>(&nh));
        host->Release();
        return SUCCEEDED(hr) ? nh : nullptr;
    } catch (...) {
        return nullptr;
    }
}

void ReleaseHost(INotebookHost*& Host)
{
    if (Host) {
        Host->Release();
        Host = nullptr;
    }
}

bool TakeHost(INotebookHost*& Host, TVExtension* Extension)
{
    // The old reference goes first, even if the new extension gives none; a failed take therefore
    // leaves Host null.
    ReleaseHost(Host);
    Host = HostOf(Extension);
    return Host != nullptr;
}

} // namespace feature

using namespace feature;

// ---- Form -------------------------------------------------------------------------------------

TBasicFeaturesForm::~TBasicFeaturesForm() { ReleaseHost(FNotebookHost); }

void TBasicFeaturesForm::InitializeForm()
{
    // The three menus are made first because BuildFeatureItems takes them as the places to put the
    // items.
    FMainMenu = VNew<TMainMenu>(this);
    FMainMenu->SetName(L"MainMenu");
    SetMenu(FMainMenu);
    FTOCPopUpMenu = VNew<TPopupMenu>(this);
    FTOCPopUpMenu->SetName(L"TOCPopUpMenu");
    FTabMenu = VNew<TPopupMenu>(this);
    FTabMenu->SetName(L"TabMenu");
    FTabMenu->SetAlignment(paRight);
    FItems = BuildFeatureItems<F>(this, {{L"", FMainMenu}, {L"TOCPopUpMenu", FTOCPopUpMenu}, {L"TabMenu", FTabMenu}},
                                  FormTable());
}

bool TBasicFeaturesForm::Connect(TVExtension* Extension)
{
    // The host comes first: the commands all work through it, so without it no menu is attached.
    if (!TakeHost(FNotebookHost, Extension))
        return false;
    if (!TSimpleExtensionForm::Connect(Extension))
        return false;
    Extension->AttachMenus(L"TOCPopUpMenu", FTOCPopUpMenu);
    // The form calls this menu TabMenu; it is attached under the name TabPopUpMenu.
    Extension->AttachMenus(L"TabPopUpMenu", FTabMenu);
    return true;
}

void TBasicFeaturesForm::FileMenuClick(TObject*) { Item(L"mi_FileSaveSection")->SetEnabled(true); }

void TBasicFeaturesForm::FileNewClick(TObject*) { CallText(FNotebookHost, &INotebookHost::FileOpen, L""); }

void TBasicFeaturesForm::FileMergeClick(TObject*)
{
    const std::wstring name = Str(FNotebookHost, &INotebookHost::OpenFileDialog);
    if (!name.empty())
        CallText(FNotebookHost, &INotebookHost::FileMerge, name);
}

void TBasicFeaturesForm::FileRevertClick(TObject*)
{
    // Any answer but Yes keeps the session's work.
    if (MessageDlg(SRevertQuestion, mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    const std::wstring path = Str(FNotebookHost, &INotebookHost::get_DocumentPath);
    CallText(FNotebookHost, &INotebookHost::RevertDocument, path);
}

namespace {

// Asks through the host for a save path; an empty result means none was chosen. Both inputs and
// the answer are freed before the check, since Call may raise.
std::wstring AskSaveName(INotebookHost* Host, const std::wstring& StartPath, const std::wstring& DefaultName)
{
    BSTR start = SysAllocStringLen(StartPath.data(), static_cast<UINT>(StartPath.size()));
    BSTR name = SysAllocStringLen(DefaultName.data(), static_cast<UINT>(DefaultName.size()));
    BSTR chosen = nullptr;
    HRESULT hr = Host->SaveFileDialog(start, name, &chosen);
    SysFreeString(start);
    SysFreeString(name);
    std::wstring r = chosen ? std::wstring(chosen, SysStringLen(chosen)) : std::wstring();
    SysFreeString(chosen);
    Call(hr);
    return r;
}

} // namespace

void TBasicFeaturesForm::FileSaveAsClick(TObject*)
{
    const std::wstring old = Str(FNotebookHost, &INotebookHost::get_DocumentPath);
    const std::wstring full = FullForm(old);
    // The folder comes from the full form, so a relative path still gives the dialog a complete
    // starting folder; the suggested name comes from the path as the host gave it.
    const std::wstring chosen = AskSaveName(FNotebookHost, FolderPart(full), NamePart(old));
    if (chosen.empty())
        return;
    if (!Bool(FNotebookHost, &INotebookHost::get_FileNamed))
        DeleteFileW(old.c_str()); // failure ignored
    CallText(FNotebookHost, &INotebookHost::DocumentSaveAs, chosen);
    // Reached only when the save did not raise, so a failed save does not mark the document as
    // named.
    Call(FNotebookHost->put_FileNamed(VARIANT_TRUE));
}

void TBasicFeaturesForm::FileSaveSectionClick(TObject*)
{
    const std::wstring path = Str(FNotebookHost, &INotebookHost::get_DocumentPath);
    const std::wstring chosen = AskSaveName(FNotebookHost, FolderPart(FullForm(path)), L"section");
    if (!chosen.empty())
        CallText(FNotebookHost, &INotebookHost::SectionSaveAs, chosen);
}

void TBasicFeaturesForm::EditMenuClick(TObject*)
{
    // All start as off, so each branch names just what it allows. Example: in the vmTOC view with
    // a selection and no title being edited, cut, copy, delete, insert and title go on, undo stays
    // off and paste follows the host.
    bool undo = false, cut = false, copy = false, paste = false, del = false, insert = false, title = false;
    if (Long(FNotebookHost, &INotebookHost::get_ViewMgr) == vmTOC) {
        if (Bool(FNotebookHost, &INotebookHost::get_TOCHasSelection)) {
            cut = copy = del = true;
            if (Bool(FNotebookHost, &INotebookHost::get_TOCIsEditing)) {
                undo = true;
                // While a title is edited the paste goes into text, so the clipboard must hold
                // text; otherwise the host's CanPaste decides.
                paste = IsClipboardFormatAvailable(CF_TEXT) != FALSE;
            } else {
                paste = Bool(FNotebookHost, &INotebookHost::get_CanPaste);
                insert = title = true;
            }
        } else {
            paste = Bool(FNotebookHost, &INotebookHost::get_CanPaste);
            insert = true;
        }
    } else if (Bool(FNotebookHost, &INotebookHost::get_TabViewSelected)) {
        // Outside the vmTOC view copy is the one edit command offered, and only with the tab view
        // selected.
        copy = Bool(FNotebookHost, &INotebookHost::get_EnableCopy);
    }
    Item(L"mi_EditUndo")->SetEnabled(undo);
    Item(L"mi_EditCut")->SetEnabled(cut);
    Item(L"mi_EditCopy")->SetEnabled(copy);
    Item(L"mi_EditPaste")->SetEnabled(paste);
    Item(L"mi_EditDelete")->SetEnabled(del);
    Item(L"mi_EditInsertNew")->SetEnabled(insert);
    Item(L"mi_editEditTitle")->SetEnabled(title);
}

void TBasicFeaturesForm::EditUndoClick(TObject*)
{
    // Undo reaches only the title editor; at other times the command does nothing.
    if (Bool(FNotebookHost, &INotebookHost::get_TOCIsEditing))
        Call(FNotebookHost->TOCEditUndo());
}

// The target depends on the view: read, help, browse and search copy their selection, while vmTOC
// copies from the title being edited or, with no edit open, through CopyToClipboard. With no view,
// or an unknown one, nothing happens.
void TBasicFeaturesForm::EditCopyClick(TObject*)
{
    switch (Long(FNotebookHost, &INotebookHost::get_ViewMgr)) {
    case vmRead:
    case vmHelp:
    case vmBrowse:
    case vmSearch:
        Call(FNotebookHost->CopySelection());
        break;
    case vmTOC:
        if (Bool(FNotebookHost, &INotebookHost::get_TOCIsEditing))
            Call(FNotebookHost->TOCEditCopy());
        else
            Call(FNotebookHost->CopyToClipboard());
        break;
    default:
        break;
    }
}

// As in Paste and Delete, an open title editor gets the command first; otherwise it goes to the
// notebook. Without this test, cutting while typing a title would act on the notebook instead of
// the text.
void TBasicFeaturesForm::EditCutClick(TObject*)
{
    if (Bool(FNotebookHost, &INotebookHost::get_TOCIsEditing))
        Call(FNotebookHost->TOCEditCut());
    else
        Call(FNotebookHost->CutToClipboard());
}

void TBasicFeaturesForm::EditPasteClick(TObject*)
{
    if (Bool(FNotebookHost, &INotebookHost::get_TOCIsEditing))
        Call(FNotebookHost->TOCEditPaste());
    else
        Call(FNotebookHost->Paste());
}

// The table also binds this command to the Delete key, which has to act on the title text while a
// title is being edited.
void TBasicFeaturesForm::EditDeleteClick(TObject*)
{
    if (Bool(FNotebookHost, &INotebookHost::get_TOCIsEditing))
        Call(FNotebookHost->TOCEditDelete());
    else
        Call(FNotebookHost->Delete());
}

void TBasicFeaturesForm::EditTitleClick(TObject*) { Call(FNotebookHost->TOCEditSelection()); }
void TBasicFeaturesForm::EditInsertNewClick(TObject*) { Call(FNotebookHost->NewSection()); }
void TBasicFeaturesForm::SectionNewClick(TObject*) { Call(FNotebookHost->NewSection()); }
void TBasicFeaturesForm::SectionAddCurrentClick(TObject*) { Call(FNotebookHost->NewSectionFromHere()); }
void TBasicFeaturesForm::SectionRemoveClick(TObject*) { Call(FNotebookHost->DeleteSection()); }

void TBasicFeaturesForm::SectionNameClick(TObject*)
{
    // The view is tested here because the tab pop-up calls this handler too, without the enabling
    // done in SectionMenuClick.
    if (Long(FNotebookHost, &INotebookHost::get_ViewMgr) != vmRead)
        return;
    std::wstring title = Str(FNotebookHost, &INotebookHost::get_CurrentSectionTitle);
    // The current title goes in by reference and comes back as the new one; a false result leaves
    // the host untouched.
    if (AskString(L"Enter Section Title", L"Enter Title For Section", title))
        CallText(FNotebookHost, &INotebookHost::put_CurrentSectionTitle, title);
}

void TBasicFeaturesForm::SectionMenuClick(TObject*)
{
    Item(L"mi_SectionNew")->SetEnabled(true);
    TMenuItem* add = Item(L"mi_SectionAddCurrent");
    TMenuItem* remove = Item(L"mi_SectionRemove");
    TMenuItem* name = Item(L"mi_SectionName");
    // Add follows the host's Valid in the read, help, browse and search views, Remove and Name
    // need the read view, and vmTOC allows none of the three. With no view, or an unknown one,
    // these items keep their earlier state.
    switch (Long(FNotebookHost, &INotebookHost::get_ViewMgr)) {
    case vmNone:
        SQAUnexpected(L"TBasicFeaturesForm", L"SectionMenuClick", L"", L"No view selected");
        break;
    case vmRead:
        add->SetEnabled(Bool(FNotebookHost, &INotebookHost::get_Valid));
        remove->SetEnabled(true);
        name->SetEnabled(true);
        break;
    case vmHelp:
    case vmBrowse:
    case vmSearch:
        add->SetEnabled(Bool(FNotebookHost, &INotebookHost::get_Valid));
        remove->SetEnabled(false);
        name->SetEnabled(false);
        break;
    case vmTOC:
        add->SetEnabled(false);
        remove->SetEnabled(false);
        name->SetEnabled(false);
        break;
    default:
        break;
    }
}

void TBasicFeaturesForm::PageMenuClick(TObject*)
{
    TMenuItem* clip = Item(L"mi_PageClipBookmark");
    TMenuItem* replace = Item(L"mi_PageUpdate");
    TMenuItem* remove = Item(L"mi_PageRemove");
    TMenuItem* name = Item(L"mi_PageName");
    INotebookHost* h = FNotebookHost;
    // The host is asked anew at each use, and the second question of an && only when the first is
    // true. Example in the read view: valid, not off the page and not empty gives Clip off, and
    // Replace, Remove and Name on.
    auto valid = [h] { return Bool(h, &INotebookHost::get_Valid); };
    auto offPage = [h] { return Bool(h, &INotebookHost::get_BrowseOffPage); };
    auto empty = [h] { return Bool(h, &INotebookHost::get_Empty); };
    switch (Long(h, &INotebookHost::get_ViewMgr)) {
    case vmNone:
        SQAUnexpected(L"TBasicFeaturesForm", L"PageMenuClick", L"", L"No view selected");
        break;
    case vmRead:
        clip->SetVisible(true);
        clip->SetEnabled(valid() && offPage());
        replace->SetEnabled(valid() && !empty());
        remove->SetEnabled(!empty() && !offPage());
        name->SetEnabled(!empty() && !offPage());
        break;
    case vmHelp:
    case vmTOC:
        clip->SetVisible(true);
        clip->SetEnabled(false);
        replace->SetEnabled(false);
        remove->SetEnabled(false);
        name->SetEnabled(false);
        break;
    // Clip and Replace follow the same rules as in the read view; Remove and Name are off whatever
    // the page.
    case vmBrowse:
    case vmSearch:
        clip->SetVisible(true);
        clip->SetEnabled(valid() && offPage());
        replace->SetEnabled(valid() && !empty());
        remove->SetEnabled(false);
        name->SetEnabled(false);
        break;
    default:
        break;
    }
}

void TBasicFeaturesForm::PageClipBookmarkClick(TObject*)
{
    // Read at the moment of the click, so the clip uses the mode the host has now.
    const long mode = Long(FNotebookHost, &INotebookHost::get_ClipMode);
    Call(FNotebookHost->ClipPage(13, mode));
}

void TBasicFeaturesForm::PageUpdateClick(TObject*) { Call(FNotebookHost->UpdatePage()); }
void TBasicFeaturesForm::PageRemoveClick(TObject*) { Call(FNotebookHost->RemovePage()); }

void TBasicFeaturesForm::PageNameClick(TObject*)
{
    std::wstring title = Str(FNotebookHost, &INotebookHost::get_CurrentPageTitle);
    if (AskString(L"Enter Page Title", L"Enter Title For Page", title)) {
        CallText(FNotebookHost, &INotebookHost::put_CurrentPageTitle, title);
        Call(FNotebookHost->UpdateStatus());
    }
}

// ---- Extension object -------------------------------------------------------------------------

void TBasicFeatures::Initialize()
{
    TSimpleExtensionSrvr::Initialize();
    SetForm(VNew<TBasicFeaturesForm>(nullptr));
}

ExtensionMenuAttachType TBasicFeatures::GetAttachType(TMenuItem* Item)
{
    // Menus with these names are attached as maParent, everything else as maReplace. A new top
    // menu in FormTable needs its name here to be treated like the others.
    static const wchar_t* const parents[] = {L"FileMenu", L"EditMenu", L"SectionMenu", L"PageMenu", L"HelpMenu"};
    for (const wchar_t* p : parents)
        if (Item->Name() == p)
            return maParent;
    return maReplace;
}

bool TBasicFeatures::GetInterface(const GUID& IID, void** Obj) const
{
    if (!Obj)
        return false;
    if (IsEqualGUID(IID, IID_IBasicFeatures))
        return AnswerPart(static_cast<IBasicFeatures*>(const_cast<TBasicFeatures*>(this)), Obj);
    return TSimpleExtensionSrvr::GetInterface(IID, Obj);
}

TComObjectFactory& BasicFeaturesFactory()
{
    // Made on the first call and shared by all later ones. ciInternal marks the class as not
    // creatable from outside the program.
    static TComObjectFactory f(CLSID_BasicFeatures, [] { return static_cast<TAutoObject*>(new TBasicFeatures()); },
                               ciInternal, L"TBasicFeaturesObject");
    return f;
}
