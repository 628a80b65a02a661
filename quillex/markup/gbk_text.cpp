/*
 * Implements searching in GBK byte strings that respects character boundaries. Boundaries walks
 * characters forward from a cached start, and find passes ordinary substring hits through it, so a
 * hit on a second byte is skipped.
 */
#include "quillex/markup/gbk_text.h"

namespace quillex::gbk {

bool Boundaries::isBoundary(size_t pos) {
    if (pos > text_.size())
        return false;
    if (pos < start_)
        start_ = 0;
    while (start_ < pos) {
        // A lead byte that is the text's last byte stands alone and takes one step.
        const bool pair = isLeadByte(static_cast<unsigned char>(text_[start_])) && start_ + 1 < text_.size();
        const size_t step = pair ? 2 : 1;
        // If the next character would jump past pos, pos is its second byte: the answer is false
        // and start_ stays on that character.
        if (start_ + step > pos)
            break;
        start_ += step;
    }
    return start_ == pos;
}

size_t find(std::string_view text, std::string_view needle, size_t from, Boundaries& boundaries) {
    for (size_t at = text.find(needle, from); at != std::string_view::npos; at = text.find(needle, at + 1)) {
        if (boundaries.isBoundary(at))
            return at;
    }
    return std::string_view::npos;
}

std::string lowerAscii(std::string_view text) {
    std::string low(text);
    for (size_t i = 0; i < low.size(); ++i) {
        const auto c = static_cast<unsigned char>(low[i]);
        if (isLeadByte(c) && i + 1 < low.size())
            ++i;
        else if (c >= 'A' && c <= 'Z')
            low[i] = static_cast<char>(c - 'A' + 'a');
    }
    return low;
}

size_t find(std::string_view text, std::string_view needle, size_t from) {
    Boundaries boundaries(text);
    return find(text, needle, from, boundaries);
}

size_t find(std::string_view text, char c, size_t from) {
    return find(text, std::string_view(&c, 1), from);
}

bool endsWithChar(std::string_view text, char c) {
    if (text.empty() || text.back() != c)
        return false;
    Boundaries boundaries(text);
    // Only the last byte's start is checked, so a final byte that completes a pair gives false.
    return boundaries.isBoundary(text.size() - 1);
}

} // namespace quillex::gbk
