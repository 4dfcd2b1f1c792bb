// The program's settings dialog "Preferences": ten settings, each mirrored by a
// published property of the dialog that a property-to-settings conduit fills
// when the dialog is shown and copies back into the settings on OK.
#pragma once

#include "classlib/DialogForms.h"
#include "classlib/Dialogs.h"
#include "components/FolderBrowser.h"
#include "foundation/container.h"

#include <string>

class TPreferenceDialog : public TDialogForm {
    V_CLASS(TPreferenceDialog)
public:
    enum : int {
        idPages = 100, idDefaultDoc, idDocDirectory, idDataDirectory, idFontGroup, idFontMedium, idFontLarger,
        idFontLargest, idFontSmaller, idFontSmallest, idNWMGroup, idNWMAlwaysShow, idNWMPrompt, idNWMNever, idNWMEat,
        idCacheSizeLabel, idCacheSize, idCacheUpdateTimeLabel, idCacheUpdateTime, idUpdateTimeLabel, idUpdateTime,
        idAllFilesLocal, idPreserveFrames
    };

    TPreferenceDialog() = default;
    ~TPreferenceDialog() override;
    void Create(TComponent* AOwner) override;

    // The published properties (the settings they mirror are named alike).
    const std::wstring& DefaultDoc() const { return FDefaultDoc; }
    void SetDefaultDoc(const std::wstring& Value);
    bool AllFilesLocal() const { return FAllFilesLocal; }
    void SetAllFilesLocal(bool Value);
    const std::wstring& DataDirectory() const { return FDataDirectory; }
    void SetDataDirectory(const std::wstring& Value);
    const std::wstring& DocDirectory() const { return FDocDirectory; }
    void SetDocDirectory(const std::wstring& Value);
    int ScaleFactor() const { return FScaleFactor; }
    void SetScaleFactor(int Value);
    int CacheSize() const { return FCacheSize; }
    void SetCacheSize(int Value);
    int CacheUpdateTime() const { return FCacheUpdateTime; } // seconds
    void SetCacheUpdateTime(int Value);
    int UpdateTime() const { return FUpdateTime; } // seconds
    void SetUpdateTime(int Value);
    int NewWindowMode() const { return FNewWindowMode; }
    void SetNewWindowMode(int Value);
    bool FramePreserve() const { return FFramePreserve; }
    void SetFramePreserve(bool Value);

    // The folder and file choosers.
    TFolderBrowser* BrDocDirectory = nullptr;
    TFolderBrowser* brDataDirectory = nullptr;
    TOpenDialog* brDefaultDoc = nullptr;

    // Handlers.
    void FormCreate();
    void FormShow();
    void FormClose();
    void FormDestroy();
    void DefaultDocClick(const TDialogItem& Sender);
    void DocDirectoryClick(const TDialogItem& Sender);
    void DataDirectoryClick(const TDialogItem& Sender);
    void AllFIlesLocalClick(const TDialogItem& Sender);
    void FramePreserveClick(const TDialogItem& Sender);
    void FontRadioClick(const TDialogItem& Sender);
    void OnNewWindowClick(const TDialogItem& Sender);
    void EdCacheSizeChange(const TDialogItem& Sender);
    void EdCacheUpdateTimeChange(const TDialogItem& Sender);
    void EdUpdateTimeChange(const TDialogItem& Sender);

protected:
    const TDialogDecl& Declaration() const override;

private:
    // The radio button of a value among the buttons with ids From..To by their tags; 0 when none.
    int RadioOfTag(int From, int To, int Tag);
    void CheckRadio(int From, int To, int Tag);
    void SetPath(std::wstring& Field, int Id, const std::wstring& Value);
    void SetFlag(bool& Field, int Id, bool Value);
    // Shows Value in a spin edit; false when it has no window.
    bool SetSpin(int Id, int Value);
    int SpinValue(int Id);
    // A folder chosen with Browser (starting at Current); empty when cancelled.
    std::wstring ChooseFolder(TFolderBrowser* Browser, const std::wstring& Current);

    std::wstring FDefaultDoc;
    bool FAllFilesLocal = false;
    std::wstring FDataDirectory;
    std::wstring FDocDirectory;
    int FScaleFactor = -1; // no value yet: the first one shown checks its button
    int FCacheSize = 0;
    int FCacheUpdateTime = 0;
    int FUpdateTime = 0;
    int FNewWindowMode = 0;
    bool FFramePreserve = false;
    TPropToAssoc* FMapping = nullptr;
};

// The program's one instance (made by the program block), or null.
extern TPreferenceDialog* PreferenceDialog;
