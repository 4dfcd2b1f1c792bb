#include "classlib/Classes.h"
#include "classlib/SysUtils.h"

#include <algorithm>

V_CLASS_IMPL(TComponent, TPersistent)

const TTypeInfo TypeInfoTNotifyEvent{tkMethod, L"TNotifyEvent", otSLong, ftDouble, nullptr, 0,
                                     [](const void* Data) -> const void* {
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
    if (AOwner)
        AOwner->InsertComponent(this);
}

TComponent::~TComponent()
{
    FDestroying = true;
    // Tell everyone who asked that this component goes.
    while (!FFreeNotifies.empty()) {
        TComponent* c = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        c->RemoveNotification(this);
        c->Notification(this, opRemove);
    }
    // Free the owned components, last first.
    while (!FComponents.empty()) {
        TComponent* c = FComponents.back();
        RemoveComponent(c);
        delete c;
    }
    if (FOwner)
        FOwner->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(const std::wstring& AName) const
{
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
    FComponents.erase(std::find(FComponents.begin(), FComponents.end(), AComponent));
    AComponent->FOwner = nullptr;
}

void TComponent::FreeNotification(TComponent* AComponent)
{
    if (!AComponent || AComponent == this)
        return;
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
    if (Operation == opRemove && AComponent)
        RemoveNotification(AComponent);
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
    FStrings[Index] = S;
}

TObject* TStringList::Objects(int Index) const
{
    if (Index < 0 || Index >= Count())
        ListIndexError(Index);
    return FObjects[Index];
}

int TStringList::Add(const std::wstring& S, TObject* Obj)
{
    FStrings.push_back(S);
    FObjects.push_back(Obj);
    return Count() - 1;
}

void TStringList::Insert(int Index, const std::wstring& S)
{
    if (Index < 0 || Index > Count())
        ListIndexError(Index);
    FStrings.insert(FStrings.begin() + Index, S);
    FObjects.insert(FObjects.begin() + Index, nullptr);
}

void TStringList::Delete(int Index)
{
    if (Index < 0 || Index >= Count())
        ListIndexError(Index);
    FStrings.erase(FStrings.begin() + Index);
    FObjects.erase(FObjects.begin() + Index);
}

void TStringList::Clear()
{
    FStrings.clear();
    FObjects.clear();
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
        if (S[e] == L'\r' && k < S.size() && S[k] == L'\n')
            ++k;
    }
}
