// The application exception handler: every exception that escapes an event
// handler of the GUI thread ends up here. It is logged to the trace log, the
// user is told in a fixed dialog that an error was recorded, and the program
// ends when handling fails or an exception arrives while one is being handled.
#pragma once

#include "classlib/Forms.h"
#include "classlib/StdCtrls.h"
#include "foundation/Veltrix.h"

#include <functional>

// The fixed dialog, built in code: caption "An Application Error Has Occurred",
// dialog border without border icons, 460 x 217 client pixels; the read-only,
// borderless rich edit RichEdit1 (425 x 161, the form's colour, no returns) with
// its seven lines, and the button bttnOK ("&OK", default and cancel button,
// modal result OK). Enter and Escape close it.
class TAppExceptionDialog : public TForm {
    V_CLASS(TAppExceptionDialog)
public:
    TAppExceptionDialog() = default;
    void Create(TComponent* AOwner) override;

    TRichEdit* RichEdit1 = nullptr;
    TButton* bttnOK = nullptr;

    void WndProc(TMessage& Message) override;

protected:
    void CreateWnd() override;
};

// A filter: true when it has dealt with the exception.
using TAppExceptionFilter = std::function<bool(Exception& E)>;

// Installs itself as the application's exception handler (Application->OnException)
// when created; removes it when destroyed. Create with VNew, free with Release.
class TAppException : public TVObject {
    V_CLASS(TAppException)
public:
    TAppException() = default;
    ~TAppException() override;
    void Create() override;

    // The filter's answer; false without a filter.
    virtual bool Filter(Exception& E);
    void AppExceptionHandler(TObject* Sender, Exception& E);

    const TAppExceptionFilter& GetFilter() const { return FFilter; }
    void SetFilter(TAppExceptionFilter Value) { FFilter = std::move(Value); }
    // True while an exception is being handled.
    bool InHandler() const { return FInHandler; }

private:
    bool FInHandler = false;
    TAppExceptionFilter FFilter;
};
