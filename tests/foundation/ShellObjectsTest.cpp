// The shell namespace wrappers over the real shell: PIDL routines on built item
// lists, a scratch folder tree listed flat and recursively, the Favorites
// special folder, and the item-list enumeration.
#include "foundation/ShellObjects.h"
#include "support/ScratchFiles.h"
#include "support/TraceSandbox.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// A PIDL of items with the given payload sizes (each item: its count, then bytes).
std::vector<BYTE> MakePidl(const std::vector<int>& Payloads)
{
    // Layout: every item starts with a two-byte count, low byte first, followed by its payload; a
    // zero count ends the list.
    std::vector<BYTE> b;
    BYTE fill = 1;
    for (int n : Payloads) {
        // The count includes its own two bytes. A payload of 4 gives a count of 6, and with the
        // terminator the whole list takes 8 bytes.
        USHORT cb = static_cast<USHORT>(n + 2);
        b.push_back(static_cast<BYTE>(cb & 0xFF));
        b.push_back(static_cast<BYTE>(cb >> 8));
        for (int k = 0; k < n; ++k)
            b.push_back(fill);
        // A new fill byte for the next item, so a byte comparison can tell the items of one list
        // apart.
        ++fill;
    }
    // The terminator. With no payloads these two bytes are the whole list.
    b.push_back(0);
    b.push_back(0);
    return b;
}

// The result points into the vector's own buffer, so it is good only while B lives and is not
// resized. A temporary passed here lasts until the end of the full expression.
LPCITEMIDLIST AsPidl(const std::vector<BYTE>& B) { return reinterpret_cast<LPCITEMIDLIST>(B.data()); }

std::wstring ScratchFolder(const std::wstring& Name)
{
    // The process id keeps test programs that run at the same time out of each other's folders.
    // There is no trailing backslash, so callers append names that begin with one.
    std::wstring dir = TestProgramFolder() + L"shell_scratch_" + std::to_wstring(GetCurrentProcessId()) + L"_" + Name;
    return dir;
}

// ASSERT_TRUE returns from this helper, not from the test that called it: a failed write marks the
// test as failed, but its next lines still run.
void WriteText(const std::wstring& Path, const std::string& Text) { ASSERT_TRUE(WriteScratchFile(Path, Text)); }

void RemoveTree(const std::wstring& Dir) { RemoveScratchTree(Dir); }

// A folder of the scratch tree as a shell folder in the desktop root.
TShellFolder* FolderOf(const std::wstring& Path)
{
    IShellFolder* desktop = DesktopRoot()->ShellFolder();
    LPITEMIDLIST pidl = nullptr;
    ULONG eaten = 0;
    // ParseDisplayName takes a non-const string, hence the cast. On failure the function answers
    // null, which its callers must check before they use the folder.
    HRESULT hr = desktop->ParseDisplayName(nullptr, nullptr, const_cast<LPWSTR>(Path.c_str()), &eaten, &pidl, nullptr);
    if (FAILED(hr))
        return nullptr;
    auto* f = new TShellFolder(DesktopRoot(), pidl);
    // ParseDisplayName leaves the list to its caller, who frees it with the task allocator. The
    // folder is used after this, so it must not depend on this block.
    CoTaskMemFree(pidl);
    return f;
}

// Walks depth first, a folder before its contents, and appends to Out. It reads what GetContents
// has already listed and lists nothing itself, so a folder not yet listed gives just its own name.
void Collect(TShellFolder* F, std::vector<std::wstring>& Out, const std::wstring& Base)
{
    for (int k = 0; k < F->GetCount(); ++k) {
        TShellObject* o = F->GetItem(k);
        std::wstring p = o->FullPathName();
        // Cuts the scratch folder off the front: with the base "C:\t", the path "C:\t\Sub" becomes
        // "\Sub". A path no longer than the base is kept whole.
        std::wstring rel = p.size() > Base.size() ? p.substr(Base.size()) : p;
        Out.push_back(rel + (o->IsFolder() ? L"\\" : L""));
        // The cast relies on objects that answer IsFolder being TShellFolder objects.
        if (o->IsFolder())
            Collect(static_cast<TShellFolder*>(o), Out, Base);
    }
}

