/*
 * Finds extensions, connects them to the host's menus and exposes the trace log over COM. The host
 * form's StartUp makes the host, whose Create first has the form register its menus and then loads
 * extensions: local ones, then those listed in the registry under the company and product keys. An
 * extension that offers a connection point for IID_IVExtensionSink gets a sink, held by a counted
 * reference in FSinks. Shutdown disconnects the sinks while the form still stands, and the
 * destructors clear up what is left. The ISQA methods run inside SafeCall and insist on a host
 * form of the right type.
 */
#include "extensions/ExtensionHost.h"
#include "classlib/ComRef.h"
#include "Tomekeep.h"
#include "classlib/SysUtils.h"
#include "extensions/ExtensionSink.h"
#include "foundation/SQADebugView.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <windows.h>

#include <vector>

V_CLASS_IMPL(EVHost, Exception)
V_CLASS_IMPL(TVHost, TVAutoObject)
V_CLASS_IMPL(TCustomExtensionHost, TVHost)
V_CLASS_IMPL(TExtensionHost, TCustomExtensionHost)
V_CLASS_IMPL(TCustomExtensionHostForm, TVForm)
V_CLASS_IMPL(TExtensionHostForm, TCustomExtensionHostForm)

namespace {

[[noreturn]] void LogRaise(const TObject* Sender, const std::wstring& Message)
{
    EVHost E(Message);
    SQALogException(Sender, &E);
    throw E;
}


TAutoObject* AsAuto(TVExtensionSink* Sink) { return static_cast<TAutoObject*>(static_cast<TVSink*>(Sink)); }

// Drops the empty entries of a list.
void Pack(TList* List)
{
    // Runs from the end, since Delete moves the later entries down: going forward over two empty
    // neighbours would skip the second.
    for (int k = List->Count() - 1; k >= 0; --k)
        if (!List->Get(k))
            List->Delete(k);
}

// A registry key's path as RegOpenKeyEx takes it (no leading backslash).
std::wstring SubKey(const std::wstring& Key)
{
    size_t k = 0;
    while (k < Key.size() && Key[k] == L'\\')
        ++k;
    return Key.substr(k);
}

// The string data of a value; empty when it has none or is not a string.
std::wstring ValueText(HKEY Key, const std::wstring& Name)
{
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(Key, Name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0)
        return L"";
    // size counts bytes, terminator included if one was stored. "AB" with its terminator is 6
    // bytes, which gives a buffer of 4 characters, the last staying zero.
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>((buf.size() - 1) * sizeof(wchar_t));
    if (RegQueryValueExW(Key, Name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) !=
        ERROR_SUCCESS)
        return L"";
    // The registry does not promise a terminator, nor that there is just one. The length therefore
    // comes from the byte count, and trailing nulls are cut off: the 3 characters read for "AB"
    // become 2.
    std::wstring s(buf.data(), std::min<size_t>(got / sizeof(wchar_t), buf.size() - 1));
    while (!s.empty() && s.back() == L'\0')
        s.pop_back();
    return s;
}

} // namespace

// ---- TVHost -------------------------------------------------------------------------------

void TVHost::Create()
{
    TVAutoObject::Create();
    FSinks = VNew<TVListEx>(ctObject);
    FLocalObjects = VNew<TVListEx>(ctObject);
}

TVHost::~TVHost()
{
    // Finds little to do when a derived destructor has already released the sinks; it covers a
    // host that derives straight from TVHost.
    ReleaseSinks();
    delete FSinks;
    FSinks = nullptr;
    if (FLocalObjects) {
        try {
            FreeAutoObjects(FLocalObjects);
        } catch (...) {
            SQALogException(this);
        }
        delete FLocalObjects;
        FLocalObjects = nullptr;
    }
}

