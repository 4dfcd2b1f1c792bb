/*
 * Wraps the Windows tab control and tree view as components. Properties are held in fields, so
 * they can be set before a window exists: CreateParams and CreateWnd apply them to a new window,
 * and setters pass them on to a live one. Messages reach WndProc, which answers reflected
 * notifications itself and offers most others to TCommonControlEvents::Dispatch, where the mouse,
 * key and focus events are raised around the inherited handling. Tabs are stored here and survive
 * a new window, whereas tree nodes live only as long as their window items. The tree's structure
 * is asked of the window, and FNodes maps item handles back to nodes.
 */
#include "classlib/ComCtrls.h"
#include "classlib/Menus.h"
#include "classlib/SysUtils.h"

#include <algorithm>
#include <cstring>

V_CLASS_IMPL(TCustomTabControl, TWinControl)
V_CLASS_IMPL(ETreeViewError, Exception)
V_CLASS_IMPL(TTreeNode, TPersistent)
V_CLASS_IMPL(TTreeNodes, TPersistent)
V_CLASS_IMPL(TCustomTreeView, TWinControl)

namespace {

// The lengths of these two tables are repeated as 4 and 2 in the type records below, so a name
// added here needs the count changed there.
const wchar_t* const SortTypeNames[] = {L"stNone", L"stData", L"stText", L"stBoth"};
const wchar_t* const TreeBorderStyleNames[] = {L"bsNone", L"bsSingle"};


} // namespace

const TTypeInfo TypeInfoTCustomImageList{tkClass, L"TCustomImageList"};
const TTypeInfo TypeInfoTSortType{tkEnumeration, L"TSortType", otUByte, ftDouble, SortTypeNames, 4};
// Recorded under the name TBorderStyle, although the C++ type is TTreeBorderStyle.
const TTypeInfo TypeInfoTTreeBorderStyle{tkEnumeration, L"TBorderStyle", otUByte, ftDouble, TreeBorderStyleNames, 2};
const TTypeInfo TypeInfoTTabChangingEvent = EventTypeInfo<TTabChangingEvent>(L"TTabChangingEvent");
const TTypeInfo TypeInfoTKeyEvent = EventTypeInfo<TKeyEvent>(L"TKeyEvent");
const TTypeInfo TypeInfoTKeyPressEvent = EventTypeInfo<TKeyPressEvent>(L"TKeyPressEvent");
const TTypeInfo TypeInfoTTVChangedEvent = EventTypeInfo<TTVChangedEvent>(L"TTVChangedEvent");
const TTypeInfo TypeInfoTTVChangingEvent = EventTypeInfo<TTVChangingEvent>(L"TTVChangingEvent");
const TTypeInfo TypeInfoTTVEditingEvent = EventTypeInfo<TTVEditingEvent>(L"TTVEditingEvent");
const TTypeInfo TypeInfoTTVEditedEvent = EventTypeInfo<TTVEditedEvent>(L"TTVEditedEvent");
const TTypeInfo TypeInfoTTVExpandingEvent = EventTypeInfo<TTVExpandingEvent>(L"TTVExpandingEvent");
const TTypeInfo TypeInfoTTVExpandedEvent = EventTypeInfo<TTVExpandedEvent>(L"TTVExpandedEvent");
const TTypeInfo TypeInfoTTVCollapsingEvent = EventTypeInfo<TTVCollapsingEvent>(L"TTVCollapsingEvent");
const TTypeInfo TypeInfoTTVCompareEvent = EventTypeInfo<TTVCompareEvent>(L"TTVCompareEvent");

namespace {

void InitCommonClasses(DWORD Classes)
{
    // Registers the window classes asked for. It must run before the window is created, or its
    // class would be unknown. Further calls do no harm.
    INITCOMMONCONTROLSEX icc{sizeof(icc), Classes};
    InitCommonControlsEx(&icc);
}

TShiftState KeyShiftState()
{
    TShiftState s = 0;
    // A negative result means that the high bit is set, so the key is down. Key messages do not
    // carry these states in WParam as mouse messages do, so they are read here.
    if (GetKeyState(VK_SHIFT) < 0)
        s |= ssShift;
    if (GetKeyState(VK_CONTROL) < 0)
        s |= ssCtrl;
    if (GetKeyState(VK_MENU) < 0)
        s |= ssAlt;
    return s;
}

} // namespace

// ---- TCommonControlEvents -------------------------------------------------------------------

bool TCommonControlEvents::Dispatch(TWinControl* Control, TMessage& Message,
                                    const std::function<void(TMessage&)>& Inherited)
{
    // The coordinates are signed 16-bit values, negative when the mouse is captured and left of or
    // above the client area: a low word of 0xFFFE must become -2, not 65534. Hence the step
    // through short.
    auto x = [&] { return static_cast<int>(static_cast<short>(LOWORD(Message.LParam))); };
    auto y = [&] { return static_cast<int>(static_cast<short>(HIWORD(Message.LParam))); };
    // The handler runs before the control acts on the press. Returning true tells the caller that
    // the inherited handling is done and must not be run again.
    auto down = [&](TMouseButton B) {
        if (OnMouseDown)
            OnMouseDown(Control, B, MouseShiftState(Message.WParam), x(), y());
        Inherited(Message);
        return true;
    };
    // Here the control acts first, so the handler finds the state that the release has left.
    auto up = [&](TMouseButton B) {
        Inherited(Message);
        if (OnMouseUp)
            OnMouseUp(Control, B, MouseShiftState(Message.WParam), x(), y());
        return true;
    };
    // The handler gets the key by reference. Setting it to 0 swallows the key, so the control does
    // not see it, and another value is passed on in its place.
    auto key = [&](const TKeyEvent& E) {
        if (E) {
            auto k = static_cast<WORD>(Message.WParam);
            E(Control, k, KeyShiftState());
            if (k == 0) {
                Message.Result = 0;
                return true;
            }
            Message.WParam = k;
        }
        Inherited(Message);
        return true;
    };
    switch (Message.Msg) {
    case WM_LBUTTONDOWN: return down(mbLeft);
    case WM_RBUTTONDOWN: return down(mbRight);
    case WM_MBUTTONDOWN: return down(mbMiddle);
    case WM_LBUTTONUP: return up(mbLeft);
    case WM_MBUTTONUP: return up(mbMiddle);
    case WM_RBUTTONUP: return up(mbRight);
    case WM_MOUSEMOVE:
        if (OnMouseMove)
            OnMouseMove(Control, MouseShiftState(Message.WParam), x(), y());
        Inherited(Message);
        return true;
    case WM_CONTEXTMENU:
        if (FPopupMenu) {
            POINT p{x(), y()};
            // WM_CONTEXTMENU carries screen coordinates, and -1, -1 stands for a menu opened with
            // the keyboard.
            if (p.x == -1 && p.y == -1) { // from the keyboard: the control's corner
                p = POINT{0, 0};
                ClientToScreen(Control->Handle(), &p);
            }
            FPopupMenu->Popup(p.x, p.y);
            Message.Result = 0;
            return true;
        }
        // Without a menu of its own the message goes the default way, on which a parent may still
        // answer it.
        return false;
    case WM_KEYDOWN: return key(OnKeyDown);
    case WM_KEYUP: return key(OnKeyUp);
    case WM_CHAR:
        if (OnKeyPress) {
            // Works as for the key events: 0 swallows the character, and another value replaces
            // it.
            auto ch = static_cast<wchar_t>(Message.WParam);
            OnKeyPress(Control, ch);
            if (ch == 0) {
                Message.Result = 0;
                return true;
            }
            Message.WParam = ch;
        }
        Inherited(Message);
        return true;
    case WM_SETFOCUS:
        // The focus change is completed first, so OnEnter and OnExit run after the control has
        // dealt with it.
        Inherited(Message);
        if (OnEnter)
            OnEnter(Control);
        return true;
    case WM_KILLFOCUS:
        Inherited(Message);
        if (OnExit)
            OnExit(Control);
        return true;
    default:
        return false;
    }
}

