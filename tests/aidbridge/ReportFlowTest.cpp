// The report flow through the real library and a real SMTP server: the
// report dialog, the log moved aside under the user's name and the time, the
// mail with that file attached, the send-error dialog with Resend, Settings
// and Cancel, a missing log, a host without ISQA, and the menu placement.
#include "AidFixture.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

// Cuts each wide character to one char, so it suits ASCII text only.
std::string Narrow(const std::wstring& S) { return std::string(S.begin(), S.end()); }

// Drops every carriage return first, so that CRLF and LF text compare alike. Empty lines inside
// the text are kept, and a final line break adds no extra entry: "a\r\n\r\nb\r\n" gives "a", ""
// and "b".
std::vector<std::string> Lines(std::string Text)
{
    std::erase(Text, '\r');
    std::vector<std::string> out;
    std::stringstream ss(Text);
    for (std::string l; std::getline(ss, l);)
        out.push_back(l);
    return out;
}

// Joins the two halves into one 64-bit count, the same number that a report file's name holds as
// sixteen hex digits, so the two can be compared.
uint64_t FileTimeNow()
{
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The report dialog: notes typed, Submit.
DialogScript::TAction SubmitReport(const std::wstring& Notes, std::wstring* UserShown = nullptr)
{
    // Captures by copy, because the step runs later, when this function's parameters are gone.
    // UserShown is copied as a pointer, so the string it points to must outlive the script.
    return [=](HWND W) {
        if (UserShown)
            *UserShown = WindowText(FindChildByClass(W, L"EDIT", 0));
        SetChildText(W, L"RichEdit20W", 0, Notes);
        ClickButton(W, L"Submit");
    };
}

} // namespace

TEST_F(AidFlowTest, ReportArrivesWithTheLogAttachedAndTheLogStartsAfresh)
{
    int port = Smtp.Start("plain");
    WriteSettings(L"127.0.0.1", port);
    StartHost();
    std::wstring userShown;
    // The steps must be queued before the click: ClickReportProblem returns only when the modal
    // dialogs have ended, and the steps run in the meantime. The times taken on either side of the
    // click bound the stamp in the report file's name.
    DialogScript script;
    script.Then(L"Enter Bug Report", SubmitReport(L"line one\r\nline two", &userShown));
    const uint64_t before = FileTimeNow();
    ClickReportProblem();
    const uint64_t after = FileTimeNow();
    EXPECT_TRUE(script.Done());
    EXPECT_FALSE(script.TimedOut());
    EXPECT_EQ(L"J. Smith", userShown);

    // An assert and not an expectation, since Get below needs the first mail to be there.
    ASSERT_EQ(1, Smtp.WaitCount(port, 1));
    TReceivedMail m = Smtp.Get(port, 0);
    EXPECT_EQ("Tomekeep Bug", m.Subject);
    EXPECT_EQ("bugs@example.test", m.Rcpt);
    EXPECT_NE(std::string::npos, m.HeaderTo.find("Bugs")) << m.HeaderTo;
    EXPECT_NE(std::string::npos, m.HeaderFrom.find("J. Smith")) << m.HeaderFrom;
    std::vector<std::string> body = Lines(m.Body);
    // The body holds the user, the date and time, the system version and then the notes, a line of
    // notes to each line of the body. Five lines must exist before they are indexed.
    ASSERT_GE(body.size(), 5u) << m.Body;
    EXPECT_EQ("J. Smith", body[0]);
    EXPECT_FALSE(body[1].empty()); // the date and time
    EXPECT_EQ(Narrow(SQAOSVersionText(OSVersion)), body[2]);
    EXPECT_EQ("line one", body[3]);
    EXPECT_EQ("line two", body[4]);

    ASSERT_EQ(1u, m.Attachments.size());
    const std::string& name = m.Attachments[0].first;
    // The prefix has 13 characters, as the dot and the space of "J. Smith" each become an
    // underscore; with 16 hex digits and ".log" the name has 33. The stamp therefore starts at
    // index 13.
    ASSERT_EQ(std::string("Bug_J__Smith_").size() + 16 + 4, name.size()) << name;
    EXPECT_EQ(0u, name.rfind("Bug_J__Smith_", 0)) << name;
    uint64_t stamp = std::stoull(name.substr(13, 16), nullptr, 16);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(LogBytes, m.Attachments[0].second);

    // The report file went after the send; the log holds only the new start.
    EXPECT_TRUE(ReportFiles(LogFolder()).empty());
    std::string log = ReadFileBytes(Trace.LogFile());
    EXPECT_NE(std::string::npos, log.find("Bug report sent")) << log;
    EXPECT_EQ(std::string::npos, log.find("a log line")) << log;
    EXPECT_FALSE(SQAIsLogging()); // forced for the one line only
    // The host was asked for its sign-on header once, for the log that starts afresh.
    EXPECT_EQ(1, Form->LogHeaders);
}

