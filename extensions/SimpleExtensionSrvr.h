// An extension whose whole user interface is one hidden form: the form's main
// menu holds the items the extension offers, and connecting the extension
// attaches that menu to the host's menu registered as "Main".
#pragma once

#include "extensions/Extension.h"
#include "foundation/VAutoObject.h"

V_EXCEPTION(ESimpleExtension, Exception)

class TSimpleExtensionForm;

class TSimpleExtensionSrvr : public TVExtension {
    V_CLASS(TSimpleExtensionSrvr)
public:
    ~TSimpleExtensionSrvr() override;
    // Adds the IVExtensionSink point with SetSink as its connect handler.
    void Initialize() override;

    // Asks the form; raises "no form for extension" without one.
    ExtensionMenuAttachType GetAttachType(TMenuItem* Item) override;
    // Connecting: keeps the sink, then ConnectForm (a refusal raises
    // "Extension refuses to register"); disconnecting: DisconnectForm, then
    // drops the sink.
    void SetSink(IUnknown* Sink, bool Connecting) override;
    virtual TSimpleExtensionForm* GetForm() { return FForm; }
    virtual bool ConnectForm();
    virtual void DisconnectForm();

    // Keeps the form (owned) and starts it.
    void SetForm(TSimpleExtensionForm* Form);

protected:
    TSimpleExtensionForm* FForm = nullptr;
};

class TSimpleExtensionForm : public TVForm {
    V_CLASS(TSimpleExtensionForm)
public:
    // The form's own creation, then InitializeForm.
    void Create(TComponent* AOwner) override;

    // Attaches (detaches) the form's main menu to the host's "Main"; true.
    virtual bool Connect(TVExtension* Extension);
    virtual bool Disconnect(TVExtension* Extension);
    virtual void InitializeForm() {}
    virtual ExtensionMenuAttachType GetAttachType(TMenuItem* Item);
};
