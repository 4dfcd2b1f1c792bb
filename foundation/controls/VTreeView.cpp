#include "foundation/controls/VTreeView.h"
#include "classlib/Menus.h"
#include "classlib/PropInfo.h"
#include "foundation/Utility.h"
#include "foundation/Veltrix.h"

#include <algorithm>
#include <cstring>

V_CLASS_IMPL(TVCustomTreeView, TCustomTreeView)
V_CLASS_IMPL(TVTableOfContents, TVCustomTreeView)

int ComCtlMajor = 0;
int ComCtlMinor = 0;

namespace {

// The version is read once, when the unit starts (comctl32.dll is among the
// program's imports, so it is loaded by then).
const bool VersionRead = [] {
    int major = 0, minor = 0;
    if (SUCCEEDED(GetComCtlVersion(major, minor))) {
        ComCtlMajor = major;
        ComCtlMinor = minor;
    }
    return true;
}();

const TTypeInfo TypeInfoCardinal{tkInteger, L"Cardinal", otULong};

using T = TVTableOfContents;

// The published properties, as form resources name them (the nodes, Items, are
// built in code).
TPublishedProperties TableOfContentsProperties(
    TVTableOfContents::StaticClass(),
    {PropAccessors(L"HiliteBackgnd", &TypeInfoTColor, &T::HiliteBackgnd, &T::SetHiliteBackgnd),
     PropAccessors(L"HiliteColor", &TypeInfoTColor, &T::HiliteColor, &T::SetHiliteColor),
     PropAccessors(L"HotColor", &TypeInfoTColor, &T::HotColor, &T::SetHotColor),
     PropFunctions<T, TFont*>(L"ItemFont", &TypeInfoTFont, [](T* C) { return C->ItemFont(); },
                              [](T* C, TFont* V) { C->SetItemFont(V); }),
     PropAccessors(L"LineColor", &TypeInfoTColor, &T::LineColor, &T::SetLineColor),
     PropAccessors(L"LineHeight", &TypeInfoCardinal, &T::LineHeight, &T::SetLineHeight),
     PropAccessors(L"LinePosition", &TypeInfoInteger, &T::LinePosition, &T::SetLinePosition),
     PropAccessors(L"ReadOnly", &TypeInfoBoolean, &T::ReadOnly, &T::SetReadOnly),
     PropAccessors(L"BorderStyle", &TypeInfoTTreeBorderStyle, &T::BorderStyle, &T::SetBorderStyle),
     PropPartField<T>(L"DragCursor", &TypeInfoTCursor, &T::DragCursor),
     PropAccessors(L"RightClickSelect", &TypeInfoBoolean, &T::RightClickSelect, &T::SetRightClickSelect),
     PropPartField<T>(L"DragMode", &TypeInfoTDragMode, &T::DragMode),
     PropAccessors(L"HideSelection", &TypeInfoBoolean, &T::HideSelection, &T::SetHideSelection),
     PropAccessors(L"Indent", &TypeInfoInteger, &T::Indent, &T::SetIndent),
     PropAccessors(L"SortType", &TypeInfoTSortType, &T::SortType, &T::SetSortType),
     PropFunctions<T, TCustomImageList*>(L"Images", &TypeInfoTCustomImageList, [](T* C) { return C->Images(); },
                                         [](T* C, TCustomImageList* V) { C->SetImages(V); }),
     PropFunctions<T, TCustomImageList*>(L"StateImages", &TypeInfoTCustomImageList,
                                         [](T* C) { return C->StateImages(); },
                                         [](T* C, TCustomImageList* V) { C->SetStateImages(V); }),
     PropFunctions<T, TAlign>(L"Align", &TypeInfoTAlign, [](T* C) { return C->Align(); },
                              [](T* C, TAlign V) { C->SetAlign(V); }),
     PropFunctions<T, bool>(L"Enabled", &TypeInfoBoolean, [](T* C) { return C->Enabled(); },
                            [](T* C, bool V) { C->SetEnabled(V); }),
     PropFunctions<T, TFont*>(L"Font", &TypeInfoTFont, [](T* C) { return C->Font(); },
                              [](T* C, TFont* V) { C->SetFont(V); }),
     PropAccessors(L"Color", &TypeInfoTColor, &T::Color, &T::SetColor),
     PropAccessors(L"ParentColor", &TypeInfoBoolean, &T::ParentColor, &T::SetParentColor),
     PropAccessors(L"ParentCtl3D", &TypeInfoBoolean, &T::ParentCtl3D, &T::SetParentCtl3D),
     PropAccessors(L"Ctl3D", &TypeInfoBoolean, &T::Ctl3D, &T::SetCtl3D),
     PropPartField<T>(L"TabOrder", &TypeInfoInteger, &T::TabOrder),
     PropPartField<T>(L"TabStop", &TypeInfoBoolean, &T::TabStop),
     PropFunctions<T, bool>(L"Visible", &TypeInfoBoolean, [](T* C) { return C->Visible(); },
                            [](T* C, bool V) { C->SetVisible(V); }),
     PropFunctions<T, TPopupMenu*>(L"PopupMenu", &TypeInfoTPopupMenu, [](T* C) { return C->PopupMenu(); },
                                   [](T* C, TPopupMenu* V) { C->SetPopupMenu(V); }),
     PropAccessors(L"ParentFont", &TypeInfoBoolean, &T::ParentFont, &T::SetParentFont),
     PropAccessors(L"ParentShowHint", &TypeInfoBoolean, &T::ParentShowHint, &T::SetParentShowHint),
     PropAccessors(L"ShowHint", &TypeInfoBoolean, &T::ShowHint, &T::SetShowHint),
     PropEvent(L"OnEditing", &TypeInfoTTVEditingEvent, &T::OnEditing),
     PropEvent(L"OnEdited", &TypeInfoTTVEditedEvent, &T::OnEdited),
     PropEvent(L"OnExpanding", &TypeInfoTTVExpandingEvent, &T::OnExpanding),
     PropEvent(L"OnExpanded", &TypeInfoTTVExpandedEvent, &T::OnExpanded),
     PropEvent(L"OnCollapsing", &TypeInfoTTVCollapsingEvent, &T::OnCollapsing),
     PropEvent(L"OnCompare", &TypeInfoTTVCompareEvent, &T::OnCompare),
     PropEvent(L"OnCollapsed", &TypeInfoTTVExpandedEvent, &T::OnCollapsed),
     PropEvent(L"OnChanging", &TypeInfoTTVChangingEvent, &T::OnChanging),
     PropEvent(L"OnChange", &TypeInfoTTVChangedEvent, &T::OnChange),
     PropEvent(L"OnDeletion", &TypeInfoTTVExpandedEvent, &T::OnDeletion),
     PropEvent(L"OnGetImageIndex", &TypeInfoTTVExpandedEvent, &T::OnGetImageIndex),
     PropEvent(L"OnGetSelectedIndex", &TypeInfoTTVExpandedEvent, &T::OnGetSelectedIndex),
     PropEvent(L"OnClick", &TypeInfoTNotifyEvent, &T::OnClick),
     PropPartEvent<T>(L"OnEnter", &TypeInfoTNotifyEvent, &T::OnEnter),
     PropPartEvent<T>(L"OnExit", &TypeInfoTNotifyEvent, &T::OnExit),
     PropPartEvent<T>(L"OnDragDrop", &TypeInfoTDragDropEvent, &T::OnDragDrop),
     PropPartEvent<T>(L"OnDragOver", &TypeInfoTDragOverEvent, &T::OnDragOver),
     PropPartEvent<T>(L"OnStartDrag", &TypeInfoTStartDragEvent, &T::OnStartDrag),
     PropPartEvent<T>(L"OnEndDrag", &TypeInfoTEndDragEvent, &T::OnEndDrag),
     PropPartEvent<T>(L"OnMouseDown", &TypeInfoTMouseEvent, &T::OnMouseDown),
     PropPartEvent<T>(L"OnMouseMove", &TypeInfoTMouseMoveEvent, &T::OnMouseMove),
     PropPartEvent<T>(L"OnMouseUp", &TypeInfoTMouseEvent, &T::OnMouseUp),
     PropEvent(L"OnDblClick", &TypeInfoTNotifyEvent, &T::OnDblClick),
     PropPartEvent<T>(L"OnKeyDown", &TypeInfoTKeyEvent, &T::OnKeyDown),
     PropPartEvent<T>(L"OnKeyPress", &TypeInfoTKeyPressEvent, &T::OnKeyPress),
     PropPartEvent<T>(L"OnKeyUp", &TypeInfoTKeyEvent, &T::OnKeyUp)});

// The code of a hook as a custom-draw answer: Base, with CDRF_NEWFONT for 1 and
// CDRF_SKIPDEFAULT for 2; other codes 0.
DWORD StageResult(uint8_t Code, DWORD Base)
{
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
    Text = HiliteColor != Unset ? HiliteColor : InvertColor(ColorToRGB(Text));
    if (HiliteBackgnd != Unset)
        Back = HiliteBackgnd;
    else
        Text = InvertColor(ColorToRGB(Back));
}

// Lends a canvas the notification's device context for one stage, with the
// notification's text background as brush colour and its text colour as pen
// colour, and takes the context back on every path.
class TStageCanvas {
public:
    TStageCanvas(TControlCanvas& C, NMCUSTOMDRAW* Info) : FC(C), FInfo(reinterpret_cast<NMTVCUSTOMDRAW*>(Info))
    {
        FC.Lock();
        FC.SetHandle(Info->hdc);
        FC.Brush.Color = FInfo->clrTextBk;
        FC.Pen.Color = FInfo->clrText;
    }
    ~TStageCanvas()
    {
        FC.SetHandle(nullptr);
        FC.Unlock();
    }
    TStageCanvas(const TStageCanvas&) = delete;
    TStageCanvas& operator=(const TStageCanvas&) = delete;
    // The pen colour goes back as the text colour, the brush colour as its background.
    void Answer()
    {
        FInfo->clrText = ColorToRGB(FC.Pen.Color);
        FInfo->clrTextBk = ColorToRGB(FC.Brush.Color);
    }

private:
    TControlCanvas& FC;
    NMTVCUSTOMDRAW* FInfo;
};

} // namespace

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
    IntfAddRef(this, FRefCount);
}

