// Typed containers: cursors and their limits, the sorted integer array, string
// keys, freeing values by type (Clear, Delete, destruction), copying between
// associations without shared owners, typed values and dumps.
#include "foundation/container.h"

#include "support/TraceSandbox.h"
#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using testing::HasSubstr;

namespace {

template <class F> std::wstring RaisedMessage(F&& Call)
{
    try {
        Call();
    } catch (const Exception& E) {
        return E.Message;
    }
    return L"<nothing raised>";
}

std::string Narrow(const std::wstring& S) { return testing::PrintToString(S); }

void* Word(intptr_t N) { return reinterpret_cast<void*>(N); }
intptr_t Num(void* P) { return reinterpret_cast<intptr_t>(P); }

// Keys of an integer array in list order, as its cursor enumeration gives them
// (Get first, which sorts).
std::vector<int> EnumeratedValues(TCustomArray* A)
{
    std::vector<int> values;
    TEnumeration* e = A->Enumerate();
    while (e->IsValid())
        values.push_back(static_cast<int>(Num(e->Current(1))));
    e->Release();
    return values;
}

std::vector<int> ListKeys(const TListAssociation* A)
{
    std::vector<int> keys;
    for (int k = 0; k < A->Count(); ++k)
        keys.push_back(static_cast<int>(Num(A->NodeAt(k)->Key)));
    return keys;
}

// Object values that count their destruction.
class TContainerProbe : public TVObject {
    V_CLASS(TContainerProbe)
public:
    TContainerProbe() { ++Alive; }
    ~TContainerProbe() override { --Alive; }
    static inline int Alive = 0;
};

// An association whose values are objects.
class TObjectAssociation : public TListAssociation {
    V_CLASS(TObjectAssociation)
public:
    ~TObjectAssociation() override { Clear(); }
    const TTypeInfo* ValueTypeOf(void*) override { return &TypeInfoTObject; }
};

// An association whose values are strings (std::wstring*).
class TStringValueAssociation : public TListAssociation {
    V_CLASS(TStringValueAssociation)
public:
    ~TStringValueAssociation() override { Clear(); }
    const TTypeInfo* ValueTypeOf(void*) override { return &TypeInfoString; }
};

class ContainerTest : public testing::Test {
protected:
    void SetUp() override { InitContainer(); }
    void TearDown() override { DoneContainer(); }
};

} // namespace

V_CLASS_IMPL(TContainerProbe, TVObject)
V_CLASS_IMPL(TObjectAssociation, TListAssociation)
V_CLASS_IMPL(TStringValueAssociation, TListAssociation)

TEST_F(ContainerTest, InitRegistersTheContainerClassesAtRevisionZero)
{
    for (TClass c : {TContainer::StaticClass(), TAssociation::StaticClass(), TListAssociation::StaticClass(),
                     TCustomArray::StaticClass(), TCustomKeyAssociation::StaticClass(),
                     TIntegerArray::StaticClass(), TPreferences::StaticClass()}) {
        TVClass* rec = FindVClass(c);
        ASSERT_NE(rec, nullptr) << Narrow(c->Name);
        EXPECT_EQ(rec->Revision, 0);
    }
    // Concrete ones are made by name, with their nil key in place.
    TObject* obj = VClassCreate(L"TIntegerArray");
    ASSERT_NE(obj, nullptr);
    auto* arr = static_cast<TIntegerArray*>(obj);
    EXPECT_EQ(arr->NilKey(), Word(-1));
    EXPECT_TRUE(arr->Sorted());
    arr->Release();
}

TEST_F(ContainerTest, CustomArraySortsBeforePositionalAccessAfterAChange)
{
    auto* a = VNew<TIntegerArray>();
    a->AddInteger(14, 140);
    a->AddInteger(3, 30);
    a->AddInteger(7, 70);
    EXPECT_FALSE(a->Sorted());
    EXPECT_EQ(ListKeys(a), (std::vector<int>{14, 3, 7}));
    EXPECT_EQ(EnumeratedValues(a), (std::vector<int>{30, 70, 140}));
    EXPECT_TRUE(a->Sorted());

    // A new key waits at the end until the next Get or Put.
    a->AddInteger(5, 50);
    EXPECT_EQ(ListKeys(a), (std::vector<int>{3, 7, 14, 5}));
    a->Put(0, Word(31));
    EXPECT_EQ(ListKeys(a), (std::vector<int>{3, 5, 7, 14}));
    EXPECT_EQ(a->GetInteger(3), 31);

    // Keys added twice keep their order under the sort.
    a->AddInteger(5, 51);
    EXPECT_EQ(Num(a->Get(1)), 50);
    EXPECT_EQ(Num(a->Get(2)), 51);
    EXPECT_EQ(a->GetInteger(5), 50); // FindNode answers the first
    a->Release();
}

