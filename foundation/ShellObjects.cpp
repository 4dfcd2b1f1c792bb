/*
 * Wraps the Windows shell namespace in counted objects: item ID lists, the items they name,
 * folders that list their contents, and the address inside an Internet shortcut. An item is built
 * from a root folder and an ID list relative to it; construction finds the direct parent folder
 * and asks it for attributes, display name and data object, and a folder then also binds its own
 * IShellFolder. Listing a folder creates further items with that folder as their root. The
 * allocator and the desktop folder are shared by these routines, set up on first use and released
 * by DoneShellObjects.
 */
#include "foundation/ShellObjects.h"
#include "classlib/SysUtils.h"
#include "foundation/DataObject.h"

#include <cstring>
#include <intshcut.h>
#include <isguids.h>

V_CLASS_IMPL(EShellObject, Exception)
V_CLASS_IMPL(TShellItemIDList, TVObject)
V_CLASS_IMPL(TShellObject, TObject)
V_CLASS_IMPL(TShellFolder, TShellObject)
V_CLASS_IMPL(TInternetShortcut, TObject)

namespace {

IMalloc* GMalloc = nullptr;
TShellFolder* GDesktop = nullptr;

// pidlAlloc and pidlFree both come through here, so ID lists can be made before InitShellObjects
// has been called explicitly.
IMalloc* Malloc()
{
    if (!GMalloc)
        InitShellObjects();
    return GMalloc;
}

// Failed shell calls: the class library's OLE error with the result code.
[[noreturn]] void ShellFailed(const std::wstring& Text, HRESULT Code)
{
    throw EOleSysError(Text, Code);
}

// Reads the byte count that opens an item ID. The count includes its own two bytes, and a count of
// 0 marks the end of a list. Item must not be null.
USHORT ItemCount(LPCITEMIDLIST Item)
{
    USHORT cb;
    std::memcpy(&cb, Item, sizeof cb); // item IDs are not aligned
    return cb;
}

// Indexed directly by the TSHSpecial value, so the order must match the enumeration, with shNone
// last.
const wchar_t* const SpecialNames[] = {
    L"shDesktop", L"shNU1", L"shPrograms", L"shControls", L"shPrinters", L"shPersonal", L"shFavorites",
    L"shStartup", L"shRecent", L"shSendTo", L"shBitBucket", L"shStartMenu", L"shNU2", L"shNU3", L"shNU4",
    L"shNU5", L"shDesktopDirectory", L"shDrives", L"shNetwork", L"shNethood", L"shFonts", L"shTemplates",
    L"shCommonStartMenu", L"shCommonPrograms", L"shCommonStartup", L"shCommonDesktopDirectory",
    L"shAppData", L"shPrintHood", L"shNone"};

} // namespace

std::wstring SHSpecialName(TSHSpecial Value)
{
    // A value outside the table is answered as its decimal number, so an error text can still be
    // formed for it.
    if (Value < shDesktop || Value > shNone)
        return std::to_wstring(static_cast<int>(Value));
    return SpecialNames[Value];
}

void InitShellObjects()
{
    // A set GMalloc marks the set-up as done, which makes repeated calls harmless.
    if (GMalloc)
        return;
    IMalloc* m = nullptr;
    HRESULT hr = SHGetMalloc(&m);
    if (FAILED(hr))
        OleCheck(hr);
    GMalloc = m;
    // The null root makes this the desktop itself, on which CreateSpecial builds its folders.
    GDesktop = new TShellFolder(nullptr, nullptr);
}

void DoneShellObjects()
{
    // The desktop goes before the allocator: an ID list freed with GMalloc already null would make
    // Malloc() run the whole set-up again.
    if (GDesktop) {
        GDesktop->Release();
        GDesktop = nullptr;
    }
    if (GMalloc) {
        GMalloc->Release();
        GMalloc = nullptr;
    }
}

TShellFolder* DesktopRoot()
{
    if (!GDesktop)
        InitShellObjects();
    return GDesktop;
}

// ---- PIDL routines -------------------------------------------------------------------------

