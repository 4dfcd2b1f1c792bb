#include "engine/HTMLParse.h"

#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"

#include <algorithm>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

V_CLASS_IMPL(TParserOffset, TObject)
V_CLASS_IMPL(THTMLParser, TVObject)

namespace {

#if defined(__SSE2__)
// The bytes of a 16-byte block equal to C, as a bit mask.
inline unsigned Match(__m128i Block, char C)
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(Block, _mm_set1_epi8(C))));
}
inline __m128i Load16(const char* P) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(P)); }
inline const char* At(const char* P, unsigned Mask) { return P + __builtin_ctz(Mask); }
#endif

// The first byte in [B, E) equal to C, or E. Reads nothing outside [B, E).
inline const char* FindByte(const char* B, const char* E, char C)
{
#if defined(__SSE2__)
    for (; E - B >= 16; B += 16)
        if (unsigned m = Match(Load16(B), C))
            return At(B, m);
#endif
    for (; B < E; ++B)
        if (*B == C)
            return B;
    return E;
}

// The first blank, ">", line feed or carriage return in [B, E), or E.
inline const char* FindNameEnd(const char* B, const char* E)
{
#if defined(__SSE2__)
    for (; E - B >= 16; B += 16) {
        __m128i b = Load16(B);
        if (unsigned m = Match(b, ' ') | Match(b, '>') | Match(b, '\n') | Match(b, '\r'))
            return At(B, m);
    }
#endif
    for (; B < E; ++B)
        if (*B == ' ' || *B == '>' || *B == '\n' || *B == '\r')
            return B;
    return E;
}

// The first double quote, blank, ">", line feed or carriage return in [B, E), or E.
inline const char* FindValueEnd(const char* B, const char* E)
{
#if defined(__SSE2__)
    for (; E - B >= 16; B += 16) {
        __m128i b = Load16(B);
        if (unsigned m = Match(b, '"') | Match(b, ' ') | Match(b, '>') | Match(b, '\n') | Match(b, '\r'))
            return At(B, m);
    }
#endif
    for (; B < E; ++B)
        if (*B == '"' || *B == ' ' || *B == '>' || *B == '\n' || *B == '\r')
            return B;
    return E;
}

// The first byte in [B, E) that is one of the set, or E.
inline const char* FindInSet(const char* B, const char* E, const THTMLDelimiters& Set)
{
    for (; B < E; ++B)
        if (Set.Contains(static_cast<unsigned char>(*B)))
            return B;
    return E;
}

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
    const size_t n = static_cast<size_t>(E - B);
    const size_t start = Out.size();
    Out.resize(start + n);
    char* d = Out.data() + start;
    for (size_t k = 0; k < n; ++k) {
        const char c = B[k];
        d[k] = c == '"' ? ' ' : Lower ? LowerAZ(c) : c;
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

bool THTMLParser::ReadTag()
{
    if (!FArgs)
        FArgs = std::make_unique<THTMLArgList>();
    return ReadNextTag();
}

inline bool THTMLParser::ReadNextTag()
{
    FTag.clear();
    FArgs->Clear();
    const int32_t len = TextLength();
    const char* text = FText.data();
    const char* end = text + len;

    const int32_t from = std::max(FScanPosition, int32_t(1));
    const char* open = from <= len ? FindByte(text + (from - 1), end, '<') : end;
    if (open == end) {
        FScanPosition = len + 1; // the scan is at the end
        return false;
    }
    int32_t p = static_cast<int32_t>(open - text) + 2; // just after the "<"
    FScanPosition = p;
    if (p > len)
        return false; // a "<" at the very end opens nothing

    // Comments, declarations and a stray "<" are not tags; the scan goes on
    // right after the "<", so a tag inside a comment is still read.
    const char* name = open + 1;
    if (*name == ' ' || *name == '>' || *name == '!')
        return false;

    const char* close = FindByte(name, end, '>');
    if (close == end) {
        FScanPosition = len + 1;
        return false;
    }
    FScanPosition = static_cast<int32_t>(close - text) + 1;

    // The name: skip bytes up to 32, then up to the first blank, ">", line
    // feed or carriage return (the tag's ">" ends it at the latest).
    const char* n = name;
    while (n < close && static_cast<unsigned char>(*n) <= 32)
        ++n;
    const char* nameEnd = FindNameEnd(n, close);
    // One character at a time: within the string's room (names are short)
    // this stays inline, where a resize would be a call for every tag.
    for (const char* c = name; c < nameEnd; ++c)
        FTag.push_back(LowerAZ(*c));

    if (WantArgs()) {
        p = static_cast<int32_t>(nameEnd - text) + 1; // on the delimiter that ended the name
        ParseArgs(p, FScanPosition);
    }
    return true;
}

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
        if (ReadNextTag() && !HandleTag())
            break;
    }
}