// The link is made in the name of Control, whose Notification has to call ForgetMenu when the menu
// is destroyed. The old menu is released first, so it no longer reports to this control.
void TCommonControlEvents::SetPopupMenuOf(TComponent* Control, TPopupMenu* Value)
{
    if (FPopupMenu)
        FPopupMenu->RemoveFreeNotification(Control);
    FPopupMenu = Value;
    if (FPopupMenu)
        FPopupMenu->FreeNotification(Control);
}

void TCommonControlEvents::ForgetMenu(TComponent* AComponent)
{
    // Only the pointer is dropped, as the menu is already being destroyed.
    if (AComponent == FPopupMenu)
        FPopupMenu = nullptr;
}

// ---- TTabStrings --------------------------------------------------------------------------

void TTabStrings::Check(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw EListError(Format(L"List index out of bounds (%d)", {Index}));
}

const std::wstring& TTabStrings::Strings(int Index) const
{
    Check(Index);
    return FItems[static_cast<size_t>(Index)].Caption;
}

void TTabStrings::SetString(int Index, const std::wstring& S)
{
    Check(Index);
    // The stored caption is kept up to date even without a window, because CreateWnd fills a new
    // window from it.
    FItems[static_cast<size_t>(Index)].Caption = S;
    if (FOwner->HandleAllocated()) {
        TCITEMW it{};
        it.mask = TCIF_TEXT;
        // The structure wants a writable pointer, but the control only reads and copies the text
        // when setting it.
        it.pszText = const_cast<wchar_t*>(S.c_str());
        SendMessageW(FOwner->Handle(), TCM_SETITEMW, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&it));
    }
}

TObject* TTabStrings::Objects(int Index) const
{
    Check(Index);
    return FItems[static_cast<size_t>(Index)].Object;
}

void TTabStrings::SetObject(int Index, TObject* Obj)
{
    Check(Index);
    FItems[static_cast<size_t>(Index)].Object = Obj;
}

int TTabStrings::Add(const std::wstring& S, TObject* Obj)
{
    Insert(Count(), S, Obj);
    return Count() - 1;
}

void TTabStrings::Insert(int Index, const std::wstring& S, TObject* Obj)
{
    if (Index < 0 || Index > Count())
        throw EListError(Format(L"List index out of bounds (%d)", {Index}));
    // Stored before the window is told, because InsertTabWindow reads the caption back from
    // FItems.
    FItems.insert(FItems.begin() + Index, Item{S, Obj});
    if (FOwner->HandleAllocated())
        FOwner->InsertTabWindow(Index);
}

void TTabStrings::Delete(int Index)
{
    Check(Index);
    FItems.erase(FItems.begin() + Index);
    // A live control keeps track of its own selection. Without one the stored index must not point
    // past the end: with three tabs and index 2, a deletion leaves Count() at 2 and the index
    // becomes -1.
    if (FOwner->HandleAllocated())
        SendMessageW(FOwner->Handle(), TCM_DELETEITEM, static_cast<WPARAM>(Index), 0);
    else if (FOwner->FTabIndex >= Count())
        FOwner->FTabIndex = -1;
}

void TTabStrings::Clear()
{
    FItems.clear();
    FOwner->FTabIndex = -1;
    if (FOwner->HandleAllocated())
        SendMessageW(FOwner->Handle(), TCM_DELETEALLITEMS, 0, 0);
}

int TTabStrings::IndexOf(const std::wstring& S) const
{
    // Compares exactly, so letter case counts here, unlike in TStringList::IndexOf.
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].Caption == S)
            return static_cast<int>(i);
    return -1;
}

int TTabStrings::IndexOfObject(const TObject* Obj) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].Object == Obj)
            return static_cast<int>(i);
    return -1;
}

// ---- TCustomTabControl ------------------------------------------------------------------------

TCustomTabControl::TCustomTabControl() : FTabs(this) {}

TCustomTabControl::~TCustomTabControl() = default;

void TCustomTabControl::Create(TComponent* AOwner)
{
    TWinControl::Create(AOwner);
    FWidth = 289;
    FHeight = 193;
    // Font changes made through FFont itself reach the window this way.
    FFont.OnChange = [this](TObject*) { FontChanged(); };
}

void TCustomTabControl::CreateParams(TCreateParams& Params)
{
    TWinControl::CreateParams(Params);
    Params.SysClassName = WC_TABCONTROLW;
    if (TabStop)
        Params.Style |= WS_TABSTOP;
    if (FMultiLine)
        Params.Style |= TCS_MULTILINE;
    // The control honours a set tab width only with this style, which is why SetTabWidth makes a
    // new window when the width goes from zero to a value or back.
    if (FTabWidth > 0)
        Params.Style |= TCS_FIXEDWIDTH;
}

void TCustomTabControl::CreateWnd()
{
    // The order matters: the class must be registered before the window is made, and the tabs must
    // be there before one of them can be selected.
    InitCommonClasses(ICC_TAB_CLASSES);
    TWinControl::CreateWnd();
    SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FFont.Handle()), 0);
    for (int i = 0; i < FTabs.Count(); ++i)
        InsertTabWindow(i);
    UpdateTabSize();
    // Selecting by message sends no TCN_SELCHANGE, so restoring the index does not raise OnChange.
    if (FTabIndex >= 0 && FTabIndex < FTabs.Count())
        SendMessageW(FHandle, TCM_SETCURSEL, static_cast<WPARAM>(FTabIndex), 0);
}

