// Common controls of the class library: the tab control over comctl32's
// SysTabControl32 and the tree view over SysTreeView32, as thin wrappers.
//
// - Both are superclasses of the system classes (see Controls.h), so their own
//   messages pass through WndProc and their notifications come back to them as
//   CN_NOTIFY.
// - The tab control keeps its captions and objects in the object as well as in
//   the window, so that a re-created window (RecreateWnd) gets them back with
//   the selection.
// - A tree node (TTreeNode) belongs to its tree's TTreeNodes and lives as long
//   as its item in the window: the window's TVN_DELETEITEM frees it. Nodes are
//   made only while the window exists (the tree makes it on demand).
// - Window styles that CreateParams gives take effect when the window is
//   created; RecreateWnd builds it again.
// - GUI thread only.
#pragma once

#include "classlib/ControlCanvas.h"
#include "classlib/Controls.h"
#include "classlib/CustomControls.h"
#include "classlib/ImgList.h"

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Messages of the class library that controls receive from their parents or
// from the library (in its private range).
enum : UINT {
    CM_COLORCHANGED = CM_BASE + 13,       // the control's colour changed
    CM_FONTCHANGED = CM_BASE + 14,        // the control's font changed
    CM_PARENTCOLORCHANGED = CM_BASE + 9,  // the parent's colour changed; LParam: the colour when WParam is 1
    CM_PARENTFONTCHANGED = CM_BASE + 10,  // the parent's font changed; LParam: its TFont* when WParam is 1
    CM_SHOWINGCHANGED = CM_BASE + 17,     // the control was shown or hidden
};

using TTabChangingEvent = std::function<void(TObject* Sender, bool& AllowChange)>;
using TKeyEvent = std::function<void(TObject* Sender, WORD& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, wchar_t& Key)>;

// The mouse, keyboard and focus events and the pop-up menu of a common control,
// fired around the system class's own handling of the messages (Dispatch); a
// key handler that sets Key to 0 keeps the key from the control. The drag
// settings and events are kept for the form's code: the class library has no
// drag manager that would fire them.
struct TCommonControlEvents {
    TPopupMenu* PopupMenu() const { return FPopupMenu; }
    TDragMode DragMode = dmManual;
    TCursor DragCursor = crDrag;
    int TabOrder = -1;
    bool TabStop = true;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TKeyEvent OnKeyDown;
    TKeyPressEvent OnKeyPress;
    TKeyEvent OnKeyUp;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TDragDropEvent OnDragDrop;
    TDragOverEvent OnDragOver;
    TStartDragEvent OnStartDrag;
    TEndDragEvent OnEndDrag;

    // Fires the events of Message for Control, whose inherited WndProc is
    // Inherited; true when the message was handled so (Message.Result set).
    bool Dispatch(TWinControl* Control, TMessage& Message, const std::function<void(TMessage&)>& Inherited);

protected:
    // The menu shown on a right click (its owner frees it; Control is told when
    // it goes and lets go of it in ForgetMenu).
    void SetPopupMenuOf(TComponent* Control, TPopupMenu* Value);
    void ForgetMenu(TComponent* AComponent);
    TPopupMenu* FPopupMenu = nullptr;
};

// The type record of an event type E for the published-property table.
template <class E> constexpr TTypeInfo EventTypeInfo(const wchar_t* Name)
{
    return TTypeInfo{tkMethod, Name, otSLong, ftDouble, nullptr, 0, &EventCode<E>};
}

// A published field or event of TCommonControlEvents (B) on class C.
template <class C, class T, class B> TPropInfo PropPartField(const wchar_t* Name, const TTypeInfo* Type, T B::*F)
{
    return PropField<C, T>(Name, Type, static_cast<T C::*>(F));
}
template <class C, class E, class B> TPropInfo PropPartEvent(const wchar_t* Name, const TTypeInfo* Type, E B::*F)
{
    return PropEvent<C, E>(Name, Type, static_cast<E C::*>(F));
}

