/*
 * Answers COM calls for subscriptions from a script held in FakeSubscriptionMgr and logs what it
 * was asked. Register hands COM a Factory; each successful CreateInstance gives the caller a new
 * Manager, which writes its calls to the fake's FCalls and takes its answers from the fake's
 * public fields. Managers and factory share that one fake through a plain pointer, so it has to
 * outlive every reference a caller still holds. Calls are logged before the answer is chosen, so
 * failed ones show up too.
 */
#include "support/FakeSubscriptionMgr.h"

#include <cstring>

const CLSID FakeSubscriptionMgr::ClassID = {0xABBE31D0, 0x6DAE, 0x11D0,
                                            {0xBE, 0xCA, 0x00, 0xC0, 0x4F, 0xD9, 0x40, 0xBE}};
const IID FakeSubscriptionMgr::InterfaceID = {0x085FB2C0, 0x0DF8, 0x11D1,
                                              {0x8F, 0x4B, 0x00, 0xA0, 0xC9, 0x05, 0x41, 0x3F}};

namespace {

// A null URL is logged as an empty string, because a std::wstring cannot be assigned from a null
// pointer.
FakeSubscriptionCall Call(const char* Method, LPCWSTR URL)
{
    FakeSubscriptionCall c;
    c.Method = Method;
    if (URL)
        c.URL = URL;
    return c;
}

void CopyInfo(FakeSubscriptionCall& C, const SUBSCRIPTIONINFO* Info)
{
    if (!Info)
        return;
    C.HasInfo = true;
    // The copy takes the full size of the structure, so the caller must pass a whole record
    // whatever size it states. Pointers inside are copied as they are: what they point at still
    // belongs to the caller and may be gone when the test reads the log.
    std::memcpy(&C.Info, Info, sizeof(C.Info));
}

} // namespace

