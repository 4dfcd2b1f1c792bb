// Program entry of Tomekeep: the unit initialisations in the program's unit
// order, the trace start-up, the application exception object, the forms and
// the message loop.
#include "app/Main.h"
#include "app/ProgramUnits.h"
#include "app/GetStringDlg.h"
#include "app/GetURLDlg.h"
#include "app/htmlPages.h"
#include "app/preferenceDlg.h"

#include "classlib/Forms.h"
#include "foundation/AppControl.h"
#include "foundation/AppException.h"
#include "foundation/SQASupport.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    // 1. Unit initialisations: class registry, containers and settings, the
    // components, the notebook classes with their clipboard format, the browser
    // detection, the web cache.
    InitProgramUnits();
    // 2. Trace start-up.
    SQAStartUp();
    // 3. The application exception object.
    AppExceptionObject = VNew<TAppException>();
    // 4. Guarded twice: the exception object always goes; what escapes is handled.
    try {
        try {
            Application->Initialize();
            Application->CreateForm(MainForm);
            Application->CreateForm(htmlResources);
            Application->CreateForm(InputURLDlg);
            Application->CreateForm(InputStringDlg);
            Application->CreateForm(PreferenceDialog);
            Application->Run();
        } catch (EAppTerminate&) {
            // A second instance that handed its command line over ends silently.
        } catch (...) {
            Application->HandleException(Application);
        }
    } catch (...) {
    }
    if (AppExceptionObject) {
        AppExceptionObject->Release();
        AppExceptionObject = nullptr;
    }
    // The forms go in the reverse order of their making, before the units they
    // use are finalised.
    delete PreferenceDialog;
    delete InputStringDlg;
    delete InputURLDlg;
    delete htmlResources;
    delete MainForm;
    DoneProgramUnits();
    // 5.
    return 0;
}
