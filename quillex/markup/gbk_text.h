#pragma once

// Searches in GBK byte strings that never cut a double-byte character. A byte 0x81-0xFE starts a
// character of two bytes; the byte after it belongs to that character even when it equals "[",
// "]", "\\", "=" or a letter, so it never ends or starts a markup delimiter.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillex::gbk {

inline bool isLeadByte(unsigned char b) {
    return b >= 0x81 && b <= 0xFE;
}

// Tells whether a byte position starts a character. The text is walked from its start once, as
// far as the positions asked about: asking in rising order costs one pass over the text in all.
// A position before one already passed restarts the walk (correct, only slower).
class Boundaries {
public:
    Boundaries() = default;
    explicit Boundaries(std::string_view text) : text_(text) {}

    // True when a character starts at `pos`; the end of the text counts as one.
    bool isBoundary(size_t pos);

private:
    std::string_view text_;
    size_t start_ = 0; // a character starts here, and no byte before it was asked about since
};

// The first occurrence of `needle` at or after `from` that starts on a character boundary, or
// npos. `needle` is taken to be whole characters itself.
size_t find(std::string_view text, std::string_view needle, size_t from = 0);
size_t find(std::string_view text, char c, size_t from = 0);
// Same, with the caller's walker for `text`, for a series of searches in rising order.
size_t find(std::string_view text, std::string_view needle, size_t from, Boundaries& boundaries);

// A copy with the single-byte letters A-Z lower-cased; the second byte of a double-byte character
// stays as it is, even where it falls in the letter range.
std::string lowerAscii(std::string_view text);

// True when the last character of `text` is the single byte `c` (not the second byte of a pair).
bool endsWithChar(std::string_view text, char c);

} // namespace quillex::gbk