TEST_F(AidFlowTest, CancelInTheReportDialogChangesNothing)
{
    int port = Smtp.Start("plain");
    WriteSettings(L"127.0.0.1", port);
    StartHost();
    DialogScript script;
    script.Then(L"Enter Bug Report", [](HWND W) { ClickButton(W, L"Cancel"); });
    ClickReportProblem();
    EXPECT_TRUE(script.Done());
    EXPECT_FALSE(script.TimedOut());
    EXPECT_EQ(LogBytes, ReadFileBytes(Trace.LogFile()));
    EXPECT_TRUE(ReportFiles(LogFolder()).empty());
    // Leaves time for a mail sent by mistake to arrive before the count is taken.
    Sleep(300);
    EXPECT_EQ(0, Smtp.Count(port));
}

TEST_F(AidFlowTest, ServerDownThenResendAfterItStartsDeliversOnce)
{
    // Only reserves the port, so the first attempt finds no server there; the dialog step below
    // starts one on the same number.
    int port = Smtp.Reserve();
    WriteSettings(L"127.0.0.1", port);
    StartHost();
    std::wstring reason;
    DialogScript script;
    script.Then(L"Enter Bug Report", SubmitReport(L"down first"))
        .Then(L"Could Not Send", [&](HWND W) {
            // This runs while the error dialog is still open, so the server is up before Resend is
            // clicked.
            reason = WindowText(FindChildByClass(W, L"STATIC", 0));
            Smtp.Start("plain", port);
            ClickButton(W, L"Resend");
        });
    ClickReportProblem();
    EXPECT_TRUE(script.Done());
    EXPECT_FALSE(script.TimedOut());
    EXPECT_NE(std::wstring::npos, reason.find(L"127.0.0.1")) << Narrow(reason);
    ASSERT_EQ(1, Smtp.WaitCount(port, 1));
    // WaitCount is satisfied by the first mail; the pause gives a second delivery the time to show
    // up in the count.
    Sleep(300);
    EXPECT_EQ(1, Smtp.Count(port));
    // The failed attempt must not cost the report its log: the resent mail carries the same bytes.
    EXPECT_EQ(LogBytes, Smtp.Get(port, 0).Attachments.at(0).second);
}

TEST_F(AidFlowTest, GivingUpAfterThreeFailuresKeepsTheReportFile)
{
    int port = Smtp.Reserve();
    WriteSettings(L"127.0.0.1", port);
    StartHost();
    int shown = 0;
    DialogScript script;
    script.Then(L"Enter Bug Report", SubmitReport(L"never sent"));
    // Submit makes the first attempt and the two Resend clicks the second and third, so the dialog
    // comes three times and Cancel answers the last. The button is captured by value because the
    // loop variable is gone when the step runs.
    for (const wchar_t* button : {L"Resend", L"Resend", L"Cancel"})
        script.Then(L"Could Not Send", [&, button](HWND W) {
            ++shown;
            ClickButton(W, button);
        });
    ClickReportProblem();
    EXPECT_TRUE(script.Done());
    EXPECT_FALSE(script.TimedOut());
    EXPECT_EQ(3, shown);
    // The log stays in its folder under the report name, neither mailed nor deleted.
    EXPECT_FALSE(FileExists(Trace.LogFile()));
    std::vector<std::wstring> files = ReportFiles(LogFolder());
    // Exactly one file, since SetUp removed those of earlier runs; the assert also guards files[0]
    // below.
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(LogBytes, ReadFileBytes(LogFolder() + files[0]));
}

TEST_F(AidFlowTest, SettingsChangeServerAndPortOnlyWithOkAndTheyPersist)
{
    // Nothing listens on the reserved port, and names under .invalid never resolve, so no attempt
    // can succeed until both settings have been changed.
    int down = Smtp.Reserve();
    int port = Smtp.Start("plain");
    WriteSettings(L"localhost-not-used.invalid", down);
    StartHost();
    std::wstring shownServer, shownPort;
    DialogScript script;
    script.Then(L"Enter Bug Report", SubmitReport(L"settings"))
        // Settings with Cancel: nothing changes, the next try fails again.
        .Then(L"Could Not Send", [](HWND W) { ClickButton(W, L"&Settings"); })
        .Then(L"Preferences", [&](HWND W) {
            // Edit 0 is the server and edit 1 the port. They are read before being overwritten, to
            // check further down that the dialog shows the stored settings.
            shownServer = WindowText(FindChildByClass(W, L"EDIT", 0));
            shownPort = WindowText(FindChildByClass(W, L"EDIT", 1));
            // These are working values on purpose: if Cancel let them through, the next Resend
            // would deliver and the following "Could Not Send" step would never be taken.
            SetChildText(W, L"EDIT", 0, L"127.0.0.1");
            SetChildText(W, L"EDIT", 1, std::to_wstring(port));
            ClickButton(W, L"Cancel");
        })
        .Then(L"Could Not Send", [](HWND W) { ClickButton(W, L"Resend"); })
        // Settings with OK: saved at once and used by the next attempt.
        .Then(L"Could Not Send", [](HWND W) { ClickButton(W, L"&Settings"); })
        .Then(L"Preferences", [&](HWND W) {
            SetChildText(W, L"EDIT", 0, L"127.0.0.1");
            SetChildText(W, L"EDIT", 1, L"not a number"); // keeps the last value
            SetChildText(W, L"EDIT", 1, std::to_wstring(port));
            ClickButton(W, L"OK");
        })
        .Then(L"Could Not Send", [](HWND W) { ClickButton(W, L"Resend"); });
    ClickReportProblem();
    EXPECT_TRUE(script.Done());
    EXPECT_FALSE(script.TimedOut());
    EXPECT_EQ(L"localhost-not-used.invalid", shownServer);
    EXPECT_EQ(std::to_wstring(down), shownPort);
    // The mail shows that the running flow used the new values, and the registry that they were
    // also stored.
    EXPECT_EQ(1, Smtp.WaitCount(port, 1));
    EXPECT_EQ(L"127.0.0.1", RegString(HKEY_CURRENT_USER, AidSettingsKey, L"MailServer"));
    EXPECT_EQ(port, RegDword(HKEY_CURRENT_USER, AidSettingsKey, L"MailPort"));
}