// ---- Tab control ------------------------------------------------------------------------

class TCustomTabControl;

// The captions of a tab control, each with an object of the caller's.
class TTabStrings {
public:
    explicit TTabStrings(TCustomTabControl* Owner) : FOwner(Owner) {}
    int Count() const { return static_cast<int>(FItems.size()); }
    const std::wstring& Strings(int Index) const;
    void SetString(int Index, const std::wstring& S);
    TObject* Objects(int Index) const;
    void SetObject(int Index, TObject* Obj);
    int Add(const std::wstring& S, TObject* Obj = nullptr);
    void Insert(int Index, const std::wstring& S, TObject* Obj = nullptr);
    void Delete(int Index);
    void Clear();
    int IndexOf(const std::wstring& S) const; // exact comparison
    int IndexOfObject(const TObject* Obj) const;

private:
    struct Item {
        std::wstring Caption;
        TObject* Object;
    };
    void Check(int Index) const;
    TCustomTabControl* FOwner;
    std::vector<Item> FItems;
    friend class TCustomTabControl;
};

class TCustomTabControl : public TWinControl, public TCommonControlEvents {
    V_CLASS(TCustomTabControl)
public:
    TCustomTabControl();
    ~TCustomTabControl() override;
    void Create(TComponent* AOwner) override;

    TTabStrings* Tabs() { return &FTabs; }
    // The selected tab, -1 for none. Setting it fires no change event.
    int TabIndex() const;
    void SetTabIndex(int Value);
    bool MultiLine() const { return FMultiLine; }
    void SetMultiLine(bool Value);
    // 0: the control's own size.
    int TabHeight() const { return FTabHeight; }
    void SetTabHeight(int Value);
    int TabWidth() const { return FTabWidth; }
    void SetTabWidth(int Value);

    // The control's font; its changes reach the window.
    TFont* Font() { return &FFont; }
    void SetFont(TFont* Value) { FFont.Assign(Value); }
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool Value) { FParentFont = Value; }
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool Value) { FParentColor = Value; }
    const std::wstring& Hint() const { return FHint; }
    void SetHint(const std::wstring& Value) { FHint = Value; }
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool Value) { FShowHint = Value; }
    bool ParentShowHint() const { return FParentShowHint; }
    void SetParentShowHint(bool Value) { FParentShowHint = Value; }

    // The tab at a client point, -1 when none (TCM_HITTEST).
    int IndexOfTabAt(int X, int Y);
    // A tab's rectangle in client coordinates (TCM_GETITEMRECT); empty when none.
    RECT TabRect(int Index);
    // The area inside the tabs (TCM_ADJUSTRECT of the client rectangle).
    RECT DisplayRect();

    // Destroys the window and creates it again with the present settings.
    void RecreateWnd();
    // Aligned children go inside the tabs (DisplayRect) once the window exists.
    void AdjustClientRect(RECT& Rect) override;
    void SetPopupMenu(TPopupMenu* Value) { SetPopupMenuOf(this, Value); }

    TTabChangingEvent OnChanging;
    TNotifyEvent OnChange;

    void WndProc(TMessage& Message) override;

protected:
    void CreateParams(TCreateParams& Params) override;
    void CreateWnd() override;
    void VisibleChanged() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    // OnChanging's answer (true when not assigned).
    virtual bool CanChange();
    // Fires OnChange.
    virtual void Change();

    TFont FFont;

private:
    void FontChanged();
    void InsertTabWindow(int Index);
    void UpdateTabSize();

    TTabStrings FTabs;
    int FTabIndex = -1; // kept while the window does not exist
    bool FMultiLine = false;
    int FTabHeight = 0;
    int FTabWidth = 0;
    bool FParentFont = true;
    bool FParentColor = false;
    bool FShowHint = false;
    bool FParentShowHint = true;
    std::wstring FHint;
    friend class TTabStrings;
};

