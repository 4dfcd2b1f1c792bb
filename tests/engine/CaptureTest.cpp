// Page capture against a loopback site: the rewritten copies and the files of
// their folders (golden output), small pages for the rewriting rules, the names
// of local files, cancellation in the middle of a download, captures side by
// side, a hostile site, and restoring a stored copy.
#include "CaptureFixture.h"

#include "engine/InetUtility.h"

#include <gmock/gmock.h>

#include <chrono>
#include <set>

using namespace capture_test;
using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

std::string Narrow(const std::wstring& S) { return ToAnsi(S); }

// Bytes standing for an image: their content only has to be recognisable.
std::string ImageBytes(const std::string& Name, size_t Size = 64)
{
    // The name in front makes the bytes of two routes differ, and letters chosen by position fill
    // the rest. For "a" the prefix "GIF89a:a:" has 9 characters, so filling starts with "j" and
    // runs to 64. A name of more than 56 characters would be cut off at the default size.
    std::string s = "GIF89a:" + Name + ":";
    while (s.size() < Size)
        s += static_cast<char>('a' + s.size() % 26);
    return s.substr(0, Size);
}

// Adds what the capture tests need to judge a result: the copy in a form that is the same in each
// run, the folder it lies in, and ways to fill the site and the URL cache beforehand.
class Capture : public CaptureEnvironment {
protected:
    // The copy of a captured subpage with the server and its folder as
    // placeholders.
    std::string NormalizedCopy(const TSubPage* P) const
    {
        // Once a page is captured its reference is the path of the copy, so the part up to the
        // last backslash is the capture folder.
        std::wstring file = P->DocReference();
        std::wstring folder = file.substr(0, file.rfind(L'\\') + 1);
        std::string text = ReadBytes(file);
        // The folder's name contains the time of the capture, so it cannot stand in an expected
        // text. The folder's URL ends with a slash, which is why the placeholder has one too.
        text = ReplaceAllOf(text, Narrow(FilePathToURL(folder)), "@FOLDER@/");
        return ReplaceAllOf(text, ServerRoot(), "@SERVER@");
    }

    // Compares with the golden file; a missing or different one leaves the
    // actual text beside the test program to look at.
    void ExpectGolden(const std::string& Actual, const std::string& GoldenName)
    {
        // A golden file that cannot be read counts as empty, so the comparison fails and the
        // actual text is still written out.
        std::string golden = FixtureText(GoldenName);
        if (golden != Actual) {
            std::wstring out = TestProgramFolder() + L"capture_scratch\\" + FromAnsi(GoldenName);
            std::ofstream f(out.c_str(), std::ios::binary);
            f << Actual;
            ADD_FAILURE() << GoldenName << " differs; actual text in " << Narrow(out) << ":\n" << Actual;
        }
    }

    // Puts a page into the URL cache as a browser that showed it would have
    // (Wine's downloads into the cache fail for addresses without an extension).
    void PutInCache(const std::string& Path, const std::string& Body, const wchar_t* Extension = L"htm")
    {
        std::wstring url = Server.Url(Path);
        wchar_t file[MAX_PATH] = {};
        // This call only supplies the name of a file in the cache; the entry exists once the file
        // is filled and committed below.
        ASSERT_TRUE(CreateUrlCacheEntryW(url.c_str(), 0, Extension, file, 0));
        {
            // The block closes the stream, so all bytes are on the disk before the entry is
            // committed.
            std::ofstream f(file, std::ios::binary);
            f << Body;
        }
        // Zero for the expiry and the modification time means that neither is known.
        FILETIME zero{};
        ASSERT_TRUE(CommitUrlCacheEntryW(url.c_str(), file, zero, zero, NORMAL_CACHE_ENTRY, nullptr, 0, nullptr,
                                         nullptr));
        // No route is added here, so the path has to be remembered separately for the clean-up.
        Paths.push_back(Path);
    }

    // Keeps the trailing backslash. For a page that is not captured the reference is a web address
    // without backslashes, and the result is empty: rfind gives npos, and npos + 1 is 0.
    static std::wstring FolderOf(const TSubPage* P)
    {
        const std::wstring& f = P->DocReference();
        return f.substr(0, f.rfind(L'\\') + 1);
    }

    void AddSite()
    {
        // The placeholder becomes the real address before the page is served, because the server's
        // root is known only at run time.
        Route("/index.htm", ReplaceAllOf(FixtureText("index.htm"), "@SERVER@", ServerRoot()));
        Route("/left.htm", FixtureText("left.htm"));
        Route("/right.htm", FixtureText("right.htm"));
        Route("/style.css", FixtureText("style.css"), "text/css");
        for (const char* img : {"/img/a.gif", "/img/bg.gif", "/img/c.gif"})
            Route(img, ImageBytes(img), "image/gif");
        Route("/img/b.jpg", ImageBytes("/img/b.jpg"), "image/jpeg");
        // The error answer has a body on purpose: bytes arrive, yet they must not be stored as an
        // image.
        Route("/img/missing.gif", "<html>not here</html>", "text/html", 404);
    }

