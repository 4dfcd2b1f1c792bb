// The notebook file: golden bytes, the older build-0 form, round trips of a full
// tree, the format's edge cases and the hardened reader (damaged, hostile and
// mutated streams).
#include "engine/TomekeepObjects.h"

#include "classlib/SysUtils.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The deleter takes the base pointer and hands it to FreeObject, so one deleter type serves each
// class of the tree. An Owned<TSection> therefore converts to an Owned<TNotebookObj>. Wrap only a
// root or a detached object, since a child still in a tree would be freed by its parent as well.
struct FreeNotebookObj {
    void operator()(TNotebookObj* Obj) const { TNotebookObj::FreeObject(Obj); }
};
template <class T> using Owned = std::unique_ptr<T, FreeNotebookObj>;

// Streams are compared as hex text so that a failed expectation prints both sides readably. The
// high half of a byte comes first: 0x4E becomes "4E ".
std::string Hex(const Bytes& B)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : B) {
        s += digits[c >> 4];
        s += digits[c & 15];
        s += ' ';
    }
    return s;
}

// PrintToString gives the quoted, escaped form, which lets a wide string go into a narrow failure
// message whatever characters it holds.
std::string Narrow(const std::wstring& S) { return testing::PrintToString(S); }

// Byte-string building for hand-written golden streams.
Bytes operator+(Bytes A, const Bytes& B)
{
    // A is passed by value, so appending works on a copy and constants such as Header stay as they
    // are when they stand on the left of a sum.
    A.insert(A.end(), B.begin(), B.end());
    return A;
}
// The bare characters up to the first NUL, with neither a type byte nor a length in front.
Bytes Text(const char* S) { return Bytes(S, S + std::char_traits<char>::length(S)); }
// A short string or identifier value: type byte, length byte, the text.
Bytes Val(unsigned char Type, const char* S)
{
    // The length has one byte, so S may have 255 characters at most; longer texts need the 0x0C
    // form with its four-byte length. Str("S") gives 06 01 53.
    return Bytes{Type, static_cast<unsigned char>(std::char_traits<char>::length(S))} + Text(S);
}
Bytes Str(const char* S) { return Val(0x06, S); }
Bytes Ident(const char* S) { return Val(0x07, S); }

// The signature as a short string, then the version as a one-byte integer: type byte 02, value 1.
// Header0 differs in the value alone and selects the older form, in which a record may lack its
// identifiers.
const Bytes Header = Str("NTBK") + Bytes{0x02, 0x01};
const Bytes Header0 = Str("NTBK") + Bytes{0x02, 0x00};
// A revision identifier has one byte for each class level, base class first, holding that level's
// revision plus one. The final 02 thus means revision 1, and a final 03 in a page is reported as
// "(2)". With a byte missing, the level reads as 0 and is reported as 255, which is 0 minus 1 in a
// byte.
const Bytes DocRev = {0x07, 0x04, 0x01, 0x01, 0x02, 0x02};
const Bytes SectionRev = DocRev;
const Bytes SubPageRev = {0x07, 0x05, 0x01, 0x01, 0x02, 0x02, 0x02};
const Bytes PageRev = {0x07, 0x06, 0x01, 0x01, 0x02, 0x02, 0x02, 0x02};

// Eight bytes of header, six of revision and fourteen of class name make 28. Then come scale 2 (02
// 02), update type 1 (02 01), an empty identifier (06 00) and an empty child list (01 00), which
// bring the total to 36.
const Bytes EmptyDocument = {0x06, 0x04, 0x4E, 0x54, 0x42, 0x4B, 0x02, 0x01, 0x07, 0x04, 0x01, 0x01,
                             0x02, 0x02, 0x07, 0x0C, 0x54, 0x4E, 0x6F, 0x74, 0x65, 0x62, 0x6F, 0x6F,
                             0x6B, 0x44, 0x6F, 0x63, 0x02, 0x02, 0x02, 0x01, 0x06, 0x00, 0x01, 0x00};

Bytes Saved(TNotebookObj* Obj)
{
    // Saving has a side effect on the tree: a successful write clears the modified flags, so tests
    // that look at flags must read them before calling this.
    TMemoryStream s;
    Obj->SaveToStream(&s);
    return s.Bytes();
}

// DefaultClass decides the root's class only when the stream names none, as a build 0 record may.
// A class named in the stream takes precedence, so a section file loads under the document
// default. Read errors pass through to the caller.
Owned<TNotebookObj> Loaded(const Bytes& B, TClass DefaultClass = TNotebookDoc::StaticClass(),
                           int64_t* Position = nullptr)
{
    TMemoryStream s;
    s.Write(B.data(), B.size());
    // Writing leaves the position at the end, so without this the reader would start behind the
    // last byte and find nothing.
    s.SetPosition(0);
    Owned<TNotebookObj> root(TNotebookObj::LoadFromStream(DefaultClass, &s));
    if (Position)
        *Position = s.Position();
    return root;
}

// The message of the read error a stream raises, or "<read>" when it reads.
std::wstring ReadFailure(const Bytes& B, TClass DefaultClass = TNotebookDoc::StaticClass())
{
    // The tree of a successful read is a temporary and is freed at once. A cast error gets a
    // prefix so that a table can tell it from a read error; an exception of another type is passed
    // on and fails the test.
    try {
        Loaded(B, DefaultClass);
    } catch (const EReadError& E) {
        return E.Message;
    } catch (const EInvalidCast& E) {
        return L"EInvalidCast: " + E.Message;
    }
    return L"<read>";
}

template <class T> T* As(TNotebookObj* Obj)
{
    // The expectation records a mismatch without ending the test, and prints the class that came
    // instead. The pointer is returned whatever the outcome.
    EXPECT_TRUE(Obj && Obj->Is<T>()) << (Obj ? Narrow(Obj->ClassName()) : "nil");
    return static_cast<T*>(Obj);
}

// SetUp and TearDown run around each test body. Objects held by Owned locals are freed when the
// body ends, hence before DoneTomekeepObjects; a test must not keep one in a place that outlives
// its body.
class NotebookFile : public testing::Test {
protected:
    void SetUp() override { InitTomekeepObjects(); }
    void TearDown() override { DoneTomekeepObjects(); }
    TraceSandbox Trace;
};