void TVHost::ReleaseSinks() noexcept
{
    try {
        if (FSinks && FSinks->Count() > 0) {
            // UnregisterSink leaves empty slots behind, so the list is packed before the loop and
            // again after it. Then Count tells how many sinks are really still registered.
            Pack(FSinks);
            for (int k = 0; k < FSinks->Count(); ++k) {
                auto* s = static_cast<TVSink*>(static_cast<TAutoObject*>(FSinks->Get(k)));
                if (s) {
                    try {
                        s->Disconnect();
                    } catch (...) {
                        // Logged by the sink.
                    }
                }
            }
            Pack(FSinks);
            if (FSinks->Count() > 0) {
                // Reported, not raised: nothing leaves a destructor. The sinks still
                // listed forget this host and keep only the references others hold.
                EVHost E(L"Host Destroyed with active sinks");
                SQALogException(this, &E);
                SQAIndent();
                for (int k = 0; k < FSinks->Count(); ++k)
                    SQALogObject(Format(L"active[%d]", {k + 1}),
                                 static_cast<TAutoObject*>(FSinks->Get(k)));
                SQAOutdent();
                while (FSinks->Count() > 0) {
                    auto* s = static_cast<TVExtensionSink*>(static_cast<TVSink*>(static_cast<TAutoObject*>(FSinks->Last())));
                    // Unlisted before HostGone, while the list's reference still keeps the sink
                    // alive. That reference is dropped last, after the sink's final use here.
                    FSinks->Delete(FSinks->Count() - 1);
                    s->HostGone();
                    AsAuto(s)->ObjRelease();
                }
            }
        }
    } catch (...) {
        // Nothing leaves a destructor.
    }
}

void TVHost::RegisterSink(TVExtensionSink* Sink)
{
    if (!Sink)
        return;
    // The list takes a reference of its own, and the caller keeps the one it had. Registering a
    // sink twice would add two entries, each needing its own UnregisterSink.
    AsAuto(Sink)->ObjAddRef();
    FSinks->Add(AsAuto(Sink));
}

void TVHost::RegisterObject(TVAutoObject* Object)
{
    if (!Object)
        return;
    Object->ObjAddRef();
    FLocalObjects->Add(static_cast<TAutoObject*>(Object));
}

bool TVHost::IsRegisteredSink(const TVExtensionSink* Sink) const
{
    return Sink && FSinks &&
           FSinks->IndexOf(static_cast<TAutoObject*>(const_cast<TVSink*>(static_cast<const TVSink*>(Sink)))) >= 0;
}

void TVHost::UnregisterSink(TVExtensionSink* Sink)
{
    if (!Sink)
        LogRaise(this, L"attempted to unregister Nil object");
    int k = FSinks ? FSinks->IndexOf(AsAuto(Sink)) : -1;
    if (k < 0)
        LogRaise(this, Format(L"failed to unregister object %s", {SQAObjectText(L"obj", AsAuto(Sink))}));
    // The slot is blanked, not deleted, because ReleaseSinks and DisconnectAll may be walking the
    // list by index. With sinks A, B and C, deleting A at index 0 would move B there, and the
    // loop, going on to index 1, would miss B.
    FSinks->Put(k, nullptr);
    AsAuto(Sink)->ObjRelease();
}

// ---- TCustomExtensionHost -----------------------------------------------------------------

void TCustomExtensionHost::Create(TCustomExtensionHostForm* Form)
{
    TVHost::Create();
    FForm = Form;
    // Menus must be registered before extensions load: CreateSink makes no sink unless it finds
    // the menu named Main.
    if (FForm)
        FForm->RegisterMenus(this);
    LoadExtensions();
}

TCustomExtensionHost::~TCustomExtensionHost()
{
    // The sinks call back into the menus by name during their disconnection.
    ReleaseSinks();
    // The local extensions too: their menu objects detach through the sinks,
    // which look up the menus by name.
    if (FLocalObjects) {
        try {
            FreeAutoObjects(FLocalObjects);
        } catch (...) {
            SQALogException(this);
        }
    }
}

