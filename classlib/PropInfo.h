// The table of published properties: per class, each property's name, type
// (a TTypeInfo, whose kind and name tell how its value is laid out) and the two
// accessors. Form loading and the settings binding find a property by name on
// an object's class chain and read or write it by its kind.
//
// A class publishes its properties once, from its unit's initialisation
// (RegisterPublishedProperties) or by a TPublishedProperties object at file
// scope beside its V_CLASS_IMPL. Names compare without regard to letter case,
// as the form resources name them; a descendant's property hides an
// ancestor's of the same name.
//
// Data addresses are laid out as TypInfo.h says: an integer of the type's
// OrdType width for the ordinal kinds and sets, int64_t for tkInt64, a
// std::wstring for the string kinds (tkString included), TObject* for tkClass,
// an IUnknown* that the address does not count for tkInterface, a VARIANT for
// tkVariant, and for tkMethod the event holder of the property's own type.
// A property whose type is named "Boolean" is a boolean.
#pragma once

#include "classlib/System.h"
#include "classlib/TypInfo.h"

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

struct TPropInfo {
    std::wstring Name;
    const TTypeInfo* PropType = nullptr;
    // Writes the property's value to Data; empty for a write-only property.
    std::function<void(const TObject* Instance, void* Data)> Get;
    // Sets the property from Data; empty for a read-only property.
    std::function<void(TObject* Instance, const void* Data)> Set;
};

// A property that does not exist, has no such accessor, or is of a kind that
// the routine does not handle.
V_EXCEPTION(EPropertyError, Exception)
// A value that cannot be converted to the property's type.
V_EXCEPTION(EPropertyConvertError, Exception)

// Adds properties to the table of class C (its own level).
void RegisterPublishedProperties(TClass C, std::vector<TPropInfo> Props);

// Registers at static initialisation; for a class whose unit is always linked.
struct TPublishedProperties {
    TPublishedProperties(TClass C, std::vector<TPropInfo> Props)
    {
        RegisterPublishedProperties(C, std::move(Props));
    }
};

// The property of that name on C or its ancestors (most derived first); nil when none.
const TPropInfo* GetPropInfo(TClass C, const std::wstring& Name);
const TPropInfo* GetPropInfo(const TObject* Instance, const std::wstring& Name);
// Every published property of C's chain, ancestors' first, each level in
// registration order (hidden ancestors' properties left out).
std::vector<const TPropInfo*> GetPropList(TClass C);

bool IsBooleanType(const TTypeInfo* T); // the type is named "Boolean"
bool IsOrdinalKind(TTypeKind K);        // integer, character, enumeration, wide character

// Reading and writing an integer of the type's width (ordinal kinds, sets, tkInt64).
int64_t ReadOrdData(const TTypeInfo* T, const void* Data);
void WriteOrdData(const TTypeInfo* T, void* Data, int64_t Value);

// Typed access; EPropertyError when the property's kind does not fit or the
// accessor is missing. Ordinal access covers the ordinal kinds, sets and tkInt64.
int64_t GetOrdProp(const TObject* Instance, const TPropInfo* Prop);
void SetOrdProp(TObject* Instance, const TPropInfo* Prop, int64_t Value);
std::wstring GetStrProp(const TObject* Instance, const TPropInfo* Prop);
void SetStrProp(TObject* Instance, const TPropInfo* Prop, const std::wstring& Value);
double GetFloatProp(const TObject* Instance, const TPropInfo* Prop);
void SetFloatProp(TObject* Instance, const TPropInfo* Prop, double Value);
TObject* GetObjectProp(const TObject* Instance, const TPropInfo* Prop);
void SetObjectProp(TObject* Instance, const TPropInfo* Prop, TObject* Value);
IUnknown* GetInterfaceProp(const TObject* Instance, const TPropInfo* Prop); // not counted
void SetInterfaceProp(TObject* Instance, const TPropInfo* Prop, IUnknown* Value);
// Out is cleared first and receives a copy.
void GetVariantProp(const TObject* Instance, const TPropInfo* Prop, VARIANT& Out);
void SetVariantProp(TObject* Instance, const TPropInfo* Prop, const VARIANT& Value);

// Sets a property of any kind but tkMethod from a variant, converted to the
// property's type (a boolean variant gives 1 or 0 to an ordinal, "True" or
// "False" to a string); a value that does not convert raises EPropertyConvertError.
void SetPropValue(TObject* Instance, const TPropInfo* Prop, const VARIANT& Value);

// ---- Building table entries ----------------------------------------------------------

