/*
 * Wraps the native button, edit and rich edit windows and paints a windowless label. Setters store
 * their value in a field and, where a window exists, send it on at once; CreateParams and
 * CreateWnd apply the stored fields when the window is made. Enter and Escape go from a control's
 * WndProc through HandleDialogKey to DialogKey, which clicks a button on the outermost form. That
 * click may free the control that received the key, so the code after it stays off the object's
 * members.
 */
#include "classlib/StdCtrls.h"

#include <richedit.h>

V_CLASS_IMPL(TStdControl, TWinControl)
V_CLASS_IMPL(TButton, TStdControl)
V_CLASS_IMPL(TCustomMemo, TStdControl)
V_CLASS_IMPL(TMemo, TCustomMemo)
V_CLASS_IMPL(TRichEdit, TCustomMemo)

namespace {

// The character message that TranslateMessage makes of a dialog key that was
// taken: it is dropped when it reaches the same window.
thread_local HWND GEatWnd = nullptr;
// This state lives outside the controls because the click may free the one that took the key, and
// per thread because a window's messages are handled by the thread that created it.
thread_local WPARAM GEatChar = 0;

// Depth-first search in Controls order; the first visible and enabled match wins. Setting Default
// on one button does not reset it on others, so this order decides between several.
TButton* FindButton(TWinControl* Parent, bool Default)
{
    for (int i = 0; i < Parent->ControlCount(); ++i) {
        TControl* c = Parent->Controls(i);
        if (auto* b = dynamic_cast<TButton*>(c)) {
            if ((Default ? b->Default() : b->Cancel()) && b->Visible() && b->Enabled())
                return b;
        } else if (auto* w = dynamic_cast<TWinControl*>(c)) {
            if (TButton* found = FindButton(w, Default))
                return found;
        }
    }
    return nullptr;
}

} // namespace

// Returns the outermost form, not the nearest: for a control on form B that is itself placed in
// form A, the result is A. C counts too if it is a form; a null C or a chain without a form gives
// nullptr.
TForm* GetParentForm(TControl* C)
{
    TForm* top = nullptr;
    for (TControl* c = C; c; c = c->Parent())
        if (auto* f = dynamic_cast<TForm*>(c))
            top = f;
    return top;
}

// True means that a button was clicked. From, the button and the form may all be gone by then, so
// the caller must not touch them.
bool DialogKey(TControl* From, WPARAM Key)
{
    if (Key != VK_RETURN && Key != VK_ESCAPE)
        return false;
    TForm* form = GetParentForm(From);
    if (!form)
        return false;
    TButton* b = nullptr;
    if (Key == VK_RETURN) {
        b = dynamic_cast<TButton*>(From); // a focused button acts as the default
        if (!b)
            b = FindButton(form, true);
    } else {
        b = FindButton(form, false);
    }
    if (!b)
        return false;
    b->Click();
    return true;
}

// ---- TStdControl -----------------------------------------------------------------------

TStdControl::~TStdControl()
{
    if (FFont) {
        // The window can outlive this destructor body, as the base destructor has yet to run, so
        // it is taken off the font before the font is deleted.
        if (FHandle)
            SendMessageW(FHandle, WM_SETFONT, 0, FALSE);
        DeleteObject(FFont);
    }
}

void TStdControl::SetFont(const std::wstring& Name, int Height)
{
    // A negative height asks GDI for the character height without internal leading: 12 is passed
    // as -12. The new font is made before any field changes, so a failure leaves the old one in
    // use.
    HFONT f = CreateFontW(-Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, Name.c_str());
    if (!f)
        throw EOutOfResources(L"Cannot create font " + Name);
    HFONT old = FFont;
    FFont = f;
    if (FHandle)
        SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
    // Deleted only after the window has switched to the new font; it would otherwise still hold a
    // dead handle.
    if (old)
        DeleteObject(old);
}

void TStdControl::CreateWnd()
{
    TWinControl::CreateWnd();
    // The stock font is not stored in FFont, because FFont is owned and gets deleted.
    HGDIOBJ f = FFont ? static_cast<HGDIOBJ>(FFont) : GetStockObject(DEFAULT_GUI_FONT);
    SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(f), FALSE);
}

