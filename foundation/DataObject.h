// OLE data transfer.
//
// - TDataObject wraps an IDataObject that another party offers (the clipboard's,
//   or a drop's) and answers by format name: is a format offered, its data as
//   text, its data as a memory stream. On creation it lists the formats offered
//   for reading (TDataFormats, names by ClipboardFormatName).
// - TDataOffer is the program's own IDataObject: blocks of bytes, each under one
//   clipboard format in movable global memory. It goes to the system clipboard
//   (SetClipboardOffer) or into a drag (DragOffer).
// - TDropSource answers the system's questions during a drag this program
//   starts; TDropTarget takes drops on one window and hands them to callbacks.
//
// Data from the clipboard or a drop is outside input: every read is bounded by
// the size of the global block that came with it (GlobalSize), never by what the
// block claims to hold. Failing OLE calls raise EOleSysError with their code.
// OLE must be initialised on the calling thread (OleInitialize).
#pragma once

#include "classlib/Streams.h"
#include "foundation/Veltrix.h"

#include <windows.h>
#include <objidl.h>
#include <oleidl.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// One format a data object lists: its name and the FORMATETC as it came.
struct TDataFormat {
    std::wstring Name;
    FORMATETC Format{};
};

// The formats of a data object, in the order it listed them; owns its records.
class TDataFormats : public TVList {
    V_CLASS(TDataFormats)
public:
    ~TDataFormats() override;
    void Add(const std::wstring& Name, const FORMATETC& Format);
    // The stored format of that name (ASCII letter case ignored, first match), or nil.
    FORMATETC* Find(const std::wstring& Name) const;
    bool Contains(const std::wstring& Name) const { return Find(Name) != nullptr; }
    TDataFormat* Item(int Index) const { return static_cast<TDataFormat*>(Get(Index)); }
    // "item[%d] = %s: {cfFormat = ...}" for each item, numbered from 1, then CR LF.
    void GetDebugInfo(std::wstring& Text) override;
};

class TDataObject : public TVObject {
    V_CLASS(TDataObject)
public:
    ~TDataObject() override;
    using TVObject::Create;
    // Keeps a reference to DataObject and lists its formats; a failing
    // enumeration raises EOleSysError. Two-phase: VNew<TDataObject>(DataObject).
    virtual void Create(IDataObject* DataObject);
    // The clipboard's data object (OleGetClipboard); freed with Release.
    static TDataObject* CreateFromClipboard();

    bool HasFormat(const std::wstring& Name) const;
    // The format's global block as text of the ANSI code page, up to its first
    // NUL byte or the end of the block. A format that is not listed or not
    // offered in global memory leaves Text as it was (and the stored entry's
    // medium types are then reduced to global memory, that is, to none).
    void GetDataString(const std::wstring& Name, std::wstring& Text);
    // The whole global block (its GlobalSize) in a new memory stream at position 0,
    // or nil when the format is not listed, not in global memory or has no block.
    // The caller frees the stream.
    TMemoryStream* GetDataStream(const std::wstring& Name);

    IDataObject* DataObject() const { return FDataObject; }
    TDataFormats* Formats() const { return FFormats; }

protected:
    IDataObject* FDataObject = nullptr; // counted
    TDataFormats* FFormats = nullptr;   // owned

private:
    // The format's block requested in global memory, or false.
    bool RequestGlobal(const std::wstring& Name, STGMEDIUM& Medium);
};

// The program's own data object: one block of bytes per clipboard format, each
// handed out as a fresh movable global block (content aspect, index -1).
class TDataOffer : public IDataObject {
public:
    // Counted: starts at 1, freed by its last Release.
    TDataOffer();
    TDataOffer(const TDataOffer&) = delete;
    TDataOffer& operator=(const TDataOffer&) = delete;

    // Offers Bytes under Format (a later call for the same format replaces it).
    void Add(CLIPFORMAT Format, const void* Bytes, size_t Count);
    void AddText(CLIPFORMAT Format, const std::string& Text); // the bytes and one NUL

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID IID, void** Obj) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* Format, STGMEDIUM* Medium) override;
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* Format, STGMEDIUM* Medium) override;
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* Format) override;
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* In, FORMATETC* Out) override;
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC* Format, STGMEDIUM* Medium, BOOL Release) override;
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD Direction, IEnumFORMATETC** Enum) override;
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override;
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override;
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override;