LPITEMIDLIST pidlNext(LPCITEMIDLIST Item)
{
    // Steps on by the item's byte count. After the last item the result is not null but points at
    // the two zero bytes that end the list; null comes back for a null Item or when Item is
    // already that end. Loops therefore test both the pointer and the count.
    if (!Item)
        return nullptr;
    USHORT cb = ItemCount(Item);
    if (cb == 0)
        return nullptr;
    return reinterpret_cast<LPITEMIDLIST>(const_cast<BYTE*>(reinterpret_cast<const BYTE*>(Item) + cb));
}

int pidlCount(LPCITEMIDLIST Pidl)
{
    int n = 0;
    for (LPCITEMIDLIST p = Pidl; p && ItemCount(p) != 0; p = pidlNext(p))
        ++n;
    return n;
}

// Size in bytes including the two-byte end mark: items of 20 and 30 bytes give 20 + 30 + 2 = 52.
// An empty list gives 2, a null one 0.
int pidlSize(LPCITEMIDLIST Pidl)
{
    if (!Pidl)
        return 0;
    int size = 0;
    for (LPCITEMIDLIST p = Pidl; ItemCount(p) != 0; p = pidlNext(p))
        size += ItemCount(p);
    return size + 2;
}

// The block is zeroed, and callers rely on that: the bytes they leave unwritten at the end serve
// as the list's end mark. Null comes back for a size of 0 or less and when the allocation fails.
LPITEMIDLIST pidlAlloc(int Size)
{
    if (Size <= 0)
        return nullptr;
    void* p = Malloc()->Alloc(static_cast<SIZE_T>(Size));
    if (p)
        std::memset(p, 0, static_cast<size_t>(Size));
    return static_cast<LPITEMIDLIST>(p);
}

void pidlFree(LPITEMIDLIST Pidl)
{
    // Null is an error here, unlike with free(), so an owner tests its pointer before calling.
    if (!Pidl)
        throw EShellObject(L"attempt to release Nil PIDL");
    Malloc()->Free(Pidl);
}

// Makes a new list of Pidl1's items followed by Pidl2's, to be freed with pidlFree. Either may be
// null, so a null Pidl1 turns this into a plain copy, and two nulls give an empty list rather than
// null.
LPITEMIDLIST pidlConcat(LPCITEMIDLIST Pidl1, LPCITEMIDLIST Pidl2)
{
    // The end mark of the first list is dropped, since it would cut the result short. With sizes
    // 52 and 12, 50 bytes are copied, then 12, and the second list's mark ends the result.
    const int size1 = Pidl1 ? pidlSize(Pidl1) - 2 : 0;
    const int size2 = pidlSize(Pidl2);
    LPITEMIDLIST p = pidlAlloc(size1 + (size2 ? size2 : 2));
    if (!p)
        return nullptr;
    BYTE* b = reinterpret_cast<BYTE*>(p);
    if (size1 > 0)
        std::memcpy(b, Pidl1, static_cast<size_t>(size1));
    if (size2 > 0)
        std::memcpy(b + size1, Pidl2, static_cast<size_t>(size2));
    return p;
}

LPITEMIDLIST pidlCopyItemID(LPCITEMIDLIST Item)
{
    // Turns one item into a list of its own: the two extra bytes, zeroed by pidlAlloc, are the end
    // mark. Item must not be null. The caller frees the result.
    const USHORT cb = ItemCount(Item);
    LPITEMIDLIST p = pidlAlloc(cb + 2);
    if (!p)
        throw EShellObject(L"ShellObjects.pidlCopyItemID: Memory Allocation failed");
    std::memcpy(p, Item, cb);
    return p;
}

