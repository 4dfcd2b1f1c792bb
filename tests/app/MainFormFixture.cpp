#include "MainFormFixture.h"

#include "app/ProgramUnits.h"
#include "app/splashscreen.h"

#include "classlib/Forms.h"
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "classlib/Threads.h"
#include "engine/TomekeepObjects.h"
#include "engine/WebCache.h"
#include "engine/WebView.h"
#include "foundation/Globals.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"
#include "foundation/VComponent.h"
#include "foundation/Veltrix.h"
#include "foundation/container.h"

#include <windows.h>
#include <shellapi.h>

V_CLASS_IMPL(TTestNotebookHost, TExtensionHost)
V_CLASS_IMPL(TTestMainForm, TMainForm)

namespace {

// A halt becomes an exception, so the test process lives on and RunStartUp can report the code.
[[noreturn]] void ThrowHalt(int Code) { throw THalted{Code}; }

void RemoveTree(const std::wstring& Dir)
{
    std::wstring from = Dir;
    // pFrom is a list of names closed by an extra null, so the trailing backslashes go first and
    // nulls are added after the name. The result is ignored, since SetUp also calls this for a
    // folder that normally does not exist.
    while (!from.empty() && from.back() == L'\\')
        from.pop_back();
    from.push_back(L'\0');
    from.push_back(L'\0');
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
    SHFileOperationW(&op);
}

} // namespace

void TTestNotebookHost::RegisterLocalExtensions()
{
    auto* form = dynamic_cast<TTestMainForm*>(FForm);
    if (!form)
        return;
    for (const TStandInConfig& c : form->Locals) {
        auto* e = VAutoNew<TStandInExtension>(c);
        RegisterObject(e);
        // An extension that fails to connect is logged and the loop goes on with the next one. The
        // release below the handler therefore runs in both cases.
        try {
            ConnectExtension(e->Unknown());
        } catch (...) {
            SQALogError(L"Unable to register extension " + c.Name);
        }
        e->Release(); // the host's registered reference keeps it
    }
}

TCustomExtensionHost* TTestMainForm::CreateHost()
{
    if (RealHost)
        return TMainForm::CreateHost();
    return VAutoNew<TTestNotebookHost>(static_cast<TCustomExtensionHostForm*>(this));
}

