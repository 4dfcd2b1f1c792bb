/*
 * Moves data between OLE and the program in both directions. For reading, a wrapper lists a
 * foreign data object's formats once, then fetches a format by name as a global memory block and
 * copies its bytes into a string or a stream. For offering, byte blocks are kept per clipboard
 * format and copied into global memory when OLE asks, either as the clipboard is flushed or during
 * a drag. A drop target wraps what is dragged in the same reader, keeps it between OLE's calls and
 * passes it to callbacks. The COM classes here are reference counted from 1 and delete themselves,
 * whereas the medium and lock holders free their resources at scope end.
 */
#include "foundation/DataObject.h"

#include "classlib/ComRef.h"
#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <algorithm>
#include <cstring>
#include <memory>

V_CLASS_IMPL(TDataFormats, TVList)
V_CLASS_IMPL(TDataObject, TVObject)

namespace {

// The shared IUnknown of the own COM objects here: one interface besides IUnknown.
template <class I> HRESULT AnswerInterface(I* Self, REFIID Wanted, REFIID IID, void** Obj)
{
    if (!Obj)
        return E_POINTER;
    if (IsEqualIID(IID, IID_IUnknown) || IsEqualIID(IID, Wanted)) {
        *Obj = Self;
        // The reference handed out belongs to the caller, who must Release it. On an unknown
        // interface the output is set to null instead and the count stays as it was.
        Self->AddRef();
        return S_OK;
    }
    *Obj = nullptr;
    return E_NOINTERFACE;
}

// The shared Release body: the object goes with its last reference.
#define RELEASE_COUNTED()                                                                                             \
    LONG n = --FRefCount;                                                                                              \
    if (n == 0)                                                                                                        \
        delete this;                                                                                                   \
    return static_cast<ULONG>(n)

// A locked global block, unlocked on every way out.
class TGlobalLock {
public:
    explicit TGlobalLock(HGLOBAL Block) : FBlock(Block), FData(Block ? GlobalLock(Block) : nullptr) {}
    ~TGlobalLock()
    {
        if (FData)
            GlobalUnlock(FBlock);
    }
    TGlobalLock(const TGlobalLock&) = delete;
    TGlobalLock& operator=(const TGlobalLock&) = delete;
    const unsigned char* Data() const { return static_cast<const unsigned char*>(FData); }
    // The bytes the block holds: its size as the system keeps it.
    size_t Size() const { return FData ? GlobalSize(FBlock) : 0; }

private:
    HGLOBAL FBlock;
    void* FData;
};

// A storage medium released on every way out.
struct TMediumHolder {
    STGMEDIUM& Medium;
    // Expects a medium that GetData has filled; declare it before a TGlobalLock on the same block,
    // so that the lock goes first and the block is freed afterwards.
    ~TMediumHolder() { ReleaseStgMedium(&Medium); }
};

// The enumerator of an offer's formats (a copy taken when it is made).
class TFormatEnum : public IEnumFORMATETC {
public:
    // Index lets Clone start a copy in mid-list; a new enumeration starts at 0.
    explicit TFormatEnum(std::vector<FORMATETC> Formats, ULONG Index = 0)
        : FFormats(std::move(Formats)), FIndex(Index)
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID IID, void** Obj) override
    {
        return AnswerInterface<IEnumFORMATETC>(this, IID_IEnumFORMATETC, IID, Obj);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++FRefCount); }
    ULONG STDMETHODCALLTYPE Release() override { RELEASE_COUNTED(); }
    // Copies up to Count formats and moves the position along. With 3 formats, position 2 and
    // Count 2, one is copied, Fetched becomes 1 and the answer is S_FALSE. Fetched may be null
    // only when Count is at most 1, since S_OK or S_FALSE then tells the caller enough.
    HRESULT STDMETHODCALLTYPE Next(ULONG Count, FORMATETC* Out, ULONG* Fetched) override
    {
        if (!Out || (Count > 1 && !Fetched))
            return E_POINTER;
        ULONG n = 0;
        while (n < Count && FIndex < FFormats.size())
            Out[n++] = FFormats[FIndex++];
        if (Fetched)
            *Fetched = n;
        return n == Count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG Count) override
    {
        // The position stops at the end of the list: with 3 formats, position 2 and Count 5 it
        // becomes 3, not 7.
        FIndex = static_cast<ULONG>(std::min<size_t>(FFormats.size(), static_cast<size_t>(FIndex) + Count));
        return FIndex < FFormats.size() ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        FIndex = 0;
        return S_OK;
    }
    // The copy has its own format list and count, and continues from the current position; later
    // moves of either enumerator leave the other alone.
    HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC** Out) override
    {
        if (!Out)
            return E_POINTER;
        *Out = new TFormatEnum(FFormats, FIndex);
        return S_OK;
    }

