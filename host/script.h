#pragma once

// The scripted host's command language: one command a line, UTF-8, with the escapes
// \n \r \t \\ \xHH. Texts reach the component as GBK; \xHH gives that byte unchanged.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct ScriptCommand {
    int line = 0;
    std::string name;     // peer, self, selfcode, packet, picture, tip, click, type, send, wait, resize, style,
                          // dump, screenshot, close, sendpicture, waitpeer, waitfor
    std::string argument; // the rest of the line after one blank, escapes not yet applied
};

// Splits a script into commands; blank lines and lines starting with "#" are skipped.
std::vector<ScriptCommand> parseScript(std::string_view text);

// Applies the escapes; UTF-8 pieces become GBK. Nothing on a broken escape (a lone backslash or
// \x without two hexadecimal digits is kept as written).
std::string unescapeToGbk(std::string_view text);
// Same escapes, result kept in UTF-8 (for typing).
std::string unescapeUtf8(std::string_view text);

// "00 01 0a" or "00010a" → bytes; nothing when a digit is missing or not hexadecimal.
std::optional<std::string> parseHex(std::string_view text);
std::string toHex(const void* data, size_t length); // "00 01 0A"

// Text for the dump: between quotes, with \" \\ \r \n \t and \xHH for other control bytes.
std::string quoted(std::string_view utf8);

} // namespace host
