/*
 * Keeps key/value nodes in one vector, walked by index cursors, and builds on it a string-keyed
 * association, integer-keyed arrays and a settings store held in the Windows registry. Keys and
 * values are untyped words, so the shared list code leaves comparing, freeing, typing and copying
 * them to hooks that the derived classes replace. Settings are first registered with defaults,
 * Load then overrides these from the registry, a later store marks an item modified and calls its
 * handler, and Save writes the modified items back. Conduits walk a table of mappings and copy
 * values between an object's properties and an association, through GetTypedValue and
 * StoreTypedValue.
 */
#include "foundation/container.h"

#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

// The second name is the ancestor. EPreference descends straight from Exception, so a handler for
// EContainer does not catch the errors of the settings store.
V_CLASS_IMPL(EContainer, Exception)
V_CLASS_IMPL(EContainerValue, EContainer)
V_CLASS_IMPL(EPreference, Exception)
V_CLASS_IMPL(TContainer, TVObject)
V_CLASS_IMPL(TAssociation, TContainer)
V_CLASS_IMPL(TListAssociation, TAssociation)
V_CLASS_IMPL(TCustomKeyAssociation, TListAssociation)
V_CLASS_IMPL(TCustomArray, TListAssociation)
V_CLASS_IMPL(TIntegerArray, TCustomArray)
V_CLASS_IMPL(TPreferenceItem, TVObject)
V_CLASS_IMPL(TPreferences, TCustomArray)
V_CLASS_IMPL(TConduit, TVObject)
V_CLASS_IMPL(TPropToAssoc, TConduit)

const TTypeInfo TypeInfoTObject{tkClass, L"TObject"};

// A value's name is found by its position, so the order here must follow the enumeration, and the
// count of 5 in the type info below must follow the length of this table.
static const wchar_t* const PreferenceTypeNames[] = {L"ptInvalid", L"ptInteger", L"ptBoolean", L"ptString",
                                                     L"ptObject"};
const TTypeInfo TypeInfoTPreferenceType{tkEnumeration, L"TPreferenceType", otUByte, ftDouble, PreferenceTypeNames, 5};

// A dump shows an assigned handler by the address of its holder.
static const void* PrefEventCode(const void* Data)
{
    // A missing holder and a holder without a handler both give null, so a dump cannot tell them
    // apart.
    return Data && *static_cast<const TPrefEvent*>(Data) ? Data : nullptr;
}
const TTypeInfo TypeInfoTPrefEvent{tkMethod, L"TPrefEvent", otSLong, ftDouble, nullptr, 0, &PrefEventCode};

