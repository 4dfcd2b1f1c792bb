// Speed of the notebook file: notebooks of 100 sections with 100 and with 1,000
// pages each (titles, URL titles and https references as real notebooks hold
// them, one page in four stored with its captured address and a frame),
// written to and read from a memory stream and a file, and the time to free a
// tree read. Prints for each the best of several rounds in ms and MB/s
// (1 MB = 2^20 bytes).
#include "bench/BenchClock.h"
#include "engine/TomekeepObjects.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace {

struct FreeNotebookObj {
    void operator()(TNotebookObj* Obj) const { TNotebookObj::FreeObject(Obj); }
};
using OwnedObj = std::unique_ptr<TNotebookObj, FreeNotebookObj>;

const wchar_t* const Topics[] = {L"Release notes",     L"Getting started", L"Configuration reference",
                                 L"Frequently asked questions", L"API overview", L"Troubleshooting",
                                 L"Installation on Windows",    L"Changelog",    L"Security advisories"};
const wchar_t* const Sites[] = {L"docs.example.org", L"www.example.com", L"news.example.net",
                                L"blog.example.io", L"developer.example.org"};

OwnedObj MakeNotebook(int Sections, int Pages)
{
    OwnedObj doc(VNew<TNotebookDoc>());
    auto* d = static_cast<TNotebookDoc*>(doc.get());
    for (int s = 0; s < Sections; ++s) {
        TSection* section = d->AddSection();
        section->SetName(L"Project " + std::to_wstring(s + 1) + L" documentation");
        for (int p = 0; p < Pages; ++p) {
            TPage* page = section->AddPage();
            const std::wstring topic = Topics[(s + p) % 9];
            const std::wstring site = Sites[p % 5];
            const std::wstring n = std::to_wstring(p + 1);
            const std::wstring url = L"https://" + site + L"/project-" + std::to_wstring(s + 1) + L"/" +
                                     L"chapter-" + std::to_wstring(p / 10 + 1) + L"/page-" + n +
                                     L".html?lang=en&ref=nav";
            page->SetDocTitle(topic + L" \u2013 part " + n + L" of the project handbook");
            page->SetURLTitle(topic + L" | " + site);
            page->SetUpdateType(p % 4 == 0 ? cUTStatic : cUTDefault);
            if (p % 4 == 0) {
                page->SetCapturedURL(url);
                page->SetDocReference(L"C:\\Users\\reader\\Tomekeep\\Data\\capture" + n + L"\\index.htm");
                TNotebookObj* frame = page->AddChild();
                static_cast<TSubPage*>(frame)->SetFrame(L"navigation");
                static_cast<TSubPage*>(frame)->SetDocReference(L"https://" + site + L"/nav/menu.html");
            } else {
                page->SetDocReference(url);
            }
            page->SetBookmark(p % 3 == 0 ? L"#introduction" : L"");
        }
    }
    return doc;
}

// The best time of Rounds runs of Work, in seconds.
double Best(int Rounds, const std::function<void()>& Work)
{
    double best = 1e30;
    for (int r = 0; r < Rounds; ++r) {
        double a = Now();
        Work();
        double t = Now() - a;
        if (t < best)
            best = t;
    }
    return best;
}

// The best time of Rounds reads (Read makes a tree); the tree is freed outside
// the time, and the best time of freeing it goes to Freeing.
double BestRead(int Rounds, const std::function<TNotebookObj*()>& Read, double& Freeing)
{
    double best = 1e30;
    for (int r = 0; r < Rounds; ++r) {
        double a = Now();
        TNotebookObj* tree = Read();
        double b = Now();
        TNotebookObj::FreeObject(tree);
        double c = Now();
        best = std::min(best, b - a);
        Freeing = std::min(Freeing, c - b);
    }
    return best;
}

void Print(const char* What, double Seconds, size_t Bytes)
{
    std::printf("  %-22s %9.1f ms %9.1f MB/s\n", What, Seconds * 1000.0,
                static_cast<double>(Bytes) / (1024.0 * 1024.0) / Seconds);
}

void Measure(int Sections, int Pages, int Rounds)
{
    OwnedObj doc = MakeNotebook(Sections, Pages);
    TMemoryStream image;
    doc->SaveToStream(&image);
    const size_t bytes = static_cast<size_t>(image.Size());
    std::printf("notebook %d x %d pages: %zu bytes (%.1f MB)\n", Sections, Pages, bytes,
                static_cast<double>(bytes) / (1024.0 * 1024.0));

    Print("write to memory", Best(Rounds, [&] {
              TMemoryStream m;
              doc->SaveToStream(&m);
          }),
          bytes);
    double freeing = 1e30;
    Print("read from memory", BestRead(Rounds, [&] {
              image.SetPosition(0);
              return TNotebookObj::LoadFromStream(TNotebookDoc::StaticClass(), &image);
          }, freeing),
          bytes);

    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    const std::wstring name = std::wstring(tmp) + L"notebook_bench_" + std::to_wstring(GetCurrentProcessId()) +
                              L".tmk";
    Print("write to file", Best(Rounds, [&] {
              TFileStream f(name, fmCreate);
              doc->SaveToStream(&f);
          }),
          bytes);
    // Reading a file: opening it and making the tree (the time to open a notebook).
    Print("read from file", BestRead(Rounds, [&] {
              TFileStream f(name, fmOpenRead | fmShareDenyWrite);
              return TNotebookObj::LoadFromStream(TNotebookDoc::StaticClass(), &f);
          }, freeing),
          bytes);
    std::printf("  %-22s %9.1f ms\n", "free the tree", freeing * 1000.0);
    DeleteFileW(name.c_str());
}

} // namespace

int main()
{
    InitTomekeepObjects();
    Measure(100, 100, 10);
    Measure(100, 1000, 5);
    DoneTomekeepObjects();
    return 0;
}
