// The built-in extensions BasicFeatures and FullsetFeatures connected to a host
// that records every INotebookHost call and answers from a state table: the
// merged menus, each handler's calls, the enabling tables and the failure paths.
#include "app/BasicFeatures.h"
#include "app/FullsetFeatures.h"
#include "../extensions/ExtensionFixture.h"
#include "classlib/Forms.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::wstring>;

// A host that answers INotebookHost from a state table and records each call.
class TRecordingHost : public TExtensionHost, public TAutoIntf<INotebookHost, TRecordingHost> {
    V_CLASS(TRecordingHost)
public:
    // Tests clear this just before the action and then compare the whole list, so an extra call or
    // a changed order fails as surely as a missing one.
    Strings Calls;
    // A name that was not set reads as false, because the lookup inserts a default entry. Tests
    // therefore list just the flags that are on.
    std::map<std::wstring, bool> Flags; // BOOL properties by name
    // Number of the current view. Handlers and enabling rules branch on it, and the tests use 0
    // for the state without a view.
    long View = 1;
    long Mode = 0;
    // An unset name yields an empty string, which for the two file dialogs means that the user
    // cancelled.
    std::map<std::wstring, std::wstring> Texts; // string properties and dialog answers
    // Makes GetInterface hide INotebookHost. It has to be set before the extensions connect, since
    // they ask for the interface then.
    bool NoNotebookHost = false;
    bool FailRestore = false;
    // Start folder and proposed name of each save dialog. They are kept apart because the entry in
    // Calls carries the method name alone.
    std::vector<std::pair<std::wstring, std::wstring>> SaveDialogArgs;

    // The order matters: BasicFeatures goes first, so it is local object 0 and its error reports
    // precede those of FullsetFeatures. The mode test relies on both.
    void RegisterLocalExtensions() override
    {
        for (int k = 0; k < 2; ++k) {
            // Both branches are cast to the common base because the conditional operator needs one
            // result type for the two unrelated pointers.
            TVAutoObject* e = k == 0 ? static_cast<TVAutoObject*>(VAutoNew<TBasicFeatures>())
                                     : static_cast<TVAutoObject*>(VAutoNew<TFullsetFeatures>());
            RegisterObject(e);
            // Each extension has its own try block, so a refusal by the first is logged and the
            // second is still attempted. The refusal test expects a log line from both.
            try {
                ConnectExtension(e->Unknown());
            } catch (...) {
                SQALogError(k == 0 ? L"Unable to register local extension BasicFeatures"
                                   : L"Unable to register local extension FullsetFeatures");
            }
            // Gives up the reference held since creation, whether or not the connection succeeded.
            e->Release();
        }
    }
    // Answers for INotebookHost itself unless NoNotebookHost is set. In that case, and for other
    // interfaces, the base class decides.
    bool GetInterface(const GUID& IID, void** Obj) const override
    {
        if (Obj && IsEqualGUID(IID, IID_INotebookHost) && !NoNotebookHost) {
            // The cast to INotebookHost selects that base's own address within the object, which
            // is what a COM caller must receive. The const_cast is needed because the method is
            // const while AddRef is not.
            auto* i = static_cast<INotebookHost*>(const_cast<TRecordingHost*>(this));
            // COM rule: an interface pointer handed out carries a reference that the caller
            // releases.
            i->AddRef();
            *Obj = i;
            return true;
        }
        return TExtensionHost::GetInterface(IID, Obj);
    }