namespace {

// Calls of InitContainer not yet matched by DoneContainer.
int ContainerInitCount = 0;

const wchar_t* const ImproperAccess = L"Attempt to access data value improperly";

// An object value is held in a variant as an integer of pointer width.
#ifdef _WIN64
constexpr VARTYPE VT_OBJECTWORD = VT_I8;
#else
constexpr VARTYPE VT_OBJECTWORD = VT_I4;
#endif

// The variant keeps the bare address. Clearing it later neither frees nor releases the object, so
// whoever stores an object here must keep it alive.
void SetObjectVariant(VARIANT& V, const void* P)
{
    VariantClear(&V);
    V.vt = VT_OBJECTWORD;
#ifdef _WIN64
    V.llVal = reinterpret_cast<LONGLONG>(P);
#else
    V.lVal = reinterpret_cast<LONG>(P);
#endif
}

void* ObjectOfVariant(const VARIANT& V)
{
    // A variant of another type answers null rather than having its bits read as an address.
    if (V.vt != VT_OBJECTWORD)
        return nullptr;
#ifdef _WIN64
    return reinterpret_cast<void*>(V.llVal);
#else
    return reinterpret_cast<void*>(V.lVal);
#endif
}

// VariantClear comes first because the old content may be a string that the variant owns;
// overwriting the fields alone would leak it.
void SetIntVariant(VARIANT& V, int32_t N)
{
    VariantClear(&V);
    V.vt = VT_I4;
    V.lVal = N;
}

// VARIANT_TRUE is -1, not 1, so readers of the field compare it with VARIANT_FALSE instead of
// testing for 1.
void SetBoolVariant(VARIANT& V, bool B)
{
    VariantClear(&V);
    V.vt = VT_BOOL;
    V.boolVal = B ? VARIANT_TRUE : VARIANT_FALSE;
}

void SetStringVariant(VARIANT& V, const std::wstring& S)
{
    // The string is allocated before V is cleared, so running out of memory leaves the old value
    // in place. The length is passed along, which keeps any NUL inside the text.
    BSTR b = SysAllocStringLen(S.data(), static_cast<UINT>(S.size()));
    if (!b)
        throw EOutOfResources(L"Out of memory for a string value");
    VariantClear(&V);
    V.vt = VT_BSTR;
    V.bstrVal = b;
}

std::wstring StringOfVariant(const VARIANT& V)
{
    // A null BSTR is a valid empty string by COM convention, so it answers the same as a variant
    // that holds no string at all.
    if (V.vt != VT_BSTR || !V.bstrVal)
        return {};
    return std::wstring(V.bstrVal, SysStringLen(V.bstrVal));
}

// ---- Registry ----------------------------------------------------------------------

// An open registry key, closed on every path.
struct TRegKey {
    // Stays null until an open succeeds. Load and Save set it back to null after a failed open, so
    // that the destructor closes only a key that was really opened.
    HKEY H = nullptr;
    TRegKey() = default;
    ~TRegKey()
    {
        if (H)
            RegCloseKey(H);
    }
    // A copy would close the same handle twice.
    TRegKey(const TRegKey&) = delete;
    TRegKey& operator=(const TRegKey&) = delete;
};

// The store's key names start with '\' (rooted at HKEY_CURRENT_USER); the API
// takes them without it.
std::wstring RelativeKey(const std::wstring& K)
{
    // For example, "\Software\A" becomes "Software\A". A name made up of backslashes alone becomes
    // empty.
    size_t n = 0;
    while (n < K.size() && K[n] == L'\\')
        ++n;
    return K.substr(n);
}

// Returns the names in the order the registry enumerates them. A key that cannot be queried gives
// an empty list, the same as a key without subkeys.
std::vector<std::wstring> SubKeyNames(HKEY Key)
{
    std::vector<std::wstring> names;
    DWORD count = 0, maxLen = 0;
    if (RegQueryInfoKeyW(Key, nullptr, nullptr, nullptr, &count, &maxLen, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return names;
    // The reported maximum length leaves out the terminating NUL, so the buffer needs room beyond
    // it.
    std::vector<wchar_t> buf(static_cast<size_t>(maxLen) + 2);
    for (DWORD k = 0;; ++k) {
        DWORD len = static_cast<DWORD>(buf.size());
        LONG r = RegEnumKeyExW(Key, k, buf.data(), &len, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_MORE_DATA) {
            // A key added since the query: grow and read the same index again.
            buf.resize(buf.size() * 2 + 256);
            // Undoes the ++k of the loop. At index 0 the unsigned counter wraps to its maximum and
            // the increment brings it back to 0.
            --k;
            continue;
        }
        // The normal end of the enumeration arrives here too, so an error part way through yields
        // the names read so far.
        if (r != ERROR_SUCCESS)
            break;
        // On return len holds the number of characters without the NUL, so exactly the name is
        // taken.
        names.emplace_back(buf.data(), len);
    }
    return names;
}

bool LessNoCase(const std::wstring& A, const std::wstring& B)
{
    // Compares by the user's locale. A failed comparison returns 0, which counts as "not less".
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, A.c_str(), static_cast<int>(A.size()), B.c_str(),
                          static_cast<int>(B.size())) == CSTR_LESS_THAN;
}

// The value's type and its data; false when it cannot be read.
bool QueryValue(HKEY Key, const std::wstring& Name, DWORD& Type, std::vector<BYTE>& Data)
{
    DWORD size = 0;
    // The call without a buffer only asks for the type and the size in bytes.
    LONG r = RegQueryValueExW(Key, Name.c_str(), nullptr, &Type, nullptr, &size);
    // Another process may let the value grow between two calls, so the read is repeated with the
    // new size, at most eight times; after that the value counts as unreadable.
    for (int tries = 0; r == ERROR_SUCCESS && tries < 8; ++tries) {
        // The two extra bytes keep the buffer from being empty. With a null data pointer the call
        // would only report a size again instead of reading.
        Data.assign(static_cast<size_t>(size) + 2, 0);
        DWORD got = size;
        r = RegQueryValueExW(Key, Name.c_str(), nullptr, &Type, Data.data(), &got);
        if (r == ERROR_MORE_DATA) { // grown since the first query
            size = got;
            r = ERROR_SUCCESS;
            continue;
        }
        if (r != ERROR_SUCCESS)
            return false;
        // Cuts the padding off, so that the caller sees the exact byte count and can check it.
        Data.resize(got);
        return true;
    }
    return false;
}

// The dump line of a value without a type (without the line break that the
// dump text of a missing type carries).
std::wstring UntypedText(const std::wstring& Name)
{
    std::wstring s = SQAPropertyText(Name, nullptr, nullptr);
    while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r'))
        s.pop_back();
    return s;
}

} // namespace

// ---- Initialisation -----------------------------------------------------------------

void InitContainer()
{
    // Only the first call does the work; later ones just raise the count and need their own
    // DoneContainer.
    if (ContainerInitCount++ != 0)
        return;
    InitVeltrix();
    RegisterVClass(TContainer::StaticClass(), 0);
    RegisterVClass(TAssociation::StaticClass(), 0);
    RegisterVClass(TListAssociation::StaticClass(), 0);
    RegisterVClass(TCustomArray::StaticClass(), 0);
    RegisterVClass(TCustomKeyAssociation::StaticClass(), 0);
    RegisterVClass(TIntegerArray::StaticClass(), 0);
    RegisterVClass(TPreferences::StaticClass(), 0);
}

void DoneContainer()
{
    // A call without a matching InitContainer is ignored, so the count never drops below zero.
    // With two inits, the first DoneContainer lowers the count to 1 and returns, and the second
    // reaches DoneVeltrix.
    if (ContainerInitCount == 0 || --ContainerInitCount != 0)
        return;
    DoneVeltrix();
}

// ---- TContainer ------------------------------------------------------------------------

TContainer::TContainer() { FEnum2.FOwner = this; }

// Hands out a cursor at the start, which may already be invalid when the container is empty. Test
// it with IsValid before use and give it back through FreeCursor.
TVCursor TContainer::NewCursor()
{
    TVCursor c = 0;
    GetStart(c);
    return c;
}

void TContainer::FreeCursor(TVCursor) {}

// The type decides how a value is released, so it must match the way the value was made: strings
// and variants by new, arrays, records and untyped blocks by malloc. Kinds that reach the default,
// such as integers, live in the word itself and own nothing.
void TContainer::FreeValue(void* Value, const TTypeInfo* TypeInfo)
{
    if (!Value)
        return;
    if (!TypeInfo) {
        std::free(Value);
        return;
    }
    switch (TypeInfo->Kind) {
    case tkClass: {
        auto* obj = static_cast<TObject*>(Value);
        SQACheckObject(obj); // a dangling reference raises before it is read
        // A TVObject may have other holders, so only one reference is given up; a plain TObject
        // has a single owner and is deleted.
        if (auto* v = dynamic_cast<TVObject*>(obj))
            v->Release();
        else
            delete obj;
        break;
    }
    case tkLString:
    case tkWString:
        delete static_cast<std::wstring*>(Value);
        break;
    case tkInterface:
        static_cast<IUnknown*>(Value)->Release();
        break;
    case tkVariant:
        // Deleting a VARIANT does not free what it holds, so its content is cleared first.
        VariantClear(static_cast<VARIANT*>(Value));
        delete static_cast<VARIANT*>(Value);
        break;
    case tkArray:
    case tkRecord:
    case tkUnknown:
        std::free(Value);
        break;
    default:
        break;
    }
}

void TContainer::Sort() {}

std::wstring TContainer::ChildText(const std::wstring& Name, void* Value, const TTypeInfo* TypeInfo)
{
    // Without a type there is no telling whether the word is a pointer, so the value is not looked
    // at.
    if (!TypeInfo)
        return UntypedText(Name);
    switch (TypeInfo->Kind) {
    case tkLString:
    case tkWString:
    case tkVariant:
        // The word points at the datum; a missing one is not read.
        if (!Value)
            return Format(L"%s = Nil", {Name});
        return SQAPropertyText(Name, TypeInfo, Value);
    case tkArray:
    case tkRecord:
    case tkUnknown:
        return Format(L"%s = %p", {Name, static_cast<const void*>(Value)});
    default:
        // Numbers, objects and interfaces are the word itself.
        return SQAPropertyText(Name, TypeInfo, &Value);
    }
}

void TContainer::GetDebugInfo(std::wstring& Text)
{
    Text = L"Contents =";
    SQAIndent();
    try {
        int k = 0;
        TVCursor c = NewCursor();
        for (; IsValid(c); Advance(c, 1), ++k) {
            // The value and its type are both fetched for the same cursor. A container that sorts
            // late does so inside Get, which therefore has to run before the position's type is
            // used.
            void* value = Get(c);
            Text += L"\r\n" + SQAIndentText(ChildText(Format(L"child[%d]", {k}), value, ItemType(c)));
        }
        FreeCursor(c);
    } catch (...) {
        SQAOutdent();
        throw;
    }
    SQAOutdent();
}

bool TContainer::GetInterface(const GUID& IID, void** Obj) const
{
    if (Obj && IsEqualGUID(IID, IID_IVEnum2)) {
        auto* part = const_cast<TEnumPart*>(&FEnum2);
        // The enumerator is a part inside this container, not an object of its own, so the pointer
        // handed out leads into the container's memory. The cast is needed because the method is
        // const while AddRef changes the part.
        part->AddRef();
        *Obj = static_cast<IVEnum2*>(part);
        return true;
    }
    return TVObject::GetInterface(IID, Obj);
}

TEnumeration* TContainer::Enumerate() { return VNew<TEnumeration>(static_cast<TObject*>(this)); }

// ---- TListAssociation ------------------------------------------------------------------

TListAssociation::~TListAssociation()
{
    // While this destructor runs, virtual calls reach only the versions of this class. A
    // descendant that frees keys or values differently must therefore call Clear in its own
    // destructor, which leaves nothing to do here. Exceptions are logged because one that left a
    // destructor would end the program.
    try {
        Clear();
    } catch (...) {
        SQALogException(this);
    }
}

void TListAssociation::Create()
{
    TAssociation::Create();
    // These three stand for "nothing found": FNilNode is returned for a missing node, FNilKey is
    // the key that never matches, and FNilValue is the answer when there is no value.
    FNilNode = nullptr;
    FNilKey = nullptr;
    FNilValue = nullptr;
}

// An empty list starts at -1, which IsValid rejects, so a loop ends before its first step.
void TListAssociation::GetStart(TVCursor& Cursor) { Cursor = FNodes.empty() ? -1 : 0; }

// The finish is the last node, not the place behind it; an empty list gives -1 here as well.
void TListAssociation::GetFinish(TVCursor& Cursor) { Cursor = static_cast<TVCursor>(FNodes.size()) - 1; }

// Clamps the cursor to the range from -1 to the node count, both ends being invalid. With three
// nodes, moving from 1 by 5 gives 6 and ends at 3, and moving from 1 by -4 gives -3 and ends at
// -1.
void TListAssociation::Advance(TVCursor& Cursor, int N)
{
    TVCursor n = static_cast<TVCursor>(FNodes.size());
    Cursor += N;
    if (Cursor > n)
        Cursor = n;
    else if (Cursor < 0)
        Cursor = -1;
}

bool TListAssociation::IsValid(TVCursor Cursor)
{
    return Cursor >= 0 && Cursor < static_cast<TVCursor>(FNodes.size());
}

TAssocNode* TListAssociation::CursorNode(TVCursor Cursor)
{
    // An invalid cursor gives the nil node instead of reading outside the vector; Get, Put and
    // ItemType rely on this for their bounds check.
    return IsValid(Cursor) ? FNodes[static_cast<size_t>(Cursor)] : FNilNode;
}

void* TListAssociation::Get(TVCursor Cursor)
{
    TAssocNode* node = CursorNode(Cursor);
    return node ? NodeValue(node) : FNilValue;
}

// An invalid cursor makes this do nothing. The value replaced is not freed and stays the caller's
// concern.
void TListAssociation::Put(TVCursor Cursor, void* Value)
{
    if (TAssocNode* node = CursorNode(Cursor))
        SetNodeValue(node, Value);
}

const TTypeInfo* TListAssociation::ItemType(TVCursor Cursor)
{
    TAssocNode* node = CursorNode(Cursor);
    return node ? ValueType(node) : nullptr;
}

// The position itself, cast to a pointer, serves as the key; the key stored in the node is not
// consulted.
void* TListAssociation::Key(TVCursor Cursor) { return reinterpret_cast<void*>(Cursor); }

TAssocNode* TListAssociation::NewNode() { return new TAssocNode{nullptr, nullptr}; }

void TListAssociation::FreeNode(TAssocNode* Node) { delete Node; }

void* TListAssociation::NodeKey(TAssocNode* Node) { return Node ? Node->Key : FNilKey; }

void* TListAssociation::NodeValue(TAssocNode* Node) { return Node ? Node->Value : FNilValue; }

// Derives the type from the value alone, so a descendant usually needs to replace only
// ValueTypeOf.
const TTypeInfo* TListAssociation::ValueType(TAssocNode* Node) { return ValueTypeOf(NodeValue(Node)); }

// Overwrites the word without freeing the old one. Replacing a value that owns memory means
// releasing the old value first.
void TListAssociation::SetNodeValue(TAssocNode* Node, void* Value)
{
    if (Node)
        Node->Value = Value;
}

void TListAssociation::SetNodeKey(TAssocNode* Node, void* Key)
{
    if (Node)
        Node->Key = Key;
}

TAssocNode* TListAssociation::FindNode(void* Key)
{
    // The nil key is turned away before the search, so a node stored under it is not found through
    // here.
    if (FNodes.empty() || KeysEqual(Key, FNilKey))
        return FNilNode;
    // The scan is linear and returns the first match, so with duplicate keys the node nearer the
    // front wins.
    for (TAssocNode* node : FNodes)
        if (KeysEqual(node->Key, Key))
            return node;
    return FNilNode;
}

// Adds a node without looking for an equal key, so duplicates are possible. The value stays null
// until the caller sets it, and the node belongs to the list from then on.
TAssocNode* TListAssociation::Add(void* Key)
{
    std::unique_ptr<TAssocNode> guard(NewNode());
    TAssocNode* node = guard.get();
    try {
        SetNodeKey(node, Key);
        AddNode(node);
    } catch (...) {
        // The node may hold a copied key: free it as a node.
        guard.release();
        FreeNode(node);
        throw;
    }
    return guard.release();
}

void TListAssociation::AddNode(TAssocNode* Node) { FNodes.push_back(Node); }

// Takes the node out and passes its value on unfreed, so the caller becomes the owner. A missing
// key answers FNilValue, which a caller cannot tell from a stored value equal to it.
void* TListAssociation::Remove(void* Key)
{
    TAssocNode* node = FindNode(Key);
    if (!node)
        return FNilValue;
    FNodes.erase(std::find(FNodes.begin(), FNodes.end(), node));
    // The value is read out before FreeNode, which deletes the node it sits in.
    void* value = node->Value;
    FreeNode(node);
    return value;
}

// Remove followed by disposal. A missing key gives the nil value, which is null by default, and
// then nothing is freed.
void TListAssociation::Delete(void* Key)
{
    void* value = Remove(Key);
    if (value)
        DisposeValue(value);
}

void TListAssociation::DisposeValue(void* Value) { FreeValue(Value, ValueTypeOf(Value)); }

void TListAssociation::Clear()
{
    // Each node leaves the list before its value is freed, so that a failing
    // free leaves a consistent list behind.
    while (!FNodes.empty()) {
        TAssocNode* node = FNodes.front();
        FNodes.erase(FNodes.begin());
        // Saved first because the node is gone after FreeNode. Null values also go on to
        // DisposeValue, so its replacements have to accept null.
        void* value = node->Value;
        FreeNode(node);
        DisposeValue(value);
    }
}

// A plain list does not know what its words mean, so typed reading raises until a descendant
// supplies it.
void TListAssociation::GetTypedValue(void*, const TTypeInfo*& TypeInfo, VARIANT&)
{
    TypeInfo = nullptr;
    throw EContainerValue(ImproperAccess);
}

// No type means that FreeValue passes the word to std::free, so values of a plain list must be
// null or come from malloc. Descendants with other values have to answer their type here.
const TTypeInfo* TListAssociation::ValueTypeOf(void*) { return nullptr; }

// Compares the words themselves, so two different pointers to equal text are different keys here.
bool TListAssociation::KeysEqual(void* A, void* B) { return A == B; }

bool TListAssociation::StoreTypedValue(void*&, const TTypeInfo*, const void*)
{
    throw EContainerValue(ImproperAccess);
}

std::wstring TListAssociation::NodeText(TAssocNode* Node)
{
    return Format(L"(key: %p, value: %p)", {static_cast<const void*>(NodeKey(Node)), static_cast<const void*>(NodeValue(Node))});
}

std::wstring TListAssociation::ValueText(void* Value) { return Format(L"%p", {static_cast<const void*>(Value)}); }

std::wstring TListAssociation::KeyText(void* Key) { return Format(L"%p", {static_cast<const void*>(Key)}); }

std::wstring TListAssociation::KeyDump(void* Key)
{
    return Format(L"Key(%p) = %s", {static_cast<const void*>(Key), KeyText(Key)});
}

std::wstring TListAssociation::ValueDump(void* Value)
{
    return Format(L"Value(%p) = %s", {static_cast<const void*>(Value), ValueText(Value)});
}

std::wstring TListAssociation::NodeDump(TAssocNode* Node)
{
    std::wstring text = Format(L"Node(%p) = %s\r\n", {static_cast<const void*>(Node), NodeText(Node)});
    SQAIndent();
    // The indent level is shared by nested dumps, so it has to be restored when a hook raises, or
    // all later output would stay shifted.
    try {
        text += SQAIndentLine(KeyDump(NodeKey(Node)));
        text += SQAIndentLine(ValueDump(NodeValue(Node)));
    } catch (...) {
        SQAOutdent();
        throw;
    }
    SQAOutdent();
    return text;
}

// Counts in the present order of the vector and does not trigger sorting. An index outside the
// list gives null.
TAssocNode* TListAssociation::NodeAt(int Index) const
{
    return Index >= 0 && Index < Count() ? FNodes[static_cast<size_t>(Index)] : nullptr;
}

// Makes a value that this list can own next to the source's own. The type is asked of the source,
// because the word means something only there.
void* TListAssociation::CopyValue(TListAssociation* Source, void* Value)
{
    if (!Value)
        return nullptr;
    const TTypeInfo* t = Source->ValueTypeOf(Value);
    switch (t ? t->Kind : tkUnknown) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkWChar:
    case tkSet:
    case tkFloat:
    case tkMethod:
    case tkString:
    case tkInt64:
        return Value; // the word is the value (or owns nothing)
    case tkLString:
    case tkWString:
        return new std::wstring(*static_cast<const std::wstring*>(Value));
    case tkInterface:
        // The same pointer is shared, so the new holder takes its own reference, to match the
        // Release in FreeValue.
        static_cast<IUnknown*>(Value)->AddRef();
        return Value;
    case tkVariant: {
        auto v = std::make_unique<VARIANT>();
        VariantInit(v.get());
        if (FAILED(VariantCopy(v.get(), static_cast<VARIANT*>(Value))))
            throw EContainer(L"Unable to copy a variant value");
        return v.release();
    }
    default:
        // Objects and memory blocks have one owner; a shared copy would be freed twice.
        throw EContainer(Format(L"Cannot copy a value of type %s from a %s",
                                {t && t->Name ? t->Name : L"<untyped>", Source->ClassName()}));
    }
}

