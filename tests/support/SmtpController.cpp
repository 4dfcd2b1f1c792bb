/*
 * Talks to a mail server controller over a loopback TCP connection, one text line per request and
 * one per answer. The constructor reads the port from a file and sets FSocket only once connected.
 * The other requests go through Call, which throws on failure, and their methods parse the text it
 * returns. Started ports are kept in FStarted so that the destructor can stop them.
 */
#include "SmtpController.h"
#include "TraceSandbox.h"

#include <winsock2.h>
#include <wincrypt.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace {

std::string Unbase64(const std::string& S)
{
    if (S.empty())
        return {};
    // The first call only measures; the second decodes into a buffer of that size.
    DWORD size = 0;
    CryptStringToBinaryA(S.c_str(), static_cast<DWORD>(S.size()), CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr);
    std::string out(size, '\0');
    CryptStringToBinaryA(S.c_str(), static_cast<DWORD>(S.size()), CRYPT_STRING_BASE64,
                         reinterpret_cast<BYTE*>(out.data()), &size, nullptr, nullptr);
    out.resize(size);
    return out;
}

} // namespace

SmtpController::SmtpController()
{
    // Comes before the early returns, so the destructor's WSACleanup always has its match.
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
    int port = 0;
    FILE* f = _wfopen((TestProgramFolder() + L"smtp\\control.port").c_str(), L"r");
    if (!f)
        return;
    int got = fscanf(f, "%d", &port);
    fclose(f);
    if (got != 1)
        return;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        closesocket(s);
        return;
    }
    // After 30 seconds of silence recv fails, so Call throws instead of hanging the test.
    DWORD timeout = 30000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    FSocket = s;
}

SmtpController::~SmtpController()
{
    if (Ok()) {
        for (int p : FStarted) {
            // Caught per port: an exception must not leave a destructor, and the remaining ports
            // still get their STOP.
            try {
                Call("STOP " + std::to_string(p));
            } catch (...) {
            }
        }
        closesocket(FSocket);
    }
    WSACleanup();
}

std::string SmtpController::Call(const std::string& Line)
{
    if (!Ok())
        throw std::runtime_error("no SMTP controller");
    std::string l = Line + "\n";
    send(FSocket, l.data(), static_cast<int>(l.size()), 0);
    for (;;) {
        // An answer may arrive in several pieces, so bytes collect in FPending until a newline;
        // whatever follows it stays for the next call.
        size_t k = FPending.find('\n');
        if (k != std::string::npos) {
            std::string answer = FPending.substr(0, k);
            FPending.erase(0, k + 1);
            if (answer.rfind("OK", 0) != 0)
                throw std::runtime_error("SMTP controller: " + Line + ": " + answer);
            // "OK 25" gives "25"; a bare "OK" gives an empty string, as substr(3) would throw on
            // it.
            return answer.size() > 3 ? answer.substr(3) : std::string();
        }
        char buf[65536];
        int n = recv(FSocket, buf, sizeof buf, 0);
        if (n <= 0)
            throw std::runtime_error("SMTP controller went away");
        FPending.append(buf, static_cast<size_t>(n));
    }
}

int SmtpController::Start(const std::string& Mode, int Port)
{
    int p = std::stoi(Call("START " + Mode + " " + std::to_string(Port)));
    FStarted.push_back(p);
    return p;
}

int SmtpController::Reserve() { return std::stoi(Call("RESERVE")); }

void SmtpController::Stop(int Port)
{
    // If this throws, the port stays in FStarted and the destructor tries again.
    Call("STOP " + std::to_string(Port));
    std::erase(FStarted, Port);
}

int SmtpController::Count(int Port) { return std::stoi(Call("COUNT " + std::to_string(Port))); }

int SmtpController::WaitCount(int Port, int N, DWORD TimeoutMs)
{
    DWORD start = GetTickCount();
    int n = Count(Port);
    // The unsigned difference stays right when the tick count wraps. On timeout the last count is
    // returned, so callers must compare it with N.
    while (n < N && GetTickCount() - start < TimeoutMs) {
        Sleep(50);
        n = Count(Port);
    }
    return n;
}

TReceivedMail SmtpController::Get(int Port, int Index)
{
    std::string answer = Call("GET " + std::to_string(Port) + " " + std::to_string(Index));
    TReceivedMail m;
    std::stringstream ss(answer);
    std::string field;
    while (std::getline(ss, field, '\t')) {
        // Splits at the first '=' only, because base64 values may end in '=' padding.
        size_t eq = field.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = field.substr(0, eq), value = field.substr(eq + 1);
        if (key == "attach") {
            size_t colon = value.find(':');
            m.Attachments.emplace_back(Unbase64(value.substr(0, colon)), Unbase64(value.substr(colon + 1)));
            continue;
        }
        std::string v = Unbase64(value);
        if (key == "from") m.From = v;
        else if (key == "rcpt") m.Rcpt = v;
        else if (key == "raw") m.Raw = v;
        else if (key == "subject") m.Subject = v;
        else if (key == "hfrom") m.HeaderFrom = v;
        else if (key == "hto") m.HeaderTo = v;
        else if (key == "body") m.Body = v;
        else if (key == "tls") m.Secured = v == "1";
    }
    return m;
}

std::vector<BYTE> SmtpController::Certificate()
{
    std::string hex = Call("CERT");
    std::vector<BYTE> der;
    // Two digits make one byte: "3082" gives 0x30, 0x82. An odd last digit is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        der.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return der;
}
