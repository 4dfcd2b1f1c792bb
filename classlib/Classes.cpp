/*
 * Implements component ownership, a list of untyped pointers and a list of texts. InsertComponent
 * and RemoveComponent keep a component's FOwner and its owner's FComponents in step, and the
 * destructor relies on both to free children and to leave the owner. Free notification is a second
 * link, held by both sides, through which one component hears in Notification that the other is
 * going. TStringList keeps texts and objects in two parallel vectors and reports changes through
 * Changing and Changed, which stay silent while an update is open.
 */
#include "classlib/Classes.h"
#include "classlib/SysUtils.h"

#include <windows.h>

#include <algorithm>

V_CLASS_IMPL(TComponent, TPersistent)

const TTypeInfo TypeInfoTNotifyEvent{tkMethod, L"TNotifyEvent", otSLong, ftDouble, nullptr, 0,
                                     [](const void* Data) -> const void* {
                                         // Gives back the data when a handler is assigned and null
                                         // when the event is empty.
                                         return Data && *static_cast<const TNotifyEvent*>(Data) ? Data : nullptr;
                                     }};

void TComponent::ComponentsLoaded()
{
    // By index, re-read at each step: a Loaded may add components of its own,
    // which are loaded in their turn.
    for (size_t k = 0; k < FComponents.size(); ++k)
        FComponents[k]->Loaded();
    Loaded();
}
V_CLASS_IMPL(TList, TObject)
V_CLASS_IMPL(EListError, Exception)
V_CLASS_IMPL(TStringList, TPersistent)

void TComponent::Create(TComponent* AOwner)
{
    // Without an owner the component stands alone, and whoever made it must delete it.
    if (AOwner)
        AOwner->InsertComponent(this);
}

// The order matters: listeners are told first, then the children go, and the owner lets go last.
TComponent::~TComponent()
{
    FDestroying = true;
    // Tell everyone who asked that this component goes.
    while (!FFreeNotifies.empty()) {
        TComponent* c = FFreeNotifies.back();
        // Taken off the list before the call, so that the loop still ends and stays valid if the
        // listener changes this list.
        FFreeNotifies.pop_back();
        c->RemoveNotification(this);
        c->Notification(this, opRemove);
    }
    // Free the owned components, last first.
    while (!FComponents.empty()) {
        TComponent* c = FComponents.back();
        // Detaching first clears the child's FOwner, so the child's own destructor does not call
        // back into this list.
        RemoveComponent(c);
        delete c;
    }
    if (FOwner)
        FOwner->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(const std::wstring& AName) const
{
    // Components without a name have an empty FName, so an empty search text would otherwise match
    // the first of them.
    if (AName.empty())
        return nullptr;
    for (TComponent* c : FComponents)
        if (SameText(c->FName, AName))
            return c;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent)
{
    if (!AComponent || AComponent->FOwner == this)
        return;
    // A component has one owner at a time, so it leaves the old one before FOwner is overwritten.
    if (AComponent->FOwner)
        AComponent->FOwner->RemoveComponent(AComponent);
    FComponents.push_back(AComponent);
    AComponent->FOwner = this;
    Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent)
{
    auto it = std::find(FComponents.begin(), FComponents.end(), AComponent);
    if (it == FComponents.end())
        return;
    Notification(AComponent, opRemove);
    // Searched again because Notification runs code that may add or remove components, which would
    // leave the first iterator invalid.
    FComponents.erase(std::find(FComponents.begin(), FComponents.end(), AComponent));
    AComponent->FOwner = nullptr;
}

void TComponent::FreeNotification(TComponent* AComponent)
{
    if (!AComponent || AComponent == this)
        return;
    // Both sides record the link, so whichever is destroyed first can find the other and take
    // itself off its list. The searches keep repeated requests from adding a second entry.
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
        FFreeNotifies.push_back(AComponent);
    if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
        AComponent->FFreeNotifies.end())
        AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent)
{
    if (!AComponent)
        return;
    RemoveNotification(AComponent);
    AComponent->RemoveNotification(this);
}

void TComponent::RemoveNotification(TComponent* AComponent)
{
    auto it = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent);
    if (it != FFreeNotifies.end())
        FFreeNotifies.erase(it);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation)
{
    // The component is going, so the link to it is dropped before anything else can use it.
    if (Operation == opRemove && AComponent)
        RemoveNotification(AComponent);
    // By index, because a child's Notification may change FComponents. The component concerned is
    // not told about itself.
    for (size_t k = 0; k < FComponents.size(); ++k)
        if (FComponents[k] != AComponent)
            FComponents[k]->Notification(AComponent, Operation);
}

