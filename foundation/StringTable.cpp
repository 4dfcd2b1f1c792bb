/*
 * Expands text templates with named field values and converts the template lines to and from their
 * stored stream form. Line and text reads, saving and assignment to a string list all go through
 * one expansion routine, so callers get substituted text while the raw lines stay untouched.
 * Changes to the raw lines are forwarded as the component's own events once Create has run, except
 * while a stream is being read. Reading and writing share one combining routine, and both must
 * handle the key before the lines.
 */
#include "foundation/StringTable.h"

#include "classlib/PropInfo.h"
#include "classlib/SysUtils.h"

V_CLASS_IMPL(TStringTable, TVComponent)

namespace {

const wchar_t* const DuplicatesNames[] = {L"dupIgnore", L"dupAccept", L"dupError"};
const TTypeInfo TypeInfoTDuplicates{tkEnumeration, L"TDuplicates", otUByte, ftDouble, DuplicatesNames, 3};
const TTypeInfo TypeInfoTStrings{tkClass, L"TStrings"};

// These wrappers convert to TObject* before ListProperty's getter stores the pointer through an
// untyped address as a TObject*.
TObject* FieldsOf(const TStringTable* T) { return T->Fields(); }
TObject* RawStringsOf(const TStringTable* T) { return T->RawStrings(); }

TPropInfo ListProperty(const wchar_t* Name, TObject* (*Of)(const TStringTable*),
                       void (TStringTable::*Set)(const TStringList&))
{
    TPropInfo p;
    p.Name = Name;
    p.PropType = &TypeInfoTStrings;
    p.Get = [Of](const TObject* O, void* D) { *static_cast<TObject**>(D) = Of(static_cast<const TStringTable*>(O)); };
    p.Set = [Set](TObject* O, const void* D) {
        // A null or an object of another class fails the cast and leaves the property unchanged. A
        // matching list is copied by the setter, so the caller keeps its own.
        if (auto* l = dynamic_cast<TStringList*>(*static_cast<TObject* const*>(D)))
            (static_cast<TStringTable*>(O)->*Set)(*l);
    };
    return p;
}

} // namespace

// The published properties, in the class's order.
static TPublishedProperties StringTableProps(
    TStringTable::StaticClass(),
    {PropAccessors(L"Duplicates", &TypeInfoTDuplicates, &TStringTable::Duplicates, &TStringTable::SetDuplicates),
     ListProperty(L"Fields", FieldsOf, &TStringTable::SetFields),
     PropAccessors(L"KeyString", &TypeInfoString, &TStringTable::KeyString, &TStringTable::SetKeyString),
     PropAccessors(L"Sorted", &TypeInfoBoolean, &TStringTable::Sorted, &TStringTable::SetSorted),
     ListProperty(L"RawStrings", RawStringsOf, &TStringTable::SetRawStrings)});

TStringTable::TStringTable() : FRawStrings(std::make_unique<TStringList>()), FFields(std::make_unique<TStringList>())
{
    FRawStrings->SetDuplicates(dupIgnore);
}

void TStringTable::Create(TComponent* AOwner)
{
    TVComponent::Create(AOwner);
    // Only the raw lines are hooked up; editing Fields raises neither event.
    FRawStrings->OnChange = [this](TObject*) { Change(); };
    FRawStrings->OnChanging = [this](TObject*) { Changing(); };
}

TStringTable::~TStringTable()
{
    // The list handlers capture this, so they are detached before the members are destroyed.
    OnChange = nullptr;
    OnChanging = nullptr;
    FRawStrings->OnChange = nullptr;
    FRawStrings->OnChanging = nullptr;
}

void TStringTable::Change()
{
    if (!FReading && OnChange)
        OnChange(this);
}

void TStringTable::Changing()
{
    if (!FReading && OnChanging)
        OnChanging(this);
}

void TStringTable::SetRawStrings(const TStringList& Value) { FRawStrings->Assign(Value); }
void TStringTable::SetFields(const TStringList& Value) { FFields->Assign(Value); }

void TStringTable::SetField(const std::wstring& Name, const std::wstring& Value)
{
    // A name not yet present gets a line even when Value is empty, giving "Name=".
    if (FFields->Count() > 0 && FFields->IndexOfName(Name) >= 0)
        FFields->SetValue(Name, Value);
    else
        FFields->Add(Name + L"=" + Value);
}

