// The settings dialog driven through window messages: settings -> controls ->
// settings for every setting it shows, edits through the controls, Cancel,
// the folder and file choosers. HKEY_CURRENT_USER is redirected to a scratch key.
#include "app/preferenceDlg.h"

#include "components/SpinEdit.h"
#include "foundation/Globals.h"
#include "support/DialogDriver.h"
#include "support/RegistryRedirect.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

using namespace DialogDriver;
using D = TPreferenceDialog;

namespace {

// The two ways the cancel test leaves the dialog: the Cancel button and the Escape key. Both are
// expected to end ShowModal with mrCancel.
enum class TEnd { Cancel, Escape };

// Gives each test its own globals and a dialog on the redirected registry key, and records in
// Changed which settings report a change. The tests queue steps with WhenDialog or When before
// they call ShowModal, because that call returns only when the dialog is closed; the steps act on
// the open windows meanwhile.
class PreferenceDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A redirect that failed ends SetUp here, before InitGlobals sets up the settings.
        ASSERT_TRUE(FUser.Ok());
        InitGlobals();
        // Made after the globals and kept for the whole test, so a test that calls ShowModal
        // several times does so on one instance, whose fields carry over from one showing to the
        // next.
        Dlg.reset(VNew<TPreferenceDialog>(nullptr));
        // The bound is inclusive: the loop counts on the setting keys running without gaps from 0
        // to psFramePreserve.
        for (int k = 0; k <= psFramePreserve; ++k)
            AppPreferences->SetOnChange(k, [this](int Key) { Changed.push_back(Key); });
    }
    void TearDown() override
    {
        EXPECT_EQ(Reset(), 0);
        // The dialog goes first and the globals last, the reverse of SetUp.
        Dlg.reset();
        // The handlers capture this fixture, so they are taken out while both it and
        // AppPreferences still exist.
        for (int k = 0; k <= psFramePreserve; ++k)
            AppPreferences->SetOnChange(k, nullptr);
        DoneGlobals();
    }

    // Stores a boolean through the typed interface: the item of the key, the type information and
    // the address of the value, here the parameter itself.
    static void SetBool(int Key, bool On)
    {
        void* item = AppPreferences->Item(Key);
        AppPreferences->StoreTypedValue(item, &TypeInfoBoolean, &On);
    }

    // What the controls show.
    struct TShown {
        std::wstring DefaultDoc, DocDirectory, DataDirectory;
        bool AllFilesLocal, FramePreserve;
        std::vector<int> FontChecked, NWMChecked; // the ids checked
        int CacheSize, CacheUpdateTime, UpdateTime;
        std::wstring SpinText;
    };
    // Takes a snapshot from the child windows themselves, not from the dialog's fields, so it
    // tests the way from settings to controls. It must be called inside a step, while the dialog
    // is showing; the tests compare the copy after ShowModal has returned. The parameter Dlg hides
    // the member of the same name.
    TShown Shown(HWND Dlg)
    {
        TShown s;
        s.DefaultDoc = GetText(GetDlgItem(Dlg, D::idDefaultDoc));
        s.DocDirectory = GetText(GetDlgItem(Dlg, D::idDocDirectory));
        s.DataDirectory = GetText(GetDlgItem(Dlg, D::idDataDirectory));
        auto checked = [&](int Id) { return SendMessageW(GetDlgItem(Dlg, Id), BM_GETCHECK, 0, 0) == BST_CHECKED; };
        s.AllFilesLocal = checked(D::idAllFilesLocal);
        s.FramePreserve = checked(D::idPreserveFrames);
        // Counts on the font buttons having consecutive ids, as the loop below does for the
        // new-window buttons. All checked ids are collected, so a group with no button checked, or
        // with two, is seen as such.
        for (int id = D::idFontMedium; id <= D::idFontSmallest; ++id)
            if (checked(id))
                s.FontChecked.push_back(id);
        for (int id = D::idNWMAlwaysShow; id <= D::idNWMEat; ++id)
            if (checked(id))
                s.NWMChecked.push_back(id);
        s.CacheSize = TSpinEdit::FromHandle(GetDlgItem(Dlg, D::idCacheSize))->Value();
        s.CacheUpdateTime = TSpinEdit::FromHandle(GetDlgItem(Dlg, D::idCacheUpdateTime))->Value();
        s.UpdateTime = TSpinEdit::FromHandle(GetDlgItem(Dlg, D::idUpdateTime))->Value();
        // The text in the edit part is read as well as the number, so that a test can compare what
        // the user sees: 120 seconds must read "2".
        s.SpinText = GetText(TSpinEdit::FromHandle(GetDlgItem(Dlg, D::idCacheUpdateTime))->Edit());
        return s;
    }

    void SetSpinText(HWND Dlg, int Id, const std::wstring& Text)
    {
        // Writes into the edit part inside the spin control, as typing would, so the control has
        // to turn the text into a value itself.
        SetText(TSpinEdit::FromHandle(GetDlgItem(Dlg, Id))->Edit(), Text);
    }

    void ClickOnPage(HWND Dlg, int Page, int Id)
    {
        // The member needs this-> because the window parameter hides it. The page is switched
        // first, since the controls of the other pages are hidden.
        this->Dlg->SetActivePage(Page);
        Click(GetDlgItem(Dlg, Id));
    }

    // Declared first, so it is constructed before the other members and destroyed after them; the
    // redirect is in force for the dialog's whole life.
    TRegistryRedirect FUser{HKEY_CURRENT_USER, L"prefs"};
    TraceSandbox Sandbox;
    std::unique_ptr<TPreferenceDialog> Dlg;
    // The keys in the order in which their handlers fired; the last check of the edit test depends
    // on that order.
    std::vector<int> Changed;
};

} // namespace