// Replaces the contents with copies in the same order. Another class of source goes to the
// inherited method, and assigning a list to itself returns early, since Clear would destroy the
// very nodes to be copied.
void TListAssociation::Assign(TObject* Source)
{
    // Only an association of the same class frees its keys and values the same
    // way, so only its contents can be copied without sharing an owner.
    auto* src = Source && Source->ClassType() == ClassType() ? dynamic_cast<TListAssociation*>(Source) : nullptr;
    if (!src) {
        TAssociation::Assign(Source);
        return;
    }
    if (src == this)
        return;
    // Copy first, so that a value that cannot be copied leaves this one as it was.
    std::vector<std::pair<void*, void*>> copies;
    try {
        for (TAssocNode* node : src->FNodes)
            copies.emplace_back(node->Key, CopyValue(src, node->Value));
    } catch (...) {
        // The values copied so far are in no list yet, so they must be freed here before the error
        // goes on.
        for (auto& kv : copies)
            if (kv.second)
                DisposeValue(kv.second);
        throw;
    }
    Clear();
    size_t k = 0;
    try {
        for (; k < copies.size(); ++k) {
            // The key still belongs to the source node. Add stores it through SetNodeKey, which is
            // where a descendant with owned keys makes its own copy.
            TAssocNode* node = Add(copies[k].first);
            SetNodeValue(node, copies[k].second);
        }
    } catch (...) {
        // k still points at the pair whose Add failed. Pairs before it already belong to the list;
        // this one and those after it do not, and are freed here.
        for (; k < copies.size(); ++k)
            if (copies[k].second)
                DisposeValue(copies[k].second);
        throw;
    }
}

