#include "classlib/ComObj.h"
#include "classlib/SysUtils.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <new>

extern "C" IMAGE_DOS_HEADER __ImageBase;

V_CLASS_IMPL(TAutoObject, TInterfacedObject)
V_CLASS_IMPL(TConnectionPoints, TObject)

namespace {

LONG ObjectCount = 0;
LONG LockCount = 0;

struct GuidLess {
    bool operator()(const GUID& A, const GUID& B) const { return memcmp(&A, &B, sizeof(GUID)) < 0; }
};

std::mutex TypeLock;
ITypeLib* TypeLib = nullptr;
bool TypeLibTried = false;
std::map<GUID, ITypeInfo*, GuidLess> TypeInfos;

std::vector<TComObjectFactory*>& Factories()
{
    static std::vector<TComObjectFactory*> v;
    return v;
}

} // namespace

ITypeLib* ComServerTypeLib()
{
    std::lock_guard<std::mutex> lock(TypeLock);
    if (!TypeLibTried) {
        TypeLibTried = true;
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            DWORD n = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), path.data(),
                                         static_cast<DWORD>(path.size()));
            if (n < path.size()) {
                path.resize(n);
                break;
            }
            path.resize(path.size() * 2);
        }
        if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &TypeLib)))
            TypeLib = nullptr;
    }
    return TypeLib;
}

ITypeInfo* AutoTypeInfo(REFIID IID)
{
    ITypeLib* lib = ComServerTypeLib();
    std::lock_guard<std::mutex> lock(TypeLock);
    auto it = TypeInfos.find(IID);
    if (it != TypeInfos.end())
        return it->second;
    if (!lib)
        throw EOleSysError(L"The module has no type library", TYPE_E_CANTLOADLIBRARY);
    ITypeInfo* info = nullptr;
    HRESULT hr = lib->GetTypeInfoOfGuid(IID, &info);
    if (FAILED(hr))
        throw EOleSysError(L"Interface not found in the type library", hr);
    // A dual interface: its vtable form, which ITypeInfo::Invoke calls through.
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&attr))) {
        const bool dual = attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL);
        info->ReleaseTypeAttr(attr);
        HREFTYPE ref = 0;
        ITypeInfo* vt = nullptr;
        if (dual && SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref)) &&
            SUCCEEDED(info->GetRefTypeInfo(ref, &vt))) {
            info->Release();
            info = vt;
        }
    }
    TypeInfos[IID] = info;
    return info;
}

LONG ComServerObjectCount() { return ObjectCount + LockCount; }

HRESULT HandleSafeCallException() noexcept
{
    HRESULT hr = E_FAIL;
    std::wstring text;
    try {
        throw;
    } catch (const EOleSysError& E) {
        hr = FAILED(E.ErrorCode) ? static_cast<HRESULT>(E.ErrorCode) : E_FAIL;
        text = E.Message;
    } catch (const Exception& E) {
        text = E.Message;
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    ICreateErrorInfo* create = nullptr;
    if (!text.empty() && SUCCEEDED(CreateErrorInfo(&create))) {
        create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
        IErrorInfo* info = nullptr;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
            SetErrorInfo(0, info);
            info->Release();
        }
        create->Release();
    }
    return hr;
}

void OleCheckInfo(HRESULT Result)
{
    if (SUCCEEDED(Result))
        return;
    std::wstring text;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK && info) {
        BSTR d = nullptr;
        if (SUCCEEDED(info->GetDescription(&d)) && d)
            text = d;
        SysFreeString(d);
        info->Release();
    }
    if (text.empty()) {
        OleCheck(Result);
        text = Format(L"OLE error %.8x", {static_cast<unsigned long>(Result)});
    }
    throw EOleSysError(text, Result);
}

// ---- TAutoObject --------------------------------------------------------------------

TAutoObject::TAutoObject() { InterlockedIncrement(&ObjectCount); }

TAutoObject::~TAutoObject() { InterlockedDecrement(&ObjectCount); }

void TAutoObject::Create() { Initialize(); }

ULONG TAutoObject::ObjRelease()
{
    LONG n = InterlockedDecrement(&FRefCount);
    if (n == 0 && !FDestroying) {
        FDestroying = true;
        delete this;
    }
    return static_cast<ULONG>(n);
}

void TAutoObject::Destroy()
{
    if (FDestroying)
        return;
    FDestroying = true;
    delete this;
}

void TAutoObject::CreateFromFactory() { Initialize(); }

// ---- Class factories ------------------------------------------------------------------

TComObjectFactory::TComObjectFactory(const CLSID& ClassID, TMaker Maker, TClassInstancing Instancing,
                                     const std::wstring& ClassName)
    : FClassID(ClassID), FMaker(std::move(Maker)), FInstancing(Instancing), FClassName(ClassName)
{
    Factories().push_back(this);
}

