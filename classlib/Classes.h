// Components with owner, name and free notification; the pointer list; the
// string list.
#pragma once

#include "classlib/System.h"
#include "classlib/TypInfo.h"

#include <windows.h>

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
    // A value of the owner's, pointer-sized (an object or a number).
    LONG_PTR Tag() const { return FTag; }
    void SetTag(LONG_PTR Value) { FTag = Value; }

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
    LONG_PTR FTag = 0;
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

// How a sorted string list treats a text it already holds.
enum TDuplicates { dupIgnore, dupAccept, dupError };

// A list of texts, each with an optional object. Sorted lists keep their texts
// in the order of CompareText (letter case ignored, the locale's order) and
// treat equal texts by Duplicates. OnChanging and OnChange bracket every change
// (once for a whole BeginUpdate/EndUpdate).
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

    // Name=value lines: the part before the first '=' (all of a line without one),
    // the line of a name (letter case ignored), the value of a name (empty when
    // absent); setting an empty value deletes the name's line, any other value
    // replaces it or adds Name=Value.
    std::wstring Names(int Index) const;
    int IndexOfName(const std::wstring& Name) const;
    std::wstring Values(const std::wstring& Name) const;
    void SetValue(const std::wstring& Name, const std::wstring& Value);

    bool Sorted() const { return FSorted; }
    void SetSorted(bool Value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
    // Sorted lists: whether S is held, and where it is (or would go).
    bool Find(const std::wstring& S, int& Index) const;
    void Sort();
    // Copies the texts and objects of Source.
    using TPersistent::Assign;
    void Assign(const TStringList& Source);

    void BeginUpdate();
    void EndUpdate();
    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

protected:
    virtual void Changing();
    virtual void Changed();

private:
    void InsertItem(int Index, const std::wstring& S, TObject* Obj);

    std::vector<std::wstring> FStrings;
    std::vector<TObject*> FObjects;
    bool FSorted = false;
    TDuplicates FDuplicates = dupIgnore;
    int FUpdateCount = 0;
};

// Order of two texts with letter case ignored (the locale's comparison): <0, 0, >0.
int CompareText(const std::wstring& A, const std::wstring& B);