// A tree with every stored field set, frames two levels deep, a long string,
// a non-ASCII character, byte fields at their limits and each kind of title.
Owned<TNotebookDoc> FullTree()
{
    // Only the root is owned here. The Add calls return plain pointers into the tree, which stay
    // valid as long as the document does.
    Owned<TNotebookDoc> doc(VNew<TNotebookDoc>());
    doc->SetID(L"doc-id");
    doc->SetScaleFactor(4);
    doc->SetUpdateType(cUTMonthly);

    TSection* first = doc->AddSection();
    first->SetName(L"Caf\u00E9 & news");
    first->SetID(L"s1");
    // 200 is above 127 and so does not fit the signed one-byte integer. It is stored as 03 C8 00
    // although the field itself is a byte.
    first->SetUpdateType(200);
    TPage* stored = first->AddPage();
    stored->SetDocTitle(L"Front page @ 01.02.2003 10:11:12");
    stored->SetURLTitle(L"The Front Page");
    stored->SetScaleFactor(255);
    stored->SetUpdateType(cUTStatic);
    stored->SetCapturedURL(L"http://example.com/front.htm");
    stored->SetDocReference(L"C:\\data\\front.htm");
    stored->SetBookmark(L"#news");
    stored->SetID(L"p1");
    TNotebookObj* frame = stored->AddChild();
    static_cast<TSubPage*>(frame)->SetURL(L"http://example.com/left.htm#top");
    static_cast<TSubPage*>(frame)->SetFrame(L"left");
    TNotebookObj* inner = frame->AddChild();
    static_cast<TSubPage*>(inner)->SetDocReference(L"inner.htm");
    static_cast<TSubPage*>(inner)->SetCapturedURL(L"https://example.com/inner.htm");
    inner->SetID(L"f2");
    TPage* live = first->AddPage();
    // The 300 filler characters push the text past 255, so it must be written with the four-byte
    // length. Its size is 20 + 300 + 4 = 324, which the round trip checks again.
    live->SetDocReference(L"https://example.com/" + std::wstring(300, L'x') + L"?q=1");
    live->SetUpdateType(cUTFresh);
    first->SetCurrentPageIndex(1);

    TSection* second = doc->AddSection();
    second->SetName(L"Second");
    TSection* third = doc->AddSection();
    third->SetName(L"Untitled pages");
    // A negative index is kept as it is by both setter and reader, unlike one beyond the last
    // page, which the reader pulls back.
    third->SetCurrentPageIndex(-1);
    TPage* untitled = third->AddPage(); // title from its reference
    untitled->SetDocReference(L"notes\\todo.htm");
    TPage* titled = third->AddPage(); // title from the document
    titled->SetDocReference(L"about:blank");
    titled->SetURLTitle(L"Blank");
    return doc;
}

} // namespace

// ---- Golden bytes ---------------------------------------------------------------------------------

TEST_F(NotebookFile, EmptyDocumentIsTheThirtySixBytes)
{
    ASSERT_EQ(EmptyDocument.size(), 36u);
    Owned<TNotebookDoc> doc(VNew<TNotebookDoc>());
    EXPECT_EQ(Hex(Saved(doc.get())), Hex(EmptyDocument));

    int64_t pos = 0;
    // Reading the golden constant, not the bytes just saved, keeps the reader's check independent
    // of the writer.
    Owned<TNotebookObj> read = Loaded(EmptyDocument, TNotebookDoc::StaticClass(), &pos);
    auto* d = As<TNotebookDoc>(read.get());
    EXPECT_EQ(d->ScaleFactor(), 2);
    EXPECT_EQ(d->UpdateType(), cUTDefault);
    EXPECT_EQ(d->GetID(), L"");
    EXPECT_EQ(d->ChildCount(), 0);
    EXPECT_FALSE(d->IsModified()) << "no field differs from its default";
    EXPECT_EQ(pos, 36);
}

