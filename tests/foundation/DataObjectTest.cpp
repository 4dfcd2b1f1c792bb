// OLE data objects: the formats a data object lists, text and streams read by
// format name within their block, the program's own offer on the real system
// clipboard, and the drag-and-drop helpers driven through their interfaces.
#include "foundation/DataObject.h"

#include "classlib/SysUtils.h"
#include "foundation/Utility.h"
#include "support/ClipboardLock.h"
#include "support/TraceSandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <shlobj.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using testing::HasSubstr;

namespace {

// Lets a unique_ptr hold a reference-counted object: leaving the scope gives back the one
// reference the test got from creating it, instead of deleting the object outright.
struct ReleaseVObject {
    void operator()(TVObject* Obj) const { Obj->Release(); }
};
using OwnedData = std::unique_ptr<TDataObject, ReleaseVObject>;

std::string Narrow(const std::wstring& S) { return ToAnsi(S); }

std::string StreamBytes(TMemoryStream* S)
{
    // Pointer and size are passed together so that NUL bytes inside the data are kept; a string
    // built from the pointer alone would stop at the first one.
    return std::string(static_cast<const char*>(S->Memory()), static_cast<size_t>(S->Size()));
}

// A data object that offers one format in a stream medium only, as some
// programs do; it counts the data requests it gets.
class StreamOnlyData : public IDataObject {
public:
    explicit StreamOnlyData(CLIPFORMAT Format) : FFormat(Format) {}
    // Stays at 0 as long as the reader looks at the listed media before it asks for data, which is
    // what the test checks.
    std::atomic<int> Requests{0};

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID IID, void** Obj) override
    {
        if (IsEqualIID(IID, IID_IUnknown) || IsEqualIID(IID, IID_IDataObject)) {
            *Obj = this;
            // A pointer handed out by QueryInterface carries its own reference, which the receiver
            // gives back with Release.
            AddRef();
            return S_OK;
        }
        *Obj = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefs; }
    ULONG STDMETHODCALLTYPE Release() override { return --FRefs; } // lives on the test's stack
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC*, STGMEDIUM*) override
    {
        ++Requests;
        return DV_E_TYMED;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return DV_E_TYMED; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC** Enum) override
    {
        // One switch lets the same object serve both a working and a failing enumeration.
        if (FailEnum)
            return E_OUTOFMEMORY;
        // Offers stream and file media but not TYMED_HGLOBAL, so a reader that handles global
        // memory finds the name listed and yet has nothing it can fetch.
        FORMATETC f{FFormat, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM | TYMED_FILE};
        return SHCreateStdEnumFmtEtc(1, &f, Enum);
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
    bool FailEnum = false;

private:
    CLIPFORMAT FFormat;
    ULONG FRefs = 1;
};

class DataObjects : public testing::Test {
protected:
    // OLE has to be running on this thread before the clipboard and drag-and-drop calls of the
    // tests. TearDown undoes the two steps in reverse order.
    void SetUp() override
    {
        // SUCCEEDED also accepts S_FALSE, the answer when OLE was already initialised on this
        // thread.
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        InitVeltrix();
        // Windows gives the number at run time and returns the same one for the same name, so the
        // tests keep it in a field and look the format up by name. Zero means that the
        // registration failed.
        TestFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"TomekeepTestFormat"));
        ASSERT_NE(TestFormat, 0);
    }
    void TearDown() override
    {
        DoneVeltrix();
        OleUninitialize();
    }
    // An offer with text ("abc", a NUL, "def", a NUL) and the test format's bytes.
    TDataOffer* SampleOffer()
    {
        // The caller gets the offer with a reference of its own and has to release it.
        auto* offer = new TDataOffer();
        // The literal has seven characters, the inner NUL among them; the length 8 takes in the
        // closing NUL as well.
        offer->Add(CF_TEXT, "abc\0def", 8);
        offer->Add(TestFormat, "\x01\x00\x02", 3);
        return offer;
    }
    CLIPFORMAT TestFormat = 0;
    TraceSandbox Trace;
};

} // namespace

