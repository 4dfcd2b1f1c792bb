/*
 * Carries one menu item of an extension into a host's menu and keeps the host's side in step with
 * it. Create works out the item's path and attaches; the sink calls pass just the target name and
 * this object, and the sink then reads the values back through the property getters here.
 * FAttached tells whether the sink has accepted the item, and FSnapshot holds the values as of the
 * last successful exchange, which Update compares with the live item. Once severed, the object can
 * still be called but has no item or sink left to work on.
 */
#include "extensions/ExtensionMenu.h"
#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"

V_CLASS_IMPL(EVExtensionMenu, Exception)
V_CLASS_IMPL(TVExtensionMenu, TVAutoObject)

namespace {

// VARIANT_TRUE is -1, not 1, so a bool must be mapped and not simply cast.
VARIANT_BOOL VBool(bool B) { return B ? VARIANT_TRUE : VARIANT_FALSE; }

HRESULT PutBstr(BSTR* Out, const std::wstring& S)
{
    // A null result counts as out of memory just for text that has characters, because by
    // convention a null BSTR and an empty string mean the same.
    if (!Out)
        return E_POINTER;
    *Out = SysAllocStringLen(S.data(), static_cast<UINT>(S.size()));
    return *Out || S.empty() ? S_OK : E_OUTOFMEMORY;
}


// Owns one BSTR for the length of a sink call. Copying is disabled because two owners would free
// the same string twice.
struct TBstr {
    BSTR B;
    explicit TBstr(const std::wstring& S) : B(SysAllocStringLen(S.data(), static_cast<UINT>(S.size()))) {}
    TBstr(const TBstr&) = delete;
    TBstr& operator=(const TBstr&) = delete;
    ~TBstr() { SysFreeString(B); }
};

template <class T, class F> HRESULT Get(T* Out, F&& Value)
{
    if (!Out)
        return E_POINTER;
    // The assignment comes after Value has returned, so when Value throws, the caller's variable
    // keeps its old contents.
    return SafeCall([&] { *Out = Value(); });
}

} // namespace

TComObjectFactory& VExtensionMenuFactory()
{
    // A function-local static is built on the first call, so the factory does not depend on the
    // order in which source files are initialised.
    static TComObjectFactory f(CLSID_VExtensionMenu, [] { return new TVExtensionMenu(); }, ciInternal,
                               L"VExtensionMenu");
    return f;
}

void TVExtensionMenu::Create(TMenuItem* Item, const std::wstring& Target, IVExtensionSink* Sink,
                             ExtensionMenuAttachType AttachType)
{
    TVAutoObject::Create();
    FAttachType = AttachType;
    if (Sink)
        Sink->AddRef();
    // The sink is stored before the path is checked, so when the nesting error is raised the
    // destructor still finds the counted reference and releases it.
    FSink = Sink;
    FMenuItem = Item;
    FTarget = Target;
    FPath = 0xFF;
    int counted = 0;
    // Walks from the item's parent upwards and stops before the root, which has no parent. Each
    // step shifts the earlier bytes up, so the topmost ancestor ends in the low byte: for a parent
    // with group 3 inside a top-level item with group 1, the path goes 0xFF, 0xFF03, 0xFF0301.
    // Four ancestors fill all 32 bits and push the 0xFF end mark out, so a fifth would lose a
    // group index.
    for (TMenuItem* p = Item ? Item->Parent() : nullptr; p && p->Parent(); p = p->Parent()) {
        if (counted == 4)
            Fail(L"Menu Item nested too deep");
        FPath = (FPath << 8) + p->GroupIndex();
        ++counted;
    }
    Attach();
}

TVExtensionMenu::~TVExtensionMenu()
{
    // Detach needs the sink, so it has to run before the sink's reference is given back.
    if (FAttached) {
        try {
            Detach();
        } catch (...) {
            // Logged by Detach; nothing leaves a destructor.
        }
    }
    FAttached = false;
    if (FSink) {
        IVExtensionSink* s = FSink;
        FSink = nullptr;
        s->Release();
    }
}

