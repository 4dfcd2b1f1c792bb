// The type libraries as the deliverables carry them (resource TYPELIB 1 of
// Tomekeep.exe and Aidbridge.dll): library attributes and entry order,
// interfaces with their members, enumerations, classes, the types that both
// libraries share, calls by name through IDispatch, and registration.
#include "extensions/TypeLibRegistration.h"

#include "ExtensionLib.h"
#include "Tomekeep.h"
#include "classlib/System.h"

#include <gtest/gtest.h>

#include <oleauto.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Owns one reference to a COM interface and releases it on destruction. It takes over the
// reference that an out parameter delivers and adds none of its own. Copying is disabled because
// two owners would release the same reference twice.
template <class T> class Ptr {
public:
    Ptr() = default;
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;
    ~Ptr()
    {
        if (P)
            P->Release();
    }
    // Exposes the raw pointer so that a Ptr can be passed as an out parameter. The pointer held
    // before is not released, so a Ptr may be filled just once; the loops below declare theirs
    // inside the body for that reason.
    T** operator&() { return &P; }
    T* operator->() const { return P; }
    T* get() const { return P; }
    explicit operator bool() const { return P != nullptr; }

private:
    T* P = nullptr;
};

// Takes ownership: the string is copied and then freed, so the caller must not use it again. Null
// becomes an empty string, which makes a missing description compare equal to L"", as the
// VExtensionSink row expects.
std::wstring TakeBstr(BSTR B)
{
    std::wstring S = B ? B : L"";
    SysFreeString(B);
    return S;
}

// The text form has 38 characters with its braces, plus the terminator, so 40 is enough. The hex
// digits come out in upper case, and the expected strings in the rows have to be written that way
// because they are compared exactly.
std::wstring GuidText(const GUID& G)
{
    wchar_t S[40];
    StringFromGUID2(G, S, 40);
    return S;
}

// A malformed text records a failure but does not stop the test; the caller then goes on with
// whatever the conversion left in the zeroed GUID.
GUID GuidOf(const wchar_t* Text)
{
    GUID G{};
    EXPECT_EQ(S_OK, CLSIDFromString(Text, &G)) << Text;
    return G;
}

// A deliverable beside the test executable (paths relative to its folder).
std::wstring DeliverablePath(const wchar_t* Relative)
{
    // The part up to and including the last separator is kept. If there were no separator, npos +
    // 1 wraps to 0, the prefix is empty and Relative stands alone.
    const std::wstring Exe = ModuleTypeLibraryPath(nullptr);
    const std::wstring Joined = Exe.substr(0, Exe.find_last_of(L"\\/") + 1) + Relative;
    // Relative may contain steps such as "..", and the registration test compares this path with
    // the text in the registry, so it is resolved to a plain absolute path. On success the
    // returned length excludes the terminator, which makes the resize exact; a failure returns 0
    // and gives an empty path.
    std::wstring Full(Joined.size() + MAX_PATH, L'\0');
    const DWORD Len = GetFullPathNameW(Joined.c_str(), static_cast<DWORD>(Full.size()), Full.data(), nullptr);
    Full.resize(Len);
    return Full;
}

const std::wstring& TomekeepPath()
{
    // Putting L"" in front of the macro joins the two literals into one wide literal, even when
    // the macro holds a narrow one. The path is worked out on first use and then kept.
    static const std::wstring P = DeliverablePath(L"" TK_TOMEKEEP_EXE);
    return P;
}

const std::wstring& ExtensionLibPath()
{
    static const std::wstring P = DeliverablePath(L"" TK_AIDBRIDGE_DLL);
    return P;
}

// Bit values, so that a row's Libs can be tested with &: kBoth & kExtensionLib is 2, while
// kTomekeep & kExtensionLib is 0. LibOf and LibName compare with kTomekeep alone and treat any
// other value as the extension library, so they want a single library, not kBoth.
enum LibKind { kTomekeep = 1, kExtensionLib = 2, kBoth = 3 };

struct LoadedLib {
    Ptr<ITypeLib> Lib;
    HRESULT Hr;
    // REGKIND_NONE loads the library without writing to the registry, so the tests that just read
    // need no registration. The result is kept for LibOf to report, since the load happens inside
    // the initialization of a static.
    explicit LoadedLib(const std::wstring& Path) { Hr = LoadTypeLibEx(Path.c_str(), REGKIND_NONE, &Lib); }
};

// Both libraries, loaded once for the whole run.
ITypeLib* LibOf(LibKind K)
{
    // The first call loads both libraries, whichever one is asked for. The pointer returned is
    // borrowed from these statics and must not be released by the caller; it is null when loading
    // failed. The EXPECT runs on each call, so a failed load shows up in every test that asks for
    // that library.
    static LoadedLib Tomekeep(TomekeepPath());
    static LoadedLib ExtensionLib(ExtensionLibPath());
    LoadedLib& L = K == kTomekeep ? Tomekeep : ExtensionLib;
    EXPECT_EQ(S_OK, L.Hr) << "loading " << (K == kTomekeep ? TomekeepPath() : ExtensionLibPath());
    return L.Lib.get();
}

const wchar_t* LibName(LibKind K) { return K == kTomekeep ? L"Tomekeep" : L"ExtensionLib"; }

std::wstring TypeName(ITypeInfo* Info)
{
    BSTR Name = nullptr;
    // MEMBERID_NIL asks for the documentation of the type itself and not of a member. Name starts
    // as null, so a failed call yields an empty name.
    Info->GetDocumentation(MEMBERID_NIL, &Name, nullptr, nullptr, nullptr);
    return TakeBstr(Name);
}

// Spells a type by recursion: each VT_PTR adds one star to the text of what it points to. The Host
// property has a pointer to VT_UNKNOWN, which gives "IUnknown*" and then "IUnknown**". A type
// without a case prints its number, for example "vt3", so that a mismatch can be read from the
// failure message.
std::wstring TypeText(ITypeInfo* Context, const TYPEDESC& T)
{
    switch (T.vt) {
    case VT_PTR: return TypeText(Context, *T.lptdesc) + L"*";
    // A type reference has meaning only for the type info that holds it, which is why Context goes
    // along through the recursion. An enumeration such as ExtensionMenuAttachType comes out under
    // its own name.
    case VT_USERDEFINED: {
        Ptr<ITypeInfo> Ref;
        if (FAILED(Context->GetRefTypeInfo(T.hreftype, &Ref)))
            return L"<unresolved>";
        return TypeName(Ref.get());
    }
    case VT_BSTR: return L"BSTR";
    case VT_BOOL: return L"VARIANT_BOOL";
    case VT_I4: return L"long";
    case VT_UI1: return L"unsigned char";
    case VT_DISPATCH: return L"IDispatch*";
    case VT_UNKNOWN: return L"IUnknown*";
    case VT_HRESULT: return L"HRESULT";
    case VT_VOID: return L"void";
    default: return L"vt" + std::to_wstring(T.vt);
    }
}

