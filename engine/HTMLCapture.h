// The capture parser: the HTML scanner run by the page capture over the text of
// one page. In one pass it collects the hyperlinks and frame sources, the media
// to download, the position of the head tag, the page's own base, and one
// fix-up for every reference the capture may rewrite, with the offset of its
// value in the text. References are resolved against the page's base with the
// system's URL combination; references with a file extension it does not know
// are refused. Script and applet bodies are skipped.
//
// The text is the page's bytes (see HTMLParse.h); the URLs it yields are the
// program's UTF-16 text, converted from the page in the ANSI code page, and the
// fix-up offsets are byte offsets into the page's buffer.
#pragma once

#include "engine/HTMLParse.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Storage for the texts of a parser's lists: large blocks that never move, each
// text followed by a NUL. Adding a text allocates only when a block is full, so
// the thousands of references of a long page cost no allocation or copy each.
// A text of plain ASCII may be kept as bytes, in half the room.
class TTextStore {
public:
    TTextStore() = default;
    TTextStore(const TTextStore&) = delete;
    TTextStore& operator=(const TTextStore&) = delete;

    // A copy of Text in the store; valid until Clear.
    std::wstring_view Add(std::wstring_view Text);
    // Room for a text of Length characters, its NUL already in place.
    wchar_t* Allocate(size_t Length);
    char* AllocateBytes(size_t Length);
    void Clear();

private:
    static constexpr size_t BlockSize = 65536; // bytes
    void* Room(size_t Bytes);
    std::vector<std::unique_ptr<char[]>> FBlocks;
    char* FNext = nullptr; // the free part of the last block
    size_t FFree = 0;      // its length in bytes
};

// One text of a TTextList: UTF-16, or ASCII kept as bytes.
struct TTextRef {
    const void* Data = nullptr;
    uint32_t Length = 0;
    bool Bytes = false;

    TTextRef() = default;
    TTextRef(std::wstring_view S) : Data(S.data()), Length(static_cast<uint32_t>(S.size())) {}
    TTextRef(std::string_view S) : Data(S.data()), Length(static_cast<uint32_t>(S.size())), Bytes(true) {}
    std::wstring Text() const;
};

// A list of texts held in a TTextStore. Several lists of one parser may share
// a text (a link and its fix-up have the same absolute URL).
class TTextList {
public:
    explicit TTextList(TTextStore* Store) : FStore(Store) {}
    TTextList(const TTextList&) = delete;
    TTextList& operator=(const TTextList&) = delete;

    int Count() const { return static_cast<int>(FCount); }
    // The text at Index (below Count).
    std::wstring Strings(int Index) const { return At(Index).Text(); }
    // Adds a copy of Text.
    int Add(std::wstring_view Text) { return AddStored(FStore->Add(Text)); }
    // Adds a text that is already in the store (it stays valid until the store
    // is cleared).
    int AddStored(TTextRef Stored);
    void Clear();
    std::vector<std::wstring> ToVector() const;

private:
    const TTextRef& At(int Index) const;
    // The texts in chunks of fixed size: growing never copies or moves them.
    static constexpr size_t ChunkSize = 4096;
    TTextStore* FStore;
    std::vector<std::unique_ptr<TTextRef[]>> FChunks;
    size_t FCount = 0;
};

class THTMLCaptureParser : public THTMLParser {
    V_CLASS(THTMLCaptureParser)
public:
    THTMLCaptureParser() = default;
    ~THTMLCaptureParser() override;

    using THTMLParser::Create;
    // The scanner's constructor, the seven lists, then Reset.
    void Create() override;
    void GetDebugInfo(std::wstring& Text) override;
    bool HandleTag() override;
    bool WantArgs() override;

    // Empties the seven lists; the title becomes "UNTITLED"; base, absolute
    // base and skipping end. The head position and the page URL stay.
    void Reset();

    int FixupCount() const;
    int32_t FixupOffset(int Index) const;
    std::wstring FixupURL(int Index) const;
    std::wstring FixupAbsURL(int Index) const;
    bool FixupTextPage(int Index) const;

