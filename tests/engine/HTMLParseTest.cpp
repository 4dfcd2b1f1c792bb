// The tag scanner: tags, arguments and value offsets read from small texts,
// the scan's limits, argument cleaning, and the dump text.
#include "engine/HTMLParse.h"

#include "classlib/SysUtils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Frees a parser made with VNew through its validating release.
template <class T> struct TReleaser {
    void operator()(T* P) const { P->Release(); }
};
template <class T> using TOwned = std::unique_ptr<T, TReleaser<T>>;

// Records every tag as "name {entry@offset} ...".
class TRecordingParser : public THTMLParser {
public:
    std::vector<std::string> Tags;
    bool ArgsWanted = true;
    int StopAfter = -1; // HandleTag answers false once this many tags are recorded

    bool WantArgs() override { return ArgsWanted; }
    bool HandleTag() override
    {
        std::string t = FTag;
        for (int k = 0; k < FArgs->Count(); ++k)
            t += " {" + FArgs->Strings(k) + "@" + std::to_string(FArgs->Objects(k)->Offset) + "}";
        Tags.push_back(t);
        return StopAfter < 0 || static_cast<int>(Tags.size()) < StopAfter;
    }
};

struct TScanCase {
    const char* Name;
    std::string Text;
    std::vector<std::string> Tags;
};

// Offsets are 0-based, of the byte after each argument's "=".
const TScanCase cScanCases[] = {
    {"NoLessThan", "plain text, no tags at all > here", {}},
    {"OpenTagAtEnd", "text <a href=x.htm", {}},
    {"OpenQuoteAtEnd", "<p>text <a href=\"x.htm", {"p"}},
    {"LessThanAtEnd", "<b>x<", {"b"}},
    {"CommentTagStillRead", "<!-- <b>bold</b> --><!DOCTYPE html>", {"b", "/b"}},
    {"StrayLessThan", "a < b > c <> d", {}},
    {"EndTagKeepsSlash", "<SCRIPT>x</Script >", {"script", "/script"}},
    {"QuotedValue", "<a href=\" a b.htm \" Target=_top>", {"a {href=a b.htm@8} {target=_top@27}"}},
    {"UnquotedValueEnds", "<img src=a.gif\r\nalt=x width=3>", {"img {src=a.gif@9} {\r\nalt=x@20} {width=3@28}"}},
    {"LineBreakBeforeName", "<img\nsrc=a.gif>", {"img {\nsrc=a.gif@9}"}},
    {"TabBeforeName", "<img src=a.gif\talt=b>", {"img {src=a.gif\talt=b@9}"}},
    {"SingleQuotes", "<a href='x y.htm' name=n>", {"a {href='x@8} {y.htm' name=n@23}"}},
    {"QuoteOpenToTagEnd", "<a href=\"x.htm>rest\" name=y><b>", {"a {href=x.htm>@8}", "b"}},
    {"GreaterThanInQuotes", "<a title=\"1>2\" href=x.htm>t</a>", {"a {title=1>@9}", "/a"}},
    {"EqualsThenTagEnd", "<a href=>", {"a {href=@8}"}},
    {"EqualsBlanksTagEnd", "<a href=  >", {"a {href=@8}"}},
    {"NoValueDropsRest", "<input name=x disabled><option selected>", {"input {name=x@12}", "option"}},
    {"NoValueJoinsNext", "<input disabled name=x>", {"input {disabled name=x@21}"}},
    {"QuoteThenName", "<a href=\"x.htm\"name=y>", {"a {href=x.htm@8} {name=y@20}"}},
    {"BlankAroundEquals", "<a href = \"x.htm\">", {"a {href=x.htm@9}"}},
    {"HighBytes", "<img src=\xe9t\xe9.gif alt=\"\xa0\xff\">", {"img {src=\xe9t\xe9.gif@9} {alt=\xa0\xff@21}"}},
    {"HighByteName", "<\xc4" "Bc \xc0X=1>", {"\xc4" "bc {\xc0x=1@8}"}},
    {"HighByteAfterTagName", "<a\xa0href=x>", {"a\xa0href=x"}},
    {"QuoteInsideValue", "<a href=a\"b c\" name=n>", {"a {href=a b c@8} {name=n@20}"}},
    {"QuotesInsideQuotedValue", "<img alt=\"x\"\"y\" src=z.gif>", {"img {alt=x@9} {y  src=z.gif@20}"}},
    {"SeveralTags", "<p class=c><a href=\"x.htm\">x</a></p>", {"p {class=c@9}", "a {href=x.htm@19}", "/a", "/p"}},

};

