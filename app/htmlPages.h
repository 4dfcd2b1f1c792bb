// The program's two generated pages, "about.htm" and "favorites.htm", written
// into the program's folder from the templates of two string tables that a
// hidden form holds.
#pragma once

#include "classlib/Classes.h"
#include "foundation/StringTable.h"

#include <string>

// The hidden form of the page templates. Create writes the about page
// (FormCreate); the main window calls WriteFavoritesPage whenever the
// Favorites folder changes.
class ThtmlResources : public TComponent {
    V_CLASS(ThtmlResources)
public:
    ThtmlResources() = default;
    ~ThtmlResources() override;
    void Create(TComponent* AOwner) override;

    TStringTable* HTMLAbout = nullptr;
    TStringTable* HTMLFavorites = nullptr;

    // Where the pages go: the program's folder, with its final '\'.
    std::wstring Folder;

    void FormCreate();
    // Fills the about template's fields from the program file's and the
    // system's versions and writes "about.htm"; a failure is logged.
    void WriteAboutPage();
    // Writes "favorites.htm" from a favorites folder list: lines "name=URL" for
    // links, a folder's name for a folder, whose object is its own list of the
    // same kind. A failure is logged.
    void WriteFavoritesPage(TStringList* FolderList);
};

// The one instance (made by the program at start-up), or null.
extern ThtmlResources* htmlResources;

// Appends the nested HTML list of one folder list to Output: sub-folders first,
// then links, each group sorted by name; folders without links below them
// leave nothing; names and URLs are HTML-escaped.
void BuildFavoritesList(std::wstring& Output, TStringList* List);

// Text with &, <, > and " replaced by their character references.
std::wstring HTMLEscape(const std::wstring& Text);
