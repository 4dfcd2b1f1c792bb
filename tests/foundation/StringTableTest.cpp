// The string table: expansion of placeholders, fields, the "StrData" stream
// value with its key, change events and copying into a string list.
#include "foundation/StringTable.h"

#include "classlib/Filer.h"
#include "classlib/PropInfo.h"
#include "classlib/Streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<TStringTable> MakeTable(std::initializer_list<const wchar_t*> Lines)
{
    auto t = std::unique_ptr<TStringTable>(VNew<TStringTable>(nullptr));
    TStringList l;
    for (const wchar_t* s : Lines)
        l.Add(s);
    // The list l ends with this function, so the table must hold the lines itself.
    t->SetRawStrings(l);
    return t;
}

} // namespace

TEST(StringTable, ExpandsPlaceholdersInOnePassFromLeftToRight)
{
    auto t = MakeTable({});
    t->SetField(L"name", L"World");
    // A value that looks like a placeholder itself, to show that inserted text is not expanded in
    // turn.
    t->SetField(L"loop", L"%%name%%");
    t->SetField(L"empty", L"");
    struct Case {
        const wchar_t* Text;
        const wchar_t* Expanded;
    };
    // A marker is looked at only if at least 7 characters remain from it to the end of the text.
    // In the doubled name the second marker still has 8, so it is replaced although nothing
    // follows it; the empty name in brackets needs the words after it to pass this limit.
    for (Case c : {
             Case{L"Hello %%name%%, again.", L"Hello World, again."},
             Case{L"%%NAME%% and %%Name%% here", L"World and World here"}, // names ignore case
             Case{L"<title>%%title%%</title>", L"<title>title</title>"},   // unknown: the bare name
             Case{L"x %%loop%% y %%name%% z", L"x %%name%% y World z"},     // values are not scanned again
             Case{L"[%%empty%%] tail", L"[] tail"},
             Case{L"[%%%%] more text", L"[] more text"},                   // an empty name
             Case{L"open %%name and no end", L"open %%name and no end"},
             Case{L"end %%ab%%", L"end %%ab%%"},       // 6 characters from the marker: left alone
             Case{L"end %%abc%%", L"end abc"},         // 7: replaced
             Case{L"%%name%%%%name%%", L"WorldWorld"},
             Case{L"", L""},
         })
        EXPECT_EQ(t->Expand(c.Text), c.Expanded) << testing::PrintToString(std::wstring(c.Text));
}

TEST(StringTable, SetFieldReplacesRemovesOrAdds)
{
    auto t = MakeTable({L"<p>%%favorites%%</p>"});
    // Into empty fields a line is added, also with an empty value.
    t->SetField(L"favorites", L"");
    // The line is stored with nothing after the equals sign. That makes the name known, so it
    // expands to nothing instead of to itself.
    EXPECT_EQ(t->Fields()->Text(), L"favorites=\r\n");
    EXPECT_EQ(t->GetText(), L"<p></p>\r\n");
    // Held: an empty value removes the line, so the bare name shows.
    t->SetField(L"Favorites", L"");
    EXPECT_EQ(t->Fields()->Count(), 0);
    EXPECT_EQ(t->GetText(), L"<p>favorites</p>\r\n");
    t->SetField(L"favorites", L"<ul></ul>");
    t->SetField(L"other", L"1");
    t->SetField(L"FAVORITES", L"list");
    // The replaced line keeps its place ahead of "other" and takes the spelling of the latest
    // call.
    EXPECT_EQ(t->Fields()->Text(), L"FAVORITES=list\r\nother=1\r\n");
    // GetString gives the expanded line; the raw line with its placeholder stays in RawStrings.
    EXPECT_EQ(t->GetString(0), L"<p>list</p>");
    EXPECT_EQ(t->Count(), 1);
}

TEST(StringTable, CombineIsItsOwnInverse)
{
    // With an empty key the line passes through unchanged.
    EXPECT_EQ(TStringTable::Combine("", "plain"), "plain");
    std::string key = "key";
    std::string stored = TStringTable::Combine(key, "key");
    // Each byte is combined with the key byte by exclusive or, and equal bytes give zero. The
    // length is given explicitly because a literal would end at the first zero.
    EXPECT_EQ(stored, std::string(3, '\0')); // a line equal to the key
    EXPECT_EQ(TStringTable::Combine(key, stored), "key");
    std::string line = "a longer line than the key";
    std::string s = TStringTable::Combine(key, line);
    EXPECT_NE(s, line);
    // Index 3 of the line is 'o'; the key has three characters, so it starts again at its first
    // one, 3 mod 3 = 0.
    EXPECT_EQ(s[3], static_cast<char>('o' ^ 'k')); // the key repeats
    EXPECT_EQ(TStringTable::Combine(key, s), line);
}

