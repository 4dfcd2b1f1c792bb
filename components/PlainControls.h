// Plain controls over system classes that the mail component and the report
// dialogs use: a static text, a single-line edit and a progress bar; and the
// class library's controls over two components of this folder that are window
// classes of their own, the spin edit and the labelled edit.
#pragma once

#include "classlib/CustomControls.h"
#include "classlib/Forms.h"
#include "classlib/StdCtrls.h"

#include <functional>
#include <string>


// A static text (STATIC). '&' marks the access key of the control that follows it.
class TStaticText : public TStdControl {
    V_CLASS(TStaticText)
public:
    TStaticText() = default;
    void Create(TComponent* AOwner) override;

    // Takes effect when the window is created.
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value) { FAlignment = Value; }

protected:
    void CreateParams(TCreateParams& Params) override;

private:
    TAlignment FAlignment = taLeftJustify;
};

// A single-line edit (EDIT) with OnChange; Enter and Escape reach the form's
// default and cancel buttons.
class TEditBox : public TStdControl {
    V_CLASS(TEditBox)
public:
    TEditBox() = default;
    void Create(TComponent* AOwner) override;

    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value);

    TNotifyEvent OnChange;
    void WndProc(TMessage& Message) override;

protected:
    void CreateParams(TCreateParams& Params) override;

private:
    bool FReadOnly = false;
};

// A progress bar (msctls_progress32) from 0 to Max.
class TProgressBar : public TStdControl {
    V_CLASS(TProgressBar)
public:
    TProgressBar() = default;
    void Create(TComponent* AOwner) override;

    int Position() const { return FPosition; }
    void SetPosition(int Value);
    int Max() const { return FMax; }
    void SetMax(int Value);

protected:
    void CreateParams(TCreateParams& Params) override;
    void CreateWnd() override;

private:
    int FPosition = 0;
    int FMax = 100;
};

// The spin edit (components/SpinEdit) as a control: Value, the range (both 0:
// no limits) and OnChange, fired whenever the shown text changes; text that is
// not a number keeps the last value.
class TSpinEditBox : public TStdControl {
    V_CLASS(TSpinEditBox)
public:
    TSpinEditBox() = default;
    void Create(TComponent* AOwner) override;

    int Value() const;
    void SetValue(int V);
    void SetRange(int Min, int Max);

    TNotifyEvent OnChange;
    void WndProc(TMessage& Message) override;

protected:
    void CreateParams(TCreateParams& Params) override;
    void CreateWnd() override;

private:
    int FValue = 0;
    int FMin = 0, FMax = 0;
};

// The labelled edit (components/LabelledEdit) as a control: Caption is the
// label's text, Text the edit's; the label stands to the left of the edit.
class TLabelledEditBox : public TStdControl {
    V_CLASS(TLabelledEditBox)
public:
    TLabelledEditBox() = default;
    void Create(TComponent* AOwner) override;

    std::wstring EditText() const;
    void SetEditText(const std::wstring& Value);

    TNotifyEvent OnChange;
    void WndProc(TMessage& Message) override;

protected:
    void CreateParams(TCreateParams& Params) override;
    void CreateWnd() override;

private:
    std::wstring FEditText;
};

// A control of class T owned by and placed on Form: dialogs declare their
// controls in one block through this. Setup runs before the control gets its
// window (for the properties that take effect when the window is created).
template <class T>
T* AddControl(TForm* Form, const wchar_t* Name, const std::wstring& Caption, int X, int Y, int W, int H,
              const std::function<void(T*)>& Setup = nullptr)
{
    T* c = new T();
    c->Create(Form);
    c->SetName(Name);
    c->SetCaption(Caption);
    c->SetBounds(X, Y, W, H);
    if (Setup)
        Setup(c);
    c->SetParent(Form);
    return c;
}

// Gives Form a client area of W x H in the middle of the screen.
void CenterDialog(TForm* Form, int W, int H);
// A fixed dialog: its name, caption and border icons, W x H in the middle of the screen.
void SetUpDialog(TForm* Form, const wchar_t* Name, const std::wstring& Caption, unsigned BorderIcons, int W, int H);
// A button of a dialog with a modal result; Default: Enter clicks it, Cancel: Escape.
enum TButtonRole { brNone, brDefault, brCancel };
TButton* AddButton(TForm* Form, const wchar_t* Name, const std::wstring& Caption, int X, int Y,
                   TModalResult Result, TButtonRole Role);
