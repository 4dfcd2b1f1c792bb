// Speed of a page capture: one page with 100 images of 20 KB each from a
// loopback server, stored through a capture thread as the Store command does it
// (the page not yet in the URL cache). Prints seconds. When wget is there, the
// same page is fetched with "wget -p -k" in the same run and the ratio of the
// two times is printed.
#include "classlib/Forms.h"
#include "classlib/SysUtils.h"
#include "classlib/Threads.h"
#include "engine/PageCapture.h"
#include "engine/TomekeepObjects.h"
#include "foundation/Globals.h"
#include "foundation/Utility.h"
#include "support/HttpServer.h"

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
constexpr int Runs = 5;

double Now()
{
    static LARGE_INTEGER f = [] {
        LARGE_INTEGER v;
        QueryPerformanceFrequency(&v);
        return v;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

void RemoveTree(const std::wstring& Dir)
{
    WIN32_FIND_DATAW f;
    HANDLE h = FindFirstFileW((Dir + L"*").c_str(), &f);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = f.cFileName;
            if (name == L"." || name == L"..")
                continue;
            if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(Dir + name + L"\\");
            else
                DeleteFileW((Dir + name).c_str());
        } while (FindNextFileW(h, &f));
        FindClose(h);
    }
    RemoveDirectoryW(Dir.c_str());
}

int CountFiles(const std::wstring& Dir)
{
    int n = 0;
    WIN32_FIND_DATAW f;
    HANDLE h = FindFirstFileW((Dir + L"*").c_str(), &f);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    do
        if (!(f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            ++n;
    while (FindNextFileW(h, &f));
    FindClose(h);
    return n;
}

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

// Runs "wget -p -k" on URL into Dir; answers the seconds it took, or a negative
// value when there is no wget or it failed.
double RunWget(const std::wstring& URL, const std::wstring& Dir, std::wstring& Which)
{
    wchar_t found[MAX_PATH] = {};
    CreateDirectoryW(Dir.c_str(), nullptr);
    if (SearchPathW(nullptr, L"wget.exe", nullptr, MAX_PATH, found, nullptr)) {
        // A Windows wget: its process can be waited for.
        Which = found;
        std::wstring cmd = L"\"" + std::wstring(found) + L"\" -q -p -k -P \"" + Dir + L"\" \"" + URL + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        double start = Now();
        if (!CreateProcessW(found, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
            return -1;
        WaitForSingleObject(pi.hProcess, 120000);
        double t = Now() - start;
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return code == 0 ? t : -1;
    }
    // Under Wine a Unix wget starts through CreateProcess, but its process cannot
    // be waited for: its log tells when it has finished.
    const wchar_t* unixWget = L"Z:\\usr\\bin\\wget";
    std::string dir = UnixPath(Dir);
    if (dir.empty() || GetFileAttributesW(unixWget) == INVALID_FILE_ATTRIBUTES)
        return -1;
    Which = L"/usr/bin/wget";
    std::wstring log = Dir + L"wget.log";
    std::wstring cmd = L"/usr/bin/wget -p -k -o " + FromAnsi(UnixPath(log)) + L" -P " + FromAnsi(dir) + L" " + URL;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    double start = Now();
    if (!CreateProcessW(unixWget, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    if (pi.hProcess)
        CloseHandle(pi.hProcess);
    if (pi.hThread)
        CloseHandle(pi.hThread);
    while (Now() - start < 120) {
        std::string text = ReadText(log);
        // Link conversion is the last step of "-k".
        if (text.find("Converted links") != std::string::npos || text.find("Converted ") != std::string::npos)
            return Now() - start;
        Sleep(1);
    }
    return -1;
}

} // namespace

int main()
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Application->Handle();
    InitTomekeepObjects();
    InitGlobals();

    HttpServer server;
    std::string page = "<html><head><title>Benchmark page</title></head><body>\n";
    for (int i = 0; i < ImageCount; ++i) {
        std::string name = "img/i" + std::to_string(i) + ".gif";
        std::string body(ImageSize, '\0');
        for (size_t k = 0; k < body.size(); ++k)
            body[k] = static_cast<char>((k * 131 + static_cast<size_t>(i) * 7) & 0xFF);
        server.AddRoute("/bench/" + name, {200, {{"Content-Type", "image/gif"}}, body});
        page += "<p>Image " + std::to_string(i) + ": <img src=\"" + name + "\" width=32 height=32></p>\n";
    }
    page += "</body></html>\n";
    server.AddRoute("/bench/index.htm", {200, {{"Content-Type", "text/html"}}, page});
    if (!server.Start()) {
        std::printf("capture_bench: the loopback server did not start\n");
        return 1;
    }
    std::vector<std::wstring> urls{server.Url("/bench/index.htm")};
    for (int i = 0; i < ImageCount; ++i)
        urls.push_back(server.Url("/bench/img/i" + std::to_string(i) + ".gif"));
    auto clearCache = [&] {
        for (const std::wstring& u : urls)
            DeleteUrlCacheEntryW(u.c_str());
    };

    std::wstring scratch = AppFolder() + L"capture_bench_scratch\\";
    RemoveTree(scratch);
    CreateDirectoryW(scratch.c_str(), nullptr);
    AppPreferences->SetString(psDataDirectory, scratch + L"data\\");

    std::printf("capture of one page with %d images of %u KB from a loopback server\n", ImageCount,
                static_cast<unsigned>(ImageSize / 1024));
    double best = -1;
    bool ok = true;
    for (int run = 0; run < Runs; ++run) {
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
        std::printf("  run %d: %.3f s%s\n", run + 1, t, good ? "" : " (capture incomplete)");
        ok = ok && good;
        if (good && (best < 0 || t < best))
            best = t;
        TNotebookObj::FreeObject(p);
    }
    if (best >= 0)
        std::printf("capture: %.3f s (best of %d)\n", best, Runs);

    std::wstring which;
    double wbest = -1;
    for (int run = 0; run < Runs; ++run) {
        std::wstring dir = scratch + L"wget" + std::to_wstring(run) + L"\\";
        double t = RunWget(urls[0], dir, which);
        if (t < 0)
            break;
        if (wbest < 0 || t < wbest)
            wbest = t;
    }
    if (wbest < 0) {
        std::printf("wget: missing (or failed): no comparison\n");
    } else {
        std::printf("wget -p -k (%ls): %.3f s (best of %d)\n", which.c_str(), wbest, Runs);
        if (best >= 0)
            std::printf("ratio capture / wget: %.2f (goal: at most 1.20)\n", best / wbest);
    }

    clearCache();
    StopCaptureThreads();
    RemoveTree(scratch);
    server.Stop();
    DoneGlobals();
    DoneTomekeepObjects();
    CoUninitialize();
    return ok ? 0 : 1;
}
