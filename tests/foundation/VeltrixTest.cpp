// The class registry and revisions, the base objects' reference counting and
// dumps, the own lists and their cursors.
#include "foundation/Globals.h"
#include "foundation/VComponent.h"
#include "foundation/container.h"
#include "foundation/Veltrix.h"

#include "support/TraceSandbox.h"
#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using testing::HasSubstr;

namespace {

// Runs Call and answers the message of the Exception it raises.
template <class F> std::wstring RaisedMessage(F&& Call)
{
    try {
        Call();
    } catch (const Exception& E) {
        return E.Message;
    }
    // The marker text is an ordinary return value, so a call that raises nothing fails the
    // caller's comparison with a readable message. Anything not derived from Exception is not
    // caught here and ends the test itself.
    return L"<nothing raised>";
}

// PrintToString shows a wide string in quotes with control characters escaped, so revision strings
// stay readable in failure output. Plain ASCII passes through unchanged, which is why HasSubstr
// can search the result.
std::string Narrow(const std::wstring& S) { return testing::PrintToString(S); }

} // namespace

// ---- Test classes --------------------------------------------------------------------

// A chain of TVObject classes that counts its hooks, constructions and instances.
class TVeltrixProbeA : public TVObject {
    V_CLASS(TVeltrixProbeA)
public:
    // Counting in the constructor rather than in Create also catches instances on which Create is
    // not run.
    TVeltrixProbeA() { ++Alive; }
    ~TVeltrixProbeA() override { --Alive; }
    void Create() override
    {
        TVObject::Create();
        ++Creates;
    }
    void ClassHookA() override { ++HookA; }
    void ClassHookB() override { ++HookB; }
    int Creates = 0;
    int Field = 0;
    // The counters are static and the subclasses B, C and D declare none of their own, so they all
    // add to these. They also keep their values from one test to the next: hook counts must be
    // compared with a value saved beforehand, while Alive must return to 0.
    static inline int Alive = 0, HookA = 0, HookB = 0;
};
class TVeltrixProbeB : public TVeltrixProbeA {
    V_CLASS(TVeltrixProbeB)
};
class TVeltrixProbeC : public TVeltrixProbeB { // never registered
    V_CLASS(TVeltrixProbeC)
};
class TVeltrixProbeD : public TVeltrixProbeC { // registered below an unregistered level
    V_CLASS(TVeltrixProbeD)
};

// A component chain, reached by the registry through IVClass on temporaries.
class TVeltrixProbeComp : public TVComponent {
    V_CLASS(TVeltrixProbeComp)
public:
    TVeltrixProbeComp() { ++Alive; }
    ~TVeltrixProbeComp() override { --Alive; }
    void Create(TComponent* AOwner) override
    {
        TVComponent::Create(AOwner);
        ++Creates;
    }
    void ClassHookA() override { ++HookA; }
    int Creates = 0;
    static inline int Alive = 0, HookA = 0;
};
class TVeltrixProbeComp2 : public TVeltrixProbeComp {
    V_CLASS(TVeltrixProbeComp2)
};

// A class whose IVClass does not count: the registry's count rule rejects it.
class TVeltrixProbeUncounted : public TObject {
    V_CLASS(TVeltrixProbeUncounted)
public:
    TVeltrixProbeUncounted()
    {
        FClass.FOwner = this;
        ++Alive;
    }
    ~TVeltrixProbeUncounted() override { --Alive; }
    HRESULT ObjQueryInterface(REFIID IID, void** Obj) { return IntfQueryInterface(this, IID, Obj); }
    // Answers the part itself for IVClass without adding a reference, where a counting class would
    // raise its count. Any other interface goes to the base class. The method is const but hands
    // out a mutable interface, hence the const_cast.
    bool GetInterface(const GUID& IID, void** Obj) const override
    {
        if (!IsEqualGUID(IID, IID_IVClass))
            return TObject::GetInterface(IID, Obj);
        *Obj = const_cast<TPart*>(&FClass);
        return true;
    }
    // The methods are empty stubs that only complete the interface. The test that registers this
    // class looks at the refusal message and at Alive, not at what these answer.
    struct TPart : TUncountedIntfPart<IVClass, TVeltrixProbeUncounted> {
        TVClass* STDMETHODCALLTYPE ClassOf() override { return nullptr; }
        void STDMETHODCALLTYPE ClassHookA() override {}
        void STDMETHODCALLTYPE ClassHookB() override {}
        unsigned char STDMETHODCALLTYPE ClassRevision() override { return 0; }
        void STDMETHODCALLTYPE ObjectHookA() override {}
        void STDMETHODCALLTYPE ObjectHookB() override {}
        void STDMETHODCALLTYPE Reinitialize() override {}
    } FClass;
    static inline int Alive = 0;
};

