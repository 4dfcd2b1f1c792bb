/*
 * Turns window messages into painting, mouse, focus and change notifications for a control, and
 * copies colour, font, hint and 3D settings from its parent. WndProc is the entry: paint messages
 * run through PaintHandler and PaintWindow to Paint, button messages through ButtonDown and
 * ButtonUp to the virtual handlers that fire the events. State changes are sent back into the
 * control with Perform, so a derived WndProc can react to them. FClicked and FMouseTracked carry
 * mouse state from one message to the next. Create has to run first, because it ties the canvas to
 * the control and hooks font changes.
 */
#include "classlib/CustomControls.h"
#include "classlib/Menus.h"

#include <windowsx.h>

V_CLASS_IMPL(TCustomControl, TWinControl)

namespace {
const wchar_t* const AlignNames[] = {L"alNone", L"alClient"};
// In the order of TDragMode's enumerators, dmManual 0 and dmAutomatic 1. The type record below
// states the length 2 by hand, so a new name needs both changed.
const wchar_t* const DragModeNames[] = {L"dmManual", L"dmAutomatic"};
} // namespace

const TTypeInfo TypeInfoTColor{tkInteger, L"TColor", otSLong};
const TTypeInfo TypeInfoTCursor{tkInteger, L"TCursor", otSLong};
const TTypeInfo TypeInfoTAlign{tkEnumeration, L"TAlign", otUByte, ftDouble, AlignNames, 2};
const TTypeInfo TypeInfoTDragMode{tkEnumeration, L"TDragMode", otUByte, ftDouble, DragModeNames, 2};
const TTypeInfo TypeInfoTFont{tkClass, L"TFont"};
const TTypeInfo TypeInfoTPopupMenu{tkClass, L"TPopupMenu"};
const TTypeInfo TypeInfoTHelpContext{tkInteger, L"THelpContext", otSLong};
// TypeInfoTBitmap and TypeInfoTNotifyEvent are defined with their classes (Graphics, Classes).
const TTypeInfo TypeInfoTMouseEvent{tkMethod, L"TMouseEvent", otSLong, ftDouble, nullptr, 0, &EventCode<TMouseEvent>};
const TTypeInfo TypeInfoTMouseMoveEvent{tkMethod, L"TMouseMoveEvent", otSLong, ftDouble, nullptr, 0,
                                        &EventCode<TMouseMoveEvent>};
const TTypeInfo TypeInfoTDragDropEvent{tkMethod, L"TDragDropEvent", otSLong, ftDouble, nullptr, 0,
                                       &EventCode<TDragDropEvent>};
const TTypeInfo TypeInfoTDragOverEvent{tkMethod, L"TDragOverEvent", otSLong, ftDouble, nullptr, 0,
                                       &EventCode<TDragOverEvent>};
const TTypeInfo TypeInfoTEndDragEvent{tkMethod, L"TEndDragEvent", otSLong, ftDouble, nullptr, 0,
                                      &EventCode<TEndDragEvent>};
const TTypeInfo TypeInfoTStartDragEvent{tkMethod, L"TStartDragEvent", otSLong, ftDouble, nullptr, 0,
                                        &EventCode<TStartDragEvent>};

// Maps the MK_ bits one by one because their values differ from the ss bits: Ctrl with the left
// button arrives as 8 | 1 = 9 and leaves as ssCtrl | ssLeft = 12.
TShiftState MouseShiftState(WPARAM Keys)
{
    TShiftState s = 0;
    if (Keys & MK_SHIFT)
        s |= ssShift;
    if (Keys & MK_CONTROL)
        s |= ssCtrl;
    if (Keys & MK_LBUTTON)
        s |= ssLeft;
    if (Keys & MK_RBUTTON)
        s |= ssRight;
    if (Keys & MK_MBUTTON)
        s |= ssMiddle;
    // Mouse messages carry no Alt bit. GetKeyState returns a negative value while the key is down,
    // as of the message being handled.
    if (GetKeyState(VK_MENU) < 0)
        s |= ssAlt;
    return s;
}

