// The notebook object tree: registration, ownership, child operations, modified
// flags, enumeration, copies, titles, paths, searches and the frame records.
#include "engine/TomekeepObjects.h"

#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"
#include "support/FakeSubscriptionMgr.h"
#include "support/TraceSandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using testing::HasSubstr;

namespace {

// Owned frees through FreeObject and never through a plain delete. unique_ptr doesn't call the
// deleter for a null pointer, so an empty Owned is fine.
struct FreeNotebookObj {
    void operator()(TNotebookObj* Obj) const { TNotebookObj::FreeObject(Obj); }
};
// Only for objects without a parent. A parent frees its own children, so a child has to be
// extracted before an Owned takes it, or it would be freed twice.
template <class T> using Owned = std::unique_ptr<T, FreeNotebookObj>;
// VNew hands over an object with count 1, and the Owned takes over that one reference.
template <class T> Owned<T> Make() { return Owned<T>(VNew<T>()); }

// PrintToString yields the quoted literal form, in which a backslash appears doubled. The result
// suits failure messages and substring checks, not comparison with the original text.
std::string Narrow(const std::wstring& S) { return testing::PrintToString(S); }

// The placeholder text makes a call that raises nothing fail the comparison with an expected
// message. Only Exception and its descendants are caught; anything else goes on to the test
// framework.
template <class F> std::wstring RaisedMessage(F&& Call)
{
    try {
        Call();
    } catch (const Exception& E) {
        return E.Message;
    }
    return L"<nothing raised>";
}

// The children of O by their identifiers, in order.
std::wstring Order(TNotebookObj* O)
{
    // The identifiers are joined without a separator, so a result can only be read back if each is
    // a single letter. A child without an identifier adds nothing and can't be seen here; check
    // ChildCount where that matters.
    std::wstring s;
    for (int k = 0; k < O->ChildCount(); ++k)
        s += O->Child(k)->GetID();
    return s;
}

// A section with pages whose identifiers are the letters of Ids.
Owned<TSection> SectionOf(const std::wstring& Ids)
{
    Owned<TSection> s = Make<TSection>();
    for (wchar_t c : Ids)
        s->AddPage()->SetID(std::wstring(1, c));
    // Adding pages marks the section. Clearing the flag last lets a test take a set Modified() as
    // the effect of its own calls.
    s->ClearModified();
    return s;
}

// Objects held by locals of a test body are freed before TearDown runs, so they go while the
// classes are still set up. Trace is a member and therefore outlives TearDown as well.
class NotebookObjects : public testing::Test {
protected:
    void SetUp() override { InitTomekeepObjects(); }
    void TearDown() override { DoneTomekeepObjects(); }
    TraceSandbox Trace;
};

} // namespace

// ---- Registration -----------------------------------------------------------------------------------

TEST_F(NotebookObjects, ClassesAreRegisteredWithTheirRevisions)
{
    // In each row the last character of the revision string is the class's own revision plus one,
    // put behind the string of its parent class. TPageObj with revision 1 adds \x02 to the base's
    // string, while TFrameRec with revision 0 adds \x01.
    struct Case {
        TClass C;
        uint8_t Revision;
        std::wstring RevisionString;
    } cases[] = {
        {TNotebookObj::StaticClass(), 1, L"\x01\x01\x02"},
        {TNotebookDoc::StaticClass(), 1, L"\x01\x01\x02\x02"},
        {TSection::StaticClass(), 1, L"\x01\x01\x02\x02"},
        {TPageObj::StaticClass(), 1, L"\x01\x01\x02\x02"},
        {TSubPage::StaticClass(), 1, L"\x01\x01\x02\x02\x02"},
        {TPage::StaticClass(), 1, L"\x01\x01\x02\x02\x02\x02"},
        {TFrameRec::StaticClass(), 0, L"\x01\x01\x02\x02\x01"},
    };
    for (const Case& c : cases) {
        TVClass* rec = FindVClass(c.C);
        // Has to be an ASSERT, because the next lines read through rec.
        ASSERT_NE(rec, nullptr) << Narrow(c.C->Name);
        EXPECT_EQ(rec->Revision, c.Revision) << Narrow(c.C->Name);
        EXPECT_EQ(rec->GetRevisionString(), c.RevisionString) << Narrow(c.C->Name);
    }
    EXPECT_EQ(DefaultPageClass, TPage::StaticClass()) << "set by the page class's hook A";

    // Made by name: constructed once, count 1, a modified new object.
    TObject* made = VClassCreate(L"TPage");
    ASSERT_NE(made, nullptr);
    // The Owned takes over the one reference that the creation by name returned, so nothing else
    // may release it.
    Owned<TPage> page(static_cast<TPage*>(made));
    EXPECT_EQ(page->RefCount(), 1);
    EXPECT_TRUE(page->Modified());
    EXPECT_EQ(page->ScaleFactor(), 2);
    EXPECT_EQ(page->UpdateType(), cUTNone);
    // The two failures differ: a registered class that is no notebook object raises, while a name
    // that matches no class gives nullptr. A caller has to deal with both.
    EXPECT_THROW(TNotebookObj::CreateByClassName(L"TVObject"), EInvalidCast);
    EXPECT_EQ(TNotebookObj::CreateByClassName(L"tpage"), nullptr) << "names are compared exactly";
}

TEST_F(NotebookObjects, InterfacesCountOnTheObjectsOwnField)
{
    Owned<TSection> s = SectionOf(L"abc");
    EXPECT_EQ(s->RefCount(), 1);
    IVClass* cls = nullptr;
    ASSERT_TRUE(s->GetInterface(IID_IVClass, reinterpret_cast<void**>(&cls)));
    EXPECT_EQ(cls->ClassOf(), FindVClass(TSection::StaticClass()));
    EXPECT_EQ(cls->ClassRevision(), 1);
    // Gives back the reference that GetInterface took. Each successful GetInterface in this test
    // is paired with a Release, otherwise the count checks would not return to 1.
    cls->Release();
    IVDump* dump = nullptr;
    ASSERT_TRUE(s->GetInterface(IID_IVDump, reinterpret_cast<void**>(&dump)));
    EXPECT_EQ(dump->AddRef(), 1u);
    // A result of 0 doesn't mean the object is gone: dump is still used on the next line and the
    // object's own count is 1 after that. These results can't be used as the object's count.
    EXPECT_EQ(dump->Release(), 0u);
    dump->Release();
    EXPECT_EQ(s->RefCount(), 1);

    // IVEnum2: cursors clamp to count and -1; the item type is that of TNotebookObj.
    IVEnum2* e = nullptr;
    ASSERT_TRUE(s->GetInterface(IID_IVEnum2, reinterpret_cast<void**>(&e)));
    // With three children the cursor runs from -1, before the first, to 3, behind the last. From
    // 1, a step of 5 would give 6 and stops at 3; a step of -5 would give -4 and stops at -1.
    TVCursor c = 1;
    e->Advance(c, 5);
    EXPECT_EQ(c, 3);
    // Advance changes the cursor in place, so it is set back before the opposite direction is
    // tried.
    c = 1;
    e->Advance(c, -5);
    EXPECT_EQ(c, -1);
    // The position behind the last item is a valid cursor but has no item: Get answers nullptr
    // there and doesn't raise.
    EXPECT_EQ(e->Get(3), nullptr);
    EXPECT_EQ(e->Get(2), s->Child(2));
    EXPECT_EQ(e->ItemType(0), &TypeInfoNotebookObj);
    e->Release();
    Owned<TPage> none = Make<TPage>();
    ASSERT_TRUE(none->GetInterface(IID_IVEnum2, reinterpret_cast<void**>(&e)));
    e->GetStart(c);
    EXPECT_EQ(c, -1);
    e->Release();

    // The standard loop through Children.
    TEnumeration* en = s->Children();
    std::wstring seen;
    // The loop has no step of its own. Current(1) hands out the item and moves on by one, so
    // calling it twice in one round would skip a child.
    while (en->IsValid())
        seen += static_cast<TNotebookObj*>(en->Current(1))->GetID();
    // Released before the count is checked, so that a reference left behind by the enumeration
    // would show in RefCount.
    en->Release();
    EXPECT_EQ(seen, L"abc");
    EXPECT_EQ(s->RefCount(), 1);

    // The own index cursor and the typed walk.
    s->ResetChildren();
    seen.clear();
    while (TPage* p = s->NextPage())
        seen += p->GetID();
    EXPECT_EQ(seen, L"abc");
    s->ResetChildren();
    // The typed walk doesn't skip children of another class: asking a section full of pages for a
    // section raises.
    EXPECT_THROW(s->NextSection(), EInvalidCast);
}

