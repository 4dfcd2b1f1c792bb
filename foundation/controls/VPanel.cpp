/*
 * Builds a bevelled panel, a variant that can leave its background unpainted, and a final class
 * that tiles a picture over its face and styles its caption. Painting runs through three virtual
 * steps (background, bevels, caption), so the derived classes replace a step and inherit the rest.
 * The bevel and border sizes feed both the painting and the rectangle given to child controls,
 * which is why their setters realign as well as repaint. Creation must run before the picture
 * class is used, because that is where its bitmap is made. A table registered at start-up exposes
 * the properties by name.
 */
#include "foundation/controls/VPanel.h"

#include "classlib/Menus.h"
#include "classlib/PropInfo.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

V_CLASS_IMPL(TVCustomPanel, TVCustomControl)
V_CLASS_IMPL(TVCustomTransparentPanel, TVCustomPanel)
V_CLASS_IMPL(TVPanel, TVCustomTransparentPanel)

namespace {

// The order follows the enum, so a name's position is its ordinal: bvLowered is 1 and stands
// second. A new enum value needs its name at the same place here and a higher count in the
// matching TTypeInfo below.
const wchar_t* const PanelBevelNames[] = {L"bvNone", L"bvLowered", L"bvRaised"};
const wchar_t* const BorderStyleNames[] = {L"bsNone", L"bsSingle"};
const wchar_t* const TextStyleNames[] = {L"tsNone", L"tsRaised", L"tsRecessed", L"tsShadow"};
const TTypeInfo TypeInfoTPanelBevel{tkEnumeration, L"TPanelBevel", otUByte, ftDouble, PanelBevelNames, 3};
const TTypeInfo TypeInfoTBorderStyle{tkEnumeration, L"TBorderStyle", otUByte, ftDouble, BorderStyleNames, 2};
const TTypeInfo TypeInfoTVTextStyle{tkEnumeration, L"TVTextStyle", otUByte, ftDouble, TextStyleNames, 4};

// Accessors of the class library's control for the table (their classes are
// the panel's bases, so member pointers of TVPanel are taken through these).
TAlign GetAlign(const TVPanel* P) { return P->Align(); }
bool GetEnabled(const TVPanel* P) { return P->Enabled(); }
bool GetVisible(const TVPanel* P) { return P->Visible(); }

// Wraps a typed getter and setter into the untyped pair a TPropInfo holds. Type and the function
// pointers are captured by value, so they outlive this call. The static_cast is unchecked, so the
// entries may be used only with objects that really are TVPanel.
template <class T> TPropInfo Prop(const wchar_t* Name, const TTypeInfo* Type, T (*Get)(const TVPanel*),
                                  void (*Set)(TVPanel*, T))
{
    TPropInfo p;
    p.Name = Name;
    p.PropType = Type;
    p.Get = [Type, Get](const TObject* O, void* D) { PropStoreData<T>(Type, D, Get(static_cast<const TVPanel*>(O))); };
    p.Set = [Type, Set](TObject* O, const void* D) { Set(static_cast<TVPanel*>(O), PropLoadData<T>(Type, D)); };
    return p;
}

// T is spelled out in Prop<T> because it could not be deduced from a lambda; with T fixed, the
// captureless lambdas convert to the function pointers Prop takes. The const_cast lets getters
// that are not const members be called too. L## #Name turns the bare property name into a wide
// string literal.
#define PANEL_RW(Name, Type, T, Getter, Setter)                                                             \
    Prop<T>(L## #Name, &Type, [](const TVPanel* P) -> T { return const_cast<TVPanel*>(P)->Getter(); },      \
            [](TVPanel* P, T V) { P->Setter(V); })

// The published properties of TVPanel, in their order.
std::vector<TPropInfo> PanelProperties()
{
    return {
        Prop<TAlign>(L"Align", &TypeInfoTAlign, &GetAlign, [](TVPanel* P, TAlign V) { P->SetAlign(V); }),
        PANEL_RW(BevelInner, TypeInfoTPanelBevel, TPanelBevel, BevelInner, SetBevelInner),
        PANEL_RW(BevelOuter, TypeInfoTPanelBevel, TPanelBevel, BevelOuter, SetBevelOuter),
        PANEL_RW(BevelWidth, TypeInfoInteger, int, BevelWidth, SetBevelWidth),
        PANEL_RW(BorderWidth, TypeInfoInteger, int, BorderWidth, SetBorderWidth),
        PANEL_RW(BorderStyle, TypeInfoTBorderStyle, TBorderStyle, BorderStyle, SetBorderStyle),
        PANEL_RW(Caption, TypeInfoString, std::wstring, Caption, SetCaption),
        PANEL_RW(Color, TypeInfoTColor, TColor, Color, SetColor),
        PANEL_RW(Ctl3D, TypeInfoBoolean, bool, Ctl3D, SetCtl3D),
        PANEL_RW(DragCursor, TypeInfoTCursor, TCursor, DragCursor, SetDragCursor),
        PANEL_RW(DragMode, TypeInfoTDragMode, TDragMode, DragMode, SetDragMode),
        Prop<bool>(L"Enabled", &TypeInfoBoolean, &GetEnabled, [](TVPanel* P, bool V) { P->SetEnabled(V); }),
        PANEL_RW(Locked, TypeInfoBoolean, bool, Locked, SetLocked),
        PANEL_RW(ParentColor, TypeInfoBoolean, bool, ParentColor, SetParentColor),
        PANEL_RW(ParentCtl3D, TypeInfoBoolean, bool, ParentCtl3D, SetParentCtl3D),
        PANEL_RW(ParentFont, TypeInfoBoolean, bool, ParentFont, SetParentFont),
        PANEL_RW(ParentShowHint, TypeInfoBoolean, bool, ParentShowHint, SetParentShowHint),
        PANEL_RW(PopupMenu, TypeInfoTPopupMenu, TPopupMenu*, PopupMenu, SetPopupMenu),
        PANEL_RW(ShowHint, TypeInfoBoolean, bool, ShowHint, SetShowHint),
        PANEL_RW(TabOrder, TypeInfoInteger, int, TabOrder, SetTabOrder),
        PANEL_RW(TabStop, TypeInfoBoolean, bool, TabStop, SetTabStop),
        PANEL_RW(TransparentColor, TypeInfoTColor, TColor, TransparentColor, SetTransparentColor),
        PANEL_RW(Picture, TypeInfoTBitmap, TBitmap*, Picture, SetPicture),
        Prop<bool>(L"Visible", &TypeInfoBoolean, &GetVisible, [](TVPanel* P, bool V) { P->SetVisible(V); }),
        PropEvent(L"OnClick", &TypeInfoTNotifyEvent, &TVPanel::OnClick),
        PropEvent(L"OnDblClick", &TypeInfoTNotifyEvent, &TVPanel::OnDblClick),
        PropEvent(L"OnDragDrop", &TypeInfoTDragDropEvent, &TVPanel::OnDragDrop),
        PropEvent(L"OnDragOver", &TypeInfoTDragOverEvent, &TVPanel::OnDragOver),
        PropEvent(L"OnEndDrag", &TypeInfoTEndDragEvent, &TVPanel::OnEndDrag),
        PropEvent(L"OnEnter", &TypeInfoTNotifyEvent, &TVPanel::OnEnter),
        PropEvent(L"OnExit", &TypeInfoTNotifyEvent, &TVPanel::OnExit),
        PropEvent(L"OnMouseDown", &TypeInfoTMouseEvent, &TVPanel::OnMouseDown),
        PropEvent(L"OnMouseMove", &TypeInfoTMouseMoveEvent, &TVPanel::OnMouseMove),
        PropEvent(L"OnMouseUp", &TypeInfoTMouseEvent, &TVPanel::OnMouseUp),
        PropEvent(L"OnStartDrag", &TypeInfoTStartDragEvent, &TVPanel::OnStartDrag),
        PropEvent(L"OnResize", &TypeInfoTNotifyEvent, &TVPanel::OnResize),
        PANEL_RW(Font, TypeInfoTFont, TFont*, Font, SetFont),
        PANEL_RW(Transparent, TypeInfoBoolean, bool, Transparent, SetTransparent),
        PANEL_RW(ShadowColor, TypeInfoTColor, TColor, ShadowColor, SetShadowColor),
        PANEL_RW(ShadowDepth, TypeInfoInteger, int, ShadowDepth, SetShadowDepth),
        PANEL_RW(TextStyle, TypeInfoTVTextStyle, TVTextStyle, TextStyle, SetTextStyle),
    };
}

// Constructed during static initialisation, so the table is in place before the program's main
// code runs.
TPublishedProperties TVPanelProperties(TVPanel::StaticClass(), PanelProperties());

// Draws one 3-D frame line by line, each line shrinking R by one pixel: the
// left and top edges in Top, the right and bottom ones in Bottom.
void Frame3D(HDC DC, RECT& R, TColor Top, TColor Bottom, int Width)
{
    TGdiObject<HPEN> top(CreatePen(PS_SOLID, 1, ColorToRGB(Top)));
    TGdiObject<HPEN> bottom(CreatePen(PS_SOLID, 1, ColorToRGB(Bottom)));
    for (int k = 0; k < Width; ++k) {
        // RECT edges on the right and bottom are exclusive, hence the -1. For R = 0,0,10,10 the
        // lines run between 0 and 9.
        int l = R.left, t = R.top, r = R.right - 1, b = R.bottom - 1;
        {
            TSelectObject s(DC, top.Get());
            // Polyline leaves out its last point, so the pixel at r,t is not drawn here; the
            // second polyline starts there and fills it.
            POINT tl[] = {{l, b}, {l, t}, {r, t}};
            Polyline(DC, tl, 3);
        }
        {
            TSelectObject s(DC, bottom.Get());
            // Ending at l - 1 makes the line include the pixel at l,b. That pixel was already
            // drawn in the top colour, so the bottom-left and top-right corners both end up in the
            // bottom colour, and this polyline has to come second.
            POINT br[] = {{r, t}, {r, b}, {l - 1, b}};
            Polyline(DC, br, 3);
        }
        // R belongs to the caller and ends up Width pixels smaller on each side, so a following
        // frame starts just inside this one.
        InflateRect(&R, -1, -1);
    }
}

// Draws Text in Colour into R (offset by Dx, Dy) with Flags, on a clear background.
void DrawCaptionText(TControlCanvas* C, const std::wstring& Text, RECT R, int Dx, int Dy, TColor Colour,
                     UINT Flags)
{
    HDC dc = C->Handle();
    // R is a copy, so a caller can draw several passes from the same rectangle with different
    // offsets.
    OffsetRect(&R, Dx, Dy);
    TSelectObject f(dc, C->Font.Handle());
    COLORREF oldText = SetTextColor(dc, ColorToRGB(Colour));
    int oldMode = SetBkMode(dc, TRANSPARENT);
    // The length is passed explicitly. DT_NOPREFIX is not among the flags the callers give, so an
    // ampersand in the caption underlines the next character instead of being shown.
    DrawTextW(dc, Text.c_str(), static_cast<int>(Text.size()), &R, Flags);
    SetBkMode(dc, oldMode);
    SetTextColor(dc, oldText);
}

} // namespace

