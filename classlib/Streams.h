// Streams of the class library: the abstract TStream with its raising buffer
// routines, a stream in memory, and streams over Win32 file handles.
//
// Positions and sizes are 64-bit; counts are size_t. Read and Write answer how
// many bytes they moved; ReadBuffer and WriteBuffer raise when fewer moved.
#pragma once

#include "classlib/System.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

// Stream failures. The filer's read and write errors derive from EFilerError.
V_EXCEPTION(EStreamError, Exception)
V_EXCEPTION(EFCreateError, EStreamError)
V_EXCEPTION(EFOpenError, EStreamError)
V_EXCEPTION(EFilerError, EStreamError)
V_EXCEPTION(EReadError, EFilerError)
V_EXCEPTION(EWriteError, EFilerError)

// Messages of the stream and filer errors.
extern const wchar_t* const SReadError;          // "Stream read error"
extern const wchar_t* const SWriteError;         // "Stream write error"
extern const wchar_t* const SInvalidPropertyValue; // "Invalid property value"

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
    V_CLASS(TStream)
public:
    TStream() = default;
    ~TStream() override = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Up to Count bytes; answers the number moved (0 at the end).
    virtual size_t Read(void* Buffer, size_t Count) = 0;
    virtual size_t Write(const void* Buffer, size_t Count) = 0;
    // Answers the new position.
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

    // Exactly Count bytes, or EReadError / EWriteError.
    void ReadBuffer(void* Buffer, size_t Count);
    void WriteBuffer(const void* Buffer, size_t Count);

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
    // The base finds the size by seeking to the end and back.
    virtual int64_t Size();
    virtual void SetSize(int64_t NewSize);

    // Copies Count bytes of Source from its position into this stream; Count 0
    // copies the whole of Source from its start. Answers the bytes copied.
    int64_t CopyFrom(TStream* Source, int64_t Count);
};

// A stream held in memory; it grows as it is written. Positions beyond the end
// are allowed: writing there fills the gap with zero bytes.
class TMemoryStream : public TStream {
    V_CLASS(TMemoryStream)
public:
    TMemoryStream() = default;
    ~TMemoryStream() override = default;

    size_t Read(void* Buffer, size_t Count) override;
    size_t Write(const void* Buffer, size_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t NewSize) override;

    void Clear();
    // The bytes; valid until the stream's size changes.
    void* Memory() { return FData.data(); }
    const void* Memory() const { return FData.data(); }
    const std::vector<unsigned char>& Bytes() const { return FData; }

    // Replaces the contents with the whole of Stream (from its start), position 0.
    void LoadFromStream(TStream* Stream);
    void LoadFromFile(const std::wstring& FileName);
    // Writes the whole contents to Stream at its position.
    void SaveToStream(TStream* Stream);
    void SaveToFile(const std::wstring& FileName);

private:
    void Grow(size_t NewSize);
    std::vector<unsigned char> FData;
    int64_t FPosition = 0;
};

// A stream over a Win32 file handle that it does not own.
class THandleStream : public TStream {
    V_CLASS(THandleStream)
public:
    explicit THandleStream(HANDLE AHandle) : FHandle(AHandle) {}
    ~THandleStream() override = default;

    size_t Read(void* Buffer, size_t Count) override;
    size_t Write(const void* Buffer, size_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override;
    void SetSize(int64_t NewSize) override;

    HANDLE Handle() const { return FHandle; }

protected:
    THandleStream() = default;
    HANDLE FHandle = INVALID_HANDLE_VALUE;
};

// Open modes of TFileStream: fmCreate, or one access mode with one share mode.
// fmCreate replaces an existing file; it may take a share mode too.
enum : uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

// A named file, opened or created by the constructor and closed by the
// destructor. Failing to open raises EFOpenError, to create EFCreateError.
class TFileStream : public THandleStream {
    V_CLASS(TFileStream)
public:
    TFileStream(const std::wstring& FileName, uint16_t Mode);
    ~TFileStream() override;

    const std::wstring& FileName() const { return FFileName; }

private:
    std::wstring FFileName;
};