void TVExtensionMenu::Sever()
{
    if (FAttached) {
        try {
            Detach();
        } catch (...) {
            // Logged by Detach; the object is cut off all the same.
        }
    }
    // A failed Detach leaves the flag set; clearing it keeps the destructor from trying once more
    // without a sink.
    FAttached = false;
    FMenuItem = nullptr;
    FUpdate = nullptr;
    if (FSink) {
        // The field is emptied before Release, so a call that arrives while the sink is being
        // released finds no sink instead of one that is going away.
        IVExtensionSink* s = FSink;
        FSink = nullptr;
        s->Release();
    }
}

void TVExtensionMenu::Fail(const std::wstring& Message) const
{
    EVExtensionMenu E(Message);
    SQALogException(this, &E);
    throw E;
}

void TVExtensionMenu::CheckSupports()
{
    // Asks the sink whether the host has a menu under FTarget. A failed call and a plain "no" both
    // end in a logged exception, so callers need no check of their own.
    TBstr target(FTarget);
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = FSink->Supports(target.B, &ok);
    if (FAILED(hr)) {
        try {
            OleCheckInfo(hr);
        } catch (const Exception& E) {
            SQALogException(this, &E);
            throw;
        }
    }
    if (ok == VARIANT_FALSE)
        Fail(Format(L"Sink host does not support menu \"%s\"", {FTarget}));
}

void TVExtensionMenu::Attach()
{
    if (!FSink)
        Fail(L"Sink host Nil");
    if (!FAttached) {
        CheckSupports();
        TBstr target(FTarget);
        if (FAILED(FSink->Attach(target.B, AsDispatch())))
            Fail(Format(L"Attach to \"%s\" failed", {FTarget}));
        // Set after the sink has accepted the item, so a failed attach leaves the object
        // unattached and the next Update tries the whole attach again.
        FAttached = true;
    }
    // The sink has read the current values during Attach, so they become the base for the next
    // comparison. When already attached, nothing is sent and this is the sole effect.
    Snapshot();
}

void TVExtensionMenu::Detach()
{
    if (!FSink)
        Fail(L"Sink host Nil");
    if (!FAttached)
        return;
    // Should the host no longer offer the menu, this raises and FAttached stays true; the
    // destructor and Sever then clear the flag themselves.
    CheckSupports();
    TBstr target(FTarget);
    if (FAILED(FSink->Detach(target.B, AsDispatch())))
        Fail(Format(L"Detach from \"%s\" failed", {FTarget}));
    FAttached = false;
}

void TVExtensionMenu::Update()
{
    if (!FSink)
        Fail(L"Sink host Nil");
    // Attaching makes the sink read every property, so no separate update has to follow.
    if (!FAttached) {
        Attach();
        return;
    }
    if (!Changed())
        return;
    CheckSupports();
    TBstr target(FTarget);
    if (FAILED(FSink->Update(target.B, AsDispatch())))
        Fail(Format(L"Update for \"%s\" failed", {FTarget}));
    // Reached after a successful send; a failed one keeps the old snapshot, so Changed still
    // reports the difference and a later Update sends it again.
    Snapshot();
}

TMenuSnapshot TVExtensionMenu::Current() const
{
    TMenuSnapshot s;
    // Without an item the result is a default snapshot: empty texts, zeros and false flags.
    if (!FMenuItem)
        return s;
    s.Caption = FMenuItem->Caption();
    s.Checked = FMenuItem->Checked();
    s.Enabled = FMenuItem->Enabled();
    s.Default = FMenuItem->Default();
    s.RadioItem = FMenuItem->RadioItem();
    s.Visible = FMenuItem->Visible();
    s.GroupIndex = FMenuItem->GroupIndex();
    s.Break = FMenuItem->Break();
    s.Hint = FMenuItem->Hint();
    s.HelpContext = FMenuItem->HelpContext();
    s.ShortCut = FMenuItem->ShortCut();
    return s;
}