HBITMAP CopyBitmapImage(TBitmap* B)
{
    if (!B || B->Empty())
        return nullptr;
    HDC screen = GetDC(nullptr);
    // The bitmap is made compatible with the screen and not with the memory context below, because
    // a new memory context holds a monochrome bitmap and would give a monochrome copy.
    HBITMAP h = CreateCompatibleBitmap(screen, B->Width(), B->Height());
    ReleaseDC(nullptr, screen);
    if (!h)
        throw EOutOfResources(L"Out of system resources");
    TMemoryDC dc;
    {
        // The inner block ends the selection before the handle is returned, so the caller gets a
        // bitmap that is no longer in a device context.
        TSelectObject s(dc.Get(), h);
        BitBlt(dc.Get(), 0, 0, B->Width(), B->Height(), B->Canvas()->Handle(), 0, 0, SRCCOPY);
    }
    return h;
}

// ---- TVCustomPanel ------------------------------------------------------------------------

TVCustomPanel::~TVCustomPanel() = default;

void TVCustomPanel::Create(TComponent* AOwner)
{
    TVCustomControl::Create(AOwner);
    // This replaces the whole style set and does not add to the inherited one, so a style that a
    // panel needs has to be listed here.
    SetControlStyle(csAcceptsControls | csCaptureMouse | csClickEvents | csSetCaption | csOpaque |
                    csDoubleClicks | csReplicatable);
    SetBounds(Left(), Top(), 185, 41);
    FBevelOuter = bvRaised;
    FBevelWidth = 1;
    FBorderStyle = bsNone;
    FFullRepaint = true;
    FAlignment = taCenter;
    SetColor(clBtnFace);
}