private:
    virtual ~TFormatEnum() = default;
    std::atomic<LONG> FRefCount{1};
    std::vector<FORMATETC> FFormats;
    ULONG FIndex;
};

// Index -1 stands for the whole content, and the null target device leaves a receiver nothing to
// free.
FORMATETC GlobalFormat(CLIPFORMAT Format) { return FORMATETC{Format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}; }

} // namespace

// ---- TDataFormats ---------------------------------------------------------------------------

TDataFormats::~TDataFormats()
{
    // The list holds bare pointers, so the records are deleted here first; Clear then drops the
    // stale pointers before the base destructor runs.
    for (int k = 0; k < Count(); ++k)
        delete Item(k);
    Clear();
}

void TDataFormats::Add(const std::wstring& Name, const FORMATETC& Format)
{
    // The unique_ptr owns the record until the list has taken it, so an exception from the list's
    // Add does not leak it.
    auto record = std::make_unique<TDataFormat>();
    record->Name = Name;
    record->Format = Format;
    TList::Add(record.get());
    record.release();
}

// The result points into the stored record, so a change made through it lasts; RequestGlobal makes
// use of that. It stays valid as long as the list keeps the record.
FORMATETC* TDataFormats::Find(const std::wstring& Name) const
{
    for (int k = 0; k < Count(); ++k)
        if (SameText(Item(k)->Name, Name))
            return &Item(k)->Format;
    return nullptr;
}

// Replaces what Text held. The items follow each other without a separator and the line end comes
// once, after the last, so an empty list gives just CR LF.
void TDataFormats::GetDebugInfo(std::wstring& Text)
{
    Text.clear();
    for (int k = 0; k < Count(); ++k) {
        const FORMATETC& f = Item(k)->Format;
        Text += Format(L"item[%d] = %s: {cfFormat = %d, dwAspect = %d, lindex = %d, ptd = %p,  tymed = %d}",
                       {k + 1, Item(k)->Name, static_cast<int>(f.cfFormat), static_cast<int>(f.dwAspect),
                        static_cast<int>(f.lindex), static_cast<const void*>(f.ptd), static_cast<int>(f.tymed)});
    }
    Text += L"\r\n";
}

// ---- TDataObject ------------------------------------------------------------------------------

TDataObject::~TDataObject()
{
    delete FFormats;
    FFormats = nullptr;
    if (FDataObject)
        FDataObject->Release();
    FDataObject = nullptr;
}

// FFormats is set only at the end: if the enumeration raises, the partial list is freed and the
// field stays null, which HasFormat and RequestGlobal allow for. A null DataObject, or an
// enumeration that yields no enumerator, gives an empty list.
void TDataObject::Create(IDataObject* DataObject)
{
    if (DataObject)
        DataObject->AddRef();
    FDataObject = DataObject;
    TVObject::Create();
    auto formats = std::unique_ptr<TDataFormats>(VNew<TDataFormats>());
    if (FDataObject) {
        TComRef<IEnumFORMATETC> list;
        OleCheck(FDataObject->EnumFormatEtc(DATADIR_GET, &list));
        if (list.P) {
            OleCheck(list->Reset());
            FORMATETC f{};
            ULONG fetched = 0;
            // Both the result and the count must confirm an item. As fetched goes back to 0 after
            // each round, an enumerator that answers S_OK without writing the count ends the loop.
            while (list->Next(1, &f, &fetched) == S_OK && fetched == 1) {
                // The target device belongs to the enumerator's caller: the list
                // keeps the format without it.
                if (f.ptd) {
                    CoTaskMemFree(f.ptd);
                    f.ptd = nullptr;
                }
                formats->Add(ClipboardFormatName(f.cfFormat), f);
                fetched = 0;
            }
        }
    }
    FFormats = formats.release();
}