TEST_F(DataObjects, FormatsByNameTextAndStreams)
{
    TDataOffer* offer = SampleOffer();
    OwnedData data(VNew<TDataObject>(offer));
    // The data object must hold its own reference to the offer, since everything below reads
    // through it after the test has given up its own.
    offer->Release();
    ASSERT_EQ(data->Formats()->Count(), 2);
    EXPECT_EQ(data->Formats()->Item(0)->Name, L"CF_TEXT");
    EXPECT_EQ(data->Formats()->Item(1)->Name, L"TomekeepTestFormat");
    EXPECT_TRUE(data->HasFormat(L"cf_text")) << "names compared without letter case";
    EXPECT_TRUE(data->HasFormat(L"TOMEKEEPTESTFORMAT"));
    EXPECT_FALSE(data->HasFormat(L"CF_BITMAP"));

    // The preset text shows whether the call wrote to the string at all; further down it must
    // survive a request for a format that is not listed.
    std::wstring text = L"unchanged";
    data->GetDataString(L"CF_TEXT", text);
    EXPECT_EQ(text, L"abc") << "up to the first NUL byte";
    // The caller owns the returned stream, hence the unique_ptr. For a format that is not listed
    // the result is null, so it needs a check before use.
    std::unique_ptr<TMemoryStream> whole(data->GetDataStream(L"CF_TEXT"));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(StreamBytes(whole.get()), std::string("abc\0def\0", 8)) << "the whole block, NUL bytes too";
    // The stream comes back rewound, so a caller can read it from the start without seeking.
    EXPECT_EQ(whole->Position(), 0);
    std::unique_ptr<TMemoryStream> custom(data->GetDataStream(L"TomekeepTestFormat"));
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(StreamBytes(custom.get()), std::string("\x01\x00\x02", 3));

    text = L"unchanged";
    data->GetDataString(L"CF_BITMAP", text);
    EXPECT_EQ(text, L"unchanged") << "a format not listed is no error";
    EXPECT_EQ(data->GetDataStream(L"CF_BITMAP"), nullptr);

    std::wstring dump;
    data->Formats()->GetDebugInfo(dump);
    // The dump numbers its items from 1 although Item counts from 0, and has one line break, after
    // the last item. In the expected text cfFormat 1 is CF_TEXT, dwAspect 1 is DVASPECT_CONTENT
    // and tymed 1 is TYMED_HGLOBAL.
    EXPECT_EQ(dump, Format(L"item[1] = CF_TEXT: {cfFormat = 1, dwAspect = 1, lindex = -1, ptd = %p,  tymed = 1}"
                           L"item[2] = TomekeepTestFormat: {cfFormat = %d, dwAspect = 1, lindex = -1, ptd = %p,  "
                           L"tymed = 1}\r\n",
                           {static_cast<const void*>(nullptr), static_cast<int>(TestFormat),
                            static_cast<const void*>(nullptr)}));
}

// Text without a NUL ends at the end of its block: nothing past it is read.
TEST_F(DataObjects, TextIsBoundedByItsBlock)
{
    auto* offer = new TDataOffer();
    // The length 13 covers the visible characters and leaves out the literal's closing NUL, so the
    // block itself holds no terminator.
    offer->Add(CF_TEXT, "http://host/a", 13);
    OwnedData data(VNew<TDataObject>(offer));
    offer->Release();
    std::wstring text;
    data->GetDataString(L"CF_TEXT", text);
    EXPECT_EQ(text, L"http://host/a");
}

TEST_F(DataObjects, OtherMediaAndFailingEnumerations)
{
    // Declared before the data object that refers to it, so it is destroyed after it; its Release
    // never frees it.
    StreamOnlyData other(TestFormat);
    OwnedData data(VNew<TDataObject>(&other));
    ASSERT_TRUE(data->HasFormat(L"TomekeepTestFormat"));
    std::wstring text = L"kept";
    data->GetDataString(L"TomekeepTestFormat", text);
    EXPECT_EQ(text, L"kept");
    // The offered media are 4 for a stream and 2 for a file, together 6; masked with 1 for global
    // memory that leaves 0.
    EXPECT_EQ(data->Formats()->Find(L"TomekeepTestFormat")->tymed, 0u) << "reduced to global memory: none";
    EXPECT_EQ(data->GetDataStream(L"TomekeepTestFormat"), nullptr);
    EXPECT_EQ(other.Requests.load(), 0) << "nothing asked in a medium that is not offered";
    data.reset();

    other.FailEnum = true;
    try {
        // The constructor raises while it lists the formats, so no object comes back that the test
        // would have to release.
        VNew<TDataObject>(&other);
        ADD_FAILURE() << "a failing enumeration raises";
    } catch (const EOleSysError& E) {
        EXPECT_EQ(E.ErrorCode, E_OUTOFMEMORY);
    }
}

