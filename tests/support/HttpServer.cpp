/*
 * Serves HTTP over loopback sockets with one accept thread and a further thread for each
 * connection, answers from a table of routes and logs the requests. AcceptLoop hands a socket to
 * Serve, which reads one request, copies the matching route under FLock and then sends the answer
 * with the route's delays. FLock guards the routes, the requests and the connection list, and is
 * not held while a thread sleeps, sends or is joined. FStopping ends the polling loops and
 * FStopEvent the timed waits, so that Stop can join the threads. The last function removes
 * leftover files from the URL cache folders.
 */
#include "support/HttpServer.h"

#include <ws2tcpip.h>
#include <wininet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

// Checked only while the blank line that ends the head has not been seen; a longer unfinished head
// drops the connection without an answer.
constexpr size_t MaxHead = 64 * 1024;       // request line and headers
constexpr size_t MaxBody = 4 * 1024 * 1024; // request body
constexpr DWORD PollMs = 50;                // how often blocked waits look at the stop flag

// The casts matter because tolower does not accept the negative values that a plain char gives for
// bytes above 127.
bool SameName(const std::string& A, const std::string& B)
{
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Blanks alone return early, since there is no first character to cut from. For "  a b " b is 2
// and e is 4, so substr(2, 3) gives "a b".
std::string TrimSpace(const std::string& S)
{
    size_t b = S.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    size_t e = S.find_last_not_of(" \t");
    return S.substr(b, e - b + 1);
}

const char* Reason(int Status)
{
    switch (Status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // A code outside the table still gets a phrase, so the status line keeps its three parts.
    default: return "Status";
    }
}

} // namespace

// An absent header and a header with an empty value give the same result.
std::string HttpRequest::Header(const std::string& Name) const
{
    for (const auto& h : Headers)
        if (SameName(h.first, Name))
            return h.second;
    return {};
}

HttpServer::HttpServer() = default;

HttpServer::~HttpServer() { Stop(); }

void HttpServer::AddRoute(const std::string& Path, HttpRoute Route)
{
    std::lock_guard<std::mutex> g(FLock);
    // A response already under way keeps the copy of the route it took in Serve; the new route
    // counts from the next lookup on.
    FRoutes[Path] = std::move(Route);
}

