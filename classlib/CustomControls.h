// The custom control of the class library: a windowed control of our own window
// class with a canvas, a font, a colour, hints, a popup menu and the mouse
// events, that paints itself with Paint.
//
// - WM_PAINT goes to PaintHandler: it paints into the message's device context
//   when it carries one (WParam), else into the context of BeginPaint; either
//   way through PaintWindow, which lends the context to Canvas and calls Paint.
// - WM_ERASEBKGND fills the client area with Color when the control has
//   csOpaque; a control without it erases nothing (whoever paints it draws the
//   background).
// - Mouse: csCaptureMouse captures the mouse from a left press to its release;
//   csClickEvents fires Click when a left press is released over the control;
//   csDoubleClicks turns a double click into DblClick (else it counts as a
//   press). CM_MOUSEENTER and CM_MOUSELEAVE come when the mouse enters and
//   leaves the window (TrackMouseEvent, and a move outside the client area
//   while the mouse is captured); MouseEnter and MouseLeave handle them.
// - A right release shows PopupMenu at the cursor after MouseUp.
// - Properties that only forms keep (TabOrder, DragMode ...) are stored.
// - GUI thread only.
#pragma once

#include "classlib/ControlCanvas.h"
#include "classlib/Controls.h"
#include "classlib/Graphics.h"

#include <windows.h>

#include "classlib/PropInfo.h"

#include <functional>
#include <string>

class TPopupMenu;

// Messages of the custom controls (class library range).
enum : UINT {
    CM_MOUSEENTER = CM_BASE + 40,  // the mouse came over the control
    CM_MOUSELEAVE = CM_BASE + 41,  // the mouse left it
    CM_TEXTCHANGED = CM_BASE + 42, // the caption changed
    CM_CTL3DCHANGED = CM_BASE + 43, // Ctl3D changed
    CM_ISTOOLCONTROL = CM_BASE + 44, // may an in-place active object put tools here? (1: yes)
    CM_SYSCOLORCHANGE = CM_BASE + 46, // the system colours changed
    CM_DISPLAYCHANGE = CM_BASE + 47, // the display mode changed
};

constexpr TColor clScrollBar = 0x80000000u | COLOR_SCROLLBAR;
constexpr TColor clWindow = 0x80000000u | COLOR_WINDOW;
constexpr TColor clWindowText = 0x80000000u | COLOR_WINDOWTEXT;
constexpr TColor clBtnFace = 0x80000000u | COLOR_BTNFACE;
constexpr TColor clBtnShadow = 0x80000000u | COLOR_BTNSHADOW;
constexpr TColor clGrayText = 0x80000000u | COLOR_GRAYTEXT;
constexpr TColor clBtnText = 0x80000000u | COLOR_BTNTEXT;
constexpr TColor clBtnHighlight = 0x80000000u | COLOR_BTNHIGHLIGHT;
constexpr TColor clRed = RGB(255, 0, 0);
constexpr TColor clNavy = RGB(0, 0, 128);
constexpr TColor clSilver = RGB(192, 192, 192);

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TBevelStyle { bsLowered, bsRaised };
enum TMouseButton { mbLeft, mbRight, mbMiddle };
// TShiftState: a set of these bits.
using TShiftState = unsigned;
enum : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 0x10, ssMiddle = 0x20, ssDouble = 0x40 };
enum TDragMode { dmManual, dmAutomatic };
enum TDragState { dsDragEnter, dsDragLeave, dsDragMove };
using TCursor = int;
constexpr TCursor crDrag = -12;

using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TDragDropEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y)>;
using TDragOverEvent =
    std::function<void(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept)>;
using TEndDragEvent = std::function<void(TObject* Sender, TObject* Target, int X, int Y)>;
using TStartDragEvent = std::function<void(TObject* Sender, TObject*& DragObject)>;

// Type records of the custom controls' published properties.
extern const TTypeInfo TypeInfoTColor;      // "TColor", 32-bit
extern const TTypeInfo TypeInfoTCursor;     // "TCursor", 32-bit
extern const TTypeInfo TypeInfoTAlign;      // "TAlign"
extern const TTypeInfo TypeInfoTDragMode;   // "TDragMode"
extern const TTypeInfo TypeInfoTFont;       // "TFont"
extern const TTypeInfo TypeInfoTBitmap;     // "TBitmap"
extern const TTypeInfo TypeInfoTPopupMenu;  // "TPopupMenu"
extern const TTypeInfo TypeInfoTHelpContext; // "THelpContext", 32-bit
extern const TTypeInfo TypeInfoTNotifyEvent;
extern const TTypeInfo TypeInfoTMouseEvent;
extern const TTypeInfo TypeInfoTMouseMoveEvent;
extern const TTypeInfo TypeInfoTDragDropEvent;
extern const TTypeInfo TypeInfoTDragOverEvent;
extern const TTypeInfo TypeInfoTEndDragEvent;
extern const TTypeInfo TypeInfoTStartDragEvent;

// The code address of an event holder of type E for dumps: the holder's address
// when a handler is assigned, else null.
template <class E> const void* EventCode(const void* Data)
{
    return Data && *static_cast<const E*>(Data) ? Data : nullptr;
}