// The local reference goes on return; the new object lives on the one its Create has added.
TDataObject* TDataObject::CreateFromClipboard()
{
    TComRef<IDataObject> clip;
    OleCheck(OleGetClipboard(&clip));
    return VNew<TDataObject>(clip.P);
}

bool TDataObject::HasFormat(const std::wstring& Name) const { return FFormats && FFormats->Contains(Name); }

// On true the caller owns Medium and must release it; on false there is nothing to release. A
// failing GetData raises instead.
bool TDataObject::RequestGlobal(const std::wstring& Name, STGMEDIUM& Medium)
{
    FORMATETC* f = FFormats ? FFormats->Find(Name) : nullptr;
    if (!f || !FDataObject)
        return false;
    // Changes the stored entry, not a copy. Media of TYMED_HGLOBAL | TYMED_ISTREAM (1 | 4 = 5)
    // become 1 and the request goes on; TYMED_ISTREAM alone becomes 0, so this and later requests
    // answer false although HasFormat still finds the name.
    f->tymed &= TYMED_HGLOBAL;
    if (!f->tymed)
        return false;
    // GetData receives a copy, so whatever the provider writes to it cannot reach the stored
    // entry.
    FORMATETC want = *f;
    std::memset(&Medium, 0, sizeof(Medium));
    OleCheck(FDataObject->GetData(&want, &Medium));
    if (Medium.tymed != TYMED_HGLOBAL) {
        // Another medium than the one asked for: not read.
        ReleaseStgMedium(&Medium);
        return false;
    }
    return true;
}

void TDataObject::GetDataString(const std::wstring& Name, std::wstring& Text)
{
    STGMEDIUM medium;
    if (!RequestGlobal(Name, medium))
        return;
    TMediumHolder hold{medium};
    TGlobalLock block(medium.hGlobal);
    if (!block.Data())
        return;
    const unsigned char* p = block.Data();
    const size_t size = block.Size();
    // The search stops at the block's size, so a missing NUL is no problem: in an 8-byte block,
    // "abc" and a NUL give n = 3, while 8 bytes without a NUL give n = 8.
    const void* nul = std::memchr(p, 0, size);
    size_t n = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - p) : size;
    Text = FromAnsi(std::string(reinterpret_cast<const char*>(p), n));
}

TMemoryStream* TDataObject::GetDataStream(const std::wstring& Name)
{
    STGMEDIUM medium;
    if (!RequestGlobal(Name, medium))
        return nullptr;
    TMediumHolder hold{medium};
    TGlobalLock block(medium.hGlobal);
    if (!block.Data())
        return nullptr;
    auto stream = std::make_unique<TMemoryStream>();
    try {
        // Copies the full GlobalSize, which can be more than the provider asked for when it
        // allocated; the stream may therefore end in extra bytes.
        stream->WriteBuffer(block.Data(), block.Size());
        stream->SetPosition(0);
    } catch (const Exception&) {
        // A failed write counts as no data; the partial stream, the lock and the medium are freed
        // by their holders.
        return nullptr;
    }
    return stream.release();
}

// ---- TDataOffer ---------------------------------------------------------------------------------

TDataOffer::TDataOffer() = default;

void TDataOffer::Add(CLIPFORMAT Format, const void* Bytes, size_t Count)
{
    const auto* p = static_cast<const unsigned char*>(Bytes);
    // The bytes are copied before any entry changes, so a failed allocation leaves the offer as it
    // was. A replaced format keeps its place in the order EnumFormatEtc reports.
    std::vector<unsigned char> bytes(p, p + Count);
    for (TEntry& e : FEntries) {
        if (e.Format == Format) {
            e.Bytes = std::move(bytes);
            return;
        }
    }
    FEntries.push_back(TEntry{Format, std::move(bytes)});
}

