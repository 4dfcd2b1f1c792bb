// Components with owner, name and free notification; the pointer list; the
// string list.
#pragma once

#include "classlib/System.h"
#include "classlib/TypInfo.h"

#include <functional>
#include <string>
#include <vector>

enum TOperation { opInsert, opRemove };

// The class library's plain event: a handler that takes only the sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;
// Its type record (tkMethod; the data is a TNotifyEvent).
extern const TTypeInfo TypeInfoTNotifyEvent;

// A component: owned by its owner (which frees it), named, and able to learn
// through Notification that another component it asked about is going.
// Two-phase: construct, then Create(AOwner) (VNew<T>(Owner) does both).
class TComponent : public TPersistent {
    V_CLASS(TComponent)
public:
    TComponent() = default;
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    virtual void Create(TComponent* AOwner);

    TComponent* Owner() const { return FOwner; }
    const std::wstring& Name() const { return FName; }
    virtual void SetName(const std::wstring& Value) { FName = Value; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int Index) const { return FComponents.at(Index); }
    TComponent* FindComponent(const std::wstring& AName) const;

    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);
    // Asks to be told (Notification opRemove) when AComponent is destroyed.
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);
    bool Destroying() const { return FDestroying; }

    // Runs once the owner's components are all set up (its properties set by
    // name, its siblings made), before the component is used: what depends on
    // more than one property, or on other components, is finished here.
    // Nothing here.
    virtual void Loaded() {}
    // Loaded for every owned component, in creation order, then for this one:
    // what a form does once its components are set up (TApplication's
    // CreateForm does it after the form's Create).
    void ComponentsLoaded();

protected:
    virtual void Notification(TComponent* AComponent, TOperation Operation);

private:
    void RemoveNotification(TComponent* AComponent);
    TComponent* FOwner = nullptr;
    std::wstring FName;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
    bool FDestroying = false;
};

// The class library's list of untyped pointers.
class TList : public TObject {
    V_CLASS(TList)
public:
    TList() = default;
    ~TList() override = default;

    int Count() const { return static_cast<int>(FItems.size()); }
    void* Get(int Index) const;
    void Put(int Index, void* Item);
    int Add(void* Item);
    void Insert(int Index, void* Item);
    void Delete(int Index);
    int Remove(void* Item);
    int IndexOf(void* Item) const;
    void Exchange(int A, int B);
    void Move(int From, int To);
    virtual void Clear() { FItems.clear(); }
    void* First() const { return Get(0); }
    void* Last() const { return Get(Count() - 1); }

protected:
    std::vector<void*> FItems;
};

V_EXCEPTION(EListError, Exception)

// A list of texts, each with an optional object.
class TStringList : public TPersistent {
    V_CLASS(TStringList)
public:
    int Count() const { return static_cast<int>(FStrings.size()); }
    const std::wstring& Strings(int Index) const;
    void SetString(int Index, const std::wstring& S);
    TObject* Objects(int Index) const;
    int Add(const std::wstring& S, TObject* Obj = nullptr);
    void Insert(int Index, const std::wstring& S);
    void Delete(int Index);
    void Clear();
    int IndexOf(const std::wstring& S) const; // case-insensitive (A-Z), as the original
    // The lines joined, each followed by CR LF; setting splits at CR LF, CR or LF.
    std::wstring Text() const;
    void SetText(const std::wstring& S);

private:
    std::vector<std::wstring> FStrings;
    std::vector<TObject*> FObjects;
};
