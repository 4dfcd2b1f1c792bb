// Typed containers and the settings store.
//
// Associations map keys to values and know the types of both, so that their
// contents can be enumerated through IVEnum2, read and written as typed values,
// freed by type and dumped. Keys and values are pointer-sized words; what a
// value word holds depends on its type's kind:
// - ordinal kinds and sets: the number itself; tkClass: a TObject* the
//   association owns; tkInterface: an IUnknown* it holds a reference to;
// - tkLString, tkWString: a std::wstring* allocated with new;
// - tkVariant: a VARIANT* allocated with new;
// - tkArray, tkRecord and values without a type: a block from malloc;
// - other kinds (floats, methods, short strings): nothing is owned.
// Freeing a value (Clear, Delete, the destructor) follows the same rules.
//
// The settings store TPreferences keeps a deliverable's settings as typed items
// by integer key and persists them in the registry under HKEY_CURRENT_USER;
// TPropToAssoc binds published properties of an object (a settings dialog) to
// settings by name.
//
// Initialisation: InitContainer registers the container classes (revision 0)
// after InitVeltrix; DoneContainer balances both.
#pragma once

#include "classlib/PropInfo.h"
#include "classlib/TypInfo.h"
#include "foundation/Veltrix.h"

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

V_EXCEPTION(EContainer, Exception)
V_EXCEPTION(EContainerValue, EContainer)
V_EXCEPTION(EPreference, Exception)

// The class type of object values ("TObject").
extern const TTypeInfo TypeInfoTObject;

void InitContainer();
void DoneContainer();

// ---- Containers -------------------------------------------------------------------

// A container enumerable by cursor (an integer position) through IVEnum2. The
// cursor operations raise EAbstractError here; descendants give them.
class TContainer : public TVObject {
    V_CLASS(TContainer)
public:
    TContainer();
    ~TContainer() override = default;

    // IVEnum2, in its order.
    virtual void GetStart(TVCursor& /*Cursor*/) { AbstractError(); }
    virtual void GetFinish(TVCursor& /*Cursor*/) { AbstractError(); }
    virtual void Advance(TVCursor& /*Cursor*/, int /*N*/) { AbstractError(); }
    virtual void* Get(TVCursor /*Cursor*/) { AbstractError(); }
    virtual void Put(TVCursor /*Cursor*/, void* /*Value*/) { AbstractError(); }
    virtual const TTypeInfo* ItemType(TVCursor /*Cursor*/) { AbstractError(); }
    virtual bool IsValid(TVCursor /*Cursor*/) { AbstractError(); }
    virtual void* Key(TVCursor /*Cursor*/) { AbstractError(); }
    virtual TVCursor NewCursor(); // the start cursor
    virtual void FreeCursor(TVCursor Cursor);
    // Frees a value by its type's kind (see the top of this header).
    virtual void FreeValue(void* Value, const TTypeInfo* TypeInfo);
    virtual void Sort();

    // "Contents =", then one line per value: "child[%d]" with the value's type.
    void GetDebugInfo(std::wstring& Text) override;
    bool GetInterface(const GUID& IID, void** Obj) const override;
    TEnumeration* Enumerate();

protected:
    // The dump line of one value.
    virtual std::wstring ChildText(const std::wstring& Name, void* Value, const TTypeInfo* TypeInfo);

private:
    class TEnumPart : public TIntfPart<IVEnum2, TContainer> {
    public:
        void STDMETHODCALLTYPE GetStart(TVCursor& Cursor) override { FOwner->GetStart(Cursor); }
        void STDMETHODCALLTYPE GetFinish(TVCursor& Cursor) override { FOwner->GetFinish(Cursor); }
        void STDMETHODCALLTYPE Advance(TVCursor& Cursor, int N) override { FOwner->Advance(Cursor, N); }
        void* STDMETHODCALLTYPE Get(TVCursor Cursor) override { return FOwner->Get(Cursor); }
        void STDMETHODCALLTYPE Put(TVCursor Cursor, void* Item) override { FOwner->Put(Cursor, Item); }
        const void* STDMETHODCALLTYPE ItemType(TVCursor Cursor) override { return FOwner->ItemType(Cursor); }
        bool STDMETHODCALLTYPE IsValid(TVCursor Cursor) override { return FOwner->IsValid(Cursor); }
        void* STDMETHODCALLTYPE Key(TVCursor Cursor) override { return FOwner->Key(Cursor); }
        TVCursor STDMETHODCALLTYPE NewCursor() override { return FOwner->NewCursor(); }
        void STDMETHODCALLTYPE FreeCursor(TVCursor Cursor) override { FOwner->FreeCursor(Cursor); }
    };
    TEnumPart FEnum2;
};

