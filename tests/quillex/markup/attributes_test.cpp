/*
 * Tests the markup attribute helpers: ParseAttributes splitting a tag's text into a leading _value
 * and lower-cased key=value pairs, its token cap, UrlEncode, and UnescapeBrackets turning "/{" and
 * "/}" into brackets.
 */
#include "quillex/markup/attributes.h"

#include <gtest/gtest.h>

using quillex::AttributeMap;

namespace {

struct Case {
    std::string text;
    AttributeMap expected;
};

} // namespace

TEST(Attributes, ParseAttributesCases) {
    // _value runs to the blank before the first key=value token after the first token, so "my
    // file.txt" keeps its blank and "url=a" stays in it. A later duplicate key wins, TRUE and
    // False become 1 and 0, and "=v" with no key is dropped.
    const Case cases[] = {
        {"", {{"_value", ""}}},
        {"c:\\a.gif", {{"_value", "c:\\a.gif"}}},
        {"c:\\my pics\\a.gif", {{"_value", "c:\\my pics\\a.gif"}}},
        {"abc x=1 y=TRUE z=False", {{"_value", "abc"}, {"x", "1"}, {"y", "1"}, {"z", "0"}}},
        {"a Key=V", {{"_value", "a"}, {"key", "V"}}},
        {"a =v b=2", {{"_value", "a"}, {"b", "2"}}},
        {"url=a width=5", {{"_value", "url=a"}, {"width", "5"}}},
        {"my file.txt size=3", {{"_value", "my file.txt"}, {"size", "3"}}},
        {"a k=1 k=2", {{"_value", "a"}, {"k", "2"}}},
        // Quoted spans: blanks inside do not separate, quotes leave values but not keys.
        {"x title=\"a b=c\"", {{"_value", "x"}, {"title", "a b=c"}}},
        {"a \"p q\" r=1", {{"_value", "a p q"}, {"r", "1"}}},
        {"a \"b c", {{"_value", "a b c"}}},
        {"a \"b c=1", {{"_value", "a"}, {"\"b c", "1"}}},
        {"a \"k\"=\"v w\"", {{"_value", "a"}, {"\"k\"", "v w"}}},
        // Only the blank separates; two blanks make an empty token.
        {"a\tb=1\nc=2", {{"_value", "a\tb=1\nc=2"}}},
        {"a  b=1", {{"_value", "a "}, {"b", "1"}}},
        // Lower-casing leaves double-byte characters whole (trail byte 0x41 is "A").
        {"\xc4\xe3 \x81\x41Key=\xba\xc3", {{"_value", "\xc4\xe3"}, {"\x81\x41key", "\xba\xc3"}}},
    };
    for (const Case& c : cases) {
        AttributeMap map;
        EXPECT_EQ(quillex::ParseAttributes(c.text, map), 1);
        EXPECT_EQ(map, c.expected) << "text: " << c.text;
    }
}

TEST(Attributes, ParseAttributesStopsAfter512Tokens) {
    std::string text = "v";
    for (int i = 0; i < 600; ++i)
        text += " k" + std::to_string(i) + "=" + std::to_string(i);
    AttributeMap map;
    quillex::ParseAttributes(text, map);
    // The map holds _value plus k0 through k511, 513 entries, and nothing from k512 on.
    EXPECT_EQ(map.size(), 513u);
    EXPECT_EQ(map["k511"], "511");
    EXPECT_EQ(map.count("k512"), 0u);
}

TEST(Attributes, UrlEncodeAndUnescapeBrackets) {
    std::string s = "a b&c=d/e?f:g%h+i";
    EXPECT_EQ(quillex::UrlEncode(s), 1);
    // Blanks become "+" and reserved signs become percent escapes; bytes with the high bit set,
    // "#", the quote and control bytes pass through unchanged.
    EXPECT_EQ(s, "a+b%26c%3Dd%2Fe%3Ff%3Ag%25h%2Bi");
    s = "\xc4\xe3#\"\x01";
    quillex::UrlEncode(s);
    EXPECT_EQ(s, "\xc4\xe3#\"\x01");

    // A slash only escapes a following brace: in "//{" the first slash stays, and a lone slash or
    // brace is left as it is.
    const std::pair<std::string, std::string> unescape[] = {
        {"/{b/}", "[b]"}, {"//{", "/["}, {"/{/{/}", "[[]"}, {"a/b{c}/", "a/b{c}/"}, {"\xc4/{", "\xc4["}, {"", ""},
    };
    for (const auto& [in, out] : unescape) {
        std::string t = in;
        quillex::UnescapeBrackets(t);
        EXPECT_EQ(t, out) << in;
    }
}
