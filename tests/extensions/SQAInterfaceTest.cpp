// The debug interface on the host: reached through the host's identity, each
// member acting on the trace state, the logging switch put back as it was, and
// every member failing for a host whose form is not a debug host form.
#include "ExtensionFixture.h"
#include "foundation/SQADebugView.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A host form that overrides the user text and the header, as the main window does.
class TSQAHostForm : public TTestHostForm {
    V_CLASS(TSQAHostForm)
public:
    void UserInfo(std::wstring& Text) override { Text = L"Test User"; }
    void LogHeader() override { SQALogLine(L"Header of the test host"); }
};
V_CLASS_IMPL(TSQAHostForm, TTestHostForm)

// A host form of another class than the debug host form.
class TPlainHostForm : public TCustomExtensionHostForm {
    V_CLASS(TPlainHostForm)
public:
    TPreferences* GetPreferences() override { return nullptr; }
    TCustomExtensionHost* CreateHost() override
    {
        // The cast hands the host this form as its base type, TCustomExtensionHostForm, so nothing
        // in the call depends on the concrete class of the form.
        return VAutoNew<TExtensionHost>(static_cast<TCustomExtensionHostForm*>(this));
    }
    void RegisterMenus(TCustomExtensionHost*) override {}
};
V_CLASS_IMPL(TPlainHostForm, TCustomExtensionHostForm)

ISQA* QuerySQA(IUnknown* Identity)
{
    // Starts as null so that a refused query returns null: the EXPECT records the failure but does
    // not stop, and callers test the result. On success the caller owns one reference and has to
    // Release it.
    ISQA* sqa = nullptr;
    EXPECT_EQ(S_OK, Identity->QueryInterface(IID_ISQA, reinterpret_cast<void**>(&sqa)));
    return sqa;
}

// Counts occurrences that do not overlap, moving past the whole of Part after a hit: "aa" in
// "aaaa" gives 2. Part must not be empty, because the search would then stay at the same position.
size_t Count(const std::wstring& Text, const std::wstring& Part)
{
    size_t n = 0;
    for (size_t at = Text.find(Part); at != std::wstring::npos; at = Text.find(Part, at + Part.size()))
        ++n;
    return n;
}

struct THostScope {
    // Declared first, so it is constructed before the constructor's body starts the form and
    // destroyed after the destructor's body has shut the form down.
    TComScope Com;
    TSQAHostForm* Form;
    ISQA* SQA;
    THostScope()
    {
        Form = VNew<TSQAHostForm>(nullptr);
        Form->SetProductInfo(L"TomekeepTestsNone", L"Product");
        Form->StartUp();
        SQA = QuerySQA(Form->HostReference());
    }
    ~THostScope()
    {
        // The interface is null when the query failed. The reference is given back before
        // Shutdown, so the test holds none on the host while the form takes it down.
        if (SQA)
            SQA->Release();
        Form->Shutdown();
        delete Form;
    }
};

} // namespace

TEST(SQAInterface, LogHonoursForceAndPutsTheSwitchBack)
{
    // Declared before the host scope and therefore destroyed after it, which keeps the sandbox in
    // place while the form shuts down.
    TraceSandbox trace;
    THostScope host;
    ASSERT_NE(nullptr, host.SQA);
    // Each row: logging before, force, whether the line is written.
    struct Row {
        bool LoggingOn;
        VARIANT_BOOL Force;
        bool Written;
    };
    // The third row passes 1, which is not VARIANT_TRUE (-1), so force has to be tested as
    // non-zero and not compared with VARIANT_TRUE.
    const Row rows[] = {
        {false, VARIANT_FALSE, false},
        {false, VARIANT_TRUE, true},
        {false, 1, true},
        {true, VARIANT_FALSE, true},
        {true, VARIANT_TRUE, true},
    };
    int k = 0;
    for (const Row& r : rows) {
        const std::wstring line = L"sqa line " + std::to_wstring(k++);
        if (r.LoggingOn)
            SQALoggingOn();
        else
            SQALoggingOff();
        BSTR b = SysAllocString(line.c_str());
        EXPECT_EQ(S_OK, host.SQA->Log(b, r.Force));
        SysFreeString(b);
        // The switch has to equal the row's starting state even after a forced line: with logging
        // off and force set, the line is written and logging is off again.
        EXPECT_EQ(r.LoggingOn, SQAIsLogging()) << line;
        EXPECT_EQ(r.Written ? 1u : 0u, Count(trace.ReadLog(), line)) << line;
    }
    // The switch outlives the test's objects, so it is left off for whatever runs next.
    SQALoggingOff();
}