void TVCustomPanel::Changed()
{
    // The children's rectangle depends on the bevels and the border width (see AdjustClientRect),
    // so a new value moves them as well as the painting. The setters below call this even when the
    // value stays the same.
    AlignControls();
    Invalidate();
}

void TVCustomPanel::SetBevelInner(TPanelBevel Value)
{
    FBevelInner = Value;
    Changed();
}

void TVCustomPanel::SetBevelOuter(TPanelBevel Value)
{
    FBevelOuter = Value;
    Changed();
}

void TVCustomPanel::SetBevelWidth(int Value)
{
    // Zero and negative widths become 1; a bevel is switched off with bvNone, not with its width.
    FBevelWidth = Value < 1 ? 1 : Value;
    Changed();
}

void TVCustomPanel::SetBorderWidth(int Value)
{
    FBorderWidth = Value < 0 ? 0 : Value;
    Changed();
}

void TVCustomPanel::SetBorderStyle(TBorderStyle Value)
{
    if (Value == FBorderStyle)
        return;
    FBorderStyle = Value;
    // The border is a window style chosen in CreateParams, so it takes effect only when the window
    // is made again.
    RecreateWnd();
}

int TVCustomPanel::BevelPixels() const
{
    // With a width of 2, one visible bevel gives 2 and two give 4. The sum must match what
    // PaintBevels draws, or the background would overlap the frames or leave a gap beside them.
    return (FBevelOuter != bvNone ? FBevelWidth : 0) + (FBevelInner != bvNone ? FBevelWidth : 0);
}