// The conversions between a C++ value and the data layout of a type.
template <class T> void PropStoreData(const TTypeInfo* Type, void* Data, const T& Value)
{
    if constexpr (std::is_same_v<T, std::wstring>) {
        *static_cast<std::wstring*>(Data) = Value;
    } else if constexpr (std::is_same_v<T, VARIANT>) {
        VariantClear(static_cast<VARIANT*>(Data));
        VariantCopy(static_cast<VARIANT*>(Data), const_cast<VARIANT*>(&Value));
    } else if constexpr (std::is_floating_point_v<T>) {
        switch (Type->FloatType) {
        case ftSingle: *static_cast<float*>(Data) = static_cast<float>(Value); break;
        case ftComp: *static_cast<int64_t*>(Data) = static_cast<int64_t>(Value); break;
        case ftCurr: *static_cast<int64_t*>(Data) = static_cast<int64_t>(Value * 10000.0); break;
        default: *static_cast<double*>(Data) = static_cast<double>(Value); break;
        }
    } else if constexpr (std::is_pointer_v<T> && std::is_base_of_v<TObject, std::remove_pointer_t<T>>) {
        *static_cast<TObject**>(Data) = const_cast<std::remove_const_t<std::remove_pointer_t<T>>*>(Value);
    } else if constexpr (std::is_pointer_v<T> && std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>) {
        *static_cast<IUnknown**>(Data) = Value;
    } else if constexpr (std::is_same_v<T, bool>) {
        WriteOrdData(Type, Data, Value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        WriteOrdData(Type, Data, static_cast<int64_t>(Value));
    } else {
        static_assert(std::is_same_v<T, void>, "no published layout for this type");
    }
}

template <class T> T PropLoadData(const TTypeInfo* Type, const void* Data)
{
    if constexpr (std::is_same_v<T, std::wstring>) {
        return *static_cast<const std::wstring*>(Data);
    } else if constexpr (std::is_same_v<T, VARIANT>) {
        VARIANT v;
        VariantInit(&v);
        VariantCopy(&v, const_cast<VARIANT*>(static_cast<const VARIANT*>(Data)));
        return v; // the caller owns the copy
    } else if constexpr (std::is_floating_point_v<T>) {
        switch (Type->FloatType) {
        case ftSingle: return static_cast<T>(*static_cast<const float*>(Data));
        case ftComp: return static_cast<T>(*static_cast<const int64_t*>(Data));
        case ftCurr: return static_cast<T>(*static_cast<const int64_t*>(Data) / 10000.0);
        default: return static_cast<T>(*static_cast<const double*>(Data));
        }
    } else if constexpr (std::is_pointer_v<T> && std::is_base_of_v<TObject, std::remove_pointer_t<T>>) {
        return static_cast<T>(*static_cast<TObject* const*>(Data));
    } else if constexpr (std::is_pointer_v<T> && std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>) {
        return static_cast<T>(*static_cast<IUnknown* const*>(Data));
    } else if constexpr (std::is_same_v<T, bool>) {
        return ReadOrdData(Type, Data) != 0;
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        return static_cast<T>(ReadOrdData(Type, Data));
    } else {
        static_assert(std::is_same_v<T, void>, "no published layout for this type");
    }
}

// A property over a field of class C.
template <class C, class T> TPropInfo PropField(const wchar_t* Name, const TTypeInfo* Type, T C::*Field)
{
    TPropInfo p;
    p.Name = Name;
    p.PropType = Type;
    p.Get = [Type, Field](const TObject* O, void* D) { PropStoreData<T>(Type, D, static_cast<const C*>(O)->*Field); };
    p.Set = [Type, Field](TObject* O, const void* D) {
        if constexpr (std::is_same_v<T, VARIANT>) {
            VARIANT& f = static_cast<C*>(O)->*Field;
            VariantClear(&f);
            VariantCopy(&f, const_cast<VARIANT*>(static_cast<const VARIANT*>(D)));
        } else {
            static_cast<C*>(O)->*Field = PropLoadData<T>(Type, D);
        }
    };
    return p;
}

// An event property (tkMethod) over a field holding the event E: the data is an E.
template <class C, class E> TPropInfo PropEventField(const wchar_t* Name, const TTypeInfo* Type, E C::*Field)
{
    TPropInfo p;
    p.Name = Name;
    p.PropType = Type;
    p.Get = [Field](const TObject* O, void* D) { *static_cast<E*>(D) = static_cast<const C*>(O)->*Field; };
    p.Set = [Field](TObject* O, const void* D) { static_cast<C*>(O)->*Field = *static_cast<const E*>(D); };
    return p;
}

// An event property over a getter and a setter of the event type.
template <class C, class G, class S>
TPropInfo PropEventAccessors(const wchar_t* Name, const TTypeInfo* Type, G (C::*Getter)() const, void (C::*Setter)(S))
{
    using E = std::remove_cvref_t<G>;
    TPropInfo p;
    p.Name = Name;
    p.PropType = Type;
    p.Get = [Getter](const TObject* O, void* D) { *static_cast<E*>(D) = (static_cast<const C*>(O)->*Getter)(); };
    p.Set = [Setter](TObject* O, const void* D) { (static_cast<C*>(O)->*Setter)(*static_cast<const E*>(D)); };
    return p;
}

// A property over a getter (T or const T& (C::*)() const) and a setter
// (void (C::*)(T) or (const T&)); Setter may be nullptr for a read-only property.
template <class C, class G, class S>
TPropInfo PropAccessors(const wchar_t* Name, const TTypeInfo* Type, G (C::*Getter)() const, void (C::*Setter)(S))
{
    using T = std::remove_cvref_t<G>;
    TPropInfo p;
    p.Name = Name;
    p.PropType = Type;
    p.Get = [Type, Getter](const TObject* O, void* D) { PropStoreData<T>(Type, D, (static_cast<const C*>(O)->*Getter)()); };
    if (Setter)
        p.Set = [Type, Setter](TObject* O, const void* D) {
            if constexpr (std::is_same_v<T, VARIANT>) {
                (static_cast<C*>(O)->*Setter)(*static_cast<const VARIANT*>(D));
            } else {
                T v = PropLoadData<T>(Type, D);
                (static_cast<C*>(O)->*Setter)(v);
            }
        };
    return p;
}