// ---- Ownership and child operations ---------------------------------------------------------------

TEST_F(NotebookObjects, ParentsOwnTheirChildren)
{
    // LiveCount covers all notebook objects, not just those of one tree, so the test compares with
    // the value found at its start.
    const int before = TNotebookObj::LiveCount();
    {
        // The inner block ends the lives of doc and taken before the final count is compared.
        Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
        TSection* s = doc->AddSection();
        TPage* p = s->AddPage();
        // The parent chooses the class of a new child: a document makes sections, a section makes
        // pages and a page makes sub-pages, as the checks below show.
        TNotebookObj* f = p->AddChild();
        EXPECT_EQ(s->Parent(), doc.get());
        EXPECT_EQ(p->Parent(), s);
        EXPECT_EQ(f->Parent(), p);
        EXPECT_TRUE(f->Is<TSubPage>());
        EXPECT_TRUE(doc->IsAncestorOf(f));
        // An object counts as its own ancestor. Code that refuses an ancestor through this call
        // thereby refuses the object itself as well.
        EXPECT_TRUE(f->IsAncestorOf(f));
        EXPECT_FALSE(f->IsAncestorOf(doc.get()));
        EXPECT_FALSE(doc->IsAncestorOf(nullptr));
        // The four are the document, the section, the page and its frame.
        EXPECT_EQ(TNotebookObj::LiveCount(), before + 4);

        // Extracting hands the child over without freeing it and drops its link.
        EXPECT_EQ(doc->ExtractChild(s), 0);
        EXPECT_EQ(s->Parent(), nullptr);
        EXPECT_EQ(doc->ExtractChild(s), -1);
        // After the extraction no parent frees the section any more, so it needs a new owner at
        // once.
        Owned<TSection> taken(s);
        EXPECT_EQ(TNotebookObj::LiveCount(), before + 4);

        // Removing frees the whole subtree: the page goes with its frame, which takes the count
        // from 4 to 2, the document and the section.
        taken->RemoveChild(p);
        EXPECT_EQ(taken->PageCount(), 0);
        EXPECT_EQ(TNotebookObj::LiveCount(), before + 2);
        taken->AddPage();
        taken->AddPage();
        taken->DeleteChildren();
        EXPECT_EQ(TNotebookObj::LiveCount(), before + 2);
    }
    EXPECT_EQ(TNotebookObj::LiveCount(), before);
}

// Starting from "ac", b goes behind a, "0" goes to the front and "z" to the end, which gives
// "0abcz". A null predecessor appends here, whereas in MoveChildAfter it means the front.
TEST_F(NotebookObjects, InsertAndIncludeRespectTheChildClass)
{
    Owned<TSection> s = SectionOf(L"ac");
    TPage* b = s->InsertPageAfter(s->Page(0));
    b->SetID(L"b");
    s->InsertFirstChild()->SetID(L"0");
    s->InsertChildAfter(nullptr)->SetID(L"z"); // appends
    EXPECT_EQ(Order(s.get()), L"0abcz");
    EXPECT_TRUE(s->Modified());
    // An index beyond the list raises, and the order check that follows shows that no
    // half-inserted page stays behind.
    EXPECT_THROW(s->InsertChild(99), EListError);
    EXPECT_EQ(Order(s.get()), L"0abcz");

    // The base and the page object have an abstract child class.
    Owned<TPageObj> abstractParent = Make<TPageObj>();
    const int before = TNotebookObj::LiveCount();
    // The refused call must not leave an object behind, which is why the live count is compared on
    // both sides of it.
    EXPECT_THROW(abstractParent->AddChild(), EAbstractError);
    EXPECT_EQ(TNotebookObj::LiveCount(), before);
}

TEST_F(NotebookObjects, ImproperClassesAreReportedAndLeftAlone)
{
    // A section accepts pages, so another section is the improper child here.
    Owned<TSection> s = SectionOf(L"ab");
    TNotebookObj* stranger = VNew<TSection>();
    EXPECT_FALSE(s->Include(stranger));
    EXPECT_EQ(Order(s.get()), L"ab");
    EXPECT_FALSE(s->Modified());
    // A refused object stays with the caller. It has no parent and must be freed by hand, as the
    // end of this test does.
    EXPECT_EQ(stranger->Parent(), nullptr);
    ASSERT_EQ(Trace.Boxes().size(), 1u) << "one report";
    EXPECT_EQ(Trace.Boxes()[0].Caption, L"Unexpected behavior");
    EXPECT_THAT(Narrow(Trace.Boxes()[0].Text), HasSubstr("Attempt to include improper child class"));

    // Merge of a document into a section: the classes are unrelated.
    Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
    // Boxes collects reports until it is cleared, so without this the size check below would also
    // count the report from Include.
    Trace.ClearBoxes();
    // A refused merge must not consume its source: doc is still held by its Owned, which frees it
    // at the end of the test.
    s->Merge(doc.get());
    EXPECT_EQ(Order(s.get()), L"ab");
    ASSERT_EQ(Trace.Boxes().size(), 1u);
    EXPECT_THAT(Narrow(Trace.Boxes()[0].Text), HasSubstr("Attempt to merge improper child class"));
    TNotebookObj::FreeObject(stranger);
}

// The table of MoveChildAfter over the children a b c d.
TEST_F(NotebookObjects, MoveChildAfter)
{
    // The child is taken out and put directly behind After: a behind c turns abcd into bcd and
    // then bcad. Null, or an object that is not a child, means the front, so c behind '?' gives
    // cabd. If the child is in its place already, as c behind b, nothing moves and the flag stays
    // clear.
    struct Case {
        wchar_t Child;
        wchar_t After; // 0: nil, '?': an object that is not a child
        const wchar_t* Result;
        bool Moves;
    } cases[] = {
        {L'c', L'c', L"abcd", false}, {L'c', L'b', L"abcd", false}, {L'a', L'c', L"bcad", true},
        {L'd', L'a', L"adbc", true},  {L'b', 0, L"bacd", true},     {L'a', 0, L"abcd", false},
        {L'c', L'?', L"cabd", true},  {L'a', L'd', L"bcda", true},
    };
    Owned<TPage> outsider = Make<TPage>();
    for (const Case& c : cases) {
        // Each case gets a new section, since both the order and the modified flag have to start
        // fresh.
        Owned<TSection> s = SectionOf(L"abcd");
        auto find = [&s](wchar_t Id) { return s->FindChildByID(std::wstring(1, Id)); };
        TNotebookObj* after = c.After == 0 ? nullptr : c.After == L'?' ? outsider.get() : find(c.After);
        s->MoveChildAfter(find(c.Child), after);
        EXPECT_EQ(Order(s.get()), c.Result) << char(c.Child) << " after " << char(c.After ? c.After : '0');
        EXPECT_EQ(s->Modified(), c.Moves) << char(c.Child) << " after " << char(c.After ? c.After : '0');
    }
    Owned<TSection> s = SectionOf(L"ab");
    // This differs from MoveChildAfter, which leaves the flag clear when a is moved to the front
    // where it already is.
    s->MoveChildFirst(s->Child(0));
    EXPECT_TRUE(s->Modified()) << "also when the child was first already";
    s->MoveChildLast(s->Child(0));
    EXPECT_EQ(Order(s.get()), L"ba");
    // The moved object must be a child, or the call raises. Only the After argument may be a
    // foreign object, as the '?' case above shows.
    EXPECT_THROW(s->MoveChildFirst(outsider.get()), EListError);
    EXPECT_THROW(s->MoveChildAfter(outsider.get(), s->Child(0)), EListError);
}