    // Name serves both as the recorded call and as the key into Flags, so the two spellings cannot
    // drift apart. Reads are recorded too, which lets a test see which state a handler consulted.
    HRESULT Flag(const wchar_t* Name, VARIANT_BOOL* V)
    {
        Calls.push_back(Name);
        *V = Flags[Name] ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT Do(const wchar_t* Name)
    {
        Calls.push_back(Name);
        return S_OK;
    }
    // Records the argument in parentheses. A null BSTR is a valid empty string in COM, so null and
    // empty both give, for example, "FileOpen()".
    HRESULT DoText(const wchar_t* Name, BSTR Value)
    {
        Calls.push_back(std::wstring(Name) + L"(" + std::wstring(Value ? Value : L"") + L")");
        return S_OK;
    }
    // Returns a freshly allocated BSTR that the caller has to free. The argument is not part of
    // the record, just the name.
    HRESULT GetText(const wchar_t* Name, BSTR* V)
    {
        Calls.push_back(Name);
        *V = SysAllocString(Texts[Name].c_str());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ClipPage(long subType, long clipType) override
    {
        // Both arguments are written out, so subtype 13 with clip type 2 is recorded as
        // "ClipPage(13,2)".
        Calls.push_back(L"ClipPage(" + std::to_wstring(subType) + L"," + std::to_wstring(clipType) + L")");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ClipMode(long* V) override
    {
        Calls.push_back(L"ClipMode");
        *V = Mode;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RestorePage() override
    {
        // Recorded before the result is chosen, so a failing restore also shows up in Calls.
        Calls.push_back(L"RestorePage");
        return FailRestore ? E_FAIL : S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowseOffPage(VARIANT_BOOL* V) override { return Flag(L"BrowseOffPage", V); }
    HRESULT STDMETHODCALLTYPE get_NotStatic(VARIANT_BOOL* V) override { return Flag(L"NotStatic", V); }
    HRESULT STDMETHODCALLTYPE get_CanRestore(VARIANT_BOOL* V) override { return Flag(L"CanRestore", V); }
    HRESULT STDMETHODCALLTYPE get_ViewMgr(long* V) override
    {
        Calls.push_back(L"ViewMgr");
        *V = View;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ViewMgr(long V) override
    {
        // The new view is stored, so later reads see it, but the recorded text leaves out its
        // value.
        View = V;
        return Do(L"ViewMgr:=");
    }
    HRESULT STDMETHODCALLTYPE get_Empty(VARIANT_BOOL* V) override { return Flag(L"Empty", V); }
    HRESULT STDMETHODCALLTYPE get_Valid(VARIANT_BOOL* V) override { return Flag(L"Valid", V); }
    HRESULT STDMETHODCALLTYPE FileOpen(BSTR P) override { return DoText(L"FileOpen", P); }
    HRESULT STDMETHODCALLTYPE OpenFileDialog(BSTR* V) override { return GetText(L"OpenFileDialog", V); }
    HRESULT STDMETHODCALLTYPE FileMerge(BSTR P) override { return DoText(L"FileMerge", P); }
    HRESULT STDMETHODCALLTYPE get_DocumentPath(BSTR* V) override { return GetText(L"DocumentPath", V); }
    HRESULT STDMETHODCALLTYPE put_DocumentPath(BSTR P) override { return DoText(L"DocumentPath:=", P); }
    HRESULT STDMETHODCALLTYPE RevertDocument(BSTR P) override { return DoText(L"RevertDocument", P); }
    HRESULT STDMETHODCALLTYPE get_FileNamed(VARIANT_BOOL* V) override { return Flag(L"FileNamed", V); }
    HRESULT STDMETHODCALLTYPE put_FileNamed(VARIANT_BOOL V) override
    {
        // Updates the flag as well as recording the call, so that a test can check the resulting
        // state. VARIANT_TRUE is -1, hence the comparison with zero instead of with true.
        Flags[L"FileNamed"] = V != 0;
        return Do(V ? L"FileNamed:=true" : L"FileNamed:=false");
    }
    HRESULT STDMETHODCALLTYPE DocumentSaveAs(BSTR P) override { return DoText(L"DocumentSaveAs", P); }
    HRESULT STDMETHODCALLTYPE SaveFileDialog(BSTR Start, BSTR Name, BSTR* V) override
    {
        // Stored before the answer is fetched, so the arguments are kept for cancelled dialogs
        // too.
        SaveDialogArgs.emplace_back(Start ? Start : L"", Name ? Name : L"");
        return GetText(L"SaveFileDialog", V);
    }
    HRESULT STDMETHODCALLTYPE SectionSaveAs(BSTR P) override { return DoText(L"SectionSaveAs", P); }
    HRESULT STDMETHODCALLTYPE get_RelativePaths(VARIANT_BOOL* V) override { return Flag(L"RelativePaths", V); }
    // Only records the call: the flag that get_RelativePaths reads stays as the test set it.
    HRESULT STDMETHODCALLTYPE put_RelativePaths(VARIANT_BOOL) override { return Do(L"RelativePaths:="); }
    HRESULT STDMETHODCALLTYPE get_TOCHasSelection(VARIANT_BOOL* V) override { return Flag(L"TOCHasSelection", V); }
    HRESULT STDMETHODCALLTYPE get_TOCIsEditing(VARIANT_BOOL* V) override { return Flag(L"TOCIsEditing", V); }
    HRESULT STDMETHODCALLTYPE get_CanPaste(VARIANT_BOOL* V) override { return Flag(L"CanPaste", V); }
    HRESULT STDMETHODCALLTYPE get_TabViewSelected(VARIANT_BOOL* V) override { return Flag(L"TabViewSelected", V); }
    HRESULT STDMETHODCALLTYPE get_EnableCopy(VARIANT_BOOL* V) override { return Flag(L"EnableCopy", V); }
    HRESULT STDMETHODCALLTYPE TOCEditUndo() override { return Do(L"TOCEditUndo"); }
    HRESULT STDMETHODCALLTYPE TOCEditCopy() override { return Do(L"TOCEditCopy"); }
    HRESULT STDMETHODCALLTYPE CopyToClipboard() override { return Do(L"CopyToClipboard"); }
    HRESULT STDMETHODCALLTYPE CopySelection() override { return Do(L"CopySelection"); }
    HRESULT STDMETHODCALLTYPE CutToClipboard() override { return Do(L"CutToClipboard"); }
    HRESULT STDMETHODCALLTYPE TOCEditCut() override { return Do(L"TOCEditCut"); }
    HRESULT STDMETHODCALLTYPE Paste() override { return Do(L"Paste"); }
    HRESULT STDMETHODCALLTYPE TOCEditPaste() override { return Do(L"TOCEditPaste"); }
    HRESULT STDMETHODCALLTYPE TOCEditDelete() override { return Do(L"TOCEditDelete"); }
    HRESULT STDMETHODCALLTYPE Delete() override { return Do(L"Delete"); }
    HRESULT STDMETHODCALLTYPE TOCEditSelection() override { return Do(L"TOCEditSelection"); }
    HRESULT STDMETHODCALLTYPE NewSection() override { return Do(L"NewSection"); }
    HRESULT STDMETHODCALLTYPE NewSectionFromHere() override { return Do(L"NewSectionFromHere"); }
    HRESULT STDMETHODCALLTYPE DeleteSection() override { return Do(L"DeleteSection"); }
    HRESULT STDMETHODCALLTYPE get_CurrentSectionTitle(BSTR* V) override { return GetText(L"CurrentSectionTitle", V); }
    HRESULT STDMETHODCALLTYPE put_CurrentSectionTitle(BSTR P) override { return DoText(L"CurrentSectionTitle:=", P); }
    HRESULT STDMETHODCALLTYPE UpdatePage() override { return Do(L"UpdatePage"); }
    HRESULT STDMETHODCALLTYPE RemovePage() override { return Do(L"RemovePage"); }
    HRESULT STDMETHODCALLTYPE get_CurrentPageTitle(BSTR* V) override { return GetText(L"CurrentPageTitle", V); }
    HRESULT STDMETHODCALLTYPE put_CurrentPageTitle(BSTR P) override { return DoText(L"CurrentPageTitle:=", P); }
    HRESULT STDMETHODCALLTYPE UpdateStatus() override { return Do(L"UpdateStatus"); }
};
V_CLASS_IMPL(TRecordingHost, TExtensionHost)

class TRecordingHostForm : public TTestHostForm {
    V_CLASS(TRecordingHostForm)
public:
    bool NoNotebookHost = false;
    // Creates the recording host in place of the one TTestHostForm would make, and passes the
    // form's NoNotebookHost on to it.
    TCustomExtensionHost* CreateHost() override
    {
        auto* h = new TRecordingHost();
        // Copied before Create, so that the host already has its final answer for INotebookHost
        // when anything asks during start-up.
        h->NoNotebookHost = NoNotebookHost;
        // A temporary reference held across Create, so that balanced AddRef and Release calls made
        // meanwhile cannot bring the count to zero. It is dropped on the normal path and on the
        // exception path alike.
        h->ObjAddRef();
        try {
            h->Create(static_cast<TCustomExtensionHostForm*>(this));
        } catch (...) {
            h->ObjRelease();
            throw;
        }
        h->ObjRelease();
        return h;
    }
    // The downcast is valid because CreateHost of this class makes nothing but a TRecordingHost.
    TRecordingHost* Rec() const { return static_cast<TRecordingHost*>(FHost); }
};
V_CLASS_IMPL(TRecordingHostForm, TTestHostForm)

// The program's main window menus with both built-in extensions connected.
struct THostScope {
    // Declared first, so COM is initialised before the form exists and is left after the
    // destructor body has deleted it.
    TComScope Com;
    TRecordingHostForm* Form = nullptr;
    // Boxes shown through Application's message box hook. Errors reported through the trace are
    // collected separately, in TraceSandbox.
    std::vector<TCapturedBox> Boxes;
    TMessageBoxFunc OldBox;
    // Runs a whole program start-up. The box hook goes in first, so that no real dialog can block
    // the test while the form starts.
    explicit THostScope(bool NoNotebookHost = false)
    {
        // The hook captures this, so the scope object must stay at one address until the
        // destructor takes the hook out. Each box is answered with Yes, which is what lets Revert
        // proceed.
        OldBox = Application->SetMessageBoxFunc([this](const std::wstring& T, const std::wstring& C, unsigned F) {
            Boxes.push_back({T, C, F});
            return IDYES;
        });
        Form = VNew<TRecordingHostForm>(nullptr);
        // Has to precede StartUp, because CreateHost copies the value into the host.
        Form->NoNotebookHost = NoNotebookHost;
        // The program's own menus must be there before the extensions connect, as the extensions'
        // items are merged into them.
        Form->BuildMenus(MainWindowMenus());
        Form->SetProductInfo(L"TomekeepTestsNone", L"Product");
        Form->StartUp();
    }
    ~THostScope()
    {
        // Shutdown comes before the delete, while form and host are still whole. The box hook is
        // restored last, so boxes shown during either step are still caught.
        Form->Shutdown();
        delete Form;
        Application->SetMessageBoxFunc(OldBox);
    }
    TRecordingHost* Host() const { return Form->Rec(); }
    // The caption must match with its ampersand, as in "&File".
    TMenuItem* Top(const std::wstring& Caption) const { return ChildByCaption(Form->MainMenu->Items(), Caption); }
    // Returns null both when the top menu is missing and when the item is missing in it.
    TMenuItem* Sub(const std::wstring& Top, const std::wstring& Caption) const
    {
        TMenuItem* t = this->Top(Top);
        return t ? ChildByCaption(t, Caption) : nullptr;
    }
    // Opens a top-level menu as the user does: its click runs the merged handlers.
    void Open(const std::wstring& Caption) const { Top(Caption)->Click(); }
};

} // namespace

// Compares complete menu layouts, so that a lost, doubled or misplaced item fails. Each entry is
// the caption followed by its number in parentheses, and the merged items appear in ascending
// order of that number.
TEST(BuiltInFeatures, MergedMenusAreThoseOfTheProgram)
{
    TraceSandbox trace;
    THostScope s;
    EXPECT_EQ(2, s.Host()->Sinks()->Count());
    // "&Edit (1)" falls between "&File (0)" and "&View (3)". It comes from the extensions: the
    // host without INotebookHost, tested at the end, shows no Edit menu.
    EXPECT_EQ(Layout(s.Form->MainMenu->Items()),
              (Strings{L"&File (0)", L"&Edit (1)", L"&View (3)", L"&Section (20)", L"&Page (30)", L"&Help (254)"}));
    EXPECT_EQ(Layout(s.Top(L"&File")),
              (Strings{L"Open Default Notebook (10)", L"- (19)", L"&New (20)", L"&Open... (30)", L"&Merge... (40)",
                       L"Revert... (50)", L"Save &As... (60)", L"Save Section... (70)", L"- (79)", L"Offline (80)",
                       L"- (89)", L"&Settings (90)", L"- (99)", L"E&xit (200)"}));
    EXPECT_EQ(Layout(s.Top(L"&Edit")), (Strings{L"&Undo (10)", L"Cu&t (20)", L"&Copy (30)", L"&Paste (40)",
                                                L"&Delete (50)", L"&Insert New (60)", L"Edit Title (70)"}));
    EXPECT_EQ(Layout(s.Top(L"&Section")),
              (Strings{L"&New (10)", L"- (19)", L"Add &Current (20)", L"&Remove (30)", L"- (39)", L"Na&me... (40)",
                       L"Font (50)", L"Assign Id... (60)"}));
    EXPECT_EQ(Layout(s.Top(L"&Page")),
              (Strings{L"Store (10)", L"Clip (20)", L"Replace (50)", L"&Remove (60)", L"Restore (70)", L"- (79)",
                       L"Refresh Content (80)", L"- (89)", L"Na&me... (90)", L"Font (100)", L"Print (110)",
                       L"Assign Id... (120)"}));
    // The pop-up menus are not part of the main menu and are found by name in the form's Menus.
    EXPECT_EQ(Layout(s.Form->Menus[L"TOCPopUpMenu"]->Items()),
              (Strings{L"Cu&t (10)", L"&Copy (20)", L"&Paste (30)", L"&Delete (40)", L"&Insert New (50)",
                       L"Edit (60)"}));
    EXPECT_EQ(Layout(s.Form->Menus[L"TabPopUpMenu"]->Items()), (Strings{L"Name Section... (10)", L"- (99)"}));
    // Shortcuts of the Edit items travel with them.
    EXPECT_EQ(ShortCut('Z', scCtrl), s.Sub(L"&Edit", L"&Undo")->ShortCut());
    // A key without modifiers is its plain virtual key code, so a cast is enough where Ctrl+Z
    // needs the ShortCut function.
    EXPECT_EQ(TShortCut(VK_DELETE), s.Sub(L"&Edit", L"&Delete")->ShortCut());
    EXPECT_EQ(TShortCut(VK_INSERT), s.Sub(L"&Edit", L"&Insert New")->ShortCut());
}

// Table test: each row sets the host's state, clicks one item and compares the exact sequence of
// host calls, including the state reads made on the way.
TEST(BuiltInFeatures, HandlersCallTheHost)
{
    TraceSandbox trace;
    struct Row {
        std::wstring Top, Item;
        long View;
        std::map<std::wstring, bool> Flags;
        long Mode;
        Strings Calls;
    };
    // Copy shows the branching best: views 1 and 5 lead to CopySelection, view 3 first asks
    // TOCIsEditing and then picks TOCEditCopy or CopyToClipboard, and view 0 stops after reading
    // ViewMgr. Undo outside title editing, and Name in view 4, likewise end after the query. For
    // Clip, mode 2 is read from ClipMode and passed on as the second argument, giving
    // ClipPage(13,2).
    const std::vector<Row> rows = {
        {L"&File", L"&New", 1, {}, 0, {L"FileOpen()"}},
        {L"&Edit", L"&Undo", 3, {{L"TOCIsEditing", true}}, 0, {L"TOCIsEditing", L"TOCEditUndo"}},
        {L"&Edit", L"&Undo", 3, {}, 0, {L"TOCIsEditing"}},
        {L"&Edit", L"Cu&t", 3, {{L"TOCIsEditing", true}}, 0, {L"TOCIsEditing", L"TOCEditCut"}},
        {L"&Edit", L"Cu&t", 3, {}, 0, {L"TOCIsEditing", L"CutToClipboard"}},
        {L"&Edit", L"&Copy", 1, {}, 0, {L"ViewMgr", L"CopySelection"}},
        {L"&Edit", L"&Copy", 5, {}, 0, {L"ViewMgr", L"CopySelection"}},
        {L"&Edit", L"&Copy", 3, {{L"TOCIsEditing", true}}, 0, {L"ViewMgr", L"TOCIsEditing", L"TOCEditCopy"}},
        {L"&Edit", L"&Copy", 3, {}, 0, {L"ViewMgr", L"TOCIsEditing", L"CopyToClipboard"}},
        {L"&Edit", L"&Copy", 0, {}, 0, {L"ViewMgr"}},
        {L"&Edit", L"&Paste", 3, {}, 0, {L"TOCIsEditing", L"Paste"}},
        {L"&Edit", L"&Paste", 3, {{L"TOCIsEditing", true}}, 0, {L"TOCIsEditing", L"TOCEditPaste"}},
        {L"&Edit", L"&Delete", 3, {}, 0, {L"TOCIsEditing", L"Delete"}},
        {L"&Edit", L"&Delete", 3, {{L"TOCIsEditing", true}}, 0, {L"TOCIsEditing", L"TOCEditDelete"}},
        {L"&Edit", L"&Insert New", 3, {}, 0, {L"NewSection"}},
        {L"&Edit", L"Edit Title", 3, {}, 0, {L"TOCEditSelection"}},
        {L"&Section", L"&New", 1, {}, 0, {L"NewSection"}},
        {L"&Section", L"Add &Current", 1, {}, 0, {L"NewSectionFromHere"}},
        {L"&Section", L"&Remove", 1, {}, 0, {L"DeleteSection"}},
        {L"&Section", L"Na&me...", 4, {}, 0, {L"ViewMgr"}},
        {L"&Page", L"Clip", 1, {}, 2, {L"ClipMode", L"ClipPage(13,2)"}},
        {L"&Page", L"Store", 1, {}, 1, {L"ClipMode", L"ClipPage(2,1)"}},
        {L"&Page", L"Replace", 1, {}, 0, {L"UpdatePage"}},
        {L"&Page", L"&Remove", 1, {}, 0, {L"RemovePage"}},
        {L"&Page", L"Restore", 1, {}, 0, {L"RestorePage"}},
    };
    // One host serves all rows, so each row has to overwrite all the state that a previous row
    // could have left.
    THostScope s;
    for (const Row& r : rows) {
        TMenuItem* item = s.Sub(r.Top, r.Item);
        ASSERT_NE(nullptr, item) << r.Top << L" " << r.Item;
        // Replacing the whole map also removes the entries that earlier lookups inserted.
        s.Host()->Flags = r.Flags;
        s.Host()->View = r.View;
        s.Host()->Mode = r.Mode;
        s.Host()->Calls.clear();
        // The menu is not opened here, so the enabling rules do not run. Setting the item enabled
        // keeps a state left from start-up from deciding the outcome.
        item->SetEnabled(true);
        item->Click();
        EXPECT_EQ(r.Calls, s.Host()->Calls) << r.Top << L" " << r.Item << L" in mode " << r.View;
    }
    // The pop-up items share the Edit and Section handlers.
    s.Host()->View = 3;
    s.Host()->Flags = {};
    s.Host()->Calls.clear();
    // Clicking the pop-up item has to give the same calls as Cut in the Edit menu does in view 3
    // without editing.
    ChildByCaption(s.Form->Menus[L"TOCPopUpMenu"]->Items(), L"Cu&t")->Click();
    EXPECT_EQ((Strings{L"TOCIsEditing", L"CutToClipboard"}), s.Host()->Calls);
    // None of the clicks above may have asked or warned the user.
    EXPECT_TRUE(s.Boxes.empty());
}

// Opens the Edit menu in each state and checks seven items at once. The clipboard is real and
// system-wide, so its content is set up anew for each row.
TEST(BuiltInFeatures, EditEnablingByState)
{
    TraceSandbox trace;
    // Undo, Cut, Copy, Paste, Delete, Insert New, Edit Title.
    struct Row {
        long View;
        std::map<std::wstring, bool> Flags;
        bool ClipboardText;
        // Expected states, in the same order as the items list below.
        std::vector<bool> On;
    };
    // While a title is edited, Paste follows the clipboard: row 0 has text but no CanPaste and is
    // on, row 1 has CanPaste but no text and is off. Otherwise in view 3 it follows CanPaste, as
    // rows 2 and 3 show, and Insert New is on. In view 1, Copy needs both TabViewSelected and
    // EnableCopy; rows 6 and 8 differ in the first of these.
    const std::vector<Row> rows = {
        {3, {{L"TOCHasSelection", true}, {L"TOCIsEditing", true}, {L"CanPaste", false}}, true,
         {true, true, true, true, true, false, false}},
        {3, {{L"TOCHasSelection", true}, {L"TOCIsEditing", true}, {L"CanPaste", true}}, false,
         {true, true, true, false, true, false, false}},
        {3, {{L"TOCHasSelection", true}, {L"CanPaste", true}}, false, {false, true, true, true, true, true, true}},
        {3, {{L"TOCHasSelection", true}}, true, {false, true, true, false, true, true, true}},
        {3, {{L"CanPaste", true}}, false, {false, false, false, true, false, true, false}},
        {3, {}, true, {false, false, false, false, false, true, false}},
        {1, {{L"TabViewSelected", true}, {L"EnableCopy", true}}, true, {false, false, true, false, false, false, false}},
        {4, {{L"TabViewSelected", true}}, true, {false, false, false, false, false, false, false}},
        {1, {{L"EnableCopy", true}}, true, {false, false, false, false, false, false, false}},
    };
    const Strings items = {L"&Undo", L"Cu&t", L"&Copy", L"&Paste", L"&Delete", L"&Insert New", L"Edit Title"};
    THostScope s;
    int k = 0;
    for (const Row& r : rows) {
        // The clipboard can be held by another program, in which case the test stops here instead
        // of reporting wrong item states.
        ASSERT_TRUE(OpenClipboard(nullptr));
        // Removes the previous row's text, so that rows with ClipboardText false really start
        // without any.
        EmptyClipboard();
        if (r.ClipboardText) {
            // SetClipboardData requires movable memory. The block has room for the four letters
            // and the terminating zero that are copied.
            HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, 6);
            memcpy(GlobalLock(g), "text", 5);
            GlobalUnlock(g);
            // After a successful call the system owns the memory, so it is not freed here.
            SetClipboardData(CF_TEXT, g);
        }
        // Closed before the menu opens, so that the handlers do not find the clipboard occupied by
        // the test itself.
        CloseClipboard();
        s.Host()->View = r.View;
        s.Host()->Flags = r.Flags;
        s.Open(L"&Edit");
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(r.On[i], s.Sub(L"&Edit", items[i])->Enabled()) << "row " << k << " " << items[i];
        ++k;
    }
}

// Checks the enabling rules of the Section and Page menus for each view, then the case without a
// view, where the handlers report an error and leave the items alone.
TEST(BuiltInFeatures, SectionAndPageEnablingByMode)
{
    TraceSandbox trace;
    THostScope s;
    // Section: Add Current, Remove, Name by mode (Valid true).
    struct SRow {
        long View;
        bool Add, Remove, Name;
    };
    // With Valid on, Add Current is off in view 3 alone, while Remove and Name are on in view 1
    // alone.
    const SRow srows[] = {{1, true, true, true}, {2, true, false, false}, {3, false, false, false},
                          {4, true, false, false}, {5, true, false, false}};
    for (const SRow& r : srows) {
        s.Host()->View = r.View;
        s.Host()->Flags = {{L"Valid", true}};
        // New is switched off in the extension, then on again by opening the menu.
        auto* basic = static_cast<TBasicFeatures*>(static_cast<TAutoObject*>(s.Host()->LocalObjects()->Get(0)));
        // The change is made on the extension's own form. UpdateMenus then carries it to the
        // merged item, which the next check confirms before opening the menu turns it on again.
        basic->Form()->Item(L"mi_SectionNew")->SetEnabled(false);
        basic->UpdateMenus();
        EXPECT_FALSE(s.Sub(L"&Section", L"&New")->Enabled());
        s.Open(L"&Section");
        EXPECT_TRUE(s.Sub(L"&Section", L"&New")->Enabled());
        EXPECT_EQ(r.Add, s.Sub(L"&Section", L"Add &Current")->Enabled()) << r.View;
        EXPECT_EQ(r.Remove, s.Sub(L"&Section", L"&Remove")->Enabled()) << r.View;
        EXPECT_EQ(r.Name, s.Sub(L"&Section", L"Na&me...")->Enabled()) << r.View;
    }
    // Page: Store, Clip, Replace, Remove, Restore, Name by mode and state.
    struct PRow {
        long View;
        std::map<std::wstring, bool> Flags;
        std::vector<bool> On;
    };
    // In view 1 Store is on with NotStatic or BrowseOffPage but off with CanRestore alone, and
    // Clip needs BrowseOffPage. BrowseOffPage turns Remove and Name off. Without Valid nothing is
    // on, even with CanRestore. Views 2 and 3 switch all six off whatever the flags, and view 4
    // keeps Store and Replace but refuses Restore despite CanRestore.
    const std::vector<PRow> prows = {
        {1, {{L"Valid", true}, {L"NotStatic", true}}, {true, false, true, true, false, true}},
        {1, {{L"Valid", true}, {L"BrowseOffPage", true}}, {true, true, true, false, false, false}},
        {1, {{L"Valid", true}, {L"CanRestore", true}}, {false, false, true, true, true, true}},
        {1, {{L"Empty", true}, {L"CanRestore", true}}, {false, false, false, false, false, false}},
        {2, {{L"Valid", true}, {L"NotStatic", true}}, {false, false, false, false, false, false}},
        {3, {{L"Valid", true}, {L"NotStatic", true}}, {false, false, false, false, false, false}},
        {4, {{L"Valid", true}, {L"NotStatic", true}, {L"CanRestore", true}}, {true, false, true, false, false, false}},
        {5, {{L"Valid", true}, {L"BrowseOffPage", true}}, {true, true, true, false, false, false}},
    };
    const Strings items = {L"Store", L"Clip", L"Replace", L"&Remove", L"Restore", L"Na&me..."};
    int k = 0;
    for (const PRow& r : prows) {
        s.Host()->View = r.View;
        s.Host()->Flags = r.Flags;
        s.Open(L"&Page");
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(r.On[i], s.Sub(L"&Page", items[i])->Enabled()) << "row " << k << " " << items[i];
        ++k;
    }
    // No view: reported once by each extension, states kept.
    trace.ClearBoxes();
    s.Host()->View = 0;
    // Set to a known state first, so that finding it still enabled shows that the failing handlers
    // did not touch it.
    s.Sub(L"&Page", L"Replace")->SetEnabled(true);
    s.Open(L"&Page");
    EXPECT_TRUE(s.Sub(L"&Page", L"Replace")->Enabled());
    auto boxes = trace.Boxes();
    // Both extensions handle the opening of the Page menu, so each reports once, in the order in
    // which they were registered. The size is asserted because the boxes are indexed next.
    ASSERT_EQ(2u, boxes.size());
    EXPECT_NE(std::wstring::npos, boxes[0].Text.find(L"TBasicFeaturesForm::PageMenuClick"));
    EXPECT_NE(std::wstring::npos, boxes[0].Text.find(L"No view selected"));
    EXPECT_NE(std::wstring::npos, boxes[1].Text.find(L"TFullsetFeaturesForm::PageMenuClick"));
    trace.ClearBoxes();
    s.Open(L"&Section");
    // One report here, from BasicFeatures, in contrast to the two for the Page menu.
    ASSERT_EQ(1u, trace.Boxes().size());
    EXPECT_NE(std::wstring::npos, trace.Boxes()[0].Text.find(L"TBasicFeaturesForm::SectionMenuClick"));
    trace.ClearBoxes();
}

// Follows the file commands through their dialogs, with real files on disk where Save As is
// expected to delete one. The steps share one host, so flags and texts carry over from one to the
// next.
TEST(BuiltInFeatures, FileCommandsWithDialogs)
{
    TraceSandbox trace;
    THostScope s;
    TRecordingHost* h = s.Host();
    const std::wstring dir = TestProgramFolder();
    // The process id keeps test programs running at the same time from using each other's file.
    const std::wstring untitled = dir + L"features_untitled_" + std::to_wstring(GetCurrentProcessId()) + L".tmk";

    // Merge cancelled, then chosen.
    h->Calls.clear();
    h->Texts[L"OpenFileDialog"] = L"";
    s.Sub(L"&File", L"&Merge...")->Click();
    EXPECT_EQ((Strings{L"OpenFileDialog"}), h->Calls);
    h->Calls.clear();
    h->Texts[L"OpenFileDialog"] = L"C:\\x\\other.tmk";
    s.Sub(L"&File", L"&Merge...")->Click();
    EXPECT_EQ((Strings{L"OpenFileDialog", L"FileMerge(C:\\x\\other.tmk)"}), h->Calls);

    // Save As of an unnamed notebook deletes its file, saves and marks it named.
    HANDLE f = CreateFileW(untitled.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // Opened without sharing, so the handle must be closed before the command can delete the file.
    CloseHandle(f);
    h->Texts[L"DocumentPath"] = untitled;
    h->Texts[L"SaveFileDialog"] = dir + L"chosen.tmk";
    h->Flags[L"FileNamed"] = false;
    h->Calls.clear();
    s.Sub(L"&File", L"Save &As...")->Click();
    // FileNamed is read after the dialog and set to true after the save. The deletion is no host
    // call and is checked on disk below.
    EXPECT_EQ((Strings{L"DocumentPath", L"SaveFileDialog", L"FileNamed", L"DocumentSaveAs(" + dir + L"chosen.tmk)",
                       L"FileNamed:=true"}),
              h->Calls);
    ASSERT_EQ(1u, h->SaveDialogArgs.size());
    EXPECT_EQ(dir, h->SaveDialogArgs[0].first);
    // The dialog gets the path in two parts: the folder with its trailing separator, and the bare
    // file name.
    EXPECT_EQ(untitled.substr(dir.size()), h->SaveDialogArgs[0].second);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(untitled.c_str()));

    // Save As of a named notebook keeps the old file; cancelled changes nothing.
    f = CreateFileW(untitled.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // The file has to be created again because the first Save As deleted it. DocumentPath still
    // names it, since DocumentSaveAs only records its argument.
    CloseHandle(f);
    h->Flags[L"FileNamed"] = true;
    s.Sub(L"&File", L"Save &As...")->Click();
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(untitled.c_str()));
    h->Calls.clear();
    h->Texts[L"SaveFileDialog"] = L"";
    // Back to unnamed, the state in which a completed Save As would delete the file. The cancel
    // must therefore take effect before the deletion and before FileNamed is even read.
    h->Flags[L"FileNamed"] = false;
    s.Sub(L"&File", L"Save &As...")->Click();
    EXPECT_EQ((Strings{L"DocumentPath", L"SaveFileDialog"}), h->Calls);
    EXPECT_FALSE(h->Flags[L"FileNamed"]);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(untitled.c_str()));
    DeleteFileW(untitled.c_str());

    // Save Section proposes "section" in the notebook's folder.
    h->SaveDialogArgs.clear();
    h->Texts[L"SaveFileDialog"] = dir + L"part.tmk";
    h->Calls.clear();
    s.Sub(L"&File", L"Save Section...")->Click();
    ASSERT_EQ(1u, h->SaveDialogArgs.size());
    EXPECT_EQ(dir, h->SaveDialogArgs[0].first);
    EXPECT_EQ(L"section", h->SaveDialogArgs[0].second);
    EXPECT_EQ((Strings{L"DocumentPath", L"SaveFileDialog", L"SectionSaveAs(" + dir + L"part.tmk)"}), h->Calls);

    // Revert asks first (the box answers Yes here).
    h->Calls.clear();
    h->Texts[L"DocumentPath"] = L"C:\\n\\a.tmk";
    s.Sub(L"&File", L"Revert...")->Click();
    // The first box of the whole test, so this also shows that the commands before it asked
    // nothing.
    ASSERT_EQ(1u, s.Boxes.size());
    EXPECT_EQ(SRevertQuestion, s.Boxes[0].Text);
    // The mask separates the button set from the icon and default button bits in the same value.
    EXPECT_EQ(MB_YESNO, s.Boxes[0].Flags & MB_TYPEMASK);
    EXPECT_EQ((Strings{L"DocumentPath", L"RevertDocument(C:\\n\\a.tmk)"}), h->Calls);
}

// Replaces the string dialog by a function that notes what it was asked and supplies a new title,
// so the naming commands run without a window.
TEST(BuiltInFeatures, TitleCommandsAskThroughTheStringDialog)
{
    TraceSandbox trace;
    THostScope s;
    TRecordingHost* h = s.Host();
    struct Asked {
        std::wstring Title, Prompt, Text;
    };
    std::vector<Asked> asked;
    bool accept = true;
    // The hook belongs to the class and not to one form, so the previous function is kept to be
    // put back at the end.
    auto old = TBasicFeaturesForm::AskString;
    TBasicFeaturesForm::AskString = [&](const std::wstring& T, const std::wstring& P, std::wstring& X) {
        // X arrives holding the current title and is noted before it is overwritten, which is how
        // the proposed text can be checked later.
        asked.push_back({T, P, X});
        // Changed even when the answer is a refusal, so the cancelled case shows that the handler
        // goes by the result and not by the text.
        X = L"New title";
        return accept;
    };
    h->Texts[L"CurrentSectionTitle"] = L"Old section";
    h->Texts[L"CurrentPageTitle"] = L"Old page";
    h->View = 1;
    h->Calls.clear();
    s.Sub(L"&Section", L"Na&me...")->Click();
    EXPECT_EQ((Strings{L"ViewMgr", L"CurrentSectionTitle", L"CurrentSectionTitle:=(New title)"}), h->Calls);
    // Page Name does not consult the view: no ViewMgr appears in its calls, unlike for Section
    // Name above.
    h->View = 3;
    h->Calls.clear();
    s.Sub(L"&Page", L"Na&me...")->SetEnabled(true);
    s.Sub(L"&Page", L"Na&me...")->Click();
    EXPECT_EQ((Strings{L"CurrentPageTitle", L"CurrentPageTitle:=(New title)", L"UpdateStatus"}), h->Calls);
    accept = false;
    h->Calls.clear();
    s.Sub(L"&Page", L"Na&me...")->Click();
    // A cancelled dialog leaves just the read of the old title, with neither a write nor a status
    // update.
    EXPECT_EQ((Strings{L"CurrentPageTitle"}), h->Calls);
    ASSERT_EQ(3u, asked.size());
    EXPECT_EQ(L"Enter Section Title", asked[0].Title);
    EXPECT_EQ(L"Enter Title For Section", asked[0].Prompt);
    EXPECT_EQ(L"Old section", asked[0].Text);
    EXPECT_EQ(L"Enter Page Title", asked[1].Title);
    EXPECT_EQ(L"Enter Title For Page", asked[1].Prompt);
    // The replacement refers to local variables of this test and must not stay installed after
    // they are gone.
    TBasicFeaturesForm::AskString = old;
}

// The host answers RestorePage with E_FAIL, and the user must see exactly one warning with an OK
// button for it.
TEST(BuiltInFeatures, FailingRestoreWarnsOnce)
{
    TraceSandbox trace;
    THostScope s;
    s.Host()->FailRestore = true;
    s.Sub(L"&Page", L"Restore")->SetEnabled(true);
    s.Sub(L"&Page", L"Restore")->Click();
    ASSERT_EQ(1u, s.Boxes.size());
    EXPECT_EQ(SRestoreFailed, s.Boxes[0].Text);
    EXPECT_EQ(unsigned(MB_ICONWARNING), s.Boxes[0].Flags & MB_ICONMASK);
    EXPECT_EQ(unsigned(MB_OK), s.Boxes[0].Flags & MB_TYPEMASK);
}

// First checks how each extension wants its menu items attached, judged by item name, then that
// both refuse a host that lacks INotebookHost.
TEST(BuiltInFeatures, AttachTypesAndRefusal)
{
    TraceSandbox trace;
    TComScope com;
    {
        // Created without a host: GetAttachType is called here before any connection has been
        // made.
        TBasicFeatures* b = VAutoNew<TBasicFeatures>();
        TFullsetFeatures* f = VAutoNew<TFullsetFeatures>();
        struct Row {
            const wchar_t* Name;
            ExtensionMenuAttachType Basic, Fullset;
        };
        // Names are compared with case, so "FileMenu" gives maParent while "filemenu" gives
        // maReplace. The extensions differ on mi_FilePreferences, which is a parent for
        // FullsetFeatures alone.
        const Row rows[] = {
            {L"FileMenu", maParent, maParent},     {L"HelpMenu", maParent, maParent},
            {L"filemenu", maReplace, maReplace},   {L"mi_FilePreferences", maReplace, maParent},
            {L"PageMenu", maParent, maParent},     {L"mi_PageClip", maReplace, maReplace},
        };
        for (const Row& r : rows) {
            TMenuItem probe;
            probe.SetName(r.Name);
            EXPECT_EQ(r.Basic, b->GetAttachType(&probe)) << r.Name;
            EXPECT_EQ(r.Fullset, f->GetAttachType(&probe)) << r.Name;
        }
        static_cast<TVAutoObject*>(b)->Release();
        static_cast<TVAutoObject*>(f)->Release();
    }
    // A host without INotebookHost: both refuse, nothing is merged, the failures are logged.
    THostScope s(true);
    // A refused extension must not stay behind as an event sink.
    EXPECT_EQ(0, s.Host()->Sinks()->Count());
    // These are the program's own top menus. Edit is absent because no extension was there to
    // bring it.
    EXPECT_EQ(Layout(s.Form->MainMenu->Items()),
              (Strings{L"&File (0)", L"&View (3)", L"&Section (20)", L"&Page (30)", L"&Help (254)"}));
    // The failures are looked for in the log, where RegisterLocalExtensions writes them after
    // catching the exceptions, so start-up itself goes on.
    const std::wstring log = trace.ReadLog();
    EXPECT_NE(std::wstring::npos, log.find(L"Unable to register local extension BasicFeatures"));
    EXPECT_NE(std::wstring::npos, log.find(L"Unable to register local extension FullsetFeatures"));
}