// Declared ahead of the shell objects in a test, so that COM closes after the test has released
// them.
struct TComScope {
    TComScope() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~TComScope() { CoUninitialize(); }
};

} // namespace

TEST(ShellPidl, CountsSizesConcatAndCopies)
{
    TraceSandbox trace;
    struct Row {
        std::vector<int> Payloads;
        int Count;
        int Size;
    };
    // The sizes add two bytes for each item's count and two for the terminator: payloads 1, 2 and
    // 3 give 3 + 4 + 5 + 2 = 14, and no payload at all still gives 2.
    const Row rows[] = {{{}, 0, 2}, {{4}, 1, 8}, {{1, 2, 3}, 3, 3 + 4 + 5 + 2}};
    for (const Row& r : rows) {
        auto b = MakePidl(r.Payloads);
        EXPECT_EQ(r.Count, pidlCount(AsPidl(b)));
        EXPECT_EQ(r.Size, pidlSize(AsPidl(b)));
    }
    // A null list has size 0, unlike an empty one, whose terminator counts 2 bytes.
    EXPECT_EQ(0, pidlCount(nullptr));
    EXPECT_EQ(0, pidlSize(nullptr));
    // An empty list has no next item, and pidlNext answers null for it.
    EXPECT_EQ(nullptr, pidlNext(AsPidl(MakePidl({}))));

    auto a = MakePidl({1, 2});
    auto c = MakePidl({3});
    LPITEMIDLIST joined = pidlConcat(AsPidl(a), AsPidl(c));
    ASSERT_NE(nullptr, joined);
    EXPECT_EQ(3, pidlCount(joined));
    // The first terminator is dropped and the second kept: 9 - 2 + 7 = 14 bytes.
    EXPECT_EQ(pidlSize(AsPidl(a)) - 2 + pidlSize(AsPidl(c)), pidlSize(joined));
    // Compares the 7 bytes of the two items in a, without its terminator.
    EXPECT_EQ(0, std::memcmp(joined, a.data(), a.size() - 2));
    // Null as the first list joins like an empty one, which makes the result a plain copy of the
    // second.
    LPITEMIDLIST copy = pidlConcat(nullptr, AsPidl(c));
    EXPECT_EQ(0, std::memcmp(copy, c.data(), c.size()));
    // pidlNext points into the buffer of a, at the item with payload 2; pidlCopyItemID gives a
    // separate list that holds just this item.
    LPITEMIDLIST second = pidlCopyItemID(pidlNext(AsPidl(a)));
    EXPECT_EQ(1, pidlCount(second));
    // 4 bytes are the whole item: its count and two bytes of payload.
    EXPECT_EQ(0, std::memcmp(second, pidlNext(AsPidl(a)), 4));
    // The three results are blocks of their own, released by pidlFree; the lists built by MakePidl
    // belong to their vectors and must not be passed to it.
    pidlFree(joined);
    pidlFree(copy);
    pidlFree(second);
    try {
        pidlFree(nullptr);
        FAIL() << "no exception";
    } catch (const EShellObject& e) {
        EXPECT_EQ(L"attempt to release Nil PIDL", e.Message);
    }
}

TEST(ShellPidl, ItemListEnumeratesItemByItem)
{
    TraceSandbox trace;
    auto b = MakePidl({1, 2, 3});
    auto* list = VNew<TShellItemIDList>(AsPidl(b));
    TEnumeration* e = list->Enumerate();
    std::vector<int> sizes;
    while (e->IsValid()) {
        // Current(1) gives the item as a one-item list and then steps forward by one. Nothing else
        // in the loop moves the enumeration, so with an argument of 0 it would not end.
        auto* one = static_cast<TShellItemIDList*>(e->Current(1));
        sizes.push_back(pidlSize(one->Pidl()));
        // The caller holds a reference to what Current gives and must release it.
        one->Release();
    }
    // Payloads 1, 2 and 3, plus two bytes for the count and two for the terminator of each
    // one-item list.
    EXPECT_EQ((std::vector<int>{5, 6, 7}), sizes);
    // Backwards from past the end: the last item, then the first.
    e->Move(-1);
    // The loop stopped at position 3, one past the end; one step back is position 2, the item of
    // size 7.
    ASSERT_TRUE(e->IsValid());
    // Current(0) reads without moving, so the next Move counts from this same item.
    auto* last = static_cast<TShellItemIDList*>(e->Current(0));
    EXPECT_EQ(7, pidlSize(last->Pidl()));
    last->Release();
    // From position 2 back to position 0.
    e->Move(-2);
    auto* first = static_cast<TShellItemIDList*>(e->Current(0));
    EXPECT_EQ(5, pidlSize(first->Pidl()));
    first->Release();
    // One step before the first item is position -1, which is not valid, just as the position past
    // the end is not.
    e->Move(-1);
    EXPECT_FALSE(e->IsValid());
    e->Release();
    // LastItemID hands out a list that the caller must free.
    LPITEMIDLIST lastId = list->LastItemID();
    EXPECT_EQ(7, pidlSize(lastId));
    pidlFree(lastId);
    list->Release();
}