// Checks the form as created, without ShowModal: the windows are read through their handles while
// the dialog need not be visible.
TEST_F(PreferenceDialogTest, FormIsDeclaredAsTheProgramShowsIt)
{
    HWND h = Dlg->Handle();
    EXPECT_EQ(GetText(h), L"Preferences");
    RECT r;
    GetClientRect(h, &r);
    // A client rectangle starts at 0, 0, so right and bottom are its width and height.
    EXPECT_EQ(r.right, 469);
    EXPECT_EQ(r.bottom, 229);
    HWND pages = Dlg->Item(D::idPages);
    ASSERT_EQ(SendMessageW(pages, TCM_GETITEMCOUNT, 0, 0), 4);
    std::vector<std::wstring> captions;
    for (int k = 0; k < 4; ++k) {
        wchar_t buf[64] = {};
        TCITEMW ti{};
        // The message fills only what the mask asks for, and copies the caption into a buffer that
        // the caller supplies along with its length.
        ti.mask = TCIF_TEXT;
        ti.pszText = buf;
        ti.cchTextMax = 64;
        SendMessageW(pages, TCM_GETITEMW, k, reinterpret_cast<LPARAM>(&ti));
        captions.push_back(buf);
    }
    EXPECT_EQ(captions, (std::vector<std::wstring>{L"Folders", L"Fonts", L"Browser", L"Advanced"}));
    struct Text {
        const wchar_t* Name;
        const wchar_t* Caption;
    };
    for (Text t : {Text{L"chAllFilesLocal", L"Save Graphics With Pages"}, Text{L"chPreserveFrames", L"Preserve Frames"},
                   Text{L"rbNWMAlwaysShow", L"Always Show in New "}, Text{L"rbNWMEat", L"Popup only in New"},
                   Text{L"rbFontSmallest", L"Smallest"}, Text{L"bttnOK", L"OK"}, Text{L"bttnCancel", L"Cancel"}})
        EXPECT_EQ(GetText(Dlg->Item(t.Name)), t.Caption) << t.Name;
    // The tag agrees with the scale numbers of the round trip test, where 0 is the smallest font,
    // 1 the smaller and 4 the largest.
    EXPECT_EQ(Dlg->FindItem(L"rbFontLarger")->Tag, 3);
    EXPECT_EQ(Dlg->FindItem(L"bttnDocDirectory")->Hint, std::wstring(L"Notebook Document Folder"));
    // The button type is a number in the low bits of the style, not a single flag, so it is masked
    // out and compared whole.
    EXPECT_EQ(GetWindowLongPtrW(Dlg->Item(IDOK), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    // FormCreate: new-window mode 0 with its button checked; the pages switch.
    EXPECT_EQ(Dlg->NewWindowMode(), 0);
    EXPECT_TRUE(Dlg->Checked(D::idNWMAlwaysShow));
    Dlg->SetActivePage(3);
    // IsWindowVisible is true only if the parents are visible too, so a hidden dialog has to be
    // allowed for here. The checks below read the control's own WS_VISIBLE bit, which does not
    // depend on the parents.
    EXPECT_TRUE(IsWindowVisible(Dlg->Item(D::idCacheSize)) || !IsWindowVisible(h));
    EXPECT_FALSE(GetWindowLongPtrW(Dlg->Item(D::idDefaultDoc), GWL_STYLE) & WS_VISIBLE);
    Dlg->SetActivePage(0);
    EXPECT_TRUE(GetWindowLongPtrW(Dlg->Item(D::idDefaultDoc), GWL_STYLE) & WS_VISIBLE);
    EXPECT_EQ(Dlg->BrDocDirectory->Title, L"Choose Document Folder");
    EXPECT_EQ(Dlg->brDataDirectory->StatusText, L"Choose Folder For Your Saved Pages");
    EXPECT_EQ(Dlg->brDefaultDoc->Filter, L"Notebook|*.tmk");
}

// The settings hold seconds and the controls show minutes: 120 is shown as 2 and 300 as 5, and OK
// multiplies them back. Storing equal values must not fire a change handler.
TEST_F(PreferenceDialogTest, DefaultsShowAndComeBackUnchanged)
{
    EXPECT_EQ(AppPreferences->GetInteger(psCacheUpdateTime), 120);
    EXPECT_EQ(AppPreferences->GetInteger(psUpdateTime), 300);
    TShown s;
    // Queued before ShowModal and run while it is waiting. The snapshot is captured by reference,
    // which holds because ShowModal returns within the same scope.
    WhenDialog(L"Preferences", [&](HWND d) {
        s = Shown(d);
        Click(GetDlgItem(d, IDOK));
    });
    EXPECT_EQ(Dlg->ShowModal(), mrOk);
    EXPECT_EQ(s.CacheUpdateTime, 2);
    EXPECT_EQ(s.SpinText, L"2");
    EXPECT_EQ(s.UpdateTime, 5);
    EXPECT_EQ(AppPreferences->GetInteger(psCacheUpdateTime), 120);
    EXPECT_EQ(AppPreferences->GetInteger(psUpdateTime), 300);
    EXPECT_TRUE(Changed.empty()) << Changed.size();
}

TEST_F(PreferenceDialogTest, EverySettingRoundTripsThroughTheControls)
{
    struct Case {
        int Scale, NWM;
        bool Local, Frames;
        int CacheSize, CacheUpdate, Update;
        std::vector<int> Font, NWMIds;
        int ShownSize;
    };
    // The three cases cover both values of each box, and the intervals run from 1 minute (60) to
    // 9999 minutes (599940 / 60). They are all whole minutes, so the division by 60 loses nothing
    // and the same seconds must come back.
    for (Case c : {Case{0, 2, true, false, 8, 600, 3600, {D::idFontSmallest}, {D::idNWMNever}, 8},
                   Case{4, 3, false, true, 32, 60, 60, {D::idFontLargest}, {D::idNWMEat}, 32},
                   Case{1, 1, true, true, 4, 599940, 120, {D::idFontSmaller}, {D::idNWMPrompt}, 4}}) {
        AppPreferences->SetString(psDefaultDoc, L"C:\\notes\\default.tmk");
        AppPreferences->SetString(psDocDirectory, L"C:\\notes\\");
        AppPreferences->SetString(psDataDirectory, L"D:\\stored pages\\");
        AppPreferences->SetInteger(psScaleFactor, c.Scale);
        AppPreferences->SetInteger(psNewWindowMode, c.NWM);
        SetBool(psAllFilesLocal, c.Local);
        SetBool(psFramePreserve, c.Frames);
        AppPreferences->SetInteger(psCacheSize, c.CacheSize);
        AppPreferences->SetInteger(psCacheUpdateTime, c.CacheUpdate);
        AppPreferences->SetInteger(psUpdateTime, c.Update);
        // Setting the values above can fire the handlers too; clearing here leaves only what the
        // dialog itself reports.
        Changed.clear();
        TShown s;
        WhenDialog(L"Preferences", [&](HWND d) {
            s = Shown(d);
            // Enter stands for the default button, so this way out also tests that it is OK.
            PressKey(VK_RETURN);
        });
        EXPECT_EQ(Dlg->ShowModal(), mrOk);
        EXPECT_EQ(s.DefaultDoc, L"C:\\notes\\default.tmk");
        EXPECT_EQ(s.DocDirectory, L"C:\\notes\\");
        EXPECT_EQ(s.DataDirectory, L"D:\\stored pages\\");
        EXPECT_EQ(s.AllFilesLocal, c.Local);
        EXPECT_EQ(s.FramePreserve, c.Frames);
        EXPECT_EQ(s.FontChecked, c.Font);
        EXPECT_EQ(s.NWMChecked, c.NWMIds);
        EXPECT_EQ(s.CacheSize, c.ShownSize);
        EXPECT_EQ(s.CacheUpdateTime, c.CacheUpdate / 60);
        EXPECT_EQ(s.UpdateTime, c.Update / 60);
        // Back unchanged: nothing marked, nothing fired.
        EXPECT_TRUE(Changed.empty()) << c.Scale;
        EXPECT_EQ(AppPreferences->GetInteger(psScaleFactor), c.Scale);
        EXPECT_EQ(AppPreferences->GetInteger(psNewWindowMode), c.NWM);
        EXPECT_EQ(AppPreferences->GetBoolean(psAllFilesLocal), c.Local);
        EXPECT_EQ(AppPreferences->GetBoolean(psFramePreserve), c.Frames);
        EXPECT_EQ(AppPreferences->GetInteger(psCacheSize), c.CacheSize);
        EXPECT_EQ(AppPreferences->GetInteger(psCacheUpdateTime), c.CacheUpdate);
        EXPECT_EQ(AppPreferences->GetInteger(psUpdateTime), c.Update);
        EXPECT_EQ(AppPreferences->GetString(psDefaultDoc), L"C:\\notes\\default.tmk");
    }
}

TEST_F(PreferenceDialogTest, ControlsOutsideTheirRangesAndTheInheritScale)
{
    // Above the range: shown as 32, and OK stores the 32 that is shown.
    AppPreferences->SetInteger(psCacheSize, 50);
    AppPreferences->SetInteger(psCacheUpdateTime, 90); // 1 minute 30: shown as 1, stored as 60
    AppPreferences->SetInteger(psUpdateTime, 0);        // below the range: 1 minute
    AppPreferences->SetInteger(psScaleFactor, 5);       // inherit: no button
    AppPreferences->SetInteger(psNewWindowMode, 7);     // no button
    TShown s;
    WhenDialog(L"Preferences", [&](HWND d) {
        s = Shown(d);
        Click(GetDlgItem(d, IDOK));
    });
    EXPECT_EQ(Dlg->ShowModal(), mrOk);
    // The limits are applied to what is shown, and OK then writes that back: 90 / 60 gives 1 and
    // is stored as 60, while 0 / 60 gives 0, is raised to 1 and is also stored as 60.
    EXPECT_EQ(s.CacheSize, 32);
    EXPECT_EQ(s.CacheUpdateTime, 1);
    EXPECT_EQ(s.UpdateTime, 1);
    EXPECT_TRUE(s.FontChecked.empty());
    // Mode 7 matches no button, so the one checked at creation stays checked. OK must still store
    // 7, not the 0 of that button; likewise scale 5 survives with no font button checked.
    EXPECT_EQ(s.NWMChecked, (std::vector<int>{D::idNWMAlwaysShow})); // as it was
    EXPECT_EQ(AppPreferences->GetInteger(psCacheSize), 32);
    EXPECT_EQ(AppPreferences->GetInteger(psCacheUpdateTime), 60);
    EXPECT_EQ(AppPreferences->GetInteger(psUpdateTime), 60);
    EXPECT_EQ(AppPreferences->GetInteger(psScaleFactor), 5);
    EXPECT_EQ(AppPreferences->GetInteger(psNewWindowMode), 7);
}

TEST_F(PreferenceDialogTest, EditsReachTheSettingsOnOkOnlyAndCancelChangesNothing)
{
    // These starting values all differ from what the edits choose, so a setting that slipped
    // through on Cancel, or was lost on OK, would be noticed. The boxes start unchecked because a
    // click toggles them.
    AppPreferences->SetInteger(psScaleFactor, 2);
    AppPreferences->SetInteger(psNewWindowMode, 0);
    SetBool(psAllFilesLocal, false);
    SetBool(psFramePreserve, false);
    // Each page's edits in a step of its own: the posted clicks are handled
    // before the next step runs.
    auto edit = [&] {
        WhenDialog(L"Preferences", [&](HWND d) { ClickOnPage(d, 1, D::idFontLargest); });
        WhenDialog(L"Preferences", [&](HWND d) { ClickOnPage(d, 2, D::idNWMEat); });
        WhenDialog(L"Preferences", [&](HWND d) {
            ClickOnPage(d, 3, D::idAllFilesLocal);
            // This box is on the page already opened by the step's first click, so no further
            // switch is needed.
            Click(GetDlgItem(d, D::idPreserveFrames));
            SetSpinText(d, D::idCacheSize, L"12");
            SetSpinText(d, D::idCacheUpdateTime, L"7");
            SetSpinText(d, D::idUpdateTime, L"45");
            SetSpinText(d, D::idUpdateTime, L"4x"); // not a number: the last value stays
        });
    };
    // Both ways out get the full set of edits, queued again for each showing, followed by the
    // closing step.
    for (TEnd how : {TEnd::Cancel, TEnd::Escape}) {
        Changed.clear();
        edit();
        WhenDialog(L"Preferences", [&](HWND d) {
            if (how == TEnd::Cancel)
                Click(GetDlgItem(d, IDCANCEL));
            else
                PressKey(VK_ESCAPE);
        });
        EXPECT_EQ(Dlg->ShowModal(), mrCancel);
        EXPECT_TRUE(Changed.empty());
        EXPECT_EQ(AppPreferences->GetInteger(psScaleFactor), 2);
        EXPECT_EQ(AppPreferences->GetInteger(psNewWindowMode), 0);
        EXPECT_FALSE(AppPreferences->GetBoolean(psAllFilesLocal));
        EXPECT_EQ(AppPreferences->GetInteger(psUpdateTime), 300);
        // The fields keep the edits until the next showing.
        EXPECT_EQ(Dlg->ScaleFactor(), 4);
        // 45 and not 4 shows that "4x" was refused as a whole: 45 * 60 is 2700 in the dialog's
        // field, while the setting above is still 300.
        EXPECT_EQ(Dlg->UpdateTime(), 45 * 60);
    }
    edit();
    WhenDialog(L"Preferences", [&](HWND d) { Click(GetDlgItem(d, IDOK)); });
    EXPECT_EQ(Dlg->ShowModal(), mrOk);
    EXPECT_EQ(AppPreferences->GetInteger(psScaleFactor), 4);
    EXPECT_EQ(AppPreferences->GetInteger(psNewWindowMode), 3);
    EXPECT_TRUE(AppPreferences->GetBoolean(psAllFilesLocal));
    EXPECT_TRUE(AppPreferences->GetBoolean(psFramePreserve));
    EXPECT_EQ(AppPreferences->GetInteger(psCacheSize), 12);
    EXPECT_EQ(AppPreferences->GetInteger(psCacheUpdateTime), 7 * 60);
    EXPECT_EQ(AppPreferences->GetInteger(psUpdateTime), 45 * 60);
    // This is the order in which OK stores the settings, not the order of the edits: the font was
    // clicked first but is reported second. The three path settings were not edited and so are
    // absent.
    EXPECT_EQ(Changed, (std::vector<int>{psAllFilesLocal, psScaleFactor, psCacheSize, psCacheUpdateTime, psUpdateTime,
                                         psNewWindowMode, psFramePreserve}));
}

TEST_F(PreferenceDialogTest, FoldersChosenEndWithTheSeparatorCancelKeepsThem)
{
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    std::wstring folder = std::wstring(tmp) + L"tk_prefs_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    AppPreferences->SetString(psDocDirectory, folder + L"\\");
    AppPreferences->SetString(psDataDirectory, L"C:\\old data\\");

    WhenDialog(L"Preferences", [&](HWND d) { Click(GetDlgItem(d, D::idDocDirectory)); });
    // The last part of the path, without its backslash: a folder ending in \tk_prefs_1234 gives
    // tk_prefs_1234.
    std::wstring leaf = folder.substr(folder.rfind(L'\\') + 1);
    When([&] { return FindFolderDialog(L"Choose Document Folder", leaf); }, [&](HWND b) { Click(GetDlgItem(b, IDOK)); });
    // The storage folder: start at the document folder, cancel.
    WhenDialog(L"Preferences", [&](HWND d) { Click(GetDlgItem(d, D::idDataDirectory)); });
    WhenDialog(L"Choose Storage Folder", [&](HWND b) { Click(GetDlgItem(b, IDCANCEL)); });
    // The condition yields nothing while the folder chooser is still open, and only then the
    // settings dialog. Without it, OK could be clicked on the settings dialog while the chooser is
    // still in front of it.
    When([] { return FindDialog(L"Choose Storage Folder") ? nullptr : FindDialog(L"Preferences"); },
         [&](HWND d) { Click(GetDlgItem(d, IDOK)); });
    EXPECT_EQ(Dlg->ShowModal(), mrOk);
    // Compared without regard to case, because Windows paths do not depend on it and the chooser
    // may spell the folder differently.
    EXPECT_EQ(lstrcmpiW(AppPreferences->GetString(psDocDirectory).c_str(), (folder + L"\\").c_str()), 0)
        << testing::PrintToString(AppPreferences->GetString(psDocDirectory));
    EXPECT_EQ(AppPreferences->GetString(psDataDirectory), L"C:\\old data\\");

    // A chosen folder without its separator gets one.
    AppPreferences->SetString(psDocDirectory, folder);
    WhenDialog(L"Preferences", [&](HWND d) { Click(GetDlgItem(d, D::idDocDirectory)); });
    When([&] { return FindFolderDialog(L"Choose Document Folder", leaf); }, [&](HWND b) { Click(GetDlgItem(b, IDOK)); });
    When([] { return FindDialog(L"Choose Document Folder") ? nullptr : FindDialog(L"Preferences"); },
         [&](HWND d) { Click(GetDlgItem(d, IDOK)); });
    EXPECT_EQ(Dlg->ShowModal(), mrOk);
    std::wstring chosen = AppPreferences->GetString(psDocDirectory);
    EXPECT_EQ(lstrcmpiW(chosen.c_str(), (folder + L"\\").c_str()), 0) << testing::PrintToString(chosen);
    RemoveDirectoryW(folder.c_str());
}

TEST_F(PreferenceDialogTest, DefaultNotebookStartsInTheNotebookFolder)
{
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    std::wstring folder = std::wstring(tmp) + L"tk_prefdoc_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring file = folder + L"\\chosen.tmk";
    // The file must exist to be chosen by name. It is opened without sharing, so the handle is
    // closed at once, before the file dialog comes to it.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    AppPreferences->SetString(psDocDirectory, folder + L"\\");
    AppPreferences->SetString(psDefaultDoc, L"");

    std::wstring startedIn;
    WhenDialog(L"Preferences", [&](HWND d) { Click(GetDlgItem(d, D::idDefaultDoc)); });
    WhenDialog(L"Choose Default Notebook", [&](HWND fd) {
        // Read before the choice is made, since choosing the file closes the dialog.
        startedIn = FileDialogFolder(fd);
        ChooseFile(fd, L"chosen.tmk");
    });
    When([] { return FindDialog(L"Choose Default Notebook") ? nullptr : FindDialog(L"Preferences"); },
         [&](HWND d) { Click(GetDlgItem(d, IDOK)); });
    EXPECT_EQ(Dlg->ShowModal(), mrOk);
    EXPECT_EQ(lstrcmpiW(startedIn.c_str(), folder.c_str()), 0) << testing::PrintToString(startedIn);
    EXPECT_EQ(lstrcmpiW(AppPreferences->GetString(psDefaultDoc).c_str(), file.c_str()), 0)
        << testing::PrintToString(AppPreferences->GetString(psDefaultDoc));
    // The initial folder keeps the separator of the setting, while the folder read from the open
    // file dialog is compared without one.
    EXPECT_EQ(Dlg->brDefaultDoc->InitialDir, folder + L"\\");

    // With a default notebook the dialog starts in its folder with its name; cancelling keeps it.
    WhenDialog(L"Preferences", [&](HWND d) { Click(GetDlgItem(d, D::idDefaultDoc)); });
    WhenDialog(L"Choose Default Notebook", [&](HWND fd) { Click(GetDlgItem(fd, IDCANCEL)); });
    When([] { return FindDialog(L"Choose Default Notebook") ? nullptr : FindDialog(L"Preferences"); },
         [&](HWND d) { Click(GetDlgItem(d, IDOK)); });
    EXPECT_EQ(Dlg->ShowModal(), mrOk);
    // Only the name goes into FileName, though the setting holds the full path.
    EXPECT_EQ(Dlg->brDefaultDoc->FileName, L"chosen.tmk");
    EXPECT_EQ(lstrcmpiW(AppPreferences->GetString(psDefaultDoc).c_str(), file.c_str()), 0);
    // The file goes first, because RemoveDirectoryW removes only an empty folder.
    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
}