    // A page of the section, with its reference.
    TPage* NewPage(TSection* S, const std::string& Path)
    {
        // The section keeps the page; the caller gets a plain pointer that is good only as long as
        // the document lives.
        TPage* p = S->AddPage();
        p->SetURL(Server.Url(Path));
        return p;
    }

    // Says only that no capture is running. It is also true for a page whose capture failed or
    // never started, so callers check IsCaptured afterwards.
    static bool AllDone(const std::vector<TSubPage*>& Pages)
    {
        for (TSubPage* p : Pages)
            if (p->IsCapturing())
                return false;
        return true;
    }
};

// ---- Names ----------------------------------------------------------------------------------------

TEST(CaptureNames, LocalFileNamesStayInsideTheirFolder)
{
    struct {
        const wchar_t* Address;
        const wchar_t* File;
    } pages[] = {
        {L"http://h/dir/", L"default.htm"},
        {L"http://h/page", L"page.htm"},
        {L"http://h/a.html", L"a.html"},
        {L"http://h/a.", L"a"},
        {L"http://h/.htaccess", L"default.htaccess"},
        {L"http://h", L"h.htm"},
        {L"http://h/CON", L"_CON.htm"},
        {L"http://h/nul.gif", L"_nul.gif"},
        {L"http://h/..", L"default"},
        {L"http://h/a<b>|c*.htm", L"a_b__c_.htm"},
        {L"http://h/a%2F..%2Fb.htm", L"a%2F..%2Fb.htm"},
    };
    for (const auto& c : pages)
        EXPECT_EQ(CaptureFileName(c.Address), c.File) << Narrow(c.Address);
    // The address's last part has 304 characters. The cut to 100 is taken from the stem, so 96
    // times "x" and the whole extension remain.
    std::wstring longName(300, L'x');
    std::wstring cut = CaptureFileName(L"http://h/" + longName + L".htm");
    EXPECT_EQ(cut.size(), 100u);
    EXPECT_EQ(cut.substr(96), L".htm");
    try {
        // An address without any slash has no last part to take; the exception is expected, and
        // the next line is reached only if it does not come.
        CaptureFileName(L"nothing");
        ADD_FAILURE() << "no separator: no name";
    } catch (const ENotebookObj& E) {
        EXPECT_EQ(E.Message, L"ENotebookObj: occured in TSubPage::Capture () \"Invalid URL: does not contain "
                             L"complete path\"");
    }

    // Device names get an underscore whatever their case or extension, even with a blank before
    // the dot, because Windows reserves them in those forms too. "COM10" and "console" only begin
    // like one and stay. A dot or blank at the end is replaced, since Windows would drop it. The
    // control character's literal is split because "\x01b" would be read as one character.
    struct {
        const wchar_t* Name;
        const wchar_t* Safe;
    } names[] = {
        {L"", L"default"},      {L".", L"default"},           {L"..", L"default"},
        {L" . ", L"default"},   {L"a\x01" L"b.gif", L"a_b.gif"}, {L"COM1.jpg", L"_COM1.jpg"},
        {L"com9", L"_com9"},    {L"LPT1", L"_LPT1"},          {L"CONOUT$", L"_CONOUT$"},
        {L"aux .gif", L"_aux .gif"}, {L"con.tar.gz", L"_con.tar.gz"}, {L"x.gif.", L"x.gif_"},
        {L"name ", L"name_"},   {L"a:b\\c/d", L"a_b_c_d"},    {L"COM10.gif", L"COM10.gif"},
        {L"console.gif", L"console.gif"},
    };
    for (const auto& c : names)
        EXPECT_EQ(SafeFileName(c.Name), c.Safe) << Narrow(c.Name);

    // Fragment and query are not part of the name. Unlike CaptureFileName, an address that ends in
    // a slash gives an empty name here and no default.
    EXPECT_EQ(MediaFileName(L"http://h/img/a.gif#top"), L"a.gif");
    EXPECT_EQ(MediaFileName(L"http://h/img/pic.gif?size=2#x"), L"pic.gif");
    EXPECT_EQ(MediaFileName(L"http://h/"), L"");

    // "#" and "%" must be escaped, or the URL would end its path or begin an escape there. In a
    // share path the server takes the place of the host, hence two slashes and not three. Other
    // characters are escaped as their UTF-8 bytes: the u with two dots is C3 BC.
    EXPECT_EQ(FilePathToURL(L"C:\\dir\\a b#1%.gif"), L"file:///C:/dir/a%20b%231%25.gif");
    EXPECT_EQ(FilePathToURL(L"\\\\srv\\share\\x.gif"), L"file://srv/share/x.gif");
    EXPECT_EQ(FilePathToURL(L"C:\\J\u00FCrgen\\a.gif"), L"file:///C:/J%C3%BCrgen/a.gif");
}

