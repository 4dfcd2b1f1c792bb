// The filer: a writer and a reader of typed values over a stream, each with a
// buffer of its own.
//
// Every value is one type byte and its data; numbers are little-endian; texts
// are bytes of the ANSI code page with no terminator:
//   $00 end of list      $01 list             $02 8-bit integer (signed)
//   $03 16-bit integer   $04 32-bit integer   $06 string (length byte, bytes)
//   $07 identifier (length byte, bytes)       $08 False   $09 True
//   $0C long string (4-byte length, bytes)    $0D nil
// The buffer size never changes the bytes.
//
// The reader takes outside input (files, clipboard, drops): every length is
// checked against the bytes that remain before anything is allocated, a value
// of an unexpected kind raises EReadError "Invalid property value", and the end
// of the stream inside a value raises EReadError "Stream read error". Nothing
// is read past the end of the stream.
#pragma once

#include "classlib/Streams.h"

#include <cstdint>
#include <string>
#include <vector>

// Type byte of a value. ReadValue and NextValue hand back any byte they meet,
// also one that has no name here.
enum TValueType : uint8_t {
    vaNull = 0x00,    // end of list
    vaList = 0x01,
    vaInt8 = 0x02,
    vaInt16 = 0x03,
    vaInt32 = 0x04,
    vaString = 0x06,
    vaIdent = 0x07,
    vaFalse = 0x08,
    vaTrue = 0x09,
    vaLString = 0x0C,
    vaNil = 0x0D,
};

// Common part of reader and writer: the stream (not owned) and the buffer.
class TFiler : public TObject {
    V_CLASS(TFiler)
public:
    TFiler(TStream* Stream, size_t BufSize);
    ~TFiler() override = default;
    TFiler(const TFiler&) = delete;
    TFiler& operator=(const TFiler&) = delete;

    TStream* Stream() const { return FStream; }

protected:
    TStream* FStream;
    std::vector<unsigned char> FBuffer;
    size_t FBufPos = 0;
    size_t FBufEnd = 0;
};

class TWriter : public TFiler {
    V_CLASS(TWriter)
public:
    // Files use a buffer of 1024 bytes, the clipboard one of 256.
    explicit TWriter(TStream* Stream, size_t BufSize = 1024);
    // Flushes what is buffered; a failure here is dropped, so call FlushBuffer
    // first wherever a failed write must be seen.
    ~TWriter() override;

    // Hands the buffered bytes to the stream (EWriteError when it takes fewer).
    void FlushBuffer();
    // The stream position the next byte goes to.
    int64_t Position();

    void Write(const void* Buf, size_t Count);
    void WriteValue(TValueType Value);
    // The shortest of $02, $03, $04 that holds the value.
    void WriteInteger(int32_t Value);
    void WriteBoolean(bool Value);
    // $06 up to 255 bytes, else $0C; the text goes through the ANSI code page.
    void WriteString(const std::wstring& Value);
    void WriteAnsiString(const std::string& Value);
    // "False", "True" and "nil" in any letter case become $08, $09, $0D; any
    // other identifier is $07 with at most its first 255 bytes.
    void WriteIdent(const std::wstring& Ident);
    void WriteAnsiIdent(const std::string& Ident);
    void WriteListBegin() { WriteValue(vaList); }
    void WriteListEnd() { WriteValue(vaNull); }
    // Length byte and at most 255 bytes, no type byte.
    void WriteStr(const std::string& Value);
};

class TReader : public TFiler {
    V_CLASS(TReader)
public:
    explicit TReader(TStream* Stream, size_t BufSize = 1024);
    // Leaves the stream right behind the last byte consumed (see FlushBuffer).
    ~TReader() override;

    // Gives the bytes buffered but not consumed back to the stream, so that it
    // stands right behind the last byte consumed.
    void FlushBuffer();
    // The stream position of the next byte to be consumed.
    int64_t Position();

    // Exactly Count bytes, or EReadError "Stream read error".
    void Read(void* Buf, size_t Count);
    // The next type byte, consumed; NextValue looks at it without consuming.
    TValueType ReadValue();
    TValueType NextValue();

    // Accepts $02, $03 and $04, sign-extended.
    int32_t ReadInteger();
    // Accepts $08 and $09 only.
    bool ReadBoolean();
    // Accepts $06 and $0C.
    std::wstring ReadString();
    std::string ReadAnsiString();
    // Accepts $07, and $08, $09, $0D, read back as "False", "True", "nil".
    std::wstring ReadIdent();
    std::string ReadAnsiIdent();
    // $01; counts one more open list.
    void ReadListBegin();
    // $00; counts one open list less.
    void ReadListEnd();
    // True when the next value is $00 (not consumed).
    bool EndOfList() { return NextValue() == vaNull; }
    // Length byte and that many bytes, no type byte.
    std::string ReadStr();

    // Lists begun by ReadListBegin and not yet ended by ReadListEnd: a caller
    // that reads nested lists bounds its depth with it.
    int ListDepth() const { return FListDepth; }

private:
    void FillBuffer();
    // Bytes that can still be consumed: buffered plus what the stream still holds.
    uint64_t Remaining();
    [[noreturn]] void PropValueError();
    int FListDepth = 0;
    // What the stream holds behind the buffer; -1 until first needed (the size
    // and position of a file cost a system call each).
    int64_t FStreamRest = -1;
};
