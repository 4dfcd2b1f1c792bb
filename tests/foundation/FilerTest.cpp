// Streams and the typed-value filer: the bytes of each value form, round trips,
// and reading damaged input.
#include "classlib/Filer.h"
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Runs Fill against a writer on an empty memory stream and returns what reached the stream. The
// flush is needed because a writer holds back bytes until its buffer fills, so a short value would
// otherwise be missing from the result. BufSize lets callers move the points where the buffer runs
// out.
Bytes Written(const std::function<void(TWriter&)>& Fill, size_t BufSize = 1024)
{
    // Declared outside the block so that the stream outlives the writer pointing at it.
    TMemoryStream s;
    {
        TWriter w(&s, BufSize);
        Fill(w);
        w.FlushBuffer();
    }
    return s.Bytes();
}

// Replaces whatever S held with B, ready to be read from the start.
void Load(TMemoryStream& S, const Bytes& B)
{
    S.Clear();
    // An empty vector may return a null data pointer, so nothing is written in that case. Several
    // damaged-input cases load an empty stream this way.
    if (!B.empty())
        S.WriteBuffer(B.data(), B.size());
    // Writing leaves the position behind the last byte; without this step a reader would begin
    // there and find nothing.
    S.SetPosition(0);
}

Bytes Cat(std::initializer_list<Bytes> Parts)
{
    Bytes r;
    for (const Bytes& p : Parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

Bytes Text(const std::string& S) { return Bytes(S.begin(), S.end()); }

// Turns bytes into text such as "02 7F " so that a failed comparison prints something readable.
// Each byte takes two digits and a space, and with the terminator that fills the four chars of buf
// exactly.
std::string Hex(const Bytes& B)
{
    std::string r;
    char buf[4];
    for (unsigned char c : B) {
        snprintf(buf, sizeof buf, "%02X ", c);
        r += buf;
    }
    return r;
}

} // namespace

// Pins the stored format: a type byte, then the payload with its low byte first. Integers take the
// narrowest form that holds them, so 127 is 02 7F while 128 needs 03 80 00. Strings switch from a
// one-byte length (06) to a four-byte length (0C) at 256 bytes. Identifiers have just the one-byte
// length and are cut at 255, and false, true and nil, in any letter case tried here, shrink to a
// single type byte.
TEST(FilerWrite, GoldenValueForms)
{
    // These sit on both sides of the one-byte length limit, and id300 lies beyond it. The lambdas
    // below capture them by reference, so they must live as long as the cases do.
    const std::string s255(255, 'a'), s256(256, 'b'), id300(300, 'c');
    struct Case {
        const char* what;
        std::function<void(TWriter&)> write;
        Bytes want;
    } cases[] = {
        {"int 0", [](TWriter& w) { w.WriteInteger(0); }, {0x02, 0x00}},
        {"int 127", [](TWriter& w) { w.WriteInteger(127); }, {0x02, 0x7F}},
        {"int -128", [](TWriter& w) { w.WriteInteger(-128); }, {0x02, 0x80}},
        {"int 128", [](TWriter& w) { w.WriteInteger(128); }, {0x03, 0x80, 0x00}},
        {"int -129", [](TWriter& w) { w.WriteInteger(-129); }, {0x03, 0x7F, 0xFF}},
        {"int 200", [](TWriter& w) { w.WriteInteger(200); }, {0x03, 0xC8, 0x00}},
        {"int 32767", [](TWriter& w) { w.WriteInteger(32767); }, {0x03, 0xFF, 0x7F}},
        {"int -32768", [](TWriter& w) { w.WriteInteger(-32768); }, {0x03, 0x00, 0x80}},
        {"int 32768", [](TWriter& w) { w.WriteInteger(32768); }, {0x04, 0x00, 0x80, 0x00, 0x00}},
        {"int -32769", [](TWriter& w) { w.WriteInteger(-32769); }, {0x04, 0xFF, 0x7F, 0xFF, 0xFF}},
        {"int 40000", [](TWriter& w) { w.WriteInteger(40000); }, {0x04, 0x40, 0x9C, 0x00, 0x00}},
        {"int min", [](TWriter& w) { w.WriteInteger(INT32_MIN); }, {0x04, 0x00, 0x00, 0x00, 0x80}},
        {"string empty", [](TWriter& w) { w.WriteString(L""); }, {0x06, 0x00}},
        {"string NTBK", [](TWriter& w) { w.WriteString(L"NTBK"); }, {0x06, 0x04, 'N', 'T', 'B', 'K'}},
        {"string 255", [&](TWriter& w) { w.WriteAnsiString(s255); }, Cat({{0x06, 0xFF}, Text(s255)})},
        {"string 256", [&](TWriter& w) { w.WriteAnsiString(s256); },
         Cat({{0x0C, 0x00, 0x01, 0x00, 0x00}, Text(s256)})},
        {"ident", [](TWriter& w) { w.WriteIdent(L"TNotebookDoc"); },
         Cat({{0x07, 0x0C}, Text("TNotebookDoc")})},
        {"ident empty", [](TWriter& w) { w.WriteIdent(L""); }, {0x07, 0x00}},
        {"ident false", [](TWriter& w) { w.WriteIdent(L"false"); }, {0x08}},
        {"ident TRUE", [](TWriter& w) { w.WriteIdent(L"TRUE"); }, {0x09}},
        {"ident Nil", [](TWriter& w) { w.WriteIdent(L"Nil"); }, {0x0D}},
        {"ident Falsely", [](TWriter& w) { w.WriteIdent(L"Falsely"); }, Cat({{0x07, 0x07}, Text("Falsely")})},
        {"ansi ident nIL", [](TWriter& w) { w.WriteAnsiIdent("nIL"); }, {0x0D}},
        {"ansi ident bytes", [](TWriter& w) { w.WriteAnsiIdent("\x01\x01\x02\x02"); },
         {0x07, 0x04, 0x01, 0x01, 0x02, 0x02}},
        {"ident cut to 255", [&](TWriter& w) { w.WriteIdent(FromAnsi(id300)); },
         Cat({{0x07, 0xFF}, Text(id300.substr(0, 255))})},
        {"booleans", [](TWriter& w) { w.WriteBoolean(false); w.WriteBoolean(true); }, {0x08, 0x09}},
        {"list", [](TWriter& w) { w.WriteListBegin(); w.WriteListEnd(); }, {0x01, 0x00}},
    };
    // With a buffer of 3 or 1, even the five bytes of an int32 value are split over several
    // flushes.
    for (const Case& c : cases) {
        // The buffer size never changes the bytes.
        for (size_t buf : {1024u, 256u, 3u, 1u})
            EXPECT_EQ(Hex(Written(c.write, buf)), Hex(c.want)) << c.what << ", buffer " << buf;
    }
}

TEST(FilerWrite, TextGoesThroughTheAnsiCodePage)
{
    const std::wstring text = L"Caf\u00E9 \u00FCber";
    // The expected bytes come from the same conversion instead of a fixed table, because the
    // result depends on the code page of the machine running the test.
    const std::string ansi = ToAnsi(text);
    // The cast to one length byte holds since the text is just nine characters long, far below 256
    // bytes.
    EXPECT_EQ(Written([&](TWriter& w) { w.WriteString(text); }),
              Cat({{0x06, static_cast<unsigned char>(ansi.size())}, Text(ansi)}));
    TMemoryStream s;
    Load(s, Written([&](TWriter& w) { w.WriteString(text); }));
    TReader r(&s);
    // Compared with the converted text, not with the original: a code page lacking these letters
    // would alter them on the way out, and reading cannot bring them back.
    EXPECT_EQ(r.ReadString(), FromAnsi(ansi));
}

// A new, empty document record with its header, value by value.
static void WriteEmptyDocument(TWriter& W, bool Header)
{
    // The header takes eight bytes: 06 04 and four letters, then 02 01. EmptyDocumentBytes relies
    // on that count when it skips the first eight bytes for the record without a header.
    if (Header) {
        W.WriteString(L"NTBK");
        W.WriteInteger(1);
    }
    W.WriteAnsiIdent("\x01\x01\x02\x02");
    W.WriteIdent(L"TNotebookDoc");
    W.WriteInteger(2);
    W.WriteInteger(1);
    W.WriteString(L"");
    W.WriteListBegin();
    W.WriteListEnd();
}

TEST(FilerWrite, EmptyDocumentBytes)
{
    // The parts add up as 8 bytes of header, 6 for the four-byte identifier, 14 for the class
    // name, 4 for two small integers, 2 for the empty string and 2 for the empty list, 36
    // together.
    const Bytes doc = {0x06, 0x04, 0x4E, 0x54, 0x42, 0x4B, 0x02, 0x01, 0x07, 0x04, 0x01, 0x01,
                       0x02, 0x02, 0x07, 0x0C, 0x54, 0x4E, 0x6F, 0x74, 0x65, 0x62, 0x6F, 0x6F,
                       0x6B, 0x44, 0x6F, 0x63, 0x02, 0x02, 0x02, 0x01, 0x06, 0x00, 0x01, 0x00};
    ASSERT_EQ(doc.size(), 36u);
    EXPECT_EQ(Hex(Written([](TWriter& w) { WriteEmptyDocument(w, true); })), Hex(doc));
    // The clipboard record is the same without signature and version.
    EXPECT_EQ(Hex(Written([](TWriter& w) { WriteEmptyDocument(w, false); }, 256)),
              Hex(Bytes(doc.begin() + 8, doc.end())));

    TMemoryStream s;
    Load(s, doc);
    TReader r(&s);
    EXPECT_EQ(r.ReadString(), L"NTBK");
    EXPECT_EQ(r.ReadInteger(), 1);
    // NextValue looks at the type byte without consuming it; the identifier read that follows
    // still needs that byte.
    EXPECT_EQ(r.NextValue(), vaIdent);
    EXPECT_EQ(r.ReadAnsiIdent(), std::string("\x01\x01\x02\x02"));
    EXPECT_EQ(r.ReadIdent(), L"TNotebookDoc");
    EXPECT_EQ(r.ReadInteger(), 2);
    EXPECT_EQ(r.ReadInteger(), 1);
    EXPECT_EQ(r.ReadString(), L"");
    r.ReadListBegin();
    // EndOfList also just looks. The 00 that closes the list is consumed by ReadListEnd, which is
    // why both calls are needed to arrive at position 36.
    EXPECT_TRUE(r.EndOfList());
    r.ReadListEnd();
    EXPECT_EQ(r.Position(), 36);
}

// Reading is more lenient than writing: a value is accepted in any width, though the writer would
// pick the narrowest. Narrow forms must be sign-extended, so 03 7F FF is FF7F in 16 bits and gives
// -129.
TEST(FilerRead, AcceptsEveryFormOfAKind)
{
    struct IntCase {
        Bytes in;
        int32_t want;
    } ints[] = {
        {{0x02, 0xFF}, -1},
        {{0x03, 0xFF, 0xFF}, -1},
        {{0x04, 0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {{0x03, 0x05, 0x00}, 5}, // wider than needed is accepted
        {{0x04, 0x7F, 0x00, 0x00, 0x00}, 127},
        {{0x03, 0x7F, 0xFF}, -129},
        {{0x04, 0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX},
    };
    for (const IntCase& c : ints) {
        TMemoryStream s;
        Load(s, c.in);
        // A buffer of one byte forces a refill inside every multi-byte value.
        TReader r(&s, 1);
        EXPECT_EQ(r.ReadInteger(), c.want) << Hex(c.in);
    }
    TMemoryStream s;
    // The type bytes 08 and 09 occur twice on purpose: first read as identifiers, then as
    // booleans. The second long string has length zero, a form the writer does not choose for
    // empty text but the reader must take.
    Load(s, Cat({{0x0C, 0x02, 0x00, 0x00, 0x00, 'h', 'i'}, {0x08, 0x09, 0x0D}, {0x07, 0x02, 'i', 'd'},
                 {0x0C, 0x00, 0x00, 0x00, 0x00}, {0x08, 0x09}}));
    TReader r(&s, 2);
    EXPECT_EQ(r.ReadString(), L"hi");
    // One-byte identifiers carry no spelling, so the reader supplies a fixed one: False, True and
    // nil, whatever letter case was written.
    EXPECT_EQ(r.ReadIdent(), L"False");
    EXPECT_EQ(r.ReadIdent(), L"True");
    EXPECT_EQ(r.ReadIdent(), L"nil");
    EXPECT_EQ(r.ReadIdent(), L"id");
    EXPECT_EQ(r.ReadString(), L"");
    EXPECT_FALSE(r.ReadBoolean());
    EXPECT_TRUE(r.ReadBoolean());
}

// A mixed sequence of values, written and read by the same schema.
static void WriteSample(TWriter& W)
{
    W.WriteString(L"NTBK");
    W.WriteInteger(1);
    W.WriteAnsiIdent("\x01\x01\x02\x02\x02\x02");
    W.WriteIdent(L"TPage");
    W.WriteString(L"A title");
    // 300 characters exceed the one-byte length, so this value takes the long form: 0C, four
    // length bytes and the text, 305 bytes in all. It is also longer than the 256-byte buffer used
    // in the round trip.
    W.WriteString(std::wstring(300, L'x'));
    // -129 is the first value below the int8 range and 40000 lies above the int16 range, so with
    // the 1 written earlier all three integer widths occur.
    W.WriteInteger(-129);
    W.WriteInteger(40000);
    // Stored as the single byte 09, not as text; ReadIdent has to turn it back into a name.
    W.WriteIdent(L"True");
    W.WriteListBegin();
    // The children carry 0, 1000 and 2000, and each ends with an empty list of its own, which puts
    // one list inside another.
    for (int k = 0; k < 3; ++k) {
        W.WriteIdent(L"Child");
        W.WriteInteger(k * 1000);
        W.WriteListBegin();
        W.WriteListEnd();
    }
    W.WriteListEnd();
    W.WriteBoolean(false);
}

// Holds the values of one sample between reading and writing back. The text in rev stays narrow
// because it carries raw bytes such as 01 and 02. The default of last is the opposite of the value
// WriteSample stores, so a read that failed to set it would change the bytes written back.
struct Sample {
    std::wstring sig, cls, title, longText, flag;
    std::string rev;
    int32_t version = 0, a = 0, b = 0;
    std::vector<std::pair<std::wstring, int32_t>> children;
    bool last = true;
};

// Values carry a type but no field name, so the order of calls is the schema. WriteSample,
// ReadSample and WriteBack must be changed together; a swap of two values of the same kind would
// raise no error here.
static Sample ReadSample(TReader& R)
{
    Sample s;
    s.sig = R.ReadString();
    s.version = R.ReadInteger();
    s.rev = R.ReadAnsiIdent();
    s.cls = R.ReadIdent();
    s.title = R.ReadString();
    s.longText = R.ReadString();
    s.a = R.ReadInteger();
    s.b = R.ReadInteger();
    s.flag = R.ReadIdent();
    R.ReadListBegin();
    while (!R.EndOfList()) {
        // Name and number are read in separate statements because the order in which C++ evaluates
        // function arguments is not fixed; reading both inside emplace_back could swap them.
        std::wstring name = R.ReadIdent();
        int32_t v = R.ReadInteger();
        // Ending the list right after its start demands that it be empty: any other value at this
        // point raises the kind error.
        R.ReadListBegin();
        R.ReadListEnd();
        s.children.emplace_back(name, v);
    }
    R.ReadListEnd();
    s.last = R.ReadBoolean();
    return s;
}

// Mirrors WriteSample call by call, but from the values read, so that equal bytes show nothing was
// lost or changed in between.
static void WriteBack(TWriter& W, const Sample& S)
{
    W.WriteString(S.sig);
    W.WriteInteger(S.version);
    W.WriteAnsiIdent(S.rev);
    W.WriteIdent(S.cls);
    W.WriteString(S.title);
    W.WriteString(S.longText);
    W.WriteInteger(S.a);
    W.WriteInteger(S.b);
    W.WriteIdent(S.flag);
    W.WriteListBegin();
    for (const auto& c : S.children) {
        W.WriteIdent(c.first);
        W.WriteInteger(c.second);
        W.WriteListBegin();
        W.WriteListEnd();
    }
    W.WriteListEnd();
    W.WriteBoolean(S.last);
}

TEST(FilerRoundTrip, WriteReadWriteGivesTheSameBytes)
{
    const Bytes first = Written(WriteSample);
    // Both directions use the same small buffers, so long values cross buffer ends while being
    // read and while being written back.
    for (size_t buf : {1024u, 256u, 7u, 1u}) {
        TMemoryStream s;
        Load(s, first);
        TReader r(&s, buf);
        Sample got = ReadSample(r);
        EXPECT_EQ(got.rev, std::string("\x01\x01\x02\x02\x02\x02"));
        EXPECT_EQ(got.longText, std::wstring(300, L'x'));
        EXPECT_EQ(got.a, -129);
        EXPECT_EQ(got.b, 40000);
        ASSERT_EQ(got.children.size(), 3u);
        EXPECT_EQ(got.children[2].second, 2000);
        // Depth zero and a position at the very end show that each list was closed and no byte was
        // left over.
        EXPECT_EQ(r.ListDepth(), 0);
        EXPECT_EQ(r.Position(), static_cast<int64_t>(first.size()));
        EXPECT_EQ(Hex(Written([&](TWriter& w) { WriteBack(w, got); }, buf)), Hex(first)) << "buffer " << buf;
    }
}

TEST(FilerRead, LeavesTheStreamBehindTheLastValueConsumed)
{
    // Two values, then bytes that are not read: the reader's buffer takes them
    // all, and freeing the reader gives the unread ones back.
    TMemoryStream s;
    // The first five bytes are the two values, 02 05 and 06 01 'z'; the three EE bytes belong to
    // nobody.
    Load(s, {0x02, 0x05, 0x06, 0x01, 'z', 0xEE, 0xEE, 0xEE});
    {
        TReader r(&s, 1024);
        EXPECT_EQ(r.NextValue(), vaInt8);
        // Looking at the next type has already filled the buffer, yet the reader's position counts
        // consumed bytes, not fetched ones.
        EXPECT_EQ(r.Position(), 0);
        EXPECT_EQ(r.ReadInteger(), 5);
        EXPECT_EQ(r.ReadString(), L"z");
        EXPECT_EQ(r.Position(), 5);
    }
    // Checked after the block because the reader's destructor is what moves the stream back from 8
    // to 5. Code that shares a stream must let the reader go before using the stream's own
    // position.
    EXPECT_EQ(s.Position(), 5);

    // A writer after other bytes: its position counts what it buffers.
    TMemoryStream out;
    out.WriteBuffer("abc", 3);
    TWriter w(&out);
    w.WriteInteger(300);
    // 300 is stored as 03 2C 01, so the position is the 3 bytes already there plus 3 still
    // buffered, while the stream's size stays at 3 until the flush.
    EXPECT_EQ(w.Position(), 6);
    EXPECT_EQ(out.Size(), 3);
    w.FlushBuffer();
    EXPECT_EQ(out.Size(), 6);
}

TEST(FilerRead, MalformedInputRaisesReadError)
{
    // Damage falls into two groups with their own messages: cut means the bytes ran out inside or
    // before a value, kind means the type byte does not suit the method called.
    const std::wstring cut = SReadError, kind = SInvalidPropertyValue;
    using Fn = std::function<void(TReader&)>;
    const Fn integer = [](TReader& r) { r.ReadInteger(); };
    const Fn str = [](TReader& r) { r.ReadString(); };
    const Fn ident = [](TReader& r) { r.ReadIdent(); };
    // Each case runs one read on a short input and names the message it must raise. The long
    // strings with huge lengths expect the same message as a plain cut: 00 00 00 80 is 2 GB and
    // would turn negative in a signed 32-bit integer, which must not let it slip past the check.
    struct Case {
        const char* what;
        Bytes in;
        Fn read;
        std::wstring msg;
    } cases[] = {
        {"empty stream, integer", {}, integer, cut},
        {"empty stream, next value", {}, [](TReader& r) { r.NextValue(); }, cut},
        {"empty stream, end of list", {}, [](TReader& r) { r.EndOfList(); }, cut},
        {"int8 cut", {0x02}, integer, cut},
        {"int16 cut", {0x03, 0x80}, integer, cut},
        {"int32 cut", {0x04, 0x01, 0x02, 0x03}, integer, cut},
        {"string length cut", {0x06}, str, cut},
        {"string bytes cut", {0x06, 0x05, 'a', 'b'}, str, cut},
        {"long string length cut", {0x0C, 0x05, 0x00}, str, cut},
        {"long string bytes cut", {0x0C, 0x05, 0x00, 0x00, 0x00, 'a'}, str, cut},
        {"long string 4 GB", {0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}, str, cut},
        {"long string 2 GB", {0x0C, 0x00, 0x00, 0x00, 0x80, 'a', 'b'}, str, cut},
        {"long string 16 MB", {0x0C, 0x00, 0x00, 0x00, 0x01, 'a'}, str, cut},
        {"ident bytes cut", {0x07, 0x10, 'a', 'b', 'c'}, ident, cut},
        {"ident length cut", {0x07}, ident, cut},
        {"string where integer", {0x06, 0x00}, integer, kind},
        {"list where integer", {0x01}, integer, kind},
        {"type 5 where integer", {0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, integer, kind},
        {"integer where string", {0x02, 0x05}, str, kind},
        {"identifier where string", {0x07, 0x01, 'a'}, str, kind},
        {"nil where string", {0x0D}, str, kind},
        {"string where identifier", {0x06, 0x01, 'a'}, ident, kind},
        {"type 10 where identifier", {0x0A, 0x00, 0x00, 0x00, 0x00}, ident, kind},
        {"type FF where identifier", {0xFF}, ident, kind},
        {"end where list begins", {0x00}, [](TReader& r) { r.ReadListBegin(); }, kind},
        {"integer where list ends", {0x02, 0x00}, [](TReader& r) { r.ReadListEnd(); }, kind},
        {"nil where boolean", {0x0D}, [](TReader& r) { r.ReadBoolean(); }, kind},
        {"list never ended", {0x01, 0x02, 0x01},
         [](TReader& r) {
             r.ReadListBegin();
             // After the integer 02 01 the stream is empty, so it is EndOfList that raises the
             // error; answering false there would leave the loop to ReadInteger, and answering
             // true would hide the missing end.
             while (!r.EndOfList())
                 r.ReadInteger();
         },
         cut},
    };
    for (const Case& c : cases) {
        // With 1024 the whole input is in the buffer at once, with 1 each byte needs its own
        // refill, so both ways of running out are met.
        for (size_t buf : {1024u, 1u}) {
            TMemoryStream s;
            Load(s, c.in);
            TReader r(&s, buf);
            try {
                c.read(r);
                ADD_FAILURE() << c.what << ": no error";
            } catch (const EReadError& e) {
                EXPECT_EQ(e.Message, c.msg) << c.what;
            } catch (...) {
                ADD_FAILURE() << c.what << ": an exception other than EReadError";
            }
        }
    }
}

TEST(FilerRead, HugeLengthIsRefusedBeforeAllocating)
{
    // A long string that claims far more bytes than the stream holds must fail
    // at once, without first taking (and filling) memory for them: that would
    // take seconds here, or fail with an out-of-memory error.
    const ULONGLONG start = GetTickCount64();
    // The top byte is the highest of the length: 0x10 makes 10FFFFFF, about 285 million bytes, and
    // the others reach 2 GB and 4 GB, while three bytes really follow.
    for (unsigned char top : {0x10, 0x7F, 0xFF}) {
        TMemoryStream s;
        Load(s, {0x0C, 0xFF, 0xFF, 0xFF, top, 'a', 'b', 'c'});
        TReader r(&s);
        EXPECT_THROW(r.ReadString(), EReadError);
    }
    // The limit of 1000 milliseconds covers the three reads together.
    EXPECT_LT(GetTickCount64() - start, 1000u);
}

// Reads whatever values a stream holds, by their type bytes, to its end.
static void WalkValues(TReader& R, int64_t Size)
{
    // The loop ends because each branch either consumes at least the type byte or raises an error;
    // a branch that did neither would spin forever. No nesting is tracked here, so a list still
    // open at the end of the stream is accepted.
    while (R.Position() < Size) {
        switch (R.NextValue()) {
        case vaInt8:
        case vaInt16:
        case vaInt32:
            R.ReadInteger();
            break;
        case vaString:
        case vaLString:
            R.ReadString();
            break;
        case vaIdent:
        case vaFalse:
        case vaTrue:
        case vaNil:
            R.ReadAnsiIdent();
            break;
        case vaList:
            R.ReadListBegin();
            break;
        case vaNull:
            R.ReadListEnd();
            break;
        default:
            R.ReadInteger(); // any other type byte: the kind error
        }
    }
}

TEST(FilerRead, MutatedStreamsReadOrRaiseReadError)
{
    const Bytes valid = Written(WriteSample);
    // A fixed seed keeps the raw random numbers the same from run to run, so a failure can be
    // repeated.
    std::mt19937 rng(20240611);
    int ok = 0, failed = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes m = valid;
        // The range is that of the unchanged bytes. Earlier edits of the same round may have
        // shortened m, hence the extra modulo below.
        std::uniform_int_distribution<size_t> at(0, m.size() - 1);
        const int edits = 1 + static_cast<int>(rng() % 3);
        // A cut at position 0 leaves nothing to edit, and the modulo by a size of zero would be
        // undefined, so the loop stops on empty data.
        for (int e = 0; e < edits && !m.empty(); ++e) {
            size_t p = at(rng) % m.size();
            switch (rng() % 6) {
            case 0: m[p] = static_cast<unsigned char>(rng()); break;         // any byte
            case 1: m[p] = static_cast<unsigned char>(rng() % 14); break;    // a type byte
            case 2: m.resize(p); break;                                      // cut short
            case 3: m.insert(m.begin() + p, static_cast<unsigned char>(rng())); break;
            case 4: m.erase(m.begin() + p); break;
            case 5: m[p] = 0xFF; break;                                      // a long length
            }
        }
        // Every mutation is read twice: by the fixed schema with a large buffer, then by type
        // bytes with a buffer of 5. The second pass accepts any sequence of whole values, so it
        // gets past changes of kind at which the schema stops.
        for (int pass = 0; pass < 2; ++pass) {
            TMemoryStream s;
            Load(s, m);
            TReader r(&s, pass ? 5 : 1024);
            try {
                if (pass)
                    WalkValues(r, s.Size());
                else
                    ReadSample(r);
                ++ok;
            } catch (const EReadError&) {
                ++failed;
            } catch (const Exception& e) {
                ADD_FAILURE() << "round " << round << ": " << testing::PrintToString(e.Message) << " on "
                              << Hex(m);
            } catch (...) {
                // The damaged bytes are printed so that the input can be loaded again by hand.
                ADD_FAILURE() << "round " << round << ": unknown exception on " << Hex(m);
            }
        }
    }
    // Both outcomes must occur, or the mutations test nothing.
    EXPECT_GT(ok, 100);
    EXPECT_GT(failed, 100);
}

namespace {

// A stream that takes no bytes: a full disk.
class TRefusingStream : public TMemoryStream {
public:
    // Only writing is replaced; reporting zero bytes taken is what the writer must turn into an
    // error.
    size_t Write(const void*, size_t) override { return 0; }
};

} // namespace

TEST(FilerWrite, StreamFailureRaisesWriteErrorAndDestructionStaysQuiet)
{
    TRefusingStream s;
    {
        // The integer takes two bytes and the string five, which cannot fit in a buffer of four.
        // At the end of the block the writer is destroyed with bytes it could not deliver; an
        // exception leaving its destructor would end the whole program, so reaching the next
        // statement is part of the check.
        TWriter w(&s, 4);
        w.WriteInteger(1);
        // The third byte fills the buffer; the fifth needs a flush, which fails.
        EXPECT_THROW(w.WriteString(L"abc"), EWriteError);
    }
    // Here the buffer is large enough for the value, so the failure appears at the explicit flush
    // and not at WriteInteger.
    TWriter w(&s, 16);
    w.WriteInteger(1);
    try {
        w.FlushBuffer();
        ADD_FAILURE() << "no error";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message, SWriteError);
    }
}

TEST(Streams, MemoryStream)
{
    TMemoryStream s;
    s.WriteBuffer("hello", 5);
    EXPECT_EQ(s.Size(), 5);
    EXPECT_EQ(s.Position(), 5);
    // Writing beyond the end fills the gap with zeros.
    s.Seek(2, soEnd);
    // The position is 5 + 2 = 7, so this byte lands at index 7 and the size becomes 8.
    s.WriteBuffer("!", 1);
    EXPECT_EQ(s.Size(), 8);
    EXPECT_EQ(Hex(s.Bytes()), Hex({'h', 'e', 'l', 'l', 'o', 0, 0, '!'}));

    char buf[8] = {};
    s.SetPosition(1);
    EXPECT_EQ(s.Read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "ell");
    // Two bytes remain from position 6. Read reports a short count and then zero, without raising
    // an error.
    s.SetPosition(6);
    EXPECT_EQ(s.Read(buf, 8), 2u);
    EXPECT_EQ(s.Read(buf, 8), 0u);
    // A negative position can be set, but both reading and writing there move no bytes.
    s.SetPosition(-3);
    EXPECT_EQ(s.Read(buf, 1), 0u);
    EXPECT_EQ(s.Write("x", 1), 0u);

    s.SetPosition(6);
    try {
        // Unlike Read, ReadBuffer needs the full count: three bytes are asked for and two remain,
        // so it raises.
        s.ReadBuffer(buf, 3);
        ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message, SReadError);
    }
    // Shrinking below the current position must pull the position back to the new end.
    s.SetSize(3);
    EXPECT_EQ(s.Position(), 3);
    EXPECT_EQ(s.Size(), 3);

    TMemoryStream copy;
    copy.WriteBuffer(">", 1);
    // A count of 0 means the whole source from its beginning, even though s stands at its end. The
    // bytes are added at the target's own position, after '>'.
    EXPECT_EQ(copy.CopyFrom(&s, 0), 3);
    EXPECT_EQ(Hex(copy.Bytes()), Hex({'>', 'h', 'e', 'l'}));
    TMemoryStream loaded;
    // Takes the source from its start regardless of its position, and leaves the new stream at 0,
    // ready for reading.
    loaded.LoadFromStream(&copy);
    EXPECT_EQ(loaded.Position(), 0);
    EXPECT_EQ(loaded.Bytes(), copy.Bytes());
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
}

TEST(Streams, FileStream)
{
    // The test runs in its build folder.
    const std::wstring name = L"FilerTest.tmp";
    // Removes a file left by an interrupted run. The result is ignored, since usually there is
    // none.
    DeleteFileW(name.c_str());
    const Bytes want = Written(WriteSample);
    {
        TFileStream f(name, fmCreate);
        TWriter w(&f, 1024);
        WriteSample(w);
        // Without the flush the size checked next would miss the bytes still held by the writer.
        w.FlushBuffer();
        EXPECT_EQ(f.Size(), static_cast<int64_t>(want.size()));
    }
    {
        TFileStream f(name, fmOpenRead | fmShareDenyWrite);
        // Nobody writes the file while it is open so.
        EXPECT_THROW(TFileStream(name, fmOpenReadWrite | fmShareDenyNone), EFOpenError);
        // A read-only stream takes no bytes.
        EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);
        {
            TReader r(&f, 1024);
            Sample got = ReadSample(r);
            EXPECT_EQ(got.children.size(), 3u);
        }
        EXPECT_EQ(f.Position(), static_cast<int64_t>(want.size()));
        TMemoryStream m;
        // Reading left f at its end, so this also shows that loading goes back to the start.
        m.LoadFromStream(&f);
        EXPECT_EQ(Hex(m.Bytes()), Hex(want));
    }
    {
        // Opening for writing works now because the stream that denied it was closed with the
        // block above.
        TFileStream f(name, fmOpenReadWrite);
        f.SetSize(4);
        EXPECT_EQ(f.Size(), 4);
        // Puts the position at the end explicitly, so the two characters follow the four kept
        // bytes instead of overwriting any of them.
        f.Seek(0, soEnd);
        f.WriteBuffer("++", 2);
    }
    TMemoryStream m;
    m.LoadFromFile(name);
    EXPECT_EQ(Hex(m.Bytes()), Hex(Cat({Bytes(want.begin(), want.begin() + 4), Text("++")})));
    EXPECT_TRUE(DeleteFileW(name.c_str()));

    try {
        TFileStream f(L"no such folder\\none.tmk", fmOpenRead);
        ADD_FAILURE() << "opened";
    } catch (const EFOpenError& e) {
        // Finding the text at index 0 compares just the beginning of the message; whatever follows
        // it is left open.
        EXPECT_EQ(e.Message.find(L"Cannot open file \"no such folder\\none.tmk\"."), 0u)
            << testing::PrintToString(e.Message);
    }
    EXPECT_THROW(TFileStream(L"no such folder\\new.tmk", fmCreate), EFCreateError);
}

TEST(FilerRead, ListDepthCountsOpenLists)
{
    TMemoryStream s;
    // The depth goes 1, 2, 1, 2, 1, 0: an outer list holding two empty lists, one after the other.
    Load(s, {0x01, 0x01, 0x00, 0x01, 0x00, 0x00});
    TReader r(&s);
    r.ReadListBegin();
    r.ReadListBegin();
    EXPECT_EQ(r.ListDepth(), 2);
    r.ReadListEnd();
    EXPECT_EQ(r.ListDepth(), 1);
    r.ReadListBegin();
    r.ReadListEnd();
    r.ReadListEnd();
    EXPECT_EQ(r.ListDepth(), 0);
}

// A memory stream that counts the questions for its position (a file stream
// answers each with a system call, as it does those for its size).
class TCountingStream : public TMemoryStream {
public:
    int Queries = 0;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        // A seek by zero from the current position moves nothing, so it serves to ask where the
        // stream is. Other seeks pass through uncounted.
        if (Offset == 0 && Origin == soCurrent)
            ++Queries;
        return TMemoryStream::Seek(Offset, Origin);
    }
};