TEST(CaptureNames, FoldersAreCreatedExclusively)
{
    // This test runs without the fixture class, so it clears its folder itself, before and after.
    std::wstring dir = TestProgramFolder() + L"capture_scratch\\folders\\";
    RemoveTree(dir);
    // The low half comes first in a FILETIME, so these two values print as 0123456789ABCDEF.
    FILETIME t{0x89ABCDEF, 0x01234567};
    EXPECT_EQ(CaptureFolderName(L"Jo Doe.x", t), L"TMK-Jo_Doe_x-0123456789ABCDEF");
    // Two captures that read the same clock get folders of their own.
    std::wstring a = CreateCaptureFolder(dir + L"data", L"u", t);
    // The first name is taken, so the time is counted up by one until a folder can be created:
    // ...CDEF becomes ...CDF0.
    std::wstring b = CreateCaptureFolder(dir + L"data", L"u", t);
    EXPECT_EQ(a, dir + L"data\\TMK-u-0123456789ABCDEF\\");
    EXPECT_EQ(b, dir + L"data\\TMK-u-0123456789ABCDF0\\");
    EXPECT_THAT(FolderItems(dir + L"data\\"), ElementsAre(L"TMK-u-0123456789ABCDEF", L"TMK-u-0123456789ABCDF0"));
    RemoveTree(dir);
}

// ---- The fixture site -------------------------------------------------------------------------------

TEST_F(Capture, StoreCapturesThePageAndEachFrameIntoAFolderOfItsOwn)
{
    AddSite();
    Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
    TSection* s = doc->AddSection();
    TPage* page = NewPage(s, "/index.htm");
    page->SetDocTitle(L"Fixture");
    auto* left = static_cast<TSubPage*>(page->AddChild());
    left->SetFrame(L"left");
    left->SetURL(Server.Url("/left.htm"));
    auto* right = static_cast<TSubPage*>(page->AddChild());
    right->SetFrame(L"right");
    right->SetURL(Server.Url("/right.htm"));
    // Building the document has marked it as modified; without this call the checks of Modified
    // below would prove nothing.
    doc->ClearModified();

    // Store on the page also starts the captures of its frames, one thread for each of the three.
    page->SetUpdateType(cUTStatic);
    EXPECT_EQ(page->ActiveUpdateType(), cUTStatic);
    EXPECT_TRUE(page->IsCapturing() && left->IsCapturing() && right->IsCapturing());
    EXPECT_EQ(CaptureThreadCount(), 3);
    EXPECT_FALSE(page->IsCaptured()) << "nothing is published before the threads end";
    ASSERT_TRUE(PumpUntil([&] { return AllDone({page, left, right}); }));

    for (TSubPage* p : std::vector<TSubPage*>{page, left, right}) {
        EXPECT_TRUE(p->IsCaptured());
        // Comparing just the first DataDirectory.size() characters tests whether the file lies
        // below the data directory.
        EXPECT_EQ(p->DocReference().compare(0, DataDirectory.size(), DataDirectory), 0) << Narrow(p->DocReference());
        EXPECT_EQ(p->Bookmark(), L"#top");
        EXPECT_TRUE(p->Modified()) << "the new reference is saved";
    }
    EXPECT_EQ(page->CapturedURL(), Server.Url("/index.htm"));
    EXPECT_EQ(left->CapturedURL(), Server.Url("/left.htm"));
    EXPECT_EQ(StripTitleStamp(page->DocTitle()), L"Fixture");
    EXPECT_NE(page->DocTitle(), L"Fixture") << "the title carries the stamp";
    // "Fixture" has 7 characters and the separator behind it 3, so the date and time begin at
    // index 10.
    EXPECT_TRUE(IsStampDateTime(page->DocTitle().substr(10)));
    EXPECT_EQ(CaptureFolders().size(), 3u) << "a page and its frames never share a folder";

    ExpectGolden(NormalizedCopy(page), "index.golden.htm");
    ExpectGolden(NormalizedCopy(left), "left.golden.htm");
    ExpectGolden(NormalizedCopy(right), "right.golden.htm");
    // Each folder is complete by itself: a.gif lies in the page's folder and again in that of the
    // left frame. The medium answered with 404 and the style sheet appear in none.
    EXPECT_THAT(FolderItems(FolderOf(page)), ElementsAre(L"a.gif", L"b.jpg", L"bg.gif", L"index.htm"));
    EXPECT_THAT(FolderItems(FolderOf(left)), ElementsAre(L"a.gif", L"left.htm"));
    EXPECT_THAT(FolderItems(FolderOf(right)), ElementsAre(L"c.gif", L"right.htm"));
    EXPECT_EQ(ReadBytes(FolderOf(page) + L"b.jpg"), ImageBytes("/img/b.jpg"));
    // The page and the left frame both need it: the one that comes second takes it
    // from the URL cache unless both asked before either had it.
    EXPECT_GE(Server.RequestCount("/img/a.gif"), 1u);
    EXPECT_LE(Server.RequestCount("/img/a.gif"), 2u);
    EXPECT_EQ(Server.RequestCount("/style.css"), 0u) << "style sheets are not media";

    // Captured: another Store starts nothing.
    page->StartCapture();
    EXPECT_EQ(CaptureThreadCount(), 0);
}