TEST_F(NotebookObjects, MergeAndMergeAfterConsumeTheirSource)
{
    const int before = TNotebookObj::LiveCount();
    {
        Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
        TSection* target = doc->AddSection();
        for (const wchar_t* id : {L"a", L"b"})
            target->AddPage()->SetID(id);
        TSection* source = doc->AddSection();
        for (const wchar_t* id : {L"x", L"y"})
            source->AddPage()->SetID(id);

        // source is the document's second section and must not be used after this call. The
        // document's child count falls from 2 to 1, and the moved pages name target as their
        // parent.
        target->Merge(source); // appended, the source removed from the document and freed
        EXPECT_EQ(Order(target), L"abxy");
        EXPECT_EQ(doc->ChildCount(), 1);
        EXPECT_EQ(target->Child(2)->Parent(), target);

        // An empty source of the same class goes and changes nothing.
        target->ClearModified();
        // No Owned is needed for the new section, because Merge takes it over and frees it even
        // when it has no pages.
        target->Merge(VNew<TSection>());
        EXPECT_EQ(Order(target), L"abxy");
        EXPECT_FALSE(target->Modified());

        // MergeAfter: copies of the source's pages right behind page b, in order.
        TSection* loose = VNew<TSection>();
        for (const wchar_t* id : {L"1", L"2", L"3"})
            loose->AddPage()->SetID(id);
        // MergeAfter is called on the sibling, not on the parent: the pages go into the list that
        // holds b. loose is consumed and must not be used again.
        target->FindChildByID(L"b")->MergeAfter(loose);
        EXPECT_EQ(Order(target), L"ab123xy");

        // IncludeAfter copies, frees the original and hands back the copy.
        TNotebookObj* page = VNew<TPage>();
        page->SetID(L"q");
        // IncludeAfter writes the address of the copy into the variable it is given. The extra
        // variable keeps the old address in page for the comparison; that object has been freed by
        // then and may not be read.
        TNotebookObj* held = page;
        EXPECT_TRUE(target->Child(0)->IncludeAfter(held));
        EXPECT_NE(held, page);
        EXPECT_EQ(held->Parent(), target);
        EXPECT_EQ(Order(target), L"aqb123xy");
        // Two for the document and target, eight for the pages a q b 1 2 3 x y. The emptied
        // sections and the original of q are gone.
        EXPECT_EQ(TNotebookObj::LiveCount(), before + 2 + 8);
    }
    EXPECT_EQ(TNotebookObj::LiveCount(), before);
}

// The shape of a tree: each object's identifier, its children in brackets.
std::wstring Shape(const TNotebookObj* O)
{
    std::wstring s = O->GetID();
    // A leaf stands without brackets, so g is written as "g". The nesting is visible, and an
    // object that changed its level would be noticed even if the order of the letters stayed the
    // same.
    if (O->ChildCount() > 0) {
        s += L"(";
        for (int k = 0; k < O->ChildCount(); ++k)
            s += (k ? L" " : L"") + Shape(O->Child(k));
        s += L")";
    }
    return s;
}

// An object that is the target itself, one of its ancestors or one of its
// descendants is refused by every operation that moves, merges or copies into
// the target, before anything moves or is freed.
TEST_F(NotebookObjects, OwnLineIsRefusedBeforeAnythingMoves)
{
    // doc(s(a(f(g)) b)); the letters are the identifiers.
    struct Tree {
        // Doc owns the whole tree. The plain pointers beside it are valid only as long as this
        // Tree exists.
        Owned<TNotebookDoc> Doc = Make<TNotebookDoc>();
        TSection* S;
        TNotebookObj *A, *B, *F, *G;
        Tree()
        {
            Doc->SetID(L"doc");
            S = Doc->AddSection();
            S->SetID(L"s");
            A = S->AddPage();
            A->SetID(L"a");
            B = S->AddPage();
            B->SetID(L"b");
            F = A->AddChild();
            F->SetID(L"f");
            G = F->AddChild();
            G->SetID(L"g");
            // Comes last, since building the tree sets modified flags, and the cases check that a
            // refusal sets none.
            Doc->ClearModified();
        }
    };
    enum Op { Include, IncludeAfter, Merge, MergeAfter, Assign };
    // Target is the object whose method is called, Object is its argument. For "include an
    // ancestor" that is F->Include(A): a would have to lie inside f, which itself lies inside a,
    // and the tree would close into a ring. They are functions because every case builds its own
    // tree.
    struct Case {
        const char* Name;
        Op Operation;
        // target and object, chosen in the tree
        std::function<TNotebookObj*(Tree&)> Target, Object;
    } cases[] = {
        {"include itself", Include, [](Tree& t) { return t.A; }, [](Tree& t) { return t.A; }},
        {"include an ancestor", Include, [](Tree& t) { return t.F; }, [](Tree& t) { return t.A; }},
        {"include a descendant", Include, [](Tree& t) { return t.A; }, [](Tree& t) { return t.G; }},
        {"include after itself", IncludeAfter, [](Tree& t) { return t.A; }, [](Tree& t) { return t.A; }},
        {"include an ancestor after", IncludeAfter, [](Tree& t) { return t.G; }, [](Tree& t) { return t.A; }},
        {"include a descendant after", IncludeAfter, [](Tree& t) { return t.A; }, [](Tree& t) { return t.F; }},
        {"merge itself", Merge, [](Tree& t) { return t.S; }, [](Tree& t) { return t.S; }},
        {"merge an ancestor", Merge, [](Tree& t) { return t.F; }, [](Tree& t) { return t.A; }},
        {"merge a descendant", Merge, [](Tree& t) { return t.A; }, [](Tree& t) { return t.F; }},
        {"merge itself after", MergeAfter, [](Tree& t) { return t.F; }, [](Tree& t) { return t.F; }},
        {"merge the parent after", MergeAfter, [](Tree& t) { return t.A; }, [](Tree& t) { return t.S; }},
        {"merge a descendant after", MergeAfter, [](Tree& t) { return t.F; }, [](Tree& t) { return t.G; }},
        {"assign from a descendant", Assign, [](Tree& t) { return t.S; }, [](Tree& t) { return t.A; }},
        {"assign from an ancestor", Assign, [](Tree& t) { return t.F; }, [](Tree& t) { return t.A; }},
        {"assign a section from its page", Assign, [](Tree& t) { return t.S; }, [](Tree& t) { return t.B; }},
    };
    for (const Case& c : cases) {
        Tree t;
        Trace.ClearBoxes();
        const std::wstring before = Shape(t.Doc.get());
        // Taken after the tree is built, so it includes the six objects of doc, s, a, b, f and g.
        const int live = TNotebookObj::LiveCount();
        TNotebookObj* target = c.Target(t);
        TNotebookObj* obj = c.Object(t);
        // The including calls may replace the pointer they are given. obj keeps the original, so
        // that the check below can show that a refusal leaves the variable alone.
        TNotebookObj* held = obj;
        std::wstring raised;
        switch (c.Operation) {
        case Include:
            EXPECT_FALSE(target->Include(held)) << c.Name;
            break;
        case IncludeAfter:
            EXPECT_FALSE(target->IncludeAfter(held)) << c.Name;
            break;
        case Merge:
            // Merge and MergeAfter return nothing here, so their refusal can only be seen in the
            // report, the unchanged shape and the live count.
            target->Merge(obj);
            break;
        case MergeAfter:
            target->MergeAfter(obj);
            break;
        case Assign:
            // Assign refuses by raising an exception and shows no box; the checks at the end of
            // the loop are split for that reason.
            raised = RaisedMessage([&] { target->Assign(obj); });
            break;
        }
        EXPECT_EQ(held, obj) << c.Name;
        EXPECT_EQ(Shape(t.Doc.get()), before) << c.Name;
        EXPECT_EQ(TNotebookObj::LiveCount(), live) << c.Name << ": nothing made or freed";
        // IsModified on the document also sees flags set further down, so one check covers the
        // whole tree.
        EXPECT_FALSE(t.Doc->IsModified()) << c.Name;
        if (c.Operation == Assign) {
            EXPECT_EQ(raised, L"Attempt to assign from an ancestor or a descendant") << c.Name;
            EXPECT_TRUE(Trace.Boxes().empty()) << c.Name;
        } else {
            ASSERT_EQ(Trace.Boxes().size(), 1u) << c.Name;
            EXPECT_EQ(Trace.Boxes()[0].Caption, L"Unexpected behavior");
            EXPECT_THAT(Narrow(Trace.Boxes()[0].Text), HasSubstr("into itself, its ancestor or its descendant"))
                << c.Name;
        }
    }
    // Assign from itself changes nothing and says nothing.
    Tree t;
    // The Tree built here is separate from those of the loop, but Trace is shared and still holds
    // the report of an earlier case.
    Trace.ClearBoxes();
    // Assigning an object to itself is not treated as a refusal, though it is in its own line: it
    // returns quietly, without exception or box.
    t.S->Assign(t.S);
    EXPECT_EQ(Shape(t.Doc.get()), L"doc(s(a(f(g)) b))");
    EXPECT_TRUE(Trace.Boxes().empty());
}

