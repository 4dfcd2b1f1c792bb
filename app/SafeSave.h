// Crash-safe writing of a document file: the bytes go to a temporary file in
// the target's folder, are flushed to the disk, and only a whole file takes
// the target's name, in one rename (MoveFileExW with write-through, which
// replaces the old file in one step). With a backup name the previous file
// becomes that backup (hidden): a second name of the old file (a hard link, or
// a copy) is made first and renamed to the backup, so that at every moment the
// target and the backup are whole files, old or new.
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
    // A second name for a file's bytes: a hard link, or a copy where links are not possible.
    BOOL (*Link)(const std::wstring& Existing, const std::wstring& NewName);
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
