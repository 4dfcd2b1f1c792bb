#include "AidTestHost.h"
#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"

V_CLASS_IMPL(TAidTestHost, TExtensionHost)
V_CLASS_IMPL(TAidHostForm, TExtensionHostForm)

namespace {

BSTR Bstr(const std::wstring& S) { return SysAllocStringLen(S.data(), static_cast<UINT>(S.size())); }

} // namespace

bool TAidTestHost::GetInterface(const GUID& IID, void** Obj) const
{
    auto* form = static_cast<TAidHostForm*>(FForm);
    if (IsEqualGUID(IID, IID_ISQA)) {
        if (!form || !form->AnswerSQA)
            return false;
        auto* i = static_cast<ISQA*>(const_cast<TAidTestHost*>(this));
        i->AddRef();
        *Obj = i;
        return true;
    }
    return TExtensionHost::GetInterface(IID, Obj);
}

HRESULT TAidTestHost::get_LogFile(BSTR* Value)
{
    return SafeCall([&] { *Value = Bstr(SQAGetLogFile()); });
}

HRESULT TAidTestHost::put_LogFile(BSTR Value)
{
    return SafeCall([&] { SQASetLogFile(Value ? Value : L""); });
}

HRESULT TAidTestHost::ClearLog()
{
    return SafeCall([&] { SQAClearLog(); });
}

HRESULT TAidTestHost::get_DebugViewVisible(VARIANT_BOOL* Value)
{
    *Value = VARIANT_FALSE;
    return S_OK;
}

HRESULT TAidTestHost::get_Logging(VARIANT_BOOL* Value)
{
    *Value = SQAIsLogging() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT TAidTestHost::put_Logging(VARIANT_BOOL Value)
{
    Value ? SQALoggingOn() : SQALoggingOff();
    return S_OK;
}

HRESULT TAidTestHost::get_UserInfo(BSTR* Value)
{
    return SafeCall([&] {
        std::wstring text;
        GetHostForm()->UserInfo(text);
        *Value = Bstr(text);
    });
}

HRESULT TAidTestHost::Log(BSTR Message, VARIANT_BOOL Force)
{
    return SafeCall([&] {
        const bool was = SQAIsLogging();
        if (Force)
            SQALoggingOn();
        SQAResetIndent();
        SQALogLine(Message ? Message : L"");
        if (Force && !was)
            SQALoggingOff();
    });
}

HRESULT TAidTestHost::LogHeader()
{
    return SafeCall([&] { GetHostForm()->LogHeader(); });
}

void TAidHostForm::Create(TComponent* AOwner)
{
    TExtensionHostForm::Create(AOwner);
    InitContainer();
    Prefs = VNew<TPreferences>();
    Prefs->SetProductInfo(L"Veltrix Systems", L"Tomekeep", L"1.00");
    MainMenu = VNew<TMainMenu>(this);
    HelpMenu = VNew<TMenuItem>(this);
    HelpMenu->SetName(L"HelpMenu");
    HelpMenu->SetCaption(L"&Help");
    HelpMenu->SetGroupIndex(254);
    MainMenu->Items()->Add(HelpMenu);
    // The main window's Help menu.
    const std::pair<const wchar_t*, int> items[] = {{L"-", 39}, {L"<Show/Hide>", 40}, {L"-", 49},
                                                    {L"-", 60},  {L"-", 200},          {L"&About", 200}};
    for (const auto& [caption, group] : items) {
        auto* i = VNew<TMenuItem>(this);
        i->SetCaption(caption);
        i->SetGroupIndex(static_cast<BYTE>(group));
        HelpMenu->Add(i);
    }
    SetMenu(MainMenu);
}

TAidHostForm::~TAidHostForm()
{
    if (Prefs) {
        Prefs->Release();
        DoneContainer();
    }
}

TCustomExtensionHost* TAidHostForm::CreateHost()
{
    return VAutoNew<TAidTestHost>(static_cast<TCustomExtensionHostForm*>(this));
}

std::vector<std::wstring> TAidHostForm::HelpLayout() const
{
    std::vector<std::wstring> out;
    for (int i = 0; i < HelpMenu->Count(); ++i)
        out.push_back(Format(L"%s (%d)", {HelpMenu->Items(i)->Caption(), HelpMenu->Items(i)->GroupIndex()}));
    return out;
}

TMenuItem* TAidHostForm::HelpItem(const std::wstring& Caption) const
{
    for (int i = 0; i < HelpMenu->Count(); ++i)
        if (HelpMenu->Items(i)->Caption() == Caption)
            return HelpMenu->Items(i);
    return nullptr;
}
