// The notebook clipboard format through the real system clipboard: its
// registration, copy and paste round trips byte for byte, damaged blocks
// refused by the reader, addresses and texts pasted as pages, and cut.
#include "engine/TomekeepObjects.h"

#include "classlib/SysUtils.h"
#include "foundation/DataObject.h"
#include "foundation/Utility.h"
#include "support/ClipboardLock.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct FreeNotebookObj {
    void operator()(TNotebookObj* Obj) const { TNotebookObj::FreeObject(Obj); }
};
template <class T> using Owned = std::unique_ptr<T, FreeNotebookObj>;
struct ReleaseVObject {
    void operator()(TVObject* Obj) const { Obj->Release(); }
};
using OwnedData = std::unique_ptr<TDataObject, ReleaseVObject>;


// The object record as the notebook file holds it (no header).
Bytes Record(TNotebookObj* Obj)
{
    TMemoryStream s;
    {
        TWriter w(&s, 1024);
        Obj->WriteObject(&w);
        w.FlushBuffer();
    }
    return s.Bytes();
}

Bytes ClipboardBlock()
{
    OwnedData clip(TDataObject::CreateFromClipboard());
    std::unique_ptr<TMemoryStream> s(clip->GetDataStream(SNotebookClipboardFormat));
    return s ? s->Bytes() : Bytes{};
}

Owned<TNotebookObj> PasteClipboard()
{
    OwnedData clip(TDataObject::CreateFromClipboard());
    return Owned<TNotebookObj>(TNotebookObj::PasteFromDataObject(clip.get()));
}

// Puts blocks on the clipboard as another program would.
void OfferOnClipboard(const std::vector<std::pair<UINT, std::string>>& Blocks)
{
    auto* offer = new TDataOffer();
    for (const auto& b : Blocks)
        offer->Add(static_cast<CLIPFORMAT>(b.first), b.second.data(), b.second.size());
    SetClipboardOffer(offer);
    offer->Release();
}

std::string Text(const Bytes& B) { return std::string(B.begin(), B.end()); }

// A section with pages, frames two levels deep and every kind of field.
Owned<TSection> SampleSection()
{
    Owned<TSection> s(VNew<TSection>());
    s->SetName(L"Reading list");
    s->SetID(L"s1");
    s->SetUpdateType(cUTWeekly);
    TPage* a = s->AddPage();
    a->SetDocTitle(L"Front page");
    a->SetURLTitle(L"The Front Page");
    a->SetDocReference(L"https://example.org/front.htm");
    a->SetBookmark(L"#news");
    TNotebookObj* left = a->AddChild();
    static_cast<TSubPage*>(left)->SetFrame(L"left");
    static_cast<TSubPage*>(left)->SetDocReference(L"https://example.org/left.htm");
    TNotebookObj* inner = left->AddChild();
    static_cast<TSubPage*>(inner)->SetDocReference(L"https://example.org/inner.htm");
    inner->SetID(L"inner");
    TPage* b = s->AddPage();
    b->SetDocReference(L"https://example.org/" + std::wstring(300, L'x'));
    s->SetCurrentPageIndex(1);
    return s;
}

class NotebookClipboard : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        InitTomekeepObjects();
    }
    void TearDown() override
    {
        DoneTomekeepObjects();
        OleUninitialize();
    }
    ClipboardLock Lock;
    TraceSandbox Trace;
};

} // namespace

TEST_F(NotebookClipboard, FormatIsRegisteredAtInitialisation)
{
    ASSERT_NE(NotebookClipboardFormat, 0u);
    EXPECT_EQ(NotebookClipboardFormat, RegisterClipboardFormatW(L"VeltrixSystemsNotebook"));
    EXPECT_EQ(ClipboardFormatName(NotebookClipboardFormat), L"VeltrixSystemsNotebook");
}