void TCustomTabControl::InsertTabWindow(int Index)
{
    TCITEMW it{};
    it.mask = TCIF_TEXT | TCIF_IMAGE;
    it.pszText = const_cast<wchar_t*>(FTabs.FItems[static_cast<size_t>(Index)].Caption.c_str());
    // -1 gives the tab no image.
    it.iImage = -1;
    SendMessageW(FHandle, TCM_INSERTITEMW, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&it));
}

void TCustomTabControl::UpdateTabSize()
{
    if (FHandle && (FTabHeight > 0 || FTabWidth > 0))
        SendMessageW(FHandle, TCM_SETITEMSIZE, 0, MAKELPARAM(FTabWidth, FTabHeight));
}

void TCustomTabControl::RecreateWnd()
{
    // Without a window nothing is needed, since CreateParams reads the changed fields when one is
    // made.
    if (!FHandle)
        return;
    // Saved while the window still exists, so that CreateWnd can select the same tab again.
    FTabIndex = TabIndex();
    DestroyHandle();
    // A child window needs its parent's window. If that does not exist yet, this control is left
    // without one too.
    if (!FParent || FParent->HandleAllocated())
        CreateHandle();
}

int TCustomTabControl::TabIndex() const
{
    // The user can change the tab in a live window, so the window is asked and FTabIndex serves
    // only while there is none.
    if (FHandle)
        return static_cast<int>(SendMessageW(FHandle, TCM_GETCURSEL, 0, 0));
    return FTabIndex;
}

void TCustomTabControl::SetTabIndex(int Value)
{
    // An index outside the list means no tab: with three tabs, 3 becomes -1.
    if (Value < -1 || Value >= FTabs.Count())
        Value = -1;
    FTabIndex = Value;
    if (FHandle)
        SendMessageW(FHandle, TCM_SETCURSEL, static_cast<WPARAM>(Value), 0);
}

void TCustomTabControl::SetMultiLine(bool Value)
{
    if (Value == FMultiLine)
        return;
    FMultiLine = Value;
    RecreateWnd();
}

void TCustomTabControl::SetTabHeight(int Value)
{
    if (Value == FTabHeight)
        return;
    FTabHeight = Value;
    UpdateTabSize();
}

void TCustomTabControl::SetTabWidth(int Value)
{
    if (Value == FTabWidth)
        return;
    // True when exactly one of the two widths is above zero: 0 to 80 needs a new window for the
    // fixed-width style, while 80 to 100 only changes the size.
    bool fixed = (FTabWidth > 0) != (Value > 0);
    FTabWidth = Value;
    if (fixed)
        RecreateWnd();
    else
        UpdateTabSize();
}

void TCustomTabControl::FontChanged()
{
    if (FHandle) {
        SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FFont.Handle()), TRUE);
        Perform(CM_FONTCHANGED);
    }
}

int TCustomTabControl::IndexOfTabAt(int X, int Y)
{
    TCHITTESTINFO hi{};
    hi.pt = POINT{X, Y};
    // The control answers -1 when no tab lies at the point.
    return static_cast<int>(SendMessageW(Handle(), TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hi)));
}

RECT TCustomTabControl::TabRect(int Index)
{
    RECT r{0, 0, 0, 0};
    if (!SendMessageW(Handle(), TCM_GETITEMRECT, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&r)))
        r = RECT{0, 0, 0, 0};
    return r;
}

RECT TCustomTabControl::DisplayRect()
{
    RECT r = ClientRect();
    // FALSE turns the whole client area into the part left for the pages, without the tabs and
    // borders.
    SendMessageW(Handle(), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
    return r;
}

void TCustomTabControl::AdjustClientRect(RECT& Rect)
{
    // Until the window exists the tabs take up no known room, and the rectangle stays as it came.
    if (!HandleAllocated())
        return;
    SendMessageW(FHandle, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&Rect));
}

bool TCustomTabControl::CanChange()
{
    // A change is allowed unless a handler says otherwise.
    bool allow = true;
    if (OnChanging)
        OnChanging(this, allow);
    return allow;
}

void TCustomTabControl::Change()
{
    if (OnChange)
        OnChange(this);
}

void TCustomTabControl::Notification(TComponent* AComponent, TOperation Operation)
{
    TWinControl::Notification(AComponent, Operation);
    if (Operation == opRemove)
        ForgetMenu(AComponent);
}

void TCustomTabControl::VisibleChanged()
{
    TWinControl::VisibleChanged();
    Perform(CM_SHOWINGCHANGED);
}

void TCustomTabControl::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case CN_NOTIFY: {
        auto* h = reinterpret_cast<NMHDR*>(Message.LParam);
        // The notification codes are negative constants, while NMHDR holds them unsigned, hence
        // the cast.
        if (h->code == static_cast<UINT>(TCN_SELCHANGING)) {
            // A non-zero answer makes the control keep the present tab.
            Message.Result = CanChange() ? 0 : 1;
            return;
        }
        if (h->code == static_cast<UINT>(TCN_SELCHANGE)) {
            Change();
            Message.Result = 0;
            return;
        }
        break;
    }
    case WM_DESTROY:
        // Kept for a window made again later.
        FTabIndex = static_cast<int>(SendMessageW(FHandle, TCM_GETCURSEL, 0, 0));
        break;
    case CM_PARENTFONTCHANGED:
        // The parent passes its font as a pointer in LParam when WParam is 1. A control with a
        // font of its own ignores it.
        if (FParentFont && Message.WParam == 1 && Message.LParam)
            FFont.Assign(reinterpret_cast<TFont*>(Message.LParam));
        Message.Result = 0;
        return;
    case CM_PARENTCOLORCHANGED:
    case CM_SHOWINGCHANGED:
    case CM_FONTCHANGED:
    case CM_COLORCHANGED:
        Message.Result = 0;
        return;
    default:
        break;
    }
    // Dispatch runs the inherited handling itself for what it deals with. Only messages it
    // declines go on to the call below.
    if (Dispatch(this, Message, [this](TMessage& M) { TWinControl::WndProc(M); }))
        return;
    TWinControl::WndProc(Message);
}

// ---- TTreeNode --------------------------------------------------------------------------------

TCustomTreeView* TTreeNode::TreeView() const { return FOwner ? FOwner->Owner() : nullptr; }

