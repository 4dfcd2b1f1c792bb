/*
 * Keeps the process-wide store of published properties and reads or writes them through
 * type-erased accessors. Lookups take one mutex, walk the class chain and hand out plain pointers,
 * which callers then use without the lock. Each typed getter or setter first checks the accessor
 * and the type's kind, then passes the value through a buffer or variable laid out for that type.
 * SetPropValue sits on top: it converts a variant to suit the kind and passes it to the matching
 * typed setter.
 */
#include "classlib/PropInfo.h"

#include "classlib/SysUtils.h"

#include <map>
#include <memory>
#include <mutex>

V_CLASS_IMPL(EPropertyError, Exception)
V_CLASS_IMPL(EPropertyConvertError, Exception)

namespace {

// The tables by class. Entries are never removed, so the addresses handed out
// stay valid for the whole run.
struct TPropTables {
    std::mutex Lock;
    // Each entry is held by unique_ptr because a growing vector moves its elements: only the
    // owning pointers move, not the TPropInfo that callers point to.
    std::map<TClass, std::vector<std::unique_ptr<TPropInfo>>> ByClass;
};

// A function-local static is built on first use, so registrations that run during static
// initialisation of other units find the tables ready whatever order the units start in.
TPropTables& Tables()
{
    static TPropTables t;
    return t;
}

// Searches one class level only, in registration order. The caller must hold T.Lock.
const TPropInfo* FindOwn(TPropTables& T, TClass C, const std::wstring& Name)
{
    auto it = T.ByClass.find(C);
    if (it == T.ByClass.end())
        return nullptr;
    for (const auto& p : it->second)
        if (SameText(p->Name, Name))
            return p.get();
    return nullptr;
}

// Accepts a null property, type or type name, so that the error paths can build their message from
// incomplete entries.
const wchar_t* KindName(const TPropInfo* Prop)
{
    return Prop && Prop->PropType && Prop->PropType->Name ? Prop->PropType->Name : L"?";
}

[[noreturn]] void KindError(const TPropInfo* Prop)
{
    throw EPropertyError(Format(L"Invalid property type: %s (%s)", {Prop ? Prop->Name : L"nil", KindName(Prop)}));
}

// Must run before anything reads Prop->PropType->Kind. A null Prop, as a failed GetPropInfo
// returns, ends here as "Invalid property type: nil (?)".
void CheckGet(const TPropInfo* Prop)
{
    if (!Prop || !Prop->PropType)
        KindError(Prop);
    if (!Prop->Get)
        throw EPropertyError(Format(L"Property %s is write-only", {Prop->Name}));
}

void CheckSet(const TPropInfo* Prop)
{
    if (!Prop || !Prop->PropType)
        KindError(Prop);
    if (!Prop->Set)
        throw EPropertyError(Format(L"Property %s is read-only", {Prop->Name}));
}

// The kinds whose value travels as an integer through ReadOrdData and WriteOrdData; sets and
// tkInt64 are added here because IsOrdinalKind leaves them out.
bool IsOrdLike(TTypeKind K) { return IsOrdinalKind(K) || K == tkSet || K == tkInt64; }
bool IsStringKind(TTypeKind K) { return K == tkString || K == tkLString || K == tkWString; }

// A holder of a variant cleared on every path.
struct TVariantHolder {
    VARIANT V;
    // VariantChangeTypeEx and VariantClear both need an initialised variant, so the holder starts
    // as VT_EMPTY.
    TVariantHolder() { VariantInit(&V); }
    ~TVariantHolder() { VariantClear(&V); }
    TVariantHolder(const TVariantHolder&) = delete;
    TVariantHolder& operator=(const TVariantHolder&) = delete;
};

// Dereferences Prop, so it may be called only after CheckSet has passed.
[[noreturn]] void ConvertError(const TPropInfo* Prop)
{
    throw EPropertyConvertError(Format(L"Invalid value for property %s (%s)", {Prop->Name, KindName(Prop)}));
}

// Value converted to vt (booleans as names); raises the conversion error.
void ConvertVariant(const TPropInfo* Prop, const VARIANT& Value, VARTYPE Vt, TVariantHolder& Out)
{
    // The user's locale decides how text is read, so the decimal separator in a string meant for a
    // float follows the user's settings. The const_cast only fits the API's signature; source and
    // destination are separate variants, so Value keeps its content.
    if (FAILED(VariantChangeTypeEx(&Out.V, const_cast<VARIANT*>(&Value), LOCALE_USER_DEFAULT,
                                   VARIANT_ALPHABOOL, Vt)))
        ConvertError(Prop);
}

} // namespace

