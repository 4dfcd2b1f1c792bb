// The flat toolbar button in the style of a web browser's toolbar: no frame
// until the mouse is over it, then a raised bevel, a sunken one while pressed or
// held down; its image can show in a greyed mono form until the mouse comes over
// it; it can lie transparently on a patterned background (by capturing the
// screen under it once); it can carry a drop-down menu or panel, over the whole
// button or in a separate 11-pixel arrow part; buttons of one group index act
// as radio buttons.
//
// - OnEnter and OnExit of this button report the mouse entering and leaving it.
// - Enabled and Caption are the button's own: a disabled button keeps its
//   window enabled (it still shows its hint) and ignores presses.
// - A drop-down (menu or panel) runs modally from the button's message
//   handlers; the messages pumped meanwhile do not start another one, and a
//   button freed meanwhile is not touched when it returns.
// - Painting never processes the message queue: a paint that wants another
//   paint posts itself a refresh and returns.
// - GUI thread only.
#pragma once

#include "classlib/CustomControls.h"
#include "foundation/controls/VControls.h"
#include "foundation/controls/VPanel.h"

#include <initializer_list>
#include <memory>
#include <string>

class TPopupMenu;
class TVExplorerButton;

enum TVExplorerButtonLayout { blBitmapTop, blBitmapBottom, blBitmapLeft, blBitmapRight };
enum TVExplorerButtonOption {
    boMonoDisplay, boIconOnly, boPopupMark, boShowBevel, boShowDownPattern, boTransparent, boWordWrap, boNoDepress
};
// A set of TVExplorerButtonOption: bit (1 << option).
using TVExplorerButtonOptions = unsigned;
constexpr TVExplorerButtonOptions ButtonOptions(std::initializer_list<TVExplorerButtonOption> Options)
{
    unsigned s = 0;
    for (TVExplorerButtonOption o : Options)
        s |= 1u << o;
    return s;
}
enum TVExplorerButtonShadingType { stLight, stMedium, stDark };
enum TVExplorerButtonDropDownStyle { ddsIExplorer, ddsOffice };
enum TVExplorerButtonButtonSize { bsCustom, bsSmall, bsLarge };

// The message a button posts itself to drop its panel down.
constexpr UINT WM_EXPLORERDROPDOWN = WM_USER + 100;

// A panel that a button drops down under itself until it is closed. Undocking
// into a floating window is not offered: its settings are kept only.
class TVExplorerPopup : public TVCustomPanel {
    V_CLASS(TVExplorerPopup)
public:
    TVExplorerPopup() = default;
    ~TVExplorerPopup() override;
    void Create(TComponent* AOwner) override;

    bool Undockable() const { return FUndockable; }
    void SetUndockable(bool Value) { FUndockable = Value; }
    int UndockThreshold() const { return FUndockThreshold; }
    void SetUndockThreshold(int Value) { FUndockThreshold = Value; }
    bool Undocked() const { return false; }
    bool HideInactive() const { return FHideInactive; }
    void SetHideInactive(bool Value) { FHideInactive = Value; }
    bool Redockable() const { return FRedockable; }
    void SetRedockable(bool Value) { FRedockable = Value; }

    // Shows the panel as a pop-up window under Button and handles messages until
    // it is closed (Close, a press outside it, Escape, the application ending).
    void DropDown(TVExplorerButton* Button);
    void Close();
    bool IsOpen() const { return FOpen; }

