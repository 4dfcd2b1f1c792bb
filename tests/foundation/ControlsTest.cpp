// The custom-draw base: dispatch of custom-draw stages, the interface's
// reference count, transparency, the two paint layers (parent background under
// a transparent control, double buffering, transparent children repainted), and
// the comctl32 probe.
#include "foundation/controls/VCommCtrl.h"
#include "foundation/controls/VControls.h"
#include "support/TraceSandbox.h"
#include "PaintTarget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records which stage method ran and answers a value of its own per stage.
class TStageRecorder : public TVWinControl {
public:
    std::vector<std::wstring> Calls;
    // Each answer from 11 to 18 belongs to one method, so a stage sent to the wrong method shows
    // in the returned value as well as in the recorded name.
    DWORD PrePaint(NMCUSTOMDRAW*) override { return Note(L"PrePaint", 11); }
    DWORD PostPaint(NMCUSTOMDRAW*) override { return Note(L"PostPaint", 12); }
    DWORD PreErase(NMCUSTOMDRAW*) override { return Note(L"PreErase", 13); }
    DWORD PostErase(NMCUSTOMDRAW*) override { return Note(L"PostErase", 14); }
    DWORD ItemPrePaint(NMCUSTOMDRAW*) override { return Note(L"ItemPrePaint", 15); }
    DWORD ItemPostPaint(NMCUSTOMDRAW*) override { return Note(L"ItemPostPaint", 16); }
    DWORD ItemPreErase(NMCUSTOMDRAW*) override { return Note(L"ItemPreErase", 17); }
    DWORD ItemPostErase(NMCUSTOMDRAW*) override { return Note(L"ItemPostErase", 18); }

private:
    DWORD Note(const wchar_t* Name, DWORD Answer)
    {
        Calls.push_back(Name);
        return Answer;
    }
};

// Sends a zeroed notification that carries just the code and the stage through the control's own
// message handling. The structure lives on this stack frame, which is enough because Perform hands
// back its result before the frame ends. Passing another code keeps the stage valid while the
// dispatch has to ignore it.
LRESULT SendCustomDraw(TWinControl* C, DWORD Stage, UINT Code = static_cast<UINT>(NM_CUSTOMDRAW))
{
    NMCUSTOMDRAW cd{};
    cd.hdr.code = Code;
    cd.dwDrawStage = Stage;
    return C->Perform(CN_NOTIFY, 0, reinterpret_cast<LPARAM>(&cd));
}

TEST(CustomDraw, EachStageReachesItsMethod)
{
    struct Case {
        DWORD Stage;
        const wchar_t* Method;
        LRESULT Result;
    } cases[] = {
        {CDDS_PREPAINT, L"PrePaint", 11},         {CDDS_POSTPAINT, L"PostPaint", 12},
        {CDDS_PREERASE, L"PreErase", 13},         {CDDS_POSTERASE, L"PostErase", 14},
        {CDDS_ITEMPREPAINT, L"ItemPrePaint", 15}, {CDDS_ITEMPOSTPAINT, L"ItemPostPaint", 16},
        {CDDS_ITEMPREERASE, L"ItemPreErase", 17}, {CDDS_ITEMPOSTERASE, L"ItemPostErase", 18},
    };
    auto* c = VNew<TStageRecorder>(nullptr);
    for (const Case& k : cases) {
        // Cleared for each stage so that the size check below counts a single dispatch. That check
        // is an ASSERT because reading Calls[0] from an empty vector would be undefined.
        c->Calls.clear();
        EXPECT_EQ(SendCustomDraw(c, k.Stage), k.Result) << k.Method;
        ASSERT_EQ(c->Calls.size(), 1u);
        EXPECT_EQ(c->Calls[0], k.Method);
    }
    EXPECT_EQ(c->RefCount(), 1) << "a dispatch takes and gives back one reference";
    delete c;
}