TEST(SQAInterface, TimeAndMemoryStatusAlwaysWriteAndRestoreTheSwitch)
{
    TraceSandbox trace;
    THostScope host;
    ASSERT_NE(nullptr, host.SQA);
    for (bool on : {false, true}) {
        if (on)
            SQALoggingOn();
        else
            SQALoggingOff();
        // Without this the second pass would find the memory text that the first pass wrote.
        trace.DeleteLog();
        EXPECT_EQ(S_OK, host.SQA->LogMemoryStatus());
        EXPECT_EQ(S_OK, host.SQA->LogTime());
        EXPECT_EQ(on, SQAIsLogging());
        const std::wstring log = trace.ReadLog();
        EXPECT_NE(std::wstring::npos, log.find(L"Memory Status Sample")) << on;
        EXPECT_GT(log.size(), 0u);
    }
    SQALoggingOff();
}

TEST(SQAInterface, PropertiesAndFormMembers)
{
    TraceSandbox trace;
    THostScope host;
    ASSERT_NE(nullptr, host.SQA);
    // Logging: any non-zero value switches it on; read back as VARIANT_BOOL.
    VARIANT_BOOL v = 5;
    // The variable that receives the property starts at 5, neither VARIANT_TRUE nor VARIANT_FALSE,
    // so a getter that succeeded without storing anything would fail the first comparison.
    EXPECT_EQ(S_OK, host.SQA->put_Logging(1));
    EXPECT_TRUE(SQAIsLogging());
    EXPECT_EQ(S_OK, host.SQA->get_Logging(&v));
    EXPECT_EQ(VARIANT_TRUE, v);
    EXPECT_EQ(S_OK, host.SQA->put_Logging(0));
    EXPECT_FALSE(SQAIsLogging());
    EXPECT_EQ(S_OK, host.SQA->get_Logging(&v));
    EXPECT_EQ(VARIANT_FALSE, v);
    EXPECT_EQ(E_POINTER, host.SQA->get_Logging(nullptr));

    // The log file: read, set (and back), cleared.
    BSTR name = nullptr;
    ASSERT_EQ(S_OK, host.SQA->get_LogFile(&name));
    EXPECT_EQ(trace.LogFile(), std::wstring(name, SysStringLen(name)));
    const std::wstring other = trace.LogFile() + L".other.txt";
    BSTR b = SysAllocString(other.c_str());
    EXPECT_EQ(S_OK, host.SQA->put_LogFile(b));
    SysFreeString(b);
    EXPECT_EQ(other, SQAGetLogFile());
    // The sandbox's own path goes back before the clear checks below, which ask the sandbox
    // whether its log exists. The string is freed only after this use.
    EXPECT_EQ(S_OK, host.SQA->put_LogFile(name));
    SysFreeString(name);
    SQALogError(L"something to clear");
    EXPECT_TRUE(trace.LogExists());
    EXPECT_EQ(S_OK, host.SQA->ClearLog());
    EXPECT_FALSE(trace.LogExists());

    // The debug view: shown by any non-zero value, hidden by 0.
    EXPECT_EQ(S_OK, host.SQA->put_DebugViewVisible(2));
    EXPECT_EQ(S_OK, host.SQA->get_DebugViewVisible(&v));
    EXPECT_EQ(VARIANT_TRUE, v);
    EXPECT_EQ(S_OK, host.SQA->put_DebugViewVisible(0));
    EXPECT_EQ(S_OK, host.SQA->get_DebugViewVisible(&v));
    EXPECT_EQ(VARIANT_FALSE, v);
    DoneSQADebugView();

    // The form's own user text and header.
    BSTR user = nullptr;
    ASSERT_EQ(S_OK, host.SQA->get_UserInfo(&user));
    EXPECT_EQ(L"Test User", std::wstring(user, SysStringLen(user)));
    SysFreeString(user);
    // Unlike the time and memory members above, the header is exercised just with the switch on.
    SQALoggingOn();
    EXPECT_EQ(S_OK, host.SQA->LogHeader());
    SQALoggingOff();
    EXPECT_NE(std::wstring::npos, trace.ReadLog().find(L"Header of the test host"));

    // The two exception members do nothing and succeed.
    const std::wstring before = trace.ReadLog();
    EXPECT_EQ(S_OK, host.SQA->CauseException());
    EXPECT_EQ(S_OK, host.SQA->CauseOLEException());
    EXPECT_EQ(before, trace.ReadLog());
    // Covers the whole test, not only the two calls above: none of the members used may have put
    // up a message box.
    EXPECT_TRUE(trace.Boxes().empty());
}

