// The capture parser: which references it accepts, how it resolves them, and
// every list it builds over a fixture page and a few small pages.
#include "engine/HTMLCapture.h"

#include "classlib/SysUtils.h"
#include "foundation/Utility.h"

#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

template <class T> struct TReleaser {
    void operator()(T* P) const { P->Release(); }
};
using TParser = std::unique_ptr<THTMLCaptureParser, TReleaser<THTMLCaptureParser>>;

TParser NewParser(const std::wstring& PageURL)
{
    TParser p(VNew<THTMLCaptureParser>());
    p->SetPageURL(PageURL);
    return p;
}

// A file of tests/engine/fixtures, found beside this source file.
std::string ReadFixture(const std::string& Name)
{
    std::string dir = __FILE__;
    dir.erase(dir.find_last_of("/\\") + 1);
    std::ifstream f(dir + "fixtures/" + Name, std::ios::binary);
    EXPECT_TRUE(f.good()) << dir + "fixtures/" + Name;
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(HTMLCapture, AcceptURL)
{
    struct {
        const wchar_t* Address;
        bool Accepted;
    } cases[] = {
        {L"", true},
        {L"page", true},                        // no "." at all
        {L"http://www.example.com", true},      // ".com"
        {L"http://www.example.com/", false},    // the extension is ".com/"
        {L"http://www.example.org/about", false},
        {L"http://host/dir.d/file", false},     // a "/" does not end the extension
        {L"http://www.example.org:8080", true}, // a ":" after the "." leaves no extension
        {L"c:\\dir.x\\file", true},             // so does a "\"
        {L"pic.png", false},
        {L"index.php", false},
        {L"PIC.GIF", true},
        {L"a.htm", true},
        {L"a.html", true},
        {L"a.shtm", true},
        {L"a.htms", true},
        {L"a.shtml", true},
        {L"a.gif", true},
        {L"a.jpg", true},
        {L"a.JPEG", true},
        {L"a.wav", true},
        {L"a.avi", true},
        {L"a.au", true},
        {L"a.map", true},
        {L"a.asp", true},
        {L"a.jpe", false},
        {L"a.htmlx", false},
        {L"a.", false},
        {L"mailto:editor@example.com", true},
        {L"mailto:editor@example.org", false},
        {L"mailto:editor", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(THTMLCaptureParser::AcceptURL(c.Address), c.Accepted) << c.Address;
}

// Media addresses as today's pages write them: every one of them is taken by
// the media tags, while links keep the older rule.
TEST(HTMLCapture, MediaAddressesOfRealPages)
{
    struct {
        const char* Tag; // the tag and argument that holds the address
        const char* Address;
        bool Media;      // taken as a medium
        bool Link;       // the same address in a link is taken
    } cases[] = {
        {"img src", "_images/architecture.png", true, false},
        {"img src", "https://cdn.example.org/photo?id=3", true, false},
        {"img src", "https://cdn.example.org/img/photo", true, false},
        {"img src", "//static.example.net/logo.svg", true, false},
        {"img src", "/static/hero.webp#top", true, false},
        {"img src", "icons/Favicon.ICO", true, false},
        {"img src", "scans/page1.tif", true, false},
        {"img src", "scans/page2.TIFF", true, false},
        {"img src", "old/banner.bmp", true, false},
        {"img src", "https://images.example.com/a/b.c/pic.jpeg", true, true},
        {"img src", "pic.gif", true, true},
        {"img src", "https://cdn.example.org", true, false}, // a bare host has no path segment
        {"img src", "https://cdn.example.org/", true, false},
        {"img src", "render.php?w=200", false, false},
        {"img src", "pic.jpe", false, false},
        {"img src", "archive.tar.gz", false, false},
        {"body background", "textures/paper.png", true, false},
        {"bgsound src", "midi/theme.mid", true, false},
        {"bgsound src", "midi/theme.MIDI", true, false},
        {"embed src", "media/talk.mp4", true, false},
        {"embed src", "media/talk.webm", true, false},
        {"embed src", "audio/episode.mp3", true, false},
        {"embed src", "audio/episode.m4a", true, false},
        {"embed src", "audio/episode.ogg", true, false},
        {"meta src", "https://www.example.org/share-card", true, false},
        {"a href", "https://www.example.org/docs/guide", true, false},
        {"a href", "guide/index.html", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Tag) + " " + c.Address);
        std::wstring address, bookmark, query;
        SplitURL(FromAnsi(c.Address), address, bookmark, query);
        EXPECT_EQ(THTMLCaptureParser::AcceptMediaURL(address), c.Media);
        EXPECT_EQ(THTMLCaptureParser::AcceptURL(address), c.Link);

        TParser p = NewParser(L"https://www.example.org/docs/page.html");
        p->Parse(std::string("<") + c.Tag + "=\"" + c.Address + "\">");
        const bool isLink = c.Tag[0] == 'a';
        const bool taken = isLink ? c.Link : c.Media;
        EXPECT_EQ(p->FixupCount(), taken ? 1 : 0);
        EXPECT_EQ((isLink ? p->Links() : p->Media())->Count(), taken ? 1 : 0);
        if (taken) {
            EXPECT_EQ(p->FixupTextPage(0), isLink);
            EXPECT_EQ(p->FixupURL(0), address + bookmark);
        }
    }
}

TEST(HTMLCapture, ResolveKeepsSchemeAndPort)
{
    struct {
        const wchar_t* Page;
        const char* Base; // the page's base href, or empty
        const wchar_t* Reference;
        const wchar_t* Result;
    } cases[] = {
        {L"http://www.x.com/dir/page.htm", "", L"pic.gif", L"http://www.x.com/dir/pic.gif"},
        {L"https://www.x.com/dir/page.htm", "", L"pic.gif", L"https://www.x.com/dir/pic.gif"},
        {L"http://www.x.com:8080/dir/page.htm", "", L"pic.gif", L"http://www.x.com:8080/dir/pic.gif"},
        {L"https://www.x.com:443/dir/page.htm", "", L"pic.gif", L"https://www.x.com/dir/pic.gif"},
        {L"https://www.x.com:8443/dir/page.htm", "", L"/top.gif", L"https://www.x.com:8443/top.gif"},
        {L"http://user:secret@www.x.com/dir/page.htm", "", L"pic.gif", L"http://www.x.com/dir/pic.gif"},
        {L"ftp://files.x.com:2121/pub/index.htm", "", L"a.gif", L"ftp://files.x.com:2121/pub/a.gif"},
        {L"http://www.x.com/a/b/page.htm", "", L"../pic.gif", L"http://www.x.com/a/pic.gif"},
        {L"http://www.x.com/dir/page.htm", "", L"https://other.org:8443/x.gif", L"https://other.org:8443/x.gif"},
        {L"http://www.x.com/dir/page.htm", "", L"#sec", L"http://www.x.com/dir/page.htm#sec"},
        {L"http://www.x.com/dir/page.htm", "https://cdn.x.com:8443/base/", L"a.gif", L"https://cdn.x.com:8443/base/a.gif"},
        {L"http://www.x.com/dir/page.htm", "http://u:p@b.com/d/", L"a.gif", L"http://b.com/d/a.gif"},
        // A relative base does not crack: references resolve against the page.
        {L"https://www.x.com/a/b/page.htm", "../up/", L"a.gif", L"https://www.x.com/a/b/a.gif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::wstring(c.Page) + L" " + FromAnsi(c.Base) + L" " + c.Reference);
        TParser p = NewParser(c.Page);
        if (*c.Base)
            p->Parse(std::string("<base href=\"") + c.Base + "\">");
        EXPECT_EQ(p->Resolve(c.Reference), c.Result);
    }

    TParser p = NewParser(L"https://user:pw@www.x.com:8443/dir/page.htm");
    p->Resolve(L"x.gif");
    EXPECT_EQ(p->AbsBase(), L"https://www.x.com:8443/dir/page.htm");
}

// References are combined with the base without asking the system where the
// result is plain; every result must still be the system's.
TEST(HTMLCapture, RecordedReferencesAreTheSystemsCombination)
{
    const wchar_t* pages[] = {L"http://www.x.com/dir/page.htm", L"https://www.x.com:8443/a/b/", L"http://www.x.com/",
                              L"http://WWW.X.COM/Dir/page.htm", L"http://www.x.com/a%20b/page.htm"};
    const char* refs[] = {"pic.gif", "sub/pic.gif", "/root.gif", "pic.gif#Frag", "#Mark", "a-b_c.gif", "../up.gif",
                          "./here.gif", "sub//x.gif", ".hidden.gif", "dir/.x/y.gif", "x.gif?q=1#F", "a%20b.gif",
                          "a b.gif", "x.gif#", "x.gif#a/b", "x.gif#a#b", "", "#", "HTTP.GIF", "~user/x.gif",
                          "x.asp?x=y/z", "//other.com/x.gif", "/", "x.gif#top", "caf\xe9.gif", "d\\x.gif",
                          "http://www.y.com/z.gif", "https://www.y.com:99/q/../z.gif#Q", "https://cdn.y.org/a/b.png",
                          "http://www.y.com/", "http://www.y.com/d/a.htm#Sec", "HTTP://www.y.com/a.gif",
                          "http://WWW.Y.COM/a.gif", "https://y.com/a/./b.gif", "http://y.com//x.gif",
                          "http://y-1.com/pic?x=1#Z", "https://y.com/a/b.htm#x/y", "https://y.com/a/../b.gif"};
    for (const wchar_t* page : pages) {
        for (const char* ref : refs) {
            SCOPED_TRACE(std::wstring(page) + L" + " + FromAnsi(ref));
            for (const char* tag : {"img src", "a href"}) {
                TParser p = NewParser(page);
                p->Parse(std::string("<") + tag + "=\"" + ref + "\">");
                std::wstring address, bookmark, query;
                SplitURL(FromAnsi(ref), address, bookmark, query);
                const bool accepted = tag[0] == 'a' ? THTMLCaptureParser::AcceptURL(address)
                                                    : THTMLCaptureParser::AcceptMediaURL(address);
                if (!accepted) {
                    EXPECT_EQ(p->FixupCount(), 0);
                    continue;
                }
                ASSERT_EQ(p->FixupCount(), 1);
                EXPECT_EQ(p->FixupURL(0), address + bookmark);
                wchar_t buf[1001];
                DWORD len = 1001;
                ASSERT_TRUE(InternetCombineUrlW(p->AbsBase().c_str(), (address + bookmark).c_str(), buf, &len,
                                                ICU_NO_ENCODE));
                EXPECT_EQ(p->FixupAbsURL(0), std::wstring(buf, len));
                const TTextList* list = tag[0] == 'a' ? p->Links() : p->Media();
                ASSERT_EQ(list->Count(), 1);
                EXPECT_EQ(list->Strings(0), p->FixupAbsURL(0));
                if (tag[0] == 'a') {
                    EXPECT_EQ(p->Offsite()->size(), address.empty() ? 0u : 1u);
                }
            }
        }
    }
}

TEST(HTMLCapture, ResolveLongerThanTheUsualBuffer)
{
    TParser p = NewParser(L"http://www.x.com/dir/page.htm");
    std::wstring name(1200, L'a');
    EXPECT_EQ(p->Resolve(name + L".gif"), L"http://www.x.com/dir/" + name + L".gif");
}

TEST(HTMLCapture, ArgumentsOnlyForTheHandledTags)
{
    // Records whether the scanner read the arguments of each tag.
    class TArgsSeen : public THTMLCaptureParser {
    public:
        std::vector<std::string> WithArgs;
        bool HandleTag() override
        {
            if (FArgs->Count() > 0)
                WithArgs.push_back(FTag);
            return true;
        }
    };
    const std::vector<std::string> handled = {"frame", "a", "area", "meta", "img", "body", "bgsound", "title",
                                              "base", "head", "script", "applet", "/script", "/applet", "embed"};
    std::string text;
    for (const std::string& t : handled)
        text += "<" + t + " x=1>";
    text += "<p x=1><div x=1><link x=1><iframe x=1><input x=1><heading x=1><abbr x=1>";
    std::unique_ptr<TArgsSeen, TReleaser<TArgsSeen>> p(VNew<TArgsSeen>());
    p->Parse(text);
    EXPECT_EQ(p->WithArgs, handled);
}

TEST(HTMLCapture, FixturePage)
{
    const std::string text = ReadFixture("capture_page.htm");
    ASSERT_FALSE(text.empty());
    TParser p = NewParser(L"http://www.example.com/dir/page.htm");
    p->Parse(text);

    const std::wstring B = L"https://static.example.com:8443/site/";
    const std::wstring cafe = FromAnsi("caf\xe9.gif#top");
    struct TFixup {
        std::wstring URL;
        std::wstring AbsURL;
        bool TextPage;
        std::string Argument; // the argument's text up to its "=", unique in the page
    };
    const std::vector<TFixup> fixups = {
        {L"", B, true, "<base href=\"https"},
        {L"images/paper.gif#top", B + L"images/paper.gif#top", false, "background="},
        {L"sounds/tune.wav#top", B + L"sounds/tune.wav#top", false, "<bgsound src="},
        {L"commented.htm#top", B + L"commented.htm#top", true, "<a href=\"commented"},
        {L"#intro", B + L"#intro", true, "href=\"#Intro"},
        {L"chapter1.htm#top", B + L"chapter1.htm#top", true, "href=\"chapter1"},
        {L"chapter2.html#part2", B + L"chapter2.html#part2", true, "href=\"chapter2"},
        {L"search.asp#top", B + L"search.asp#top", true, "href=\"search"},
        {L"http://www.example.com/Index.htm#top", L"http://www.example.com/Index.htm#top", true, "HREF="},
        {L"http://www.example.com/dir/page.htm#notes", L"http://www.example.com/dir/page.htm#notes", true,
         "href=\"http://www.example.com/dir"},
        {L"/index.htm#top", L"https://static.example.com:8443/index.htm#top", true, "href=/index"},
        {L"images/one.gif#top", B + L"images/one.gif#top", false, "src=\"images/one"},
        {L"images/TWO.GIF#top", B + L"images/TWO.GIF#top", false, "src=images/TWO"},
        {L"images/three.png#top", B + L"images/three.png#top", false, "src=\"images/three"}, // a media type of today
        {L"http://images.example.com/logo.jpg#top", L"http://images.example.com/logo.jpg#top", false,
         "src=\"http://images"},
        {L"media/clip.avi#top", B + L"media/clip.avi#top", false, "<embed src="},
        {L"area.htm#top", B + L"area.htm#top", true, "href=\"area"},
        {cafe, B + cafe, false, "src=\"caf"},
        {L"frame1.htm#top", B + L"frame1.htm#top", true, "src=\"frame1"},
        {L"frame2.htm#top", B + L"frame2.htm#top", true, "src=\"frame2"},
        {L"../up.htm#top", L"https://static.example.com:8443/up.htm#top", true, "href=\"../up"},
    };
    ASSERT_EQ(p->FixupCount(), static_cast<int>(fixups.size()));
    for (int k = 0; k < p->FixupCount(); ++k) {
        const TFixup& f = fixups[static_cast<size_t>(k)];
        SCOPED_TRACE(k);
        EXPECT_EQ(p->FixupURL(k), f.URL);
        EXPECT_EQ(p->FixupAbsURL(k), f.AbsURL);
        EXPECT_EQ(p->FixupTextPage(k), f.TextPage);
        size_t at = text.find(f.Argument);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(text.find(f.Argument, at + 1), std::string::npos) << f.Argument;
        EXPECT_EQ(p->FixupOffset(k), static_cast<int32_t>(text.find('=', at) + 1));
    }

    std::vector<std::wstring> links;
    for (int k : {3, 4, 5, 6, 7, 8, 9, 10, 16, 18, 19, 20})
        links.push_back(fixups[static_cast<size_t>(k)].AbsURL);
    EXPECT_EQ(p->Links()->ToVector(), links);

    std::vector<std::wstring> media = {fixups[1].AbsURL, fixups[2].AbsURL, L"mailto:editor@example.com"};
    for (int k : {11, 12, 13, 14, 15, 17})
        media.push_back(fixups[static_cast<size_t>(k)].AbsURL);
    EXPECT_EQ(p->Media()->ToVector(), media);

    EXPECT_EQ(*p->Offsite(),
              (std::vector<bool>{false, false, false, false, true, true, false, false, false, false, false}));

    EXPECT_EQ(p->Base(), B);
    EXPECT_EQ(p->AbsBase(), B);
    EXPECT_EQ(p->Title(), L"Fixture page");
    EXPECT_EQ(p->HeadStart(), static_cast<int32_t>(text.find("<HEAD>") + 6)); // the second head tag
    EXPECT_EQ(p->SkipUntil(), "");
}

TEST(HTMLCapture, SmallPages)
{
    struct {
        const char* Name;
        const wchar_t* Page;
        std::string Text;
        std::vector<std::wstring> Links;
        std::vector<std::wstring> Media;
        std::vector<std::wstring> FixupURLs;
        std::wstring Title;
        int32_t HeadStart;
        std::wstring AbsBase;
    } cases[] = {
        {"ScriptNeverEnds", L"http://h/d/", "<a href=a.htm><script><a href=b.htm><img src=c.gif>",
         {L"http://h/d/a.htm#top"}, {}, {L"a.htm#top"}, L"UNTITLED", 0, L"http://h/d/"},
        {"RelativeBase", L"http://h/d/", "<head><base href=\"../other/\"><img src=x.gif>",
         {}, {L"http://h/d/x.gif#top"}, {L"", L"x.gif#top"}, L"UNTITLED", 6, L"http://h/d/"},
        {"BaseWithoutHrefThenBase", L"http://h/d/p.htm", "<base target=_top><base href=\"http://b.com/\"><a href=x.htm>",
         {L"http://b.com/x.htm#top"}, {}, {L"", L"x.htm#top"}, L"UNTITLED", 0, L"http://b.com/"},
        {"TitleRunsToTheEnd", L"http://h/d/p.htm", "<head><head ><title>No end",
         {}, {}, {}, L"No end", 13, L""},
        {"TitleTakesTheTextUpToTheNextTag", L"http://h/d/p.htm", "<title>A <img src=x.gif> B</title><title>C</title>",
         {}, {L"http://h/d/x.gif#top"}, {L"x.gif#top"}, L"A ", 0, L"http://h/d/p.htm"},
        {"MailtoWithoutDot", L"http://h/d/p.htm", "<a href=\"mailto:joe?subject=hi\">",
         {}, {L"mailto:joe"}, {}, L"UNTITLED", 0, L""},
        {"ArgumentOrder", L"http://h/d/p.htm", "<a name=n src=s.htm href=h.htm><img background=b.gif src=s.gif>",
         {L"http://h/d/s.htm#top"}, {L"http://h/d/b.gif#top"}, {L"s.htm#top", L"b.gif#top"}, L"UNTITLED", 0,
         L"http://h/d/p.htm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TParser p = NewParser(c.Page);
        p->Parse(c.Text);
        EXPECT_EQ(p->Links()->ToVector(), c.Links);
        EXPECT_EQ(p->Media()->ToVector(), c.Media);
        std::vector<std::wstring> fixups;
        for (int k = 0; k < p->FixupCount(); ++k)
            fixups.push_back(p->FixupURL(k));
        EXPECT_EQ(fixups, c.FixupURLs);
        EXPECT_EQ(p->Title(), c.Title);
        EXPECT_EQ(p->HeadStart(), c.HeadStart);
        EXPECT_EQ(p->AbsBase(), c.AbsBase);
    }
}

TEST(HTMLCapture, DebugInfoLines)
{
    TParser p = NewParser(L"http://h/p.htm");
    p->Parse("<a href=x.htm>");
    std::wstring text;
    p->GetDebugInfo(text);
    EXPECT_EQ(text, L"FText = <a href=x.htm>\r\n"
                    L"FTag = \r\n"
                    L"FScanPosition = 15\r\n"
                    L"FArgs[0] =\r\n"
                    L"FPageURL = http://h/p.htm\r\n"
                    L"FTitle = UNTITLED\r\n"
                    L"FAbsBase = http://h/p.htm\r\n"
                    L"FBase = \r\n"
                    L"FHeadStart = 0\r\n"
                    L"FLinks[1] =\r\n"
                    L" 0: http://h/x.htm#top\r\n"
                    L"FMedia[0] =\r\n"
                    L"FOffsite[1] =\r\n"
                    L" 0: False\r\n"
                    L"FFixupURL[1] =\r\n"
                    L" 0: x.htm#top\r\n"
                    L"FFixupAbsURL[1] =\r\n"
                    L" 0: http://h/x.htm#top\r\n"
                    L"FFixupTextPage[1] =\r\n"
                    L" 0: True\r\n"
                    L"FFixupOffset[1] =\r\n"
                    L" 0: 8");
}

TEST(HTMLCapture, ResetKeepsHeadAndPage)
{
    TParser p = NewParser(L"http://h/d/p.htm");
    p->Parse("<head><title>T</title><base href=\"http://b.com/\"><a href=x.htm><img src=y.gif><script>");
    ASSERT_EQ(p->FixupCount(), 3);
    p->Reset();
    EXPECT_EQ(p->FixupCount(), 0);
    EXPECT_EQ(p->Links()->Count(), 0);
    EXPECT_EQ(p->Media()->Count(), 0);
    EXPECT_TRUE(p->Offsite()->empty());
    EXPECT_EQ(p->Title(), L"UNTITLED");
    EXPECT_EQ(p->Base(), L"");
    EXPECT_EQ(p->AbsBase(), L"");
    EXPECT_EQ(p->SkipUntil(), "");
    EXPECT_EQ(p->HeadStart(), 6);
    EXPECT_EQ(p->PageURL(), L"http://h/d/p.htm");
}

} // namespace
