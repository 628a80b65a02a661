#pragma once

// Small text routines shared across the component. Every string is a byte string in the system
// code page (GBK); double-byte characters pass through unchanged.

#include <map>
#include <string>
#include <string_view>

namespace quillex {

// Keys are lower-case; "_value" holds the leading free text.
using AttributeMap = std::map<std::string, std::string>;

// Reads "free text key=value key2="quoted value" ..." into `map` (expected empty). Always returns 1
// and leaves at least the "_value" entry in the map.
int ParseAttributes(std::string_view text, AttributeMap& map);

// Percent-encodes blank, "%", "&", "+", "/", ":", "=", "?" in place; every other byte stays. Returns 1.
int UrlEncode(std::string& text);

// Turns the markup escapes back into brackets, in place: "/{" -> "[", then "/}" -> "]".
void UnescapeBrackets(std::string& text);

} // namespace quillex