TCustomControl::~TCustomControl()
{
    // The menu is not owned and may outlive the control; its registration must go, or it would
    // later notify a destroyed object.
    if (FPopupMenu)
        FPopupMenu->RemoveFreeNotification(this);
    if (FHandle && GetCapture() == FHandle)
        ReleaseCapture();
}

void TCustomControl::Create(TComponent* AOwner)
{
    TWinControl::Create(AOwner);
    FCanvas.SetControl(this);
    FFont.OnChange = [this](TObject* Sender) { FontChanged(Sender); };
}

void TCustomControl::FontChanged(TObject*)
{
    // A changed font counts as the control's own. Code that copies the parent's font therefore
    // sets FParentFont again after Assign.
    FParentFont = false;
    Invalidate();
}

void TCustomControl::SetParent(TWinControl* AParent)
{
    TWinControl::SetParent(AParent);
    // A null parent or one of another class has nothing to inherit, so the present values stay.
    // The fields below are written directly, since SetColor, SetShowHint and SetCtl3D would clear
    // the very flags that asked for the copy.
    auto* p = dynamic_cast<TCustomControl*>(AParent);
    if (!p)
        return;
    if (FParentColor)
        FColor = p->FColor;
    if (FParentFont) {
        FFont.Assign(&p->FFont);
        FParentFont = true; // the copy is the parent's font, not a font of our own
    }
    if (FParentShowHint)
        FShowHint = p->FShowHint;
    if (FParentCtl3D)
        FCtl3D = p->FCtl3D;
}

void TCustomControl::SetCaption(const std::wstring& Value)
{
    TWinControl::SetCaption(Value); // with a window, WM_SETTEXT tells it
    // With a window, WndProc performs CM_TEXTCHANGED on WM_SETTEXT; doing it here as well would
    // announce one change twice.
    if (!FHandle)
        Perform(CM_TEXTCHANGED);
}

void TCustomControl::SetColor(TColor Value)
{
    // Setting the colour the control already has leaves ParentColor as it was, even if that colour
    // was inherited.
    if (Value == FColor)
        return;
    FColor = Value;
    FParentColor = false;
    Invalidate();
}

void TCustomControl::SetParentColor(bool Value)
{
    FParentColor = Value;
    if (Value)
        if (auto* p = dynamic_cast<TCustomControl*>(FParent)) {
            // Written to the field, because SetColor would turn ParentColor off again.
            FColor = p->FColor;
            Invalidate();
        }
}

void TCustomControl::SetParentFont(bool Value)
{
    if (Value)
        if (auto* p = dynamic_cast<TCustomControl*>(FParent))
            FFont.Assign(&p->FFont);
    // Set after Assign, which can clear the flag through FontChanged. With false the font itself
    // stays as it is.
    FParentFont = Value;
}

void TCustomControl::SetCtl3D(bool Value)
{
    if (Value == FCtl3D)
        return;
    FCtl3D = Value;
    FParentCtl3D = false;
    Perform(CM_CTL3DCHANGED);
}

void TCustomControl::SetShowHint(bool Value)
{
    FShowHint = Value;
    FParentShowHint = false;
}

void TCustomControl::SetPopupMenu(TPopupMenu* Value)
{
    if (Value == FPopupMenu)
        return;
    // The old menu is unregistered before the new one is registered, so at most the current menu
    // reports its end to this control.
    if (FPopupMenu)
        FPopupMenu->RemoveFreeNotification(this);
    FPopupMenu = Value;
    if (Value)
        Value->FreeNotification(this);
}

void TCustomControl::Notification(TComponent* AComponent, TOperation Operation)
{
    TWinControl::Notification(AComponent, Operation);
    // The menu is being destroyed: without this, the next right release would use a dangling
    // pointer.
    if (Operation == opRemove && AComponent == FPopupMenu)
        FPopupMenu = nullptr;
}