// One key-value pair.
struct TAssocNode {
    void* Key;
    void* Value;
};

// The abstract key-value operations (each raises EAbstractError until a
// descendant gives it; the class itself stays instantiable, so that the class
// registry can run its class hooks). Lookups that match nothing answer the nil
// node, and the key and value of the nil node are the nil key and nil value;
// setting them does nothing.
class TAssociation : public TContainer {
    V_CLASS(TAssociation)
public:
    virtual TAssocNode* NewNode() { AbstractError(); }
    virtual void FreeNode(TAssocNode* /*Node*/) { AbstractError(); }
    virtual void* NodeKey(TAssocNode* /*Node*/) { AbstractError(); }
    virtual TAssocNode* FindNode(void* /*Key*/) { AbstractError(); }
    virtual void* NodeValue(TAssocNode* /*Node*/) { AbstractError(); }
    virtual const TTypeInfo* ValueType(TAssocNode* /*Node*/) { AbstractError(); }
    virtual void SetNodeValue(TAssocNode* /*Node*/, void* /*Value*/) { AbstractError(); }
    virtual void SetNodeKey(TAssocNode* /*Node*/, void* /*Key*/) { AbstractError(); }
    virtual TAssocNode* Add(void* /*Key*/) { AbstractError(); }
    virtual void* Remove(void* /*Key*/) { AbstractError(); }
    virtual void Delete(void* /*Key*/) { AbstractError(); }
    virtual void Clear() { AbstractError(); }
    // The value's type and the value converted to it (Data is cleared first).
    virtual void GetTypedValue(void* /*Value*/, const TTypeInfo*& /*TypeInfo*/, VARIANT& /*Data*/) { AbstractError(); }
    virtual const TTypeInfo* ValueTypeOf(void* /*Value*/) { AbstractError(); }
    virtual bool KeysEqual(void* /*A*/, void* /*B*/) { AbstractError(); }
    // Stores the datum at Data (laid out as TypeInfo says) into Value; answers
    // whether the value changed. Value is the node's value word: a container
    // of plain numbers changes the word, one of objects the object.
    virtual bool StoreTypedValue(void*& /*Value*/, const TTypeInfo* /*TypeInfo*/, const void* /*Data*/) { AbstractError(); }

    TAssocNode* NilNode() const { return FNilNode; }
    void* NilKey() const { return FNilKey; }
    void* NilValue() const { return FNilValue; }

protected:
    TAssocNode* FNilNode = nullptr;
    void* FNilKey = nullptr;
    void* FNilValue = nullptr;
};

// Nodes in a list in insertion order; keys compared by identity; values untyped.
// A class that changes how values or nodes are freed clears itself in its own
// destructor, where its overrides still apply.
class TListAssociation : public TAssociation {
    V_CLASS(TListAssociation)
public:
    TListAssociation() = default;
    ~TListAssociation() override;

    void Create() override;

    // Cursor operations over the list.
    void GetStart(TVCursor& Cursor) override;
    void GetFinish(TVCursor& Cursor) override;
    void Advance(TVCursor& Cursor, int N) override;
    void* Get(TVCursor Cursor) override;
    void Put(TVCursor Cursor, void* Value) override;
    const TTypeInfo* ItemType(TVCursor Cursor) override;
    bool IsValid(TVCursor Cursor) override;
    void* Key(TVCursor Cursor) override;

    TAssocNode* NewNode() override;
    void FreeNode(TAssocNode* Node) override;
    void* NodeKey(TAssocNode* Node) override;
    TAssocNode* FindNode(void* Key) override;
    void* NodeValue(TAssocNode* Node) override;
    const TTypeInfo* ValueType(TAssocNode* Node) override;
    void SetNodeValue(TAssocNode* Node, void* Value) override;
    void SetNodeKey(TAssocNode* Node, void* Key) override;
    TAssocNode* Add(void* Key) override;
    void* Remove(void* Key) override;
    // Remove, then frees the value (by its type) unless it is nil.
    void Delete(void* Key) override;
    // Frees every value by its type and every node; the list is then empty.
    void Clear() override;
    void GetTypedValue(void* Value, const TTypeInfo*& TypeInfo, VARIANT& Data) override; // untyped: raises
    const TTypeInfo* ValueTypeOf(void* Value) override;                                  // untyped: nil
    bool KeysEqual(void* A, void* B) override;
    bool StoreTypedValue(void*& Value, const TTypeInfo* TypeInfo, const void* Data) override; // untyped: raises

    virtual void AddNode(TAssocNode* Node);
    virtual std::wstring NodeText(TAssocNode* Node);
    virtual std::wstring ValueText(void* Value);
    virtual std::wstring KeyText(void* Key);
    virtual std::wstring NodeDump(TAssocNode* Node);
    virtual std::wstring KeyDump(void* Key);
    virtual std::wstring ValueDump(void* Value);