namespace {

HWND TreeWnd(const TTreeNode* N)
{
    TCustomTreeView* t = N->TreeView();
    // Null covers a node without a tree and a tree without a window, so callers need a single
    // test. It also keeps these methods from making a window merely to answer a question.
    return t && t->HandleAllocated() ? t->Handle() : nullptr;
}

HTREEITEM NextItem(HWND Tree, HTREEITEM Item, UINT Code)
{
    // A null Item goes with the codes that concern the whole tree, such as the root, the selected
    // item or the drop target.
    return Tree ? reinterpret_cast<HTREEITEM>(
                      SendMessageW(Tree, TVM_GETNEXTITEM, Code, reinterpret_cast<LPARAM>(Item)))
                : nullptr;
}

void SetItemField(HWND Tree, HTREEITEM Item, UINT Mask, TVITEMW& It)
{
    if (!Tree)
        return;
    // The caller fills in the value and the mask says which field counts, so the item's other
    // properties stay as they are.
    It.mask = Mask;
    It.hItem = Item;
    SendMessageW(Tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&It));
}

} // namespace

void TTreeNode::SetText(const std::wstring& Value)
{
    FText = Value;
    TVITEMW it{};
    it.pszText = const_cast<wchar_t*>(FText.c_str());
    SetItemField(TreeWnd(this), FItemId, TVIF_TEXT, it);
}

// The tree asks for the images when it paints (I_IMAGECALLBACK): a change only
// invalidates the tree, and not at all during an update (its end repaints).
// Asking for the item's rectangle, or invalidating, on every change made building
// a large tree slow (each is a call into the window system).
void TTreeNode::SetImageField(int& Field, int Value)
{
    if (Value == Field)
        return;
    Field = Value;
    // EndUpdate repaints the whole tree, and the new value is fetched then through
    // TVN_GETDISPINFOW.
    if (FOwner && FOwner->Updating())
        return;
    if (HWND t = TreeWnd(this))
        InvalidateRect(t, nullptr, TRUE);
}

void TTreeNode::SetImageIndex(int Value) { SetImageField(FImageIndex, Value); }

void TTreeNode::SetSelectedIndex(int Value) { SetImageField(FSelectedIndex, Value); }

void TTreeNode::SetStateIndex(int Value)
{
    if (Value == FStateIndex)
        return;
    FStateIndex = Value;
    TVITEMW it{};
    it.stateMask = TVIS_STATEIMAGEMASK;
    // The state image index sits in bits 12 to 15 of the item's state, so index 2 is sent as
    // 0x2000. Index 0 shows no state image, and a negative index is sent as 0.
    it.state = INDEXTOSTATEIMAGEMASK(Value < 0 ? 0 : Value);
    SetItemField(TreeWnd(this), FItemId, TVIF_STATE, it);
}

TTreeNode* TTreeNode::Parent() const
{
    // Nodes hold no links to each other. Each step is a message to the window and a lookup in
    // FNodes, so long walks have a price, and without a window the answer is null.
    return FOwner ? FOwner->GetNode(NextItem(TreeWnd(this), FItemId, TVGN_PARENT)) : nullptr;
}

int TTreeNode::Level() const
{
    // Top-level nodes have level 0.
    int n = 0;
    for (TTreeNode* p = Parent(); p; p = p->Parent())
        ++n;
    return n;
}

TTreeNode* TTreeNode::GetFirstChild() const
{
    return FOwner ? FOwner->GetNode(NextItem(TreeWnd(this), FItemId, TVGN_CHILD)) : nullptr;
}

TTreeNode* TTreeNode::GetNextSibling() const
{
    return FOwner ? FOwner->GetNode(NextItem(TreeWnd(this), FItemId, TVGN_NEXT)) : nullptr;
}

int TTreeNode::Count() const
{
    // Counts direct children only, by walking them. A loop over Item(i) up to Count() therefore
    // walks the same siblings again and again, and following GetNextSibling is cheaper.
    int n = 0;
    for (TTreeNode* c = GetFirstChild(); c; c = c->GetNextSibling())
        ++n;
    return n;
}

TTreeNode* TTreeNode::Item(int Index) const
{
    TTreeNode* c = GetFirstChild();
    for (int i = 0; c && i < Index; ++i)
        c = c->GetNextSibling();
    // A negative Index skips the loop and leaves c at the first child, so it has to be tested
    // separately.
    if (!c || Index < 0)
        throw ETreeViewError(Format(L"List index out of bounds (%d)", {Index}));
    return c;
}

int TTreeNode::Index() const
{
    TTreeNode* p = Parent();
    int n = 0;
    // A top-level node has no parent to start from, so its position is counted from the first root
    // node.
    for (TTreeNode* c = p ? p->GetFirstChild() : FOwner->GetFirstNode(); c && c != this; c = c->GetNextSibling())
        ++n;
    return n;
}

bool TTreeNode::Expanded() const
{
    HWND t = TreeWnd(this);
    return t && (SendMessageW(t, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(FItemId), TVIS_EXPANDED) & TVIS_EXPANDED);
}

void TTreeNode::Expand(bool Recurse)
{
    // The node opens before its children are visited, so a handler that fills a node as it opens
    // can add children in time for the walk below.
    if (HWND t = TreeWnd(this))
        SendMessageW(t, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(FItemId));
    if (Recurse)
        for (TTreeNode* c = GetFirstChild(); c; c = c->GetNextSibling())
            c->Expand(true);
}

void TTreeNode::Collapse(bool Recurse)
{
    // The deepest levels are closed first, so opening this node again later shows its children
    // closed.
    if (Recurse)
        for (TTreeNode* c = GetFirstChild(); c; c = c->GetNextSibling())
            c->Collapse(true);
    if (HWND t = TreeWnd(this))
        SendMessageW(t, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(FItemId));
}

bool TTreeNode::Selected() const
{
    HWND t = TreeWnd(this);
    return t && (SendMessageW(t, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(FItemId), TVIS_SELECTED) & TVIS_SELECTED);
}

void TTreeNode::SetSelected(bool Value)
{
    if (HWND t = TreeWnd(this))
        SendMessageW(t, TVM_SELECTITEM, TVGN_CARET, Value ? reinterpret_cast<LPARAM>(FItemId) : 0);
}

bool TTreeNode::DropTarget() const
{
    HWND t = TreeWnd(this);
    // The tree has one drop highlight, so the node compares the highlighted item with its own.
    return t && NextItem(t, nullptr, TVGN_DROPHILITE) == FItemId;
}

void TTreeNode::SetDropTarget(bool Value)
{
    if (HWND t = TreeWnd(this))
        SendMessageW(t, TVM_SELECTITEM, TVGN_DROPHILITE, Value ? reinterpret_cast<LPARAM>(FItemId) : 0);
}

