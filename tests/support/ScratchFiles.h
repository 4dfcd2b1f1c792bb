// Small helpers of the tests for files and folder trees in scratch folders.
#pragma once

#include <windows.h>

#include <string>

// Writes Text (bytes) as the whole file; false when the file cannot be made.
inline bool WriteScratchFile(const std::wstring& Path, const std::string& Text)
{
    HANDLE h = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD n = 0;
    const BOOL ok = WriteFile(h, Text.data(), static_cast<DWORD>(Text.size()), &n, nullptr);
    CloseHandle(h);
    return ok && n == Text.size();
}

// Removes a folder with everything below it (links are removed, not followed;
// read-only files too). The folder may be given with a trailing separator.
inline void RemoveScratchTree(std::wstring Dir)
{
    while (!Dir.empty() && (Dir.back() == L'\\' || Dir.back() == L'/'))
        Dir.pop_back();
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((Dir + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring n = fd.cFileName;
            if (n == L"." || n == L"..")
                continue;
            const std::wstring p = Dir + L"\\" + n;
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                RemoveScratchTree(p);
            else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveDirectoryW(p.c_str());
            else {
                SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(p.c_str());
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(Dir.c_str());
}