// One member of an interface's method table as IDL would write it:
// "<dispid> <method|get|put> <name>(<[flags] type name>, ...) -> <result>".
std::wstring MemberText(ITypeInfo* Info, const FUNCDESC& F)
{
    // The name of the member comes first and the parameter names after it. Count says how many
    // were filled in, and a name that is not there is printed as "?" so that the row comparison
    // fails visibly.
    BSTR Names[16] = {};
    UINT Count = 0;
    Info->GetNames(F.memid, Names, 16, &Count);
    std::wstring S = std::to_wstring(F.memid) + L" ";
    // Accessors of a property share a member id, so the word in front tells them apart. Any other
    // kind of call, a put by reference included, prints as "method".
    S += F.invkind == INVOKE_PROPERTYGET ? L"get " : F.invkind == INVOKE_PROPERTYPUT ? L"put " : L"method ";
    S += (Count > 0 ? Names[0] : L"?");
    S += L"(";
    for (SHORT I = 0; I < F.cParams; I++) {
        const ELEMDESC& P = F.lprgelemdescParam[I];
        const USHORT Fl = P.paramdesc.wParamFlags;
        if (I)
            S += L", ";
        // The order of the tests matters: a return value carries the out flag as well, so FRETVAL
        // has to be looked at before FOUT or it would print as plain "[out]".
        S += (Fl & PARAMFLAG_FRETVAL) ? L"[out, retval] " : (Fl & PARAMFLAG_FOUT) ? L"[out] " : (Fl & PARAMFLAG_FIN) ? L"[in] " : L"";
        S += TypeText(Info, P.tdesc) + L" " + (static_cast<UINT>(I + 1) < Count ? Names[I + 1] : L"?");
    }
    // HRESULT appears here just for the method-table half of a dual interface. The dispatch half
    // describes the same member as returning its retval directly, so the rows would not match if
    // that half were passed in.
    S += L") -> " + TypeText(Info, F.elemdescFunc.tdesc);
    // The caller of GetNames owns the strings; each one filled in is freed once the text has been
    // put together.
    for (UINT I = 0; I < Count; I++)
        SysFreeString(Names[I]);
    return S;
}

// Holds the attributes of a type and gives them back to the type info they came from. Info is a
// plain pointer without a reference, so the Ptr that owns it has to be declared before the Attr
// and thus outlive it.
struct Attr {
    ITypeInfo* Info;
    TYPEATTR* A = nullptr;
    explicit Attr(ITypeInfo* I) : Info(I) { EXPECT_EQ(S_OK, Info->GetTypeAttr(&A)); }
    ~Attr()
    {
        if (A)
            Info->ReleaseTypeAttr(A);
    }
    TYPEATTR* operator->() const { return A; }
};

// Expected on the method-table half, compared exactly. The dispatch half is checked against the
// same set with the automation flag left out.
const WORD InterfaceFlags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FHIDDEN;

// One expected interface. Libs names the libraries that declare it; in any library outside that
// set the lookup by GUID has to fail.
struct InterfaceRow {
    const wchar_t* Name;
    const wchar_t* Guid;
    LibKind Libs;
    // Written exactly as MemberText prints them. Empty for an interface that adds nothing to
    // IDispatch.
    std::vector<std::wstring> Members; // own members, in method-table order
};

