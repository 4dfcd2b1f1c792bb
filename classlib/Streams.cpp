/*
 * Moves bytes between memory, Win32 file handles and other streams through the virtual Read,
 * Write, Seek and size methods. The raising routines and CopyFrom are built on those, so they work
 * for a derived stream through its own overrides. A memory stream keeps its bytes in a vector with
 * a position of its own, while a handle stream relies on the system's file pointer. A failing file
 * read or write shows only as a short count, which ReadBuffer and WriteBuffer turn into
 * exceptions; failed opens, seeks and size changes raise at once.
 */
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

V_CLASS_IMPL(EStreamError, Exception)
V_CLASS_IMPL(EFCreateError, EStreamError)
V_CLASS_IMPL(EFOpenError, EStreamError)
V_CLASS_IMPL(EFilerError, EStreamError)
V_CLASS_IMPL(EReadError, EFilerError)
V_CLASS_IMPL(EWriteError, EFilerError)
V_CLASS_IMPL(TStream, TObject)
V_CLASS_IMPL(TMemoryStream, TStream)
V_CLASS_IMPL(THandleStream, TStream)
V_CLASS_IMPL(TFileStream, THandleStream)

const wchar_t* const SReadError = L"Stream read error";
const wchar_t* const SWriteError = L"Stream write error";
const wchar_t* const SInvalidPropertyValue = L"Invalid property value";

namespace {

const wchar_t* const SMemoryStreamError = L"Out of memory while expanding memory stream";

// The largest piece handed to one ReadFile or WriteFile call.
const size_t cMaxIOChunk = 1u << 30;

// Must be called straight after the failing API call, since a later call may replace the thread's
// last error.
[[noreturn]] void RaiseLastError()
{
    throw EStreamError(SysErrorMessage(GetLastError()));
}

} // namespace

// TStream

void TStream::ReadBuffer(void* Buffer, size_t Count)
{
    // A zero count never reaches Read, so Buffer may be null then.
    if (Count && Read(Buffer, Count) != Count)
        throw EReadError(SReadError);
}

void TStream::WriteBuffer(const void* Buffer, size_t Count)
{
    if (Count && Write(Buffer, Count) != Count)
        throw EWriteError(SWriteError);
}

int64_t TStream::Size()
{
    // Finding the end moves the position, so it is noted first and put back afterwards.
    int64_t pos = Seek(0, soCurrent);
    int64_t end = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return end;
}

void TStream::SetSize(int64_t)
{
    // Default for streams of fixed size; the memory and handle streams override it.
    throw EStreamError(L"Stream size cannot be changed");
}

int64_t TStream::CopyFrom(TStream* Source, int64_t Count)
{
    // Count is replaced by the source's size here, so an empty source leaves through the next test
    // with 0.
    if (Count == 0) {
        Source->SetPosition(0);
        Count = Source->Size();
    }
    if (Count <= 0)
        return 0;
    // The buffer holds at most 0xF000 (61440) bytes: a copy of 100000 goes as 61440 and then
    // 38560.
    std::vector<unsigned char> buf(static_cast<size_t>(std::min<int64_t>(Count, 0xF000)));
    int64_t done = 0;
    while (done < Count) {
        size_t n = static_cast<size_t>(std::min<int64_t>(Count - done, static_cast<int64_t>(buf.size())));
        // A source that ends early raises EReadError here; the pieces before it are already
        // written.
        Source->ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        done += static_cast<int64_t>(n);
    }
    return done;
}

// TMemoryStream

size_t TMemoryStream::Read(void* Buffer, size_t Count)
{
    const int64_t size = Size();
    // Seek accepts any position, so one before the start or past the end is met here and reads
    // nothing.
    if (FPosition < 0 || FPosition >= size || Count == 0)
        return 0;
    // With size 10 and position 7, a request for 8 bytes yields 3.
    size_t n = static_cast<size_t>(std::min<int64_t>(size - FPosition, static_cast<int64_t>(Count)));
    std::memcpy(Buffer, FData.data() + FPosition, n);
    FPosition += static_cast<int64_t>(n);
    return n;
}

size_t TMemoryStream::Write(const void* Buffer, size_t Count)
{
    if (FPosition < 0 || Count == 0)
        return 0;
    // The sum is unsigned, so a wrapped result is smaller than Count and is refused below.
    const uint64_t end = static_cast<uint64_t>(FPosition) + Count;
    if (end > FData.max_size() || end < Count)
        throw EStreamError(SMemoryStreamError);
    // The vector only grows here, so overwriting in the middle keeps the tail. With size 4,
    // writing 2 bytes at position 10 makes the size 12, and resize zeroes bytes 4 to 9.
    if (end > FData.size())
        Grow(static_cast<size_t>(end));
    std::memcpy(FData.data() + FPosition, Buffer, Count);
    FPosition = static_cast<int64_t>(end);
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    switch (Origin) {
    case soBeginning:
        FPosition = Offset;
        break;
    case soCurrent:
        FPosition += Offset;
        break;
    case soEnd:
        FPosition = Size() + Offset;
        break;
    }
    return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize)
{
    if (NewSize < 0 || static_cast<uint64_t>(NewSize) > FData.max_size())
        throw EStreamError(SMemoryStreamError);
    Grow(static_cast<size_t>(NewSize));
    // Only a cut below the position moves it; growing leaves it alone.
    if (FPosition > NewSize)
        FPosition = NewSize;
}