HRESULT STDMETHODCALLTYPE TVCustomTreeView::QueryInterface(REFIID IID, void** Obj)
{
    return IntfQueryInterface(this, IID, Obj);
}

ULONG STDMETHODCALLTYPE TVCustomTreeView::AddRef() { return static_cast<ULONG>(IntfAddRef(this, FRefCount)); }

ULONG STDMETHODCALLTYPE TVCustomTreeView::Release() { return static_cast<ULONG>(IntfRelease(this, FRefCount)); }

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
void TVCustomTreeView::EditDelete() { SendToEdit(WM_CLEAR); }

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
    if (FAllowUserEdit || FEditRequested)
        return TCustomTreeView::CanEdit(Node);
    return false;
}

void TVCustomTreeView::SetFullRowSelect(bool Value)
{
    if (Value == FFullRowSelect)
        return;
    FFullRowSelect = Value;
    if (HandleAllocated() && IsComCtl471())
        SetWindowStyleBits(TVS_FULLROWSELECT, Value);
}

void TVCustomTreeView::SetCheckBoxes(bool Value)
{
    if (Value == FCheckBoxes)
        return;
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

void TVCustomTreeView::SelectStageFont(HDC DC, TFont& Font)
{
    LOGFONTW want = Font.Description();
    for (auto& f : FStageFonts)
        if (memcmp(&f->Description, &want, sizeof(want)) == 0) {
            SelectObject(DC, f->Handle.Get());
            return;
        }
    auto f = std::make_unique<TCachedFont>();
    f->Description = want;
    f->Handle.Reset(CreateFontIndirectW(&want));
    if (!f->Handle)
        throw EOutOfResources(L"Out of system resources");
    SelectObject(DC, f->Handle.Get());
    FStageFonts.push_back(std::move(f));
}

DWORD TVCustomTreeView::PrePaint(NMCUSTOMDRAW* Info)
{
    // A new paint: no font of an earlier one is still selected anywhere.
    if (FStageFonts.size() > 8)
        FStageFonts.clear();
    TStageCanvas c(FCanvas, Info);
    uint8_t code = CustomDraw(Info);
    if (code == 1)
        SelectStageFont(Info->hdc, FCanvas.Font);
    c.Answer();
    return StageResult(code, CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT | CDRF_NOTIFYPOSTERASE);
}

DWORD TVCustomTreeView::PostPaint(NMCUSTOMDRAW* Info)
{
    // The rules are a finishing touch: whatever fails here is dropped.
    try {
        TStageCanvas c(FCanvas, Info);
        AfterPaint(Info);
    } catch (...) {
    }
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
    if (!HandleAllocated() || !SendMessageW(Handle(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)))
        throw ETreeViewError(L"Unable to retrive tree item");
    // The item's parameter names its node; the node is taken from the tree's own
    // table by handle, so that a parameter is never used unchecked.
    return Items()->GetNode(item);
}

int TVCustomTreeView::StageLevel(NMCUSTOMDRAW* Info)
{
    return IsComCtl471() ? reinterpret_cast<NMTVCUSTOMDRAW*>(Info)->iLevel : -1;
}

DWORD TVCustomTreeView::ItemPrePaint(NMCUSTOMDRAW* Info)
{
    TStageCanvas c(FItemCanvas, Info);
    int level = StageLevel(Info);
    TTreeNode* node = StageNode(Info);
    uint8_t code = CustomDrawItem(node, Info->uItemState, level, Info);
    if (code == 1)
        SelectStageFont(Info->hdc, FItemCanvas.Font);
    c.Answer();
    return StageResult(code, CDRF_NOTIFYPOSTPAINT | CDRF_NOTIFYPOSTERASE);
}

DWORD TVCustomTreeView::ItemPostPaint(NMCUSTOMDRAW* Info)
{
    TStageCanvas c(FItemCanvas, Info);
    int level = StageLevel(Info);
    TTreeNode* node = StageNode(Info);
    AfterItemPaint(node, Info->uItemState, level, Info);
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
    if (y < 0)
        y += FLineHeight;
    const int64_t height = Height(), width = Width();
    for (; y <= height; y += FLineHeight) {
        MoveToEx(dc, 0, static_cast<int>(y), nullptr);
        LineTo(dc, static_cast<int>(width), static_cast<int>(y));
    }
}

uint8_t TVTableOfContents::CustomDrawItem(TTreeNode* Node, UINT State, int Level, NMCUSTOMDRAW*)
{
    TControlCanvas* c = ItemCanvas();
    bool top = Level >= 0 ? Level == 0 : (!Node || !Node->Parent());
    if (top) {
        c->Font.Assign(Font());
        bool bold = Node && Node->HasChildren();
        c->Font.SetStyle(bold ? (Font()->Style() | fsBold) : (Font()->Style() & ~fsBold));
    } else {
        c->Font.Assign(&FItemFont);
        c->Font.SetStyle(FItemFont.Style() & ~fsBold);
    }
    TColor text = c->Font.Color();
    TColor back = Color();
    if (((State & CDIS_HOT) || (Node && Node == DropTarget())) && FHotColor != clNone)
        text = FHotColor;
    if (State & CDIS_SELECTED)
        SelectionColours(text, back, HiliteColor(), HiliteBackgnd(), clNone);
    c->Pen.Color = text;
    c->Brush.Color = back;
    return 1;
}

void TVTableOfContents::Click()
{
    TTreeNode* n = Selected();
    if (n && n->HasChildren()) {
        SendMessageW(Handle(), TVM_EXPAND, TVE_TOGGLE, reinterpret_cast<LPARAM>(n->ItemId()));
        return;
    }
    TVCustomTreeView::Click();
}