// Used both by the test of the interface definitions and by the registration tests, so a new row
// is checked in both places.
const std::vector<InterfaceRow>& Interfaces()
{
    // Order follows the method table, not the ids: in IVExtensionMenu, Trigger has id 7 but stands
    // last. A property that can be written takes two entries with the same id, the get before the
    // put. Id 8 is not used there, which the call by name further down relies on.
    static const std::vector<InterfaceRow> Rows = {
        {L"IVExtensionSink", L"{6BB22392-DB27-11D1-957A-004005319407}", kTomekeep, {
            L"1 method Attach([in] BSTR target, [in] IDispatch* menu) -> HRESULT",
            L"2 method Detach([in] BSTR target, [in] IDispatch* menu) -> HRESULT",
            L"3 method Update([in] BSTR target, [in] IDispatch* menu) -> HRESULT",
            L"4 get Host([out, retval] IUnknown** Value) -> HRESULT",
            L"5 method Supports([in] BSTR target, [out, retval] VARIANT_BOOL* Value) -> HRESULT",
        }},
        {L"IVExtensionMenu", L"{6BB22394-DB27-11D1-957A-004005319407}", kBoth, {
            L"1 get Enabled([out, retval] VARIANT_BOOL* Value) -> HRESULT",
            L"1 put Enabled([in] VARIANT_BOOL Value) -> HRESULT",
            L"2 get Visible([out, retval] VARIANT_BOOL* Value) -> HRESULT",
            L"2 put Visible([in] VARIANT_BOOL Value) -> HRESULT",
            L"3 get Checked([out, retval] VARIANT_BOOL* Value) -> HRESULT",
            L"3 put Checked([in] VARIANT_BOOL Value) -> HRESULT",
            L"4 get Caption([out, retval] BSTR* Value) -> HRESULT",
            L"4 put Caption([in] BSTR Value) -> HRESULT",
            L"5 get GroupIndex([out, retval] unsigned char* Value) -> HRESULT",
            L"5 put GroupIndex([in] unsigned char Value) -> HRESULT",
            L"6 get Path([out, retval] long* Value) -> HRESULT",
            L"9 get AttachType([out, retval] ExtensionMenuAttachType* Value) -> HRESULT",
            L"10 get Default([out, retval] VARIANT_BOOL* Value) -> HRESULT",
            L"10 put Default([in] VARIANT_BOOL Value) -> HRESULT",
            L"11 get RadioItem([out, retval] VARIANT_BOOL* Value) -> HRESULT",
            L"11 put RadioItem([in] VARIANT_BOOL Value) -> HRESULT",
            L"12 get Break([out, retval] long* Value) -> HRESULT",
            L"12 put Break([in] long Value) -> HRESULT",
            L"13 get HelpContext([out, retval] long* Value) -> HRESULT",
            L"13 put HelpContext([in] long Value) -> HRESULT",
            L"14 get Hint([out, retval] BSTR* Value) -> HRESULT",
            L"14 put Hint([in] BSTR Value) -> HRESULT",
            L"15 get ShortCut([out, retval] long* Value) -> HRESULT",
            L"15 put ShortCut([in] long Value) -> HRESULT",
            L"7 method Trigger() -> HRESULT",
        }},
        {L"ISQA", L"{345E1EB3-DEA8-11D1-957A-004005319407}", kBoth, {
            L"1 method CauseException() -> HRESULT",
            L"2 method CauseOLEException() -> HRESULT",
            L"3 method LogMemoryStatus() -> HRESULT",
            L"4 get LogFile([out, retval] BSTR* Value) -> HRESULT",
            L"4 put LogFile([in] BSTR Value) -> HRESULT",
            L"5 method ClearLog() -> HRESULT",
            L"6 get DebugViewVisible([out, retval] VARIANT_BOOL* Value) -> HRESULT",
            L"6 put DebugViewVisible([in] VARIANT_BOOL Value) -> HRESULT",
            L"7 get Logging([out, retval] VARIANT_BOOL* Value) -> HRESULT",
            L"7 put Logging([in] VARIANT_BOOL Value) -> HRESULT",
            L"8 method LogTime() -> HRESULT",
            L"9 get UserInfo([out, retval] BSTR* Value) -> HRESULT",
            L"10 method Log([in] BSTR mssg, [in] VARIANT_BOOL force) -> HRESULT",
            L"11 method LogHeader() -> HRESULT",
        }},
        {L"ICache", L"{67219381-DEB9-11D1-957A-004005319407}", kTomekeep, {
            L"1 get Size([out, retval] long* Value) -> HRESULT",
            L"2 method Log() -> HRESULT",
            L"3 method Flush([in] enumCachePriority level) -> HRESULT",
            L"4 get Capacity([out, retval] long* Value) -> HRESULT",
            L"4 put Capacity([in] long Value) -> HRESULT",
        }},
        {L"INotebookHost", L"{67219384-DEB9-11D1-957A-004005319407}", kTomekeep, {
            L"1 method ClipPage([in] long subType, [in] long clipType) -> HRESULT",
            L"2 get ClipMode([out, retval] long* Value) -> HRESULT",
            L"3 method RestorePage() -> HRESULT",
            L"4 get BrowseOffPage([out, retval] VARIANT_BOOL* Value) -> HRESULT",
            L"5 get NotStatic([out, retval] VARIANT_BOOL* Value) -> HRESULT",
            L"6 get CanRestore([out, retval] VARIANT_BOOL* Value) -> HRESULT",
            L"7 get ViewMgr([out, retval] long* Value) -> HRESULT",
            L"7 put ViewMgr([in] long Value) -> HRESULT",
            L"8 get Empty([out, retval] VARIANT_BOOL* Value) -> HRESULT",
            L"9 get Valid([out, retval] VARIANT_BOOL* Value) -> HRESULT",
            L"10 method FileOpen([in] BSTR filepath) -> HRESULT",
            L"11 method OpenFileDialog([out, retval] BSTR* Value) -> HRESULT",
            L"12 method FileMerge([in] BSTR filename) -> HRESULT",
            L"13 get DocumentPath([out, retval] BSTR* Value) -> HRESULT",
            L"13 put DocumentPath([in] BSTR Value) -> HRESULT",
            L"14 method RevertDocument([in] BSTR filepath) -> HRESULT",
            L"15 get FileNamed([out, retval] VARIANT_BOOL* Value) -> HRESULT",
            L"15 put FileNamed([in] VARIANT_BOOL Value) -> HRESULT",
            L"16 method DocumentSaveAs([in] BSTR filepath) -> HRESULT",
            L"17 method SaveFileDialog([in] BSTR startPath, [in] BSTR defaultName, [out, retval] BSTR* Value) -> HRESULT",
            L"18 method SectionSaveAs([in] BSTR filepath) -> HRESULT",
            L"19 get RelativePaths([out, retval] VARIANT_BOOL* Value) -> HRESULT",
            L"19 put RelativePaths([in] VARIANT_BOOL Value) -> HRESULT",
            L"20 get TOCHasSelection([out, retval] VARIANT_BOOL* Value) -> HRESULT",
            L"21 get TOCIsEditing([out, retval] VARIANT_BOOL* Value) -> HRESULT",
            L"22 get CanPaste([out, retval] VARIANT_BOOL* Value) -> HRESULT",
            L"23 get TabViewSelected([out, retval] VARIANT_BOOL* Value) -> HRESULT",
            L"24 get EnableCopy([out, retval] VARIANT_BOOL* Value) -> HRESULT",
            L"25 method TOCEditUndo() -> HRESULT",
            L"26 method TOCEditCopy() -> HRESULT",
            L"27 method CopyToClipboard() -> HRESULT",
            L"28 method CopySelection() -> HRESULT",
            L"29 method CutToClipboard() -> HRESULT",
            L"30 method TOCEditCut() -> HRESULT",
            L"31 method Paste() -> HRESULT",
            L"32 method TOCEditPaste() -> HRESULT",
            L"33 method TOCEditDelete() -> HRESULT",
            L"34 method Delete() -> HRESULT",
            L"35 method TOCEditSelection() -> HRESULT",
            L"36 method NewSection() -> HRESULT",
            L"37 method NewSectionFromHere() -> HRESULT",
            L"38 method DeleteSection() -> HRESULT",
            L"39 get CurrentSectionTitle([out, retval] BSTR* Value) -> HRESULT",
            L"39 put CurrentSectionTitle([in] BSTR Value) -> HRESULT",
            L"40 method UpdatePage() -> HRESULT",
            L"41 method RemovePage() -> HRESULT",
            L"42 get CurrentPageTitle([out, retval] BSTR* Value) -> HRESULT",
            L"42 put CurrentPageTitle([in] BSTR Value) -> HRESULT",
            L"43 method UpdateStatus() -> HRESULT",
        }},
        {L"IBasicFeatures", L"{5A92E571-0119-11D2-9593-004005319407}", kTomekeep, {}},
        {L"IFullsetFeatures", L"{5A92E573-0119-11D2-9593-004005319407}", kTomekeep, {}},
        {L"IExtensionServer", L"{DB2EDCA2-EC2E-11D1-9585-004005319407}", kExtensionLib, {}},
    };
    return Rows;
}

} // namespace

