/*
 * Shows ten program settings on four tab pages and writes them back when the user confirms. A
 * conduit links the dialog's published properties to keys of AppPreferences: showing the dialog
 * runs it forward through the setters, which store a value and update its control, and closing
 * with OK runs it back through the getters. Control handlers keep the private fields current in
 * between, so the fields, not the controls, are what gets saved. Create makes the window before
 * FormCreate builds the conduit, and the radio groups rely on consecutive control ids and on tags
 * that hold the setting's value.
 */
#include "app/preferenceDlg.h"

#include "classlib/PropInfo.h"
#include "components/SpinEdit.h"
#include "foundation/Globals.h"

#include <commctrl.h>

TPreferenceDialog* PreferenceDialog = nullptr;

V_CLASS_IMPL(TPreferenceDialog, TDialogForm)

using T = TPreferenceDialog;

namespace {

// The full form of a file name (the name itself when the system cannot make one).
std::wstring FullPathName(const std::wstring& Name)
{
    // With no buffer the call returns the size needed including the final null, while the second
    // call returns the length without it. For C:\a.tmk that gives n = 9 and m = 8, and resize
    // drops the spare character.
    DWORD n = GetFullPathNameW(Name.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return Name;
    std::wstring r(n, L'\0');
    DWORD m = GetFullPathNameW(Name.c_str(), n, r.data(), nullptr);
    // A result of n or more means that the buffer no longer sufficed, for instance because the
    // current directory changed between the two calls; the name is then used as given.
    if (m == 0 || m >= n)
        return Name;
    r.resize(m);
    return r;
}

} // namespace

// Publishes the settings by name, so that the conduit can read and write them through these
// getters and setters. The names must match the strings that FormCreate passes to Map.
static TPublishedProperties PreferenceDialogProps(
    T::StaticClass(),
    {PropAccessors(L"DefaultDoc", &TypeInfoString, &T::DefaultDoc, &T::SetDefaultDoc),
     PropAccessors(L"AllFilesLocal", &TypeInfoBoolean, &T::AllFilesLocal, &T::SetAllFilesLocal),
     PropAccessors(L"DataDirectory", &TypeInfoString, &T::DataDirectory, &T::SetDataDirectory),
     PropAccessors(L"DocDirectory", &TypeInfoString, &T::DocDirectory, &T::SetDocDirectory),
     PropAccessors(L"ScaleFactor", &TypeInfoInteger, &T::ScaleFactor, &T::SetScaleFactor),
     PropAccessors(L"CacheSize", &TypeInfoInteger, &T::CacheSize, &T::SetCacheSize),
     PropAccessors(L"CacheUpdateTime", &TypeInfoInteger, &T::CacheUpdateTime, &T::SetCacheUpdateTime),
     PropAccessors(L"UpdateTime", &TypeInfoInteger, &T::UpdateTime, &T::SetUpdateTime),
     PropAccessors(L"NewWindowMode", &TypeInfoInteger, &T::NewWindowMode, &T::SetNewWindowMode),
     PropAccessors(L"FramePreserve", &TypeInfoBoolean, &T::FramePreserve, &T::SetFramePreserve)});

// The layout is built on the first call and shared by every later one. Handlers are stored as
// member functions rather than bound to one dialog, so the static table holds nothing of a
// particular instance.
const TDialogDecl& TPreferenceDialog::Declaration() const
{
    const DWORD radio = BS_AUTORADIOBUTTON;
    const DWORD group = BS_GROUPBOX;
    const DWORD explorer = BS_PUSHBUTTON | BS_LEFT | BS_VCENTER;
    // The two numbers after the modal result are the control's tag and its tab page, counted from
    // 0 in the order of the page control's captions. So rbFontLarger, with 3 and 1, stands for
    // scale factor 3 on the Fonts page. WS_GROUP on the first button of each radio set starts a
    // new group, which keeps the two sets from unchecking each other.
    static const TDialogDecl form{
        L"Preferences", 469, 229, DlgFormHandler(&T::FormShow), DlgFormHandler(&T::FormClose),
        {
            {L"PageControl", WC_TABCONTROLW, idPages, L"Folders|Fonts|Browser|Advanced", 6, 6, 457, 180},
            // Folders
            {L"bttnDefaultDoc", WC_BUTTONW, idDefaultDoc, L"", 20, 40, 428, 41, explorer, mrNone, 0, 0,
             L"Default Notebook Document", DlgHandler(&T::DefaultDocClick)},
            {L"bttnDocDirectory", WC_BUTTONW, idDocDirectory, L"", 20, 87, 428, 41, explorer, mrNone, 0, 0,
             L"Notebook Document Folder", DlgHandler(&T::DocDirectoryClick)},
            {L"bttnDataDirectory", WC_BUTTONW, idDataDirectory, L"", 20, 134, 428, 41, explorer, mrNone, 0, 0,
             L"Stored Pages Folder", DlgHandler(&T::DataDirectoryClick)},
            // Fonts
            {L"grpFontSize", WC_BUTTONW, idFontGroup, L"Default Page Font Size", 20, 40, 200, 136, group, mrNone, 0, 1},
            {L"rbFontMedium", WC_BUTTONW, idFontMedium, L"Medium", 36, 62, 160, 20, radio | WS_GROUP, mrNone, 2, 1,
             nullptr, DlgHandler(&T::FontRadioClick)},
            {L"rbFontLarger", WC_BUTTONW, idFontLarger, L"Larger", 36, 84, 160, 20, radio, mrNone, 3, 1, nullptr,
             DlgHandler(&T::FontRadioClick)},
            {L"rbFontLargest", WC_BUTTONW, idFontLargest, L"Largest", 36, 106, 160, 20, radio, mrNone, 4, 1, nullptr,
             DlgHandler(&T::FontRadioClick)},
            {L"rbFontSmaller", WC_BUTTONW, idFontSmaller, L"Smaller", 36, 128, 160, 20, radio, mrNone, 1, 1, nullptr,
             DlgHandler(&T::FontRadioClick)},
            {L"rbFontSmallest", WC_BUTTONW, idFontSmallest, L"Smallest", 36, 150, 160, 20, radio, mrNone, 0, 1,
             nullptr, DlgHandler(&T::FontRadioClick)},
            // Browser
            {L"grpNewWindow", WC_BUTTONW, idNWMGroup, L"New Window Request Handling", 20, 40, 240, 116, group, mrNone,
             0, 2},
            {L"rbNWMAlwaysShow", WC_BUTTONW, idNWMAlwaysShow, L"Always Show in New ", 36, 62, 200, 20, radio | WS_GROUP,
             mrNone, 0, 2, nullptr, DlgHandler(&T::OnNewWindowClick)},
            {L"rbNWMPrompt", WC_BUTTONW, idNWMPrompt, L"Ask First", 36, 84, 200, 20, radio, mrNone, 1, 2, nullptr,
             DlgHandler(&T::OnNewWindowClick)},
            {L"rbNWMNever", WC_BUTTONW, idNWMNever, L"Show in Same View", 36, 106, 200, 20, radio, mrNone, 2, 2,
             nullptr, DlgHandler(&T::OnNewWindowClick)},
            {L"rbNWMEat", WC_BUTTONW, idNWMEat, L"Popup only in New", 36, 128, 200, 20, radio, mrNone, 3, 2, nullptr,
             DlgHandler(&T::OnNewWindowClick)},
            // Advanced
            {L"lbCacheSize", WC_STATICW, idCacheSizeLabel, L"Maximum Number of concurrent browsers", 20, 44, 260, 16,
             SS_LEFT, mrNone, 0, 3},
            {L"fEdCacheSize", SpinEditClass(), idCacheSize, L"4", 290, 40, 70, 22, 0, mrNone, 0, 3, nullptr,
             DlgHandler(&T::EdCacheSizeChange), 4, 32},
            {L"lbCacheUpdateTime", WC_STATICW, idCacheUpdateTimeLabel, L"Cache Update Time Interval (minutes)", 20, 72,
             260, 16, SS_LEFT, mrNone, 0, 3},
            {L"fEdCacheUpdateTime", SpinEditClass(), idCacheUpdateTime, L"1", 290, 68, 70, 22, 0, mrNone, 0, 3,
             nullptr, DlgHandler(&T::EdCacheUpdateTimeChange), 1, 9999},
            {L"lbUpdateTime", WC_STATICW, idUpdateTimeLabel, L"Page Freshness Interval (minutes)", 20, 100, 260, 16,
             SS_LEFT, mrNone, 0, 3},
            {L"fEdUpdateTime", SpinEditClass(), idUpdateTime, L"1", 290, 96, 70, 22, 0, mrNone, 0, 3, nullptr,
             DlgHandler(&T::EdUpdateTimeChange), 1, 9999},
            {L"chAllFilesLocal", WC_BUTTONW, idAllFilesLocal, L"Save Graphics With Pages", 20, 130, 200, 20,
             BS_AUTOCHECKBOX, mrNone, 0, 3, nullptr, DlgHandler(&T::AllFIlesLocalClick)},
            {L"chPreserveFrames", WC_BUTTONW, idPreserveFrames, L"Preserve Frames", 240, 130, 200, 20, BS_AUTOCHECKBOX,
             mrNone, 0, 3, nullptr, DlgHandler(&T::FramePreserveClick)},
            // Buttons
            {L"bttnOK", WC_BUTTONW, IDOK, L"OK", 307, 196, 75, 25, BS_DEFPUSHBUTTON, mrOk},
            {L"bttnCancel", WC_BUTTONW, IDCANCEL, L"Cancel", 388, 196, 75, 25, BS_PUSHBUTTON, mrCancel},
        }};
    return form;
}

void TPreferenceDialog::Create(TComponent* AOwner)
{
    TDialogForm::Create(AOwner);
    // The three choosers are owned by the dialog and go away with it, so the destructor does not
    // free them.
    BrDocDirectory = VNew<TFolderBrowser>(this);
    BrDocDirectory->SetName(L"BrDocDirectory");
    BrDocDirectory->Title = L"Choose Document Folder";
    BrDocDirectory->StatusText = L"Choose Folder For Your Notebooks";
    brDataDirectory = VNew<TFolderBrowser>(this);
    brDataDirectory->SetName(L"brDataDirectory");
    brDataDirectory->Title = L"Choose Storage Folder";
    brDataDirectory->StatusText = L"Choose Folder For Your Saved Pages";
    brDefaultDoc = VNew<TOpenDialog>(this);
    brDefaultDoc->SetName(L"brDefaultDoc");
    brDefaultDoc->Title = L"Choose Default Notebook";
    brDefaultDoc->Filter = L"Notebook|*.tmk";
    brDefaultDoc->Options = ofHideReadOnly | ofExtensionDifferent | ofPathMustExist;
    // Asking for the handle makes the window exist now. FormCreate needs that, because CheckRadio
    // does nothing while no handle is allocated.
    Handle();
    FormCreate();
}

TPreferenceDialog::~TPreferenceDialog() { FormDestroy(); }

// Ties each published property to its settings key. The conduit has no owner, so the dialog holds
// it until FormDestroy releases it.
void TPreferenceDialog::FormCreate()
{
    FMapping = VNew<TPropToAssoc>();
    FMapping->Source = this;
    FMapping->Destination = AppPreferences;
    FMapping->Map(L"DefaultDoc", psDefaultDoc);
    FMapping->Map(L"AllFilesLocal", psAllFilesLocal);
    FMapping->Map(L"DataDirectory", psDataDirectory);
    FMapping->Map(L"DocDirectory", psDocDirectory);
    FMapping->Map(L"ScaleFactor", psScaleFactor);
    FMapping->Map(L"CacheSize", psCacheSize);
    FMapping->Map(L"CacheUpdateTime", psCacheUpdateTime);
    FMapping->Map(L"UpdateTime", psUpdateTime);
    FMapping->Map(L"NewWindowMode", psNewWindowMode);
    FMapping->Map(L"FramePreserve", psFramePreserve);
    FNewWindowMode = 0;
    // SetNewWindowMode returns early for an unchanged value, and the field starts at 0. Without
    // this call a stored mode of 0 would leave the group with no button checked.
    CheckRadio(idNWMAlwaysShow, idNWMEat, 0);
}

void TPreferenceDialog::FormShow()
{
    // The settings object may have been made after the dialog.
    FMapping->Destination = AppPreferences;
    // Runs the property setters with the stored settings, which also replaces edits left over from
    // an earlier showing that was cancelled.
    FMapping->Forward();
}

void TPreferenceDialog::FormClose()
{
    // With any other result nothing is copied, so the settings keep their values although the
    // dialog's fields may have changed.
    if (ModalResult() == mrOk) {
        FMapping->Destination = AppPreferences;
        FMapping->Back();
    }
}

void TPreferenceDialog::FormDestroy()
{
    // Clearing the pointer makes a second call harmless; the test also covers a dialog destroyed
    // before FormCreate ran.
    if (FMapping) {
        FMapping->Release();
        FMapping = nullptr;
    }
}

// ---- Controls ----------------------------------------------------------------------------

int TPreferenceDialog::RadioOfTag(int From, int To, int Tag)
{
    // Every id from From to To must belong to a declared item, since the result of FindItem is
    // used unchecked. 0 can mean "none" because the control ids start at 100.
    for (int id = From; id <= To; ++id)
        if (FindItem(id)->Tag == Tag)
            return id;
    return 0;
}

void TPreferenceDialog::CheckRadio(int From, int To, int Tag)
{
    // The value is looked up by tag, not by position: in the font group, value 3 finds
    // idFontLarger and value 0 finds idFontSmallest, the last id. A value without a button leaves
    // the group as it is.
    int chosen = RadioOfTag(From, To, Tag);
    if (!chosen || !HandleAllocated())
        return;
    // Setting the whole range unchecks the previous button explicitly, as checking a button from
    // code does not clear the others in its group.
    for (int id = From; id <= To; ++id)
        SetChecked(id, id == chosen);
}

bool TPreferenceDialog::SetSpin(int Id, int Value)
{
    // The handle test comes first so that looking up the item does not happen before the dialog
    // has a window.
    if (HandleAllocated())
        if (TSpinEdit* s = TSpinEdit::FromHandle(Item(Id))) {
            s->SetValue(Value);
            return true;
        }
    return false;
}

int TPreferenceDialog::SpinValue(int Id)
{
    // Makes no handle test of its own: the callers are the setters, after SetSpin has succeeded,
    // and the change handlers of existing controls.
    TSpinEdit* s = TSpinEdit::FromHandle(Item(Id));
    return s ? s->Value() : 0;
}

// ---- Properties ----------------------------------------------------------------------------

// A path shown as its button's caption, a flag as its check box: stored and
// shown when it changes.
void TPreferenceDialog::SetPath(std::wstring& Field, int Id, const std::wstring& Value)
{
    if (Value == Field)
        return;
    // The field is updated even without a window, so the property is right whether or not it can
    // be shown.
    Field = Value;
    if (HandleAllocated())
        SetItemText(Id, Value);
}

void TPreferenceDialog::SetFlag(bool& Field, int Id, bool Value)
{
    if (Value == Field)
        return;
    Field = Value;
    if (HandleAllocated())
        SetChecked(Id, Value);
}

void TPreferenceDialog::SetDefaultDoc(const std::wstring& Value) { SetPath(FDefaultDoc, idDefaultDoc, Value); }
void TPreferenceDialog::SetDocDirectory(const std::wstring& Value) { SetPath(FDocDirectory, idDocDirectory, Value); }
void TPreferenceDialog::SetDataDirectory(const std::wstring& Value) { SetPath(FDataDirectory, idDataDirectory, Value); }
void TPreferenceDialog::SetAllFilesLocal(bool Value) { SetFlag(FAllFilesLocal, idAllFilesLocal, Value); }
void TPreferenceDialog::SetFramePreserve(bool Value) { SetFlag(FFramePreserve, idPreserveFrames, Value); }

void TPreferenceDialog::SetScaleFactor(int Value)
{
    if (Value == FScaleFactor)
        return;
    FScaleFactor = Value;
    CheckRadio(idFontMedium, idFontSmallest, Value); // 5 (inherit) has no button
}

void TPreferenceDialog::SetNewWindowMode(int Value)
{
    if (Value == FNewWindowMode)
        return;
    FNewWindowMode = Value;
    CheckRadio(idNWMAlwaysShow, idNWMEat, Value);
}

// The number fields keep what their spin edit shows (clamped, whole minutes),
// also when the shown text happened not to change.
void TPreferenceDialog::SetCacheSize(int Value)
{
    // Stored first for the case that there is no window; otherwise the value is read back from the
    // control. With the declared limits of 4 and 32, a setting of 50 becomes 32.
    FCacheSize = Value;
    if (SetSpin(idCacheSize, Value))
        FCacheSize = SpinValue(idCacheSize);
}

void TPreferenceDialog::SetCacheUpdateTime(int Value)
{
    FCacheUpdateTime = Value;
    // The setting is in seconds and the control in minutes, so the division drops any remainder:
    // 150 seconds shows as 2 and is kept as 120. A value of 30 gives 0, which the lower limit
    // raises to 1, and the field becomes 60.
    if (SetSpin(idCacheUpdateTime, Value / 60))
        FCacheUpdateTime = SpinValue(idCacheUpdateTime) * 60;
}

void TPreferenceDialog::SetUpdateTime(int Value)
{
    FUpdateTime = Value;
    // Converts as SetCacheUpdateTime does, so confirming the dialog stores a whole number of
    // minutes here too.
    if (SetSpin(idUpdateTime, Value / 60))
        FUpdateTime = SpinValue(idUpdateTime) * 60;
}

// ---- Handlers ----------------------------------------------------------------------------

void TPreferenceDialog::DefaultDocClick(const TDialogItem&)
{
    if (!FDefaultDoc.empty()) {
        std::wstring full = FullPathName(FDefaultDoc);
        size_t cut = full.find_last_of(L"\\/:");
        brDefaultDoc->InitialDir = cut == std::wstring::npos ? std::wstring() : full.substr(0, cut + 1);
        brDefaultDoc->FileName = cut == std::wstring::npos ? full : full.substr(cut + 1);
    } else {
        brDefaultDoc->InitialDir = FDocDirectory;
        brDefaultDoc->FileName.clear();
    }
    // When the user cancels, the property is left alone; the next click sets the chooser's folder
    // and name afresh.
    if (brDefaultDoc->Execute())
        SetDefaultDoc(brDefaultDoc->FileName);
}

std::wstring TPreferenceDialog::ChooseFolder(TFolderBrowser* Browser, const std::wstring& Current)
{
    Browser->Selection = Current;
    if (!Browser->Execute())
        return L"";
    // The capture folders are made by appending to the folder: it ends in '\'.
    std::wstring folder = Browser->Selection;
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    return folder;
}

void TPreferenceDialog::DocDirectoryClick(const TDialogItem&)
{
    std::wstring f = ChooseFolder(BrDocDirectory, FDocDirectory);
    // An empty result means that nothing was chosen, so the previous folder stays.
    if (!f.empty())
        SetDocDirectory(f);
}

void TPreferenceDialog::DataDirectoryClick(const TDialogItem&)
{
    std::wstring f = ChooseFolder(brDataDirectory, FDataDirectory);
    if (!f.empty())
        SetDataDirectory(f);
}

// The automatic check box has already switched when the click arrives, so its new state can be
// read directly.
void TPreferenceDialog::AllFIlesLocalClick(const TDialogItem&) { SetAllFilesLocal(Checked(idAllFilesLocal)); }

void TPreferenceDialog::FramePreserveClick(const TDialogItem&) { SetFramePreserve(Checked(idPreserveFrames)); }

// The tag of the clicked button is the setting's value, so one handler serves the five font
// buttons.
void TPreferenceDialog::FontRadioClick(const TDialogItem& Sender) { SetScaleFactor(Sender.Tag); }

void TPreferenceDialog::OnNewWindowClick(const TDialogItem& Sender) { SetNewWindowMode(Sender.Tag); }

// Writes the field directly; going through SetCacheSize would put a value back into the edit that
// is just reporting its change.
void TPreferenceDialog::EdCacheSizeChange(const TDialogItem&) { FCacheSize = SpinValue(idCacheSize); }

void TPreferenceDialog::EdCacheUpdateTimeChange(const TDialogItem&)
{
    // Converts the minutes shown into the seconds that the property holds: 5 becomes 300.
    FCacheUpdateTime = SpinValue(idCacheUpdateTime) * 60;
}

void TPreferenceDialog::EdUpdateTimeChange(const TDialogItem&) { FUpdateTime = SpinValue(idUpdateTime) * 60; }