// The second argument repeats the direct base from the class declaration, so the two have to be
// changed together.
V_CLASS_IMPL(TVeltrixProbeA, TVObject)
V_CLASS_IMPL(TVeltrixProbeB, TVeltrixProbeA)
V_CLASS_IMPL(TVeltrixProbeC, TVeltrixProbeB)
V_CLASS_IMPL(TVeltrixProbeD, TVeltrixProbeC)
V_CLASS_IMPL(TVeltrixProbeComp, TVComponent)
V_CLASS_IMPL(TVeltrixProbeComp2, TVeltrixProbeComp)
V_CLASS_IMPL(TVeltrixProbeUncounted, TObject)

// Reports of the tests go to a scratch log.
class VeltrixSandboxed : public testing::Test {
protected:
    // As a fixture member the sandbox exists before SetUp and is destroyed after TearDown, so
    // reports written while the units are initialised or finalised also fall inside it.
    TraceSandbox Trace;
};
using VeltrixCounts = VeltrixSandboxed;
using VeltrixAssign = VeltrixSandboxed;
using VeltrixDump = VeltrixSandboxed;
using VeltrixLists = VeltrixSandboxed;

// Each test runs between one initialisation and finalisation of the two units.
class Veltrix : public VeltrixSandboxed {
protected:
    // Tests on this fixture may register classes and look them up. The suites that alias the plain
    // sandbox fixture get no initialisation from it.
    void SetUp() override { InitVComponent(); }
    void TearDown() override { DoneVComponent(); }
};

// ---- Class registry --------------------------------------------------------------------

TEST_F(Veltrix, RegistryKeepsFirstRecordAndLooksUpExactClasses)
{
    TVClass* base = FindVClass(TVObject::StaticClass());
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->Revision, 0);
    ASSERT_NE(FindVClass(TVComponent::StaticClass()), nullptr);

    // Saved first because earlier tests in the same process may already have raised the static
    // counter.
    int hooks = TVeltrixProbeA::HookA;
    TVClass* first = RegisterVClass(TVeltrixProbeA::StaticClass(), 3);
    // A repeated registration answers the existing record and drops the new revision: the 7 is
    // ignored and the record keeps 3.
    TVClass* again = RegisterVClass(TVeltrixProbeA::StaticClass(), 7);
    EXPECT_EQ(first, again);
    EXPECT_EQ(first->Revision, 3);
    EXPECT_EQ(first->GetClassName(), L"TVeltrixProbeA");
    EXPECT_EQ(TVeltrixProbeA::HookA, hooks + 1) << "hook A runs once, at the first registration";
    EXPECT_EQ(FindVClass(TVeltrixProbeA::StaticClass()), first);

    RegisterVClass(TVeltrixProbeB::StaticClass(), 5);
    // C derives from the registered B, yet the lookup does not fall back to B's record. FindVClass
    // answers nil for such a class, while ClassOf raises.
    EXPECT_EQ(FindVClass(TVeltrixProbeC::StaticClass()), nullptr) << "no inheritance in lookups";
    EXPECT_THAT(Narrow(RaisedMessage([] { TVObject::ClassOf(TVeltrixProbeC::StaticClass()); })),
                HasSubstr("Nil Class Reference"));
    EXPECT_EQ(TVeltrixProbeA::Alive, 0) << "the class-level calls leave no instance behind";

    // Hook B runs when the registry is finalised (only when this was the outermost pair).
    int hooksB = TVeltrixProbeA::HookB;
    // Finalises by hand to observe hook B. The InitVComponent that follows restores the pairing,
    // so that the DoneVComponent in TearDown still has its initialisation.
    DoneVComponent();
    // If an outer initialisation is still open, the registry survives the call above and TVObject
    // is still found. Hook B has then not run, so its count is checked only in the other case.
    bool finalised = FindVClass(TVObject::StaticClass()) == nullptr;
    InitVComponent();
    if (finalised) {
        // B inherits both the hook and the counter from A, so finalising the two records adds 2 to
        // the same variable.
        EXPECT_EQ(TVeltrixProbeA::HookB, hooksB + 2) << "records of A and B";
    }
    EXPECT_EQ(TVeltrixProbeA::Alive, 0);
}

// A class that cannot be instantiated in C++: its class hooks cannot be called.
class TVeltrixProbeAbstract : public TVObject {
    V_CLASS(TVeltrixProbeAbstract)
public:
    virtual void Missing() = 0;
};
V_CLASS_IMPL(TVeltrixProbeAbstract, TVObject)