// ---- TCustomKeyAssociation ---------------------------------------------------------------

TCustomKeyAssociation::~TCustomKeyAssociation()
{
    // The nodes must go while this class's FreeNode is still in effect; the inherited destructor
    // would delete the nodes but leak their key strings.
    try {
        Clear();
    } catch (...) {
        SQALogException(this);
    }
}

void TCustomKeyAssociation::FreeNode(TAssocNode* Node)
{
    // The key is this node's own array from SetNodeKey, hence delete[]. It goes first, because the
    // inherited method deletes the node that points to it.
    if (Node)
        delete[] static_cast<wchar_t*>(Node->Key);
    TListAssociation::FreeNode(Node);
}

// Stores a private copy of the text, so the caller may reuse or free its buffer afterwards. The
// key must be a NUL-terminated wide string or null.
void TCustomKeyAssociation::SetNodeKey(TAssocNode* Node, void* Key)
{
    if (!Node)
        return;
    wchar_t* copy = nullptr;
    if (Key) {
        const auto* s = static_cast<const wchar_t*>(Key);
        size_t n = std::wcslen(s);
        copy = new wchar_t[n + 1];
        std::wmemcpy(copy, s, n + 1);
    }
    // The old key goes only after the copy exists, so a failed allocation changes nothing and a
    // key may even be set from itself.
    delete[] static_cast<wchar_t*>(Node->Key);
    Node->Key = copy;
}

TAssocNode* TCustomKeyAssociation::FindNode(void* Key)
{
    if (!Key)
        return FNilNode;
    return TListAssociation::FindNode(Key);
}

bool TCustomKeyAssociation::KeysEqual(void* A, void* B)
{
    // wcscmp must not be given null, so null equals only null.
    if (!A || !B)
        return A == B;
    // The comparison is exact: "Name" and "name" are two keys.
    return std::wcscmp(static_cast<const wchar_t*>(A), static_cast<const wchar_t*>(B)) == 0;
}

// ---- TCustomArray ----------------------------------------------------------------------

void TCustomArray::Create()
{
    TListAssociation::Create();
    // Replaces the null key set by the inherited method, so in an integer-keyed array -1 is the
    // key that a lookup treats as absent.
    FNilKey = IntKey(-1);
    FSorted = true;
}

// Sorting is put off until an access needs the order, so a series of additions costs one sort
// instead of one each.
void TCustomArray::EnsureSorted()
{
    if (!FSorted) {
        Sort();
        FSorted = true;
    }
}

void* TCustomArray::Get(TVCursor Cursor)
{
    // A cursor is a position, so the order must be settled before the position is looked up.
    // Adding an item while walking can therefore shift what a cursor refers to.
    EnsureSorted();
    return TListAssociation::Get(Cursor);
}

void TCustomArray::Put(TVCursor Cursor, void* Value)
{
    EnsureSorted();
    TListAssociation::Put(Cursor, Value);
}

// The type at a cursor is that of the node Get answers for it.
const TTypeInfo* TCustomArray::ItemType(TVCursor Cursor)
{
    EnsureSorted();
    return TListAssociation::ItemType(Cursor);
}

TAssocNode* TCustomArray::FindNode(void* Key)
{
    if (Key == FNilKey)
        return FNilNode;
    return TListAssociation::FindNode(Key);
}

TAssocNode* TCustomArray::Add(void* Key)
{
    TAssocNode* node = TListAssociation::Add(Key);
    // The new node stands at the end whatever its key, so the order is open again.
    FSorted = false;
    return node;
}

void TCustomArray::Sort()
{
    // A stable sort keeps nodes with equal keys in the order they were added, so FindNode returns
    // the same one before and after. Keys added as 5, 2, 5 become 2, then the first 5, then the
    // second. Only pointers move, so node pointers held elsewhere stay valid.
    std::stable_sort(FNodes.begin(), FNodes.end(),
                     [](const TAssocNode* A, const TAssocNode* B) { return KeyInt(A->Key) < KeyInt(B->Key); });
}

