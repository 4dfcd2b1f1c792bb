// A small HTTP/1.0-1.1 server on 127.0.0.1 for tests: serves a table of routes
// from its own threads and records the requests it got.
//
//   HttpServer server;
//   server.AddRoute("/page.htm", {200, {{"Content-Type", "text/html"}}, "<html></html>"});
//   ASSERT_TRUE(server.Start());
//   std::wstring url = server.Url("/page.htm");   // http://127.0.0.1:<port>/page.htm
//   ...
//   server.Requests();                             // what arrived, in order
//   server.Stop();                                 // also done by the destructor
//
// Every response closes its connection ("Connection: close") and carries a
// Content-Length unless the route gives one. A path with no route answers 404.
// Stop never hangs: delays and slow bodies end early, open connections are shut.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One route's answer.
struct HttpRoute {
    int Status = 200;
    HttpHeaders Headers;    // sent in this order, e.g. {"Content-Type", "text/html"}, {"Last-Modified", ...}
    std::string Body;       // not sent for HEAD
    DWORD DelayMs = 0;      // wait before the response starts
    size_t ChunkSize = 0;   // 0: the body in one piece; else in pieces of this many bytes ...
    DWORD ChunkDelayMs = 0; // ... with this wait before every piece after the first
};

// One request as it arrived.
struct HttpRequest {
    std::string Method;  // "GET", "HEAD", ...
    std::string Path;    // the request target as sent: path and query
    std::string Version; // "HTTP/1.1"
    HttpHeaders Headers; // in arrival order, names as sent
    std::string Body;    // by Content-Length
    size_t BodyBytesSent = 0; // response body bytes sent so far
    bool Completed = false;   // the whole response was sent

    // The value of the first header of that name (letter case ignored); empty when absent.
    std::string Header(const std::string& Name) const;
};

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Adds or replaces the route of a path. A request matches the route of its
    // whole target (path and query) or else of its path without the query.
    // May be called while the server runs.
    void AddRoute(const std::string& Path, HttpRoute Route);

    // Listens on 127.0.0.1 at a free port; false when that fails.
    bool Start();
    // Ends every connection and waits for the server's threads. Idempotent.
    void Stop();

    unsigned short Port() const { return FPort; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::wstring Url(const std::string& Path) const;

    // The requests received so far, in order of arrival.
    std::vector<HttpRequest> Requests() const;
    // How many requests asked for that target (path and query, as sent).
    size_t RequestCount(const std::string& Path) const;
    void ClearRequests();

private:
    struct Connection {
        SOCKET Socket = INVALID_SOCKET;
        std::thread Thread;
        std::atomic<bool> Done{false};
    };

    void AcceptLoop();
    void Serve(Connection* Conn);
    bool ReadRequest(SOCKET S, HttpRequest& Req);
    bool SendAll(SOCKET S, const char* Data, size_t Size);
    bool Pause(DWORD Ms); // false when the server stops meanwhile
    void Reap(bool All);
    void CloseConnection(Connection* Conn);

    mutable std::mutex FLock;
    std::map<std::string, HttpRoute> FRoutes;
    std::vector<HttpRequest> FRequests;
    unsigned FGeneration = 0; // counts ClearRequests, so a running response finds its record
    std::vector<std::unique_ptr<Connection>> FConnections;
    SOCKET FListener = INVALID_SOCKET;
    HANDLE FStopEvent = nullptr;
    std::thread FAcceptThread;
    std::atomic<bool> FStopping{false};
    unsigned short FPort = 0;
    bool FRunning = false;
    bool FWsaStarted = false;
};

// Deletes the files that aborted downloads from Server leave in the URL cache
// folders without a cache entry (Wine's UrlMon does that): those whose names
// begin with Prefix (tests put the server's port in it, so only this run's go).
void DeleteAbortedCacheFiles(const HttpServer& Server, const std::wstring& Prefix);