// Every unit's registered classes run their class hooks at registration and at
// finalisation: initialising and finalising the units writes no exception entry,
// whatever the switches say. A class whose hooks cannot run is refused when it
// is registered, not found out at the end.
TEST(ClassRegistry, UnitsInitialiseAndFinaliseWithoutExceptionEntries)
{
    // A plain TEST without the fixture, because the test drives initialisation and finalisation
    // itself and reads the log after the last unit is done.
    TraceSandbox trace;
    SQALoggingOn();
    // With the log, the buffer and the box all switched on, an entry raised by a class hook would
    // leave a trace that the checks at the end can find.
    SQAReportOutputs = sqaToLog | sqaToBuffer | sqaToBox;
    // The three units are finalised below in the reverse of this order.
    InitVComponent();
    InitContainer();
    InitGlobals();
    for (TClass c : {TVObject::StaticClass(), TVComponent::StaticClass(), TContainer::StaticClass(),
                     TAssociation::StaticClass(), TListAssociation::StaticClass(), TCustomArray::StaticClass(),
                     TCustomKeyAssociation::StaticClass(), TIntegerArray::StaticClass(), TPreferences::StaticClass(),
                     TAppPreferences::StaticClass()}) {
        TVClass* rec = FindVClass(c);
        ASSERT_NE(rec, nullptr) << Narrow(c->Name);
        // Checked before the call below, since a class without a maker would mean a call through a
        // null pointer.
        ASSERT_NE(c->MakeBare, nullptr) << Narrow(c->Name);
        // The unique_ptr owns the bare instance and destroys it at the end of each pass, so no
        // instance outlives the loop.
        std::unique_ptr<TObject> bare(c->MakeBare());
        EXPECT_NE(bare, nullptr) << Narrow(c->Name) << ": no instance to run its class hooks on";
    }
    // The refusal is raised to the caller and caught in RaisedMessage. The log checks below cover
    // it too: a refused registration must not write its message to the log either.
    EXPECT_EQ(RaisedMessage([] { RegisterVClass(TVeltrixProbeAbstract::StaticClass(), 0); }),
              L"Failed to retrieve valid interface");
    // A refused class leaves no record behind, so finalisation has nothing of it to run hooks on.
    EXPECT_EQ(FindVClass(TVeltrixProbeAbstract::StaticClass()), nullptr);
    DoneGlobals();
    DoneContainer();
    DoneVComponent();
    EXPECT_EQ(FindVClass(TVObject::StaticClass()), nullptr) << "the registry was finalised";
    // Logging is switched off before the log is read, so the text covers what the units wrote up
    // to their finalisation.
    SQALoggingOff();
    const std::wstring text = trace.ReadLog();
    EXPECT_EQ(text.find(L"Exception"), std::wstring::npos) << Narrow(text);
    EXPECT_EQ(text.find(L"Failed to retrieve valid interface"), std::wstring::npos) << Narrow(text);
    EXPECT_TRUE(trace.Boxes().empty());
}

TEST_F(Veltrix, RegistrationThroughIVClassAppliesTheCountRule)
{
    int hooks = TVeltrixProbeComp::HookA;
    RegisterVClass(TVeltrixProbeComp::StaticClass(), 2);
    EXPECT_EQ(TVeltrixProbeComp::HookA, hooks + 1);
    EXPECT_EQ(TVeltrixProbeComp::Alive, 0) << "the temporary is freed";

    // TList gives no IVClass, so registration fails at the interface request and stores no record.
    EXPECT_EQ(RaisedMessage([] { RegisterVClass(TList::StaticClass(), 0); }),
              L"Failed to retrieve valid interface");
    EXPECT_EQ(FindVClass(TList::StaticClass()), nullptr);

    // Here the interface is obtained, but getting it did not raise a count, so a different message
    // is raised than for a class without the interface.
    EXPECT_EQ(RaisedMessage([] { RegisterVClass(TVeltrixProbeUncounted::StaticClass(), 0); }),
              L"Invalid interface: ref count too low");
    EXPECT_EQ(FindVClass(TVeltrixProbeUncounted::StaticClass()), nullptr);
    // The temporary is freed on the refused path as well, not only after a successful
    // registration.
    EXPECT_EQ(TVeltrixProbeUncounted::Alive, 0);
}

TEST_F(Veltrix, VClassCreateMatchesExactNameAndConstructsOnce)
{
    RegisterVClass(TVeltrixProbeA::StaticClass(), 1);
    RegisterVClass(TVeltrixProbeComp::StaticClass(), 1);

    TObject* obj = VClassCreate(L"TVeltrixProbeA");
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(obj->ClassType(), TVeltrixProbeA::StaticClass());
    auto* a = static_cast<TVeltrixProbeA*>(obj);
    // Create has run exactly once on the new object, so the caller must not call it again.
    EXPECT_EQ(a->Creates, 1);
    EXPECT_EQ(a->Field, 0);
    EXPECT_EQ(a->State(), 2);
    // Drops the only reference, which destroys the object; the Alive check at the end of the test
    // depends on it.
    a->Release();

    // A component counts the first reference on its zero count twice, and its
    // constructor resets the count: it comes back with the count 1.
    obj = VClassCreate(L"TVeltrixProbeComp");
    ASSERT_NE(obj, nullptr);
    auto* c = static_cast<TVeltrixProbeComp*>(obj);
    EXPECT_EQ(c->Creates, 1);
    EXPECT_EQ(c->RefCount(), 1);
    EXPECT_EQ(c->Owner(), nullptr);
    delete c;

    // The match is case-sensitive and covers registered classes only. TVeltrixProbeB exists as a
    // class and its parent is registered, but this test does not register B itself, so its name
    // answers nil.
    for (const wchar_t* name : {L"tveltrixprobea", L"TVELTRIXPROBEA", L"TVeltrixProbeB", L"", L"NoSuchClass"})
        EXPECT_EQ(VClassCreate(name), nullptr) << Narrow(name);
    EXPECT_EQ(TVeltrixProbeA::Alive, 0);
    EXPECT_EQ(TVeltrixProbeComp::Alive, 0);
}