RECT TTreeNode::DisplayRect(bool TextOnly) const
{
    RECT r{0, 0, 0, 0};
    HWND t = TreeWnd(this);
    if (!t)
        return r;
    // TVM_GETITEMRECT takes the item in the rectangle's first bytes.
    static_assert(sizeof(RECT) >= sizeof(HTREEITEM));
    memcpy(&r, &FItemId, sizeof(FItemId));
    // The message fails for an item that is not visible, for instance under a closed parent. The
    // handle written into r is then replaced by an empty rectangle.
    if (!SendMessageW(t, TVM_GETITEMRECT, TextOnly ? TRUE : FALSE, reinterpret_cast<LPARAM>(&r)))
        r = RECT{0, 0, 0, 0};
    return r;
}

bool TTreeNode::EditText()
{
    HWND t = TreeWnd(this);
    // The control answers with its edit window, or with null when editing is refused, as CNNotify
    // does if CanEdit says no.
    return t && SendMessageW(t, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(FItemId)) != 0;
}

void TTreeNode::EndEdit(bool Cancel)
{
    if (HWND t = TreeWnd(this))
        SendMessageW(t, TVM_ENDEDITLABELNOW, Cancel ? TRUE : FALSE, 0);
}

void TTreeNode::Delete()
{
    if (FOwner)
        FOwner->Delete(this);
}

// ---- TTreeNodes ---------------------------------------------------------------------------------

TTreeNodes::~TTreeNodes() = default;

TTreeNode* TTreeNodes::Insert(HTREEITEM Parent, const std::wstring& S, void* Data, HTREEITEM After,
                              int StateIndex)
{
    // A node cannot exist without a window item, so the handle is asked for without testing
    // whether there is one.
    HWND t = FOwner->Handle();
    // Held by a unique_ptr until the item exists, so a failed insertion frees the node. A
    // notification sent during the insertion does not find the node yet, because FNodes gets it
    // only afterwards.
    auto node = std::make_unique<TTreeNode>();
    node->FOwner = this;
    node->FText = S;
    node->FData = Data;
    TVINSERTSTRUCTW is{};
    is.hParent = Parent ? Parent : TVI_ROOT;
    is.hInsertAfter = After;
    is.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    is.item.pszText = const_cast<wchar_t*>(node->FText.c_str());
    // The callback value makes the control ask for the image when it paints, and CNNotify answers
    // from the node's fields.
    is.item.iImage = I_IMAGECALLBACK;
    is.item.iSelectedImage = I_IMAGECALLBACK;
    is.item.lParam = reinterpret_cast<LPARAM>(node.get());
    // A state given here goes in with the item and saves a second message. A negative one leaves
    // the state unset.
    if (StateIndex >= 0) {
        is.item.mask |= TVIF_STATE;
        is.item.stateMask = TVIS_STATEIMAGEMASK;
        is.item.state = INDEXTOSTATEIMAGEMASK(StateIndex);
        node->FStateIndex = StateIndex;
    }
    auto item = reinterpret_cast<HTREEITEM>(SendMessageW(t, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&is)));
    if (!item)
        throw ETreeViewError(L"Failed to insert tree item");
    node->FItemId = item;
    TTreeNode* n = node.get();
    FNodes[item] = std::move(node);
    return n;
}

TTreeNode* TTreeNodes::AddChild(TTreeNode* Parent, const std::wstring& S, void* Data)
{
    return Insert(Parent ? Parent->FItemId : nullptr, S, Data);
}

TTreeNode* TTreeNodes::AddChildWithState(TTreeNode* Parent, const std::wstring& S, void* Data, int StateIndex)
{
    return Insert(Parent ? Parent->FItemId : nullptr, S, Data, TVI_LAST, StateIndex);
}

TTreeNode* TTreeNodes::Add(TTreeNode* Sibling, const std::wstring& S, void* Data)
{
    // Only the sibling's parent matters: the new node goes under the same parent, or to the top
    // level when there is none.
    TTreeNode* p = Sibling ? Sibling->Parent() : nullptr;
    return Insert(p ? p->FItemId : nullptr, S, Data);
}

TTreeNode* TTreeNodes::InsertAfter(TTreeNode* Parent, TTreeNode* After, const std::wstring& S, void* Data)
{
    // Without a node to follow, the new one becomes the first child.
    return Insert(Parent ? Parent->FItemId : nullptr, S, Data, After ? After->FItemId : TVI_FIRST);
}

void TTreeNodes::Delete(TTreeNode* Node)
{
    // A node of another tree is left alone, as its item handle means nothing to this window.
    if (!Node || Node->FOwner != this)
        return;
    // Copied first, because Node is normally gone after the message: the window sends
    // TVN_DELETEITEMW for it, and CNNotify raises OnDeletion and frees it. Its children go the
    // same way. Callers must not use the pointer afterwards.
    HTREEITEM item = Node->FItemId;
    if (FOwner->HandleAllocated())
        SendMessageW(FOwner->Handle(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item));
    // A window that sent no notification (or none reflected to us) leaves it here.
    auto it = FNodes.find(item);
    if (it != FNodes.end() && !FOwner->HandleAllocated())
        FNodes.erase(it);
}