static void ListIndexError(int Index)
{
    throw EListError(Format(L"List index out of bounds (%d)", {Index}));
}

void* TList::Get(int Index) const
{
    if (Index < 0 || Index >= Count())
        ListIndexError(Index);
    return FItems[Index];
}

void TList::Put(int Index, void* Item)
{
    if (Index < 0 || Index >= Count())
        ListIndexError(Index);
    FItems[Index] = Item;
}

int TList::Add(void* Item)
{
    FItems.push_back(Item);
    return Count() - 1;
}

void TList::Insert(int Index, void* Item)
{
    // An Index equal to Count() is valid here and appends, unlike in Get, Put and Delete.
    if (Index < 0 || Index > Count())
        ListIndexError(Index);
    FItems.insert(FItems.begin() + Index, Item);
}

void TList::Delete(int Index)
{
    if (Index < 0 || Index >= Count())
        ListIndexError(Index);
    FItems.erase(FItems.begin() + Index);
}

int TList::Remove(void* Item)
{
    int i = IndexOf(Item);
    if (i >= 0)
        Delete(i);
    return i;
}

int TList::IndexOf(void* Item) const
{
    auto it = std::find(FItems.begin(), FItems.end(), Item);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TList::Exchange(int A, int B)
{
    if (A < 0 || A >= Count())
        ListIndexError(A);
    if (B < 0 || B >= Count())
        ListIndexError(B);
    std::swap(FItems[A], FItems[B]);
}

void TList::Move(int From, int To)
{
    if (From == To)
        return;
    void* item = Get(From);
    // To is the final position, counted after the removal: in [a, b, c], Move(0, 2) first leaves
    // [b, c] and then inserts a at 2, giving [b, c, a].
    Delete(From);
    Insert(To, item);
}

const std::wstring& TStringList::Strings(int Index) const
{
    if (Index < 0 || Index >= Count())
        ListIndexError(Index);
    return FStrings[Index];
}

void TStringList::SetString(int Index, const std::wstring& S)
{
    if (Index < 0 || Index >= Count())
        ListIndexError(Index);
    // The range was checked above, so a bad index throws before an event has fired.
    Changing();
    FStrings[Index] = S;
    Changed();
}

TObject* TStringList::Objects(int Index) const
{
    if (Index < 0 || Index >= Count())
        ListIndexError(Index);
    return FObjects[Index];
}

int TStringList::Add(const std::wstring& S, TObject* Obj)
{
    int index = Count();
    // An unsorted list skips Find and keeps index at Count(), which appends. In a sorted list Find
    // overwrites index with the place of the text, or the place where it belongs.
    if (FSorted && Find(S, index)) {
        // The text already held stays as it is, and the object passed in is not stored.
        if (FDuplicates == dupIgnore)
            return index;
        if (FDuplicates == dupError)
            throw EListError(L"String list does not allow duplicates");
    }
    InsertItem(index, S, Obj);
    return index;
}

void TStringList::Insert(int Index, const std::wstring& S)
{
    // A caller's choice of position could break the order on which Find's binary search depends.
    if (FSorted)
        throw EListError(L"Operation not allowed on sorted string list");
    if (Index < 0 || Index > Count())
        ListIndexError(Index);
    InsertItem(Index, S, nullptr);
}

void TStringList::InsertItem(int Index, const std::wstring& S, TObject* Obj)
{
    Changing();
    // The two vectors must get their entry at the same index, since Objects(k) belongs to
    // Strings(k).
    FStrings.insert(FStrings.begin() + Index, S);
    FObjects.insert(FObjects.begin() + Index, Obj);
    Changed();
}

void TStringList::Delete(int Index)
{
    if (Index < 0 || Index >= Count())
        ListIndexError(Index);
    Changing();
    FStrings.erase(FStrings.begin() + Index);
    FObjects.erase(FObjects.begin() + Index);
    Changed();
}

void TStringList::Clear()
{
    if (FStrings.empty())
        return;
    Changing();
    FStrings.clear();
    FObjects.clear();
    Changed();
}

int CompareText(const std::wstring& A, const std::wstring& B)
{
    // CompareStringW answers 1, 2 or 3 for less, equal or greater. Subtracting CSTR_EQUAL, which
    // is 2, turns this into -1, 0 or 1.
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, A.c_str(), static_cast<int>(A.size()), B.c_str(),
                          static_cast<int>(B.size())) - CSTR_EQUAL;
}

