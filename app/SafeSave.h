// Crash-safe writing of a document file: the bytes go to a temporary file in
// the target's folder, are flushed to the disk, and only a whole file takes
// the target's name (ReplaceFileW, or MoveFileExW with write-through). With a
// backup name the previous file becomes that backup (hidden). At every moment
// the target, or the backup of the previous version, is a whole file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The file operations of a save, one call each; tests put functions in their
// place that fail the nth operation.
struct TSafeSaveOps {
    HANDLE (*CreateNew)(const std::wstring& Path);
    BOOL (*Write)(HANDLE File, const void* Data, DWORD Size);
    BOOL (*Flush)(HANDLE File);
    BOOL (*Close)(HANDLE File);
    BOOL (*Replace)(const std::wstring& Target, const std::wstring& Replacement, const std::wstring& Backup);
    BOOL (*Move)(const std::wstring& From, const std::wstring& To);
    BOOL (*Delete)(const std::wstring& Path);
    BOOL (*SetAttributes)(const std::wstring& Path, DWORD Attributes);
};

// The system's operations.
const TSafeSaveOps& SystemSafeSaveOps();
// Answers the previous ones.
TSafeSaveOps SetSafeSaveOps(const TSafeSaveOps& Ops);

// Writes Bytes to Path as above; Backup empty: no backup. False (with the
// system's reason in Error) when the file could not be written whole; the
// previous file (or the backup) is then left as it was.
bool SafeWriteFile(const std::wstring& Path, const std::vector<unsigned char>& Bytes, const std::wstring& Backup,
                   std::wstring& Error);