void TTreeNodes::Clear()
{
    // The window reports the items as it deletes them, so OnDeletion runs here too. The clear
    // below takes whatever is left.
    if (FOwner->HandleAllocated())
        SendMessageW(FOwner->Handle(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    FNodes.clear();
}

void TTreeNodes::BeginUpdate()
{
    // Only the outermost call turns drawing off, and nested updates merely count.
    if (FUpdateCount++ == 0 && FOwner->HandleAllocated())
        SendMessageW(FOwner->Handle(), WM_SETREDRAW, FALSE, 0);
}

void TTreeNodes::EndUpdate()
{
    // Extra calls and inner levels stop here, so drawing comes back with the last matching call.
    if (FUpdateCount == 0 || --FUpdateCount > 0 || !FOwner->HandleAllocated())
        return;
    SendMessageW(FOwner->Handle(), WM_SETREDRAW, TRUE, 0);
    // What changed while drawing was off has not been painted, including the image changes that
    // SetImageField left to this point.
    InvalidateRect(FOwner->Handle(), nullptr, TRUE);
}

TTreeNode* TTreeNodes::GetFirstNode() const
{
    HWND t = FOwner->HandleAllocated() ? FOwner->Handle() : nullptr;
    return GetNode(NextItem(t, nullptr, TVGN_ROOT));
}

TTreeNode* TTreeNodes::GetNode(HTREEITEM Item) const
{
    if (!Item)
        return nullptr;
    // An item without an entry gives null, which happens while it is being inserted or after its
    // node was forgotten.
    auto it = FNodes.find(Item);
    return it == FNodes.end() ? nullptr : it->second.get();
}

std::vector<TTreeNode*> TTreeNodes::Nodes() const
{
    std::vector<TTreeNode*> out;
    // Lists a node, then its children, then its next sibling: A with children A1 and A2, followed
    // by B, gives A, A1, A2, B. The result is a snapshot, and its pointers go stale as soon as
    // nodes are deleted.
    std::function<void(TTreeNode*)> walk = [&](TTreeNode* n) {
        for (; n; n = n->GetNextSibling()) {
            out.push_back(n);
            walk(n->GetFirstChild());
        }
    };
    walk(GetFirstNode());
    return out;
}

void TTreeNodes::Forget(TTreeNode* Node)
{
    if (!Node)
        return;
    auto it = FNodes.find(Node->FItemId);
    // The stored pointer is compared as well, so an entry that belongs to another node is not
    // removed.
    if (it != FNodes.end() && it->second.get() == Node)
        FNodes.erase(it);
}

// Leaves the window alone, unlike Clear, so it belongs after the window has gone.
void TTreeNodes::ForgetAll() { FNodes.clear(); }

// ---- TCustomTreeView ------------------------------------------------------------------------------

TCustomTreeView::TCustomTreeView() : FItems(this) {}

TCustomTreeView::~TCustomTreeView()
{
    // The window goes while the nodes and handlers still exist; its deletion
    // notifications only let go of the nodes.
    FRecreating = true;
    OnDeletion = nullptr;
    DestroyHandle();
    // Takes the nodes whose deletion the window did not report.
    FItems.ForgetAll();
}

void TCustomTreeView::Create(TComponent* AOwner)
{
    TWinControl::Create(AOwner);
    FWidth = 121;
    FHeight = 97;
    FFont.OnChange = [this](TObject*) { FontChanged(); };
    // An image list may get a new handle when it changes, so the window is given the current one
    // again.
    FImageLink.OnChange = [this](TObject*) {
        if (FHandle)
            SendMessageW(FHandle, TVM_SETIMAGELIST, TVSIL_NORMAL,
                         reinterpret_cast<LPARAM>(FImages ? FImages->Handle() : nullptr));
    };
    FStateLink.OnChange = [this](TObject*) {
        if (FHandle)
            SendMessageW(FHandle, TVM_SETIMAGELIST, TVSIL_STATE,
                         reinterpret_cast<LPARAM>(FStateImages ? FStateImages->Handle() : nullptr));
    };
}

void TCustomTreeView::CreateParams(TCreateParams& Params)
{
    TWinControl::CreateParams(Params);
    Params.SysClassName = WC_TREEVIEWW;
    if (TabStop)
        Params.Style |= WS_TABSTOP;
    if (FShowButtons)
        Params.Style |= TVS_HASBUTTONS;
    if (FShowLines)
        Params.Style |= TVS_HASLINES;
    if (FShowRoot)
        Params.Style |= TVS_LINESATROOT;
    // Two properties are stored in the opposite sense of their style: read-only leaves out label
    // editing, and hiding the selection leaves out showing it without the focus.
    if (!FReadOnly)
        Params.Style |= TVS_EDITLABELS;
    if (!FHideSelection)
        Params.Style |= TVS_SHOWSELALWAYS;
    if (FBorderStyle == tbsSingle) {
        // The single border is a sunken edge in the 3D look and a plain line otherwise.
        if (FCtl3D)
            Params.ExStyle |= WS_EX_CLIENTEDGE;
        else
            Params.Style |= WS_BORDER;
    }
}

void TCustomTreeView::CreateWnd()
{
    InitCommonClasses(ICC_TREEVIEW_CLASSES);
    TWinControl::CreateWnd();
    // Everything that is set by message rather than by style has to be sent again to each new
    // window.
    SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FFont.Handle()), 0);
    SendMessageW(FHandle, TVM_SETINDENT, static_cast<WPARAM>(FIndent), 0);
    if (FImages)
        SendMessageW(FHandle, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(FImages->Handle()));
    if (FStateImages)
        SendMessageW(FHandle, TVM_SETIMAGELIST, TVSIL_STATE, reinterpret_cast<LPARAM>(FStateImages->Handle()));
    ApplyColor();
}

void TCustomTreeView::RecreateWnd()
{
    if (!FHandle)
        return;
    // The nodes live as long as their items: a new window starts empty.
    FRecreating = true;
    DestroyHandle();
    // Node pointers held elsewhere are invalid from here on, and the owner has to fill the tree
    // again. OnDeletion does not fire for these nodes, because FRecreating is set.
    FItems.ForgetAll();
    FRecreating = false;
    if (!FParent || FParent->HandleAllocated())
        CreateHandle();
}

void TCustomTreeView::SetWindowStyleBits(DWORD Bits, bool On)
{
    // Before there is a window the fields are enough, since CreateParams builds the style from
    // them.
    if (!FHandle)
        return;
    LONG_PTR s = GetWindowLongPtrW(FHandle, GWL_STYLE);
    LONG_PTR n = On ? (s | static_cast<LONG_PTR>(Bits)) : (s & ~static_cast<LONG_PTR>(Bits));
    if (n != s)
        SetWindowLongPtrW(FHandle, GWL_STYLE, n);
}

void TCustomTreeView::FontChanged()
{
    if (FHandle) {
        SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FFont.Handle()), TRUE);
        Perform(CM_FONTCHANGED);
    }
}

void TCustomTreeView::ApplyColor()
{
    // The control wants a plain RGB value, so the colour is converted first.
    if (FHandle)
        SendMessageW(FHandle, TVM_SETBKCOLOR, 0, static_cast<LPARAM>(ColorToRGB(FColor)));
}

void TCustomTreeView::SetColor(TColor Value)
{
    if (Value == FColor)
        return;
    FColor = Value;
    // A colour set here is the tree's own, so later colour changes of the parent no longer replace
    // it.
    FParentColor = false;
    ApplyColor();
    Perform(CM_COLORCHANGED);
    Invalidate();
}

void TCustomTreeView::SetCtl3D(bool Value)
{
    if (Value == FCtl3D)
        return;
    FCtl3D = Value;
    RecreateWnd();
}

