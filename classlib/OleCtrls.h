// The OLE control host of the class library: a windowed control that creates an
// ActiveX control by class id, acts as its client site, in-place activates it in
// its own window, receives its events through the control's connection point and
// reads and writes its properties by dispatch id.
//
// - TControlData describes the control class: class id, event interface, the
//   dispatch ids of the events and a version. A subclass points FControlData at
//   its record in InitControlData (abstract here).
// - Create (two-phase, after the C++ constructor) calls InitControlData, creates
//   the control (in-process or local server), gives it the site, initialises it
//   (IPersistStreamInit.InitNew when it has one), connects the event sink and
//   calls InitControlInterface with the control's IUnknown.
// - The control is in-place activated when this control's window is created, sized
//   to its client area and deactivated when the window goes. Without a parent no
//   window is made (Visible is only recorded), since the control needs a parent
//   window to live in.
// - Every event of the control's event interface arrives at InvokeEvent with its
//   dispatch id and parameters (arguments in reverse order, as COM gives them; the
//   EventArg helpers read them left to right). An exception that escapes
//   InvokeEvent goes to the application's exception handler, never into the control.
// - The site answers IOleClientSite, IOleInPlaceSite, IOleInPlaceFrame,
//   IOleControlSite and IDispatch for the ambient properties (user mode on, UI
//   alive, no hatching or grab handles, no message reflection, the user's locale).
//   The site and the sink outlive the control object when the control holds on
//   to them; they then answer without touching the freed object.
// - Failing OLE results raise EOleSysError (OleCheck).
//
// GUI thread only (the control lives in this thread's apartment).
#pragma once

#include "classlib/ComRef.h"
#include "classlib/Controls.h"

#include <windows.h>
#include <ole2.h>
#include <docobj.h>
#include <ocidl.h>
#include <oleauto.h>

#include <string>

// The description of an OLE control class.
struct TControlData {
    CLSID ClassID;
    IID EventIID;          // the control's outgoing event interface
    int EventCount;        // entries of EventDispIDs
    const DISPID* EventDispIDs;
    int Version;
};

// ---- Interfaces ------------------------------------------------------------------------------

// Obj's interface IID as a counted reference (for TComRef), or nil when Obj is nil
// or has none.
template <class I> I* OleQueryInterface(IUnknown* Obj, REFIID IID)
{
    I* intf = nullptr;
    if (!Obj || FAILED(Obj->QueryInterface(IID, reinterpret_cast<void**>(&intf))))
        return nullptr;
    return intf;
}

// ---- Dispatch helpers (any automation object) ---------------------------------------

// Property get / put by dispatch id; a failing result raises EOleSysError.
void OleGetProperty(IDispatch* Obj, DISPID DispID, VARIANT& Value);
void OleSetProperty(IDispatch* Obj, DISPID DispID, const VARIANT& Value);
bool OleGetBoolProperty(IDispatch* Obj, DISPID DispID);
void OleSetBoolProperty(IDispatch* Obj, DISPID DispID, bool Value);
std::wstring OleGetStringProperty(IDispatch* Obj, DISPID DispID);
// An object-valued property as a counted IDispatch, or nil when it is empty.
IDispatch* OleGetDispatchProperty(IDispatch* Obj, DISPID DispID);
// The object-valued property DispID of Obj as its IOleCommandTarget (counted), or
// nil when the property is empty or the object has none; other failures raise.
// For a WebBrowser control the document (DISPID 203) gives print, copy and zoom.
IOleCommandTarget* OleGetCommandTarget(IDispatch* Obj, DISPID DispID);

// The text of a variant (strings as they are, numbers and booleans converted);
// empty for an empty or missing variant and for what does not convert.
std::wstring OleVariantText(const VARIANT* V);

// ---- Event parameters ------------------------------------------------------------------

// The argument at Index counted from the left (0 = first), or nil when the event
// has fewer arguments. By-reference variants are followed to the variant they name.
VARIANT* EventArg(DISPPARAMS& Params, int Index);
std::wstring EventArgText(DISPPARAMS& Params, int Index);
int EventArgInt(DISPPARAMS& Params, int Index);
bool EventArgBool(DISPPARAMS& Params, int Index);
// The dispatch pointer of the argument (not counted), following one reference.
IDispatch* EventArgDispatch(DISPPARAMS& Params, int Index);
// Write back a by-reference argument (WordBool, or a variant by reference); an
// argument passed by value is left alone.
void SetEventArgBool(DISPPARAMS& Params, int Index, bool Value);
// Obj (counted for the receiver) into a by-reference IDispatch argument; the
// reference held there before is released.
void SetEventArgDispatch(DISPPARAMS& Params, int Index, IDispatch* Obj);

// ---- TOleControl ---------------------------------------------------------------------------

class TOleControlSite;
class TOleEventSink;

class TOleControl : public TWinControl {
    V_CLASS(TOleControl)
public:
    TOleControl() = default;
    ~TOleControl() override;

    void Create(TComponent* AOwner) override;

    const TControlData* ControlData() const { return FControlData; }
    // The control's IOleObject and IDispatch (not counted; nil after a failed create).
    IOleObject* OleObject() const { return FOleObject; }
    IDispatch* ControlDispatch() const { return FControlDispatch; }
    bool EventsConnected() const { return FEventCookie != 0; }
    bool InPlaceActive() const { return FInPlaceObject != nullptr; }
    // The control's own window while it is in-place active, else nil.
    HWND ControlWindow() const;
    IOleClientSite* ClientSite() const;

    void SetVisible(bool Value) override;

    // Properties of the control by dispatch id (raise on a failing result; without
    // a control: EOleSysError E_NOINTERFACE).
    void GetProperty(DISPID DispID, VARIANT& Value);
    void SetProperty(DISPID DispID, const VARIANT& Value);
    bool GetWordBoolProp(DISPID DispID);
    void SetWordBoolProp(DISPID DispID, bool Value);
    int GetIntegerProp(DISPID DispID);
    void SetIntegerProp(DISPID DispID, int Value);
    std::wstring GetWideStringProp(DISPID DispID);
    void SetWideStringProp(DISPID DispID, const std::wstring& Value);
    IDispatch* GetIDispatchProp(DISPID DispID); // counted, or nil

    // Stops the delivery of events (the sink is disconnected); done by the
    // destructor as well.
    void DisconnectEvents();

protected:
    // Points FControlData at the record of the control class.
    virtual void InitControlData() = 0;
    // Called once the control exists, with its IUnknown; nothing here.
    virtual void InitControlInterface(IUnknown* Intf);
    // One event of the control; nothing here.
    virtual void InvokeEvent(DISPID DispID, DISPPARAMS& Params);

    void CreateWnd() override;
    void WndProc(TMessage& Message) override;

    const TControlData* FControlData = nullptr;

private:
    void CreateInstance();
    void ConnectEvents();
    void InPlaceActivate();
    void InPlaceDeactivate();
    void UpdateObjectRects();
    void DestroyControl();

    IOleObject* FOleObject = nullptr;
    IDispatch* FControlDispatch = nullptr;
    IOleInPlaceObject* FInPlaceObject = nullptr;
    IConnectionPoint* FEventPoint = nullptr;
    DWORD FEventCookie = 0;
    DWORD FMiscStatus = 0;
    TOleControlSite* FSite = nullptr; // one counted reference
    TOleEventSink* FSink = nullptr;   // one counted reference

    friend class TOleControlSite;
    friend class TOleEventSink;
};
