/*
 * Lends web views to owners from a list of entries limited by a set capacity and by available
 * memory, and reuses views instead of destroying them. Fetch and PreFetch add an entry while there
 * is room; otherwise TakeVictim gives up an entry of low enough priority and appends a new one. A
 * freed entry returns its view to a spare pool shared by all caches, and new entries draw on that
 * pool before asking their owner for a view. Show moves the shown view to the front, while victims
 * are sought from the back. SetCapacity must come before the first Fetch or PreFetch.
 */
#include "engine/WebCache.h"

#include "classlib/SysUtils.h"
#include "foundation/Globals.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

V_CLASS_IMPL(EWebCache, Exception)
V_CLASS_IMPL(TWebCacheItem, TVObject)
V_CLASS_IMPL(TWebCache, TVObject)

namespace {

TVListEx* GSpareViews = nullptr;
int GInitCount = 0;
// Shared by all caches; while it is null, MaxViews asks AvailableMemory instead.
TWebCache::TMemoryQuery GMemoryQuery = nullptr;

// Takes a view's owner handlers off it: a view in the spare pool calls no one.
void UnhookWebView(TWebView* View)
{
    // OnMaskChanged may hold the lambda set in Show, which captures a cache. Clearing it keeps a
    // pooled view from calling a cache that has since been destroyed.
    View->OnStartBrowsing = nullptr;
    View->OnEndBrowsing = nullptr;
    View->OnBrowseNewWindow = nullptr;
    View->OnCommandChange = nullptr;
    View->OnDownloadEnd = nullptr;
    View->OnDownloadStart = nullptr;
    View->OnLocationName = nullptr;
    View->OnMaskChanged = nullptr;
}

} // namespace

TVListEx* SpareViews()
{
    // Made on first use, so entries can be created before InitWebCache has run; a call after
    // DoneWebCache makes a new, empty pool.
    if (!GSpareViews)
        GSpareViews = VNew<TVListEx>(ctObject);
    return GSpareViews;
}

void InitWebCache()
{
    if (GInitCount++ == 0)
        SpareViews();
}

void DoneWebCache()
{
    // Calls pair with InitWebCache: only the one that takes the count from 1 to 0 drops the pool,
    // and an extra call at 0 does nothing.
    if (GInitCount > 0 && --GInitCount == 0 && GSpareViews) {
        GSpareViews->Clear(); // the views go with their parent control
        delete GSpareViews;
        GSpareViews = nullptr;
    }
}

// ---- TWebCacheItem -------------------------------------------------------------------

void TWebCacheItem::Create(IWebCacheOwner* Owner)
{
    TVObject::Create();
    FPriority = cPRIORITY_UNUSED;
    TVListEx* pool = SpareViews();
    if (pool->Count() == 0) {
        FWebView = Owner->CreateWebView();
        if (!FWebView)
            throw EWebCache(L"Owner created no view");
    } else {
        FWebView = static_cast<TWebView*>(pool->Get(0));
        // The view leaves the pool before the owner's code runs, so an entry created during those
        // calls cannot pick up the same view.
        pool->Delete(0);
        try {
            Owner->HookWebViewEvents(FWebView);
            FWebView->Start();
            FWebView->StartBrowsing();
        } catch (...) {
            // A failed start takes the hooks off, puts the view back at the front and clears
            // FWebView, so the destructor cannot add the same view to the pool a second time.
            UnhookWebView(FWebView);
            pool->Insert(0, FWebView);
            FWebView = nullptr;
            throw;
        }
    }
    // The owner is recorded only once the view is ready, so an entry whose creation failed has no
    // owner reference to give back.
    FOwner = Owner;
    FOwner->AddRef();
}

TWebCacheItem::~TWebCacheItem()
{
    if (FWebView) {
        TWebView* view = FWebView;
        if (FOwner) {
            // An exception must not leave a destructor. It is logged, and the view still goes on
            // to the pool.
            try {
                FOwner->ViewDiscarded(view);
            } catch (...) {
                SQALogException(this);
            }
        }
        FWebView = nullptr;
        // The handlers come off before Start, so the restart cannot raise events to an owner that
        // is losing the view.
        UnhookWebView(view);
        try {
            view->Start();
        } catch (...) {
            SQALogException(this);
        }
        SpareViews()->Add(view);
    }
    ClearOwner();
}

void TWebCacheItem::ClearOwner()
{
    if (FOwner) {
        // The field is cleared before Release, so a call back into this entry during Release finds
        // no owner and cannot release it twice.
        IWebCacheOwner* owner = FOwner;
        FOwner = nullptr;
        owner->Release();
    }
}

