/*
 * Draws a tree view by custom draw and builds on it a table of contents with ruled lines, bold
 * headings and a hot colour. WndProc offers each CN_NOTIFY to DispatchCustomDraw before the
 * inherited handling; the stage methods answer for the whole control or for one item. A stage
 * lends the device context to a canvas, lets an overridable hook set font, pen and brush, and in
 * the pre-paint stages hands pen and brush back as text and background colours. Control-wide
 * stages share one canvas and item stages another, each locked during its stage. Features newer
 * than comctl32 4.71 depend on a version read at start-up.
 */
#include "foundation/controls/VTreeView.h"
#include "classlib/PropInfo.h"
#include "foundation/Utility.h"
#include "foundation/Veltrix.h"

#include <algorithm>

V_CLASS_IMPL(TVCustomTreeView, TCustomTreeView)
V_CLASS_IMPL(TVTableOfContents, TVCustomTreeView)

int ComCtlMajor = 0;
int ComCtlMinor = 0;

namespace {

// The version is read once, when the unit starts (comctl32.dll is among the
// program's imports, so it is loaded by then).
const bool VersionRead = [] {
    // If the version cannot be read, both globals stay 0 and IsComCtl471 answers false, so the
    // newer messages and structure fields are left alone.
    int major = 0, minor = 0;
    if (SUCCEEDED(GetComCtlVersion(major, minor))) {
        ComCtlMajor = major;
        ComCtlMinor = minor;
    }
    return true;
}();

const TTypeInfo TypeInfoTColor{tkInteger, L"TColor", otSLong};
// LineHeight is a uint32_t and needs an unsigned kind; LinePosition may be negative and goes
// through the signed TypeInfoInteger instead.
const TTypeInfo TypeInfoCardinal{tkInteger, L"Cardinal", otULong};

using T = TVTableOfContents;

// The published properties that hold plain values, as form resources name them.
TPublishedProperties TableOfContentsProperties(
    TVTableOfContents::StaticClass(),
    {PropAccessors(L"HiliteBackgnd", &TypeInfoTColor, &T::HiliteBackgnd, &T::SetHiliteBackgnd),
     PropAccessors(L"HiliteColor", &TypeInfoTColor, &T::HiliteColor, &T::SetHiliteColor),
     PropAccessors(L"HotColor", &TypeInfoTColor, &T::HotColor, &T::SetHotColor),
     PropAccessors(L"LineColor", &TypeInfoTColor, &T::LineColor, &T::SetLineColor),
     PropAccessors(L"LineHeight", &TypeInfoCardinal, &T::LineHeight, &T::SetLineHeight),
     PropAccessors(L"LinePosition", &TypeInfoInteger, &T::LinePosition, &T::SetLinePosition),
     PropAccessors(L"Color", &TypeInfoTColor, &T::Color, &T::SetColor),
     PropAccessors(L"ReadOnly", &TypeInfoBoolean, &T::ReadOnly, &T::SetReadOnly),
     PropAccessors(L"HideSelection", &TypeInfoBoolean, &T::HideSelection, &T::SetHideSelection),
     PropAccessors(L"RightClickSelect", &TypeInfoBoolean, &T::RightClickSelect, &T::SetRightClickSelect),
     PropAccessors(L"Indent", &TypeInfoInteger, &T::Indent, &T::SetIndent),
     PropAccessors(L"ParentColor", &TypeInfoBoolean, &T::ParentColor, &T::SetParentColor),
     PropAccessors(L"ParentFont", &TypeInfoBoolean, &T::ParentFont, &T::SetParentFont),
     PropAccessors(L"ParentCtl3D", &TypeInfoBoolean, &T::ParentCtl3D, &T::SetParentCtl3D),
     PropAccessors(L"Ctl3D", &TypeInfoBoolean, &T::Ctl3D, &T::SetCtl3D),
     PropAccessors(L"ShowHint", &TypeInfoBoolean, &T::ShowHint, &T::SetShowHint),
     PropAccessors(L"ParentShowHint", &TypeInfoBoolean, &T::ParentShowHint, &T::SetParentShowHint)});

// The code of a hook as a custom-draw answer: Base, with CDRF_NEWFONT for 1 and
// CDRF_SKIPDEFAULT for 2; other codes 0.
DWORD StageResult(uint8_t Code, DWORD Base)
{
    // For example, PrePaint passes item-draw, post-paint and post-erase flags (0x20, 0x10, 0x40):
    // code 0 gives 0x70, code 1 gives 0x72 and code 2 gives 0x74. An unknown code gives 0, which
    // is CDRF_DODEFAULT, so the tree view paints by itself and asks for no later stages.
    switch (Code) {
    case 0: return Base;
    case 1: return Base | CDRF_NEWFONT;
    case 2: return Base | CDRF_SKIPDEFAULT;
    default: return 0;
    }
}

// The selection colours over Text and Back (an unset highlight colour: the
// inverse of the text, an unset background: the text becomes the inverse of
// the background).
void SelectionColours(TColor& Text, TColor& Back, TColor HiliteColor, TColor HiliteBackgnd, TColor Unset)
{
    // Text must be worked out before Back changes, and the last branch overwrites it: with no
    // highlight background, even a set HiliteColor gives way to the inverse of Back, so the text
    // stays readable on an unchanged background.
    Text = HiliteColor != Unset ? HiliteColor : InvertColor(ColorToRGB(Text));
    if (HiliteBackgnd != Unset)
        Back = HiliteBackgnd;
    else
        Text = InvertColor(ColorToRGB(Back));
}

} // namespace

