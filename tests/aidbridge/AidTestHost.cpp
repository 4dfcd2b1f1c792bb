/*
 * Plays the main program's side for the library: a form with preferences and a Help menu, and the
 * extension host that CreateHost makes for it. The two share the form's AnswerSQA, which the host
 * reads at each request for ISQA. HelpLayout and HelpItem read the menu as it is at the call, so
 * they also see items added after Create.
 */
#include "AidTestHost.h"
#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"

V_CLASS_IMPL(TAidTestHost, TExtensionHost)
V_CLASS_IMPL(TAidHostForm, TExtensionHostForm)

bool TAidTestHost::GetInterface(const GUID& IID, void** Obj) const
{
    // The downcast holds because CreateHost passes a TAidHostForm. A host without a form refuses
    // ISQA too.
    auto* form = static_cast<TAidHostForm*>(FForm);
    if (IsEqualGUID(IID, IID_ISQA) && (!form || !form->AnswerSQA))
        return false;
    return TExtensionHost::GetInterface(IID, Obj);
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
    // Create sets Prefs after InitContainer, so a form that was never created skips both steps.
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
    // The match is exact, ampersand included: About is found only as &About.
    for (int i = 0; i < HelpMenu->Count(); ++i)
        if (HelpMenu->Items(i)->Caption() == Caption)
            return HelpMenu->Items(i);
    return nullptr;
}
