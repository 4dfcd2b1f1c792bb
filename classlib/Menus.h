// Menus of the class library: menu items in a tree under a main menu (a
// window's menu bar) or a pop-up menu, rendered into real HMENUs.
//
// - A TMenuItem is a component (owned by a form or another component, named)
//   and also a node: it has a parent item and ordered children. Freeing an item
//   frees its children; freeing a child takes it out of its parent first.
//   Removing a child (Remove, Delete) does not free it.
// - Group indexes: within one parent they never decrease from the first child
//   to the last. Inserting an item whose index is lower than its predecessor's
//   raises it to that value; inserting an item, or raising an item's index,
//   raises every later sibling whose index is lower; setting an index lower
//   than an earlier sibling's raises EMenuError "GroupIndex cannot be less than
//   a previous menu item's GroupIndex".
// - A separator is an item whose caption is "-".
// - Handles are made on demand: a menu that nothing shows (the menus of hidden
//   forms, which only hold items) never gets one. Once made, an item's handle
//   holds its visible children and follows every change. An item with children
//   appears as a drop-down.
// - Clicks: a command of an item (WM_COMMAND) runs its Click; a drop-down that
//   opens (WM_INITMENUPOPUP) first runs the Click of the item that owns it, so
//   that its handler can set the states of the children before they show.
//   Click runs OnClick when the item is enabled; Trigger-style callers may call
//   OnClick directly.
// - All of it belongs to the GUI thread.
#pragma once

#include "classlib/Classes.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

V_EXCEPTION(EMenuError, Exception)

// A key and its modifiers as one word: the virtual-key code in the low byte.
using TShortCut = uint16_t;
enum : TShortCut { scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000, scNone = 0 };
TShortCut ShortCut(WORD Key, TShortCut Shift);
// "Ctrl+Z", "Del", "Shift+F5"; empty for none.
std::wstring ShortCutToText(TShortCut Value);

// Where a column break comes before an item.
enum TMenuBreak { mbNone = 0, mbBreak = 1, mbBarBreak = 2 };

class TMenu;

class TMenuItem : public TComponent {
    V_CLASS(TMenuItem)
public:
    TMenuItem() = default;
    ~TMenuItem() override;
    void Create(TComponent* AOwner) override;