    TNotifyEvent OnClose;
    TNotifyEvent OnOpen;
    TNotifyEvent OnUndock;

private:
    bool FUndockable = true;
    int FUndockThreshold = 10;
    bool FHideInactive = true;
    bool FRedockable = true;
    bool FOpen = false;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

class TVExplorerButton : public TCustomControl {
    V_CLASS(TVExplorerButton)
public:
    TVExplorerButton() = default;
    ~TVExplorerButton() override;
    void Create(TComponent* AOwner) override;

    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value);
    bool AllowAllUp() const { return FAllowAllUp; }
    void SetAllowAllUp(bool Value);
    TBevelStyle BevelStyle() const { return FBevelStyle; }
    void SetBevelStyle(TBevelStyle Value);
    TBitmap* Bitmap() const { return FBitmap.get(); }
    void SetBitmap(TBitmap* Value);
    TBitmap* NoFocusBitmap() const { return FNoFocusBitmap.get(); }
    void SetNoFocusBitmap(TBitmap* Value);
    TBitmap* DisabledBitmap() const { return FDisabledBitmap.get(); }
    void SetDisabledBitmap(TBitmap* Value);
    // The greyed image shown with boMonoDisplay until the mouse comes (stored
    // with the form as "IBitmap").
    TBitmap* MonoBitmap() const { return FMonoBitmap.get(); }
    std::wstring Caption() const override { return FCaption; }
    void SetCaption(const std::wstring& Value) override;
    bool Down() const { return FDown; }
    void SetDown(bool Value);
    TPopupMenu* DropDownMenu() const { return FDropDownMenu; }
    void SetDropDownMenu(TPopupMenu* Value);
    TVExplorerButtonDropDownStyle DropDownStyle() const { return FDropDownStyle; }
    void SetDropDownStyle(TVExplorerButtonDropDownStyle Value);
    bool Enabled() const { return FButtonEnabled; }
    void SetEnabled(bool Value) override;
    TVExplorerPopup* ExplorerPopup() const { return FExplorerPopup; }
    void SetExplorerPopup(TVExplorerPopup* Value);
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int Value);
    TVExplorerButtonLayout Layout() const { return FLayout; }
    void SetLayout(TVExplorerButtonLayout Value);
    TVExplorerButtonOptions Options() const { return FOptions; }
    void SetOptions(TVExplorerButtonOptions Value);
    bool HasOption(TVExplorerButtonOption O) const { return (FOptions >> O) & 1u; }
    TVExplorerButtonShadingType ShadingType() const { return FShadingType; }
    void SetShadingType(TVExplorerButtonShadingType Value);
    TColor UnselectedFontColor() const { return FUnselectedFontColor; }
    void SetUnselectedFontColor(TColor Value);
    int SmallWidth() const { return FSmallWidth; }
    void SetSmallWidth(int Value) { SetSizeOf(bsSmall, true, Value); }
    int SmallHeight() const { return FSmallHeight; }
    void SetSmallHeight(int Value) { SetSizeOf(bsSmall, false, Value); }
    int LargeWidth() const { return FLargeWidth; }
    void SetLargeWidth(int Value) { SetSizeOf(bsLarge, true, Value); }
    int LargeHeight() const { return FLargeHeight; }
    void SetLargeHeight(int Value) { SetSizeOf(bsLarge, false, Value); }
    int CustomWidth() const { return FCustomWidth; }
    void SetCustomWidth(int Value) { SetSizeOf(bsCustom, true, Value); }
    int CustomHeight() const { return FCustomHeight; }
    void SetCustomHeight(int Value) { SetSizeOf(bsCustom, false, Value); }
    TVExplorerButtonButtonSize ButtonSize() const { return FButtonSize; }
    void SetButtonSize(TVExplorerButtonButtonSize Value);

    // The state that follows the mouse.
    bool ArrowDown() const { return FArrowDown; }
    bool ButtonDown() const { return FButtonDown; }
    bool MouseInControl() const { return FMouseInControl; }
    bool DroppedDown() const { return FDroppedDown; }
    bool Painted() const { return FPainted; }
    bool BackgroundCaptured() const { return FBackgroundCaptured; }
    bool RecapturePending() const { return FRecapturePending; }
    bool Refreshing() const { return FRefreshing; }
    TBitmap* Background() const { return FBackground.get(); }

    // Remakes the mono image from Bitmap by ShadingType's thresholds.
    void MakeMonoImage();
    // True when another window lies over any of the four points just inside the corners.
    bool IsCovered();
    // Grows the width by one and back, so that a transparent button captures
    // its background again (outside any paint).
    void RefreshButton();

    TNotifyEvent OnDropDownClick;
    TNotifyEvent OnEnter; // the mouse came over the button
    TNotifyEvent OnExit;  // the mouse left it

    void WndProc(TMessage& Message) override;