// c_str() guarantees the NUL that the extra byte covers: "abc" is stored as 4 bytes.
void TDataOffer::AddText(CLIPFORMAT Format, const std::string& Text) { Add(Format, Text.c_str(), Text.size() + 1); }

HRESULT TDataOffer::QueryInterface(REFIID IID, void** Obj)
{
    return AnswerInterface<IDataObject>(this, IID_IDataObject, IID, Obj);
}

ULONG TDataOffer::AddRef() { return static_cast<ULONG>(++FRefCount); }
// The macro returns a local copy of the count, as the object may be gone by then. It is expanded
// inside the class because the destructor is private.
ULONG TDataOffer::Release() { RELEASE_COUNTED(); }

// The medium is tested as a bit, so a request for several media passes if global memory is among
// them. Index and target device are ignored. The result points into FEntries and is valid only
// until the next Add.
const TDataOffer::TEntry* TDataOffer::Match(const FORMATETC* Format) const
{
    if (!Format || !(Format->tymed & TYMED_HGLOBAL) || Format->dwAspect != DVASPECT_CONTENT)
        return nullptr;
    for (const TEntry& e : FEntries)
        if (e.Format == Format->cfFormat)
            return &e;
    return nullptr;
}

HRESULT TDataOffer::GetData(FORMATETC* Format, STGMEDIUM* Medium)
{
    if (!Medium)
        return E_POINTER;
    const TEntry* e = Match(Format);
    if (!e)
        return DV_E_FORMATETC;
    // At least one byte is asked for, because a movable block of size 0 is created discarded and
    // cannot be locked; an empty entry would otherwise fail as out of memory.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, std::max<size_t>(e->Bytes.size(), 1));
    if (!block)
        return E_OUTOFMEMORY;
    if (void* p = GlobalLock(block)) {
        if (!e->Bytes.empty())
            std::memcpy(p, e->Bytes.data(), e->Bytes.size());
        GlobalUnlock(block);
    } else {
        GlobalFree(block);
        return E_OUTOFMEMORY;
    }
    Medium->tymed = TYMED_HGLOBAL;
    Medium->hGlobal = block;
    // With no release object set, the receiver owns the block and frees it through
    // ReleaseStgMedium.
    Medium->pUnkForRelease = nullptr;
    return S_OK;
}

// Fills a block the caller has allocated and continues to own. A larger block is accepted and its
// remaining bytes are left untouched.
HRESULT TDataOffer::GetDataHere(FORMATETC* Format, STGMEDIUM* Medium)
{
    if (!Medium)
        return E_POINTER;
    const TEntry* e = Match(Format);
    if (!e || Medium->tymed != TYMED_HGLOBAL || !Medium->hGlobal)
        return DV_E_FORMATETC;
    // Checked before anything is written: a 10-byte entry does not go into an 8-byte block, not
    // even in part.
    if (GlobalSize(Medium->hGlobal) < e->Bytes.size())
        return STG_E_MEDIUMFULL;
    void* p = GlobalLock(Medium->hGlobal);
    if (!p)
        return E_OUTOFMEMORY;
    if (!e->Bytes.empty())
        std::memcpy(p, e->Bytes.data(), e->Bytes.size());
    GlobalUnlock(Medium->hGlobal);
    return S_OK;
}

HRESULT TDataOffer::QueryGetData(FORMATETC* Format) { return Match(Format) ? S_OK : DV_E_FORMATETC; }

// The data does not depend on a target device, so each format is its own canonical form.
HRESULT TDataOffer::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* Out)
{
    if (Out)
        Out->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
}

HRESULT TDataOffer::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }

