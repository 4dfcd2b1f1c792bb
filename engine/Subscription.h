// A live page's subscription: for the update types hourly to yearly it makes sure
// that the browser's subscription manager has a subscription for the site
// (created without user interface, named after the product), and for every type
// with a positive refresh interval it keeps the site's entry in the URL cache
// fresh, either by deleting a stale entry (so that the browser loads the page
// anew) or by downloading the site into the cache on a refresh thread.
//
// Threads: everything here runs on the GUI thread, except the refresh thread's
// Execute and its download callback. The refresh thread uses only its own copy
// of the site; its one link back is its end-of-run event (OnTerminate, on the GUI
// thread), which a cancelled or destroyed subscription cuts. A cancelled thread
// ends at the download's next progress notification and frees itself; at program
// end (or when StopSubscriptionRefreshes is called) every refresh thread still
// running is stopped and waited for.
#pragma once

#include "classlib/Threads.h"
#include "engine/UrlMonUtility.h"
#include "foundation/Veltrix.h"

#include <windows.h>
#include <subsmgr.h>

#include <cstdint>
#include <string>

// The browser's subscription manager (the system's class and interface).
extern const CLSID SubscriptionMgrCLSID;  // {ABBE31D0-6DAE-11D0-BECA-00C04FD940BE}
extern const IID ISubscriptionMgrIID;    // {085FB2C0-0DF8-11D1-8F4B-00A0C905413F}

// Update types are bytes, 0 to 13 (cUTNone to cUTFresh of the type library's
// SubscriptionUpdateType; the enumerators are not repeated here, so that this
// header and the type library's can meet in one source file).
constexpr int SubscriptionUpdateTypeCount = 14;

// The report names of the update types 0 to 13.
extern const wchar_t* const UpdateTypeNames[SubscriptionUpdateTypeCount];
// The refresh interval of each type in minutes: negative is invalid, 0 never.
extern const int32_t UpdateIntervalMinutes[SubscriptionUpdateTypeCount];
// The report name of a type; the number as text for one outside the table.
std::wstring UpdateTypeName(uint8_t UpdateType);

V_EXCEPTION(ESubscription, Exception)
// Treated as a quiet error by the main window's exception filter.
V_EXCEPTION(ESubscriptionRefresh, ESubscription)

// The clock of the stale test (the current system time as a file time), read on
// the GUI thread only. Tests put their own in place and restore the default.
using TSubscriptionClockProc = void(WINAPI*)(LPFILETIME);
extern TSubscriptionClockProc SubscriptionClockProc;

class TSubscriptionRefreshThread;

class TSubscription : public TVObject {
    V_CLASS(TSubscription)
public:
    TSubscription() = default;
    // Cancels a running refresh (as CancelRefresh).
    ~TSubscription() override;

    using TVObject::Create;
    // Raises ESubscription for an empty site and for the types 0, 1 and 2, and
    // whatever UpdateSubscription raises. Two-phase: VNew<TSubscription>(site, type).
    virtual void Create(const std::wstring& Site, uint8_t UpdateType);

    const std::wstring& Site() const { return FSite; }
    uint8_t UpdateType() const { return FUpdateType; }
    // A change to 0 or 1 raises ESubscription; any other change is stored and
    // the manager's subscription is brought up (UpdateSubscription).
    void SetUpdateType(uint8_t Value);

    // For the types 4 to 12: subscribes the site with the subscription manager
    // unless the manager has it already (an existing subscription is left as it is).
    void UpdateSubscription();

    // Nothing while refreshing or offline, or for a type that never refreshes;
    // otherwise, when the site's cache entry is older than the type's interval,
    // Flush deletes the entry, no flush starts a refresh thread that downloads it.
    void Refresh(bool Flush);
    bool IsRefreshing() const { return FRefreshThread != nullptr; }
    // Asks the refresh thread to stop and lets go of it; it ends and frees itself.
    void CancelRefresh();
    // The refresh thread's end-of-run event (GUI thread).
    void ThreadDone(TObject* Sender);
    // True when the site has no cache entry, or its entry was last synchronised
    // at or before the current time less Interval (in 100-ns units).
    bool IsStale(int64_t Interval);

    void GetDebugInfo(std::wstring& Text) override;

protected:
    std::wstring FSite;
    uint8_t FUpdateType = 0;
    TSubscriptionRefreshThread* FRefreshThread = nullptr; // not owned: the thread frees itself
};

// The download callback of a refresh thread: it answers E_ABORT to every
// progress notification once its thread has been asked to terminate.
class TUrlMonCallBack : public TBindStatusCallback {
    V_CLASS(TUrlMonCallBack)
public:
    TUrlMonCallBack() = default;
    explicit TUrlMonCallBack(TThread* Owner) : FOwner(Owner) {}
    HRESULT STDMETHODCALLTYPE OnProgress(ULONG ulProgress, ULONG ulProgressMax, ULONG ulStatusCode,
                                         LPCWSTR szStatusText) override;

protected:
    TThread* FOwner = nullptr;
};

// Downloads its site into the URL cache. Created not running, frees itself
// when it ends, runs one step below normal priority; the constructor binds its
// end-of-run event to the owner's ThreadDone, and the owner starts it.
class TSubscriptionRefreshThread : public TThread {
    V_CLASS(TSubscriptionRefreshThread)
public:
    TSubscriptionRefreshThread(TSubscription* Owner, const std::wstring& Site);
    ~TSubscriptionRefreshThread() override;

    const std::wstring& Site() const { return FSite; }

protected:
    void Execute() override;

private:
    void Enlist();
    std::wstring FSite;
};

// Stops every refresh thread that still runs and waits until each has ended and
// is freed (their end-of-run events run meanwhile). On the GUI thread; elsewhere
// the threads are only asked to terminate. Runs by itself at program exit.
void StopSubscriptionRefreshes();
// How many refresh threads exist (running, or ended and not yet freed).
int SubscriptionRefreshThreadCount();
