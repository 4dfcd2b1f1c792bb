// Speed of a page capture against wget -p -k, as a fair race: one page with 100
// images of 20 KB each, served by one real HTTP server process on loopback
// outside Wine (Debian's python3 -m http.server, started here), both tools
// fetching from it in interleaved runs (capture, wget, capture, ...). A run
// counts only when its result is complete: the page and its 100 media in the
// capture folder, 101 files from wget. Prints each tool's best and median and
// their ratio.
// Winsock before the headers that bring windows.h.
#include "bench/BenchClock.h"
#include <winsock2.h>

#include "classlib/Forms.h"
#include "classlib/SysUtils.h"
#include "classlib/Threads.h"
#include "engine/PageCapture.h"
#include "engine/TomekeepObjects.h"
#include "foundation/Globals.h"
#include "foundation/Utility.h"
#include "tests/support/ScratchFiles.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int ImageCount = 100;
constexpr size_t ImageSize = 20 * 1024;
constexpr int Runs = 7;

bool PumpUntil(TSubPage* Page, double TimeoutSeconds)
{
    double start = Now();
    while (Page->IsCapturing()) {
        if (Now() - start > TimeoutSeconds)
            return false;
        Application->ProcessMessages();
        CheckSynchronize();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
    return true;
}

std::string ReadText(const std::wstring& Path)
{
    std::ifstream f(Path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The Unix path of a file under Wine (empty elsewhere).
std::string UnixPath(const std::wstring& Path)
{
    using TProc = char*(CDECL*)(LPCWSTR);
    auto proc = reinterpret_cast<TProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!proc)
        return {};
    char* p = proc(Path.c_str());
    if (!p)
        return {};
    std::string r = p;
    HeapFree(GetProcessHeap(), 0, p);
    return r;
}

// Starts a Unix shell with a script (no double quotes in it). Under Wine the
// process starts through CreateProcess but cannot be waited for: scripts
// leave files that tell when they are done.
bool RunShell(const std::string& Script)
{
    std::wstring cmd = L"/bin/sh -c \"" + FromAnsi(Script) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"Z:\\bin\\sh", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    if (pi.hProcess)
        CloseHandle(pi.hProcess);
    if (pi.hThread)
        CloseHandle(pi.hThread);
    return true;
}

bool Exists(const std::wstring& Path) { return GetFileAttributesW(Path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool WaitForFile(const std::wstring& Path, double TimeoutSeconds)
{
    double start = Now();
    while (!Exists(Path)) {
        if (Now() - start > TimeoutSeconds)
            return false;
        Sleep(1);
    }
    Sleep(5); // its one line is written by now
    return true;
}

// Files in a folder, with Deep those of all its subfolders too.
int CountFiles(const std::wstring& Dir, bool Deep = false)
{
    int n = 0;
    WIN32_FIND_DATAW f;
    HANDLE h = FindFirstFileW((Dir + L"*").c_str(), &f);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    do {
        std::wstring name = f.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            n += Deep ? CountFiles(Dir + name + L"\\", true) : 0;
        else
            ++n;
    } while (FindNextFileW(h, &f));
    FindClose(h);
    return n;
}

// A port on 127.0.0.1 that nothing listens on now.
unsigned short FreePort()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(a);
    unsigned short port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    closesocket(s);
    return port;
}

bool Accepts(unsigned short Port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(Port);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    closesocket(s);
    return ok;
}

// Debian's Python serving a folder on 127.0.0.1, a process of its own outside
// Wine; stopped by its recorded process id.
class TPythonServer {
public:
    bool Start(const std::wstring& Root, const std::wstring& PidFile)
    {
        FPidFile = UnixPath(PidFile);
        FPort = FreePort();
        std::string root = UnixPath(Root);
        if (FPort == 0 || root.empty() || !Exists(L"Z:\\usr\\bin\\python3"))
            return false;
        if (!RunShell("echo $$ > " + FPidFile + "; exec /usr/bin/python3 -m http.server " + std::to_string(FPort) +
                      " --bind 127.0.0.1 --directory " + root + " > /dev/null 2>&1"))
            return false;
        double start = Now();
        while (!Accepts(FPort)) {
            if (Now() - start > 20)
                return false;
            Sleep(20);
        }
        return true;
    }
    void Stop()
    {
        if (!FPidFile.empty())
            RunShell("kill $(cat " + FPidFile + ")");
        FPidFile.clear();
    }
    unsigned short Port() const { return FPort; }

private:
    std::string FPidFile;
    unsigned short FPort = 0;
};

// One run of "wget -p -k" into Dir, timed inside the shell around wget alone;
// Done is the file its times go to. Answers the seconds, or a negative value.
double RunWget(const std::wstring& URL, const std::wstring& Dir, const std::wstring& Done)
{
    CreateDirectoryW(Dir.c_str(), nullptr);
    std::string dir = UnixPath(Dir);
    std::string done = UnixPath(Done);
    if (dir.empty() || done.empty())
        return -1;
    if (!RunShell("a=$(date +%s.%N); /usr/bin/wget -q -p -k -P " + dir + " " + ToAnsi(URL) +
                  "; r=$?; b=$(date +%s.%N); echo $r $a $b > " + done + ".part; mv " + done + ".part " + done))
        return -1;
    if (!WaitForFile(Done, 120))
        return -1;
    int code = -1;
    double a = 0, b = 0;
    if (std::sscanf(ReadText(Done).c_str(), "%d %lf %lf", &code, &a, &b) != 3 || code != 0)
        return -1;
    return b - a;
}

double Median(std::vector<double> V)
{
    std::sort(V.begin(), V.end());
    size_t n = V.size();
    return n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}

} // namespace

int main()
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    Application->Handle();
    InitTomekeepObjects();
    InitGlobals();

    std::wstring scratch = AppFolder() + L"capture_bench_scratch\\";
    RemoveScratchTree(scratch);
    CreateDirectoryW(scratch.c_str(), nullptr);
    AppPreferences->SetString(psDataDirectory, scratch + L"data\\");

    // The site: one page with its images, as files for the server.
    const std::wstring site = scratch + L"site\\";
    CreateDirectoryW(site.c_str(), nullptr);
    CreateDirectoryW((site + L"bench\\").c_str(), nullptr);
    CreateDirectoryW((site + L"bench\\img\\").c_str(), nullptr);
    std::string page = "<html><head><title>Benchmark page</title></head><body>\n";
    for (int i = 0; i < ImageCount; ++i) {
        std::string name = "img/i" + std::to_string(i) + ".gif";
        std::string body(ImageSize, '\0');
        for (size_t k = 0; k < body.size(); ++k)
            body[k] = static_cast<char>((k * 131 + static_cast<size_t>(i) * 7) & 0xFF);
        std::ofstream((site + L"bench\\img\\i" + std::to_wstring(i) + L".gif").c_str(), std::ios::binary) << body;
        page += "<p>Image " + std::to_string(i) + ": <img src=\"" + name + "\" width=32 height=32></p>\n";
    }
    page += "</body></html>\n";
    std::ofstream((site + L"bench\\index.htm").c_str(), std::ios::binary) << page;

    TPythonServer server;
    if (!server.Start(site, scratch + L"server.pid")) {
        std::printf("capture_bench: Debian's python3 http.server did not start (is /usr/bin/python3 there?)\n");
        server.Stop();
        RemoveScratchTree(scratch);
        return 1;
    }
    const bool haveWget = Exists(L"Z:\\usr\\bin\\wget");
    const std::wstring root = L"http://127.0.0.1:" + std::to_wstring(server.Port());
    std::vector<std::wstring> urls{root + L"/bench/index.htm"};
    for (int i = 0; i < ImageCount; ++i)
        urls.push_back(root + L"/bench/img/i" + std::to_wstring(i) + L".gif");
    auto clearCache = [&] {
        for (const std::wstring& u : urls)
            DeleteUrlCacheEntryW(u.c_str());
    };

    std::printf("one page with %d images of %u KB from python3 -m http.server on 127.0.0.1:%u, %d runs each, "
                "interleaved\n",
                ImageCount, static_cast<unsigned>(ImageSize / 1024), server.Port(), Runs);
    std::vector<double> captures, wgets;
    bool ok = true;
    for (int run = 0; run < Runs; ++run) {
        // The capture, as Store starts it, the page and its media not yet in the URL cache.
        clearCache();
        TPage* p = VNew<TPage>();
        p->SetDocReference(urls[0]);
        double start = Now();
        p->SetUpdateType(cUTStatic);
        bool done = PumpUntil(p, 120);
        double t = Now() - start;
        std::wstring ref = p->DocReference();
        int files = p->IsCaptured() ? CountFiles(ref.substr(0, ref.rfind(L'\\') + 1)) : 0;
        bool good = done && p->IsCaptured() && files == ImageCount + 1;
        TNotebookObj::FreeObject(p);
        std::printf("  run %d: capture %.3f s%s", run + 1, t, good ? "" : " (incomplete: not counted)");
        ok = ok && good;
        if (good)
            captures.push_back(t);

        if (haveWget) {
            std::wstring dir = scratch + L"wget" + std::to_wstring(run) + L"\\";
            double w = RunWget(urls[0], dir, scratch + L"wget" + std::to_wstring(run) + L".done");
            bool wgood = w >= 0 && CountFiles(dir, true) == ImageCount + 1;
            std::printf(", wget -p -k %.3f s%s", w, wgood ? "" : " (incomplete: not counted)");
            if (wgood)
                wgets.push_back(w);
        }
        std::printf("\n");
    }
    if (!captures.empty())
        std::printf("capture: best %.3f s, median %.3f s\n", *std::min_element(captures.begin(), captures.end()),
                    Median(captures));
    if (wgets.empty()) {
        std::printf("wget -p -k: %s: no comparison\n", haveWget ? "every run failed" : "missing (/usr/bin/wget)");
    } else {
        double wb = *std::min_element(wgets.begin(), wgets.end());
        std::printf("wget -p -k: best %.3f s, median %.3f s\n", wb, Median(wgets));
        if (!captures.empty())
            std::printf("ratio capture / wget: best %.2f, median %.2f (goal: at most 1.0)\n",
                        *std::min_element(captures.begin(), captures.end()) / wb, Median(captures) / Median(wgets));
    }

    clearCache();
    StopCaptureThreads();
    server.Stop();
    Sleep(100);
    RemoveScratchTree(scratch);
    DoneGlobals();
    DoneTomekeepObjects();
    WSACleanup();
    CoUninitialize();
    return ok ? 0 : 1;
}
