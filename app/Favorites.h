// The user's Favorites folder as the program uses it: read into a tree of
// string lists (TFavoritesFolderList: a link is a line "name=URL", a sub-folder
// a line with its own list as the line's object), built into a menu of
// TFavoritesMenuItem under Go > Browse To Favorite, and read again when the
// directory monitor reports a change. The main window owns one TFavorites and
// forwards its favorites operations to it.
#pragma once

#include "classlib/Classes.h"
#include "classlib/Menus.h"

#include <functional>
#include <string>

class TShellFolder;

class TFavoritesFolderList : public TStringList {
    V_CLASS(TFavoritesFolderList)
public:
    ~TFavoritesFolderList() override; // frees the sub-lists
    // A link line's parts. The name may hold '=' itself: the address starts at
    // the first '=' that is followed by a scheme ("letters:"), else at the last.
    static std::wstring LinkName(const std::wstring& Line);
    static std::wstring LinkURL(const std::wstring& Line);
    TFavoritesFolderList* SubList(int Index) const { return static_cast<TFavoritesFolderList*>(Objects(Index)); }
};

class TFavoritesMenuItem : public TMenuItem {
    V_CLASS(TFavoritesMenuItem)
public:
    std::wstring URL;
};

// Fills List from Folder, recursively; after the application has processed its
// pending messages before each item. Only ".url" files are read as links; an
// unreadable one is skipped.
void LoadFavoritesFolder(TFavoritesFolderList* List, TShellFolder* Folder);
// Adds one folder level under Parent (items owned by Owner): folders first, then
// links, each group sorted without regard to case; "<empty>" (disabled) when
// the level holds nothing. Link items get Handler as their OnClick.
void BuildFavoritesMenu(TComponent* Owner, TMenuItem* Parent, TFavoritesFolderList* List, TNotifyEvent Handler);

class TFavorites {
public:
    explicit TFavorites(TComponent* Owner) : FOwner(Owner) {}
    ~TFavorites() { FreeFavorites(); }
    TFavorites(const TFavorites&) = delete;
    TFavorites& operator=(const TFavorites&) = delete;

    // A new tree from the Favorites folder; none when reading it failed.
    void ReadFavorites();
    void FreeFavorites();
    void FillFavoritesMenu(TMenuItem* Parent) { BuildFavoritesMenu(FOwner, Parent, FFavorites, OnFavorite); }
    // The change notification: the tree read again; when it could be read, the
    // page rewritten (WritePage) and the menu under Menu rebuilt. A notification
    // that arrives while the rebuild runs (it processes messages) is not
    // handled inside it: the rebuild runs once more afterwards.
    void FavoritesHasChanged(TMenuItem* Menu, const std::function<void(TFavoritesFolderList*)>& WritePage);

    TFavoritesFolderList* Favorites() const { return FFavorites; }
    const std::wstring& FavoritesPath() const { return FFavoritesPath; }
    bool Rebuilding() const { return FRebuilding; }

    TNotifyEvent OnFavorite; // the main window's FavoritesHandler
    // Opens the Favorites folder (the shell's special folder; tests point it at a fixture).
    static std::function<TShellFolder*()> OpenFolder;

private:
    TComponent* FOwner;
    TFavoritesFolderList* FFavorites = nullptr;
    std::wstring FFavoritesPath;
    bool FRebuilding = false;
    bool FPending = false;
};

extern const wchar_t* const SFavoritesEmpty;
extern const wchar_t* const SFavoriteNotValid;
