/*
 * Keeps menu items in a tree and mirrors that tree into Windows menus once a handle is asked for.
 * A setter stores its value and then either rewrites the item's one entry (Changed) or refills the
 * whole drop-down (RebuildHandle); both take the entry from FillItemInfo, which creates nested
 * drop-downs as it meets them. Two static maps lead from a command identifier or a menu handle
 * back to the item, so that window messages can end in its Click. Items enter the maps in Create
 * and Handle and leave them in the destructor.
 */
#include "classlib/Menus.h"
#include "classlib/Controls.h"
#include "classlib/Forms.h"
#include "classlib/PropInfo.h"
#include "classlib/SysUtils.h"

#include <algorithm>
#include <map>

V_CLASS_IMPL(EMenuError, Exception)
V_CLASS_IMPL(TMenuItem, TComponent)
V_CLASS_IMPL(TMenu, TComponent)
V_CLASS_IMPL(TMainMenu, TMenu)
V_CLASS_IMPL(TPopupMenu, TMenu)

namespace {

// The names stand in the order of the enum values, 0 to 2.
const wchar_t* const MenuBreakNames[] = {L"mbNone", L"mbBreak", L"mbBarBreak"};
const wchar_t* const PopupAlignmentNames[] = {L"paLeft", L"paRight", L"paCenter"};
const TTypeInfo TypeInfoByte{tkInteger, L"Byte", otUByte};
const TTypeInfo TypeInfoTShortCut{tkInteger, L"TShortCut", otUWord};
const TTypeInfo TypeInfoTHelpContext{tkInteger, L"THelpContext", otSLong};
const TTypeInfo TypeInfoTMenuBreak{tkEnumeration, L"TMenuBreak", otUByte, ftDouble, MenuBreakNames, 3};
const TTypeInfo TypeInfoTPopupAlignment{tkEnumeration, L"TPopupAlignment", otUByte, ftDouble, PopupAlignmentNames, 3};

// The published properties that hold values, as form resources name them (the
// events are bound by name where the form is loaded).
TPublishedProperties MenuItemProperties(
    TMenuItem::StaticClass(),
    {PropAccessors(L"Caption", &TypeInfoString, &TMenuItem::Caption, &TMenuItem::SetCaption),
     PropAccessors(L"Checked", &TypeInfoBoolean, &TMenuItem::Checked, &TMenuItem::SetChecked),
     PropAccessors(L"Enabled", &TypeInfoBoolean, &TMenuItem::Enabled, &TMenuItem::SetEnabled),
     PropAccessors(L"Visible", &TypeInfoBoolean, &TMenuItem::Visible, &TMenuItem::SetVisible),
     PropAccessors(L"Default", &TypeInfoBoolean, &TMenuItem::Default, &TMenuItem::SetDefault),
     PropAccessors(L"RadioItem", &TypeInfoBoolean, &TMenuItem::RadioItem, &TMenuItem::SetRadioItem),
     PropAccessors(L"GroupIndex", &TypeInfoByte, &TMenuItem::GroupIndex, &TMenuItem::SetGroupIndex),
     PropAccessors(L"Break", &TypeInfoTMenuBreak, &TMenuItem::Break, &TMenuItem::SetBreak),
     PropAccessors(L"Hint", &TypeInfoString, &TMenuItem::Hint, &TMenuItem::SetHint),
     PropAccessors(L"HelpContext", &TypeInfoTHelpContext, &TMenuItem::HelpContext, &TMenuItem::SetHelpContext),
     PropAccessors(L"ShortCut", &TypeInfoTShortCut, &TMenuItem::ShortCut, &TMenuItem::SetShortCut)});

TPublishedProperties PopupMenuProperties(TPopupMenu::StaticClass(),
                                         {PropAccessors(L"Alignment", &TypeInfoTPopupAlignment,
                                                        &TPopupMenu::Alignment, &TPopupMenu::SetAlignment)});

// Items by command identifier and by drop-down handle (GUI thread only).
std::map<UINT, TMenuItem*>& Commands()
{
    // A function-local static exists from the first call on, whatever the order in which static
    // objects are initialised.
    static std::map<UINT, TMenuItem*> m;
    return m;
}

std::map<HMENU, TMenuItem*>& Handles()
{
    static std::map<HMENU, TMenuItem*> m;
    return m;
}

// A free 16-bit command identifier (WM_COMMAND carries 16 bits), never 0.
UINT NewCommand(TMenuItem* Item)
{
    static UINT next = 0;
    auto& m = Commands();
    // With all 65535 identifiers in use the loop below would never end.
    if (m.size() >= 0xFFFF)
        throw EMenuError(L"Out of menu command identifiers");
    // Counts on from the last identifier given and skips those in use: after 65535 comes 1, and if
    // 1 is taken, 2. A freed identifier is thus not handed out again at once.
    do {
        next = next >= 0xFFFF ? 1 : next + 1;
    } while (m.count(next));
    m[next] = Item;
    return next;
}

// Empties the menu from the front. The break ends the loop when an entry cannot be removed, as the
// count would then never reach 0.
void ClearMenu(HMENU Menu)
{
    // RemoveMenu, not DeleteMenu: the drop-downs of the children stay theirs.
    while (GetMenuItemCount(Menu) > 0)
        if (!RemoveMenu(Menu, 0, MF_BYPOSITION))
            break;
}

const wchar_t* KeyName(WORD Key)
{
    switch (Key) {
    case VK_BACK: return L"BkSp";
    case VK_TAB: return L"Tab";
    case VK_RETURN: return L"Enter";
    case VK_ESCAPE: return L"Esc";
    case VK_SPACE: return L"Space";
    case VK_PRIOR: return L"PgUp";
    case VK_NEXT: return L"PgDn";
    case VK_END: return L"End";
    case VK_HOME: return L"Home";
    case VK_LEFT: return L"Left";
    case VK_UP: return L"Up";
    case VK_RIGHT: return L"Right";
    case VK_DOWN: return L"Down";
    case VK_INSERT: return L"Ins";
    case VK_DELETE: return L"Del";
    default: return nullptr;
    }
}

} // namespace

