// The string table: a text template held as lines (RawStrings) and named field
// values (Fields, one "name=value" line each). Reading its strings or its text
// gives the lines with every placeholder %%name%% replaced by the value of the
// field name. In a stream the lines are kept as the list value "StrData": the
// key text, then each line combined with the key by a character-wise XOR.
#pragma once

#include "classlib/Classes.h"
#include "classlib/Filer.h"
#include "classlib/Streams.h"
#include "foundation/VComponent.h"

#include <memory>
#include <string>

class TStringTable : public TVComponent {
    V_CLASS(TStringTable)
public:
    TStringTable();
    ~TStringTable() override;
    void Create(TComponent* AOwner) override;

    // The template lines as written; setting copies the given list.
    TStringList* RawStrings() const { return FRawStrings.get(); }
    void SetRawStrings(const TStringList& Value);
    TStringList* Fields() const { return FFields.get(); }
    void SetFields(const TStringList& Value);
    const std::wstring& KeyString() const { return FKeyString; }
    void SetKeyString(const std::wstring& Value) { FKeyString = Value; }
    TDuplicates Duplicates() const { return FRawStrings->Duplicates(); }
    void SetDuplicates(TDuplicates Value) { FRawStrings->SetDuplicates(Value); }
    bool Sorted() const { return FRawStrings->Sorted(); }
    void SetSorted(bool Value) { FRawStrings->SetSorted(Value); }

    // Replaces the value of a field held in Fields (an empty value removes its
    // line), or adds the line Name=Value.
    void SetField(const std::wstring& Name, const std::wstring& Value);

    int Count() const { return FRawStrings->Count(); }
    TObject* Objects(int Index) const { return FRawStrings->Objects(Index); }
    // Line Index, expanded.
    std::wstring GetString(int Index) const;
    // Every line followed by CR LF, expanded.
    std::wstring GetText() const;
    // The bytes of GetText in the ANSI code page, without terminator.
    void SaveToStream(TStream* Stream) const;
    // Creates (or replaces) the file and writes SaveToStream into it.
    void SaveToFile(const std::wstring& FileName) const;

    // Text with each placeholder replaced, in one pass from left to right.
    std::wstring Expand(const std::wstring& Text) const;
    // Each byte of Text XOR the byte of Key at the same position (Key repeated);
    // an empty key gives Text.
    static std::string Combine(const std::string& Key, const std::string& Text);

    // The "StrData" value: reading it replaces KeyString and the lines (the
    // change events stay silent while it is read).
    void ReadStrData(TReader& Reader);
    void WriteStrData(TWriter& Writer) const;
    // Whether "StrData" is written: the table has lines or a key, and, against the
    // table of an ancestor form with as many lines and the same key, some line
    // differs (letter case ignored).
    bool StrDataStored(const TStringTable* Ancestor) const;
    bool Reading() const { return FReading; }

    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

protected:
    // A string list destination receives every expanded line with its object.
    void AssignTo(TPersistent* Dest) override;
    virtual void Change();
    virtual void Changing();

private:
    std::unique_ptr<TStringList> FRawStrings;
    std::unique_ptr<TStringList> FFields;
    std::wstring FKeyString;
    bool FReading = false;
};
