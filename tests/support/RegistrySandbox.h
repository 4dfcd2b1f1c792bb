// HKEY_CURRENT_USER of the test process redirected to a scratch key of the
// test prefix (RegOverridePredefKey), removed again when the sandbox goes.
// Code in every module of the process, loaded libraries included, then reads
// and writes the scratch key as the user's hive.
#pragma once

#include <windows.h>

#include <string>

class RegistrySandbox {
public:
    RegistrySandbox();
    ~RegistrySandbox();
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;
    bool Ok() const { return FOk; }

private:
    std::wstring FPath;
    HKEY FKey = nullptr;
    bool FOk = false;
};

// Registry helpers of the tests: a string or DWORD value (nullopt-like empty
// string / -1 when missing), writing a string value, whether a key exists.
std::wstring RegString(HKEY Root, const std::wstring& Key, const std::wstring& Name, bool* Found = nullptr);
long long RegDword(HKEY Root, const std::wstring& Key, const std::wstring& Name); // -1 when missing
void RegSetString(HKEY Root, const std::wstring& Key, const std::wstring& Name, const std::wstring& Data);
void RegSetDword(HKEY Root, const std::wstring& Key, const std::wstring& Name, DWORD Data);
bool RegKeyExists(HKEY Root, const std::wstring& Key);
int RegValueCount(HKEY Root, const std::wstring& Key); // -1 when the key is missing
