// The small components through their windows: the spin edit's range, typing
// and arrows, the labelled edit, the shadowed label's painting, the folder
// browser on the shell's dialog.
#include "components/FolderBrowser.h"
#include "components/LabelledEdit.h"
#include "components/ShadowLabel.h"
#include "components/SpinEdit.h"

#include "support/DialogDriver.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <windows.h>

#include <string>
#include <vector>

using namespace DialogDriver;

namespace {

// A top-level parent that records the EN_CHANGE notifications it gets.
class ParentWindow {
public:
    ParentWindow()
    {
        // The flag is shared by all instances, because registering the same class name twice in
        // one process fails.
        static bool registered = false;
        if (!registered) {
            WNDCLASSW wc{};
            wc.lpfnWndProc = Proc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"TkComponentsTestParent";
            RegisterClassW(&wc);
            registered = true;
        }
        Wnd = CreateWindowExW(0, L"TkComponentsTestParent", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                              GetModuleHandleW(nullptr), this);
    }
    // Destroying the parent destroys its child windows too, so the tests never destroy their
    // controls themselves.
    ~ParentWindow() { DestroyWindow(Wnd); }
    // For a child window the menu argument carries the control's id, which comes back in the low
    // word of WM_COMMAND and ends up in Changes.
    HWND Child(const wchar_t* Class, const wchar_t* Text, int Id, int W = 120, int H = 24, DWORD Style = 0)
    {
        return CreateWindowExW(0, Class, Text, WS_CHILD | WS_VISIBLE | Style, 10, 10, W, H, Wnd,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), GetModuleHandleW(nullptr), nullptr);
    }
    HWND Wnd;
    std::vector<int> Changes; // ids

private:
    // The constructor's this pointer arrives with WM_NCCREATE and is kept in the window's user
    // data. Messages sent before that find a null pointer there and go straight to the default
    // handling.
    static LRESULT CALLBACK Proc(HWND W, UINT M, WPARAM WP, LPARAM LP)
    {
        if (M == WM_NCCREATE)
            SetWindowLongPtrW(W, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(LP)->lpCreateParams));
        auto* self = reinterpret_cast<ParentWindow*>(GetWindowLongPtrW(W, GWLP_USERDATA));
        if (self && M == WM_COMMAND && HIWORD(WP) == EN_CHANGE)
            self->Changes.push_back(LOWORD(WP));
        // WM_NCCREATE has to get here as well: the default procedure's nonzero answer is what lets
        // the creation go on.
        return DefWindowProcW(W, M, WP, LP);
    }
};

} // namespace

TEST(SpinEdit, SettingTheValueClampsShowsAndNotifiesOnlyWhenTheTextChanges)
{
    ParentWindow p;
    HWND w = p.Child(SpinEditClass(), L"7", 5);
    TSpinEdit* s = TSpinEdit::FromHandle(w);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Value(), 7);
    // Taking the first value from the window text is not a change, so the parent hears nothing.
    EXPECT_TRUE(p.Changes.empty());
    SendMessageW(w, UDM_SETRANGE32, 4, 32); // 7 is inside: nothing shown changes
    EXPECT_TRUE(p.Changes.empty());
    struct Case {
        int Set, Value;
        const wchar_t* Text;
        size_t Notified;
    };
    // The rows build on each other. 50 is clamped to 32 and replaces the shown 7, the first
    // notice; 40 is clamped to 32 again, so the text and the count stay; -3 becomes 4, the second
    // notice; 10 is in range and gives the third.
    for (Case c : {Case{50, 32, L"32", 1}, Case{40, 32, L"32", 1}, Case{-3, 4, L"4", 2}, Case{10, 10, L"10", 3}}) {
        s->SetValue(c.Set);
        EXPECT_EQ(s->Value(), c.Value) << c.Set;
        EXPECT_EQ(GetText(s->Edit()), c.Text) << c.Set;
        EXPECT_EQ(p.Changes.size(), c.Notified) << c.Set;
    }
    // The notice carries the id of the spin edit, 5, and not that of the edit inside it.
    EXPECT_EQ(p.Changes.back(), 5);
    int lo = 0, hi = 0;
    SendMessageW(w, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lo), reinterpret_cast<LPARAM>(&hi));
    EXPECT_EQ(lo, 4);
    EXPECT_EQ(hi, 32);
    EXPECT_EQ(SendMessageW(w, UDM_GETPOS32, 0, 0), 10);
    // A position set by message is clamped just as SetValue does it: 99 gives 32.
    SendMessageW(w, UDM_SETPOS32, 0, 99);
    EXPECT_EQ(s->Value(), 32);
    // 0..0: no limits.
    s->SetRange(0, 0);
    s->SetValue(-123456);
    EXPECT_EQ(s->Value(), -123456);
    // The parent's user data does hold a pointer, but to something else; FromHandle must answer
    // null for a window that is not a spin edit.
    EXPECT_EQ(TSpinEdit::FromHandle(p.Wnd), nullptr);
}