TEST_F(ContainerTest, FindNodeOfTheNilKeyAnswersTheNilNodeWithoutSearching)
{
    auto* a = VNew<TIntegerArray>();
    EXPECT_EQ(a->FindItem(3), nullptr); // empty
    a->AddInteger(-1, 99);               // a node whose key is the nil key
    a->AddInteger(3, 30);
    EXPECT_EQ(a->FindItem(-1), a->NilNode());
    EXPECT_EQ(a->FindItem(4), nullptr);
    EXPECT_NE(a->FindItem(3), nullptr);
    // The nil node's key and value are the nil ones, and setting them does nothing.
    EXPECT_EQ(a->NodeKey(nullptr), Word(-1));
    EXPECT_EQ(a->NodeValue(nullptr), nullptr);
    a->SetNodeValue(nullptr, Word(5));
    a->SetNodeKey(nullptr, Word(5));
    EXPECT_EQ(a->Remove(Word(-1)), nullptr);
    EXPECT_EQ(a->Count(), 2);
    a->Release();
}

TEST_F(ContainerTest, CursorsAdvanceWithinLimits)
{
    auto* a = VNew<TIntegerArray>();
    TVCursor c = 7;
    a->GetStart(c);
    EXPECT_EQ(c, -1); // empty
    EXPECT_FALSE(a->IsValid(c));
    EXPECT_EQ(Num(a->Get(c)), 0); // the nil value
    EXPECT_EQ(a->ItemType(c), nullptr);

    a->AddInteger(1, 10);
    a->AddInteger(2, 20);
    a->AddInteger(3, 30);
    struct Step {
        TVCursor From;
        int N;
        TVCursor To;
        bool Valid;
    };
    for (Step s : {Step{0, 5, 3, false}, Step{0, -2, -1, false}, Step{1, 1, 2, true}, Step{2, 1, 3, false},
                   Step{3, 1, 3, false}, Step{-1, 1, 0, true}}) {
        TVCursor cur = s.From;
        a->Advance(cur, s.N);
        EXPECT_EQ(cur, s.To) << s.From << " + " << s.N;
        EXPECT_EQ(a->IsValid(cur), s.Valid) << s.From << " + " << s.N;
    }
    a->GetStart(c);
    EXPECT_EQ(c, 0);
    a->GetFinish(c);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(a->Key(c), Word(2)); // the cursor itself
    EXPECT_EQ(a->ItemType(c), &TypeInfoInteger);
    a->Put(3, Word(99)); // invalid: nothing
    EXPECT_EQ(EnumeratedValues(a), (std::vector<int>{10, 20, 30}));

    // The same through IVEnum2.
    IVEnum2* e = nullptr;
    ASSERT_TRUE(a->GetInterface(IID_IVEnum2, reinterpret_cast<void**>(&e)));
    TVCursor ec = e->NewCursor();
    EXPECT_EQ(ec, 0);
    EXPECT_EQ(Num(e->Get(ec)), 10);
    EXPECT_EQ(e->ItemType(ec), &TypeInfoInteger);
    e->Release();
    EXPECT_EQ(a->RefCount(), 1);
    a->Release();
}

