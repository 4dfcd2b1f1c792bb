// Start-up of Tomekeep.exe with a notebook of 100 sections of 100 pages: from
// starting the program until its window is shown with the notebook open and
// the program idle again, then closing it until the process has ended; over
// several runs after one warm-up run. Prints every run and the median and best
// of the start-up and of the whole cycle in seconds. Goal: start-up under 1.5 s
// from a warm wineserver.
//
// The program runs as an installed copy in a folder of its own beside this
// benchmark; the settings it saves are put back as they were afterwards.
#include "bench/BenchClock.h"
#include "classlib/Streams.h"
#include "engine/TomekeepObjects.h"
#include "tests/system/ProgramRun.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace systemrun;

namespace {

const wchar_t* const ProductKey = L"Software\\Veltrix Systems\\Tomekeep";
const wchar_t* const SavedKey = L"Software\\Veltrix Systems\\Tomekeep (kept during the start-up benchmark)";

void WriteNotebook(const std::wstring& Path, int Sections, int Pages)
{
    TNotebookDoc* doc = VNew<TNotebookDoc>();
    for (int s = 0; s < Sections; ++s) {
        TSection* section = doc->AddSection();
        section->SetName(L"Section " + std::to_wstring(s + 1));
        for (int p = 0; p < Pages; ++p) {
            TPage* page = section->AddPage();
            const std::wstring n = std::to_wstring(s + 1) + L"-" + std::to_wstring(p + 1);
            page->SetDocTitle(L"Handbook page " + n);
            page->SetURLTitle(L"Handbook page " + n + L" | docs.example.org");
            page->SetDocReference(L"https://docs.example.org/handbook/" + n + L".html");
        }
    }
    {
        TFileStream f(Path, fmCreate);
        doc->SaveToStream(&f);
    }
    TNotebookObj::FreeObject(doc);
}

double Median(std::vector<double> V)
{
    std::sort(V.begin(), V.end());
    size_t n = V.size();
    return n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}

// One run: false when the program did not come up or go in time.
bool OneRun(const std::wstring& Exe, const std::wstring& Notebook, double& StartUp, double& Cycle)
{
    TProgram app;
    double t0 = Now();
    if (!app.Start(Exe, L"\"" + Notebook + L"\"", {}))
        return false;
    // Shown with the notebook open: the caption names it.
    HWND main = app.WaitTopWindow(L"Quindle Tomekeep: bench100", 60000);
    if (!main) {
        fwprintf(stderr, L"no window; windows:\n%ls", app.Describe().c_str());
        app.Kill();
        return false;
    }
    // Idle again: everything queued before (the listing of the notebook) is done.
    DWORD_PTR r = 0;
    SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &r);
    double t1 = Now();
    PostMessageW(main, WM_CLOSE, 0, 0);
    DWORD code = 0;
    if (!app.WaitExit(60000, code)) {
        app.Kill();
        return false;
    }
    double t2 = Now();
    StartUp = t1 - t0;
    Cycle = t2 - t0;
    return true;
}

} // namespace

int main()
{
    wchar_t display[64] = {};
    if (!GetEnvironmentVariableW(L"DISPLAY", display, 64)) {
        fprintf(stderr, "startup_bench needs a display (DISPLAY)\n");
        return 1;
    }
    InitTomekeepObjects();
    const std::wstring root = BesideTest(L"startup_bench_run");
    RemoveTree(root);
    CreateDirectoryW(root.c_str(), nullptr);
    const std::wstring exe = JoinPath(root, L"Tomekeep.exe");
    if (!CopyOneFile(BesideTest(TK_TOMEKEEP_EXE), exe)) {
        fprintf(stderr, "Tomekeep.exe not found\n");
        return 1;
    }
    // The installed help notebook (an empty one), so that no report box stops the start.
    TNotebookDoc* help = VNew<TNotebookDoc>();
    {
        TFileStream f(JoinPath(root, L"TomekeepHelp.tmk"), fmCreate);
        help->SaveToStream(&f);
    }
    TNotebookObj::FreeObject(help);
    const std::wstring notebook = JoinPath(root, L"bench100.tmk");
    WriteNotebook(notebook, 100, 100);
    MoveKeyTree(HKEY_CURRENT_USER, ProductKey, SavedKey);

    const int runs = 7;
    std::vector<double> starts, cycles;
    double s = 0, c = 0;
    bool ok = OneRun(exe, notebook, s, c); // warm-up: the first start fills the caches
    if (ok)
        printf("warm-up: start-up %.3f s, cycle %.3f s\n", s, c);
    for (int k = 0; ok && k < runs; ++k) {
        ok = OneRun(exe, notebook, s, c);
        if (ok) {
            printf("run %d: start-up %.3f s, cycle %.3f s\n", k + 1, s, c);
            starts.push_back(s);
            cycles.push_back(c);
        }
    }
    DeleteKeyTree(HKEY_CURRENT_USER, ProductKey);
    MoveKeyTree(HKEY_CURRENT_USER, SavedKey, ProductKey);
    if (!ok) {
        fprintf(stderr, "a run failed\n");
        return 1;
    }
    printf("start-up with a 100 x 100 notebook (window shown, notebook open, idle), %d runs:\n", runs);
    printf("  median %.3f s, best %.3f s (goal under 1.5 s)\n", Median(starts),
           *std::min_element(starts.begin(), starts.end()));
    printf("whole cycle (start-up and quit until the process ended):\n");
    printf("  median %.3f s, best %.3f s\n", Median(cycles), *std::min_element(cycles.begin(), cycles.end()));
    fflush(stdout);
    RemoveTree(root);
    DoneTomekeepObjects();
    return 0;
}