TEST(TypeLib, LibraryAttributesAndEntryOrder)
{
    // Entries are compared as whole lists, so an added, missing or moved type fails the test.
    // IVExtensionMenu, ExtensionMenuAttachType, VExtensionMenu and ISQA stand in both lists, at
    // different positions.
    struct Case {
        LibKind Kind;
        const wchar_t* Name;
        const wchar_t* HelpString;
        const wchar_t* Guid;
        std::vector<std::wstring> Entries;
    } cases[] = {
        {kTomekeep, L"Tomekeep", L"Tomekeep Library", L"{345E1EB5-DEA8-11D1-957A-004005319407}",
         {L"ICache", L"INotebookHost", L"NotebookHost", L"enumCachePriority", L"IVExtensionMenu", L"ISQA",
          L"ExtensionMenuAttachType", L"IBasicFeatures", L"BasicFeatures", L"IFullsetFeatures",
          L"FullsetFeatures", L"SubscriptionUpdateType", L"ClipModeType", L"ViewMgrType", L"VExtensionMenu",
          L"IVExtensionSink", L"VExtensionSink"}},
        {kExtensionLib, L"ExtensionLib", L"ExtensionLib Library", L"{DB2EDCA1-EC2E-11D1-9585-004005319407}",
         {L"IVExtensionMenu", L"ExtensionMenuAttachType", L"VExtensionMenu", L"IExtensionServer",
          L"ExtensionServer", L"ISQA"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ITypeLib* Lib = LibOf(c.Kind);
        ASSERT_NE(nullptr, Lib);
        // This block belongs to the library and has to go back through ReleaseTLibAttr, after its
        // last use.
        TLIBATTR* A = nullptr;
        ASSERT_EQ(S_OK, Lib->GetLibAttr(&A));
        EXPECT_EQ(c.Guid, GuidText(A->guid));
        EXPECT_EQ(SYS_WIN32, A->syskind);
        // The same language id appears in the registry path and in the LoadRegTypeLib call of the
        // registration tests; the three have to agree.
        EXPECT_EQ(0x409u, A->lcid);
        EXPECT_EQ(1, A->wMajorVerNum);
        EXPECT_EQ(0, A->wMinorVerNum);
        Lib->ReleaseTLibAttr(A);

        BSTR Name = nullptr, Doc = nullptr, HelpFile = nullptr;
        // Starts at 1 so that the 0 expected below shows the call really stored a value.
        DWORD HelpContext = 1;
        // Index -1 stands for the library itself; the loop below uses 0 and up for its types.
        ASSERT_EQ(S_OK, Lib->GetDocumentation(-1, &Name, &Doc, &HelpContext, &HelpFile));
        EXPECT_EQ(c.Name, TakeBstr(Name));
        EXPECT_EQ(c.HelpString, TakeBstr(Doc));
        EXPECT_EQ(L"", TakeBstr(HelpFile));
        EXPECT_EQ(0u, HelpContext);

        std::vector<std::wstring> Entries;
        for (UINT I = 0; I < Lib->GetTypeInfoCount(); I++) {
            BSTR N = nullptr;
            Lib->GetDocumentation(static_cast<INT>(I), &N, nullptr, nullptr, nullptr);
            Entries.push_back(TakeBstr(N));
        }
        EXPECT_EQ(c.Entries, Entries);
    }
    // The generated headers carry the same library identifiers.
    EXPECT_EQ(L"{345E1EB5-DEA8-11D1-957A-004005319407}", GuidText(LIBID_Tomekeep));
    EXPECT_EQ(L"{DB2EDCA1-EC2E-11D1-9585-004005319407}", GuidText(LIBID_ExtensionLib));
}

// Every interface in each library that declares it: a hidden dual interface
// on IDispatch, version 1.0, with its own members in table order. Running the
// shared rows against both libraries shows that they agree.
TEST(TypeLib, Interfaces)
{
    // Eight rows against two libraries make sixteen lookups. IVExtensionMenu and ISQA are found in
    // both, the other six in one, so ten lookups go on to the full comparison and six have to end
    // in "not found".
    for (const InterfaceRow& Row : Interfaces())
        for (LibKind K : {kTomekeep, kExtensionLib}) {
            SCOPED_TRACE(std::wstring(LibName(K)) + L"." + Row.Name);
            ITypeLib* Lib = LibOf(K);
            ASSERT_NE(nullptr, Lib);
            Ptr<ITypeInfo> Disp;
            const HRESULT Hr = Lib->GetTypeInfoOfGuid(GuidOf(Row.Guid), &Disp);
            // A row for the other library is a check too: ICache has Libs 1, and 1 & 2 is 0, so
            // the extension library must not know its GUID.
            if (!(Row.Libs & K)) {
                EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, Hr) << "not expected in this library";
                continue;
            }
            ASSERT_EQ(S_OK, Hr);
            EXPECT_EQ(Row.Name, TypeName(Disp.get()));
            {
                // The block ends this Attr early, so the name can be used again for the
                // method-table half below.
                Attr A(Disp.get());
                // For a dual interface the lookup by GUID delivers the dispatch half, so the kind
                // is TKIND_DISPATCH although the interface has a method table as well.
                EXPECT_EQ(TKIND_DISPATCH, A->typekind);
                EXPECT_EQ(1, A->wMajorVerNum);
                EXPECT_EQ(0, A->wMinorVerNum);
                // The automation flag is masked out here, so this half may carry it or not. The
                // method-table half below must have it.
                EXPECT_EQ(TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FHIDDEN,
                          A->wTypeFlags & ~TYPEFLAG_FOLEAUTOMATION);
            }

            // The method-table half of the dual interface.
            HREFTYPE Ref = 0;
            Ptr<ITypeInfo> Vtbl;
            // Index -1 leads from one half of a dual interface to the other. The reference
            // obtained is valid only for the type info that gave it, so Disp also has to resolve
            // it.
            ASSERT_EQ(S_OK, Disp->GetRefTypeOfImplType(-1, &Ref));
            ASSERT_EQ(S_OK, Disp->GetRefTypeInfo(Ref, &Vtbl));
            Attr A(Vtbl.get());
            EXPECT_EQ(TKIND_INTERFACE, A->typekind);
            EXPECT_EQ(InterfaceFlags, A->wTypeFlags);
            // Asserted before index 0 is asked for, as the base lookup below needs exactly one
            // entry there.
            ASSERT_EQ(1, A->cImplTypes);
            Ptr<ITypeInfo> Base;
            ASSERT_EQ(S_OK, Vtbl->GetRefTypeOfImplType(0, &Ref));
            ASSERT_EQ(S_OK, Vtbl->GetRefTypeInfo(Ref, &Base));
            EXPECT_EQ(L"IDispatch", TypeName(Base.get()));

            std::vector<std::wstring> Members;
            for (WORD I = 0; I < A->cFuncs; I++) {
                FUNCDESC* F = nullptr;
                ASSERT_EQ(S_OK, Vtbl->GetFuncDesc(I, &F));
                Members.push_back(MemberText(Vtbl.get(), *F));
                // Seven slots come before the first own member: three of IUnknown and four of
                // IDispatch. With 4-byte pointers member 0 sits at 28 and member 1 at 32; with
                // 8-byte pointers at 56 and 64. A gap or a swap in the table shows here even if
                // the names agree.
                EXPECT_EQ(static_cast<SHORT>((7 + I) * sizeof(void*)), F->oVft) << Members.back();
                // The description goes back after its text and its offset have been used; F is not
                // valid past this line.
                Vtbl->ReleaseFuncDesc(F);
            }
            EXPECT_EQ(Row.Members, Members);
        }
}

TEST(TypeLib, Enumerations)
{
    struct Case {
        const wchar_t* Name;
        const wchar_t* Guid;
        LibKind Libs;
        // Each entry is "name=value" in order of declaration, so a renumbered constant fails as
        // well as a renamed one.
        std::vector<std::wstring> Values;
    } cases[] = {
        {L"ExtensionMenuAttachType", L"{6BB22396-DB27-11D1-957A-004005319407}", kBoth,
         {L"maAppend=0", L"maReplace=1", L"maMerge=2", L"maParent=3"}},
        {L"enumCachePriority", L"{67219386-DEB9-11D1-957A-004005319407}", kTomekeep,
         {L"cPRIORITY_UNUSED=0", L"cPRIORITY_FREE=1", L"cPRIORITY_HOLD=2", L"cPRIORITY_PREFETCH=3",
          L"cPRIORITY_LOCKED=4"}},
        {L"SubscriptionUpdateType", L"{5A92E575-0119-11D2-9593-004005319407}", kTomekeep,
         {L"cUTNone=0", L"cUTDefault=1", L"cUTStatic=2", L"cUTWhenNeeded=3", L"cUTHourly=4",
          L"cUTTwiceDaily=5", L"cUTDaily=6", L"cUTWeekly=7", L"cUTTwiceMonthly=8", L"cUTMonthly=9",
          L"cUTQuarterly=10", L"cUTTwiceYearly=11", L"cUTYearly=12", L"cUTFresh=13"}},
        {L"ClipModeType", L"{5A92E576-0119-11D2-9593-004005319407}", kTomekeep,
         {L"ccmNormal=0", L"ccmCopy=1", L"ccmMove=2"}},
        {L"ViewMgrType", L"{5A92E577-0119-11D2-9593-004005319407}", kTomekeep,
         {L"cVMNone=0", L"cVMRead=1", L"cVMHelp=2", L"cVMTOC=3", L"cVMBrowse=4", L"cVMSearch=5"}},
    };
    for (const Case& c : cases)
        for (LibKind K : {kTomekeep, kExtensionLib}) {
            // The trace names library and type, since the same case runs once for each library.
            SCOPED_TRACE(std::wstring(LibName(K)) + L"." + c.Name);
            Ptr<ITypeInfo> Info;
            const HRESULT Hr = LibOf(K)->GetTypeInfoOfGuid(GuidOf(c.Guid), &Info);
            if (!(c.Libs & K)) {
                EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, Hr);
                continue;
            }
            ASSERT_EQ(S_OK, Hr);
            EXPECT_EQ(c.Name, TypeName(Info.get()));
            Attr A(Info.get());
            EXPECT_EQ(TKIND_ENUM, A->typekind);
            EXPECT_EQ(1, A->wMajorVerNum);
            EXPECT_EQ(0, A->wMinorVerNum);
            std::vector<std::wstring> Values;
            for (WORD I = 0; I < A->cVars; I++) {
                VARDESC* V = nullptr;
                ASSERT_EQ(S_OK, Info->GetVarDesc(I, &V));
                BSTR N = nullptr;
                UINT Count = 0;
                Info->GetNames(V->memid, &N, 1, &Count);
                // The union is read as a long below, so the type of the constant is checked first.
                // A constant stored in another width would be reported here.
                EXPECT_EQ(VT_I4, V_VT(V->lpvarValue));
                Values.push_back(TakeBstr(N) + L"=" + std::to_wstring(V_I4(V->lpvarValue)));
                // The value lives inside the description, so it has to be read before this call.
                Info->ReleaseVarDesc(V);
            }
            EXPECT_EQ(c.Values, Values);
        }
}