// A section file written byte by byte: every field of every level, a page with
// a frame; the page's stored title is its effective title.
TEST_F(NotebookFile, SectionFileGoldenBytes)
{
    // After the class name a frame stores its captured address, reference, frame name, bookmark
    // and identifier, then its child list. It has no titles, scale or update type of its own;
    // those fields come first in a page record.
    const Bytes frame = SubPageRev + Ident("TSubPage") + Str("") + Str("f.htm") + Str("main") + Str("#top") +
                        Str("") + Bytes{0x01, 0x00};
    // The page puts both titles, scale 4 and update type 200 ahead of the fields it shares with a
    // frame. The frame's whole record lies between the page's list bytes 01 and 00, so nesting in
    // the tree is nesting in the stream.
    const Bytes page = PageRev + Ident("TPage") + Str("T@1") + Str("U") + Bytes{0x02, 0x04} +
                       Bytes{0x03, 0xC8, 0x00} + Str("http://c/") + Str("C:\\p.htm") + Str("") + Str("#b") +
                       Str("p") + Bytes{0x01} + frame + Bytes{0x00};
    // A section stores its name, current page 0, scale 3, update type 6 and identifier, then its
    // pages. Swapping two of these integers would still parse, so the fields are given different
    // values to expose a wrong order.
    const Bytes golden = Header + SectionRev + Ident("TSection") + Str("S") + Bytes{0x02, 0x00} +
                         Bytes{0x02, 0x03} + Bytes{0x02, 0x06} + Str("s1") + Bytes{0x01} + page + Bytes{0x00};

    // A section takes its scale from the document that makes it.
    Owned<TNotebookDoc> maker(VNew<TNotebookDoc>());
    maker->SetScaleFactor(3);
    TSection* made = maker->AddSection();
    // Extraction detaches the section and returns the index it had, here 0. It has to come before
    // the Owned below takes the pointer, or the document and the handle would both free the same
    // section.
    EXPECT_EQ(maker->ExtractChild(made), 0);
    Owned<TSection> section(made);
    EXPECT_EQ(section->Parent(), nullptr);
    EXPECT_EQ(section->ScaleFactor(), 3);
    section->SetName(L"S");
    section->SetID(L"s1");
    section->SetUpdateType(cUTDaily);
    TPage* p = section->AddPage();
    EXPECT_EQ(p->ScaleFactor(), 3) << "a new page takes the section's scale";
    p->SetScaleFactor(4);
    p->SetDocTitle(L"T@1");
    p->SetURLTitle(L"U");
    p->SetUpdateType(200);
    p->SetCapturedURL(L"http://c/");
    p->SetDocReference(L"C:\\p.htm");
    p->SetBookmark(L"#b");
    p->SetID(L"p");
    auto* f = static_cast<TSubPage*>(p->AddChild());
    // The address has no fragment, yet the golden record expects the bookmark "#top" for this
    // frame. The page above uses SetDocReference and gets just the bookmark it is given.
    f->SetURL(L"f.htm");
    f->SetFrame(L"main");
    EXPECT_EQ(Hex(Saved(section.get())), Hex(golden));

    Owned<TNotebookObj> read = Loaded(golden);
    auto* s = As<TSection>(read.get());
    EXPECT_EQ(s->Name(), L"S");
    EXPECT_EQ(s->ScaleFactor(), 3);
    EXPECT_EQ(s->UpdateType(), cUTDaily);
    ASSERT_EQ(s->PageCount(), 1);
    TPage* rp = s->Page(0);
    EXPECT_EQ(rp->DocTitle(), L"T@1");
    EXPECT_TRUE(rp->TitleStamped()) << "read through SetDocTitle";
    EXPECT_EQ(rp->UpdateType(), 200);
    EXPECT_EQ(rp->CapturedURL(), L"http://c/");
    EXPECT_EQ(rp->Bookmark(), L"#b");
    EXPECT_EQ(rp->GetID(), L"p");
    EXPECT_EQ(rp->Parent(), s);
    ASSERT_EQ(rp->ChildCount(), 1);
    auto* rf = As<TSubPage>(rp->Child(0));
    EXPECT_EQ(rf->Frame(), L"main");
    EXPECT_EQ(rf->Bookmark(), L"#top");
    EXPECT_EQ(rf->Parent(), rp);
    // Saving the tree that was read shows that loading neither drops nor rewrites a field, which
    // the single getters above could miss.
    EXPECT_EQ(Hex(Saved(s)), Hex(golden));
}

TEST_F(NotebookFile, FullTreeWriteReadWriteGivesIdenticalBytes)
{
    Owned<TNotebookDoc> doc = FullTree();
    // A captured, static page with an empty title and the local file as URL
    // title stores its captured address as title.
    TPage* captured = static_cast<TSection*>(doc->Child(1))->AddPage();
    captured->SetDocReference(L"C:\\data\\x.htm");
    captured->SetURLTitle(L"C:\\data\\x.htm");
    captured->SetCapturedURL(L"http://example.com/x.htm");
    captured->SetActiveUpdateType(cUTStatic);
    EXPECT_EQ(captured->GetTitle(), L"http://example.com/x.htm");

    const Bytes first = Saved(doc.get());
    EXPECT_FALSE(doc->IsModified()) << "writing clears the flag of every object written";

    Owned<TNotebookObj> read = Loaded(first);
    // The two trees are not equal field by field: where the original has an empty title, the
    // loaded one holds the effective title that was stored. The bytes still agree, because that
    // text is now written as an ordinary title.
    const Bytes second = Saved(read.get());
    EXPECT_EQ(Hex(second), Hex(first));

    // The fields came back.
    auto* d = As<TNotebookDoc>(read.get());
    EXPECT_EQ(d->GetID(), L"doc-id");
    EXPECT_EQ(d->ScaleFactor(), 4);
    EXPECT_EQ(d->UpdateType(), cUTMonthly);
    ASSERT_EQ(d->ChildCount(), 3);
    TSection* s1 = static_cast<TSection*>(d->Child(0));
    EXPECT_EQ(s1->Name(), L"Caf\u00E9 & news");
    EXPECT_EQ(s1->UpdateType(), 200);
    EXPECT_EQ(s1->CurrentPageIndex(), 1);
    TPage* p1 = s1->Page(0);
    EXPECT_EQ(p1->DocTitle(), L"Front page @ 01.02.2003 10:11:12");
    EXPECT_EQ(p1->URLTitle(), L"The Front Page");
    EXPECT_EQ(p1->ScaleFactor(), 255);
    EXPECT_EQ(p1->UpdateType(), cUTStatic);
    EXPECT_EQ(p1->ActiveUpdateType(), cUTNone) << "not stored";
    EXPECT_EQ(p1->CapturedURL(), L"http://example.com/front.htm");
    // FullURL joins the reference and the bookmark, which are stored as two separate strings.
    EXPECT_EQ(p1->FullURL(), L"C:\\data\\front.htm#news");
    ASSERT_EQ(p1->ChildCount(), 1);
    auto* left = As<TSubPage>(p1->Child(0));
    EXPECT_EQ(left->Frame(), L"left");
    ASSERT_EQ(left->ChildCount(), 1);
    EXPECT_EQ(As<TSubPage>(left->Child(0))->CapturedURL(), L"https://example.com/inner.htm");
    EXPECT_EQ(left->Child(0)->GetID(), L"f2");
    EXPECT_EQ(left->Child(0)->Parent(), left);
    EXPECT_EQ(s1->Page(1)->DocReference().size(), 20u + 300u + 4u) << "a long string";
    TSection* s3 = static_cast<TSection*>(d->Child(2));
    EXPECT_EQ(s3->CurrentPageIndex(), -1) << "a negative index is left for CurrentPage";
    EXPECT_EQ(s3->Page(0)->DocTitle(), L"notes\\todo.htm") << "the effective title was stored";
    EXPECT_EQ(s3->Page(1)->DocTitle(), L"Blank");
    EXPECT_EQ(static_cast<TSection*>(d->Child(1))->Page(0)->DocTitle(), L"http://example.com/x.htm");

    // Read from a file: the same bytes; the root's class without its fields.
    std::wstring name = TestProgramFolder() + L"NotebookFileTest.tmk";
    {
        // The inner scope closes the file before it is opened again for reading, so the create
        // handle cannot block the second open and the data is complete.
        TFileStream f(name, fmCreate);
        read->SaveToStream(&f);
    }
    {
        TFileStream f(name, fmOpenRead | fmShareDenyWrite);
        Owned<TNotebookObj> fromFile(TNotebookObj::LoadFromStream(TNotebookDoc::StaticClass(), &f));
        EXPECT_EQ(Hex(Saved(fromFile.get())), Hex(first));
    }
    // Both earlier handles are closed by now. This call opens the file by name and stops after the
    // root's class, so the identifier "doc-id" and the three sections in the file do not show up
    // in the result.
    Owned<TNotebookObj> root(TNotebookObj::ReadRootFromFile(TNotebookDoc::StaticClass(), name));
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->Is<TNotebookDoc>());
    EXPECT_EQ(root->GetID(), L"") << "no field is read";
    EXPECT_EQ(root->ChildCount(), 0);
    DeleteFileW(name.c_str());
    EXPECT_EQ(TNotebookObj::ReadRootFromFile(TNotebookDoc::StaticClass(), name), nullptr) << "missing file";
}