std::string Printable(const std::string& S)
{
    std::string r;
    for (unsigned char c : S) {
        if (c >= 32 && c < 127) {
            r += static_cast<char>(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            r += buf;
        }
    }
    return r;
}

TEST(HTMLParse, TagsArgumentsAndOffsets)
{
    for (const TScanCase& c : cScanCases) {
        SCOPED_TRACE(c.Name);
        TOwned<TRecordingParser> p(VNew<TRecordingParser>());
        p->Parse(c.Text);
        std::vector<std::string> got, want;
        for (const std::string& t : p->Tags)
            got.push_back(Printable(t));
        for (const std::string& t : c.Tags)
            want.push_back(Printable(t));
        EXPECT_EQ(got, want);
        EXPECT_GT(p->ScanPosition(), static_cast<int32_t>(c.Text.size())) << "the scan ends past the text";
    }
}

TEST(HTMLParse, ScanPositionAndTagAfterEachTag)
{
    // After a tag the scan stands on its ">" (1-based), and Parse starts afresh.
    class TPositions : public THTMLParser {
    public:
        std::vector<int32_t> Positions;
        bool HandleTag() override
        {
            Positions.push_back(FScanPosition);
            return true;
        }
    };
    TOwned<TPositions> p(VNew<TPositions>());
    p->Parse("ab<p>cd<a href=x>e</a>");
    EXPECT_EQ(p->Positions, (std::vector<int32_t>{5, 17, 22}));
    EXPECT_EQ(p->Tag(), ""); // the scan went on from the last ">" and found no tag
    p->Positions.clear();
    p->Parse("none");
    EXPECT_TRUE(p->Positions.empty());
    EXPECT_EQ(p->Tag(), "");
    EXPECT_EQ(p->Args()->Count(), 0);
}

TEST(HTMLParse, HandleTagFalseStopsAndWantArgsFalseSkipsArguments)
{
    TOwned<TRecordingParser> p(VNew<TRecordingParser>());
    p->StopAfter = 2;
    p->Parse("<a href=1><b id=2><i id=3>");
    EXPECT_EQ(p->Tags, (std::vector<std::string>{"a {href=1@8}", "b {id=2@16}"}));

    TOwned<TRecordingParser> q(VNew<TRecordingParser>());
    q->ArgsWanted = false;
    q->Parse("<a href=1><b id=2>");
    EXPECT_EQ(q->Tags, (std::vector<std::string>{"a", "b"}));
}

TEST(HTMLParse, ScanToAndReadTokenStayWithinLimitAndText)
{
    TOwned<THTMLParser> p(VNew<THTMLParser>());
    p->Parse("ab=cd ef");

    int32_t pos = 1;
    EXPECT_TRUE(p->ScanTo(THTMLDelimiters("= "), pos, 8));
    EXPECT_EQ(pos, 3);
    pos = 4;
    EXPECT_TRUE(p->ScanTo(THTMLDelimiters(" "), pos, 6)); // the limit itself is included
    EXPECT_EQ(pos, 6);
    pos = 4;
    EXPECT_FALSE(p->ScanTo(THTMLDelimiters(" "), pos, 5));
    EXPECT_EQ(pos, 6); // limit + 1
    pos = 1;
    EXPECT_FALSE(p->ScanTo(THTMLDelimiters("z"), pos, 100)); // a limit past the end reads nothing beyond it
    EXPECT_EQ(pos, 101);
    pos = 9;
    EXPECT_FALSE(p->ScanTo(THTMLDelimiters("f"), pos, 8));
    EXPECT_EQ(pos, 9);

    std::string token = "old";
    pos = 1;
    p->ReadToken(THTMLDelimiters("="), pos, token, 8);
    EXPECT_EQ(token, "ab");
    EXPECT_EQ(pos, 4); // past the delimiter
    pos = 4;
    p->ReadToken(THTMLDelimiters("="), pos, token, 8);
    EXPECT_EQ(token, "");
    EXPECT_EQ(pos, 9);

    // The skip of bytes up to 32 keeps them in the token; bytes of 128 and
    // above are not skipped and not delimiters.
    p->Parse(std::string("\t \x80x=1", 6));
    pos = 1;
    p->ReadToken(THTMLDelimiters("="), pos, token, 6);
    EXPECT_EQ(token, std::string("\t \x80x", 4));
    EXPECT_EQ(pos, 6);
}

TEST(HTMLParse, CleanArgAndSpaceRoutines)
{
    struct {
        std::string In;
        bool Lower;
        std::string Out;
    } cases[] = {
        {"  \"a\"b \" ", false, "a b"},
        {"\"\"", false, ""},
        {" HREF ", true, "href"},
        {"Hi There", false, "Hi There"},
        {"\tSrc ", true, "\tsrc"},            // only blanks are trimmed
        {"\xc4Z\xe9", true, "\xc4z\xe9"},     // A to Z only
    };
    for (const auto& c : cases)
        EXPECT_EQ(THTMLParser::CleanArg(c.In, c.Lower), c.Out) << Printable(c.In);

    EXPECT_EQ(THTMLParser::TrimLeftSpaces("  a b  "), "a b  ");
    EXPECT_EQ(THTMLParser::TrimRightSpaces("  a b  "), "  a b");
    EXPECT_EQ(THTMLParser::TrimSpaces(" \ta b\t "), "\ta b\t");
    EXPECT_EQ(THTMLParser::TrimSpaces("   "), "");
    EXPECT_EQ(THTMLParser::ReplaceChars(" .", '_', "a b.c\xa0"), "a_b_c\xa0");
}

TEST(HTMLParse, DebugInfoLines)
{
    TOwned<TRecordingParser> p(VNew<TRecordingParser>());
    p->StopAfter = 1; // the dump then shows the tag that was read
    p->Parse("<a href=\"x.htm\" id=2><b>");
    std::wstring text;
    p->GetDebugInfo(text);
    EXPECT_EQ(text, L"FText = <a href=\"x.htm\" id=2><b>\r\n"
                    L"FTag = a\r\n"
                    L"FScanPosition = 21\r\n"
                    L"FArgs[2] =\r\n"
                    L" 0: href=x.htm\r\n"
                    L" 1: id=2");
}

} // namespace
