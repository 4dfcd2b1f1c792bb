// The class library's string list: sorted lists and their duplicates, name=value
// lines, change events.
#include "classlib/Classes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
std::vector<std::wstring> Lines(const TStringList& L)
{
    std::vector<std::wstring> r;
    for (int k = 0; k < L.Count(); ++k)
        r.push_back(L.Strings(k));
    return r;
}
} // namespace

TEST(StringList, SortedListsIgnoreLetterCaseAndTreatDuplicatesByTheirSetting)
{
    TStringList l;
    l.Add(L"pear");
    l.Add(L"Apple");
    l.Add(L"banana");
    // Sorting is applied to the lines already there, not just to later ones.
    l.SetSorted(true);
    EXPECT_EQ(Lines(l), (std::vector<std::wstring>{L"Apple", L"banana", L"pear"}));
    EXPECT_EQ(l.Add(L"APPLE"), 0); // dupIgnore: the one there
    EXPECT_EQ(l.Count(), 3);
    // Add answers the place it found: after Apple and banana, before pear.
    EXPECT_EQ(l.Add(L"cherry"), 2);
    int at = -1;
    EXPECT_TRUE(l.Find(L"CHERRY", at));
    EXPECT_EQ(at, 2);
    // When the text is missing, Find still sets the index, to the place where the line would go:
    // 4, past the last of four lines.
    EXPECT_FALSE(l.Find(L"zebra", at));
    EXPECT_EQ(at, 4);
    l.SetDuplicates(dupError);
    EXPECT_THROW(l.Add(L"pear"), EListError);
    l.SetDuplicates(dupAccept);
    // Now equal lines are kept, so the count goes from 4 to 5.
    l.Add(L"Pear");
    EXPECT_EQ(l.Count(), 5);
    // A sorted list chooses the position itself and refuses one given by the caller.
    EXPECT_THROW(l.Insert(0, L"x"), EListError);
    TObject o;
    TStringList copy;
    copy.Add(L"old");
    l.SetString(0, L"Apple");
    copy.Add(L"z", &o);
    // Assign replaces the old lines and carries the objects over with the text.
    l.Assign(copy);
    EXPECT_EQ(Lines(l), (std::vector<std::wstring>{L"old", L"z"}));
    EXPECT_EQ(l.Objects(1), &o);
}

TEST(StringList, NamesAndValues)
{
    TStringList l;
    // The name ends at the first equals sign, so the value keeps its own "x=1".
    l.Add(L"Home=http://a.example/?x=1");
    l.Add(L"plain");
    EXPECT_EQ(l.Names(0), L"Home");
    // For a line without an equals sign Names gives the whole line, yet IndexOfName does not find
    // it.
    EXPECT_EQ(l.Names(1), L"plain");
    EXPECT_EQ(l.IndexOfName(L"HOME"), 0);
    EXPECT_EQ(l.IndexOfName(L"plain"), -1);
    EXPECT_EQ(l.Values(L"home"), L"http://a.example/?x=1");
    EXPECT_EQ(l.Values(L"none"), L"");
    // The whole line is rewritten, so the name takes the caller's spelling.
    l.SetValue(L"home", L"b");
    EXPECT_EQ(l.Strings(0), L"home=b");
    // An empty value adds no line for an unknown name; further down it deletes the line of a known
    // one.
    l.SetValue(L"new", L"");
    EXPECT_EQ(l.Count(), 2);
    l.SetValue(L"new", L"v");
    EXPECT_EQ(l.Strings(2), L"new=v");
    l.SetValue(L"Home", L"");
    EXPECT_EQ(Lines(l), (std::vector<std::wstring>{L"plain", L"new=v"}));
}

TEST(StringList, ChangeEventsBracketEachChangeOnceForAnUpdate)
{
    TStringList l;
    std::wstring events;
    l.OnChanging = [&](TObject*) { events += L"<"; };
    l.OnChange = [&](TObject*) { events += L">"; };
    l.Add(L"a");
    l.SetString(0, L"b");
    l.Delete(0);
    l.Clear(); // empty: nothing
    EXPECT_EQ(events, L"<><><>");
    events.clear();
    // Replacing the whole text counts as one change. Both "\r\n" and a lone "\n" end a line.
    l.SetText(L"x\r\ny\nz");
    EXPECT_EQ(events, L"<>");
    EXPECT_EQ(l.Count(), 3);
    events.clear();
    // OnChanging fires here, once, and OnChange waits for EndUpdate, whatever number of lines
    // changes in between.
    l.BeginUpdate();
    l.Add(L"1");
    l.Add(L"2");
    EXPECT_EQ(events, L"<");
    l.EndUpdate();
    EXPECT_EQ(events, L"<>");
}