TEST(CustomDraw, UnknownStageIsReportedAndHandled)
{
    TraceSandbox sandbox;
    auto* c = VNew<TStageRecorder>(nullptr);
    NMCUSTOMDRAW cd{};
    cd.hdr.code = static_cast<UINT>(NM_CUSTOMDRAW);
    // The plain stages are 1 to 4 and the item stages carry the bit 0x10000, so 5 matches no stage
    // method.
    cd.dwDrawStage = 5;
    // The message is built by hand, not with SendCustomDraw, so that the function's return value
    // and the message result can be checked apart: true says the message was dealt with, although
    // no stage method ran.
    TMessage m{CN_NOTIFY, 0, reinterpret_cast<LPARAM>(&cd), 0};
    EXPECT_TRUE(DispatchCustomDraw(c, m));
    EXPECT_EQ(m.Result, 0);
    EXPECT_TRUE(c->Calls.empty());
    auto boxes = sandbox.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].Text.find(L"Unhandled Custom Draw Stage"), std::wstring::npos) << boxes[0].Text;
    EXPECT_NE(sandbox.ReadLog().find(L"VCommCtrl"), std::wstring::npos);
    delete c;
}

TEST(CustomDraw, OtherNotificationsAreLeftAlone)
{
    auto* c = VNew<TStageRecorder>(nullptr);
    NMHDR hdr{};
    hdr.code = static_cast<UINT>(NM_CLICK);
    // The result starts at 77 so that an untouched message can be told from one answered with 0.
    // LParam points to a bare NMHDR here, so the code has to be checked before a custom-draw field
    // is read.
    TMessage m{CN_NOTIFY, 0, reinterpret_cast<LPARAM>(&hdr), 77};
    EXPECT_FALSE(DispatchCustomDraw(c, m));
    EXPECT_EQ(m.Result, 77);
    // The stage is a valid one that PrePaint would answer with 11; the NM_CLICK code alone keeps
    // it from getting there.
    EXPECT_EQ(SendCustomDraw(c, CDDS_PREPAINT, static_cast<UINT>(NM_CLICK)), 0);
    EXPECT_TRUE(c->Calls.empty());
    delete c;
}

TEST(CustomDraw, PlainControlAnswersDefaultEverywhere)
{
    auto* c = VNew<TVWinControl>(nullptr);
    for (DWORD stage : {CDDS_PREPAINT, CDDS_POSTPAINT, CDDS_PREERASE, CDDS_POSTERASE, CDDS_ITEMPREPAINT,
                        CDDS_ITEMPOSTPAINT, CDDS_ITEMPREERASE, CDDS_ITEMPOSTERASE})
        EXPECT_EQ(SendCustomDraw(c, stage), CDRF_DODEFAULT) << stage;
    // Interface references never free the control.
    VCustomDrawNotify* n = c;
    // The count starts at 1, goes to 2 and comes back to 1. QueryInterface below adds a reference
    // too, which the second Release gives back.
    EXPECT_EQ(n->AddRef(), 2u);
    EXPECT_EQ(n->Release(), 1u);
    void* q = nullptr;
    EXPECT_EQ(n->QueryInterface(IID_IUnknown, &q), S_OK);
    // The cast goes to the interface first: with several bases the interface part may lie at
    // another address than the control, and comparing void pointers does not adjust for that.
    EXPECT_EQ(q, static_cast<void*>(static_cast<VCustomDrawNotify*>(c)));
    n->Release();
    EXPECT_EQ(c->RefCount(), 1);
    delete c;
}

TEST(ComCtl, VersionOfTheLoadedLibrary)
{
    InitCommonControls(); // linked: the library is loaded
    // Both start at -1, so outputs left unset would fail the range checks.
    int major = -1, minor = -1;
    ASSERT_EQ(GetComCtlVersion(major, minor), S_OK);
    EXPECT_GE(major, 4);
    EXPECT_GE(minor, 0);
}

