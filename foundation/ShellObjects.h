// The Windows shell namespace in a few small classes: TShellObject (one item
// with its name, attributes, parsing path and data object), TShellFolder (a
// folder that lists its contents, optionally recursively), TShellItemIDList (an
// owned item-ID list walked item by item through IVEnum2) and TInternetShortcut
// (the address of an Internet shortcut file). Every PIDL of the unit is
// allocated and freed with the shell's allocator, kept by the unit's state
// (InitShellObjects / DoneShellObjects) with the desktop root folder.
#pragma once

#include "foundation/Veltrix.h"

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

V_EXCEPTION(EShellObject, Exception)

// The special folders; the ordinal is the CSIDL value passed to the shell.
enum TSHSpecial {
    shDesktop, shNU1, shPrograms, shControls, shPrinters, shPersonal, shFavorites, shStartup, shRecent,
    shSendTo, shBitBucket, shStartMenu, shNU2, shNU3, shNU4, shNU5, shDesktopDirectory, shDrives,
    shNetwork, shNethood, shFonts, shTemplates, shCommonStartMenu, shCommonPrograms, shCommonStartup,
    shCommonDesktopDirectory, shAppData, shPrintHood, shNone
};
// "shFavorites" and so on.
std::wstring SHSpecialName(TSHSpecial Value);

// ---- PIDL routines -------------------------------------------------------------------------

LPITEMIDLIST pidlNext(LPCITEMIDLIST Item);
int pidlCount(LPCITEMIDLIST Pidl);
int pidlSize(LPCITEMIDLIST Pidl);
LPITEMIDLIST pidlAlloc(int Size);
void pidlFree(LPITEMIDLIST Pidl);
LPITEMIDLIST pidlConcat(LPCITEMIDLIST Pidl1, LPCITEMIDLIST Pidl2);
LPITEMIDLIST pidlCopyItemID(LPCITEMIDLIST Item);
std::wstring pidlGetName(IShellFolder* Folder, LPCITEMIDLIST Pidl, DWORD Flags);

// ---- Item-ID lists -------------------------------------------------------------------------

// An owned copy of an item-ID list; its IVEnum2 cursor points at one item ID.
class TShellItemIDList : public TVObject {
    V_CLASS(TShellItemIDList)
public:
    TShellItemIDList();
    ~TShellItemIDList() override;
    using TVObject::Create;
    void Create(LPCITEMIDLIST Pidl); // keeps a copy

    LPITEMIDLIST Pidl() const { return FPidl; }
    // A new one-item PIDL of the last item (the caller frees it with pidlFree).
    LPITEMIDLIST LastItemID() const;
    TEnumeration* Enumerate();
    bool GetInterface(const GUID& IID, void** Obj) const override;

private:
    class TEnumPart : public TIntfPart<IVEnum2, TShellItemIDList> {
    public:
        void STDMETHODCALLTYPE GetStart(TVCursor& Cursor) override;
        void STDMETHODCALLTYPE GetFinish(TVCursor& Cursor) override;
        void STDMETHODCALLTYPE Advance(TVCursor& Cursor, int N) override;
        void* STDMETHODCALLTYPE Get(TVCursor Cursor) override;
        void STDMETHODCALLTYPE Put(TVCursor, void*) override {}
        const void* STDMETHODCALLTYPE ItemType(TVCursor) override { return nullptr; }
        bool STDMETHODCALLTYPE IsValid(TVCursor Cursor) override;
        void* STDMETHODCALLTYPE Key(TVCursor Cursor) override;
        TVCursor STDMETHODCALLTYPE NewCursor() override;
        void STDMETHODCALLTYPE FreeCursor(TVCursor) override {}
    };
    LPITEMIDLIST FPidl = nullptr;
    TEnumPart FEnum2;
};

// ---- Shell objects -------------------------------------------------------------------------

class TShellFolder;

// One item of the namespace; counted by hand (1 after construction).
class TShellObject : public TObject {
    V_CLASS(TShellObject)
public:
    // The desktop root when Root is null, else the item Pidl (relative to Root) of Root.
    TShellObject(TShellFolder* Root, LPCITEMIDLIST Pidl);
    // A copy of Source (ID lists copied, root referenced, data object shared).
    explicit TShellObject(const TShellObject& Source);
    ~TShellObject() override;
    TShellObject& operator=(const TShellObject&) = delete;

