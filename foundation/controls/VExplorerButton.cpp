/*
 * Paints and runs a flat button that shows its bevel while the mouse is over it, and a panel that
 * such a button can drop down beneath itself. Mouse and keyboard messages change a few state flags
 * (pressed, arrow pressed, mouse inside, group down) and invalidate; Paint then prepares the
 * background, and PaintState lays out and draws what the flags describe. The open panel and its
 * button are recorded in shared variables, so that entering another button can move the drop-down
 * there. The panel runs its own message loop, and event handlers may free the button meanwhile,
 * which is why a copy of FAlive is taken before many such calls.
 */
#include "foundation/controls/VExplorerButton.h"

#include "classlib/Forms.h"
#include "classlib/Menus.h"
#include "classlib/PropInfo.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>

V_CLASS_IMPL(TVExplorerPopup, TVCustomPanel)
V_CLASS_IMPL(TVExplorerButton, TCustomControl)

namespace {

// The button's own messages: a refresh wanted by a paint, a window re-creation
// wanted by a move.
constexpr UINT CM_BUTTONREFRESH = WM_USER + 101;
constexpr UINT CM_BUTTONRECREATE = WM_USER + 102;
constexpr int ArrowPart = 11; // width of the ddsOffice arrow part

// The unit's shared state (GUI thread only).
std::unique_ptr<TBitmap> DownPattern;          // made on first use
// DropDownPanel sets both pointers before the panel opens and clears them when it returns. The
// panel's destructor clears them too, and the button's destructor clears the owner, so that
// neither is left naming a freed object.
TVExplorerPopup* OpenPopup = nullptr;           // the drop-down panel that is open
TVExplorerButton* OpenPopupOwner = nullptr;     // the button that opened it

// Runs once, while the globals are initialised, to fill ExplorerButtonEndEllipsis. The answer is
// true for the Windows 95 family, for NT from major version 4 and when the version can't be read,
// and false for older NT and other platforms. The size field must be set first, or GetVersionExW
// fails.
bool EndEllipsisSupported()
{
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof(v);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(&v))
        return true;
#pragma GCC diagnostic pop
    if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS)
        return true;
    if (v.dwPlatformId == VER_PLATFORM_WIN32_NT)
        return v.dwMajorVersion >= 4;
    return false;
}

// An 8 by 8 checkerboard of button face and highlight: pixels whose x and y are both even or both
// odd are light, so (0, 0) and (1, 1) are light and (1, 0) has the face colour. The bitmap is
// shared and is dropped whenever a button is destroyed; the next call builds it again, so a caller
// must not keep the pointer.
TBitmap* GetDownPattern()
{
    if (!DownPattern) {
        auto b = std::make_unique<TBitmap>();
        b->SetSize(8, 8);
        TCanvas* c = b->Canvas();
        c->Brush.Color = ColorToRGB(clBtnFace);
        c->FillRect(RECT{0, 0, 8, 8});
        COLORREF hi = ColorToRGB(clBtnHighlight);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if ((x % 2) == (y % 2))
                    c->SetPixel(x, y, hi);
        DownPattern = std::move(b);
    }
    return DownPattern.get();
}

// A line from the current position to (X, Y) in one colour, as LineTo draws it.
void LineInColour(HDC DC, int X, int Y, COLORREF C)
{
    // The pen is declared before the selection so that it is destroyed after it, since GDI does
    // not delete a pen that is still selected. LineTo leaves the end pixel undrawn but moves the
    // current position there, so chained calls can change colour at a corner without a gap.
    TGdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, C));
    TSelectObject s(DC, pen.Get());
    LineTo(DC, X, Y);
}

const wchar_t* const AlignmentNames[] = {L"taLeftJustify", L"taRightJustify", L"taCenter"};
const wchar_t* const BevelStyleNames[] = {L"bsLowered", L"bsRaised"};
const wchar_t* const LayoutNames[] = {L"blBitmapTop", L"blBitmapBottom", L"blBitmapLeft", L"blBitmapRight"};
const wchar_t* const OptionNames[] = {L"boMonoDisplay", L"boIconOnly", L"boPopupMark", L"boShowBevel",
                                      L"boShowDownPattern", L"boTransparent", L"boWordWrap", L"boNoDepress"};
const wchar_t* const ShadingNames[] = {L"stLight", L"stMedium", L"stDark"};
const wchar_t* const DropDownStyleNames[] = {L"ddsIExplorer", L"ddsOffice"};
const wchar_t* const ButtonSizeNames[] = {L"bsCustom", L"bsSmall", L"bsLarge"};
// The last number is the length of the name array beside it, so a name added to an array needs the
// count raised as well.
const TTypeInfo TypeInfoTAlignment{tkEnumeration, L"TAlignment", otUByte, ftDouble, AlignmentNames, 3};
const TTypeInfo TypeInfoTBevelStyle{tkEnumeration, L"TBevelStyle", otUByte, ftDouble, BevelStyleNames, 2};
const TTypeInfo TypeInfoLayout{tkEnumeration, L"TVExplorerButtonLayout", otUByte, ftDouble, LayoutNames, 4};
const TTypeInfo TypeInfoOption{tkEnumeration, L"TVExplorerButtonOption", otUByte, ftDouble, OptionNames, 8};
const TTypeInfo TypeInfoOptions{tkSet, L"TVExplorerButtonOptions", otUByte};
const TTypeInfo TypeInfoShading{tkEnumeration, L"TVExplorerButtonShadingType", otUByte, ftDouble, ShadingNames, 3};
const TTypeInfo TypeInfoDropDownStyle{tkEnumeration, L"TVExplorerButtonDropDownStyle", otUByte, ftDouble,
                                      DropDownStyleNames, 2};
const TTypeInfo TypeInfoButtonSize{tkEnumeration, L"TVExplorerButtonButtonSize", otUByte, ftDouble,
                                   ButtonSizeNames, 3};
const TTypeInfo TypeInfoTVExplorerPopup{tkClass, L"TVExplorerPopup"};

using B = TVExplorerButton;

// Builds one property record from a getter and a setter lambda. T must be named by the caller
// because PropStoreData and PropLoadData are instantiated with it, while G and S are deduced. The
// const_cast is needed because the getters take a plain B* although a read hands in a const
// object.
template <class T, class G, class S> TPropInfo P(const wchar_t* Name, const TTypeInfo* Type, G Get, S Set)
{
    TPropInfo p;
    p.Name = Name;
    p.PropType = Type;
    p.Get = [Type, Get](const TObject* O, void* D) { PropStoreData<T>(Type, D, Get(const_cast<B*>(static_cast<const B*>(O)))); };
    p.Set = [Type, Set](TObject* O, const void* D) { Set(static_cast<B*>(O), PropLoadData<T>(Type, D)); };
    return p;
}