// ---- Rewriting rules on small pages ------------------------------------------------------------------

TEST_F(Capture, SmallPagesAreRewrittenByTheRules)
{
    Route("/img/a.gif", ImageBytes("a"), "image/gif");
    Route("/other/a.gif", ImageBytes("other a"), "image/gif");
    Route("/img/b.gif", ImageBytes("b"), "image/gif");
    struct Case {
        const char* What;
        std::string Path;   // of the page (with a query when it has one)
        std::string Body;   // served; "@SERVER@" stands for the server
        bool AllFilesLocal;
        std::string Copy;   // expected copy: "@SERVER@" and "@FOLDER@/" as placeholders
        // In the order FolderItems gives, by character code, and with the page's own copy among
        // them.
        std::vector<std::wstring> Files;
    };
    // The length is given because the text contains a NUL; without it the string would end after
    // "<p>a". The 10 counts the NUL as one character.
    const std::string nul("<p>a\0b</p>", 10);
    // Links to the page itself lead to the copy, with the fragment in lower case ("#X" becomes
    // "#x"), even when media are not fetched. In the case of equal names "/img/A.gif" gets the
    // file of "/img/a.gif", so three images make two files. Where b.gif cannot be fetched its tag
    // stays as it was.
    const std::vector<Case> cases = {
        {"no head tag: the base comes first", "/d/nohead.htm", "<body><img src=\"../img/a.gif\"></body>", true,
         "<base href=\"@SERVER@/d/nohead.htm\"><body><img src=\"@FOLDER@/a.gif\"></body>",
         {L"a.gif", L"nohead.htm"}},
        {"a relative base becomes absolute", "/d/",
         "<head><base href=\"../x/\"></head><a href=\"#s\">s</a>", true,
         "<head><base href=\"@SERVER@/d/\"></head><a href=\"@FOLDER@/default.htm#s\">s</a>",
         {L"default.htm"}},
        {"an absolute base equal to the computed one stays", "/d/absbase.htm",
         "<head><base href=@SERVER@/d/></head><img src=b.gif>", true,
         "<head><base href=@SERVER@/d/></head><img src=b.gif>", {L"absbase.htm"}},
        {"without AllFilesLocal media keep their web form", "/d/nolocal.htm",
         "<head></head><img src=\"/img/a.gif\"><a href=nolocal.htm#X>x</a>", false,
         "<head><base href=\"@SERVER@/d/nolocal.htm\"></head><img src=\"/img/a.gif\">"
         "<a href=\"@FOLDER@/nolocal.htm#x\">x</a>",
         {L"nolocal.htm"}},
        {"NUL bytes become blanks", "/d/zero.htm", nul, true,
         "<base href=\"@SERVER@/d/zero.htm\"><p>a b</p>", {L"zero.htm"}},
        {"media of one name get names of their own", "/d/same.htm",
         "<img src=/img/a.gif><img src=/other/a.gif><img src=/img/A.gif>", true,
         "<base href=\"@SERVER@/d/same.htm\"><img src=\"@FOLDER@/a.gif\"><img src=\"@FOLDER@/a-2.gif\">"
         "<img src=\"@FOLDER@/a.gif\">",
         {L"a-2.gif", L"a.gif", L"same.htm"}},
        {"a query selects the cache entry, not the name", "/d/q.htm?id=2", "<p>two</p>", true,
         "<base href=\"@SERVER@/d/q.htm\"><p>two</p>", {L"q.htm"}},
        {"mailto links stay", "/d/mail.htm", "<a href=\"mailto:x@example.com\">m</a>", true,
         "<base href=\"@SERVER@/d/mail.htm\"><a href=\"mailto:x@example.com\">m</a>", {L"mail.htm"}},
    };
    // The same path without the query serves another text, so a copy with "two" shows that the
    // query was used for the fetch.
    Route("/d/q.htm", "<p>one</p>");
    Paths.push_back("/d/b.gif"); // not there: its error answer may leave an entry
    Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
    TSection* s = doc->AddSection();
    for (const Case& c : cases) {
        // Only the served body gets the real address; the expected copy keeps the placeholder,
        // because NormalizedCopy puts it back into the actual one.
        std::string body = ReplaceAllOf(c.Body, "@SERVER@", ServerRoot());
        Route(c.Path, body);
        // Of the cases only "/d/" ends with a slash. Its address has no extension, so the page is
        // laid into the cache by hand for the capture to find.
        if (c.Path.back() == '/')
            PutInCache(c.Path, body);
        TPage* p = NewPage(s, c.Path);
        try {
            // Called directly, the capture runs on this thread and is finished on return, so
            // nothing has to be pumped and its exceptions arrive here.
            p->Capture(c.AllFilesLocal);
        } catch (const Exception& E) {
            ADD_FAILURE() << c.What << ": " << Narrow(E.Message);
        }
        ASSERT_TRUE(p->IsCaptured()) << c.What;
        EXPECT_EQ(NormalizedCopy(p), c.Copy) << c.What;
        EXPECT_THAT(FolderItems(FolderOf(p)), ElementsAreArray(c.Files)) << c.What;
    }
    // Pages are added in the order of the table, so index 5 is "/d/same.htm"; a case inserted
    // before it shifts this number. The second image must hold the bytes of the other folder's
    // file.
    EXPECT_EQ(ReadBytes(FolderOf(s->Page(5)) + L"a-2.gif"), ImageBytes("other a"));
}

