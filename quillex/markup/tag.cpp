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
    re2::StringPiece groups[3];
    const re2::StringPiece input(text.data(), text.size());
    // The element normally starts with its tag; an anchored match there is the leftmost one.
    if (!contentPattern_->Match(input, 0, text.size(), RE2::ANCHOR_START, groups, 3) &&
        !contentPattern_->Match(input, 0, text.size(), RE2::UNANCHORED, groups, 3))
        return false;
    const re2::StringPiece& got = groups[1].data() ? groups[1] : groups[2];
    out.assign(got.data() ? got.data() : "", got.size());
    return true;
}

bool CTag::GetValue(std::string_view text, std::string& out) const {
    if (!valuePattern_)
        valuePattern_ = mp::compile(mp::kExtractStart + RE2::QuoteMeta(name_) + mp::kValueRest);
    re2::StringPiece match;
    const re2::StringPiece input(text.data(), text.size());
    if (!valuePattern_->Match(input, 0, text.size(), RE2::ANCHOR_START, &match, 1) &&
        !valuePattern_->Match(input, 0, text.size(), RE2::UNANCHORED, &match, 1))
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
        if (!closeKnown_ || nextClose_ < pos) {
            const void* close = std::memchr(data + pos, ']', size - pos);
            if (!close) {
                noClose_ = true;
                return false;
            }
            nextClose_ = static_cast<size_t>(static_cast<const char*>(close) - data);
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
