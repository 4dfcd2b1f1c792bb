// Menus of the class library: the pop-up menu.
#pragma once

#include "classlib/Classes.h"

#include <windows.h>

// A pop-up menu over a system menu (created empty on demand, destroyed with the
// object). Popup fires OnPopup and then shows the menu at a screen point; its
// commands go to the application window.
class TPopupMenu : public TComponent {
    V_CLASS(TPopupMenu)
public:
    TPopupMenu() = default;
    ~TPopupMenu() override;

    HMENU Handle();
    // Shows the menu with its top left corner at the screen point (X, Y) and
    // returns when it is closed.
    virtual void Popup(int X, int Y);

    TNotifyEvent OnPopup;

private:
    HMENU FHandle = nullptr;
};