// V becomes the array's only when this returns. If Add raises, the value was never stored and the
// caller must still free it, as NewItem does.
TAssocNode* TCustomArray::AddItem(int K, void* V)
{
    TAssocNode* node = Add(IntKey(K));
    SetNodeValue(node, V);
    FSorted = false;
    return node;
}

// ---- TIntegerArray ---------------------------------------------------------------------

TIntegerArray::~TIntegerArray()
{
    // Has to run in this class, where ValueTypeOf still answers an integer type. In the inherited
    // destructor the values would have no type, and the number 5 would be passed to std::free as
    // if it were an address.
    try {
        Clear(); // integers: nothing to free
    } catch (...) {
        SQALogException(this);
    }
}

const TTypeInfo* TIntegerArray::ValueType(TAssocNode*) { return &TypeInfoInteger; }

const TTypeInfo* TIntegerArray::ValueTypeOf(void*) { return &TypeInfoInteger; }

void TIntegerArray::GetTypedValue(void* Value, const TTypeInfo*& TypeInfo, VARIANT& Data)
{
    TypeInfo = &TypeInfoInteger;
    SetIntVariant(Data, static_cast<int32_t>(reinterpret_cast<intptr_t>(Value)));
}

// Updates only the caller's word, not the node, which the caller must write back with SetNodeValue
// when the result matters. An equal number leaves the word alone and answers false.
bool TIntegerArray::StoreTypedValue(void*& Value, const TTypeInfo* TypeInfo, const void* Data)
{
    if (!TypeInfo || !Data || !IsOrdinalKind(TypeInfo->Kind))
        throw EContainerValue(ImproperAccess);
    auto n = static_cast<int32_t>(ReadOrdData(TypeInfo, Data));
    if (static_cast<int32_t>(reinterpret_cast<intptr_t>(Value)) == n)
        return false;
    // Goes through intptr_t so that the sign is kept when the pointer is wider: -1 fills the whole
    // word, and the cast back to 32 bits gives -1 again.
    Value = reinterpret_cast<void*>(static_cast<intptr_t>(n));
    return true;
}

int TIntegerArray::GetInteger(int K)
{
    // A missing key raises instead of answering 0, since 0 is a proper value.
    TAssocNode* node = FindItem(K);
    if (!node)
        throw EContainerValue(ImproperAccess);
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(node->Value));
}

// ---- TPreferenceItem -------------------------------------------------------------------

TPreferenceItem::TPreferenceItem() { VariantInit(&Fitem); }

// Frees a string held by the variant. An object held as an address is left alone.
TPreferenceItem::~TPreferenceItem() { VariantClear(&Fitem); }

void TPreferenceItem::GetDebugInfo(std::wstring& Text)
{
    // The heading already shows the value; the indented lines then list the fields, so that the
    // type and the variant can be compared when they disagree.
    Text = Format(L"%s(%d) = %s\r\n", {FKeyName, FKey, SQAVariantText(Fitem)});
    SQAIndent();
    try {
        Text += SQAIndentLine(Format(L"Fitem = %s", {SQAVariantText(Fitem)}));
        Text += SQAIndentLine(SQAPropertyText(L"FItemType", &TypeInfoTPreferenceType, &FItemType));
        Text += SQAIndentLine(Format(L"FKeyName = %s", {FKeyName}));
        Text += SQAIndentLine(Format(L"FKey = %d", {FKey}));
        Text += SQAIndentLine(SQAPropertyText(L"FOnChange", &TypeInfoTPrefEvent, &FOnChange));
        Text += SQAIndentLine(SQAPropertyText(L"FModified", &TypeInfoBoolean, &FModified));
    } catch (...) {
        SQAOutdent();
        throw;
    }
    SQAOutdent();
}

// ---- TPreferences ----------------------------------------------------------------------

TPreferences::~TPreferences()
{
    // Must happen in this class, whose DisposeValue knows that the values are setting items and
    // releases them as objects.
    try {
        Clear();
    } catch (...) {
        SQALogException(this);
    }
}

void TPreferences::SetProductInfo(const std::wstring& Company, const std::wstring& Product,
                                  const std::wstring& Version)
{
    // Only remembers the parts of the registry path. Nothing is checked until a key is built, so
    // this has to come before Load or Save.
    FCompanyName = Company;
    FProductName = Product;
    FVersion = Version;
}

std::wstring TPreferences::GetCompanyKey()
{
    if (FCompanyName.empty())
        throw EPreference(L"No Company Name assigned");
    // Rooted with a backslash in the store's own notation; RelativeKey strips it before the
    // registry is called.
    return L"\\Software\\" + FCompanyName;
}

std::wstring TPreferences::GetProductKey()
{
    // The company is checked first, so with both names missing the error names the company.
    // Company "A" and product "B" give "\Software\A\B".
    std::wstring company = GetCompanyKey();
    if (FProductName.empty())
        throw EPreference(L"No Product Name assigned");
    return company + L"\\" + FProductName;
}

// Creates the item and hands it to the array, which releases it later. The returned pointer is
// borrowed, for the caller to fill in type and default.
TPreferenceItem* TPreferences::NewItem(const std::wstring& Name, int Key)
{
    auto* item = VNew<TPreferenceItem>();
    item->FKeyName = Name;
    item->FKey = Key;
    try {
        AddItem(Key, item);
    } catch (...) {
        // The array did not take the item over, so it is released here.
        item->Release();
        throw;
    }
    return item;
}

void TPreferences::RegisterString(const std::wstring& Name, int Key, const std::wstring& Default)
{
    TPreferenceItem* item = NewItem(Name, Key);
    item->FItemType = ptString;
    // The default goes straight into the variant, past StoreTypedValue, so registering neither
    // calls a handler nor marks the item for Save.
    SetStringVariant(item->Fitem, Default);
}

void TPreferences::RegisterInteger(const std::wstring& Name, int Key, int Default)
{
    TPreferenceItem* item = NewItem(Name, Key);
    item->FItemType = ptInteger;
    SetIntVariant(item->Fitem, Default);
}

void TPreferences::RegisterBoolean(const std::wstring& Name, int Key, bool Default)
{
    TPreferenceItem* item = NewItem(Name, Key);
    item->FItemType = ptBoolean;
    SetBoolVariant(item->Fitem, Default);
}

// The common lookup for reading and changing a setting: an unregistered key raises instead of
// creating an item. The pointer stays owned by the array.
TPreferenceItem* TPreferences::Item(int Key)
{
    TAssocNode* node = FindItem(Key);
    if (!node || !node->Value)
        throw EPreference(Format(L"No setting is registered under key %d", {Key}));
    return static_cast<TPreferenceItem*>(node->Value);
}

std::wstring TPreferences::GetString(int Key)
{
    TPreferenceItem* item = Item(Key);
    // The getters do not convert: asking for a setting under another type than it has now raises.
    if (item->FItemType != ptString)
        throw EContainerValue(ImproperAccess);
    return StringOfVariant(item->Fitem);
}

int TPreferences::GetInteger(int Key)
{
    TPreferenceItem* item = Item(Key);
    // The variant's own tag is checked too, because lVal means something only for VT_I4.
    if (item->FItemType != ptInteger || item->Fitem.vt != VT_I4)
        throw EContainerValue(ImproperAccess);
    return item->Fitem.lVal;
}

