/*
 * Wraps window classes, the system's and two of this folder's, as class library controls. Create
 * sets a default size, CreateParams picks the window class and styles, and CreateWnd sends stored
 * properties to the new window. The setters here keep the value in a field and also send it when a
 * window exists, so they work before and after its creation. Where a control has an OnChange, its
 * WndProc calls it for EN_CHANGE. The helpers at the end place dialogs and their buttons.
 */
#include "components/PlainControls.h"
#include "components/LabelledEdit.h"
#include "components/SpinEdit.h"

#include <commctrl.h>

V_CLASS_IMPL(TStaticText, TStdControl)
V_CLASS_IMPL(TEditBox, TStdControl)
V_CLASS_IMPL(TProgressBar, TStdControl)
V_CLASS_IMPL(TSpinEditBox, TStdControl)
V_CLASS_IMPL(TLabelledEditBox, TStdControl)

// ---- TStaticText ------------------------------------------------------------------------

void TStaticText::Create(TComponent* AOwner)
{
    TStdControl::Create(AOwner);
    FWidth = 65;
    FHeight = 17;
}

void TStaticText::CreateParams(TCreateParams& Params)
{
    TStdControl::CreateParams(Params);
    Params.SysClassName = L"STATIC";
    Params.Style |= FAlignment == taRightJustify ? SS_RIGHT : FAlignment == taCenter ? SS_CENTER : SS_LEFT;
}

// ---- TEditBox ----------------------------------------------------------------------------

void TEditBox::Create(TComponent* AOwner)
{
    TStdControl::Create(AOwner);
    FWidth = 121;
    FHeight = 21;
}

void TEditBox::CreateParams(TCreateParams& Params)
{
    TStdControl::CreateParams(Params);
    Params.SysClassName = L"EDIT";
    Params.Style |= WS_TABSTOP | ES_AUTOHSCROLL;
    if (FReadOnly)
        Params.Style |= ES_READONLY;
    Params.ExStyle |= WS_EX_CLIENTEDGE;
}

void TEditBox::SetReadOnly(bool Value)
{
    FReadOnly = Value;
    if (FHandle)
        SendMessageW(FHandle, EM_SETREADONLY, Value ? TRUE : FALSE, 0);
}

void TEditBox::WndProc(TMessage& Message)
{
    if (Message.Msg == CN_COMMAND && HIWORD(Message.WParam) == EN_CHANGE) {
        Message.Result = 0;
        if (OnChange)
            OnChange(this);
        return;
    }
    // A true answer means that the key has been dealt with, so the edit's own handling is skipped.
    if (HandleDialogKey(Message))
        return;
    TStdControl::WndProc(Message);
}

// ---- TProgressBar -------------------------------------------------------------------------

void TProgressBar::Create(TComponent* AOwner)
{
    TStdControl::Create(AOwner);
    FWidth = 150;
    FHeight = 16;
}

void TProgressBar::CreateParams(TCreateParams& Params)
{
    // The initializer runs once, for the first progress bar; the class must be registered before a
    // window of it can be made.
    static const bool registered = [] {
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_PROGRESS_CLASS};
        return InitCommonControlsEx(&icc) != FALSE;
    }();
    (void)registered;
    TStdControl::CreateParams(Params);
    Params.SysClassName = PROGRESS_CLASSW;
}

void TProgressBar::CreateWnd()
{
    TStdControl::CreateWnd();
    // The range goes first because the bar cuts a position to its range: with FMax 1000, a
    // position of 500 sent under the default range of 0 to 100 would end at 100.
    SendMessageW(FHandle, PBM_SETRANGE32, 0, FMax);
    SendMessageW(FHandle, PBM_SETPOS, static_cast<WPARAM>(FPosition), 0);
}

void TProgressBar::SetPosition(int Value)
{
    FPosition = Value;
    if (FHandle)
        SendMessageW(FHandle, PBM_SETPOS, static_cast<WPARAM>(Value), 0);
}

void TProgressBar::SetMax(int Value)
{
    FMax = Value;
    if (FHandle)
        SendMessageW(FHandle, PBM_SETRANGE32, 0, Value);
}

// ---- TSpinEditBox -------------------------------------------------------------------------

void TSpinEditBox::Create(TComponent* AOwner)
{
    TStdControl::Create(AOwner);
    FWidth = 121;
    FHeight = 22;
}

void TSpinEditBox::CreateParams(TCreateParams& Params)
{
    TStdControl::CreateParams(Params);
    Params.SysClassName = SpinEditClass();
    Params.Style |= WS_TABSTOP;
    Params.Caption = std::to_wstring(FValue);
}

