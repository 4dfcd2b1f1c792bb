// A small tag scanner over the text of one HTML page.
//
// The scanner walks the text from tag to tag: it reads each tag's lower-cased
// name and, when the subclass asks for them (WantArgs), the tag's arguments as
// entries "name=value", each with the offset at which its value starts. It
// knows nothing of HTML beyond "<", ">", "=" and double quotes: no tree, no
// text between tags, no entities. HandleTag decides what happens with a tag.
//
// The text is the page's bytes as they were read (in the ANSI code page as far
// as the program is concerned), so positions and offsets are byte positions
// and can be used directly on the buffer the text came from. Every byte is
// compared as unsigned: bytes of 128 and above are ordinary characters, never
// blanks or control characters. No scan reads outside the text, also when a
// tag or a quoted value is left open at its end.
#pragma once

#include "foundation/Veltrix.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The offset of an argument's value: the 0-based offset in the text of the
// character that follows the argument's "=".
class TParserOffset : public TObject {
    V_CLASS(TParserOffset)
public:
    int32_t Offset = 0;
};

// A set of delimiter bytes for ScanTo and ReadToken, built from the bytes of a
// text (a NUL ends the text).
class THTMLDelimiters {
public:
    constexpr THTMLDelimiters(const char* Chars)
    {
        for (; *Chars; ++Chars) {
            unsigned char c = static_cast<unsigned char>(*Chars);
            if (!FSet[c])
                ++FCount;
            FSet[c] = true;
            FSingle = static_cast<char>(c);
        }
    }
    explicit THTMLDelimiters(std::string_view Chars);

    bool Contains(unsigned char C) const { return FSet[C]; }
    // The one delimiter of a set of one (ScanTo then searches with memchr).
    bool IsSingle() const { return FCount == 1; }
    char Single() const { return FSingle; }

private:
    bool FSet[256] = {};
    int FCount = 0;
    char FSingle = 0;
};

// The arguments of the current tag in text order: entries made of the name,
// "=" and the value, each with its TParserOffset. Clearing keeps the entries'
// storage, so a long scan allocates only when a tag has more arguments than
// any before it.
class THTMLArgList {
public:
    THTMLArgList() = default;
    THTMLArgList(const THTMLArgList&) = delete;
    THTMLArgList& operator=(const THTMLArgList&) = delete;

    int Count() const { return FCount; }
    // The entry "name=value"; the index must be below Count.
    const std::string& Strings(int Index) const;
    TParserOffset* Objects(int Index) const;
    std::string_view Names(int Index) const;
    std::string_view Values(int Index) const;
    // The index of the first entry whose name is exactly Name, or -1.
    int IndexOfName(std::string_view Name) const;

    void Clear() { FCount = 0; }

private:
    friend class THTMLParser;
    struct TEntry {
        std::string Text;
        size_t NameLength = 0;
        std::unique_ptr<TParserOffset> Offset;
    };
    // The next entry to fill (its text emptied); it counts once Commit is called.
    TEntry& NewEntry();
    void Commit(size_t NameLength, int32_t Offset);
    const TEntry& At(int Index) const;

    std::vector<TEntry> FItems; // entries at and after FCount are spare
    int FCount = 0;
};

class THTMLParser : public TVObject {
    V_CLASS(THTMLParser)
public:
    THTMLParser() = default;
    ~THTMLParser() override;

    using TVObject::Create;
    // Empty text, a new argument list, scan position 1, no tag.
    void Create() override;
    void GetDebugInfo(std::wstring& Text) override;

    // Called after each tag that was read; false stops Parse.
    virtual bool HandleTag();
    // Asked for each tag once its name is known: whether its arguments are parsed.
    virtual bool WantArgs();

    // Scans the whole text, tag by tag.
    void Parse(std::string Text);
    // Reads the next tag into FTag and FArgs; false when no tag was read (the
    // scan then stands after a "<" that opens no tag, or past the end).
    bool ReadTag();
    // Reads the argument list from Position up to Limit (the tag's ">").
    void ParseArgs(int32_t& Position, int32_t Limit);
    // Moves Position (1-based) to the first byte at or after it, up to and
    // including Limit, that is one of the delimiters; true when one was found.
    // Otherwise false with Position = Limit + 1.
    bool ScanTo(const THTMLDelimiters& Delimiters, int32_t& Position, int32_t Limit) const;
    // Skips bytes up to 32, then ScanTo the delimiters. When found, Position
    // moves past the delimiter and Token is the text from where Position stood
    // up to the delimiter; else Token is empty.
    void ReadToken(const THTMLDelimiters& Delimiters, int32_t& Position, std::string& Token, int32_t Limit) const;

    // Double quotes become blanks, blanks are trimmed from both ends, and with
    // Lower the letters A to Z are lower-cased.
    static std::string CleanArg(std::string_view Text, bool Lower);
    static std::string ReplaceChars(std::string_view Chars, char NewChar, std::string_view Text);
    static std::string TrimLeftSpaces(std::string_view Text);
    static std::string TrimRightSpaces(std::string_view Text);
    static std::string TrimSpaces(std::string_view Text);

    const std::string& Text() const { return FText; }
    const std::string& Tag() const { return FTag; }
    int32_t ScanPosition() const { return FScanPosition; }
    THTMLArgList* Args() const { return FArgs.get(); }

    // The longest text Parse accepts (positions are 32-bit).
    static constexpr size_t MaxTextLength = 0x7FFFFFF0;

protected:
    int32_t TextLength() const { return static_cast<int32_t>(FText.size()); }
    // ReadTag, inlined into Parse's loop.
    bool ReadNextTag();

    std::unique_ptr<THTMLArgList> FArgs;
    int32_t FScanPosition = 1;
    std::string FTag;
    std::string FText;
};
