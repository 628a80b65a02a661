#pragma once

// The fixed pieces the markup patterns are assembled from, and the way every one is compiled.

#include <memory>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "quillex/markup/gbk_text.h"

namespace quillex::markup_patterns {

// Where a piece runs over free text it takes whole characters, `(?:[\x81-\xfe][\x00-\xff]|[^\x81-\xfe])`:
// a lead byte with the byte after it, or one byte that is no lead byte. Matched from a character
// boundary, a "]" or "[" that follows such a run is never the second byte of a double-byte character.
inline constexpr char kOpeningTag[] = R"re(\[([a-z\/]+?)(?:\]|=(?:[\x81-\xfe][\x00-\xff]|[^\x81-\xfe])*?\]))re";
inline constexpr char kClosingStart[] = R"re(\[\/)re";
inline constexpr char kExtractStart[] = R"re(\[)re";
inline constexpr char kClosingEnd[] = R"re(\])re";
inline constexpr char kValueRest[] =
    R"re(=(?:((?:[\x81-\xfe][\x00-\xff]|[^\x81-\xfe])*?)|((?:[\x81-\xfe][\x00-\xff]|[^\x81-\xfe])*?))\])re";
inline constexpr char kContentMiddle[] =
    R"re((?:[\x81-\xfe][\x00-\xff]|[^\x81-\xfe])*?\](?:"((?:[\x81-\xfe][\x00-\xff]|[^\x81-\xfe])*?)"|((?:[\x81-\xfe][\x00-\xff]|[^\x81-\xfe])*?))\[\/)re";

// Every byte one character (GBK text), either case, "." across line breaks.
inline RE2::Options options() {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_case_sensitive(false);
    o.set_dot_nl(true);
    o.set_log_errors(false);
    return o;
}

inline std::unique_ptr<RE2> compile(const std::string& pattern) {
    return std::make_unique<RE2>(pattern, options());
}

// Compiled on first use, kept for the life of the module.
const RE2& openingTag();

// The leftmost match of `pattern` in [from, to) of `text` that starts on a character boundary
// (`from` must be one). A hit that starts on the second byte of a character is skipped and the
// search goes on after it; `boundaries` walks `text` and is asked in rising order only.
bool matchFromBoundary(const RE2& pattern, std::string_view text, size_t from, size_t to, gbk::Boundaries& boundaries,
                       re2::StringPiece* match);

// Finds the leftmost match of the opening-tag pattern at or after `from` (a character boundary)
// that starts on a character boundary, trying the pattern anchored at each such "[" only: a tag
// starts with "[" and ends with a "]" that is a character of its own, so a text without a further
// such "]" has no further tag. One scanner serves one text, front to back.
// Group 1 of the opening-tag pattern in a matched tag: the lazy run of letters and "/" after "["
// can only stop where "]" or "=" follows, which is the end of the whole run.
inline std::string_view openingTagName(std::string_view tag) {
    size_t end = 1;
    while (end < tag.size() && tag[end] != ']' && tag[end] != '=')
        ++end;
    return tag.substr(1, end - 1);
}

class OpeningTagScanner {
public:
    explicit OpeningTagScanner(std::string_view text) : text_(text) {}
    bool next(size_t from, size_t& start, size_t& end);

private:
    std::string_view text_;
    gbk::Boundaries opens_{text_};  // asked about each "[" in turn
    gbk::Boundaries closes_{text_}; // asked about each "]" in turn, ahead of opens_
    size_t nextClose_ = 0;          // a "]" character at this position, or none at all when noClose_
    bool closeKnown_ = false;
    bool noClose_ = false;
};

} // namespace quillex::markup_patterns