// A stream that takes only its first Limit bytes, as a full disk would.
class TLimitedStream : public TMemoryStream {
public:
    explicit TLimitedStream(int64_t Limit) : FLimit(Limit) {}
    size_t Write(const void* Buffer, size_t Count) override
    {
        // Room is counted from the current position, and the clamp to 0 keeps a position past the
        // limit from becoming a huge unsigned count. At position 1024 with a limit of 1030, room
        // is 6.
        int64_t room = std::max<int64_t>(FLimit - Position(), 0);
        // A full stream answers with a short count and raises nothing itself. The EWriteError
        // expected by the test has to come from the code that compares the count with what it
        // asked for.
        return TMemoryStream::Write(Buffer, static_cast<size_t>(std::min<int64_t>(room, Count)));
    }

private:
    int64_t FLimit;
};

// The modified flag of every object of a tree, in tree order.
std::vector<bool> Flags(TNotebookObj* Obj)
{
    // Modified() is the object's own flag, while IsModified() on the document also answers for
    // changes further down. Comparing a list of single flags shows a lost flag that the summary
    // would hide. Parents come before their children, so equal trees give lists that match by
    // position.
    std::vector<bool> f{Obj->Modified()};
    for (int k = 0; k < Obj->ChildCount(); ++k) {
        std::vector<bool> c = Flags(Obj->Child(k));
        f.insert(f.end(), c.begin(), c.end());
    }
    return f;
}

// A save that fails on the way leaves every flag as it was, so the tree still
// tells that it needs saving; only a whole save clears them.
TEST_F(NotebookFile, FailedSaveKeepsEveryModifiedFlag)
{
    // Some objects clean, some changed.
    auto changedTree = [] {
        Owned<TNotebookDoc> doc = FullTree();
        // Building the tree sets flags through the setters. They are cleared first so that two
        // known objects, one page and one section, are marked and the rest are clean; a save that
        // sets or clears flags wholesale would then be noticed.
        doc->ClearModified();
        static_cast<TSection*>(doc->Child(0))->Page(0)->SetURLTitle(L"changed");
        static_cast<TSection*>(doc->Child(2))->SetName(L"renamed");
        return doc;
    };
    // The size is measured on a separate tree, because this save succeeds and clears its flags.
    const size_t whole = Saved(changedTree().get()).size();
    ASSERT_GT(whole, 1100u) << "the tree spans more than one buffer";
    // Cut in the first buffer, after the first buffer went out, and at the last byte.
    for (int64_t limit : {int64_t(10), int64_t(1030), static_cast<int64_t>(whole) - 1}) {
        // A new tree for each limit keeps one failed save from influencing the next.
        Owned<TNotebookDoc> doc = changedTree();
        const std::vector<bool> before = Flags(doc.get());
        TLimitedStream disk(limit);
        EXPECT_THROW(doc->SaveToStream(&disk), EWriteError) << limit;
        EXPECT_EQ(Flags(doc.get()), before) << "cut at " << limit;
        EXPECT_TRUE(doc->IsModified()) << "still unsaved after a failed save";
    }
    Owned<TNotebookDoc> doc = changedTree();
    // A limit equal to the full size is the boundary: the last byte just fits. With one byte less,
    // the last limit of the loop above, the same save must fail.
    TLimitedStream disk(static_cast<int64_t>(whole));
    doc->SaveToStream(&disk);
    EXPECT_FALSE(doc->IsModified()) << "a whole save clears every flag";
}

// ---- Format version ------------------------------------------------------------------------------