TEST_F(Veltrix, RevisionStringsHaveOneCharacterPerClassLevel)
{
    RegisterVClass(TVeltrixProbeA::StaticClass(), 3);
    RegisterVClass(TVeltrixProbeB::StaticClass(), 5);
    RegisterVClass(TVeltrixProbeComp::StaticClass(), 2);
    RegisterVClass(TVeltrixProbeComp2::StaticClass(), 0);
    // Each expected character is the revision of one level plus one, root class first. B has three
    // unversioned levels above A, giving 1, 1, 1, then A's 3 + 1 = 4 and its own 5 + 1 = 6. Comp2,
    // registered with revision 0, still adds a 1, so each level has its character.
    struct Case {
        TClass cls;
        std::wstring want;
    } cases[] = {
        {TVObject::StaticClass(), L"\x01\x01\x01"},                   // TObject, TInterfacedObject, TVObject
        {TVeltrixProbeA::StaticClass(), L"\x01\x01\x01\x04"},
        {TVeltrixProbeB::StaticClass(), L"\x01\x01\x01\x04\x06"},
        {TVComponent::StaticClass(), L"\x01\x01\x01\x01"},             // TObject, TPersistent, TComponent, TVComponent
        {TVeltrixProbeComp::StaticClass(), L"\x01\x01\x01\x01\x03"},
        {TVeltrixProbeComp2::StaticClass(), L"\x01\x01\x01\x01\x03\x01"},
    };
    for (const auto& c : cases) {
        TVClass* rec = FindVClass(c.cls);
        ASSERT_NE(rec, nullptr) << Narrow(c.cls->Name);
        EXPECT_EQ(rec->GetRevisionString(), c.want) << Narrow(c.cls->Name);
        // The length has to equal the class depth, because a reader finds a level by its position
        // in the string.
        EXPECT_EQ(rec->GetRevisionString().size(), static_cast<size_t>(ClassDepth(c.cls)));
    }
    EXPECT_EQ(TVeltrixProbeA::Alive, 0);
    EXPECT_EQ(TVeltrixProbeComp::Alive, 0);

    // A level between that is not registered has no revision to give.
    TVClass* d = RegisterVClass(TVeltrixProbeD::StaticClass(), 1);
    EXPECT_THAT(Narrow(RaisedMessage([d] { d->GetRevisionString(); })), HasSubstr("Nil Class Reference"));
    // The failed build leaves the record's string empty, so no partial string is kept.
    EXPECT_TRUE(d->RevisionString.empty());
}

TEST_F(Veltrix, ReadRevisionReadsTheClassesOwnLevel)
{
    TVClass* a = RegisterVClass(TVeltrixProbeA::StaticClass(), 3); // 4 levels
    TVClass* b = RegisterVClass(TVeltrixProbeB::StaticClass(), 5); // 5 levels
    // A record reads the character at its own depth and subtracts one. B is at depth 5: in the
    // second row the fifth character is 3, giving 2, and the sixth belongs to a subclass and is
    // ignored. A is at depth 4 and reads 4, giving 3. A missing character counts as zero and wraps
    // to 255. The last row appends its zero character separately because constructing a wstring
    // from a literal stops at the first zero.
    struct Case {
        TVClass* rec;
        std::wstring stored;
        int want;
    } cases[] = {
        {b, L"\x01\x01\x01\x04\x06", 5},           // as long as the class's own string
        {b, L"\x01\x01\x01\x04\x03\x09", 2},       // a subclass's string: the level at B's depth
        {a, L"\x01\x01\x01\x04\x06", 3},
        {b, L"\x01\x01\x01\x04", 255},             // too short: the level has no character
        {b, L"", 255},
        {b, std::wstring(L"\x01\x01\x01\x01") + L'\0', 255}, // (0 - 1) modulo 256
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rec->ReadRevision(c.stored), c.want) << Narrow(c.stored);
}