bool TPreferences::GetBoolean(int Key)
{
    TPreferenceItem* item = Item(Key);
    if (item->FItemType != ptBoolean || item->Fitem.vt != VT_BOOL)
        throw EContainerValue(ImproperAccess);
    return item->Fitem.boolVal != VARIANT_FALSE;
}

void TPreferences::SetString(int Key, const std::wstring& Value)
{
    // StoreTypedValue takes the word by reference, but for settings it changes the item behind the
    // pointer, so nothing needs writing back to the node. It also sets the item's type: storing
    // text in an integer setting turns it into a string setting.
    void* v = Item(Key);
    StoreTypedValue(v, &TypeInfoString, &Value);
}

void TPreferences::SetInteger(int Key, int Value)
{
    void* v = Item(Key);
    int32_t n = Value;
    StoreTypedValue(v, &TypeInfoInteger, &n);
}

// Replaces the earlier handler, as there is one per setting; an empty one switches notification
// off.
void TPreferences::SetOnChange(int Key, TPrefEvent Handler) { Item(Key)->FOnChange = std::move(Handler); }

std::wstring TPreferences::GetUserName() { return GetWindowsUserName(); }

const TTypeInfo* TPreferences::ValueType(TAssocNode* Node)
{
    // Enumeration and dumps: an item without a valid type has no type.
    auto* item = static_cast<TPreferenceItem*>(NodeValue(Node));
    // Returns null where ValueTypeOf would raise, so one invalid item does not break off a whole
    // enumeration or dump.
    if (!item || item->FItemType == ptInvalid)
        return nullptr;
    return ValueTypeOf(item);
}

const TTypeInfo* TPreferences::ValueTypeOf(void* Value)
{
    auto* item = static_cast<TPreferenceItem*>(Value);
    // A null value is treated like an invalid item, and both raise. Callers may therefore read the
    // item once this has returned.
    switch (item ? item->FItemType : ptInvalid) {
    case ptInteger: return &TypeInfoInteger;
    case ptBoolean: return &TypeInfoBoolean;
    case ptString: return &TypeInfoString;
    case ptObject: return &TypeInfoTObject;
    default: throw EContainerValue(ImproperAccess);
    }
}

void TPreferences::GetTypedValue(void* Value, const TTypeInfo*& TypeInfo, VARIANT& Data)
{
    // Also serves as the check for null and invalid items, before the item is read below.
    TypeInfo = ValueTypeOf(Value);
    auto* item = static_cast<TPreferenceItem*>(Value);
    // Data must be an initialised variant, since its old content is freed here.
    VariantClear(&Data);
    switch (item->FItemType) {
    case ptInteger:
    case ptBoolean:
    case ptString:
        if (FAILED(VariantCopy(&Data, &item->Fitem)))
            throw EContainerValue(ImproperAccess);
        break;
    default: // ptObject: the object as an integer
        SetObjectVariant(Data, ObjectOfVariant(item->Fitem));
        break;
    }
}

// Writes into the item and may change its type to fit the data. The result is true only for a
// change of value, and only then are the modified flag set and the handler called. Data points at
// the datum: the number, the string, or the variable that holds the object pointer.
bool TPreferences::StoreTypedValue(void*& Value, const TTypeInfo* TypeInfo, const void* Data)
{
    auto* item = static_cast<TPreferenceItem*>(Value);
    if (!item || !TypeInfo)
        throw EContainerValue(ImproperAccess);
    bool changed = false;
    switch (TypeInfo->Kind) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkWChar: {
        if (!Data)
            throw EContainerValue(ImproperAccess);
        bool boolean = IsBooleanType(TypeInfo);
        auto n = static_cast<int32_t>(ReadOrdData(TypeInfo, Data));
        // Any nonzero boolean counts as 1, so a stored byte of 255 equals an existing True.
        if (boolean)
            n = n != 0 ? 1 : 0;
        // Integers and booleans are both numbers: a change of type alone
        // (True to 1) is no change of value.
        bool numeric = item->FItemType == ptInteger || item->FItemType == ptBoolean;
        // True is -1 inside a VT_BOOL variant, so it is brought to 1 before the comparison.
        // Otherwise storing True over True would compare -1 with 1 and count as a change.
        int32_t old = item->Fitem.vt == VT_BOOL ? (item->Fitem.boolVal != VARIANT_FALSE ? 1 : 0)
                      : item->Fitem.vt == VT_I4 ? item->Fitem.lVal
                                                : 0;
        changed = !numeric || old != n;
        item->FItemType = boolean ? ptBoolean : ptInteger;
        if (boolean)
            SetBoolVariant(item->Fitem, n != 0);
        else
            SetIntVariant(item->Fitem, n);
        break;
    }
    case tkClass: {
        if (!Data)
            throw EContainerValue(ImproperAccess);
        const TObject* obj = *static_cast<const TObject* const*>(Data);
        // Compares addresses, not contents: a change inside the same object goes unnoticed.
        changed = item->FItemType != ptObject || ObjectOfVariant(item->Fitem) != obj;
        item->FItemType = ptObject;
        SetObjectVariant(item->Fitem, obj);
        break;
    }
    case tkLString:
    case tkWString: {
        if (!Data)
            throw EContainerValue(ImproperAccess);
        const auto& s = *static_cast<const std::wstring*>(Data);
        changed = item->FItemType != ptString || StringOfVariant(item->Fitem) != s;
        // Done before the type is set, so a failed allocation leaves both the old text and the old
        // type.
        if (changed)
            SetStringVariant(item->Fitem, s);
        item->FItemType = ptString;
        break;
    }
    case tkString:
        return false; // short strings are not stored
    default:
        // Kinds that a setting cannot hold, such as sets and floats, empty the item. It then has
        // no type in enumerations, and Save raises on it while it is marked modified.
        item->FItemType = ptInvalid;
        VariantClear(&item->Fitem);
        changed = true;
        break;
    }
    // The handler runs last, so when it reads the setting it gets the new value, and an exception
    // from it does not undo the store.
    if (changed) {
        item->FModified = true;
        if (item->FOnChange)
            item->FOnChange(item->FKey);
    }
    return changed;
}

void TPreferences::FreeValue(void* Value, const TTypeInfo*)
{
    // The value is always the item object itself, whatever kind of setting it holds, so the type
    // passed in is ignored. Freeing by the setting's type would treat the item as a string or a
    // number.
    if (Value)
        TContainer::FreeValue(Value, &TypeInfoTObject);
}

// Avoids ValueTypeOf, which raises for null and for invalid items; with it, Clear could not get
// past such an item.
void TPreferences::DisposeValue(void* Value) { FreeValue(Value, nullptr); }

// Each store owns its items, so the copy is a new item rather than a shared one. The handler and
// the modified flag go along: both stores call the same handler, and the copy saves the same
// items.
void* TPreferences::CopyValue(TListAssociation*, void* Value)
{
    if (!Value)
        return nullptr;
    const auto* src = static_cast<const TPreferenceItem*>(Value);
    // Raises on a dangling item before any of its fields is read.
    SQACheckObject(src);
    auto* item = VNew<TPreferenceItem>();
    item->FKeyName = src->FKeyName;
    item->FItemType = src->FItemType;
    item->FModified = src->FModified;
    item->FOnChange = src->FOnChange;
    item->FKey = src->FKey;
    if (FAILED(VariantCopy(&item->Fitem, const_cast<VARIANT*>(&src->Fitem)))) {
        item->Release();
        throw EContainer(L"Unable to copy a setting's value");
    }
    return item;
}

