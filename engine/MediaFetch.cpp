// Winsock before the headers that bring windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "engine/MediaFetch.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Winsock started once for the process (WSAStartup counts; it is never undone).
bool WinsockReady()
{
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

struct TPlainURL {
    std::string Host;
    std::string Port = "80";
    std::string Target; // path and query, at least "/"
};

// "http://host[:port][/path...]" of printable ASCII without blanks; false for
// anything else (user names, other schemes, characters that need escaping).
bool ParsePlainURL(const std::wstring& URL, TPlainURL& Out)
{
    std::string u;
    for (wchar_t c : URL) {
        if (c <= 32 || c >= 127 || c == L'"' || c == L'<' || c == L'>' || c == L'\\')
            return false;
        u.push_back(static_cast<char>(c));
    }
    if (u.size() < 8 || _strnicmp(u.c_str(), "http://", 7) != 0)
        return false;
    size_t hostEnd = u.find_first_of("/?", 7);
    std::string authority = u.substr(7, hostEnd == std::string::npos ? std::string::npos : hostEnd - 7);
    if (authority.empty() || authority.find('@') != std::string::npos || authority[0] == '[')
        return false;
    size_t colon = authority.find(':');
    Out.Host = authority.substr(0, colon);
    if (colon != std::string::npos) {
        Out.Port = authority.substr(colon + 1);
        if (Out.Port.empty() || Out.Port.size() > 5 || Out.Port.find_first_not_of("0123456789") != std::string::npos)
            return false;
    }
    if (Out.Host.empty())
        return false;
    for (char c : Out.Host)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'))
            return false;
    Out.Target = hostEnd == std::string::npos ? "/" : u.substr(hostEnd);
    if (Out.Target[0] == '?')
        Out.Target = "/" + Out.Target;
    return true;
}

// Closes the socket on every way out.
struct TSocket {
    SOCKET S = INVALID_SOCKET;
    ~TSocket()
    {
        if (S != INVALID_SOCKET)
            closesocket(S);
    }
};

// The first IPv4 address of a host and port, asked once per process (a
// capture asks for the same host a hundred times).
bool Resolve(const TPlainURL& U, sockaddr_in& Address)
{
    static std::mutex lock;
    static std::map<std::string, sockaddr_in> known;
    const std::string key = U.Host + ":" + U.Port;
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = known.find(key);
        if (it != known.end()) {
            Address = it->second;
            return true;
        }
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (getaddrinfo(U.Host.c_str(), U.Port.c_str(), &hints, &found) != 0 || !found)
        return false;
    std::memcpy(&Address, found->ai_addr, sizeof(Address));
    freeaddrinfo(found);
    std::lock_guard<std::mutex> g(lock);
    if (known.size() < 256)
        known[key] = Address;
    return true;
}

SOCKET Connect(const sockaddr_in& Address)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return s;
    // Receiving waits at most 100 ms at a time, so that a stop is seen.
    DWORD timeout = 100;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
    if (connect(s, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

bool SendAll(SOCKET S, const std::string& Data)
{
    size_t sent = 0;
    while (sent < Data.size()) {
        int n = send(S, Data.data() + sent, static_cast<int>(Data.size() - sent), 0);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Up to Size bytes; 0 at the end of the stream, -1 on an error, a stop or 60 s of silence.
int Receive(SOCKET S, char* Buffer, int Size, TThread* Owner)
{
    for (int waited = 0; waited < 600; ++waited) {
        if (Owner && Owner->Terminated())
            return -1;
        int n = recv(S, Buffer, Size, 0);
        if (n >= 0)
            return n;
        if (WSAGetLastError() != WSAETIMEDOUT)
            return -1;
    }
    return -1;
}

// The value of the first header of that name (letter case ignored) in the
// header block; false when there is none.
bool HeaderValue(const std::string& Head, const char* Name, std::string& Value)
{
    const size_t len = std::strlen(Name);
    for (size_t p = Head.find("\r\n"); p != std::string::npos; p = Head.find("\r\n", p + 2)) {
        size_t line = p + 2;
        if (Head.compare(line, 2, "\r\n") == 0)
            break;
        if (_strnicmp(Head.c_str() + line, Name, len) == 0 && Head.size() > line + len && Head[line + len] == ':') {
            size_t v = Head.find_first_not_of(" \t", line + len + 1);
            size_t e = Head.find("\r\n", line);
            Value = v == std::string::npos || v > e ? std::string() : Head.substr(v, e - v);
            return true;
        }
    }
    return false;
}

} // namespace

TFetchResult PlainHttpFetch(const std::wstring& URL, const std::wstring& File, const std::string& UserAgent,
                            const std::string& Cookie, TThread* Owner)
{
    TPlainURL u;
    if (!ParsePlainURL(URL, u) || !WinsockReady())
        return TFetchResult::fsOther;
    sockaddr_in address{};
    if (!Resolve(u, address))
        return TFetchResult::fsOther; // a host of another kind (IPv6 only, ...): WinInet
    TSocket sock;
    sock.S = Connect(address);
    if (sock.S == INVALID_SOCKET)
        return TFetchResult::fsFailed; // no second try through WinInet at a dead host
    std::string host = u.Port == "80" ? u.Host : u.Host + ":" + u.Port;
    std::string request = "GET " + u.Target + " HTTP/1.0\r\nHost: " + host + "\r\nUser-Agent: " + UserAgent +
                          "\r\nAccept: */*\r\n";
    if (!Cookie.empty())
        request += "Cookie: " + Cookie + "\r\n";
    request += "Connection: close\r\n\r\n";
    if (!SendAll(sock.S, request))
        return TFetchResult::fsFailed;

    // The status line and the headers.
    std::vector<char> buffer(65536);
    std::string head;
    size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos) {
        int n = Receive(sock.S, buffer.data(), static_cast<int>(buffer.size()), Owner);
        if (n <= 0 || head.size() > 65536)
            return TFetchResult::fsFailed;
        head.append(buffer.data(), static_cast<size_t>(n));
        headEnd = head.find("\r\n\r\n");
    }
    int status = 0;
    if (head.compare(0, 7, "HTTP/1.") != 0 || head.size() < 12 || sscanf(head.c_str() + 9, "%3d", &status) != 1)
        return TFetchResult::fsFailed;
    if (status >= 400)
        return TFetchResult::fsFailed;
    std::string value;
    if (status < 200 || status > 299 || status == 204 || HeaderValue(head, "Transfer-Encoding", value) ||
        (HeaderValue(head, "Content-Encoding", value) && _stricmp(value.c_str(), "identity") != 0))
        return TFetchResult::fsOther; // redirects, empty answers and coded bodies: WinInet
    long long expected = -1;
    if (HeaderValue(head, "Content-Length", value)) {
        char* end = nullptr;
        expected = std::strtoll(value.c_str(), &end, 10);
        if (end == value.c_str() || expected < 0)
            return TFetchResult::fsOther;
    }

    // The body is kept in memory and written with one call (each file call
    // costs a trip to the Wine server); a large one goes to the file in parts.
    constexpr size_t MemoryLimit = 1 << 20;
    std::string body = head.substr(headEnd + 4);
    head.clear();
    if (expected >= 0 && static_cast<unsigned long long>(expected) <= MemoryLimit)
        body.reserve(static_cast<size_t>(expected));
    HANDLE out = INVALID_HANDLE_VALUE;
    bool ok = true;
    long long received = 0;
    auto flush = [&] {
        if (out == INVALID_HANDLE_VALUE) {
            out = CreateFileW(File.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (out == INVALID_HANDLE_VALUE) {
                ok = false;
                return;
            }
        }
        DWORD written = 0;
        if (!body.empty() &&
            (!WriteFile(out, body.data(), static_cast<DWORD>(body.size()), &written, nullptr) || written != body.size()))
            ok = false;
        received += static_cast<long long>(body.size());
        body.clear();
    };
    while (ok && (expected < 0 || received + static_cast<long long>(body.size()) < expected)) {
        int n = Receive(sock.S, buffer.data(), static_cast<int>(buffer.size()), Owner);
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        body.append(buffer.data(), static_cast<size_t>(n));
        if (body.size() >= MemoryLimit)
            flush();
    }
    if (ok)
        flush(); // also makes the file of an empty body
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    if (ok && expected >= 0 && received != expected)
        ok = false; // cut short, or more than announced
    if (!ok) {
        if (out != INVALID_HANDLE_VALUE)
            DeleteFileW(File.c_str());
        return TFetchResult::fsFailed;
    }
    return TFetchResult::fsDone;
}