// The offer through the system clipboard: it stays there, whole, after the
// offer itself is gone.
TEST_F(DataObjects, OfferOnTheSystemClipboard)
{
    ClipboardLock lock;
    TDataOffer* offer = SampleOffer();
    SetClipboardOffer(offer);
    offer->Release();

    OwnedData clip(TDataObject::CreateFromClipboard());
    EXPECT_TRUE(clip->HasFormat(L"CF_TEXT"));
    ASSERT_TRUE(clip->HasFormat(L"TomekeepTestFormat"));
    std::unique_ptr<TMemoryStream> bytes(clip->GetDataStream(L"TomekeepTestFormat"));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(StreamBytes(bytes.get()), std::string("\x01\x00\x02", 3));
    std::wstring text;
    clip->GetDataString(L"CF_TEXT", text);
    EXPECT_EQ(text, L"abc");

    // Held open by another thread (another program would do the same): refused.
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Both events are manual-reset, so a signal given before the other thread starts to wait is
    // not lost.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        if (OpenClipboard(nullptr)) {
            SetEvent(opened);
            // Keeps the clipboard open until the test has made its attempt. The limit of ten
            // seconds keeps the thread from hanging if the signal never comes.
            WaitForSingleObject(done, 10000);
            CloseClipboard();
        }
        // Signals again on the way out, so the test does not sit out its full wait when
        // OpenClipboard failed; setting an event that is already set changes nothing.
        SetEvent(opened);
    });
    // The attempt below must not start before the other thread has the clipboard open, or it could
    // succeed.
    WaitForSingleObject(opened, 10000);
    TDataOffer* second = new TDataOffer();
    second->AddText(CF_TEXT, "second");
    EXPECT_THROW(SetClipboardOffer(second), EOleSysError);
    // A refused offer still belongs to the test, which releases its reference as usual.
    second->Release();
    // Signalled before the join, which would otherwise last until the thread's own wait runs out.
    // The handles are closed after the join because the thread uses them.
    SetEvent(done);
    holder.join();
    CloseHandle(opened);
    CloseHandle(done);
}

