// The mail-sending dialog component: an SMTP client with attachments that
// shows its own modal progress window while it sends. Set the server, the
// recipient, the subject, the sender's name, the mail text and the
// attachments, then Execute: it answers whether the mail was sent.
//
// The SMTP dialogue (components/SmtpClient) runs on a worker thread; the
// progress window shows its steps with the progress texts, a progress bar and
// a byte counter, and its Cancel button stops the send within a tenth of a
// second. The window stays until the worker has ended.
#pragma once

#include "classlib/Classes.h"
#include "components/SmtpClient.h"

#include <string>
#include <vector>

// Options, a set of these bits.
enum : unsigned { smStatusText = 1, smStatusBar = 2, smByteCounter = 4, smCancelButton = 8 };

class TSendMail : public TComponent {
    V_CLASS(TSendMail)
public:
    TSendMail() = default;

    // Sends the mail; true when the server took it. On false, LastError and
    // LastFailure say why (sfCancelled when the user cancelled).
    bool Execute();

    std::wstring Caption = L"Sending Mail";
    std::wstring SMTP_Server;
    int SMTP_Port = 25;
    std::wstring TO_Name, TO_Address;
    std::wstring FROM_Name, FROM_Address;
    std::wstring Subject;
    unsigned TimeOut = 30000; // ms without an answer before the send fails
    bool KeepConnectionOpen = false; // the connection is closed after every mail
    unsigned Options = smStatusText | smStatusBar | smByteCounter | smCancelButton;
    std::vector<std::wstring> MailText;
    std::vector<std::wstring> Attachments;

    // Progress texts; the server's name, the recipient's number or the file's
    // name follow the first, second, third and fifth.
    std::wstring TextConnecting = L"Connecting to";
    std::wstring TextConnected = L"Connected to";
    std::wstring TextRecipient = L"Recipient #";
    std::wstring TextSending = L"Sending Mail";
    std::wstring TextAttachment = L"Attachment";
    std::wstring TextCancel = L"Cancel";

    // DER bytes of a certificate accepted as it is for STARTTLS (see TSmtpSettings).
    std::vector<BYTE> TrustedCertificate;

    const std::wstring& LastError() const { return FLastError; }
    TSmtpFailure LastFailure() const { return FLastFailure; }

private:
    std::wstring FLastError;
    TSmtpFailure FLastFailure = sfNone;
};
