/*
 * Starts and stops the library's shared settings and produces its extension object. InitAidbridge
 * and DoneAidbridge are counted, so only the first start creates AidPreferences and only the
 * matching last stop releases it. The settings must exist before a TExtensionServer is put to use,
 * since its TMainForm hooks and loads them while it is initialised.
 */
#include "ExtensionSvr.h"
#include "main.h"
#include "foundation/SQATrace.h"

V_CLASS_IMPL(TExtensionServer, TSimpleExtensionSrvr)

const wchar_t* const DefaultMailServer = L"set-mail-server-in-settings.invalid";
const wchar_t* const DefaultReportAddress = L"set-report-address@example.invalid";

TAppPreferences* AidPreferences = nullptr;

namespace {

int AidInitCount = 0;

TComObjectFactory Factory(CLSID_ExtensionServer, [] { return new TExtensionServer(); }, ciMultiInstance,
                          L"ExtensionServer");

} // namespace

TComObjectFactory& ExtensionServerFactory() { return Factory; }

void InitAidbridge()
{
    if (AidInitCount++ != 0)
        return;
    InitContainer();
    RegisterVClass(TAppPreferences::StaticClass(), 0);
    auto* prefs = VNew<TAppPreferences>();
    try {
        prefs->SetProductInfo(L"Veltrix Systems", L"AidKit", L"1.00");
        prefs->RegisterStr(L"MailServer", asMailServer, DefaultMailServer);
        prefs->RegisterInt(L"MailPort", asMailPort, 25);
        prefs->RegisterStr(L"ReportAddress", asReportAddress, DefaultReportAddress);
    } catch (...) {
        // Undoes the start: the half-filled object, the count and the container, so a later call
        // begins again from zero.
        prefs->Release();
        --AidInitCount;
        DoneContainer();
        throw;
    }
    AidPreferences = prefs;
}

void DoneAidbridge()
{
    // An extra stop with the count at 0 returns here and cannot push it below zero. After two
    // starts, the first stop takes 2 to 1 and returns; the second reaches 0 and cleans up.
    if (AidInitCount == 0 || --AidInitCount != 0)
        return;
    TAppPreferences* prefs = AidPreferences;
    AidPreferences = nullptr;
    if (prefs)
        prefs->Release();
    DoneContainer();
}

void AidbridgeBanner()
{
    const bool wasLogging = SQAIsLogging();
    SQALoggingOn();
    SQALog(L"Starting Aidbridge");
    SQAIndent();
    SQALog(L"Configuration");
    SQAIndent();
    SQALog(L"Release Version");
    SQALogOSVersion();
    SQALogDisplay();
    for (const wchar_t* dll : {L"advapi32.dll", L"comctl32.dll", L"comdlg32.dll", L"gdi32.dll", L"kernel32.dll",
                               L"ole32.dll", L"oleaut32.dll", L"URLMON.dll", L"user32.dll", L"wininet.dll"})
        SQALogDllVersion(dll);
    SQAOutdent();
    SQAOutdent();
    if (!wasLogging)
        SQALoggingOff();
}

void TExtensionServer::Initialize()
{
    TSimpleExtensionSrvr::Initialize();
    SetForm(VNew<TMainForm>(nullptr));
}

bool TExtensionServer::GetInterface(const GUID& IID, void** Obj) const
{
    if (!Obj)
        return false;
    // IDispatch is answered here as well, so automation callers get the dispatch of
    // IExtensionServer and not whatever the base would give.
    if (IsEqualGUID(IID, IID_IExtensionServer) || IsEqualGUID(IID, IID_IDispatch)) {
        auto* i = static_cast<IExtensionServer*>(const_cast<TExtensionServer*>(this));
        i->AddRef();
        *Obj = i;
        return true;
    }
    return TSimpleExtensionSrvr::GetInterface(IID, Obj);
}
