#include "classlib/Graphics.h"

V_CLASS_IMPL(TIcon, TPersistent)

TIcon::~TIcon()
{
    if (FHandle)
        DestroyIcon(FHandle);
}

void TIcon::SetHandle(HICON Value)
{
    if (Value == FHandle)
        return;
    if (FHandle)
        DestroyIcon(FHandle);
    FHandle = Value;
    Changed();
}

HICON TIcon::ReleaseHandle()
{
    HICON h = FHandle;
    FHandle = nullptr;
    if (h)
        Changed();
    return h;
}

bool TIcon::LoadFromResourceName(HINSTANCE Instance, const wchar_t* Name)
{
    auto h = static_cast<HICON>(LoadImageW(Instance, Name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    if (!h)
        return false;
    SetHandle(h);
    return true;
}

void TIcon::Assign(TPersistent* Source)
{
    if (!Source) {
        SetHandle(nullptr);
        return;
    }
    if (auto* icon = dynamic_cast<TIcon*>(Source)) {
        if (icon != this)
            SetHandle(icon->FHandle ? CopyIcon(icon->FHandle) : nullptr);
        return;
    }
    TPersistent::Assign(Source);
}

void TIcon::Changed()
{
    if (OnChange)
        OnChange(this);
}
