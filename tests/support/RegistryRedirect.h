// Redirects HKEY_CURRENT_USER of the test process to a fresh scratch key, so a
// test never reads or writes the real settings; the scratch key goes with it.
// Header only.
#pragma once

#include <windows.h>

#include <string>

class TRegistryScratch {
public:
    explicit TRegistryScratch(const std::wstring& Tag)
    {
        static int counter = 0;
        FLeaf = std::to_wstring(GetCurrentProcessId()) + L"-" + Tag + L"-" + std::to_wstring(++counter);
        const std::wstring path = L"Software\\TomekeepTestScratch\\" + FLeaf;
        HKEY scratch = nullptr;
        FOk = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &scratch,
                              nullptr) == ERROR_SUCCESS;
        FOk = FOk && RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\TomekeepTestScratch", 0, KEY_ALL_ACCESS,
                                   &FParent) == ERROR_SUCCESS;
        FOk = FOk && RegOverridePredefKey(HKEY_CURRENT_USER, scratch) == ERROR_SUCCESS;
        if (scratch)
            RegCloseKey(scratch);
    }
    ~TRegistryScratch()
    {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        if (FParent) {
            RegDeleteTreeW(FParent, FLeaf.c_str());
            RegDeleteKeyW(FParent, FLeaf.c_str());
            RegCloseKey(FParent);
            RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\TomekeepTestScratch");
        }
    }
    TRegistryScratch(const TRegistryScratch&) = delete;
    TRegistryScratch& operator=(const TRegistryScratch&) = delete;
    bool Ok() const { return FOk; }

private:
    bool FOk = false;
    std::wstring FLeaf;
    HKEY FParent = nullptr;
};