TEST(NotebookVersion, PackAndUnpack)
{
    // Packing is major times 4096 plus minor times 256 plus build, and it adds rather than
    // combining bits. For 0x12, 0x34, 0x56 the sum is 0x15456; a bitwise or would give 0x13456,
    // because major and minor share bit 0x2000. The last case shows that a major or minor of 256
    // and a build of 0x10000 are masked to 0.
    struct Case {
        TNotebookVersion V;
        int32_t Packed;
    } cases[] = {
        {{0, 0, 1}, 1},        {{0, 0, 0}, 0},       {{1, 0, 0}, 4096},     {{0, 1, 0}, 256},
        {{0, 0, 0x1234}, 0x1234}, {{0x12, 0x34, 0x56}, 0x12000 + 0x3400 + 0x56}, {{256, 256, 0x10000}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackNotebookVersion(c.V), c.Packed) << c.V.Major << "." << c.V.Minor << "." << c.V.Build;

    TNotebookVersion v;
    // Unpacking does not reverse packing. Major is the value shifted right by 12, minor the byte
    // above the lowest one and build the low 16 bits, so 0x1234 yields 1, 0x12 and 0x1234.
    UnpackNotebookVersion(0x1234, v); // the fields overlap
    EXPECT_EQ(v.Major, 1);
    EXPECT_EQ(v.Minor, 0x12);
    EXPECT_EQ(v.Build, 0x1234);
    // Shifting 0xFFFFFFFF right by 12 with zeros moving in gives 0xFFFFF; a signed shift would
    // leave -1.
    UnpackNotebookVersion(-1, v); // a logical shift
    EXPECT_EQ(v.Major, 0xFFFFF);
}

// ---- Edge cases of the format ----------------------------------------------------------------------

TEST_F(NotebookFile, EdgeCasesTable)
{
    // A document root in build 1 with the given fields and children.
    auto doc = [](const Bytes& Children) {
        // Children must be complete records, as they are placed unchecked between the list's start
        // byte 01 and its end byte 00.
        return Header + DocRev + Ident("TNotebookDoc") + Bytes{0x02, 0x02, 0x02, 0x01} + Str("") + Bytes{0x01} +
               Children + Bytes{0x00};
    };
    // Current is written as one signed byte, so 0xFD stands for -3. The reader can judge the index
    // only once the pages are in: 7 with three pages becomes 2, 7 with no pages becomes 0, and -3
    // stays.
    auto section = [](int Current, int Pages) {
        Bytes pages;
        for (int k = 0; k < Pages; ++k)
            pages = pages + PageRev + Ident("TPage") + Str("t") + Str("") + Bytes{0x02, 0x02, 0x02, 0x00} +
                    Str("") + Str("r") + Str("") + Str("") + Str("") + Bytes{0x01, 0x00};
        return SectionRev + Ident("TSection") + Str("n") + Bytes{0x02, static_cast<unsigned char>(Current)} +
               Bytes{0x02, 0x02, 0x02, 0x01} + Str("") + Bytes{0x01} + pages + Bytes{0x00};
    };
    // A page whose child list holds an otherwise valid section. The refusal must therefore come
    // from the rule on which class may sit below which, not from a malformed record.
    const Bytes badFrameChild = PageRev + Ident("TPage") + Str("t") + Str("") + Bytes{0x02, 0x02, 0x02, 0x00} +
                                Str("") + Str("r") + Str("") + Str("") + Str("") + Bytes{0x01} + SectionRev +
                                Ident("TSection") + Str("") + Bytes{0x02, 0x00, 0x02, 0x02, 0x02, 0x01} + Str("") +
                                Bytes{0x01, 0x00, 0x00};
    // The fields of a default document with an empty list, for cases whose fault lies in the
    // header or the identifiers before them.
    const Bytes docFields = Bytes{0x02, 0x02, 0x02, 0x01} + Str("") + Bytes{0x01, 0x00};

    struct Case {
        const char* Name;
        Bytes Stream;
        TClass Default;
        std::wstring Failure; // empty: reads
        std::function<void(TNotebookObj*)> Check;
    };
    const TClass D = TNotebookDoc::StaticClass();
    // Cases differ from a valid stream in one respect, so the expected message points at one
    // check. Integers are little-endian: 03 00 01 is version 256, a minor of 1, and 03 00 10 is
    // 4096, a major of 1; both are refused. In the 32-bit scale case 04 05 01 00 00 is 261, or
    // 0x105, and the byte field keeps 5.
    const std::vector<Case> cases = {
        {"version 0 (build 0) without identifiers", Header0 + Bytes{0x02, 0x03, 0x01, 0x00}, D, L"",
         [](TNotebookObj* O) {
             // After the header comes an integer (02), not an identifier (07), so the root takes
             // the default class. The older record holds just the scale and the list, which leaves
             // the update type at its default.
             auto* d = As<TNotebookDoc>(O);
             EXPECT_EQ(d->ScaleFactor(), 3);
             EXPECT_EQ(d->UpdateType(), cUTDefault);
         }},
        {"version 2", Str("NTBK") + Bytes{0x02, 0x02} + DocRev + Ident("TNotebookDoc") + docFields, D,
         L"Invalid Notebook Document", nullptr},
        {"version 256", Str("NTBK") + Bytes{0x03, 0x00, 0x01} + DocRev + Ident("TNotebookDoc") + docFields, D,
         L"Invalid Notebook Document", nullptr},
        {"version 4096", Str("NTBK") + Bytes{0x03, 0x00, 0x10} + DocRev + Ident("TNotebookDoc") + docFields, D,
         L"Invalid Notebook Document", nullptr},
        {"version -1", Str("NTBK") + Bytes{0x02, 0xFF} + DocRev + Ident("TNotebookDoc") + docFields, D,
         L"Invalid Notebook Document", nullptr},
        {"signature in other letter case", Str("ntbk") + Bytes{0x02, 0x01} + DocRev + Ident("TNotebookDoc") + docFields,
         D, L"Invalid Notebook Document", nullptr},
        {"signature as a long string", Bytes{0x0C, 0x04, 0, 0, 0} + Text("NTBK") + Bytes{0x02, 0x01} + DocRev +
                                           Ident("TNotebookDoc") + docFields,
         D, L"", nullptr},
        {"signature as an identifier", Ident("NTBK") + Bytes{0x02, 0x01} + DocRev + Ident("TNotebookDoc") + docFields,
         D, SInvalidPropertyValue, nullptr},
        {"build 0 with revision identifier 02 02", Header0 + Bytes{0x07, 0x02, 0x02, 0x02} + Ident("TNotebookDoc") +
                                                       Bytes{0x02, 0x02, 0x02, 0x05} + Str("x") + Bytes{0x01, 0x00},
         D, L"",
         [](TNotebookObj* O) {
             // The identifier has two bytes where a document has four levels. The update type and
             // identifier are still read from the record, so the given bytes count for the last
             // levels and not the first.
             auto* d = As<TNotebookDoc>(O);
             EXPECT_EQ(d->UpdateType(), 5) << "stored revision #1#1#2#2: level revision 1";
             EXPECT_EQ(d->GetID(), L"x");
         }},
        {"build 0 section file, pages without identifiers",
         Header0 + Str("old") + Bytes{0x02, 0x00, 0x02, 0x03} + Bytes{0x01} + Str("title") + Str("urltitle") +
             Bytes{0x02, 0x01} + Str("C:\\a.htm") + Str("") + Bytes{0x01, 0x00} + Bytes{0x00},
         TSection::StaticClass(), L"",
         [](TNotebookObj* O) {
             // Neither the section nor its page names a class: the section comes from the default
             // class and the page from what a section holds. Fields the older form lacks, such as
             // update type, captured address and identifier, must come out with their defaults.
             auto* s = As<TSection>(O);
             EXPECT_EQ(s->Name(), L"old");
             EXPECT_EQ(s->ScaleFactor(), 3);
             EXPECT_EQ(s->UpdateType(), cUTDefault);
             ASSERT_EQ(s->PageCount(), 1);
             TPage* p = s->Page(0);
             EXPECT_EQ(p->DocTitle(), L"title");
             EXPECT_EQ(p->URLTitle(), L"urltitle");
             EXPECT_EQ(p->ScaleFactor(), 1);
             EXPECT_EQ(p->UpdateType(), cUTDefault);
             EXPECT_EQ(p->CapturedURL(), L"");
             EXPECT_EQ(p->DocReference(), L"C:\\a.htm");
             EXPECT_EQ(p->Bookmark(), L"");
             EXPECT_EQ(p->GetID(), L"");
         }},
        {"build 0 record without identifiers where the child class is abstract",
         Header0 + Bytes{0x07, 0x01, 0x02} + Ident("TNotebookObj") + Str("") + Bytes{0x01} + Str("x") + Bytes{0x00},
         D, L"Invalid Notebook Document", nullptr},
        {"current page 7 of three", doc(section(7, 3)), D, L"",
         [](TNotebookObj* O) { EXPECT_EQ(static_cast<TSection*>(O->Child(0))->CurrentPageIndex(), 2); }},
        {"current page 7 of none", doc(section(7, 0)), D, L"",
         [](TNotebookObj* O) { EXPECT_EQ(static_cast<TSection*>(O->Child(0))->CurrentPageIndex(), 0); }},
        {"current page -3 of two", doc(section(0xFD, 2)), D, L"",
         [](TNotebookObj* O) { EXPECT_EQ(static_cast<TSection*>(O->Child(0))->CurrentPageIndex(), -3); }},
        {"update type 200 as 16-bit integer",
         Header + DocRev + Ident("TNotebookDoc") + Bytes{0x02, 0x02, 0x03, 0xC8, 0x00} + Str("") + Bytes{0x01, 0x00},
         D, L"", [](TNotebookObj* O) { EXPECT_EQ(As<TNotebookDoc>(O)->UpdateType(), 200); }},
        {"byte field stored as 32-bit integer keeps its low byte",
         Header + DocRev + Ident("TNotebookDoc") + Bytes{0x04, 0x05, 0x01, 0x00, 0x00, 0x02, 0x01} + Str("") +
             Bytes{0x01, 0x00},
         D, L"", [](TNotebookObj* O) { EXPECT_EQ(As<TNotebookDoc>(O)->ScaleFactor(), 5); }},
        {"revision identifier of three bytes", Header + Bytes{0x07, 0x03, 0x01, 0x01, 0x02} + Ident("TNotebookDoc") +
                                                   docFields,
         D, L"Invalid TNotebookDoc Object Revision (255)", nullptr},
        {"page level at revision 2",
         doc(SectionRev + Ident("TSection") + Str("") + Bytes{0x02, 0x00, 0x02, 0x02, 0x02, 0x01} + Str("") +
             Bytes{0x01} + Bytes{0x07, 0x06, 0x01, 0x01, 0x02, 0x02, 0x02, 0x03} + Ident("TPage") + Str("t") +
             Str("") + Bytes{0x02, 0x02, 0x02, 0x00} + Bytes{0x00, 0x00}),
         D, L"Invalid TPage Object Revision (2)", nullptr},
        {"root class not registered", Header + DocRev + Ident("TNotebookDocument") + docFields, D,
         L"Invalid Notebook Document", nullptr},
        {"child class not registered", doc(SectionRev + Ident("TChapter") + Str("")), D, L"Invalid Notebook Document",
         nullptr},
        {"root class registered but not a notebook class", Header + Bytes{0x07, 0x03, 0x01, 0x01, 0x01} +
                                                               Ident("TVObject") + docFields,
         D, L"EInvalidCast: Invalid class typecast", nullptr},
        {"page directly in the document", doc(PageRev + Ident("TPage") + Str("t") + Str("") +
                                              Bytes{0x02, 0x02, 0x02, 0x00} + Str("") + Str("r") + Str("") +
                                              Str("") + Str("") + Bytes{0x01, 0x00}),
         D, L"Invalid Notebook Document", nullptr},
        {"section below a page", doc(SectionRev + Ident("TSection") + Str("") +
                                     Bytes{0x02, 0x00, 0x02, 0x02, 0x02, 0x01} + Str("") + Bytes{0x01} +
                                     badFrameChild + Bytes{0x00}),
         D, L"Invalid Notebook Document", nullptr},
        {"frame record below a page",
         doc(SectionRev + Ident("TSection") + Str("") + Bytes{0x02, 0x00, 0x02, 0x02, 0x02, 0x01} + Str("") +
             Bytes{0x01} + PageRev + Ident("TPage") + Str("t") + Str("") + Bytes{0x02, 0x02, 0x02, 0x00} + Str("") +
             Str("r") + Str("") + Str("") + Str("") + Bytes{0x01} + Bytes{0x07, 0x05, 0x01, 0x01, 0x02, 0x02, 0x01} +
             Ident("TFrameRec") + Str("") + Str("") + Str("") + Str("") + Bytes{0x01, 0x00} + Bytes{0x00, 0x00}),
         D, L"Invalid Notebook Document", nullptr},
        {"string where an integer belongs", Header + DocRev + Ident("TNotebookDoc") + Str("2") + docFields, D,
         SInvalidPropertyValue, nullptr},
        {"no list after the identifier", Header + DocRev + Ident("TNotebookDoc") + Bytes{0x02, 0x02, 0x02, 0x01} +
                                             Str("") + Bytes{0x00},
         D, SInvalidPropertyValue, nullptr},
        {"cut inside a value", Bytes(EmptyDocument.begin(), EmptyDocument.begin() + 20), D, SReadError, nullptr},
        {"cut before the list end", Bytes(EmptyDocument.begin(), EmptyDocument.end() - 1), D, SReadError, nullptr},
        {"long string length beyond the stream",
         Header + DocRev + Ident("TNotebookDoc") + Bytes{0x02, 0x02, 0x02, 0x01, 0x0C, 0xFF, 0xFF, 0xFF, 0x7F}, D,
         SReadError, nullptr},
    };
    for (const Case& c : cases) {
        // The table runs in one test, so the trace adds the case name to failures raised inside
        // the checks too.
        SCOPED_TRACE(c.Name);
        if (c.Failure.empty()) {
            Owned<TNotebookObj> root;
            try {
                root = Loaded(c.Stream, c.Default);
            } catch (const Exception& E) {
                ADD_FAILURE() << "raised " << Narrow(E.Message);
                // Root is still empty after an exception, and the checks would dereference it.
                // Going on to the next case keeps the rest of the table running.
                continue;
            }
            if (c.Check)
                c.Check(root.get());
        } else {
            EXPECT_EQ(ReadFailure(c.Stream, c.Default), c.Failure);
        }
    }
}

TEST_F(NotebookFile, IntegerFieldsTakeTheShortestForm)
{
    // The one-byte form covers -128 to 127 and the 16-bit form -32768 to 32767. So 128 needs 80
    // 00, -129 is 0xFF7F and stored as 7F FF, and 40000 is 0x9C40 and already takes four bytes.
    struct Case {
        int32_t Index;
        Bytes Form;
    } cases[] = {{127, {0x02, 0x7F}},
                 {128, {0x03, 0x80, 0x00}},
                 {-129, {0x03, 0x7F, 0xFF}},
                 {40000, {0x04, 0x40, 0x9C, 0x00, 0x00}},
                 {-1, {0x02, 0xFF}}};
    for (const Case& c : cases) {
        Owned<TSection> s(VNew<TSection>());
        // The setter accepts an index with no page behind it, which lets an empty section carry
        // each value into the stream.
        s->SetCurrentPageIndex(c.Index);
        const Bytes expected = Header + SectionRev + Ident("TSection") + Str("") + c.Form +
                               Bytes{0x02, 0x02, 0x02, 0x01} + Str("") + Bytes{0x01, 0x00};
        EXPECT_EQ(Hex(Saved(s.get())), Hex(expected)) << c.Index;
    }
    // A byte field of 200 is a 16-bit integer and reads back as 200.
    Owned<TNotebookDoc> d(VNew<TNotebookDoc>());
    d->SetUpdateType(200);
    Bytes b = Saved(d.get());
    // The fields start at offset 28, behind 8 bytes of header, 6 of revision and 14 of class name.
    // The five bytes are the scale, 02 02, and the update type, 03 C8 00.
    EXPECT_EQ(Hex(Bytes(b.begin() + 28, b.begin() + 33)), Hex(Bytes{0x02, 0x02, 0x03, 0xC8, 0x00}));
    EXPECT_EQ(As<TNotebookDoc>(Loaded(b).get())->UpdateType(), 200);
}

// ---- Hardened reading ---------------------------------------------------------------------------

namespace {

// A page with a chain of frames below it: Depth objects in all.
Owned<TPage> FrameChain(int Depth)
{
    Owned<TPage> page(VNew<TPage>());
    TNotebookObj* at = page.get();
    // Counting starts at 1 because the page is the first object. FrameChain(6) is a page with five
    // frames, each the child of the one before, and FrameChain(1) is the page alone.
    for (int k = 1; k < Depth; ++k)
        at = at->AddChild();
    return page;
}

} // namespace

TEST_F(NotebookFile, NestingDepthIsBounded)
{
    const int before = TNotebookObj::LiveCount();
    {
        // The inner scope frees these trees before the count below is compared with the one taken
        // at the start.
        Owned<TPage> deepest = FrameChain(MaxNotebookDepth);
        Owned<TNotebookObj> read = Loaded(Saved(deepest.get()));
        int depth = 1;
        for (TNotebookObj* o = read.get(); o->ChildCount() > 0; o = o->Child(0))
            ++depth;
        EXPECT_EQ(depth, MaxNotebookDepth);

        Owned<TPage> tooDeep = FrameChain(MaxNotebookDepth + 1);
        // The tree one level too deep is built and saved without complaint; the limit is applied
        // when reading. Together with the chain above this tests both sides of the boundary.
        EXPECT_EQ(ReadFailure(Saved(tooDeep.get())), SInvalidNotebookDocument);
    }
    EXPECT_EQ(TNotebookObj::LiveCount(), before) << "what was read before the refusal is freed";
}

// Every stream cut short fails with a read error and leaves no object behind.
TEST_F(NotebookFile, EveryCutOfAFullTreeFailsWithoutLeaking)
{
    Owned<TNotebookDoc> doc = FullTree();
    const Bytes full = Saved(doc.get());
    doc.reset();
    const int before = TNotebookObj::LiveCount();
    // The loop stops short of the full size, since the complete stream is valid. It starts with n
    // = 0, so an empty stream must give the same read error.
    for (size_t n = 0; n < full.size(); ++n) {
        std::wstring failure = ReadFailure(Bytes(full.begin(), full.begin() + n));
        EXPECT_EQ(failure, SReadError) << "cut at " << n;
        // A leak ends the test at once, because the count would be off for the remaining cuts as
        // well. A wrong message, in contrast, is only recorded.
        ASSERT_EQ(TNotebookObj::LiveCount(), before) << "cut at " << n;
    }
}

// Thousands of damaged copies of valid streams: each reads, or fails with one of
// the reader's errors; nothing else is raised, nothing leaks, nothing hangs.
TEST_F(NotebookFile, MutatedStreamsReadOrFailCleanly)
{
    Owned<TNotebookDoc> doc = FullTree();
    Owned<TPage> chain = FrameChain(6);
    // The seeds cover a tree with all stored fields, the smallest document, deep nesting and the
    // older form without identifiers, so that damage reaches different paths of the reader.
    const std::vector<Bytes> seeds = {
        Saved(doc.get()), EmptyDocument, Saved(chain.get()),
        Header0 + Str("old") + Bytes{0x02, 0x00, 0x02, 0x03} + Bytes{0x01} + Str("title") + Str("u") +
            Bytes{0x02, 0x01} + Str("C:\\a.htm") + Str("") + Bytes{0x01, 0x00} + Bytes{0x00},
    };
    doc.reset();
    chain.reset();
    const int before = TNotebookObj::LiveCount();
    // The fixed seed makes a failing round repeatable. Taking remainders of mt19937 output keeps
    // the sequence the same with other standard libraries, which is not so for the library's
    // distributions.
    std::mt19937 rng(20240611);
    // Gives an index from 0 to N - 1. An N of 0 is treated as 1 to avoid a division by zero.
    auto pick = [&rng](size_t N) { return static_cast<size_t>(rng() % (N ? N : 1)); };
    int reads = 0, failures = 0;
    for (int round = 0; round < 4000; ++round) {
        Bytes b = seeds[round % seeds.size()];
        switch (rng() % 5) {
        case 0: // cut short
            // The new size is at most one less than the old, so at least one byte is lost.
            b.resize(pick(b.size()));
            break;
        case 1: // flip a few bytes
            // One to four changes are made. The mask is between 1 and 255 and never 0, so a single
            // change does alter its byte; two changes may still fall on the same one.
            for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n && !b.empty(); ++k)
                b[pick(b.size())] ^= static_cast<unsigned char>(1 + rng() % 255);
            break;
        case 2: { // a length or type byte made huge
            size_t at = pick(b.size());
            // 0x0C is the type byte of a long string. When the following four bytes become FF FF
            // FF 7F, the reader sees a length of 2147483647 and must refuse it by what the stream
            // holds. The bound on at + 4 keeps these writes inside the vector.
            b[at] = (rng() & 1) ? 0xFF : 0x0C;
            if (at + 4 < b.size() && (rng() & 1)) {
                b[at + 1] = 0xFF;
                b[at + 2] = 0xFF;
                b[at + 3] = 0xFF;
                b[at + 4] = 0x7F;
            }
            break;
        }
        case 3: { // a stretch repeated
            size_t from = pick(b.size()), len = pick(64);
            // The length is cut to what remains behind from, so the copied range cannot pass the
            // end.
            len = std::min(len, b.size() - from);
            // The stretch is copied out first because a vector may not insert a range of its own
            // elements: the insertion can move them while they are being read.
            Bytes copy(b.begin() + from, b.begin() + from + len);
            b.insert(b.begin() + pick(b.size()), copy.begin(), copy.end());
            break;
        }
        default: { // a stretch removed
            // Up to 15 bytes are removed, again limited to what remains. A length of 0 is possible
            // and leaves the stream undamaged, one reason why some rounds may read.
            size_t from = pick(b.size()), len = std::min(pick(16), b.size() - from);
            b.erase(b.begin() + from, b.begin() + from + len);
            break;
        }
        }
        try {
            Owned<TNotebookObj> root = Loaded(b, round % 2 ? TNotebookDoc::StaticClass() : TSection::StaticClass());
            ++reads;
        } catch (const EReadError& E) {
            ++failures;
            const std::wstring& m = E.Message;
            // Revision errors contain a class name and a number, so they are recognised by their
            // start and middle. The other three messages must match in full.
            bool known = m == SReadError || m == SInvalidPropertyValue || m == SInvalidNotebookDocument ||
                         (m.rfind(L"Invalid ", 0) == 0 && m.find(L" Object Revision (") != std::wstring::npos);
            EXPECT_TRUE(known) << Narrow(m) << " in " << Hex(b);
        } catch (const EInvalidCast& E) {
            ++failures;
            EXPECT_EQ(E.Message, SInvalidCast);
        } catch (const Exception& E) {
            ADD_FAILURE() << Narrow(E.ClassName() + L": " + E.Message) << " in " << Hex(b);
        }
        // The handle inside the try block is gone by now, so the count must be back at its start
        // after a successful read as well as after a refusal.
        ASSERT_EQ(TNotebookObj::LiveCount(), before) << "round " << round << ": " << Hex(b);
    }
    // Without these two checks the test would also pass if the mutations were so harsh, or so
    // mild, that just one outcome was ever tried.
    EXPECT_GT(reads, 0);
    EXPECT_GT(failures, 0);
}

