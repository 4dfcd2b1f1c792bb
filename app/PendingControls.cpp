// Temporary stand-in for the explorer button (see PendingControls.h).
#include "app/PendingControls.h"

V_CLASS_IMPL(TVExplorerButton, TWinControl)

void TVExplorerButton::CreateParams(TCreateParams& Params)
{
    TWinControl::CreateParams(Params);
    Params.SysClassName = L"BUTTON";
    // BS_AUTOCHECKBOX makes Windows flip the check by itself before BN_CLICKED arrives, so Click
    // has to set it again.
    Params.Style |= BS_PUSHLIKE | BS_AUTOCHECKBOX;
}

void TVExplorerButton::SetDown(bool Value)
{
    // The nested calls pass false, which skips this loop, so the recursion ends after one level; a
    // button in group 0 or without a parent leaves the others alone.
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
    // A second click on a down button of a group keeps it down; in group 0 the check is cleared
    // and FDown stays untouched.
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
