#include "engine/HTMLParse.h"

#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"

#include <algorithm>
#include <climits>
#include <cstring>

V_CLASS_IMPL(TParserOffset, TObject)
V_CLASS_IMPL(THTMLParser, TVObject)

namespace {

const THTMLDelimiters cTagOpen("<");
const THTMLDelimiters cTagClose(">");
const THTMLDelimiters cNameEnd(" >\n\r");
const THTMLDelimiters cEquals("=");
const THTMLDelimiters cValueEnd("\" >\n\r");
const THTMLDelimiters cQuote("\"");

inline bool IsTrimmedInArg(char C) { return C == ' ' || C == '"'; }

inline char LowerAZ(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + ('a' - 'A')) : C; }

// Appends CleanArg of [B, E) to Out: quotes count as blanks for the trim and
// become blanks inside.
void AppendCleanArg(std::string& Out, const char* B, const char* E, bool Lower)
{
    while (B < E && IsTrimmedInArg(*B))
        ++B;
    while (E > B && IsTrimmedInArg(E[-1]))
        --E;
    size_t start = Out.size();
    Out.append(B, static_cast<size_t>(E - B));
    for (size_t k = start; k < Out.size(); ++k) {
        char& c = Out[k];
        if (c == '"')
            c = ' ';
        else if (Lower)
            c = LowerAZ(c);
    }
}

// Raises the trace indentation for the lines of a list and lowers it again on
// every way out.
struct TIndentScope {
    TIndentScope() { SQAIndent(); }
    ~TIndentScope() { SQAOutdent(); }
    TIndentScope(const TIndentScope&) = delete;
    TIndentScope& operator=(const TIndentScope&) = delete;
};

} // namespace

// ---- THTMLDelimiters ------------------------------------------------------------------

THTMLDelimiters::THTMLDelimiters(std::string_view Chars)
{
    for (char ch : Chars) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (!FSet[c])
            ++FCount;
        FSet[c] = true;
        FSingle = ch;
    }
}

// ---- THTMLArgList ---------------------------------------------------------------------

const THTMLArgList::TEntry& THTMLArgList::At(int Index) const
{
    if (Index < 0 || Index >= FCount)
        throw EListError(Format(L"List index out of bounds (%d)", {Index}));
    return FItems[static_cast<size_t>(Index)];
}

const std::string& THTMLArgList::Strings(int Index) const { return At(Index).Text; }

TParserOffset* THTMLArgList::Objects(int Index) const { return At(Index).Offset.get(); }

std::string_view THTMLArgList::Names(int Index) const
{
    const TEntry& e = At(Index);
    return std::string_view(e.Text).substr(0, e.NameLength);
}

std::string_view THTMLArgList::Values(int Index) const
{
    const TEntry& e = At(Index);
    return std::string_view(e.Text).substr(e.NameLength + 1);
}

int THTMLArgList::IndexOfName(std::string_view Name) const
{
    for (int k = 0; k < FCount; ++k) {
        const TEntry& e = FItems[static_cast<size_t>(k)];
        if (std::string_view(e.Text).substr(0, e.NameLength) == Name)
            return k;
    }
    return -1;
}

THTMLArgList::TEntry& THTMLArgList::NewEntry()
{
    if (static_cast<size_t>(FCount) == FItems.size()) {
        FItems.emplace_back();
        FItems.back().Offset = std::make_unique<TParserOffset>();
    }
    TEntry& e = FItems[static_cast<size_t>(FCount)];
    e.Text.clear();
    return e;
}

void THTMLArgList::Commit(size_t NameLength, int32_t Offset)
{
    TEntry& e = FItems[static_cast<size_t>(FCount)];
    e.NameLength = NameLength;
    e.Offset->Offset = Offset;
    ++FCount;
}

void THTMLArgList::Add(std::string_view Name, std::string_view Value, int32_t Offset)
{
    TEntry& e = NewEntry();
    e.Text.reserve(Name.size() + 1 + Value.size());
    e.Text.append(Name);
    e.Text.push_back('=');
    e.Text.append(Value);
    Commit(Name.size(), Offset);
}

// ---- THTMLParser ----------------------------------------------------------------------

THTMLParser::~THTMLParser()
{
    if (FArgs)
        FArgs->Clear();
}

void THTMLParser::Create()
{
    TVObject::Create();
    FText.clear();
    FArgs = std::make_unique<THTMLArgList>();
    FScanPosition = 1;
    FTag.clear();
}

bool THTMLParser::HandleTag() { return true; }

bool THTMLParser::WantArgs() { return true; }

void THTMLParser::Parse(std::string Text)
{
    if (Text.size() > MaxTextLength)
        throw Exception(L"Text too long to parse");
    if (!FArgs)
        FArgs = std::make_unique<THTMLArgList>();
    FText = std::move(Text);
    FScanPosition = 1;
    FTag.clear();
    FArgs->Clear();
    while (FScanPosition <= TextLength()) {
        if (ReadTag() && !HandleTag())
            break;
    }
}