TEST_F(AidFlowTest, PlaceholderServerTellsTheUserToSetIt)
{
    StartHost(); // no settings: the placeholders
    std::wstring reason;
    DialogScript script;
    script.Then(L"Enter Bug Report", SubmitReport(L"placeholder"))
        .Then(L"Could Not Send", [&](HWND W) {
            reason = WindowText(FindChildByClass(W, L"STATIC", 0));
            ClickButton(W, L"Cancel");
        });
    ClickReportProblem();
    EXPECT_TRUE(script.Done());
    EXPECT_FALSE(script.TimedOut());
    // The reason must name the missing setting, not just report a failed connection.
    EXPECT_NE(std::wstring::npos, reason.find(L"No mail server has been set")) << Narrow(reason);
}

TEST_F(AidFlowTest, NoLogFileMeansNothingAfterTheDialog)
{
    int port = Smtp.Start("plain");
    WriteSettings(L"127.0.0.1", port);
    // SetUp has already written the log, so it is deleted here, before the click.
    DeleteFileW(Trace.LogFile().c_str());
    StartHost();
    DialogScript script;
    // The second step is not expected to run. It would close an error dialog that came against
    // expectation, and Taken would then list it; this is why the test compares Taken and does not
    // ask for Done.
    script.Then(L"Enter Bug Report", SubmitReport(L"no log")).Then(L"Could Not Send", [](HWND W) {
        ClickButton(W, L"Cancel");
    });
    ClickReportProblem(); // returns when the flow has ended
    EXPECT_EQ(std::vector<std::wstring>{L"Enter Bug Report"}, script.Taken()); // no send-error dialog came
    EXPECT_EQ(0, Smtp.Count(port));
    EXPECT_TRUE(ReportFiles(LogFolder()).empty());
}

TEST_F(AidFlowTest, ReportProblemGoesAfterTheSeparatorWithGroupIndex49)
{
    StartHost();
    // The new item has group index 60 and stands before the separator that has the same index. The
    // six items of the host keep their order around it.
    EXPECT_EQ((std::vector<std::wstring>{L"- (39)", L"<Show/Hide> (40)", L"- (49)", L"Report Problem (60)",
                                         L"- (60)", L"- (200)", L"&About (200)"}),
              Form->HelpLayout());
}

TEST_F(AidFlowTest, HostWithoutISQAGetsNoMenuItem)
{
    // Must be set before StartHost, which copies it into the form.
    AnswerSQA = false;
    StartHost();
    EXPECT_EQ(nullptr, Form->HelpItem(L"Report Problem"));
    // Six is the number of items the form itself puts into the menu, so the library added none.
    EXPECT_EQ(6u, Form->HelpLayout().size());
}

TEST_F(AidFlowTest, PortFieldHasNoLimits)
{
    int down = Smtp.Reserve();
    WriteSettings(L"127.0.0.1", down);
    StartHost();
    DialogScript script;
    script.Then(L"Enter Bug Report", SubmitReport(L"port"))
        .Then(L"Could Not Send", [](HWND W) { ClickButton(W, L"&Settings"); })
        .Then(L"Preferences", [](HWND W) {
            // 70000 is above 65535, the highest TCP port. It must be stored as typed, neither
            // refused nor cut to 16 bits, which would give 4464.
            SetChildText(W, L"EDIT", 1, L"70000");
            ClickButton(W, L"OK");
        })
        .Then(L"Could Not Send", [](HWND W) { ClickButton(W, L"Cancel"); });
    // The last step cancels without a Resend, so the new port is only stored and no attempt is
    // made with it.
    ClickReportProblem();
    EXPECT_TRUE(script.Done());
    EXPECT_FALSE(script.TimedOut());
    EXPECT_EQ(70000, RegDword(HKEY_CURRENT_USER, AidSettingsKey, L"MailPort"));
}