// Strings are read by the buffer, not by asking the stream for its size and
// position each time (from a file, two system calls per string); lengths are
// still checked against what remains, and text is the same whatever the
// buffer size, ASCII or not, whole in the buffer or across its end.
TEST(FilerRead, StringsDoNotAskTheStreamEachTime)
{
    std::vector<std::wstring> texts;
    for (int k = 0; k < 2000; ++k)
        texts.push_back(k % 7 == 0 ? L"Caf\u00E9 " + std::to_wstring(k)
                                   : L"https://docs.example.org/page-" + std::to_wstring(k) + L".html");
    // The empty string and the 300-character one cover both length forms. The long one must stay
    // last, because the cut further down is meant to fall inside it.
    texts.push_back(L"");
    texts.push_back(std::wstring(300, L'x'));
    for (size_t buf : {size_t(1), size_t(7), size_t(256), size_t(1024)}) {
        Bytes b = Written(
            [&](TWriter& w) {
                for (const std::wstring& t : texts)
                    w.WriteString(t);
            },
            buf);
        TCountingStream s;
        Load(s, b);
        // Loading may ask for the position itself, so counting starts again just before the reader
        // is made.
        s.Queries = 0;
        {
            TReader r(&s, buf);
            for (const std::wstring& t : texts)
                ASSERT_EQ(r.ReadString(), t) << "buffer " << buf;
        }
        // Checked after the reader is gone, so its destructor's questions count too. Three is a
        // limit per reader, not per string, for 2002 strings.
        EXPECT_LE(s.Queries, 3) << "buffer " << buf;
        // A length past the end (the long string cut in its middle) is still refused.
        Bytes cut(b.begin(), b.end() - 150);
        // The last string takes 5 + 300 bytes; without the final 150 it still claims 300 but has
        // 150 left.
        TCountingStream c;
        Load(c, cut);
        TReader r(&c, buf);
        // Reads every string but the last, so the error must come from the shortened one and not
        // earlier.
        for (size_t k = 0; k + 1 < texts.size(); ++k)
            r.ReadString();
        EXPECT_THROW(r.ReadString(), EReadError) << "buffer " << buf;
    }
}
