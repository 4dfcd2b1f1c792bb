// The mail client against real SMTP servers on loopback (aiosmtpd, started by
// the tests' SMTP controller): delivery with the attachment byte for byte,
// dot-stuffing, the EHLO fallback, every step's refusal, time-outs, servers
// that are down or unknown, STARTTLS with a pinned self-signed certificate,
// and the component's progress window with its Cancel.
#include "components/SendMail.h"
#include "components/SmtpClient.h"
#include "support/DialogScript.h"
#include "support/SmtpController.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Cuts each character down to one byte, so it is right only for plain ASCII such as the names and
// messages compared here.
std::string Narrow(const std::wstring& S) { return std::string(S.begin(), S.end()); }

// A scratch file with these bytes, removed at the end.
struct TScratchFile {
    std::wstring Path;
    explicit TScratchFile(const std::wstring& Name, const std::string& Bytes)
        : Path(TestProgramFolder() + Name + L"_" + std::to_wstring(GetCurrentProcessId()) + L".log")
    {
        HANDLE h = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(h, Bytes.data(), static_cast<DWORD>(Bytes.size()), &written, nullptr);
        // The file was opened without sharing, so it must be closed before the mail client can
        // read it.
        CloseHandle(h);
    }
    // Runs also when a failed ASSERT leaves the test early.
    ~TScratchFile() { DeleteFileW(Path.c_str()); }
};

// Every byte value, lines that start with '.', a lone "." line and CR LF runs:
// whatever the encoding or the stuffing could spoil.
std::string TrickyBytes()
{
    std::string s = "first line\r\n.\r\n..two dots\r\n.\r\nend\n";
    // The counter is an int because a byte would wrap to 0 after 255 and never end the loop.
    for (int i = 0; i < 256; ++i)
        s += static_cast<char>(i);
    s += "\r\n.\r\n";
    return s;
}

// An empty Attachment means a mail without one. The text lines include a leading dot and a lone
// dot, which would end the mail early if they were sent unstuffed.
TSmtpMessage Message(const std::wstring& Attachment)
{
    TSmtpMessage m;
    m.FromName = L"J. Smith";
    m.ToName = L"Bugs";
    m.ToAddress = L"bugs@example.test";
    m.Subject = L"Tomekeep Bug";
    m.Lines = {L"J. Smith", L".a line with a leading dot", L".", L"last line"};
    if (!Attachment.empty())
        m.Attachments = {Attachment};
    return m;
}

TSmtpSettings Settings(int Port, DWORD TimeOut = 10000)
{
    TSmtpSettings s;
    s.Server = L"127.0.0.1";
    s.Port = Port;
    s.TimeOutMs = TimeOut;
    return s;
}

// The failure of one send (sfNone when it went through).
TSmtpFailure SendFails(const TSmtpSettings& S, const TSmtpMessage& M, int* Code = nullptr)
{
    // Never set, so a failure seen through this helper cannot be a cancellation.
    std::atomic<bool> cancel{false};
    try {
        SmtpSend(S, M, cancel, nullptr);
        return sfNone;
    } catch (const ESmtpError& E) {
        // Code is written only when the send fails; after a success it keeps the caller's value.
        if (Code)
            *Code = E.ReplyCode;
        return E.Failure;
    }
}

// A mail component for a loopback server.
void SetUpMail(TSendMail& Mail, int Port)
{
    Mail.Create(nullptr);
    Mail.Caption = L"Sending Test Mail";
    Mail.SMTP_Server = L"127.0.0.1";
    Mail.SMTP_Port = Port;
    Mail.TO_Address = L"bugs@example.test";
    Mail.Subject = L"Tomekeep Bug";
}

class SendMailTest : public testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests can use Smtp without
    // checking it again.
    void SetUp() override
    {
        if (!Smtp.Ok())
            GTEST_SKIP() << "no SMTP controller (run the tests through ctest)";
    }
    // Googletest builds a new fixture for each test, so no test sees the servers or mails of
    // another through this object.
    SmtpController Smtp;
};

} // namespace