    // From another list association: clears this one, then copies every key and
    // a copy of every value of Source, so that each association owns its own
    // values. A value that cannot be copied raises EContainer before anything
    // changes. Other sources: the base behaviour.
    void Assign(TObject* Source) override;

    int Count() const { return static_cast<int>(FNodes.size()); }
    // The node at a list position, in the list's present order (no sorting).
    TAssocNode* NodeAt(int Index) const;

protected:
    // A value of Source's, copied for this association (see Assign).
    virtual void* CopyValue(TListAssociation* Source, void* Value);
    // Frees one value that leaves the association (Clear, Delete).
    virtual void DisposeValue(void* Value);
    // The node at a valid cursor, else nil; positional access of the cursor operations.
    virtual TAssocNode* CursorNode(TVCursor Cursor);

    std::vector<TAssocNode*> FNodes;
};

// String keys (NUL-terminated wide strings), compared case-sensitively; the
// association keeps its own copy of every key.
class TCustomKeyAssociation : public TListAssociation {
    V_CLASS(TCustomKeyAssociation)
public:
    ~TCustomKeyAssociation() override;
    void FreeNode(TAssocNode* Node) override;
    void SetNodeKey(TAssocNode* Node, void* Key) override;
    TAssocNode* FindNode(void* Key) override;
    bool KeysEqual(void* A, void* B) override;

    TAssocNode* Add(const wchar_t* Key) { return TListAssociation::Add(const_cast<wchar_t*>(Key)); }
    using TListAssociation::Add;
};

// Integer keys; nil key -1; nodes sorted by ascending key before the first
// positional access after a change.
class TCustomArray : public TListAssociation {
    V_CLASS(TCustomArray)
public:
    void Create() override;

    static void* IntKey(intptr_t K) { return reinterpret_cast<void*>(K); }
    static intptr_t KeyInt(void* K) { return reinterpret_cast<intptr_t>(K); }

    // Sorts first when the sorted flag is off.
    void* Get(TVCursor Cursor) override;
    void Put(TVCursor Cursor, void* Value) override;
    const TTypeInfo* ItemType(TVCursor Cursor) override;
    TAssocNode* FindNode(void* Key) override;
    // Adds a node; the sorted flag goes off.
    TAssocNode* Add(void* Key) override;
    // Orders the nodes by ascending key (nodes of one key keep their order).
    void Sort() override;

    // Adds an item with key K and value V (Add, then the node's value).
    TAssocNode* AddItem(int K, void* V);
    TAssocNode* FindItem(int K) { return FindNode(IntKey(K)); }
    bool Sorted() const { return FSorted; }

protected:
    void EnsureSorted();
    bool FSorted = true;
};

// Integer values; nil value 0.
class TIntegerArray : public TCustomArray {
    V_CLASS(TIntegerArray)
public:
    ~TIntegerArray() override;
    const TTypeInfo* ValueType(TAssocNode* Node) override;
    const TTypeInfo* ValueTypeOf(void* Value) override;
    void GetTypedValue(void* Value, const TTypeInfo*& TypeInfo, VARIANT& Data) override;
    // An ordinal datum; other kinds raise EContainerValue.
    bool StoreTypedValue(void*& Value, const TTypeInfo* TypeInfo, const void* Data) override;

    void AddInteger(int K, int V) { AddItem(K, reinterpret_cast<void*>(static_cast<intptr_t>(V))); }
    int GetInteger(int K); // EContainerValue when K is absent
};

// ---- Settings store ---------------------------------------------------------------

enum TPreferenceType : uint8_t { ptInvalid = 0, ptInteger = 1, ptBoolean = 2, ptString = 3, ptObject = 4 };
extern const TTypeInfo TypeInfoTPreferenceType;

// A change handler: called with the item's key after its value changed.
using TPrefEvent = std::function<void(int Key)>;
extern const TTypeInfo TypeInfoTPrefEvent;

// One setting: registry value name, type, changed mark, value, handler, key.
class TPreferenceItem : public TVObject {
    V_CLASS(TPreferenceItem)
public:
    TPreferenceItem();
    ~TPreferenceItem() override;

    // "%s(%d) = %s" with name, key and value, then one line per field.
    void GetDebugInfo(std::wstring& Text) override;