TEST(StringTable, StrDataRoundTripWithAndWithoutKey)
{
    for (const wchar_t* key : {L"", L"secret"}) {
        // The lines cover the hard cases: one equal to the second key, which Combine turns into
        // zero bytes, an empty one, and one whose placeholder must be stored unexpanded.
        auto t = MakeTable({L"first line", L"secret", L"", L"%%field%% third"});
        t->SetKeyString(key);
        TMemoryStream m;
        {
            // The inner block ends the writer before the stream is looked at, so nothing can still
            // be waiting in it.
            TWriter w(&m);
            t->WriteStrData(w);
        }
        // Plain text under an empty key: the list, the key, the lines as strings.
        if (!*key) {
            const unsigned char expected[] = {0x01, 0x06, 0x00, 0x06, 10, 'f', 'i', 'r', 's', 't', ' ', 'l', 'i', 'n',
                                              'e', 0x06, 6, 's', 'e', 'c', 'r', 'e', 't', 0x06, 0x00, 0x06, 15};
            // Checked first, so that the comparison stays inside the stream's memory. The array
            // covers just the start of the stream.
            ASSERT_GE(m.Size(), static_cast<int64_t>(sizeof expected));
            EXPECT_EQ(std::memcmp(m.Memory(), expected, sizeof expected), 0);
        }
        // Starts with a line of its own, which reading must replace and not add to.
        auto u = MakeTable({L"old"});
        int changes = 0;
        // Set after the table was filled, so that the count starts with the reading.
        u->OnChange = [&](TObject*) { ++changes; };
        // The writer left the position at the end; reading starts from the beginning.
        m.SetPosition(0);
        TReader r(&m);
        u->ReadStrData(r);
        EXPECT_EQ(changes, 0) << "silent while read";
        EXPECT_EQ(u->KeyString(), key);
        EXPECT_EQ(u->RawStrings()->Text(), t->RawStrings()->Text());
        // Shows that the silence ends with the reading: the next change is reported again, once.
        u->RawStrings()->Add(L"after reading");
        EXPECT_EQ(changes, 1);
    }
    // An empty list is allowed.
    TMemoryStream m;
    {
        TWriter w(&m);
        // Not even a key is in this list. The reader must accept that and leave the table without
        // lines.
        w.WriteListBegin();
        w.WriteListEnd();
    }
    m.SetPosition(0);
    auto t = MakeTable({L"x"});
    TReader r(&m);
    t->ReadStrData(r);
    EXPECT_EQ(t->Count(), 0);
}

TEST(StringTable, StrDataIsStoredOnlyWhenItDiffersFromTheAncestor)
{
    auto empty = MakeTable({});
    // With no ancestor, a table without lines and without a key has nothing to store.
    EXPECT_FALSE(empty->StrDataStored(nullptr));
    // A key alone is enough to make the value worth storing.
    empty->SetKeyString(L"k");
    EXPECT_TRUE(empty->StrDataStored(nullptr));
    auto t = MakeTable({L"One", L"Two"});
    // Differs from t in letter case only, which counts as equal.
    auto same = MakeTable({L"one", L"TWO"});
    auto other = MakeTable({L"one", L"three"});
    // Agrees with t line by line as far as t goes, so only the number of lines tells them apart.
    auto longer = MakeTable({L"One", L"Two", L"Three"});
    EXPECT_TRUE(t->StrDataStored(nullptr));
    EXPECT_FALSE(t->StrDataStored(same.get()));
    EXPECT_TRUE(t->StrDataStored(other.get()));
    EXPECT_TRUE(t->StrDataStored(longer.get()));
    // The lines still match; now the keys differ.
    same->SetKeyString(L"k");
    EXPECT_TRUE(t->StrDataStored(same.get()));
}

TEST(StringTable, EventsTextStreamAndAssignment)
{
    // From the marker to the end, "%%x%% b" has exactly 7 characters, the fewest that are still
    // expanded.
    auto t = MakeTable({L"a %%x%% b", L"second"});
    std::vector<std::wstring> events;
    // The change is made on the inner list, but the sender must be the table.
    t->OnChanging = [&](TObject* S) { events.push_back(S == t.get() ? L"changing" : L"?"); };
    t->OnChange = [&](TObject* S) { events.push_back(S == t.get() ? L"change" : L"?"); };
    t->RawStrings()->Add(L"third");
    EXPECT_EQ(events, (std::vector<std::wstring>{L"changing", L"change"}));
    t->SetField(L"x", L"1");
    EXPECT_EQ(events.size(), 2u) << "fields do not fire";

    TMemoryStream m;
    t->SaveToStream(&m);
    std::string bytes(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
    // The stream gets the expanded lines, one byte for each of these plain characters, each line
    // ended by "\r\n".
    EXPECT_EQ(bytes, "a 1 b\r\nsecond\r\nthird\r\n");

    TStringList dest;
    TObject marker;
    t->RawStrings()->Clear();
    t->RawStrings()->Add(L"%%x%% and more", &marker);
    t->RawStrings()->Add(L"plain");
    dest.Add(L"gone");
    // The cast picks the general Assign, which does not know the table as a string list. The line
    // that was in dest is replaced, the placeholder is expanded with the field x set above, and
    // the object travels with its line.
    dest.Assign(static_cast<TPersistent*>(t.get())); // the table copies itself into the list
    ASSERT_EQ(dest.Count(), 2);
    EXPECT_EQ(dest.Strings(0), L"1 and more");
    EXPECT_EQ(dest.Objects(0), &marker);
    EXPECT_EQ(dest.Strings(1), L"plain");
    // Any other destination: the class library's conversion error.
    auto other = MakeTable({});
    EXPECT_THROW(other->Assign(static_cast<TPersistent*>(t.get())), EConvertError);

    // The published properties, in their order.
    std::vector<std::wstring> names;
    for (const TPropInfo* p : GetPropList(TStringTable::StaticClass()))
        names.push_back(p->Name);
    // Inherited properties come first, so the last five are the table's own. This needs a list of
    // at least five names.
    std::vector<std::wstring> own(names.end() - 5, names.end());
    EXPECT_EQ(own, (std::vector<std::wstring>{L"Duplicates", L"Fields", L"KeyString", L"Sorted", L"RawStrings"}));
    EXPECT_EQ(GetOrdProp(t.get(), GetPropInfo(t.get(), L"Duplicates")), dupIgnore);
}