// Media arrive as the browser's own downloads would: what the URL cache holds
// is taken from there, and the site gets the user's cookies.
TEST_F(Capture, MediaComeThroughTheUrlCacheWithTheUsersCookies)
{
    Route("/c/page.htm", "<img src=\"/c/held.gif\"><img src=\"/c/private.gif\">");
    Route("/c/held.gif", ImageBytes("from the site"), "image/gif");
    Route("/c/private.gif", ImageBytes("private"), "image/gif");
    // The entry differs from what the route would serve, so the stored bytes tell which of the two
    // was used.
    PutInCache("/c/held.gif", ImageBytes("from the cache"), L"gif");
    // A session cookie of the site, as a login leaves it (gone with the process).
    ASSERT_TRUE(InternetSetCookieW(Server.Url("/c/").c_str(), nullptr, L"session=k3y; path=/"));

    Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
    TPage* p = NewPage(doc->AddSection(), "/c/page.htm");
    p->Capture(true);
    ASSERT_TRUE(p->IsCaptured());
    EXPECT_EQ(ReadBytes(FolderOf(p) + L"held.gif"), ImageBytes("from the cache"));
    EXPECT_EQ(Server.RequestCount("/c/held.gif"), 0u);
    EXPECT_EQ(ReadBytes(FolderOf(p) + L"private.gif"), ImageBytes("private"));
    bool sent = false;
    // If the file was asked for more than once, the last request decides.
    for (const HttpRequest& r : Server.Requests())
        if (r.Path == "/c/private.gif")
            sent = r.Header("Cookie").find("session=k3y") != std::string::npos;
    EXPECT_TRUE(sent) << "the site's cookie goes with the download";
}

// The answers a site gives for a medium: what arrives whole is kept, a
// redirection is followed, errors and broken bodies leave no file.
TEST_F(Capture, MediaDownloadsKeepOnlyWholeAnswers)
{
    Route("/m/plain.gif", ImageBytes("plain"), "image/gif");
    Route("/m/target.gif", ImageBytes("target"), "image/gif");
    // The file must hold the target's bytes and not the "moved" body of the redirection itself.
    Route("/m/moved.gif", HttpRoute{302, {{"Location", ToAnsi(Server.Url("/m/target.gif"))}}, "moved"});
    Route("/m/missing.gif", "<html>no</html>", "text/html", 404);
    // The header promises 500 bytes but the body has 11, so the connection ends before the answer
    // is whole.
    Route("/m/short.gif", HttpRoute{200, {{"Content-Type", "image/gif"}, {"Content-Length", "500"}}, "only a part"});
    Route("/m/slow.gif", HttpRoute{200, {{"Content-Type", "image/gif"}}, ImageBytes("slow", 4000), 0, 1000, 20});
    struct {
        const char* Path;
        bool Ok;
        std::string Bytes; // of the file when it is kept
    } cases[] = {
        {"/m/plain.gif", true, ImageBytes("plain")},
        {"/m/moved.gif", true, ImageBytes("target")},
        {"/m/missing.gif", false, ""},
        {"/m/short.gif", false, ""},
        {"/m/slow.gif", true, ImageBytes("slow", 4000)},
        {"/m/none.gif", false, ""},
    };
    // No route exists for this path, so it is entered for the clean-up by hand.
    Paths.push_back("/m/none.gif");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        // Set anew for each case; the checks below use the name as it stands after the call.
        std::wstring name = L"x.gif";
        EXPECT_EQ(DownloadMedia(Server.Url(c.Path), Scratch, name, nullptr), c.Ok);
        if (c.Ok)
            EXPECT_EQ(ReadBytes(Scratch + name), c.Bytes);
        else
            EXPECT_EQ(GetFileAttributesW((Scratch + name).c_str()), INVALID_FILE_ATTRIBUTES);
        // All cases use the same folder and begin with the same name, so a kept file must go
        // before the next one. For a failed download there is nothing to delete, which does no
        // harm.
        DeleteFileW((Scratch + name).c_str());
    }
}