void THTMLParser::ParseArgs(int32_t& Position, int32_t Limit)
{
    if (!FArgs)
        FArgs = std::make_unique<THTMLArgList>();
    Limit = std::min(Limit, TextLength());
    const char* text = FText.data();
    const char* limitEnd = text + std::max(Limit, int32_t(0)); // just past the limit's byte

    while (Position < Limit) {
        // The raw name: from where the scan stands up to the next "=".
        const char* start = text + (std::max(Position, int32_t(1)) - 1);
        const char* k = start;
        while (k < limitEnd && static_cast<unsigned char>(*k) <= 32)
            ++k;
        const char* equals = FindByte(k, limitEnd, '=');
        if (equals == limitEnd) {
            Position = Limit + 1; // no further "=": this argument and the rest are dropped
            break;
        }
        const int32_t v = static_cast<int32_t>(equals - text) + 2; // just after the "="
        Position = v;
        if (equals == start)
            break; // an empty raw name ends the list

        // The name, cleaned: trimmed of blanks and quotes, quotes inside become blanks.
        const char* nb = start;
        const char* ne = equals;
        while (nb < ne && IsTrimmedInArg(*nb))
            ++nb;
        while (ne > nb && IsTrimmedInArg(ne[-1]))
            --ne;

        // The value: up to the first double quote, blank, ">", line feed or
        // carriage return, or, from an opening quote, up to the closing one.
        const char* value = text + (v - 1);
        const char* vb = value;
        const char* ve = value;
        const char* x = value;
        while (x < limitEnd - 1 && *x == ' ')
            ++x;
        const char* stop = FindValueEnd(x, limitEnd);
        if (stop != limitEnd) {
            ve = stop;
            if (*stop == '"')
                ve = FindByte(stop + 1, limitEnd, '"'); // not found: the value runs to the limit
            Position = static_cast<int32_t>(ve - text) + 1;
            while (vb < ve && IsTrimmedInArg(*vb))
                ++vb;
            while (ve > vb && IsTrimmedInArg(ve[-1]))
                --ve;
        } else {
            Position = Limit + 1;
        }

        const size_t nameLength = static_cast<size_t>(ne - nb);
        const size_t valueLength = static_cast<size_t>(ve - vb);
        THTMLArgList::TEntry& entry = FArgs->NewEntry();
        entry.Text.resize(nameLength + 1 + valueLength);
        char* d = entry.Text.data();
        for (size_t i = 0; i < nameLength; ++i) {
            const char c = nb[i];
            d[i] = c == '"' ? ' ' : LowerAZ(c);
        }
        d[nameLength] = '=';
        std::memcpy(d + nameLength + 1, vb, valueLength);
        // CleanArg: a double quote left inside the value (href=a"b c") becomes a blank.
        char* const valueEnd = d + nameLength + 1 + valueLength;
        for (char* q = d + nameLength + 1;
             (q = static_cast<char*>(std::memchr(q, '"', static_cast<size_t>(valueEnd - q)))) != nullptr; ++q)
            *q = ' ';
        FArgs->Commit(nameLength, v - 1);
    }
}

bool THTMLParser::ScanTo(const THTMLDelimiters& Delimiters, int32_t& Position, int32_t Limit) const
{
    const int32_t last = std::min(Limit, TextLength());
    const int32_t p = std::max(Position, int32_t(1));
    if (p <= last) {
        const char* text = FText.data();
        const char* b = text + (p - 1);
        const char* e = text + last;
        const char* hit = Delimiters.IsSingle() ? FindByte(b, e, Delimiters.Single()) : FindInSet(b, e, Delimiters);
        if (hit != e) {
            Position = static_cast<int32_t>(hit - text) + 1;
            return true;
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