// ---- Tree view ----------------------------------------------------------------------------

V_EXCEPTION(ETreeViewError, Exception)

class TTreeNodes;
class TCustomTreeView;

class TTreeNode : public TPersistent {
    V_CLASS(TTreeNode)
public:
    TTreeNode() = default;
    ~TTreeNode() override = default;

    HTREEITEM ItemId() const { return FItemId; }
    TTreeNodes* Owner() const { return FOwner; }
    TCustomTreeView* TreeView() const;

    const std::wstring& Text() const { return FText; }
    void SetText(const std::wstring& Value);
    void* Data() const { return FData; }
    void SetData(void* Value) { FData = Value; }
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int Value);
    int SelectedIndex() const { return FSelectedIndex; }
    void SetSelectedIndex(int Value);
    int StateIndex() const { return FStateIndex; }
    void SetStateIndex(int Value);

    TTreeNode* Parent() const;
    int Level() const;
    bool HasChildren() const { return Count() > 0; }
    int Count() const;
    TTreeNode* Item(int Index) const;
    TTreeNode* GetFirstChild() const;
    TTreeNode* GetNextSibling() const;
    int Index() const;

    bool Expanded() const;
    void Expand(bool Recurse = false);
    void Collapse(bool Recurse = false);
    bool Selected() const;
    void SetSelected(bool Value);
    bool DropTarget() const;
    void SetDropTarget(bool Value);
    // The item's rectangle in client coordinates (its text only, or the whole row).
    RECT DisplayRect(bool TextOnly) const;
    // Starts editing the label (TVM_EDITLABEL); true when the edit control exists.
    bool EditText();
    // Ends editing of this tree's label (Cancel: without keeping the text).
    void EndEdit(bool Cancel);
    // Removes the node with its children (they are freed by the window's notification).
    void Delete();

private:
    HTREEITEM FItemId = nullptr;
    TTreeNodes* FOwner = nullptr;
    std::wstring FText;
    void* FData = nullptr;
    int FImageIndex = 0;
    int FSelectedIndex = 0;
    int FStateIndex = -1;
    friend class TTreeNodes;
    void SetImageField(int& Field, int Value);
    friend class TCustomTreeView;
};

// The nodes of a tree view.
class TTreeNodes : public TPersistent {
    V_CLASS(TTreeNodes)
public:
    explicit TTreeNodes(TCustomTreeView* Owner) : FOwner(Owner) {}
    ~TTreeNodes() override;

    TCustomTreeView* Owner() const { return FOwner; }
    int Count() const { return static_cast<int>(FNodes.size()); }
    // A new last child of Parent (null: at the top level).
    TTreeNode* AddChild(TTreeNode* Parent, const std::wstring& S, void* Data = nullptr);
    // The same with the node's state image given at once (one message instead of two).
    TTreeNode* AddChildWithState(TTreeNode* Parent, const std::wstring& S, void* Data, int StateIndex);
    // A new last sibling of Sibling (null: at the top level).
    TTreeNode* Add(TTreeNode* Sibling, const std::wstring& S, void* Data = nullptr);
    // A new child of Parent (null: at the top level) right after After, or its
    // first child when After is null.
    TTreeNode* InsertAfter(TTreeNode* Parent, TTreeNode* After, const std::wstring& S, void* Data = nullptr);
    void Delete(TTreeNode* Node);
    void Clear();
    TTreeNode* GetFirstNode() const;
    // The node of an item of the window; null when it is none of ours.
    TTreeNode* GetNode(HTREEITEM Item) const;
    // Every node, in the order of the tree (parents before their children).
    std::vector<TTreeNode*> Nodes() const;
    // Changes between BeginUpdate and the matching EndUpdate are not drawn: the
    // outermost pair switches the window's drawing off and on and repaints it once.
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return FUpdateCount > 0; }

