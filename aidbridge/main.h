// The library's hidden form, the extension form of ExtensionServer: its menu
// puts "Report Problem" into the host's Help menu, and its click runs the
// report flow: the report dialog, the host's trace log moved aside under a
// name of the user and the time, the mail with that file attached, and the
// send-error dialog with Resend, Settings and Cancel.
#pragma once

#include "Tomekeep.h"
#include "classlib/Menus.h"
#include "components/SendMail.h"
#include "extensions/SimpleExtensionSrvr.h"

#include <windows.h>

#include <string>

class TMainForm : public TSimpleExtensionForm {
    V_CLASS(TMainForm)
public:
    ~TMainForm() override;

    // Builds the form's components, then FormCreate.
    void InitializeForm() override;
    // Takes the host's ISQA; only with it the menu is attached. True when both happened.
    bool Connect(TVExtension* Extension) override;
    // maParent for "mi_Help", maReplace for every other item.
    ExtensionMenuAttachType GetAttachType(TMenuItem* Item) override;

    // The host's ISQA.UserInfo; raises when there is no ISQA or the call fails.
    std::wstring GetUserInfo();
    // The click of "Report Problem".
    void SendBugReport(TObject* Sender);
    // Moves the log aside and mails it with Text; failures are logged, never shown.
    void SendReport(const std::wstring& Text);
    // Hooks the two mail settings to save at once, then loads the settings.
    void FormCreate(TObject* Sender);

    ISQA* SQA() const { return FSQA; }

    TMainMenu* MainMenu = nullptr;
    TMenuItem* mi_Help = nullptr;
    TMenuItem* mi_HelpBugreport = nullptr;
    TSendMail* SendBug = nullptr;

    // The clock of the report file names (the system's UTC time as a file time).
    static FILETIME (*ReportClock)();

private:
    void PreferenceChanged();

    ISQA* FSQA = nullptr;
};

// The report file's name for a user and a time: "Bug_%s_%.8X%.8X.log", blanks
// and dots of the user (and characters a file name cannot hold) made '_'.
std::wstring ReportFileName(const std::wstring& User, const FILETIME& Time);