TEST_F(NotebookClipboard, CopyAndPasteRoundTripByteForByte)
{
    Owned<TSection> s = SampleSection();
    const Bytes record = Record(s.get());
    s->CopyToClipboard();
    EXPECT_TRUE(s->IsModified()) << "copying is no save: the flags stay";
    EXPECT_EQ(ClipboardBlock(), record) << "the block is exactly the object record";

    Owned<TNotebookObj> pasted = PasteClipboard();
    ASSERT_NE(pasted, nullptr);
    ASSERT_TRUE(pasted->Is<TSection>());
    EXPECT_EQ(Record(pasted.get()), record);
    auto* p = static_cast<TSection*>(pasted.get());
    EXPECT_EQ(p->Name(), L"Reading list");
    ASSERT_EQ(p->PageCount(), 2);
    ASSERT_EQ(p->Page(0)->ChildCount(), 1);
    EXPECT_EQ(p->Page(0)->Child(0)->Child(0)->GetID(), L"inner");
    EXPECT_EQ(p->Page(0)->Child(0)->Child(0)->Parent(), p->Page(0)->Child(0));

    // A page alone, and the empty document: its 28 bytes without the header.
    TPage* page = s->Page(0);
    page->CopyToClipboard();
    Owned<TNotebookObj> pastedPage = PasteClipboard();
    ASSERT_TRUE(pastedPage && pastedPage->Is<TPage>());
    EXPECT_EQ(Record(pastedPage.get()), Record(page));

    Owned<TNotebookDoc> doc(VNew<TNotebookDoc>());
    doc->CopyToClipboard();
    const Bytes empty = {0x07, 0x04, 0x01, 0x01, 0x02, 0x02, 0x07, 0x0C, 0x54, 0x4E, 0x6F, 0x74, 0x65, 0x62,
                         0x6F, 0x6F, 0x6B, 0x44, 0x6F, 0x63, 0x02, 0x02, 0x02, 0x01, 0x06, 0x00, 0x01, 0x00};
    EXPECT_EQ(ClipboardBlock(), empty);
    Owned<TNotebookObj> pastedDoc = PasteClipboard();
    ASSERT_TRUE(pastedDoc && pastedDoc->Is<TNotebookDoc>());
    EXPECT_EQ(pastedDoc->ChildCount(), 0);
}

// A block from another program is outside input: cut short, claiming a huge
// length or naming a class that is not there, it is refused with the reader's
// error, and the clipboard keeps it.
TEST_F(NotebookClipboard, DamagedBlocksAreRefusedByTheReader)
{
    Owned<TSection> s = SampleSection();
    const std::string record = Text(Record(s.get()));
    // The first page's title with a long-string length far past the block.
    std::string huge = record;
    const std::string title = std::string("\x06\x0A") + "Front page";
    size_t at = huge.find(title);
    ASSERT_NE(at, std::string::npos);
    huge.replace(at, title.size(), std::string("\x0C\xF0\xFF\xFF\x7F", 5) + "Front page");
    std::string foreign = record;
    at = foreign.find("TSection");
    ASSERT_NE(at, std::string::npos);
    foreign.replace(at, 8, "TSectioN");
    struct {
        const char* Name;
        std::string Block;
        std::wstring Error;
    } cases[] = {
        {"cut in the first page", record.substr(0, record.size() / 3), L"Stream read error"},
        {"cut before the last byte", record.substr(0, record.size() - 1), L"Stream read error"},
        {"identifiers only", record.substr(0, 16), L"Stream read error"},
        {"huge length", huge, L"Stream read error"},
        {"unknown class", foreign, L"Invalid Notebook Document"},
    };
    const int live = TNotebookObj::LiveCount();
    for (const auto& c : cases) {
        OfferOnClipboard({{NotebookClipboardFormat, c.Block}});
        OwnedData clip(TDataObject::CreateFromClipboard());
        EXPECT_TRUE(TNotebookObj::CanPaste(clip.get()));
        std::wstring error = L"<read>";
        try {
            Owned<TNotebookObj> obj(TNotebookObj::PasteFromDataObject(clip.get()));
        } catch (const EReadError& E) {
            error = E.Message;
        }
        EXPECT_EQ(error, c.Error) << c.Name;
        EXPECT_EQ(TNotebookObj::LiveCount(), live) << c.Name << ": nothing half-read is left";
        EXPECT_EQ(Text(ClipboardBlock()), c.Block) << c.Name << ": the clipboard is unchanged";
    }
}