bool TVExtensionMenu::Changed() const { return !(Current() == FSnapshot); }

void TVExtensionMenu::Snapshot() { FSnapshot = Current(); }

bool TVExtensionMenu::DoUpdate() { return FUpdate ? FUpdate() : false; }

HRESULT TVExtensionMenu::Trigger()
{
    return SafeCall([&] {
        if (FMenuItem && FMenuItem->OnClick)
            FMenuItem->OnClick(FMenuItem);
        // The callback is asked first, even if this item is unchanged, because the handler may
        // have altered other items of the extension. An answer of true means the sending is done;
        // otherwise this object sends its own changes.
        if (!DoUpdate() && Changed())
            Update();
    });
}

bool TVExtensionMenu::GetInterface(const GUID& IID, void** Obj) const
{
    if (!Obj)
        return false;
    // IDispatch is answered with the menu interface itself. The sink finds its proxy by comparing
    // IVExtensionMenu pointers, so the same object must give the same pointer for each query.
    if (IsEqualGUID(IID, IID_IVExtensionMenu) || IsEqualGUID(IID, IID_IDispatch)) {
        auto* i = static_cast<IVExtensionMenu*>(const_cast<TVExtensionMenu*>(this));
        i->AddRef();
        *Obj = i;
        return true;
    }
    return TVAutoObject::GetInterface(IID, Obj);
}

// ---- IVExtensionMenu properties: the wrapped item's current values --------------------------

#define V_ITEM_OR_FAIL                         \
    if (!FMenuItem)                            \
        throw EVExtensionMenu(L"Menu item Nil");