TComObjectFactory::~TComObjectFactory()
{
    auto& f = Factories();
    f.erase(std::remove(f.begin(), f.end(), this), f.end());
}

TComObjectFactory* TComObjectFactory::Find(const CLSID& ClassID)
{
    for (TComObjectFactory* f : Factories())
        if (IsEqualGUID(f->FClassID, ClassID))
            return f;
    return nullptr;
}

void TComObjectFactory::CreateObject(REFIID IID, void** Obj)
{
    *Obj = nullptr;
    TAutoObject* o = FMaker();
    if (!o)
        throw EOleSysError(L"Class cannot be created", E_UNEXPECTED);
    o->ObjAddRef(); // held while it is set up
    try {
        o->CreateFromFactory();
    } catch (...) {
        o->ObjRelease();
        throw;
    }
    HRESULT hr = o->ObjQueryInterface(IID, Obj);
    o->ObjRelease();
    if (FAILED(hr))
        throw EOleSysError(L"Interface not supported", hr);
}

HRESULT TComObjectFactory::QueryInterface(REFIID IID, void** Obj)
{
    if (!Obj)
        return E_POINTER;
    if (IsEqualGUID(IID, IID_IUnknown) || IsEqualGUID(IID, IID_IClassFactory)) {
        *Obj = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *Obj = nullptr;
    return E_NOINTERFACE;
}

HRESULT TComObjectFactory::CreateInstance(IUnknown* Outer, REFIID IID, void** Obj)
{
    if (!Obj)
        return E_POINTER;
    *Obj = nullptr;
    if (Outer)
        return CLASS_E_NOAGGREGATION;
    return SafeCall([&] { CreateObject(IID, Obj); });
}

HRESULT TComObjectFactory::LockServer(BOOL Lock)
{
    if (Lock)
        InterlockedIncrement(&LockCount);
    else
        InterlockedDecrement(&LockCount);
    return S_OK;
}

HRESULT ComServerGetClassObject(REFCLSID ClassID, REFIID IID, void** Obj)
{
    if (!Obj)
        return E_POINTER;
    *Obj = nullptr;
    TComObjectFactory* f = TComObjectFactory::Find(ClassID);
    if (!f || f->Instancing() == ciInternal)
        return CLASS_E_CLASSNOTAVAILABLE;
    return f->QueryInterface(IID, Obj);
}

HRESULT ComServerCanUnloadNow() { return ComServerObjectCount() == 0 ? S_OK : S_FALSE; }

// ---- Connection points -------------------------------------------------------------------

namespace {

// The enumeration of a container's points: a counted object of its own, each
// point it hands out counted.
class TPointEnum : public IEnumConnectionPoints {
public:
    explicit TPointEnum(std::vector<IConnectionPoint*> Points, size_t Pos = 0) : FPoints(std::move(Points)), FPos(Pos)
    {
        for (IConnectionPoint* p : FPoints)
            p->AddRef();
    }
    virtual ~TPointEnum()
    {
        for (IConnectionPoint* p : FPoints)
            p->Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID IID, void** Obj) override
    {
        if (!Obj)
            return E_POINTER;
        if (IsEqualGUID(IID, IID_IUnknown) || IsEqualGUID(IID, IID_IEnumConnectionPoints)) {
            *Obj = static_cast<IEnumConnectionPoints*>(this);
            AddRef();
            return S_OK;
        }
        *Obj = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&FCount)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG n = InterlockedDecrement(&FCount);
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG Count, IConnectionPoint** Points, ULONG* Fetched) override
    {
        if (!Points || (Count > 1 && !Fetched))
            return E_POINTER;
        ULONG n = 0;
        while (n < Count && FPos < FPoints.size()) {
            Points[n] = FPoints[FPos++];
            Points[n]->AddRef();
            ++n;
        }
        if (Fetched)
            *Fetched = n;
        return n == Count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG Count) override
    {
        FPos = std::min<size_t>(FPoints.size(), FPos + static_cast<size_t>(Count));
        return FPos < FPoints.size() ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        FPos = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** Enum) override
    {
        if (!Enum)
            return E_POINTER;
        *Enum = new (std::nothrow) TPointEnum(FPoints, FPos);
        return *Enum ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::vector<IConnectionPoint*> FPoints;
    size_t FPos;
    LONG FCount = 1;
};

} // namespace

TConnectionPoint::TConnectionPoint(TConnectionPoints* Container, const IID& IID, TConnectionKind Kind,
                                   TConnectEvent OnConnect)
    : FContainer(Container), FIID(IID), FKind(Kind), FOnConnect(std::move(OnConnect))
{
}

TConnectionPoint::~TConnectionPoint()
{
    for (IUnknown* s : FSinks)
        if (s)
            s->Release();
}

HRESULT TConnectionPoint::QueryInterface(REFIID IID, void** Obj)
{
    if (!Obj)
        return E_POINTER;
    if (IsEqualGUID(IID, IID_IUnknown) || IsEqualGUID(IID, IID_IConnectionPoint)) {
        *Obj = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *Obj = nullptr;
    return E_NOINTERFACE;
}

ULONG TConnectionPoint::AddRef() { return FContainer->Controller()->ObjAddRef(); }

ULONG TConnectionPoint::Release() { return FContainer->Controller()->ObjRelease(); }

HRESULT TConnectionPoint::GetConnectionInterface(IID* IID)
{
    if (!IID)
        return E_POINTER;
    *IID = FIID;
    return S_OK;
}

HRESULT TConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** Container)
{
    if (!Container)
        return E_POINTER;
    *Container = FContainer->Container();
    (*Container)->AddRef();
    return S_OK;
}

HRESULT TConnectionPoint::Advise(IUnknown* Sink, DWORD* Cookie)
{
    if (!Sink || !Cookie)
        return E_POINTER;
    *Cookie = 0;
    if (FKind == ckSingle && std::any_of(FSinks.begin(), FSinks.end(), [](IUnknown* s) { return s != nullptr; }))
        return CONNECT_E_CANNOTCONNECT;
    return SafeCall([&] {
        if (FOnConnect)
            FOnConnect(Sink, true);
        auto slot = std::find(FSinks.begin(), FSinks.end(), nullptr);
        if (slot == FSinks.end())
            slot = FSinks.insert(FSinks.end(), nullptr);
        *slot = Sink;
        Sink->AddRef();
        *Cookie = static_cast<DWORD>(slot - FSinks.begin()) + 1;
    });
}

HRESULT TConnectionPoint::Unadvise(DWORD Cookie)
{
    if (Cookie == 0 || Cookie > FSinks.size() || !FSinks[Cookie - 1])
        return CONNECT_E_NOCONNECTION;
    return SafeCall([&] {
        IUnknown* s = FSinks[Cookie - 1];
        if (FOnConnect)
            FOnConnect(s, false);
        // Re-read: the handler may have run calls that changed the list.
        if (Cookie <= FSinks.size() && FSinks[Cookie - 1] == s) {
            FSinks[Cookie - 1] = nullptr;
            s->Release();
        }
    });
}

HRESULT TConnectionPoint::EnumConnections(IEnumConnections** Enum)
{
    if (Enum)
        *Enum = nullptr;
    return E_NOTIMPL;
}

TConnectionPoints::TConnectionPoints(TInterfacedObject* Controller) : FController(Controller)
{
    FContainer.FOwner = Controller;
    FContainer.FPoints = this;
}

TConnectionPoints::~TConnectionPoints() = default;

TConnectionPoint* TConnectionPoints::CreateConnectionPoint(const IID& IID, TConnectionKind Kind,
                                                           TConnectEvent OnConnect)
{
    FPoints.push_back(std::make_unique<TConnectionPoint>(this, IID, Kind, std::move(OnConnect)));
    return FPoints.back().get();
}

TConnectionPoint* TConnectionPoints::Find(const IID& IID) const
{
    for (const auto& p : FPoints)
        if (IsEqualGUID(p->InterfaceID(), IID))
            return p.get();
    return nullptr;
}

HRESULT TConnectionPoints::TContainerPart::EnumConnectionPoints(IEnumConnectionPoints** Enum)
{
    if (!Enum)
        return E_POINTER;
    std::vector<IConnectionPoint*> points;
    for (const auto& p : FPoints->FPoints)
        points.push_back(p.get());
    *Enum = new (std::nothrow) TPointEnum(std::move(points));
    return *Enum ? S_OK : E_OUTOFMEMORY;
}

HRESULT TConnectionPoints::TContainerPart::FindConnectionPoint(REFIID IID, IConnectionPoint** Point)
{
    if (!Point)
        return E_POINTER;
    *Point = FPoints->Find(IID);
    if (!*Point)
        return CONNECT_E_NOCONNECTION;
    (*Point)->AddRef();
    return S_OK;
}

std::wstring BstrText(BSTR Text) { return Text ? std::wstring(Text, SysStringLen(Text)) : std::wstring(); }

void ReturnBstr(BSTR* Value, const std::wstring& Text)
{
    if (!Value)
        OleCheck(E_POINTER);
    *Value = SysAllocStringLen(Text.data(), static_cast<UINT>(Text.size()));
    if (!*Value)
        OleCheck(E_OUTOFMEMORY);
}