TEST(TypeLib, ClassesAndProgIDs)
{
    struct Case {
        const wchar_t* Name;
        const wchar_t* Guid;
        LibKind Libs;
        const wchar_t* Description;
        // Compared exactly, so a flag too many fails as well. NotebookHost has 0: it is neither
        // hidden nor marked as creatable.
        WORD Flags;
        // Compared in order, which makes the position of the default interface part of the check.
        std::vector<std::wstring> Implemented; // "[default] I" for the default interface
        const wchar_t* ProgID;                  // of the classes that are registered
    } cases[] = {
        {L"NotebookHost", L"{67219385-DEB9-11D1-957A-004005319407}", kTomekeep, L"NotebookHostObject", 0,
         {L"[default] INotebookHost", L"ICache"}, L"Tomekeep.NotebookHost"},
        {L"BasicFeatures", L"{5A92E572-0119-11D2-9593-004005319407}", kTomekeep, L"TBasicFeaturesObject",
         TYPEFLAG_FCANCREATE, {L"[default] IBasicFeatures"}, nullptr},
        {L"FullsetFeatures", L"{5A92E574-0119-11D2-9593-004005319407}", kTomekeep, L"FullsetFeaturesObject",
         TYPEFLAG_FCANCREATE, {L"[default] IFullsetFeatures"}, nullptr},
        {L"VExtensionMenu", L"{6BB22395-DB27-11D1-957A-004005319407}", kBoth, L"VExtensionMenuObject",
         TYPEFLAG_FHIDDEN, {L"[default] IVExtensionMenu"}, nullptr},
        {L"VExtensionSink", L"{6BB22393-DB27-11D1-957A-004005319407}", kTomekeep, L"", TYPEFLAG_FHIDDEN,
         {L"[default] IVExtensionSink"}, nullptr},
        {L"ExtensionServer", L"{DB2EDCA3-EC2E-11D1-9585-004005319407}", kExtensionLib, L"ExtensionServerObject",
         TYPEFLAG_FCANCREATE, {L"[default] IExtensionServer"}, L"ExtensionLib.ExtensionServer"},
    };
    for (const Case& c : cases)
        for (LibKind K : {kTomekeep, kExtensionLib}) {
            SCOPED_TRACE(std::wstring(LibName(K)) + L"." + c.Name);
            ITypeLib* Lib = LibOf(K);
            Ptr<ITypeInfo> Info;
            const HRESULT Hr = Lib->GetTypeInfoOfGuid(GuidOf(c.Guid), &Info);
            if (!(c.Libs & K)) {
                EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, Hr);
                continue;
            }
            ASSERT_EQ(S_OK, Hr);
            BSTR N = nullptr, D = nullptr;
            Info->GetDocumentation(MEMBERID_NIL, &N, &D, nullptr, nullptr);
            EXPECT_EQ(c.Name, TakeBstr(N));
            EXPECT_EQ(c.Description, TakeBstr(D));
            Attr A(Info.get());
            EXPECT_EQ(TKIND_COCLASS, A->typekind);
            EXPECT_EQ(c.Flags, A->wTypeFlags);
            EXPECT_EQ(1, A->wMajorVerNum);
            EXPECT_EQ(0, A->wMinorVerNum);
            std::vector<std::wstring> Implemented;
            for (WORD I = 0; I < A->cImplTypes; I++) {
                HREFTYPE Ref = 0;
                INT Flags = 0;
                Ptr<ITypeInfo> Impl;
                ASSERT_EQ(S_OK, Info->GetRefTypeOfImplType(I, &Ref));
                ASSERT_EQ(S_OK, Info->GetImplTypeFlags(I, &Flags));
                ASSERT_EQ(S_OK, Info->GetRefTypeInfo(Ref, &Impl));
                // Only the exact default flag prints as "[default] ". Any other non-zero
                // combination, such as an event source, prints as "[?] ", which no row contains,
                // so it fails the comparison. Flag value 0 prints the bare name, as for ICache on
                // NotebookHost.
                Implemented.push_back((Flags == IMPLTYPEFLAG_FDEFAULT ? L"[default] " : Flags ? L"[?] " : L"") +
                                      TypeName(Impl.get()));
            }
            EXPECT_EQ(c.Implemented, Implemented);
            // Rows with null skip the check. Where one is given, it is the library name and the
            // class name joined by a dot, as in "Tomekeep.NotebookHost".
            if (c.ProgID) {
                EXPECT_EQ(c.ProgID, TypeLibProgID(Lib, GuidOf(c.Guid)));
            }
        }
    // Only classes have programmatic identifiers.
    EXPECT_THROW(TypeLibProgID(LibOf(kTomekeep), GuidOf(L"{67219384-DEB9-11D1-957A-004005319407}")),
                 EOleSysError);
}