HRESULT TDataOffer::EnumFormatEtc(DWORD Direction, IEnumFORMATETC** Enum)
{
    if (!Enum)
        return E_POINTER;
    *Enum = nullptr;
    // Only reading is listed, in line with SetData, which accepts nothing.
    if (Direction != DATADIR_GET)
        return E_NOTIMPL;
    std::vector<FORMATETC> formats;
    // The enumerator gets a snapshot; formats added later do not show up in it.
    for (const TEntry& e : FEntries)
        formats.push_back(GlobalFormat(e.Format));
    *Enum = new TFormatEnum(std::move(formats));
    return S_OK;
}

HRESULT TDataOffer::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT TDataOffer::DUnadvise(DWORD) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT TDataOffer::EnumDAdvise(IEnumSTATDATA**) { return OLE_E_ADVISENOTSUPPORTED; }

// Flushing makes OLE fetch the data from Offer, so add all formats before this call. The caller
// keeps its own reference and still has to release it.
void SetClipboardOffer(IDataObject* Offer)
{
    OleCheck(OleSetClipboard(Offer));
    OleCheck(OleFlushClipboard());
}

// ---- TDropSource ----------------------------------------------------------------------------------

TDropSource::TDropSource()
{
    // The button that is down now started the drag; its release drops.
    FButton = (GetKeyState(VK_RBUTTON) < 0 && GetKeyState(VK_LBUTTON) >= 0) ? MK_RBUTTON : MK_LBUTTON;
}

HRESULT TDropSource::QueryInterface(REFIID IID, void** Obj)
{
    return AnswerInterface<IDropSource>(this, IID_IDropSource, IID, Obj);
}

ULONG TDropSource::AddRef() { return static_cast<ULONG>(++FRefCount); }
ULONG TDropSource::Release() { RELEASE_COUNTED(); }

// The order of the tests matters. For a drag with the left button (1), key state 1 continues, 0
// drops and 3 cancels; 2, left released while right is down, also cancels, because the other
// button is tested before the release.
HRESULT TDropSource::QueryContinueDrag(BOOL EscapePressed, DWORD KeyState)
{
    if (EscapePressed)
        return DRAGDROP_S_CANCEL;
    // The other button pressed as well cancels, as the shell does.
    const DWORD other = FButton == MK_LBUTTON ? MK_RBUTTON : MK_LBUTTON;
    if (KeyState & other)
        return DRAGDROP_S_CANCEL;
    if (!(KeyState & FButton))
        return DRAGDROP_S_DROP;
    return S_OK;
}

HRESULT TDropSource::GiveFeedback(DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }

DWORD DragOffer(IDataObject* Data, DWORD AllowedEffects)
{
    TComRef<TDropSource> source(new TDropSource());
    DWORD effect = DROPEFFECT_NONE;
    // Returns only when the drag is over; until then OLE keeps asking the source whether to go on.
    HRESULT hr = DoDragDrop(Data, source.P, AllowedEffects, &effect);
    // Cancelling is a success code, so OleCheck would let it pass; it is answered here whatever
    // effect holds.
    if (hr == DRAGDROP_S_CANCEL)
        return DROPEFFECT_NONE;
    OleCheck(hr);
    return hr == DRAGDROP_S_DROP ? effect : DROPEFFECT_NONE;
}

// ---- TDropTarget ----------------------------------------------------------------------------------

TDropTarget::TDropTarget() = default;

// Covers a target that is freed while a drag is still over its window.
TDropTarget::~TDropTarget() { ForgetData(); }

HRESULT TDropTarget::QueryInterface(REFIID IID, void** Obj)
{
    return AnswerInterface<IDropTarget>(this, IID_IDropTarget, IID, Obj);
}

ULONG TDropTarget::AddRef() { return static_cast<ULONG>(++FRefCount); }
ULONG TDropTarget::Release() { RELEASE_COUNTED(); }

void TDropTarget::Register(HWND Window)
{
    OleCheck(RegisterDragDrop(Window, this));
    // Set only once registration has succeeded, so Revoke never acts on a window that was refused.
    // OLE holds a reference to this object until it is revoked.
    FWindow = Window;
}