// Asks the folder for an item's name and converts whichever of the three STRRET forms it chose.
// Pidl must be relative to Folder.
std::wstring pidlGetName(IShellFolder* Folder, LPCITEMIDLIST Pidl, DWORD Flags)
{
    if (!Folder)
        throw EShellObject(L"ShellObjects.pidlGetName: aFolder = Nil");
    STRRET sr = {};
    HRESULT hr = Folder->GetDisplayNameOf(Pidl, Flags, &sr);
    if (FAILED(hr))
        ShellFailed(L"ShellObjects.pidlGetName: GetDisplayNameOf Failed", hr);
    switch (sr.uType) {
    case STRRET_WSTR: {
        std::wstring s = sr.pOleStr ? sr.pOleStr : L"";
        // The text was allocated by the folder and belongs to the caller, so it is freed once
        // copied.
        CoTaskMemFree(sr.pOleStr);
        return s;
    }
    case STRRET_OFFSET: {
        // An ANSI text inside the item's own bytes, within the item.
        const char* base = reinterpret_cast<const char*>(Pidl);
        const int size = pidlSize(Pidl);
        // An offset beyond the item's bytes gives an empty name instead of a read outside the
        // list.
        if (sr.uOffset >= static_cast<UINT>(size))
            return L"";
        const char* s = base + sr.uOffset;
        // The search for the terminator stops at the end of the list: with a size of 52 and an
        // offset of 10, at most 42 bytes are looked at.
        const size_t len = strnlen(s, static_cast<size_t>(size) - sr.uOffset);
        std::string a(s, len);
        // The first call measures, the second converts. The length is passed explicitly, so no
        // terminator is counted and an empty text gives n = 0.
        int n = MultiByteToWideChar(CP_ACP, 0, a.data(), static_cast<int>(a.size()), nullptr, 0);
        std::wstring w(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(CP_ACP, 0, a.data(), static_cast<int>(a.size()), w.data(), n);
        return w;
    }
    case STRRET_CSTR: {
        const size_t len = strnlen(sr.cStr, MAX_PATH);
        std::string a(sr.cStr, len);
        int n = MultiByteToWideChar(CP_ACP, 0, a.data(), static_cast<int>(a.size()), nullptr, 0);
        std::wstring w(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(CP_ACP, 0, a.data(), static_cast<int>(a.size()), w.data(), n);
        return w;
    }
    default:
        throw EShellObject(L"TShellFolder.GetItemDisplayName: GetDisplayNameOf returned unknown string type");
    }
}

// ---- TShellItemIDList ----------------------------------------------------------------------

TShellItemIDList::TShellItemIDList() { FEnum2.FOwner = this; }

TShellItemIDList::~TShellItemIDList()
{
    if (FPidl)
        pidlFree(FPidl);
    FPidl = nullptr;
}

// Keeps its own copy, so the caller still owns Pidl. A null Pidl becomes an empty list.
void TShellItemIDList::Create(LPCITEMIDLIST Pidl)
{
    TVObject::Create();
    FPidl = pidlConcat(nullptr, Pidl);
}

// Answers the last item as a new list that the caller must free. For an empty list it is a new
// empty list, not null.
LPITEMIDLIST TShellItemIDList::LastItemID() const
{
    LPCITEMIDLIST last = nullptr;
    for (LPCITEMIDLIST p = FPidl; p && ItemCount(p) != 0; p = pidlNext(p))
        last = p;
    if (!last)
        return pidlConcat(nullptr, FPidl);
    return pidlCopyItemID(last);
}

TEnumeration* TShellItemIDList::Enumerate() { return VNew<TEnumeration>(static_cast<TObject*>(this)); }

bool TShellItemIDList::GetInterface(const GUID& IID, void** Obj) const
{
    if (!Obj)
        return false;
    if (IsEqualGUID(IID, IID_IVEnum2))
        return AnswerPart(&const_cast<TShellItemIDList*>(this)->FEnum2, Obj);
    return TVObject::GetInterface(IID, Obj);
}

// A cursor is simply the address of an item inside the owner's FPidl. It holds no reference, so it
// must not outlive the owner. In an empty list the start is the end mark, which IsValid rejects.
void TShellItemIDList::TEnumPart::GetStart(TVCursor& Cursor) { Cursor = reinterpret_cast<TVCursor>(FOwner->FPidl); }

// The finish is the last item itself, not the place after it; for an empty list it is null.
void TShellItemIDList::TEnumPart::GetFinish(TVCursor& Cursor)
{
    LPCITEMIDLIST last = nullptr;
    for (LPCITEMIDLIST p = FOwner->FPidl; p && ItemCount(p) != 0; p = pidlNext(p))
        last = p;
    Cursor = reinterpret_cast<TVCursor>(last);
}

void TShellItemIDList::TEnumPart::Advance(TVCursor& Cursor, int N)
{
    auto cur = reinterpret_cast<LPCITEMIDLIST>(Cursor);
    // Going forward stops at the end mark, however large N is, and leaves a cursor that IsValid
    // rejects.
    if (N >= 0) {
        for (int k = 0; k < N && cur && ItemCount(cur) != 0; ++k)
            cur = pidlNext(cur);
    } else {
        // Backwards: walk again from the start to the item N places before.
        std::vector<LPCITEMIDLIST> items;
        int at = -1;
        for (LPCITEMIDLIST p = FOwner->FPidl; p && ItemCount(p) != 0; p = pidlNext(p)) {
            if (p == cur)
                at = static_cast<int>(items.size());
            items.push_back(p);
        }
        // A cursor that is not on an item counts as standing just past the last one. With three
        // items and N = -1, a null cursor gives 3 - 1 = 2, the last item, while a cursor on the
        // first gives 0 - 1 = -1 and becomes null.
        const int to = (at < 0 ? static_cast<int>(items.size()) : at) + N;
        cur = to >= 0 ? items[static_cast<size_t>(to)] : nullptr;
    }
    Cursor = reinterpret_cast<TVCursor>(cur);
}

// Answers a new one-item list object. The object copies the item, so the temporary is freed here.
void* TShellItemIDList::TEnumPart::Get(TVCursor Cursor)
{
    if (!IsValid(Cursor))
        return nullptr;
    LPITEMIDLIST one = pidlCopyItemID(reinterpret_cast<LPCITEMIDLIST>(Cursor));
    auto* l = VNew<TShellItemIDList>(static_cast<LPCITEMIDLIST>(one));
    pidlFree(one);
    return l;
}

bool TShellItemIDList::TEnumPart::IsValid(TVCursor Cursor)
{
    auto cur = reinterpret_cast<LPCITEMIDLIST>(Cursor);
    return cur && ItemCount(cur) != 0;
}

// Unlike Get, this copies from the cursor's item through to the end of the list, and answers a raw
// list rather than an object.
void* TShellItemIDList::TEnumPart::Key(TVCursor Cursor)
{
    if (!Cursor)
        return nullptr;
    return pidlConcat(nullptr, reinterpret_cast<LPCITEMIDLIST>(Cursor));
}

TVCursor TShellItemIDList::TEnumPart::NewCursor() { return reinterpret_cast<TVCursor>(FOwner->FPidl); }

// ---- TShellObject --------------------------------------------------------------------------

TShellObject::TShellObject(TShellFolder* Root, LPCITEMIDLIST Pidl)
{
    // The desktop has no parent to ask, so its attributes and name are fixed, and its ID lists,
    // root and data object are not filled in.
    if (!Root) {
        FAttributes = 0xA0040000;
        FDisplayName = L"Desktop";
        return;
    }
    Setup(Root, Pidl);
}

// The order matters: GetParentFolder walks FIDList from FRoot, and the queries after it need
// FItemID, the last item alone, because a folder knows its children by a single item.
void TShellObject::Setup(TShellFolder* Root, LPCITEMIDLIST Pidl)
{
    try {
        FIDList = VNew<TShellItemIDList>(Pidl);
        LPITEMIDLIST last = FIDList->LastItemID();
        FItemID = VNew<TShellItemIDList>(static_cast<LPCITEMIDLIST>(last));
        pidlFree(last);
        FRoot = static_cast<TShellFolder*>(Root->Reference());
        // The parent is held just for these queries; the object itself keeps a reference to FRoot,
        // not to its direct parent.
        TShellFolder* p = GetParentFolder();
        try {
            FAttributes = p->GetItemAttributes(FItemID->Pidl());
            FDisplayName = p->GetItemDisplayName(FItemID->Pidl(), 0);
            FDataObject = p->GetDataObject(this);
            FFullPathName = GetFullPathName(FRoot, FIDList->Pidl());
        } catch (...) {
            p->Release();
            throw;
        }
        p->Release();
    } catch (...) {
        // The destructor does not run for a failed construction.
        FreeParts();
        throw;
    }
}

// The ID lists are copied, while the data object and the root folder are shared by taking another
// reference to each.
TShellObject::TShellObject(const TShellObject& Source)
    : TObject(), FFullPathName(Source.FFullPathName), FAttributes(Source.FAttributes),
      FDisplayName(Source.FDisplayName), FDataObject(Source.FDataObject)
{
    if (FDataObject)
        FDataObject->AddRef();
    if (Source.FIDList)
        FIDList = VNew<TShellItemIDList>(static_cast<LPCITEMIDLIST>(Source.FIDList->Pidl()));
    if (Source.FItemID)
        FItemID = VNew<TShellItemIDList>(static_cast<LPCITEMIDLIST>(Source.FItemID->Pidl()));
    if (Source.FRoot)
        FRoot = static_cast<TShellFolder*>(Source.FRoot->Reference());
}

TShellObject::~TShellObject()
{
    FreeParts();
    FFullPathName.clear();
    FDisplayName.clear();
}

void TShellObject::FreeParts() noexcept
{
    if (FIDList) {
        FIDList->Release();
        FIDList = nullptr;
    }
    if (FItemID) {
        FItemID->Release();
        FItemID = nullptr;
    }
    if (FDataObject) {
        FDataObject->Release();
        FDataObject = nullptr;
    }
    if (FRoot) {
        // FRoot is cleared before the release, so this object no longer points at a folder that
        // the release may destroy.
        TShellFolder* r = FRoot;
        FRoot = nullptr;
        r->Release();
    }
}

void TShellObject::Release()
{
    if (--FRefCount <= 0)
        delete this;
}

// Walks down from FRoot, opening a folder for each item but the last, and answers the direct
// parent with a reference the caller must release. For a list A, B, C it opens A on the root, then
// B on A, and answers B. With a single item the answer is FRoot itself.
TShellFolder* TShellObject::GetParentFolder()
{
    if (!FRoot)
        throw EShellObject(L"TShellObject.GetParentFolder: FRoot = Nil");
    auto* f = static_cast<TShellFolder*>(FRoot->Reference());
    try {
        for (LPCITEMIDLIST p = FIDList->Pidl(); p && ItemCount(p) != 0; p = pidlNext(p)) {
            LPCITEMIDLIST next = pidlNext(p);
            if (!next || ItemCount(next) == 0)
                break; // p is the last item: f holds it
            LPITEMIDLIST one = pidlCopyItemID(p);
            TShellFolder* child = nullptr;
            try {
                // The child gets a one-item list, so its own construction finds f as its parent at
                // once and the nesting goes no deeper.
                child = new TShellFolder(f, one);
            } catch (...) {
                pidlFree(one);
                throw;
            }
            pidlFree(one);
            // The child holds f as its root, so dropping this reference does not destroy it.
            f->Release();
            f = child;
        }
    } catch (...) {
        f->Release();
        throw;
    }
    return f;
}

std::wstring TShellObject::GetFullPathName(TShellFolder* RootFolder, LPCITEMIDLIST Pidl)
{
    if (!RootFolder)
        throw EShellObject(L"TShellObject.GetFullPathName: aParentFolder = Nil");
    return pidlGetName(RootFolder->ShellFolder(), Pidl, SHGDN_FORPARSING);
}

// RootFolder must be the direct parent, since it is asked with the last item ID alone.
IDataObject* TShellObject::GetDataObject(TShellFolder* RootFolder)
{
    if (!RootFolder)
        throw EShellObject(L"TShellObject.GetDataObject: aParentFolder = Nil");
    return RootFolder->GetDataObject(this);
}

// ---- TShellFolder --------------------------------------------------------------------------

TShellFolder::TShellFolder(TShellFolder* Root, LPCITEMIDLIST Pidl) : TShellObject(Root, Pidl)
{
    try {
        Initialized();
    } catch (...) {
        // The base part is destroyed by the unwinding.
        if (FIShellFolder) {
            FIShellFolder->Release();
            FIShellFolder = nullptr;
        }
        throw;
    }
}

// The listed items are not copied: the new folder starts with none until GetContents is called on
// it.
TShellFolder::TShellFolder(const TShellFolder& Source) : TShellObject(Source), FIShellFolder(Source.FIShellFolder)
{
    if (FIShellFolder)
        FIShellFolder->AddRef();
}

TShellFolder::~TShellFolder()
{
    if (FIShellFolder) {
        FIShellFolder->Release();
        FIShellFolder = nullptr;
    }
    FreeItems();
}

// Gets the folder's own IShellFolder, from the direct parent, or from the shell when there is no
// root. It runs after the base construction because it needs FRoot, FIDList and FItemID.
void TShellFolder::Initialized()
{
    if (FRoot) {
        TShellFolder* p = GetParentFolder();
        try {
            FIShellFolder = p->GetItemAsFolder(FItemID->Pidl());
        } catch (...) {
            p->Release();
            throw;
        }
        p->Release();
    } else {
        HRESULT hr = SHGetDesktopFolder(&FIShellFolder);
        if (FAILED(hr))
            ShellFailed(L"TShellFolder.Initialized: SHGetDesktopFolder failed", hr);
    }
    FItems.clear();
}

void TShellFolder::FreeItems()
{
    std::vector<TShellObject*> items;
    // The member is emptied before the first release, so nothing can reach a released item through
    // FItems.
    items.swap(FItems);
    for (TShellObject* o : items)
        o->Release();
}

// Opens a special folder as a child of the desktop; the caller owns the result.
TShellFolder* TShellFolder::CreateSpecial(TSHSpecial Special)
{
    LPITEMIDLIST pidl = nullptr;
    HRESULT hr = SHGetSpecialFolderLocation(nullptr, static_cast<int>(Special), &pidl);
    // A success code that comes with no list is reported as E_FAIL, so the error raised carries a
    // failing code.
    if (FAILED(hr) || !pidl)
        ShellFailed(Format(L"TShellFolder.CreateSpecial failed: SHGetSpecialFolderLocation(0, %s, pidl)",
                           {SHSpecialName(Special)}),
                    FAILED(hr) ? hr : E_FAIL);
    TShellFolder* f = nullptr;
    try {
        f = new TShellFolder(DesktopRoot(), pidl);
    } catch (...) {
        pidlFree(pidl);
        throw;
    }
    // The list came from the shell but may go through pidlFree, because SHGetMalloc hands out the
    // same COM task allocator. The folder has made its own copy.
    pidlFree(pidl);
    return f;
}

namespace {

// The folders being listed by the recursive listing running on this thread, by
// the path of the folder each one really is (a folder link is its target).
thread_local std::vector<std::wstring>* GListing = nullptr;

// Builds a path fit for comparing folders by plain equality. It starts from Fallback, takes the
// folder's file-system path if there is one, then the final path behind links. A step that fails
// leaves the result of the one before.
std::wstring TargetPath(IShellFolder* Folder, const std::wstring& Fallback)
{
    std::wstring path = Fallback;
    IPersistFolder2* pf = nullptr;
    if (SUCCEEDED(Folder->QueryInterface(IID_IPersistFolder2, reinterpret_cast<void**>(&pf))) && pf) {
        LPITEMIDLIST abs = nullptr;
        if (SUCCEEDED(pf->GetCurFolder(&abs)) && abs) {
            wchar_t buf[MAX_PATH] = {};
            if (SHGetPathFromIDListW(abs, buf) && buf[0])
                path = buf;
            CoTaskMemFree(abs);
        }
        pf->Release();
    }
    // The folder itself, through any link or junction on the way.
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        wchar_t buf[1024] = {};
        // On a buffer that is too small the call answers the size needed, so 1024 or more means no
        // usable text.
        DWORD n = GetFinalPathNameByHandleW(h, buf, 1024, FILE_NAME_NORMALIZED);
        if (n > 0 && n < 1024)
            path.assign(buf, n);
        CloseHandle(h);
    }
    // Case and trailing separators are levelled, since the paths are compared with ==. Up to three
    // characters are left alone, which keeps a drive root such as "c:\" whole.
    for (auto& c : path)
        c = static_cast<wchar_t>(towlower(c));
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return path;
}

} // namespace

// Replaces FItems with the folder's present contents. The outermost recursive call owns the list
// of folders being visited, and nested calls on the same thread find it through GListing, adding
// their path on entry and removing it on exit.
void TShellFolder::GetContents(DWORD Flags, bool Recursive)
{
    if (!FIShellFolder)
        throw EShellObject(L"TShellFolder.GetContents: FIShellFolder = Nil");
    // A recursive listing never enters a folder it is already inside (a folder
    // link back to an ancestor would otherwise be followed for ever).
    std::vector<std::wstring> listing;
    const bool outermost = Recursive && !GListing;
    if (outermost)
        GListing = &listing;
    // Clears GListing on every way out, exceptions included, as it points at a local of this call.
    struct TEnd {
        bool Outermost;
        ~TEnd()
        {
            if (Outermost)
                GListing = nullptr;
        }
    } end{outermost};
    if (Recursive && GListing)
        GListing->push_back(TargetPath(FIShellFolder, FFullPathName));
    // Declared after the guard above and so destroyed before it, while GListing still points at
    // the list. Removing the path on exit means a folder reached twice by separate branches is
    // still listed both times.
    struct TPop {
        bool Active;
        ~TPop()
        {
            if (Active && GListing && !GListing->empty())
                GListing->pop_back();
        }
    } pop{Recursive && GListing != nullptr};
    FreeItems();
    IEnumIDList* e = nullptr;
    // A folder that cannot be enumerated ends up empty, without an exception.
    if (FAILED(FIShellFolder->EnumObjects(nullptr, Flags, &e)) || !e)
        return;
    e->Reset();
    LPITEMIDLIST pidl = nullptr;
    ULONG fetched = 0;
    while (e->Next(1, &pidl, &fetched) == S_OK && pidl) {
        TShellObject* item = nullptr;
        try {
            // The attributes decide the class, which the cast to TShellFolder further down relies
            // on.
            if (GetItemAttributes(pidl) & SFGAO_FOLDER)
                item = new TShellFolder(this, pidl);
            else
                item = new TShellObject(this, pidl);
        } catch (...) {
            item = nullptr; // this one is left out; the listing goes on
        }
        // The item has copied the ID, so the enumerator's block is freed whether or not the
        // construction worked.
        CoTaskMemFree(pidl);
        pidl = nullptr;
        if (!item)
            continue;
        try {
            FItems.push_back(item);
        } catch (...) {
            item->Release();
            continue;
        }
        if (Recursive && item->IsFolder()) {
            auto* sub = static_cast<TShellFolder*>(item);
            bool inside = false;
            if (GListing && sub->ShellFolder()) {
                const std::wstring target = TargetPath(sub->ShellFolder(), sub->FullPathName());
                // If folder A holds a link to A, the list contains A's path and the link's target
                // equals it: the link stays in FItems but is not entered.
                for (const std::wstring& p : *GListing)
                    inside = inside || p == target;
            }
            if (!inside) {
                // An error inside one subfolder is dropped, so its siblings are still listed.
                try {
                    sub->GetContents(Flags, Recursive);
                } catch (...) {
                }
            }
        }
    }
    e->Release();
}

std::wstring TShellFolder::GetItemDisplayName(LPCITEMIDLIST Pidl, DWORD Flags)
{
    return pidlGetName(FIShellFolder, Pidl, Flags);
}

DWORD TShellFolder::GetItemAttributes(LPCITEMIDLIST Pidl)
{
    if (!FIShellFolder)
        throw EShellObject(L"TShellFolder.GetItemAttributes: FIShellFolder = Nil");
    // On entry this is the mask of attributes asked for, on return those the item has; setting
    // every bit asks for all of them.
    SFGAOF attr = 0xFFFFFFFF;
    LPCITEMIDLIST one[] = {Pidl};
    HRESULT hr = FIShellFolder->GetAttributesOf(1, one, &attr);
    if (FAILED(hr))
        ShellFailed(L"TShellFolder.GetItemAttributes: GetAttributesOf Failed", hr);
    return attr;
}

// Binds a child item as a folder. The caller owns the interface returned, and a success code
// without one is raised as E_NOINTERFACE.
IShellFolder* TShellFolder::GetItemAsFolder(LPCITEMIDLIST Pidl)
{
    if (!FIShellFolder)
        throw EShellObject(L"TShellFolder.GetItemAsFolder: FIShellFolder = Nil");
    IShellFolder* f = nullptr;
    HRESULT hr = FIShellFolder->BindToObject(Pidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&f));
    if (FAILED(hr) || !f)
        ShellFailed(L"TShellFolder.GetItemAsFolder: BindToObject Failed", FAILED(hr) ? hr : E_NOINTERFACE);
    return f;
}