TEST_F(Capture, FailuresLeaveThePageAsItWas)
{
    Route("/gone.htm", "<html>gone</html>", "text/html", 404);
    Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
    TPage* p = NewPage(doc->AddSection(), "/gone.htm");
    p->SetDocTitle(L"Gone");
    try {
        // The direct call passes the failure on to its caller; the same failure is tried through
        // the thread further down.
        p->Capture(true);
        ADD_FAILURE() << "an error page is no copy";
    } catch (const ENotebookObj& E) {
        EXPECT_EQ(E.Message,
                  L"ENotebookObj: occured in TSubPage::Capture () \"Failed to retrieve cache entry to capture\"");
    }
    EXPECT_FALSE(p->IsCaptured());
    EXPECT_EQ(p->DocReference(), Server.Url("/gone.htm"));

    // Through the thread: swallowed, nothing shown, and a later Store tries again.
    p->SetUpdateType(cUTStatic);
    ASSERT_TRUE(PumpUntil([&] { return !p->IsCapturing(); }));
    EXPECT_FALSE(p->IsCaptured());
    EXPECT_EQ(p->DocTitle(), L"Gone");
    EXPECT_TRUE(Sandbox.Boxes().empty());
    // The second route for this path replaces the error answer, so the next attempt finds a page.
    Route("/gone.htm", "<html>back</html>");
    // The update type is still static and the page has no copy, so this starts a new capture,
    // while for a captured page it would start nothing.
    p->StartCapture();
    ASSERT_TRUE(PumpUntil([&] { return !p->IsCapturing(); }));
    EXPECT_TRUE(p->IsCaptured());
}

// ---- Cancellation and concurrency -------------------------------------------------------------------

TEST_F(Capture, CancellingInTheMiddleOfADownloadEndsTheCaptureWithoutThePage)
{
    const size_t slowSize = 8192;
    HttpRoute slow{200, {{"Content-Type", "image/gif"}}, ImageBytes("slow", slowSize)};
    slow.ChunkSize = 256;
    slow.ChunkDelayMs = 50; // 1.6 s for the whole body
    Route("/img/slow.gif", slow);
    Route("/cancel.htm", "<head></head><img src=\"img/slow.gif\">");
    Route("/clip.htm", "<head></head><img src=\"img/slow.gif\">");
    // Waits until at least Count requests for Path have begun to send their body; only then is a
    // download really under way. Requests of earlier blocks stay in the server's list, so Count
    // has to include them.
    auto bodyStarted = [&](const std::string& Path, size_t Count) {
        return PumpUntil([&] {
            size_t n = 0;
            for (const HttpRequest& r : Server.Requests())
                if (r.Path == Path && r.BodyBytesSent > 0)
                    ++n;
            return n >= Count;
        });
    };

    // The page goes while its capture downloads: the capture is detached at once
    // and ends by itself, without its page.
    {
        Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
        TPage* p = NewPage(doc->AddSection(), "/cancel.htm");
        p->SetUpdateType(cUTStatic);
        ASSERT_TRUE(bodyStarted("/img/slow.gif", 1));
        TNotebookThread* thread = p->CaptureThread();
        ASSERT_NE(thread, nullptr);
        auto start = std::chrono::steady_clock::now();
        // Frees the document and with it the page. From here on neither p nor thread may be used.
        doc.reset();
        // The whole body takes 1.6 s, so a destructor that waited for the download would go well
        // beyond this limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200)) << "no wait";
        EXPECT_TRUE(PumpUntil([] { return CaptureThreadCount() == 0; }));
        // The image is the only medium of the page, so its request must be the last one, and it
        // must be incomplete.
        std::vector<HttpRequest> requests = Server.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().Path, "/img/slow.gif");
        EXPECT_LT(requests.back().BodyBytesSent, slowSize) << "the download stopped in the middle";
        EXPECT_FALSE(requests.back().Completed);
        std::vector<std::wstring> folders = CaptureFolders();
        // Fatal, because the loop below uses the first element. The folder itself may stay; what
        // must be absent is the page's copy.
        ASSERT_EQ(folders.size(), 1u);
        for (const std::wstring& f : FolderItems(DataDirectory + folders[0] + L"\\"))
            EXPECT_NE(f, L"cancel.htm") << "no copy was written";
    }

    // Store, then Clip while the capture still downloads: the finished copy
    // does not take the page's reference.
    {
        Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
        TPage* p = NewPage(doc->AddSection(), "/clip.htm");
        p->SetUpdateType(cUTStatic);
        // Two, because the broken-off download above already counts as one. It left no whole image
        // behind, so this capture has to ask for it again.
        ASSERT_TRUE(bodyStarted("/img/slow.gif", 2));
        p->SetUpdateType(cUTFresh);
        EXPECT_TRUE(p->IsCapturing()) << "no transition stops a running capture";
        // The capture runs to its end, but its result is dropped because the page is no longer
        // static by then.
        ASSERT_TRUE(PumpUntil([&] { return !p->IsCapturing(); }));
        EXPECT_FALSE(p->IsCaptured());
        EXPECT_EQ(p->DocReference(), Server.Url("/clip.htm"));
        EXPECT_EQ(p->ActiveUpdateType(), cUTFresh);
        ASSERT_NE(p->Subscription(), nullptr);
        EXPECT_EQ(p->Subscription()->UpdateType(), cUTFresh);
    }
}