TEST(SpinEdit, TypedTextChangesTheValueOnlyWhenItIsANumber)
{
    ParentWindow p;
    HWND w = p.Child(SpinEditClass(), L"", 9);
    TSpinEdit* s = TSpinEdit::FromHandle(w);
    s->SetRange(1, 9999);
    // The empty text gives no number, and with the range 1 to 9999 the value is the lower limit.
    EXPECT_EQ(s->Value(), 1);
    // Only the edits in the table below are to be counted.
    p.Changes.clear();
    struct Case {
        const wchar_t* Typed;
        int Value;
    };
    // The order matters, because refused text leaves the value of the row before: after " 30 " the
    // next five rows all stay at 30. 99999999999 does not fit an int and is refused, while 20000
    // is a valid number and is clamped to 9999, as 0 is to 1.
    for (Case c : {Case{L"25", 25}, Case{L" 30 ", 30}, Case{L"abc", 30}, Case{L"", 30}, Case{L"12x", 30},
                   Case{L"-", 30}, Case{L"99999999999", 30}, Case{L"20000", 9999}, Case{L"0", 1}, Case{L"+7", 7}}) {
        SetText(s->Edit(), c.Typed);
        EXPECT_EQ(s->Value(), c.Value) << testing::PrintToString(std::wstring(c.Typed));
    }
    EXPECT_EQ(p.Changes.size(), 10u); // every edit is told to the parent
    // Leaving the field shows the value.
    SetText(s->Edit(), L"oops");
    // The loss of focus is sent by hand, as the inner edit would report it. The last accepted
    // value, 7 from "+7", then replaces the text.
    SendMessageW(w, WM_COMMAND, MAKEWPARAM(1, EN_KILLFOCUS), reinterpret_cast<LPARAM>(s->Edit()));
    EXPECT_EQ(GetText(s->Edit()), L"7");
}

TEST(SpinEdit, ArrowsStepTheValueWithinTheRange)
{
    ParentWindow p;
    HWND w = p.Child(SpinEditClass(), L"31", 3);
    TSpinEdit* s = TSpinEdit::FromHandle(w);
    s->SetRange(4, 32);
    HWND arrows = nullptr;
    // The arrows are a child of the spin edit and are found by class name. The comparison ignores
    // case, as window class names do.
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t cls[32] = {};
        GetClassNameW(c, cls, 32);
        if (lstrcmpiW(cls, UPDOWN_CLASSW) == 0)
            arrows = c;
    }
    ASSERT_NE(arrows, nullptr);
    // Plays the up-down control's notice before a change, so no mouse is needed. The sign of Delta
    // gives the direction, and the spin edit works out the new value.
    auto step = [&](int Delta) {
        NMUPDOWN nm{};
        nm.hdr.hwndFrom = arrows;
        nm.hdr.idFrom = 2;
        nm.hdr.code = UDN_DELTAPOS;
        nm.iDelta = Delta;
        SendMessageW(w, WM_NOTIFY, 2, reinterpret_cast<LPARAM>(&nm));
    };
    step(1);
    EXPECT_EQ(s->Value(), 32);
    // 33 would be past the upper limit, so the value stays at 32.
    step(1);
    EXPECT_EQ(s->Value(), 32);
    s->SetIncrement(10);
    // One step now counts ten: 32 - 10 = 22.
    step(-1);
    EXPECT_EQ(s->Value(), 22);
    EXPECT_EQ(GetText(s->Edit()), L"22");
}