TEST(ComCtl, ItemHeightReachesTheTree)
{
    InitCommonControls();
    // The tree-view class must be registered before this call, hence InitCommonControls first.
    HWND tree = CreateWindowExW(0, WC_TREEVIEWW, L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(tree);
    SetTreeItemHeight(tree, 24); // odd heights are rounded down without TVS_NONEVENHEIGHT
    EXPECT_EQ(SendMessageW(tree, TVM_GETITEMHEIGHT, 0, 0), 24);
    DestroyWindow(tree);
}

// ---- Painting ------------------------------------------------------------------------

// Paints its left half in one colour and its right half in another, and
// counts its paints and notes the kind of context each drew into.
class TTwoColour : public TVCustomControl {
public:
    TColor Left = RGB(200, 0, 0), Right = RGB(0, 0, 200);
    int Paints = 0;
    DWORD LastDCType = 0;

protected:
    void Paint() override
    {
        ++Paints;
        // The object type tells a memory context from a window's context, which is how the
        // double-buffering test knows where Paint drew.
        LastDCType = GetObjectType(Canvas()->Handle());
        EXPECT_TRUE(Canvas()->Locked());
        RECT r = ClientRect();
        Canvas()->Brush.Color = Left;
        // Both fills meet at r.right / 2. A width of 100 gives columns 0 to 49 and 50 to 99,
        // because a fill leaves out its right edge, and an odd width leaves no gap either.
        Canvas()->FillRect(RECT{0, 0, r.right / 2, r.bottom});
        Canvas()->Brush.Color = Right;
        Canvas()->FillRect(RECT{r.right / 2, 0, r.right, r.bottom});
    }
};

// Paints nothing: only the background layer shows.
class TEmpty : public TVCustomControl {
public:
    int Paints = 0;

protected:
    void Paint() override { ++Paints; }
};

// Nests an empty child in a two-colour parent on the form. Both controls are created with the form
// as their argument, and the tests do not delete them; SetParent alone decides the window nesting.
struct PaintLayers : testing::Test {
    void SetUp() override
    {
        parent = VNew<TTwoColour>(host.Form);
        parent->SetBounds(0, 0, 100, 40);
        parent->SetParent(host.Form);
        child = VNew<TEmpty>(host.Form);
        child->SetBounds(45, 10, 10, 10); // across the parent's colour edge at x = 50
        child->SetParent(parent);
        // Gets the first paints done before a test starts to compare counts or update regions.
        host.Form->Update();
    }
    THostForm host;
    TTwoColour* parent = nullptr;
    TEmpty* child = nullptr;
};

TEST_F(PaintLayers, TransparentControlShowsItsParentUnderIt)
{
    ASSERT_TRUE(child->Transparent()) << "a new control has no csOpaque";
    TPaintTarget t(10, 10);
    int before = child->Paints;
    // A device context in WParam makes the control draw there instead of in its window. Child
    // column 0 is parent column 45, so the colour edge at 50 falls on child column 5: column 4
    // still has the left colour, column 5 the right one.
    child->Perform(WM_PAINT, reinterpret_cast<WPARAM>(t.Handle()), 0);
    EXPECT_EQ(t.Pixel(0, 0), parent->Left);
    EXPECT_EQ(t.Pixel(4, 9), parent->Left);
    EXPECT_EQ(t.Pixel(5, 0), parent->Right);
    EXPECT_EQ(t.Pixel(9, 9), parent->Right);
    EXPECT_EQ(child->Paints, before + 1);

    child->SetTransparent(false);
    // TEmpty draws nothing of its own, so the target's fill colour survives unless the parent
    // layer is painted over it.
    TPaintTarget o(10, 10, RGB(9, 9, 9));
    child->Perform(WM_PAINT, reinterpret_cast<WPARAM>(o.Handle()), 0);
    EXPECT_EQ(o.Pixel(0, 0), RGB(9, 9, 9)) << "an opaque control draws no parent";
}

TEST_F(PaintLayers, EraseBackgroundPaintsNothing)
{
    TPaintTarget t(10, 10, RGB(9, 9, 9));
    // The answer 1 tells Windows that the background is dealt with although nothing was drawn; the
    // parent shows up during WM_PAINT instead. EraseBackgroundFromParent, called directly below,
    // does draw it into the message's context.
    EXPECT_EQ(child->Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(t.Handle()), 0), 1);
    EXPECT_EQ(t.Pixel(5, 5), RGB(9, 9, 9));
    TMessage m{WM_ERASEBKGND, reinterpret_cast<WPARAM>(t.Handle()), 0, 0};
    EraseBackgroundFromParent(child, m);
    EXPECT_EQ(m.Result, 1);
    EXPECT_EQ(t.Pixel(0, 0), parent->Left);
}

// Without a rectangle to fill, GetUpdateRect just tells whether the update region is non-empty,
// and FALSE keeps it from erasing the background.
bool HasUpdate(TWinControl* C) { return GetUpdateRect(C->Handle(), nullptr, FALSE) != 0; }

TEST_F(PaintLayers, TransparencyChangeInvalidatesOnce)
{
    // Drops what is still pending, so that an update region seen below comes from SetTransparent.
    ValidateRect(child->Handle(), nullptr);
    child->SetTransparent(true); // already so
    EXPECT_FALSE(HasUpdate(child));
    child->SetTransparent(false);
    EXPECT_TRUE(HasUpdate(child));
    EXPECT_FALSE(child->Transparent());
    EXPECT_TRUE(child->ControlStyle() & csOpaque);
}