void RegisterPublishedProperties(TClass C, std::vector<TPropInfo> Props)
{
    TPropTables& t = Tables();
    std::lock_guard<std::mutex> hold(t.Lock);
    // operator[] creates the class's list on its first registration; later calls for the same
    // class append to it.
    auto& own = t.ByClass[C];
    for (auto& p : Props)
        own.push_back(std::make_unique<TPropInfo>(std::move(p)));
}

const TPropInfo* GetPropInfo(TClass C, const std::wstring& Name)
{
    TPropTables& t = Tables();
    std::lock_guard<std::mutex> hold(t.Lock);
    // Starts at the class itself and moves towards the root, so the first match is the most
    // derived one.
    for (TClass c = C; c; c = c->Parent)
        if (const TPropInfo* p = FindOwn(t, c, Name))
            return p;
    return nullptr;
}

const TPropInfo* GetPropInfo(const TObject* Instance, const std::wstring& Name)
{
    return Instance ? GetPropInfo(Instance->ClassType(), Name) : nullptr;
}

std::vector<const TPropInfo*> GetPropList(TClass C)
{
    // Inserting at the front turns the child-to-root walk into root-first order. The lock is not
    // needed yet, since only class links are read.
    std::vector<TClass> chain;
    for (TClass c = C; c; c = c->Parent)
        chain.insert(chain.begin(), c);
    std::vector<const TPropInfo*> list;
    TPropTables& t = Tables();
    std::lock_guard<std::mutex> hold(t.Lock);
    for (TClass c : chain) {
        auto it = t.ByClass.find(c);
        if (it == t.ByClass.end())
            continue;
        for (const auto& p : it->second) {
            // A descendant's property of the same name takes the ancestor's place.
            bool replaced = false;
            // Overwriting in place keeps the ancestor's position. If the parent has Name and Tag
            // and the child Name and Size, the result is the child's Name, the parent's Tag, the
            // child's Size.
            for (auto& q : list)
                if (SameText(q->Name, p->Name)) {
                    q = p.get();
                    replaced = true;
                }
            if (!replaced)
                list.push_back(p.get());
        }
    }
    return list;
}

bool IsBooleanType(const TTypeInfo* T) { return T && T->Name && std::wstring(T->Name) == L"Boolean"; }

bool IsOrdinalKind(TTypeKind K)
{
    return K == tkInteger || K == tkChar || K == tkEnumeration || K == tkWChar;
}

// The width and sign come from OrdType: the byte 0xFF reads as -1 for otSByte and 255 for otUByte.
// tkInt64 is settled by kind first, without consulting OrdType.
int64_t ReadOrdData(const TTypeInfo* T, const void* Data)
{
    if (T->Kind == tkInt64)
        return *static_cast<const int64_t*>(Data);
    switch (T->OrdType) {
    case otSByte: return *static_cast<const int8_t*>(Data);
    case otUByte: return *static_cast<const uint8_t*>(Data);
    case otSWord: return *static_cast<const int16_t*>(Data);
    case otUWord: return *static_cast<const uint16_t*>(Data);
    case otULong: return *static_cast<const uint32_t*>(Data);
    default: return *static_cast<const int32_t*>(Data);
    }
}