TEST_F(NotebookFile, ReadRootFromFileTurnsEveryFailureIntoNil)
{
    std::wstring name = TestProgramFolder() + L"NotebookFileRoot.tmk";
    // The stream is closed when the lambda returns, so the file is complete and free to be opened.
    // Creating it again replaces the previous content.
    auto write = [&name](const Bytes& B) {
        TFileStream f(name, fmCreate);
        f.Write(B.data(), B.size());
    };
    // The record ends after the section's name. A full load would raise a read error here, but the
    // root's class is already known from the identifiers, and it is the named TSection and not the
    // default class.
    write(Header + SectionRev + Ident("TSection") + Str("n"));
    Owned<TNotebookObj> root(TNotebookObj::ReadRootFromFile(TNotebookDoc::StaticClass(), name));
    ASSERT_NE(root, nullptr) << "only the identifiers are read";
    EXPECT_TRUE(root->Is<TSection>());
    write(Text("<html>not a notebook</html>"));
    EXPECT_EQ(TNotebookObj::ReadRootFromFile(TNotebookDoc::StaticClass(), name), nullptr);
    // Signature, version and revision are valid, so this reaches the class lookup, whereas the
    // HTML text above fails at the signature. In both cases the caller gets nil and no exception.
    write(Header + DocRev + Ident("TNoSuchClass"));
    EXPECT_EQ(TNotebookObj::ReadRootFromFile(TNotebookDoc::StaticClass(), name), nullptr);
    DeleteFileW(name.c_str());
}