namespace {

// A menu object as the extension side implements one, through the generated
// header: the standard dispatch implementation then calls it by the type
// library's method table, which must match the header's.
class TFakeMenu : public IVExtensionMenu {
public:
    // Lets the test see that a call by number arrived here, and that a refused one did not.
    int Triggers = 0;
    std::wstring CaptionText;

    // Answers to IUnknown and to the menu interface, but not to IDispatch, so calls by name cannot
    // reach this object's own dispatch members by asking for that interface.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Obj) override
    {
        if (IsEqualIID(Iid, IID_IUnknown) || IsEqualIID(Iid, __uuidof(IVExtensionMenu))) {
            *Obj = this;
            return S_OK;
        }
        *Obj = nullptr;
        return E_NOINTERFACE;
    }
    // No count is kept and nothing is deleted: the object is a local variable of the test, so it
    // has to outlive whatever refers to it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Like the three members above, this refuses. A call by name that succeeds must therefore have
    // gone through the standard implementation and the method table.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
// Writes the get and put pair of a property that the test does not use. The order of the lines
// below does not matter, because the slots are fixed by the interface in the generated header and
// not by the overrides.
#define TK_FAKE_PROP(Name, T)                                                \
    HRESULT STDMETHODCALLTYPE get_##Name(T*) override { return E_NOTIMPL; } \
    HRESULT STDMETHODCALLTYPE put_##Name(T) override { return E_NOTIMPL; }
    TK_FAKE_PROP(Enabled, VARIANT_BOOL)
    TK_FAKE_PROP(Visible, VARIANT_BOOL)
    TK_FAKE_PROP(Checked, VARIANT_BOOL)
    TK_FAKE_PROP(GroupIndex, unsigned char)
    TK_FAKE_PROP(Default, VARIANT_BOOL)
    TK_FAKE_PROP(RadioItem, VARIANT_BOOL)
    TK_FAKE_PROP(Break, LONG)
    TK_FAKE_PROP(HelpContext, LONG)
    TK_FAKE_PROP(Hint, BSTR)
    TK_FAKE_PROP(ShortCut, LONG)
#undef TK_FAKE_PROP
    HRESULT STDMETHODCALLTYPE get_Caption(BSTR* Value) override
    {
        *Value = SysAllocString(CaptionText.c_str());
        return S_OK;
    }
    // A null BSTR is a valid empty string, so it is turned into L"" before it is assigned. The
    // text is copied, and the caller goes on owning Value.
    HRESULT STDMETHODCALLTYPE put_Caption(BSTR Value) override
    {
        CaptionText = Value ? Value : L"";
        return S_OK;
    }
    // Answers with a fixed number that the test expects back unchanged, which shows that the call
    // landed in this slot.
    HRESULT STDMETHODCALLTYPE get_Path(LONG* Value) override
    {
        *Value = 0x00FF0203;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AttachType(ExtensionMenuAttachType* Value) override
    {
        *Value = maParent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Trigger() override
    {
        Triggers++;
        return S_OK;
    }
};

} // namespace

// A client calling a menu object by name reaches Trigger as 7 and AttachType
// as 9; 8 is no member. Both libraries' definitions drive the same object.
TEST(TypeLib, MenuObjectByName)
{
    // Menu is made anew in each pass, so its trigger count starts at 0 for both libraries.
    for (LibKind K : {kTomekeep, kExtensionLib}) {
        SCOPED_TRACE(LibName(K));
        Ptr<ITypeInfo> Disp, Vtbl;
        HREFTYPE Ref = 0;
        ASSERT_EQ(S_OK, LibOf(K)->GetTypeInfoOfGuid(__uuidof(IVExtensionMenu), &Disp));
        // The standard implementation calls through table offsets, so it needs the method-table
        // half and not the dispatch half that the GUID lookup gives.
        ASSERT_EQ(S_OK, Disp->GetRefTypeOfImplType(-1, &Ref));
        ASSERT_EQ(S_OK, Disp->GetRefTypeInfo(Ref, &Vtbl));

        // Declared before the two pointers below and so destroyed after them; the standard object
        // refers to it until they are released.
        TFakeMenu Menu;
        Ptr<IUnknown> Std;
        // The cast matters because the table offsets apply to the IVExtensionMenu pointer. The
        // first argument is null, so the new object is not part of an outer one and Std is its own
        // identity.
        ASSERT_EQ(S_OK, CreateStdDispatch(nullptr, static_cast<IVExtensionMenu*>(&Menu), Vtbl.get(), &Std));
        Ptr<IDispatch> D;
        ASSERT_EQ(S_OK, Std->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&D)));

