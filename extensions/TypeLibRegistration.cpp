// Registration of the deliverables' type libraries; see the header for why
// unregistering registers the other libraries again.
#include "extensions/TypeLibRegistration.h"
#include "classlib/ComRef.h"

#include "ExtensionLib.h"
#include "Tomekeep.h"
#include "classlib/SysUtils.h"
#include "classlib/System.h"

#include <oleauto.h>

#include <vector>

namespace {

// An open registry key closed on every path.
class TKey {
public:
    TKey() = default;
    // A copy would close the same handle a second time.
    TKey(const TKey&) = delete;
    TKey& operator=(const TKey&) = delete;
    ~TKey()
    {
        if (H)
            RegCloseKey(H);
    }
    // Meant for one call per object: a second success would overwrite H, and the first handle
    // would never be closed. KEY_READ covers both the enumeration and the value reads done with
    // the key.
    bool Open(HKEY Root, const std::wstring& Name)
    {
        return RegOpenKeyExW(Root, Name.c_str(), 0, KEY_READ, &H) == ERROR_SUCCESS;
    }
    HKEY get() const { return H; }

private:
    HKEY H = nullptr;
};

// The libraries that declare the shared extension types.
const GUID* const SharingLibraries[] = {&LIBID_Tomekeep, &LIBID_ExtensionLib};

std::wstring GuidText(const GUID& G)
{
    // A GUID in braces takes 38 characters and a null, 39 units in all, so the call cannot run out
    // of room.
    wchar_t S[40];
    StringFromGUID2(G, S, 40);
    return S;
}

// The string value Name of the key (the default value for an empty name).
bool ReadString(HKEY Key, const wchar_t* Name, std::wstring& Value)
{
    // The first call only asks for the size in bytes, the second fetches the text. Value is
    // written on success alone.
    DWORD Size = 0;
    if (RegGetValueW(Key, nullptr, Name, RRF_RT_REG_SZ, nullptr, nullptr, &Size) != ERROR_SUCCESS)
        return false;
    // One unit more than reported: 8 bytes give 4 + 1 = 5 units, and the second call is told 10
    // bytes.
    std::wstring S(Size / sizeof(wchar_t) + 1, L'\0');
    Size = static_cast<DWORD>(S.size() * sizeof(wchar_t));
    if (RegGetValueW(Key, nullptr, Name, RRF_RT_REG_SZ, nullptr, S.data(), &Size) != ERROR_SUCCESS)
        return false;
    // The buffer still holds the terminating null and the spare unit, so the string is cut at the
    // first null.
    S.resize(wcsnlen(S.c_str(), S.size()));
    Value = S;
    return true;
}

// Tells locale keys, named by a hexadecimal locale identifier such as 0 or 409, from their
// neighbours: FLAGS fails at its L, HELPDIR at its H.
bool IsHex(const std::wstring& S)
{
    if (S.empty())
        return false;
    for (wchar_t C : S)
        if (!iswxdigit(C))
            return false;
    return true;
}

std::vector<std::wstring> SubkeyNames(HKEY Key)
{
    std::vector<std::wstring> Names;
    DWORD Count = 0, MaxLen = 0;
    if (RegQueryInfoKeyW(Key, nullptr, nullptr, nullptr, &Count, &MaxLen, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return Names;
    // MaxLen leaves out the terminating null, for which RegEnumKeyExW needs room too.
    std::wstring Buf(MaxLen + 1, L'\0');
    for (DWORD I = 0; I < Count; I++) {
        // Len goes in as the buffer size and comes back as the length of the name, so it must be
        // set again for each key.
        DWORD Len = static_cast<DWORD>(Buf.size());
        if (RegEnumKeyExW(Key, I, Buf.data(), &Len, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
            Names.emplace_back(Buf.c_str(), Len);
    }
    return Names;
}

// Every path under which a version of the library is registered
// (TypeLib\{libid}\<version>\<locale>\<platform>). Version "": all versions.
std::vector<std::wstring> RegisteredPaths(const GUID& LibID, const std::wstring& Version = L"")
{
    // A key that cannot be opened or a platform without a path is passed over, so an empty result
    // means that no usable registration was found. There is one entry per platform key, so the
    // same path can occur more than once.
    std::vector<std::wstring> Paths;
    const std::wstring Root = L"TypeLib\\" + GuidText(LibID);
    TKey Lib;
    if (!Lib.Open(HKEY_CLASSES_ROOT, Root))
        return Paths;
    for (const std::wstring& Ver : SubkeyNames(Lib.get())) {
        // Version keys are hexadecimal text, in which 1.a and 1.A are the same version; hence the
        // comparison without case.
        if (!Version.empty() && _wcsicmp(Ver.c_str(), Version.c_str()) != 0)
            continue;
        TKey VerKey;
        if (!VerKey.Open(Lib.get(), Ver))
            continue;
        for (const std::wstring& Locale : SubkeyNames(VerKey.get())) {
            // Beside the locales a version holds FLAGS and HELPDIR.
            if (!IsHex(Locale))
                continue;
            TKey LocaleKey;
            if (!LocaleKey.Open(VerKey.get(), Locale))
                continue;
            for (const std::wstring& Platform : SubkeyNames(LocaleKey.get())) {
                TKey PlatformKey;
                std::wstring Path;
                if (PlatformKey.Open(LocaleKey.get(), Platform) && ReadString(PlatformKey.get(), nullptr, Path) &&
                    !Path.empty())
                    Paths.push_back(Path);
            }
        }
    }
    return Paths;
}

// The library named in an interface's key, when the key exists and names one.
bool InterfaceOwner(const GUID& IID, GUID& LibID)
{
    // Each step runs only if the one before it succeeded; LibID counts only when the result is
    // true.
    TKey Key;
    std::wstring Text;
    return Key.Open(HKEY_CLASSES_ROOT, L"Interface\\" + GuidText(IID) + L"\\TypeLib") &&
           ReadString(Key.get(), nullptr, Text) && SUCCEEDED(CLSIDFromString(Text.c_str(), &LibID));
}

// The interfaces whose keys registration writes: dispatch interfaces (duals
// among them) and OLE-automation interfaces.
std::vector<GUID> RegisteredInterfaces(ITypeLib* Lib)
{
    std::vector<GUID> IIDs;
    const UINT Count = Lib->GetTypeInfoCount();
    for (UINT I = 0; I < Count; I++) {
        TComRef<ITypeInfo> Info;
        TYPEATTR* Attr = nullptr;
        if (FAILED(Lib->GetTypeInfo(I, &Info)) || FAILED(Info->GetTypeAttr(&Attr)))
            continue;
        if (Attr->typekind == TKIND_DISPATCH ||
            (Attr->typekind == TKIND_INTERFACE && (Attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION)))
            IIDs.push_back(Attr->guid);
        // The attributes belong to the type info and must go back to it before Info is released;
        // the list holds its own copy of the GUID.
        Info->ReleaseTypeAttr(Attr);
    }
    return IIDs;
}

// Several interfaces can name the same owner; without the check that library would be registered
// again once for each of them.
void AddOnce(std::vector<GUID>& List, const GUID& G)
{
    for (const GUID& X : List)
        if (IsEqualGUID(X, G))
            return;
    List.push_back(G);
}

} // namespace

std::wstring ModuleTypeLibraryPath(HMODULE Module)
{
    std::wstring Path(MAX_PATH, L'\0');
    // When the buffer is too short the call cuts the path and returns the buffer's size, so only a
    // smaller result is complete. Otherwise the buffer doubles: 260, 520, 1040 units and so on.
    for (;;) {
        const DWORD Len = GetModuleFileNameW(Module, Path.data(), static_cast<DWORD>(Path.size()));
        if (Len == 0)
            OleCheck(HRESULT_FROM_WIN32(GetLastError()));
        if (Len < Path.size()) {
            Path.resize(Len);
            return Path;
        }
        Path.resize(Path.size() * 2);
    }
}

void RegisterTypeLibrary(const std::wstring& Path)
{
    TComRef<ITypeLib> Lib;
    OleCheck(LoadTypeLibEx(Path.c_str(), REGKIND_REGISTER, &Lib));
}

void UnregisterTypeLibrary(const std::wstring& Path)
{
    TComRef<ITypeLib> Lib;
    // REGKIND_NONE, because loading must not register the library that is about to be removed.
    OleCheck(LoadTypeLibEx(Path.c_str(), REGKIND_NONE, &Lib));
    TLIBATTR* Attr = nullptr;
    OleCheck(Lib->GetLibAttr(&Attr));
    // A copy, since Attr goes back to the library at once while its values are needed down to the
    // UnRegisterTypeLib call.
    const TLIBATTR A = *Attr;
    Lib->ReleaseTLibAttr(Attr);

    // The numbers are written in hexadecimal as in the registry: version 1 and 10 gives 1.a.
    // Returning here keeps a library that is not registered from reaching UnRegisterTypeLib, whose
    // failure would raise.
    if (RegisteredPaths(A.guid, Format(L"%x.%x", {A.wMajorVerNum, A.wMinorVerNum})).empty())
        return;

    // The libraries to register again afterwards: the other sharing library,
    // and every other owner of one of the interface keys about to go.
    std::vector<GUID> Others;
    for (const GUID* G : SharingLibraries)
        if (!IsEqualGUID(*G, A.guid))
            AddOnce(Others, *G);
    // The owners have to be read before UnRegisterTypeLib runs, because it removes the very keys
    // that name them.
    for (const GUID& IID : RegisteredInterfaces(Lib.get())) {
        GUID Owner;
        if (InterfaceOwner(IID, Owner) && !IsEqualGUID(Owner, A.guid))
            AddOnce(Others, Owner);
    }

    OleCheck(UnRegisterTypeLib(A.guid, A.wMajorVerNum, A.wMinorVerNum, A.lcid, A.syskind));

    // A library whose file went away cannot be registered again; its keys
    // were stale already.
    for (const GUID& Other : Others)
        for (const std::wstring& OtherPath : RegisteredPaths(Other)) {
            // Loading with REGKIND_REGISTER writes the interface keys back. The result is not
            // checked, so one file that fails does not keep the others from being registered.
            TComRef<ITypeLib> OtherLib;
            LoadTypeLibEx(OtherPath.c_str(), REGKIND_REGISTER, &OtherLib);
        }
}

void RegisterModuleTypeLibrary(HMODULE Module)
{
    RegisterTypeLibrary(ModuleTypeLibraryPath(Module));
}

void UnregisterModuleTypeLibrary(HMODULE Module)
{
    UnregisterTypeLibrary(ModuleTypeLibraryPath(Module));
}

std::wstring TypeLibProgID(ITypeLib* Lib, const GUID& Clsid)
{
    TComRef<ITypeInfo> Info;
    OleCheck(Lib->GetTypeInfoOfGuid(Clsid, &Info));
    TYPEATTR* Attr = nullptr;
    OleCheck(Info->GetTypeAttr(&Attr));
    const TYPEKIND Kind = Attr->typekind;
    // Only the kind is needed, so the attributes are given back before any check can raise.
    Info->ReleaseTypeAttr(Attr);
    // The GUID of an interface or another type is reported as if the library did not contain it.
    if (Kind != TKIND_COCLASS)
        OleCheck(TYPE_E_ELEMENTNOTFOUND);
    BSTR LibName = nullptr, ClassName = nullptr;
    // Index -1 asks for the name of the library itself instead of one of its types.
    OleCheck(Lib->GetDocumentation(-1, &LibName, nullptr, nullptr, nullptr));
    // Checked only after both strings have been freed; raising here would leak LibName.
    const HRESULT Hr = Info->GetDocumentation(MEMBERID_NIL, &ClassName, nullptr, nullptr, nullptr);
    std::wstring ProgID = std::wstring(LibName ? LibName : L"") + L"." + (ClassName ? ClassName : L"");
    SysFreeString(LibName);
    SysFreeString(ClassName);
    OleCheck(Hr);
    return ProgID;
}