// An object always lives in one list: Include takes it out of its former
// parent's, IncludeAfter frees the original only once it has left its list.
TEST_F(NotebookObjects, IncludeMovesOutOfTheFormerParent)
{
    const int live = TNotebookObj::LiveCount();
    {
        Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
        TSection* s = doc->AddSection();
        TSection* t = doc->AddSection();
        for (const wchar_t* id : {L"a", L"b"})
            s->AddPage()->SetID(id);
        for (const wchar_t* id : {L"x", L"y", L"z"})
            t->AddPage()->SetID(id);
        doc->ClearModified();

        TNotebookObj* y = t->FindChildByID(L"y");
        // Include moves the object itself, so y stays valid and can be asked for its new parent.
        // IncludeAfter below puts a copy in place and frees the original, so x may not be read
        // afterwards.
        EXPECT_TRUE(s->Include(y));
        EXPECT_EQ(Order(s), L"aby");
        EXPECT_EQ(Order(t), L"xz") << "no longer in the former parent's list";
        EXPECT_EQ(y->Parent(), s);
        // The move marks the section that lost the page, not only the one that received it.
        EXPECT_TRUE(t->Modified()) << "the former parent's list changed";

        TNotebookObj* x = t->FindChildByID(L"x");
        TNotebookObj* held = x;
        EXPECT_TRUE(s->Child(0)->IncludeAfter(held));
        EXPECT_NE(held, x);
        EXPECT_EQ(Order(s), L"axby");
        EXPECT_EQ(Order(t), L"z") << "the original left its list before it was freed";
        // A sibling moved after another sibling of the same section.
        TNotebookObj* b = s->FindChildByID(L"b");
        held = b;
        // From axby, b goes behind a, which gives abxy. The original leaves the list as the copy
        // enters it, so the number of pages stays four.
        EXPECT_TRUE(s->Child(0)->IncludeAfter(held));
        EXPECT_EQ(Order(s), L"abxy");
        // Three for the document and its two sections, five for the pages a, b, x and y in s and z
        // in t.
        EXPECT_EQ(TNotebookObj::LiveCount(), live + 3 + 5);
        for (int k = 0; k < s->ChildCount(); ++k)
            EXPECT_EQ(s->Child(k)->Parent(), s);
    }
    EXPECT_EQ(TNotebookObj::LiveCount(), live);
}

// Children that the target does not accept stay with the source and go with
// it; IncludeAfter on an object without a parent is refused and frees nothing.
TEST_F(NotebookObjects, RefusedChildrenAndIncludeAfterWithoutParent)
{
    const int live = TNotebookObj::LiveCount();
    // Merge and MergeAfter have to treat a refused child alike, so the same scene is built for
    // both.
    for (bool after : {false, true}) {
        Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
        TSection* target = doc->AddSection();
        target->AddPage()->SetID(L"a");
        // A source whose second child is of a class no section takes (put there
        // through the enumeration interface, as nothing else would).
        TSection* source = VNew<TSection>();
        for (const wchar_t* id : {L"x", L"y", L"z"})
            source->AddPage()->SetID(id);
        // Remembered because PutItem only exchanges the entry in the list: the page y it displaces
        // is freed by hand below, or the final live count would be one too high.
        TNotebookObj* replaced = source->Child(1);
        TNotebookObj* stranger = VNew<TSection>();
        stranger->SetID(L"S");
        IVIndexEnum* index = nullptr;
        ASSERT_TRUE(source->GetInterface(IID_IVIndexEnum, reinterpret_cast<void**>(&index)));
        index->PutItem(1, stranger);
        index->Release();
        TNotebookObj::FreeObject(replaced);
        // Clears the reports before the call under test, so that the single box expected below can
        // only come from it.
        Trace.ClearBoxes();

        if (after)
            target->Child(0)->MergeAfter(source);
        else
            target->Merge(source);
        // The source holds x, S, z when it is merged. The section S is refused, but the loop goes
        // on to z, which gives axz behind the existing a.
        EXPECT_EQ(Order(target), L"axz") << (after ? "MergeAfter" : "Merge");
        ASSERT_EQ(Trace.Boxes().size(), 1u) << "the refused child is reported";
        EXPECT_THAT(Narrow(Trace.Boxes()[0].Text), HasSubstr("Attempt to include improper child class"));
        // Frees the document and its pages now, so that an object still counted afterwards would
        // be a leak from the source.
        doc.reset();
        EXPECT_EQ(TNotebookObj::LiveCount(), live) << "the refused child went with its source";
    }

    Owned<TPage> loose = Make<TPage>();
    TNotebookObj* page = VNew<TPage>();
    TNotebookObj* held = page;
    Trace.ClearBoxes();
    // Without a parent there is no list in which the page could stand behind loose. The call
    // answers false, and page still belongs to the test, which frees it at the end.
    EXPECT_FALSE(loose->IncludeAfter(held));
    EXPECT_EQ(held, page);
    EXPECT_EQ(page->Parent(), nullptr);
    EXPECT_EQ(Trace.Boxes().size(), 1u);
    EXPECT_EQ(TNotebookObj::LiveCount(), live + 2);
    TNotebookObj::FreeObject(page);
}