RECT TVCustomPanel::InsideBevels()
{
    RECT r = ClientRect();
    int b = BevelPixels();
    InflateRect(&r, -b, -b);
    return r;
}

void TVCustomPanel::CreateParams(TCreateParams& Params)
{
    TVCustomControl::CreateParams(Params);
    if (FBorderStyle == bsSingle) {
        // New-style controls with Ctl3D get the sunken client edge instead of the line.
        if (Ctl3D())
            Params.ExStyle |= WS_EX_CLIENTEDGE;
        else
            Params.Style |= WS_BORDER;
    }
    // Without these class styles Windows does not invalidate the whole window on a size change;
    // WndProc does that itself when the position changes.
    Params.ClassStyle &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TVCustomPanel::AdjustClientRect(RECT& Rect)
{
    // A border width of 3 and two bevels of 1 pixel keep children 5 pixels away from each edge.
    int d = FBorderWidth + BevelPixels();
    InflateRect(&Rect, -d, -d);
}

void TVCustomPanel::Resize()
{
    AlignControls();
    // Without a window no position message comes: the event is fired here.
    if (!HandleAllocated() && !Loading() && OnResize)
        OnResize(this);
}

void TVCustomPanel::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case CM_TEXTCHANGED:
        Invalidate();
        return;
    case CM_CTL3DCHANGED:
        // Ctl3D decides between the client edge and the plain line in CreateParams, so it matters
        // to the window only while there is a border.
        if (FBorderStyle == bsSingle)
            RecreateWnd();
        break;
    case CM_ISTOOLCONTROL:
        Message.Result = FLocked ? 0 : 1;
        return;
    case WM_WINDOWPOSCHANGED: {
        const auto* wp = reinterpret_cast<const WINDOWPOS*>(Message.LParam);
        // False only when both flags are set, that is, when neither place nor size changed. A pure
        // move carries SWP_NOSIZE alone and therefore counts as a change, so it repaints and fires
        // OnResize too.
        bool changed = (wp->flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE);
        if (changed)
            Invalidate();
        TVCustomControl::WndProc(Message);
        // The event comes after the inherited handling, so the handler runs once the base class
        // has dealt with the new position. It is held back while the panel is loading.
        if (changed && !Loading() && OnResize)
            OnResize(this);
        return;
    }
    default:
        break;
    }
    TVCustomControl::WndProc(Message);
}