// BUTTON_RW(Caption, TypeInfoString, std::wstring) yields the name L"Caption", a getter that calls
// b->Caption() and a setter that calls b->SetCaption(v). The name must therefore match a getter
// and a Set method exactly.
#define BUTTON_RW(Name, Type, T)                                                                                   \
    P<T>(L## #Name, &Type, [](B* b) -> T { return b->Name(); }, [](B* b, T v) { b->Set##Name(v); })

std::vector<TPropInfo> ButtonProperties()
{
    return {
        BUTTON_RW(Alignment, TypeInfoTAlignment, TAlignment),
        BUTTON_RW(AllowAllUp, TypeInfoBoolean, bool),
        BUTTON_RW(BevelStyle, TypeInfoTBevelStyle, TBevelStyle),
        BUTTON_RW(Bitmap, TypeInfoTBitmap, TBitmap*),
        BUTTON_RW(NoFocusBitmap, TypeInfoTBitmap, TBitmap*),
        BUTTON_RW(DisabledBitmap, TypeInfoTBitmap, TBitmap*),
        BUTTON_RW(Caption, TypeInfoString, std::wstring),
        BUTTON_RW(Down, TypeInfoBoolean, bool),
        BUTTON_RW(DropDownMenu, TypeInfoTPopupMenu, TPopupMenu*),
        BUTTON_RW(DropDownStyle, TypeInfoDropDownStyle, TVExplorerButtonDropDownStyle),
        BUTTON_RW(Enabled, TypeInfoBoolean, bool),
        BUTTON_RW(ExplorerPopup, TypeInfoTVExplorerPopup, TVExplorerPopup*),
        BUTTON_RW(GroupIndex, TypeInfoInteger, int),
        BUTTON_RW(Layout, TypeInfoLayout, TVExplorerButtonLayout),
        PropEvent(L"OnDropDownClick", &TypeInfoTNotifyEvent, &B::OnDropDownClick),
        BUTTON_RW(Options, TypeInfoOptions, unsigned),
        BUTTON_RW(ShadingType, TypeInfoShading, TVExplorerButtonShadingType),
        BUTTON_RW(UnselectedFontColor, TypeInfoTColor, TColor),
        PropEvent(L"OnEnter", &TypeInfoTNotifyEvent, &B::OnEnter),
        PropEvent(L"OnExit", &TypeInfoTNotifyEvent, &B::OnExit),
        BUTTON_RW(SmallWidth, TypeInfoInteger, int),
        BUTTON_RW(SmallHeight, TypeInfoInteger, int),
        BUTTON_RW(LargeWidth, TypeInfoInteger, int),
        BUTTON_RW(LargeHeight, TypeInfoInteger, int),
        BUTTON_RW(CustomWidth, TypeInfoInteger, int),
        BUTTON_RW(CustomHeight, TypeInfoInteger, int),
        BUTTON_RW(ButtonSize, TypeInfoButtonSize, TVExplorerButtonButtonSize),
        BUTTON_RW(Font, TypeInfoTFont, TFont*),
        PropEvent(L"OnClick", &TypeInfoTNotifyEvent, &B::OnClick),
        PropEvent(L"OnDblClick", &TypeInfoTNotifyEvent, &B::OnDblClick),
        BUTTON_RW(ParentFont, TypeInfoBoolean, bool),
        BUTTON_RW(ParentShowHint, TypeInfoBoolean, bool),
        BUTTON_RW(ShowHint, TypeInfoBoolean, bool),
        P<bool>(L"Visible", &TypeInfoBoolean, [](B* b) { return b->Visible(); }, [](B* b, bool v) { b->SetVisible(v); }),
        PropEvent(L"OnDragDrop", &TypeInfoTDragDropEvent, &B::OnDragDrop),
        PropEvent(L"OnDragOver", &TypeInfoTDragOverEvent, &B::OnDragOver),
        BUTTON_RW(PopupMenu, TypeInfoTPopupMenu, TPopupMenu*),
        BUTTON_RW(HelpContext, TypeInfoTHelpContext, int),
        PropEvent(L"OnMouseMove", &TypeInfoTMouseMoveEvent, &B::OnMouseMove),
        PropEvent(L"OnMouseDown", &TypeInfoTMouseEvent, &B::OnMouseDown),
        PropEvent(L"OnMouseUp", &TypeInfoTMouseEvent, &B::OnMouseUp),
    };
}

TPublishedProperties ExplorerButtonProperties(TVExplorerButton::StaticClass(), ButtonProperties());

using PP = TVExplorerPopup;

// The untyped pointer D must point to a std::wstring in both directions, because the two lambdas
// cast it without a check.
TPropInfo PopupCaption()
{
    TPropInfo p;
    p.Name = L"Caption";
    p.PropType = &TypeInfoString;
    p.Get = [](const TObject* O, void* D) { *static_cast<std::wstring*>(D) = static_cast<const PP*>(O)->Caption(); };
    p.Set = [](TObject* O, const void* D) { static_cast<PP*>(O)->SetCaption(*static_cast<const std::wstring*>(D)); };
    return p;
}
// Undocked has no setter. The cast only gives the null pointer a type from which the template can
// deduce its arguments.
TPublishedProperties ExplorerPopupProperties(
    TVExplorerPopup::StaticClass(),
    {PropAccessors(L"Undockable", &TypeInfoBoolean, &PP::Undockable, &PP::SetUndockable),
     PropAccessors(L"UndockThreshold", &TypeInfoInteger, &PP::UndockThreshold, &PP::SetUndockThreshold),
     PropAccessors(L"Undocked", &TypeInfoBoolean, &PP::Undocked, static_cast<void (PP::*)(bool)>(nullptr)),
     PropAccessors(L"HideInactive", &TypeInfoBoolean, &PP::HideInactive, &PP::SetHideInactive),
     PropAccessors(L"Redockable", &TypeInfoBoolean, &PP::Redockable, &PP::SetRedockable),
     PropEvent(L"OnClose", &TypeInfoTNotifyEvent, &PP::OnClose),
     PropEvent(L"OnOpen", &TypeInfoTNotifyEvent, &PP::OnOpen),
     PropEvent(L"OnUndock", &TypeInfoTNotifyEvent, &PP::OnUndock),
     PopupCaption()});

// The window under a screen point, descending through child windows in
// z-order (transparent windows included, unlike WindowFromPoint).
HWND WindowUnderPoint(POINT P)
{
    HWND w = WindowFromPoint(P);
    if (!w)
        return nullptr;
    // The search starts again from the top-level window, because WindowFromPoint may have passed
    // over a window on its way. ChildWindowFromPointEx looks at direct children only, so the loop
    // goes down one level at a time; it ends when the call answers the window itself (no child
    // there) or null (point outside).
    w = GetAncestor(w, GA_ROOT);
    for (;;) {
        POINT c = P;
        ScreenToClient(w, &c);
        HWND child = ChildWindowFromPointEx(w, c, CWP_SKIPINVISIBLE);
        if (!child || child == w)
            return w;
        w = child;
    }
}

} // namespace

bool ExplorerButtonEndEllipsis = EndEllipsisSupported();

// A single "&" is dropped and the character after it kept: "&Open" gives "Open" and "A && B" gives
// "A & B". The last character is not examined, so a lone "&" at the end stays.
std::wstring StripAccelerators(const std::wstring& Text)
{
    std::wstring s = Text;
    size_t i = 0;
    while (s.size() > 0 && i + 1 < s.size()) {
        if (s[i] == L'&')
            s.erase(i, 1); // "&&" leaves one "&", which the scan passes over
        ++i;
    }
    return s;
}

// ---- TVExplorerPopup ------------------------------------------------------------------

TVExplorerPopup::~TVExplorerPopup()
{
    *FAlive = false;
    // A panel freed while open ends DropDown's loop through the flag above. The shared pointers go
    // as well, because MouseEnter and the button's destructor call Close through them.
    if (OpenPopup == this) {
        OpenPopup = nullptr;
        OpenPopupOwner = nullptr;
    }
}

void TVExplorerPopup::Create(TComponent* AOwner)
{
    TVCustomPanel::Create(AOwner);
    SetVisible(false);
}

// FOpen is cleared before anything else runs, so a second call, even one from an OnClose handler,
// does nothing and OnClose fires once per opening. The loop in DropDown sees the cleared flag
// after the message it is handling and ends.
void TVExplorerPopup::Close()
{
    if (!FOpen)
        return;
    FOpen = false;
    if (HandleAllocated())
        ShowWindow(FHandle, SW_HIDE);
    if (OnClose)
        OnClose(this);
}

