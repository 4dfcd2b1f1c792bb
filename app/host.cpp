/*
 * Answers automation clients by passing their calls to the main window. The interface methods
 * share one path: SafeCall runs a lambda and supplies the HRESULT, MainWindow finds the form,
 * ModeView or TOC checks for the view that some calls need, and the window or view does the work.
 * Bad arguments and absent views are thrown as errors, so these checks have to stay inside the
 * lambda and ahead of the work. Strings come in through BstrText and go out through ReturnBstr.
 * The factory at the end makes the host objects for COM.
 */
#include "app/host.h"
#include "app/BasicFeatures.h"
#include "app/FullsetFeatures.h"
#include "app/Main.h"
#include "engine/SectionView.h"
#include "engine/WebCache.h"
#include "foundation/SQATrace.h"
#include "foundation/controls/VTabControl.h"
#include "foundation/controls/VTreeView.h"

V_CLASS_IMPL(TNotebookHost, TExtensionHost)

namespace {

// Guards a client's result pointer: OleCheck throws for the failing E_POINTER, so *Out(Value) does
// not write through null. In an assignment C++17 works out the right side first, so the window is
// asked before the pointer is checked.
template <class T> T* Out(T* Value)
{
    if (!Value)
        OleCheck(E_POINTER);
    return Value;
}

// VARIANT_TRUE is -1 rather than 1, so a plain cast from bool would give clients the wrong value
// for true.
VARIANT_BOOL VB(bool Value) { return Value ? VARIANT_TRUE : VARIANT_FALSE; }

[[noreturn]] void Refuse(const std::wstring& Text) { throw EOleSysError(Text, E_INVALIDARG); }

// The window's table of contents (an automation error while it has none).
TVTableOfContents* TOC(TMainForm* Window)
{
    if (!Window->TOCView)
        throw EOleSysError(L"No table of contents", E_UNEXPECTED);
    return Window->TOCView;
}

} // namespace

// The cast gives null both for an absent form and for a form of another class; both end in the
// same error, so callers use the result without a test of their own.
TMainForm* TNotebookHost::MainWindow() const
{
    auto* f = dynamic_cast<TMainForm*>(FForm);
    if (!f)
        throw EOleSysError(L"The notebook host has no main window", E_UNEXPECTED);
    return f;
}

// Many callers drop the result and want only the throw: without a page view the call ends with
// E_FAIL before the window's own method runs.
TSectionView* TNotebookHost::ModeView() const
{
    TSectionView* v = MainWindow()->GetCurrentView();
    if (!v)
        throw EOleSysError(L"No page view in this mode", E_FAIL);
    return v;
}

void TNotebookHost::RegisterLocalExtensions()
{
    struct TLocal {
        TVAutoObject* (*Make)();
        const wchar_t* Failure;
    };
    const TLocal locals[] = {
        {[]() -> TVAutoObject* { return VAutoNew<TBasicFeatures>(); },
         L"Unable to register local extension BasicFeatures"},
        {[]() -> TVAutoObject* { return VAutoNew<TFullsetFeatures>(); },
         L"Unable to register local extension FullsetFeatures"},
    };
    // Each extension has its own try, so one that fails is logged and the next is still made.
    for (const TLocal& l : locals) {
        // Null until Make succeeds, so a failed creation skips the Release, while a failure in
        // RegisterObject or ConnectExtension still gives up the creator's reference.
        TVAutoObject* e = nullptr;
        try {
            e = l.Make();
            RegisterObject(e);
            ConnectExtension(e->Unknown());
        } catch (...) {
            SQALogError(l.Failure);
        }
        if (e)
            e->Release(); // the creator's reference: the host's registered one keeps it
    }
}

bool TNotebookHost::GetInterface(const GUID& IID, void** Obj) const
{
    if (!Obj)
        return false;
    auto* self = const_cast<TNotebookHost*>(this);
    // IDispatch is taken here, before the base class sees it, and gets the INotebookHost part. The
    // static_casts matter because each interface can have its own address inside the object.
    if (IsEqualGUID(IID, IID_INotebookHost) || IsEqualGUID(IID, IID_IDispatch))
        return AnswerPart(static_cast<INotebookHost*>(self), Obj);
    if (IsEqualGUID(IID, IID_ICache))
        return AnswerPart(static_cast<ICache*>(self), Obj);
    return TExtensionHost::GetInterface(IID, Obj);
}

