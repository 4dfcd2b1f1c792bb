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
#include <vector>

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
    const std::wstring& FixupURL(int Index) const;
    const std::wstring& FixupAbsURL(int Index) const;
    bool FixupTextPage(int Index) const;

    // The absolute URL of a reference, combined with the absolute base (which
    // is computed on first use). Empty when the system cannot combine them.
    std::wstring Resolve(const std::wstring& Reference);
    // Whether a reference with this address (no bookmark, no query) is taken:
    // its extension is empty, ".com" or one of the page and media types known.
    static bool AcceptURL(const std::wstring& Address);

    // The page's address without bookmark and query; set before Parse.
    const std::wstring& PageURL() const { return FPageURL; }
    void SetPageURL(const std::wstring& Value) { FPageURL = Value; }

    const std::wstring& AbsBase() const { return FAbsBase; }
    const std::wstring& Base() const { return FBase; }
    const std::wstring& Title() const { return FTitle; }
    int32_t HeadStart() const { return FHeadStart; }
    const std::string& SkipUntil() const { return FSkipUntil; }
    // The lists; nil only before Create.
    const TStringList* Links() const { return FLinks.get(); }
    const TStringList* Media() const { return FMedia.get(); }
    const std::vector<bool>* Offsite() const { return FOffsite.get(); }

protected:
    // The absolute base (step 1 of Resolve).
    std::wstring ComputeAbsBase();
    // Adds one fix-up to the four fix-up lists.
    void AddFixup(const std::wstring& URL, const std::wstring& AbsURL, int32_t Offset, bool TextPage);
    void HandleLinkTag();
    void HandleMediaTag();
    void HandleTitleTag();
    void HandleBaseTag();

    std::wstring FAbsBase;
    std::wstring FBase;
    std::unique_ptr<TStringList> FFixupAbsURL;
    std::unique_ptr<TStringList> FMedia;
    std::unique_ptr<std::vector<bool>> FOffsite;
    std::unique_ptr<TStringList> FFixupURL;
    std::unique_ptr<TStringList> FLinks;
    std::unique_ptr<std::vector<bool>> FFixupTextPage;
    std::unique_ptr<std::vector<int32_t>> FFixupOffset;
    int32_t FHeadStart = 0;
    std::wstring FPageURL;
    std::wstring FTitle;
    std::string FSkipUntil;
};