TEST_F(Veltrix, RevisionAnswersStoredLevelsAndReportsMisuse)
{
    RegisterVClass(TVeltrixProbeA::StaticClass(), 3);
    // An unrelated local struct serves as the version source; the fields Major, Minor and Build
    // are what CreateFrom takes over.
    struct {
        int Major, Minor, Build;
    } version{2, 5, 1234};
    auto* rev = new TRevision();
    rev->CreateFrom(version);
    EXPECT_EQ(rev->Major, 2);
    EXPECT_EQ(rev->Minor, 5);
    EXPECT_EQ(rev->Build, 1234);
    EXPECT_EQ(rev->RefCount(), 1);

    // Must come before the first ClassRev call, because that call sets the current class and the
    // error would no longer occur.
    EXPECT_THAT(Narrow(RaisedMessage([rev] { rev->GetCurrentClassRev(); })),
                HasSubstr("attempt to access class rev without setting class"));
    // With no stored string the answer is 0, whereas ReadRevision on an empty string gives 255.
    EXPECT_EQ(rev->ClassRev(TVeltrixProbeA::StaticClass()), 0) << "nothing stored";
    // The ClassRev call above left TVeltrixProbeA as the current class, and the name is taken from
    // it.
    EXPECT_EQ(rev->GetClassName(), L"TVeltrixProbeA");
    rev->StoredRevision = L"\x01\x01\x01\x07\x02";
    // The answer comes from the stored string, not from the registered revision 3: A is the fourth
    // level, its character is 7, and 7 - 1 = 6. TVObject is the third level with character 1,
    // which gives 0.
    EXPECT_EQ(rev->ClassRev(TVeltrixProbeA::StaticClass()), 6);
    EXPECT_EQ(rev->ClassRev(TVObject::StaticClass()), 0);
    EXPECT_THAT(Narrow(RaisedMessage([rev] { rev->ClassRev(TVeltrixProbeC::StaticClass()); })),
                HasSubstr("class type is not registered"));
    rev->Release();
}

// ---- Base objects ---------------------------------------------------------------------------

TEST_F(VeltrixCounts, SharedBodies)
{
    // A reference taken on a count of zero counts twice, 0 to 2; from any other count in the table
    // it adds one, as in 5 to 6.
    struct Case {
        LONG from, want;
    } adds[] = {{0, 2}, {1, 2}, {5, 6}};
    // The counts are kept in separate variables, so the shared bodies can be run on a stack
    // object. Only references are added to it; a release down to zero would try to destroy it.
    TObject probe;
    for (const auto& c : adds) {
        LONG n = c.from;
        EXPECT_EQ(IntfAddRef(&probe, n), c.want);
        EXPECT_EQ(n, c.want);
    }
    LONG n = 0;
    // Adding a reference to nil raises, while the release of nil further down just counts from 1
    // to 0.
    EXPECT_EQ(RaisedMessage([&n] { IntfAddRef(nullptr, n); }), L"Invalid Object: Nil passed for AddRef");

    auto* obj = new TObject();
    n = 3;
    EXPECT_EQ(IntfRelease(obj, n), 2);
    EXPECT_TRUE(IsLiveObject(obj));
    n = 1;
    EXPECT_EQ(IntfRelease(obj, n), 0);
    EXPECT_FALSE(IsLiveObject(obj)) << "released from 1: destroyed";
    n = 1;
    EXPECT_EQ(IntfRelease(nullptr, n), 0);

    // Starts as a non-null pointer so that the nil found afterwards proves that a failed query
    // clears the output.
    void* intf = &n;
    EXPECT_EQ(IntfQueryInterface(nullptr, IID_IVDump, &intf), E_NOINTERFACE);
    EXPECT_EQ(IntfQueryInterface(&probe, IID_IVDump, &intf), E_NOINTERFACE);
    EXPECT_EQ(intf, nullptr);
    InitRefCount(n);
    EXPECT_EQ(n, 1);
}

TEST_F(VeltrixCounts, ObjectCountsIVClassButNotIVDump)
{
    auto* obj = VNew<TVObject>();
    EXPECT_EQ(obj->RefCount(), 1);
    EXPECT_EQ(obj->State(), 2);

    IVClass* cls = nullptr;
    ASSERT_TRUE(obj->GetInterface(IID_IVClass, reinterpret_cast<void**>(&cls)));
    // Obtaining IVClass adds a reference to the object, 1 to 2, and the Release on the interface
    // takes it back.
    EXPECT_EQ(obj->RefCount(), 2);
    EXPECT_EQ(cls->Release(), 1u);
    EXPECT_TRUE(IsLiveObject(obj));

    IVDump* dump = nullptr;
    ASSERT_TRUE(obj->GetInterface(IID_IVDump, reinterpret_cast<void**>(&dump)));
    // AddRef on IVDump answers 1 and Release answers 0 whatever went before. Even the extra
    // Release leaves the object's count at 1, so an IVDump reference does not keep the object
    // alive.
    EXPECT_EQ(dump->AddRef(), 1u);
    EXPECT_EQ(dump->Release(), 0u);
    EXPECT_EQ(dump->Release(), 0u);
    EXPECT_EQ(obj->RefCount(), 1);

    obj->Release();
    EXPECT_FALSE(IsLiveObject(obj));
    // The validating free catches a reference to an object that is gone.
    EXPECT_THAT(Narrow(RaisedMessage([obj] { obj->Release(); })), HasSubstr("Invalid Object<"));
}

