// Registration of the type libraries that the deliverables carry as resource
// TYPELIB 1: the main program's Tomekeep and the library's ExtensionLib.
//
// Both libraries declare IVExtensionMenu and ISQA under the same interface
// identifiers, and the system keeps one key per interface identifier
// (HKEY_CLASSES_ROOT\Interface\{...}, naming one library). Unregistering a
// library removes the keys of all its interfaces, also those that another
// library, still registered, declares too. UnregisterTypeLibrary therefore
// registers again every other library that shares types with the one it
// removes: the other one of the two, and any library that owned one of the
// interface keys. Failures raise EOleSysError.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

// Full path of a module: the path under which its own TYPELIB 1 registers.
std::wstring ModuleTypeLibraryPath(HMODULE Module);

// Registers the type library that Path names (a .tlb file, or a module whose
// resource TYPELIB 1 holds it; "\n" after a module's path names resource n).
void RegisterTypeLibrary(const std::wstring& Path);

// Unregisters the type library that Path names, keeping the registration of
// the types that other registered libraries declare as well. A library that
// is not registered is left alone.
void UnregisterTypeLibrary(const std::wstring& Path);

// The same for a deliverable's own type library (Module: its instance handle;
// nullptr for the program).
void RegisterModuleTypeLibrary(HMODULE Module);
void UnregisterModuleTypeLibrary(HMODULE Module);

// Programmatic identifier of a class of a type library: the library's name, a
// dot and the class name ("Tomekeep.NotebookHost").
std::wstring TypeLibProgID(ITypeLib* Lib, const GUID& Clsid);
