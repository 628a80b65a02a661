/*
 * Holds the Handle bodies of the markup handlers and the two value parsers they use. The root loop
 * gives a single handler its opening tag alone, and gives CFaceTag the whole element. The handler
 * pulls out a value or content with GetValue or GetContent, converts it if needed and calls the
 * sink through parser->GetSink(). A return of 0 makes the root loop emit the tag text unchanged;
 * here that happens only when GetValue finds no value. Opening and closing tags are separate
 * single handlers, so the balancing of bold, colour, font size and links is left to the sink.
 */
#include "quillex/markup/tags.h"

#include <climits>
#include <cstdint>

#include "quillex/markup/tag_parser.h"

namespace quillex {

namespace {

// Bounds in twips for PushFontSize: sizes 1 to 200 pass through as ten times the number.
constexpr uint32_t kMinHeight = 10;
constexpr uint32_t kMaxHeight = 2000;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Returns -1 for a non-hexadecimal character, which ends the current colour part.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

uint32_t ColorFromValue(std::string_view value) {
    uint32_t parts[3] = {0, 0, 0};
    size_t pos = 0;
    // Each part takes at most two digits, and blanks are skipped between parts. For example, "ff
    // 80 0" gives 255, 128 and 0, which is 0x0080FF, and "f08" reads as f0 then 8, which is
    // 0x08F0.
    for (uint32_t& part : parts) {
        while (pos < value.size() && isBlank(value[pos]))
            ++pos;
        int digits = 0;
        while (digits < 2 && pos < value.size() && hexDigit(value[pos]) >= 0) {
            part = part * 16 + static_cast<uint32_t>(hexDigit(value[pos]));
            ++pos;
            ++digits;
        }
        // A part with no digit stops the reading, so later parts stay 0 even if digits follow. For
        // example, "ff-80" gives 0x0000FF.
        if (digits == 0)
            break;
    }
    return parts[0] + parts[1] * 256 + parts[2] * 65536;
}

uint32_t FontHeightFromValue(std::string_view value) {
    size_t pos = 0;
    while (pos < value.size() && isBlank(value[pos]))
        ++pos;
    bool negative = false;
    if (pos < value.size() && (value[pos] == '+' || value[pos] == '-')) {
        negative = value[pos] == '-';
        ++pos;
    }
    // Saturate instead of overflowing on an endless run of digits.
    int64_t number = 0;
    // Reading stops at the first non-digit, so "18px" reads as 18, and "px" or an empty value
    // reads as 0.
    for (; pos < value.size() && value[pos] >= '0' && value[pos] <= '9'; ++pos) {
        number = number * 10 + (value[pos] - '0');
        if (number > INT32_MAX)
            number = int64_t(INT32_MAX) + 1;
    }
    // The cap of INT32_MAX + 1 lets "-2147483648" come out exact once it is negated.
    if (negative)
        number = -number;
    if (number > INT32_MAX)
        number = INT32_MAX;
    // Ten times the number as an unsigned 32-bit value: a negative size becomes very large.
    const uint32_t height = static_cast<uint32_t>(number) * 10u;
    // For example, "0" gives 0 * 10 = 0, which ends here as 10.
    if (height < kMinHeight)
        return kMinHeight;
    // For example, "-5" wraps to 4294967246 and ends here as 2000, and "500" gives 5000, which
    // also ends as 2000.
    if (height > kMaxHeight)
        return kMaxHeight;
    return height;
}

// Nothing checks that this and the end tag come in pairs; the sink gets only 1 or 0.
int CPersistLinkTag::Handle(CTagParser* parser, std::string_view) {
    parser->GetSink()->SetPersistLink(1);
    return 1;
}

int CPersistLinkEndTag::Handle(CTagParser* parser, std::string_view) {
    parser->GetSink()->SetPersistLink(0);
    return 1;
}

int CBoldTag::Handle(CTagParser* parser, std::string_view) {
    parser->GetSink()->SetBold(1);
    return 1;
}

int CBoldEndTag::Handle(CTagParser* parser, std::string_view) {
    parser->GetSink()->SetBold(0);
    return 1;
}

int CItalicTag::Handle(CTagParser* parser, std::string_view) {
    parser->GetSink()->SetItalic(1);
    return 1;
}

int CItalicEndTag::Handle(CTagParser* parser, std::string_view) {
    parser->GetSink()->SetItalic(0);
    return 1;
}

int CColorTag::Handle(CTagParser* parser, std::string_view text) {
    std::string value;
    // With no value, returning 0 makes the root loop show the tag as plain text instead of pushing
    // a colour.
    if (!GetValue(text, value))
        return 0;
    parser->GetSink()->PushColor(ColorFromValue(value));
    return 1;
}

// Pops whether or not a colour was pushed before.
int CColorEndTag::Handle(CTagParser* parser, std::string_view) {
    parser->GetSink()->PopColor();
    return 1;
}

int CFaceTag::Handle(CTagParser* parser, std::string_view text) {
    std::string content;
    // Returns 1 even when no content is found, so the element is dropped with no sink call instead
    // of being shown as text.
    if (GetContent(text, content))
        parser->GetSink()->AddFace(content.c_str());
    return 1;
}

int CFontSizeTag::Handle(CTagParser* parser, std::string_view text) {
    std::string value;
    if (!GetValue(text, value))
        return 0;
    // The value parse never fails, so a value such as "big" still pushes 10 twips.
    parser->GetSink()->PushFontSize(FontHeightFromValue(value));
    return 1;
}

int CFontSizeEndTag::Handle(CTagParser* parser, std::string_view) {
    parser->GetSink()->PopFontSize();
    return 1;
}

int CImgSrcTag::Handle(CTagParser* parser, std::string_view text) {
    std::string value;
    if (!GetValue(text, value))
        return 0;
    parser->GetSink()->AddImage(value.c_str());
    return 1;
}

int CFileSrcTag::Handle(CTagParser* parser, std::string_view text) {
    std::string value;
    if (!GetValue(text, value))
        return 0;
    parser->GetSink()->AddFile(value.c_str());
    return 1;
}

int CObjectTag::Handle(CTagParser* parser, std::string_view text) {
    std::string value;
    if (!GetValue(text, value))
        return 0;
    parser->GetSink()->AddObject(value.c_str());
    return 1;
}

int CLinkTag::Handle(CTagParser* parser, std::string_view text) {
    std::string value;
    if (!GetValue(text, value))
        return 0;
    // kind_ is this handler's own copy, so the pointer stays valid as long as the parser owns the
    // handler. EndLink receives the end handler's copy, which is a different address for the same
    // kind.
    parser->GetSink()->BeginLink(&kind_, value.c_str());
    return 1;
}

int CLinkEndTag::Handle(CTagParser* parser, std::string_view) {
    parser->GetSink()->EndLink(&kind_);
    return 1;
}

} // namespace quillex
