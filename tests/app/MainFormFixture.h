// The fixture of the main-window tests: the program's units initialised as the
// main block does, HKEY_CURRENT_USER redirected, the scripted browser in place
// of the system's, scratch folders for the notebooks, data and special
// notebooks, message boxes recorded (and answered), the program's halt replaced
// by an exception, and a main window whose host makes stand-ins of the two
// built-in extensions.
#pragma once

#include "app/Main.h"

#include "../extensions/ExtensionFixture.h"
#include "support/RegistryRedirect.h"
#include "support/ScriptedBrowser.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the program's halt became in a test.
struct THalted {
    int Code;
};

struct TRecordedBox {
    std::wstring Text;
    std::wstring Caption;
    unsigned Flags;
};

class TTestMainForm;

// The host of the test window: the stand-ins of the form's list as its local
// extensions, created, registered and connected as the program's host does.
class TTestNotebookHost : public TExtensionHost {
    V_CLASS(TTestNotebookHost)
public:
    void RegisterLocalExtensions() override;
};

class TTestMainForm : public TMainForm {
    V_CLASS(TTestMainForm)
public:
    TCustomExtensionHost* CreateHost() override;
    std::wstring ProgramFolder() const override { return Fallback; }

    std::vector<TStandInConfig> Locals;
    std::wstring Fallback; // the folder that stands for the program's
    bool RealHost = false; // the program's own host with the real built-in extensions
};

class MainFormTest : public testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // The window, created as the main block does (the application's main form).
    void MakeWindow();
    // StartUp as the application-control component runs it; false when the
    // program halted (HaltCode then holds the code).
    bool RunStartUp();
    // The first command with no argument: the default notebook is opened.
    void FirstCommand() { Form->DoCommands(L"C:\\Tomekeep.exe\r\n"); }
    // Closing and shut-down as the application does them, without the loop.
    void CloseWindow();

    // A notebook file with sections of the given numbers of pages.
    std::wstring WriteNotebook(const std::wstring& Name, const std::vector<int>& Pages);
    static void PumpMessages();
    // The notebook's section K.
    TSection* Section(int K) const { return static_cast<TSection*>(Form->Document()->Child(K)); }
    // The node of the table of contents that shows Obj, or null.
    TTreeNode* NodeOf(TNotebookObj* Obj) const;
    // Obj's node selected in the table of contents (none for null).
    void Select(TNotebookObj* Obj) const;

    std::unique_ptr<TraceSandbox> Sandbox;
    std::unique_ptr<TRegistryRedirect> Registry;
    std::unique_ptr<TScriptedRegistration> Browser;
    std::wstring Scratch; // a fresh folder of this test, with its final '\'
    std::vector<TRecordedBox> Boxes;
    std::vector<std::wstring> Exceptions;
    TClickLog Clicks;
    TTestMainForm* Form = nullptr;
    int HaltCode = -1;
    bool Closed = false;

private:
    bool FSavedIE4 = false, FSavedIE3 = false;
    THaltProc FSavedHalt = nullptr;
    TMessageBoxFunc FSavedBox;
    TExceptionEvent FSavedOnException;
};

// The lines of a log text, in order.
std::vector<std::wstring> LogLines(const std::wstring& Log);