// Sets the size exactly, shrinking too, and turns the vector's allocation failures into
// EStreamError.
void TMemoryStream::Grow(size_t NewSize)
{
    try {
        FData.resize(NewSize);
    } catch (const std::bad_alloc&) {
        throw EStreamError(SMemoryStreamError);
    } catch (const std::length_error&) {
        throw EStreamError(SMemoryStreamError);
    }
}

void TMemoryStream::Clear()
{
    // clear alone would keep the capacity; shrink_to_fit asks for it to be released.
    FData.clear();
    FData.shrink_to_fit();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* Stream)
{
    Stream->SetPosition(0);
    int64_t count = Stream->Size();
    // The room must exist before ReadBuffer writes straight into the vector. If that read raises,
    // the old contents are already overwritten or cut.
    SetSize(count);
    if (count)
        Stream->ReadBuffer(FData.data(), static_cast<size_t>(count));
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::wstring& FileName)
{
    // Others may read the file during the load but not write it; the destructor closes it even
    // when loading raises.
    TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(&f);
}

void TMemoryStream::SaveToStream(TStream* Stream)
{
    // Takes the bytes from the vector directly, so this stream's own position neither matters nor
    // moves.
    if (!FData.empty())
        Stream->WriteBuffer(FData.data(), FData.size());
}

void TMemoryStream::SaveToFile(const std::wstring& FileName)
{
    TFileStream f(FileName, fmCreate);
    SaveToStream(&f);
}

// THandleStream

size_t THandleStream::Read(void* Buffer, size_t Count)
{
    size_t done = 0;
    while (done < Count) {
        // The API counts in DWORD, so large requests are split into pieces of at most 1 GiB.
        DWORD want = static_cast<DWORD>(std::min(Count - done, cMaxIOChunk));
        DWORD got = 0;
        if (!ReadFile(FHandle, static_cast<char*>(Buffer) + done, want, &got, nullptr))
            break;
        done += got;
        // A short piece counts as the end of the data, so no further call is made.
        if (got < want)
            break;
    }
    return done;
}

size_t THandleStream::Write(const void* Buffer, size_t Count)
{
    size_t done = 0;
    while (done < Count) {
        DWORD want = static_cast<DWORD>(std::min(Count - done, cMaxIOChunk));
        DWORD put = 0;
        if (!WriteFile(FHandle, static_cast<const char*>(Buffer) + done, want, &put, nullptr))
            break;
        done += put;
        if (put < want)
            break;
    }
    return done;
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    // Indexed by TSeekOrigin, so the order must follow that enum.
    static const DWORD methods[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    LARGE_INTEGER dist, pos;
    dist.QuadPart = Offset;
    if (!SetFilePointerEx(FHandle, dist, &pos, methods[Origin]))
        RaiseLastError();
    return pos.QuadPart;
}

int64_t THandleStream::Size()
{
    LARGE_INTEGER size;
    if (GetFileSizeEx(FHandle, &size))
        return size.QuadPart;
    // The qualified name calls the base version; a plain Size() would come back here without end.
    return TStream::Size();
}

void THandleStream::SetSize(int64_t NewSize)
{
    // SetEndOfFile cuts or extends at the file pointer, so the seek must come first. The position
    // stays at NewSize.
    Seek(NewSize, soBeginning);
    if (!SetEndOfFile(FHandle))
        RaiseLastError();
}

// TFileStream

TFileStream::TFileStream(const std::wstring& FileName, uint16_t Mode) : FFileName(FileName)
{
    // Share modes by the mode's share bits: compat and exclusive share nothing.
    static const DWORD shares[] = {0, 0, FILE_SHARE_READ, FILE_SHARE_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE};
    // Bits 4 to 7 pick the share entry: fmShareDenyWrite (0x20) gives 2, FILE_SHARE_READ. Plain
    // fmCreate has none of these bits, so the new file is unshared.
    unsigned shareIndex = (Mode & 0xF0u) >> 4;
    DWORD share = shareIndex < 5 ? shares[shareIndex] : 0;
    if ((Mode & fmCreate) == fmCreate) {
        FHandle = CreateFileW(FileName.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (FHandle == INVALID_HANDLE_VALUE)
            throw EFCreateError(Format(L"Cannot create file \"%s\". %s",
                                       {FileName, SysErrorMessage(GetLastError())}));
    } else {
        static const DWORD access[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
        unsigned accessIndex = Mode & 3u;
        // The two access bits can also hold 3, which has no entry in the table.
        if (accessIndex > 2)
            throw EFOpenError(Format(L"Cannot open file \"%s\". %s", {FileName, L"Invalid open mode"}));
        FHandle = CreateFileW(FileName.c_str(), access[accessIndex], share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (FHandle == INVALID_HANDLE_VALUE)
            throw EFOpenError(Format(L"Cannot open file \"%s\". %s",
                                     {FileName, SysErrorMessage(GetLastError())}));
    }
}

TFileStream::~TFileStream()
{
    // The base class does not own its handle, so closing it belongs here.
    if (FHandle != INVALID_HANDLE_VALUE)
        CloseHandle(FHandle);
}