// The inherited method would take the item's address for the value itself. Here the datum is first
// moved from the variant into a local of the size its type expects, and that local's address is
// passed on.
std::wstring TPreferences::ChildText(const std::wstring& Name, void* Value, const TTypeInfo* TypeInfo)
{
    auto* item = static_cast<TPreferenceItem*>(Value);
    if (!item || !TypeInfo)
        return UntypedText(Name);
    switch (item->FItemType) {
    case ptInteger: {
        int32_t n = item->Fitem.vt == VT_I4 ? item->Fitem.lVal : 0;
        return SQAPropertyText(Name, TypeInfo, &n);
    }
    case ptBoolean: {
        uint8_t b = item->Fitem.vt == VT_BOOL && item->Fitem.boolVal != VARIANT_FALSE ? 1 : 0;
        return SQAPropertyText(Name, TypeInfo, &b);
    }
    case ptString: {
        std::wstring s = StringOfVariant(item->Fitem);
        return SQAPropertyText(Name, TypeInfo, &s);
    }
    default: {
        const void* obj = ObjectOfVariant(item->Fitem);
        return SQAPropertyText(Name, TypeInfo, &obj);
    }
    }
}

// Gives Load and Save a fixed order by key. The pointers are borrowed and hold only while the
// items stay in the store.
std::vector<TPreferenceItem*> TPreferences::ItemsByKey()
{
    EnsureSorted();
    std::vector<TPreferenceItem*> items;
    for (TAssocNode* node : FNodes)
        if (node->Value)
            items.push_back(static_cast<TPreferenceItem*>(node->Value));
    return items;
}

void TPreferences::CheckKeyName(TPreferenceItem* Item)
{
    // An empty name would address the registry key's default value, so it is refused.
    if (Item->FKeyName.empty())
        throw EPreference(Format(L"Invalid KeyName in object %p =", {static_cast<const void*>(Item)}) + L"\r\n" +
                          Item->Dump(L""));
}

// One item from the revision key. A value that is missing leaves the item as it
// is; one of the wrong registry type, or that cannot be read, is logged and
// leaves the item as it is too, so that one bad value cannot stop every start.
bool TPreferences::ReadItem(HKEY Key, TPreferenceItem* Item, bool OlderRevision)
{
    const std::wstring& name = Item->FKeyName;
    DWORD type = 0;
    std::vector<BYTE> data;
    // Asks only whether the value exists, so that an absent one passes quietly and is not logged
    // as unreadable.
    LONG r = RegQueryValueExW(Key, name.c_str(), nullptr, &type, nullptr, nullptr);
    if (r == ERROR_FILE_NOT_FOUND)
        return false;
    // Reached only when the registry has a value of this name; an invalid item without one has
    // already returned.
    if (Item->FItemType == ptInvalid)
        throw EPreference(Format(L"Tried to create key \"%s\" with invalid value", {name}));
    bool ok = r == ERROR_SUCCESS && QueryValue(Key, name, type, data);
    switch (Item->FItemType) {
    case ptInteger:
    case ptBoolean:
        // The size is checked as well as the type, so that the copy below fills exactly one DWORD.
        ok = ok && type == REG_DWORD && data.size() == sizeof(DWORD);
        if (ok) {
            DWORD n = 0;
            std::memcpy(&n, data.data(), sizeof n);
            // The bits are taken over as signed, the reverse of Save: 0xFFFFFFFF reads as -1.
            if (Item->FItemType == ptInteger)
                SetIntVariant(Item->Fitem, static_cast<int32_t>(n));
            else
                SetBoolVariant(Item->Fitem, n != 0);
        }
        break;
    case ptString:
        // An expandable string is taken as it stands, without replacing environment variables, and
        // Save writes it back as plain REG_SZ.
        ok = ok && (type == REG_SZ || type == REG_EXPAND_SZ);
        if (ok) {
            // The data need not end in a NUL, nor have an even length.
            std::wstring s(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
            // The division above drops an odd last byte, so 7 bytes give 3 characters. Cutting at
            // the first NUL then removes the terminator that is normally stored with the text.
            size_t nul = s.find(L'\0');
            if (nul != std::wstring::npos)
                s.resize(nul);
            SetStringVariant(Item->Fitem, s);
        }
        break;
    default: // ptObject: nothing is read
        break;
    }
    if (!ok) {
        SQALogError(Format(L"Unable to read value \"%s\"", {name}));
        return false;
    }
    // A value taken from another revision's key counts as modified, so the next Save writes it
    // under the current one. A value from the current key needs no writing.
    Item->FModified = OlderRevision;
    return true;
}

void TPreferences::Load()
{
    // Built before the count is looked at, so missing product names raise even for a store without
    // settings.
    std::wstring product = GetProductKey();
    if (Count() == 0)
        return;
    TRegKey settings;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RelativeKey(product + L"\\Settings").c_str(), 0, KEY_READ, &settings.H) !=
        ERROR_SUCCESS) {
        settings.H = nullptr;
        // No settings key is the normal state before the first Save; the registered defaults then
        // stay.
        return;
    }
    TRegKey rev;
    bool older = false;
    // For version "1.2" this opens the subkey "Rev1.2".
    if (RegOpenKeyExW(settings.H, (L"Rev" + FVersion).c_str(), 0, KEY_READ, &rev.H) != ERROR_SUCCESS) {
        rev.H = nullptr;
        std::vector<std::wstring> names = SubKeyNames(settings.H);
        if (names.empty())
            return;
        // With no key for this version, the last name in sort order is used as the source.
        std::sort(names.begin(), names.end(), LessNoCase);
        const std::wstring& last = names.back();
        if (RegOpenKeyExW(settings.H, last.c_str(), 0, KEY_READ, &rev.H) != ERROR_SUCCESS) {
            // Logged, not raised: the program must still start, with its defaults.
            rev.H = nullptr;
            SQALogError(Format(L"Problem Reading Registry from key \"%s\"", {last}));
            return;
        }
        older = true;
    }
    for (TPreferenceItem* item : ItemsByKey()) {
        // An empty name raises and ends the load; items already read keep their new values.
        CheckKeyName(item);
        // The result is not needed: an item that could not be read keeps its default. Handlers are
        // not called, because the value is set without StoreTypedValue.
        ReadItem(rev.H, item, older);
    }
}

void TPreferences::Save()
{
    std::wstring product = GetProductKey();
    if (Count() == 0)
        return;
    TRegKey rev;
    // Creates the missing keys along the path, or opens the existing one without touching values
    // that are not written below.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, RelativeKey(product + L"\\Settings\\Rev" + FVersion).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &rev.H, nullptr) != ERROR_SUCCESS) {
        rev.H = nullptr;
        throw EPreference(L"Failed to locate or create product key");
    }
    for (TPreferenceItem* item : ItemsByKey()) {
        // Unmodified items are skipped, so a default that was never changed does not reach the
        // registry and may differ in a later version.
        if (!item->FModified)
            continue;
        CheckKeyName(item);
        const std::wstring& name = item->FKeyName;
        LONG r = ERROR_SUCCESS;
        switch (item->FItemType) {
        case ptInteger:
        case ptBoolean: {
            DWORD n = 0;
            if (item->FItemType == ptInteger)
                n = static_cast<DWORD>(item->Fitem.vt == VT_I4 ? item->Fitem.lVal : 0);
            else
                n = item->Fitem.vt == VT_BOOL && item->Fitem.boolVal != VARIANT_FALSE ? 1 : 0;
            r = RegSetValueExW(rev.H, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
            break;
        }
        case ptString: {
            std::wstring s = StringOfVariant(item->Fitem);
            // The size is in bytes and includes the terminating NUL, as REG_SZ expects: "abc"
            // takes (3 + 1) * 2 = 8 bytes.
            r = RegSetValueExW(rev.H, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                               static_cast<DWORD>((s.size() + 1) * sizeof(wchar_t)));
            break;
        }
        case ptObject:
            // An address means nothing in a later run, so nothing is written, yet the item still
            // counts as saved.
            break;
        default:
            throw EPreference(Format(L"Tried to create key \"%s\" with invalid value", {name}));
        }
        if (r != ERROR_SUCCESS)
            throw EPreference(Format(L"Unable to open or create value \"%s\"", {name}));
        // Cleared item by item, so when a later one fails, the next Save carries on with those
        // still marked.
        item->FModified = false;
    }
}