void TWebCacheItem::Demote()
{
    if (FPriority > cPRIORITY_UNUSED)
        --FPriority;
}

void TWebCacheItem::GetDebugInfo(std::wstring& Text)
{
    TVObject::GetDebugInfo(Text);
    Text += SQAIndentLine(Format(L"FPriority = %d", {FPriority}));
    Text += SQAIndentLine(SQAObjectText(L"FOwner", FOwner ? FOwner->GetOwnerObject() : nullptr));
    Text += SQAIndentLine(SQAObjectText(L"FWebView", FWebView));
}

// ---- TWebCache -----------------------------------------------------------------------

TWebCache::TWebCache() { FIndexEnum.FOwner = this; }

void TWebCache::Create()
{
    TVObject::Create();
    FItems = new TList();
    // With a capacity of 0 HasRoom throws, so the cache lends nothing until SetCapacity gives it
    // another value.
    FCapacity = 0;
    FIndex = 0;
}

TWebCache::~TWebCache()
{
    // FItems is still null when Create has not run.
    if (FItems) {
        while (FItems->Count() > 0)
            FreeItemAt(FItems->Count() - 1);
        delete FItems;
        FItems = nullptr;
    }
}

TWebCache::TMemoryQuery TWebCache::SetMemoryQuery(TMemoryQuery Query)
{
    // The previous query is returned so that a caller can put it back later.
    TMemoryQuery old = GMemoryQuery;
    GMemoryQuery = Query;
    return old;
}

TWebCacheItem* TWebCache::Item(int Index) const
{
    return Index >= 0 && Index < FItems->Count() ? static_cast<TWebCacheItem*>(FItems->Get(Index)) : nullptr;
}

int TWebCache::GetSize() const { return FItems->Count(); }

TWebCacheItem* TWebCache::NewItem(IWebCacheOwner* Owner)
{
    auto* item = VNew<TWebCacheItem>(Owner);
    FItems->Add(item);
    return item;
}

void TWebCache::FreeItemAt(int Index)
{
    auto* item = static_cast<TWebCacheItem*>(FItems->Get(Index));
    // The entry leaves the list before it is freed, because its destructor calls the owner's
    // ViewDiscarded, and a lookup made from there must not find a half-destroyed entry.
    FItems->Delete(Index);
    FreeChecked(item);
}

TWebCacheItem* TWebCache::ItemOfView(TWebView* View) const
{
    // Without this test a null View would match an entry that has no view.
    if (!View)
        return nullptr;
    for (int k = 0; k < FItems->Count(); ++k) {
        auto* item = static_cast<TWebCacheItem*>(FItems->Get(k));
        if (item->WebView() == View)
            return item;
    }
    return nullptr;
}

// -- Size --------------------------------------------------------------------------------