    virtual TShellObject* CreateCopy() const { return new TShellObject(*this); }
    TShellObject* Reference()
    {
        AddRef();
        return this;
    }
    void AddRef() { ++FRefCount; }
    void Release();

    // The folder that directly holds the item (counted: the caller releases it).
    TShellFolder* GetParentFolder();
    static std::wstring GetFullPathName(TShellFolder* RootFolder, LPCITEMIDLIST Pidl);
    IDataObject* GetDataObject(TShellFolder* RootFolder);

    int32_t RefCount() const { return FRefCount; }
    const std::wstring& FullPathName() const { return FFullPathName; }
    DWORD Attributes() const { return FAttributes; }
    const std::wstring& DisplayName() const { return FDisplayName; }
    TShellItemIDList* IDList() const { return FIDList; }
    TShellItemIDList* ItemID() const { return FItemID; }
    TShellFolder* Root() const { return FRoot; }
    IDataObject* DataObject() const { return FDataObject; }
    bool IsFolder() const { return (FAttributes & SFGAO_FOLDER) != 0; }

protected:
    // The second step of construction with a root (the Part's Create); the
    // folder class binds its IShellFolder after it.
    void Setup(TShellFolder* Root, LPCITEMIDLIST Pidl);
    // Gives back the ID lists, the data object and the root.
    void FreeParts() noexcept;

    int32_t FRefCount = 1;
    std::wstring FFullPathName;
    DWORD FAttributes = 0;
    std::wstring FDisplayName;
    TShellItemIDList* FIDList = nullptr;
    TShellFolder* FRoot = nullptr;
    TShellItemIDList* FItemID = nullptr;
    IDataObject* FDataObject = nullptr;
};

class TShellFolder : public TShellObject {
    V_CLASS(TShellFolder)
public:
    TShellFolder(TShellFolder* Root, LPCITEMIDLIST Pidl);
    explicit TShellFolder(const TShellFolder& Source);
    ~TShellFolder() override;

    // A special folder in the desktop root (raises when the shell has none).
    static TShellFolder* CreateSpecial(TSHSpecial Special);
    TShellObject* CreateCopy() const override { return new TShellFolder(*this); }

    // Lists the folder anew (SHCONTF_ flags), into sub-folders when Recursive.
    void GetContents(DWORD Flags, bool Recursive);
    TShellObject* GetItem(int Index) const { return FItems.at(static_cast<size_t>(Index)); }
    int GetCount() const { return static_cast<int>(FItems.size()); }
    std::wstring GetItemDisplayName(LPCITEMIDLIST Pidl, DWORD Flags);
    DWORD GetItemAttributes(LPCITEMIDLIST Pidl);
    IShellFolder* GetItemAsFolder(LPCITEMIDLIST Pidl); // counted
    IDataObject* GetDataObject(TShellObject* Object);  // counted, or null
    IShellFolder* ShellFolder() const { return FIShellFolder; }

private:
    void Initialized();
    void FreeItems();

    std::vector<TShellObject*> FItems; // owned (one reference each)
    IShellFolder* FIShellFolder = nullptr;
};

// The address of an Internet shortcut file: the file bound through a file
// moniker to the shell's shortcut object, read as "UniformResourceLocator".
// Only ".url" files are bound. Where the shell's object answers no data object
// (Wine's), its IUniformResourceLocator gives the address instead.
class TInternetShortcut : public TObject {
    V_CLASS(TInternetShortcut)
public:
    explicit TInternetShortcut(const TShellObject& Object);
    ~TInternetShortcut() override;
    TInternetShortcut(const TInternetShortcut&) = delete;
    TInternetShortcut& operator=(const TInternetShortcut&) = delete;

    bool HasData() const { return FDataObject != nullptr || FHasLocator; }
    std::wstring GetURL() const;

private:
    class TDataObject* FDataObject = nullptr;
    // Where the shell's object offers no data object: the address it answered.
    std::wstring FURL;
    bool FHasLocator = false;
};

// The unit's state: the shell allocator and the desktop root.
void InitShellObjects();
void DoneShellObjects();
TShellFolder* DesktopRoot();
