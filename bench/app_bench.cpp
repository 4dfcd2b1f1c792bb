// Speed of the program's own document and Store paths, through the main window
// (scripted browser in place of the system's, settings redirected to a scratch
// key): Store of a page with 100 images of 20 KB from a loopback server
// (ClipPage with the static type, as the Store button's extension calls it)
// against the capture engine alone on the same page; then opening (with the
// backup that opening makes) and saving a notebook of 100 sections of 100
// pages. Prints seconds and milliseconds, best of several runs.
#include "bench/BenchClock.h"
#include "app/Main.h"
#include "app/SafeSave.h"
#include "app/ProgramUnits.h"
#include "classlib/Forms.h"
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "classlib/Threads.h"
#include "engine/PageCapture.h"
#include "engine/TomekeepObjects.h"
#include "foundation/Globals.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"
#include "support/HttpServer.h"
#include "support/RegistryRedirect.h"
#include "support/ScriptedBrowser.h"
#include "tests/support/ScratchFiles.h"

#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int ImageCount = 100;
constexpr size_t ImageSize = 20 * 1024;
constexpr int Runs = 5;

// Keeps messages and synchronised thread calls running until Done answers true, or answers false
// once the time is up. Done is asked before the clock, so a condition already met returns true
// without pumping. The wait ends on new input or after 1 ms, which finds finished thread work soon
// without a busy loop.
bool PumpUntil(const std::function<bool()>& Done, double TimeoutSeconds)
{
    double start = Now();
    while (!Done()) {
        if (Now() - start > TimeoutSeconds)
            return false;
        Application->ProcessMessages();
        CheckSynchronize();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
    return true;
}

// Takes the place of the message boxes: the text goes to the console and the answer is OK, so an
// unattended run does not stop at a dialog.
int NoBox(const std::wstring& Text, const std::wstring& Caption, unsigned)
{
    std::printf("[message] %ls: %ls\n", Caption.c_str(), Text.c_str());
    return IDOK;
}

} // namespace