void TCustomExtensionHost::RegisterMenu(const std::wstring& Name, TMenu* Menu) { FMenuNames.Add(Name, Menu); }

TMenu* TCustomExtensionHost::FindMenu(const std::wstring& Name) const
{
    if (FMenuNames.Count() == 0)
        return nullptr;
    int k = FMenuNames.IndexOf(Name);
    return k < 0 ? nullptr : static_cast<TMenu*>(FMenuNames.Objects(k));
}

void TCustomExtensionHost::LoadExtensions()
{
    RegisterLocalExtensions();
    if (!FForm)
        return;
    TPreferences* prefs = FForm->GetPreferences();
    if (!prefs)
        return;
    for (const std::wstring& key : {prefs->GetCompanyKey(), prefs->GetProductKey()}) {
        // Each pass clears the names of the one before, so CreateExtensions handles just the key
        // enumerated right before it.
        EnumerateExtensions(key);
        CreateExtensions();
    }
}

// The name of each registry value is the extension's CLSID in text form; its data is used just for
// the log. A key that cannot be opened counts as having no extensions and leaves the list empty.
void TCustomExtensionHost::EnumerateExtensions(const std::wstring& Key)
{
    FExtensionNames.Clear();
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, SubKey(Key + L"\\Extensions").c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) {
        SQALog(Format(L"No %s extensions currently registered", {Key}));
        return;
    }
    DWORD count = 0, maxName = 0;
    RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxName, nullptr, nullptr,
                     nullptr);
    // maxName leaves out the terminator, so the buffer needs more than maxName characters.
    std::vector<wchar_t> name(maxName + 2, L'\0');
    for (DWORD i = 0;; ++i) {
        // Set afresh on each turn, because RegEnumValueW overwrites it with the length of the name
        // it returned.
        DWORD len = static_cast<DWORD>(name.size());
        LONG r = RegEnumValueW(k, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_MORE_DATA) {
            name.resize(name.size() * 2);
            // Cancels the loop's ++i, so the same value is read again into the larger buffer. At i
            // = 0 the unsigned index wraps to its maximum and the increment brings it back to 0.
            --i;
            continue;
        }
        if (r != ERROR_SUCCESS)
            break;
        FExtensionNames.Add(std::wstring(name.data(), len));
    }
    SQALog(Format(L"%d Extensions found", {FExtensionNames.Count()}));
    if (FExtensionNames.Count() > 0) {
        SQAIndent();
        for (int n = 0; n < FExtensionNames.Count(); ++n)
            SQALog(Format(L"%s(%s)", {ValueText(k, FExtensionNames.Strings(n)), FExtensionNames.Strings(n)}));
        SQAOutdent();
    }
    RegCloseKey(k);
}

void TCustomExtensionHost::CreateExtensions()
{
    for (int n = 0; n < FExtensionNames.Count(); ++n) {
        const std::wstring name = FExtensionNames.Strings(n);
        // One try per extension: a malformed CLSID, a failed creation or a failed connection is
        // logged, and the loop goes on to the next name.
        try {
            CLSID clsid{};
            OleCheck(CLSIDFromString(name.c_str(), &clsid));
            TComRef<IUnknown> ext;
            OleCheck(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                      reinterpret_cast<void**>(&ext)));
            ConnectExtension(ext.P);
        } catch (...) {
            SQALogError(Format(L"Unable to register extension %s", {name}));
        }
    }
}

void TCustomExtensionHost::ConnectExtension(IUnknown* Extension)
{
    if (!Extension)
        throw EVHost(L"Extension Nil");
    TComRef<IConnectionPointContainer> cpc;
    OleCheck(Extension->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)));
    TComRef<IEnumConnectionPoints> points;
    // An extension whose points cannot be enumerated is passed over quietly, whereas one without a
    // connection-point container raises.
    if (FAILED(cpc->EnumConnectionPoints(&points)) || !points.P)
        return;
    for (;;) {
        TComRef<IConnectionPoint> cp;
        ULONG fetched = 0;
        if (points->Next(1, &cp, &fetched) != S_OK || fetched < 1 || !cp.P)
            break;
        IID iid{};
        if (cp->GetConnectionInterface(&iid) == S_OK)
            CreateSink(Extension, iid);
    }
}

