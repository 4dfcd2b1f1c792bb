// The one formatting routine: every specifier the program's texts use.
#include "classlib/SysUtils.h"
#include "classlib/System.h"

#include <gtest/gtest.h>

#include <functional>

// Each test formats a short argument list and compares the whole resulting text, or expects
// EConvertError when format and arguments don't fit. The last test checks the class records that
// the exception classes share with TObject.
TEST(Format, Specifiers)
{
    using F = std::function<std::wstring()>;
    // Some rows need tracing: %1:s takes the argument at index 1, counted from zero; %*d reads 4
    // as the width and then prints 5; %f without a precision gives two decimals, even for the
    // integer 3.
    struct Case {
        const wchar_t* want;
        F got;
    } cases[] = {
        {L"42", [] { return Format(L"%d", {42}); }},
        {L"-7", [] { return Format(L"%d", {-7}); }},
        {L"007", [] { return Format(L"%.3d", {7}); }},
        {L"   12|34   |", [] { return Format(L"%5d|%-5d|", {12, 34}); }},
        {L"FF", [] { return Format(L"%x", {255}); }},
        {L"00000000", [] { return Format(L"%.8x", {0}); }},
        {L"80004002", [] { return Format(L"%.8x", {0x80004002u}); }},
        {L"FFFFFFFF", [] { return Format(L"%x", {-1}); }},
        {L"a and b", [] { return Format(L"%s and %s", {L"a", std::wstring(L"b")}); }},
        {L"ab", [] { return Format(L"%.2s", {L"abc"}); }},
        {L"2.50", [] { return Format(L"%f", {2.5}); }},
        {L"3.00", [] { return Format(L"%f", {3}); }},
        {L"2.3", [] { return Format(L"%.1f", {2.26}); }},
        {L"100%", [] { return Format(L"100%%", {}); }},
        {L"y-x", [] { return Format(L"%1:s-%0:s", {L"x", L"y"}); }},
        {L"   5", [] { return Format(L"%*d", {4, 5}); }},
    };
    for (const auto& c : cases) {
        // The call is stored as a function and run inside the try, so a row that raises is
        // reported by its expected text and the remaining rows still run.
        try {
            EXPECT_EQ(c.got(), c.want);
        } catch (Exception& e) {
            ADD_FAILURE() << "raised for " << testing::PrintToString(std::wstring(c.want)) << ": "
                          << testing::PrintToString(e.Message);
        }
    }
}

TEST(Format, PointerIsUpperHexOfPointerWidth)
{
    // The value has six hex digits, so the padding is the pointer's full digit count less six: ten
    // zeros with 8-byte pointers, two with 4-byte ones.
    std::wstring s = Format(L"%p", {reinterpret_cast<const void*>(static_cast<uintptr_t>(0xABCDEF))});
    EXPECT_EQ(s.size(), sizeof(void*) * 2);
    EXPECT_EQ(s, std::wstring(sizeof(void*) * 2 - 6, L'0') + L"ABCDEF");
    EXPECT_EQ(Format(L"<%p>", {nullptr}), L"<" + std::wstring(sizeof(void*) * 2, L'0') + L">");
}

TEST(Format, BadFormatOrArgumentRaises)
{
    // The four cases are a missing argument, text for a number, a number for text, and a percent
    // sign with nothing after it.
    EXPECT_THROW(Format(L"%d", {}), EConvertError);
    EXPECT_THROW(Format(L"%d", {L"text"}), EConvertError);
    EXPECT_THROW(Format(L"%s", {5}), EConvertError);
    EXPECT_THROW(Format(L"50%", {}), EConvertError);
}

TEST(ClassRecords, ChainAndNames)
{
    // The depth counts the class itself, so the root gives 1.
    EXPECT_EQ(ClassDepth(TObject::StaticClass()), 1);
    EXPECT_EQ(ClassDepth(TPersistent::StaticClass()), 2);
    EConvertError e(L"m");
    EXPECT_EQ(e.ClassName(), L"EConvertError");
    EXPECT_TRUE(e.Is<Exception>());
    EXPECT_FALSE(e.Is<TPersistent>());
}
