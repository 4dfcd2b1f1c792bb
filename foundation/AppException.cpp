#include "foundation/AppException.h"

#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <cstdlib>

V_CLASS_IMPL(TAppExceptionDialog, TForm)
V_CLASS_IMPL(TAppException, TVObject)

namespace {

const wchar_t CriticalText[] = L"A critical error has occurred. The application will now halt";
const wchar_t CriticalTitle[] = L"Critical Application Error";

const int DialogClientWidth = 460;
const int DialogClientHeight = 217;

// Ends the program with exit code 1 (exit procedures and static finalisation run).
[[noreturn]] void Halt() { std::exit(1); }

// Empties the thread's message queue, shows the critical-error box without an
// owner and ends the program.
[[noreturn]] void HaltWithSystemBox()
{
    try {
        // Posted and input messages only: a window that needs painting keeps its
        // WM_PAINT in the queue however often it is peeked, so a plain loop could
        // spin for ever. The bound guards against a queue that refills itself.
        MSG m;
        for (int i = 0; i < 100000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT | PM_QS_POSTMESSAGE);
             ++i) {
        }
        SQAMessageBox(CriticalText, CriticalTitle, MB_OK | MB_ICONERROR);
    } catch (...) {
    }
    Halt();
}

} // namespace

// ---- TAppExceptionDialog ----------------------------------------------------------------

void TAppExceptionDialog::Create(TComponent* AOwner)
{
    TForm::Create(AOwner);
    SetName(L"AppExceptionDialog");
    SetCaption(L"An Application Error Has Occurred");
    SetBorderStyle(bsDialog);
    SetBorderIcons(0);
    SetClientSize(DialogClientWidth, DialogClientHeight);

    RichEdit1 = VNew<TRichEdit>(this);
    RichEdit1->SetName(L"RichEdit1");
    RichEdit1->SetBounds(17, 8, 425, 161);
    RichEdit1->SetReadOnly(true);
    RichEdit1->SetBorder(false);
    RichEdit1->SetWantReturns(false);
    RichEdit1->SetColor(GetSysColor(COLOR_BTNFACE)); // the form's colour
    RichEdit1->SetLines({
        L"The application has behaved in an unexpected way.",
        L"This may be because of an internal program error ",
        L"or it may be because your system has become unstable",
        L"due to some other unrelated circumstance.  It is",
        L"best to save your work and then to restart the program.",
        L"This error has been recorded so that if it should",
        L"reoccur it can be properly reported to technical support.",
    });
    RichEdit1->SetParent(this);

    bttnOK = VNew<TButton>(this);
    bttnOK->SetName(L"bttnOK");
    bttnOK->SetCaption(L"&OK");
    bttnOK->SetBounds(192, 180, 75, 25);
    bttnOK->SetDefault(true);
    bttnOK->SetCancel(true);
    bttnOK->SetModalResult(mrOk);
    bttnOK->SetParent(this);
}

void TAppExceptionDialog::CreateWnd()
{
    TForm::CreateWnd();
    // The frame of the real window decides the client size.
    SetClientSize(DialogClientWidth, DialogClientHeight);
}

void TAppExceptionDialog::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_KEYDOWN:
        // The form itself holds the focus only before its button has it.
        if (DialogKey(this, Message.WParam)) {
            Message.Result = 0;
            return;
        }
        break;
    case WM_ACTIVATE:
        TForm::WndProc(Message);
        if (LOWORD(Message.WParam) != WA_INACTIVE && bttnOK && bttnOK->HandleAllocated())
            ::SetFocus(bttnOK->Handle());
        return;
    case WM_SETFOCUS:
        if (bttnOK && bttnOK->HandleAllocated()) {
            ::SetFocus(bttnOK->Handle());
            Message.Result = 0;
            return;
        }
        break;
    default:
        break;
    }
    TForm::WndProc(Message);
}

// ---- TAppException ---------------------------------------------------------------------

void TAppException::Create()
{
    TVObject::Create();
    FInHandler = false;
    Application->OnException = [this](TObject* Sender, Exception& E) { AppExceptionHandler(Sender, E); };
}

TAppException::~TAppException()
{
    if (Application)
        Application->OnException = nullptr;
}

bool TAppException::Filter(Exception& E) { return FFilter ? FFilter(E) : false; }

void TAppException::AppExceptionHandler(TObject* Sender, Exception& E)
{
    if (Filter(E))
        return;
    if (FInHandler) {
        // An exception escaped while another was being handled.
        SQALogError(L"Nested exception detected om TAppException.AppExceptionHandler");
        SQALogException(Sender, &E);
        Halt();
    }
    FInHandler = true;
    SQALogException(Sender, &E);
    try {
        TForm* main = Application->MainForm();
        if (!main)
            HaltWithSystemBox();
        try {
            main->SetFocus();
            TAppExceptionDialog* dialog = VNew<TAppExceptionDialog>(Application);
            try {
                dialog->ShowModal();
            } catch (...) {
                FreeChecked(dialog);
                throw;
            }
            FreeChecked(dialog);
        } catch (...) {
            try {
                main->SetFocus();
                Application->MessageBox(CriticalText, CriticalTitle, MB_OK | MB_ICONERROR);
            } catch (...) {
                HaltWithSystemBox();
            }
            Halt();
        }
    } catch (...) {
        Halt();
    }
    FInHandler = false;
}
