/*
 * Encodes values to a TStream and decodes them again, both through a memory buffer. A value starts
 * with a type byte, followed where needed by a little-endian number or by a length and bytes;
 * WriteStr and ReadStr handle the bare form without the type byte. The writer collects bytes until
 * its buffer is full or flushed, while the reader takes bytes ahead of need. The stream's own
 * position therefore differs from Position() until FlushBuffer is called, which must happen before
 * anyone else uses the stream.
 */
#include "classlib/Filer.h"
#include "classlib/SysUtils.h"

#include <algorithm>
#include <cstring>

V_CLASS_IMPL(TFiler, TObject)
V_CLASS_IMPL(TWriter, TFiler)
V_CLASS_IMPL(TReader, TFiler)

// TFiler

TFiler::TFiler(TStream* Stream, size_t BufSize)
    : FStream(Stream), FBuffer(std::max<size_t>(BufSize, 1))
{
}

// TWriter

TWriter::TWriter(TStream* Stream, size_t BufSize) : TFiler(Stream, BufSize) {}

// The stream must outlive the writer, because bytes still buffered are written here.
TWriter::~TWriter()
{
    try {
        FlushBuffer();
    } catch (...) {
        // A destructor must not raise; FlushBuffer called before reports it.
    }
}

void TWriter::FlushBuffer()
{
    // The buffer is emptied before the write, so a failed write is not repeated.
    size_t n = FBufPos;
    FBufPos = 0;
    FStream->WriteBuffer(FBuffer.data(), n);
}

// Bytes still in the buffer count as written, so the result does not depend on when a flush
// happens.
int64_t TWriter::Position() { return FStream->Position() + static_cast<int64_t>(FBufPos); }

void TWriter::Write(const void* Buf, size_t Count)
{
    const unsigned char* p = static_cast<const unsigned char*>(Buf);
    // The buffer is flushed only when more bytes arrive for a full one. With a buffer of 4,
    // writing 10 bytes flushes twice and leaves 2 waiting.
    while (Count) {
        if (FBufPos == FBuffer.size())
            FlushBuffer();
        size_t n = std::min(Count, FBuffer.size() - FBufPos);
        std::memcpy(FBuffer.data() + FBufPos, p, n);
        FBufPos += n;
        p += n;
        Count -= n;
    }
}

void TWriter::WriteValue(TValueType Value)
{
    unsigned char b = Value;
    Write(&b, 1);
}

void TWriter::WriteInteger(int32_t Value)
{
    unsigned char b[5];
    size_t n;
    // The narrowest width that holds the value is chosen: 200 exceeds 127, so it is stored as
    // vaInt16 with the bytes C8 00, while -2 is vaInt8 with FE.
    if (Value >= -128 && Value <= 127) {
        b[0] = vaInt8;
        n = 1;
    } else if (Value >= -32768 && Value <= 32767) {
        b[0] = vaInt16;
        n = 2;
    } else {
        b[0] = vaInt32;
        n = 4;
    }
    uint32_t u = static_cast<uint32_t>(Value);
    for (size_t k = 0; k < n; ++k)
        b[1 + k] = static_cast<unsigned char>(u >> (8 * k));
    Write(b, 1 + n);
}

// The type byte itself is the value; no payload follows.
void TWriter::WriteBoolean(bool Value) { WriteValue(Value ? vaTrue : vaFalse); }

namespace {

// Plain ASCII text is the same bytes in every ANSI code page: it is converted
// here without the system (most of what a notebook holds is ASCII).
bool NarrowAscii(const std::wstring& Text, std::string& Bytes)
{
    Bytes.resize(Text.size());
    for (size_t k = 0; k < Text.size(); ++k) {
        // On false, Bytes is only partly filled, so the callers replace it with the ToAnsi result.
        if (Text[k] >= 0x80)
            return false;
        Bytes[k] = static_cast<char>(Text[k]);
    }
    return true;
}

std::wstring WidenBytes(const std::string& Bytes)
{
    // A single byte from 0x80 up sends the whole string through FromAnsi, because multibyte code
    // pages cannot be converted byte by byte.
    for (unsigned char c : Bytes)
        if (c >= 0x80)
            return FromAnsi(Bytes);
    return std::wstring(Bytes.begin(), Bytes.end());
}

} // namespace

void TWriter::WriteString(const std::wstring& Value)
{
    // A short ASCII string goes straight into the buffer.
    const size_t len = Value.size();
    // This writes the same bytes as WriteAnsiString would, but without building a temporary
    // string. The length limit is what fits the single length byte of vaString.
    if (len <= 255 && std::all_of(Value.begin(), Value.end(), [](wchar_t c) { return c < 0x80; })) {
        unsigned char head[2] = {vaString, static_cast<unsigned char>(len)};
        Write(head, 2);
        for (size_t k = 0; k < len;) {
            if (FBufPos == FBuffer.size())
                FlushBuffer();
            const size_t n = std::min(len - k, FBuffer.size() - FBufPos);
            for (size_t i = 0; i < n; ++i)
                FBuffer[FBufPos + i] = static_cast<unsigned char>(Value[k + i]);
            FBufPos += n;
            k += n;
        }
        return;
    }
    // The length written later is that of the converted bytes, which in a multibyte code page can
    // exceed the number of characters.
    std::string bytes;
    if (!NarrowAscii(Value, bytes))
        bytes = ToAnsi(Value);
    WriteAnsiString(bytes);
}