bool TStringList::Find(const std::wstring& S, int& Index) const
{
    // Binary search; among equal texts the first one.
    int lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = CompareText(FStrings[mid], S);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                // Where duplicates are not accepted one match is enough: with hi at mid - 1,
                // setting lo to mid ends the loop. With dupAccept the search goes on to the left:
                // for "c" in [a, c, c, e] it hits 1, then rejects 0 and ends with lo at 1.
                if (FDuplicates != dupAccept)
                    lo = mid;
            }
        }
    }
    // For a text not held, lo is where it would be inserted: "d" in [a, c, e] gives 2.
    Index = lo;
    return found;
}

void TStringList::Sort()
{
    if (Count() < 2)
        return;
    Changing();
    // Positions are sorted rather than texts, so that the objects can follow their texts. The
    // stable sort keeps equal texts in their former order.
    std::vector<size_t> order(FStrings.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return CompareText(FStrings[a], FStrings[b]) < 0; });
    std::vector<std::wstring> strings;
    std::vector<TObject*> objects;
    for (size_t k : order) {
        strings.push_back(std::move(FStrings[k]));
        objects.push_back(FObjects[k]);
    }
    FStrings = std::move(strings);
    FObjects = std::move(objects);
    Changed();
}

void TStringList::SetSorted(bool Value)
{
    if (Value == FSorted)
        return;
    // Sorted before the flag is set, since Add starts to rely on the order once FSorted is true.
    if (Value)
        Sort();
    FSorted = Value;
}

void TStringList::Assign(const TStringList& Source)
{
    if (&Source == this)
        return;
    BeginUpdate();
    try {
        Clear();
        // Add applies this list's own sorting and duplicate rule, so a sorted target may order the
        // texts differently or leave some out.
        for (int k = 0; k < Source.Count(); ++k)
            Add(Source.FStrings[k], Source.FObjects[k]);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

std::wstring TStringList::Names(int Index) const
{
    const std::wstring& s = Strings(Index);
    // Without a '=' find gives npos, and substr then returns the whole line.
    return s.substr(0, s.find(L'='));
}

int TStringList::IndexOfName(const std::wstring& Name) const
{
    for (int k = 0; k < Count(); ++k) {
        size_t eq = FStrings[k].find(L'=');
        if (eq != std::wstring::npos && CompareText(FStrings[k].substr(0, eq), Name) == 0)
            return k;
    }
    return -1;
}

std::wstring TStringList::Values(const std::wstring& Name) const
{
    int k = IndexOfName(Name);
    return k < 0 ? std::wstring() : FStrings[k].substr(FStrings[k].find(L'=') + 1);
}

void TStringList::SetValue(const std::wstring& Name, const std::wstring& Value)
{
    int k = IndexOfName(Name);
    if (!Value.empty()) {
        if (k < 0)
            Add(Name + L"=" + Value);
        else
            SetString(k, Name + L"=" + Value);
    } else if (k >= 0) {
        Delete(k);
    }
}

void TStringList::BeginUpdate()
{
    // Called before the count rises, because Changing does nothing while the count is above zero.
    // Nested updates add no further event.
    if (FUpdateCount == 0)
        Changing();
    ++FUpdateCount;
}

void TStringList::EndUpdate()
{
    // The count falls first, so the outermost EndUpdate reaches Changed with zero and fires
    // OnChange. A call without a matching BeginUpdate is ignored.
    if (FUpdateCount > 0 && --FUpdateCount == 0)
        Changed();
}

void TStringList::Changing()
{
    if (FUpdateCount == 0 && OnChanging)
        OnChanging(this);
}

void TStringList::Changed()
{
    if (FUpdateCount == 0 && OnChange)
        OnChange(this);
}

int TStringList::IndexOf(const std::wstring& S) const
{
    for (int k = 0; k < Count(); ++k)
        if (SameText(FStrings[k], S))
            return k;
    return -1;
}

std::wstring TStringList::Text() const
{
    std::wstring r;
    for (const auto& s : FStrings)
        r += s + L"\r\n";
    return r;
}

void TStringList::SetText(const std::wstring& S)
{
    BeginUpdate();
    // Its destructor closes the update on the way out, also when Add throws.
    struct TEnd {
        TStringList* L;
        ~TEnd() { L->EndUpdate(); }
    } end{this};
    Clear();
    size_t k = 0;
    while (k < S.size()) {
        size_t e = S.find_first_of(L"\r\n", k);
        if (e == std::wstring::npos) {
            Add(S.substr(k));
            break;
        }
        Add(S.substr(k, e - k));
        k = e + 1;
        // CR LF counts as one break. "a\r\n\r\nb" gives a, an empty line and b, while a break at
        // the very end adds no empty line.
        if (S[e] == L'\r' && k < S.size() && S[k] == L'\n')
            ++k;
    }
}