// ---- TConduit ---------------------------------------------------------------------------

void TConduit::Forward()
{
    // Validate reports a problem by raising, so its result is not tested. Items are handled one
    // after another, and an error leaves the earlier ones copied.
    Validate();
    for (int k = 0; k < Count(); ++k)
        ForwardItem(k);
}

void TConduit::Back()
{
    Validate();
    for (int k = 0; k < Count(); ++k)
        BackItem(k);
}

// These defaults make a plain conduit do nothing; a descendant supplies the count and the copying
// in both directions.
void TConduit::ForwardItem(int) {}
void TConduit::BackItem(int) {}
int TConduit::Count() { return 0; }
bool TConduit::Validate() { return true; }

// ---- TPropToAssoc -----------------------------------------------------------------------

void TPropToAssoc::Create()
{
    TConduit::Create();
    FMappings.clear();
}

// Records the pair only. The property and the key are looked up on each transfer, so they may be
// set up later, and a wrong name shows up only then.
void TPropToAssoc::Map(const std::wstring& PropertyName, int Key) { FMappings.push_back({PropertyName, Key}); }

int TPropToAssoc::Count() { return static_cast<int>(FMappings.size()); }

bool TPropToAssoc::Validate()
{
    if (!Source)
        throw EContainer(L"TPropToAssoc: Mapping Failure.  Source is Nil");
    if (!Destination)
        throw EContainer(L"TPropToAssoc: Mapping Failure.  Destination is Nil");
    // Resolve depends on this check for its static cast.
    if (!dynamic_cast<TAssociation*>(Destination))
        throw EContainer(L"TPropToAssoc: Mapping Failure.  Destination is not TAssociation");
    return true;
}

// Looks up everything a transfer needs, or raises with the reason. Checking again here also covers
// a single item being transferred without Forward or Back.
void TPropToAssoc::Resolve(int Index, TAssociation*& Assoc, TAssocNode*& Node, const TPropInfo*& Prop)
{
    if (Index < 0 || Index >= Count())
        throw EContainer(Format(L"TPropToAssoc: Mapping Failure.  No mapping %d", {Index}));
    Validate();
    const TMapping& m = FMappings[static_cast<size_t>(Index)];
    Assoc = static_cast<TAssociation*>(Destination);
    // The key is passed as an integer key, so the destination must be an association with integer
    // keys.
    Node = Assoc->FindNode(TCustomArray::IntKey(m.Key));
    if (!Node)
        throw EContainer(Format(L"TPropToAssoc: Mapping Failure.  No item for key %d (property %s)", {m.Key, m.PropertyName}));
    // Looked up by name on the present source, so the source may be exchanged between transfers.
    Prop = GetPropInfo(Source, m.PropertyName);
    if (!Prop || !Prop->PropType)
        throw EContainer(Format(L"TPropToAssoc: Mapping Failure.  %s has no property %s", {Source->ClassName(), m.PropertyName}));
}

// Forward runs from the association to the property: the value is read from Destination and set on
// Source. BackItem goes the other way.
void TPropToAssoc::ForwardItem(int Index)
{
    TAssociation* assoc = nullptr;
    TAssocNode* node = nullptr;
    const TPropInfo* prop = nullptr;
    Resolve(Index, assoc, node, prop);
    const TTypeInfo* type = nullptr;
    VARIANT value;
    // Needed before anything can raise, since the handler below clears the variant in any case.
    VariantInit(&value);
    try {
        assoc->GetTypedValue(assoc->NodeValue(node), type, value);
        // Only numbers, booleans and strings go to a property; objects stay.
        bool settable = type && (type->Kind == tkInteger || type->Kind == tkWString || type->Kind == tkLString ||
                                 IsBooleanType(type));
        // An enumeration passes only when it is boolean; a value that does not qualify leaves the
        // property as it was, without an error.
        if (settable) {
            switch (prop->PropType->Kind) {
            case tkInteger:
            case tkChar:
            case tkEnumeration:
            case tkWChar:
            case tkSet:
            case tkFloat:
            case tkLString:
            case tkWString:
            case tkVariant:
                SetPropValue(Source, prop, value);
                break;
            default:
                // Methods and interfaces cannot take a number or a text; other
                // kinds are left alone.
                break;
            }
        }
    } catch (...) {
        VariantClear(&value);
        throw;
    }
    VariantClear(&value);
}

void TPropToAssoc::BackItem(int Index)
{
    TAssociation* assoc = nullptr;
    TAssocNode* node = nullptr;
    const TPropInfo* prop = nullptr;
    Resolve(Index, assoc, node, prop);
    const TTypeInfo* type = prop->PropType;
    // Reading needs a getter, which a write-only property lacks.
    if (!prop->Get)
        throw EPropertyError(Format(L"Property %s is write-only", {prop->Name}));
    // A working copy of the node's word. StoreTypedValue may replace it, and only the last line
    // puts it back into the node.
    void* value = assoc->NodeValue(node);
    switch (type->Kind) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkWChar:
    case tkSet:
    case tkFloat: {
        // Eight aligned bytes hold a 64-bit integer or a double. They start as zero, so a getter
        // that writes a smaller type leaves no undefined bytes behind it.
        alignas(8) unsigned char buf[8] = {};
        prop->Get(Source, buf);
        assoc->StoreTypedValue(value, type, buf);
        break;
    }
    case tkLString:
    case tkWString: {
        std::wstring s;
        prop->Get(Source, &s);
        assoc->StoreTypedValue(value, type, &s);
        break;
    }
    case tkVariant: {
        VARIANT v;
        VariantInit(&v);
        try {
            prop->Get(Source, &v);
            assoc->StoreTypedValue(value, type, &v);
        } catch (...) {
            VariantClear(&v);
            throw;
        }
        // The getter filled a variant of our own, so it is cleared on both ways out.
        VariantClear(&v);
        break;
    }
    case tkInterface: {
        IUnknown* intf = nullptr;
        prop->Get(Source, &intf);
        assoc->StoreTypedValue(value, type, &intf);
        break;
    }
    case tkMethod:
        // An event holder's type is the property's own; the store takes only
        // the kind of such a value, not its data.
        assoc->StoreTypedValue(value, type, nullptr);
        break;
    default:
        return; // short strings, objects, arrays, records and others are skipped
    }
    // An array of integers keeps the number in the word itself, so the change is lost without
    // this. For settings the word is the same item pointer as before.
    assoc->SetNodeValue(node, value);
}