std::wstring TStringTable::Expand(const std::wstring& Text) const
{
    std::wstring s = Text;
    size_t pos = 0;
    for (;;) {
        size_t open = s.find(L"%%", pos);
        if (open == std::wstring::npos || s.size() - open <= 6)
            break;
        size_t close = s.find(L"%%", open + 2);
        if (close == std::wstring::npos)
            break;
        std::wstring name = s.substr(open + 2, close - open - 2);
        // An unknown name is replaced by itself without the percent signs. Testing the index first
        // keeps it distinct from a field whose value is empty.
        std::wstring value = FFields->IndexOfName(name) >= 0 ? FFields->Values(name) : name;
        s.replace(open, close + 2 - open, value);
        // Scanning resumes behind the inserted value, so placeholders inside a value are not
        // expanded and a field that contains its own placeholder cannot loop forever. With
        // name=Bob, "Dear %%name%%!" has open 5 and close 11; eight characters become three and
        // pos is 8.
        pos = open + value.size();
    }
    return s;
}

std::wstring TStringTable::GetString(int Index) const { return Expand(FRawStrings->Strings(Index)); }

std::wstring TStringTable::GetText() const { return Expand(FRawStrings->Text()); }

void TStringTable::SaveToStream(TStream* Stream) const
{
    std::string bytes = ToAnsi(GetText());
    if (!bytes.empty())
        Stream->WriteBuffer(bytes.data(), bytes.size());
}

void TStringTable::SaveToFile(const std::wstring& FileName) const
{
    TFileStream f(FileName, fmCreate);
    SaveToStream(&f);
}

void TStringTable::AssignTo(TPersistent* Dest)
{
    if (auto* list = dynamic_cast<TStringList*>(Dest)) {
        list->BeginUpdate();
        try {
            list->Clear();
            for (int k = 0; k < Count(); ++k)
                list->Add(GetString(k), Objects(k));
        } catch (...) {
            // The update is closed on failure too, so the destination does not stay locked in
            // BeginUpdate.
            list->EndUpdate();
            throw;
        }
        list->EndUpdate();
        return;
    }
    TVComponent::AssignTo(Dest);
}

std::string TStringTable::Combine(const std::string& Key, const std::string& Text)
{
    if (Key.empty())
        return Text;
    std::string r = Text;
    // XOR undoes itself, so the same call serves reading and writing. With key "AB", "abc" becomes
    // the bytes 20, 20, 22 in hex, the third using "A" again.
    for (size_t k = 0; k < r.size(); ++k)
        r[k] = static_cast<char>(static_cast<unsigned char>(r[k]) ^ static_cast<unsigned char>(Key[k % Key.size()]));
    return r;
}

void TStringTable::ReadStrData(TReader& Reader)
{
    // Restores the flag on every exit, including exceptions, and only after EndUpdate, so
    // notifications raised there are silent too.
    struct TSilent {
        bool& Flag;
        bool Old;
        ~TSilent() { Flag = Old; }
    } silent{FReading, FReading};
    FReading = true;
    Reader.ReadListBegin();
    std::string key;
    // An empty list leaves KeyString as it was, but the lines are still cleared below.
    if (!Reader.EndOfList()) {
        key = Reader.ReadAnsiString();
        FKeyString = FromAnsi(key);
    }
    FRawStrings->BeginUpdate();
    try {
        FRawStrings->Clear();
        while (!Reader.EndOfList())
            FRawStrings->Add(FromAnsi(Combine(key, Reader.ReadAnsiString())));
    } catch (...) {
        FRawStrings->EndUpdate();
        throw;
    }
    FRawStrings->EndUpdate();
    Reader.ReadListEnd();
}

void TStringTable::WriteStrData(TWriter& Writer) const
{
    std::string key = ToAnsi(FKeyString);
    Writer.WriteListBegin();
    // Written even when empty, because the reader takes the first string as the key and would
    // otherwise swallow the first line.
    Writer.WriteAnsiString(key);
    for (int k = 0; k < Count(); ++k)
        Writer.WriteAnsiString(Combine(key, ToAnsi(FRawStrings->Strings(k))));
    Writer.WriteListEnd();
}

bool TStringTable::StrDataStored(const TStringTable* Ancestor) const
{
    if (Count() == 0 && FKeyString.empty())
        return false;
    // A different line count or key skips the comparison and counts as changed.
    if (Ancestor && Ancestor->Count() == Count() && Ancestor->KeyString() == FKeyString) {
        for (int k = 0; k < Count(); ++k)
            if (!SameText(FRawStrings->Strings(k), Ancestor->RawStrings()->Strings(k)))
                return true;
        return false;
    }
    return true;
}