TEST_F(Veltrix, ComponentCountsBothInterfaces)
{
    auto* comp = VNew<TVComponent>(nullptr);
    EXPECT_EQ(comp->RefCount(), 1);
    IVDump* dump = nullptr;
    ASSERT_TRUE(comp->GetInterface(IID_IVDump, reinterpret_cast<void**>(&dump)));
    EXPECT_EQ(comp->RefCount(), 2);
    EXPECT_EQ(dump->Release(), 1u);

    IVClass* cls = nullptr;
    ASSERT_TRUE(comp->GetInterface(IID_IVClass, reinterpret_cast<void**>(&cls)));
    EXPECT_EQ(cls->ClassOf(), FindVClass(TVComponent::StaticClass()));
    EXPECT_EQ(cls->ClassRevision(), 0);
    // Gives back the reference taken by GetInterface. The next Release drops the one the component
    // was created with, so the component is destroyed there and must not be deleted again.
    EXPECT_EQ(cls->Release(), 1u);
    EXPECT_EQ(cls->Release(), 0u);
    EXPECT_FALSE(IsLiveObject(comp)) << "the last counted reference destroys a component";

    // Not registered: ClassOf is nil, without a report.
    auto* probe = VNew<TVeltrixProbeComp2>(nullptr);
    ASSERT_TRUE(probe->GetInterface(IID_IVClass, reinterpret_cast<void**>(&cls)));
    EXPECT_EQ(cls->ClassOf(), nullptr);
    // Returns the count to 1 without destroying the component, which is why it still has to be
    // deleted.
    cls->Release();
    delete probe;
}

TEST_F(VeltrixAssign, ConversionErrors)
{
    auto* a = VNew<TVObject>();
    auto* b = VNew<TVObject>();
    TVList other;
    // The wanted text names the source class first and the target second. The AssignTo row differs
    // in that it does not name the class of the list.
    struct Case {
        std::function<void()> call;
        const wchar_t* want;
    } cases[] = {
        {[&] { a->Assign(nullptr); }, L"Cannot assign a nil to a TVObject"},
        {[&] { a->Assign(b); }, L"Cannot assign a TVObject to a TVObject"},
        {[&] { a->Assign(&other); }, L"Cannot assign a TVList to a TVObject"},
        {[&] { a->AssignTo(&other); }, L"Cannot assign a <incompatible> to a TVObject"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // Reached only when the call returns normally. The catch below accepts EConvertError
            // alone, so the exception type is tested as well as the text, which RaisedMessage
            // would not do.
            ADD_FAILURE() << "nothing raised for " << Narrow(c.want);
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message, c.want);
        }
    }
    a->Release();
    b->Release();
}

TEST_F(VeltrixDump, OneLineFormAndFieldLines)
{
    auto* obj = VNew<TVObject>();
    EXPECT_EQ(obj->Dump(L"obj = "), Format(L"obj = TVObject(%p)", {static_cast<const void*>(obj)}));
    auto* comp = VNew<TVComponent>(nullptr);
    EXPECT_EQ(comp->Dump(L""), Format(L"TVComponent(%p)", {static_cast<const void*>(comp)}));

    TList plain;
    // A TList offers no dump interface, and Describe gives it the same text as nil instead of
    // raising.
    EXPECT_EQ(TVObject::Describe(&plain, L"x"), L"x = <Invalid Object>");
    EXPECT_EQ(TVObject::Describe(nullptr, L"x"), L"x = <Invalid Object>");

    auto* list = VNew<TVList>();
    list->Add(obj);
    // Dump indents the field lines one level below its header. The expected text is built at that
    // deeper level, and the level is restored before Dump runs, since otherwise the lines would be
    // indented twice.
    SQAIndent();
    std::wstring info = SQAIndentText(Format(L"ContentsType = Pointer\r\nitem[0] = %p", {static_cast<const void*>(obj)}));
    SQAOutdent();
    EXPECT_EQ(list->Dump(L"L: "), Format(L"L: TVList(%p)\r\n%s", {static_cast<const void*>(list), info}));

    // The item lines by contents type.
    const wchar_t* text = L"abc";
    // The contents type decides how the stored pointer is read: as an address, as a signed number
    // held in the pointer bits (-3), as a wide string, or as an object. ctInvalid falls back to
    // the address form.
    struct Case {
        ContentsType ct;
        void* item;
        std::wstring want;
    } cases[] = {
        {ctPointer, obj, Format(L"item[0] = %p", {static_cast<const void*>(obj)})},
        {ctInvalid, obj, Format(L"item[0] = %p", {static_cast<const void*>(obj)})},
        {ctScaler, reinterpret_cast<void*>(static_cast<intptr_t>(-3)), L"item[0] = -3"},
        {ctString, const_cast<wchar_t*>(text), L"item[0] = abc"},
        {ctObject, comp, SQAObjectText(L"item[0]", comp)},
    };
    for (const auto& c : cases) {
        list->ContentsType = c.ct;
        // Type and item must agree by the time GetDebugInfo runs, because ctString and ctObject
        // follow the pointer. Setting both first keeps an item of the previous row from being read
        // as the wrong kind.
        list->Put(0, c.item);
        std::wstring got;
        list->GetDebugInfo(got);
        EXPECT_EQ(got, std::wstring(L"ContentsType = ") + ContentsTypeName(c.ct) + L"\r\n" + c.want);
    }
    // Deleting the list does not free its items, so the component and the object are freed
    // separately.
    delete list;
    delete comp;
    obj->Release();
}

// ---- Lists and enumerations --------------------------------------------------------------