void TVCustomPanel::Paint()
{
    // The caption comes last because the background fill would cover it.
    PaintBackground();
    PaintBevels();
    PaintCaption();
}

void TVCustomPanel::PaintBackground()
{
    Canvas()->Brush.Color = ColorToRGB(Color());
    Canvas()->Brush.Style = bsSolid;
    Canvas()->FillRect(InsideBevels());
}

void TVCustomPanel::PaintBevels()
{
    RECT r = ClientRect();
    HDC dc = Canvas()->Handle();
    // The lambda captures r by reference and Frame3D shrinks it, so the inner bevel is drawn
    // directly inside the outer one. A bvNone bevel leaves r alone and takes no room, just as
    // BevelPixels counts it.
    auto frame = [&](TPanelBevel Bevel) {
        if (Bevel == bvRaised)
            Frame3D(dc, r, clBtnHighlight, clBtnShadow, FBevelWidth);
        else if (Bevel == bvLowered)
            Frame3D(dc, r, clBtnShadow, clBtnHighlight, FBevelWidth);
    };
    frame(FBevelOuter);
    frame(FBevelInner);
}

RECT TVCustomPanel::CaptionRect()
{
    // The canvas must have the panel's font before the height is measured. DrawCaptionText selects
    // the same canvas font later, so the caption painters call this method first.
    Canvas()->Font.Assign(Font());
    RECT r = ClientRect();
    int h = Canvas()->TextHeight(L"W");
    // With a client height of 41 and a text height of 13 the top is (41 - 13) / 2 = 14 and the
    // bottom 27. The width stays that of the client area, so DT_CENTER centres across the whole
    // panel.
    r.top = ((r.top + r.bottom) - h) / 2;
    r.bottom = r.top + h;
    return r;
}

void TVCustomPanel::PaintCaption()
{
    Canvas()->Brush.Style = bsClear;
    RECT r = CaptionRect();
    DrawCaptionText(Canvas(), Caption(), r, 0, 0, Font()->Color(), DT_EXPANDTABS | DT_VCENTER | DT_CENTER);
}

// ---- TVCustomTransparentPanel --------------------------------------------------------------

TVCustomTransparentPanel::~TVCustomTransparentPanel() = default;

void TVCustomTransparentPanel::PaintBackground()
{
    // When transparent, the pixels already in the canvas stay as they are, and the bevels and
    // caption are drawn over them.
    if (!Transparent())
        TVCustomPanel::PaintBackground();
}

// ---- TVPanel ---------------------------------------------------------------------------

TVPanel::~TVPanel() { FPicture.reset(); }