void TCustomExtensionHost::CreateSink(IUnknown* Extension, const IID& IID)
{
    if (!IsEqualGUID(IID, IID_IVExtensionSink) || !FindMenu(L"Main"))
        return;
    try {
        auto* sink = VAutoNew<TMenuExtensionSink>(this, Extension);
        RegisterSink(sink);
        // The count goes from 1 at creation to 2 in RegisterSink and back to 1 here, so dropping
        // the registered reference can end the sink.
        AsAuto(sink)->ObjRelease(); // the creator's reference: the host's is the registered one
    } catch (...) {
        SQALogException(this);
        throw;
    }
}

void TCustomExtensionHost::DisconnectAll()
{
    for (int k = 0; k < FSinks->Count(); ++k) {
        auto* s = static_cast<TVSink*>(static_cast<TAutoObject*>(FSinks->Get(k)));
        // Unlike ReleaseSinks, this lets an exception out, and the sinks after the failing one are
        // then not reached. Empty slots left by UnregisterSink are skipped.
        if (s)
            s->Disconnect();
    }
    FreeAutoObjects(FLocalObjects);
    FreeAutoObjects(FSinks);
}

// ---- TExtensionHost ---------------------------------------------------------------------------

TExtensionHostForm* TExtensionHost::GetHostForm() const
{
    // A null FForm also gives null here, so a host made without a form raises just as one with
    // another form class does.
    auto* f = dynamic_cast<TExtensionHostForm*>(FForm);
    if (!f)
        throw EVHost(L"Invalid class typecast");
    return f;
}

// ---- ISQA ----------------------------------------------------------------------------------------

namespace {

// Runs Body with logging switched on, the indentation reset, and the switch
// put back as it was afterwards.
template <class F> void WithLogging(F&& Body)
{
    // The earlier state is put back on both the normal and the throwing path. If logging was
    // already on, it stays on; the indentation is not restored.
    const bool was = SQAIsLogging();
    SQALoggingOn();
    try {
        SQAResetIndent();
        Body();
    } catch (...) {
        if (!was)
            SQALoggingOff();
        throw;
    }
    if (!was)
        SQALoggingOff();
}

// VARIANT_TRUE is -1, not 1, so a bool must not be handed to COM by plain conversion.
VARIANT_BOOL ToVariantBool(bool Value) { return Value ? VARIANT_TRUE : VARIANT_FALSE; }

} // namespace

bool TExtensionHost::GetInterface(const GUID& IID, void** Obj) const
{
    if (!Obj)
        return false;
    if (IsEqualGUID(IID, IID_ISQA))
        return AnswerPart(static_cast<ISQA*>(const_cast<TExtensionHost*>(this)), Obj);
    return TCustomExtensionHost::GetInterface(IID, Obj);
}

HRESULT TExtensionHost::CauseException()
{
    return SafeCall([&] { GetHostForm(); });
}

HRESULT TExtensionHost::CauseOLEException()
{
    return SafeCall([&] { GetHostForm(); });
}

HRESULT TExtensionHost::LogMemoryStatus()
{
    return SafeCall([&] {
        // Called just for its check: a host without a fitting form raises before the log is
        // touched. The other ISQA methods that ignore the result do the same.
        GetHostForm();
        WithLogging([] { SQALogMemoryStatus(L"", L"", L"", L"Memory Status Sample"); });
    });
}

HRESULT TExtensionHost::get_LogFile(BSTR* Value)
{
    return SafeCall([&] {
        GetHostForm();
        ReturnBstr(Value, SQAGetLogFile());
    });
}

HRESULT TExtensionHost::put_LogFile(BSTR Value)
{
    return SafeCall([&] {
        GetHostForm();
        SQASetLogFile(BstrText(Value));
    });
}

