// Registration of an in-process server's class under HKEY_CLASSES_ROOT, as the
// class library's server registration writes it: the class key with its
// description, InprocServer32, ProgID, TypeLib and Version, and the ProgID key
// with its Clsid. No threading-model value is written.
#pragma once

#include <windows.h>

#include <string>

struct TComServerClass {
    CLSID ClassID;
    std::wstring Description; // default value of the class key and of the ProgID key
    std::wstring ProgID;
    GUID TypeLibID;
    std::wstring Version;     // "1.0"
};

// A GUID in its braced upper-case form ("{DB2EDCA3-...}").
std::wstring GUIDToString(const GUID& G);

// Writes the keys; raises EOleSysError with the system's reason when a key
// cannot be written.
void RegisterInprocServer(const TComServerClass& Class, const std::wstring& ModulePath);
// Removes the keys; keys that are not there are left alone.
void UnregisterInprocServer(const TComServerClass& Class);