TShortCut ShortCut(WORD Key, TShortCut Shift)
{
    // A key above 0xFF would run into the modifier bits, so it gives 0, no shortcut. ShortCut('Z',
    // scCtrl) is 0x5A | 0x4000 = 0x405A.
    if (Key & 0xFF00)
        return 0;
    return static_cast<TShortCut>(Key | Shift);
}

std::wstring ShortCutToText(TShortCut Value)
{
    // The low byte picks the key name and the high bits the prefixes: 0x2074 has key 0x74, which
    // is VK_F1 + 4, and gives "Shift+F5".
    const WORD key = Value & 0xFF;
    std::wstring name;
    if (const wchar_t* n = KeyName(key))
        name = n;
    else if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))
        name = std::wstring(1, static_cast<wchar_t>(key));
    else if (key >= VK_F1 && key <= VK_F24)
        name = L"F" + IntToStr(key - VK_F1 + 1);
    else if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9)
        name = L"Num " + IntToStr(key - VK_NUMPAD0);
    // Modifiers without a nameable key give no text at all.
    if (name.empty())
        return L"";
    std::wstring text;
    if (Value & scShift)
        text += L"Shift+";
    if (Value & scCtrl)
        text += L"Ctrl+";
    if (Value & scAlt)
        text += L"Alt+";
    return text + name;
}

// ---- TMenuItem -------------------------------------------------------------------

void TMenuItem::Create(TComponent* AOwner)
{
    TComponent::Create(AOwner);
    FCommand = NewCommand(this);
}