// Returns true when the message is used up. After a true result for a key press the control may no
// longer exist, so WndProc has to return without calling the base class.
bool TStdControl::HandleDialogKey(TMessage& Message)
{
    if (Message.Msg == WM_KEYDOWN && (Message.WParam == VK_RETURN || Message.WParam == VK_ESCAPE)) {
        // Set before the click, for two reasons: FHandle may be unreadable afterwards, and a click
        // that runs its own message loop can receive the pending character before DialogKey
        // returns.
        GEatWnd = FHandle;
        GEatChar = Message.WParam == VK_RETURN ? L'\r' : 0x1B;
        bool taken = false;
        try {
            taken = DialogKey(this, Message.WParam); // may free this control
        } catch (...) {
            // With no click completed, the character must not be swallowed later.
            GEatWnd = nullptr;
            throw;
        }
        if (!taken)
            GEatWnd = nullptr;
        else
            Message.Result = 0;
        return taken;
    }
    // Dropped once only: the mark is cleared, so the next character of the same value goes
    // through.
    if (Message.Msg == WM_CHAR && GEatWnd && GEatWnd == FHandle && Message.WParam == GEatChar) {
        GEatWnd = nullptr;
        Message.Result = 0;
        return true;
    }
    return false;
}

// ---- TButton -------------------------------------------------------------------------------

void TButton::Create(TComponent* AOwner)
{
    TStdControl::Create(AOwner);
    FWidth = 75;
    FHeight = 25;
}

