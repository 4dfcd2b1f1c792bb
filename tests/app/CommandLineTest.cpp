// The command line of the main window: the first command after start-up and a
// command handed over later, for each kind of argument.
#include "MainFormFixture.h"

#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "foundation/Globals.h"
#include "foundation/Utility.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The path fields are empty until WriteFiles has run, so a test calls it before it builds anything
// from them.
class CommandLineTest : public MainFormTest {
public:
    // The files of the arguments, written anew for each case.
    void WriteFiles()
    {
        // The blanks in the folder and in the file name are deliberate: an argument path with
        // blanks has to arrive as one piece.
        ForceDirectories(Scratch + L"My Notebooks\\");
        Other = WriteNotebook(L"My Notebooks\\other notebook.tmk", {1, 2});
        Default = WriteNotebook(L"default.tmk", {1});
        SectionFile = Scratch + L"section.tmk";
        auto* s = VNew<TSection>();
        s->SetName(L"Merged");
        s->AddPage()->SetURL(L"http://merged.test/a.htm");
        Save(s, SectionFile);
        PageFile = Scratch + L"page.tmk";
        auto* p = VNew<TPage>();
        p->SetURL(L"http://page.test/p.htm");
        Save(p, PageFile);
        HtmFile = Scratch + L"plain page.htm";
        TFileStream(HtmFile, fmCreate).Write("<html></html>", 13);
    }

    // Takes over Obj: it is written to Path and then freed, so the caller must not use it
    // afterwards.
    static void Save(TNotebookObj* Obj, const std::wstring& Path)
    {
        {
            // The inner block closes the file before the object is freed, so the file is complete
            // when Save returns.
            TFileStream out(Path, fmCreate);
            Obj->SaveToStream(&out);
        }
        FreeChecked(Obj);
    }

    // The command text of the program with these arguments.
    static std::wstring Command(const std::vector<std::wstring>& Args)
    {
        // Each item stands on its own line ended by CR LF, so paths with blanks need no quotes.
        // Command({}) is the program line alone, and Command({url}) is two lines.
        std::wstring text = L"C:\\Program Files\\Tomekeep\\Tomekeep.exe\r\n";
        for (const std::wstring& a : Args)
            text += a + L"\r\n";
        return text;
    }

    // Some browser of the window was sent to an address containing Part.
    static bool Navigated(const std::wstring& Part)
    {
        // rfind with position 0 matches only at the start of the recorded call, so Part counts
        // only in calls that begin with Navigate.
        for (TScriptedBrowser* b : TScriptedBrowser::Instances())
            for (const std::wstring& c : b->Calls())
                if (c.rfind(L"Navigate", 0) == 0 && c.find(Part) != std::wstring::npos)
                    return true;
        return false;
    }

    std::wstring Other, Default, SectionFile, PageFile, HtmFile;
};

} // namespace

TEST_F(CommandLineTest, EachKindOfArgumentFirstAndHandedOver)
{
    const std::wstring url = L"http://www.example.test/start.htm";
    // The rows below copy the path strings, so the fields must be filled before the table is
    // built.
    WriteFiles(); // the paths the table names
    struct TCase {
        const char* Name;
        std::vector<std::wstring> First;   // arguments of the first command
        std::vector<std::wstring> Later;   // of a command handed over afterwards (none: empty)
        // An empty Later cannot tell "no second command" from "a second command without
        // arguments"; the last row needs the latter.
        bool HandOver;
        std::wstring Document;             // the notebook open afterwards
        std::vector<std::wstring> Sections; // its section names
        ViewMgrType Mode;
        std::wstring Shown;                // what the Browse view was sent to (empty: nothing)
    };
    const std::vector<std::wstring> defaultSections{L"Section 1"};
    const std::vector<std::wstring> otherSections{L"Section 1", L"Section 2"};
    const std::vector<std::wstring> merged{L"Section 1", L"Merged"};
    const TCase cases[] = {
        {"no argument", {}, {}, false, Default, defaultSections, cVMTOC, L""},
        {"notebook in a folder with blanks", {Other}, {}, false, Other, otherSections, cVMTOC, L""},
        {"relative notebook path", {L"My Notebooks\\other notebook.tmk"}, {}, false, Other, otherSections, cVMTOC, L""},
        {"section file", {SectionFile}, {}, false, Default, merged, cVMTOC, L""},
        {"plain page", {HtmFile}, {}, false, Default, defaultSections, cVMBrowse, L"plain page.htm"},
        {"address", {url}, {}, false, Default, defaultSections, cVMBrowse, url},
        {"missing file", {Scratch + L"nothing.tmk"}, {}, false, Default, defaultSections, cVMTOC, L""},
        {"page file", {PageFile}, {}, false, Default, defaultSections, cVMTOC, L""},
        {"several arguments: only the first", {Other, url, SectionFile}, {}, false, Other, otherSections, cVMTOC,
         L""},
        {"handed over: section file", {}, {SectionFile}, true, Default, merged, cVMTOC, L""},
        {"handed over: notebook", {}, {Other}, true, Other, otherSections, cVMTOC, L""},
        {"handed over: address", {}, {url}, true, Default, defaultSections, cVMBrowse, url},
        {"handed over: plain page", {}, {HtmFile}, true, Default, defaultSections, cVMBrowse, L"plain page.htm"},
        {"handed over: page file", {}, {PageFile}, true, Default, defaultSections, cVMTOC, L""},
        {"handed over: nothing", {}, {}, true, Default, defaultSections, cVMTOC, L""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Rows that merge a section may change the default notebook on disk. Fresh files keep
        // "Merged" from turning up in the section names of a later row.
        WriteFiles();
        MakeWindow();
        AppPreferences->SetString(psDefaultDoc, Default);
        ASSERT_TRUE(RunStartUp());
        Form->DoCommands(Command(c.First));
        PumpMessages();
        if (c.HandOver) {
            // The hand-over must meet an open notebook, so the first command without arguments has
            // to have opened the default one.
            ASSERT_EQ(Default, Form->DocumentPath());
            Form->DoCommands(Command(c.Later));
            PumpMessages();
        }
        // ExpandFileName turns the path of the relative row into a full one, so it can be compared
        // with Other.
        EXPECT_EQ(c.Document, ExpandFileName(Form->DocumentPath()));
        // Stops here on null, because the loop below goes through the document.
        ASSERT_NE(Form->Document(), nullptr);
        std::vector<std::wstring> names;
        for (int k = 0; k < Form->Document()->ChildCount(); ++k)
            names.push_back(static_cast<TSection*>(Form->Document()->Child(k))->Name());
        EXPECT_EQ(c.Sections, names);
        EXPECT_EQ(c.Mode, Form->GetViewMgr());
        // An empty Shown means the row makes no check of navigation, not that it proves there was
        // none.
        if (!c.Shown.empty()) {
            EXPECT_TRUE(Navigated(c.Shown));
        }
        CloseWindow();
        // Each row builds its own window, so the old one is deleted and the fixture's pointer and
        // flag are reset before MakeWindow runs again.
        delete Form;
        Form = nullptr;
        Closed = false;
    }
}