bool THTMLParser::ReadTag()
{
    FTag.clear();
    FArgs->Clear();
    const int32_t len = TextLength();

    if (!ScanTo(cTagOpen, FScanPosition, len))
        return false;
    int32_t p = FScanPosition + 1;
    FScanPosition = p;
    if (p > len)
        return false; // a "<" at the very end opens nothing

    // Comments, declarations and a stray "<" are not tags; the scan goes on
    // right after the "<", so a tag inside a comment is still read.
    const char c = FText[static_cast<size_t>(p - 1)];
    if (c == ' ' || c == '>' || c == '!')
        return false;

    if (!ScanTo(cTagClose, FScanPosition, len))
        return false;

    ReadToken(cNameEnd, p, FTag, len);
    for (char& ch : FTag)
        ch = LowerAZ(ch);

    if (WantArgs()) {
        --p; // back onto the delimiter that ended the name
        ParseArgs(p, FScanPosition);
    }
    return true;
}

void THTMLParser::ParseArgs(int32_t& Position, int32_t Limit)
{
    if (!FArgs)
        FArgs = std::make_unique<THTMLArgList>();
    Limit = std::min(Limit, TextLength());
    const char* text = FText.data();
    std::string& raw = FRawName;

    while (Position < Limit) {
        ReadToken(cEquals, Position, raw, Limit);
        if (raw.empty())
            break; // no further "=": this argument and the rest are dropped

        const int32_t v = Position; // just after the "="
        THTMLArgList::TEntry& entry = FArgs->NewEntry();
        AppendCleanArg(entry.Text, raw.data(), raw.data() + raw.size(), true);
        const size_t nameLength = entry.Text.size();
        entry.Text.push_back('=');

        while (Position < Limit && text[Position - 1] == ' ')
            ++Position;
        if (ScanTo(cValueEnd, Position, Limit)) {
            if (text[Position - 1] == '"') {
                ++Position;
                ScanTo(cQuote, Position, Limit); // not found: the value runs to the limit
            }
            // From v up to, not including, where the scan stands; never past the limit.
            const int32_t end = std::min(Position, Limit + 1);
            if (end > v)
                AppendCleanArg(entry.Text, text + (v - 1), text + (end - 1), false);
        }
        FArgs->Commit(nameLength, v - 1);
    }
}

bool THTMLParser::ScanTo(const THTMLDelimiters& Delimiters, int32_t& Position, int32_t Limit) const
{
    const int32_t last = std::min(Limit, TextLength());
    int32_t p = std::max(Position, int32_t(1));
    if (p <= last) {
        const char* text = FText.data();
        if (Delimiters.IsSingle()) {
            const void* hit = std::memchr(text + (p - 1), Delimiters.Single(), static_cast<size_t>(last - p + 1));
            if (hit) {
                Position = static_cast<int32_t>(static_cast<const char*>(hit) - text) + 1;
                return true;
            }
        } else {
            for (; p <= last; ++p) {
                if (Delimiters.Contains(static_cast<unsigned char>(text[p - 1]))) {
                    Position = p;
                    return true;
                }
            }
        }
    }
    Position = Limit < INT32_MAX ? Limit + 1 : INT32_MAX;
    return false;
}

void THTMLParser::ReadToken(const THTMLDelimiters& Delimiters, int32_t& Position, std::string& Token,
                            int32_t Limit) const
{
    const int32_t start = std::max(Position, int32_t(1));
    const int32_t last = std::min(Limit, TextLength());
    int32_t p = start;
    while (p <= last && static_cast<unsigned char>(FText[static_cast<size_t>(p - 1)]) <= 32)
        ++p;
    if (ScanTo(Delimiters, p, Limit)) {
        Token.assign(FText, static_cast<size_t>(start - 1), static_cast<size_t>(p - start));
        Position = p + 1;
    } else {
        Token.clear();
        Position = p;
    }
}

std::string THTMLParser::CleanArg(std::string_view Text, bool Lower)
{
    std::string r;
    AppendCleanArg(r, Text.data(), Text.data() + Text.size(), Lower);
    return r;
}

std::string THTMLParser::ReplaceChars(std::string_view Chars, char NewChar, std::string_view Text)
{
    std::string r(Text);
    for (char& c : r)
        if (Chars.find(c) != std::string_view::npos)
            c = NewChar;
    return r;
}

std::string THTMLParser::TrimLeftSpaces(std::string_view Text)
{
    size_t b = Text.find_first_not_of(' ');
    return b == std::string_view::npos ? std::string() : std::string(Text.substr(b));
}

std::string THTMLParser::TrimRightSpaces(std::string_view Text)
{
    size_t e = Text.find_last_not_of(' ');
    return e == std::string_view::npos ? std::string() : std::string(Text.substr(0, e + 1));
}

std::string THTMLParser::TrimSpaces(std::string_view Text) { return TrimLeftSpaces(TrimRightSpaces(Text)); }

void THTMLParser::GetDebugInfo(std::wstring& Text)
{
    const std::wstring lineEnd = L"\r\n";
    Text = L"FText = " + FromAnsi(FText) + lineEnd;
    Text += SQAIndentation() + L"FTag = " + FromAnsi(FTag) + lineEnd;
    Text += SQAIndentation() + Format(L"FScanPosition = %d", {FScanPosition}) + lineEnd;
    if (!FArgs) {
        Text += SQAIndentation() + L"FArgs = <Nil>";
        return;
    }
    Text += SQAIndentation() + Format(L"FArgs[%d] =", {FArgs->Count()});
    TIndentScope deeper;
    for (int k = 0; k < FArgs->Count(); ++k)
        Text += lineEnd + SQAIndentation() + Format(L"%d: %s", {k, FromAnsi(FArgs->Strings(k))});
}