void TButton::CreateParams(TCreateParams& Params)
{
    TStdControl::CreateParams(Params);
    Params.SysClassName = L"BUTTON";
    Params.Style |= WS_TABSTOP | (FDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
}

void TButton::SetDefault(bool Value)
{
    FDefault = Value;
    // Changes the look of a live button; without a window, CreateParams picks the style from
    // FDefault later.
    if (FHandle)
        SendMessageW(FHandle, BM_SETSTYLE, Value ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void TButton::Click()
{
    // Done before the inherited Click, which may free this button. A result that the click sets on
    // the form itself therefore replaces this one.
    if (FModalResult != mrNone)
        if (TForm* f = GetParentForm(this))
            f->SetModalResult(FModalResult);
    TStdControl::Click();
}

void TButton::WndProc(TMessage& Message)
{
    if (Message.Msg == CN_COMMAND) {
        // The high word of WParam holds the notification code; codes other than BN_CLICKED go on
        // to the base class.
        if (HIWORD(Message.WParam) == BN_CLICKED) {
            Message.Result = 0;
            Click(); // may free this button
            return;
        }
    } else if (HandleDialogKey(Message)) {
        return;
    }
    TStdControl::WndProc(Message);
}

// ---- TCustomMemo ---------------------------------------------------------------------------

void TCustomMemo::Create(TComponent* AOwner)
{
    TStdControl::Create(AOwner);
    FWidth = 185;
    FHeight = 89;
}

void TCustomMemo::CreateParams(TCreateParams& Params)
{
    TStdControl::CreateParams(Params);
    Params.SysClassName = L"EDIT";
    Params.Style |= WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL;
    if (FReadOnly)
        Params.Style |= ES_READONLY;
    if (FWantReturns)
        Params.Style |= ES_WANTRETURN;
    // A multiline edit wraps its lines unless it can scroll sideways, so word wrap is the absence
    // of this style.
    if (!FWordWrap)
        Params.Style |= ES_AUTOHSCROLL;
    if (FScrollBars == ssVertical || FScrollBars == ssBoth)
        Params.Style |= WS_VSCROLL;
    if (FScrollBars == ssHorizontal || FScrollBars == ssBoth)
        Params.Style |= WS_HSCROLL;
    if (FBorder)
        Params.ExStyle |= WS_EX_CLIENTEDGE;
}

// Splits at CR LF, a lone CR or a lone LF. A trailing break yields a last empty line: "a\r\nb\r"
// gives "a", "b" and "". Empty text gives no lines at all, so a single empty line passed to
// SetLines reads back as none.
std::vector<std::wstring> TCustomMemo::Lines() const
{
    std::wstring text = Caption();
    std::vector<std::wstring> lines;
    if (text.empty())
        return lines;
    lines.emplace_back();
    for (size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L'\r' || c == L'\n') {
            if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
                ++i;
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

void TCustomMemo::SetLines(const std::vector<std::wstring>& Value)
{
    std::wstring text;
    for (size_t i = 0; i < Value.size(); ++i) {
        if (i > 0)
            text += L"\r\n";
        text += Value[i];
    }
    SetCaption(text);
}

void TCustomMemo::SetReadOnly(bool Value)
{
    FReadOnly = Value;
    if (FHandle)
        SendMessageW(FHandle, EM_SETREADONLY, Value ? TRUE : FALSE, 0);
}

void TCustomMemo::WndProc(TMessage& Message)
{
    bool dialogKey = false;
    // Enter goes to the form's default button only when the memo does not want returns; otherwise
    // the edit window gets it as a line break.
    if (Message.Msg == WM_KEYDOWN)
        dialogKey = Message.WParam == VK_ESCAPE || (Message.WParam == VK_RETURN && !FWantReturns);
    else if (Message.Msg == WM_CHAR)
        dialogKey = true; // only the character of a key that was taken is dropped
    if (dialogKey && HandleDialogKey(Message))
        return;
    TStdControl::WndProc(Message);
    // The click is raised here from the mouse release, after the edit window has processed it. It
    // comes last, so nothing touches the memo afterwards.
    if (Message.Msg == WM_LBUTTONUP)
        Click();
}

// ---- TRichEdit -----------------------------------------------------------------------------

COLORREF TRichEdit::Color() const { return FHasColor ? FColor : GetSysColor(COLOR_WINDOW); }

void TRichEdit::SetColor(COLORREF Value)
{
    FColor = Value;
    FHasColor = true;
    // A WParam of 0 tells the control to use the colour in LParam rather than the system window
    // colour.
    if (FHandle)
        SendMessageW(FHandle, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(Value));
}

void TRichEdit::CreateParams(TCreateParams& Params)
{
    // Must happen before the window is created, since the class name set below exists only once
    // the library is loaded. The static makes it load once.
    static const HMODULE lib = LoadLibraryW(L"riched20.dll"); // registers the class; kept for the run
    (void)lib;
    TCustomMemo::CreateParams(Params);
    // Replaces the EDIT class chosen by the inherited call; the styles set there stay in force.
    Params.SysClassName = RICHEDIT_CLASSW;
}

void TRichEdit::CreateWnd()
{
    TCustomMemo::CreateWnd();
    // The rich edit does not take its text from the creation parameters everywhere.
    if (!FCaption.empty())
        SetWindowTextW(FHandle, FCaption.c_str());
    // Applies a colour chosen before this window existed; without one, the control keeps its own
    // default.
    if (FHasColor)
        SendMessageW(FHandle, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(FColor));
}

// ---- TLabel ---------------------------------------------------------------------------------

V_CLASS_IMPL(TLabel, TGraphicControl)

TLabel::~TLabel()
{
    if (FFont)
        DeleteObject(FFont);
}

void TLabel::Create(TComponent* AOwner)
{
    TGraphicControl::Create(AOwner);
    // A new label is transparent: without csOpaque, Paint leaves the background alone.
    SetControlStyle(ControlStyle() & ~csOpaque);
    SetBounds(0, 0, 65, 17);
}

void TLabel::SetCaption(const std::wstring& Value)
{
    if (Value == Caption())
        return;
    TGraphicControl::SetCaption(Value);
    Invalidate();
}

void TLabel::SetAlignment(TAlignment Value)
{
    FAlignment = Value;
    Invalidate();
}

void TLabel::SetTransparent(bool Value)
{
    SetControlStyle(Value ? ControlStyle() & ~csOpaque : ControlStyle() | csOpaque);
    Invalidate();
}

void TLabel::SetFont(const std::wstring& Name, int Height, TColor Color)
{
    // The height goes to GDI unchanged: positive means cell height, negative character height. If
    // creation fails, FFont becomes null and Paint falls back to the stock GUI font.
    HFONT f = CreateFontW(Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, Name.c_str());
    if (FFont)
        DeleteObject(FFont);
    FFont = f;
    FFontHeight = Height;
    FFontColor = Color;
    Invalidate();
}

void TLabel::Paint()
{
    HDC dc = Canvas()->Handle();
    RECT r{0, 0, Width(), Height()};
    if (ControlStyle() & csOpaque)
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    const std::wstring text = Caption();
    if (text.empty())
        return;
    TSelectObject font(dc, FFont ? static_cast<HGDIOBJ>(FFont) : GetStockObject(DEFAULT_GUI_FONT));
    // Keeps DrawTextW from filling a box behind the letters, which would cover the background of a
    // transparent label.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, FFontColor);
    UINT align = FAlignment == taCenter ? DT_CENTER : FAlignment == taRightJustify ? DT_RIGHT : DT_LEFT;
    // DT_NOPREFIX draws an ampersand as itself instead of underlining the next letter.
    // DT_SINGLELINE keeps line breaks from starting a new line, and the text sits at the top of
    // the rectangle.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, align | DT_SINGLELINE | DT_NOPREFIX);
}
