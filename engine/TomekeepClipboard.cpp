// The notebook clipboard format: one object record of the notebook file (no
// signature, no version; read as format 0.0.1) in a movable global block under
// the registered format "VeltrixSystemsNotebook"; copying, cutting and pasting
// notebook objects, and addresses pasted as new pages.
#include "engine/TomekeepObjects.h"

#include "classlib/SysUtils.h"
#include "foundation/DataObject.h"
#include "foundation/Utility.h"

#include <memory>

const wchar_t* const SNotebookClipboardFormat = L"VeltrixSystemsNotebook";
const wchar_t* const SURLClipboardFormat = L"UniformResourceLocator";
UINT NotebookClipboardFormat = 0;

namespace {

// Buffer of the clipboard's writer and reader.
constexpr size_t ClipboardBufferSize = 256;

const wchar_t* const STextClipboardFormat = L"CF_TEXT";

// A new page of the default page class with Address.
TNotebookObj* AddressPage(const std::wstring& Address)
{
    TNotebookObj* obj = TNotebookObj::NewNotebookObj(DefaultPageClass);
    static_cast<TPageObj*>(obj)->SetURL(Address);
    return obj;
}

// The address in a text: from "ftp:", or else "http:", to the end; the whole
// text when it holds neither.
std::wstring AddressInText(const std::wstring& Text)
{
    int at = StrPosNoCase(L"ftp:", Text);
    if (at <= 0)
        at = StrPosNoCase(L"http:", Text);
    return at > 0 ? Text.substr(static_cast<size_t>(at - 1)) : Text;
}

} // namespace

void RegisterNotebookClipboardFormat()
{
    NotebookClipboardFormat = RegisterClipboardFormatW(SNotebookClipboardFormat);
}

TDataOffer* TNotebookObj::CreateDataOffer()
{
    TMemoryStream stream;
    {
        TWriter writer(&stream, ClipboardBufferSize);
        WriteObject(&writer);
        writer.FlushBuffer();
    }
    // The offer holds the bytes and hands each reader its own global block.
    TDataOffer* offer = new TDataOffer();
    try {
        offer->Add(static_cast<CLIPFORMAT>(NotebookClipboardFormat), stream.Memory(),
                   static_cast<size_t>(stream.Size()));
    } catch (...) {
        offer->Release();
        throw;
    }
    return offer;
}

void TNotebookObj::CopyToClipboard()
{
    TDataOffer* offer = CreateDataOffer();
    try {
        SetClipboardOffer(offer);
    } catch (...) {
        offer->Release();
        throw;
    }
    offer->Release();
}

void TNotebookObj::CutToClipboard(TNotebookObj* Obj, const std::function<void(TNotebookObj*)>& Remove)
{
    if (!Obj)
        return;
    Obj->CopyToClipboard(); // raises: Obj stays where it is
    if (Remove) {
        Remove(Obj);
        return;
    }
    if (Obj->FParent)
        Obj->FParent->ExtractChild(Obj);
    FreeChecked(Obj);
}

TNotebookObj* TNotebookObj::PasteFromDataObject(TDataObject* DataObject)
{
    if (!DataObject)
        return nullptr;
    if (DataObject->HasFormat(SNotebookClipboardFormat)) {
        struct TRevisionRelease {
            void operator()(TRevision* R) const { R->Release(); }
        };
        std::unique_ptr<TRevision, TRevisionRelease> revision(new TRevision());
        revision->CreateFrom(TNotebookVersion{0, 0, 1});
        std::unique_ptr<TMemoryStream> stream(DataObject->GetDataStream(SNotebookClipboardFormat));
        if (!stream)
            return nullptr;
        // The reader sees the block as its stream: no length in it reaches past it.
        TReader reader(stream.get(), ClipboardBufferSize);
        return CreateFromReader(TNotebookObj::StaticClass(), &reader, revision.get());
    }
    std::wstring text;
    if (DataObject->HasFormat(SURLClipboardFormat)) {
        DataObject->GetDataString(SURLClipboardFormat, text);
    } else if (DataObject->HasFormat(STextClipboardFormat)) {
        DataObject->GetDataString(STextClipboardFormat, text);
        text = AddressInText(text);
    } else {
        return nullptr;
    }
    TNotebookObj* page = AddressPage(text);
    if (page->Is<TPage>())
        static_cast<TPage*>(page)->FUpdateType = cUTDefault;
    return page;
}

bool TNotebookObj::CanPaste(TDataObject* DataObject)
{
    if (!DataObject)
        return false;
    if (DataObject->HasFormat(SNotebookClipboardFormat) || DataObject->HasFormat(SURLClipboardFormat))
        return true;
    if (!DataObject->HasFormat(STextClipboardFormat))
        return false;
    std::wstring text;
    DataObject->GetDataString(STextClipboardFormat, text);
    return IsInternetURL(text) || FileExists(text);
}
