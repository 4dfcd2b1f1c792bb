/*
 * Extends the Windows tab control with tab positions, button styles, owner drawing, images and
 * tooltips. Property setters store a value and recreate the window when it is a window style,
 * because the styles are worked out from the fields at window creation. With owner drawing,
 * Windows asks for a size and then for each tab; the draw path picks colours and font, fills the
 * tab, runs one of three built-in layouts and finally calls the user's event. All drawing goes
 * through one shared canvas, which borrows a device context for the length of a message and must
 * be detached from it afterwards. Image indexes are kept in the native tab items, not in the
 * object.
 */
#include "foundation/controls/VTabControl.h"
#include "classlib/PropInfo.h"
#include "foundation/controls/VControls.h"

#include <algorithm>

V_CLASS_IMPL(TVCustomTabControl, TCustomTabControl)
V_CLASS_IMPL(TVTabControl, TVCustomTabControl)

namespace {

// The number in the matching TTypeInfo below must equal the length of its name table, so a new
// name needs a new count as well.
const wchar_t* const TabPositionNames[] = {L"tpTop", L"tpBottom", L"tpLeft", L"tpRight"};
const wchar_t* const TabStyleNames[] = {L"tsDefault", L"tsButtons", L"tsIE4FlatButtons"};
const wchar_t* const TabJustificationNames[] = {L"tjLeftText", L"tjCenterText", L"tjRightText"};
const wchar_t* const TabIconJustificationNames[] = {L"ijLeftIcon", L"ijRightIcon", L"ijDefault"};
const wchar_t* const TabDrawStyleNames[] = {L"tdDefault", L"tdOwnerDrawFixed"};
const wchar_t* const TabTypeNames[] = {L"ttDefault", L"ttOpposite"};
const wchar_t* const DefaultDrawingNames[] = {L"ddNone", L"ddMode1", L"ddMode2", L"ddMode3"};
const TTypeInfo TypeInfoTColor{tkInteger, L"TColor", otSLong};
const TTypeInfo TypeInfoTTabPosition{tkEnumeration, L"TTabPosition", otUByte, ftDouble, TabPositionNames, 4};
const TTypeInfo TypeInfoTTabStyle{tkEnumeration, L"TTabStyle", otUByte, ftDouble, TabStyleNames, 3};
const TTypeInfo TypeInfoTTabJustification{tkEnumeration, L"TTabJustification", otUByte, ftDouble,
                                          TabJustificationNames, 3};
const TTypeInfo TypeInfoTTabIconJustification{tkEnumeration, L"TTabIconJustification", otUByte, ftDouble,
                                              TabIconJustificationNames, 3};
const TTypeInfo TypeInfoTTabDrawStyle{tkEnumeration, L"TTabDrawStyle", otUByte, ftDouble, TabDrawStyleNames, 2};
const TTypeInfo TypeInfoTTabType{tkEnumeration, L"TTabType", otUByte, ftDouble, TabTypeNames, 2};
const TTypeInfo TypeInfoTDefaultDrawingType{tkEnumeration, L"TDefaultDrawingType", otUByte, ftDouble,
                                            DefaultDrawingNames, 4};

using C = TVCustomTabControl;

// The published properties that hold plain values, as form resources name them.
TPublishedProperties TabControlProperties(
    TVTabControl::StaticClass(),
    {PropAccessors(L"Color", &TypeInfoTColor, &C::Color, &C::SetColor),
     PropAccessors(L"DefaultDrawing", &TypeInfoTDefaultDrawingType, &C::DefaultDrawing, &C::SetDefaultDrawing),
     PropAccessors(L"DrawStyle", &TypeInfoTTabDrawStyle, &C::DrawStyle, &C::SetDrawStyle),
     PropAccessors(L"HotTrack", &TypeInfoBoolean, &C::HotTrack, &C::SetHotTrack),
     PropAccessors(L"MultiLine", &TypeInfoBoolean, &C::MultiLine, &C::SetMultiLine),
     PropAccessors(L"MultiSelect", &TypeInfoBoolean, &C::MultiSelect, &C::SetMultiSelect),
     PropAccessors(L"ParentFont", &TypeInfoBoolean, &C::ParentFont, &C::SetParentFont),
     PropAccessors(L"ParentColor", &TypeInfoBoolean, &C::ParentColor, &C::SetParentColor),
     PropAccessors(L"ShowHint", &TypeInfoBoolean, &C::ShowHint, &C::SetShowHint),
     PropAccessors(L"TabActiveColor", &TypeInfoTColor, &C::TabActiveColor, &C::SetTabActiveColor),
     PropAccessors(L"TabHeight", &TypeInfoInteger, &C::TabHeight, &C::SetTabHeight),
     PropAccessors(L"TabIconJustification", &TypeInfoTTabIconJustification, &C::TabIconJustification,
                   &C::SetTabIconJustification),
     PropAccessors(L"TabIndex", &TypeInfoInteger, &C::TabIndex, &C::SetTabIndex),
     PropAccessors(L"TabJustification", &TypeInfoTTabJustification, &C::TabJustification,
                   &C::SetTabJustification),
     PropAccessors(L"TabPosition", &TypeInfoTTabPosition, &C::TabPosition, &C::SetTabPosition),
     PropAccessors(L"TabStyle", &TypeInfoTTabStyle, &C::TabStyle, &C::SetTabStyle),
     PropAccessors(L"TabType", &TypeInfoTTabType, &C::TabType, &C::SetTabType),
     PropAccessors(L"TabWidth", &TypeInfoInteger, &C::TabWidth, &C::SetTabWidth),
     PropAccessors(L"Transparent", &TypeInfoBoolean, &C::Transparent, &C::SetTransparent)});

// In these two positions the strip runs along a side, so captions are rotated and the roles of
// width and height change over.
bool Vertical(TTabPosition P) { return P == tpLeft || P == tpRight; }

// Copies the first 79 characters of Text into a tooltip's own 80-character field.
template <class Ch> void CopyTipText(Ch (&Field)[80], const std::wstring& Text)
{
    // 79 characters plus the terminator fill the 80-character field exactly; longer text is cut.
    std::wstring s = Text.substr(0, 79);
    if constexpr (sizeof(Ch) == sizeof(wchar_t)) {
        std::copy(s.begin(), s.end(), Field);
        Field[s.size()] = 0;
    } else {
        // The output limit of 79 bytes leaves room for the terminator. The call returns 0 for
        // empty text and also when the converted text does not fit, as 79 characters of two bytes
        // each would not; the field then becomes an empty string.
        int n = WideCharToMultiByte(CP_ACP, 0, s.c_str(), static_cast<int>(s.size()), Field, 79, nullptr, nullptr);
        Field[n > 0 ? n : 0] = 0;
    }
}

} // namespace