TEST(SQAInterface, DefaultUserTextAndByName)
{
    TraceSandbox trace;
    TComScope com;
    // Built by hand because THostScope makes the form that overrides the user text, and this test
    // needs the form that leaves it alone.
    auto* form = VNew<TTestHostForm>(nullptr);
    form->SetProductInfo(L"TomekeepTestsNone", L"Product");
    form->StartUp();
    ISQA* sqa = QuerySQA(form->HostReference());
    ASSERT_NE(nullptr, sqa);
    BSTR user = nullptr;
    ASSERT_EQ(S_OK, sqa->get_UserInfo(&user));
    EXPECT_EQ(L"No User Defined", std::wstring(user, SysStringLen(user)));
    SysFreeString(user);
    // Late-bound: the same member by name through the interface's IDispatch part.
    LPOLESTR name = const_cast<LPOLESTR>(L"UserInfo");
    // Starts at 0 so that the expected 9 must come from the lookup. The type library rows for ISQA
    // give UserInfo the same number.
    DISPID id = 0;
    EXPECT_EQ(S_OK, sqa->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));
    EXPECT_EQ(9, id);
    DISPPARAMS none = {};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(S_OK, sqa->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr));
    EXPECT_EQ(VT_BSTR, result.vt);
    VariantClear(&result);
    sqa->Release();
    form->Shutdown();
    delete form;
}

TEST(SQAInterface, HostOfAnotherFormFailsEveryMember)
{
    TraceSandbox trace;
    TComScope com;
    auto* form = VNew<TPlainHostForm>(nullptr);
    form->StartUp();
    ASSERT_NE(nullptr, form->HostReference());
    // The query itself must succeed, as the host offers the interface whatever its form is; the
    // refusal comes from the members one by one.
    ISQA* sqa = QuerySQA(form->HostReference());
    ASSERT_NE(nullptr, sqa);
    // Logging is off beforehand so that the attempt below to switch it on would show.
    SQALoggingOff();
    BSTR s = nullptr;
    VARIANT_BOOL v = 0;
    BSTR text = SysAllocString(L"x");
    // The braces evaluate the calls from left to right. The setters get values that would change
    // the state if they worked: logging on, view shown, log file "x". The three checks after the
    // loop show that none of them took effect.
    const HRESULT results[] = {
        sqa->CauseException(),   sqa->CauseOLEException(),      sqa->LogMemoryStatus(),
        sqa->get_LogFile(&s),    sqa->put_LogFile(text),        sqa->ClearLog(),
        sqa->get_DebugViewVisible(&v), sqa->put_DebugViewVisible(-1), sqa->get_Logging(&v),
        sqa->put_Logging(-1),    sqa->LogTime(),                sqa->get_UserInfo(&s),
        sqa->Log(text, -1),      sqa->LogHeader(),
    };
    SysFreeString(text);
    for (HRESULT hr : results)
        EXPECT_TRUE(FAILED(hr));
    EXPECT_FALSE(SQAIsLogging());
    EXPECT_FALSE(SQAGetDebugViewVisible());
    EXPECT_EQ(trace.LogFile(), SQAGetLogFile());
    sqa->Release();
    form->Shutdown();
    delete form;
}