HRESULT TVExtensionMenu::get_Enabled(VARIANT_BOOL* Value)
{
    // The getters read the live item, not the snapshot, and raise once the item is gone.
    return Get(Value, [&] { V_ITEM_OR_FAIL return VBool(FMenuItem->Enabled()); });
}
HRESULT TVExtensionMenu::put_Enabled(VARIANT_BOOL Value)
{
    // Setters change the item alone and send nothing; the difference shows in Changed and goes out
    // with the next Update. Any value other than VARIANT_FALSE counts as true, so 1 works as well
    // as -1.
    return SafeCall([&] { V_ITEM_OR_FAIL FMenuItem->SetEnabled(Value != VARIANT_FALSE); });
}
HRESULT TVExtensionMenu::get_Visible(VARIANT_BOOL* Value)
{
    return Get(Value, [&] { V_ITEM_OR_FAIL return VBool(FMenuItem->Visible()); });
}
HRESULT TVExtensionMenu::put_Visible(VARIANT_BOOL Value)
{
    return SafeCall([&] { V_ITEM_OR_FAIL FMenuItem->SetVisible(Value != VARIANT_FALSE); });
}
HRESULT TVExtensionMenu::get_Checked(VARIANT_BOOL* Value)
{
    return Get(Value, [&] { V_ITEM_OR_FAIL return VBool(FMenuItem->Checked()); });
}
HRESULT TVExtensionMenu::put_Checked(VARIANT_BOOL Value)
{
    return SafeCall([&] { V_ITEM_OR_FAIL FMenuItem->SetChecked(Value != VARIANT_FALSE); });
}
HRESULT TVExtensionMenu::get_Caption(BSTR* Value)
{
    if (!Value)
        return E_POINTER;
    *Value = nullptr;
    // The caller's pointer is nulled beforehand, so after a failure it holds null and not a stray
    // string.
    return SafeCall([&] { V_ITEM_OR_FAIL OleCheck(PutBstr(Value, FMenuItem->Caption())); });
}
HRESULT TVExtensionMenu::put_Caption(BSTR Value)
{
    return SafeCall([&] { V_ITEM_OR_FAIL FMenuItem->SetCaption(BstrText(Value)); });
}
HRESULT TVExtensionMenu::get_GroupIndex(unsigned char* Value)
{
    return Get(Value, [&] { V_ITEM_OR_FAIL return static_cast<unsigned char>(FMenuItem->GroupIndex()); });
}
HRESULT TVExtensionMenu::put_GroupIndex(unsigned char Value)
{
    return SafeCall([&] { V_ITEM_OR_FAIL FMenuItem->SetGroupIndex(Value); });
}
HRESULT TVExtensionMenu::get_Path(LONG* Value)
{
    // Fixed in Create, so it needs no item and does not follow later changes to the ancestors'
    // group indexes. With three ancestors the top byte is 0xFF and the LONG is negative; the sink
    // casts it back to unsigned before taking it apart.
    return Get(Value, [&] { return static_cast<LONG>(FPath); });
}
HRESULT TVExtensionMenu::get_AttachType(ExtensionMenuAttachType* Value)
{
    return Get(Value, [&] { return FAttachType; });
}
HRESULT TVExtensionMenu::get_Default(VARIANT_BOOL* Value)
{
    return Get(Value, [&] { V_ITEM_OR_FAIL return VBool(FMenuItem->Default()); });
}
HRESULT TVExtensionMenu::put_Default(VARIANT_BOOL Value)
{
    return SafeCall([&] { V_ITEM_OR_FAIL FMenuItem->SetDefault(Value != VARIANT_FALSE); });
}
HRESULT TVExtensionMenu::get_RadioItem(VARIANT_BOOL* Value)
{
    return Get(Value, [&] { V_ITEM_OR_FAIL return VBool(FMenuItem->RadioItem()); });
}
HRESULT TVExtensionMenu::put_RadioItem(VARIANT_BOOL Value)
{
    return SafeCall([&] { V_ITEM_OR_FAIL FMenuItem->SetRadioItem(Value != VARIANT_FALSE); });
}
HRESULT TVExtensionMenu::get_Break(LONG* Value)
{
    return Get(Value, [&] { V_ITEM_OR_FAIL return static_cast<LONG>(FMenuItem->Break()); });
}
HRESULT TVExtensionMenu::put_Break(LONG Value)
{
    return SafeCall([&] {
        // Numbers other than 1 and 2 mean no break. The sink's AssignFrom maps the number in the
        // same way, and both must change together.
        V_ITEM_OR_FAIL FMenuItem->SetBreak(Value == 1 ? mbBreak : Value == 2 ? mbBarBreak : mbNone);
    });
}
HRESULT TVExtensionMenu::get_HelpContext(LONG* Value)
{
    return Get(Value, [&] { V_ITEM_OR_FAIL return static_cast<LONG>(FMenuItem->HelpContext()); });
}
HRESULT TVExtensionMenu::put_HelpContext(LONG Value)
{
    return SafeCall([&] { V_ITEM_OR_FAIL FMenuItem->SetHelpContext(Value); });
}
HRESULT TVExtensionMenu::get_Hint(BSTR* Value)
{
    if (!Value)
        return E_POINTER;
    *Value = nullptr;
    return SafeCall([&] { V_ITEM_OR_FAIL OleCheck(PutBstr(Value, FMenuItem->Hint())); });
}
HRESULT TVExtensionMenu::put_Hint(BSTR Value)
{
    return SafeCall([&] { V_ITEM_OR_FAIL FMenuItem->SetHint(BstrText(Value)); });
}
HRESULT TVExtensionMenu::get_ShortCut(LONG* Value)
{
    return Get(Value, [&] { V_ITEM_OR_FAIL return static_cast<LONG>(FMenuItem->ShortCut()); });
}
HRESULT TVExtensionMenu::put_ShortCut(LONG Value)
{
    return SafeCall([&] { V_ITEM_OR_FAIL FMenuItem->SetShortCut(static_cast<TShortCut>(Value)); });
}
