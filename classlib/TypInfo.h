// Run-time type information of the class library: what dumps (SQAPropertyText)
// and the published-property table need to know about a value's type.
#pragma once

#include <string>

enum TTypeKind {
    tkUnknown, tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet, tkClass, tkMethod,
    tkWChar, tkLString, tkWString, tkVariant, tkArray, tkRecord, tkInterface, tkInt64, tkDynArray
};

// Width and sign of an ordinal value in memory.
enum TOrdType { otSByte, otUByte, otSWord, otUWord, otSLong, otULong };

enum TFloatType { ftSingle, ftDouble, ftExtended, ftComp, ftCurr };

// The type of a value. How Data addresses of each kind are laid out:
// - ordinal kinds: an integer of OrdType's width;
// - tkFloat: float (ftSingle), double (ftDouble, ftExtended), int64_t (ftComp),
//   int64_t scaled by 10000 (ftCurr);
// - tkLString, tkWString: a std::wstring;
// - tkClass: a TObject* (nil allowed);
// - tkInterface: an IUnknown*;
// - tkMethod: an event holder; MethodCode answers its code address or null.
struct TTypeInfo {
    TTypeKind Kind;
    const wchar_t* Name;
    TOrdType OrdType = otSLong;
    TFloatType FloatType = ftDouble;
    const wchar_t* const* EnumNames = nullptr; // tkEnumeration: names by value
    int EnumCount = 0;
    const void* (*MethodCode)(const void* Data) = nullptr; // tkMethod
};

// Type records of the basic types.
extern const TTypeInfo TypeInfoInteger;  // "Integer", 32-bit signed
extern const TTypeInfo TypeInfoBoolean;  // "Boolean", enumeration False/True, one byte
extern const TTypeInfo TypeInfoString;   // "String", std::wstring
extern const TTypeInfo TypeInfoDouble;   // "Double"
extern const TTypeInfo TypeInfoWideChar; // "WideChar"

// The name of an enumeration value; empty when out of range.
std::wstring GetEnumName(const TTypeInfo* T, int Value);
