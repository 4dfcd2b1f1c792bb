#include "engine/HTMLCapture.h"

#include "classlib/SysUtils.h"
#include "engine/InetUtility.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

V_CLASS_IMPL(THTMLCaptureParser, THTMLParser)

namespace {

// The tags the capture parser handles, by what it does with them.
enum class TTagKind { Other, Frame, Anchor, Area, Meta, Img, Body, BgSound, Title, Base, Head, Script, Applet,
                      EndScript, EndApplet, Embed };

// A tag name of up to 8 bytes as one number (first byte lowest), so that a
// name is told by one comparison.
constexpr uint64_t Packed(std::string_view S)
{
    uint64_t v = 0;
    for (size_t k = S.size(); k-- > 0;)
        v = (v << 8) | static_cast<unsigned char>(S[k]);
    return v;
}

// The handled tags in a table of 32 slots, placed by a multiplicative hash of
// the packed name that puts each of them in a slot of its own: a tag is told by
// one look-up and one comparison.
struct TTagSlot {
    uint64_t Name = 0;
    TTagKind Kind = TTagKind::Other;
};
constexpr uint64_t cTagHash = 0x4155d7ef28dd37ebull;
constexpr unsigned TagSlot(uint64_t Name) { return static_cast<unsigned>((Name * cTagHash) >> 59); }

constexpr std::array<TTagSlot, 32> MakeTagTable()
{
    const std::pair<std::string_view, TTagKind> tags[] = {
        {"frame", TTagKind::Frame},     {"a", TTagKind::Anchor},          {"area", TTagKind::Area},
        {"meta", TTagKind::Meta},       {"img", TTagKind::Img},           {"body", TTagKind::Body},
        {"bgsound", TTagKind::BgSound}, {"title", TTagKind::Title},       {"base", TTagKind::Base},
        {"head", TTagKind::Head},       {"script", TTagKind::Script},     {"applet", TTagKind::Applet},
        {"/script", TTagKind::EndScript}, {"/applet", TTagKind::EndApplet}, {"embed", TTagKind::Embed}};
    std::array<TTagSlot, 32> table{};
    for (const auto& t : tags) {
        TTagSlot& slot = table[TagSlot(Packed(t.first))];
        if (slot.Kind != TTagKind::Other)
            throw "two handled tags share a slot"; // stops the compilation
        slot = {Packed(t.first), t.second};
    }
    return table;
}
constexpr std::array<TTagSlot, 32> cTagTable = MakeTagTable();

TTagKind KindOf(std::string_view Tag)
{
    if (Tag.empty() || Tag.size() > 8)
        return TTagKind::Other;
    const uint64_t name = Packed(Tag);
    const TTagSlot& slot = cTagTable[TagSlot(name)];
    return slot.Name == name ? slot.Kind : TTagKind::Other;
}

const wchar_t* const cUntitled = L"UNTITLED";

// The extensions accepted besides none, without their ".".
const wchar_t* const cKnownExtensions[] = {L"com", L"htm", L"html", L"shtm", L"htms", L"shtml", L"gif", L"jpg",
                                           L"jpeg", L"wav", L"avi", L"au", L"map", L"asp"};

// The media types accepted for media tags beside the page types.
const wchar_t* const cMediaExtensions[] = {L"png", L"webp", L"svg", L"ico", L"bmp", L"tif", L"tiff",
                                           L"mp3", L"mp4", L"m4a", L"ogg", L"webm", L"mid", L"midi"};

// The characters that end a path segment.
template <class C> constexpr C cSegmentEnds[2] = {C('/'), C('\\')};

template <class C> inline C LowerAZ(C Ch) { return (Ch >= C('A') && Ch <= C('Z')) ? static_cast<C>(Ch + 32) : Ch; }

// Equal after lower-casing A to Z in Text (Lower is ASCII lower case).
template <class C> bool SameLowerAZ(std::basic_string_view<C> Text, std::wstring_view Lower)
{
    if (Text.size() != Lower.size())
        return false;
    for (size_t k = 0; k < Text.size(); ++k)
        if (static_cast<wchar_t>(LowerAZ(Text[k])) != Lower[k])
            return false;
    return true;
}

// AcceptURL over text of either width (the page's ASCII bytes or program text).
template <class C> bool AcceptAddress(std::basic_string_view<C> Address)
{
    // The extension runs from the last "." to the end, unless a "\" or ":"
    // follows that "."; a "/" does not end it.
    const size_t dot = Address.rfind(C('.'));
    if (dot == Address.npos)
        return true;
    for (size_t k = dot + 1; k < Address.size(); ++k)
        if (Address[k] == C('\\') || Address[k] == C(':'))
            return true;
    const std::basic_string_view<C> name = Address.substr(dot + 1);
    for (const wchar_t* known : cKnownExtensions)
        if (SameLowerAZ(name, std::wstring_view(known)))
            return true;
    return false;
}

// The media address rule: the extension is taken from the last path segment
// only (a "/" or "\" ends it, as does the "//" of a bare host), so that an
// address whose last segment has no "." is taken whatever its host is called;
// besides the page types, the media types of today's pages are known.
template <class C> bool AcceptMediaAddress(std::basic_string_view<C> Address)
{
    size_t from = 0;
    const size_t slash = Address.find_last_of(std::basic_string_view<C>(cSegmentEnds<C>, 2));
    if (slash != Address.npos) {
        // "scheme://host" has no path: the host is not a segment.
        if (slash >= 2 && Address[slash - 1] == C('/') && Address[slash - 2] == C(':'))
            return true;
        from = slash + 1;
    }
    const size_t dot = Address.rfind(C('.'));
    if (dot == Address.npos || dot < from)
        return true;
    for (size_t k = dot + 1; k < Address.size(); ++k)
        if (Address[k] == C(':'))
            return true;
    const std::basic_string_view<C> name = Address.substr(dot + 1);
    for (const wchar_t* known : cKnownExtensions)
        if (SameLowerAZ(name, std::wstring_view(known)))
            return true;
    for (const wchar_t* known : cMediaExtensions)
        if (SameLowerAZ(name, std::wstring_view(known)))
            return true;
    return false;
}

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

// The page's bytes as the program's text, through the ANSI code page (as
// FromAnsi), into Out's storage.
void ToWide(std::string_view S, std::wstring& Out)
{
    Out.resize(S.size());
    if (S.empty())
        return;
    // Bytes below 128 are the same characters in every ANSI code page.
    bool ascii = true;
    for (size_t k = 0; k < S.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(S[k]);
        ascii = ascii && c < 128;
        Out[k] = c;
    }
    if (ascii)
        return;
    // No ANSI code page yields more UTF-16 units than bytes.
    int n = MultiByteToWideChar(CP_ACP, 0, S.data(), static_cast<int>(S.size()), Out.data(),
                                static_cast<int>(Out.size()));
    if (n > 0)
        Out.resize(static_cast<size_t>(n));
    else
        Out = FromAnsi(std::string(S));
}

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

// The site part of a cracked URL: its own scheme (as it stands before the first
// ":", in lower case), "://", the host and, when it is not the scheme's
// default, ":" and the port. User name and password are left out. A URL that
// did not crack has no scheme to keep: its site is "http://".
std::wstring SiteOf(const std::wstring& URL, const TCracked& C)
{
    std::wstring scheme = L"http";
    if (C.Ok) {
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
    std::wstring site = scheme + L"://" + C.Host;
    if (C.Ok && C.Port != 0 && C.Port != DefaultPort(C.Scheme))
        site += L":" + std::to_wstring(C.Port);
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

// Characters of a plain path: letters, digits, "-", "_", "." and "/".
template <class C> inline bool IsPlainPathChar(C Ch)
{
    return (Ch >= C('a') && Ch <= C('z')) || (Ch >= C('A') && Ch <= C('Z')) || (Ch >= C('0') && Ch <= C('9')) ||
           Ch == C('-') || Ch == C('_') || Ch == C('.') || Ch == C('/');
}

// A path made of plain characters with no empty segment after its start and
// no segment that begins with "." (so no "." or ".." segments): combining it
// needs no canonicalisation.
template <class C> bool IsPlainPath(std::basic_string_view<C> P)
{
    for (size_t k = 0; k < P.size(); ++k) {
        const C c = P[k];
        if (!IsPlainPathChar(c))
            return false;
        if (c == C('/') && k + 1 < P.size() && (P[k + 1] == C('/') || P[k + 1] == C('.')))
            return false;
    }
    return true;
}

// A plain reference: a plain path that does not begin with "." or "//", a
// bookmark of letters, digits, "-", "_" and ".", or the two; not empty.
// Against a plain base the system's combination of such a reference is the
// base's site (path from "/"), folder (relative path) or whole text
// (bookmark alone) followed by the reference.
template <class C> bool IsPlainReference(std::basic_string_view<C> R)
{
    if (R.empty())
        return false;
    const size_t hash = R.find(C('#'));
    const std::basic_string_view<C> path = R.substr(0, hash);
    if (hash != R.npos) {
        const std::basic_string_view<C> mark = R.substr(hash + 1);
        if (mark.empty())
            return false;
        for (C c : mark)
            if (c == C('/') || !IsPlainPathChar(c))
                return false;
    }
    if (path.empty())
        return true;
    if (path[0] == C('.') || (path.size() >= 2 && path[0] == C('/') && path[1] == C('/')))
        return false;
    return IsPlainPath(path);
}

// For a plain absolute address, "http://" or "https://", a host of lower-case
// letters, digits, "-" and "." (beginning with a letter or digit), no port,
// and a plain path from its "/": the position of that "/". Else 0.
size_t PlainAbsolutePath(std::string_view A)
{
    size_t k = A.compare(0, 7, "http://") == 0 ? 7 : A.compare(0, 8, "https://") == 0 ? 8 : 0;
    if (k == 0 || k >= A.size() || !((A[k] >= 'a' && A[k] <= 'z') || (A[k] >= '0' && A[k] <= '9')))
        return 0;
    while (k < A.size() && ((A[k] >= 'a' && A[k] <= 'z') || (A[k] >= '0' && A[k] <= '9') || A[k] == '-' ||
                            A[k] == '.'))
        ++k;
    if (k >= A.size() || A[k] != '/' || (k + 1 < A.size() && A[k + 1] == '/') || !IsPlainPath(A.substr(k)))
        return 0;
    return k;
}

// Raises the trace indentation for the lines of a list and lowers it again on
// every way out.
struct TIndentScope {
    TIndentScope() { SQAIndent(); }
    ~TIndentScope() { SQAOutdent(); }
    TIndentScope(const TIndentScope&) = delete;
    TIndentScope& operator=(const TIndentScope&) = delete;
};

} // namespace

// ---- TTextStore and TTextList -------------------------------------------------------------

void* TTextStore::Room(size_t Bytes)
{
    // Every piece starts at an even address, as UTF-16 needs.
    Bytes = (Bytes + 1) & ~size_t(1);
    if (Bytes > FFree) {
        const size_t size = std::max(Bytes, BlockSize);
        FBlocks.push_back(std::make_unique_for_overwrite<char[]>(size));
        FNext = FBlocks.back().get();
        FFree = size;
    }
    void* at = FNext;
    FNext += Bytes;
    FFree -= Bytes;
    return at;
}

wchar_t* TTextStore::Allocate(size_t Length)
{
    auto* at = static_cast<wchar_t*>(Room((Length + 1) * sizeof(wchar_t)));
    at[Length] = L'\0';
    return at;
}

char* TTextStore::AllocateBytes(size_t Length)
{
    auto* at = static_cast<char*>(Room(Length + 1));
    at[Length] = '\0';
    return at;
}

std::wstring_view TTextStore::Add(std::wstring_view Text)
{
    wchar_t* at = Allocate(Text.size());
    std::copy(Text.begin(), Text.end(), at);
    return std::wstring_view(at, Text.size());
}

void TTextStore::Clear()
{
    FBlocks.clear();
    FNext = nullptr;
    FFree = 0;
}

std::wstring TTextRef::Text() const
{
    if (!Bytes)
        return std::wstring(static_cast<const wchar_t*>(Data), Length);
    const char* b = static_cast<const char*>(Data);
    return std::wstring(b, b + Length); // ASCII: the same characters
}

const TTextRef& TTextList::At(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw EListError(Format(L"List index out of bounds (%d)", {Index}));
    const size_t k = static_cast<size_t>(Index);
    return FChunks[k / ChunkSize][k % ChunkSize];
}

int TTextList::AddStored(TTextRef Stored)
{
    if (FCount % ChunkSize == 0 && FCount / ChunkSize == FChunks.size())
        FChunks.push_back(std::make_unique<TTextRef[]>(ChunkSize));
    FChunks[FCount / ChunkSize][FCount % ChunkSize] = Stored;
    return static_cast<int>(FCount++);
}

void TTextList::Clear()
{
    FChunks.clear();
    FCount = 0;
}

std::vector<std::wstring> TTextList::ToVector() const
{
    std::vector<std::wstring> r;
    for (int k = 0; k < Count(); ++k)
        r.push_back(Strings(k));
    return r;
}

// ---- THTMLCaptureParser -------------------------------------------------------------------

THTMLCaptureParser::~THTMLCaptureParser() = default;

void THTMLCaptureParser::Create()
{
    THTMLParser::Create();
    FFixupAbsURL = std::make_unique<TTextList>(&FTextStore);
    FMedia = std::make_unique<TTextList>(&FTextStore);
    FOffsite = std::make_unique<std::vector<bool>>();
    FFixupURL = std::make_unique<TTextList>(&FTextStore);
    FLinks = std::make_unique<TTextList>(&FTextStore);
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
    FTextStore.Clear();
    FTitle = cUntitled;
    FBase.clear();
    FAbsBase.clear();
    FQuickBaseReady = false;
    FSkipUntil.clear();
}

int THTMLCaptureParser::FixupCount() const { return FFixupOffset ? static_cast<int>(FFixupOffset->size()) : 0; }

int32_t THTMLCaptureParser::FixupOffset(int Index) const
{
    if (Index < 0 || Index >= FixupCount())
        throw EListError(Format(L"List index out of bounds (%d)", {Index}));
    return (*FFixupOffset)[static_cast<size_t>(Index)];
}

std::wstring THTMLCaptureParser::FixupURL(int Index) const { return FFixupURL->Strings(Index); }

std::wstring THTMLCaptureParser::FixupAbsURL(int Index) const { return FFixupAbsURL->Strings(Index); }

bool THTMLCaptureParser::FixupTextPage(int Index) const
{
    if (Index < 0 || Index >= FixupCount())
        throw EListError(Format(L"List index out of bounds (%d)", {Index}));
    return (*FFixupTextPage)[static_cast<size_t>(Index)];
}

TTextRef THTMLCaptureParser::AddFixup(std::wstring_view URL, std::wstring_view AbsURL, int32_t Offset, bool TextPage)
{
    const std::wstring_view abs = FTextStore.Add(AbsURL);
    FFixupAbsURL->AddStored(abs);
    // A resolved relative reference mostly ends with the reference itself: then
    // the two share the text.
    if (abs.size() >= URL.size() && abs.substr(abs.size() - URL.size()) == URL)
        FFixupURL->AddStored(abs.substr(abs.size() - URL.size()));
    else
        FFixupURL->Add(URL);
    FFixupOffset->push_back(Offset);
    FFixupTextPage->push_back(TextPage);
    return abs;
}

bool THTMLCaptureParser::WantArgs()
{
    FTagKind = static_cast<int>(KindOf(FTag));
    FTagKindKnown = true; // for the HandleTag that follows
    return FTagKind != static_cast<int>(TTagKind::Other);
}

bool THTMLCaptureParser::HandleTag()
{
    const TTagKind kind = FTagKindKnown ? static_cast<TTagKind>(FTagKind) : KindOf(FTag);
    FTagKindKnown = false;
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

void THTMLCaptureParser::SplitValue(std::string_view Value)
{
    ToWide(Value, FValue);
    if (FValue.find(L':') != std::wstring::npos && FValue.find(L"file:///") != std::wstring::npos) {
        // SplitURL turns file URLs into paths first; rare enough to leave to it.
        std::wstring address, bookmark, query;
        SplitURL(FValue, address, bookmark, query);
        FAddress = address;
        FRef = address + bookmark;
        return;
    }
    const std::wstring_view text(FValue);
    const size_t hash = text.rfind(L'#');
    const std::wstring_view base = hash == std::wstring_view::npos ? text : text.substr(0, hash);
    FAddress.assign(base.substr(0, base.find(L'?')));
    FRef.assign(FAddress);
    if (hash == std::wstring_view::npos) {
        FRef.append(L"#top");
    } else {
        for (wchar_t c : text.substr(hash))
            FRef.push_back(LowerAZ(c));
    }
}

bool THTMLCaptureParser::QuickReference(std::string_view Value, int32_t Offset, bool Link)
{
    // Only ASCII: the same characters in every code page.
    for (char c : Value)
        if (static_cast<unsigned char>(c) >= 128)
            return false;
    const size_t hash = Value.rfind('#');
    const std::string_view base = Value.substr(0, hash);
    const std::string_view address = base.substr(0, base.find('?'));
    // A ":" only as the scheme's of a plain http or https address; anything
    // else with a scheme (mailto, file URLs, ports) takes the general way.
    const size_t colon = Value.find(':');
    const size_t absolutePath = colon == Value.npos ? 0 : PlainAbsolutePath(address);
    if (colon != Value.npos && (absolutePath == 0 || Value.find(':', colon + 1) != Value.npos))
        return false;
    if (!(Link ? AcceptAddress(address) : AcceptMediaAddress(address)))
        return true; // refused: nothing is recorded
    if (absolutePath != 0)
        return QuickAbsolute(address, Value.substr(address.size()), absolutePath, Offset, Link);

    std::string& ref = FQuickRef;
    ref.assign(address);
    if (hash == std::string_view::npos) {
        ref.append("#top");
    } else {
        for (char c : Value.substr(hash))
            ref.push_back(LowerAZ(c));
    }
    EnsureAbsBase();
    if (!FQuickBaseOk || !IsPlainReference(std::string_view(ref)))
        return false;

    // The absolute URL is stored once, as bytes (a plain base and a plain
    // reference are ASCII); the reference is its end.
    const size_t keep = QuickKeep(static_cast<wchar_t>(ref[0]));
    char* abs = FTextStore.AllocateBytes(keep + ref.size());
    std::memcpy(abs, FQuickBaseBytes.data(), keep);
    std::memcpy(abs + keep, ref.data(), ref.size());
    const std::string_view absView(abs, keep + ref.size());
    FFixupURL->AddStored(absView.substr(keep));
    FFixupAbsURL->AddStored(absView);
    FFixupOffset->push_back(Offset);
    FFixupTextPage->push_back(Link);
    if (Link) {
        if (!address.empty())
            FOffsite->push_back(false);
        FLinks->AddStored(absView);
    } else {
        FMedia->AddStored(absView);
    }
    return true;
}

bool THTMLCaptureParser::QuickAbsolute(std::string_view Address, std::string_view Rest, size_t PathStart,
                                       int32_t Offset, bool Link)
{
    std::string& ref = FQuickRef;
    ref.assign(Address);
    const size_t hash = Rest.rfind('#');
    if (hash == std::string_view::npos) {
        ref.append("#top");
    } else {
        for (char c : Rest.substr(hash))
            ref.push_back(LowerAZ(c));
    }
    // The system's combination of a plain absolute reference is the
    // reference itself, whatever the base.
    if (!IsPlainReference(std::string_view(ref).substr(PathStart)))
        return false;
    char* abs = FTextStore.AllocateBytes(ref.size());
    std::memcpy(abs, ref.data(), ref.size());
    const std::string_view absView(abs, ref.size());
    FFixupURL->AddStored(absView);
    FFixupAbsURL->AddStored(absView);
    FFixupOffset->push_back(Offset);
    FFixupTextPage->push_back(Link);
    if (Link) {
        FOffsite->push_back(true); // it names a host
        FLinks->AddStored(absView);
    } else {
        FMedia->AddStored(absView);
    }
    return true;
}

void THTMLCaptureParser::HandleLinkTag()
{
    const int k = FirstArgNamed(*FArgs, "src", "href");
    if (k < 0)
        return;
    if (QuickReference(FArgs->Values(k), FArgs->Objects(k)->Offset, true))
        return;
    SplitValue(FArgs->Values(k));
    if (!AcceptURL(FAddress))
        return;
    const int32_t offset = FArgs->Objects(k)->Offset;
    if (!FAddress.empty()) {
        if (FAddress.compare(0, 7, L"mailto:") == 0) {
            FMedia->Add(FAddress);
            return;
        }
        // Without a ":" there is no scheme, and a URL without one never cracks.
        bool offsite = false;
        if (FAddress.find(L':') != std::wstring::npos)
            offsite = !TCracked(FAddress, 0).Host.empty();
        FOffsite->push_back(offsite);
    }
    // For a reference within the page FRef is the bookmark alone.
    ResolveInto(FRef, FAbs);
    FLinks->AddStored(AddFixup(FRef, FAbs, offset, true));
}

void THTMLCaptureParser::HandleMediaTag()
{
    const int k = FirstArgNamed(*FArgs, "src", "background");
    if (k < 0)
        return;
    if (QuickReference(FArgs->Values(k), FArgs->Objects(k)->Offset, false))
        return;
    SplitValue(FArgs->Values(k));
    if (!AcceptMediaURL(FAddress))
        return;
    ResolveInto(FRef, FAbs);
    FMedia->AddStored(AddFixup(FRef, FAbs, FArgs->Objects(k)->Offset, false));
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
    ToWide(FArgs->Values(k), FBase);
    // The absolute base is computed again from the new base.
    FAbsBase.clear();
    FQuickBaseReady = false;
    ResolveInto(std::wstring_view(), FAbs);
    AddFixup(std::wstring_view(), FAbs, FArgs->Objects(k)->Offset, true);
}

std::wstring THTMLCaptureParser::ComputeAbsBase()
{
    if (FBase.empty()) {
        TCracked page(FPageURL, 0);
        return SiteOf(FPageURL, page) + page.Path;
    }
    TCracked base(FBase, ICU_NO_ENCODE);
    std::wstring combining, relative;
    if (base.Ok && !base.Host.empty()) {
        combining = SiteOf(FBase, base) + base.Path;
    } else {
        TCracked page(FPageURL, 0);
        combining = SiteOf(FPageURL, page) + page.Path;
        relative = base.Path; // empty when the base did not crack (a relative base)
    }
    return CombineURL(combining, relative);
}

void THTMLCaptureParser::PrepareQuickBase()
{
    FQuickBase = FAbsBase;
    FQuickBaseReady = true;
    FQuickBaseOk = false;
    const std::wstring_view b(FQuickBase);
    size_t k = b.compare(0, 7, L"http://") == 0 ? 7 : b.compare(0, 8, L"https://") == 0 ? 8 : 0;
    if (k == 0)
        return;
    const size_t hostStart = k;
    while (k < b.size() && ((b[k] >= L'a' && b[k] <= L'z') || (b[k] >= L'0' && b[k] <= L'9') || b[k] == L'-' ||
                            b[k] == L'.'))
        ++k;
    if (k == hostStart)
        return;
    if (k < b.size() && b[k] == L':') {
        const size_t portStart = ++k;
        while (k < b.size() && b[k] >= L'0' && b[k] <= L'9')
            ++k;
        if (k == portStart)
            return;
    }
    if (k >= b.size() || b[k] != L'/' || !IsPlainPath(b.substr(k)))
        return;
    FQuickSiteLength = k;
    FQuickDirLength = b.rfind(L'/') + 1;
    FQuickBaseBytes.assign(b.begin(), b.end()); // ASCII, by the checks above
    FQuickBaseOk = true;
}

void THTMLCaptureParser::EnsureAbsBase()
{
    if (FAbsBase.empty()) {
        FAbsBase = ComputeAbsBase();
        FQuickBaseReady = false;
    }
    // Set up again when the absolute base has changed: it changes only here,
    // at a base tag and in Reset, which empty it first.
    if (!FQuickBaseReady || FQuickBase.size() != FAbsBase.size())
        PrepareQuickBase();
}

size_t THTMLCaptureParser::QuickKeep(wchar_t First) const
{
    return First == L'#' ? FQuickBase.size() : First == L'/' ? FQuickSiteLength : FQuickDirLength;
}

void THTMLCaptureParser::ResolveInto(std::wstring_view Reference, std::wstring& Result)
{
    EnsureAbsBase();
    if (FQuickBaseOk && IsPlainReference(Reference)) {
        Result.assign(FQuickBase, 0, QuickKeep(Reference[0]));
        Result.append(Reference);
        return;
    }
    Result = CombineURL(FAbsBase, std::wstring(Reference));
}

std::wstring THTMLCaptureParser::Resolve(std::wstring_view Reference)
{
    std::wstring r;
    ResolveInto(Reference, r);
    return r;
}

bool THTMLCaptureParser::AcceptURL(std::wstring_view Address) { return AcceptAddress(Address); }

bool THTMLCaptureParser::AcceptMediaURL(std::wstring_view Address) { return AcceptMediaAddress(Address); }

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

    auto texts = [&](const wchar_t* Name, const TTextList* List) {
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
    texts(L"FLinks", FLinks.get());
    texts(L"FMedia", FMedia.get());
    booleans(L"FOffsite", FOffsite.get());
    texts(L"FFixupURL", FFixupURL.get());
    texts(L"FFixupAbsURL", FFixupAbsURL.get());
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
