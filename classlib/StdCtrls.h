// Standard controls of the class library: the push button, the multi-line edit
// (memo) and the rich edit, as thin wrappers over the system classes BUTTON,
// EDIT and RichEdit20W.
//
// Dialog keys: there is no IsDialogMessage in the message loop. Instead each of
// these controls passes Enter and Escape to DialogKey, which clicks the form's
// default button (or the focused button) for Enter and its cancel button for
// Escape; a form that can hold the focus itself calls DialogKey from its own
// WM_KEYDOWN. A memo that wants returns keeps Enter for itself.
#pragma once

#include "classlib/Controls.h"
#include "classlib/Forms.h"

#include <string>
#include <vector>

class TButton;

// The top-level form that C sits on (C itself when it is one), or null.
TForm* GetParentForm(TControl* C);

// Enter or Escape pressed on From: clicks the button it stands for and answers
// true; false when the form has no such button (or Key is another key).
bool DialogKey(TControl* From, WPARAM Key);

// A control of a system class with a font of its own (by default the GUI font).
class TStdControl : public TWinControl {
    V_CLASS(TStdControl)
public:
    TStdControl() = default;
    ~TStdControl() override;

    // A font of Name whose characters are Height pixels high.
    void SetFont(const std::wstring& Name, int Height);
    HFONT Font() const { return FFont; }

protected:
    void CreateWnd() override;
    // Enter or Escape on this control: true when DialogKey took it (the key's
    // character message is then dropped too).
    bool HandleDialogKey(TMessage& Message);

private:
    HFONT FFont = nullptr;
};

// A push button. Clicking it sets the ModalResult of its form (when not mrNone)
// and fires OnClick. Default: Enter clicks it; Cancel: Escape clicks it.
class TButton : public TStdControl {
    V_CLASS(TButton)
public:
    TButton() = default;
    void Create(TComponent* AOwner) override;

    bool Default() const { return FDefault; }
    void SetDefault(bool Value);
    bool Cancel() const { return FCancel; }
    void SetCancel(bool Value) { FCancel = Value; }
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult Value) { FModalResult = Value; }

    void Click() override;
    void WndProc(TMessage& Message) override;

protected:
    void CreateParams(TCreateParams& Params) override;

private:
    bool FDefault = false;
    bool FCancel = false;
    TModalResult FModalResult = mrNone;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// A multi-line edit. Its text is a list of lines (Lines, SetLines); the left
// button's release fires OnClick.
class TCustomMemo : public TStdControl {
    V_CLASS(TCustomMemo)
public:
    TCustomMemo() = default;
    void Create(TComponent* AOwner) override;

    // The lines of the text (split at CR LF, CR or LF).
    std::vector<std::wstring> Lines() const;
    // Replaces the text by these lines, joined with CR LF.
    void SetLines(const std::vector<std::wstring>& Value);

    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value);
    // Take effect when the window is created.
    bool WantReturns() const { return FWantReturns; }
    void SetWantReturns(bool Value) { FWantReturns = Value; }
    TScrollStyle ScrollBars() const { return FScrollBars; }
    void SetScrollBars(TScrollStyle Value) { FScrollBars = Value; }
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool Value) { FWordWrap = Value; }
    bool Border() const { return FBorder; }
    void SetBorder(bool Value) { FBorder = Value; }

    void WndProc(TMessage& Message) override;

protected:
    void CreateParams(TCreateParams& Params) override;

private:
    bool FReadOnly = false;
    bool FWantReturns = true;
    TScrollStyle FScrollBars = ssNone;
    bool FWordWrap = true;
    bool FBorder = true;
};

class TMemo : public TCustomMemo {
    V_CLASS(TMemo)
public:
    TMemo() = default;
};

// A memo over the rich edit control (riched20.dll), with a background colour.
class TRichEdit : public TCustomMemo {
    V_CLASS(TRichEdit)
public:
    TRichEdit() = default;

    // The background colour; until set, the system's window colour.
    COLORREF Color() const;
    void SetColor(COLORREF Value);

protected:
    void CreateParams(TCreateParams& Params) override;
    void CreateWnd() override;

private:
    COLORREF FColor = 0;
    bool FHasColor = false;
};

#include "classlib/CustomControls.h"
#include "classlib/Graphics.h"

// A text on its parent's background (transparent unless SetTransparent(false)),
// one line, in a font of its own (by default the GUI font in black).
class TLabel : public TGraphicControl {
    V_CLASS(TLabel)
public:
    TLabel() = default;
    ~TLabel() override;
    void Create(TComponent* AOwner) override;

    void SetCaption(const std::wstring& Value) override;
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value);
    bool Transparent() const { return !(ControlStyle() & csOpaque); }
    void SetTransparent(bool Value);
    // A font of Name whose characters are Height pixels high (negative, as a
    // font's height is given for its characters), in Color.
    void SetFont(const std::wstring& Name, int Height, TColor Color);
    int FontHeight() const { return FFontHeight; }
    TColor FontColor() const { return FFontColor; }

protected:
    void Paint() override;

private:
    TAlignment FAlignment = taLeftJustify;
    HFONT FFont = nullptr;
    int FFontHeight = -11;
    TColor FFontColor = clBlack;
};
