/*
 * Provides the tag attribute parser, an in-place URL encoder and the bracket unescaper.
 * ParseAttributes relies on SeparatorFinder, which records the quoted spans once and then reports
 * blanks outside them, so quoted values may hold blanks. Keys are lower-cased with the GBK-aware
 * helper.
 */
#include "quillex/markup/attributes.h"

#include "quillex/markup/gbk_text.h"

#include <algorithm>
#include <vector>

namespace quillex {

namespace {

constexpr int kMaxTokens = 512;

// Only A-Z are folded; every other byte, double-byte characters included, must match exactly.
bool equalsAsciiNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string withoutQuotes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c != '"')
            out.push_back(c);
    }
    return out;
}

struct Span {
    size_t open;
    size_t close; // the text's length for an unpaired last quote
};

class SeparatorFinder {
public:
    // Quotes pair up from the left; each span holds the positions of its two quotes.
    explicit SeparatorFinder(std::string_view text) : text_(text) {
        size_t pos = text.find('"');
        while (pos != std::string_view::npos) {
            const size_t close = text.find('"', pos + 1);
            if (close == std::string_view::npos) {
                spans_.push_back({pos, text.size()});
                break;
            }
            spans_.push_back({pos, close});
            pos = text.find('"', close + 1);
        }
    }

    // The next blank at or after `from` that lies inside no quoted span.
    size_t next(size_t from) const {
        while (from < text_.size()) {
            const size_t blank = text_.find(' ', from);
            if (blank == std::string_view::npos)
                return blank;
            // Spans are ordered and disjoint: only the first one closing after the blank can hold it.
            auto it = std::upper_bound(spans_.begin(), spans_.end(), blank,
                                       [](size_t b, const Span& s) { return b < s.close; });
            if (it == spans_.end() || it->open > blank)
                return blank;
            // An unpaired quote closes at the text's length, so from passes the end and npos
            // follows.
            from = it->close + 1;
        }
        return std::string_view::npos;
    }

private:
    std::string_view text_;
    std::vector<Span> spans_;
};

} // namespace

int ParseAttributes(std::string_view text, AttributeMap& map) {
    const SeparatorFinder separators(text);
    size_t pos = 0;
    int count = 0;
    for (;;) {
        // Each token runs from one outside blank to the next or to the end; the text before the
        // first blank is the free text.
        const size_t first = separators.next(pos);
        if (first == std::string_view::npos)
            break;
        if (++count > kMaxTokens)
            break;
        const size_t second = separators.next(first + 1);
        const size_t end = second == std::string_view::npos ? text.size() : second;
        const std::string_view token = text.substr(first + 1, end - first - 1);
        const size_t eq = token.find('=');
        if (eq != std::string_view::npos) {
            // _value is set when the first key=value token is met; if no token has "=", the whole
            // quote-stripped text becomes _value below.
            if (map.empty())
                map["_value"] = withoutQuotes(text.substr(0, first));
            std::string key = gbk::lowerAscii(token.substr(0, eq));
            if (!key.empty()) {
                // Every double quote is removed, not just the outer pair; true and false in any
                // case become 1 and 0, and a repeated key keeps its last value.
                std::string value = withoutQuotes(token.substr(eq + 1));
                if (equalsAsciiNoCase(value, "true"))
                    value = "1";
                else if (equalsAsciiNoCase(value, "false"))
                    value = "0";
                map[std::move(key)] = std::move(value);
            }
        }
        if (second == std::string_view::npos)
            break;
        pos = second;
    }
    if (map.empty())
        map["_value"] = withoutQuotes(text);
    return 1;
}

// The encoded form of a byte that must not stand as it is in a URL, or nullptr.
static const char* urlEscape(char c) {
    switch (c) {
    case ' ':
        return "+";
    case '%':
        return "%25";
    case '&':
        return "%26";
    case '+':
        return "%2B";
    case '/':
        return "%2F";
    case ':':
        return "%3A";
    case '=':
        return "%3D";
    case '?':
        return "%3F";
    default:
        return nullptr;
    }
}

int UrlEncode(std::string& text) {
    std::string out;
    // Three bytes per input byte is the longest any escape gets.
    out.reserve(text.size() * 3);
    for (char c : text) {
        if (const char* escaped = urlEscape(c))
            out += escaped;
        else
            out += c;
    }
    text = std::move(out);
    return 1;
}

namespace {

void replaceAll(std::string& text, std::string_view from, char to) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        const size_t hit = text.find(from, pos);
        if (hit == std::string::npos)
            break;
        out.append(text, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    // pos stays 0 only when nothing matched, and the text is then left as it is.
    if (pos == 0)
        return;
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

} // namespace

void UnescapeBrackets(std::string& text) {
    replaceAll(text, "/{", '[');
    replaceAll(text, "/}", ']');
}

} // namespace quillex