TEST_F(NotebookObjects, AssignCopiesTheSubtree)
{
    // A live daily page subscribes: the subscription manager is a stand-in here.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // Declared after the successful initialisation, so that CoUninitialize balances only that. It
    // is also declared before the fake and the documents: locals are destroyed in reverse order,
    // so those go while COM is still available.
    struct ComScope {
        ~ComScope() { CoUninitialize(); }
    } com;
    FakeSubscriptionMgr fake;
    ASSERT_TRUE(fake.Register());
    Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
    TSection* s = doc->AddSection();
    s->SetName(L"news");
    s->SetID(L"s");
    s->SetUpdateType(cUTWeekly);
    TPage* p = s->AddPage();
    p->SetURL(L"http://host/a.htm#Part");
    p->SetDocTitle(L"A");
    p->SetUpdateType(cUTDaily);
    // Gives the source a captured address, against which the copy's IsCaptured is checked below.
    p->SetCapturedURL(L"http://host/a.htm");
    static_cast<TSubPage*>(p->AddChild())->SetFrame(L"top");
    s->AddPage()->SetDocReference(L"b.htm");
    s->SetCurrentPageIndex(1);
    doc->ClearModified();

    Owned<TSection> copy = Make<TSection>();
    // This page has to disappear: the page count after the copy is the source's 2, not 3.
    copy->AddPage(); // freed by the copy
    copy->Assign(s);
    EXPECT_EQ(copy->Name(), L"news");
    EXPECT_EQ(copy->GetID(), L"s");
    EXPECT_EQ(copy->UpdateType(), cUTWeekly);
    EXPECT_EQ(copy->CurrentPageIndex(), 1);
    ASSERT_EQ(copy->PageCount(), 2);
    TPage* cp = copy->Page(0);
    EXPECT_EQ(cp->FullURL(), L"http://host/a.htm#part");
    EXPECT_EQ(cp->DocTitle(), L"A");
    EXPECT_EQ(cp->UpdateType(), cUTDaily);
    EXPECT_FALSE(cp->IsCaptured()) << "a copy is never captured";
    ASSERT_EQ(cp->ChildCount(), 1);
    EXPECT_EQ(static_cast<TPageObj*>(cp->Child(0))->Frame(), L"top");
    EXPECT_TRUE(copy->Modified()) << "children were added";
    // The source page has neither title, so its GetTitle falls back to the reference "b.htm". The
    // copy stores that text as its own DocTitle, so this field isn't copied one to one.
    EXPECT_EQ(copy->Page(1)->DocTitle(), L"b.htm") << "the source's effective title";

    // Not a notebook object: the conversion error, nothing changed.
    TStringList strings;
    // The message names the source class first and the target class second. The conversion is
    // refused before anything is copied, so both pages are still there after this and the null
    // case.
    EXPECT_EQ(RaisedMessage([&] { copy->Assign(&strings); }), L"Cannot assign a TStringList to a TSection");
    EXPECT_EQ(RaisedMessage([&] { copy->Assign(nullptr); }), L"Cannot assign a nil to a TSection");
    EXPECT_EQ(copy->PageCount(), 2);
    // A notebook object that is not a section: the base part copied, then the error.
    EXPECT_EQ(RaisedMessage([&] { copy->Assign(p); }), L"Cannot assign a TPage to a TSection");
    ASSERT_EQ(copy->PageCount(), 1) << "the base part (the page's frame, made a page) was copied";

    // A page from something that is not a page gets the page defaults.
    Owned<TPage> q = Make<TPage>();
    q->SetDocTitle(L"old");
    // No error is raised here, unlike for a section assigned from a page: the title "old" is
    // replaced by the empty default.
    q->Assign(s);
    EXPECT_EQ(q->DocTitle(), L"");
    EXPECT_EQ(q->ScaleFactor(), 2);
    EXPECT_EQ(q->DocReference(), L"");
}

// ---- Modified flags -------------------------------------------------------------------------------

TEST_F(NotebookObjects, SettersMarkOnlyRealChanges)
{
    Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
    TSection* s = doc->AddSection();
    TPage* p = s->AddPage();
    p->SetURL(L"http://host/page.htm#Here");
    p->SetFrame(L"main");
    p->SetDocTitle(L"Title");
    p->SetURLTitle(L"URL title");
    s->SetName(L"Name");
    struct Case {
        const char* What;
        std::function<void()> Change;
        TNotebookObj* Marked;
        bool Expect;
    };
    // The cases run in this order on the same objects, and each starts from the values the one
    // before left. SetName, SetDocReference and SetDocTitle compare exactly, while SetFrame and
    // SetURL ignore case: "MAIN" for "main" changes nothing, but "name" for "Name" does.
    const std::vector<Case> cases = {
        {"same name", [&] { s->SetName(L"Name"); }, s, false},
        {"name in other case", [&] { s->SetName(L"name"); }, s, true},
        {"same reference", [&] { p->SetDocReference(L"http://host/page.htm"); }, p, false},
        {"reference in other case", [&] { p->SetDocReference(L"http://HOST/page.htm"); }, p, true},
        {"frame in other case", [&] { p->SetFrame(L"MAIN"); }, p, false},
        {"other frame", [&] { p->SetFrame(L"side"); }, p, true},
        {"same URL in other case", [&] { p->SetURL(L"HTTP://host/page.htm#here"); }, p, false},
        {"other URL", [&] { p->SetURL(L"http://host/other.htm"); }, p, true},
        {"same title", [&] { p->SetDocTitle(L"Title"); }, p, false},
        {"other title", [&] { p->SetDocTitle(L"title"); }, p, true},
        {"same URL title", [&] { p->SetURLTitle(L"URL title"); }, p, false},
        {"same page scale", [&] { p->SetScaleFactor(2); }, p, false},
        {"other page scale", [&] { p->SetScaleFactor(3); }, p, true},
        {"same page type", [&] { p->SetUpdateType(cUTNone); }, p, false},
        {"other page type", [&] { p->SetUpdateType(cUTFresh); }, p, true},
        {"same document scale", [&] { doc->SetScaleFactor(2); }, doc.get(), false},
        {"other document scale", [&] { doc->SetScaleFactor(0); }, doc.get(), true},
        {"identifier", [&] { p->SetID(L"new id"); }, p, false},
        {"current page index", [&] { s->SetCurrentPageIndex(5); }, s, false},
        {"URL title used", [&] { p->SetDocTitle(L""); p->ClearModified(); p->UseURLTitle(); }, p, false},
        {"page navigation", [&] { s->NextPageIndex(); s->PrevPage(); s->FirstPageIndex(); }, s, false},
    };
    for (const Case& c : cases) {
        // Clears the flags of the whole tree, so that only the change of this case can set one.
        doc->ClearModified();
        c.Change();
        EXPECT_EQ(c.Marked->Modified(), c.Expect) << c.What;
        // Modified() is the object's own flag, IsModified() also covers what lies below it. The
        // document itself isn't changed in most cases and yet has to report the change.
        EXPECT_EQ(doc->IsModified(), c.Expect) << c.What << ": the document sees a change below it";
    }
    // UseURLTitle sets no flag, so its case in the table doesn't prove that it did anything. This
    // shows that it filled the emptied DocTitle.
    EXPECT_EQ(p->DocTitle(), L"URL title");
}