// Shows the panel below Button and returns only when it has closed, running a message loop of its
// own in between. The loop ends when Close clears FOpen, when the panel is freed or when the
// program quits; a panel that is already open is left as it is.
void TVExplorerPopup::DropDown(TVExplorerButton* Button)
{
    if (FOpen)
        return;
    auto alive = FAlive;
    RECT r;
    GetWindowRect(Button->Handle(), &r);
    // A pop-up window of the screen under the button, not activated.
    if (Parent())
        SetParent(nullptr);
    HWND w = Handle();
    SetWindowPos(w, HWND_TOPMOST, r.left, r.bottom, Width(), Height(), SWP_NOACTIVATE | SWP_SHOWWINDOW);
    FOpen = true;
    if (OnOpen)
        OnOpen(this);
    MSG m;
    // The order of the tests matters: *alive is read before FOpen, which no longer exists in a
    // freed panel. GetMessageW answers 0 for WM_QUIT and -1 on failure, and both end the loop.
    while (*alive && FOpen && GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
            Close();
            continue;
        }
        bool press = m.message == WM_LBUTTONDOWN || m.message == WM_RBUTTONDOWN || m.message == WM_NCLBUTTONDOWN;
        // Presses inside the panel and on the opening button leave it open. The button's LeftDown
        // then finds FDroppedDown set and starts no second drop-down.
        if (press && m.hwnd != w && !IsChild(w, m.hwnd) && m.hwnd != Button->Handle()) {
            // A press elsewhere closes the panel; the press then goes on.
            Close();
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    if (!*alive)
        return;
    // GetMessageW has taken WM_QUIT out of the queue, so it is posted again for the message loop
    // outside this one, which would otherwise go on running.
    if (m.message == WM_QUIT && FOpen)
        PostQuitMessage(static_cast<int>(m.wParam));
    Close();
}

// ---- TVExplorerButton: properties ------------------------------------------------------

TVExplorerButton::~TVExplorerButton()
{
    *FAlive = false;
    // Closing the panel clears its FOpen, so the loop in DropDown ends. DropDownPanel is still on
    // the stack in that case; it learns from its copy of FAlive that the button is gone and leaves
    // the members alone.
    if (OpenPopupOwner == this) {
        if (OpenPopup)
            OpenPopup->Close();
        OpenPopupOwner = nullptr;
    }
    if (FDropDownMenu)
        FDropDownMenu->RemoveFreeNotification(this);
    if (FExplorerPopup)
        FExplorerPopup->RemoveFreeNotification(this);
    DownPattern.reset();
}

void TVExplorerButton::Create(TComponent* AOwner)
{
    TCustomControl::Create(AOwner);
    SetControlStyle(csCaptureMouse | csClickEvents | csSetCaption | csDoubleClicks);
    // The images may be empty but not null from here on. Painting and the property setters call
    // Empty() on them without a null test, so they must exist before the first size change or
    // paint.
    FBitmap = std::make_unique<TBitmap>();
    FNoFocusBitmap = std::make_unique<TBitmap>();
    FDisabledBitmap = std::make_unique<TBitmap>();
    FMonoBitmap = std::make_unique<TBitmap>();
    FBackground = std::make_unique<TBitmap>();
    FOptions = ButtonOptions({boPopupMark, boShowBevel, boShowDownPattern});
    FUnselectedFontColor = clWindowText;
    SetBounds(Left(), Top(), 50, 40);
    FCustomWidth = 50;
    FCustomHeight = 40;
}

void TVExplorerButton::SetAlignment(TAlignment Value)
{
    FAlignment = Value;
    Invalidate();
}

void TVExplorerButton::SetAllowAllUp(bool Value)
{
    FAllowAllUp = Value;
    if (FGroupIndex == 0 || !FParent)
        return;
    // The setting belongs to the whole group, so siblings with the same GroupIndex get it too.
    // Their field is written directly; going through the setter would make the siblings call each
    // other without end.
    for (int k = 0; k < FParent->ControlCount(); ++k)
        if (auto* b = dynamic_cast<TVExplorerButton*>(FParent->Controls(k)); b && b != this && b->FGroupIndex == FGroupIndex)
            b->FAllowAllUp = Value;
}

void TVExplorerButton::SetBevelStyle(TBevelStyle Value)
{
    FBevelStyle = Value;
    Invalidate();
}

// Keeps the derived mono image in step with its sources. A new main image, or a no-focus image
// that has become empty, rebuilds it; a no-focus image with content is painted in its place, so
// the mono copy is shrunk to nothing. A changed disabled image needs a repaint only while the
// button is disabled.
void TVExplorerButton::BitmapChanged(TBitmap* Which)
{
    // The library has no form designer: the image given in code is treated as
    // the designer treats a new image, so the mono image follows it.
    if ((Which == FBitmap.get() || Which == FNoFocusBitmap.get()) && !FBitmap->Empty() && FNoFocusBitmap->Empty())
        MakeMonoImage();
    if (!FNoFocusBitmap->Empty())
        FMonoBitmap->SetSize(0, 0);
    if (Which != FDisabledBitmap.get() || !FButtonEnabled)
        Invalidate();
}

void TVExplorerButton::SetBitmap(TBitmap* Value)
{
    FBitmap->Assign(Value);
    BitmapChanged(FBitmap.get());
}

void TVExplorerButton::SetNoFocusBitmap(TBitmap* Value)
{
    FNoFocusBitmap->Assign(Value);
    BitmapChanged(FNoFocusBitmap.get());
}

void TVExplorerButton::SetDisabledBitmap(TBitmap* Value)
{
    FDisabledBitmap->Assign(Value);
    BitmapChanged(FDisabledBitmap.get());
}

void TVExplorerButton::SetCaption(const std::wstring& Value)
{
    FCaption = Value;
    // The window carries the caption as its text, as any windowed control does.
    if (FHandle)
        SetWindowTextW(FHandle, Value.c_str());
    // With boIconOnly the caption is neither measured nor painted, so the new text becomes the
    // hint and no repaint is needed.
    if (HasOption(boIconOnly)) {
        SetHint(StripAccelerators(Value));
        return;
    }
    Invalidate();
}

// Raises the other down buttons of this group under the same parent. Callers make sure that
// FGroupIndex is not 0, because otherwise the ungrouped buttons would be treated as one group.
void TVExplorerButton::ReleaseOthersOfGroup()
{
    if (!FParent)
        return;
    for (int k = 0; k < FParent->ControlCount(); ++k)
        if (auto* b = dynamic_cast<TVExplorerButton*>(FParent->Controls(k));
            b && b != this && b->FGroupIndex == FGroupIndex && b->FDown) {
            b->FDown = false;
            b->Invalidate();
        }
}

void TVExplorerButton::SetDown(bool Value)
{
    if (FGroupIndex == 0 || Value == FDown)
        return;
    FDown = Value;
    Invalidate();
    if (Value)
        ReleaseOthersOfGroup();
}

void TVExplorerButton::SetGroupIndex(int Value)
{
    if (Value == FGroupIndex)
        return;
    FGroupIndex = Value;
    // The down state can be set only within a group, and SetDown ignores ungrouped buttons, so a
    // button that leaves its group has to be raised here.
    if (Value == 0 && FDown) {
        FDown = false;
        Invalidate();
    }
}

// A button has either a menu or a panel, and setting one clears the other. The two setters call
// each other, but the inner call passes null and so goes no further. FreeNotification has the menu
// announce its end to Notification, which clears the pointer.
void TVExplorerButton::SetDropDownMenu(TPopupMenu* Value)
{
    if (FDropDownMenu)
        FDropDownMenu->RemoveFreeNotification(this);
    FDropDownMenu = Value;
    if (Value) {
        Value->FreeNotification(this);
        SetExplorerPopup(nullptr);
    }
    if (HasOption(boPopupMark))
        Invalidate();
}

void TVExplorerButton::SetExplorerPopup(TVExplorerPopup* Value)
{
    if (Value == FExplorerPopup)
        return;
    if (FExplorerPopup)
        FExplorerPopup->RemoveFreeNotification(this);
    FExplorerPopup = Value;
    if (Value) {
        Value->FreeNotification(this);
        SetDropDownMenu(nullptr);
    }
}

void TVExplorerButton::Notification(TComponent* AComponent, TOperation Operation)
{
    TCustomControl::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    if (AComponent == FDropDownMenu)
        FDropDownMenu = nullptr;
    if (AComponent == FExplorerPopup)
        FExplorerPopup = nullptr;
}

// A grouped button keeps FDown, which is its selected state. The press and hover flags are passing
// ones and may not fit the new style or enabled state, so they are dropped until the next mouse
// message.
void TVExplorerButton::ResetState()
{
    if (FGroupIndex == 0)
        FDown = false;
    FButtonDown = false;
    FMouseInControl = false;
    Invalidate();
}

void TVExplorerButton::SetDropDownStyle(TVExplorerButtonDropDownStyle Value)
{
    if (Value == FDropDownStyle)
        return;
    FDropDownStyle = Value;
    ResetState();
}

// Changes the button's own flag and not the window's enabled state, so mouse messages still have
// to be filtered: LeftDown, LeftUp and DialogChar test FButtonEnabled themselves.
void TVExplorerButton::SetEnabled(bool Value)
{
    if (Value == FButtonEnabled)
        return;
    FButtonEnabled = Value;
    ResetState();
}

void TVExplorerButton::SetLayout(TVExplorerButtonLayout Value)
{
    if (Value == FLayout)
        return;
    FLayout = Value;
    Invalidate();
}

void TVExplorerButton::SetOptions(TVExplorerButtonOptions Value)
{
    // Exclusive or leaves a 1 in each bit that differs, and shifting by boTransparent picks out
    // that one option. This must be worked out before FOptions is overwritten.
    bool transparentChanged = ((FOptions ^ Value) >> boTransparent) & 1u;
    FOptions = Value;
    std::wstring stripped = StripAccelerators(FCaption);
    // The hint stands in for a caption that is not shown: "&Open" gives the hint "Open". A hint
    // that is already set is kept, and without boIconOnly only a hint equal to the stripped
    // caption is taken away.
    if (HasOption(boIconOnly)) {
        if (Hint().empty()) {
            SetHint(stripped);
            SetShowHint(true);
        }
    } else if (Hint() == stripped) {
        SetHint(L"");
        SetShowHint(false);
    }
    // WS_EX_TRANSPARENT is decided in CreateParams, so switching the option takes a new window,
    // and the parent must repaint the area that now shows through or is covered.
    if (transparentChanged && !Designing()) {
        FBackgroundCaptured = false;
        RecreateWnd();
        if (FParent)
            FParent->Invalidate();
    } else {
        Invalidate();
    }
}

void TVExplorerButton::SetShadingType(TVExplorerButtonShadingType Value)
{
    if (Value == FShadingType)
        return;
    FShadingType = Value;
    if (!FBitmap->Empty() && FNoFocusBitmap->Empty() && !Loading()) {
        MakeMonoImage();
        Invalidate();
    }
}

void TVExplorerButton::SetUnselectedFontColor(TColor Value)
{
    if (Value == FUnselectedFontColor)
        return;
    FUnselectedFontColor = Value;
    Invalidate();
}

void TVExplorerButton::SetSizeOf(TVExplorerButtonButtonSize Which, bool Width, int Value)
{
    // Picks the stored field for the size kind and direction. Writing the small width while the
    // button is bsCustom only stores the number, and SetButtonSize applies it when bsSmall is
    // chosen.
    int* field = Which == bsSmall   ? (Width ? &FSmallWidth : &FSmallHeight)
                 : Which == bsLarge ? (Width ? &FLargeWidth : &FLargeHeight)
                                    : (Width ? &FCustomWidth : &FCustomHeight);
    if (*field == Value)
        return;
    *field = Value;
    // A change to the current kind resizes the window at once. Resize sets FInternalSizing because
    // the window already has the size it reports; without the flag, storing the size would start
    // another resize.
    if (Which == FButtonSize && !FInternalSizing) {
        if (Width)
            SetBounds(Left(), Top(), Value, Height());
        else
            SetBounds(Left(), Top(), this->Width(), Value);
    }
}

void TVExplorerButton::SetButtonSize(TVExplorerButtonButtonSize Value)
{
    if (Value == FButtonSize)
        return;
    // Set before SetBounds, so that a Resize caused by it stores the new measures under the new
    // kind instead of overwriting those of the old one.
    FButtonSize = Value;
    switch (Value) {
    case bsCustom: SetBounds(Left(), Top(), FCustomWidth, FCustomHeight); break;
    case bsSmall: SetBounds(Left(), Top(), FSmallWidth, FSmallHeight); break;
    case bsLarge: SetBounds(Left(), Top(), FLargeWidth, FLargeHeight); break;
    }
}

void TVExplorerButton::Resize()
{
    FInternalSizing = true;
    try {
        SetSizeOf(FButtonSize, true, Width());
        SetSizeOf(FButtonSize, false, Height());
    } catch (...) {
        FInternalSizing = false;
        throw;
    }
    FInternalSizing = false;
    TCustomControl::Resize();
}

// ---- Mono image -------------------------------------------------------------------------

void TVExplorerButton::MakeMonoImage()
{
    // Works on a copy, reduced to four tones by comparing the sum of red, green and blue (0 to
    // 765) with the thresholds of the shading type. The grey (128, 128, 128) sums to 384: rows 0
    // and 2 turn it white, row 1 turns it into the highlight colour.
    FMonoBitmap->Assign(FBitmap.get());
    if (FMonoBitmap->Empty())
        return;
    static const int thresholds[3][3] = {{205, 127, 68}, {553, 231, 57}, {335, 274, 175}};
    const int* t = thresholds[FShadingType];
    TCanvas* c = FMonoBitmap->Canvas();
    COLORREF key = c->Pixel(0, 0);
    COLORREF hi = ColorToRGB(clBtnHighlight), sh = ColorToRGB(clBtnShadow);
    for (int x = 0; x < FMonoBitmap->Width(); ++x)
        for (int y = 0; y < FMonoBitmap->Height(); ++y) {
            COLORREF p = c->Pixel(x, y);
            // Pixels in the colour of the top left one stay as they are, because DrawImage takes
            // that pixel's colour as the transparent key.
            if (p == key)
                continue;
            int s = GetRValue(p) + GetGValue(p) + GetBValue(p);
            c->SetPixel(x, y, s > t[0] ? RGB(255, 255, 255) : s > t[1] ? hi : s > t[2] ? sh : RGB(0, 0, 0));
        }
}

// ---- Mouse and keyboard ------------------------------------------------------------------

bool TVExplorerButton::CursorOutside()
{
    POINT p;
    GetCursorPos(&p);
    if (FParent && FParent->HandleAllocated())
        ::ScreenToClient(FParent->Handle(), &p);
    // The bounds are strict, so the first column and row count as outside: with Left 10 and Width
    // 50, columns 11 to 59 are inside. The real cursor position is used, which may differ from
    // that of the message being handled.
    bool inside = Left() < p.x && p.x < Left() + Width() && Top() < p.y && p.y < Top() + Height();
    return !inside;
}

void TVExplorerButton::SyncMouseTracking()
{
    // The window's tracking forgets a mouse that really is off the window, so
    // that its coming back is an enter again.
    POINT p;
    GetCursorPos(&p);
    RECT r = ClientRect();
    if (!HandleAllocated() || !PtInRect(&r, ScreenToClient(p)))
        ForgetMouse();
}

void TVExplorerButton::CancelMouse()
{
    MSG m;
    // Throws away mouse messages still queued for the thread, such as those that piled up while a
    // menu was open, and then has the window holding the capture cancel its mode.
    while (PeekMessageW(&m, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
    }
    if (HWND capture = GetCapture())
        SendMessageW(capture, WM_CANCELMODE, 0, 0);
}

void TVExplorerButton::LeftDown(int X, int Y)
{
    if (FInMenu)
        return; // a press pumped by this button's own drop-down menu
    // A press on a button of an inactive form brings the form to the front.
    if (HWND root = GetAncestor(FHandle, GA_ROOT); root && GetActiveWindow() != root)
        SetForegroundWindow(root);
    if (!FButtonEnabled || !Visible())
        return;
    // At width 50 the arrow part of ddsOffice begins at column 50 - 11 = 39: a press at X 39 sets
    // FArrowDown, one at X 38 sets FButtonDown. LeftUp later uses this choice to decide whether
    // the release is a click.
    if (FDropDownStyle == ddsOffice && X >= Width() - ArrowPart)
        FArrowDown = true;
    else
        FButtonDown = true;
    FMouseInControl = true;
    Invalidate();
    bool iexplorer = FDropDownStyle == ddsIExplorer;
    if (OnDropDownClick && (FDropDownMenu || FArrowDown || (FExplorerPopup && iexplorer))) {
        // The handler may set or clear the menu or the panel, which is why both are looked at
        // again below, or it may free the button.
        auto alive = FAlive;
        OnDropDownClick(this);
        if (!*alive)
            return;
    }
    if (!FDroppedDown && FExplorerPopup && (iexplorer || FArrowDown)) {
        // Posted rather than called, because DropDownPanel returns only when the panel closes.
        // This way the press is handled to its end first, including the MouseDown call in WndProc.
        PostMessageW(FHandle, WM_EXPLORERDROPDOWN, 0, 0);
        return;
    }
    if (!FDroppedDown && FDropDownMenu && (iexplorer || FArrowDown)) {
        auto alive = FAlive;
        POINT p = ClientToScreen(POINT{0, Height()});
        FInMenu = true;
        try {
            FDropDownMenu->Popup(p.x, p.y);
        } catch (...) {
            if (*alive)
                FInMenu = false;
            throw;
        }
        if (!*alive)
            return; // freed while its menu was open
        // The pressed state ends with the menu and does not wait for a release. Leftover mouse
        // messages are dropped, and the hover flag is taken from the real cursor position, since
        // the mouse may have moved anywhere while the menu was up.
        FInMenu = false;
        CancelMouse();
        if (iexplorer)
            FButtonDown = false;
        else
            FArrowDown = false;
        if (CursorOutside()) {
            FMouseInControl = false;
            SyncMouseTracking();
        }
        Invalidate();
        return;
    }
    // Reached when nothing drops down. The capture brings the release to this window even if the
    // mouse has left it, so that LeftUp can reset the pressed state.
    SetCapture(FHandle);
}

void TVExplorerButton::LeftUp(int, int)
{
    if (!FButtonEnabled || !Visible() || (!FButtonDown && !FArrowDown))
        return;
    bool arrow = FArrowDown;
    // Only a release inside the button changes a grouped one. Clicking the button that is already
    // down raises it only with FAllowAllUp; otherwise it stays down.
    if (FButtonDown && FMouseInControl && FGroupIndex != 0) {
        if (!FDown) {
            FDown = true;
            ReleaseOthersOfGroup();
        } else if (FAllowAllUp) {
            FDown = false;
        }
    }
    FButtonDown = false;
    if (GetCapture() == FHandle)
        ReleaseCapture();
    if (FMouseInControl) {
        if (CursorOutside()) {
            FMouseInControl = false;
            SyncMouseTracking();
        }
        Invalidate();
        // In ddsIExplorer a button with a menu or a panel serves to open it and gives no Click. In
        // ddsOffice only a press that began on the arrow part is held back, and a press on the
        // face still clicks.
        bool suppressed = FDropDownStyle == ddsIExplorer ? (FDropDownMenu || FExplorerPopup) : arrow;
        if (!suppressed) {
            auto alive = FAlive;
            Click();
            if (!*alive)
                return;
        }
    }
    FArrowDown = false;
}

void TVExplorerButton::DoubleClick(int X)
{
    // In ddsOffice a double click counts on the face only; in ddsIExplorer it counts unless the
    // button has a panel.
    if (FDropDownStyle == ddsOffice ? X < Width() - ArrowPart : !FExplorerPopup)
        DblClick();
}

void TVExplorerButton::RightReleased()
{
    // After the class library's handling (the context menu), when there is one.
    if (!PopupMenu())
        return;
    CancelMouse();
    if (CursorOutside()) {
        FMouseInControl = false;
        SyncMouseTracking();
    }
    FButtonDown = false;
    FArrowDown = false;
    Invalidate();
}

void TVExplorerButton::MouseEnter()
{
    FMouseInControl = true;
    // A down button and a disabled one look the same with or without the mouse over them, so they
    // need no repaint.
    if (!FDown && FButtonEnabled)
        Invalidate();
    if (OnEnter) {
        auto alive = FAlive;
        OnEnter(this);
        if (!*alive)
            return;
    }
    // While one button's panel is open, moving to another button closes it and opens that button's
    // own panel, as in a menu bar. Buttons lying on the open panel are left out; they are
    // recognised by walking up the parents.
    if (OpenPopup && OpenPopupOwner != this) {
        bool inside = false;
        for (TWinControl* p = FParent; p; p = p->Parent())
            if (p == OpenPopup)
                inside = true;
        if (!inside) {
            TVExplorerButton* owner = OpenPopupOwner;
            OpenPopup->Close();
            if (owner)
                owner->Invalidate();
            // Posted, because the first panel's DropDown is still on the stack and dispatching
            // this very message. It must return, and DropDownPanel must clear the shared pointers,
            // before the next panel opens.
            if (FExplorerPopup)
                PostMessageW(FHandle, WM_EXPLORERDROPDOWN, 0, 0);
        }
    }
}

void TVExplorerButton::MouseLeave()
{
    FMouseInControl = false;
    if (!FDown && FButtonEnabled)
        Invalidate();
    if (OnExit)
        OnExit(this);
}

bool TVExplorerButton::DialogChar(wchar_t Key)
{
    if (!FButtonEnabled || !Visible())
        return false;
    // The caption's accelerator: the letter after a single "&".
    wchar_t accel = 0;
    // A doubled "&" is a literal one and is skipped as a pair: in "Save && &Exit" the search
    // passes the first two and finds "E".
    for (size_t i = 0; i + 1 < FCaption.size(); ++i)
        if (FCaption[i] == L'&') {
            if (FCaption[i + 1] != L'&') {
                accel = FCaption[i + 1];
                break;
            }
            ++i;
        }
    // CharUpperW converts a single character when the high-order part of its argument is zero,
    // hence the casts. Both sides are converted, so the key matches in either case.
    if (!accel || CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(accel))) !=
                      CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(Key))))
        return false;
    auto alive = FAlive;
    FMouseInControl = true;
    FButtonDown = false;
    Invalidate();
    // The press and release shown as they happen (a repaint, not a message loop).
    LeftDown(1, 1);
    if (!*alive)
        return true;
    Update();
    LeftUp(1, 1);
    if (!*alive)
        return true;
    Update();
    if (CursorOutside()) {
        FMouseInControl = false;
        SyncMouseTracking();
    }
    return true;
}