TEST_F(ContainerTest, ClearDeleteAndDestructionFreeObjectValues)
{
    TContainerProbe::Alive = 0;
    auto* a = VNew<TObjectAssociation>();
    for (int k = 1; k <= 3; ++k)
        a->SetNodeValue(a->Add(Word(k)), VNew<TContainerProbe>());
    EXPECT_EQ(TContainerProbe::Alive, 3);
    a->Delete(Word(2)); // runs the object's destructor
    EXPECT_EQ(TContainerProbe::Alive, 2);
    EXPECT_EQ(a->Count(), 2);
    a->Clear();
    EXPECT_EQ(TContainerProbe::Alive, 0);
    EXPECT_EQ(a->Count(), 0);

    a->SetNodeValue(a->Add(Word(1)), VNew<TContainerProbe>());
    // Remove hands the value back without freeing it.
    auto* kept = static_cast<TContainerProbe*>(a->Remove(Word(1)));
    EXPECT_EQ(TContainerProbe::Alive, 1);
    kept->Release();
    a->SetNodeValue(a->Add(Word(1)), VNew<TContainerProbe>());
    a->Release();
    EXPECT_EQ(TContainerProbe::Alive, 0);

    // Integer values are not memory: deleting and clearing them frees nothing.
    auto* ints = VNew<TIntegerArray>();
    ints->AddInteger(1, 12345);
    ints->AddInteger(2, 678);
    ints->Delete(Word(1));
    EXPECT_EQ(ints->Count(), 1);
    ints->Release();
}

TEST_F(ContainerTest, StringKeysAreCopiedAndComparedCaseSensitively)
{
    // The values of an untyped association are memory blocks that it frees
    // with free() when it goes: the one left in it at the end is one of those.
    void* alpha = std::malloc(16);
    void* beta = std::malloc(16);
    auto* a = VNew<TCustomKeyAssociation>();
    wchar_t key[] = L"Alpha";
    a->SetNodeValue(a->Add(key), alpha);
    key[0] = L'X'; // the association keeps its own copy
    a->SetNodeValue(a->Add(L"beta"), beta);
    EXPECT_EQ(a->NodeValue(a->FindNode(const_cast<wchar_t*>(L"Alpha"))), alpha);
    EXPECT_EQ(a->FindNode(const_cast<wchar_t*>(L"alpha")), nullptr);
    EXPECT_EQ(a->FindNode(const_cast<wchar_t*>(L"Xlpha")), nullptr);
    EXPECT_EQ(a->FindNode(nullptr), nullptr);
    EXPECT_EQ(a->Remove(const_cast<wchar_t*>(L"beta")), beta); // handed back, not freed
    std::free(beta);
    EXPECT_EQ(a->Count(), 1);
    a->Release();
}

TEST_F(ContainerTest, AssignCopiesWithoutSharingAnOwner)
{
    // Integers and strings are copied; each association frees its own.
    auto* src = VNew<TStringValueAssociation>();
    src->SetNodeValue(src->Add(Word(1)), new std::wstring(L"one"));
    src->SetNodeValue(src->Add(Word(2)), new std::wstring(L"two"));
    auto* dst = VNew<TStringValueAssociation>();
    dst->SetNodeValue(dst->Add(Word(9)), new std::wstring(L"old"));
    dst->Assign(src);
    ASSERT_EQ(dst->Count(), 2);
    EXPECT_NE(dst->NodeAt(0)->Value, src->NodeAt(0)->Value);
    src->Release();
    EXPECT_EQ(*static_cast<std::wstring*>(dst->NodeAt(1)->Value), L"two");
    dst->Release();

    // Keys of a string-keyed association are copied too.
    auto* ksrc = VNew<TCustomKeyAssociation>();
    ksrc->Add(L"k1");
    auto* kdst = VNew<TCustomKeyAssociation>();
    kdst->Assign(ksrc);
    ksrc->Release();
    EXPECT_NE(kdst->FindNode(const_cast<wchar_t*>(L"k1")), nullptr);
    kdst->Release();

    // Objects have one owner: the copy is refused and the target is untouched.
    TContainerProbe::Alive = 0;
    auto* osrc = VNew<TObjectAssociation>();
    osrc->SetNodeValue(osrc->Add(Word(1)), VNew<TContainerProbe>());
    auto* odst = VNew<TObjectAssociation>();
    odst->SetNodeValue(odst->Add(Word(5)), VNew<TContainerProbe>());
    EXPECT_THROW(odst->Assign(osrc), EContainer);
    EXPECT_EQ(odst->Count(), 1);
    osrc->Release();
    odst->Release();
    EXPECT_EQ(TContainerProbe::Alive, 0);

    // Another class frees its values differently: the base behaviour raises.
    auto* ints = VNew<TIntegerArray>();
    auto* plain = VNew<TListAssociation>();
    EXPECT_THROW(plain->Assign(ints), EConvertError);
    ints->AddInteger(4, 44);
    auto* ints2 = VNew<TIntegerArray>();
    ints2->Assign(ints);
    EXPECT_EQ(ints2->GetInteger(4), 44);
    ints->Release();
    ints2->Release();
    plain->Release();

    // Settings are copied item by item.
    auto* p = VNew<TPreferences>();
    p->RegisterInteger(L"A", 1, 10);
    auto* q = VNew<TPreferences>();
    q->Assign(p);
    EXPECT_NE(q->Item(1), p->Item(1));
    p->Release();
    EXPECT_EQ(q->GetInteger(1), 10);
    EXPECT_EQ(q->Item(1)->KeyName(), L"A");
    q->Release();
}