// One manager object: counts its references and records every call in its fake.
class FakeSubscriptionMgr::Manager : public ISubscriptionMgr {
public:
    explicit Manager(FakeSubscriptionMgr* Owner) : FOwner(Owner) { ++FOwner->FLiveObjects; }
    // Writes to the fake, so a manager released after the fake is destroyed would touch freed
    // memory.
    virtual ~Manager() { --FOwner->FLiveObjects; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, FakeSubscriptionMgr::InterfaceID)) {
            *ppv = static_cast<ISubscriptionMgr*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++FCount); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because FCount no longer exists after delete this.
        LONG n = --FCount;
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }

    HRESULT STDMETHODCALLTYPE DeleteSubscription(LPCWSTR pwszURL, HWND hwnd) override
    {
        FakeSubscriptionCall c = Call("DeleteSubscription", pwszURL);
        c.Window = hwnd;
        FOwner->FCalls.push_back(c);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateSubscription(LPCWSTR pwszURL) override
    {
        FOwner->FCalls.push_back(Call("UpdateSubscription", pwszURL));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateAll() override
    {
        FOwner->FCalls.push_back(Call("UpdateAll", nullptr));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsSubscribed(LPCWSTR pwszURL, WINBOOL* pfSubscribed) override
    {
        FOwner->FCalls.push_back(Call("IsSubscribed", pwszURL));
        // A scripted failure comes before the argument check and leaves *pfSubscribed unwritten.
        if (FAILED(FOwner->IsSubscribedResult))
            return FOwner->IsSubscribedResult;
        if (!pwszURL || !pfSubscribed)
            return E_INVALIDARG;
        *pfSubscribed = FOwner->Subscribed.count(pwszURL) ? TRUE : FALSE;
        // S_FALSE is a success code, so SUCCEEDED holds for an unknown URL too; the flag or the
        // exact code tells the difference.
        return *pfSubscribed ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetSubscriptionInfo(LPCWSTR pwszURL, SUBSCRIPTIONINFO* pInfo) override
    {
        FakeSubscriptionCall c = Call("GetSubscriptionInfo", pwszURL);
        // Copied before the schedule is overwritten below, so the log keeps the record as the
        // caller filled it in.
        CopyInfo(c, pInfo);
        FOwner->FCalls.push_back(c);
        if (!pwszURL || !pInfo || !FOwner->Subscribed.count(pwszURL))
            return E_INVALIDARG;
        pInfo->schedule = FOwner->ExistingSchedule; // the subscription as the manager keeps it
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultInfo(SUBSCRIPTIONTYPE subType, SUBSCRIPTIONINFO* pInfo) override
    {
        // The record is only logged; its fields go back to the caller unchanged.
        FakeSubscriptionCall c = Call("GetDefaultInfo", nullptr);
        c.SubsType = subType;
        CopyInfo(c, pInfo);
        FOwner->FCalls.push_back(c);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowSubscriptionProperties(LPCWSTR pwszURL, HWND hwnd) override
    {
        FakeSubscriptionCall c = Call("ShowSubscriptionProperties", pwszURL);
        c.Window = hwnd;
        FOwner->FCalls.push_back(c);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateSubscription(HWND hwnd, LPCWSTR pwszURL, LPCWSTR pwszFriendlyName, DWORD dwFlags,
                                                 SUBSCRIPTIONTYPE subsType, SUBSCRIPTIONINFO* pInfo) override
    {
        FakeSubscriptionCall c = Call("CreateSubscription", pwszURL);
        c.Window = hwnd;
        if (pwszFriendlyName)
            c.FriendlyName = pwszFriendlyName;
        c.Flags = dwFlags;
        c.SubsType = subsType;
        CopyInfo(c, pInfo);
        FOwner->FCalls.push_back(c);
        // A scripted failure leaves Subscribed alone: with CreateResult at E_FAIL the call is
        // logged, yet a later IsSubscribed for a new URL still answers S_FALSE.
        if (FAILED(FOwner->CreateResult))
            return FOwner->CreateResult;
        if (pwszURL)
            FOwner->Subscribed.insert(pwszURL);
        return S_OK;
    }

private:
    FakeSubscriptionMgr* FOwner;
    LONG FCount = 0;
};

// Makes the managers when COM asks for one. Like them it starts with a count of zero, so whoever
// creates it must call AddRef first.
class FakeSubscriptionMgr::Factory : public IClassFactory {
public:
    explicit Factory(FakeSubscriptionMgr* Owner) : FOwner(Owner) {}
    virtual ~Factory() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++FCount); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG n = --FCount;
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter)
            return CLASS_E_NOAGGREGATION;
        if (FAILED(FOwner->CreateInstanceResult))
            return FOwner->CreateInstanceResult;
        auto* m = new Manager(FOwner);
        // This temporary reference guards the object during QueryInterface. On success the count
        // goes 1, 2, 1 and the caller owns what is left; for an unsupported interface it goes 1,
        // 0, and Release deletes the manager, which also takes it out of FLiveObjects.
        m->AddRef();
        HRESULT hr = m->QueryInterface(riid, ppv);
        m->Release();
        if (SUCCEEDED(hr))
            ++FOwner->FInstancesCreated;
        return hr;
    }
    // Locks need no counting, since the fake's own reference keeps the factory alive until Revoke.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    FakeSubscriptionMgr* FOwner;
    LONG FCount = 0;
};

FakeSubscriptionMgr::FakeSubscriptionMgr() = default;

FakeSubscriptionMgr::~FakeSubscriptionMgr() { Revoke(); }

bool FakeSubscriptionMgr::Register()
{
    if (FFactory)
        return true;
    // This reference belongs to the fake and is separate from any that COM takes, so a failed
    // registration has to release it here. COM must already be initialised on the thread, else
    // registration fails and the answer is false.
    FFactory = new Factory(this);
    FFactory->AddRef();
    HRESULT hr = CoRegisterClassObject(ClassID, FFactory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &FCookie);
    if (FAILED(hr)) {
        FFactory->Release();
        FFactory = nullptr;
        FCookie = 0;
        return false;
    }
    return true;
}

void FakeSubscriptionMgr::Revoke()
{
    if (!FFactory)
        return;
    // COM lets go of the factory first, then the fake drops its own reference. Call this on the
    // thread that registered, before it uninitialises COM; clearing FFactory makes a second call
    // do nothing and lets Register work again. The log and the script are kept.
    CoRevokeClassObject(FCookie);
    FCookie = 0;
    FFactory->Release();
    FFactory = nullptr;
}

std::vector<std::string> FakeSubscriptionMgr::CallNames() const
{
    std::vector<std::string> names;
    for (const FakeSubscriptionCall& c : FCalls)
        names.push_back(c.Method);
    return names;
}
