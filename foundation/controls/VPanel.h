// Panels: TVCustomPanel (bevels, border ring, background and caption in three
// overridable steps), TVCustomTransparentPanel (no background fill while
// transparent) and TVPanel (a picture tiled over its face, the picture's
// transparent colour letting the parent show through, caption styles, the
// published properties).
#pragma once

#include "classlib/Forms.h"
#include "foundation/controls/VControls.h"

#include <memory>

enum TPanelBevel { bvNone, bvLowered, bvRaised };
// The window border of a panel: bsNone or bsSingle.
using TBorderStyle = TFormBorderStyle;
enum TVTextStyle { tsNone, tsRaised, tsRecessed, tsShadow };

class TVCustomPanel : public TVCustomControl {
    V_CLASS(TVCustomPanel)
public:
    TVCustomPanel() = default;
    ~TVCustomPanel() override;
    void Create(TComponent* AOwner) override;

    TPanelBevel BevelInner() const { return FBevelInner; }
    void SetBevelInner(TPanelBevel Value);
    TPanelBevel BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TPanelBevel Value);
    int BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(int Value);
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int Value);
    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle Value);
    bool FullRepaint() const { return FFullRepaint; }
    // While false the panel answers CM_ISTOOLCONTROL with 1.
    bool Locked() const { return FLocked; }
    void SetLocked(bool Value) { FLocked = Value; }
    TAlignment Alignment() const { return FAlignment; }

    // The pixels the bevels take on each side: BevelWidth for each bevel that is not bvNone.
    int BevelPixels() const;

    void WndProc(TMessage& Message) override;

protected:
    void CreateParams(TCreateParams& Params) override;
    // Children go inside the bevels and the border ring.
    void AdjustClientRect(RECT& Rect) override;
    // Aligns the children; OnResize comes from the window's position changes.
    void Resize() override;
    // Background, bevels, caption.
    void Paint() override;
    virtual void PaintBackground();
    virtual void PaintBevels();
    virtual void PaintCaption();
    // The text rectangle of the caption: the client rectangle cut to the height
    // of "W", centred vertically.
    RECT CaptionRect();
    // The client rectangle shrunk by the bevel pixels.
    RECT InsideBevels();
    void Changed();

private:
    TPanelBevel FBevelInner = bvNone;
    TPanelBevel FBevelOuter = bvRaised;
    int FBevelWidth = 1;
    int FBorderWidth = 0;
    TBorderStyle FBorderStyle = bsNone;
    bool FFullRepaint = true;
    bool FLocked = false;
    TAlignment FAlignment = taCenter;
};

class TVCustomTransparentPanel : public TVCustomPanel {
    V_CLASS(TVCustomTransparentPanel)
public:
    TVCustomTransparentPanel() = default;
    ~TVCustomTransparentPanel() override;

protected:
    // Nothing while Transparent; else the inherited fill.
    void PaintBackground() override;
};

class TVPanel : public TVCustomTransparentPanel {
    V_CLASS(TVPanel)
public:
    TVPanel() = default;
    ~TVPanel() override;
    void Create(TComponent* AOwner) override;

    TBitmap* Picture() const { return FPicture.get(); }
    // A copy of Value (nil empties); a picture also gives the panel its size and
    // TransparentColor its bottom-left pixel. Value the panel's own: a repaint only.
    void SetPicture(TBitmap* Value);
    TColor TransparentColor() const { return FTransparentColor; }
    // Ignored while the picture is empty.
    void SetTransparentColor(TColor Value);
    TVTextStyle TextStyle() const { return FTextStyle; }
    void SetTextStyle(TVTextStyle Value);
    TColor ShadowColor() const { return FShadowColor; }
    void SetShadowColor(TColor Value);
    int ShadowDepth() const { return FShadowDepth; }
    void SetShadowDepth(int Value);

protected:
    void PaintBackground() override;
    void PaintCaption() override;

private:
    std::unique_ptr<TBitmap> FPicture;
    TColor FTransparentColor = 0;
    TVTextStyle FTextStyle = tsRecessed;
    TColor FShadowColor = clBtnShadow;
    int FShadowDepth = 2;
};

// An HBITMAP copy of B's image that no device context holds (image lists take
// only such bitmaps); the caller deletes it. Null for an empty bitmap.
HBITMAP CopyBitmapImage(TBitmap* B);