TEST_F(Capture, TwoCapturesRunSideBySide)
{
    for (const char* name : {"one", "two"}) {
        HttpRoute img{200, {{"Content-Type", "image/gif"}}, ImageBytes(name, 2048)};
        // Four pieces with pauses of 30 ms keep both captures busy long enough to overlap.
        img.ChunkSize = 512;
        img.ChunkDelayMs = 30;
        Route(std::string("/") + name + "/pic.gif", img);
        // Each page shows its own pic.gif and then the other page's, so both captures meet two
        // different files of one name.
        Route(std::string("/") + name + "/page.htm",
              std::string("<head><title>") + name + "</title></head><img src=pic.gif><img src=../" +
                  (name[0] == 'o' ? "two" : "one") + "/pic.gif>");
    }
    Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
    TSection* s = doc->AddSection();
    TPage* one = NewPage(s, "/one/page.htm");
    TPage* two = NewPage(s, "/two/page.htm");
    one->SetUpdateType(cUTStatic);
    two->SetUpdateType(cUTStatic);
    EXPECT_EQ(CaptureThreadCount(), 2);
    ASSERT_TRUE(PumpUntil([&] { return AllDone({one, two}); }));
    ASSERT_TRUE(one->IsCaptured() && two->IsCaptured());
    EXPECT_NE(FolderOf(one), FolderOf(two));
    // The base goes directly behind the head tag, before the title. The page's own image comes
    // first and keeps its name; the other one has to become "pic-2.gif".
    EXPECT_EQ(NormalizedCopy(one), "<head><base href=\"@SERVER@/one/page.htm\"><title>one</title></head>"
                                   "<img src=\"@FOLDER@/pic.gif\"><img src=\"@FOLDER@/pic-2.gif\">");
    EXPECT_EQ(ReadBytes(FolderOf(one) + L"pic.gif"), ImageBytes("one", 2048));
    EXPECT_EQ(ReadBytes(FolderOf(one) + L"pic-2.gif"), ImageBytes("two", 2048));
    // The same name holds other bytes in this folder, which shows that the two captures did not
    // mix their files.
    EXPECT_EQ(ReadBytes(FolderOf(two) + L"pic.gif"), ImageBytes("two", 2048));
}

// ---- A hostile site ----------------------------------------------------------------------------------

