#include "quillex/markup/tag.h"

#include <cstring>

#include "quillex/markup/patterns.h"

namespace quillex {

namespace mp = markup_patterns;

CTag::CTag(std::string name, bool single) : name_(std::move(name)), single_(single ? 1 : 0) {}

CTag::~CTag() = default;

bool CTag::GetContent(std::string_view text, std::string& out) const {
    if (!contentPattern_) {
        const std::string name = RE2::QuoteMeta(name_);
        contentPattern_ = mp::compile(mp::kExtractStart + name + mp::kContentMiddle + name + mp::kClosingEnd);
    }
    re2::StringPiece match;
    const re2::StringPiece input(text.data(), text.size());
    gbk::Boundaries boundaries(text);
    // The element normally starts with its tag; an anchored match there is the leftmost one.
    if (!contentPattern_->Match(input, 0, text.size(), RE2::ANCHOR_START, &match, 1) &&
        !mp::matchFromBoundary(*contentPattern_, text, 0, text.size(), boundaries, &match))
        return false;

    // The groups follow from the match bounds; asking the engine for them would make it track
    // them through the whole content, which costs some 50 ns a byte on a long element.
    // "[name…]" ends at the first "]" character after the name: a closing tag follows it, or there
    // would be no match. From there the quoted form wins if some quote character directly before a
    // closing tag ends it; otherwise the content runs to the first closing tag.
    const size_t start = static_cast<size_t>(match.data() - text.data());
    const size_t end = start + match.size();
    const size_t closeLength = name_.size() + 3;
    const size_t head = gbk::find(text, "]", start + 1 + name_.size(), boundaries) + 1;
    const RE2& closing = ClosingPattern();
    re2::StringPiece close;
    if (head < end && text[head] == '"') {
        size_t from = head + 2;
        while (from + closeLength <= end && closing.Match(input, from, end, RE2::UNANCHORED, &close, 1)) {
            const size_t at = static_cast<size_t>(close.data() - text.data());
            if (text[at - 1] == '"' && boundaries.isBoundary(at - 1) && boundaries.isBoundary(at)) {
                out.assign(text.data() + head + 1, at - 1 - (head + 1));
                return true;
            }
            from = at + 1;
        }
    }
    // The walk above may have gone past `head`: a walker of its own for this search.
    gbk::Boundaries fromHead(text);
    if (!mp::matchFromBoundary(closing, text, head, end, fromHead, &close))
        return false;
    out.assign(text.data() + head, static_cast<size_t>(close.data() - text.data()) - head);
    return true;
}

bool CTag::GetValue(std::string_view text, std::string& out) const {
    if (!valuePattern_)
        valuePattern_ = mp::compile(mp::kExtractStart + RE2::QuoteMeta(name_) + mp::kValueRest);
    re2::StringPiece match;
    const re2::StringPiece input(text.data(), text.size());
    gbk::Boundaries boundaries(text);
    if (!valuePattern_->Match(input, 0, text.size(), RE2::ANCHOR_START, &match, 1) &&
        !mp::matchFromBoundary(*valuePattern_, text, 0, text.size(), boundaries, &match))
        return false;
    // Both groups span everything between "[name=" and the closing "]", and the first always takes
    // part; every character of the name matches one byte.
    const size_t head = name_.size() + 2;
    out.assign(match.data() + head, match.size() - head - 1);
    return true;
}

const RE2& CTag::ClosingPattern() const {
    if (!closingPattern_)
        closingPattern_ = mp::compile(mp::kClosingStart + RE2::QuoteMeta(name_) + mp::kClosingEnd);
    return *closingPattern_;
}

namespace markup_patterns {

const RE2& openingTag() {
    static const RE2 pattern(kOpeningTag, options());
    return pattern;
}

bool matchFromBoundary(const RE2& pattern, std::string_view text, size_t from, size_t to, gbk::Boundaries& boundaries,
                       re2::StringPiece* match) {
    const re2::StringPiece input(text.data(), text.size());
    while (from < to && pattern.Match(input, from, to, RE2::UNANCHORED, match, 1)) {
        const size_t at = static_cast<size_t>(match->data() - text.data());
        if (boundaries.isBoundary(at))
            return true;
        from = at + 1;
    }
    return false;
}

bool OpeningTagScanner::next(size_t from, size_t& start, size_t& end) {
    const RE2& pattern = openingTag();
    const char* data = text_.data();
    const size_t size = text_.size();
    const re2::StringPiece input(data, size);
    size_t pos = from;
    while (pos < size && !noClose_) {
        const void* open = std::memchr(data + pos, '[', size - pos);
        if (!open)
            return false;
        pos = static_cast<size_t>(static_cast<const char*>(open) - data);
        if (!opens_.isBoundary(pos)) {
            ++pos; // the second byte of a character: the next one starts after it
            continue;
        }
        if (!closeKnown_ || nextClose_ < pos) {
            const size_t close = gbk::find(text_, "]", pos, closes_);
            if (close == std::string_view::npos) {
                noClose_ = true;
                return false;
            }
            nextClose_ = close;
            closeKnown_ = true;
        }
        re2::StringPiece match;
        if (pattern.Match(input, pos, size, RE2::ANCHOR_START, &match, 1)) {
            start = pos;
            end = pos + match.size();
            return true;
        }
        ++pos;
    }
    return false;
}

} // namespace markup_patterns

} // namespace quillex
