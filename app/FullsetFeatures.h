// The built-in extension FullsetFeatures: the Page menu's "Store" and
// "Restore" and the hook on the host's File > "&Settings" item. Made like
// BasicFeatures and connected right after it.
#pragma once

#include "Tomekeep.h"
#include "classlib/Menus.h"
#include "extensions/SimpleExtensionSrvr.h"

#include <map>
#include <string>

class TFullsetFeaturesForm : public TSimpleExtensionForm {
    V_CLASS(TFullsetFeaturesForm)
public:
    ~TFullsetFeaturesForm() override;
    void InitializeForm() override;
    bool Connect(TVExtension* Extension) override;
    // maParent for the six parent names (letter case counts), else maReplace.
    ExtensionMenuAttachType GetAttachType(TMenuItem* Item) override;

    void PageMenuClick(TObject* Sender);
    void PageClipClick(TObject* Sender);
    void PageRestoreClick(TObject* Sender);

    INotebookHost* NotebookHost() const { return FNotebookHost; }
    TMainMenu* FormMenu() const { return FMenu; }
    TMenuItem* Item(const std::wstring& Name) const { return FItems.at(Name); }

private:
    INotebookHost* FNotebookHost = nullptr;
    TMainMenu* FMenu = nullptr;
    std::map<std::wstring, TMenuItem*> FItems;
};

class TFullsetFeatures : public TSimpleExtensionSrvr, public TAutoIntf<IFullsetFeatures, TFullsetFeatures> {
    V_CLASS(TFullsetFeatures)
public:
    void Initialize() override;
    bool GetInterface(const GUID& IID, void** Obj) const override;
    TFullsetFeaturesForm* Form() const { return static_cast<TFullsetFeaturesForm*>(FForm); }
};

TComObjectFactory& FullsetFeaturesFactory();

extern const wchar_t* const SRestoreFailed;