void TCustomControl::CreateParams(TCreateParams& Params)
{
    TWinControl::CreateParams(Params);
    Params.Background = nullptr; // WM_ERASEBKGND decides
    // Without CS_DBLCLKS Windows sends a second plain press in place of a double click message.
    // The assignment replaces whatever class style the base chose.
    Params.ClassStyle = (ControlStyle() & csDoubleClicks) ? CS_DBLCLKS : 0;
}

void TCustomControl::Repaint()
{
    if (!HandleAllocated())
        return;
    Invalidate();
    Update();
}

void TCustomControl::RecreateWnd()
{
    if (!FHandle)
        return;
    DestroyHandle();
    // A child window needs its parent's window, so under a parent without one the control stays
    // without a window too. A control with no parent is created again.
    if (!FParent || FParent->HandleAllocated())
        CreateHandle();
}

POINT TCustomControl::ScreenToClient(POINT P)
{
    ::ScreenToClient(Handle(), &P);
    return P;
}

POINT TCustomControl::ClientToScreen(POINT P)
{
    ::ClientToScreen(Handle(), &P);
    return P;
}

void TCustomControl::PaintHandler(TMessage& Message)
{
    // The caller owns this context, so neither BeginPaint nor EndPaint is used on it.
    if (auto dc = reinterpret_cast<HDC>(Message.WParam)) {
        PaintWindow(dc);
        return;
    }
    if (!FHandle)
        return;
    PAINTSTRUCT ps;
    // BeginPaint validates the update region; without it Windows would keep sending WM_PAINT. The
    // matching EndPaint has to run on the exception path too.
    HDC dc = BeginPaint(FHandle, &ps);
    try {
        PaintWindow(dc);
    } catch (...) {
        EndPaint(FHandle, &ps);
        throw;
    }
    EndPaint(FHandle, &ps);
}

void TCustomControl::PaintWindow(HDC DC)
{
    FCanvas.Lock();
    // The context is valid for this one paint only, so both ways out take it from the canvas again
    // before unlocking.
    FCanvas.SetHandle(DC);
    try {
        Paint();
    } catch (...) {
        FCanvas.SetHandle(nullptr);
        FCanvas.Unlock();
        throw;
    }
    FCanvas.SetHandle(nullptr);
    FCanvas.Unlock();
}

// This and the handlers down to DoExit fire their event when one is assigned; an override that
// does not call the base silences it.
void TCustomControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (OnMouseDown)
        OnMouseDown(this, Button, Shift, X, Y);
}

void TCustomControl::MouseMove(TShiftState Shift, int X, int Y)
{
    if (OnMouseMove)
        OnMouseMove(this, Shift, X, Y);
}

void TCustomControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (OnMouseUp)
        OnMouseUp(this, Button, Shift, X, Y);
}

void TCustomControl::DblClick()
{
    if (OnDblClick)
        OnDblClick(this);
}

void TCustomControl::DoEnter()
{
    if (OnEnter)
        OnEnter(this);
}

void TCustomControl::DoExit()
{
    if (OnExit)
        OnExit(this);
}

void TCustomControl::ShowPopupMenu(POINT ScreenPos)
{
    if (FPopupMenu)
        FPopupMenu->Popup(ScreenPos.x, ScreenPos.y);
}

// A double click runs DblClick first and then still counts as a press. With csClickEvents and
// csDoubleClicks the left button gives MouseDown, Click, MouseUp, DblClick, MouseDown with
// ssDouble, Click, MouseUp.
void TCustomControl::ButtonDown(TMessage& Message, TMouseButton Button, bool Double)
{
    int x = GET_X_LPARAM(Message.LParam), y = GET_Y_LPARAM(Message.LParam);
    TShiftState shift = MouseShiftState(Message.WParam);
    if (Double && (ControlStyle() & csDoubleClicks)) {
        shift |= ssDouble;
        if (Button == mbLeft)
            DblClick();
    }
    if (Button == mbLeft) {
        if (ControlStyle() & csCaptureMouse)
            SetCapture(FHandle);
        FClicked = (ControlStyle() & csClickEvents) != 0;
    }
    MouseDown(Button, shift, x, y);
}

