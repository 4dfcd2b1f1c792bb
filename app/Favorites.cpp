/*
 * Reads the user's Favorites folder into a tree of string lists and turns that tree into menu
 * items. ReadFavorites opens the folder and lets LoadFavoritesFolder fill the tree;
 * BuildFavoritesMenu walks it again to create the items, splitting each line into caption and
 * address. Both walks process waiting messages as they go, so a change notification can arrive in
 * the middle of one. FavoritesHasChanged therefore guards itself with two flags and keeps the old
 * tree until a new one has been read.
 */
#include "app/Favorites.h"
#include "classlib/Forms.h"
#include "foundation/SQATrace.h"
#include "foundation/ShellObjects.h"
#include "foundation/Utility.h"

#include <windows.h>

V_CLASS_IMPL(TFavoritesFolderList, TStringList)
V_CLASS_IMPL(TFavoritesMenuItem, TMenuItem)

const wchar_t* const SFavoritesEmpty = L"<empty>";
const wchar_t* const SFavoriteNotValid =
    L"The program was unable to go to the link selected from your\r\nFavorites Folder because the link was not a "
    L"valid Internet Shortcut\r\n";

std::function<TShellFolder*()> TFavorites::OpenFolder = [] { return TShellFolder::CreateSpecial(shFavorites); };

namespace {

void Pump()
{
    if (Application)
        Application->ProcessMessages();
}

size_t AddressStart(const std::wstring& Line)
{
    size_t last = std::wstring::npos;
    for (size_t at = Line.find(L'='); at != std::wstring::npos; at = Line.find(L'=', at + 1)) {
        last = at;
        size_t k = at + 1;
        while (k < Line.size() && iswalpha(Line[k]))
            ++k;
        if (k > at + 1 && k < Line.size() && Line[k] == L':')
            return at;
    }
    return last;
}

bool IsShortcutFile(const std::wstring& Path)
{
    // The length test comes first because the pointer steps back four characters from the end.
    return Path.size() >= 4 && lstrcmpiW(Path.c_str() + Path.size() - 4, L".url") == 0;
}

} // namespace

TFavoritesFolderList::~TFavoritesFolderList()
{
    // Link lines carry no object, and deleting their null pointer does nothing.
    for (int k = 0; k < Count(); ++k)
        delete Objects(k);
}

std::wstring TFavoritesFolderList::LinkName(const std::wstring& Line)
{
    size_t at = AddressStart(Line);
    return at == std::wstring::npos ? Line : Line.substr(0, at);
}

std::wstring TFavoritesFolderList::LinkURL(const std::wstring& Line)
{
    size_t at = AddressStart(Line);
    return at == std::wstring::npos ? std::wstring() : Line.substr(at + 1);
}

void LoadFavoritesFolder(TFavoritesFolderList* List, TShellFolder* Folder)
{
    for (int k = 0; k < Folder->GetCount(); ++k) {
        Pump();
        TShellObject* item = Folder->GetItem(k);
        if (item->IsFolder()) {
            auto* sub = new TFavoritesFolderList();
            // The sub-list joins its parent before it is filled, so if the recursion throws,
            // freeing the root still frees it.
            List->Add(item->DisplayName(), sub);
            LoadFavoritesFolder(sub, static_cast<TShellFolder*>(item));
            continue;
        }
        if (!IsShortcutFile(item->FullPathName()))
            continue;
        // Caught per item, so one bad shortcut doesn't end the reading of its folder.
        try {
            TInternetShortcut shortcut(*item);
            if (shortcut.HasData()) {
                const std::wstring url = shortcut.GetURL();
                if (!url.empty())
                    List->Add(item->DisplayName() + L"=" + url);
            }
        } catch (...) {
            // an unreadable shortcut is skipped
        }
    }
}

void BuildFavoritesMenu(TComponent* Owner, TMenuItem* Parent, TFavoritesFolderList* List, TNotifyEvent Handler)
{
    // These lists only sort; the sub-lists they point to still belong to List. A null List counts
    // as an empty level.
    TStringList folders, links;
    folders.SetSorted(true);
    links.SetSorted(true);
    for (int k = 0; List && k < List->Count(); ++k) {
        Pump();
        if (List->Objects(k))
            folders.Add(List->Strings(k), List->Objects(k));
        else
            links.Add(List->Strings(k));
    }
    for (int k = 0; k < folders.Count(); ++k) {
        Pump();
        auto* item = VNew<TMenuItem>(Owner);
        // A single ampersand in a menu caption would mark the access key instead of being shown.
        item->SetCaption(EscapeAmpersands(folders.Strings(k)));
        Parent->Add(item);
        BuildFavoritesMenu(Owner, item, static_cast<TFavoritesFolderList*>(folders.Objects(k)), Handler);
    }
    for (int k = 0; k < links.Count(); ++k) {
        Pump();
        auto* item = VNew<TFavoritesMenuItem>(Owner);
        item->SetCaption(EscapeAmpersands(TFavoritesFolderList::LinkName(links.Strings(k))));
        item->OnClick = Handler;
        item->URL = TFavoritesFolderList::LinkURL(links.Strings(k));
        Parent->Add(item);
    }
    if (folders.Count() == 0 && links.Count() == 0) {
        auto* item = VNew<TMenuItem>(Owner);
        item->SetCaption(SFavoritesEmpty);
        item->SetEnabled(false);
        Parent->Add(item);
    }
}

void TFavorites::FreeFavorites()
{
    delete FFavorites;
    FFavorites = nullptr;
}

void TFavorites::ReadFavorites()
{
    FreeFavorites();
    FFavorites = new TFavoritesFolderList();
    try {
        TShellFolder* folder = OpenFolder ? OpenFolder() : nullptr;
        if (!folder)
            return;
        try {
            FFavoritesPath = folder->FullPathName();
            folder->GetContents(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, true);
            LoadFavoritesFolder(FFavorites, folder);
        } catch (...) {
            // The folder is released on this path too, then the outer handler drops the
            // half-filled tree, leaving FFavorites null as the sign of failure.
            folder->Release();
            throw;
        }
        folder->Release();
    } catch (...) {
        FreeFavorites();
    }
}

void TFavorites::FavoritesHasChanged(TMenuItem* Menu, const std::function<void(TFavoritesFolderList*)>& WritePage)
{
    // Several notifications during one pass set the same flag and so cost a single further pass.
    if (FRebuilding) {
        FPending = true;
        return;
    }
    FRebuilding = true;
    try {
        do {
            FPending = false;
            // The new tree is read aside: the menu keeps the old one's items meanwhile.
            TFavoritesFolderList* old = FFavorites;
            // ReadFavorites starts by freeing FFavorites; clearing the pointer keeps the old tree
            // alive for the fallback below.
            FFavorites = nullptr;
            ReadFavorites();
            SQALog(FFavorites ? L"TFavorites.FavoritesHasChanged: favorites read again"
                              : L"TFavorites.FavoritesHasChanged: favorites unreadable");
            if (!FFavorites) {
                FFavorites = old; // reading failed: menu and page keep their contents
                // Goes to the loop's condition, so a pending notification still gets another try.
                continue;
            }
            delete old;
            if (WritePage)
                WritePage(FFavorites);
            // Deleting an item also takes it out of Menu, which is what ends this loop; the last
            // goes first.
            while (Menu->Count() > 0)
                delete Menu->Items(Menu->Count() - 1);
            FillFavoritesMenu(Menu);
        } while (FPending);
    } catch (...) {
        // Left set, the flag would make every later notification return early.
        FRebuilding = false;
        throw;
    }
    FRebuilding = false;
}