// Major and minor are compared as a pair: 4.70 fails, 4.71 and 5.0 pass, and the unread 0.0 fails.
bool IsComCtl471() { return ComCtlMajor > 4 || (ComCtlMajor == 4 && ComCtlMinor >= 71); }

// ---- TVCustomTreeView -------------------------------------------------------------------------

TVCustomTreeView::~TVCustomTreeView()
{
    // The window goes first: no custom draw may reach the canvases after them.
    DestroyHandle();
}

void TVCustomTreeView::Create(TComponent* AOwner)
{
    TCustomTreeView::Create(AOwner);
    FCanvas.SetControl(this);
    FItemCanvas.SetControl(this);
    FAllowUserEdit = true;
    FFullRowSelect = false;
    FCheckBoxes = false;
    FEditRequested = false;
    FHiliteBackgnd = clDefault;
    FHiliteColor = clDefault;
    // The control takes a reference on itself, so a matched AddRef and Release by a caller does
    // not use up the last count.
    IntfAddRef(this, FRefCount);
}

HRESULT STDMETHODCALLTYPE TVCustomTreeView::QueryInterface(REFIID IID, void** Obj)
{
    return IntfQueryInterface(this, IID, Obj);
}

ULONG STDMETHODCALLTYPE TVCustomTreeView::AddRef() { return static_cast<ULONG>(IntfAddRef(this, FRefCount)); }

ULONG STDMETHODCALLTYPE TVCustomTreeView::Release() { return static_cast<ULONG>(IntfRelease(this, FRefCount)); }

// IUnknown is answered here through the VCustomDrawNotify base, so that one particular base
// pointer is handed out; other interfaces go to the inherited lookup. A successful IUnknown query
// adds a reference that the caller must release. A null Obj gives false.
bool TVCustomTreeView::GetInterface(const GUID& IID, void** Obj) const
{
    if (!Obj)
        return false;
    if (IsEqualGUID(IID, IID_IUnknown)) {
        auto* self = const_cast<TVCustomTreeView*>(this);
        *Obj = static_cast<VCustomDrawNotify*>(self);
        self->AddRef();
        return true;
    }
    return TCustomTreeView::GetInterface(IID, Obj);
}

void TVCustomTreeView::SendToEdit(UINT Msg)
{
    // Without a label being edited there is nothing to send to.
    if (HWND e = EditControl())
        SendMessageW(e, Msg, 0, 0);
}