void TVPanel::Create(TComponent* AOwner)
{
    TVCustomTransparentPanel::Create(AOwner);
    SetBounds(0, 0, 105, 105);
    // The bitmap exists from here until destruction, and the picture methods use it without a null
    // test, so Create has to come before them. "No picture" is an empty bitmap, not a null
    // pointer.
    FPicture = std::make_unique<TBitmap>();
    FTextStyle = tsRecessed;
    FShadowDepth = 2;
    FShadowColor = clBtnShadow;
    SetParentShowHint(false);
    SetShowHint(true);
    SetDoubleBuffered(true);
}

void TVPanel::SetPicture(TBitmap* Value)
{
    // Picture() hands out the panel's own bitmap, so a caller may edit it in place and write it
    // back. That only repaints: the size and the transparent colour keep their values.
    if (Value == FPicture.get()) {
        Invalidate();
        return;
    }
    FPicture->Assign(Value);
    // An empty bitmap gives no size and has no pixel to take the colour from.
    if (Value && !FPicture->Empty()) {
        SetBounds(Left(), Top(), FPicture->Width(), FPicture->Height());
        // Row Height - 1 is the bottom line, so this is the bottom-left pixel. It overwrites a
        // colour set earlier; a different one has to be set after the picture.
        FTransparentColor = FPicture->Canvas()->Pixel(0, FPicture->Height() - 1);
    }
    Invalidate();
}

void TVPanel::SetTransparentColor(TColor Value)
{
    if (FPicture->Empty() || Value == FTransparentColor)
        return;
    FTransparentColor = Value;
    Invalidate();
}

void TVPanel::SetTextStyle(TVTextStyle Value)
{
    if (Value == FTextStyle)
        return;
    FTextStyle = Value;
    Invalidate();
}

void TVPanel::SetShadowColor(TColor Value)
{
    if (Value == FShadowColor)
        return;
    FShadowColor = Value;
    Invalidate();
}

void TVPanel::SetShadowDepth(int Value)
{
    if (Value == FShadowDepth)
        return;
    FShadowDepth = Value;
    Invalidate();
}