TVCustomTabControl::~TVCustomTabControl()
{
    // The change link is a member of this object, so the image list must forget it before the
    // member goes away.
    if (FImages)
        FImages->UnRegisterChanges(&FImageChangeLink);
}

void TVCustomTabControl::Create(TComponent* AOwner)
{
    TCustomTabControl::Create(AOwner);
    // The tab control paints its own background unless it is made transparent.
    SetControlStyle(ControlStyle() | csOpaque);
    FCanvas.SetControl(this);
    // Sends the handle again when the list reports a change. Without a window there is nothing to
    // do, because the list is sent when the control is shown.
    FImageChangeLink.OnChange = [this](TObject*) {
        if (HandleAllocated())
            SendMessageW(Handle(), TCM_SETIMAGELIST, 0,
                         reinterpret_cast<LPARAM>(FImages ? FImages->Handle() : nullptr));
    };
    FColor = clBtnFace;
    FTabActiveColor = FColor;
    // The active tab starts with the control's own font. The handler is attached after the copy,
    // so this first assignment does not ask for a repaint.
    FTabActiveFont.Assign(Font());
    FTabActiveFont.OnChange = [this](TObject*) { Invalidate(); };
}

// ---- Tab objects ----------------------------------------------------------------------------

void TVCustomTabControl::AddTab(const std::wstring& Caption, TObject* Object) { Tabs()->Add(Caption, Object); }

void TVCustomTabControl::ClearTabs() { Tabs()->Clear(); }

// With no tab selected the index is negative and TabObject answers null.
TObject* TVCustomTabControl::ActiveTabObject() { return TabObject(TabIndex()); }

TObject* TVCustomTabControl::TabObject(int Index)
{
    // An index out of range, including any index on an empty control, gives null and does not
    // reach the list. Null can also mean a tab that was added without an object.
    if (Index < 0 || Index >= Tabs()->Count())
        return nullptr;
    return Tabs()->Objects(Index);
}

void TVCustomTabControl::DeleteTabObject(TObject* Object)
{
    int i = Tabs()->IndexOfObject(Object);
    // A negative index means that no tab carries the object; the call then does nothing.
    if (i >= 0)
        Tabs()->Delete(i);
}