// Stores without a range check, so a value too wide loses its high bits: 300 written as otUByte
// becomes 44.
void WriteOrdData(const TTypeInfo* T, void* Data, int64_t Value)
{
    if (T->Kind == tkInt64) {
        *static_cast<int64_t*>(Data) = Value;
        return;
    }
    switch (T->OrdType) {
    case otSByte: *static_cast<int8_t*>(Data) = static_cast<int8_t>(Value); break;
    case otUByte: *static_cast<uint8_t*>(Data) = static_cast<uint8_t>(Value); break;
    case otSWord: *static_cast<int16_t*>(Data) = static_cast<int16_t>(Value); break;
    case otUWord: *static_cast<uint16_t*>(Data) = static_cast<uint16_t>(Value); break;
    case otULong: *static_cast<uint32_t*>(Data) = static_cast<uint32_t>(Value); break;
    default: *static_cast<int32_t*>(Data) = static_cast<int32_t>(Value); break;
    }
}

int64_t GetOrdProp(const TObject* Instance, const TPropInfo* Prop)
{
    CheckGet(Prop);
    if (!IsOrdLike(Prop->PropType->Kind))
        KindError(Prop);
    // Eight aligned bytes fit the widest integer, int64_t. A narrower type uses just the leading
    // bytes, and ReadOrdData must read them with the same type that the getter wrote with.
    alignas(8) unsigned char buf[8] = {};
    Prop->Get(Instance, buf);
    return ReadOrdData(Prop->PropType, buf);
}

void SetOrdProp(TObject* Instance, const TPropInfo* Prop, int64_t Value)
{
    CheckSet(Prop);
    if (!IsOrdLike(Prop->PropType->Kind))
        KindError(Prop);
    alignas(8) unsigned char buf[8] = {};
    // Any nonzero value becomes 1 for a boolean before it is narrowed; otherwise 256 would be cut
    // to 0, that is false, in a one-byte type.
    WriteOrdData(Prop->PropType, buf, IsBooleanType(Prop->PropType) ? (Value != 0 ? 1 : 0) : Value);
    Prop->Set(Instance, buf);
}

std::wstring GetStrProp(const TObject* Instance, const TPropInfo* Prop)
{
    CheckGet(Prop);
    if (!IsStringKind(Prop->PropType->Kind))
        KindError(Prop);
    std::wstring s;
    Prop->Get(Instance, &s);
    return s;
}

void SetStrProp(TObject* Instance, const TPropInfo* Prop, const std::wstring& Value)
{
    CheckSet(Prop);
    if (!IsStringKind(Prop->PropType->Kind))
        KindError(Prop);
    Prop->Set(Instance, &Value);
}

double GetFloatProp(const TObject* Instance, const TPropInfo* Prop)
{
    CheckGet(Prop);
    if (Prop->PropType->Kind != tkFloat)
        KindError(Prop);
    alignas(8) unsigned char buf[8] = {};
    Prop->Get(Instance, buf);
    // The buffer holds the type's own float format, not always a double: a currency of 1.5 lies
    // there as the integer 15000 and is divided by 10000 on the way out.
    return PropLoadData<double>(Prop->PropType, buf);
}

void SetFloatProp(TObject* Instance, const TPropInfo* Prop, double Value)
{
    CheckSet(Prop);
    if (Prop->PropType->Kind != tkFloat)
        KindError(Prop);
    alignas(8) unsigned char buf[8] = {};
    PropStoreData<double>(Prop->PropType, buf, Value);
    Prop->Set(Instance, buf);
}

TObject* GetObjectProp(const TObject* Instance, const TPropInfo* Prop)
{
    CheckGet(Prop);
    if (Prop->PropType->Kind != tkClass)
        KindError(Prop);
    TObject* obj = nullptr;
    Prop->Get(Instance, &obj);
    return obj;
}

