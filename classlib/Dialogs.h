// Standard dialogs of the class library: message dialogs (kind, buttons, text,
// title) on the system's message box, or on the task dialog for button sets
// that the message box does not have; and the open-file dialog.
#pragma once

#include "classlib/Controls.h"

#include <windows.h>
#include <commdlg.h>

#include <optional>
#include <string>

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// A set of buttons.
using TMsgDlgButtons = unsigned;
enum : unsigned {
    mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAbort = 16, mbRetry = 32, mbIgnore = 64, mbAll = 128,
    mbNoToAll = 256, mbYesToAll = 512, mbHelp = 1024
};
const TMsgDlgButtons mbYesNoCancel = mbYes | mbNo | mbCancel;
const TMsgDlgButtons mbOKCancel = mbOK | mbCancel;
const TMsgDlgButtons mbAbortRetryIgnore = mbAbort | mbRetry | mbIgnore;

// Result of the to-all buttons (mrAll is mbAll's).
enum : int { mrNoToAll = mrAll + 1, mrYesToAll = mrAll + 2 };

// The title of a kind: "Warning", "Error", "Information", "Confirm"; for
// mtCustom the application's title.
std::wstring MsgDlgTitle(TMsgDlgType DlgType);

// The message box flags of a kind and a button set; none when the message box
// has no such set of buttons (then the task dialog shows them).
std::optional<unsigned> MsgDlgBoxFlags(TMsgDlgType DlgType, TMsgDlgButtons Buttons);

// Shows Msg with the kind's icon and title and the buttons; answers the modal
// result of the button pressed (mrYes ...; mrCancel when the box is closed).
// The message box goes through Application->MessageBox (tests replace it there).
int MessageDlg(const std::wstring& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx = 0);
// The same with a title of the caller's.
int MessageDlgTitled(const std::wstring& Title, const std::wstring& Msg, TMsgDlgType DlgType,
                     TMsgDlgButtons Buttons);

// Options of the open-file dialog (a set of these bits).
enum : unsigned {
    ofReadOnly = 1, ofOverwritePrompt = 2, ofHideReadOnly = 4, ofNoChangeDir = 8, ofShowHelp = 16,
    ofNoValidate = 32, ofAllowMultiSelect = 64, ofExtensionDifferent = 128, ofPathMustExist = 256,
    ofFileMustExist = 512, ofCreatePrompt = 1024, ofShareAware = 2048, ofNoReadOnlyReturn = 4096,
    ofNoTestFileCreate = 8192
};

// The system's open-file dialog (explorer style). Filter is "description|pattern"
// pairs separated by '|'. Execute answers true when a file was chosen (FileName
// holds its full path); FileName, when set, is the file name offered.
class TOpenDialog : public TComponent {
    V_CLASS(TOpenDialog)
public:
    TOpenDialog() = default;

    std::wstring Title;
    std::wstring Filter;
    std::wstring InitialDir;
    std::wstring FileName;
    std::wstring DefaultExt;
    unsigned Options = ofHideReadOnly;

    bool Execute();

protected:
    // The system's dialog for the filled record.
    virtual BOOL ShowDialog(OPENFILENAMEW& Ofn) { return GetOpenFileNameW(&Ofn); }
};

// The system's save-file dialog, with the same settings as the open-file dialog.
class TSaveDialog : public TOpenDialog {
    V_CLASS(TSaveDialog)
public:
    TSaveDialog() = default;

protected:
    BOOL ShowDialog(OPENFILENAMEW& Ofn) override { return GetSaveFileNameW(&Ofn); }
};
