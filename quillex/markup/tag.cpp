#include "quillex/markup/tag.h"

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
    if (!contentPattern_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, groups,
                                3))
        return false;
    const re2::StringPiece& got = groups[1].data() ? groups[1] : groups[2];
    out.assign(got.data() ? got.data() : "", got.size());
    return true;
}

bool CTag::GetValue(std::string_view text, std::string& out) const {
    if (!valuePattern_)
        valuePattern_ = mp::compile(mp::kExtractStart + RE2::QuoteMeta(name_) + mp::kValueRest);
    re2::StringPiece groups[3];
    if (!valuePattern_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, groups, 3))
        return false;
    const re2::StringPiece& got = groups[1].data() ? groups[1] : groups[2];
    out.assign(got.data() ? got.data() : "", got.size());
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

} // namespace markup_patterns

} // namespace quillex