TMenuItem::~TMenuItem()
{
    // Leaves the parent first, while this item is still whole: Remove refills the parent's handle
    // without the entry that refers to FHandle.
    if (FParent)
        FParent->Remove(this);
    // The handle goes before the children, so that their going rebuilds nothing.
    if (FHandle) {
        // DestroyMenu also destroys the submenus still attached, but those handles belong to the
        // children, so they are detached before it.
        ClearMenu(FHandle);
        DestroyMenu(FHandle);
        Handles().erase(FHandle);
        FHandle = nullptr;
    }
    FMenu = nullptr;
    while (!FItems.empty()) {
        TMenuItem* child = FItems.back();
        delete child; // takes itself out of FItems
    }
    if (FCommand)
        Commands().erase(FCommand);
}

TMenuItem* TMenuItem::Items(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw EMenuError(Format(L"List index out of bounds (%d)", {Index}));
    return FItems[Index];
}

int TMenuItem::IndexOf(const TMenuItem* Item) const
{
    auto it = std::find(FItems.begin(), FItems.end(), Item);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

TMenu* TMenuItem::GetParentMenu() const
{
    const TMenuItem* i = this;
    // Only a root item has FMenu set, so the walk must go to the top; a tree outside a menu gives
    // null.
    while (i->FParent)
        i = i->FParent;
    return i->FMenu;
}

void TMenuItem::RaiseLaterSiblings(int From, uint8_t Value)
{
    if (!FParent)
        return;
    // Raises indexes and never lowers them, which keeps the order from From onwards.
    for (int k = From; k < FParent->Count(); ++k)
        if (FParent->FItems[k]->FGroupIndex < Value)
            FParent->FItems[k]->FGroupIndex = Value;
}

void TMenuItem::Insert(int Index, TMenuItem* Item)
{
    if (!Item)
        throw EMenuError(L"Cannot insert a nil menu item");
    if (Item->FParent)
        throw EMenuError(L"Menu inserted twice");
    if (Index < 0 || Index > Count())
        throw EMenuError(Format(L"List index out of bounds (%d)", {Index}));
    // With siblings 0, 2, 3, a new item of index 0 inserted at position 2 becomes 2, giving 0, 2,
    // 2, 3. One of index 5 at position 1 raises those after it instead: 0, 5, 5, 5.
    if (Index > 0 && FItems[Index - 1]->FGroupIndex > Item->FGroupIndex)
        Item->FGroupIndex = FItems[Index - 1]->FGroupIndex;
    FItems.insert(FItems.begin() + Index, Item);
    Item->FParent = this;
    Item->RaiseLaterSiblings(Index + 1, Item->FGroupIndex);
    // The first child turns this item's own entry in its parent from a command into a drop-down,
    // so that entry must be written again as well.
    if (Count() == 1)
        Changed(); // now a drop-down
    RebuildHandle();
}

void TMenuItem::Delete(int Index)
{
    // Items throws on a bad index before anything has changed.
    TMenuItem* item = Items(Index);
    FItems.erase(FItems.begin() + Index);
    item->FParent = nullptr;
    if (Count() == 0)
        Changed(); // no longer a drop-down
    RebuildHandle();
}

void TMenuItem::Remove(TMenuItem* Item)
{
    int k = IndexOf(Item);
    if (k < 0)
        throw EMenuError(L"Menu item not found");
    Delete(k);
}

void TMenuItem::Clear()
{
    // Each child takes itself out of FItems in its destructor, which is what ends the loop.
    while (!FItems.empty())
        delete FItems.back();
}

void TMenuItem::Click()
{
    if (FEnabled && OnClick)
        OnClick(this);
}

void TMenuItem::SetCaption(const std::wstring& Value)
{
    if (Value == FCaption)
        return;
    // Must be read before FCaption is overwritten. Turning into or out of a separator changes the
    // kind of entry, so the parent's handle is refilled; other captions need just the one entry
    // rewritten.
    const bool wasLine = IsLine();
    FCaption = Value;
    if (wasLine != IsLine() && FParent)
        FParent->RebuildHandle();
    else
        Changed();
}

void TMenuItem::SetChecked(bool Value)
{
    // Siblings keep their state, even radio items with the same group index.
    if (Value != FChecked) {
        FChecked = Value;
        Changed();
    }
}

void TMenuItem::SetEnabled(bool Value)
{
    if (Value != FEnabled) {
        FEnabled = Value;
        Changed();
    }
}

void TMenuItem::SetVisible(bool Value)
{
    if (Value != FVisible) {
        FVisible = Value;
        // A hidden item has no entry in the handle, so showing or hiding it shifts the positions
        // of later ones and one entry's update is not enough.
        if (FParent)
            FParent->RebuildHandle();
    }
}

void TMenuItem::SetDefault(bool Value)
{
    if (Value != FDefault) {
        FDefault = Value;
        Changed();
    }
}

void TMenuItem::SetRadioItem(bool Value)
{
    if (Value != FRadioItem) {
        FRadioItem = Value;
        Changed();
    }
}

void TMenuItem::SetBreak(TMenuBreak Value)
{
    if (Value != FBreak) {
        FBreak = Value;
        Changed();
    }
}

void TMenuItem::SetShortCut(TShortCut Value)
{
    if (Value != FShortCut) {
        FShortCut = Value;
        Changed();
    }
}

void TMenuItem::SetGroupIndex(uint8_t Value)
{
    if (Value == FGroupIndex)
        return;
    // The earlier siblings are checked before anything is written, so a refused value leaves the
    // indexes as they were. With 1, 2, 4, setting the third to 1 throws, while setting the first
    // to 3 gives 3, 3, 4. Without a parent k is -1 and only this item changes.
    int k = MenuIndex();
    if (FParent)
        for (int i = 0; i < k; ++i)
            if (FParent->FItems[i]->FGroupIndex > Value)
                throw EMenuError(L"GroupIndex cannot be less than a previous menu item's GroupIndex");
    FGroupIndex = Value;
    RaiseLaterSiblings(k + 1, Value);
}

HMENU TMenuItem::Handle()
{
    if (!FHandle) {
        // The root's menu decides between a bar and a pop-up; items below the root get a pop-up.
        HMENU h = FMenu ? FMenu->CreateRootHandle() : CreatePopupMenu();
        if (!h)
            throw EOutOfResources(Format(L"Error creating menu: %s", {SysErrorMessage(GetLastError())}));
        // FHandle must be set before RebuildHandle, which does nothing without it. Filling the
        // entries asks children with children of their own for their handles, so the visible part
        // of the tree below is created too.
        FHandle = h;
        Handles()[h] = this;
        RebuildHandle();
    }
    return FHandle;
}

void TMenuItem::FillItemInfo(MENUITEMINFOW& Info, std::wstring& Text)
{
    Info = MENUITEMINFOW{};
    Info.cbSize = sizeof(Info);
    Info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU;
    Info.wID = FCommand;
    if (IsLine()) {
        Info.fType = MFT_SEPARATOR;
    } else {
        Info.fMask |= MIIM_STRING;
        Text = FCaption;
        if (FShortCut) {
            std::wstring sc = ShortCutToText(FShortCut);
            if (!sc.empty())
                Text += L"\t" + sc;
        }
        // Info points into Text, so the caller must keep Text alive and unchanged until the menu
        // call is done. The tab sets the shortcut in its own column, as in "Undo\tCtrl+Z".
        Info.dwTypeData = Text.data();
        Info.cch = static_cast<UINT>(Text.size());
        if (FRadioItem)
            Info.fType |= MFT_RADIOCHECK;
        if (FBreak == mbBreak)
            Info.fType |= MFT_MENUBREAK;
        else if (FBreak == mbBarBreak)
            Info.fType |= MFT_MENUBARBREAK;
    }
    if (FChecked)
        Info.fState |= MFS_CHECKED;
    if (!FEnabled)
        Info.fState |= MFS_DISABLED;
    if (FDefault)
        Info.fState |= MFS_DEFAULT;
    // Handle creates the drop-down if needed. Hidden children count here too.
    Info.hSubMenu = Count() > 0 ? Handle() : nullptr;
}

int TMenuItem::VisiblePosition() const
{
    int pos = 0;
    // Hidden siblings take no position: after a visible and a hidden item, the third is at 1. The
    // caller makes sure that FParent is set.
    for (TMenuItem* i : FParent->FItems) {
        if (i == this)
            return pos;
        if (i->FVisible)
            ++pos;
    }
    return -1;
}

void TMenuItem::Changed()
{
    // Without a handle in the parent there is nothing to update: the entry is filled from the
    // current fields when the handle is made.
    if (!FParent || !FParent->FHandle || !FVisible)
        return;
    int pos = VisiblePosition();
    MENUITEMINFOW info;
    std::wstring text;
    FillItemInfo(info, text);
    // If the single entry cannot be written, the whole drop-down is refilled; that path reports to
    // the menu itself, hence the return.
    if (pos < 0 || !SetMenuItemInfoW(FParent->FHandle, static_cast<UINT>(pos), TRUE, &info)) {
        FParent->RebuildHandle();
        return;
    }
    if (!FParent->FParent && FParent->FMenu)
        FParent->FMenu->RootChanged();
}

void TMenuItem::RebuildHandle()
{
    if (!FHandle)
        return;
    // The handle is emptied and refilled, not replaced, so a parent entry or a window that refers
    // to it stays valid.
    ClearMenu(FHandle);
    UINT pos = 0;
    for (TMenuItem* i : FItems) {
        if (!i->FVisible)
            continue;
        MENUITEMINFOW info;
        std::wstring text;
        i->FillItemInfo(info, text);
        // pos advances for visible items only, which matches VisiblePosition.
        InsertMenuItemW(FHandle, pos++, TRUE, &info);
    }
    if (!FParent && FMenu)
        FMenu->RootChanged();
}

TMenuItem* TMenuItem::FindByCommand(UINT Command)
{
    auto it = Commands().find(Command);
    return it == Commands().end() ? nullptr : it->second;
}

TMenuItem* TMenuItem::FindByHandle(HMENU Menu)
{
    auto it = Handles().find(Menu);
    return it == Handles().end() ? nullptr : it->second;
}

// ---- TMenu ----------------------------------------------------------------------------

void TMenu::Create(TComponent* AOwner)
{
    TComponent::Create(AOwner);
    // The root has no owner; the menu deletes it in its own destructor. Setting FMenu makes it the
    // root for Handle and GetParentMenu.
    FItems = VNew<TMenuItem>(nullptr);
    FItems->FMenu = this;
}

TMenu::~TMenu()
{
    TMenuItem* root = FItems;
    // Cleared before the delete, so that FindShortCut finds nothing while the tree is being taken
    // down.
    FItems = nullptr;
    delete root;
}

static TMenuItem* FindShortCutIn(TMenuItem* Parent, TShortCut Value)
{
    for (int k = 0; k < Parent->Count(); ++k) {
        TMenuItem* i = Parent->Items(k);
        // A hidden or disabled item also shuts off the shortcuts of everything below it.
        if (!i->Visible() || !i->Enabled())
            continue;
        // An item with children is searched but never matches itself.
        if (i->ShortCut() == Value && i->Count() == 0)
            return i;
        if (TMenuItem* f = FindShortCutIn(i, Value))
            return f;
    }
    return nullptr;
}

TMenuItem* TMenu::FindShortCut(TShortCut Value) const
{
    // Items without a shortcut hold 0, so a search for 0 would match one of them.
    return Value && FItems ? FindShortCutIn(FItems, Value) : nullptr;
}

bool TMenu::IsShortCut(TShortCut Value)
{
    TMenuItem* i = FindShortCut(Value);
    if (!i)
        return false;
    i->Click();
    return true;
}

bool TMenu::DispatchMessage(UINT Msg, WPARAM WParam, LPARAM LParam)
{
    // A menu command has 0 in both places; an accelerator has 1 in the high word, and a control
    // passes its window handle in LParam.
    if (Msg == WM_COMMAND && HIWORD(WParam) == 0 && LParam == 0) {
        TMenuItem* i = TMenuItem::FindByCommand(LOWORD(WParam));
        // The maps span all menus, so the item must be in this menu's tree; false lets the caller
        // try another one.
        if (!i || i->GetParentMenu() != this)
            return false;
        i->Click();
        return true;
    }
    // A non-zero high word means the window menu.
    if (Msg == WM_INITMENUPOPUP && !HIWORD(LParam)) {
        TMenuItem* i = TMenuItem::FindByHandle(reinterpret_cast<HMENU>(WParam));
        if (!i || i->GetParentMenu() != this)
            return false;
        // The root stands for the menu itself, so its opening runs no Click.
        if (i != FItems)
            i->Click();
        return true;
    }
    return false;
}

void TMainMenu::RootChanged()
{
    // HandleAllocated is tested before Handle, which would otherwise create the bar. The bar is
    // redrawn only while the window shows this menu; Windows does not redraw it by itself after a
    // change.
    if (FWindowHandle && IsWindow(FWindowHandle) && FItems->HandleAllocated() && GetMenu(FWindowHandle) == FItems->Handle())
        DrawMenuBar(FWindowHandle);
}

// ---- TPopupMenu ------------------------------------------------------------------------

namespace {

LRESULT CALLBACK PopupWndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    // No exception may pass through the system code that calls a window procedure, so it is
    // handled here.
    try {
        if (Msg == WM_COMMAND && HIWORD(WParam) == 0 && LParam == 0) {
            // This window serves every pop-up menu, so the item's menu is not compared as in
            // DispatchMessage.
            if (TMenuItem* i = TMenuItem::FindByCommand(LOWORD(WParam))) {
                i->Click();
                return 0;
            }
        } else if (Msg == WM_INITMENUPOPUP && !HIWORD(LParam)) {
            if (TMenuItem* i = TMenuItem::FindByHandle(reinterpret_cast<HMENU>(WParam))) {
                if (i->Parent())
                    i->Click();
                return 0;
            }
        }
    } catch (...) {
        ApplicationHandleException(nullptr);
        return 0;
    }
    return DefWindowProcW(Wnd, Msg, WParam, LParam);
}

} // namespace

HWND TPopupMenu::PopupWindow()
{
    // The initialiser runs once, so all pop-up menus share one window, which belongs to the thread
    // of the first call.
    static HWND wnd = [] {
        static const wchar_t* cls = L"TkPopupList";
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = PopupWndProc;
        wc.hInstance = HInstance;
        wc.lpszClassName = cls;
        RegisterClassExW(&wc);
        return CreateWindowExW(WS_EX_TOOLWINDOW, cls, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, HInstance,
                               nullptr);
    }();
    return wnd;
}

void TPopupMenu::Popup(int X, int Y)
{
    // OnPopup runs before Handle is asked for, so its handler can still change the items.
    if (OnPopup)
        OnPopup(this);
    UINT flags = TPM_RIGHTBUTTON;
    flags |= FAlignment == paRight ? TPM_RIGHTALIGN : FAlignment == paCenter ? TPM_CENTERALIGN : TPM_LEFTALIGN;
    HWND w = PopupWindow();
    // The window must be in the foreground, and get the empty message after tracking, or the menu
    // may stay open when the user clicks elsewhere.
    SetForegroundWindow(w);
    TrackPopupMenu(Handle(), flags, X, Y, 0, w, nullptr);
    PostMessageW(w, WM_NULL, 0, 0);
}
