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
    return WriteFile(File, Data, Size, &done, nullptr) && done == Size;
}
BOOL SysFlush(HANDLE File) { return FlushFileBuffers(File); }
BOOL SysClose(HANDLE File) { return CloseHandle(File); }
BOOL SysReplace(const std::wstring& Target, const std::wstring& Replacement, const std::wstring& Backup)
{
    return ReplaceFileW(Target.c_str(), Replacement.c_str(), Backup.empty() ? nullptr : Backup.c_str(),
                        REPLACEFILE_WRITE_THROUGH, nullptr, nullptr);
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

const TSafeSaveOps SystemOps = {SysCreateNew, SysWrite, SysFlush, SysClose, SysReplace, SysMove, SysDelete,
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
        const DWORD part = static_cast<DWORD>(std::min<size_t>(Bytes.size() - done, 1 << 20));
        ok = Ops.Write(h, Bytes.data() + done, part) != FALSE;
        done += part;
    }
    ok = ok && Ops.Flush(h);
    if (!ok)
        Error = LastError();
    if (!Ops.Close(h) && ok) {
        ok = false;
        Error = LastError();
    }
    if (!ok) {
        Ops.Delete(temp);
        return false;
    }

    // 2. The whole file takes the target's name; the previous one becomes the backup.
    const bool targetExists = FileExists(Path);
    if (!Backup.empty() && targetExists) {
        if (FileExists(Backup))
            Ops.SetAttributes(Backup, FILE_ATTRIBUTE_NORMAL);
        if (Ops.Replace(Path, temp, Backup)) {
            Ops.SetAttributes(Backup, FILE_ATTRIBUTE_HIDDEN);
            return true;
        }
        // Without ReplaceFileW: the target to the backup, then the new file in its place.
        if (!Ops.Move(Path, Backup)) {
            Error = LastError();
            Ops.Delete(temp);
            return false;
        }
        if (!Ops.Move(temp, Path)) {
            Error = LastError();
            Ops.Move(Backup, Path); // the previous version back under its name
            Ops.Delete(temp);
            return false;
        }
        Ops.SetAttributes(Backup, FILE_ATTRIBUTE_HIDDEN);
        return true;
    }
    if (targetExists && Ops.Replace(Path, temp, L""))
        return true;
    if (!Ops.Move(temp, Path)) {
        Error = LastError();
        Ops.Delete(temp);
        return false;
    }
    return true;
}