void SetObjectProp(TObject* Instance, const TPropInfo* Prop, TObject* Value)
{
    CheckSet(Prop);
    if (Prop->PropType->Kind != tkClass)
        KindError(Prop);
    // Data is the address of a variable holding the pointer, not the object's address, hence
    // &Value.
    Prop->Set(Instance, &Value);
}

IUnknown* GetInterfaceProp(const TObject* Instance, const TPropInfo* Prop)
{
    CheckGet(Prop);
    if (Prop->PropType->Kind != tkInterface)
        KindError(Prop);
    // No reference is added here, so a caller that keeps the pointer must call AddRef itself.
    IUnknown* intf = nullptr;
    Prop->Get(Instance, &intf);
    return intf;
}

void SetInterfaceProp(TObject* Instance, const TPropInfo* Prop, IUnknown* Value)
{
    CheckSet(Prop);
    if (Prop->PropType->Kind != tkInterface)
        KindError(Prop);
    Prop->Set(Instance, &Value);
}

void GetVariantProp(const TObject* Instance, const TPropInfo* Prop, VARIANT& Out)
{
    CheckGet(Prop);
    if (Prop->PropType->Kind != tkVariant)
        KindError(Prop);
    // Out must already be an initialised variant, because VariantClear releases whatever its type
    // tag says it holds.
    VariantClear(&Out);
    Prop->Get(Instance, &Out);
}

void SetVariantProp(TObject* Instance, const TPropInfo* Prop, const VARIANT& Value)
{
    CheckSet(Prop);
    if (Prop->PropType->Kind != tkVariant)
        KindError(Prop);
    Prop->Set(Instance, &Value);
}

// Conversion comes before the typed setter is called, so a value that does not convert leaves the
// property as it was.
void SetPropValue(TObject* Instance, const TPropInfo* Prop, const VARIANT& Value)
{
    CheckSet(Prop);
    TTypeKind kind = Prop->PropType->Kind;
    if (IsOrdLike(kind)) {
        // VARIANT_TRUE is -1, and a plain conversion to VT_I8 would keep that; this branch stores
        // 1 instead.
        if (Value.vt == VT_BOOL) {
            SetOrdProp(Instance, Prop, Value.boolVal != VARIANT_FALSE ? 1 : 0);
            return;
        }
        TVariantHolder v;
        ConvertVariant(Prop, Value, VT_I8, v);
        SetOrdProp(Instance, Prop, v.V.llVal);
    } else if (kind == tkFloat) {
        TVariantHolder v;
        ConvertVariant(Prop, Value, VT_R8, v);
        SetFloatProp(Instance, Prop, v.V.dblVal);
    } else if (IsStringKind(kind)) {
        TVariantHolder v;
        ConvertVariant(Prop, Value, VT_BSTR, v);
        // A null BSTR counts as an empty string. Taking the length from SysStringLen keeps
        // characters after an embedded null. The text is copied, as the holder frees the BSTR.
        SetStrProp(Instance, Prop, v.V.bstrVal ? std::wstring(v.V.bstrVal, SysStringLen(v.V.bstrVal)) : std::wstring());
    } else if (kind == tkVariant) {
        SetVariantProp(Instance, Prop, Value);
    } else if (kind == tkInterface) {
        // punkVal serves both types, since IDispatch derives from IUnknown and the two pointers
        // share the variant's union.
        if (Value.vt == VT_EMPTY || Value.vt == VT_NULL)
            SetInterfaceProp(Instance, Prop, nullptr);
        else if (Value.vt == VT_UNKNOWN || Value.vt == VT_DISPATCH)
            SetInterfaceProp(Instance, Prop, Value.punkVal);
        else
            ConvertError(Prop);
    } else if (kind == tkClass) {
        // A variant cannot carry a TObject pointer here: empty and null clear the reference, and
        // anything else is a conversion error.
        if (Value.vt != VT_EMPTY && Value.vt != VT_NULL)
            ConvertError(Prop);
        SetObjectProp(Instance, Prop, nullptr);
    } else {
        KindError(Prop);
    }
}