int TWebCache::MaxViews()
{
    int64_t memory = GMemoryQuery ? GMemoryQuery() : AvailableMemory();
    int64_t alloc = AppPreferences ? AppPreferences->GetInteger(psIEAlloc) : 4000000;
    if (alloc <= 0)
        return 0; // a broken setting allows no view rather than dividing by zero
    // One view's share is held back. With 41,000,000 bytes and 4,000,000 per view the division
    // gives 10 and the result is 9; below 8,000,000 bytes the result is 0.
    int64_t n = memory / alloc - 1;
    if (n < 0)
        return 0;
    return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

bool TWebCache::HasRoom()
{
    if (FCapacity == 0) {
        EWebCache e(L"Attempt to use cache with no capacity");
        SQALogException(this, &e);
        throw e;
    }
    // Memory is measured on each call, so the cache can be full below its capacity: with a
    // capacity of 10, MaxViews at 4 and 4 entries, there is no room.
    int limit = std::min(FCapacity, MaxViews());
    return limit > FItems->Count();
}

void TWebCache::SetCapacity(int N)
{
    if (N < FCapacity) {
        FCapacity = N;
        // Entries go from the back, which spares the view last moved to the front by Show. The
        // lower bound of 0 ends the loop on an empty list when N is negative.
        while (FItems->Count() > std::max(N, 0))
            FreeItemAt(FItems->Count() - 1);
    } else if (N > FCapacity) {
        FCapacity = N;
    }
}

// -- Lending ------------------------------------------------------------------------------

bool TWebCache::TakeVictim(IWebCacheOwner* Owner, const TVictimStep& Step)
{
    // The search runs from the back, so among entries that fit the step the one nearest the front
    // survives longest.
    for (int k = FItems->Count() - 1; k >= 0; --k) {
        auto* item = static_cast<TWebCacheItem*>(FItems->Get(k));
        bool own = item->Owner() == Owner;
        // The level is an upper bound: a step of vsOther and 1 takes another owner's entry at
        // priority 0 or 1 and passes over one at 2.
        if (item->Priority() <= Step.Level && own == (Step.Side == vsOwn)) {
            FreeItemAt(k);
            // The victim is freed first, so its view is already in the pool when the new entry
            // looks for one. The new entry lands at the end of the list, where Fetch and PreFetch
            // pick it up.
            NewItem(Owner)->SetPriority(cPRIORITY_LOCKED);
            return true;
        }
    }
    return false;
}

TWebView* TWebCache::Fetch(IWebCacheOwner* Owner, TPageObj* Page, bool Force)
{
    try {
        TWebCacheItem* item = nullptr;
        if (HasRoom()) {
            item = NewItem(Owner);
        } else {
            // The level counts before the side: another owner's entry at 0 is given up before the
            // caller's own at 1, but at equal level the caller's own goes first.
            static const TVictimStep Common[] = {{vsOwn, 0}, {vsOther, 0}, {vsOwn, 1},
                                                 {vsOther, 1}, {vsOwn, 2}, {vsOther, 2}};
            // Level 3 is tried only when nothing at 2 or below was found. Force reverses the sides
            // here, so another owner loses its entry before the caller does.
            static const TVictimStep Plain[] = {{vsOwn, 3}, {vsOther, 3}};
            static const TVictimStep Forced[] = {{vsOther, 3}, {vsOwn, 3}};
            bool found = false;
            for (const auto& step : Common)
                if ((found = TakeVictim(Owner, step)))
                    break;
            if (!found)
                for (const auto& step : Force ? Forced : Plain)
                    if ((found = TakeVictim(Owner, step)))
                        break;
            // With Force the last entry goes even if its priority is above 3. An empty list has
            // nothing to replace, so when MaxViews is 0 the result is null even with Force.
            if (!found && Force && FItems->Count() > 0) {
                FreeItemAt(FItems->Count() - 1);
                NewItem(Owner);
                found = true;
            }
            if (found)
                item = Item(FItems->Count() - 1);
        }
        if (!item)
            return nullptr;
        item->SetPriority(cPRIORITY_LOCKED);
        if (Page)
            item->WebView()->ShowPage(Page);
        return item->WebView();
    } catch (...) {
        SQALogException(this);
        SQALogError(L"Exception caught in TWebCache.Fetch");
        // Callers see this one message whatever went wrong, including the exception HasRoom throws
        // for a missing capacity; the cause is found only in the log.
        EWebCache e(L"Cache entry creation failure");
        SQALogException(this, &e);
        throw e;
    }
}

TWebView* TWebCache::PreFetch(IWebCacheOwner* Owner, TPageObj* Page, bool Force)
{
    try {
        TWebCacheItem* item = nullptr;
        if (HasRoom()) {
            item = NewItem(Owner);
        } else {
            // The caller's own entries are given up only to level 2, and without Force no other
            // owner loses a view to a prefetch. If no step fits, the result is null.
            static const TVictimStep Own[] = {{vsOwn, 0}, {vsOwn, 1}, {vsOwn, 2}};
            static const TVictimStep Other[] = {{vsOther, 0}, {vsOther, 1}, {vsOther, 2}, {vsOther, 3}};
            bool found = false;
            for (const auto& step : Own)
                if ((found = TakeVictim(Owner, step)))
                    break;
            if (!found && Force)
                for (const auto& step : Other)
                    if ((found = TakeVictim(Owner, step)))
                        break;
            if (found)
                item = Item(FItems->Count() - 1);
        }
        if (!item)
            return nullptr;
        // This replaces the locked priority that TakeVictim gives to a new entry.
        item->SetPriority(cPRIORITY_PREFETCH);
        if (Page) {
            Page->Refresh(true);
            item->WebView()->ShowPage(Page);
        }
        return item->WebView();
    } catch (...) {
        SQALogException(this);
        SQALogError(L"Exception caught in TWebCache.PreFetch");
        EWebCache e(L"Cache entry creation failure");
        SQALogException(this, &e);
        throw e;
    }
}

void TWebCache::Show(TWebView* View)
{
    if (FItems->Count() == 0)
        return;
    if (View) {
        bool found = false;
        for (int k = 0; k < FItems->Count(); ++k) {
            if (static_cast<TWebCacheItem*>(FItems->Get(k))->WebView() == View) {
                // Moving the entry to the front puts it last in line for TakeVictim and
                // SetCapacity, which both work from the back.
                FItems->Move(k, 0);
                found = true;
                break;
            }
        }
        if (!found)
            (void)SQAExceptionSafe(L"TWebCache", L"Show", L"", L"Attempt to show non existent view");
    }
    for (int k = 0; k < FItems->Count(); ++k) {
        TWebView* v = static_cast<TWebCacheItem*>(FItems->Get(k))->WebView();
        // The other views are hidden and lose their mask handler first, so a view in the
        // background cannot change the mask of the one on show. With a null View this hides them
        // all.
        if (v && v != View) {
            v->SetShowView(false);
            v->OnMaskChanged = nullptr;
        }
    }
    if (View) {
        // Only a view that is masked now needs watching, so that the mask can follow when the view
        // reports a change.
        if (View->GetMasked())
            View->OnMaskChanged = [this](TObject* Sender, bool Masked) { ViewMaskChanged(Sender, Masked); };
        DoShowMask(View->GetMasked());
        View->SetShowView(true);
    } else {
        DoShowMask(true);
    }
}

void TWebCache::ViewMaskChanged(TObject* Sender, bool)
{
    // The state is read from the view itself, not from the event's argument, and a sender that is
    // not a web view is ignored.
    if (auto* view = dynamic_cast<TWebView*>(Sender))
        DoShowMask(view->GetMasked());
}

void TWebCache::DoShowMask(bool Show)
{
    if (OnShowMask)
        OnShowMask(this, Show);
}

// -- Priorities -----------------------------------------------------------------------------

void TWebCache::DoPriority(TWebView* View, int Priority)
{
    if (TWebCacheItem* item = ItemOfView(View))
        item->SetPriority(Priority);
    else
        (void)SQAExceptionSafe(L"TWebCache", L"DoPriority", L"", L"Attempt to change cache priority on unknown item");
}

void TWebCache::DemoteOwner(IWebCacheOwner* Owner)
{
    for (int k = 0; k < FItems->Count(); ++k) {
        auto* item = static_cast<TWebCacheItem*>(FItems->Get(k));
        // Locked entries are demoted too, which is how an owner's views become candidates for
        // TakeVictim over repeated calls.
        if (item->Owner() == Owner)
            item->Demote();
    }
}

void TWebCache::DemoteAll(IWebCacheOwner* Owner)
{
    for (int k = 0; k < FItems->Count(); ++k) {
        auto* item = static_cast<TWebCacheItem*>(FItems->Get(k));
        // The given owner's entries go down a step even when locked, while a locked entry of
        // another owner keeps its priority.
        if (item->Owner() == Owner || item->Priority() != cPRIORITY_LOCKED)
            item->Demote();
    }
}

void TWebCache::Flush(int Level)
{
    // Entries are collected first and freed after the walk, because freeing one calls its owner,
    // which could change the list while it is being walked.
    TList gone;
    for (int k = 0; k < FItems->Count();) {
        auto* item = static_cast<TWebCacheItem*>(FItems->Get(k));
        if (item->Priority() <= Level) {
            // The next entry slides into position k, so k stays put. With priorities 0, 2, 1 and a
            // Level of 1, the first and last are removed and the 2 remains.
            FItems->Delete(k);
            gone.Add(item);
        } else {
            ++k;
        }
    }
    for (int k = 0; k < gone.Count(); ++k)
        FreeChecked(static_cast<TWebCacheItem*>(gone.Get(k)));
}

// -- Lookups ----------------------------------------------------------------------------------

TWebView* TWebCache::FindPageView(IWebCacheOwner* Owner, TPageObj* Page)
{
    if (!Page)
        return nullptr;
    for (int k = 0; k < FItems->Count(); ++k) {
        auto* item = static_cast<TWebCacheItem*>(FItems->Get(k));
        if (item->Owner() == Owner && item->WebView() && Page->SameAs(item->WebView()->GetBrowseRecord())) {
            // A hit sets the prefetch priority whatever the entry had before, so this lookup
            // changes the cache; HasPage does not, and it accepts any owner's view.
            item->SetPriority(cPRIORITY_PREFETCH);
            return item->WebView();
        }
    }
    return nullptr;
}

bool TWebCache::HasPage(TPageObj* Page)
{
    if (!Page)
        return false;
    for (int k = 0; k < FItems->Count(); ++k) {
        auto* item = static_cast<TWebCacheItem*>(FItems->Get(k));
        if (item->WebView() && Page->SameAs(item->WebView()->GetBrowseRecord()))
            return true;
    }
    return false;
}

bool TWebCache::OwnsView(IWebCacheOwner* Owner, TWebView* View) const
{
    // A null or unknown view gives no entry and so counts as not owned.
    TWebCacheItem* item = ItemOfView(View);
    return item && item->Owner() == Owner;
}

// -- Owners leaving -----------------------------------------------------------------------------

void TWebCache::RemoveOwner(IWebCacheOwner* Owner)
{
    TList gone;
    for (int k = 0; k < FItems->Count();) {
        auto* item = static_cast<TWebCacheItem*>(FItems->Get(k));
        if (item->Owner() == Owner) {
            FItems->Delete(k);
            // With the owner cleared here, the entry's destructor skips ViewDiscarded, so a
            // leaving owner is not called about its views. From then on Owner is only compared,
            // not called, as this may have released its last reference.
            item->ClearOwner();
            gone.Add(item);
        } else {
            ++k;
        }
    }
    for (int k = 0; k < gone.Count(); ++k)
        FreeChecked(static_cast<TWebCacheItem*>(gone.Get(k)));
}

void TWebCache::Clear()
{
    // The entries must go first: freeing them moves their views into the pool, which is then
    // emptied. As the pool is shared, spares left by other caches are freed as well.
    while (FItems->Count() > 0)
        FreeItemAt(0);
    TVListEx* pool = SpareViews();
    pool->FreeAll(); // validated frees of every spare view
}

void TWebCache::Tick()
{
    // The count is read again on each pass, so a list that shrinks during CacheNotify does not
    // carry the index past its end.
    for (int k = 0; k < FItems->Count(); ++k)
        if (TWebView* v = static_cast<TWebCacheItem*>(FItems->Get(k))->WebView())
            v->CacheNotify();
}

void TWebCache::CheckForUpdates()
{
    for (int k = 0; k < FItems->Count(); ++k)
        if (TWebView* v = static_cast<TWebCacheItem*>(FItems->Get(k))->WebView())
            v->CheckForUpdates();
}

// -- Dump and enumeration ---------------------------------------------------------------------------

void TWebCache::GetDebugInfo(std::wstring& Text)
{
    TVObject::GetDebugInfo(Text);
    Text += SQAIndentLine(Format(L"FCapacity = %d", {FCapacity}));
    if (!FItems) {
        Text += SQAIndentLine(L"FItems = Nil");
    } else if (FItems->Count() == 0) {
        Text += SQAIndentLine(L"FItems is empty");
    } else {
        // An empty list was handled above, so the upper index is at least 0; three entries print
        // as 0..2.
        Text += SQAIndentLine(Format(L"FItems(0..%d) =", {FItems->Count() - 1}));
        for (int k = 0; k < FItems->Count(); ++k)
            Text += SQAIndentLine(SQAIndentText(SQAObjectText(Format(L"FItems[%d]", {k}), Item(k))));
    }
}

bool TWebCache::GetInterface(const GUID& IID, void** Obj) const
{
    if (Obj && IsEqualGUID(IID, IID_IVIndexEnum)) {
        // The enumerator is a part of the cache, not a separate object, so the pointer handed out
        // is valid only as long as the cache exists. The const is cast away because AddRef is
        // called on it.
        auto* part = const_cast<TIndexPart*>(&FIndexEnum);
        part->AddRef();
        *Obj = static_cast<IVIndexEnum*>(part);
        return true;
    }
    return TVObject::GetInterface(IID, Obj);
}

int TWebCache::TIndexPart::GetCount() { return FOwner->FItems->Count(); }

void* TWebCache::TIndexPart::GetItem(int Index)
{
    // The unsigned comparison covers both ends at once: an Index of -1 becomes 4294967295, fails
    // the test and yields null.
    return static_cast<unsigned>(Index) < static_cast<unsigned>(FOwner->FItems->Count()) ? FOwner->FItems->Get(Index)
                                                                                           : nullptr;
}

void TWebCache::TIndexPart::PutItem(int Index, void* Item)
{
    if (static_cast<unsigned>(Index) < static_cast<unsigned>(FOwner->FItems->Count()))
        FOwner->FItems->Put(Index, Item);
}
