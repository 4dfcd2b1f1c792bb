#include "classlib/Menus.h"

#include "classlib/Forms.h"

V_CLASS_IMPL(TPopupMenu, TComponent)

TPopupMenu::~TPopupMenu()
{
    if (FHandle)
        DestroyMenu(FHandle);
}

HMENU TPopupMenu::Handle()
{
    if (!FHandle)
        FHandle = CreatePopupMenu();
    return FHandle;
}

void TPopupMenu::Popup(int X, int Y)
{
    if (OnPopup)
        OnPopup(this);
    TrackPopupMenuEx(Handle(), TPM_LEFTALIGN | TPM_RIGHTBUTTON, X, Y, Application->Handle(), nullptr);
}
