// Graphic objects of the class library: colours and the icon.
#pragma once

#include "classlib/Classes.h"

#include <windows.h>

#include <cstdint>

// A colour: an RGB value, or a system colour (0x80000000 | COLOR_* index).
using TColor = int32_t;
constexpr TColor clInfoBk = static_cast<TColor>(0x80000000u | COLOR_INFOBK);

// An icon that owns its handle; empty when it has none. Every change of the image
// fires OnChange.
class TIcon : public TPersistent {
    V_CLASS(TIcon)
public:
    TIcon() = default;
    ~TIcon() override;
    TIcon(const TIcon&) = delete;
    TIcon& operator=(const TIcon&) = delete;

    HICON Handle() const { return FHandle; }
    // Takes Value over (the previous icon is destroyed).
    void SetHandle(HICON Value);
    // Gives the handle away; the icon is empty afterwards.
    HICON ReleaseHandle();
    bool Empty() const { return FHandle == nullptr; }
    // An icon resource of a module at the system's large icon size; false (and
    // unchanged) when the module has none.
    bool LoadFromResourceName(HINSTANCE Instance, const wchar_t* Name);
    // Copies another icon's image (its own copy of the handle); null empties it.
    void Assign(TPersistent* Source) override;

    TNotifyEvent OnChange;

protected:
    virtual void Changed();

private:
    HICON FHandle = nullptr;
};