    const std::wstring& KeyName() const { return FKeyName; }
    TPreferenceType ItemType() const { return FItemType; }
    bool Modified() const { return FModified; }
    const VARIANT& Value() const { return Fitem; }
    const TPrefEvent& OnChange() const { return FOnChange; }
    int32_t Key() const { return FKey; }

protected:
    std::wstring FKeyName;
    TPreferenceType FItemType = ptInvalid;
    bool FModified = false;
    VARIANT Fitem;
    TPrefEvent FOnChange;
    int32_t FKey = 0;

    friend class TPreferences;
};

// The settings object: an integer-keyed array of TPreferenceItem objects, which
// it owns, with the product information that names its registry key:
// HKEY_CURRENT_USER\Software\<company>\<product>\Settings\Rev<version>.
class TPreferences : public TCustomArray {
    V_CLASS(TPreferences)
public:
    ~TPreferences() override;

    void SetProductInfo(const std::wstring& Company, const std::wstring& Product, const std::wstring& Version);
    // "\Software\" + company; EPreference "No Company Name assigned" when empty.
    std::wstring GetCompanyKey();
    // Company key + "\" + product; EPreference "No Product Name assigned" when empty.
    std::wstring GetProductKey();
    const std::wstring& CompanyName() const { return FCompanyName; }
    const std::wstring& ProductName() const { return FProductName; }
    const std::wstring& Version() const { return FVersion; }

    // A new item with that value name, key, type and default (not marked changed).
    void RegisterString(const std::wstring& Name, int Key, const std::wstring& Default);
    void RegisterInteger(const std::wstring& Name, int Key, int Default);
    void RegisterBoolean(const std::wstring& Name, int Key, bool Default);

    // The value; EContainerValue for an item of another type, EPreference for a
    // key that was never registered.
    std::wstring GetString(int Key);
    int GetInteger(int Key);
    bool GetBoolean(int Key);
    // Through StoreTypedValue: marks the item changed and calls its handler
    // when the value differs.
    void SetString(int Key, const std::wstring& Value);
    void SetInteger(int Key, int Value);
    void SetOnChange(int Key, TPrefEvent Handler);
    // The item of a key; EPreference naming the key when there is none.
    TPreferenceItem* Item(int Key);

    std::wstring GetUserName();

    // Reads the items from the registry / writes the changed ones.
    void Load();
    void Save();

    // Item-typed access (values are TPreferenceItem objects).
    const TTypeInfo* ValueType(TAssocNode* Node) override;
    const TTypeInfo* ValueTypeOf(void* Value) override;
    void GetTypedValue(void* Value, const TTypeInfo*& TypeInfo, VARIANT& Data) override;
    bool StoreTypedValue(void*& Value, const TTypeInfo* TypeInfo, const void* Data) override;
    // Values are items, freed as objects whatever the type of their contents.
    void FreeValue(void* Value, const TTypeInfo* TypeInfo) override;

protected:
    void* CopyValue(TListAssociation* Source, void* Value) override;
    void DisposeValue(void* Value) override;
    std::wstring ChildText(const std::wstring& Name, void* Value, const TTypeInfo* TypeInfo) override;

    std::wstring FProductName;
    std::wstring FVersion;
    std::wstring FCompanyName;

private:
    TPreferenceItem* NewItem(const std::wstring& Name, int Key);
    std::vector<TPreferenceItem*> ItemsByKey(); // ascending key order
    void CheckKeyName(TPreferenceItem* Item);
    bool ReadItem(HKEY Key, TPreferenceItem* Item, bool OlderRevision);
};

// ---- Property binding -------------------------------------------------------------

// Copies between a source and a destination, item by item.
class TConduit : public TVObject {
    V_CLASS(TConduit)
public:
    virtual void Forward(); // Validate, then ForwardItem for every index
    virtual void Back();    // Validate, then BackItem for every index
    virtual void ForwardItem(int Index);
    virtual void BackItem(int Index);
    virtual int Count();
    // Raises when the conduit cannot copy; answers true otherwise.
    bool Validate() override;

    TObject* Source = nullptr;
    TObject* Destination = nullptr;
};

// Binds published properties of Source (by name) to items of the association
// Destination (by key).
class TPropToAssoc : public TConduit {
    V_CLASS(TPropToAssoc)
public:
    struct TMapping {
        std::wstring PropertyName;
        int Key;
    };

    void Create() override;
    void Map(const std::wstring& PropertyName, int Key);
    int Count() override;
    bool Validate() override;
    // The item's value into the property.
    void ForwardItem(int Index) override;
    // The property's value into the item.
    void BackItem(int Index) override;

    const std::vector<TMapping>& Mappings() const { return FMappings; }

private:
    // The association, the node of mapping I and the property it names; raises
    // EContainer naming what is missing.
    void Resolve(int Index, TAssociation*& Assoc, TAssocNode*& Node, const TPropInfo*& Prop);
    std::vector<TMapping> FMappings;
};
