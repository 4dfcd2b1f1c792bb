// A small extension library for the tests: an in-process COM server whose one
// class is a simple extension. Its hidden form's menu takes over the host's
// Help menu and adds one item, whose click renames it, so that a test sees the
// click arrive and the change travel back to the host.
#include "classlib/SysUtils.h"
#include "extensions/SimpleExtensionSrvr.h"

#include <windows.h>

namespace {

// {6F0B8C31-2E57-4A8D-9C3E-5D1A7B2E9F41}
const CLSID CLSID_TestExtension = {0x6f0b8c31, 0x2e57, 0x4a8d, {0x9c, 0x3e, 0x5d, 0x1a, 0x7b, 0x2e, 0x9f, 0x41}};

class TTestDllForm : public TSimpleExtensionForm {
    V_CLASS(TTestDllForm)
public:
    void InitializeForm() override
    {
        TSimpleExtensionForm::InitializeForm();
        auto* menu = VNew<TMainMenu>(this);
        auto* help = VNew<TMenuItem>(this);
        help->SetName(L"HelpMenu");
        help->SetCaption(L"&Help");
        help->SetGroupIndex(254);
        menu->Items()->Add(help);
        auto* item = VNew<TMenuItem>(this);
        item->SetName(L"mi_TestItem");
        item->SetCaption(L"Test Extension");
        item->SetGroupIndex(100);
        help->Add(item);
        item->OnClick = [this, item](TObject*) {
            ++FClicks;
            item->SetCaption(Format(L"Test Extension (%d)", {FClicks}));
        };
        SetMenu(menu);
    }
    ExtensionMenuAttachType GetAttachType(TMenuItem* Item) override
    {
        return Item->Name() == L"HelpMenu" ? maParent : maMerge;
    }

private:
    int FClicks = 0;
};

V_CLASS_IMPL(TTestDllForm, TSimpleExtensionForm)

class TTestDllExtension : public TSimpleExtensionSrvr {
    V_CLASS(TTestDllExtension)
public:
    void Initialize() override
    {
        TSimpleExtensionSrvr::Initialize();
        SetForm(VNew<TTestDllForm>(nullptr));
    }
};

V_CLASS_IMPL(TTestDllExtension, TSimpleExtensionSrvr)

TComObjectFactory Factory(CLSID_TestExtension, [] { return new TTestDllExtension(); }, ciMultiInstance,
                          L"TestExtension");

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

STDAPI DllGetClassObject(REFCLSID ClassID, REFIID IID, LPVOID* Obj) { return ComServerGetClassObject(ClassID, IID, Obj); }

STDAPI DllCanUnloadNow() { return ComServerCanUnloadNow(); }