bool HttpServer::Start()
{
    if (FRunning)
        return true;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return false;
    FWsaStarted = true;
    FListener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below writes the chosen one back into
    // addr.
    addr.sin_port = 0;
    int len = sizeof(addr);
    if (FListener == INVALID_SOCKET || bind(FListener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(FListener, SOMAXCONN) != 0 || getsockname(FListener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Stop copes with a half-made server: it closes the listener if there is one and balances
        // WSAStartup.
        Stop();
        return false;
    }
    FPort = ntohs(addr.sin_port);
    FStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Must be cleared before the thread starts: AcceptLoop tests it first, and an earlier Stop
    // leaves it true.
    FStopping = false;
    FAcceptThread = std::thread([this] { AcceptLoop(); });
    FRunning = true;
    return true;
}

// The order counts: signal, join the accept thread, close the listener, wake the connections, join
// them, and only then free the event and Winsock, which those threads use until they end.
void HttpServer::Stop()
{
    FStopping = true;
    if (FStopEvent)
        SetEvent(FStopEvent);
    // After this join nothing adds connections any more, so the shutdown pass and Reap below see
    // the final list.
    if (FAcceptThread.joinable())
        FAcceptThread.join();
    if (FListener != INVALID_SOCKET) {
        closesocket(FListener);
        FListener = INVALID_SOCKET;
    }
    {
        // Wake connections blocked in send or receive; each closes its own socket.
        std::lock_guard<std::mutex> g(FLock);
        for (auto& c : FConnections)
            if (c->Socket != INVALID_SOCKET)
                shutdown(c->Socket, SD_BOTH);
    }
    Reap(true);
    if (FStopEvent) {
        CloseHandle(FStopEvent);
        FStopEvent = nullptr;
    }
    if (FWsaStarted) {
        WSACleanup();
        FWsaStarted = false;
    }
    FRunning = false;
}

// The bytes of Path are widened one by one, so it has to be ASCII, escaped as in a URL. The port
// is known only after Start.
std::wstring HttpServer::Url(const std::string& Path) const
{
    std::wstring r = L"http://127.0.0.1:" + std::to_wstring(FPort);
    return r + std::wstring(Path.begin(), Path.end());
}

// The result is a copy: its BodyBytesSent and Completed stay as they were at the call, even while
// a response goes on.
std::vector<HttpRequest> HttpServer::Requests() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FRequests;
}

size_t HttpServer::RequestCount(const std::string& Path) const
{
    std::lock_guard<std::mutex> g(FLock);
    return static_cast<size_t>(
        std::count_if(FRequests.begin(), FRequests.end(), [&](const HttpRequest& r) { return r.Path == Path; }));
}

void HttpServer::ClearRequests()
{
    std::lock_guard<std::mutex> g(FLock);
    FRequests.clear();
    // A response still being sent holds an index into the old list; the new number keeps it from
    // marking an unrelated record.
    ++FGeneration;
}

// A timeout means that the full delay passed, hence true; the event being set means Stop was
// called. Zero asks the flag without waiting.
bool HttpServer::Pause(DWORD Ms)
{
    if (Ms == 0)
        return !FStopping;
    return WaitForSingleObject(FStopEvent, Ms) == WAIT_TIMEOUT;
}

// Joins the connections whose Serve has ended, or with All the running ones too, for which Stop
// must have woken them first.
void HttpServer::Reap(bool All)
{
    std::vector<std::unique_ptr<Connection>> ended;
    {
        std::lock_guard<std::mutex> g(FLock);
        auto it = std::partition(FConnections.begin(), FConnections.end(),
                                 [All](const std::unique_ptr<Connection>& c) { return !All && !c->Done; });
        for (auto j = it; j != FConnections.end(); ++j)
            ended.push_back(std::move(*j));
        FConnections.erase(it, FConnections.end());
    }
    // Joined without FLock: a thread on its way out takes that lock in CloseConnection, so joining
    // under it would deadlock.
    for (auto& c : ended)
        if (c->Thread.joinable())
            c->Thread.join();
}

void HttpServer::AcceptLoop()
{
    while (!FStopping) {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(FListener, &rd);
        timeval tv{0, static_cast<long>(PollMs * 1000)};
        // Wakes at least every 50 ms, so a set FStopping is noticed even when no client connects.
        // Windows ignores the first argument.
        int n = select(0, &rd, nullptr, nullptr, &tv);
        if (n < 0)
            break;
        Reap(false);
        if (n == 0)
            continue;
        SOCKET s = accept(FListener, nullptr, nullptr);
        if (s == INVALID_SOCKET)
            continue;
        auto conn = std::make_unique<Connection>();
        conn->Socket = s;
        Connection* c = conn.get();
        // Held until the pass ends, so the list entry and its thread appear together; Serve waits
        // at its first use of FLock until Thread is assigned.
        std::lock_guard<std::mutex> g(FLock);
        FConnections.push_back(std::move(conn));
        c->Thread = std::thread([this, c] { Serve(c); });
    }
}

// Closes under FLock because Stop shuts sockets down from the same list: a handle closed unseen
// could by then belong to another socket.
void HttpServer::CloseConnection(Connection* Conn)
{
    std::lock_guard<std::mutex> g(FLock);
    if (Conn->Socket != INVALID_SOCKET) {
        closesocket(Conn->Socket);
        Conn->Socket = INVALID_SOCKET;
    }
}

// Collects bytes until head and body are complete. False means stop, a socket error, an early
// close, a malformed request line or a size over the limits; Serve then closes without an answer
// or a record.
bool HttpServer::ReadRequest(SOCKET S, HttpRequest& Req)
{
    std::string data;
    size_t headEnd = std::string::npos;
    size_t need = 0; // bytes of head and body together, once the head is known
    char buf[4096];
    for (;;) {
        if (headEnd != std::string::npos && data.size() >= need)
            break;
        if (FStopping)
            return false;
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(S, &rd);
        timeval tv{0, static_cast<long>(PollMs * 1000)};
        int n = select(0, &rd, nullptr, nullptr, &tv);
        if (n < 0)
            return false;
        if (n == 0)
            continue;
        int got = recv(S, buf, sizeof(buf), 0);
        if (got <= 0)
            return false;
        data.append(buf, static_cast<size_t>(got));
        if (headEnd == std::string::npos) {
            // For "GET / HTTP/1.1", "Host: x" and the blank line, headEnd is 14 + 2 + 7 = 23, and
            // without a body need becomes 27.
            headEnd = data.find("\r\n\r\n");
            if (headEnd == std::string::npos) {
                if (data.size() > MaxHead)
                    return false;
                continue;
            }
            // Parse the request line and the headers.
            std::string head = data.substr(0, headEnd);
            size_t pos = 0;
            bool first = true;
            // The last line has no line end of its own: eol is then head.size(), and pos moves
            // past it to end the loop.
            while (pos <= head.size()) {
                size_t eol = head.find("\r\n", pos);
                if (eol == std::string::npos)
                    eol = head.size();
                std::string line = head.substr(pos, eol - pos);
                pos = eol + 2;
                if (first) {
                    first = false;
                    size_t a = line.find(' ');
                    size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
                    if (b == std::string::npos)
                        return false;
                    Req.Method = line.substr(0, a);
                    Req.Path = line.substr(a + 1, b - a - 1);
                    Req.Version = line.substr(b + 1);
                    // An absolute target: keep only its path.
                    if (Req.Path.rfind("http://", 0) == 0) {
                        size_t slash = Req.Path.find('/', 7);
                        Req.Path = slash == std::string::npos ? "/" : Req.Path.substr(slash);
                    }
                } else if (!line.empty()) {
                    size_t colon = line.find(':');
                    if (colon != std::string::npos)
                        Req.Headers.emplace_back(line.substr(0, colon), TrimSpace(line.substr(colon + 1)));
                }
            }
            // Stays 0 without the header or when its text is no number, so the request ends with
            // its head.
            size_t bodyLen = 0;
            std::string cl = Req.Header("Content-Length");
            if (!cl.empty())
                bodyLen = static_cast<size_t>(std::strtoull(cl.c_str(), nullptr, 10));
            if (bodyLen > MaxBody)
                return false;
            need = headEnd + 4 + bodyLen;
        }
    }
    // Bytes received beyond the stated length are dropped, as the connection serves a single
    // request.
    Req.Body = data.substr(headEnd + 4, need - headEnd - 4);
    return true;
}

bool HttpServer::SendAll(SOCKET S, const char* Data, size_t Size)
{
    while (Size > 0) {
        if (FStopping)
            return false;
        // The cap keeps the size within int. send may take fewer bytes than offered, so the loop
        // advances by what it reports.
        int n = send(S, Data, static_cast<int>(std::min<size_t>(Size, 64 * 1024)), 0);
        if (n <= 0)
            return false;
        Data += n;
        Size -= static_cast<size_t>(n);
    }
    return true;
}

void HttpServer::Serve(Connection* Conn)
{
    SOCKET s = Conn->Socket;
    HttpRequest req;
    if (ReadRequest(s, req)) {
        HttpRoute route;
        size_t index;
        unsigned generation;
        {
            std::lock_guard<std::mutex> g(FLock);
            // The whole target wins; only without such a route is the part before the question
            // mark tried.
            auto it = FRoutes.find(req.Path);
            if (it == FRoutes.end()) {
                size_t q = req.Path.find('?');
                if (q != std::string::npos)
                    it = FRoutes.find(req.Path.substr(0, q));
            }
            if (it != FRoutes.end()) {
                route = it->second;
            } else {
                route.Status = 404;
                route.Headers = {{"Content-Type", "text/html"}};
                route.Body = "<html><body>Not Found</body></html>";
            }
            // Index and generation together find this record again later; a pointer would break
            // when the vector grows or is cleared.
            index = FRequests.size();
            generation = FGeneration;
            FRequests.push_back(req);
        }

        bool ok = Pause(route.DelayMs);
        if (ok) {
            std::string head = (req.Version == "HTTP/1.0" ? "HTTP/1.0 " : "HTTP/1.1 ") + std::to_string(route.Status) +
                               " " + Reason(route.Status) + "\r\n";
            bool hasLength = false;
            for (const auto& h : route.Headers) {
                head += h.first + ": " + h.second + "\r\n";
                hasLength = hasLength || SameName(h.first, "Content-Length");
            }
            // The length of the body is stated for HEAD as well, although no body follows there.
            if (!hasLength)
                head += "Content-Length: " + std::to_string(route.Body.size()) + "\r\n";
            head += "Connection: close\r\n\r\n";
            ok = SendAll(s, head.data(), head.size());
        }
        if (ok && req.Method != "HEAD") {
            // A body of 10 bytes with ChunkSize 4 goes out as 4, 4 and 2, with a pause before the
            // second and third piece. An empty body makes chunk 0, but the loop then never starts.
            size_t chunk = route.ChunkSize ? route.ChunkSize : route.Body.size();
            for (size_t pos = 0; ok && pos < route.Body.size(); pos += chunk) {
                if (pos > 0)
                    ok = Pause(route.ChunkDelayMs);
                size_t n = std::min(chunk, route.Body.size() - pos);
                ok = ok && SendAll(s, route.Body.data() + pos, n);
                if (ok) {
                    std::lock_guard<std::mutex> g(FLock);
                    if (generation == FGeneration && index < FRequests.size())
                        FRequests[index].BodyBytesSent += n;
                }
            }
        }
        if (ok) {
            std::lock_guard<std::mutex> g(FLock);
            if (generation == FGeneration && index < FRequests.size())
                FRequests[index].Completed = true;
        }
        // Let the client read everything before the connection goes.
        if (ok)
            shutdown(s, SD_SEND);
    }
    CloseConnection(Conn);
    // Set as the last use of Conn: once it is true, Reap may take the connection out of the list,
    // join this thread and destroy the object.
    Conn->Done = true;
}

// The cache names a file for a probe address, which reveals where its folders are; their
// subfolders are then searched for Prefix. An empty Prefix would match every file there.
void DeleteAbortedCacheFiles(const HttpServer& Server, const std::wstring& Prefix)
{
    wchar_t file[MAX_PATH] = {};
    if (!CreateUrlCacheEntryW(Server.Url("/probe.htm").c_str(), 0, L"htm", file, 0))
        return;
    DeleteFileW(file);
    std::wstring root = file;
    // Drops the file name and its folder: "C:\Cache\X1\probe.htm" becomes "C:\Cache".
    for (int up = 0; up < 2 && root.rfind(L'\\') != std::wstring::npos; ++up)
        root.resize(root.rfind(L'\\'));
    WIN32_FIND_DATAW dirs;
    HANDLE hd = FindFirstFileW((root + L"\\*").c_str(), &dirs);
    if (hd == INVALID_HANDLE_VALUE)
        return;
    do {
        // In a do loop, continue still evaluates the condition, so the search moves on to the next
        // entry.
        if (!(dirs.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || dirs.cFileName[0] == L'.')
            continue;
        std::wstring dir = root + L"\\" + dirs.cFileName + L"\\";
        WIN32_FIND_DATAW f;
        HANDLE hf = FindFirstFileW((dir + Prefix + L"*").c_str(), &f);
        if (hf == INVALID_HANDLE_VALUE)
            continue;
        do
            DeleteFileW((dir + f.cFileName).c_str());
        while (FindNextFileW(hf, &f));
        FindClose(hf);
    } while (FindNextFileW(hd, &dirs));
    FindClose(hd);
}