protected:
    void CreateParams(TCreateParams& Params) override;
    void CreateWnd() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void Resize() override;
    void Paint() override;
    void MouseEnter() override;
    void MouseLeave() override;

    // The press and release of the left button at a client point.
    void LeftDown(int X, int Y);
    void LeftUp(int X, int Y);
    void DoubleClick(int X);
    void RightReleased();
    // The character (Alt + letter) of the caption's accelerator: plays a click.
    bool DialogChar(wchar_t Key);
    void DropDownPanel();

private:
    struct TLayout {
        int CW, G, TW, TH, IW, IH, AW, TX, TY, IX, IY;
        RECT TextRect;
    };
    TLayout ComputeLayout(TControlCanvas* C);
    void DrawBevel(HDC DC, bool Raised);
    void DrawArrow(TControlCanvas* C, int X, int Y);
    void DrawCaption(TControlCanvas* C, RECT R, TColor Colour);
    void DrawImage(TControlCanvas* C, TBitmap* B, int X, int Y);
    void DrawEmbossed(TControlCanvas* C, int X, int Y);
    void PaintState(TControlCanvas* C);
    // Whether the cursor lies outside the button (its own left column and top
    // row count as outside).
    bool CursorOutside();
    void SyncMouseTracking();
    // Copies what lies under the button into the background bitmap.
    void CaptureBackground();
    // Removes the pending mouse messages and cancels whatever holds the mouse.
    void CancelMouse();
    void ResetState();
    void ReleaseOthersOfGroup();
    void SetSizeOf(TVExplorerButtonButtonSize Which, bool Width, int Value);
    void BitmapChanged(TBitmap* Which);
    TColor ParentBrushColor();
    void DropBackground();

    TAlignment FAlignment = taCenter;
    bool FAllowAllUp = false;
    TBevelStyle FBevelStyle = bsRaised;
    std::unique_ptr<TBitmap> FBitmap, FNoFocusBitmap, FDisabledBitmap, FMonoBitmap;
    std::wstring FCaption;
    bool FDown = false;
    TPopupMenu* FDropDownMenu = nullptr;
    TVExplorerButtonDropDownStyle FDropDownStyle = ddsIExplorer;
    bool FButtonEnabled = true;
    TVExplorerPopup* FExplorerPopup = nullptr;
    int FGroupIndex = 0;
    TVExplorerButtonLayout FLayout = blBitmapTop;
    TVExplorerButtonOptions FOptions = 0;
    TVExplorerButtonShadingType FShadingType = stMedium;
    TColor FUnselectedFontColor = clWindowText;
    bool FArrowDown = false;
    bool FButtonDown = false;
    bool FMouseInControl = false;
    bool FDroppedDown = false;
    bool FPainted = false;
    bool FBackgroundCaptured = false;
    bool FRecapturePending = false;
    bool FRefreshing = false;
    std::unique_ptr<TBitmap> FBackground;
    int FSmallWidth = 23, FSmallHeight = 22;
    int FLargeWidth = 39, FLargeHeight = 38;
    int FCustomWidth = 0, FCustomHeight = 0;
    TVExplorerButtonButtonSize FButtonSize = bsCustom;
    bool FInternalSizing = false;
    bool FInMenu = false; // the drop-down menu runs from this button's press
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// A copy of Text without accelerator marks: a "&" is dropped, "&&" becomes "&";
// a "&" in the last position stays.
std::wstring StripAccelerators(const std::wstring& Text);

// Whether the system draws text with an end ellipsis (set at start-up).
extern bool ExplorerButtonEndEllipsis;