// ---- Titles, addresses and paths ------------------------------------------------------------------

TEST_F(NotebookObjects, TitlesAndTheirStamp)
{
    // DocTitle wins, then URLTitle, then the reference. When URLTitle merely repeats the
    // reference, an active type of cUTStatic shows the captured address instead. The fourth and
    // fifth rows differ only in that type, and the last row shows that a real URLTitle goes before
    // the captured address.
    struct Case {
        const wchar_t *DocTitle, *URLTitle, *Reference, *Captured;
        uint8_t Active;
        const wchar_t* Title;
    } cases[] = {
        {L"Mine", L"Theirs", L"C:\\a.htm", L"", 0, L"Mine"},
        {L"", L"Theirs", L"C:\\a.htm", L"", 0, L"Theirs"},
        {L"", L"", L"C:\\a.htm", L"", 0, L"C:\\a.htm"},
        {L"", L"C:\\a.htm", L"C:\\a.htm", L"http://w/a.htm", cUTStatic, L"http://w/a.htm"},
        {L"", L"C:\\a.htm", L"C:\\a.htm", L"http://w/a.htm", cUTFresh, L"C:\\a.htm"},
        {L"", L"Theirs", L"C:\\a.htm", L"http://w/a.htm", cUTStatic, L"Theirs"},
    };
    for (const Case& c : cases) {
        Owned<TPage> p = Make<TPage>();
        p->SetDocTitle(c.DocTitle);
        p->SetURLTitle(c.URLTitle);
        p->SetDocReference(c.Reference);
        p->SetCapturedURL(c.Captured);
        p->SetActiveUpdateType(c.Active);
        EXPECT_EQ(p->GetTitle(), c.Title);
    }
    Owned<TPage> p = Make<TPage>();
    p->SetDocTitle(L"News @ 1.2.2003 10:00");
    EXPECT_TRUE(p->TitleStamped());
    // The text behind the @ is not needed: a bare @ at the end already counts as a stamp.
    p->SetDocTitle(L"x@");
    EXPECT_TRUE(p->TitleStamped());
    p->SetDocTitle(L"News");
    EXPECT_FALSE(p->TitleStamped());
}

TEST_F(NotebookObjects, FullURLAndSetURL)
{
    Owned<TPage> p = Make<TPage>();
    // SetURL splits at the #: the query stays with the reference, and the bookmark keeps its # but
    // is turned to lower case.
    p->SetURL(L"http://host/dir/page.htm?a=1#Section2");
    EXPECT_EQ(p->DocReference(), L"http://host/dir/page.htm?a=1");
    EXPECT_EQ(p->Bookmark(), L"#section2");
    EXPECT_EQ(p->FullURL(), L"http://host/dir/page.htm?a=1#section2");
    // An address without a fragment doesn't leave the earlier #section2 standing; the bookmark
    // goes back to "#top".
    p->SetURL(L"http://host/x.htm");
    EXPECT_EQ(p->Bookmark(), L"#top");
    EXPECT_EQ(p->FullURL(), L"http://host/x.htm") << "#top is left off";
    // SetBookmark keeps the case it is given, unlike SetURL. Only thus can a bookmark differ from
    // "#top" in case and show up in FullURL.
    p->SetBookmark(L"#TOP");
    EXPECT_EQ(p->FullURL(), L"http://host/x.htm#TOP") << "only exactly #top";
    // A file address is stored as a Windows path: the scheme goes and the slashes turn into
    // backslashes, with the drive letter left in its case.
    p->SetURL(L"file:///c:/notes/a.htm");
    EXPECT_EQ(p->DocReference(), L"c:\\notes\\a.htm");
}

TEST_F(NotebookObjects, PathConversionTable)
{
    const std::wstring folder = L"C:\\notes\\";
    struct Case {
        const wchar_t* Stored;   // as a file holds it
        const wchar_t* Absolute; // after MakeAbsolutePath
    } absolute[] = {
        {L"page.htm", L"C:\\notes\\page.htm"},
        {L"sub\\p.htm", L"C:\\notes\\sub\\p.htm"},
        {L"..\\p.htm", L"C:\\p.htm"},
        {L"C:\\x\\p.htm", L"C:\\x\\p.htm"},
        {L"d:p.htm", L"d:p.htm"},
        {L"\\\\server\\share\\p.htm", L"\\\\server\\share\\p.htm"},
        {L"http://host/p.htm", L"http://host/p.htm"},
        {L"https://host/p.htm", L"https://host/p.htm"},
        {L"HTTP://host/p.htm", L"HTTP://host/p.htm"},
        {L"HTTPS://host/p.htm", L"HTTPS://host/p.htm"},
        {L"ftp://host/f.zip", L"ftp://host/f.zip"},
        {L"file:///C:/x/p.htm", L"file:///C:/x/p.htm"},
        {L"about:blank", L"about:blank"},
        {L"mailto:a@b.c", L"mailto:a@b.c"},
        {L"view-source:http://h/", L"view-source:http://h/"},
        {L"", L""},
    };
    for (const Case& c : absolute) {
        Owned<TPage> p = Make<TPage>();
        p->SetDocReference(c.Stored);
        TSubPage* frame = static_cast<TSubPage*>(p->AddChild());
        frame->SetDocReference(c.Stored);
        // Setting the references has marked page and frame. Cleared here, the flag shows below
        // that converting paths doesn't count as a change by itself.
        p->ClearModified();
        p->MakeAbsolutePath(folder);
        EXPECT_EQ(p->DocReference(), c.Absolute) << Narrow(c.Stored);
        EXPECT_EQ(frame->DocReference(), c.Absolute) << "frames too: " << Narrow(c.Stored);
        EXPECT_FALSE(p->IsModified()) << Narrow(c.Stored);
    }

    struct RelCase {
        const wchar_t* Absolute;
        const wchar_t* Relative;
    } relative[] = {
        {L"C:\\notes\\page.htm", L"page.htm"},
        {L"C:\\notes\\sub\\p.htm", L"sub\\p.htm"},
        {L"C:\\other\\p.htm", L"..\\other\\p.htm"},
        {L"C:\\p.htm", L"..\\p.htm"},
        {L"c:\\NOTES\\p.htm", L"p.htm"},
        {L"D:\\notes\\p.htm", L"D:\\notes\\p.htm"},
        {L"http://host/p.htm", L"http://host/p.htm"},
        {L"page.htm", L"page.htm"},
    };
    for (const RelCase& c : relative) {
        Owned<TPage> p = Make<TPage>();
        p->SetDocReference(c.Absolute);
        p->MakeRelativePath(folder);
        EXPECT_EQ(p->DocReference(), c.Relative) << Narrow(c.Absolute);
        p->MakeAbsolutePath(folder);
        // Only paths with a capital C are expected to survive the round trip unchanged.
        // c:\NOTES\p.htm becomes p.htm and takes the folder's own spelling on the way back, and
        // the bare page.htm turns into a full path.
        if (c.Absolute[0] == L'C') {
            EXPECT_EQ(p->DocReference(), c.Absolute) << "back again: " << Narrow(c.Absolute);
        }
    }

    // Through document and section.
    Owned<TNotebookDoc> doc = Make<TNotebookDoc>();
    TPage* p = doc->AddSection()->AddPage();
    p->SetDocReference(L"C:\\notes\\a\\b.htm");
    // One call on the document reaches the pages of its sections; the page is not converted by
    // itself.
    doc->MakeRelativePaths(folder);
    EXPECT_EQ(p->DocReference(), L"a\\b.htm");
    doc->MakeAbsolutePaths(folder);
    EXPECT_EQ(p->DocReference(), L"C:\\notes\\a\\b.htm");
    EXPECT_TRUE(p->IsLocalFile());
    p->SetDocReference(L"\\\\srv\\share\\x.htm");
    // A path on a share counts as a local file too; the test is about file paths, not about the
    // machine they lead to.
    EXPECT_TRUE(p->IsLocalFile());
    p->SetDocReference(L"https://host/");
    EXPECT_FALSE(p->IsLocalFile());
}