// Addresses and texts: the notebook format first, then the address format,
// then text from "ftp:" or "http:" on; each address a page of type 1.
TEST_F(NotebookClipboard, AddressesAndTextsBecomePages)
{
    const UINT urlFormat = RegisterClipboardFormatW(L"UniformResourceLocator");
    std::wstring existing = TestProgramFolder() + L"clipboard_existing.htm";
    {
        TFileStream f(existing, fmCreate);
    }
    struct {
        const char* Name;
        UINT Format;
        std::string Data; // written with its NUL
        bool CanPaste;
        std::wstring Address;
    } cases[] = {
        {"address format", urlFormat, "http://example.org/a.htm", true, L"http://example.org/a.htm"},
        {"words around an address", CF_TEXT, "see http://example.org/b.htm and more", true,
         L"http://example.org/b.htm and more"},
        {"https has no http:", CF_TEXT, "at https://example.org/c.htm", true, L"at https://example.org/c.htm"},
        {"ftp before http", CF_TEXT, "x http://a/ ftp://b/", true, L"ftp://b/"},
        {"plain text", CF_TEXT, "just some words", false, L"just some words"},
        {"an existing file", CF_TEXT, ToAnsi(existing), true, existing},
    };
    for (const auto& c : cases) {
        OfferOnClipboard({{c.Format, c.Data + '\0'}});
        OwnedData clip(TDataObject::CreateFromClipboard());
        EXPECT_EQ(TNotebookObj::CanPaste(clip.get()), c.CanPaste) << c.Name;
        Owned<TNotebookObj> obj(TNotebookObj::PasteFromDataObject(clip.get()));
        ASSERT_TRUE(obj && obj->Is<TPage>()) << c.Name;
        auto* page = static_cast<TPage*>(obj.get());
        EXPECT_EQ(page->FullURL(), c.Address) << c.Name;
        EXPECT_EQ(page->UpdateType(), cUTDefault) << c.Name;
        EXPECT_EQ(page->Subscription(), nullptr) << c.Name << ": no transition ran";
    }
    DeleteFileW(existing.c_str());

    // Both the notebook format and an address: the notebook format wins.
    Owned<TSection> s = SampleSection();
    OfferOnClipboard({{urlFormat, std::string("http://example.org/", 20)},
                      {NotebookClipboardFormat, Text(Record(s.get()))}});
    Owned<TNotebookObj> both = PasteClipboard();
    ASSERT_NE(both, nullptr);
    EXPECT_TRUE(both->Is<TSection>());

    // Nothing pasteable.
    OfferOnClipboard({{RegisterClipboardFormatW(L"TomekeepTestFormat"), "x"}});
    OwnedData clip(TDataObject::CreateFromClipboard());
    EXPECT_FALSE(TNotebookObj::CanPaste(clip.get()));
    EXPECT_EQ(TNotebookObj::PasteFromDataObject(clip.get()), nullptr);
}

// Cut writes the clipboard first; the object leaves its section only when
// that write succeeded.
TEST_F(NotebookClipboard, CutRemovesOnlyAfterTheClipboardTookIt)
{
    Owned<TSection> s = SampleSection();
    TPage* first = s->Page(0);
    const Bytes record = Record(first);
    const int live = TNotebookObj::LiveCount();

    // Another program holds the clipboard open: the cut fails and nothing goes.
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        bool open = OpenClipboard(nullptr);
        SetEvent(opened);
        if (open) {
            WaitForSingleObject(done, 10000);
            CloseClipboard();
        }
    });
    WaitForSingleObject(opened, 10000);
    EXPECT_THROW(TNotebookObj::CutToClipboard(first), EOleSysError);
    SetEvent(done);
    holder.join();
    CloseHandle(opened);
    CloseHandle(done);
    ASSERT_EQ(s->PageCount(), 2);
    EXPECT_EQ(s->Page(0), first);
    EXPECT_EQ(TNotebookObj::LiveCount(), live);

    TNotebookObj::CutToClipboard(first);
    EXPECT_EQ(s->PageCount(), 1);
    EXPECT_EQ(TNotebookObj::LiveCount(), live - 3) << "the page and its two frames were freed";
    EXPECT_EQ(ClipboardBlock(), record);

    // With a removal of the caller's.
    std::vector<TNotebookObj*> removed;
    TNotebookObj::CutToClipboard(s->Page(0), [&](TNotebookObj* Obj) { removed.push_back(Obj); });
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(s->PageCount(), 1) << "the caller removes";
    EXPECT_EQ(ClipboardBlock(), Record(s->Page(0)));
}
