/*
 * Turns script text into commands and converts between the script's escaped text, raw bytes and
 * hexadecimal. parseScript cuts the text into lines and each line into a name and an argument.
 * unescapeToGbk and unescapeUtf8 both run on walkEscapes, which gathers plain text into a pending
 * run and passes each run to one callback and each \xHH byte to another, so escaped bytes skip the
 * GBK conversion. parseHex and toHex go between bytes and spaced hexadecimal, and quoted writes
 * text back in escaped form for dumps.
 */
#include "host/script.h"

#include "platform/gbk/gbk.h"

#include <cstdio>

namespace host {
namespace {

// Gives the value of one hexadecimal digit in either case, or -1, so a caller can test a digit and
// use its value with one call.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Calls literal(piece) for UTF-8 text and raw(byte) for escaped bytes.
template <typename Literal, typename Raw> void walkEscapes(std::string_view text, Literal literal, Raw raw) {
    std::string pending;
    // The pending run is flushed before each raw byte, so text and raw bytes reach the output in
    // their order. An empty run is never passed on.
    auto flush = [&] {
        if (!pending.empty())
            literal(pending);
        pending.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash that is the last character has no escape letter after it and is kept as
        // written.
        if (c != '\\' || i + 1 >= text.size()) {
            pending.push_back(c);
            continue;
        }
        char e = text[i + 1];
        if (e == 'n' || e == 'r' || e == 't' || e == '\\') {
            pending.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : '\\');
            ++i;
        } else if (e == 'x' && i + 3 < text.size() && hexValue(text[i + 2]) >= 0 && hexValue(text[i + 3]) >= 0) {
            flush();
            // For example, \xA1 gives 10 * 16 + 1 = 161 as one byte. Adding 3 skips 'x' and the
            // first digit, and the loop's ++i skips the second.
            raw(static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3])));
            i += 3;
        } else {
            // An unknown escape keeps its backslash, and the character after it is handled in the
            // next pass.
            pending.push_back(c);
        }
    }
    flush();
}

} // namespace

std::vector<ScriptCommand> parseScript(std::string_view text) {
    std::vector<ScriptCommand> commands;
    int lineNumber = 0;
    size_t start = 0;
    // The loop runs while start is at most the size, so a final line with no newline is still
    // read; on empty text that line is empty and skipped.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        ++lineNumber;
        // start moves past the newline before any continue, so skipped lines still move the loop
        // forward.
        start = end + 1;
        // Handles CRLF line ends by dropping the carriage return.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        size_t first = line.find_first_not_of(" \t");
        // Lines of only blanks or tabs, and lines whose first other character is '#', are skipped
        // but still counted, so line keeps the script's own line numbers.
        if (first == std::string_view::npos || line[first] == '#')
            continue;
        line.remove_prefix(first);
        ScriptCommand command;
        command.line = lineNumber;
        // Only the first space splits the line, and a tab after the name stays part of the name.
        // "tip  a b" gives the name "tip" and the argument " a b".
        size_t blank = line.find(' ');
        command.name = std::string(line.substr(0, blank));
        if (blank != std::string_view::npos)
            command.argument = std::string(line.substr(blank + 1));
        commands.push_back(std::move(command));
        if (end == text.size())
            break;
    }
    return commands;
}

std::string unescapeToGbk(std::string_view text) {
    std::string out;
    walkEscapes(
        text, [&](const std::string& piece) { out += platform::utf8ToGbk(piece); },
        [&](char byte) { out.push_back(byte); });
    return out;
}

std::string unescapeUtf8(std::string_view text) {
    std::string out;
    walkEscapes(
        text, [&](const std::string& piece) { out += piece; }, [&](char byte) { out.push_back(byte); });
    return out;
}

// Digits are read in pairs, the first of each pair as the high half. Blanks and tabs are ignored
// anywhere, even inside a pair, so "0 a" gives the byte 0x0A. An odd number of digits or any other
// character gives nothing; empty text gives an empty string.
std::optional<std::string> parseHex(std::string_view text) {
    std::string bytes;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t')
            continue;
        int v = hexValue(c);
        if (v < 0)
            return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0)
        return std::nullopt;
    return bytes;
}

std::string toHex(const void* data, size_t length) {
    std::string out;
    const auto* p = static_cast<const unsigned char*>(data);
    char two[4];
    for (size_t i = 0; i < length; ++i) {
        // Each byte is read as unsigned, so a byte from 0x80 up still prints as two digits, which
        // fit in two[] with the terminator.
        std::snprintf(two, sizeof two, "%02X", p[i]);
        if (i > 0)
            out.push_back(' ');
        out += two;
    }
    return out;
}

std::string quoted(std::string_view utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Other control bytes and DEL become \xHH. Bytes from 0x80 up pass unchanged, so UTF-8
            // sequences stay whole.
            if (u < 0x20 || u == 0x7F) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02X", u);
                out += esc;
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
    return out;
}

} // namespace host
