// The web cache: the program's one pool of browser views. Owners (the section
// views) ask it for a view to show a page (Fetch) or to load a neighbouring page
// in the background (PreFetch); it decides by priority and by how recently a
// view was shown which view to take from whom, keeps views that no owner holds
// cleared in a spare pool, shows one view at a time, drives the page mask while
// a shown view still clears, and relays the update check to every view.
//
// A view given back to the spare pool loses its former owner's event handlers,
// so a spare view never calls an owner that no longer holds it.
//
// GUI thread only.
#pragma once

#include "foundation/Veltrix.h"
#include "engine/TomekeepObjects.h"
#include "engine/WebView.h"
#include "Tomekeep.h"

#include <cstdint>
#include <functional>
#include <string>

class TWebView;

// The owner side of the cache; no identifier of its own.
struct IWebCacheOwner : public IUnknown {
    // A new view, parented and with its events hooked to the owner.
    virtual TWebView* STDMETHODCALLTYPE CreateWebView() = 0;
    // The implementing object (for the debug dump).
    virtual TObject* STDMETHODCALLTYPE GetOwnerObject() = 0;
    // The cache takes the view away from the owner.
    virtual void STDMETHODCALLTYPE ViewDiscarded(TWebView* View) = 0;
    // A spare view is lent to the owner: assign its events to the owner's handlers.
    virtual void STDMETHODCALLTYPE HookWebViewEvents(TWebView* View) = 0;
};

V_EXCEPTION(EWebCache, Exception)

// One entry of the cache: a view lent to an owner at a priority.
class TWebCacheItem : public TVObject {
    V_CLASS(TWebCacheItem)
public:
    ~TWebCacheItem() override;
    using TVObject::Create;
    // Lends the first spare view (restarted, the owner's events hooked) or, with
    // an empty pool, a new view of the owner's.
    void Create(IWebCacheOwner* Owner);
    void GetDebugInfo(std::wstring& Text) override;

    IWebCacheOwner* Owner() const { return FOwner; }
    int Priority() const { return FPriority; }
    void SetPriority(int Value) { FPriority = Value; }
    TWebView* WebView() const { return FWebView; }
    // One level lower, not below cPRIORITY_UNUSED.
    void Demote();
    // Drops the owner without telling it (RemoveOwner).
    void ClearOwner();

protected:
    IWebCacheOwner* FOwner = nullptr; // counted
    int FPriority = cPRIORITY_UNUSED;
    TWebView* FWebView = nullptr;
};

using TShowMaskEvent = std::function<void(TObject* Sender, bool Show)>;

class TWebCache : public TVObject {
    V_CLASS(TWebCache)
public:
    TWebCache();
    ~TWebCache() override;
    void Create() override;
    void GetDebugInfo(std::wstring& Text) override;

    // -- Size ---------------------------------------------------------------------------
    int GetCapacity() const { return FCapacity; }
    // A smaller capacity frees items from the end of the list, whatever their priority.
    void SetCapacity(int N);
    int GetSize() const;
    // (available physical + page-file memory) div IEAlloc - 1, not below 0.
    int MaxViews();
    // Raises EWebCache "Attempt to use cache with no capacity" at capacity 0.
    bool HasRoom();

    // -- Lending ------------------------------------------------------------------------
    // A locked view for the owner, showing Page when given; nil when no victim
    // qualifies without force. Failures raise EWebCache "Cache entry creation failure".
    TWebView* Fetch(IWebCacheOwner* Owner, TPageObj* Page, bool Force);
    // A prefetched view for the owner, Page refreshed and shown when given.
    TWebView* PreFetch(IWebCacheOwner* Owner, TPageObj* Page, bool Force);
    // Moves the view's item to the front and shows it alone; nil hides every view
    // and raises the page mask.
    void Show(TWebView* View);

    // -- Priorities ----------------------------------------------------------------------
    void DoPriority(TWebView* View, int Priority);
    void MarkPrefetched(TWebView* View) { DoPriority(View, cPRIORITY_PREFETCH); }
    void LockView(TWebView* View) { DoPriority(View, cPRIORITY_LOCKED); }
    void DemoteOwner(IWebCacheOwner* Owner);
    void DemoteAll(IWebCacheOwner* Owner);
    // Frees every item of priority at most Level.
    void Flush(int Level);

    // -- Lookups -------------------------------------------------------------------------
    TWebView* FindPageView(IWebCacheOwner* Owner, TPageObj* Page);
    bool HasPage(TPageObj* Page);
    // Whether Owner holds View through an item now (the owner's check before it
    // uses a view it remembers).
    bool OwnsView(IWebCacheOwner* Owner, TWebView* View) const;

    // -- Owners leaving, release ------------------------------------------------------------
    // Gives back every view of the owner without telling it.
    void RemoveOwner(IWebCacheOwner* Owner);
    // Gives back every view (owners told), then frees every spare view.
    void Clear();

    void Tick();
    void CheckForUpdates();
    void ViewMaskChanged(TObject* Sender, bool Masked);

    TShowMaskEvent OnShowMask;

    // Item at Index (nil outside the list), for the tests and the dump.
    TWebCacheItem* Item(int Index) const;

    // -- Seams for tests -------------------------------------------------------------------
    // Where MaxViews reads the available memory; nil restores AvailableMemory.
    using TMemoryQuery = int64_t (*)();
    static TMemoryQuery SetMemoryQuery(TMemoryQuery Query); // returns the previous one

    bool GetInterface(const GUID& IID, void** Obj) const override;

protected:
    virtual void DoShowMask(bool Show);

private:
    enum TVictimSide { vsOwn, vsOther };
    struct TVictimStep {
        TVictimSide Side;
        int Level;
    };
    // Frees the item nearest the end that fits the step; true when one went.
    bool TakeVictim(IWebCacheOwner* Owner, const TVictimStep& Step);
    TWebCacheItem* NewItem(IWebCacheOwner* Owner);
    void FreeItemAt(int Index);
    TWebCacheItem* ItemOfView(TWebView* View) const;

    class TIndexPart : public TIntfPart<IVIndexEnum, TWebCache> {
    public:
        int STDMETHODCALLTYPE GetCount() override;
        void STDMETHODCALLTYPE SetIndex(int Index) override { FOwner->FIndex = Index; }
        int STDMETHODCALLTYPE GetIndex() override { return FOwner->FIndex; }
        void STDMETHODCALLTYPE PutItem(int Index, void* Item) override;
        void* STDMETHODCALLTYPE GetItem(int Index) override;
    };
    TIndexPart FIndexEnum;
    int FIndex = 0;
    TList* FItems = nullptr; // owned, with its items
    int FCapacity = 0;
};

// The spare pool: views that no owner holds, cleared or clearing and hidden.
TVListEx* SpareViews();
// Unit initialisation through a counter; the finalisation frees the pool list
// without its views (they go with their parent control).
void InitWebCache();
void DoneWebCache();