void TCustomTreeView::Notification(TComponent* AComponent, TOperation Operation)
{
    TWinControl::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    ForgetMenu(AComponent);
    // The list is being destroyed: only forgotten, none of its methods called.
    if (AComponent == FImages) {
        FImages = nullptr;
        // The window must not keep the handle of a list that is going.
        if (FHandle)
            SendMessageW(FHandle, TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
    }
    if (AComponent == FStateImages) {
        FStateImages = nullptr;
        if (FHandle)
            SendMessageW(FHandle, TVM_SETIMAGELIST, TVSIL_STATE, 0);
    }
}

void TCustomTreeView::SetImages(TCustomImageList* Value)
{
    // The old list is let go before the pointer changes, so that its later changes and its end no
    // longer reach this tree.
    if (FImages) {
        FImages->UnRegisterChanges(&FImageLink);
        FImages->RemoveFreeNotification(this);
    }
    FImages = Value;
    if (FImages) {
        // Two links are needed: one reports changes in the list, the other its destruction, which
        // Notification handles.
        FImages->RegisterChanges(&FImageLink);
        FImages->FreeNotification(this);
    }
    if (FHandle)
        SendMessageW(FHandle, TVM_SETIMAGELIST, TVSIL_NORMAL,
                     reinterpret_cast<LPARAM>(FImages ? FImages->Handle() : nullptr));
}

void TCustomTreeView::SetStateImages(TCustomImageList* Value)
{
    if (FStateImages) {
        FStateImages->UnRegisterChanges(&FStateLink);
        FStateImages->RemoveFreeNotification(this);
    }
    FStateImages = Value;
    if (FStateImages) {
        FStateImages->RegisterChanges(&FStateLink);
        FStateImages->FreeNotification(this);
    }
    if (FHandle)
        SendMessageW(FHandle, TVM_SETIMAGELIST, TVSIL_STATE,
                     reinterpret_cast<LPARAM>(FStateImages ? FStateImages->Handle() : nullptr));
}

void TCustomTreeView::SetReadOnly(bool Value)
{
    FReadOnly = Value;
    // The style can change on a live window, so the nodes are kept. The border and the 3D look go
    // through RecreateWnd instead.
    SetWindowStyleBits(TVS_EDITLABELS, !Value);
}

void TCustomTreeView::SetBorderStyle(TTreeBorderStyle Value)
{
    if (Value == FBorderStyle)
        return;
    FBorderStyle = Value;
    RecreateWnd();
}

void TCustomTreeView::SetHideSelection(bool Value)
{
    FHideSelection = Value;
    SetWindowStyleBits(TVS_SHOWSELALWAYS, !Value);
    Invalidate();
}

int TCustomTreeView::Indent() const
{
    // The control raises values below its minimum, so a live window is asked rather than the
    // field.
    return FHandle ? static_cast<int>(SendMessageW(FHandle, TVM_GETINDENT, 0, 0)) : FIndent;
}

void TCustomTreeView::SetIndent(int Value)
{
    FIndent = Value;
    // As the class library does, the indent makes the window.
    SendMessageW(Handle(), TVM_SETINDENT, static_cast<WPARAM>(Value), 0);
}

void TCustomTreeView::SetSortType(TSortType Value) { FSortType = Value; }

void TCustomTreeView::SetShowButtons(bool Value)
{
    FShowButtons = Value;
    SetWindowStyleBits(TVS_HASBUTTONS, Value);
}

void TCustomTreeView::SetShowLines(bool Value)
{
    FShowLines = Value;
    SetWindowStyleBits(TVS_HASLINES, Value);
}

void TCustomTreeView::SetShowRoot(bool Value)
{
    FShowRoot = Value;
    SetWindowStyleBits(TVS_LINESATROOT, Value);
}

TTreeNode* TCustomTreeView::Selected()
{
    return FHandle ? FItems.GetNode(NextItem(FHandle, nullptr, TVGN_CARET)) : nullptr;
}

void TCustomTreeView::SetSelected(TTreeNode* Node)
{
    if (Node)
        Node->SetSelected(true);
    else if (FHandle)
        SendMessageW(FHandle, TVM_SELECTITEM, TVGN_CARET, 0);
}

TTreeNode* TCustomTreeView::DropTarget()
{
    return FHandle ? FItems.GetNode(NextItem(FHandle, nullptr, TVGN_DROPHILITE)) : nullptr;
}

void TCustomTreeView::SetDropTarget(TTreeNode* Node)
{
    if (Node)
        Node->SetDropTarget(true);
    else if (FHandle)
        SendMessageW(FHandle, TVM_SELECTITEM, TVGN_DROPHILITE, 0);
}

TTreeNode* TCustomTreeView::GetNodeAt(int X, int Y)
{
    if (!FHandle)
        return nullptr;
    TVHITTESTINFO hi{};
    hi.pt = POINT{X, Y};
    auto item = reinterpret_cast<HTREEITEM>(SendMessageW(FHandle, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hi)));
    // Points on the item, to its right or in its indent count. The expand button and the empty
    // area below the items give null.
    if (!(hi.flags & (TVHT_ONITEM | TVHT_ONITEMRIGHT | TVHT_ONITEMINDENT)))
        return nullptr;
    return FItems.GetNode(item);
}

HWND TCustomTreeView::EditControl()
{
    return FHandle ? reinterpret_cast<HWND>(SendMessageW(FHandle, TVM_GETEDITCONTROL, 0, 0)) : nullptr;
}

bool TCustomTreeView::IsEditing() { return EditControl() != nullptr; }

namespace {

// An event that may refuse: its answer, true when it is not assigned.
template <class E> bool Allowed(const E& Event, TObject* Sender, TTreeNode* Node)
{
    bool allow = true;
    if (Event)
        Event(Sender, Node, allow);
    return allow;
}

template <class E> void Fire(const E& Event, TObject* Sender, TTreeNode* Node)
{
    if (Event)
        Event(Sender, Node);
}

} // namespace

bool TCustomTreeView::CanEdit(TTreeNode* Node) { return Allowed(OnEditing, this, Node); }

void TCustomTreeView::Edit(TTreeNode* Node, std::wstring& S)
{
    if (OnEdited)
        OnEdited(this, Node, S);
}

bool TCustomTreeView::CanChange(TTreeNode* Node) { return Allowed(OnChanging, this, Node); }
void TCustomTreeView::Change(TTreeNode* Node) { Fire(OnChange, this, Node); }
bool TCustomTreeView::CanExpand(TTreeNode* Node) { return Allowed(OnExpanding, this, Node); }
void TCustomTreeView::Expand(TTreeNode* Node) { Fire(OnExpanded, this, Node); }
bool TCustomTreeView::CanCollapse(TTreeNode* Node) { return Allowed(OnCollapsing, this, Node); }
void TCustomTreeView::Collapse(TTreeNode* Node) { Fire(OnCollapsed, this, Node); }