void TVCustomTreeView::EditUndo() { SendToEdit(EM_UNDO); }
void TVCustomTreeView::EditCopy() { SendToEdit(WM_COPY); }
void TVCustomTreeView::EditCut() { SendToEdit(WM_CUT); }
void TVCustomTreeView::EditPaste() { SendToEdit(WM_PASTE); }
// WM_CLEAR removes the selected text inside the label editor; the tree node itself is not deleted.
void TVCustomTreeView::EditDelete() { SendToEdit(WM_CLEAR); }

// Starts editing the selected node's label on the program's behalf, even where AllowUserEdit is
// off. FEditRequested opens CanEdit just for the duration of EditText, so it must be reset on the
// exception path too, or the user could edit labels from then on.
void TVCustomTreeView::EditSelection()
{
    TTreeNode* n = Selected();
    if (!n)
        return;
    FEditRequested = true;
    try {
        n->EditText();
    } catch (...) {
        FEditRequested = false;
        throw;
    }
    FEditRequested = false;
}

bool TVCustomTreeView::CanEdit(TTreeNode* Node)
{
    // Passing this test is not enough: the inherited CanEdit still has the last word.
    if (FAllowUserEdit || FEditRequested)
        return TCustomTreeView::CanEdit(Node);
    return false;
}

void TVCustomTreeView::SetFullRowSelect(bool Value)
{
    if (Value == FFullRowSelect)
        return;
    // The field is kept even when no window exists or the library is too old to change the style
    // live; CreateParams reads it for the next window.
    FFullRowSelect = Value;
    if (HandleAllocated() && IsComCtl471())
        SetWindowStyleBits(TVS_FULLROWSELECT, Value);
}

void TVCustomTreeView::SetCheckBoxes(bool Value)
{
    if (Value == FCheckBoxes)
        return;
    // The field must change before SetStateImages(nullptr) runs below. That method puts
    // TVS_CHECKBOXES back while FCheckBoxes is true, which would undo the switching off.
    FCheckBoxes = Value;
    if (HandleAllocated()) {
        SetWindowStyleBits(TVS_CHECKBOXES, Value);
        if (!Value)
            SetStateImages(nullptr);
    }
}

void TVCustomTreeView::SetStateImages(TCustomImageList* Value)
{
    TCustomTreeView::SetStateImages(Value);
    if (!Value && FCheckBoxes && HandleAllocated()) {
        // Cleared and set again, the tree view makes its own check-box images.
        SetWindowStyleBits(TVS_CHECKBOXES, false);
        SetWindowStyleBits(TVS_CHECKBOXES, true);
    }
}

void TVCustomTreeView::CreateParams(TCreateParams& Params)
{
    TCustomTreeView::CreateParams(Params);
    if (FFullRowSelect)
        Params.Style |= TVS_FULLROWSELECT;
}

void TVCustomTreeView::CreateWnd()
{
    TCustomTreeView::CreateWnd();
    // The check-box style is added once the window exists, not in CreateParams, because the tree
    // view builds its check-box images when the style is set. State images assigned by the program
    // take precedence, so the style is then left off.
    if (FCheckBoxes && !StateImages())
        SetWindowStyleBits(TVS_CHECKBOXES, true);
}

void TVCustomTreeView::WndProc(TMessage& Message)
{
    if (Message.Msg == CN_NOTIFY && DispatchCustomDraw(this, Message))
        return;
    TCustomTreeView::WndProc(Message);
}

// ---- Custom-draw stages ------------------------------------------------------------------------------

void TVCustomTreeView::BeginStage(TControlCanvas& C, NMCUSTOMDRAW* Info)
{
    auto* tv = reinterpret_cast<NMTVCUSTOMDRAW*>(Info);
    // The lock comes before the canvas gets the device context and is held until the stage method
    // unlocks it. Brush and pen start with the colours the tree view proposes, so a hook that
    // leaves them alone changes nothing.
    C.Lock();
    C.SetHandle(Info->hdc);
    C.Brush.Color = tv->clrTextBk;
    C.Pen.Color = tv->clrText;
}

