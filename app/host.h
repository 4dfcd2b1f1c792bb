// The notebook host: the extension host of the main window with two additions.
// It makes the two built-in extensions itself, and it answers INotebookHost and
// ICache, each member forwarding to one operation of the main window or of its
// table-of-contents tree. A host made through the class factory by an outside
// client has no main window and fails every member.
#pragma once

#include "Tomekeep.h"
#include "extensions/ExtensionHost.h"

class TMainForm;
class TSectionView;

class TNotebookHost : public TExtensionHost,
                      public TAutoIntf<INotebookHost, TNotebookHost>,
                      public TAutoIntf<ICache, TNotebookHost> {
    V_CLASS(TNotebookHost)
public:
    // BasicFeatures, then FullsetFeatures: each created, registered and
    // connected; a failure is logged and loading goes on.
    void RegisterLocalExtensions() override;
    bool GetInterface(const GUID& IID, void** Obj) const override;

    // The main window (raises an automation error when the form is not one).
    TMainForm* MainWindow() const;

    // INotebookHost
    HRESULT STDMETHODCALLTYPE ClipPage(long subType, long clipType) override;
    HRESULT STDMETHODCALLTYPE get_ClipMode(long* Value) override;
    HRESULT STDMETHODCALLTYPE RestorePage() override;
    HRESULT STDMETHODCALLTYPE get_BrowseOffPage(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE get_NotStatic(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE get_CanRestore(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE get_ViewMgr(long* Value) override;
    HRESULT STDMETHODCALLTYPE put_ViewMgr(long Value) override;
    HRESULT STDMETHODCALLTYPE get_Empty(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE get_Valid(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE FileOpen(BSTR filepath) override;
    HRESULT STDMETHODCALLTYPE OpenFileDialog(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE FileMerge(BSTR filename) override;
    HRESULT STDMETHODCALLTYPE get_DocumentPath(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE put_DocumentPath(BSTR Value) override;
    HRESULT STDMETHODCALLTYPE RevertDocument(BSTR filepath) override;
    HRESULT STDMETHODCALLTYPE get_FileNamed(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_FileNamed(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE DocumentSaveAs(BSTR filepath) override;
    HRESULT STDMETHODCALLTYPE SaveFileDialog(BSTR startPath, BSTR defaultName, BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE SectionSaveAs(BSTR filepath) override;
    HRESULT STDMETHODCALLTYPE get_RelativePaths(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_RelativePaths(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_TOCHasSelection(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE get_TOCIsEditing(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE get_CanPaste(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE get_TabViewSelected(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE get_EnableCopy(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE TOCEditUndo() override;
    HRESULT STDMETHODCALLTYPE TOCEditCopy() override;
    HRESULT STDMETHODCALLTYPE CopyToClipboard() override;
    HRESULT STDMETHODCALLTYPE CopySelection() override;
    HRESULT STDMETHODCALLTYPE CutToClipboard() override;
    HRESULT STDMETHODCALLTYPE TOCEditCut() override;
    HRESULT STDMETHODCALLTYPE Paste() override;
    HRESULT STDMETHODCALLTYPE TOCEditPaste() override;
    HRESULT STDMETHODCALLTYPE TOCEditDelete() override;
    HRESULT STDMETHODCALLTYPE Delete() override;
    HRESULT STDMETHODCALLTYPE TOCEditSelection() override;
    HRESULT STDMETHODCALLTYPE NewSection() override;
    HRESULT STDMETHODCALLTYPE NewSectionFromHere() override;
    HRESULT STDMETHODCALLTYPE DeleteSection() override;
    HRESULT STDMETHODCALLTYPE get_CurrentSectionTitle(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE put_CurrentSectionTitle(BSTR Value) override;
    HRESULT STDMETHODCALLTYPE UpdatePage() override;
    HRESULT STDMETHODCALLTYPE RemovePage() override;
    HRESULT STDMETHODCALLTYPE get_CurrentPageTitle(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE put_CurrentPageTitle(BSTR Value) override;
    HRESULT STDMETHODCALLTYPE UpdateStatus() override;

    // ICache (its Log beside ISQA's)
    using TExtensionHost::Log;
    HRESULT STDMETHODCALLTYPE get_Size(long* Value) override;
    HRESULT STDMETHODCALLTYPE Log() override;
    HRESULT STDMETHODCALLTYPE Flush(enumCachePriority level) override;
    HRESULT STDMETHODCALLTYPE get_Capacity(long* Value) override;
    HRESULT STDMETHODCALLTYPE put_Capacity(long Value) override;

private:
    // The view of the mode; raises an automation error when the mode has none.
    TSectionView* ModeView() const;
};

// The class factory of NotebookHost (single instance; registered by the
// program's COM server start).
TComObjectFactory& NotebookHostFactory();
