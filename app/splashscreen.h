// The splash window: a borderless picture in the middle of the screen while the
// program starts, its picture chosen by the display's colour depth.
#pragma once

#include "classlib/DialogForms.h"

#include <windows.h>

#include <string>

class TSplash : public TDialogForm {
    V_CLASS(TSplash)
public:
    enum : int { idPanel = 100, idVersion = 101, idNotice = 102 };

    TSplash() = default;
    void Create(TComponent* AOwner) override;

    // Loads the panel's picture: "SPLASH_256" on 8 bits per pixel or fewer, else "SPLASH".
    void FormShow();
    // The picture the panel shows (owned by the panel), or null.
    HBITMAP Picture();

protected:
    const TDialogDecl& Declaration() const override;
    bool DialogMessage(UINT Msg, WPARAM WParam, LPARAM LParam, INT_PTR& Result) override;
};

// The bitmap resource for a colour depth (bits per pixel).
std::wstring SplashBitmapName(int ColorDepth);

// The splash window while one is shown, else null.
extern TSplash* Splash;

// Makes the splash window when there is none, shows it and lets it paint.
void ShowSplash();
// Releases the splash window, if any.
void HideSplash();