int main()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // Comes before InitProgramUnits, and a failure ends the run, so the units start with their
    // settings already redirected.
    TRegistryRedirect registry(HKEY_CURRENT_USER, L"bench");
    if (!registry.Ok()) {
        std::printf("app_bench: cannot redirect the settings\n");
        return 1;
    }
    OleInitialize(nullptr);
    TScriptedRegistration browser;
    InitProgramUnits();
    SQASetMessageBox(NoBox);
    Application->SetMessageBoxFunc(NoBox);
    IE4Present = true;

    HttpServer server;
    std::string page = "<html><head><title>Benchmark page</title></head><body>\n";
    for (int i = 0; i < ImageCount; ++i) {
        std::string name = "img/i" + std::to_string(i) + ".gif";
        std::string body(ImageSize, '\0');
        // Gives each image its own bytes, the same in every run: image 2 starts with 14, 145, 20,
        // the last being (2 * 131 + 2 * 7) & 0xFF = 276 & 0xFF.
        for (size_t k = 0; k < body.size(); ++k)
            body[k] = static_cast<char>((k * 131 + static_cast<size_t>(i) * 7) & 0xFF);
        server.AddRoute("/appbench/" + name, {200, {{"Content-Type", "image/gif"}}, body});
        page += "<p>Image " + std::to_string(i) + ": <img src=\"" + name + "\" width=32 height=32></p>\n";
    }
    page += "</body></html>\n";
    server.AddRoute("/appbench/index.htm", {200, {{"Content-Type", "text/html"}}, page});
    if (!server.Start()) {
        std::printf("app_bench: the loopback server did not start\n");
        return 1;
    }
    // The page comes first and is used as urls[0] below; its 100 images follow, 101 addresses in
    // all.
    std::vector<std::wstring> urls{server.Url("/appbench/index.htm")};
    for (int i = 0; i < ImageCount; ++i)
        urls.push_back(server.Url("/appbench/img/i" + std::to_string(i) + ".gif"));
    // Entries left in the WinINet cache could spare a later run its downloads, so both timed
    // captures start by dropping them.
    auto clearCache = [&] {
        for (const std::wstring& u : urls)
            DeleteUrlCacheEntryW(u.c_str());
    };

    const std::wstring scratch = AppFolder() + L"app_bench_scratch\\";
    // Clears what an earlier run that broke off may have left behind.
    RemoveScratchTree(scratch);
    ForceDirectories(scratch);
    SetCurrentDirectoryW(scratch.c_str());

    Application->CreateForm(MainForm);
    MainForm->AppProp->SetForceAppPath(false);
    // Points every file and folder preference into the scratch folder before StartUp, so that the
    // main window starts on scratch files.
    for (auto [key, name] : std::initializer_list<std::pair<int, const wchar_t*>>{
             {psDocDirectory, L"notebooks\\"}, {psDataDirectory, L"data\\"}, {psDefaultDoc, L"default.tmk"},
             {psHelpFile, L"help.tmk"}, {psClipFile, L"clip.tmk"}, {psBrowseFile, L"browse.tmk"},
             {psSearchFile, L"search.tmk"}})
        AppPreferences->SetString(key, scratch + name);
    AppPreferences->SetString(psBlankURL, L"about:blank");
    MainForm->StartUp();
    MainForm->DoCommands(L"Tomekeep.exe\r\n");

    // ---- Store through the main window against the capture engine alone ----
    std::printf("Store of one page with %d images of %u KB from a loopback server\n", ImageCount,
                static_cast<unsigned>(ImageSize / 1024));
    double bestStore = -1, bestEngine = -1;
    MainForm->ViewerTabControl->SetTabIndex(1);
    MainForm->ViewerTabControlChange(nullptr);
    MainForm->BrowseBttnClick(nullptr);
    MainForm->BrowseView()->Navigate(urls[0]);
    // Waiting here keeps the browser's navigation out of the timed part.
    PumpUntil([] { return MainForm->BrowseView()->GetBrowsedURL().find(L"index.htm") != std::wstring::npos; }, 10);
    TSection* target = MainForm->CurrentView()->Section();
    for (int run = 0; run < Runs; ++run) {
        clearCache();
        // The new page is recognised by the section's page count having grown; LastPage is then
        // that page. If nothing was added p stays null and the run is reported as not stored.
        const int before = target->PageCount();
        double start = Now();
        MainForm->ClipPage(cUTStatic, ccmNormal);
        TPage* p = target->PageCount() > before ? target->LastPage() : nullptr;
        // The end of capturing alone is not success: a run counts only if the page also says that
        // it is captured.
        bool done = p && PumpUntil([p] { return !p->IsCapturing(); }, 120) && p->IsCaptured();
        double t = Now() - start;
        std::printf("  Store run %d: %.3f s%s\n", run + 1, t, done ? "" : " (not stored)");
        // A negative best means that no run has counted yet.
        if (done && (bestStore < 0 || t < bestStore))
            bestStore = t;

        // Cleared again, since the Store run has just fetched the same 101 addresses.
        clearCache();
        TPage* e = VNew<TPage>();
        e->SetDocReference(urls[0]);
        // The clock starts with the page already made and addressed; setting the update type is
        // what starts the capture.
        start = Now();
        e->SetUpdateType(cUTStatic);
        done = PumpUntil([e] { return !e->IsCapturing(); }, 120) && e->IsCaptured();
        t = Now() - start;
        std::printf("  engine run %d: %.3f s%s\n", run + 1, t, done ? "" : " (not captured)");
        if (done && (bestEngine < 0 || t < bestEngine))
            bestEngine = t;
        // This page was added to no section, so it is freed here; the stored pages stay in the
        // target section.
        TNotebookObj::FreeObject(e);
    }
    // Needs a counted run on both sides. Bests of 1.05 s and 1.00 s give a ratio of 1.05, within
    // the goal.
    if (bestStore > 0 && bestEngine > 0)
        std::printf("Store: %.3f s, capture engine alone: %.3f s (best of %d), ratio %.2f (goal at most 1.10)\n",
                    bestStore, bestEngine, Runs, bestStore / bestEngine);

    // ---- Open and save of a 100 x 100 notebook ----
    const std::wstring big = scratch + L"notebooks\\big.tmk";
    {
        auto* doc = VNew<TNotebookDoc>();
        for (int s = 0; s < 100; ++s) {
            TSection* section = doc->AddSection();
            section->SetName(L"Section " + IntToStr(s));
            for (int k = 0; k < 100; ++k) {
                TPage* pg = section->AddPage();
                pg->SetURL(Format(L"http://pages.test/%d/%d.htm", {s, k}));
                pg->SetDocTitle(Format(L"Page %d of section %d", {k, s}));
                // Not cUTStatic, which starts a capture in the runs above: these 10,000 addresses
                // are only there to be written to the file.
                pg->SetUpdateType(cUTNone);
            }
        }
        // The stream ends with this block, so the file is closed before its size is read and the
        // runs open it.
        TFileStream out(big, fmCreate);
        doc->SaveToStream(&out);
        TNotebookObj::FreeObject(doc);
    }
    LARGE_INTEGER size{};
    if (HANDLE h = CreateFileW(big.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        h != INVALID_HANDLE_VALUE) {
        GetFileSizeEx(h, &size);
        CloseHandle(h);
    }
    std::printf("notebook of 100 sections of 100 pages (%lld bytes)\n", static_cast<long long>(size.QuadPart));
    double bestOpen = -1, bestSave = -1;
    for (int run = 0; run < Runs; ++run) {
        double start = Now();
        MainForm->FileOpen(big);
        double open = Now() - start;
        // Marks the document as changed, so that the timed save is that of a modified notebook.
        MainForm->Document()->MarkModified();
        start = Now();
        bool saved = MainForm->SaveDocument();
        double save = Now() - start;
        std::printf("  run %d: open %.1f ms, save %.1f ms%s\n", run + 1, open * 1000, save * 1000,
                    saved ? "" : " (save failed)");
        if (bestOpen < 0 || open < bestOpen)
            bestOpen = open;
        // A failed save is left out of the best time; the open before it still counts.
        if (saved && (bestSave < 0 || save < bestSave))
            bestSave = save;
    }
    std::printf("File > Open with its 100 section views: %.1f ms; save: %.1f ms (goal under 100 ms), best of %d\n",
                bestOpen * 1000, bestSave * 1000, Runs);
    // The documents layer of an open alone, as DocumentOpen does it before the
    // views: read the file, absolute references, update types, the backup and
    // the new file.
    double bestRead = -1;
    for (int run = 0; run < Runs; ++run) {
        double start = Now();
        TNotebookObj* root = nullptr;
        {
            // The block closes the stream before SafeWriteFile replaces the same file; this handle
            // denies writing to others while it is open.
            TFileStream in(big, fmOpenRead | fmShareDenyWrite);
            root = TNotebookObj::LoadFromStream(TNotebookDoc::StaticClass(), &in);
        }
        auto* doc = static_cast<TNotebookDoc*>(root);
        doc->MakeAbsolutePaths(ExtractFilePath(big));
        doc->UpdateAllPages();
        TMemoryStream bytes;
        doc->SaveToStream(&bytes);
        std::wstring error;
        bool ok = SafeWriteFile(big, bytes.Bytes(), ChangeFileExt(big, L".tmb"), error);
        // Read before the document is freed, so freeing its 10,000 pages is not part of the
        // figure.
        double t = Now() - start;
        TNotebookObj::FreeObject(root);
        std::printf("  documents-layer open run %d: %.1f ms%s\n", run + 1, t * 1000, ok ? "" : " (write failed)");
        if (bestRead < 0 || t < bestRead)
            bestRead = t;
    }
    std::printf("open through the documents layer: %.1f ms (goal under 50 ms), best of %d\n", bestRead * 1000, Runs);

    // Taken down against the order of setup: the main window goes while the server and the program
    // units are still there, the units and OLE last.
    TCloseAction a = caFree;
    MainForm->FormClose(MainForm, a);
    MainForm->Shutdown();
    delete MainForm;
    clearCache();
    server.Stop();
    // Windows does not remove a folder that is a process's current directory, so the program
    // leaves the scratch folder first.
    SetCurrentDirectoryW(AppFolder().c_str());
    RemoveScratchTree(scratch);
    DoneProgramUnits();
    OleUninitialize();
    return 0;
}
