#include "engine/HTMLCapture.h"

#include "classlib/SysUtils.h"
#include "engine/InetUtility.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <windows.h>
#include <wininet.h>

#include <string_view>

V_CLASS_IMPL(THTMLCaptureParser, THTMLParser)

namespace {

// The tags the capture parser handles, by what it does with them.
enum class TTagKind { Other, Frame, Anchor, Area, Meta, Img, Body, BgSound, Title, Base, Head, Script, Applet,
                      EndScript, EndApplet, Embed };

TTagKind KindOf(std::string_view Tag)
{
    switch (Tag.size()) {
    case 1:
        return Tag == "a" ? TTagKind::Anchor : TTagKind::Other;
    case 3:
        return Tag == "img" ? TTagKind::Img : TTagKind::Other;
    case 4:
        if (Tag == "area")
            return TTagKind::Area;
        if (Tag == "meta")
            return TTagKind::Meta;
        if (Tag == "body")
            return TTagKind::Body;
        if (Tag == "base")
            return TTagKind::Base;
        if (Tag == "head")
            return TTagKind::Head;
        return TTagKind::Other;
    case 5:
        if (Tag == "frame")
            return TTagKind::Frame;
        if (Tag == "title")
            return TTagKind::Title;
        if (Tag == "embed")
            return TTagKind::Embed;
        return TTagKind::Other;
    case 6:
        if (Tag == "script")
            return TTagKind::Script;
        if (Tag == "applet")
            return TTagKind::Applet;
        return TTagKind::Other;
    case 7:
        if (Tag == "bgsound")
            return TTagKind::BgSound;
        if (Tag == "/script")
            return TTagKind::EndScript;
        if (Tag == "/applet")
            return TTagKind::EndApplet;
        return TTagKind::Other;
    default:
        return TTagKind::Other;
    }
}

const wchar_t* const cUntitled = L"UNTITLED";

// The extensions accepted besides none and ".com", without their ".".
const wchar_t* const cKnownExtensions[] = {L"htm", L"html", L"shtm", L"htms", L"shtml", L"gif", L"jpg",
                                           L"jpeg", L"wav", L"avi", L"au", L"map", L"asp"};

// The index of the first argument named A or B, or -1.
int FirstArgNamed(const THTMLArgList& Args, std::string_view A, std::string_view B)
{
    for (int k = 0; k < Args.Count(); ++k) {
        std::string_view n = Args.Names(k);
        if (n == A || n == B)
            return k;
    }
    return -1;
}

std::wstring ValueText(std::string_view Value) { return FromAnsi(std::string(Value)); }

// The port a scheme uses when its URL names none (0: the scheme has no port).
INTERNET_PORT DefaultPort(INTERNET_SCHEME Scheme)
{
    switch (Scheme) {
    case INTERNET_SCHEME_HTTP:
        return INTERNET_DEFAULT_HTTP_PORT;
    case INTERNET_SCHEME_HTTPS:
        return INTERNET_DEFAULT_HTTPS_PORT;
    case INTERNET_SCHEME_FTP:
        return INTERNET_DEFAULT_FTP_PORT;
    case INTERNET_SCHEME_GOPHER:
        return INTERNET_DEFAULT_GOPHER_PORT;
    default:
        return 0;
    }
}

// The site part of a cracked URL: its own scheme (as it stands before the first
// ":", in lower case), "://", the host and, when it is not the scheme's
// default, ":" and the port. User name and password are left out. A URL that
// did not crack has no scheme to keep: its site is "http://".
std::wstring SiteOf(const std::wstring& URL, bool Cracked, INTERNET_SCHEME Scheme, const std::wstring& Host,
                    INTERNET_PORT Port)
{
    std::wstring scheme = L"http";
    if (Cracked) {
        size_t colon = URL.find(L':');
        if (colon != std::wstring::npos && colon > 0) {
            std::wstring s = LowerCase(URL.substr(0, colon));
            bool valid = true;
            for (wchar_t c : s)
                if (!((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.'))
                    valid = false;
            if (valid)
                scheme = s;
        }
    }
    std::wstring site = scheme + L"://" + Host;
    if (Cracked && Port != 0 && Port != DefaultPort(Scheme))
        site += L":" + std::to_wstring(Port);
    return site;
}

// The system's combination of a base and a relative reference; empty when the
// system cannot combine them. A result longer than the usual buffer of 1000
// characters is fetched whole rather than cut.
std::wstring CombineURL(const std::wstring& Base, const std::wstring& Relative)
{
    wchar_t buf[1001];
    DWORD len = 1001;
    if (InternetCombineUrlW(Base.c_str(), Relative.c_str(), buf, &len, ICU_NO_ENCODE))
        return std::wstring(buf, std::min<DWORD>(len, 1000));
    // A buffer too small is answered with the length needed (the error code
    // differs between systems).
    if (len <= 1001 || len > 0x100000)
        return {};
    std::wstring big(len + 1, L'\0');
    DWORD bigLen = len + 1;
    if (!InternetCombineUrlW(Base.c_str(), Relative.c_str(), big.data(), &bigLen, ICU_NO_ENCODE) ||
        bigLen > len)
        return {};
    big.resize(bigLen);
    return big;
}

struct TCracked {
    bool Ok = false;
    INTERNET_SCHEME Scheme{};
    std::wstring Host, Path, UserName, Password;
    INTERNET_PORT Port = 0;

    TCracked(const std::wstring& URL, DWORD Flags)
    {
        Ok = CrackUrl(URL, Scheme, Host, Path, Port, UserName, Password, Flags);
    }
};

// Raises the trace indentation for the lines of a list and lowers it again on
// every way out.
struct TIndentScope {
    TIndentScope() { SQAIndent(); }
    ~TIndentScope() { SQAOutdent(); }
    TIndentScope(const TIndentScope&) = delete;
    TIndentScope& operator=(const TIndentScope&) = delete;
};

} // namespace

THTMLCaptureParser::~THTMLCaptureParser() = default;

void THTMLCaptureParser::Create()
{
    THTMLParser::Create();
    FFixupAbsURL = std::make_unique<TStringList>();
    FMedia = std::make_unique<TStringList>();
    FOffsite = std::make_unique<std::vector<bool>>();
    FFixupURL = std::make_unique<TStringList>();
    FLinks = std::make_unique<TStringList>();
    FFixupTextPage = std::make_unique<std::vector<bool>>();
    FFixupOffset = std::make_unique<std::vector<int32_t>>();
    Reset();
}

void THTMLCaptureParser::Reset()
{
    if (FFixupAbsURL)
        FFixupAbsURL->Clear();
    if (FMedia)
        FMedia->Clear();
    if (FOffsite)
        FOffsite->clear();
    if (FFixupURL)
        FFixupURL->Clear();
    if (FLinks)
        FLinks->Clear();
    if (FFixupTextPage)
        FFixupTextPage->clear();
    if (FFixupOffset)
        FFixupOffset->clear();
    FTitle = cUntitled;
    FBase.clear();
    FAbsBase.clear();
    FSkipUntil.clear();
}

int THTMLCaptureParser::FixupCount() const { return FFixupOffset ? static_cast<int>(FFixupOffset->size()) : 0; }

int32_t THTMLCaptureParser::FixupOffset(int Index) const
{
    if (Index < 0 || Index >= FixupCount())
        throw EListError(Format(L"List index out of bounds (%d)", {Index}));
    return (*FFixupOffset)[static_cast<size_t>(Index)];
}

const std::wstring& THTMLCaptureParser::FixupURL(int Index) const { return FFixupURL->Strings(Index); }

const std::wstring& THTMLCaptureParser::FixupAbsURL(int Index) const { return FFixupAbsURL->Strings(Index); }

bool THTMLCaptureParser::FixupTextPage(int Index) const
{
    if (Index < 0 || Index >= FixupCount())
        throw EListError(Format(L"List index out of bounds (%d)", {Index}));
    return (*FFixupTextPage)[static_cast<size_t>(Index)];
}

void THTMLCaptureParser::AddFixup(const std::wstring& URL, const std::wstring& AbsURL, int32_t Offset,
                                  bool TextPage)
{
    FFixupURL->Add(URL);
    FFixupAbsURL->Add(AbsURL);
    FFixupOffset->push_back(Offset);
    FFixupTextPage->push_back(TextPage);
}

bool THTMLCaptureParser::WantArgs() { return KindOf(FTag) != TTagKind::Other; }

bool THTMLCaptureParser::HandleTag()
{
    const TTagKind kind = KindOf(FTag);
    if (!FSkipUntil.empty()) {
        if (FTag == FSkipUntil)
            FSkipUntil.clear();
        return true;
    }
    switch (kind) {
    case TTagKind::Script:
    case TTagKind::Applet:
        FSkipUntil = "/" + FTag;
        break;
    case TTagKind::Frame:
    case TTagKind::Anchor:
    case TTagKind::Area:
        HandleLinkTag();
        break;
    case TTagKind::Meta:
    case TTagKind::Img:
    case TTagKind::Body:
    case TTagKind::BgSound:
    case TTagKind::Embed:
        HandleMediaTag();
        break;
    case TTagKind::Title:
        HandleTitleTag();
        break;
    case TTagKind::Head:
        FHeadStart = FScanPosition;
        break;
    case TTagKind::Base:
        HandleBaseTag();
        break;
    default:
        break;
    }
    return true;
}

void THTMLCaptureParser::HandleLinkTag()
{
    const int k = FirstArgNamed(*FArgs, "src", "href");
    if (k < 0)
        return;
    std::wstring address, bookmark, query;
    SplitURL(ValueText(FArgs->Values(k)), address, bookmark, query);
    if (!AcceptURL(address))
        return;
    const int32_t offset = FArgs->Objects(k)->Offset;
    if (address.empty()) {
        // A reference within the page: the bookmark alone.
        std::wstring abs = Resolve(bookmark);
        AddFixup(bookmark, abs, offset, true);
        FLinks->Add(abs);
        return;
    }
    if (address.compare(0, 7, L"mailto:") == 0) {
        FMedia->Add(address);
        return;
    }
    TCracked cracked(address, 0);
    FOffsite->push_back(!cracked.Host.empty());
    std::wstring ref = address + bookmark;
    std::wstring abs = Resolve(ref);
    AddFixup(ref, abs, offset, true);
    FLinks->Add(abs);
}

void THTMLCaptureParser::HandleMediaTag()
{
    const int k = FirstArgNamed(*FArgs, "src", "background");
    if (k < 0)
        return;
    std::wstring address, bookmark, query;
    SplitURL(ValueText(FArgs->Values(k)), address, bookmark, query);
    if (!AcceptURL(address))
        return;
    std::wstring ref = address + bookmark;
    std::wstring abs = Resolve(ref);
    AddFixup(ref, abs, FArgs->Objects(k)->Offset, false);
    FMedia->Add(abs);
}

void THTMLCaptureParser::HandleTitleTag()
{
    if (FTitle != cUntitled)
        return;
    const int32_t len = TextLength();
    const int32_t start = FScanPosition + 1; // after the title tag's ">"
    int32_t next = start;
    if (ScanTo(THTMLDelimiters("<"), next, len)) {
        FTitle = FromAnsi(FText.substr(static_cast<size_t>(start - 1), static_cast<size_t>(next - start)));
        FScanPosition = next;
    } else {
        FTitle = start <= len ? FromAnsi(FText.substr(static_cast<size_t>(start - 1))) : std::wstring();
        FScanPosition = len + 1;
    }
}

void THTMLCaptureParser::HandleBaseTag()
{
    if (!FBase.empty())
        return;
    const int k = FArgs->IndexOfName("href");
    if (k < 0)
        return;
    FBase = ValueText(FArgs->Values(k));
    // The absolute base is computed again from the new base.
    FAbsBase.clear();
    AddFixup(std::wstring(), Resolve(std::wstring()), FArgs->Objects(k)->Offset, true);
}

std::wstring THTMLCaptureParser::ComputeAbsBase()
{
    if (FBase.empty()) {
        TCracked page(FPageURL, 0);
        return SiteOf(FPageURL, page.Ok, page.Scheme, page.Host, page.Port) + page.Path;
    }
    TCracked base(FBase, ICU_NO_ENCODE);
    std::wstring combining, relative;
    if (base.Ok && !base.Host.empty()) {
        combining = SiteOf(FBase, true, base.Scheme, base.Host, base.Port) + base.Path;
    } else {
        TCracked page(FPageURL, 0);
        combining = SiteOf(FPageURL, page.Ok, page.Scheme, page.Host, page.Port) + page.Path;
        relative = base.Path; // empty when the base did not crack (a relative base)
    }
    return CombineURL(combining, relative);
}

std::wstring THTMLCaptureParser::Resolve(const std::wstring& Reference)
{
    if (FAbsBase.empty())
        FAbsBase = ComputeAbsBase();
    return CombineURL(FAbsBase, Reference);
}

bool THTMLCaptureParser::AcceptURL(const std::wstring& Address)
{
    std::wstring ext;
    size_t dot = Address.rfind(L'.');
    if (dot != std::wstring::npos && Address.find_first_of(L"\\:", dot) == std::wstring::npos)
        ext = LowerCase(Address.substr(dot));
    if (ext.empty() || ext == L".com")
        return true;
    std::wstring_view name = std::wstring_view(ext).substr(1);
    for (const wchar_t* known : cKnownExtensions)
        if (name == known)
            return true;
    return false;
}

void THTMLCaptureParser::GetDebugInfo(std::wstring& Text)
{
    THTMLParser::GetDebugInfo(Text);
    const std::wstring lineEnd = L"\r\n";
    auto line = [&](const std::wstring& S) { Text += lineEnd + SQAIndentation() + S; };
    line(L"FPageURL = " + FPageURL);
    line(L"FTitle = " + FTitle);
    line(L"FAbsBase = " + FAbsBase);
    line(L"FBase = " + FBase);
    line(Format(L"FHeadStart = %d", {FHeadStart}));

    auto strings = [&](const wchar_t* Name, const TStringList* List) {
        if (!List) {
            line(std::wstring(Name) + L" = <Nil>");
            return;
        }
        line(Format(L"%s[%d] =", {Name, List->Count()}));
        TIndentScope deeper;
        for (int k = 0; k < List->Count(); ++k)
            line(Format(L"%d: %s", {k, List->Strings(k)}));
    };
    auto booleans = [&](const wchar_t* Name, const std::vector<bool>* List) {
        if (!List) {
            line(std::wstring(Name) + L" = <Nil>");
            return;
        }
        line(Format(L"%s[%d] =", {Name, static_cast<int>(List->size())}));
        TIndentScope deeper;
        for (size_t k = 0; k < List->size(); ++k)
            line(Format(L"%d: %s", {static_cast<int>(k), BoolToText((*List)[k])}));
    };
    strings(L"FLinks", FLinks.get());
    strings(L"FMedia", FMedia.get());
    booleans(L"FOffsite", FOffsite.get());
    strings(L"FFixupURL", FFixupURL.get());
    strings(L"FFixupAbsURL", FFixupAbsURL.get());
    booleans(L"FFixupTextPage", FFixupTextPage.get());
    if (!FFixupOffset) {
        line(L"FFixupOffset = <Nil>");
    } else {
        line(Format(L"FFixupOffset[%d] =", {static_cast<int>(FFixupOffset->size())}));
        TIndentScope deeper;
        for (size_t k = 0; k < FFixupOffset->size(); ++k)
            line(Format(L"%d: %d", {static_cast<int>(k), (*FFixupOffset)[k]}));
    }
}