void TVCustomTabControl::SelectTabObject(TObject* Object)
{
    if (Tabs()->Count() == 0)
        return;
    // Unlike in the delete and rename methods, the index is not tested here: for an unknown object
    // the "not found" index goes on to SetTabIndex.
    SetTabIndex(Tabs()->IndexOfObject(Object));
}

void TVCustomTabControl::RenameTabObject(TObject* Object, const std::wstring& Caption)
{
    if (Tabs()->Count() == 0)
        return;
    int i = Tabs()->IndexOfObject(Object);
    // The text is written only when it differs, so renaming a tab to its present name does not
    // touch the control.
    if (i >= 0 && Tabs()->Strings(i) != Caption)
        Tabs()->SetString(i, Caption);
}

// ---- Properties ---------------------------------------------------------------------------------

void TVCustomTabControl::StyleChanged()
{
    // CreateParams reads the fields only while a window is being made, so an existing window has
    // to be built again. Without one the stored value is enough and is picked up later.
    if (HandleAllocated())
        RecreateWnd();
}

void TVCustomTabControl::SetImages(TCustomImageList* Value)
{
    // Letting go of the old list first also makes it valid to pass the present list again, as
    // WndProc does: it is unregistered, registered once more and sent to the window, without a
    // second registration.
    if (FImages) {
        FImages->UnRegisterChanges(&FImageChangeLink);
        FImages->RemoveFreeNotification(this);
    }
    FImages = Value;
    HWND w = Handle(); // writing Images makes the window
    if (!FImages) {
        SendMessageW(w, TCM_SETIMAGELIST, 0, 0);
        return;
    }
    FImages->RegisterChanges(&FImageChangeLink);
    // Asks to be told when the list is destroyed, which arrives in Notification. Without this
    // FImages could point to a freed object.
    FImages->FreeNotification(this);
    SendMessageW(w, TCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(FImages->Handle()));
    // The new list may have a different number of images, so the tabs' indexes are assigned
    // afresh.
    UpdateTabImages();
}

void TVCustomTabControl::Notification(TComponent* AComponent, TOperation Operation)
{
    TCustomTabControl::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FImages) {
        // The list is going away, so the pointer is just dropped. The window is told only if it
        // exists, because asking for Handle() could create one in the middle of a destruction.
        FImages = nullptr;
        if (HandleAllocated())
            SendMessageW(Handle(), TCM_SETIMAGELIST, 0, 0);
    }
}

void TVCustomTabControl::SetColor(TColor Value)
{
    if (Value == FColor)
        return;
    FColor = Value;
    // This colour recreates the window, while the active tab's colour below needs just a repaint.
    StyleChanged();
}

void TVCustomTabControl::SetTabActiveColor(TColor Value)
{
    if (Value == FTabActiveColor)
        return;
    FTabActiveColor = Value;
    Invalidate();
}

void TVCustomTabControl::SetTabActiveFont(TFont* Value)
{
    // A null font leaves the present one in place; the repaint is requested either way.
    if (Value)
        FTabActiveFont.Assign(Value);
    Invalidate();
}

void TVCustomTabControl::SetTabPosition(TTabPosition Value)
{
    if (Value == FTabPosition)
        return;
    // Flat buttons only at the top, buttons never at the bottom.
    if ((FTabStyle == tsIE4FlatButtons && Value != tpTop) || (FTabStyle == tsButtons && Value == tpBottom))
        return;
    FTabPosition = Value;
    StyleChanged();
}

void TVCustomTabControl::SetTabStyle(TTabStyle Value)
{
    if (Value == FTabStyle)
        return;
    // The same rule seen from the style's side. Because both setters refuse the forbidden pairs,
    // the two fields cannot reach such a state through them.
    if ((Value == tsIE4FlatButtons && FTabPosition != tpTop) || (Value == tsButtons && FTabPosition == tpBottom))
        return;
    FTabStyle = Value;
    StyleChanged();
}

void TVCustomTabControl::SetTabJustification(TTabJustification Value)
{
    if (Value == FTabJustification)
        return;
    FTabJustification = Value;
    StyleChanged();
}

void TVCustomTabControl::SetTabIconJustification(TTabIconJustification Value)
{
    if (Value == FTabIconJustification)
        return;
    FTabIconJustification = Value;
    StyleChanged();
}

void TVCustomTabControl::SetMultiSelect(bool Value)
{
    if (Value == FMultiSelect)
        return;
    FMultiSelect = Value;
    StyleChanged();
}

void TVCustomTabControl::SetDrawStyle(TTabDrawStyle Value)
{
    if (Value == FDrawStyle)
        return;
    FDrawStyle = Value;
    StyleChanged();
}