// Revoking makes OLE drop its reference, so the caller must hold one of its own for the object to
// outlast this call. A second call does nothing.
void TDropTarget::Revoke()
{
    if (FWindow)
        RevokeDragDrop(FWindow);
    FWindow = nullptr;
}

DWORD TDropTarget::KeyEffect(DWORD KeyState, DWORD Allowed)
{
    DWORD wanted;
    if (KeyState & MK_SHIFT)
        wanted = DROPEFFECT_MOVE;
    else if (KeyState & MK_CONTROL)
        wanted = DROPEFFECT_COPY;
    else
        wanted = (Allowed & DROPEFFECT_MOVE) ? DROPEFFECT_MOVE
                 : (Allowed & DROPEFFECT_COPY) ? DROPEFFECT_COPY
                                               : DROPEFFECT_LINK;
    // A key never falls back to another effect: Shift with only copy allowed gives none. Without
    // keys, copy and link allowed (1 | 4 = 5) give copy.
    return (Allowed & wanted) ? wanted : DROPEFFECT_NONE;
}

void TDropTarget::ForgetData()
{
    // The field is cleared before the release, so code that runs during it already finds no data.
    TDataObject* data = FData;
    FData = nullptr;
    if (data)
        data->Release();
}

// On entry Effect holds what the source allows, on return the answer. Without a handler the effect
// proposed by the keys stands; without data the answer is none.
HRESULT TDropTarget::Dispatch(const THandler& Handler, DWORD KeyState, POINTL Point, DWORD* Effect)
{
    if (!Effect)
        return E_INVALIDARG;
    const DWORD allowed = *Effect;
    *Effect = FData ? KeyEffect(KeyState, allowed) : DROPEFFECT_NONE;
    if (!Handler || !FData)
        return S_OK;
    try {
        // The handler writes to this local through the event. If only copy (1) is allowed and it
        // answers move (2), the mask below leaves 0, a refusal.
        DWORD answer = *Effect;
        TDropEvent e{FData, KeyState, Point, answer};
        Handler(e);
        // Only an effect the source allows can be answered.
        *Effect = answer & allowed;
    } catch (...) {
        SQALogException(nullptr);
        *Effect = DROPEFFECT_NONE;
    }
    return S_OK;
}

// The previous data goes first, so after a failure FData is null and the following DragOver calls
// answer none. DragEnter and Drop then still return S_OK, as the refusal lies in the effect.
bool TDropTarget::TakeData(IDataObject* Data, DWORD* Effect)
{
    ForgetData();
    try {
        FData = VNew<TDataObject>(Data);
        return true;
    } catch (...) {
        // Data whose formats cannot be listed is refused.
        SQALogException(nullptr);
        if (Effect)
            *Effect = DROPEFFECT_NONE;
        return false;
    }
}

HRESULT TDropTarget::DragEnter(IDataObject* Data, DWORD KeyState, POINTL Point, DWORD* Effect)
{
    if (!TakeData(Data, Effect))
        return S_OK;
    return Dispatch(OnDragEnter, KeyState, Point, Effect);
}

// OLE passes no data here, so the handler gets the object kept since DragEnter.
HRESULT TDropTarget::DragOver(DWORD KeyState, POINTL Point, DWORD* Effect)
{
    return Dispatch(OnDragOver, KeyState, Point, Effect);
}

HRESULT TDropTarget::DragLeave()
{
    try {
        if (OnDragLeave)
            OnDragLeave();
    } catch (...) {
        SQALogException(nullptr);
    }
    // Reached even when the callback throws, so no data is left over from the drag.
    ForgetData();
    return S_OK;
}

HRESULT TDropTarget::Drop(IDataObject* Data, DWORD KeyState, POINTL Point, DWORD* Effect)
{
    // The drop brings the data again: that is what is dropped.
    if (!TakeData(Data, Effect))
        return S_OK;
    HRESULT hr = Dispatch(OnDrop, KeyState, Point, Effect);
    // Dispatch lets no exception out, so the data is released after every handler call; a handler
    // that needs it longer must copy what it wants.
    ForgetData();
    return hr;
}