// ---- INotebookHost --------------------------------------------------------------------------------

HRESULT TNotebookHost::ClipPage(long subType, long clipType)
{
    return SafeCall([&] {
        TMainForm* m = MainWindow();
        // Both ends of the range are allowed. The check comes before ModeView, so a bad subType
        // gives E_INVALIDARG even when there is no page view.
        if (subType < cUTNone || subType > cUTFresh)
            Refuse(L"Update type out of range");
        ModeView();
        m->ClipPage(static_cast<int>(subType), static_cast<int>(clipType));
    });
}

HRESULT TNotebookHost::get_ClipMode(long* Value)
{
    return SafeCall([&] { *Out(Value) = static_cast<long>(MainWindow()->GetClipMode()); });
}

HRESULT TNotebookHost::RestorePage()
{
    return SafeCall([&] {
        ModeView();
        MainWindow()->RestorePage();
    });
}

HRESULT TNotebookHost::get_BrowseOffPage(VARIANT_BOOL* Value)
{
    return SafeCall([&] {
        ModeView();
        *Out(Value) = VB(MainWindow()->GetBrowseOffPage());
    });
}

HRESULT TNotebookHost::get_NotStatic(VARIANT_BOOL* Value)
{
    return SafeCall([&] {
        ModeView();
        *Out(Value) = VB(MainWindow()->GetNotStatic());
    });
}

HRESULT TNotebookHost::get_CanRestore(VARIANT_BOOL* Value)
{
    return SafeCall([&] {
        ModeView();
        *Out(Value) = VB(MainWindow()->GetCanRestore());
    });
}

HRESULT TNotebookHost::get_ViewMgr(long* Value)
{
    return SafeCall([&] { *Out(Value) = static_cast<long>(MainWindow()->GetViewMgr()); });
}

HRESULT TNotebookHost::put_ViewMgr(long Value)
{
    return SafeCall([&] {
        TMainForm* m = MainWindow();
        // Higher bits are dropped before the range check: 0x0102 is taken as mode 2, and -1
        // becomes 255.
        const long mode = Value & 0xFF; // the mode is the value's low byte
        if (mode < cVMNone || mode > cVMSearch)
            Refuse(L"View mode out of range");
        m->SetViewMgr(static_cast<ViewMgrType>(mode));
    });
}

HRESULT TNotebookHost::get_Empty(VARIANT_BOOL* Value)
{
    return SafeCall([&] {
        ModeView();
        *Out(Value) = VB(MainWindow()->GetEmpty());
    });
}

HRESULT TNotebookHost::get_Valid(VARIANT_BOOL* Value)
{
    return SafeCall([&] {
        ModeView();
        *Out(Value) = VB(MainWindow()->GetValid());
    });
}

HRESULT TNotebookHost::FileOpen(BSTR filepath)
{
    return SafeCall([&] { MainWindow()->FileOpen(BstrText(filepath)); });
}

HRESULT TNotebookHost::OpenFileDialog(BSTR* Value)
{
    return SafeCall([&] {
        TMainForm* m = MainWindow();
        // Checked before the dialog opens, so a null pointer does not cost the user a choice that
        // could not be returned. A cancelled dialog leaves chosen empty, which is returned without
        // an error.
        Out(Value);
        std::wstring chosen;
        if (m->OpenFileDlg->Execute())
            chosen = m->OpenFileDlg->FileName;
        ReturnBstr(Value, chosen);
    });
}

HRESULT TNotebookHost::FileMerge(BSTR filename)
{
    return SafeCall([&] { MainWindow()->FileMerge(BstrText(filename)); });
}

HRESULT TNotebookHost::get_DocumentPath(BSTR* Value)
{
    return SafeCall([&] { ReturnBstr(Value, MainWindow()->DocumentPath()); });
}

HRESULT TNotebookHost::put_DocumentPath(BSTR Value)
{
    // Sets the path field alone; this call opens and saves no file.
    return SafeCall([&] { MainWindow()->FDocumentPath = BstrText(Value); });
}

HRESULT TNotebookHost::RevertDocument(BSTR filepath)
{
    return SafeCall([&] { MainWindow()->RevertDocument(BstrText(filepath)); });
}

