/*
 * Defines the shared type records for the basic types and a bounds-checked lookup from an
 * enumeration value to its name.
 */
#include "classlib/TypInfo.h"

static const wchar_t* const BoolNames[] = {L"False", L"True"};

const TTypeInfo TypeInfoInteger{tkInteger, L"Integer", otSLong};
const TTypeInfo TypeInfoBoolean{tkEnumeration, L"Boolean", otUByte, ftDouble, BoolNames, 2};
const TTypeInfo TypeInfoString{tkWString, L"String"};
const TTypeInfo TypeInfoDouble{tkFloat, L"Double", otSLong, ftDouble};
const TTypeInfo TypeInfoWideChar{tkWChar, L"WideChar", otUWord};

// With TypeInfoBoolean, 1 gives "True", while 2 equals EnumCount and gives an empty text; a null
// record or one without names does too.
std::wstring GetEnumName(const TTypeInfo* T, int Value)
{
    if (!T || !T->EnumNames || Value < 0 || Value >= T->EnumCount)
        return {};
    return T->EnumNames[Value];
}
