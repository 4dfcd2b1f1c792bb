// The splash window: its picture chosen by the colour depth (through the
// screen metrics the unit reads), one window at a time, hiding twice.
#include "app/splashscreen.h"

#include "classlib/Forms.h"
#include "components/ShadowLabel.h"
#include "foundation/Utility.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// The colour depth the splash sees, put back afterwards.
class SplashTest : public testing::Test {
protected:
    void TearDown() override
    {
        HideSplash();
        Application->ProcessMessages();
        ScreenMetrics.ColorDepth = FSaved;
    }
    int FSaved = ScreenMetrics.ColorDepth;
};

int PictureBits()
{
    DIBSECTION ds{};
    if (!Splash || !Splash->Picture() || GetObjectW(Splash->Picture(), sizeof ds, &ds) != sizeof ds)
        return 0;
    return ds.dsBm.bmBitsPixel;
}

} // namespace

TEST_F(SplashTest, PictureFollowsTheColourDepth)
{
    struct Case {
        int Depth;
        const wchar_t* Name;
        int Bits;
    };
    for (Case c : {Case{4, L"SPLASH_256", 8}, Case{8, L"SPLASH_256", 8}, Case{16, L"SPLASH", 24},
                   Case{24, L"SPLASH", 24}, Case{32, L"SPLASH", 24}}) {
        EXPECT_EQ(SplashBitmapName(c.Depth), c.Name);
        ScreenMetrics.ColorDepth = c.Depth;
        ShowSplash();
        EXPECT_EQ(PictureBits(), c.Bits) << c.Depth;
        BITMAP bm{};
        GetObjectW(Splash->Picture(), sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, 480);
        EXPECT_EQ(bm.bmHeight, 320);
        HideSplash();
    }
}

TEST_F(SplashTest, OneBorderlessCentredWindowShownAgainHiddenOnce)
{
    EXPECT_EQ(Splash, nullptr);
    HideSplash(); // nothing shown: nothing happens
    ShowSplash();
    ASSERT_NE(Splash, nullptr);
    TSplash* first = Splash;
    HWND h = first->Handle();
    EXPECT_TRUE(IsWindowVisible(h));
    LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
    EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU));
    RECT r;
    GetClientRect(h, &r);
    EXPECT_EQ(r.right, 481);
    EXPECT_EQ(r.bottom, 321);
    GetWindowRect(h, &r);
    EXPECT_LE(std::abs((r.left + r.right) / 2 - GetSystemMetrics(SM_CXSCREEN) / 2), 1);
    TShadowLabel* version = TShadowLabel::FromHandle(first->Item(TSplash::idVersion));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->Caption(), L"Version 1");
    EXPECT_EQ(version->ShadowSize(), 2);
    EXPECT_TRUE(version->Transparent());

    ShowSplash(); // the same window again
    EXPECT_EQ(Splash, first);
    HideSplash();
    EXPECT_EQ(Splash, nullptr);
    EXPECT_TRUE(IsWindow(h)); // released: it goes once its messages are handled
    Application->ProcessMessages();
    EXPECT_FALSE(IsWindow(h));
    HideSplash(); // twice: nothing
}

TEST_F(SplashTest, LabelsShowThePictureBehindTheirText)
{
    ScreenMetrics.ColorDepth = 24;
    ShowSplash();
    HWND label = Splash->Item(TSplash::idNotice);
    RECT r;
    GetClientRect(label, &r);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, r.right, r.bottom);
    HGDIOBJ old = SelectObject(mem, bmp);
    SendMessageW(label, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT);
    // A corner of the label holds the picture's colour there, not the button face.
    COLORREF corner = GetPixel(mem, 0, 0);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    EXPECT_NE(corner, GetSysColor(COLOR_BTNFACE));
    EXPECT_NE(corner, CLR_INVALID);
}