TEST_F(ContainerTest, TypedValuesOfTheIntegerArray)
{
    auto* a = VNew<TIntegerArray>();
    TAssocNode* node = a->AddItem(1, Word(5));
    void* v = node->Value;
    int32_t same = 5, other = -6;
    EXPECT_FALSE(a->StoreTypedValue(v, &TypeInfoInteger, &same));
    EXPECT_TRUE(a->StoreTypedValue(v, &TypeInfoInteger, &other));
    EXPECT_EQ(static_cast<int32_t>(Num(v)), -6);
    uint8_t yes = 1; // a one-byte boolean is read at its own width
    EXPECT_TRUE(a->StoreTypedValue(v, &TypeInfoBoolean, &yes));
    EXPECT_EQ(Num(v), 1);

    const TTypeInfo* t = nullptr;
    VARIANT d;
    VariantInit(&d);
    a->GetTypedValue(Word(-6), t, d);
    EXPECT_EQ(t, &TypeInfoInteger);
    EXPECT_EQ(d.vt, VT_I4);
    EXPECT_EQ(d.lVal, -6);

    std::wstring s = L"5";
    EXPECT_EQ(RaisedMessage([&] { a->StoreTypedValue(v, &TypeInfoString, &s); }),
              L"Attempt to access data value improperly");
    EXPECT_THROW(a->GetInteger(42), EContainerValue);
    // An untyped association has no typed values.
    auto* plain = VNew<TListAssociation>();
    EXPECT_THROW(plain->GetTypedValue(nullptr, t, d), EContainerValue);
    EXPECT_THROW(plain->StoreTypedValue(v, &TypeInfoInteger, &same), EContainerValue);
    plain->Release();
    a->Release();
}

TEST_F(ContainerTest, DumpsListContentsAndNodes)
{
    TraceSandbox sandbox;
    auto* a = VNew<TIntegerArray>();
    a->AddInteger(7, 70);
    a->AddInteger(2, -20);
    std::wstring info;
    a->GetDebugInfo(info);
    EXPECT_EQ(info, L"Contents =\r\n child[0] = -20\r\n child[1] = 70");

    TAssocNode* node = a->FindItem(7);
    std::wstring dump = a->NodeDump(node);
    std::wstring want = Format(L"Node(%p) = (key: %p, value: %p)\r\n Key(%p) = %p\r\n Value(%p) = %p\r\n",
                               {static_cast<const void*>(node), Word(7), Word(70), Word(7), Word(7), Word(70),
                                Word(70)});
    EXPECT_EQ(dump, want);

    std::wstring whole = a->Dump(L"");
    EXPECT_THAT(Narrow(whole), HasSubstr("TIntegerArray("));
    EXPECT_THAT(Narrow(whole), HasSubstr("child[1] = 70"));

    // Settings show each item's value by its type.
    auto* p = VNew<TPreferences>();
    p->RegisterString(L"Name", 1, L"text");
    p->RegisterBoolean(L"Flag", 0, true);
    p->GetDebugInfo(info);
    EXPECT_EQ(info, L"Contents =\r\n child[0] = True\r\n child[1] = text");
    p->Release();
    a->Release();
}