void TCustomTreeView::Delete(TTreeNode* Node)
{
    // Silent while the window is made again or torn down, when nodes go for technical reasons and
    // not because someone deleted them.
    if (!FRecreating)
        Fire(OnDeletion, this, Node);
}

void TCustomTreeView::GetImageIndex(TTreeNode* Node) { Fire(OnGetImageIndex, this, Node); }
void TCustomTreeView::GetSelectedIndex(TTreeNode* Node) { Fire(OnGetSelectedIndex, this, Node); }

void TCustomTreeView::DblClick()
{
    if (OnDblClick)
        OnDblClick(this);
}

void TCustomTreeView::CNNotify(TMessage& Message)
{
    // Three views of the same address, since these structures begin with an NMHDR. The code
    // decides which one may be read.
    auto* h = reinterpret_cast<NMHDR*>(Message.LParam);
    auto* tv = reinterpret_cast<NMTREEVIEWW*>(Message.LParam);
    auto* di = reinterpret_cast<NMTVDISPINFOW*>(Message.LParam);
    auto nodeOf = [this](HTREEITEM Item) { return FItems.GetNode(Item); };
    Message.Result = 0;
    switch (h->code) {
    case TVN_SELCHANGINGW:
        // A non-zero answer refuses the change. The node may be null here and in Change, for
        // instance when the selection is cleared, so handlers must expect that.
        Message.Result = CanChange(nodeOf(tv->itemNew.hItem)) ? 0 : 1;
        return;
    case TVN_SELCHANGEDW:
        Change(nodeOf(tv->itemNew.hItem));
        return;
    case TVN_ITEMEXPANDINGW: {
        TTreeNode* n = nodeOf(tv->itemNew.hItem);
        // The action tells opening from closing, and each has its own event that may refuse.
        if (tv->action & TVE_EXPAND)
            Message.Result = CanExpand(n) ? 0 : 1;
        else if (tv->action & TVE_COLLAPSE)
            Message.Result = CanCollapse(n) ? 0 : 1;
        return;
    }
    case TVN_ITEMEXPANDEDW: {
        TTreeNode* n = nodeOf(tv->itemNew.hItem);
        if (tv->action & TVE_EXPAND)
            Expand(n);
        else if (tv->action & TVE_COLLAPSE)
            Collapse(n);
        return;
    }
    case TVN_DELETEITEMW: {
        TTreeNode* n = nodeOf(tv->itemOld.hItem);
        if (n) {
            // The event comes first, while the node and its data can still be read. Forget then
            // frees it.
            Delete(n);
            FItems.Forget(n);
        }
        return;
    }
    case TVN_BEGINLABELEDITW: {
        TTreeNode* n = nodeOf(di->item.hItem);
        // An item without a node cannot be edited either.
        Message.Result = n && CanEdit(n) ? 0 : 1; // non-zero cancels the edit
        return;
    }
    case TVN_ENDLABELEDITW: {
        TTreeNode* n = nodeOf(di->item.hItem);
        // A null text means that the user cancelled, so the old text stays and no event is raised.
        if (n && di->item.pszText) {
            std::wstring s = di->item.pszText;
            Edit(n, s);
            // The handler may have deleted the node.
            if (TTreeNode* still = nodeOf(di->item.hItem); still == n)
                n->SetText(s);
        }
        Message.Result = 0; // the text is set here, not by the control
        return;
    }
    case TVN_GETDISPINFOW: {
        TTreeNode* n = nodeOf(di->item.hItem);
        if (!n)
            return;
        if (di->item.mask & TVIF_IMAGE) {
            // The event runs before the field is read, so a handler can choose the image at the
            // moment it is needed.
            GetImageIndex(n);
            di->item.iImage = n->FImageIndex;
        }
        if (di->item.mask & TVIF_SELECTEDIMAGE) {
            GetSelectedIndex(n);
            di->item.iSelectedImage = n->FSelectedIndex;
        }
        return;
    }
    case NM_CLICK:
        // The tree view tells of the click before it selects the node clicked:
        // inside a press the click waits until the press is handled.
        if (FInButtonDown)
            FClickPending = true;
        else
            Click();
        return;
    case NM_DBLCLK:
        DblClick();
        return;
    case NM_RCLICK:
        if (FRightClickSelect) {
            // The notification carries no position, so the cursor is read and converted to the
            // tree's coordinates. A click beside the items leaves the selection alone.
            POINT p;
            GetCursorPos(&p);
            ScreenToClient(FHandle, &p);
            if (TTreeNode* n = GetNodeAt(p.x, p.y))
                n->SetSelected(true);
        }
        return;
    default:
        break;
    }
    TWinControl::WndProc(Message); // the parent's default answer
}

void TCustomTreeView::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case CN_NOTIFY:
        CNNotify(Message);
        return;
    case WM_LBUTTONDOWN: {
        // A press that arrives while another is being handled leaves the flags to the outer one,
        // which then delivers the waiting click.
        bool outer = !FInButtonDown;
        FInButtonDown = true;
        try {
            if (!Dispatch(this, Message, [this](TMessage& M) { TWinControl::WndProc(M); }))
                TWinControl::WndProc(Message);
        } catch (...) {
            if (outer)
                FInButtonDown = FClickPending = false;
            throw;
        }
        if (outer) {
            FInButtonDown = false;
            // By now the control has moved the selection, so a handler in Click finds the clicked
            // node selected. The flag is cleared before the call, so a click is not delivered
            // twice.
            if (FClickPending) {
                FClickPending = false;
                Click();
            }
        }
        return;
    }
    case WM_DESTROY:
        TWinControl::WndProc(Message);
        return;
    case CM_PARENTFONTCHANGED:
        if (FParentFont && Message.WParam == 1 && Message.LParam)
            FFont.Assign(reinterpret_cast<TFont*>(Message.LParam));
        Message.Result = 0;
        return;
    case CM_PARENTCOLORCHANGED:
        // The parent passes its colour in LParam when WParam is 1, and a tree with a colour of its
        // own keeps it.
        if (FParentColor && Message.WParam == 1) {
            FColor = static_cast<TColor>(Message.LParam);
            ApplyColor();
            Invalidate();
        }
        Message.Result = 0;
        return;
    case CM_COLORCHANGED:
    case CM_FONTCHANGED:
    case CM_SHOWINGCHANGED:
        Message.Result = 0;
        return;
    default:
        break;
    }
    if (Dispatch(this, Message, [this](TMessage& M) { TWinControl::WndProc(M); }))
        return;
    TWinControl::WndProc(Message);
}