void TVCustomTabControl::SetHotTrack(bool Value)
{
    if (Value == FHotTrack)
        return;
    FHotTrack = Value;
    StyleChanged();
}

void TVCustomTabControl::SetTabType(TTabType Value)
{
    if (Value == FTabType)
        return;
    FTabType = Value;
    StyleChanged();
}

bool TVCustomTabControl::Transparent() const
{
    return IsControlTransparent(const_cast<TVCustomTabControl*>(this));
}

void TVCustomTabControl::SetTransparent(bool Value)
{
    SetControlTransparent(this, Value);
    // The recreated window goes through CreateParams and is painted in the new mode.
    StyleChanged(); // also when the value did not change
}

// ---- Window ---------------------------------------------------------------------------------------

void TVCustomTabControl::CreateParams(TCreateParams& Params)
{
    TCustomTabControl::CreateParams(Params);
    DWORD& s = Params.Style;
    // Sets or clears the given bits and leaves the others as the base class chose them. Clearing
    // matters as much as setting, since the inherited style may already contain a bit.
    auto bit = [&s](DWORD Bit, bool On) { s = On ? (s | Bit) : (s & ~Bit); };
    // Makes the control own a tooltip window, whose text requests reach TooltipText through
    // WM_NOTIFY.
    bit(TCS_TOOLTIPS, true);
    bit(TCS_MULTISELECT, FMultiSelect);
    bit(TCS_OWNERDRAWFIXED, FDrawStyle == tdOwnerDrawFixed);
    bit(TCS_HOTTRACK, FHotTrack);
    // Flat buttons need both bits: tsIE4FlatButtons is not tsDefault, so this line sets
    // TCS_BUTTONS and the next adds TCS_FLATBUTTONS.
    bit(TCS_BUTTONS, FTabStyle != tsDefault);
    bit(TCS_FLATBUTTONS, FTabStyle == tsIE4FlatButtons);
    bit(TCS_SCROLLOPPOSITE, FTabType == ttOpposite);
    // Only left justification has a style bit here; centred and right-justified labels give the
    // same window style.
    bit(TCS_FORCELABELLEFT, FTabJustification == tjLeftText);
    bit(TCS_FORCEICONLEFT, FTabIconJustification == ijLeftIcon);
    switch (FTabPosition) {
    case tpTop:
        // TCS_MULTILINE is left alone for the horizontal positions, so the inherited setting
        // decides there.
        bit(TCS_BOTTOM | TCS_VERTICAL, false);
        break;
    case tpBottom:
        bit(TCS_BOTTOM, true);
        bit(TCS_VERTICAL, false);
        break;
    case tpLeft:
        // Vertical tabs work only together with TCS_MULTILINE, so it is forced on whatever the
        // MultiLine property says.
        bit(TCS_VERTICAL | TCS_MULTILINE, true);
        // TCS_RIGHT and TCS_BOTTOM share one bit, and TCS_VERTICAL decides which meaning applies.
        // Clearing it here is what tells left from right.
        bit(TCS_RIGHT, false);
        break;
    case tpRight:
        bit(TCS_RIGHT | TCS_VERTICAL | TCS_MULTILINE, true);
        break;
    }
}

int TVCustomTabControl::TabImageIndex(int Tab)
{
    TCITEMW it{};
    it.mask = TCIF_IMAGE;
    // Preset to "no image". The method also answers -1 when there is no window or the tab does not
    // exist, so callers need to test just for a negative value.
    it.iImage = -1;
    if (!HandleAllocated() ||
        !SendMessageW(Handle(), TCM_GETITEMW, static_cast<WPARAM>(Tab), reinterpret_cast<LPARAM>(&it)))
        return -1;
    return it.iImage;
}

bool TVCustomTabControl::HasImage(int Tab, int& Image)
{
    // Image is written in both cases, but it is a usable index only when the result is true.
    // Without an image list the tab's stored index is not looked at, so the callers can use
    // FImages freely after a true result.
    Image = FImages ? TabImageIndex(Tab) : -1;
    return Image >= 0;
}

