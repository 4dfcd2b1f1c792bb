/*
 * Composes a MIME mail and delivers it over SMTP through a non-blocking socket, secured with
 * Schannel when the server offers STARTTLS. SmtpSend drives it all: BuildParts makes the whole
 * text first, TConnection carries the bytes, and Step pairs a command with the answer codes it
 * accepts. Received bytes gather in FRaw, become answer text in FPlain, directly or by decryption,
 * and leave it line by line through ReadLine and ReadReply. Failures travel as ESmtpError with a
 * TSmtpFailure kind, and the destructors release what was opened. Waits are cut into short slices
 * so that the shared cancel flag is noticed.
 */
#include "components/SmtpClient.h"
#include "classlib/SysUtils.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <cstring>
#include <memory>

V_CLASS_IMPL(ESmtpError, Exception)

namespace {

constexpr DWORD kSlice = 100;              // ms between looks at the cancel flag
constexpr size_t kMaxReplyLine = 64 * 1024; // a longer answer line is a broken server
// Bounds a multi-line answer: the time-out starts afresh with every wait, so it would not end a
// server that keeps sending continuation lines.
constexpr int kMaxReplyLines = 1000;

// The first call measures, the second converts. The length is passed explicitly, so no terminator
// is counted; an empty string returns early because the API rejects a length of 0.
std::string Utf8(const std::wstring& S)
{
    if (S.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The counterpart of Utf8, used for server text. With flags 0, malformed bytes are replaced
// instead of failing the call, so an answer in another encoding can still be shown.
std::wstring Wide(const std::string& S)
{
    if (S.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), out.data(), n);
    return out;
}

bool IsAscii(const std::string& S)
{
    for (unsigned char c : S)
        if (c >= 0x80)
            return false;
    return true;
}

// The measuring call counts a terminating null and the second call sets size to the length without
// it, hence the resize. Flags choose the form, such as no line breaks.
std::string Base64(const std::string& Bytes, DWORD Flags)
{
    if (Bytes.empty())
        return {};
    DWORD size = 0;
    auto* data = reinterpret_cast<const BYTE*>(Bytes.data());
    if (!CryptBinaryToStringA(data, static_cast<DWORD>(Bytes.size()), Flags, nullptr, &size))
        throw ESmtpError(sfProtocol, L"Cannot encode the message");
    std::string out(size, '\0');
    if (!CryptBinaryToStringA(data, static_cast<DWORD>(Bytes.size()), Flags, out.data(), &size))
        throw ESmtpError(sfProtocol, L"Cannot encode the message");
    out.resize(size);
    // Base64 text contains no null characters, so trimming them cannot lose data.
    while (!out.empty() && out.back() == '\0')
        out.pop_back();
    return out;
}

// A header word: plain when it is ASCII, else an encoded word.
std::string HeaderText(const std::wstring& Text)
{
    // Control characters go first, so a CR LF in the text cannot end the header line and begin
    // another.
    std::string s = Utf8(StripControl(Text));
    if (IsAscii(s))
        return s;
    // No line breaks may come from the encoder here, as they would split the header. "é" is C3 A9
    // in UTF-8 and becomes =?utf-8?B?w6k=?=.
    return "=?utf-8?B?" + Base64(s, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF) + "?=";
}

// A display name as a quoted string (or an encoded word).
std::string DisplayName(const std::wstring& Name)
{
    std::string s = Utf8(StripControl(Name));
    // An encoded word is not recognised inside quotes, so this case leaves before the quoting.
    if (!IsAscii(s))
        return HeaderText(Name);
    std::string q = "\"";
    for (char c : s) {
        // Quotes and backslashes are escaped to stay inside the quoted string: Ann "Al" Lee
        // becomes "Ann \"Al\" Lee".
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + "\"";
}

// An address as it may stand between angle brackets.
std::string AddressText(const std::wstring& Address)
{
    // Serves both the header lines and the MAIL FROM and RCPT TO commands. Brackets and spaces are
    // dropped, since they would end the address early. Comparing bytes is enough: UTF-8 uses no
    // ASCII byte inside a longer character.
    std::string s;
    for (char c : Utf8(StripControl(Address)))
        if (c != '<' && c != '>' && c != ' ')
            s += c;
    return s;
}

// Takes UTC, so the zone is the constant +0000, and uses its own English names because the header
// must not follow the user's locale. The remainders keep the indexes inside the tables: January
// gives (1 + 11) % 12 = 0, December (12 + 11) % 12 = 11.
std::string DateHeader()
{
    SYSTEMTIME t;
    GetSystemTime(&t);
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    snprintf(buf, sizeof buf, "%s, %02u %s %04u %02u:%02u:%02u +0000", days[t.wDayOfWeek % 7], t.wDay,
             months[(t.wMonth + 11) % 12], t.wYear, t.wHour, t.wMinute, t.wSecond);
    return buf;
}

// Returns the file's bytes or raises sfAttachment. The generous share mode opens files that
// another program is still writing to, if that program allows reading. An empty file is valid and
// gives an empty string.
std::string ReadWholeFile(const std::wstring& Path)
{
    HANDLE h = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw ESmtpError(sfAttachment, Format(L"Cannot read the attachment \"%s\"", {Path}));
    std::string data;
    LARGE_INTEGER size{};
    // The limit just under 2 GB keeps the size within the DWORD that ReadFile takes.
    bool ok = GetFileSizeEx(h, &size) && size.QuadPart < 0x7FFFFFFF;
    if (ok) {
        data.resize(static_cast<size_t>(size.QuadPart));
        size_t done = 0;
        while (ok && done < data.size()) {
            DWORD got = 0;
            // A read may return less than asked, so the loop goes on from done. Zero bytes before
            // the expected size means the file shrank meanwhile; that counts as a failure, not as
            // a shorter attachment.
            ok = ReadFile(h, data.data() + done, static_cast<DWORD>(data.size() - done), &got, nullptr) && got > 0;
            done += got;
        }
    }
    // Closed before the check below, so that raising does not leak the handle.
    CloseHandle(h);
    if (!ok)
        throw ESmtpError(sfAttachment, Format(L"Cannot read the attachment \"%s\"", {Path}));
    return data;
}

std::wstring FileNamePart(const std::wstring& Path)
{
    // The colon covers paths relative to a drive: "C:a.txt" gives "a.txt". A path without any
    // separator is returned whole.
    size_t k = Path.find_last_of(L"\\/:");
    return k == std::wstring::npos ? Path : Path.substr(k + 1);
}

// The finished mail and where its attachments begin. The offsets hold for Text as built, not after
// DotStuff has inserted characters; SmtpSend therefore uses only the names and their order.
struct TMimeParts {
    std::string Text;
    std::vector<std::pair<size_t, std::wstring>> Attachments; // offset in Text, file name
};

// Writes the headers, a text part, one part per attachment and the closing boundary. Attachments
// are read here, so an unreadable one raises before any text is returned. The whole mail is held
// in memory.
TMimeParts BuildParts(const TSmtpMessage& M, const std::string& Boundary)
{
    TMimeParts r;
    std::string& out = r.Text;
    out += "From: " + (M.FromName.empty() ? std::string() : DisplayName(M.FromName));
    // No sender address: an empty group, which names the sender without an address.
    out += M.FromAddress.empty() ? ":;\r\n" : " <" + AddressText(M.FromAddress) + ">\r\n";
    out += "To: ";
    if (!M.ToName.empty())
        out += DisplayName(M.ToName) + " ";
    out += "<" + AddressText(M.ToAddress) + ">\r\n";
    out += "Subject: " + HeaderText(M.Subject) + "\r\n";
    out += "Date: " + DateHeader() + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: multipart/mixed; boundary=\"" + Boundary + "\"\r\n\r\n";
    out += "This is a multi-part message in MIME format.\r\n";

    std::string body;
    for (const std::wstring& l : M.Lines)
        body += Utf8(l) + "\r\n";
    out += "--" + Boundary + "\r\n";
    // The text goes out as it is only when it is pure ASCII and its lines are short enough for
    // SMTP; otherwise the whole body is sent as base64.
    bool plain = IsAscii(body);
    if (plain)
        for (size_t i = 0, start = 0; i <= body.size(); ++i)
            if (i == body.size() || body[i] == '\n') {
                // The count includes the CR: a line of 997 characters gives 998 and stays plain,
                // one of 998 gives 999 and turns the body to base64.
                plain = plain && i - start <= 998;
                start = i + 1;
            }
    if (plain) {
        out += "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
        out += body + "\r\n"; // the line end before a boundary belongs to the boundary
    } else {
        out += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        out += Base64Lines(body);
    }
    for (const std::wstring& path : M.Attachments) {
        std::wstring name = FileNamePart(path);
        std::string data = ReadWholeFile(path);
        std::string quoted;
        // The name stands inside a quoted parameter, so quotes and backslashes are left out. An
        // encoded word contains neither and passes unchanged.
        for (char c : HeaderText(name))
            if (c != '"' && c != '\\')
                quoted += c;
        // Taken before the boundary is appended, so the offset points at the part's leading "--".
        r.Attachments.emplace_back(out.size(), name);
        out += "--" + Boundary + "\r\n";
        out += "Content-Type: application/octet-stream; name=\"" + quoted + "\"\r\n";
        out += "Content-Transfer-Encoding: base64\r\n";
        out += "Content-Disposition: attachment; filename=\"" + quoted + "\"\r\n\r\n";
        out += Base64Lines(data);
    }
    // The two dashes after the boundary mark the end of the last part.
    out += "--" + Boundary + "--\r\n";
    return r;
}

// ---- The connection: a non-blocking socket, with Schannel once secured --------------

class TConnection {
public:
    // Both references are kept, not copied: the settings and the flag must outlive the connection.
    TConnection(const TSmtpSettings& S, const std::atomic<bool>& Cancel) : FSettings(S), FCancel(Cancel) {}
    // The context goes before the credentials it was made with. The flags tell which of them
    // exist, as a StartTls that raised may have got only part of the way.
    ~TConnection()
    {
        if (FHaveContext)
            DeleteSecurityContext(&FContext);
        if (FHaveCred)
            FreeCredentialsHandle(&FCred);
        if (FSocket != INVALID_SOCKET)
            closesocket(FSocket);
    }
    // A copy would release the same socket and security handles twice.
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    // Cancelling is an exception like any other failure: it unwinds to SmtpSend, where the
    // destructors close the connection.
    void CheckCancel() const
    {
        if (FCancel.load())
            throw ESmtpError(sfCancelled, L"The mail was cancelled");
    }

    // Tries the addresses the name resolves to, one after the other, and keeps the first socket
    // that connects. Each address gets the full TimeOutMs, so a server with several dead addresses
    // can take a multiple of it. The name lookup itself blocks and does not look at the cancel
    // flag.
    void Connect()
    {
        std::wstring port = std::to_wstring(FSettings.Port);
        ADDRINFOW hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        ADDRINFOW* list = nullptr;
        if (FSettings.Server.empty() || GetAddrInfoW(FSettings.Server.c_str(), port.c_str(), &hints, &list) != 0)
            throw ESmtpError(sfUnreachable, Format(L"The mail server \"%s\" could not be found.", {FSettings.Server}));
        // Frees the address list on every way out, raising included.
        std::unique_ptr<ADDRINFOW, decltype(&FreeAddrInfoW)> guard(list, FreeAddrInfoW);
        bool timedOut = false;
        for (ADDRINFOW* a = list; a; a = a->ai_next) {
            CheckCancel();
            SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (s == INVALID_SOCKET)
                continue;
            // Makes connect return at once with WSAEWOULDBLOCK, so the waiting happens in the
            // select below, where cancel and time-out are looked at.
            u_long nonBlocking = 1;
            ioctlsocket(s, FIONBIO, &nonBlocking);
            bool ok = connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0;
            if (!ok && WSAGetLastError() == WSAEWOULDBLOCK) {
                DWORD start = GetTickCount();
                for (;;) {
                    if (FCancel.load()) {
                        // The socket is not in FSocket yet, so the destructor would not close it.
                        closesocket(s);
                        CheckCancel();
                    }
                    fd_set w, e;
                    FD_ZERO(&w);
                    FD_ZERO(&e);
                    FD_SET(s, &w);
                    // Winsock reports a failed connect in the exception set, not the write set.
                    // Without it a refused connection would look like silence until the time-out.
                    FD_SET(s, &e);
                    timeval tv{0, static_cast<long>(kSlice * 1000)};
                    int n = select(0, nullptr, &w, &e, &tv);
                    if (n > 0) {
                        int err = 0;
                        int len = sizeof(err);
                        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
                        ok = FD_ISSET(s, &w) && err == 0;
                        break;
                    }
                    if (n < 0)
                        break;
                    // Unsigned subtraction stays right when the tick counter wraps: from
                    // 0xFFFFFFF0 to 0x10 gives 0x20, or 32 ms.
                    if (GetTickCount() - start >= FSettings.TimeOutMs) {
                        timedOut = true;
                        break;
                    }
                }
            }
            if (ok) {
                // From here on the destructor owns the socket.
                FSocket = s;
                return;
            }
            closesocket(s);
        }
        // One address that timed out decides the message, even when the others were refused.
        if (timedOut)
            throw ESmtpError(sfTimeout, Format(L"The mail server \"%s\" did not answer on port %d.",
                                               {FSettings.Server, FSettings.Port}));
        throw ESmtpError(sfUnreachable, Format(L"The mail server \"%s\" could not be reached on port %d.",
                                               {FSettings.Server, FSettings.Port}));
    }

    // One line of the server's answer, without its CR LF.
    std::string ReadLine()
    {
        // Looks for a line in FPlain before reading more, as one receive may bring several lines;
        // the rest stays for the next call. A bare LF is accepted as a line end too.
        for (;;) {
            size_t k = FPlain.find('\n');
            if (k != std::string::npos) {
                std::string line = FPlain.substr(0, k);
                FPlain.erase(0, k + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            // Reached only when no line end is buffered, so this limits a single unfinished line
            // and not the answer as a whole.
            if (FPlain.size() > kMaxReplyLine)
                throw ESmtpError(sfProtocol, L"The mail server's answer is too long");
            FillPlain();
        }
    }

    void Write(const std::string& Data)
    {
        if (!FSecure) {
            RawSend(Data.data(), Data.size());
            return;
        }
        // Once secured, the data is cut into records of at most cbMaximumMessage bytes. If that is
        // 16384, 40000 bytes leave as 16384, 16384 and 7232.
        size_t done = 0;
        while (done < Data.size()) {
            size_t n = std::min<size_t>(Data.size() - done, FSizes.cbMaximumMessage);
            // EncryptMessage works in place and needs room for the header before the data and the
            // trailer after it, all in one block so that it can be sent in one go.
            std::vector<char> buf(FSizes.cbHeader + n + FSizes.cbTrailer);
            memcpy(buf.data() + FSizes.cbHeader, Data.data() + done, n);
            SecBuffer b[4] = {{FSizes.cbHeader, SECBUFFER_STREAM_HEADER, buf.data()},
                              {static_cast<ULONG>(n), SECBUFFER_DATA, buf.data() + FSizes.cbHeader},
                              {FSizes.cbTrailer, SECBUFFER_STREAM_TRAILER, buf.data() + FSizes.cbHeader + n},
                              {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc d{SECBUFFER_VERSION, 4, b};
            if (EncryptMessage(&FContext, 0, &d, 0) != SEC_E_OK)
                throw ESmtpError(sfSecurity, L"The secured channel failed");
            // The sizes are read back because the trailer may turn out shorter than the room
            // reserved for it.
            RawSend(buf.data(), b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer);
            done += n;
        }
    }

    // The TLS handshake (after the server's 220 to STARTTLS) and the check of its certificate.
    void StartTls()
    {
        SCHANNEL_CRED cred{};
        cred.dwVersion = SCHANNEL_CRED_VERSION;
        // Manual validation means Schannel does not judge the server's certificate itself, which
        // makes the CheckCertificate call below indispensable. The other flag keeps it from
        // picking a client certificate on its own.
        cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        TimeStamp expiry;
        if (AcquireCredentialsHandleW(nullptr, const_cast<LPWSTR>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                      &cred, nullptr, nullptr, &FCred, &expiry) != SEC_E_OK)
            throw ESmtpError(sfSecurity, L"The secured channel is not available on this system");
        FHaveCred = true;
        const DWORD flags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                            ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
        std::wstring target = FSettings.Server;
        ULONG attr = 0;
        SECURITY_STATUS ss = SEC_I_CONTINUE_NEEDED;
        bool first = true;
        bool needData = false;
        FRaw.clear();
        while (ss == SEC_I_CONTINUE_NEEDED || ss == SEC_E_INCOMPLETE_MESSAGE) {
            // Reads only when the last record was incomplete or nothing is left over. Waiting
            // while unused handshake bytes are still in FRaw could stall until the time-out.
            if (!first && (needData || FRaw.empty()))
                RawReceive();
            SecBuffer in[2] = {{static_cast<ULONG>(FRaw.size()), SECBUFFER_TOKEN, FRaw.data()},
                               {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
            SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
            SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
            // The first call has no input and creates FContext; the later ones continue it with
            // the server's bytes.
            ss = InitializeSecurityContextW(&FCred, first ? nullptr : &FContext, target.data(), flags, 0, 0,
                                            first ? nullptr : &inDesc, 0, first ? &FContext : nullptr, &outDesc,
                                            &attr, &expiry);
            if (first && (ss == SEC_I_CONTINUE_NEEDED || ss == SEC_E_OK))
                FHaveContext = true;
            first = false;
            if (ss == SEC_E_INCOMPLETE_MESSAGE) {
                // FRaw is left untouched, so the next receive completes the record at its end.
                needData = true;
                continue;
            }
            needData = false;
            if (out[0].pvBuffer) {
                std::string token(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
                // ISC_REQ_ALLOCATE_MEMORY made Schannel allocate the token, so it is copied and
                // then given back here, before anything can raise.
                FreeContextBuffer(out[0].pvBuffer);
                if (!token.empty() && (ss == SEC_E_OK || ss == SEC_I_CONTINUE_NEEDED))
                    RawSend(token.data(), token.size());
            }
            if (FAILED(ss))
                throw ESmtpError(sfSecurity, Format(L"The secured channel could not be set up (%.8x)",
                                                    {static_cast<unsigned>(ss)}));
            // SECBUFFER_EXTRA counts the unused bytes at the end of the input: of 500 bytes with
            // 120 extra, the first 380 are erased. After the last round these may already be
            // encrypted answer data.
            if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0 && in[1].cbBuffer <= FRaw.size())
                FRaw.erase(0, FRaw.size() - in[1].cbBuffer);
            else if (!FRaw.empty())
                FRaw.clear();
        }
        // Must come before FSecure is set, so that no command is sent over a channel whose
        // certificate was refused.
        CheckCertificate();
        if (QueryContextAttributesW(&FContext, SECPKG_ATTR_STREAM_SIZES, &FSizes) != SEC_E_OK)
            throw ESmtpError(sfSecurity, L"The secured channel failed");
        FSecure = true;
        // Drops what arrived in the clear before the handshake, so it cannot be read as an answer
        // from the secured channel.
        FPlain.clear();
        if (!FRaw.empty())
            DecryptWaiting();
    }

private:
    // Accepts the certificate in one of two ways: it equals the configured one byte for byte, or
    // Windows builds a chain that passes the SSL policy for this server name. A configured
    // certificate that does not match is no failure by itself; the chain check then decides.
    void CheckCertificate()
    {
        PCCERT_CONTEXT cert = nullptr;
        if (QueryContextAttributesW(&FContext, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK || !cert)
            throw ESmtpError(sfSecurity, L"The mail server sent no certificate");
        std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> guard(cert,
                                                                                         CertFreeCertificateContext);
        const std::vector<BYTE>& pin = FSettings.TrustedCertificate;
        if (!pin.empty() && pin.size() == cert->cbCertEncoded && memcmp(pin.data(), cert->pbCertEncoded, pin.size()) == 0)
            return;
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof(para);
        LPSTR usage = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
        para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
        para.RequestedUsage.Usage.cUsageIdentifier = 1;
        para.RequestedUsage.Usage.rgpszUsageIdentifier = &usage;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        // Success means only that a chain was built; its faults are judged by the policy call
        // below. The certificate's own store supplies the intermediates the server sent.
        if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &chain) || !chain)
            throw ESmtpError(sfSecurity, L"The mail server's certificate could not be checked");
        std::wstring server = FSettings.Server;
        HTTPSPolicyCallbackData https{};
        https.cbStruct = sizeof(https);
        https.dwAuthType = AUTHTYPE_SERVER;
        // Gives the policy the name that the certificate has to match.
        https.pwszServerName = server.data();
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof(policy);
        policy.pvExtraPolicyPara = &https;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof(status);
        BOOL ok = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status);
        CertFreeCertificateChain(chain);
        // Two answers are needed: ok tells whether the policy could be evaluated, dwError what it
        // decided.
        if (!ok || status.dwError != 0)
            throw ESmtpError(sfSecurity, Format(L"The mail server's certificate is not trusted (%.8x)",
                                                {static_cast<unsigned>(status.dwError)}));
    }

    // Waits until the socket can be read (Read) or written; raises on cancel and time-out.
    void Wait(bool Read)
    {
        // The time-out covers this single wait. A long mail may take far longer in total as long
        // as the server keeps up.
        DWORD start = GetTickCount();
        for (;;) {
            CheckCancel();
            fd_set set;
            FD_ZERO(&set);
            FD_SET(FSocket, &set);
            // The slice in microseconds: 100 ms * 1000 = 100000, a tenth of a second between looks
            // at the cancel flag.
            timeval tv{0, static_cast<long>(kSlice * 1000)};
            int n = select(0, Read ? &set : nullptr, Read ? nullptr : &set, nullptr, &tv);
            if (n > 0)
                return;
            if (n < 0)
                throw ESmtpError(sfProtocol, L"The connection to the mail server broke");
            if (GetTickCount() - start >= FSettings.TimeOutMs)
                throw ESmtpError(sfTimeout, Format(L"The mail server \"%s\" stopped answering.", {FSettings.Server}));
        }
    }

    void RawSend(const char* Data, size_t Size)
    {
        // A non-blocking send may take only part of the data or none, so the loop goes on from
        // done and waits for room when the socket's buffer is full.
        size_t done = 0;
        while (done < Size) {
            CheckCancel();
            int n = send(FSocket, Data + done, static_cast<int>(std::min<size_t>(Size - done, 0x10000)), 0);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
                Wait(false);
            } else {
                throw ESmtpError(sfProtocol, L"The connection to the mail server broke");
            }
        }
    }

    // Appends what arrives to FRaw.
    void RawReceive()
    {
        char buf[16384];
        for (;;) {
            Wait(true);
            int n = recv(FSocket, buf, sizeof buf, 0);
            if (n > 0) {
                FRaw.append(buf, static_cast<size_t>(n));
                return;
            }
            // Even after select a read may find nothing; that is no error, so it waits again. A
            // result of 0 means the server closed the connection and falls through to the
            // exception.
            if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
                continue;
            throw ESmtpError(sfProtocol, L"The mail server closed the connection");
        }
    }

    // Decrypts whole records of FRaw into FPlain; false when a record is incomplete.
    bool DecryptWaiting()
    {
        // Becomes true with the first whole record, so text that was decrypted is reported even
        // when an incomplete record follows. The incomplete rest stays in FRaw.
        bool any = false;
        while (!FRaw.empty()) {
            // Decryption happens in place, so the buffers returned afterwards point into FRaw.
            SecBuffer b[4] = {{static_cast<ULONG>(FRaw.size()), SECBUFFER_DATA, FRaw.data()},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc d{SECBUFFER_VERSION, 4, b};
            SECURITY_STATUS ss = DecryptMessage(&FContext, &d, 0, nullptr);
            if (ss == SEC_E_INCOMPLETE_MESSAGE)
                return any;
            if (ss == SEC_I_CONTEXT_EXPIRED)
                throw ESmtpError(sfProtocol, L"The mail server closed the connection");
            if (ss != SEC_E_OK)
                throw ESmtpError(sfSecurity, Format(L"The secured channel failed (%.8x)", {static_cast<unsigned>(ss)}));
            // Copied out first because the extra bytes lie inside FRaw, which is replaced below.
            // With no extra bytes FRaw becomes empty and the loop ends.
            std::string extra;
            for (SecBuffer& x : b) {
                if (x.BufferType == SECBUFFER_DATA && x.pvBuffer)
                    FPlain.append(static_cast<const char*>(x.pvBuffer), x.cbBuffer);
                else if (x.BufferType == SECBUFFER_EXTRA && x.pvBuffer)
                    extra.assign(static_cast<const char*>(x.pvBuffer), x.cbBuffer);
            }
            FRaw = extra;
            any = true;
        }
        return any;
    }

    // Adds newly received text to FPlain for ReadLine. Once secured it keeps receiving until at
    // least one whole record could be decrypted.
    void FillPlain()
    {
        if (!FSecure) {
            RawReceive();
            FPlain += FRaw;
            FRaw.clear();
            return;
        }
        do
            RawReceive();
        while (!DecryptWaiting());
    }

    const TSmtpSettings& FSettings;
    const std::atomic<bool>& FCancel;
    SOCKET FSocket = INVALID_SOCKET;
    std::string FRaw;   // bytes from the socket not yet used
    std::string FPlain; // answer text not yet read
    // Switches Write and FillPlain to encryption together; StartTls sets it after the certificate
    // check and the size query.
    bool FSecure = false;
    bool FHaveCred = false, FHaveContext = false;
    CredHandle FCred{};
    CtxtHandle FContext{};
    SecPkgContext_StreamSizes FSizes{};
};

struct TReply {
    int Code = 0;
    std::vector<std::string> Lines; // text after the code
};

// Collects one answer, which may span lines: a dash after the code announces another. "250-mail"
// and "250 STARTTLS" give Code 250 and the Lines "mail" and "STARTTLS". The code of the last line
// counts.
TReply ReadReply(TConnection& C)
{
    TReply r;
    for (int i = 0; i < kMaxReplyLines; ++i) {
        std::string line = C.ReadLine();
        if (line.size() < 3 || !isdigit(static_cast<unsigned char>(line[0])) ||
            !isdigit(static_cast<unsigned char>(line[1])) || !isdigit(static_cast<unsigned char>(line[2])))
            throw ESmtpError(sfProtocol, L"The mail server's answer makes no sense: " + Wide(line));
        r.Code = std::stoi(line.substr(0, 3));
        // Skips the code and its separator; a line without text still gets an empty entry, so
        // Lines matches the lines received.
        r.Lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
        if (line.size() == 3 || line[3] != '-')
            return r;
    }
    throw ESmtpError(sfProtocol, L"The mail server's answer is too long");
}

// Only the last line is shown of an answer with several.
std::wstring ReplyText(const TReply& R)
{
    std::wstring t = std::to_wstring(R.Code);
    if (!R.Lines.empty())
        t += L" " + Wide(R.Lines.back());
    return t;
}

// Sends a command (may be empty: only the answer is read) and checks the answer's code.
TReply Step(TConnection& C, const std::string& Command, std::initializer_list<int> Good, const wchar_t* What)
{
    C.CheckCancel();
    if (!Command.empty())
        C.Write(Command + "\r\n");
    TReply r = ReadReply(C);
    // Any code outside Good raises sfRejected and passes the code along, so callers need not check
    // the returned answer.
    for (int g : Good)
        if (r.Code == g)
            return r;
    throw ESmtpError(sfRejected, Format(L"The mail server refused %s: %s", {std::wstring(What), ReplyText(r)}), r.Code);
}

// Prefers the configured name, then the computer's host name. Only letters, digits, dashes and
// dots remain, because the name becomes part of the EHLO command; if nothing is left, "localhost"
// stands in.
std::string LocalHostName(const TSmtpSettings& S)
{
    std::string name = Utf8(S.LocalName);
    if (name.empty()) {
        char buf[256] = {};
        DWORD size = sizeof buf;
        if (GetComputerNameExA(ComputerNameDnsHostname, buf, &size))
            name = buf;
    }
    std::string clean;
    for (char c : name)
        if (isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')
            clean += c;
    return clean.empty() ? "localhost" : clean;
}

bool Offers(const TReply& Ehlo, const char* Keyword)
{
    // Starts at 1 because the first line is the server's greeting, not an extension. The empty
    // reply left by a HELO greeting therefore offers nothing.
    for (size_t i = 1; i < Ehlo.Lines.size(); ++i) {
        std::string l = Ehlo.Lines[i];
        for (char& c : l)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        // The line was raised to upper case, so Keyword must be given that way. The added space
        // demands a whole word: "SIZE 1000" matches "SIZE", "SIZEX" does not.
        if (l == Keyword || l.rfind(std::string(Keyword) + " ", 0) == 0)
            return true;
    }
    return false;
}

// Ties Winsock to a scope. When the constructor raises, the destructor does not run, so startup
// and cleanup stay paired.
struct TWinsock {
    TWinsock()
    {
        WSADATA d;
        if (WSAStartup(MAKEWORD(2, 2), &d) != 0)
            throw ESmtpError(sfUnreachable, L"The network is not available");
    }
    ~TWinsock() { WSACleanup(); }
};

} // namespace

// Removes control characters, tabs included, without a replacement: "A", CR, LF, "B" becomes "AB".
std::wstring StripControl(const std::wstring& Text)
{
    std::wstring s;
    for (wchar_t c : Text)
        if (c >= 0x20 && c != 0x7F)
            s += c;
    return s;
}

// Each line of 64 characters holds 48 bytes: 100 bytes give 136 characters in lines of 64, 64 and
// 8. The last line ends with CR LF too, so a boundary can follow directly.
std::string Base64Lines(const std::string& Bytes)
{
    std::string b = Base64(Bytes, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF);
    std::string out;
    for (size_t i = 0; i < b.size(); i += 64)
        out += b.substr(i, 64) + "\r\n";
    return out;
}

// The same text that SmtpSend builds, before dot stuffing. The caller must choose a Boundary that
// does not begin a line in the mail's content.
std::string BuildMimeMessage(const TSmtpMessage& Message, const std::string& Boundary)
{
    return BuildParts(Message, Boundary).Text;
}

// Doubles a dot at the start of a line, since a line with a lone dot ends the mail in SMTP: "a",
// CR LF, ".b" becomes "a", CR LF, "..b", CR LF. Text that is not empty ends with a line break, so
// the final dot gets a line of its own.
std::string DotStuff(const std::string& Text)
{
    std::string out;
    out.reserve(Text.size() + Text.size() / 64);
    bool lineStart = true;
    for (char c : Text) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    if (!out.empty() && out.back() != '\n')
        out += "\r\n";
    return out;
}

// Returns normally only when the server has accepted the mail; everything else raises ESmtpError.
// It blocks until then and calls Progress on the calling thread.
void SmtpSend(const TSmtpSettings& Settings, const TSmtpMessage& Message, const std::atomic<bool>& Cancel,
              const TSmtpProgress& Progress)
{
    auto report = [&](TSmtpStep Step, const std::wstring& Detail, uint64_t Sent, uint64_t Total) {
        if (Progress)
            Progress(Step, Detail, Sent, Total);
    };
    // The message first: an unreadable attachment fails before the server is bothered.
    char boundary[64];
    // Base64 has no underscore, so an encoded part cannot contain this boundary.
    snprintf(boundary, sizeof boundary, "----=_Part_%08lX%08lX", static_cast<unsigned long>(GetTickCount()),
             static_cast<unsigned long>(GetCurrentProcessId() ^ GetCurrentThreadId()));
    TMimeParts parts = BuildParts(Message, boundary);

    // Declared before the connection and so destroyed after it: the socket is closed while Winsock
    // is still up.
    TWinsock winsock;
    TConnection c(Settings, Cancel);
    report(ssConnecting, Settings.Server, 0, 0);
    c.Connect();
    report(ssConnected, Settings.Server, 0, 0);
    // The server speaks first; the empty command only reads its greeting.
    Step(c, "", {220}, L"the connection");
    std::string me = LocalHostName(Settings);
    auto hello = [&]() {
        c.Write("EHLO " + me + "\r\n");
        TReply r = ReadReply(c);
        if (r.Code == 250)
            return r;
        // 421 means the server is closing the connection, so trying HELO would be pointless.
        if (r.Code == 421)
            throw ESmtpError(sfRejected, L"The mail server refused the greeting: " + ReplyText(r), r.Code);
        // A server that does not know EHLO.
        Step(c, "HELO " + me, {250}, L"the greeting");
        return TReply{};
    };
    TReply ehlo = hello();
    if (Offers(ehlo, "STARTTLS")) {
        Step(c, "STARTTLS", {220}, L"a secured connection");
        c.StartTls();
        // The secured session starts anew, so the server must be greeted again before MAIL FROM.
        ehlo = hello();
    }
    Step(c, "MAIL FROM:<" + AddressText(Message.FromAddress) + ">", {250}, L"the sender");
    report(ssRecipient, L"1", 0, 0);
    // 251 is a success too: the recipient is not local and the server forwards the mail.
    Step(c, "RCPT TO:<" + AddressText(Message.ToAddress) + ">", {250, 251}, L"the recipient");
    Step(c, "DATA", {354}, L"the mail");

    std::string data = DotStuff(parts.Text);
    // Offsets move with the stuffing: find each attachment's part by its own header line.
    const uint64_t total = data.size();
    report(ssSending, L"", 0, total);
    size_t nextAttachment = 0;
    std::vector<size_t> starts;
    for (const auto& a : parts.Attachments) {
        (void)a;
        // Searching one past the last hit finds the next part instead of the same one. The text
        // part is not matched, as its Content-Type differs.
        size_t from = starts.empty() ? 0 : starts.back() + 1;
        size_t k = data.find(std::string("--") + boundary + "\r\nContent-Type: application/octet-stream", from);
        // A part that is not found is put at the end, which the loop below never reaches, so it is
        // simply not reported.
        starts.push_back(k == std::string::npos ? data.size() : k);
    }
    const size_t chunk = 8192;
    for (size_t done = 0; done < data.size();) {
        while (nextAttachment < starts.size() && starts[nextAttachment] <= done) {
            report(ssAttachment, parts.Attachments[nextAttachment].second, done, total);
            ++nextAttachment;
        }
        size_t n = std::min(chunk, data.size() - done);
        // Ends the chunk where the next attachment begins, so its name is reported exactly there.
        // With a start at 10000 the chunks are 8192 and 1808 bytes, then the report follows.
        if (nextAttachment < starts.size() && starts[nextAttachment] > done)
            n = std::min(n, starts[nextAttachment] - done);
        c.Write(data.substr(done, n));
        done += n;
        report(ssSending, L"", done, total);
    }
    // The line with the lone dot ends the mail; this 250 is the server's acceptance of it.
    Step(c, ".", {250}, L"the mail");
    report(ssDone, L"", total, total);
    // A cancel or time-out raised in here is an ESmtpError as well and is swallowed, so the mail
    // still counts as sent.
    try {
        c.Write("QUIT\r\n");
        ReadReply(c);
    } catch (const ESmtpError&) {
        // The mail is delivered; a server that hangs up without a word changes nothing.
    }
}