void TVExplorerButton::DropDownPanel()
{
    if (FDroppedDown || !FExplorerPopup)
        return;
    auto alive = FAlive;
    TVExplorerPopup* popup = FExplorerPopup;
    // The flag and the shared pointers are set before DropDown, because other buttons' MouseEnter
    // and the destructors look at them while the panel's loop runs.
    FDroppedDown = true;
    OpenPopup = popup;
    OpenPopupOwner = this;
    Invalidate();
    try {
        popup->DropDown(this);
    } catch (...) {
        if (*alive)
            FDroppedDown = false;
        OpenPopup = nullptr;
        OpenPopupOwner = nullptr;
        throw;
    }
    if (OpenPopupOwner == this || !*alive) {
        OpenPopup = nullptr;
        OpenPopupOwner = nullptr;
    }
    if (!*alive)
        return; // freed while its panel was open
    FDroppedDown = false;
    FButtonDown = false;
    FArrowDown = false;
    Invalidate();
}

// ---- Window --------------------------------------------------------------------------

void TVExplorerButton::CreateParams(TCreateParams& Params)
{
    TCustomControl::CreateParams(Params);
    Params.Caption = FCaption; // the window's text is the button's caption
    // WS_EX_TRANSPARENT has sibling windows beneath this one painted before it, which a
    // see-through button needs.
    if (HasOption(boTransparent) && !Designing())
        Params.ExStyle |= WS_EX_TRANSPARENT;
}