void TVCustomTabControl::UpdateTabImages()
{
    if (!FImages)
        return;
    HWND w = Handle();
    int count = FImages->Count();
    for (int i = 0; i < Tabs()->Count(); ++i) {
        int image;
        // The handler decides for each tab when there is one. Otherwise tab i gets image i: with 3
        // images and 5 tabs, tabs 0 to 2 get images 0 to 2 and the last two are skipped.
        if (OnGetImageIndex)
            image = OnGetImageIndex(this, i);
        else if (i < count)
            image = i;
        else
            continue; // tabs beyond the list keep theirs
        // Skips the message when nothing changes, which spares the control needless updates.
        if (image == TabImageIndex(i))
            continue;
        TCITEMW it{};
        it.mask = TCIF_IMAGE;
        it.iImage = image;
        SendMessageW(w, TCM_SETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
    }
}

// ---- Drawing --------------------------------------------------------------------------------------

void TVCustomTabControl::CNDrawItem(TMessage& Message)
{
    auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(Message.LParam);
    int tab = static_cast<int>(d->itemID);
    // The context belongs to the caller of the message, so its state is saved before the canvas
    // selects objects into it and restored on both ways out.
    int saved = SaveDC(d->hDC);
    FCanvas.SetHandle(d->hDC);
    try {
        TColor tabColor, fontColor;
        // The selected tab has its own colour and font; the others share the control's. The font
        // is copied into the canvas because its colour may be changed below.
        if (TabIndex() == tab) {
            tabColor = FTabActiveColor;
            fontColor = FTabActiveFont.Color();
            FCanvas.Font.Assign(&FTabActiveFont);
        } else {
            tabColor = FColor;
            fontColor = Font()->Color();
            FCanvas.Font.Assign(Font());
        }
        // Runs after the defaults are chosen and before they reach the canvas, so a handler can
        // change either colour for a single tab.
        if (OnGetTabColor)
            OnGetTabColor(this, tab, tabColor, fontColor);
        FCanvas.Font.SetColor(fontColor);
        FCanvas.Brush.Color = tabColor;
        FCanvas.Brush.Style = bsSolid;
        DrawTab(tab, d->rcItem);
    } catch (...) {
        // The canvas lets go of the context before RestoreDC, here as on the normal path. The
        // canvas is a member, so a handle left in it would still be there after Windows has taken
        // the context back.
        FCanvas.SetHandle(nullptr);
        RestoreDC(d->hDC, saved);
        throw;
    }
    FCanvas.SetHandle(nullptr);
    RestoreDC(d->hDC, saved);
    // Reports that the item was drawn.
    Message.Result = 1;
}

void TVCustomTabControl::DrawTab(int Tab, const RECT& Rect)
{
    // Only the fill uses the enlarged copy; the layouts and OnDrawTab get the rectangle Windows
    // gave. For tabs at the top, a tab from 0 to 20 is filled down to 22.
    RECT fill = Rect;
    if (TabIndex() != Tab) {
        // A tab that is not selected reaches 2 pixels further towards the body.
        switch (FTabPosition) {
        case tpTop: fill.bottom += 2; break;
        case tpBottom: fill.top -= 2; break;
        case tpLeft: fill.right += 2; break;
        case tpRight: fill.left -= 2; break;
        }
    }
    FCanvas.FillRect(fill);
    // With ddNone the tab is just filled, which leaves the content to OnDrawTab. In the other
    // modes the event draws on top of the built-in content.
    switch (FDefaultDrawing) {
    case ddMode1: DrawMode1(Tab, Rect); break;
    case ddMode2: DrawMode2(Tab, Rect); break;
    case ddMode3: DrawMode3(Tab, Rect); break;
    case ddNone: break;
    }
    if (OnDrawTab)
        OnDrawTab(this, Tab, Rect);
}

void TVCustomTabControl::DrawCaption(int X, int Y, const std::wstring& Text, bool TransparentBk)
{
    // X and Y are the text's top-left corner before rotation. For horizontal tabs that is the
    // usual corner; for tpLeft the text climbs from this point and for tpRight it runs down from
    // it.
    HDC dc = FCanvas.Handle();
    int oldMode = 0;
    if (TransparentBk)
        oldMode = SetBkMode(dc, TRANSPARENT);
    if (!Vertical(FTabPosition)) {
        // The brush style decides whether TextOut fills behind the letters. It is put back because
        // the same canvas goes on to draw the rest of the tab.
        TBrushStyle keep = FCanvas.Brush.Style;
        if (TransparentBk)
            FCanvas.Brush.Style = bsClear;
        FCanvas.TextOut(X, Y, Text);
        FCanvas.Brush.Style = keep;
    } else {
        // Rising text on the left, falling text on the right.
        LOGFONTW lf = FCanvas.Font.Description();
        // Escapement is in tenths of a degree, counter-clockwise: 900 turns the text upwards, -900
        // downwards. The precision value asks for a TrueType font, since bitmap fonts generally
        // cannot be rotated.
        lf.lfEscapement = FTabPosition == tpLeft ? 900 : -900;
        lf.lfOutPrecision = OUT_TT_ONLY_PRECIS;
        TGdiObject<HFONT> rotated(CreateFontIndirectW(&lf));
        // Declared after the font so that it is destroyed first: the font is deselected before it
        // is deleted, and GDI does not delete a selected font.
        TSelectObject sel(dc, rotated.Get());
        // The rotated font is selected directly and not through the canvas, so the canvas colours
        // have to be set by hand here and put back below.
        COLORREF oldText = SetTextColor(dc, ColorToRGB(FCanvas.Font.Color()));
        COLORREF oldBk = SetBkColor(dc, ColorToRGB(FCanvas.Brush.Color));
        int mode = SetBkMode(dc, TransparentBk || FCanvas.Brush.Style == bsClear ? TRANSPARENT : OPAQUE);
        ExtTextOutW(dc, X, Y, 0, nullptr, Text.c_str(), static_cast<UINT>(Text.size()), nullptr);
        SetBkMode(dc, mode);
        SetBkColor(dc, oldBk);
        SetTextColor(dc, oldText);
    }
    if (TransparentBk)
        SetBkMode(dc, oldMode);
}

void TVCustomTabControl::DrawMode1(int Tab, const RECT& Rect)
{
    RECT R = Rect;
    const std::wstring& text = Tabs()->Strings(Tab);
    SIZE ext = FCanvas.TextExtent(text);
    int tw = ext.cx, th = ext.cy;
    int W = Rect.right - Rect.left, H = Rect.bottom - Rect.top;
    // The selected tab loses 4 pixels at both ends along the strip, which moves its icon inwards.
    // With a left edge of 10 the working edge is 14 and a left icon starts at 16.
    if (TabIndex() == Tab) {
        if (Vertical(FTabPosition))
            InflateRect(&R, 0, -4);
        else
            InflateRect(&R, -4, 0);
    }
    int image;
    if (HasImage(Tab, image)) {
        int iw = FImages->Width(), ih = FImages->Height();
        bool right = FTabIconJustification == ijRightIcon;
        int x = 0, y = 0;
        switch (FTabPosition) {
        case tpTop:
            if (!right) {
                x = R.left + 2, y = R.top + 2;
                R.left += 4 + iw;
            } else {
                x = R.right - 2 - iw, y = R.top + 2;
                R.right -= 2 + iw;
            }
            // The caption is then centred on the icon and not on the tab. With top 0, a 16-pixel
            // icon and 12-pixel text, the icon covers 2 to 18 and the text starts at 0 + 2 + (16 -
            // 12) / 2 = 4, so both have their middle at 10.
            R.bottom = R.top + ih;
            break;
        case tpBottom:
            if (!right) {
                x = R.left + 2, y = R.bottom - ih - 2;
                R.left += 4 + iw;
            } else {
                x = R.right - iw - 2, y = R.bottom - ih - 2;
                R.right -= 4 + iw;
            }
            break;
        case tpLeft:
            if (!right) {
                x = R.left + 2, y = R.bottom - ih - 2;
                R.bottom -= 4 + iw;
            } else {
                x = R.left + 2, y = R.top + 2;
                R.top += 4 + iw;
            }
            break;
        case tpRight:
            if (!right) {
                x = R.right - 2 - iw, y = R.top + 2;
                R.top += 4 + iw;
            } else {
                x = R.right - 2 - iw, y = R.bottom - ih - 2;
                R.bottom -= 4 + iw;
            }
            break;
        }
        FImages->Draw(&FCanvas, x, y, image);
    }
    switch (FTabPosition) {
    case tpTop:
        DrawCaption(R.left + (R.right - R.left - tw) / 2, R.top + 2 + (R.bottom - R.top - th) / 2, text, false);
        break;
    case tpBottom:
        // Ends the text 3 pixels above the tab's lower edge, whatever the tab's height.
        DrawCaption(R.left + (R.right - R.left - tw) / 2, R.bottom - 3 - th, text, false);
        break;
    case tpLeft:
        // Rising text starts at its lower end. With a tab from 0 to 100 and text 60 long, Y is 100
        // - 1 - 20 = 79 and the text climbs to 19. The full Rect is used, so an icon does not
        // shift a vertical caption in this mode.
        DrawCaption(Rect.left + 1 + (W - th) / 2, Rect.bottom - 1 - (H - tw) / 2, text, false);
        break;
    case tpRight:
        // Falling text hangs to the left of its reference point, so X is measured from the right
        // edge. With Rect.right and W both 21 and a text height of 12, X is 21 - 4 = 17 and the
        // text covers 5 to 17.
        DrawCaption(Rect.right - (W - 1 - th) / 2, Rect.top + 1 + (H - tw) / 2, text, false);
        break;
    }
}

void TVCustomTabControl::DrawMode2(int Tab, const RECT& Rect)
{
    RECT R = Rect;
    const std::wstring& text = Tabs()->Strings(Tab);
    SIZE ext = FCanvas.TextExtent(text);
    int tw = ext.cx, th = ext.cy;
    int image;
    if (HasImage(Tab, image)) {
        int iw = FImages->Width(), ih = FImages->Height();
        int x = 0, y = 0;
        // In this mode the icon stands where reading begins, whatever TabIconJustification says:
        // at the left of horizontal text, below rising text and above falling text. It is centred
        // across the strip, and R loses its extent plus 2 pixels on either side, so the caption is
        // centred in what remains.
        switch (FTabPosition) {
        case tpTop:
        case tpBottom:
            x = R.left + 2, y = (R.bottom + R.top - ih) / 2;
            R.left += 4 + iw;
            break;
        case tpLeft:
            x = (R.right + R.left - iw) / 2, y = R.bottom - ih - 2;
            R.bottom -= 4 + ih;
            break;
        case tpRight:
            x = (R.right + R.left - iw) / 2, y = R.top + 2;
            R.top += 4 + ih;
            break;
        }
        FImages->Draw(&FCanvas, x, y, image);
    }
    switch (FTabPosition) {
    case tpTop:
    case tpBottom:
        DrawCaption((R.right + R.left - tw) / 2, (R.bottom + R.top - th) / 2, text, false);
        break;
    case tpLeft:
        // Example with a tab from 0 to 100, a 16-pixel icon and text 40 long: the icon starts at
        // 82, R.bottom becomes 80, and Y is (40 + 80) / 2 = 60. The text climbs from 60 to 20, the
        // middle of the free part.
        DrawCaption((R.right + R.left - th) / 2, (tw + R.bottom + R.top) / 2, text, false);
        break;
    case tpRight:
        // Half the text height is added and not subtracted, because falling text lies to the left
        // of X. In a tab from 0 to 20 with 12-pixel text, X is 16 and the text covers 4 to 16.
        DrawCaption((th + R.right + R.left) / 2, (R.bottom + R.top - tw) / 2, text, false);
        break;
    }
}

void TVCustomTabControl::DrawMode3(int Tab, const RECT& Rect)
{
    // This mode draws no icon, even if the tab has one, and writes the text without a background
    // of its own.
    const std::wstring& text = Tabs()->Strings(Tab);
    SIZE ext = FCanvas.TextExtent(text);
    int tw = ext.cx, th = ext.cy;
    int W = Rect.right - Rect.left, H = Rect.bottom - Rect.top;
    // Centred in the tab's own rectangle: the rotated text's reference point is
    // its top-left corner before rotation, which for rising text lies at the
    // bottom-left of the drawn text and for falling text at its top-right.
    switch (FTabPosition) {
    case tpTop:
    case tpBottom:
        DrawCaption(Rect.left + (W - tw) / 2, Rect.top + 1 + (H - th) / 2, text, true);
        break;
    case tpLeft:
        // Adding tw moves the point to the lower end of the centred text. With a height of 100 and
        // text 40 long, Y is 30 + 40 = 70 and the text climbs back to 30.
        DrawCaption(Rect.left + (W - th) / 2, Rect.top + (H - tw) / 2 + tw, text, true);
        break;
    case tpRight:
        DrawCaption(Rect.left + (W - th) / 2 + th, Rect.top + (H - tw) / 2, text, true);
        break;
    }
}

void TVCustomTabControl::CNMeasureItem(TMessage& Message)
{
    auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(Message.LParam);
    HWND w = Handle();
    // A measure request brings no device context, so one is borrowed from the window just to
    // measure text. It has to be released on both ways out.
    HDC dc = GetDC(w);
    FCanvas.SetHandle(dc);
    try {
        FCanvas.Font.Assign(Font());
        if (OnMeasureTab) {
            // The event takes the height before the width, and both start with the values Windows
            // proposed. It replaces the built-in calculation completely.
            int h = static_cast<int>(m->itemHeight), wd = static_cast<int>(m->itemWidth);
            OnMeasureTab(this, static_cast<int>(m->itemID), h, wd);
            m->itemHeight = static_cast<UINT>(h);
            m->itemWidth = static_cast<UINT>(wd);
        } else {
            int given = static_cast<int>(m->itemHeight);
            // One size serves all the tabs, so the widest caption sets the width: captions of 40
            // and 70 pixels give 70, or 90 with tabs at the bottom. The height starts from the
            // given value and only grows, so a 32-pixel image raises a given 20 to 36.
            int widest = 0, tallest = given;
            for (int i = 0; i < Tabs()->Count(); ++i) {
                int width = FCanvas.TextWidth(Tabs()->Strings(i));
                if (FTabPosition == tpBottom)
                    width += 20;
                int image;
                if (HasImage(i, image)) {
                    int ih = FImages->Height();
                    width += ih + 4;
                    tallest = std::max(tallest, ih + 4);
                }
                widest = std::max(widest, width);
            }
            m->itemWidth = static_cast<UINT>(widest);
            m->itemHeight = static_cast<UINT>(tallest);
        }
    } catch (...) {
        // The canvas is detached before the context is released, so that it does not keep a handle
        // that is no longer valid.
        FCanvas.SetHandle(nullptr);
        ReleaseDC(w, dc);
        throw;
    }
    FCanvas.SetHandle(nullptr);
    ReleaseDC(w, dc);
    Message.Result = 1;
}

// ---- Tooltips and messages ------------------------------------------------------------------------

void TVCustomTabControl::TooltipText(TMessage& Message)
{
    auto* h = reinterpret_cast<NMHDR*>(Message.LParam);
    POINT p;
    // The tab is found from the cursor's place at this moment, converted to client coordinates,
    // and not from the notification's data.
    GetCursorPos(&p);
    ScreenToClient(Handle(), &p);
    int tab = IndexOfTabAt(p.x, p.y);
    std::wstring text;
    // A place outside the tabs shows the control's own hint. Over a tab the OnGetHint event
    // decides, and without it the tip repeats the caption.
    if (tab < 0)
        text = Hint();
    else if (OnGetHint)
        text = OnGetHint(this, tab);
    else
        text = Tabs()->Strings(tab);
    // The notification code tells which structure was sent, wide or ANSI, and CopyTipText picks
    // its conversion from the field's character type.
    if (h->code == TTN_NEEDTEXTW) {
        auto* t = reinterpret_cast<NMTTDISPINFOW*>(Message.LParam);
        CopyTipText(t->szText, text);
        // Points at the structure's own buffer, so the tip does not depend on the local string,
        // which is gone when this method returns. A null hinst marks the pointer as text and not
        // as a resource.
        t->lpszText = t->szText;
        t->hinst = nullptr;
    } else {
        auto* t = reinterpret_cast<NMTTDISPINFOA*>(Message.LParam);
        CopyTipText(t->szText, text);
        t->lpszText = t->szText;
        t->hinst = nullptr;
    }
    // Raises the tooltip above other windows without moving, resizing or activating it.
    SetWindowPos(h->hwndFrom, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TVCustomTabControl::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case CN_DRAWITEM:
        CNDrawItem(Message);
        return;
    case CN_MEASUREITEM:
        CNMeasureItem(Message);
        return;
    case WM_NOTIFY: {
        auto* h = reinterpret_cast<NMHDR*>(Message.LParam);
        if (h && (h->code == TTN_NEEDTEXTA || h->code == TTN_NEEDTEXTW)) {
            // The text is filled in before the inherited handling, and Result is set after it, so
            // the answer to the tooltip is 1 whatever the base class left there.
            TooltipText(Message);
            TCustomTabControl::WndProc(Message);
            Message.Result = 1;
            return;
        }
        break;
    }
    case WM_ERASEBKGND:
        // The inherited handler is not called, so the control's standard erasing does not follow
        // this one.
        EraseBackgroundFromParent(this, Message);
        return;
    case CM_SHOWINGCHANGED:
        TCustomTabControl::WndProc(Message);
        if (HandleAllocated()) {
            // A newly made window has no image list, so the present one is sent again once the
            // base class has dealt with the change. With no list this just clears the window's
            // setting, and the next call returns at once.
            SetImages(FImages);
            UpdateTabImages();
            Invalidate();
        }
        return;
    case CM_PARENTFONTCHANGED: {
        // Compared before the inherited call, because that call can change Font(). The active
        // tab's font follows the parent only if it matched until now: a font set separately, such
        // as a bold one, is kept.
        bool equal = FTabActiveFont.SameAs(*Font());
        TCustomTabControl::WndProc(Message);
        if (equal && !FTabActiveFont.SameAs(*Font()))
            FTabActiveFont.Assign(Font());
        Invalidate();
        return;
    }
    case CM_PARENTCOLORCHANGED:
        TCustomTabControl::WndProc(Message);
        Invalidate();
        return;
    default:
        break;
    }
    TCustomTabControl::WndProc(Message);
}