TEST_F(PaintLayers, ParentPaintInvalidatesTransparentChildren)
{
    // The opaque and the hidden child are the two kinds a parent paint must pass over. Neither
    // overlaps the transparent child in columns 45 to 54.
    auto* opaque = VNew<TEmpty>(host.Form);
    opaque->SetBounds(5, 5, 10, 10);
    opaque->SetParent(parent);
    opaque->SetTransparent(false);
    auto* hidden = VNew<TEmpty>(host.Form);
    hidden->SetBounds(70, 5, 10, 10);
    hidden->SetParent(parent);
    hidden->Hide();
    host.Form->Update();
    // The setup above invalidates windows itself, so each child starts the check with an empty
    // update region.
    for (TWinControl* c : {static_cast<TWinControl*>(child), static_cast<TWinControl*>(opaque),
                           static_cast<TWinControl*>(hidden)})
        ValidateRect(c->Handle(), nullptr);

    // With a device context nothing is invalidated.
    TPaintTarget t(100, 40);
    parent->Perform(WM_PAINT, reinterpret_cast<WPARAM>(t.Handle()), 0);
    EXPECT_FALSE(HasUpdate(child));

    InvalidateRect(parent->Handle(), nullptr, FALSE);
    int before = child->Paints;
    parent->Update();
    // The child may still be waiting for its paint or may have painted during Update already;
    // either one shows that it was invalidated. The pump below then lets a waiting paint arrive.
    EXPECT_TRUE(HasUpdate(child) || child->Paints > before);
    EXPECT_FALSE(HasUpdate(opaque));
    EXPECT_FALSE(HasUpdate(hidden));
    ASSERT_TRUE(PumpUntil([&] { return child->Paints > before; }));
}

TEST_F(PaintLayers, DoubleBufferedPaintGoesThroughAMemoryContext)
{
    parent->SetDoubleBuffered(true);
    InvalidateRect(parent->Handle(), nullptr, FALSE);
    int before = parent->Paints;
    parent->Update();
    EXPECT_EQ(parent->Paints, before + 1);
    EXPECT_EQ(parent->LastDCType, static_cast<DWORD>(OBJ_MEMDC));
    EXPECT_FALSE(HasUpdate(parent)) << "BeginPaint validated the window";
    // The copy reached the window.
    HDC dc = GetDC(parent->Handle());
    // Both points lie clear of the child, which covers columns 45 to 54 and rows 10 to 19. Column
    // 10 is left of the colour edge at 50, column 90 right of it.
    EXPECT_EQ(GetPixel(dc, 10, 10), parent->Left);
    EXPECT_EQ(GetPixel(dc, 90, 30), parent->Right);
    ReleaseDC(parent->Handle(), dc);

    // The same control without the buffer draws straight into a window context, so the memory
    // context above came from this setting.
    parent->SetDoubleBuffered(false);
    InvalidateRect(parent->Handle(), nullptr, FALSE);
    parent->Update();
    EXPECT_EQ(parent->LastDCType, static_cast<DWORD>(OBJ_DC));
}

// A paint that fails still gives back the canvas and the memory context.
class TFailing : public TVCustomControl {
protected:
    void Paint() override { throw Exception(L"paint failed"); }
};

TEST_F(PaintLayers, FailingPaintReleasesItsResources)
{
    auto* f = VNew<TFailing>(host.Form);
    f->SetBounds(0, 0, 20, 20);
    f->SetParent(host.Form);
    f->SetDoubleBuffered(true);
    TPaintTarget t(20, 20);
    // With WParam 0 the control has to get its own context through BeginPaint. The message is a
    // local passed straight to WndProc, so what is left in it can be read after the exception.
    TMessage m{WM_PAINT, 0, 0, 0};
    EXPECT_THROW(f->WndProc(m), Exception);
    EXPECT_EQ(m.WParam, 0u) << "the memory context left the message";
    EXPECT_FALSE(f->Canvas()->Locked());
    EXPECT_EQ(f->Canvas()->Handle(), nullptr);
    EXPECT_FALSE(HasUpdate(f)) << "EndPaint ran";
}

} // namespace