    // The absolute URL of a reference, combined with the absolute base (which
    // is computed on first use). Empty when the system cannot combine them.
    std::wstring Resolve(std::wstring_view Reference);
    // Whether a reference with this address (no bookmark, no query) is taken:
    // its extension is empty, ".com" or one of the page and media types known.
    static bool AcceptURL(std::wstring_view Address);
    // The same for the address of a medium (img, body, bgsound, embed, meta):
    // the extension comes from the last path segment (none there is taken),
    // and the media types of today's pages (png, svg, webp, mp3 ...) count too.
    static bool AcceptMediaURL(std::wstring_view Address);

    // The page's address without bookmark and query; set before Parse.
    const std::wstring& PageURL() const { return FPageURL; }
    void SetPageURL(const std::wstring& Value) { FPageURL = Value; }

    const std::wstring& AbsBase() const { return FAbsBase; }
    const std::wstring& Base() const { return FBase; }
    const std::wstring& Title() const { return FTitle; }
    int32_t HeadStart() const { return FHeadStart; }
    const std::string& SkipUntil() const { return FSkipUntil; }
    // The lists; nil only before Create.
    const TTextList* Links() const { return FLinks.get(); }
    const TTextList* Media() const { return FMedia.get(); }
    const std::vector<bool>* Offsite() const { return FOffsite.get(); }

protected:
    // The absolute base (step 1 of Resolve).
    std::wstring ComputeAbsBase();
    // Resolve into Result (its storage is reused).
    void ResolveInto(std::wstring_view Reference, std::wstring& Result);
    // Splits a value as SplitURL does: FAddress gets the address, FRef the
    // address and the bookmark (lower case, "#top" when there is none); the
    // query is dropped.
    void SplitValue(std::string_view Value);
    // Adds one fix-up to the four fix-up lists; answers its stored absolute URL.
    TTextRef AddFixup(std::wstring_view URL, std::wstring_view AbsURL, int32_t Offset, bool TextPage);
    // Records a reference of plain ASCII without the system's help when its
    // combination with the base is plain too (see IsPlainReference); true when
    // it was recorded or refused, false when the general way must take it.
    bool QuickReference(std::string_view Value, int32_t Offset, bool Link);
    // The same for a plain absolute http or https address (its path begins at
    // PathStart; Rest is the value after the address).
    bool QuickAbsolute(std::string_view Address, std::string_view Rest, size_t PathStart, int32_t Offset,
                       bool Link);
    void HandleLinkTag();
    void HandleMediaTag();
    void HandleTitleTag();
    void HandleBaseTag();

    std::wstring FAbsBase; // changed only by Resolve, the base tag and Reset
    std::wstring FBase;
    std::unique_ptr<TTextList> FFixupAbsURL;
    std::unique_ptr<TTextList> FMedia;
    std::unique_ptr<std::vector<bool>> FOffsite;
    std::unique_ptr<TTextList> FFixupURL;
    std::unique_ptr<TTextList> FLinks;
    std::unique_ptr<std::vector<bool>> FFixupTextPage;
    std::unique_ptr<std::vector<int32_t>> FFixupOffset;
    int32_t FHeadStart = 0;
    std::wstring FPageURL;
    std::wstring FTitle;
    std::string FSkipUntil;

private:
    TTextStore FTextStore; // the texts of the four text lists
    // The quick combination for plain references (see ResolveInto), set up
    // whenever the absolute base changes.
    void PrepareQuickBase();
    // Computes the absolute base when it is missing and sets up the quick
    // combination for it.
    void EnsureAbsBase();
    // How much of the base a plain reference that begins with First keeps.
    size_t QuickKeep(wchar_t First) const;
    std::wstring FQuickBase;      // the absolute base it was set up for
    std::string FQuickBaseBytes;  // the same as bytes, when it is plain
    bool FQuickBaseReady = false; // set up for the current absolute base
    bool FQuickBaseOk = false;    // that base is plain
    size_t FQuickSiteLength = 0; // "scheme://host[:port]"
    size_t FQuickDirLength = 0;  // up to and including the path's last "/"
    // The kind of the current tag, known from WantArgs until HandleTag.
    int FTagKind = 0;
    bool FTagKindKnown = false;
    // Scratch texts of one reference, kept so that their storage is reused.
    std::wstring FValue, FAddress, FRef, FAbs;
    std::string FQuickRef;
};
