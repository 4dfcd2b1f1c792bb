// Temporary stand-in for the explorer button until foundation/controls/ has it:
// only the members the main window uses. Goes when the real one is merged.
#pragma once

#include "classlib/ExtCtrls.h"
#include "classlib/Graphics.h"
#include "classlib/Menus.h"
#include "classlib/StdCtrls.h"

#include <string>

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
