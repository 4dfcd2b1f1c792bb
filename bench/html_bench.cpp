// Speed of the tag scanner and of the capture parser over a 10 MB page made of
// many small tags, generated in memory; half of its references are absolute
// addresses of other hosts. Prints MB/s (1 MB = 2^20 bytes).
#include "engine/HTMLCapture.h"
#include "engine/HTMLParse.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <utility>

namespace {

// A table-heavy page: rows of small cells with formatting tags, one link and
// one image per row, every reference different; a paragraph of inline tags
// after each row.
std::string MakePage(size_t Size)
{
    std::string page = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\">\n<html><head><title>Benchmark</title>"
                       "<base href=\"https://www.example.com:8443/catalogue/\"></head>\n<body bgcolor=white>\n"
                       "<table border=0 cellpadding=2>\n";
    page.reserve(Size + 512);
    for (unsigned n = 0; page.size() < Size; ++n) {
        std::string k = std::to_string(n);
        // Every other row refers to other sites by absolute address, as real
        // pages do (shops, image hosts, both schemes).
        const bool absolute = n % 2 == 1;
        const std::string link = absolute ? "https://shop" + std::to_string(n % 7) + ".example.net/items/item" + k +
                                                ".htm#Details"
                                          : "item" + k + ".htm#Details";
        const std::string image = absolute ? "http://img" + std::to_string(n % 5) + ".example.org/thumbs/i" + k +
                                                 ".png"
                                           : "img/i" + k + ".gif";
        page += "<tr><td class=\"c1\"><b>Item " + k + "</b></td><td><font size=2><a href=\"" + link +
                "\">view</a></font></td><td><img src=\"" + image + "\" width=16 height=16 alt=\"\"></td></tr>\n"
                "<tr><td colspan=3><p>Text <i>with</i> <span class=x>inline</span> <em>tags</em>,<br>"
                "<u>more</u> <tt>code</tt> <small>and</small> <strong>so on</strong>.</p></td></tr>\n";
    }
    page += "</table>\n</body></html>\n";
    return page;
}

double Seconds(LARGE_INTEGER A, LARGE_INTEGER B, LARGE_INTEGER F)
{
    return static_cast<double>(B.QuadPart - A.QuadPart) / static_cast<double>(F.QuadPart);
}

// Counts the tags the plain scanner reads (it parses every tag's arguments).
class TCountingParser : public THTMLParser {
public:
    long long Tags = 0;
    long long Args = 0;
    bool HandleTag() override
    {
        ++Tags;
        Args += FArgs->Count();
        return true;
    }
};

const int cRounds = 20; // the machine may be busy: the best round counts

template <class T> double Run(const std::string& Page, T* (*Make)(), void (*Report)(T*))
{
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    double best = 1e30;
    for (int r = 0; r < cRounds; ++r) {
        T* p = Make();
        std::string text = Page; // the capture hands its buffer over: Parse takes it without a copy
        QueryPerformanceCounter(&a);
        p->Parse(std::move(text));
        QueryPerformanceCounter(&b);
        double s = Seconds(a, b, f);
        if (s < best)
            best = s;
        if (r == cRounds - 1)
            Report(p);
        p->Release();
    }
    return static_cast<double>(Page.size()) / (1024.0 * 1024.0) / best;
}

} // namespace

// Arguments: "scanner" or "capture" runs only that measurement.
int main(int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    const std::string page = MakePage(10u * 1024 * 1024);
    std::printf("page: %zu bytes, best of %d rounds each\n", page.size(), cRounds);

    if (only != "capture") {
        double scan = Run<TCountingParser>(
            page, [] { return VNew<TCountingParser>(); },
            [](TCountingParser* p) { std::printf("scanner: %lld tags, %lld arguments\n", p->Tags, p->Args); });
        std::printf("scanner alone (all arguments parsed): %.1f MB/s\n", scan);
    }
    if (only != "scanner") {
        double capture = Run<THTMLCaptureParser>(
            page,
            [] {
                auto* p = VNew<THTMLCaptureParser>();
                p->SetPageURL(L"https://www.example.com:8443/catalogue/list.htm");
                return p;
            },
            [](THTMLCaptureParser* p) {
                std::printf("capture parser: %d fix-ups, %d links, %d media\n", p->FixupCount(),
                            p->Links()->Count(), p->Media()->Count());
            });
        std::printf("scanner with capture parser: %.1f MB/s\n", capture);
    }
    return 0;
}
