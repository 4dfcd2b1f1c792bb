// The owner-drawn tab control: the class library's tab control with a colour
// and a font for the selected tab, images from an image list, captions rotated
// by 90 degrees on tabs at the left or right edge, a tooltip per tab, and an
// object of the caller's on every tab, found, selected, renamed and deleted by
// that object. The main window shows a notebook's sections on one of these,
// each tab carrying its section view.
//
// - Changes of the style-bearing properties re-create the window (the tabs and
//   the selection come back with it).
// - Tab objects belong to the caller; the control never frees them.
// - GUI thread only.
#pragma once

#include "classlib/ComCtrls.h"
#include "classlib/ControlCanvas.h"
#include "classlib/CustomControls.h"
#include "classlib/ImgList.h"

#include <functional>
#include <string>

enum TTabPosition { tpTop, tpBottom, tpLeft, tpRight };
enum TTabStyle { tsDefault, tsButtons, tsIE4FlatButtons };
enum TTabJustification { tjLeftText, tjCenterText, tjRightText };
enum TTabIconJustification { ijLeftIcon, ijRightIcon, ijDefault };
enum TTabDrawStyle { tdDefault, tdOwnerDrawFixed };
enum TTabType { ttDefault, ttOpposite };
enum TDefaultDrawingType { ddNone, ddMode1, ddMode2, ddMode3 };

// In the events Page is the tab control and Tab the tab's index.
using TDrawTabEvent = std::function<void(TObject* Page, int Tab, const RECT& Rect)>;
using TMeasureTabEvent = std::function<void(TObject* Page, int Tab, int& Height, int& Width)>;
using TGetTabColorEvent = std::function<void(TObject* Page, int Tab, TColor& TabColor, TColor& FontColor)>;
using TGetTabImageIndexEvent = std::function<int(TObject* Page, int Tab)>;
using TGetTabHintEvent = std::function<std::wstring(TObject* Page, int Tab)>;

// WM_MEASUREITEM passed back to the control that it measures for.
constexpr UINT CN_MEASUREITEM = CN_BASE + WM_MEASUREITEM;

class TVCustomTabControl : public TCustomTabControl {
    V_CLASS(TVCustomTabControl)
public:
    TVCustomTabControl() = default;
    ~TVCustomTabControl() override;
    void Create(TComponent* AOwner) override;

    // ---- Tab objects
    void AddTab(const std::wstring& Caption, TObject* Object);
    void ClearTabs();
    TObject* ActiveTabObject();
    int TabCount() { return Tabs()->Count(); }
    TObject* TabObject(int Index);
    void DeleteTabObject(TObject* Object);
    void SelectTabObject(TObject* Object);
    void RenameTabObject(TObject* Object, const std::wstring& Caption);

    // ---- Properties
    TCustomImageList* Images() const { return FImages; }
    void SetImages(TCustomImageList* Value);
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    TColor TabActiveColor() const { return FTabActiveColor; }
    void SetTabActiveColor(TColor Value);
    TFont* TabActiveFont() { return &FTabActiveFont; }
    void SetTabActiveFont(TFont* Value);
    TTabPosition TabPosition() const { return FTabPosition; }
    virtual void SetTabPosition(TTabPosition Value);
    TTabStyle TabStyle() const { return FTabStyle; }
    void SetTabStyle(TTabStyle Value);
    TTabJustification TabJustification() const { return FTabJustification; }
    void SetTabJustification(TTabJustification Value);
    TTabIconJustification TabIconJustification() const { return FTabIconJustification; }
    void SetTabIconJustification(TTabIconJustification Value);
    bool MultiSelect() const { return FMultiSelect; }
    void SetMultiSelect(bool Value);
    TTabDrawStyle DrawStyle() const { return FDrawStyle; }
    void SetDrawStyle(TTabDrawStyle Value);
    bool HotTrack() const { return FHotTrack; }
    void SetHotTrack(bool Value);
    TTabType TabType() const { return FTabType; }
    void SetTabType(TTabType Value);
    TDefaultDrawingType DefaultDrawing() const { return FDefaultDrawing; }
    void SetDefaultDrawing(TDefaultDrawingType Value) { FDefaultDrawing = Value; }
    // Transparent: without csOpaque the parent's picture shows behind the tabs.
    bool Transparent() const;
    void SetTransparent(bool Value);

    TDrawTabEvent OnDrawTab;
    TMeasureTabEvent OnMeasureTab;
    TGetTabColorEvent OnGetTabColor;
    TGetTabImageIndexEvent OnGetImageIndex;
    TGetTabHintEvent OnGetHint;

    // The image index the window holds for a tab (TCM_GETITEM), -1 when none.
    int TabImageIndex(int Tab);

    void WndProc(TMessage& Message) override;

protected:
    void CreateParams(TCreateParams& Params) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    // Fills the tab and draws it by DefaultDrawing, then OnDrawTab.
    virtual void DrawTab(int Tab, const RECT& Rect);
    // Pushes the tabs' image indexes to the window.
    virtual void UpdateTabImages();

    TControlCanvas* Canvas() { return &FCanvas; }

private:
    void StyleChanged();
    void CNDrawItem(TMessage& Message);
    void CNMeasureItem(TMessage& Message);
    void TooltipText(TMessage& Message);
    bool HasImage(int Tab, int& Image);
    void DrawMode1(int Tab, const RECT& Rect);
    void DrawMode2(int Tab, const RECT& Rect);
    void DrawMode3(int Tab, const RECT& Rect);
    // The caption at (X, Y), rotated for vertical tabs.
    void DrawCaption(int X, int Y, const std::wstring& Text, bool TransparentBk);

    TControlCanvas FCanvas;
    TCustomImageList* FImages = nullptr;
    TChangeLink FImageChangeLink;
    TColor FColor = clBtnFace;
    TColor FTabActiveColor = clBtnFace;
    TFont FTabActiveFont;
    TTabPosition FTabPosition = tpTop;
    TTabStyle FTabStyle = tsDefault;
    TTabJustification FTabJustification = tjLeftText;
    TTabIconJustification FTabIconJustification = ijLeftIcon;
    bool FMultiSelect = false;
    TTabDrawStyle FDrawStyle = tdOwnerDrawFixed;
    bool FHotTrack = false;
    TTabType FTabType = ttDefault;
    TDefaultDrawingType FDefaultDrawing = ddMode1;
};

class TVTabControl : public TVCustomTabControl {
    V_CLASS(TVTabControl)
public:
    TVTabControl() = default;
};
