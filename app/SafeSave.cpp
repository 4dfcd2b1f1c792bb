/*
 * Writes a document to a temporary file and swaps it in by rename, making its file changes through
 * a table of function pointers. SafeWriteFile uses Ops, which starts as the system's table and can
 * be exchanged with SetSafeSaveOps; a replacement has to report failure through its result and
 * GetLastError, as the Windows calls do. The order is write, flush, close, backup, rename, and a
 * failure in one of these removes the temporary file and ends the save.
 */
#include "app/SafeSave.h"

#include "classlib/SysUtils.h"

namespace {

HANDLE SysCreateNew(const std::wstring& Path)
{
    return CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}
BOOL SysWrite(HANDLE File, const void* Data, DWORD Size)
{
    DWORD done = 0;
    // A write that stores fewer bytes than asked counts as failed, so a cut file does not reach
    // the rename.
    return WriteFile(File, Data, Size, &done, nullptr) && done == Size;
}
BOOL SysFlush(HANDLE File) { return FlushFileBuffers(File); }
BOOL SysClose(HANDLE File) { return CloseHandle(File); }
BOOL SysLink(const std::wstring& Existing, const std::wstring& NewName)
{
    // Both calls refuse an existing NewName (TRUE is the copy's fail-if-exists), which is why
    // SafeWriteFile deletes a leftover first.
    return CreateHardLinkW(NewName.c_str(), Existing.c_str(), nullptr) ||
           CopyFileW(Existing.c_str(), NewName.c_str(), TRUE);
}
BOOL SysMove(const std::wstring& From, const std::wstring& To)
{
    return MoveFileExW(From.c_str(), To.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}
BOOL SysDelete(const std::wstring& Path) { return DeleteFileW(Path.c_str()); }
BOOL SysSetAttributes(const std::wstring& Path, DWORD Attributes)
{
    return SetFileAttributesW(Path.c_str(), Attributes);
}

const TSafeSaveOps SystemOps = {SysCreateNew, SysWrite, SysFlush, SysClose, SysLink, SysMove, SysDelete,
                                SysSetAttributes};
TSafeSaveOps Ops = SystemOps;

std::wstring LastError() { return SysErrorMessage(GetLastError()); }

} // namespace

const TSafeSaveOps& SystemSafeSaveOps() { return SystemOps; }

TSafeSaveOps SetSafeSaveOps(const TSafeSaveOps& Value)
{
    TSafeSaveOps old = Ops;
    Ops = Value;
    return old;
}

bool SafeWriteFile(const std::wstring& Path, const std::vector<unsigned char>& Bytes, const std::wstring& Backup,
                   std::wstring& Error)
{
    // 1. The new bytes, whole and on the disk, in a file of their own beside the target.
    const std::wstring folder = ExtractFilePath(Path);
    const std::wstring name = ExtractFileName(Path);
    std::wstring temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    // A name in use moves on to the next, from "~a.txt.0.tmp" up to "~a.txt.99.tmp"; other errors,
    // such as a missing folder, end the search at once.
    for (int n = 0; n < 100 && h == INVALID_HANDLE_VALUE; ++n) {
        temp = folder + L"~" + name + L"." + IntToStr(n) + L".tmp";
        h = Ops.CreateNew(temp);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        Error = LastError();
        return false;
    }
    bool ok = true;
    for (size_t done = 0; ok && done < Bytes.size();) {
        // Parts of at most 1 MiB keep the size within a DWORD: 2.5 MiB goes out as 1, 1 and 0.5
        // MiB. Empty Bytes skip the loop and give an empty file.
        const DWORD part = static_cast<DWORD>(std::min<size_t>(Bytes.size() - done, 1 << 20));
        ok = Ops.Write(h, Bytes.data() + done, part) != FALSE;
        done += part;
    }
    ok = ok && Ops.Flush(h);
    if (!ok)
        Error = LastError();
    // The handle is closed after a failed write too, and the earlier error text is then kept.
    if (!Ops.Close(h) && ok) {
        ok = false;
        Error = LastError();
    }
    if (!ok) {
        Ops.Delete(temp);
        return false;
    }

    // 2. The previous file's bytes under the backup's name (the old backup goes
    // in the same rename), then the new file under the target's name.
    if (!Backup.empty() && FileExists(Path)) {
        const std::wstring second = folder + L"~" + name + L".bak.tmp";
        Ops.Delete(second);
        if (!Ops.Link(Path, second)) {
            Error = LastError();
            Ops.Delete(temp);
            return false;
        }
        // A read-only backup would make the replacing rename fail, so its attributes are cleared
        // first.
        if (FileExists(Backup))
            Ops.SetAttributes(Backup, FILE_ATTRIBUTE_NORMAL);
        if (!Ops.Move(second, Backup)) {
            // The error text is taken before the deletes, which can change GetLastError.
            Error = LastError();
            Ops.Delete(second);
            Ops.Delete(temp);
            return false;
        }
    }
    if (!Ops.Move(temp, Path)) {
        Error = LastError();
        Ops.Delete(temp);
        return false;
    }
    // Hard links share their attributes, so hiding the backup before the target's rename could
    // have hidden the target too.
    if (!Backup.empty())
        Ops.SetAttributes(Backup, FILE_ATTRIBUTE_HIDDEN);
    return true;
}