void TWriter::WriteAnsiString(const std::string& Value)
{
    const size_t len = Value.size();
    if (len <= 255) {
        unsigned char b[2] = {vaString, static_cast<unsigned char>(len)};
        Write(b, 2);
    } else {
        if (len > INT32_MAX)
            throw EWriteError(L"String too long for the stream");
        uint32_t u = static_cast<uint32_t>(len);
        // A length of 300 (0x12C) is stored as 2C 01 00 00, lowest byte first, as ReadAnsiString
        // puts it together.
        unsigned char b[5] = {vaLString, static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                              static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
        Write(b, 5);
    }
    Write(Value.data(), len);
}

void TWriter::WriteIdent(const std::wstring& Ident)
{
    // The three special forms are decided on the text itself, before conversion.
    if (SameText(Ident, L"False"))
        WriteValue(vaFalse);
    else if (SameText(Ident, L"True"))
        WriteValue(vaTrue);
    else if (SameText(Ident, L"nil"))
        WriteValue(vaNil);
    else {
        std::string bytes;
        if (!NarrowAscii(Ident, bytes))
            bytes = ToAnsi(Ident);
        WriteValue(vaIdent);
        WriteStr(bytes);
    }
}

void TWriter::WriteAnsiIdent(const std::string& Ident)
{
    // Bytes as given: only the three special forms are recognised, A-Z in any case.
    auto same = [&Ident](const char* Word) {
        // The lengths must agree first, so "Nile" is not taken for "nil". The case of a special
        // form is not kept: "TRUE" is read back as "True".
        size_t n = std::strlen(Word);
        if (Ident.size() != n)
            return false;
        for (size_t k = 0; k < n; ++k) {
            char c = Ident[k];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
            char w = Word[k];
            if (w >= 'A' && w <= 'Z')
                w = static_cast<char>(w + 32);
            if (c != w)
                return false;
        }
        return true;
    };
    if (same("False"))
        WriteValue(vaFalse);
    else if (same("True"))
        WriteValue(vaTrue);
    else if (same("nil"))
        WriteValue(vaNil);
    else {
        WriteValue(vaIdent);
        WriteStr(Ident);
    }
}

void TWriter::WriteStr(const std::string& Value)
{
    // The length has one byte, so at most 255 bytes are written; the length and the data are cut
    // together, which keeps the stream readable after a longer text.
    unsigned char len = static_cast<unsigned char>(std::min<size_t>(Value.size(), 255));
    Write(&len, 1);
    Write(Value.data(), len);
}

// TReader

TReader::TReader(TStream* Stream, size_t BufSize) : TFiler(Stream, BufSize) {}

// Unread bytes are given back to the stream, which must therefore still exist; its position then
// follows the last byte consumed.
TReader::~TReader()
{
    try {
        FlushBuffer();
    } catch (...) {
        // Nothing to report from a destructor; the stream position is then undefined.
    }
}

void TReader::FlushBuffer()
{
    // If 4096 bytes were buffered and 100 consumed, the stream moves back 3996. The same amount
    // returns to FStreamRest, since those bytes are in the stream again.
    size_t unread = FBufEnd - FBufPos;
    FBufPos = FBufEnd = 0;
    if (unread) {
        FStream->Seek(-static_cast<int64_t>(unread), soCurrent);
        if (FStreamRest >= 0)
            FStreamRest += static_cast<int64_t>(unread);
    }
}

int64_t TReader::Position() { return FStream->Position() - static_cast<int64_t>(FBufEnd - FBufPos); }

void TReader::FillBuffer()
{
    FBufPos = 0;
    FBufEnd = FStream->Read(FBuffer.data(), FBuffer.size());
    // An end of the stream raises EReadError. FBufEnd is cleared before that, so the buffer counts
    // as empty and no stale bytes can be read from it later.
    if (FBufEnd == 0 || FBufEnd > FBuffer.size()) {
        FBufEnd = 0;
        throw EReadError(SReadError);
    }
    // A negative FStreamRest means the size has not been asked for yet, so there is nothing to
    // count down.
    if (FStreamRest >= 0)
        FStreamRest = std::max<int64_t>(FStreamRest - static_cast<int64_t>(FBufEnd), 0);
}

uint64_t TReader::Remaining()
{
    // The stream is asked once; afterwards the reader counts what it took.
    if (FStreamRest < 0)
        FStreamRest = std::max<int64_t>(FStream->Size() - FStream->Position(), 0);
    // Bytes already buffered are past the stream's position and are added separately: size 1000,
    // position 600 and 50 unread bytes give 450.
    return (FBufEnd - FBufPos) + static_cast<uint64_t>(FStreamRest);
}

// It always throws, so the switches that call it in their default branch never go on with an unset
// length or result.
void TReader::PropValueError() { throw EReadError(SInvalidPropertyValue); }

void TReader::Read(void* Buf, size_t Count)
{
    unsigned char* p = static_cast<unsigned char*>(Buf);
    // A value may straddle two fills. If the stream ends midway, FillBuffer raises and Buf is left
    // partly filled.
    while (Count) {
        if (FBufPos == FBufEnd)
            FillBuffer();
        size_t n = std::min(Count, FBufEnd - FBufPos);
        std::memcpy(p, FBuffer.data() + FBufPos, n);
        FBufPos += n;
        p += n;
        Count -= n;
    }
}

TValueType TReader::ReadValue()
{
    unsigned char b;
    Read(&b, 1);
    return static_cast<TValueType>(b);
}

TValueType TReader::NextValue()
{
    // This only looks ahead: FBufPos stays, so the next ReadValue delivers the same byte.
    if (FBufPos == FBufEnd)
        FillBuffer();
    return static_cast<TValueType>(FBuffer[FBufPos]);
}

int32_t TReader::ReadInteger()
{
    size_t n;
    switch (ReadValue()) {
    case vaInt8:
        n = 1;
        break;
    case vaInt16:
        n = 2;
        break;
    case vaInt32:
        n = 4;
        break;
    default:
        PropValueError();
    }
    unsigned char b[4];
    Read(b, n);
    // For vaInt8 with the byte FE, u is first 0xFE; its top bit is set, so or-ing 0xFFFFFF00 gives
    // 0xFFFFFFFE, which is -2. Testing n < 4 also keeps the shift below 32 bits, beyond which it
    // is undefined.
    uint32_t u = 0;
    for (size_t k = 0; k < n; ++k)
        u |= static_cast<uint32_t>(b[k]) << (8 * k);
    // Sign-extend from the width read.
    if (n < 4 && (b[n - 1] & 0x80))
        u |= ~0u << (8 * n);
    return static_cast<int32_t>(u);
}

bool TReader::ReadBoolean()
{
    switch (ReadValue()) {
    case vaFalse:
        return false;
    case vaTrue:
        return true;
    default:
        PropValueError();
    }
}

std::wstring TReader::ReadString()
{
    // A string that lies whole in the buffer becomes text straight from it.
    if (FBufEnd - FBufPos >= 2 && FBuffer[FBufPos] == vaString &&
        FBuffer[FBufPos + 1] <= FBufEnd - FBufPos - 2) {
        const size_t len = FBuffer[FBufPos + 1];
        const unsigned char* p = FBuffer.data() + FBufPos + 2;
        // p stays valid after the advance, because nothing refills the buffer before the text is
        // built. Strings that cross the buffer's end, long strings and wrong types take the path
        // through ReadAnsiString.
        FBufPos += 2 + len;
        for (size_t k = 0; k < len; ++k)
            if (p[k] >= 0x80)
                return FromAnsi(std::string(reinterpret_cast<const char*>(p), len));
        return std::wstring(p, p + len);
    }
    return WidenBytes(ReadAnsiString());
}

std::string TReader::ReadAnsiString()
{
    uint32_t len;
    switch (ReadValue()) {
    case vaString: {
        unsigned char b;
        Read(&b, 1);
        len = b;
        break;
    }
    case vaLString: {
        unsigned char b[4];
        Read(b, 4);
        // The top byte is widened to unsigned first, so that shifting it by 24 cannot run into the
        // sign bit of an int.
        len = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        break;
    }
    default:
        PropValueError();
    }
    // A length beyond what the stream still holds is a cut stream: say so
    // before allocating anything for it. A string within the buffer needs no
    // question to the stream.
    if (len > FBufEnd - FBufPos && len > Remaining())
        throw EReadError(SReadError);
    std::string s(len, '\0');
    Read(s.data(), len);
    return s;
}

std::wstring TReader::ReadIdent() { return WidenBytes(ReadAnsiIdent()); }

std::string TReader::ReadAnsiIdent()
{
    // The three special forms carry no text, so their fixed spelling is returned; WriteAnsiIdent
    // turns each back into the same type byte.
    switch (ReadValue()) {
    case vaIdent:
        return ReadStr();
    case vaFalse:
        return "False";
    case vaTrue:
        return "True";
    case vaNil:
        return "nil";
    default:
        PropValueError();
    }
}

void TReader::ReadListBegin()
{
    if (ReadValue() != vaList)
        PropValueError();
    ++FListDepth;
}

void TReader::ReadListEnd()
{
    // A list is closed by vaNull where the type byte of a next item would stand, so a caller can
    // find the end with NextValue before reading on.
    if (ReadValue() != vaNull)
        PropValueError();
    if (FListDepth > 0)
        --FListDepth;
}

std::string TReader::ReadStr()
{
    unsigned char len;
    Read(&len, 1);
    // The single length byte cannot exceed 255, so the fixed buffer holds every possible string.
    char buf[255];
    Read(buf, len);
    return std::string(buf, len);
}