// A published event over a field of class C: Data is the event holder (E).
template <class C, class E> TPropInfo PropEvent(const wchar_t* Name, const TTypeInfo* Type, E C::*Field)
{
    TPropInfo p;
    p.Name = Name;
    p.PropType = Type;
    p.Get = [Field](const TObject* O, void* D) { *static_cast<E*>(D) = static_cast<const C*>(O)->*Field; };
    p.Set = [Field](TObject* O, const void* D) { static_cast<C*>(O)->*Field = *static_cast<const E*>(D); };
    return p;
}

// The shift state of a mouse message's WParam (plus Alt from the keyboard).
TShiftState MouseShiftState(WPARAM Keys);

class TCustomControl : public TWinControl {
    V_CLASS(TCustomControl)
public:
    TCustomControl() = default;
    ~TCustomControl() override;
    void Create(TComponent* AOwner) override;

    TControlCanvas* Canvas() { return &FCanvas; }

    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool Value);
    TFont* Font() { return &FFont; }
    void SetFont(TFont* Value) { FFont.Assign(Value); }
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool Value);
    bool Ctl3D() const { return FCtl3D; }
    void SetCtl3D(bool Value);
    bool ParentCtl3D() const { return FParentCtl3D; }
    void SetParentCtl3D(bool Value) { FParentCtl3D = Value; }
    const std::wstring& Hint() const { return FHint; }
    void SetHint(const std::wstring& Value) { FHint = Value; }
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool Value);
    bool ParentShowHint() const { return FParentShowHint; }
    void SetParentShowHint(bool Value) { FParentShowHint = Value; }
    TPopupMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(TPopupMenu* Value);
    int TabOrder() const { return FTabOrder; }
    void SetTabOrder(int Value) { FTabOrder = Value; }
    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool Value) { FTabStop = Value; }
    TCursor DragCursor() const { return FDragCursor; }
    void SetDragCursor(TCursor Value) { FDragCursor = Value; }
    TDragMode DragMode() const { return FDragMode; }
    void SetDragMode(TDragMode Value) { FDragMode = Value; }
    int HelpContext() const { return FHelpContext; }
    void SetHelpContext(int Value) { FHelpContext = Value; }

    // While a form resource is read into the control; Loaded ends it.
    bool Loading() const { return FLoading; }
    void BeginLoading() { FLoading = true; }
    virtual void Loaded() { FLoading = false; }
    // The library has no form designer: always false.
    bool Designing() const { return false; }

    // Invalidates and paints at once (when the window exists).
    void Repaint();
    // Destroys the window and, when the parent has one, creates it again with
    // the present settings (the child controls' windows too).
    void RecreateWnd();
    // The screen point as client coordinates of this control.
    POINT ScreenToClient(POINT P);
    POINT ClientToScreen(POINT P);

    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TDragDropEvent OnDragDrop;
    TDragOverEvent OnDragOver;
    TEndDragEvent OnEndDrag;
    TStartDragEvent OnStartDrag;
    TNotifyEvent OnEnter; // the control got the focus
    TNotifyEvent OnExit;  // the control lost it

    // Without a window the change is told as CM_TEXTCHANGED too.
    void SetCaption(const std::wstring& Value) override;
    // Takes the parent's colour and font when ParentColor and ParentFont say so.
    void SetParent(TWinControl* AParent) override;
    void WndProc(TMessage& Message) override;

protected:
    void CreateParams(TCreateParams& Params) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

    // Paints into the message's device context, or into BeginPaint's when it has none.
    void PaintHandler(TMessage& Message);
    // Lends DC to Canvas for one Paint.
    virtual void PaintWindow(HDC DC);
    virtual void Paint() {}

    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseMove(TShiftState Shift, int X, int Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void DblClick();
    virtual void MouseEnter() {}
    virtual void MouseLeave() {}
    virtual void DoEnter();
    virtual void DoExit();
    // After a right release: PopupMenu at the screen point.
    virtual void ShowPopupMenu(POINT ScreenPos);

    bool MouseTracked() const { return FMouseTracked; }
    // The mouse counts as away: its next move over the control is an enter.
    void ForgetMouse() { FMouseTracked = false; }

private:
    void FontChanged(TObject* Sender);
    void ButtonDown(TMessage& Message, TMouseButton Button, bool Double);
    void ButtonUp(TMessage& Message, TMouseButton Button);

    TControlCanvas FCanvas;
    TFont FFont;
    TColor FColor = clBtnFace;
    bool FParentColor = false;
    bool FParentFont = true;
    bool FCtl3D = true;
    bool FParentCtl3D = true;
    std::wstring FHint;
    bool FShowHint = false;
    bool FParentShowHint = true;
    TPopupMenu* FPopupMenu = nullptr;
    int FTabOrder = -1;
    bool FTabStop = false;
    TCursor FDragCursor = crDrag;
    TDragMode FDragMode = dmManual;
    int FHelpContext = 0;
    bool FLoading = false;
    bool FClicked = false;      // a left press began on the control
    bool FMouseTracked = false; // the mouse is over the window (TrackMouseEvent armed)
};