namespace {
// The lists store the addresses of these elements; the numbers themselves are not read.
int Items[3] = {10, 20, 30};

// Answers the IVEnum2 of a list (a counted reference the caller releases).
IVEnum2* Enum2Of(TObject* Host)
{
    IVEnum2* e = nullptr;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(Host->GetInterface(IID_IVEnum2, reinterpret_cast<void**>(&e)));
    return e;
}
} // namespace

TEST_F(VeltrixLists, FirstInterfaceReferenceCountsTwice)
{
    auto* list = VNew<TVList>();
    // A new list starts at 0, unlike a TVObject, which starts at 1. The first interface reference
    // moves it from 0 to 2, so one count remains after that reference is released and the list
    // survives until it is deleted.
    EXPECT_EQ(list->RefCount(), 0);
    IVEnum2* e = Enum2Of(list);
    EXPECT_EQ(list->RefCount(), 2);
    EXPECT_EQ(e->Release(), 1u);
    TEnumeration* en = list->Enumerate();
    EXPECT_EQ(list->RefCount(), 2) << "the enumeration holds a counted reference";
    en->Release();
    EXPECT_EQ(list->RefCount(), 1);
    EXPECT_TRUE(IsLiveObject(list));

    IVDump* dump = nullptr;
    ASSERT_TRUE(list->GetInterface(IID_IVDump, reinterpret_cast<void**>(&dump)));
    EXPECT_EQ(dump->AddRef(), 1u);
    EXPECT_EQ(dump->Release(), 0u);
    EXPECT_EQ(list->RefCount(), 1);
    // The remaining count belongs to no holder, so the list is deleted directly.
    delete list;
}

TEST_F(VeltrixLists, CursorsOverEmptyAndThreeItemHosts)
{
    auto* vlist = VNew<TVList>();
    auto* custom = VNew<TVListEx>(ctObject);
    for (TList* host : std::initializer_list<TList*>{vlist, custom}) {
        // Names the list class in each failure message, since both hosts run through the same
        // checks.
        SCOPED_TRACE(Narrow(host->ClassName()));
        // Empty: the start is -1; Current(1) answers nil and moves to 0, still invalid.
        TEnumeration* e = VNew<TEnumeration>(static_cast<TObject*>(host));
        EXPECT_EQ(e->Cursor(), -1);
        EXPECT_FALSE(e->IsValid());
        EXPECT_EQ(e->Current(1), nullptr);
        EXPECT_EQ(e->Cursor(), 0);
        EXPECT_FALSE(e->IsValid());
        e->Release();

        for (int& item : Items)
            host->Add(&item);
        IVEnum2* en = Enum2Of(host);
        // Advance clamps to the range from -1 to the item count, here 3: 1 + 10 stops at 3 and 1 -
        // 5 stops at -1. Both ends are invalid positions, so a cursor can stand just outside the
        // list on either side but no further.
        struct Step {
            TVCursor from;
            int n;
            TVCursor want;
        } steps[] = {{1, 10, 3}, {1, -5, -1}, {0, 2, 2}, {2, 1, 3}, {-1, 1, 0}};
        for (const auto& s : steps) {
            TVCursor c = s.from;
            en->Advance(c, s.n);
            EXPECT_EQ(c, s.want) << s.from << " + " << s.n;
        }
        TVCursor c = 0;
        en->GetFinish(c);
        // The finish is the last valid index, not the position after it.
        EXPECT_EQ(c, 2);
        EXPECT_EQ(en->Get(3), nullptr);
        EXPECT_EQ(en->Get(-1), nullptr);
        // Writes outside the list are ignored and do not make it grow, just as reads there answer
        // nil.
        en->Put(3, nullptr);
        en->Put(-1, nullptr);
        EXPECT_EQ(host->Count(), 3);
        // The key of a position is the index itself, cast to a pointer.
        EXPECT_EQ(en->Key(2), reinterpret_cast<void*>(2));
        EXPECT_EQ(en->NewCursor(), 0);
        en->Release();

        // The standard loop, looking twice, stepping and replacing.
        e = VNew<TEnumeration>(static_cast<TObject*>(host));
        std::vector<void*> seen;
        // Current(1) answers the item first and then steps, so the loop ends by itself once the
        // cursor reaches 3.
        while (e->IsValid())
            seen.push_back(e->Current(1));
        EXPECT_EQ(seen, (std::vector<void*>{&Items[0], &Items[1], &Items[2]}));
        e->Reset();
        e->Move(1);
        // A step of 0 leaves the cursor in place, so the same item can be looked at again.
        EXPECT_EQ(e->Current(0), &Items[1]);
        EXPECT_EQ(e->Current(0), &Items[1]);
        // Replaces the item at the cursor, index 1, and then steps by 1, so the next look finds
        // the third item.
        e->Put(1, &Items[0]);
        EXPECT_EQ(host->Get(1), &Items[0]);
        EXPECT_EQ(e->Current(0), &Items[2]);
        EXPECT_EQ(e->ContentsType(),
                  reinterpret_cast<const void*>(static_cast<uintptr_t>(host == vlist ? ctPointer : ctObject)));
        e->Release();
        // Clear drops the entries without freeing them. FreeAll would be wrong here, as the
        // entries point to integers, even in the list declared with ctObject.
        host->Clear();
    }
    delete vlist;
    delete custom;
}