void TVExplorerButton::CreateWnd()
{
    TCustomControl::CreateWnd();
    // The new window has shown nothing yet. The next Paint captures the background again, and a
    // move before that paint asks for no further re-creation.
    FPainted = false;
    FBackgroundCaptured = false;
}

void TVExplorerButton::DropBackground() { FBackgroundCaptured = false; }

void TVExplorerButton::RefreshButton()
{
    // Growing the button by one column and shrinking it back brings new paints, with the parent
    // updated in between. When Resize follows the two steps, it stores Width + 1 and then the old
    // width, so the size field ends as it began.
    FRefreshing = true;
    try {
        SetBounds(Left(), Top(), Width() + 1, Height());
        if (FParent)
            FParent->Update();
        SetBounds(Left(), Top(), Width() - 1, Height());
    } catch (...) {
        FRefreshing = false;
        throw;
    }
    FRefreshing = false;
}

void TVExplorerButton::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_ERASEBKGND:
        Message.Result = 1;
        return;
    case WM_LBUTTONDOWN: {
        int x = GET_X_LPARAM(Message.LParam), y = GET_Y_LPARAM(Message.LParam);
        // The left-button messages end in this method and do not reach TCustomControl, so
        // MouseDown has to be called here, after LeftDown and only if no handler has freed the
        // button.
        auto alive = FAlive;
        LeftDown(x, y);
        if (*alive)
            MouseDown(mbLeft, MouseShiftState(Message.WParam), x, y);
        return;
    }
    case WM_LBUTTONDBLCLK: {
        int x = GET_X_LPARAM(Message.LParam), y = GET_Y_LPARAM(Message.LParam);
        auto alive = FAlive;
        DoubleClick(x);
        if (!*alive)
            return;
        LeftDown(x, y); // the second press of a double click is a press too
        if (*alive)
            MouseDown(mbLeft, MouseShiftState(Message.WParam) | ssDouble, x, y);
        return;
    }
    case WM_LBUTTONUP: {
        int x = GET_X_LPARAM(Message.LParam), y = GET_Y_LPARAM(Message.LParam);
        auto alive = FAlive;
        LeftUp(x, y);
        if (*alive)
            MouseUp(mbLeft, MouseShiftState(Message.WParam), x, y);
        return;
    }
    case WM_RBUTTONUP: {
        auto alive = FAlive;
        TCustomControl::WndProc(Message);
        if (*alive)
            RightReleased();
        return;
    }
    case WM_EXPLORERDROPDOWN:
        DropDownPanel();
        return;
    case CM_DIALOGCHAR:
        Message.Result = DialogChar(static_cast<wchar_t>(Message.WParam)) ? 1 : 0;
        return;
    case CM_SYSCOLORCHANGE:
    case CM_DISPLAYCHANGE:
        // MakeMonoImage writes the system's highlight and shadow colours into the pixels, so the
        // mono image goes stale when they change. It is not used while there is a no-focus image,
        // and nothing is rebuilt then.
        if (FNoFocusBitmap->Empty()) {
            MakeMonoImage();
            PostMessageW(FHandle, CM_BUTTONREFRESH, 0, 0);
        }
        return;
    case CM_BUTTONREFRESH:
        RefreshButton();
        return;
    case CM_BUTTONRECREATE:
        RecreateWnd();
        return;
    case WM_WINDOWPOSCHANGED: {
        const auto* wp = reinterpret_cast<const WINDOWPOS*>(Message.LParam);
        // The flags tell what did not change: only with both SWP_NOMOVE and SWP_NOSIZE set did the
        // window keep its place and size. A mere show or change of z-order thus needs no new
        // background.
        bool changed = (wp->flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE);
        TCustomControl::WndProc(Message);
        if (changed && HasOption(boTransparent) && FPainted && !Designing()) {
            // The background under the new place is captured by a new window;
            // re-created once the move is over, not inside its own message.
            DropBackground();
            // Further moves find FPainted false until the next paint sets it, so a run of moves
            // posts one re-creation and not one for each step.
            FPainted = false;
            PostMessageW(FHandle, CM_BUTTONRECREATE, 0, 0);
        }
        return;
    }
    default:
        break;
    }
    TCustomControl::WndProc(Message);
}

