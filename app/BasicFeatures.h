// The built-in extension BasicFeatures: the program's File, Edit, Section and
// Page commands and the items of the table-of-contents and tab pop-up menus.
// Its hidden form carries the menus; every handler only reads state from and
// calls members of the host's INotebookHost.
#pragma once

#include "Tomekeep.h"
#include "classlib/Menus.h"
#include "extensions/SimpleExtensionSrvr.h"

#include <map>
#include <string>

class TBasicFeaturesForm : public TSimpleExtensionForm {
    V_CLASS(TBasicFeaturesForm)
public:
    ~TBasicFeaturesForm() override;
    void InitializeForm() override;
    bool Connect(TVExtension* Extension) override;

    // The string dialog the title commands use: Execute(title, prompt, text).
    // The program's own by default; tests replace it.
    using TAskString = std::function<bool(const std::wstring&, const std::wstring&, std::wstring&)>;
    static TAskString AskString;

    // Handlers (bound by name in the form's table).
    void FileMenuClick(TObject* Sender);
    void FileNewClick(TObject* Sender);
    void FileMergeClick(TObject* Sender);
    void FileRevertClick(TObject* Sender);
    void FileSaveAsClick(TObject* Sender);
    void FileSaveSectionClick(TObject* Sender);
    void EditMenuClick(TObject* Sender);
    void EditUndoClick(TObject* Sender);
    void EditCutClick(TObject* Sender);
    void EditCopyClick(TObject* Sender);
    void EditPasteClick(TObject* Sender);
    void EditDeleteClick(TObject* Sender);
    void EditInsertNewClick(TObject* Sender);
    void EditTitleClick(TObject* Sender);
    void SectionMenuClick(TObject* Sender);
    void SectionNewClick(TObject* Sender);
    void SectionAddCurrentClick(TObject* Sender);
    void SectionRemoveClick(TObject* Sender);
    void SectionNameClick(TObject* Sender);
    void PageMenuClick(TObject* Sender);
    void PageClipBookmarkClick(TObject* Sender);
    void PageUpdateClick(TObject* Sender);
    void PageRemoveClick(TObject* Sender);
    void PageNameClick(TObject* Sender);

    INotebookHost* NotebookHost() const { return FNotebookHost; }
    TMainMenu* MainMenu() const { return FMainMenu; }
    TPopupMenu* TOCPopUpMenu() const { return FTOCPopUpMenu; }
    TPopupMenu* TabMenu() const { return FTabMenu; }
    TMenuItem* Item(const std::wstring& Name) const { return FItems.at(Name); }

private:
    INotebookHost* FNotebookHost = nullptr;
    TMainMenu* FMainMenu = nullptr;
    TPopupMenu* FTOCPopUpMenu = nullptr;
    TPopupMenu* FTabMenu = nullptr;
    std::map<std::wstring, TMenuItem*> FItems;
};

class TBasicFeatures : public TSimpleExtensionSrvr, public TAutoIntf<IBasicFeatures, TBasicFeatures> {
    V_CLASS(TBasicFeatures)
public:
    void Initialize() override;
    // maParent for the five top-level menu names (letter case counts), else maReplace.
    ExtensionMenuAttachType GetAttachType(TMenuItem* Item) override;
    bool GetInterface(const GUID& IID, void** Obj) const override;
    TBasicFeaturesForm* Form() const { return static_cast<TBasicFeaturesForm*>(FForm); }
};

// The extension's class factory: internal instancing, never registered.
TComObjectFactory& BasicFeaturesFactory();

// The text of the revert question and its answer dialog.
extern const wchar_t* const SRevertQuestion;

// Helpers shared by the built-in extensions: host members as plain values,
// a failing result raised as the class library's OLE error.
namespace feature {
bool Bool(INotebookHost* Host, HRESULT (STDMETHODCALLTYPE INotebookHost::*Get)(VARIANT_BOOL*));
long Long(INotebookHost* Host, HRESULT (STDMETHODCALLTYPE INotebookHost::*Get)(long*));
std::wstring Str(INotebookHost* Host, HRESULT (STDMETHODCALLTYPE INotebookHost::*Get)(BSTR*));
void Call(HRESULT Result);
void CallText(INotebookHost* Host, HRESULT (STDMETHODCALLTYPE INotebookHost::*Put)(BSTR), const std::wstring& Value);
// The host's INotebookHost through the extension's sink (null on any failure).
INotebookHost* HostOf(TVExtension* Extension);
// Releases the interface Host holds (if any) and clears it.
void ReleaseHost(INotebookHost*& Host);
// Host := the extension's INotebookHost, the one held before released; false without one.
bool TakeHost(INotebookHost*& Host, TVExtension* Extension);
} // namespace feature