        struct { const wchar_t* Name; DISPID Id; } names[] = {
            {L"Trigger", 7}, {L"AttachType", 9}, {L"Caption", 4}, {L"Path", 6}, {L"ShortCut", 15}};
        for (const auto& n : names) {
            LPOLESTR Name = const_cast<LPOLESTR>(n.Name);
            // Starts as DISPID_UNKNOWN so that a lookup that stored nothing fails the comparison.
            DISPID Id = DISPID_UNKNOWN;
            EXPECT_EQ(S_OK, D->GetIDsOfNames(IID_NULL, &Name, 1, LOCALE_USER_DEFAULT, &Id)) << n.Name;
            EXPECT_EQ(n.Id, Id) << n.Name;
        }

        DISPPARAMS None = {nullptr, nullptr, 0, 0};
        VARIANT Result;
        // Has to be initialized before the first VariantClear, which would otherwise act on random
        // contents. The variable is then cleared before each reuse to free what the call before
        // left in it.
        VariantInit(&Result);
        EXPECT_EQ(S_OK, D->Invoke(7, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &None, &Result, nullptr, nullptr));
        EXPECT_EQ(1, Menu.Triggers);

        VariantClear(&Result);
        ASSERT_EQ(S_OK, D->Invoke(9, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &None, &Result, nullptr, nullptr));
        // An enumeration travels as a plain long in a VARIANT, so maParent comes back as VT_I4
        // with the value 3.
        EXPECT_EQ(VT_I4, V_VT(&Result));
        EXPECT_EQ(maParent, V_I4(&Result));

        VariantClear(&Result);
        ASSERT_EQ(S_OK, D->Invoke(6, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &None, &Result, nullptr, nullptr));
        EXPECT_EQ(0x00FF0203, V_I4(&Result));

        VARIANT Arg;
        // The variant owns the string from the next line on, and the test frees it with
        // VariantClear once the put has returned. The fake keeps its own copy, so the caption is
        // still there afterwards.
        V_VT(&Arg) = VT_BSTR;
        V_BSTR(&Arg) = SysAllocString(L"&Store");
        // A property put has to pass its new value as an argument named DISPID_PROPERTYPUT. Both
        // counts in the structure below are therefore 1: one argument, and that one named.
        DISPID Put = DISPID_PROPERTYPUT;
        DISPPARAMS One = {&Arg, &Put, 1, 1};
        EXPECT_EQ(S_OK, D->Invoke(4, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &One, nullptr, nullptr, nullptr));
        VariantClear(&Arg);
        // Looks into the object directly, so the put is shown to work before the get is used to
        // read the text back.
        EXPECT_EQ(L"&Store", Menu.CaptionText);
        VariantClear(&Result);
        ASSERT_EQ(S_OK, D->Invoke(4, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &None, &Result, nullptr, nullptr));
        EXPECT_EQ(VT_BSTR, V_VT(&Result));
        EXPECT_EQ(std::wstring(L"&Store"), V_BSTR(&Result));
        VariantClear(&Result);

        // 8 is the gap between Trigger and AttachType. The count below is still 1, so the refused
        // call did not land on a neighbouring member.
        EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
                  D->Invoke(8, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &None, &Result, nullptr, nullptr));
        EXPECT_EQ(1, Menu.Triggers);
    }
}

