// Helpers of the control painting tests: a memory device context of a known size
// filled with one colour, whose pixels the tests read back, and a host form.
#pragma once

#include "classlib/ControlCanvas.h"
#include "classlib/Forms.h"
#include "classlib/Graphics.h"

#include <functional>

// A W x H bitmap in a memory DC, filled with Fill.
struct TPaintTarget {
    TPaintTarget(int W, int H, TColor Fill = RGB(1, 2, 3))
    {
        Bitmap.SetSize(W, H);
        Bitmap.Canvas()->Brush.Color = Fill;
        Bitmap.Canvas()->FillRect(RECT{0, 0, W, H});
    }
    HDC Handle() { return Bitmap.Canvas()->Handle(); }
    TColor Pixel(int X, int Y) { return Bitmap.Canvas()->Pixel(X, Y); }
    TBitmap Bitmap;
};

// A shown top-level form for controls that need real windows.
struct THostForm {
    explicit THostForm(int W = 400, int H = 300)
    {
        Form = VNew<TForm>(nullptr);
        Form->SetBounds(0, 0, W, H);
        Form->Show();
    }
    ~THostForm() { delete Form; }
    TForm* Form;
};

// Handles the messages now waiting, then waits a little, until Done or the time is up.
inline bool PumpUntil(const std::function<bool()>& Done, DWORD TimeoutMs = 3000)
{
    DWORD start = GetTickCount();
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        if (Done())
            return true;
        if (GetTickCount() - start > TimeoutMs)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

// The system colour as RGB.
inline TColor Sys(int Index) { return GetSysColor(Index); }