void TVExplorerButton::CaptureBackground()
{
    const int W = Width(), H = Height();
    FBackground->SetSize(W, H);
    HDC dc = FBackground->Canvas()->Handle();
    if (FParent && FParent->HandleAllocated()) {
        // The parent clips its child windows, so the screen under the button
        // never shows the parent's picture: the parent draws it into the copy.
        PaintParentBackground(this, dc);
        return;
    }
    // Without a parent window to draw the picture, the pixels now on the screen at the button's
    // place are copied.
    POINT origin = ClientToScreen(POINT{0, 0});
    HDC screen = GetDC(nullptr);
    BitBlt(dc, 0, 0, W, H, screen, origin.x, origin.y, SRCCOPY);
    ReleaseDC(nullptr, screen);
}

bool TVExplorerButton::IsCovered()
{
    if (!HandleAllocated())
        return true;
    // The test points lie one pixel inside the corners: at 50 by 40 they are (1, 1), (48, 1), (48,
    // 38) and (1, 38). One of them under another window is enough to count as covered.
    const POINT corners[] = {{1, 1}, {Width() - 2, 1}, {Width() - 2, Height() - 2}, {1, Height() - 2}};
    for (POINT p : corners) {
        POINT s = ClientToScreen(p);
        if (WindowUnderPoint(s) != FHandle)
            return true;
    }
    return false;
}

// ---- Painting -------------------------------------------------------------------------

TColor TVExplorerButton::ParentBrushColor()
{
    // The cast also gives null for a missing parent, so a button without one gets the button face
    // colour too.
    if (auto* p = dynamic_cast<TCustomControl*>(FParent))
        return p->Color();
    return clBtnFace;
}

// Works out where the image (IX, IY, IW, IH) and the caption (TextRect) go. CW is the width they
// share, without the arrow part of ddsOffice; G is the gap between them. L starts with zeros, so a
// caption that is not shown takes neither room nor gap.
TVExplorerButton::TLayout TVExplorerButton::ComputeLayout(TControlCanvas* C)
{
    TLayout L{};
    const int W = Width(), H = Height();
    L.CW = FDropDownStyle == ddsOffice ? W - ArrowPart : W;
    const UINT align = FAlignment == taLeftJustify ? DT_LEFT : FAlignment == taRightJustify ? DT_RIGHT : DT_CENTER;
    if (!HasOption(boIconOnly) && !FCaption.empty()) {
        L.G = 2;
        // At most 255 characters are measured either way, as word wrapping takes 254 and a space.
        // DrawCaption cuts the text in the same way and must go on doing so, or the rectangle
        // would not fit what is drawn.
        std::wstring text = HasOption(boWordWrap) ? FCaption.substr(0, 254) + L" " : FCaption.substr(0, 255);
        RECT r{0, 0, L.CW - 4, 0};
        HDC dc = C->Handle();
        TSelectObject f(dc, C->Font.Handle());
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
                  DT_CALCRECT | align | (HasOption(boWordWrap) ? DT_WORDBREAK : 0));
        L.TW = r.right - r.left;
        L.TH = r.bottom - r.top;
    }
    L.TW = std::min(L.TW, L.CW - 4);
    switch (FButtonSize) {
    case bsCustom:
        L.IW = FBitmap->Width();
        L.IH = FBitmap->Height();
        break;
    case bsSmall: L.IW = L.IH = 16; break;
    case bsLarge: L.IW = L.IH = 32; break;
    }
    bool hasImage = !FBitmap->Empty();
    if (!hasImage)
        L.IW = L.IH = 0;
    bool mark = HasOption(boPopupMark) && FDropDownMenu;
    // The ten extra pixels count as part of the image, so that centring and the caption's place
    // allow for the arrow.
    if (FDropDownStyle == ddsIExplorer && (mark || FExplorerPopup) && hasImage)
        L.IW += 10; // room for the arrow
    const int CW = L.CW, G = L.G, IW = L.IW, IH = L.IH;
    if (!hasImage) {
        // Without an image the arrow follows the text, and AW covers both. With CW 50 and a
        // centred text 20 wide, AW is 30 and TX is (50 - 30) / 2 = 10; PaintState then puts the
        // arrow at 10 + 20 + 3 = 33.
        L.AW = L.TW;
        if (mark) {
            L.AW = L.TW + 10;
            L.TW = std::min(L.TW, CW - 14);
        }
        L.TY = (H - L.TH) / 2;
        L.TX = FAlignment == taLeftJustify ? 3 : FAlignment == taRightJustify ? CW - L.AW - 3 : (CW - L.AW) / 2;
    } else {
        int& TW = L.TW;
        const int TH = L.TH;
        switch (FLayout) {
        case blBitmapTop:
        case blBitmapBottom:
            if (FLayout == blBitmapTop) {
                // Image, gap and text are centred as one stack: H 40, IH 16, G 2 and TH 13 give IY
                // = (40 - 31) / 2 = 4 and TY = 4 + 16 + 2 = 22.
                L.IY = (H - (TH + IH + G)) / 2;
                L.TY = L.IY + IH + G;
            } else {
                L.TY = (H - (TH + IH + G)) / 2;
                L.IY = L.TY + TH + G;
            }
            if (FAlignment == taLeftJustify) {
                L.IX = L.TX = 3;
            } else if (FAlignment == taRightJustify) {
                L.TX = CW - TW - 3;
                L.IX = CW - IW - 3;
            } else {
                L.IX = (CW - IW) / 2;
                L.TX = (CW - TW) / 2;
            }
            break;
        case blBitmapLeft:
        case blBitmapRight:
            // The image keeps its width and the caption gives way: with CW 50, IW 32 and G 2, a
            // caption 30 wide is cut to 50 - 4 - 2 - 32 = 12.
            if (IW + TW + G > CW - 4)
                TW = CW - 4 - G - IW;
            L.IY = (H - IH) / 2;
            L.TY = (H - TH) / 2;
            if (FLayout == blBitmapLeft) {
                if (FAlignment == taLeftJustify) {
                    L.IX = 3;
                    L.TX = L.IX + IW + G;
                } else if (FAlignment == taRightJustify) {
                    L.TX = CW - TW - 3;
                    L.IX = L.TX - IW - G;
                } else {
                    // The row is centred as a whole: IW 16, G 2 and TW 20 in CW 50 give IX = (50 -
                    // 38) / 2 = 6 and TX = 6 + 16 + 2 = 24.
                    L.IX = (CW - (IW + TW + G)) / 2;
                    L.TX = L.IX + IW + G;
                }
            } else {
                if (FAlignment == taLeftJustify) {
                    L.TX = 3;
                    L.IX = L.TX + TW + G;
                } else if (FAlignment == taRightJustify) {
                    L.IX = CW - IW - 3;
                    L.TX = L.IX - TW - G;
                } else {
                    L.TX = (CW - (IW + TW + G)) / 2;
                    L.IX = L.TX + TW + G;
                }
            }
            break;
        }
    }
    if (HasOption(boWordWrap) && L.TX + L.TW > CW - 5)
        L.TW = CW - 5 - L.TX;
    L.TextRect = RECT{L.TX, L.TY, L.TX + L.TW, L.TY + L.TH};
    return L;
}