IDataObject* TShellFolder::GetDataObject(TShellObject* Object)
{
    if (!FIShellFolder)
        throw EShellObject(L"TShellFolder.GetDataObject: FIShellFolder = Nil");
    IDataObject* d = nullptr;
    // An object without an item ID, such as the desktop, has nothing to ask for and gets null.
    LPCITEMIDLIST one[] = {Object->ItemID() ? Object->ItemID()->Pidl() : nullptr};
    if (!one[0])
        return nullptr;
    // The result code is ignored: an item without a data object has none.
    FIShellFolder->GetUIObjectOf(nullptr, 1, one, IID_IDataObject, nullptr, reinterpret_cast<void**>(&d));
    return d;
}

// ---- TInternetShortcut ---------------------------------------------------------------------

TInternetShortcut::TInternetShortcut(const TShellObject& Object)
{
    // Only Internet shortcut files are bound: binding another file would start
    // whatever server its type names.
    const std::wstring& full = Object.FullPathName();
    // The comparison ignores case, so ".URL" passes too. For other files the object stays without
    // an address.
    if (full.size() < 4 || lstrcmpiW(full.c_str() + full.size() - 4, L".url") != 0)
        return;
    std::wstring path = full.substr(0, MAX_PATH);
    IMoniker* moniker = nullptr;
    if (SUCCEEDED(CreateFileMoniker(path.c_str(), &moniker)) && moniker) {
        IDataObject* data = nullptr;
        HRESULT hr = BindMoniker(moniker, 0, IID_IDataObject, reinterpret_cast<void**>(&data));
        moniker->Release();
        if (SUCCEEDED(hr) && data) {
            try {
                FDataObject = VNew<TDataObject>(data);
            } catch (...) {
                FDataObject = nullptr;
            }
            data->Release();
        }
    }
    if (FDataObject)
        return;
    // The shell's shortcut object without a data object (Wine's): its own
    // locator interface gives the address.
    IPersistFile* file = nullptr;
    if (FAILED(CoCreateInstance(CLSID_InternetShortcut, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile,
                                reinterpret_cast<void**>(&file))) ||
        !file)
        return;
    if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
        IUniformResourceLocatorW* locator = nullptr;
        if (SUCCEEDED(file->QueryInterface(IID_IUniformResourceLocatorW, reinterpret_cast<void**>(&locator))) &&
            locator) {
            LPWSTR url = nullptr;
            // GetURL can also succeed with S_FALSE when there is no address, so S_OK is tested
            // exactly.
            if (locator->GetURL(&url) == S_OK && url) {
                FURL = url;
                FHasLocator = true;
                CoTaskMemFree(url);
            }
            locator->Release();
        }
    }
    file->Release();
}

TInternetShortcut::~TInternetShortcut()
{
    if (FDataObject) {
        FDataObject->Release();
        FDataObject = nullptr;
    }
}

// A data object is asked anew at each call, while the locator's address was read once at
// construction and comes from FURL. With neither, the result is empty.
std::wstring TInternetShortcut::GetURL() const
{
    std::wstring url;
    if (FDataObject)
        FDataObject->GetDataString(L"UniformResourceLocator", url);
    else if (FHasLocator)
        url = FURL;
    return url;
}
