// Redirection of HKEY_CURRENT_USER (or another predefined key) for a test
// process, so that no test reads or writes the user's real settings; the
// scratch key goes with the object. Header only.
#pragma once

#include "classlib/SysUtils.h"

#include <windows.h>

#include <string>

// Redirects HKEY_CURRENT_USER to a fresh scratch key.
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

// Redirects a predefined key of this process to a fresh scratch key under the
// real HKEY_CURRENT_USER, and removes the scratch key when it goes.
class TRegistryRedirect {
public:
    TRegistryRedirect(HKEY Predefined, const std::wstring& Tag) : FPredefined(Predefined)
    {
        static int counter = 0;
        FPath = Format(L"Software\\TomekeepTestScratch\\%d-%s-%d", {static_cast<int>(GetCurrentProcessId()), Tag, ++counter});
        HKEY scratch = nullptr;
        FOk = RegCreateKeyExW(HKEY_CURRENT_USER, FPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &scratch,
                              nullptr) == ERROR_SUCCESS;
        // Opened before the redirection: a handle to the real key, to clean up with.
        FOk = FOk && RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\TomekeepTestScratch", 0, KEY_ALL_ACCESS,
                                   &FParent) == ERROR_SUCCESS;
        FOk = FOk && RegOverridePredefKey(Predefined, scratch) == ERROR_SUCCESS;
        if (scratch)
            RegCloseKey(scratch);
        FOk = FOk && Holds();
    }
    ~TRegistryRedirect()
    {
        RegOverridePredefKey(FPredefined, nullptr);
        if (FParent) {
            std::wstring leaf = FPath.substr(FPath.rfind(L'\\') + 1);
            RegDeleteTreeW(FParent, leaf.c_str());
            RegDeleteKeyW(FParent, leaf.c_str());
            RegCloseKey(FParent);
            // The shared parent goes when no other test process uses it.
            RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\TomekeepTestScratch");
        }
    }
    TRegistryRedirect(const TRegistryRedirect&) = delete;
    TRegistryRedirect& operator=(const TRegistryRedirect&) = delete;

    bool Ok() const { return FOk; }
    // The scratch key through the real HKEY_CURRENT_USER (not redirected).
    HKEY Parent() const { return FParent; }
    std::wstring Leaf() const { return FPath.substr(FPath.rfind(L'\\') + 1); }

private:
    // The redirection holds: a key made through the predefined key appears in
    // the scratch key (and nowhere else).
    bool Holds()
    {
        HKEY probe = nullptr;
        if (RegCreateKeyExW(FPredefined, L"RedirectProbe", 0, nullptr, 0, KEY_READ, nullptr, &probe, nullptr) !=
            ERROR_SUCCESS)
            return false;
        RegCloseKey(probe);
        HKEY seen = nullptr;
        bool found = RegOpenKeyExW(FParent, (Leaf() + L"\\RedirectProbe").c_str(), 0, KEY_READ, &seen) == ERROR_SUCCESS;
        if (seen)
            RegCloseKey(seen);
        RegDeleteKeyW(FPredefined, L"RedirectProbe");
        return found;
    }

    HKEY FPredefined;
    HKEY FParent = nullptr;
    std::wstring FPath;
    bool FOk = false;
};