HRESULT TNotebookHost::get_FileNamed(VARIANT_BOOL* Value)
{
    return SafeCall([&] { *Out(Value) = VB(MainWindow()->Named()); });
}

HRESULT TNotebookHost::put_FileNamed(VARIANT_BOOL Value)
{
    // A nonzero value counts as true, so a client that sends 1 instead of VARIANT_TRUE is
    // understood.
    return SafeCall([&] { MainWindow()->FNamed = Value != 0; });
}

HRESULT TNotebookHost::DocumentSaveAs(BSTR filepath)
{
    return SafeCall([&] { MainWindow()->DocumentSaveAs(BstrText(filepath)); });
}

HRESULT TNotebookHost::SaveFileDialog(BSTR startPath, BSTR defaultName, BSTR* Value)
{
    return SafeCall([&] {
        TMainForm* m = MainWindow();
        Out(Value);
        // The dialog object belongs to the window and outlives the call, so the folder set here
        // stays on it afterwards.
        m->SaveFileDlg->InitialDir = BstrText(startPath);
        m->SaveFileDlg->FileName = BstrText(defaultName);
        std::wstring chosen;
        if (m->SaveFileDlg->Execute())
            chosen = m->SaveFileDlg->FileName;
        ReturnBstr(Value, chosen);
    });
}

HRESULT TNotebookHost::SectionSaveAs(BSTR filepath)
{
    return SafeCall([&] { MainWindow()->SectionSaveAs(BstrText(filepath)); });
}

HRESULT TNotebookHost::get_RelativePaths(VARIANT_BOOL* Value)
{
    return SafeCall([&] { *Out(Value) = VB(MainWindow()->RelativePaths()); });
}

HRESULT TNotebookHost::put_RelativePaths(VARIANT_BOOL Value)
{
    return SafeCall([&] { MainWindow()->SetRelativePaths(Value != 0); });
}

HRESULT TNotebookHost::get_TOCHasSelection(VARIANT_BOOL* Value)
{
    return SafeCall([&] { *Out(Value) = VB(MainWindow()->TOCHasSelection()); });
}

HRESULT TNotebookHost::get_TOCIsEditing(VARIANT_BOOL* Value)
{
    return SafeCall([&] { *Out(Value) = VB(MainWindow()->TOCIsEditing()); });
}

HRESULT TNotebookHost::get_CanPaste(VARIANT_BOOL* Value)
{
    return SafeCall([&] { *Out(Value) = VB(MainWindow()->GetCanPaste()); });
}

HRESULT TNotebookHost::get_TabViewSelected(VARIANT_BOOL* Value)
{
    // A negative index answers true; the first tab, index 0, answers false.
    return SafeCall([&] { *Out(Value) = VB(MainWindow()->ViewerTabControl->TabIndex() < 0); });
}

HRESULT TNotebookHost::get_EnableCopy(VARIANT_BOOL* Value)
{
    return SafeCall([&] {
        // ModeView is not used here: without a page view the answer is false, not an error, so a
        // client can ask in any mode.
        TSectionView* v = MainWindow()->GetCurrentView();
        *Out(Value) = VB(v && v->CanCopy());
    });
}

HRESULT TNotebookHost::TOCEditUndo()
{
    // The TOCEdit methods go to the contents view itself and fail with E_UNEXPECTED while there is
    // none.
    return SafeCall([&] { TOC(MainWindow())->EditUndo(); });
}

HRESULT TNotebookHost::TOCEditCopy()
{
    return SafeCall([&] { TOC(MainWindow())->EditCopy(); });
}

HRESULT TNotebookHost::CopyToClipboard()
{
    return SafeCall([&] { MainWindow()->CopyToClipboard(); });
}

HRESULT TNotebookHost::CopySelection()
{
    // Copying the browser's selection never fails towards the caller; with no view it does nothing.
    return SafeCall([&] {
        TMainForm* m = MainWindow();
        if (m->GetCurrentView())
            m->CopySelection();
    });
}

HRESULT TNotebookHost::CutToClipboard()
{
    return SafeCall([&] { MainWindow()->CutToClipboard(); });
}

HRESULT TNotebookHost::TOCEditCut()
{
    return SafeCall([&] { TOC(MainWindow())->EditCut(); });
}