TEST(ShellFolder, ListsAScratchTreeOnceFlatAndRecursively)
{
    TraceSandbox trace;
    TComScope com;
    const std::wstring dir = ScratchFolder(L"tree");
    // A tree left by an earlier process with the same id would make CreateDirectoryW fail and
    // could add items to the listing.
    RemoveTree(dir);
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    CreateDirectoryW((dir + L"\\Sub").c_str(), nullptr);
    CreateDirectoryW((dir + L"\\Sub\\Deeper").c_str(), nullptr);
    WriteText(dir + L"\\a.url", "[InternetShortcut]\r\nURL=http://example.org/\r\n");
    WriteText(dir + L"\\Sub\\b.txt", "text");
    WriteText(dir + L"\\Sub\\Deeper\\c.url", "[InternetShortcut]\r\nURL=http://example.org/c\r\n");

    TShellFolder* f = FolderOf(dir);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(dir, f->FullPathName());
    EXPECT_TRUE(f->IsFolder());
    // Without both the folder and the non-folder flag one kind of item would be missing from the
    // listing.
    const DWORD flags = SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN;
    // With false, Sub itself is listed but not opened, so Collect finds nothing below it.
    f->GetContents(flags, false);
    std::vector<std::wstring> flat;
    Collect(f, flat, dir);
    // The shell promises no order for its items. The sort compares character codes, which puts
    // "\Sub\" before "\a.url", as capitals come before small letters.
    std::sort(flat.begin(), flat.end());
    EXPECT_EQ((std::vector<std::wstring>{L"\\Sub\\", L"\\a.url"}), flat);

    // Listed twice: the current contents once.
    f->GetContents(flags, true);
    // The second call must replace what the first one listed; if it appended, the names would
    // appear twice in deep.
    f->GetContents(flags, true);
    std::vector<std::wstring> deep;
    Collect(f, deep, dir);
    std::sort(deep.begin(), deep.end());
    EXPECT_EQ((std::vector<std::wstring>{L"\\Sub\\", L"\\Sub\\Deeper\\", L"\\Sub\\Deeper\\c.url", L"\\Sub\\b.txt",
                                         L"\\a.url"}),
              deep);

    // A copy keeps the names and path but not the contents; its root is shared.
    TShellObject* copy = f->CreateCopy();
    EXPECT_EQ(f->FullPathName(), copy->FullPathName());
    EXPECT_EQ(f->DisplayName(), copy->DisplayName());
    EXPECT_EQ(0, static_cast<TShellFolder*>(copy)->GetCount());
    // The copy is a separate object with its own reference; releasing it leaves f in use until its
    // own Release.
    copy->Release();
    f->Release();
    RemoveTree(dir);
}