// ---- Sections and searches ------------------------------------------------------------------------

TEST_F(NotebookObjects, SectionNavigationAndDeletion)
{
    Owned<TSection> s = SectionOf(L"abc");
    s->SetCurrentPageIndex(2);
    // Page c at index 2 is deleted and no page follows, so the index falls back to 1, the new last
    // page.
    s->DeleteCurrentPage();
    EXPECT_EQ(s->CurrentPageIndex(), 1);
    EXPECT_EQ(Order(s.get()), L"ab");
    EXPECT_TRUE(s->Modified());
    EXPECT_FALSE(s->HasNextPage());
    EXPECT_TRUE(s->HasPrevPage());
    EXPECT_EQ(s->PrevPageObj(), s->Page(0));
    EXPECT_EQ(s->NextPageObj(), nullptr);

    Owned<TSection> one = SectionOf(L"a");
    one->DeleteCurrentPage();
    // An emptied section has index 0, not -1, so the index alone doesn't tell whether there is a
    // page. CurrentPage then gives nullptr, and PageScale raises because it has no page to ask.
    EXPECT_EQ(one->CurrentPageIndex(), 0);
    EXPECT_EQ(one->PageCount(), 0);
    EXPECT_EQ(one->CurrentPage(), nullptr);
    EXPECT_THROW(one->PageScale(), ENotebookObj);

    // FindPage: no match gives -1, and CurrentPage then yields the first page.
    Owned<TSection> found = SectionOf(L"ab");
    found->Page(0)->SetURL(L"http://h/a.htm");
    found->Page(1)->SetURL(L"http://h/b.htm");
    Owned<TPage> probe = Make<TPage>();
    // The probe carries "#top" and page b no fragment, yet they match, because a missing fragment
    // is stored as "#top".
    probe->SetURL(L"http://h/b.htm#top");
    // FindPage returns its result through the current page index, so a search also moves the
    // section's current page.
    found->FindPage(probe.get());
    EXPECT_EQ(found->CurrentPageIndex(), 1);
    probe->SetURL(L"http://h/c.htm");
    found->FindPage(probe.get());
    // Has to be checked before CurrentPage is called: that call changes -1 into 0 as a side
    // effect, as the last of the three checks shows.
    EXPECT_EQ(found->CurrentPageIndex(), -1);
    EXPECT_EQ(found->CurrentPage(), found->Page(0));
    EXPECT_EQ(found->CurrentPageIndex(), 0);
    found->SetPageScale(4);
    EXPECT_EQ(found->PageScale(), 4);
}

TEST_F(NotebookObjects, SearchesAndPageTreeEquivalence)
{
    // page > frames "Left" (left.htm) and unnamed (u.htm); "Left" > "Deep" (deep.htm) > "Deeper" (x.htm)
    auto tree = [](const wchar_t* LeftName) {
        // Each call builds an independent tree, so that one copy can be altered while the other
        // stays the standard for SameAs.
        Owned<TPage> p = Make<TPage>();
        p->SetURL(L"http://h/index.htm");
        auto* left = static_cast<TSubPage*>(p->AddChild());
        left->SetFrame(LeftName);
        left->SetURL(L"http://h/left.htm");
        auto* unnamed = static_cast<TSubPage*>(p->AddChild());
        unnamed->SetURL(L"http://h/u.htm");
        auto* deep = static_cast<TSubPage*>(left->AddChild());
        deep->SetFrame(L"Deep");
        deep->SetURL(L"http://h/deep.htm");
        auto* deeper = static_cast<TSubPage*>(deep->AddChild());
        deeper->SetFrame(L"Deeper");
        deeper->SetURL(L"http://h/x.htm");
        return p;
    };
    Owned<TPage> a = tree(L"Left");
    // This search looks only at direct children, FindFrameByName below goes to any depth. Both
    // ignore case.
    EXPECT_EQ(a->FindChildFrameByName(L"LEFT"), a->Child(0));
    EXPECT_EQ(a->FindFrameByName(L"deeper"), a->Child(0)->Child(0)->Child(0)) << "any depth";
    // The search covers children and grandchildren. deep.htm is a grandchild and is found; x.htm
    // lies one level lower and is not.
    EXPECT_EQ(a->FindByURL(L"HTTP://H/DEEP.HTM"), a->Child(0)->Child(0)) << "two levels";
    EXPECT_EQ(a->FindByURL(L"http://h/x.htm"), nullptr) << "not three";
    EXPECT_EQ(a->FindChildByURL(L""), nullptr);
    EXPECT_EQ(a->FindUnnamedChildByURL(L"http://h/u.htm"), a->Child(1));
    EXPECT_EQ(a->FindUnnamedChildByURL(L"http://h/left.htm"), nullptr) << "that one is named";

    Owned<TPage> b = tree(L"LEFT");
    EXPECT_TRUE(a->SameAs(b.get())) << "frame names differ only in case";
    // The change is two levels below the page, so SameAs has to compare the whole tree and not
    // only the page and its direct frames.
    static_cast<TPageObj*>(b->Child(0)->Child(0))->SetURL(L"http://h/other.htm");
    EXPECT_FALSE(a->SameAs(b.get())) << "a frame below shows another page";
    Owned<TPage> c = tree(L"Left");
    c->SetURL(L"http://h/index.htm#top");
    EXPECT_TRUE(a->SameAs(c.get()));
    // The new frame has no name and no address. It still makes the trees differ, since their
    // numbers of children have to agree.
    c->AddChild();
    EXPECT_FALSE(a->SameAs(c.get())) << "an extra frame";

    // Identifiers: exact, and the empty one finds the first child without one.
    Owned<TSection> s = SectionOf(L"ab");
    s->AddPage();
    EXPECT_EQ(s->FindChildByID(L""), s->Child(2));
    EXPECT_EQ(s->FindChildByID(L"B"), nullptr);
}

TEST_F(NotebookObjects, DumpLines)
{
    Owned<TSection> s = SectionOf(L"a");
    s->SetName(L"News");
    std::wstring text = s->Dump(L"S = ");
    // rfind with start position 0 can match only at the very beginning, so this tests a prefix.
    // The address is formatted by the same Format call, which keeps its spelling out of the test.
    EXPECT_EQ(text.rfind(Format(L"S = TSection(%p)\r\n", {static_cast<const void*>(s.get())}), 0), 0u)
        << Narrow(text);
    // The strings are looked up anywhere in the dump of the section and its page, so neither their
    // order nor the object they belong to is checked.
    for (const char* line : {"FCurrentPage = 0", "FModified = True", "FID = ", "Parent = ", "FChildren =",
                             "child[0] =  = TPage(", "FDocTitle = ", "FCapturedURL = ", "FSubscription = Nil",
                             "FName = News", "FScaleFactor = 2", "FUpdateType = cpuDefault", "FUpdateType = cpuNone"})
        EXPECT_THAT(Narrow(text), HasSubstr(line));
    EXPECT_EQ(UpdateTypeName(13), L"cpuFresh");
    // A value without a name is written as its number, so the dump stays readable for types it
    // doesn't know.
    EXPECT_EQ(UpdateTypeName(200), L"200");
}

