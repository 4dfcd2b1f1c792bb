// The main window's favorites: the Favorites folder read at start-up into
// Go > Browse To Favorite and the favorites page, and read again on every
// change the directory monitor reports. The tree and the rebuild live in
// TFavorites; the window hands it the menu, the page writer and its handler.
#include "app/Favorites.h"
#include "app/Main.h"
#include "app/htmlPages.h"
#include "engine/SectionView.h"
#include "foundation/DirMon.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

// StartFavorites reads the tree, fills the menu and page from it, then starts the monitor. Each
// reported change goes through FavoritesHasChanged, which does nothing until FFavorites exists. A
// chosen menu item comes back through OnFavorite to FavoritesHandler, which browses to its URL.
// FFavoritesPath is copied after each read for the monitor and its error text.
void TMainForm::ReadFavorites()
{
    if (!FFavorites) {
        FFavorites = new TFavorites(this);
        FFavorites->OnFavorite = [this](TObject* Sender) { FavoritesHandler(Sender); };
    }
    FFavorites->ReadFavorites();
    FFavoritesPath = FFavorites->FavoritesPath();
}

void TMainForm::FreeFavorites()
{
    // Only the call is forwarded: FFavorites stays set, so a later ReadFavorites reuses it with
    // its handler.
    if (FFavorites)
        FFavorites->FreeFavorites();
}

bool TMainForm::HasFavorites() const { return FFavorites && FFavorites->Favorites(); }

void TMainForm::FillFavoritesMenu(TMenuItem* Parent)
{
    if (FFavorites)
        FFavorites->FillFavoritesMenu(Parent);
}

void TMainForm::StartFavorites()
{
    ReadFavorites();
    // Without a tree the menu and page stay unfilled, and the monitor is not started here either.
    if (!HasFavorites())
        return;
    FillFavoritesMenu(mi_GoFavorite);
    if (htmlResources)
        htmlResources->WriteFavoritesPage(FFavorites->Favorites());
    FavoritesMon->SetNested(OSVersion.Platform == TPlatformID::WinNT);
    FavoritesMon->SetDirectory(FFavoritesPath);
    FavoritesMon->OnDirChange = [this](TObject* Sender) { FavoritesHasChanged(Sender); };
    FavoritesMon->OnError = [this](TObject* Sender, TDirMonError E) { FavoritesMonError(Sender, E); };
    // A monitor that fails to start is only logged; the menu and page filled above remain.
    try {
        FavoritesMon->Start();
    } catch (Exception& E) {
        SQALogException(this, &E);
    }
}

void TMainForm::FavoritesHandler(TObject* Sender)
{
    try {
        auto* item = dynamic_cast<TFavoritesMenuItem*>(Sender);
        if (!item)
            throw Exception(L"not a favorite");
        // The URL is copied first, so the view switch cannot affect it through the item.
        const std::wstring url = item->URL;
        SetViewMgr(cVMBrowse);
        if (!FBrowseView)
            throw Exception(L"no browse view");
        FBrowseView->Navigate(url);
        if (TSectionView* v = GetCurrentView())
            v->BringToFront();
    } catch (...) {
        // Every failure ends here with the same message, including a wrong sender or a missing
        // browse view.
        Application->MessageBox(SFavoriteNotValid, Application->Title(), MB_OK | MB_ICONWARNING);
    }
}

void TMainForm::FavoritesHasChanged(TObject*)
{
    if (!FFavorites)
        return;
    FFavorites->FavoritesHasChanged(mi_GoFavorite, [](TFavoritesFolderList* List) {
        // The page is skipped while htmlResources is null.
        if (htmlResources)
            htmlResources->WriteFavoritesPage(List);
    });
    FFavoritesPath = FFavorites->FavoritesPath();
}

void TMainForm::FavoritesMonError(TObject*, TDirMonError Error)
{
    const int value = static_cast<int>(Error);
    SQALogError(SQAPropertyText(L"Favorites<" + FFavoritesPath + L"> Dir Monitor Failure: error",
                                &TypeInfoTDirMonError, &value));
}