TEST_F(VeltrixLists, IndexEnumerationStopsAtTheEnd)
{
    auto* list = VNew<TVList>();
    list->Add(&Items[0]);
    list->Add(&Items[1]);
    std::vector<void*> seen;
    list->Reset();
    while (list->HasMore())
        seen.push_back(list->Next());
    EXPECT_EQ(seen, (std::vector<void*>{&Items[0], &Items[1]}));
    EXPECT_EQ(list->GetCursor(), 2);
    EXPECT_EQ(list->Next(), nullptr);
    EXPECT_EQ(list->GetCursor(), 2) << "past the end: no step";

    IVIndexEnum* ie = nullptr;
    ASSERT_TRUE(list->GetInterface(IID_IVIndexEnum, reinterpret_cast<void**>(&ie)));
    ie->SetIndex(-1); // negative counts as past the end
    EXPECT_FALSE(EnumHasMore(ie));
    EXPECT_EQ(EnumNext(ie), nullptr);
    // Neither EnumHasMore nor EnumNext moves a negative index; EnumReset is what brings the
    // enumeration back to the first item.
    EXPECT_EQ(ie->GetIndex(), -1);
    EnumReset(ie);
    EXPECT_EQ(EnumNext(ie), &Items[0]);
    ie->Release();

    EXPECT_EQ(list->GetItem(2), nullptr);
    EXPECT_EQ(list->GetItem(-1), nullptr);
    // Index 2 equals the count, so it is already outside: PutItem replaces existing entries and
    // does not append.
    list->PutItem(2, &Items[2]);
    list->PutItem(-1, &Items[2]);
    list->PutItem(1, &Items[2]);
    EXPECT_EQ(list->Count(), 2);
    EXPECT_EQ(list->GetItem(1), &Items[2]);
    delete list;
}

TEST_F(VeltrixLists, EnumerationNeedsAHost)
{
    TList plain;
    auto* obj = VNew<TVObject>();
    struct Case {
        TObject* host;
        const wchar_t* want;
    } cases[] = {
        {&plain, L"Host object (TList) does not support IVEnum"},
        {obj, L"Host object (TVObject) does not support IVEnum"},
    };
    for (const auto& c : cases) {
        try {
            // The Release is reached only if no error is raised, and then frees the enumeration
            // before the failure is recorded.
            VNew<TEnumeration>(c.host)->Release();
            ADD_FAILURE() << "nothing raised for " << Narrow(c.want);
        } catch (const EEnumeration& e) {
            EXPECT_EQ(e.Message, c.want);
        }
    }
    obj->Release();

    // An enumeration may be created without a host. The missing interface is reported when a
    // method needs it, so each call in the list below has to raise on its own.
    auto* hostless = VNew<TEnumeration>();
    for (auto call : std::initializer_list<std::function<void()>>{
             [&] { hostless->IsValid(); }, [&] { hostless->Current(0); }, [&] { hostless->Reset(); },
             [&] { hostless->Move(1); }, [&] { hostless->Put(0, nullptr); }, [&] { hostless->ContentsType(); }}) {
        try {
            call();
            ADD_FAILURE() << "nothing raised";
        } catch (const EEnumeration& e) {
            EXPECT_EQ(e.Message, L"Invalid Enumeration Object: no host interface");
        }
    }
    hostless->Release();
}

TEST_F(VeltrixLists, FreeAllFreesEveryItemAndEmpties)
{
    auto* list = VNew<TVListEx>(ctObject);
    std::vector<TVObject*> objs;
    for (int k = 0; k < 3; ++k) {
        objs.push_back(VNew<TVObject>());
        list->Add(objs.back());
    }
    // A nil entry must be passed over by FreeAll without raising an error.
    list->Add(nullptr);
    list->FreeAll();
    EXPECT_EQ(list->Count(), 0);
    for (TVObject* o : objs)
        EXPECT_FALSE(IsLiveObject(o));

    // A dangling item stops the freeing before it is touched; what was freed
    // before it leaves the list.
    auto* first = VNew<TVObject>();
    auto* gone = VNew<TVObject>();
    auto* last = VNew<TVObject>();
    // Released only after last has been created, so last cannot be given the freed address and
    // make the dangling entry look like a live object.
    gone->Release();
    list->Add(first);
    list->Add(gone);
    list->Add(last);
    EXPECT_THAT(Narrow(RaisedMessage([list] { list->FreeAll(); })), HasSubstr("Invalid Object<"));
    EXPECT_FALSE(IsLiveObject(first));
    // The slot of the freed item is set to nil, so a later pass does not meet a dangling pointer
    // there.
    EXPECT_EQ(list->Get(0), nullptr);
    EXPECT_TRUE(IsLiveObject(last));
    // FreeAll stopped before this item, so the test has to release it. Deleting the list
    // afterwards does not touch the entries it still holds.
    last->Release();
    delete list;
}
