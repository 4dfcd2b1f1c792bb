// The table-of-contents tree. TVCustomTreeView is the class library's tree view
// wired to the custom-draw callbacks (VCustomDrawNotify): four drawing hooks,
// a canvas for the whole-control stages and one for the item stages, colours
// of the selection, full-row selection, check boxes, and the label-edit
// commands that act on the edit control the tree view shows while a label is
// edited. TVTableOfContents is the tree on ruled paper: rules across the whole
// control every LineHeight pixels, section names in the control's font (bold
// when they have pages), page names in ItemFont, a colour for the hot item.
//
// - The comctl32 version is read once when the unit starts (ComCtlMajor,
//   ComCtlMinor); item levels, full-row selection and the item height are used
//   only from 4.71 on.
// - The control implements VCustomDrawNotify itself; interface references never
//   free it (its owner does).
// - GUI thread only.
#pragma once

#include "classlib/ComCtrls.h"
#include "classlib/ControlCanvas.h"
#include "classlib/CustomControls.h"
#include "foundation/controls/VCommCtrl.h"

#include <cstdint>

// The version of the comctl32.dll in the process, read when the unit starts
// (both 0 when the probe failed).
extern int ComCtlMajor;
extern int ComCtlMinor;
// Version 4.71 or later.
bool IsComCtl471();

class TVCustomTreeView : public TCustomTreeView, public VCustomDrawNotify {
    V_CLASS(TVCustomTreeView)
public:
    TVCustomTreeView() = default;
    ~TVCustomTreeView() override;
    void Create(TComponent* AOwner) override;

    // ---- Label editing: commands to the edit control of the label being edited
    // (IsEditing: whether there is one); without one they do nothing.
    void EditUndo();
    void EditCopy();
    void EditCut();
    void EditPaste();
    void EditDelete();
    // Starts editing the selected node's label, also when AllowUserEdit is off.
    void EditSelection();

    bool AllowUserEdit() const { return FAllowUserEdit; }
    void SetAllowUserEdit(bool Value) { FAllowUserEdit = Value; }
    bool FullRowSelect() const { return FFullRowSelect; }
    void SetFullRowSelect(bool Value);
    bool CheckBoxes() const { return FCheckBoxes; }
    void SetCheckBoxes(bool Value);
    void SetStateImages(TCustomImageList* Value) override;
    TColor HiliteBackgnd() const { return FHiliteBackgnd; }
    void SetHiliteBackgnd(TColor Value) { FHiliteBackgnd = Value; }
    TColor HiliteColor() const { return FHiliteColor; }
    void SetHiliteColor(TColor Value) { FHiliteColor = Value; }
    bool EditRequested() const { return FEditRequested; }

    TControlCanvas* Canvas() { return &FCanvas; }
    TControlCanvas* ItemCanvas() { return &FItemCanvas; }

    // ---- VCustomDrawNotify: the stages
    DWORD PrePaint(NMCUSTOMDRAW* Info) override;
    DWORD PostPaint(NMCUSTOMDRAW* Info) override;
    DWORD PreErase(NMCUSTOMDRAW* Info) override;
    DWORD PostErase(NMCUSTOMDRAW* Info) override;
    DWORD ItemPrePaint(NMCUSTOMDRAW* Info) override;
    DWORD ItemPostPaint(NMCUSTOMDRAW* Info) override;
    DWORD ItemPreErase(NMCUSTOMDRAW* Info) override;
    DWORD ItemPostErase(NMCUSTOMDRAW* Info) override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID IID, void** Obj) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    LONG RefCount() const { return FRefCount; }

    void WndProc(TMessage& Message) override;

protected:
    // The hooks. Their code: 0 default drawing, 1 the canvas's font was changed
    // (it is selected into the device context), 2 skip the default drawing.
    virtual uint8_t CustomDraw(NMCUSTOMDRAW* Info);
    virtual void AfterPaint(NMCUSTOMDRAW* Info);
    // Level -1: not available (comctl32 before 4.71).
    virtual uint8_t CustomDrawItem(TTreeNode* Node, UINT State, int Level, NMCUSTOMDRAW* Info);
    virtual void AfterItemPaint(TTreeNode* Node, UINT State, int Level, NMCUSTOMDRAW* Info);

    void CreateParams(TCreateParams& Params) override;
    void CreateWnd() override;
    bool CanEdit(TTreeNode* Node) override;
    bool GetInterface(const GUID& IID, void** Obj) const override;

private:
    // The canvas lent the notification's device context with its colours.
    void BeginStage(TControlCanvas& C, NMCUSTOMDRAW* Info);
    void EndStage(TControlCanvas& C, NMCUSTOMDRAW* Info);
    TTreeNode* StageNode(NMCUSTOMDRAW* Info);
    int StageLevel(NMCUSTOMDRAW* Info);
    void SendToEdit(UINT Msg);

    bool FAllowUserEdit = true;
    LONG FRefCount = 0;
    bool FFullRowSelect = false;
    bool FCheckBoxes = false;
    TControlCanvas FCanvas;
    bool FEditRequested = false;
    TColor FHiliteBackgnd = clDefault;
    TColor FHiliteColor = clDefault;
    TControlCanvas FItemCanvas;
};

class TVTableOfContents : public TVCustomTreeView {
    V_CLASS(TVTableOfContents)
public:
    TVTableOfContents() = default;
    ~TVTableOfContents() override;
    void Create(TComponent* AOwner) override;

    TColor HotColor() const { return FHotColor; }
    void SetHotColor(TColor Value);
    TFont* ItemFont() { return &FItemFont; }
    void SetItemFont(TFont* Value);
    TColor LineColor() const { return FLineColor; }
    void SetLineColor(TColor Value);
    // Pixels between rules, also the item height; kept within 1 .. MaxLineHeight.
    uint32_t LineHeight() const { return FLineHeight; }
    void SetLineHeight(uint32_t Value);
    int32_t LinePosition() const { return FLinePosition; }
    void SetLinePosition(int32_t Value);

    // The largest item height the tree view takes (a signed 16-bit value).
    static constexpr uint32_t MaxLineHeight = 32767;

    // A selected node with children toggles open or shut instead of firing OnClick.
    void Click() override;

protected:
    void CreateParams(TCreateParams& Params) override;
    void CreateWnd() override;
    uint8_t CustomDraw(NMCUSTOMDRAW* Info) override;
    void AfterPaint(NMCUSTOMDRAW* Info) override;
    uint8_t CustomDrawItem(TTreeNode* Node, UINT State, int Level, NMCUSTOMDRAW* Info) override;

private:
    TColor FHotColor = clNone;
    TFont FItemFont;
    TColor FLineColor = clNone;
    uint32_t FLineHeight = 20;
    int32_t FLinePosition = 2;
};