HRESULT TNotebookHost::Paste()
{
    return SafeCall([&] { MainWindow()->Paste(); });
}

HRESULT TNotebookHost::TOCEditPaste()
{
    return SafeCall([&] { TOC(MainWindow())->EditPaste(); });
}

HRESULT TNotebookHost::TOCEditDelete()
{
    return SafeCall([&] { TOC(MainWindow())->EditDelete(); });
}

HRESULT TNotebookHost::Delete()
{
    // Goes through the window, whereas TOCEditDelete calls the contents view itself.
    return SafeCall([&] { MainWindow()->DeleteTOCSelection(); });
}

HRESULT TNotebookHost::TOCEditSelection()
{
    return SafeCall([&] { TOC(MainWindow())->EditSelection(); });
}

HRESULT TNotebookHost::NewSection()
{
    return SafeCall([&] { MainWindow()->NewSection(); });
}

HRESULT TNotebookHost::NewSectionFromHere()
{
    return SafeCall([&] { MainWindow()->NewSectionFromHere(); });
}

HRESULT TNotebookHost::DeleteSection()
{
    return SafeCall([&] { MainWindow()->DeleteSection(); });
}

HRESULT TNotebookHost::get_CurrentSectionTitle(BSTR* Value)
{
    return SafeCall([&] { ReturnBstr(Value, MainWindow()->GetCurrentSectionTitle()); });
}

HRESULT TNotebookHost::put_CurrentSectionTitle(BSTR Value)
{
    return SafeCall([&] { MainWindow()->SetCurrentSectionTitle(BstrText(Value)); });
}

HRESULT TNotebookHost::UpdatePage()
{
    return SafeCall([&] {
        // The page calls need a page view and check for it first; the section calls above go
        // straight to the window.
        ModeView();
        MainWindow()->UpdatePage();
    });
}

HRESULT TNotebookHost::RemovePage()
{
    return SafeCall([&] {
        ModeView();
        MainWindow()->RemovePage();
    });
}

HRESULT TNotebookHost::get_CurrentPageTitle(BSTR* Value)
{
    return SafeCall([&] {
        ModeView();
        ReturnBstr(Value, MainWindow()->GetCurrentPageTitle());
    });
}

HRESULT TNotebookHost::put_CurrentPageTitle(BSTR Value)
{
    return SafeCall([&] {
        ModeView();
        MainWindow()->SetCurrentPageTitle(BstrText(Value));
    });
}

HRESULT TNotebookHost::UpdateStatus()
{
    return SafeCall([&] { MainWindow()->UpdateStatus(); });
}

// ---- ICache ---------------------------------------------------------------------------------------

HRESULT TNotebookHost::get_Size(long* Value)
{
    // The ICache methods reach the cache through the main window too, so they fail when the host
    // has no main form.
    return SafeCall([&] { *Out(Value) = MainWindow()->GetCacheSize(); });
}

HRESULT TNotebookHost::Log()
{
    return SafeCall([&] { MainWindow()->LogCache(); });
}

HRESULT TNotebookHost::Flush(enumCachePriority level)
{
    return SafeCall([&] { MainWindow()->FlushCache(static_cast<int>(level)); });
}

HRESULT TNotebookHost::get_Capacity(long* Value)
{
    return SafeCall([&] { *Out(Value) = MainWindow()->GetCacheCapacity(); });
}

HRESULT TNotebookHost::put_Capacity(long Value)
{
    return SafeCall([&] {
        TMainForm* m = MainWindow();
        // The check stands before the setter, so a refused value, 0 for instance, leaves the old
        // capacity in place.
        if (Value <= 0)
            Refuse(L"A cache capacity must be 1 or more");
        m->SetCacheCapacity(static_cast<int>(Value));
    });
}

TComObjectFactory& NotebookHostFactory()
{
    // Made at the first call and shared by later ones, so the factory pointer that
    // StartProgramServer gives to COM stays valid until the program's statics are destroyed;
    // StopProgramServer has to revoke it before then. ciSingleInstance goes with REGCLS_SINGLEUSE
    // there, so the two should change together.
    static TComObjectFactory f(CLSID_NotebookHost, [] { return static_cast<TAutoObject*>(new TNotebookHost()); },
                               ciSingleInstance, L"NotebookHost");
    return f;
}
