// The SMTP dialogue of the mail component, over Winsock: greeting, EHLO (HELO
// when the server does not know EHLO), STARTTLS through Schannel when the
// server offers it, MAIL FROM, RCPT TO, DATA with dot-stuffing, QUIT. The
// message is MIME multipart with each attachment in base64.
//
// Every wait on the network is cut into short slices, so that a cancel flag
// set from another thread ends the dialogue within a tenth of a second, and
// each wait ends after the time-out. Nothing here touches a window: progress
// goes to a callback, which the mail component forwards to its progress window.
#pragma once

#include "classlib/System.h"

#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Why a send failed.
enum TSmtpFailure {
    sfNone,
    sfUnreachable, // the server's name is unknown, or nothing answers on its port
    sfTimeout,     // the server stopped answering for longer than the time-out
    sfRejected,    // the server answered a step with an error code
    sfCancelled,   // the user cancelled
    sfSecurity,    // the secured channel could not be set up, or its certificate is not trusted
    sfAttachment,  // an attachment could not be read
    sfProtocol,    // the connection broke or the answer made no sense
};

class ESmtpError : public Exception {
    V_CLASS(ESmtpError)
public:
    ESmtpError() = default;
    ESmtpError(TSmtpFailure Kind, std::wstring Msg, int Code = 0)
        : Exception(std::move(Msg)), Failure(Kind), ReplyCode(Code)
    {
    }
    TSmtpFailure Failure = sfNone;
    int ReplyCode = 0; // the server's code for sfRejected
};

struct TSmtpMessage {
    std::wstring FromName, FromAddress; // an empty address sends the null sender <>
    std::wstring ToName, ToAddress;
    std::wstring Subject;
    std::vector<std::wstring> Lines;       // the mail text
    std::vector<std::wstring> Attachments; // file paths
};

// The steps the dialogue reports, for the progress texts.
enum TSmtpStep { ssConnecting, ssConnected, ssRecipient, ssSending, ssAttachment, ssDone };

struct TSmtpSettings {
    std::wstring Server;
    int Port = 25;
    DWORD TimeOutMs = 30000;
    // Name this machine gives in EHLO/HELO.
    std::wstring LocalName;
    // DER bytes of a certificate that is accepted for the secured channel as it
    // is, besides certificates the system trusts for the server's name.
    std::vector<BYTE> TrustedCertificate;
    // When the server offers STARTTLS it is used; a server that does not offer
    // it gets the mail without it.
};

using TSmtpProgress = std::function<void(TSmtpStep Step, const std::wstring& Detail, uint64_t Sent, uint64_t Total)>;

// Builds the whole message (headers and body, lines ended by CR LF, not yet
// dot-stuffed). Attachments are read here; a file that cannot be read raises
// ESmtpError sfAttachment.
std::string BuildMimeMessage(const TSmtpMessage& Message, const std::string& Boundary);
// A line beginning with '.' gets one more '.' in front; the text ends with CR LF.
std::string DotStuff(const std::string& Text);
// Base64 of bytes through CryptBinaryToStringA, in lines of 64 characters ended by CR LF.
std::string Base64Lines(const std::string& Bytes);
// Removes CR, LF and other control characters: text that goes into a header or a command.
std::wstring StripControl(const std::wstring& Text);

// Sends one message; raises ESmtpError on failure (also when Cancel is set).
void SmtpSend(const TSmtpSettings& Settings, const TSmtpMessage& Message, const std::atomic<bool>& Cancel,
              const TSmtpProgress& Progress);