private:
    TTreeNode* Insert(HTREEITEM Parent, const std::wstring& S, void* Data, HTREEITEM After = TVI_LAST,
                      int StateIndex = -1);
    void Forget(TTreeNode* Node); // the window deleted its item
    void ForgetAll();
    TCustomTreeView* FOwner;
    std::map<HTREEITEM, std::unique_ptr<TTreeNode>> FNodes;
    int FUpdateCount = 0;
    friend class TCustomTreeView;
};

using TTVChangedEvent = std::function<void(TObject* Sender, TTreeNode* Node)>;
using TTVChangingEvent = std::function<void(TObject* Sender, TTreeNode* Node, bool& AllowChange)>;
using TTVEditingEvent = std::function<void(TObject* Sender, TTreeNode* Node, bool& AllowEdit)>;
using TTVEditedEvent = std::function<void(TObject* Sender, TTreeNode* Node, std::wstring& S)>;
using TTVExpandingEvent = std::function<void(TObject* Sender, TTreeNode* Node, bool& AllowExpansion)>;
using TTVCollapsingEvent = std::function<void(TObject* Sender, TTreeNode* Node, bool& AllowCollapse)>;
using TTVExpandedEvent = std::function<void(TObject* Sender, TTreeNode* Node)>;
using TTVCompareEvent =
    std::function<void(TObject* Sender, TTreeNode* Node1, TTreeNode* Node2, int Data, int& Compare)>;

enum TSortType { stNone, stData, stText, stBoth };
enum TTreeBorderStyle { tbsNone, tbsSingle };

// Type records of the common controls' published properties (the border style's
// values are named bsNone and bsSingle, as form resources name them).
extern const TTypeInfo TypeInfoTCustomImageList;
extern const TTypeInfo TypeInfoTSortType;
extern const TTypeInfo TypeInfoTTreeBorderStyle;
extern const TTypeInfo TypeInfoTTabChangingEvent;
extern const TTypeInfo TypeInfoTKeyEvent;
extern const TTypeInfo TypeInfoTKeyPressEvent;
extern const TTypeInfo TypeInfoTTVChangedEvent;
extern const TTypeInfo TypeInfoTTVChangingEvent;
extern const TTypeInfo TypeInfoTTVEditingEvent;
extern const TTypeInfo TypeInfoTTVEditedEvent;
extern const TTypeInfo TypeInfoTTVExpandingEvent;
extern const TTypeInfo TypeInfoTTVExpandedEvent;
extern const TTypeInfo TypeInfoTTVCollapsingEvent;
extern const TTypeInfo TypeInfoTTVCompareEvent;

class TCustomTreeView : public TWinControl, public TCommonControlEvents {
    V_CLASS(TCustomTreeView)
public:
    TCustomTreeView();
    ~TCustomTreeView() override;
    void Create(TComponent* AOwner) override;

    TTreeNodes* Items() { return &FItems; }
    TTreeNode* Selected();
    void SetSelected(TTreeNode* Node);
    // The node marked as the target of a drag, or null.
    TTreeNode* DropTarget();
    void SetDropTarget(TTreeNode* Node);
    // The node at a client point, or null.
    TTreeNode* GetNodeAt(int X, int Y);
    bool IsEditing();
    // The edit control of the label being edited, or null (no window: null).
    HWND EditControl();