// Splits at line feeds and drops one carriage return before each. Blank lines inside are kept, but
// a final line break adds none: "a\r\n\r\nb\r\n" gives "a", "" and "b".
std::vector<std::wstring> LogLines(const std::wstring& Log)
{
    std::vector<std::wstring> out;
    std::wstring line;
    for (wchar_t c : Log) {
        if (c == L'\n') {
            if (!line.empty() && line.back() == L'\r')
                line.pop_back();
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        out.push_back(line);
    return out;
}

void MainFormTest::PumpMessages()
{
    MSG m;
    // Takes only what is waiting and stops after 200 messages, so a window that keeps posting to
    // itself cannot hang the test.
    for (int k = 0; k < 200 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++k) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

TTreeNode* MainFormTest::NodeOf(TNotebookObj* Obj) const
{
    for (TTreeNode* n : Form->TOCView->Items()->Nodes())
        if (Obj && n->Data() == static_cast<void*>(Obj))
            return n;
    return nullptr;
}

void MainFormTest::Select(TNotebookObj* Obj) const { Form->TOCView->SetSelected(NodeOf(Obj)); }

void MainFormTest::SetUp()
{
    Sandbox = std::make_unique<TraceSandbox>();
    // Redirected before InitProgramUnits and released only after DoneProgramUnits, so what the
    // units read or write under the current user stays in the test's key.
    Registry = std::make_unique<TRegistryRedirect>(HKEY_CURRENT_USER, L"app");
    ASSERT_TRUE(Registry->Ok());
    OleInitialize(nullptr);
    Browser = std::make_unique<TScriptedRegistration>();
    ASSERT_TRUE(Browser->Registered());
    ResetScriptedOptions();
    InitProgramUnits();
    FSavedIE4 = IE4Present;
    FSavedIE3 = IE3Present;
    // Set by hand so that the tests do not depend on the browser installed on the machine.
    IE4Present = true;
    FSavedHalt = SetHaltProc(&ThrowHalt);
    FSavedBox = Application->SetMessageBoxFunc([this](const std::wstring& Text, const std::wstring& Caption,
                                                      unsigned Flags) {
        Boxes.push_back({Text, Caption, Flags});
        // The save question is answered No (discard the untitled work).
        return (Flags & 0xF) == MB_YESNOCANCEL ? IDNO : IDOK;
    });
    FSavedOnException = Application->OnException;
    Application->OnException = [this](TObject*, Exception& E) { Exceptions.push_back(E.Message); };

    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    std::wstring name = FromAnsi(std::string(t->test_suite_name()) + "_" + t->name());
    for (wchar_t& c : name)
        if (!iswalnum(c))
            c = L'_';
    Scratch = TestProgramFolder() + L"app_scratch\\" + name + L"_" + IntToStr(GetCurrentProcessId()) + L"\\";
    // Process numbers are used again, so an interrupted earlier run may have left a folder of this
    // very name.
    RemoveTree(Scratch);
    ASSERT_TRUE(ForceDirectories(Scratch));
    ForceDirectories(Scratch + L"program\\");
    SetCurrentDirectoryW(Scratch.c_str());
}

void MainFormTest::MakeWindow()
{
    Application->CreateForm(Form);
    Form->Fallback = Scratch + L"program\\";
    Form->Locals = {BasicFeaturesStandIn(&Clicks), FullsetFeaturesStandIn(&Clicks)};
    Form->AppProp->SetForceAppPath(false);
    // Test processes of this program run side by side: none is a second instance.
    Form->AppProp->SetOnlyOne(false);
    // The settings of this test: every file and folder in the scratch folder.
    AppPreferences->SetString(psDocDirectory, Scratch + L"notebooks\\");
    AppPreferences->SetString(psDataDirectory, Scratch + L"data\\");
    AppPreferences->SetString(psDefaultDoc, Scratch + L"notebooks\\default.tmk");
    AppPreferences->SetString(psHelpFile, Scratch + L"TomekeepHelp.tmk");
    AppPreferences->SetString(psClipFile, Scratch + L"TomekeepClip.tmk");
    AppPreferences->SetString(psBrowseFile, Scratch + L"TomekeepBrowse.tmk");
    AppPreferences->SetString(psSearchFile, Scratch + L"TomekeepSearch.tmk");
    AppPreferences->SetString(psBlankURL, L"about:blank");
    AppPreferences->SetString(psCancelURL, L"about:NavigationCanceled");
}

// False means that the program asked to halt, with the code in HaltCode. Other exceptions pass on
// to the test.
bool MainFormTest::RunStartUp()
{
    try {
        Form->StartUp();
        return true;
    } catch (const THalted& H) {
        HaltCode = H.Code;
        return false;
    }
}

void MainFormTest::CloseWindow()
{
    if (!Form || Closed)
        return;
    // Set before the closing starts, so TearDown does not close a second time after a test has
    // called this itself or after a failure halfway.
    Closed = true;
    TCloseAction a = caFree;
    Form->FormClose(Form, a);
    Form->Shutdown();
}

// Pages holds one page count per section, and page numbers start again in each: {2, 1} gives s1/p1
// and s1/p2 in Section 1, then s2/p1 in Section 2.
std::wstring MainFormTest::WriteNotebook(const std::wstring& Name, const std::vector<int>& Pages)
{
    auto* doc = VNew<TNotebookDoc>();
    for (size_t s = 0; s < Pages.size(); ++s) {
        TSection* section = doc->AddSection();
        section->SetName(L"Section " + IntToStr(static_cast<int>(s + 1)));
        for (int p = 0; p < Pages[s]; ++p) {
            TPage* page = section->AddPage();
            page->SetURL(Format(L"http://pages.test/s%d/p%d.htm", {static_cast<int>(s + 1), p + 1}));
            page->SetDocTitle(Format(L"Page %d & more", {p + 1}));
        }
    }
    const std::wstring path = Scratch + Name;
    {
        TFileStream out(path, fmCreate);
        doc->SaveToStream(&out);
    }
    FreeChecked(doc);
    return path;
}

void MainFormTest::TearDown()
{
    if (Form) {
        try {
            CloseWindow();
        } catch (...) {
        }
        delete Form;
        Form = nullptr;
    }
    HideSplash();
    PumpMessages();
    // Windows does not remove a folder that is the current one of a process, so this has to come
    // before the scratch folder is deleted.
    SetCurrentDirectoryW(TestProgramFolder().c_str());
    // The handlers installed by SetUp point to this fixture, so they must be replaced before it is
    // destroyed.
    Application->OnException = FSavedOnException;
    Application->SetMessageBoxFunc(FSavedBox);
    SetHaltProc(FSavedHalt);
    IE4Present = FSavedIE4;
    IE3Present = FSavedIE3;
    DoneProgramUnits();
    ResetScriptedOptions();
    Browser.reset();
    OleUninitialize();
    RemoveTree(Scratch);
    Registry.reset();
    Sandbox.reset();
}
