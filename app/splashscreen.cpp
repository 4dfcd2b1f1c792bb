/*
 * Shows a borderless start-up window: a panel that tiles one bitmap over its area, with two
 * transparent labels above it. ShowSplash builds the window when there is none and pumps messages;
 * the show handler loads a bitmap resource and hands it to the panel, which owns it from then on.
 * The labels get their background through WM_PRINTCLIENT, which the form passes on to the panel.
 * The global Splash is set after creation has succeeded and cleared before release, so it does not
 * point at a window half made or on its way out.
 */
#include "app/splashscreen.h"

#include "classlib/Forms.h"
#include "components/ComponentWindow.h"
#include "components/ShadowLabel.h"
#include "foundation/Utility.h"

V_CLASS_IMPL(TSplash, TDialogForm)

TSplash* Splash = nullptr;

namespace {

// The picture panel: the picture tiled over the whole area inside a raised
// bevel 2 pixels wide. Its paint also serves WM_PRINTCLIENT, so transparent
// labels above it show the picture.
class TSplashPanel {
public:
    static const wchar_t* Class() { return RegisterComponentClass<TSplashPanel>(L"TSplashPanel"); }
    static TSplashPanel* FromHandle(HWND Wnd) { return ComponentFromHandle<TSplashPanel>(Wnd, L"TSplashPanel"); }

    explicit TSplashPanel(HWND Wnd) : FHandle(Wnd) {}
    ~TSplashPanel()
    {
        if (FPicture)
            DeleteObject(FPicture);
    }

    HBITMAP Picture() const { return FPicture; }
    // Takes ownership of Value, which may be null for no picture. The bitmap held before is
    // deleted first, so Value must be a different one.
    void SetPicture(HBITMAP Value)
    {
        if (FPicture)
            DeleteObject(FPicture);
        FPicture = Value;
        InvalidateRect(FHandle, nullptr, TRUE);
    }

    void Paint(HDC DC)
    {
        RECT r;
        GetClientRect(FHandle, &r);
        FillRect(DC, &r, GetSysColorBrush(COLOR_BTNFACE));
        if (FPicture) {
            BITMAP bm{};
            GetObjectW(FPicture, sizeof bm, &bm);
            HDC mem = CreateCompatibleDC(DC);
            HGDIOBJ old = SelectObject(mem, FPicture);
            // A side of 0, as when GetObjectW fails and bm stays zeroed, would keep the loops from
            // advancing. A 200 x 150 picture on the 481 x 321 panel is drawn at x = 0, 200, 400
            // and y = 0, 150, 300, the last copies clipped at the edge.
            if (bm.bmWidth > 0 && bm.bmHeight > 0)
                for (int y = 0; y < r.bottom; y += bm.bmHeight)
                    for (int x = 0; x < r.right; x += bm.bmWidth)
                        BitBlt(DC, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
            // The picture must leave the memory DC before that DC is deleted, so that it can be
            // selected again at the next paint.
            SelectObject(mem, old);
            DeleteDC(mem);
        }
        // Each pass draws an edge 1 pixel wide and shrinks r by 1, so the second ring lies just
        // inside the first.
        for (int k = 0; k < 2; ++k) {
            DrawEdge(DC, &r, BDR_RAISEDOUTER, BF_RECT);
            InflateRect(&r, -1, -1);
        }
    }

    LRESULT Dispatch(UINT Msg, WPARAM WParam, LPARAM LParam)
    {
        LRESULT result = 0;
        return HandlePaint(this, FHandle, Msg, WParam, result) ? result : DefWindowProcW(FHandle, Msg, WParam, LParam);
    }

private:
    HWND FHandle;
    HBITMAP FPicture = nullptr;
};

void StyleLabel(HWND Wnd)
{
    if (TShadowLabel* l = TShadowLabel::FromHandle(Wnd)) {
        l->SetFont(L"Arial", 17, true);
        l->SetTextColor(RGB(0, 0, 0));
        l->SetShadowSize(2);
        l->SetTransparent(true);
    }
}

} // namespace

const TDialogDecl& TSplash::Declaration() const
{
    static const TDialogDecl form{
        L"", 481, 321, DlgFormHandler(&TSplash::FormShow), nullptr,
        {
            {L"SplashPanel", TSplashPanel::Class(), idPanel, L"", 0, 0, 481, 321, WS_CLIPSIBLINGS},
            {L"fVersion", ShadowLabelClass(), idVersion, L"Version 1", 8, 236, 465, 26, SS_CENTER},
            {L"lbNotice", ShadowLabelClass(), idNotice, L"Copyright Veltrix Systems. All rights reserved.", 8, 286,
             465, 26, SS_CENTER},
        },
        WS_POPUP};
    return form;
}

void TSplash::Create(TComponent* AOwner)
{
    TDialogForm::Create(AOwner);
    Handle();
    StyleLabel(Item(idVersion));
    StyleLabel(Item(idNotice));
}

std::wstring SplashBitmapName(int ColorDepth) { return ColorDepth <= 8 ? L"SPLASH_256" : L"SPLASH"; }

void TSplash::FormShow()
{
    std::wstring name = SplashBitmapName(ScreenMetrics.ColorDepth);
    auto bmp = static_cast<HBITMAP>(LoadImageW(HInstance, name.c_str(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    // When the resource cannot be loaded the panel keeps its plain button face and the splash
    // still shows.
    if (bmp)
        if (TSplashPanel* p = TSplashPanel::FromHandle(Item(idPanel)))
            p->SetPicture(bmp);
}

HBITMAP TSplash::Picture()
{
    TSplashPanel* p = TSplashPanel::FromHandle(Item(idPanel));
    return p ? p->Picture() : nullptr;
}

bool TSplash::DialogMessage(UINT Msg, WPARAM WParam, LPARAM LParam, INT_PTR& Result)
{
    // The labels above the panel ask for the picture behind them; the panel covers the client area.
    if (Msg == WM_PRINTCLIENT) {
        SendMessageW(Item(idPanel), WM_PRINTCLIENT, WParam, LParam);
        Result = 0;
        return true;
    }
    return false;
}

void ShowSplash()
{
    if (!Splash) {
        auto* s = new TSplash();
        try {
            s->Create(nullptr);
        } catch (...) {
            delete s;
            throw;
        }
        Splash = s;
    }
    Splash->Show();
    // Painting waits for the message queue, so without this the window could stay blank until the
    // caller next handles messages.
    Application->ProcessMessages();
}

void HideSplash()
{
    if (!Splash)
        return;
    TSplash* s = Splash;
    Splash = nullptr;
    s->Release();
}