namespace {

bool RunningUnderWine()
{
    // Wine's ntdll exports this function and that of Windows does not, so finding it is enough to
    // tell them apart.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Looks under HKEY_CLASSES_ROOT, which the fixture redirects for this process. Any failure to open
// counts as absent, not just a missing key.
bool KeyExists(const std::wstring& Name)
{
    HKEY Key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Name.c_str(), 0, KEY_READ, &Key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(Key);
    return true;
}

// Passing null as the value name reads the key's default value. Size is in bytes, hence sizeof.
// The result is empty when the key or value is missing, when it is not a plain string, or when it
// does not fit into the 260 characters.
std::wstring KeyDefault(const std::wstring& Name)
{
    wchar_t Buf[260] = {};
    DWORD Size = sizeof(Buf);
    if (RegGetValueW(HKEY_CLASSES_ROOT, Name.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, Buf, &Size) != ERROR_SUCCESS)
        return L"";
    return Buf;
}

// These are compared as text with what registration wrote, so braces and upper case have to stay.
// The two library ids are the ones the attribute test expects.
const wchar_t* const TomekeepLibID = L"{345E1EB5-DEA8-11D1-957A-004005319407}";
const wchar_t* const ExtensionLibLibID = L"{DB2EDCA1-EC2E-11D1-9585-004005319407}";
const wchar_t* const AutomationMarshaler = L"{00020424-0000-0000-C000-000000000046}";

// Registration goes to HKEY_CLASSES_ROOT; the tests point that key at a
// private key of the test prefix for the process, and delete it afterwards.
class TypeLibRegistration : public testing::Test {
protected:
    // Stays empty until SetUp has passed the Wine check, which is how TearDown knows whether there
    // is anything to undo.
    std::wstring KeyName;

    void SetUp() override
    {
        // The skip returns from SetUp and keeps the test body from running, so nothing is written
        // to a real registry. TearDown still runs after it.
        if (!RunningUnderWine())
            GTEST_SKIP() << "registers type libraries: runs only in the test's Wine prefix";
        // The process id keeps test runs that go on at the same time out of each other's keys.
        KeyName = L"Software\\Tomekeep Tests\\Classes " + std::to_wstring(GetCurrentProcessId());
        // Clears what an earlier process with the same id may have left if it ended before
        // TearDown. A missing key is no problem, as the result is not looked at.
        RegDeleteTreeW(HKEY_CURRENT_USER, KeyName.c_str());
        HKEY Key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, KeyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &Key, nullptr));
        // From here on, everything in this process that uses HKEY_CLASSES_ROOT works in the
        // private key. The redirection stays in force after the handle is closed.
        ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_CLASSES_ROOT, Key));
        RegCloseKey(Key);
    }

    void TearDown() override
    {
        if (KeyName.empty())
            return;
        // Null restores the normal key. This comes before the deletion so that HKEY_CLASSES_ROOT
        // does not point into a tree that is being removed.
        RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, KeyName.c_str());
        // RegDeleteKeyW refuses a key that has subkeys, so the shared parent goes away with the
        // last run and stays while another run still has its own key under it.
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Tomekeep Tests");
    }

    static const std::wstring& PathOf(LibKind K) { return K == kTomekeep ? TomekeepPath() : ExtensionLibPath(); }
    static const wchar_t* LibIDOf(LibKind K) { return K == kTomekeep ? TomekeepLibID : ExtensionLibLibID; }

    // The registered path of library K (Wine writes it in its "\\?\" form).
    static std::wstring RegisteredPath(LibKind K)
    {
        // The path is the default value of the key for version 1.0, language 409 and platform
        // win32, matching the attributes of the library. An unregistered library gives an empty
        // string, and the prefix test then does nothing.
        std::wstring Path = KeyDefault(std::wstring(L"TypeLib\\") + LibIDOf(K) + L"\\1.0\\409\\win32");
        if (Path.rfind(L"\\\\?\\", 0) == 0)
            Path.erase(0, 4);
        return Path;
    }

    // Asks for the key and also loads the library through the registry, so a key whose path leads
    // nowhere does not count as registered.
    static bool LibRegistered(LibKind K)
    {
        Ptr<ITypeLib> Lib;
        return KeyExists(std::wstring(L"TypeLib\\") + LibIDOf(K)) &&
               SUCCEEDED(LoadRegTypeLib(GuidOf(LibIDOf(K)), 1, 0, 0x409, &Lib));
    }

    // Every interface of library K has its key, naming a library that
    // declares it and is registered, and the automation marshaler.
    static void ExpectInterfacesRegistered(LibKind K)
    {
        for (const InterfaceRow& Row : Interfaces()) {
            if (!(Row.Libs & K))
                continue;
            SCOPED_TRACE(Row.Name);
            const std::wstring Key = std::wstring(L"Interface\\") + Row.Guid;
            // An ASSERT in this helper returns from the helper alone: the remaining rows are
            // skipped, but the calling test goes on.
            ASSERT_TRUE(KeyExists(Key));
            EXPECT_EQ(Row.Name, KeyDefault(Key));
            EXPECT_EQ(AutomationMarshaler, KeyDefault(Key + L"\\ProxyStubClsid32"));
            const std::wstring Owner = KeyDefault(Key + L"\\TypeLib");
            // kBoth serves as the "neither" answer here, for an empty or foreign id. An interface
            // that both libraries declare has one key and thus one owner, and either library is
            // accepted as long as it declares the interface and is registered.
            const LibKind OwnerKind = Owner == TomekeepLibID ? kTomekeep : Owner == ExtensionLibLibID ? kExtensionLib : kBoth;
            ASSERT_NE(kBoth, OwnerKind) << "TypeLib names " << Owner;
            EXPECT_TRUE(Row.Libs & OwnerKind) << "TypeLib names a library without the interface";
            EXPECT_TRUE(LibRegistered(OwnerKind));
        }
    }

    // No interface that only library K declares keeps its key.
    static void ExpectOwnInterfacesGone(LibKind K)
    {
        // Compares with == and not with &: rows marked kBoth are left out because the other
        // library still needs their keys. For the extension library this leaves IExtensionServer
        // alone.
        for (const InterfaceRow& Row : Interfaces())
            if (Row.Libs == K) {
                EXPECT_FALSE(KeyExists(std::wstring(L"Interface\\") + Row.Guid)) << Row.Name;
            }
    }
};

} // namespace

TEST_F(TypeLibRegistration, UnregisteringOneKeepsTheOthersInterfaces)
{
    // Both orders of registration, each with the first and with the second library removed. The
    // order matters because the keys of the shared interfaces can name just one owner, which may
    // be the library that goes.
    struct Case {
        LibKind First, Second, Removed;
    } cases[] = {
        {kTomekeep, kExtensionLib, kExtensionLib},
        {kTomekeep, kExtensionLib, kTomekeep},
        {kExtensionLib, kTomekeep, kExtensionLib},
        {kExtensionLib, kTomekeep, kTomekeep},
    };
    for (const Case& c : cases) {
        const LibKind Kept = c.Removed == kTomekeep ? kExtensionLib : kTomekeep;
        SCOPED_TRACE(std::wstring(L"registered ") + LibName(c.First) + L", " + LibName(c.Second) + L"; removed " +
                     LibName(c.Removed));
        RegisterTypeLibrary(PathOf(c.First));
        RegisterTypeLibrary(PathOf(c.Second));
        // Shows that the second registration has left the first library's path as it was.
        EXPECT_EQ(PathOf(c.First), RegisteredPath(c.First));
        EXPECT_TRUE(LibRegistered(c.First));
        EXPECT_TRUE(LibRegistered(c.Second));
        ExpectInterfacesRegistered(c.First);
        ExpectInterfacesRegistered(c.Second);

        // After this the keys of IVExtensionMenu and ISQA must name the library that is kept. The
        // helper enforces it, since it requires the owner it finds to be registered and the
        // removed library no longer is.
        UnregisterTypeLibrary(PathOf(c.Removed));
        EXPECT_FALSE(KeyExists(std::wstring(L"TypeLib\\") + LibIDOf(c.Removed)));
        EXPECT_TRUE(LibRegistered(Kept));
        ExpectInterfacesRegistered(Kept);
        ExpectOwnInterfacesGone(c.Removed);

        // Unregistering what is not registered changes nothing.
        UnregisterTypeLibrary(PathOf(c.Removed));
        ExpectInterfacesRegistered(Kept);

        // The last one leaves nothing behind.
        UnregisterTypeLibrary(PathOf(Kept));
        EXPECT_FALSE(KeyExists(std::wstring(L"TypeLib\\") + TomekeepLibID));
        EXPECT_FALSE(KeyExists(std::wstring(L"TypeLib\\") + ExtensionLibLibID));
        // All rows this time, the shared ones included. The four cases run in one test on the same
        // private key, so each has to leave it empty for the next.
        for (const InterfaceRow& Row : Interfaces())
            EXPECT_FALSE(KeyExists(std::wstring(L"Interface\\") + Row.Guid)) << Row.Name;
    }
}
