// Plain controls over system classes that the mail component and the report
// dialogs use: a static text, a single-line edit and a progress bar.
#pragma once

#include "classlib/Forms.h"
#include "classlib/StdCtrls.h"

#include <string>

enum TTextAlignment { taLeftJustify, taRightJustify, taCenter };

// A static text (STATIC). '&' marks the access key of the control that follows it.
class TStaticText : public TStdControl {
    V_CLASS(TStaticText)
public:
    TStaticText() = default;
    void Create(TComponent* AOwner) override;

    // Takes effect when the window is created.
    TTextAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TTextAlignment Value) { FAlignment = Value; }

protected:
    void CreateParams(TCreateParams& Params) override;

private:
    TTextAlignment FAlignment = taLeftJustify;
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

// A control of class T owned by and placed on Form: dialogs declare their
// controls in one block through this.
template <class T>
T* AddControl(TForm* Form, const wchar_t* Name, const std::wstring& Caption, int X, int Y, int W, int H)
{
    T* c = new T();
    c->Create(Form);
    c->SetName(Name);
    c->SetCaption(Caption);
    c->SetBounds(X, Y, W, H);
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