void TVExplorerButton::DrawBevel(HDC DC, bool Raised)
{
    if (!HasOption(boShowBevel))
        return;
    const int W = Width(), H = Height();
    const int R = FDropDownStyle == ddsOffice ? W - ArrowPart : W;
    COLORREF hi = ColorToRGB(clBtnHighlight), sh = ColorToRGB(clBtnShadow);
    // The top left edges are light when both sides agree: a raised style in its raised state, or a
    // lowered style in its pressed state. With bsLowered the button under the mouse thus looks
    // sunken and the pressed one raised.
    bool lightFirst = (FBevelStyle == bsRaised) == Raised;
    COLORREF first = lightFirst ? hi : sh, second = lightFirst ? sh : hi;
    // The outline runs from the bottom left corner up, right, down and back, so the left and top
    // edges take the first colour and the right and bottom edges the second.
    MoveToEx(DC, 0, H - 1, nullptr);
    LineInColour(DC, 0, 0, first);
    LineInColour(DC, R - 1, 0, first);
    LineInColour(DC, R - 1, H - 1, second);
    LineInColour(DC, 0, H - 1, second);
    if (FDropDownStyle == ddsOffice) {
        bool pressed = FArrowDown || FDroppedDown;
        bool raisedPart = (pressed && FBevelStyle == bsLowered) || (!pressed && FBevelStyle == bsRaised);
        COLORREF f = raisedPart ? hi : sh, s = raisedPart ? sh : hi;
        MoveToEx(DC, R, H - 1, nullptr);
        LineInColour(DC, R, 0, f);
        LineInColour(DC, W - 1, 0, f);
        LineInColour(DC, W - 1, H - 1, s);
        // The line aims at R - 1 so that the pixel at R is still drawn, as LineTo leaves out its
        // end point.
        LineInColour(DC, R - 1, H - 1, s);
    }
}

void TVExplorerButton::DrawArrow(TControlCanvas* C, int X, int Y)
{
    HDC dc = C->Handle();
    COLORREF c = ColorToRGB(C->Font.Color());
    // Rows of 7, 5, 3 and 1 pixels, each starting one column further right, make a triangle
    // pointing down. ddsOffice leaves out the widest row: at width 50 its arrow, drawn at X 41,
    // begins with columns 42 to 46, the middle of the arrow part from 39 to 49.
    int first = FDropDownStyle == ddsIExplorer ? 0 : 1;
    static const int widths[] = {7, 5, 3, 1};
    for (int row = first; row < 4; ++row)
        for (int i = 0; i < widths[row]; ++i)
            ::SetPixel(dc, X + row + i, Y - 1 + row, c);
}

void TVExplorerButton::DrawCaption(TControlCanvas* C, RECT R, TColor Colour)
{
    if (HasOption(boIconOnly) || FCaption.empty())
        return;
    HDC dc = C->Handle();
    UINT flags = FAlignment == taLeftJustify ? DT_LEFT : FAlignment == taRightJustify ? DT_RIGHT : DT_CENTER;
    if (HasOption(boWordWrap))
        flags |= DT_WORDBREAK;
    if (ExplorerButtonEndEllipsis)
        flags |= DT_END_ELLIPSIS;
    std::wstring text = HasOption(boWordWrap) ? FCaption.substr(0, 254) + L" " : FCaption.substr(0, 255);
    TSelectObject f(dc, C->Font.Handle());
    // Text colour and background mode are put back below because the context belongs to the
    // caller. The transparent mode keeps the down pattern or the parent's picture visible between
    // the letters.
    COLORREF old = SetTextColor(dc, ColorToRGB(Colour));
    int mode = SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &R, flags);
    SetBkMode(dc, mode);
    SetTextColor(dc, old);
}

void TVExplorerButton::DrawImage(TControlCanvas* C, TBitmap* Bmp, int X, int Y)
{
    if (!Bmp || Bmp->Empty())
        return;
    HDC dc = C->Handle();
    const int w = Bmp->Width(), h = Bmp->Height();
    COLORREF key = Bmp->Canvas()->Pixel(0, 0);
    if (HasOption(boTransparent)) {
        C->Brush.Style = bsClear;
        HIMAGELIST list = ImageList_Create(w, h, ILC_COLORDDB | ILC_MASK, 1, 0);
        if (!list)
            throw EOutOfResources(L"Out of system resources");
        try {
            // ImageList_AddMasked turns the key-coloured pixels of the bitmap it is given black,
            // so it gets a copy and the button's image stays as it was.
            TGdiObject<HBITMAP> copy(CopyBitmapImage(Bmp));
            ImageList_AddMasked(list, copy.Get(), key);
            ImageList_SetBkColor(list, CLR_NONE);
            ImageList_Draw(list, 0, dc, X, Y, ILD_TRANSPARENT);
        } catch (...) {
            ImageList_Destroy(list);
            throw;
        }
        ImageList_Destroy(list);
        return;
    }
    // The key colour becomes the parent's brush colour.
    int sw = w, sh = h, dw = w, dh = h;
    // bsSmall fits at most the top left 16 by 16 pixels into a square of 16, bsLarge the same part
    // into a square of 32: an image of 16 pixels is doubled, one of 24 is first cropped to 16.
    if (FButtonSize == bsSmall) {
        sw = std::min(16, w);
        sh = std::min(16, h);
        dw = dh = 16;
    } else if (FButtonSize == bsLarge) {
        sw = std::min(16, w);
        sh = std::min(16, h);
        dw = dh = 32;
    }
    RECT r{X, Y, X + dw, Y + dh};
    TGdiObject<HBRUSH> b(CreateSolidBrush(ColorToRGB(ParentBrushColor())));
    // GdiTransparentBlt leaves out the key-coloured pixels, so the colour filled in here
    // beforehand is what shows in their place.
    FillRect(dc, &r, b.Get());
    GdiTransparentBlt(dc, X, Y, dw, dh, Bmp->Canvas()->Handle(), 0, 0, sw, sh, key);
}

