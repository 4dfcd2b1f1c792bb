// The library's one creatable class, ExtensionServer: a one-form extension
// whose hidden form (the library's TMainForm) carries Help > "Report Problem"
// and the report flow. Also the library's settings object and its start-up.
#pragma once

#include "ExtensionLib.h"
#include "Tomekeep.h"
#include "classlib/ComObj.h"
#include "extensions/SimpleExtensionSrvr.h"
#include "foundation/Globals.h"

#include <string>

// The library's settings, by index.
enum TAidSetting : int {
    asMailServer = 0,
    asMailPort = 1,
    asReportAddress = 2, // the address that receives the reports
};

// Defaults that tell the user the value is still to be set (".invalid" names
// never resolve, so nothing is sent anywhere by mistake).
extern const wchar_t* const DefaultMailServer;
extern const wchar_t* const DefaultReportAddress;

// The library's settings object ("Veltrix Systems", "AidKit", "1.00"): created
// at load, not yet loaded; nil outside InitAidbridge/DoneAidbridge.
extern TAppPreferences* AidPreferences;

// The unit initialisations of the library (settings class and object), then the
// start-up banner in the shared trace log.
void InitAidbridge();
void DoneAidbridge();
// "Starting Aidbridge" and the configuration lines, written with logging on.
void AidbridgeBanner();

class TExtensionServer : public TSimpleExtensionSrvr, public TAutoIntf<IExtensionServer, TExtensionServer> {
    V_CLASS(TExtensionServer)
public:
    // The inherited initialisation, then SetForm with a new library form.
    void Initialize() override;
    bool GetInterface(const GUID& IID, void** Obj) const override;
};

// The class factory of ExtensionServer (multi-instance).
TComObjectFactory& ExtensionServerFactory();