void TVPanel::PaintBackground()
{
    int pw = FPicture->Width(), ph = FPicture->Height();
    // Without a picture there is nothing to tile, and the zero size would be a divisor further
    // down, so the plain or transparent background of the base class is used.
    if (FPicture->Empty() || pw <= 0 || ph <= 0) {
        TVCustomTransparentPanel::PaintBackground();
        return;
    }
    HDC dc = Canvas()->Handle();
    RECT inside = InsideBevels();
    RECT area = inside;
    InflateRect(&area, -BorderWidth(), -BorderWidth());

    if (!Transparent()) {
        // The border ring just inside the bevels, then the picture tiled from the
        // area's top left corner: one fill with the picture as the brush.
        TGdiObject<HRGN> ring(CreateRectRgnIndirect(&inside));
        TGdiObject<HRGN> hole(CreateRectRgnIndirect(&area));
        // The region between the two rectangles is filled with the panel colour, so the ring and
        // the tiles do not paint over each other. With a border width of 0 both rectangles are
        // equal and the ring is empty.
        CombineRgn(ring.Get(), ring.Get(), hole.Get(), RGN_DIFF);
        TGdiObject<HBRUSH> b(CreateSolidBrush(ColorToRGB(Color())));
        FillRgn(dc, ring.Get(), b.Get());
        TGdiObject<HBITMAP> copy(CopyBitmapImage(FPicture.get()));
        TGdiObject<HBRUSH> tiles(CreatePatternBrush(copy.Get()));
        if (!tiles.Get())
            throw EOutOfResources(L"Out of system resources");
        POINT origin{area.left, area.top};
        LPtoDP(dc, &origin, 1); // the brush origin is in device units
        POINT old;
        // A pattern brush is aligned to the context's brush origin, so moving it to the area's
        // corner makes the first tile start there. The old origin goes back afterwards because the
        // context is shared with later painting.
        SetBrushOrgEx(dc, origin.x, origin.y, &old);
        FillRect(dc, &area, tiles.Get());
        SetBrushOrgEx(dc, old.x, old.y, nullptr);
        return;
    }
    // In the transparent case the border ring is not filled, so what lies behind it stays visible,
    // as it does through the picture's transparent pixels.
    HIMAGELIST list = ImageList_Create(pw, ph, ILC_COLORDDB | ILC_MASK, 1, 0);
    if (!list)
        throw EOutOfResources(L"Out of system resources");
    try {
        TGdiObject<HBITMAP> copy(CopyBitmapImage(FPicture.get()));
        // Pixels of the transparent colour go into the mask. The call may change the bitmap it is
        // given, so it works on a copy and FPicture stays as it was.
        ImageList_AddMasked(list, copy.Get(), ColorToRGB(FTransparentColor));
        ImageList_SetBkColor(list, CLR_NONE);
        int saved = SaveDC(dc);
        try {
            // Cuts the last column and row at the area's edge, so whole tiles can be drawn without
            // touching the border ring. RestoreDC takes this clipping away again.
            IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
            // Only the tiles that reach into the clipping box are drawn: a child
            // painting its background through us asks for its own small part.
            RECT clip;
            if (GetClipBox(dc, &clip) != NULLREGION && clip.right > clip.left && clip.bottom > clip.top) {
                // Index cols is the partly visible tile at the right edge. An area 105 wide with
                // 40-pixel tiles gives cols = 2 and tiles at 0, 40 and 80, the last one cut off.
                // An 80-pixel area also gives 2, but the clip ends at pixel 79 and 79 / 40 = 1, so
                // i1 stops at the second tile.
                const int cols = (area.right - area.left) / pw;
                const int rows = (area.bottom - area.top) / ph;
                const int i0 = std::max(0, static_cast<int>((clip.left - area.left) / pw));
                const int i1 = std::min(cols, static_cast<int>((clip.right - 1 - area.left) / pw));
                const int j0 = std::max(0, static_cast<int>((clip.top - area.top) / ph));
                const int j1 = std::min(rows, static_cast<int>((clip.bottom - 1 - area.top) / ph));
                for (int i = i0; i <= i1; ++i)
                    for (int j = j0; j <= j1; ++j)
                        ImageList_Draw(list, 0, dc, area.left + i * pw, area.top + j * ph, ILD_NORMAL);
            }
        } catch (...) {
            // The inner handler restores the context and the outer one destroys the image list, so
            // both are released when a step in between throws.
            RestoreDC(dc, saved);
            throw;
        }
        RestoreDC(dc, saved);
    } catch (...) {
        ImageList_Destroy(list);
        throw;
    }
    ImageList_Destroy(list);
}

void TVPanel::PaintCaption()
{
    Canvas()->Brush.Style = bsClear;
    RECT r = CaptionRect();
    const UINT flags = DT_CENTER | DT_EXPANDTABS;
    std::wstring text = Caption().substr(0, 255); // the drawing buffer holds 255 characters
    // The styles draw their offset copies first, and the real text after the switch covers their
    // middle, leaving just the edges visible. Raised puts the highlight at the upper left and the
    // shadow at the lower right; recessed swaps the two.
    switch (FTextStyle) {
    case tsRaised:
        DrawCaptionText(Canvas(), text, r, 1, 1, clBtnShadow, flags);
        DrawCaptionText(Canvas(), text, r, -1, -1, clBtnHighlight, flags);
        break;
    case tsRecessed:
        DrawCaptionText(Canvas(), text, r, 1, 1, clBtnHighlight, flags);
        DrawCaptionText(Canvas(), text, r, -1, -1, clBtnShadow, flags);
        break;
    case tsShadow:
        // A depth of 2 puts the shadow 2 pixels right and 2 down; a negative depth puts it to the
        // upper left.
        DrawCaptionText(Canvas(), text, r, FShadowDepth, FShadowDepth, FShadowColor, flags);
        break;
    case tsNone:
        break;
    }
    // Drawn for each text style, including tsNone. Only this pass shows the disabled state, by
    // using grey text.
    DrawCaptionText(Canvas(), text, r, 0, 0, Enabled() ? Font()->Color() : clGrayText, flags);
}