void TVCustomTreeView::EndStage(TControlCanvas& C, NMCUSTOMDRAW* Info)
{
    auto* tv = reinterpret_cast<NMTVCUSTOMDRAW*>(Info);
    // The notification structure holds plain COLORREF values, so system colour constants are
    // resolved to RGB before they are written back.
    tv->clrText = ColorToRGB(C.Pen.Color);
    tv->clrTextBk = ColorToRGB(C.Brush.Color);
}

DWORD TVCustomTreeView::PrePaint(NMCUSTOMDRAW* Info)
{
    DWORD result = 0;
    BeginStage(FCanvas, Info);
    try {
        uint8_t code = CustomDraw(Info);
        // The hook only prepares the canvas font. Code 1 selects it into the tree view's own
        // device context, and CDRF_NEWFONT in the result tells the tree view to use it.
        if (code == 1)
            SelectObject(Info->hdc, FCanvas.Font.Handle());
        result = StageResult(code, CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT | CDRF_NOTIFYPOSTERASE);
        EndStage(FCanvas, Info);
    } catch (...) {
        // The canvas must let go of the device context, which belongs to the notification, and be
        // unlocked before the error travels on.
        FCanvas.SetHandle(nullptr);
        FCanvas.Unlock();
        throw;
    }
    FCanvas.SetHandle(nullptr);
    FCanvas.Unlock();
    return result;
}

DWORD TVCustomTreeView::PostPaint(NMCUSTOMDRAW* Info)
{
    // The rules are a finishing touch: whatever fails here is dropped.
    try {
        BeginStage(FCanvas, Info);
        try {
            AfterPaint(Info);
        } catch (...) {
        }
    } catch (...) {
    }
    FCanvas.SetHandle(nullptr);
    FCanvas.Unlock();
    return 0;
}

DWORD TVCustomTreeView::PreErase(NMCUSTOMDRAW*) { return CDRF_NOTIFYPOSTERASE; }

DWORD TVCustomTreeView::PostErase(NMCUSTOMDRAW*) { return 0; }

TTreeNode* TVCustomTreeView::StageNode(NMCUSTOMDRAW* Info)
{
    auto item = reinterpret_cast<HTREEITEM>(Info->dwItemSpec);
    TVITEMW it{};
    it.mask = TVIF_PARAM;
    it.hItem = item;
    // This request proves that the window still knows the item; without a window or on a failed
    // answer the stage ends with an exception. The parameter it fetches is not used.
    if (!HandleAllocated() || !SendMessageW(Handle(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)))
        throw ETreeViewError(L"Unable to retrive tree item");
    // The item's parameter names its node; the node is taken from the tree's own
    // table by handle, so that a parameter is never used unchecked.
    return Items()->GetNode(item);
}

int TVCustomTreeView::StageLevel(NMCUSTOMDRAW* Info)
{
    // The iLevel field exists from version 4.71 on. Reading it under an older library would go
    // past the structure, so -1 tells the hooks to find the level by other means.
    return IsComCtl471() ? reinterpret_cast<NMTVCUSTOMDRAW*>(Info)->iLevel : -1;
}

DWORD TVCustomTreeView::ItemPrePaint(NMCUSTOMDRAW* Info)
{
    DWORD result = 0;
    BeginStage(FItemCanvas, Info);
    try {
        int level = StageLevel(Info);
        TTreeNode* node = StageNode(Info);
        uint8_t code = CustomDrawItem(node, Info->uItemState, level, Info);
        if (code == 1)
            SelectObject(Info->hdc, FItemCanvas.Font.Handle());
        result = StageResult(code, CDRF_NOTIFYPOSTPAINT | CDRF_NOTIFYPOSTERASE);
        EndStage(FItemCanvas, Info);
    } catch (...) {
        FItemCanvas.SetHandle(nullptr);
        FItemCanvas.Unlock();
        throw;
    }
    FItemCanvas.SetHandle(nullptr);
    FItemCanvas.Unlock();
    return result;
}