// ---- Frame records -----------------------------------------------------------------------------------

namespace {

// A COM object that only has an identity.
struct FakeUnknown : IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID IID, void** Obj) override
    {
        if (IsEqualGUID(IID, IID_IUnknown)) {
            *Obj = this;
            return S_OK;
        }
        *Obj = nullptr;
        return E_NOINTERFACE;
    }
    // The references are only counted. Nothing is deleted at 0, because these objects live on the
    // test's stack. The count starts at 1, so a balanced use ends at 1 again.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++Refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --Refs; }
    LONG Refs = 1;
};

// Frame objects and containers of a scripted browser: each frame object's
// browser container, each frame's document container, and the container around
// each container.
struct FakeBrowser {
    // Looking up an unknown key with [] adds a null entry. A frame or container for which nothing
    // was set up therefore simply has no container.
    std::map<IDispatch*, IUnknown*> Browser, Document;
    std::map<IUnknown*, IUnknown*> Outer;
};
// The container routines are plain function pointers without a context argument, so they reach the
// scripted browser through this global. It must point to a living FakeBrowser while they are
// installed.
FakeBrowser* Browser = nullptr;

// Every container handed out carries a reference of its own that the receiver has to release. The
// test checks this through Refs.
IUnknown* Counted(IUnknown* U)
{
    if (U)
        U->AddRef();
    return U;
}
IUnknown* FakeBrowserContainer(IDispatch* F) { return Counted(Browser->Browser[F]); }
IUnknown* FakeDocumentContainer(IDispatch* F) { return Counted(Browser->Document[F]); }
IUnknown* FakeOuterContainer(IUnknown* C) { return Counted(Browser->Outer[C]); }

} // namespace

TEST_F(NotebookObjects, FrameRecordsAdoptTheirOrphans)
{
    // Fake frame objects are only compared, never called.
    FakeUnknown objs[4], containers[4];
    // Index 0 stands for the top frame, 1 for "main", 2 and 3 for the first two orphans. Only the
    // addresses matter, as keys of the maps and as identities.
    auto disp = [&objs](int K) { return reinterpret_cast<IDispatch*>(&objs[K]); };
    FakeBrowser fake;
    Browser = &fake;
    // Replaces the routines for the whole process, so the defaults have to be put back at the end
    // of the test.
    FrameContainerRoutines = {&FakeBrowserContainer, &FakeDocumentContainer, &FakeOuterContainer};

    Owned<TFrameRec> root = Make<TFrameRec>();
    root->SetFrameObj(disp(0));
    TFrameRec* named = root->AddFrame();
    named->SetFrame(L"main");
    named->SetFrameObj(disp(1));
    fake.Document[disp(0)] = &containers[0]; // the top document's container
    fake.Document[disp(1)] = &containers[1];

    // Orphan 1 sits in "main"'s document directly; orphan 2 is nested one
    // container deeper in the top document; orphan 3 belongs nowhere.
    TFrameRec* o1 = root->NewOrphan();
    o1->SetFrame(L"inner");
    o1->SetFrameObj(disp(2));
    o1->SetDocReference(L"inner.htm");
    // The container around the orphan's frame object is the document container of "main", so
    // "main" becomes its parent without a step outwards.
    fake.Browser[disp(2)] = &containers[1];
    TFrameRec* o2 = root->NewOrphan();
    o2->SetFrame(L"MAIN"); // an existing child of the root by name: it gets the frame object
    o2->SetFrameObj(disp(3));
    fake.Browser[disp(3)] = &containers[2];
    // containers[2] is no record's document, so the search goes one container out and reaches
    // containers[0], the root's document. The root already has a child whose name is "MAIN" apart
    // from case, so that record is used and no second one is made.
    fake.Outer[&containers[2]] = &containers[0];
    TFrameRec* o3 = root->NewOrphan();
    o3->SetFrame(L"lost");

    const int before = TNotebookObj::LiveCount();
    // The caller owns the returned list and deletes it below, but not the records in it, which
    // belong to the tree. After this call o1 and o2 are freed and may not be used; o3 remains an
    // orphan.
    TVList* adopted = root->AdoptOrphans();
    ASSERT_EQ(adopted->Count(), 2);
    EXPECT_EQ(root->Orphans()->Count(), 1);
    EXPECT_EQ(root->Orphans()->Get(0), o3);
    auto* inner = static_cast<TFrameRec*>(adopted->Get(0));
    EXPECT_EQ(inner->Parent(), named);
    EXPECT_EQ(inner->Frame(), L"inner");
    EXPECT_EQ(inner->DocReference(), L"inner.htm");
    EXPECT_EQ(inner->FrameObj(), disp(2));
    EXPECT_EQ(adopted->Get(1), named);
    // The frame object of the second orphan has replaced disp(1), which the record had before.
    EXPECT_EQ(named->FrameObj(), disp(3));
    EXPECT_EQ(TNotebookObj::LiveCount(), before - 1) << "two orphans freed, one record added";
    delete adopted;
    for (FakeUnknown& c : containers)
        EXPECT_EQ(c.Refs, 1) << "every container reference given back";

    EXPECT_EQ(root->FindFrame(disp(2)), inner);
    EXPECT_EQ(root->FindFrame(nullptr), nullptr);
    // Set only now, so that inner has a document container for the search by container.
    fake.Document[disp(2)] = &containers[3];
    EXPECT_EQ(root->FindFrameByContainer(&containers[0]), root.get());
    EXPECT_EQ(root->FindFrameByContainer(&containers[3]), inner) << "searched at any depth";
    // This container belongs to the frame object that "main" now holds, but as its browser
    // container. The search compares document containers only.
    EXPECT_EQ(root->FindFrameByContainer(&containers[2]), nullptr);
    root->SetLoaded(true);
    named->SetLoaded(true);
    // inner is not marked yet, and a single unloaded record at any depth is enough for false. The
    // remaining orphan is never marked, yet the result turns true afterwards, so orphans don't
    // count.
    EXPECT_FALSE(root->AllLoaded());
    inner->SetLoaded(true);
    EXPECT_TRUE(root->AllLoaded());
    // Clears the frame objects below the root and leaves the root's own, so a caller that wants
    // that one gone has to reset it itself.
    root->ResetFrameObjects();
    EXPECT_EQ(root->FrameObj(), disp(0)) << "not the record itself";
    EXPECT_EQ(inner->FrameObj(), nullptr);

    // A copy carries the children and the orphans as copies; Clear frees both.
    Owned<TFrameRec> copy = Make<TFrameRec>();
    copy->Assign(root.get());
    ASSERT_EQ(copy->Orphans()->Count(), 1);
    EXPECT_NE(copy->Orphans()->Get(0), o3);
    EXPECT_EQ(static_cast<TFrameRec*>(copy->Orphans()->Get(0))->Frame(), L"lost");
    const int withCopy = TNotebookObj::LiveCount();
    copy->Clear();
    EXPECT_EQ(copy->Orphans()->Count(), 0);
    EXPECT_EQ(copy->ChildCount(), 0);
    // The three are the copies of "main", of "inner" and of the orphan. The record copy itself
    // stays alive and empty.
    EXPECT_EQ(TNotebookObj::LiveCount(), withCopy - 3);

    // Later tests would otherwise call the fake routines, which read through a pointer to a local
    // of this test.
    FrameContainerRoutines = DefaultFrameContainerRoutines;
    Browser = nullptr;
}