TEST(LabelledEdit, LabelAndEditTogether)
{
    ParentWindow p;
    HWND w = p.Child(LabelledEditClass(), L"User ID:", 12, 200, 44);
    TLabelledEdit* e = TLabelledEdit::FromHandle(w);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->LabelCaption(), L"User ID:");
    // The control's own window text is the label's caption; what the user types is reached through
    // Text and the inner edit.
    EXPECT_EQ(GetText(w), L"User ID:");
    SetText(e->Edit(), L"someone");
    EXPECT_EQ(e->Text(), L"someone");
    // One change gives one notice, under the control's id.
    EXPECT_EQ(p.Changes, (std::vector<int>{12}));
    // Both rectangles are in screen coordinates, so their edges can be compared directly. They are
    // read again after the label moves, since the old ones no longer apply.
    RECT l, t;
    GetWindowRect(e->Label(), &l);
    GetWindowRect(e->Edit(), &t);
    EXPECT_LE(l.bottom + e->LabelSpacing(), t.top + 1); // above
    e->SetLabelPosition(lpLeft);
    GetWindowRect(e->Label(), &l);
    GetWindowRect(e->Edit(), &t);
    EXPECT_LE(l.right, t.left); // to the left
    // Setting the window text from outside must reach the label too.
    SetWindowTextW(w, L"Name:");
    EXPECT_EQ(e->LabelCaption(), L"Name:");
    e->SetText(L"x");
    EXPECT_EQ(GetText(e->Edit()), L"x");
}

TEST(ShadowLabel, PaintsTheShadowBesideTheText)
{
    ParentWindow p;
    HWND w = p.Child(ShadowLabelClass(), L"WWWW", 1, 80, 30, SS_LEFT);
    TShadowLabel* l = TShadowLabel::FromHandle(w);
    ASSERT_NE(l, nullptr);
    l->SetFont(L"Arial", 20, true);
    l->SetTextColor(RGB(0, 0, 0));
    l->SetShadowColor(RGB(255, 0, 0));
    l->SetShadowPosition(spRightBottom);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    // The bitmap is made from the screen's context, because a new memory context holds a
    // monochrome bitmap and one compatible with it could not show the red.
    HBITMAP bmp = CreateCompatibleBitmap(screen, 80, 30);
    HGDIOBJ old = SelectObject(mem, bmp);
    // Counts exact matches only. Smoothed edges have blended colours and are missed, which is why
    // the checks below ask for more than 20 pixels and not for a fixed number.
    auto count = [&](COLORREF C) {
        int n = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 80; ++x)
                n += GetPixel(mem, x, y) == C;
        return n;
    };
    // Size 0 comes first, while the bitmap has no red from an earlier painting.
    for (int size : {0, 2}) {
        l->SetShadowSize(size);
        l->Paint(mem);
        EXPECT_GT(count(RGB(0, 0, 0)), 20) << size;
        if (size == 0)
            EXPECT_EQ(count(RGB(255, 0, 0)), 0);
        else
            EXPECT_GT(count(RGB(255, 0, 0)), 20);
    }
    // A bitmap cannot be deleted while it is selected, so the old one goes back first.
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(l->Caption(), L"WWWW");
}

TEST(FolderBrowser, ShowsTitleAndStatusAndAnswersTheChosenFolder)
{
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // The process id keeps the folders of test programs running at the same time apart.
    std::wstring folder = std::wstring(tmp) + L"tk_browse_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    TFolderBrowser b;
    b.Title = L"Choose Storage Folder";
    b.StatusText = L"Choose Folder For Your Saved Pages";
    // The selection goes in with a trailing backslash and is expected back without it.
    b.Selection = folder + L"\\";
    bool okEnabled = false;
    std::wstring leaf = folder.substr(folder.rfind(L'\\') + 1);
    // Set up before Execute, which does not return until the dialog closes. The state of the OK
    // button is read before the click, as the dialog is gone afterwards.
    When([&] { return FindFolderDialog(L"Choose Storage Folder", leaf); }, [&](HWND d) {
        okEnabled = IsWindowEnabled(GetDlgItem(d, IDOK));
        Click(GetDlgItem(d, IDOK));
    });
    EXPECT_TRUE(b.Execute());
    EXPECT_TRUE(okEnabled);
    EXPECT_EQ(lstrcmpiW(b.Selection.c_str(), folder.c_str()), 0) << testing::PrintToString(b.Selection);

    WhenDialog(L"Choose Storage Folder", [&](HWND d) { PressKey(VK_ESCAPE, GetDlgItem(d, IDCANCEL)); });
    b.Selection = L"kept";
    EXPECT_FALSE(b.Execute());
    // A cancelled dialog leaves the earlier selection as it was.
    EXPECT_EQ(b.Selection, L"kept");
    EXPECT_EQ(Reset(), 0);
    RemoveDirectoryW(folder.c_str());
}