    TFont* Font() { return &FFont; }
    void SetFont(TFont* Value) { FFont.Assign(Value); }
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool Value) { FParentColor = Value; }
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool Value) { FParentFont = Value; }
    bool ParentCtl3D() const { return FParentCtl3D; }
    void SetParentCtl3D(bool Value) { FParentCtl3D = Value; }
    bool Ctl3D() const { return FCtl3D; }
    void SetCtl3D(bool Value);
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool Value) { FShowHint = Value; }
    bool ParentShowHint() const { return FParentShowHint; }
    void SetParentShowHint(bool Value) { FParentShowHint = Value; }

    TCustomImageList* Images() const { return FImages; }
    virtual void SetImages(TCustomImageList* Value);
    TCustomImageList* StateImages() const { return FStateImages; }
    virtual void SetStateImages(TCustomImageList* Value);

    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value);
    TTreeBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TTreeBorderStyle Value);
    bool HideSelection() const { return FHideSelection; }
    void SetHideSelection(bool Value);
    bool RightClickSelect() const { return FRightClickSelect; }
    void SetRightClickSelect(bool Value) { FRightClickSelect = Value; }
    int Indent() const;
    void SetIndent(int Value);
    TSortType SortType() const { return FSortType; }
    void SetSortType(TSortType Value);
    bool ShowButtons() const { return FShowButtons; }
    void SetShowButtons(bool Value);
    bool ShowLines() const { return FShowLines; }
    void SetShowLines(bool Value);
    bool ShowRoot() const { return FShowRoot; }
    void SetShowRoot(bool Value);

    void RecreateWnd();
    void SetPopupMenu(TPopupMenu* Value) { SetPopupMenuOf(this, Value); }
    // Sets or clears style bits of the existing window (nothing without one).
    void SetWindowStyleBits(DWORD Bits, bool On);

    TTVEditingEvent OnEditing;
    TTVEditedEvent OnEdited;
    TTVExpandingEvent OnExpanding;
    TTVExpandedEvent OnExpanded;
    TTVCollapsingEvent OnCollapsing;
    TTVExpandedEvent OnCollapsed;
    TTVChangingEvent OnChanging;
    TTVChangedEvent OnChange;
    TTVExpandedEvent OnDeletion;
    TTVExpandedEvent OnGetImageIndex;
    TTVExpandedEvent OnGetSelectedIndex;
    TTVCompareEvent OnCompare;
    TNotifyEvent OnDblClick;

    void WndProc(TMessage& Message) override;

protected:
    void CreateParams(TCreateParams& Params) override;
    void CreateWnd() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    // Asked before a label edit starts: OnEditing's answer (true when not assigned).
    virtual bool CanEdit(TTreeNode* Node);
    virtual void Edit(TTreeNode* Node, std::wstring& S);
    virtual bool CanChange(TTreeNode* Node);
    virtual void Change(TTreeNode* Node);
    virtual bool CanExpand(TTreeNode* Node);
    virtual void Expand(TTreeNode* Node);
    virtual bool CanCollapse(TTreeNode* Node);
    virtual void Collapse(TTreeNode* Node);
    virtual void Delete(TTreeNode* Node);
    virtual void GetImageIndex(TTreeNode* Node);
    virtual void GetSelectedIndex(TTreeNode* Node);
    virtual void DblClick();
    // The reflected notifications of the window (TVN_*, NM_CLICK, NM_DBLCLK).
    virtual void CNNotify(TMessage& Message);

    TFont FFont;

private:
    void FontChanged();
    void ApplyColor();

    TTreeNodes FItems;
    TColor FColor = 0x80000000u | COLOR_WINDOW;
    bool FParentColor = false;
    bool FParentFont = true;
    bool FParentCtl3D = true;
    bool FCtl3D = true;
    bool FShowHint = false;
    bool FParentShowHint = true;
    TCustomImageList* FImages = nullptr;
    TCustomImageList* FStateImages = nullptr;
    TChangeLink FImageLink;
    TChangeLink FStateLink;
    bool FReadOnly = false;
    TTreeBorderStyle FBorderStyle = tbsSingle;
    bool FHideSelection = true;
    bool FRightClickSelect = false;
    int FIndent = 19;
    TSortType FSortType = stNone;
    bool FShowButtons = true;
    bool FShowLines = true;
    bool FShowRoot = true;
    bool FRecreating = false;
    bool FInButtonDown = false; // inside the tree view's handling of a left press
    bool FClickPending = false; // its click, fired once the press is handled
    friend class TTreeNodes;
    friend class TTreeNode;
};