HRESULT TExtensionHost::ClearLog()
{
    return SafeCall([&] {
        GetHostForm();
        SQAClearLog();
    });
}

HRESULT TExtensionHost::get_DebugViewVisible(VARIANT_BOOL* Value)
{
    return SafeCall([&] {
        GetHostForm();
        if (!Value)
            OleCheck(E_POINTER);
        *Value = ToVariantBool(SQAGetDebugViewVisible());
    });
}

HRESULT TExtensionHost::put_DebugViewVisible(VARIANT_BOOL Value)
{
    return SafeCall([&] {
        GetHostForm();
        // Any nonzero value counts as true, so callers that pass 1 instead of VARIANT_TRUE are
        // understood too.
        SQASetDebugViewVisible(Value != 0);
    });
}

HRESULT TExtensionHost::get_Logging(VARIANT_BOOL* Value)
{
    return SafeCall([&] {
        GetHostForm();
        if (!Value)
            OleCheck(E_POINTER);
        *Value = ToVariantBool(SQAIsLogging());
    });
}

HRESULT TExtensionHost::put_Logging(VARIANT_BOOL Value)
{
    return SafeCall([&] {
        GetHostForm();
        if (Value == 0)
            SQALoggingOff();
        else
            SQALoggingOn();
    });
}

HRESULT TExtensionHost::LogTime()
{
    return SafeCall([&] {
        GetHostForm();
        WithLogging([] { SQALogTime(); });
    });
}

HRESULT TExtensionHost::get_UserInfo(BSTR* Value)
{
    return SafeCall([&] {
        std::wstring text;
        GetHostForm()->UserInfo(text);
        ReturnBstr(Value, text);
    });
}

HRESULT TExtensionHost::Log(BSTR mssg, VARIANT_BOOL force)
{
    return SafeCall([&] {
        GetHostForm();
        const std::wstring text = BstrText(mssg);
        // With force, the line is written with logging switched on for its duration. Otherwise the
        // current switch decides, and just the indentation is reset.
        if (force != 0) {
            WithLogging([&] { SQALogLine(text); });
        } else {
            SQAResetIndent();
            SQALogLine(text);
        }
    });
}

HRESULT TExtensionHost::LogHeader()
{
    return SafeCall([&] { GetHostForm()->LogHeader(); });
}

// ---- Host forms ---------------------------------------------------------------------------------

TCustomExtensionHostForm::~TCustomExtensionHostForm()
{
    // The counted reference goes first, then the host itself. Both fields are cleared beforehand,
    // so code reached during the teardown sees no host, and an exception is logged because none
    // may leave a destructor.
    if (FHostRef) {
        IUnknown* r = FHostRef;
        FHostRef = nullptr;
        r->Release();
    }
    if (FHost) {
        TCustomExtensionHost* h = FHost;
        FHost = nullptr;
        try {
            FreeAutoObject(h);
        } catch (...) {
            SQALogException(this);
        }
    }
}

void TCustomExtensionHostForm::RegisterMenus(TCustomExtensionHost* Host)
{
    if (Host && Menu())
        Host->RegisterMenu(L"Main", Menu());
}

void TCustomExtensionHostForm::StartUp()
{
    TVForm::StartUp();
    FHost = CreateHost();
    if (FHost) {
        // A counted reference held beside the plain FHost pointer; Shutdown gives it up, or the
        // destructor if Shutdown never ran.
        FHostRef = FHost->Identity();
        FHostRef->AddRef();
    }
}

void TCustomExtensionHostForm::Shutdown()
{
    // Comes before TVForm::Shutdown because disconnecting sinks look up this form's menus. FHost
    // itself is kept for the destructor to free.
    if (FHost)
        FHost->DisconnectAll();
    TVForm::Shutdown();
    if (FHostRef) {
        IUnknown* r = FHostRef;
        FHostRef = nullptr;
        r->Release();
    }
}