TEST_F(Capture, HostileNamesNeverLeaveTheFolder)
{
    // Device names with and without an extension, escaped backslashes that would lead two folders
    // up if they were decoded, and an escaped NUL that would cut the name short.
    const char* names[] = {"CON.gif", "nul.jpg", "COM1.gif", "aux", "..%5C..%5Cevil.gif", "a%00b.gif"};
    std::string body = "<head></head>";
    for (const char* n : names) {
        Route(std::string("/h/") + n, ImageBytes(n), "image/gif");
        body += std::string("<img src=\"") + n + "\">";
    }
    Route("/h/page.htm", body);
    Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
    TPage* p = NewPage(doc->AddSection(), "/h/page.htm");
    try {
        p->Capture(true);
    } catch (const Exception& E) {
        FAIL() << Narrow(E.Message);
    }
    ASSERT_TRUE(p->IsCaptured());
    std::wstring folder = FolderOf(p);
    EXPECT_EQ(p->DocReference(), folder + L"page.htm");
    // Every file of the folder is a plain file that holds what its route served.
    std::vector<std::wstring> files = FolderItems(folder);
    EXPECT_THAT(files, testing::Contains(L"_CON.gif"));
    EXPECT_THAT(files, testing::Contains(L"_nul.jpg"));
    EXPECT_THAT(files, testing::Contains(L"_COM1.gif"));
    EXPECT_THAT(files, testing::Contains(L"_aux"));
    EXPECT_THAT(files, testing::Contains(L"..%5C..%5Cevil.gif")) << "escapes are not undone into separators";
    EXPECT_EQ(ReadBytes(folder + L"_COM1.gif"), ImageBytes("COM1.gif"));
    for (const std::wstring& f : files) {
        // For a name that cannot be opened the call returns a value with all bits set, including
        // the directory bit, so such a file fails the check as well.
        DWORD attr = GetFileAttributesW((folder + f).c_str());
        EXPECT_FALSE(attr & FILE_ATTRIBUTE_DIRECTORY) << Narrow(f);
    }
    // Nothing beside the folder: the data directory holds only the capture folder.
    EXPECT_EQ(CaptureFolders().size(), 1u);
    // The capture folder lies in "data" below Scratch, so "..\..\evil.gif" from there would land
    // exactly here.
    EXPECT_THAT(FolderItems(Scratch), ElementsAre(L"data"));
    // Every rewritten medium names a file of the folder.
    std::string copy = NormalizedCopy(p);
    // The placeholder has 9 characters, so the name starts at at + 9 and ends before the closing
    // quote of the attribute.
    for (size_t at = copy.find("@FOLDER@/"); at != std::string::npos; at = copy.find("@FOLDER@/", at + 1)) {
        std::string url = copy.substr(at + 9, copy.find('"', at) - at - 9), name;
        for (size_t k = 0; k < url.size(); ++k) {
            // The URL escapes the "%" of a file name as "%25", so "..%5C" stands in the copy as
            // "..%255C"; undoing the escapes once gives the name on the disk. The test for k + 2
            // makes sure that two digits follow, and skipping them keeps the result from being
            // decoded a second time.
            if (url[k] == '%' && k + 2 < url.size()) {
                name += static_cast<char>(std::stoi(url.substr(k + 1, 2), nullptr, 16));
                k += 2;
            } else {
                name += url[k];
            }
        }
        EXPECT_THAT(files, testing::Contains(FromAnsi(name))) << url;
    }
}

// ---- Restoring a stored copy ------------------------------------------------------------------------

TEST_F(Capture, RestoreMakesTheCopyAgainWithANewStamp)
{
    Route("/restore.htm", "<head><title>R</title></head><p>restored</p>");
    Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
    TPage* p = NewPage(doc->AddSection(), "/restore.htm");
    // The title has an " @ " of its own, so stripping must recognise a real stamp and not just cut
    // at the sign.
    p->SetDocTitle(L"Mine @ home");
    p->SetUpdateType(cUTStatic);
    ASSERT_TRUE(PumpUntil([&] { return !p->IsCapturing(); }));
    ASSERT_TRUE(p->IsCaptured());
    std::wstring stamped = p->DocTitle();
    EXPECT_EQ(StripTitleStamp(stamped), L"Mine @ home") << "only the stamp goes; the user's \"@\" stays";
    // A copy of the string, because the page's reference changes during the restore.
    std::wstring first = p->DocReference();

    // The copy is there: nothing to do either way.
    p->Refresh(false);
    EXPECT_FALSE(p->IsCapturing());
    // Gone: a flush (a view loads the page) leaves it, the periodic check restores it.
    ASSERT_TRUE(DeleteFileW(first.c_str()));
    // With true the missing file is tolerated: no capture starts and the reference still names the
    // old copy, but CanRestore reports that it could be made again.
    p->Refresh(true);
    EXPECT_FALSE(p->IsCapturing());
    EXPECT_EQ(p->DocReference(), first);
    EXPECT_TRUE(p->CanRestore());
    // With false the page first goes back to its web address and its plain title, and a new
    // capture starts from there.
    p->Refresh(false);
    EXPECT_TRUE(p->IsCapturing());
    EXPECT_FALSE(p->IsCaptured());
    EXPECT_EQ(p->DocReference(), Server.Url("/restore.htm"));
    EXPECT_EQ(p->DocTitle(), L"Mine @ home") << "the stamp goes when the restore starts";
    // The page counts as static all through the restore; a change of type would make the finished
    // copy be dropped, as the Clip case above shows.
    EXPECT_EQ(p->UpdateType(), cUTStatic);
    EXPECT_EQ(p->ActiveUpdateType(), cUTStatic);
    ASSERT_TRUE(PumpUntil([&] { return !p->IsCapturing(); }));
    EXPECT_TRUE(p->IsCaptured());
    // The restored copy lies in a new folder with a name of its own, so the path differs although
    // the file name is the same.
    EXPECT_NE(p->DocReference(), first);
    EXPECT_EQ(StripTitleStamp(p->DocTitle()), L"Mine @ home");
    EXPECT_NE(p->DocTitle(), L"Mine @ home") << "stamped again";
}

} // namespace
