/*
 * Ties an extension's connection with its host to a single form. A host that connects to the
 * extension sink point ends up in SetSink, which keeps the sink and then has the form attach its
 * main menu; disconnecting takes the same steps backwards. SetForm has to come first, because
 * connecting, disconnecting and asking for an attach type raise while no form is held.
 */
#include "extensions/SimpleExtensionSrvr.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

V_CLASS_IMPL(ESimpleExtension, Exception)
V_CLASS_IMPL(TSimpleExtensionSrvr, TVExtension)
V_CLASS_IMPL(TSimpleExtensionForm, TVForm)

namespace {

[[noreturn]] void SimpleFail(const TObject* Sender, const std::wstring& Message)
{
    ESimpleExtension E(Message);
    // Logged before the throw, so that a trace remains even where a caller swallows the exception.
    SQALogException(Sender, &E);
    throw E;
}

} // namespace

void TSimpleExtensionSrvr::Initialize()
{
    TVExtension::Initialize();
    AddConnectionPoint(IID_IVExtensionSink, [this](IUnknown* Sink, bool Connecting) { SetSink(Sink, Connecting); });
}

TSimpleExtensionSrvr::~TSimpleExtensionSrvr()
{
    if (FForm) {
        // No exception may leave a destructor: a failed shutdown is logged, and the menus and the
        // form are still released.
        try {
            FForm->Shutdown();
        } catch (...) {
            SQALogException(this);
        }
        // The menu objects wrap the form's items: they let go before the form goes.
        ReleaseMenus();
        try {
            FreeAndNilChecked(FForm);
        } catch (...) {
            SQALogException(this);
            FForm = nullptr;
        }
    }
}

void TSimpleExtensionSrvr::SetForm(TSimpleExtensionForm* Form)
{
    FForm = Form;
    // Null is accepted and starts nothing.
    if (FForm)
        FForm->StartUp();
}

bool TSimpleExtensionSrvr::ConnectForm()
{
    if (!FForm)
        SimpleFail(this, L"no form for extension");
    return FForm->Connect(this);
}

void TSimpleExtensionSrvr::DisconnectForm()
{
    if (!FForm)
        SimpleFail(this, L"Attempt to disconnect from Nil Form");
    FForm->Disconnect(this);
}

ExtensionMenuAttachType TSimpleExtensionSrvr::GetAttachType(TMenuItem* Item)
{
    if (!FForm)
        SimpleFail(this, L"no form for extension");
    return FForm->GetAttachType(Item);
}

void TSimpleExtensionSrvr::SetSink(IUnknown* Sink, bool Connecting)
{
    if (Connecting) {
        TVExtension::SetSink(Sink, true);
        try {
            if (!ConnectForm())
                SimpleFail(this, L"Extension refuses to register");
        } catch (...) {
            // A refused connection keeps no sink: the point records none either.
            TVExtension::SetSink(Sink, false);
            throw;
        }
    } else {
        // If this raises, the next line is not reached and the sink stays held.
        DisconnectForm();
        TVExtension::SetSink(Sink, false);
    }
}

void TSimpleExtensionForm::Create(TComponent* AOwner)
{
    TVForm::Create(AOwner);
    InitializeForm();
}

bool TSimpleExtensionForm::Connect(TVExtension* Extension)
{
    Extension->AttachMenus(L"Main", Menu());
    return true;
}

bool TSimpleExtensionForm::Disconnect(TVExtension* Extension)
{
    Extension->DetachMenus(L"Main", Menu());
    return true;
}

// Merging puts each item after the last matching or lower item of the host's menu; a form that
// needs another placement overrides this.
ExtensionMenuAttachType TSimpleExtensionForm::GetAttachType(TMenuItem*) { return maMerge; }