void TSpinEditBox::CreateWnd()
{
    TStdControl::CreateWnd();
    // The range goes before the value, so the control has its limits when the value arrives. A
    // negative minimum keeps its sign, as the cast to WPARAM extends it.
    SendMessageW(FHandle, UDM_SETRANGE32, static_cast<WPARAM>(FMin), FMax);
    SendMessageW(FHandle, UDM_SETPOS32, 0, FValue);
}

int TSpinEditBox::Value() const
{
    // The window knows what has been typed since; FValue answers only while there is no window.
    return FHandle ? static_cast<int>(SendMessageW(FHandle, UDM_GETPOS32, 0, 0)) : FValue;
}

void TSpinEditBox::SetValue(int V)
{
    FValue = V;
    if (FHandle)
        SendMessageW(FHandle, UDM_SETPOS32, 0, V);
}

void TSpinEditBox::SetRange(int Min, int Max)
{
    FMin = Min;
    FMax = Max;
    if (FHandle)
        SendMessageW(FHandle, UDM_SETRANGE32, static_cast<WPARAM>(Min), Max);
}

void TSpinEditBox::WndProc(TMessage& Message)
{
    if (Message.Msg == CN_COMMAND && HIWORD(Message.WParam) == EN_CHANGE) {
        Message.Result = 0;
        // Stored before OnChange runs, and kept so that CreateWnd can give a window made again the
        // last value.
        FValue = Value();
        if (OnChange)
            OnChange(this);
        return;
    }
    TStdControl::WndProc(Message);
}

// ---- TLabelledEditBox ---------------------------------------------------------------------

void TLabelledEditBox::Create(TComponent* AOwner)
{
    TStdControl::Create(AOwner);
    FWidth = 200;
    FHeight = 21;
}

void TLabelledEditBox::CreateParams(TCreateParams& Params)
{
    TStdControl::CreateParams(Params);
    // The call registers the class on first use, so it has to come before the window is made. The
    // caption needs no code here: the window's text becomes the label's at WM_CREATE.
    Params.SysClassName = LabelledEditClass();
    Params.Style |= WS_TABSTOP;
}

void TLabelledEditBox::CreateWnd()
{
    TStdControl::CreateWnd();
    // The component's object is in the window's user data (its window procedure
    // is under ours, so the class name is our superclass's).
    if (auto* e = reinterpret_cast<TLabelledEdit*>(GetWindowLongPtrW(FHandle, GWLP_USERDATA))) {
        e->SetLabelPosition(lpLeft);
        e->SetText(FEditText);
    }
}

std::wstring TLabelledEditBox::EditText() const
{
    if (!FHandle)
        return FEditText;
    auto* e = reinterpret_cast<TLabelledEdit*>(GetWindowLongPtrW(FHandle, GWLP_USERDATA));
    return e ? e->Text() : FEditText;
}

void TLabelledEditBox::SetEditText(const std::wstring& Value)
{
    FEditText = Value;
    if (FHandle)
        if (auto* e = reinterpret_cast<TLabelledEdit*>(GetWindowLongPtrW(FHandle, GWLP_USERDATA)))
            e->SetText(Value);
}

void TLabelledEditBox::WndProc(TMessage& Message)
{
    if (Message.Msg == CN_COMMAND && HIWORD(Message.WParam) == EN_CHANGE) {
        Message.Result = 0;
        if (OnChange)
            OnChange(this);
        return;
    }
    TStdControl::WndProc(Message);
}

void CenterDialog(TForm* Form, int W, int H)
{
    Form->HandleNeeded();
    Form->SetClientSize(W, H);
    // Read back after SetClientSize, so that the whole window with its frame is centred on the
    // primary screen: a width of 376 on a screen of 1920 gives a left edge of 772.
    int w = Form->Width(), h = Form->Height();
    Form->SetBounds((GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h);
}

void SetUpDialog(TForm* Form, const wchar_t* Name, const std::wstring& Caption, unsigned BorderIcons, int W, int H)
{
    Form->SetName(Name);
    Form->SetCaption(Caption);
    Form->SetBorderStyle(bsDialog);
    Form->SetBorderIcons(BorderIcons);
    // Comes last because the border style decides how much frame goes around the W x H client
    // area.
    CenterDialog(Form, W, H);
}

TButton* AddButton(TForm* Form, const wchar_t* Name, const std::wstring& Caption, int X, int Y,
                   TModalResult Result, TButtonRole Role)
{
    TButton* b = AddControl<TButton>(Form, Name, Caption, X, Y, 75, 25);
    b->SetModalResult(Result);
    b->SetDefault(Role == brDefault);
    b->SetCancel(Role == brCancel);
    return b;
}