TEST(MimeMessage, DotStuffingDoublesLeadingDotsOnly)
{
    // Only a dot at the start of a line is doubled, so "a.b" stays as it is. Text without a line
    // end gets one, since the dot that ends the mail has to stand on a line of its own.
    struct Case {
        const char* In;
        const char* Out;
    } cases[] = {
        {"a\r\n", "a\r\n"},
        {".\r\n", "..\r\n"},
        {"x\r\n.y\r\n", "x\r\n..y\r\n"},
        {"a.b\r\n", "a.b\r\n"},
        {"..\r\n", "...\r\n"},
        {"no end", "no end\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.Out, DotStuff(c.In)) << c.In;
}

TEST(MimeMessage, HeadersCannotBeInjected)
{
    TSmtpMessage m = Message(L"");
    // A line break inside a field would start a new header line. The breaks are dropped and the
    // rest is kept, so "Bug" and "Bcc:" join into one subject.
    m.Subject = L"Bug\r\nBcc: victim@example.test";
    m.FromName = L"Eve\r\nX-Injected: 1";
    std::string text = BuildMimeMessage(m, "BOUNDARY");
    EXPECT_EQ(std::string::npos, text.find("\r\nBcc:"));
    EXPECT_EQ(std::string::npos, text.find("\r\nX-Injected:"));
    EXPECT_NE(std::string::npos, text.find("Subject: BugBcc: victim@example.test\r\n"));
}

TEST_F(SendMailTest, DeliversTextAndAttachmentByteForByte)
{
    int port = Smtp.Start("plain");
    TScratchFile log(L"mail_attachment", TrickyBytes());
    ASSERT_EQ(sfNone, SendFails(Settings(port), Message(log.Path)));
    // The server runs on its own, so the test waits for the mail to be counted before it reads it.
    ASSERT_EQ(1, Smtp.WaitCount(port, 1));
    TReceivedMail m = Smtp.Get(port, 0);
    EXPECT_FALSE(m.Secured); // the server offers no STARTTLS
    EXPECT_EQ("<>", m.From); // the sender's address is never set
    EXPECT_EQ("bugs@example.test", m.Rcpt);
    EXPECT_EQ("Tomekeep Bug", m.Subject);
    EXPECT_NE(std::string::npos, m.HeaderTo.find("Bugs")) << m.HeaderTo;
    EXPECT_NE(std::string::npos, m.HeaderFrom.find("J. Smith")) << m.HeaderFrom;
    // The comparison is about the text, not the kind of line end. A single leading dot in the
    // result shows that the stuffing was undone at the other end.
    std::erase(m.Body, '\r');
    EXPECT_EQ("J. Smith\n.a line with a leading dot\n.\nlast line\n", m.Body);
    ASSERT_EQ(1u, m.Attachments.size());
    // Only the file's name travels with the mail, not its folder.
    EXPECT_EQ(Narrow(log.Path.substr(log.Path.find_last_of(L'\\') + 1)), m.Attachments[0].first);
    EXPECT_EQ(TrickyBytes(), m.Attachments[0].second);
}

TEST_F(SendMailTest, FallsBackToHeloWhenEhloIsUnknown)
{
    int port = Smtp.Start("fail:EHLO:502");
    EXPECT_EQ(sfNone, SendFails(Settings(port), Message(L"")));
    EXPECT_EQ(1, Smtp.WaitCount(port, 1));
}

TEST_F(SendMailTest, EveryRefusedStepFailsAtOnceWithTheServersCode)
{
    // EHLO and HELO are refused together, because a refused EHLO alone can lead to the HELO
    // attempt tested above. Temporary replies (4xx) and permanent ones (5xx) fail alike, and the
    // code tells them apart.
    struct Case {
        const char* Mode;
        int Code;
    } cases[] = {
        {"greet:421", 421},          {"greet:554", 554},          {"fail:EHLO+HELO:421", 421},
        {"fail:EHLO+HELO:501", 501}, {"fail:MAIL:451", 451},      {"fail:MAIL:550", 550},
        {"fail:RCPT:450", 450},      {"fail:RCPT:550", 550},      {"fail:DATA:452", 452},
        {"fail:DATA:554", 554},
    };
    for (const Case& c : cases) {
        int port = Smtp.Start(c.Mode);
        int code = 0;
        DWORD start = GetTickCount();
        EXPECT_EQ(sfRejected, SendFails(Settings(port), Message(L""), &code)) << c.Mode;
        EXPECT_EQ(c.Code, code) << c.Mode;
        // Half of the 10 s time-out, so a refusal that was only noticed by waiting would fail
        // here. The unsigned difference stays right even when the tick count wraps to 0.
        EXPECT_LT(GetTickCount() - start, 5000u) << c.Mode;
        EXPECT_EQ(0, Smtp.Count(port)) << c.Mode;
        Smtp.Stop(port);
    }
}

TEST_F(SendMailTest, UnreachableServersAndSilentOnes)
{
    TSmtpSettings down = Settings(Smtp.Reserve());
    EXPECT_EQ(sfUnreachable, SendFails(down, Message(L"")));
    TSmtpSettings unknown = Settings(25);
    // The .invalid domain is reserved and never resolves, so the send fails at the name and port
    // 25 is not reached.
    unknown.Server = L"no-such-host.invalid";
    EXPECT_EQ(sfUnreachable, SendFails(unknown, Message(L"")));

    // A server that accepts and never says a word: the time-out ends the wait.
    int port = Smtp.Start("silent");
    DWORD start = GetTickCount();
    EXPECT_EQ(sfTimeout, SendFails(Settings(port, 1500), Message(L"")));
    DWORD took = GetTickCount() - start;
    // Slightly under the 1500 ms asked for, because GetTickCount moves in steps of several
    // milliseconds. The upper limit leaves room for a slow machine.
    EXPECT_GE(took, 1400u);
    EXPECT_LT(took, 6000u);
}

TEST_F(SendMailTest, MissingAttachmentFailsBeforeConnecting)
{
    int port = Smtp.Start("plain");
    // The server is up and would take the mail, so the missing file is the only cause of the
    // failure.
    EXPECT_EQ(sfAttachment, SendFails(Settings(port), Message(TestProgramFolder() + L"no_such_file.log")));
    EXPECT_EQ(0, Smtp.Count(port));
}

TEST_F(SendMailTest, StartTlsWithTheTrustedCertificateAndNeverWithAnUntrustedOne)
{
    int port = Smtp.Start("tls");
    TScratchFile log(L"tls_attachment", TrickyBytes());
    TSmtpSettings s = Settings(port);
    // Not trusted by the system: the mail must not go, neither secured nor in the clear.
    EXPECT_EQ(sfSecurity, SendFails(s, Message(log.Path)));
    EXPECT_EQ(0, Smtp.Count(port));

    // Server and message stay the same and only the certificate is added, so the delivery below
    // depends on that trust alone.
    s.TrustedCertificate = Smtp.Certificate();
    ASSERT_FALSE(s.TrustedCertificate.empty());
    ASSERT_EQ(sfNone, SendFails(s, Message(log.Path)));
    ASSERT_EQ(1, Smtp.WaitCount(port, 1));
    TReceivedMail m = Smtp.Get(port, 0);
    EXPECT_TRUE(m.Secured);
    EXPECT_EQ("Tomekeep Bug", m.Subject);
    ASSERT_EQ(1u, m.Attachments.size());
    EXPECT_EQ(TrickyBytes(), m.Attachments[0].second);
}

TEST_F(SendMailTest, ExecuteShowsProgressAndReportsTheResult)
{
    int port = Smtp.Start("plain");
    TScratchFile log(L"execute_attachment", TrickyBytes());
    TSendMail mail;
    SetUpMail(mail, port);
    mail.MailText = {L"hello"};
    mail.Attachments = {log.Path};
    EXPECT_TRUE(mail.Execute()) << Narrow(mail.LastError());
    EXPECT_EQ(1, Smtp.WaitCount(port, 1));
    EXPECT_TRUE(mail.Attachments.empty()); // they went with the mail

    // The same component is used again after a success, now with a port where no server answers.
    // The failure has to show in the return value, in LastFailure and as a text in LastError.
    mail.SMTP_Port = Smtp.Reserve();
    EXPECT_FALSE(mail.Execute());
    EXPECT_EQ(sfUnreachable, mail.LastFailure());
    EXPECT_FALSE(mail.LastError().empty());
}

TEST_F(SendMailTest, CancelInTheProgressWindowStopsTheSend)
{
    int port = Smtp.Start("silent");
    TSendMail mail;
    SetUpMail(mail, port);
    DialogScript script;
    std::wstring status;
    // The script is set up before Execute, which runs the progress window until the send ends. The
    // last function holds the action back until the window shows the connection, so Cancel falls
    // into the wait for a greeting that never comes.
    script.Then(
        L"Sending Test Mail",
        [&](HWND W) {
            // Read before the click, since the window may close after it.
            status = WindowText(FindChildByClass(W, L"STATIC", 0));
            ClickButton(W, L"Cancel");
        },
        [](HWND W) { return HasChildText(W, L"Connected to 127.0.0.1"); });
    DWORD start = GetTickCount();
    EXPECT_FALSE(mail.Execute());
    EXPECT_LT(GetTickCount() - start, 10000u); // the time-out is 30 s
    EXPECT_TRUE(script.Done());
    EXPECT_FALSE(script.TimedOut());
    EXPECT_EQ(L"Connected to 127.0.0.1", status);
    // Without the click this server would lead to sfTimeout, so the result shows that Cancel ended
    // the wait.
    EXPECT_EQ(sfCancelled, mail.LastFailure());
}