DWORD TVCustomTreeView::ItemPostPaint(NMCUSTOMDRAW* Info)
{
    // No EndStage follows, since the item is already drawn and new colours would have no effect.
    // Unlike in PostPaint, an error here is passed on after the canvas is released.
    BeginStage(FItemCanvas, Info);
    try {
        int level = StageLevel(Info);
        TTreeNode* node = StageNode(Info);
        AfterItemPaint(node, Info->uItemState, level, Info);
    } catch (...) {
        FItemCanvas.SetHandle(nullptr);
        FItemCanvas.Unlock();
        throw;
    }
    FItemCanvas.SetHandle(nullptr);
    FItemCanvas.Unlock();
    return 0;
}

DWORD TVCustomTreeView::ItemPreErase(NMCUSTOMDRAW*) { return CDRF_NOTIFYPOSTERASE; }

DWORD TVCustomTreeView::ItemPostErase(NMCUSTOMDRAW*) { return 0; }

uint8_t TVCustomTreeView::CustomDraw(NMCUSTOMDRAW*) { return 0; }

void TVCustomTreeView::AfterPaint(NMCUSTOMDRAW*) {}

uint8_t TVCustomTreeView::CustomDrawItem(TTreeNode*, UINT State, int, NMCUSTOMDRAW*)
{
    TColor text = FItemCanvas.Font.Color();
    TColor back = Color();
    if (State & CDIS_SELECTED)
        SelectionColours(text, back, FHiliteColor, FHiliteBackgnd, clDefault);
    FItemCanvas.Pen.Color = text;
    FItemCanvas.Brush.Color = back;
    return 0;
}

void TVCustomTreeView::AfterItemPaint(TTreeNode*, UINT, int, NMCUSTOMDRAW*) {}

// ---- TVTableOfContents -----------------------------------------------------------------------------

TVTableOfContents::~TVTableOfContents()
{
    // The window goes before the item font that its drawing uses.
    DestroyHandle();
}

void TVTableOfContents::Create(TComponent* AOwner)
{
    // The inherited Create must run first: it resets full-row selection, check boxes and
    // AllowUserEdit to values that the lines below replace.
    TVCustomTreeView::Create(AOwner);
    FItemFont.OnChange = [this](TObject*) { Invalidate(); };
    FHotColor = clNone;
    FLineColor = clNone;
    SetFullRowSelect(true);
    SetCheckBoxes(false);
    SetShowButtons(false);
    SetShowLines(false);
    SetShowRoot(false);
    FLineHeight = 20;
    FLinePosition = 2;
    SetAllowUserEdit(false);
}

void TVTableOfContents::CreateParams(TCreateParams& Params)
{
    TVCustomTreeView::CreateParams(Params);
    // Odd item heights too: the items must keep the rules' spacing.
    Params.Style |= TVS_TRACKSELECT | TVS_NONEVENHEIGHT;
}

void TVTableOfContents::CreateWnd()
{
    TVCustomTreeView::CreateWnd();
    // Items and rules keep one spacing in every window, not only in one whose
    // LineHeight was written after it was made.
    if (IsComCtl471())
        SetTreeItemHeight(FHandle, static_cast<int>(FLineHeight));
}

void TVTableOfContents::SetHotColor(TColor Value)
{
    if (Value == FHotColor)
        return;
    FHotColor = Value;
    Invalidate();
}

void TVTableOfContents::SetItemFont(TFont* Value)
{
    // The font's contents are assigned, so the control does not keep the caller's object; null is
    // ignored.
    if (Value)
        FItemFont.Assign(Value);
}

void TVTableOfContents::SetLineColor(TColor Value)
{
    if (Value == FLineColor)
        return;
    FLineColor = Value;
    Invalidate();
}

