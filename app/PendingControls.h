// Temporary stand-ins for the own controls until foundation/controls/ has them
// (panel with a tiled picture, tab control with tab objects, explorer button):
// only the members the main window uses. Goes when the real ones are merged.
#pragma once

#include "classlib/ExtCtrls.h"
#include "classlib/Graphics.h"
#include "classlib/Menus.h"
#include "classlib/StdCtrls.h"

#include <commctrl.h>

#include <string>
#include <vector>

class TVPanel : public TPanel {
    V_CLASS(TVPanel)
public:
    TBitmap* Picture() { return &FPicture; }
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool Value)
    {
        FTransparent = Value;
        SetControlStyle(Value ? ControlStyle() & ~csOpaque : ControlStyle() | csOpaque);
    }

protected:
    void Paint() override
    {
        if (FPicture.Empty() || FTransparent) {
            if (!FTransparent)
                TPanel::Paint();
            return;
        }
        HDC dc = Canvas()->Handle();
        for (int y = 0; y < Height(); y += FPicture.Height())
            for (int x = 0; x < Width(); x += FPicture.Width())
                FPicture.DrawTo(dc, x, y);
    }
private:
    TBitmap FPicture;
    bool FTransparent = false;
};

// Tabs with an object each, over the system's tab control.
class TVTabControl : public TWinControl {
    V_CLASS(TVTabControl)
public:
    void AddTab(const std::wstring& Caption, TObject* Object);
    void ClearTabs();
    TObject* ActiveTabObject() const { return TabObject(FTabIndex); }
    int TabCount() const { return static_cast<int>(FTabs.size()); }
    TObject* TabObject(int Index) const;
    void DeleteTabObject(TObject* Object);
    void SelectTabObject(TObject* Object);
    void RenameTabObject(TObject* Object, const std::wstring& Caption);
    int TabIndex() const { return FTabIndex; }
    void SetTabIndex(int Value);
    std::wstring TabCaption(int Index) const { return FTabs.at(Index).Caption; }
    void MoveTab(int From, int To);
    TPopupMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(TPopupMenu* Value) { FPopupMenu = Value; }
    bool AutoPopup() const { return FAutoPopup; }
    void SetAutoPopup(bool Value) { FAutoPopup = Value; }
    TNotifyEvent OnChange;
    void WndProc(TMessage& Message) override;

protected:
    void CreateParams(TCreateParams& Params) override;
    void CreateWnd() override;

private:
    struct TTab {
        std::wstring Caption;
        TObject* Object;
    };
    void Rebuild();
    std::vector<TTab> FTabs;
    int FTabIndex = -1;
    TPopupMenu* FPopupMenu = nullptr;
    bool FAutoPopup = true;
};

// A push button with a caption, a group of radio buttons by group index and a
// Down state.
class TVExplorerButton : public TWinControl {
    V_CLASS(TVExplorerButton)
public:
    bool Down() const { return FDown; }
    void SetDown(bool Value);
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int Value) { FGroupIndex = Value; }
    void SetHint(const std::wstring& Value) { FHint = Value; }
    TPopupMenu* DropDownMenu() const { return FDropDownMenu; }
    void SetDropDownMenu(TPopupMenu* Value) { FDropDownMenu = Value; }
    TNotifyEvent OnDropDownClick;
    void Click() override;
    void WndProc(TMessage& Message) override;

protected:
    void CreateParams(TCreateParams& Params) override;

private:
    bool FDown = false;
    int FGroupIndex = 0;
    std::wstring FHint;
    TPopupMenu* FDropDownMenu = nullptr;
};