TEST_F(DataObjects, DropSourceAnswers)
{
    TDropSource* source = new TDropSource(); // started with the left button
    // Escape cancels even while the button is down. Otherwise the left button decides: held means
    // go on, released means drop, whatever Shift or Ctrl say, and a right button pressed in
    // addition cancels.
    struct {
        BOOL Escape;
        DWORD Keys;
        HRESULT Answer;
    } cases[] = {
        {TRUE, MK_LBUTTON, DRAGDROP_S_CANCEL},
        {FALSE, MK_LBUTTON, S_OK},
        {FALSE, MK_LBUTTON | MK_CONTROL, S_OK},
        {FALSE, 0, DRAGDROP_S_DROP},
        {FALSE, MK_SHIFT, DRAGDROP_S_DROP},
        {FALSE, MK_LBUTTON | MK_RBUTTON, DRAGDROP_S_CANCEL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(source->QueryContinueDrag(c.Escape, c.Keys), c.Answer) << c.Escape << " " << c.Keys;
    // This answer leaves the drawing of the cursor to OLE.
    EXPECT_EQ(source->GiveFeedback(DROPEFFECT_COPY), DRAGDROP_S_USEDEFAULTCURSORS);
    source->Release();
}

TEST_F(DataObjects, DropTargetHandsTheDataToItsCallbacks)
{
    // Without keys the order is move, copy, link, taking the first one allowed. Ctrl asks for a
    // copy and Shift for a move, and Shift wins when both are down. A key's wish is not replaced
    // by another effect: Shift with only copy allowed gives none.
    struct {
        DWORD Keys, Allowed, Effect;
    } keys[] = {
        {0, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_MOVE},
        {MK_CONTROL, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_COPY},
        {MK_SHIFT, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_MOVE},
        {MK_SHIFT | MK_CONTROL, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_MOVE},
        {0, DROPEFFECT_COPY, DROPEFFECT_COPY},
        {MK_SHIFT, DROPEFFECT_COPY, DROPEFFECT_NONE},
        {0, DROPEFFECT_LINK, DROPEFFECT_LINK},
    };
    for (const auto& k : keys)
        EXPECT_EQ(TDropTarget::KeyEffect(k.Keys, k.Allowed), k.Effect) << k.Keys << " " << k.Allowed;

    TDropTarget* target = new TDropTarget();
    std::vector<std::string> seen;
    target->OnDragEnter = [&](TDropTarget::TDropEvent& E) {
        // The number is the effect already worked out from the keys, 1 for copy and 2 for move, so
        // the list also proves what each callback was given.
        seen.push_back("enter " + std::to_string(E.Effect) + (E.Data->HasFormat(L"CF_TEXT") ? " text" : ""));
    };
    target->OnDragOver = [&](TDropTarget::TDropEvent& E) {
        seen.push_back("over " + std::to_string(E.Effect));
        E.Effect = DROPEFFECT_LINK; // not allowed: cut to what the source allows
    };
    target->OnDrop = [&](TDropTarget::TDropEvent& E) {
        std::wstring text;
        E.Data->GetDataString(L"CF_TEXT", text);
        seen.push_back("drop " + Narrow(text) + " " + std::to_string(E.Effect));
    };
    TDataOffer* offer = SampleOffer();
    const DWORD both = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    // The effect goes both ways: in, it holds what the source allows; out, what the target chose.
    // It is therefore set back to both before each call.
    DWORD effect = both;
    EXPECT_EQ(target->DragEnter(offer, MK_CONTROL | MK_LBUTTON, POINTL{5, 5}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
    effect = both;
    EXPECT_EQ(target->DragOver(MK_SHIFT | MK_LBUTTON, POINTL{6, 6}, &effect), S_OK);
    // Shift gives 2, which the callback sees; it then writes 4 for a link, and 4 masked with the
    // allowed 3 leaves 0.
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
    effect = both;
    // The drop works its effect out afresh from its own keys, so the 0 from the last DragOver does
    // not carry over and no keys give a move.
    EXPECT_EQ(target->Drop(offer, 0, POINTL{6, 6}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));
    EXPECT_THAT(seen, testing::ElementsAre("enter 1 text", "over 2", "drop abc 2"));

    // A callback that raises refuses the drop; nothing crosses OLE.
    target->OnDrop = [](TDropTarget::TDropEvent&) { throw Exception(L"drop handler failed"); };
    effect = both;
    EXPECT_EQ(target->DragEnter(offer, 0, POINTL{1, 1}, &effect), S_OK);
    effect = both;
    // The call still answers S_OK; the refusal shows in the effect, and the exception's text ends
    // up in the trace log.
    EXPECT_EQ(target->Drop(offer, 0, POINTL{1, 1}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
    EXPECT_THAT(Narrow(Trace.ReadLog()), HasSubstr("drop handler failed"));
    EXPECT_EQ(target->DragLeave(), S_OK);

    // The real registration on a window.
    HWND w = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    target->Register(w);
    EXPECT_EQ(target->Window(), w);
    // Asking OLE itself shows that the registration is real: a second one on the same window is
    // refused, and after Revoke there is none left to remove.
    EXPECT_EQ(RegisterDragDrop(w, target), DRAGDROP_E_ALREADYREGISTERED);
    // Revoked while the window still exists and before the test gives up its reference to the
    // target.
    target->Revoke();
    EXPECT_EQ(RevokeDragDrop(w), DRAGDROP_E_NOTREGISTERED);
    DestroyWindow(w);
    offer->Release();
    target->Release();
}