void TVTableOfContents::SetLineHeight(uint32_t Value)
{
    // 0 would rule for ever; beyond MaxLineHeight the tree view takes no height.
    Value = std::clamp<uint32_t>(Value, 1, MaxLineHeight);
    if (Value == FLineHeight)
        return;
    FLineHeight = Value;
    if (IsComCtl471() && HandleAllocated()) {
        SetTreeItemHeight(Handle(), static_cast<int>(FLineHeight));
        Invalidate();
    }
}

void TVTableOfContents::SetLinePosition(int32_t Value)
{
    if (Value == FLinePosition)
        return;
    FLinePosition = Value;
    Invalidate();
}

uint8_t TVTableOfContents::CustomDraw(NMCUSTOMDRAW*)
{
    // Whole-control painting starts with a bold copy of the control's font, and returning 1 makes
    // PrePaint select it. CustomDrawItem then picks the font for each item.
    Canvas()->Font.Assign(Font());
    Canvas()->Font.SetStyle(Canvas()->Font.Style() | fsBold);
    return 1;
}

void TVTableOfContents::AfterPaint(NMCUSTOMDRAW* Info)
{
    TControlCanvas* c = Canvas();
    c->Brush.Style = bsClear;
    c->Pen.Color = FLineColor;
    if (FLineColor == clNone)
        return; // no line colour: no rules
    HDC dc = Info->hdc;
    TGdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, ColorToRGB(FLineColor)));
    TSelectObject sel(dc, pen.Get());
    // 64-bit steps: the last step beyond the height cannot wrap around.
    int64_t y = FLinePosition;
    // With a line height of 20, a position of -5 starts at 15. A position of -25 starts at -5,
    // above the visible area, and the next rule falls at 15.
    if (y < 0)
        y += FLineHeight;
    const int64_t height = Height(), width = Width();
    // With position 2, line height 20 and height 100, rules are drawn at 2, 22, 42, 62 and 82; 102
    // ends the loop. The step is at least 1 because SetLineHeight clamps it.
    for (; y <= height; y += FLineHeight) {
        MoveToEx(dc, 0, static_cast<int>(y), nullptr);
        LineTo(dc, static_cast<int>(width), static_cast<int>(y));
    }
}

uint8_t TVTableOfContents::CustomDrawItem(TTreeNode* Node, UINT State, int Level, NMCUSTOMDRAW*)
{
    TControlCanvas* c = ItemCanvas();
    // When the level is unknown (-1), an item without a parent counts as top level, and so does a
    // missing node.
    bool top = Level >= 0 ? Level == 0 : (!Node || !Node->Parent());
    if (top) {
        c->Font.Assign(Font());
        // Only top-level items with children are bold. Bold is removed explicitly from the others,
        // even if the assigned font has it.
        bool bold = Node && Node->HasChildren();
        c->Font.SetStyle(bold ? (Font()->Style() | fsBold) : (Font()->Style() & ~fsBold));
    } else {
        c->Font.Assign(&FItemFont);
        c->Font.SetStyle(FItemFont.Style() & ~fsBold);
    }
    TColor text = c->Font.Color();
    TColor back = Color();
    // The hot colour also marks the drop target. It is applied before the selection colours, so a
    // selected item's text is decided by SelectionColours, which may override or invert it.
    if (((State & CDIS_HOT) || (Node && Node == DropTarget())) && FHotColor != clNone)
        text = FHotColor;
    if (State & CDIS_SELECTED)
        SelectionColours(text, back, HiliteColor(), HiliteBackgnd(), clNone);
    c->Pen.Color = text;
    c->Brush.Color = back;
    return 1;
}

// A click on a selected heading folds or unfolds it and goes no further; the inherited Click runs
// just for items without children or when nothing is selected.
void TVTableOfContents::Click()
{
    TTreeNode* n = Selected();
    if (n && n->HasChildren()) {
        SendMessageW(Handle(), TVM_EXPAND, TVE_TOGGLE, reinterpret_cast<LPARAM>(n->ItemId()));
        return;
    }
    TVCustomTreeView::Click();
}