    // The eleven properties that travel with an item.
    const std::wstring& Caption() const { return FCaption; }
    void SetCaption(const std::wstring& Value);
    bool Checked() const { return FChecked; }
    void SetChecked(bool Value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    bool Visible() const { return FVisible; }
    void SetVisible(bool Value);
    bool Default() const { return FDefault; }
    void SetDefault(bool Value);
    bool RadioItem() const { return FRadioItem; }
    void SetRadioItem(bool Value);
    uint8_t GroupIndex() const { return FGroupIndex; }
    // Raises EMenuError when Value is below an earlier sibling's index.
    void SetGroupIndex(uint8_t Value);
    TMenuBreak Break() const { return FBreak; }
    void SetBreak(TMenuBreak Value);
    const std::wstring& Hint() const { return FHint; }
    void SetHint(const std::wstring& Value) { FHint = Value; }
    int HelpContext() const { return FHelpContext; }
    void SetHelpContext(int Value) { FHelpContext = Value; }
    TShortCut ShortCut() const { return FShortCut; }
    void SetShortCut(TShortCut Value);

    bool IsLine() const { return FCaption == L"-"; }

    // The tree.
    TMenuItem* Parent() const { return FParent; }
    int Count() const { return static_cast<int>(FItems.size()); }
    TMenuItem* Items(int Index) const;
    int IndexOf(const TMenuItem* Item) const;
    int MenuIndex() const { return FParent ? FParent->IndexOf(this) : -1; }
    void Add(TMenuItem* Item) { Insert(Count(), Item); }
    // Item must not have a parent; Index from 0 to Count.
    void Insert(int Index, TMenuItem* Item);
    // Takes the child out without freeing it.
    void Delete(int Index);
    void Remove(TMenuItem* Item);
    // Frees every child.
    void Clear();
    // The menu whose tree holds this item, or null.
    TMenu* GetParentMenu() const;

    // Runs OnClick when the item is enabled.
    virtual void Click();
    TNotifyEvent OnClick;

    // The item's drop-down (the handle of its children), made on demand.
    HMENU Handle();
    bool HandleAllocated() const { return FHandle != nullptr; }
    // The command identifier of the item in WM_COMMAND.
    UINT Command() const { return FCommand; }

    // The item of a command or a drop-down handle, or null.
    static TMenuItem* FindByCommand(UINT Command);
    static TMenuItem* FindByHandle(HMENU Menu);

private:
    // The entry of this item in its parent's handle changed.
    void Changed();
    // The set of visible children of this item changed.
    void RebuildHandle();
    void FillItemInfo(MENUITEMINFOW& Info, std::wstring& Text);
    int VisiblePosition() const;
    void RaiseLaterSiblings(int From, uint8_t Value);

    std::wstring FCaption;
    bool FChecked = false;
    bool FEnabled = true;
    bool FVisible = true;
    bool FDefault = false;
    bool FRadioItem = false;
    uint8_t FGroupIndex = 0;
    TMenuBreak FBreak = mbNone;
    std::wstring FHint;
    int FHelpContext = 0;
    TShortCut FShortCut = 0;

    TMenuItem* FParent = nullptr;
    std::vector<TMenuItem*> FItems;
    TMenu* FMenu = nullptr; // set on the root item of a menu
    HMENU FHandle = nullptr;
    UINT FCommand = 0;

    friend class TMenu;
};

// A menu: the root item whose children are the menu's items.
class TMenu : public TComponent {
    V_CLASS(TMenu)
public:
    TMenu() = default;
    ~TMenu() override;
    void Create(TComponent* AOwner) override;

    TMenuItem* Items() const { return FItems; }
    HMENU Handle() { return FItems->Handle(); }
    // The enabled item with this shortcut, searched depth first; null when none.
    TMenuItem* FindShortCut(TShortCut Value) const;
    // Runs the Click of the item with this shortcut; true when there was one.
    bool IsShortCut(TShortCut Value);
    // Handles the menu messages of the window that shows the menu: WM_COMMAND
    // of a menu item and WM_INITMENUPOPUP of one of the menu's drop-downs.
    // True when the message was the menu's.
    bool DispatchMessage(UINT Msg, WPARAM WParam, LPARAM LParam);

protected:
    // The kind of handle of the root: a bar or a pop-up.
    virtual HMENU CreateRootHandle() = 0;
    // The visible items of the root changed.
    virtual void RootChanged() {}

    TMenuItem* FItems = nullptr;

    friend class TMenuItem;
};

// A window's menu bar. The form that shows it sets the window.
class TMainMenu : public TMenu {
    V_CLASS(TMainMenu)
public:
    HWND WindowHandle() const { return FWindowHandle; }
    void SetWindowHandle(HWND Wnd) { FWindowHandle = Wnd; }

protected:
    HMENU CreateRootHandle() override { return CreateMenu(); }
    void RootChanged() override;

private:
    HWND FWindowHandle = nullptr;
};

enum TPopupAlignment { paLeft, paRight, paCenter };

// A menu shown at a point. Its commands go to a hidden window of the menus unit.
class TPopupMenu : public TMenu {
    V_CLASS(TPopupMenu)
public:
    TPopupAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TPopupAlignment Value) { FAlignment = Value; }
    // OnPopup, then the menu at the screen point until the user chooses or leaves.
    virtual void Popup(int X, int Y);
    TNotifyEvent OnPopup;
    // The window that receives the commands of shown pop-up menus.
    static HWND PopupWindow();

protected:
    HMENU CreateRootHandle() override { return CreatePopupMenu(); }

private:
    TPopupAlignment FAlignment = paLeft;
};