void TCustomControl::ButtonUp(TMessage& Message, TMouseButton Button)
{
    // The coordinates are signed: with the mouse captured, a release 5 pixels left of the client
    // area gives x = -5, where LOWORD would give 65531.
    int x = GET_X_LPARAM(Message.LParam), y = GET_Y_LPARAM(Message.LParam);
    if (Button == mbLeft) {
        if ((ControlStyle() & csCaptureMouse) && GetCapture() == FHandle)
            ReleaseCapture();
        if (FClicked) {
            // Cleared before Click, so messages handled while Click runs cannot fire it again for
            // the same press.
            FClicked = false;
            RECT r = ClientRect();
            POINT p{x, y};
            // PtInRect leaves out the right and bottom edges: in a client area 100 wide, x = 99
            // clicks and x = 100 does not.
            if (PtInRect(&r, p))
                Click();
        }
    }
    MouseUp(Button, MouseShiftState(Message.WParam), x, y);
    if (Button == mbRight && FPopupMenu) {
        POINT p{x, y};
        ShowPopupMenu(ClientToScreen(p));
    }
}

void TCustomControl::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_PAINT:
        PaintHandler(Message);
        Message.Result = 0;
        return;
    case WM_PRINTCLIENT: {
        // Repacked as a paint message whose WParam is the given context, so printing takes the
        // same path as painting.
        TMessage m{WM_PAINT, Message.WParam, 0, 0};
        PaintHandler(m);
        Message.Result = 0;
        return;
    }
    case WM_ERASEBKGND:
        if (ControlStyle() & csOpaque) {
            RECT r = ClientRect();
            TGdiObject<HBRUSH> b(CreateSolidBrush(ColorToRGB(FColor)));
            FillRect(reinterpret_cast<HDC>(Message.WParam), &r, b.Get());
        }
        // Reported as erased even when nothing was filled, so that Windows does not leave the
        // background marked for erasing.
        Message.Result = 1;
        return;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        ButtonDown(Message, mbLeft, Message.Msg == WM_LBUTTONDBLCLK);
        return;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        ButtonDown(Message, mbRight, Message.Msg == WM_RBUTTONDBLCLK);
        return;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
        ButtonDown(Message, mbMiddle, Message.Msg == WM_MBUTTONDBLCLK);
        return;
    case WM_LBUTTONUP:
        ButtonUp(Message, mbLeft);
        return;
    case WM_RBUTTONUP:
        ButtonUp(Message, mbRight);
        return;
    case WM_MBUTTONUP:
        ButtonUp(Message, mbMiddle);
        return;
    case WM_MOUSEMOVE:
        // TrackMouseEvent reports one leave and is then used up, so it is armed again at the first
        // move after each leave.
        if (!FMouseTracked) {
            FMouseTracked = true;
            TRACKMOUSEEVENT t{sizeof(t), TME_LEAVE, FHandle, 0};
            TrackMouseEvent(&t);
            Perform(CM_MOUSEENTER);
        }
        MouseMove(MouseShiftState(Message.WParam), GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam));
        return;
    case WM_MOUSELEAVE:
        if (FMouseTracked) {
            FMouseTracked = false;
            Perform(CM_MOUSELEAVE);
        }
        return;
    case CM_MOUSEENTER:
        MouseEnter();
        return;
    case CM_MOUSELEAVE:
        MouseLeave();
        return;
    case WM_SETFOCUS:
        // The base handles the focus change before OnEnter or OnExit runs.
        TWinControl::WndProc(Message);
        DoEnter();
        return;
    case WM_KILLFOCUS:
        TWinControl::WndProc(Message);
        DoExit();
        return;
    case WM_SETTEXT:
        TWinControl::WndProc(Message);
        Perform(CM_TEXTCHANGED);
        return;
    case WM_SYSCOLORCHANGE:
        Perform(CM_SYSCOLORCHANGE);
        break;
    case WM_DISPLAYCHANGE:
        Perform(CM_DISPLAYCHANGE);
        break;
    default:
        break;
    }
    TWinControl::WndProc(Message);
}