void TVExplorerButton::DrawEmbossed(TControlCanvas* C, int X, int Y)
{
    if (FBitmap->Empty())
        return;
    HDC dc = C->Handle();
    const int w = FBitmap->Width(), h = FBitmap->Height();
    TGdiObject<HBITMAP> mono(CreateBitmap(w, h, 1, 1, nullptr));
    TMemoryDC monoDC;
    TSelectObject keepMono(monoDC.Get(), mono.Get());
    HDC src = FBitmap->Canvas()->Handle();
    // Monochrome with a black brush: the image's black pixels become white, the rest black.
    COLORREF oldBk = SetBkColor(src, RGB(0, 0, 0));
    BitBlt(monoDC.Get(), 0, 0, w, h, src, 0, 0, SRCCOPY);
    SetBkColor(src, oldBk);
    int sw = w, sh = h, dw = w, dh = h;
    if (FButtonSize != bsCustom) {
        sw = std::min(16, w);
        sh = std::min(16, h);
        dw = dh = FButtonSize == bsSmall ? 16 : 32;
    }
    auto pass = [&](TColor Colour, int DX, int DY) {
        TGdiObject<HBRUSH> brush(CreateSolidBrush(ColorToRGB(Colour)));
        TSelectObject keep(dc, brush.Get());
        // When a monochrome source is copied to a colour context, its 0 bits take the target's
        // text colour and its 1 bits the background colour. Black and white therefore carry the
        // mask over unchanged, whatever colours the context had.
        COLORREF t = SetTextColor(dc, RGB(0, 0, 0));
        COLORREF k = SetBkColor(dc, RGB(255, 255, 255));
        if (sw == dw && sh == dh)
            BitBlt(dc, DX, DY, dw, dh, monoDC.Get(), 0, 0, 0x00E20746);
        else
            StretchBlt(dc, DX, DY, dw, dh, monoDC.Get(), 0, 0, sw, sh, 0x00E20746);
        SetBkColor(dc, k);
        SetTextColor(dc, t);
    };
    // The highlight goes first, one pixel down and to the right. The shadow drawn second lies over
    // it and leaves a light edge, which gives the engraved look.
    pass(clBtnHighlight, X + 1, Y + 1);
    pass(clBtnShadow, X, Y);
}

void TVExplorerButton::PaintState(TControlCanvas* C)
{
    const int W = Width(), H = Height();
    HDC dc = C->Handle();
    TLayout L = ComputeLayout(C);
    const int CW = L.CW;
    if (FDown && HasOption(boShowDownPattern)) {
        TGdiObject<HBRUSH> pattern(CreatePatternBrush(GetDownPattern()->Handle()));
        RECT r{0, 0, CW, H};
        FillRect(dc, &r, pattern.Get());
    }
    C->Brush.Style = bsClear;
    bool iexplorer = FDropDownStyle == ddsIExplorer;
    bool pressed = FButtonDown && FMouseInControl;
    RECT text = L.TextRect;
    int D = 0;
    if (FButtonEnabled) {
        // Covers the button at rest and with the mouse over it. At rest there is no bevel, the
        // caption takes FUnselectedFontColor, and with boMonoDisplay the no-focus or mono image
        // replaces the coloured one.
        if (!pressed && !(FDroppedDown && iexplorer) && !FDown) {
            TColor colour = Font()->Color();
            if (FMouseInControl || FDroppedDown)
                DrawBevel(dc, true);
            else
                colour = FUnselectedFontColor;
            C->Font.SetColor(colour);
            // A lowered style rests with its text shifted by one pixel and loses the shift when
            // pressed; a raised style gains it when pressed, unless boNoDepress is set.
            if (FBevelStyle == bsLowered)
                OffsetRect(&text, 1, 1);
            DrawCaption(C, text, colour);
            TBitmap* image = FBitmap.get();
            if (!(FMouseInControl || FDroppedDown || !HasOption(boMonoDisplay)))
                image = !FNoFocusBitmap->Empty() ? FNoFocusBitmap.get() : FMonoBitmap.get();
            DrawImage(C, image, L.IX, L.IY);
        } else {
            D = HasOption(boNoDepress) ? 0 : 1;
            DrawBevel(dc, false);
            if (FBevelStyle == bsRaised && !HasOption(boNoDepress))
                OffsetRect(&text, 1, 1);
            DrawCaption(C, text, Font()->Color());
            DrawImage(C, FBitmap.get(), L.IX + D, L.IY + D);
        }
        if (iexplorer && HasOption(boPopupMark) && (FDropDownMenu || FExplorerPopup)) {
            if (!FBitmap->Empty())
                DrawArrow(C, L.IX + FBitmap->Width() + 3 + D, L.IY + L.IH / 2 + D);
            else
                DrawArrow(C, L.TX + L.TW + 3 + D, L.TY + L.TH / 2 + D);
        }
    } else {
        if (FDown)
            DrawBevel(dc, false);
        if (!FDisabledBitmap->Empty())
            DrawImage(C, FDisabledBitmap.get(), L.IX, L.IY);
        else
            DrawEmbossed(C, L.IX, L.IY);
        RECT shifted = text;
        OffsetRect(&shifted, 1, 1);
        // The same engraving as in DrawEmbossed: the light text lies one pixel down and to the
        // right, and the shadow text must be drawn after it to end up on top.
        DrawCaption(C, shifted, clBtnHighlight);
        DrawCaption(C, text, clBtnShadow);
    }
    if (FDropDownStyle == ddsOffice) {
        if (FArrowDown || FDroppedDown)
            DrawArrow(C, W - 8, H / 2 + 1);
        else
            DrawArrow(C, W - 9, H / 2);
    }
}

void TVExplorerButton::Paint()
{
    const int W = Width(), H = Height();
    if (FRefreshing && !Visible())
        return;
    HDC target = Canvas()->Handle();
    bool transparent = HasOption(boTransparent) && !Designing();
    if (transparent && !FBackgroundCaptured) {
        bool covered = IsCovered();
        // The earlier copy was made while another window lay over the button. Now that it is free,
        // this paint only asks for a refresh; the flag is cleared first, so the paint that follows
        // goes on to capture the background.
        if (FRecapturePending && !covered) {
            // Painted again once the refresh has uncovered the true background.
            FRecapturePending = false;
            PostMessageW(FHandle, CM_BUTTONREFRESH, 0, 0);
            return;
        }
        CaptureBackground();
        // A copy made while covered serves this paint but is not marked as captured, so the next
        // paint tries again.
        if (!covered)
            FBackgroundCaptured = true;
        else
            FRecapturePending = true;
    }

    TControlCanvas work;
    work.Font.Assign(Font());
    bool direct = transparent && !FBackgroundCaptured;
    TGdiObject<HBITMAP> bitmap;
    std::unique_ptr<TMemoryDC> mem;
    // The order of these declarations matters: the selection is destroyed first, then the memory
    // context and then the bitmap. GDI does not delete a bitmap that is still selected into a
    // context.
    std::unique_ptr<TSelectObject> keep;
    if (direct) {
        BitBlt(target, 0, 0, W, H, FBackground->Canvas()->Handle(), 0, 0, SRCCOPY);
        work.SetHandle(target);
    } else {
        HDC screen = GetDC(nullptr);
        bitmap.Reset(CreateCompatibleBitmap(screen, W, H));
        mem = std::make_unique<TMemoryDC>(screen);
        ReleaseDC(nullptr, screen);
        keep = std::make_unique<TSelectObject>(mem->Get(), bitmap.Get());
        work.SetHandle(mem->Get());
        if (transparent) {
            BitBlt(mem->Get(), 0, 0, W, H, FBackground->Canvas()->Handle(), 0, 0, SRCCOPY);
        } else {
            work.Brush.Color = ColorToRGB(ParentBrushColor());
            work.Brush.Style = bsSolid;
            work.FillRect(RECT{0, 0, W, H});
        }
    }
    PaintState(&work);
    // The finished picture reaches the window in one copy, so no half-drawn state shows.
    if (!direct)
        BitBlt(target, 0, 0, W, H, mem->Get(), 0, 0, SRCCOPY);
    // From here on a move or a change of size makes a transparent button ask for a new window in
    // WM_WINDOWPOSCHANGED.
    FPainted = true;
}
