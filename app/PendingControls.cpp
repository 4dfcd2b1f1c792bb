// Temporary stand-ins for the own controls (see PendingControls.h).
#include "app/PendingControls.h"

#include <algorithm>

V_CLASS_IMPL(TVPanel, TPanel)
V_CLASS_IMPL(TVTabControl, TWinControl)
V_CLASS_IMPL(TVExplorerButton, TWinControl)

void TVTabControl::CreateParams(TCreateParams& Params)
{
    TWinControl::CreateParams(Params);
    Params.SysClassName = WC_TABCONTROLW;
    Params.Style |= TCS_RIGHT | TCS_VERTICAL | TCS_MULTILINE | WS_CLIPCHILDREN;
}

void TVTabControl::CreateWnd()
{
    TWinControl::CreateWnd();
    Rebuild();
}

void TVTabControl::Rebuild()
{
    if (!HandleAllocated())
        return;
    SendMessageW(FHandle, TCM_DELETEALLITEMS, 0, 0);
    for (size_t k = 0; k < FTabs.size(); ++k) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<wchar_t*>(FTabs[k].Caption.c_str());
        SendMessageW(FHandle, TCM_INSERTITEMW, k, reinterpret_cast<LPARAM>(&item));
    }
    SendMessageW(FHandle, TCM_SETCURSEL, static_cast<WPARAM>(FTabIndex), 0);
}

void TVTabControl::AddTab(const std::wstring& Caption, TObject* Object)
{
    FTabs.push_back({Caption, Object});
    Rebuild();
}

void TVTabControl::ClearTabs()
{
    FTabs.clear();
    FTabIndex = -1;
    Rebuild();
}

TObject* TVTabControl::TabObject(int Index) const
{
    return Index < 0 || Index >= TabCount() ? nullptr : FTabs[Index].Object;
}

void TVTabControl::DeleteTabObject(TObject* Object)
{
    for (size_t k = 0; k < FTabs.size(); ++k)
        if (FTabs[k].Object == Object) {
            FTabs.erase(FTabs.begin() + k);
            if (FTabIndex >= TabCount())
                FTabIndex = TabCount() - 1;
            Rebuild();
            return;
        }
}

void TVTabControl::SelectTabObject(TObject* Object)
{
    if (FTabs.empty())
        return;
    int i = -1;
    for (size_t k = 0; k < FTabs.size(); ++k)
        if (FTabs[k].Object == Object) {
            i = static_cast<int>(k);
            break;
        }
    SetTabIndex(i);
}

void TVTabControl::RenameTabObject(TObject* Object, const std::wstring& Caption)
{
    for (auto& t : FTabs)
        if (t.Object == Object) {
            if (t.Caption != Caption) {
                t.Caption = Caption;
                Rebuild();
            }
            return;
        }
}

void TVTabControl::SetTabIndex(int Value)
{
    FTabIndex = Value;
    if (HandleAllocated())
        SendMessageW(FHandle, TCM_SETCURSEL, static_cast<WPARAM>(Value), 0);
}

void TVTabControl::MoveTab(int From, int To)
{
    if (From == To || From < 0 || To < 0 || From >= TabCount() || To >= TabCount())
        return;
    TObject* active = ActiveTabObject();
    TTab t = FTabs[From];
    FTabs.erase(FTabs.begin() + From);
    FTabs.insert(FTabs.begin() + To, t);
    for (size_t k = 0; k < FTabs.size(); ++k)
        if (FTabs[k].Object == active && active)
            FTabIndex = static_cast<int>(k);
    Rebuild();
}

void TVTabControl::WndProc(TMessage& Message)
{
    if (Message.Msg == CN_NOTIFY) {
        auto* h = reinterpret_cast<NMHDR*>(Message.LParam);
        if (h->code == TCN_SELCHANGE) {
            FTabIndex = static_cast<int>(SendMessageW(FHandle, TCM_GETCURSEL, 0, 0));
            if (OnChange)
                OnChange(this);
            Message.Result = 0;
            return;
        }
    }
    if (Message.Msg == WM_CONTEXTMENU && FPopupMenu && FAutoPopup) {
        POINT p{static_cast<short>(LOWORD(Message.LParam)), static_cast<short>(HIWORD(Message.LParam))};
        FPopupMenu->Popup(p.x, p.y);
        Message.Result = 0;
        return;
    }
    TWinControl::WndProc(Message);
}

void TVExplorerButton::CreateParams(TCreateParams& Params)
{
    TWinControl::CreateParams(Params);
    Params.SysClassName = L"BUTTON";
    Params.Style |= BS_PUSHLIKE | BS_AUTOCHECKBOX;
}

void TVExplorerButton::SetDown(bool Value)
{
    if (Value && FGroupIndex != 0 && FParent)
        for (int k = 0; k < FParent->ControlCount(); ++k)
            if (auto* b = dynamic_cast<TVExplorerButton*>(FParent->Controls(k)); b && b != this &&
                                                                                 b->FGroupIndex == FGroupIndex)
                b->SetDown(false);
    FDown = Value;
    if (HandleAllocated())
        SendMessageW(FHandle, BM_SETCHECK, Value ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TVExplorerButton::Click()
{
    if (FGroupIndex != 0)
        SetDown(true);
    else if (HandleAllocated())
        SendMessageW(FHandle, BM_SETCHECK, BST_UNCHECKED, 0);
    TWinControl::Click();
}

void TVExplorerButton::WndProc(TMessage& Message)
{
    if (Message.Msg == CN_COMMAND && HIWORD(Message.WParam) == BN_CLICKED) {
        Click();
        Message.Result = 0;
        return;
    }
    TWinControl::WndProc(Message);
}