private:
    virtual ~TDataOffer() = default;
    struct TEntry {
        CLIPFORMAT Format;
        std::vector<unsigned char> Bytes;
    };
    const TEntry* Match(const FORMATETC* Format) const;
    std::atomic<LONG> FRefCount{1};
    std::vector<TEntry> FEntries;
};

// Puts Offer on the system clipboard and renders it there at once
// (OleSetClipboard, then OleFlushClipboard), so that the data stays when this
// program ends and a success means the clipboard holds it. Raises EOleSysError.
void SetClipboardOffer(IDataObject* Offer);

// The drop source of a drag this program starts: Escape cancels, releasing the
// mouse button that started the drag drops, the system's cursors show the effect.
class TDropSource : public IDropSource {
public:
    TDropSource(); // counted: starts at 1
    TDropSource(const TDropSource&) = delete;
    TDropSource& operator=(const TDropSource&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID IID, void** Obj) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL EscapePressed, DWORD KeyState) override;
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD Effect) override;

private:
    virtual ~TDropSource() = default;
    std::atomic<LONG> FRefCount{1};
    DWORD FButton = 0; // the mouse button held when the drag started
};

// Runs a drag of Data (DoDragDrop) with the allowed effects; answers the effect
// the target chose, DROPEFFECT_NONE when the drag was cancelled. Raises
// EOleSysError when the drag cannot run.
DWORD DragOffer(IDataObject* Data, DWORD AllowedEffects);

// Takes drops on one window. The callbacks run on the window's thread with the
// dropped data (valid during the call); each may set Effect (it comes in as the
// effect the keys ask for among the allowed ones, DROPEFFECT_NONE refuses). An
// exception from a callback is logged and refuses the drop; none crosses OLE.
class TDropTarget : public IDropTarget {
public:
    struct TDropEvent {
        TDataObject* Data;   // what is being dragged (nil in OnDragLeave)
        DWORD KeyState;      // MK_CONTROL, MK_SHIFT, the mouse buttons
        POINTL Point;        // screen coordinates
        DWORD& Effect;       // in: the proposed effect; out: the answer
    };
    using THandler = std::function<void(TDropEvent&)>;

    TDropTarget(); // counted: starts at 1
    TDropTarget(const TDropTarget&) = delete;
    TDropTarget& operator=(const TDropTarget&) = delete;

    THandler OnDragEnter;
    THandler OnDragOver;
    std::function<void()> OnDragLeave;
    THandler OnDrop;

    // RegisterDragDrop / RevokeDragDrop for Window; Register raises EOleSysError.
    void Register(HWND Window);
    void Revoke();
    HWND Window() const { return FWindow; }

    // The effect the keys ask for, among Allowed: Ctrl copies, Shift (with or
    // without Ctrl) moves, no key moves when allowed, else copies, else links.
    static DWORD KeyEffect(DWORD KeyState, DWORD Allowed);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID IID, void** Obj) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* Data, DWORD KeyState, POINTL Point, DWORD* Effect) override;
    HRESULT STDMETHODCALLTYPE DragOver(DWORD KeyState, POINTL Point, DWORD* Effect) override;
    HRESULT STDMETHODCALLTYPE DragLeave() override;
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* Data, DWORD KeyState, POINTL Point, DWORD* Effect) override;

private:
    virtual ~TDropTarget();
    HRESULT Dispatch(const THandler& Handler, DWORD KeyState, POINTL Point, DWORD* Effect);
    // Wraps the dragged data (FData); false, with the drop refused, when its
    // formats cannot be listed.
    bool TakeData(IDataObject* Data, DWORD* Effect);
    void ForgetData();
    std::atomic<LONG> FRefCount{1};
    HWND FWindow = nullptr;
    TDataObject* FData = nullptr; // the drag under way, from DragEnter to DragLeave or Drop
    DWORD FAllowed = DROPEFFECT_NONE;
};