TEST(ShellFolder, DesktopRootAndFavorites)
{
    TraceSandbox trace;
    TComScope com;
    TShellFolder* root = DesktopRoot();
    EXPECT_EQ(L"Desktop", root->DisplayName());
    EXPECT_EQ(0xA0040000u, root->Attributes());
    EXPECT_EQ(L"", root->FullPathName());
    EXPECT_NE(nullptr, root->ShellFolder());
    // The desktop root has no parent, so GetParentFolder throws instead of answering null. Should
    // it return, the result is released before the test fails.
    try {
        TShellFolder* p = root->GetParentFolder();
        p->Release();
        FAIL() << "no exception";
    } catch (const EShellObject& e) {
        EXPECT_EQ(L"TShellObject.GetParentFolder: FRoot = Nil", e.Message);
    }

    wchar_t path[MAX_PATH] = {};
    // TRUE creates the folder if it does not exist, so the test also runs under a fresh user
    // profile.
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_FAVORITES, TRUE));
    TShellFolder* fav = TShellFolder::CreateSpecial(shFavorites);
    // Compared without letter case, since the two paths come from different shell calls and may be
    // spelled differently.
    EXPECT_EQ(0, lstrcmpiW(path, fav->FullPathName().c_str())) << fav->FullPathName();
    // The same object, not merely an equal one: special folders hang from the one shared desktop
    // root.
    EXPECT_EQ(root, fav->Root());
    fav->Release();
    EXPECT_EQ(L"shFavorites", SHSpecialName(shFavorites));
    EXPECT_EQ(L"shNone", SHSpecialName(shNone));
}

TEST(ShellFolder, InternetShortcutReadsItsAddress)
{
    TraceSandbox trace;
    TComScope com;
    const std::wstring dir = ScratchFolder(L"url");
    RemoveTree(dir);
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    WriteText(dir + L"\\site.url", "[InternetShortcut]\r\nURL=http://example.org/page?a=1\r\n");
    WriteText(dir + L"\\plain.txt", "not a shortcut");
    TShellFolder* f = FolderOf(dir);
    ASSERT_NE(nullptr, f);
    f->GetContents(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, false);
    // Both files must be listed; otherwise the loop below could pass without having seen one of
    // the two branches.
    ASSERT_EQ(2, f->GetCount());
    for (int k = 0; k < f->GetCount(); ++k) {
        // The shortcut is built from any listed item, also from one that is not an internet
        // shortcut.
        TInternetShortcut s(*f->GetItem(k));
        const std::wstring path = f->GetItem(k)->FullPathName();
        // The length is checked first, because substr with a start below zero would wrap round and
        // throw.
        if (path.size() > 4 && path.substr(path.size() - 4) == L".url") {
            EXPECT_TRUE(s.HasData()) << path;
            EXPECT_EQ(L"http://example.org/page?a=1", s.GetURL());
        } else {
            // An ordinary text file gives an empty address and no exception.
            EXPECT_EQ(L"", s.GetURL()) << path;
        }
    }
    f->Release();
    RemoveTree(dir);
}

// Windows lists a link to a folder as a folder; Wine lists it as a file, so
// here the listing shows the link as an item and ends.
TEST(ShellFolder, ListingWithALinkBackToAnAncestorEnds)
{
    TraceSandbox trace;
    TComScope com;
    const std::wstring dir = ScratchFolder(L"cycle");
    RemoveTree(dir);
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    CreateDirectoryW((dir + L"\\Sub").c_str(), nullptr);
    WriteText(dir + L"\\Sub\\x.url", "[InternetShortcut]\r\nURL=http://example.org/x\r\n");
    // A shell link inside Sub that leads back to the top folder.
    IShellLinkW* link = nullptr;
    // Needs the COM apartment that com opened above.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                     reinterpret_cast<void**>(&link)));
    link->SetPath(dir.c_str());
    IPersistFile* file = nullptr;
    // The link is filled through IShellLinkW but written to disk through IPersistFile, a second
    // interface of the same object with its own reference.
    ASSERT_EQ(S_OK, link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)));
    EXPECT_EQ(S_OK, file->Save((dir + L"\\Sub\\Back.lnk").c_str(), TRUE));
    // Both references go before the listing starts, so the shell reads the saved file and not this
    // object.
    file->Release();
    link->Release();

    TShellFolder* f = FolderOf(dir);
    ASSERT_NE(nullptr, f);
    // Recursive, so a link that the shell shows as a folder would lead from Sub back to dir and
    // round again.
    f->GetContents(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, true);
    std::vector<std::wstring> all;
    Collect(f, all, dir);
    // Each real item once at most through the link: the listing ends.
    EXPECT_LT(all.size(), 10u);
    EXPECT_NE(all.end(), std::find(all.begin(), all.end(), L"\\Sub\\x.url"));
    f->Release();
    RemoveTree(dir);
}
