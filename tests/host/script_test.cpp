/*
 * Checks the host script helpers. unescapeToGbk turns escapes into bytes and UTF-8 text into GBK,
 * and keeps malformed escapes as written. parseScript splits a script into commands that keep
 * their source line numbers. parseHex, toHex and quoted convert between bytes and text.
 */
#include "host/script.h"

#include <gtest/gtest.h>

namespace {

TEST(HostScript, EscapesAndGbk) {
    struct Case {
        const char* script;
        std::string gbk;
    };
    // \x takes exactly two hex digits, so "\x00" yields a real NUL byte, while "\x4" and "\xZZ"
    // stay literal, as do unknown escapes and a trailing backslash.
    const Case cases[] = {
        {"a\\nb\\rc\\td\\\\e", "a\nb\rc\td\\e"},
        {"\\x13L\\x14\\x01", std::string("\x13L\x14\x01", 4)},
        {"\\x00z", std::string("\0z", 2)},
        {"中", "\xD6\xD0"},                     // UTF-8 in the script, GBK to the component
        {"\\xD6\\xD0", "\xD6\xD0"},             // raw bytes pass unchanged
        {"\\xZZ \\q end\\", "\\xZZ \\q end\\"}, // broken escapes stay as written
        {"\\x4", "\\x4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.gbk, host::unescapeToGbk(c.script)) << c.script;
}

TEST(HostScript, LinesHexAndQuoting) {
    auto commands = host::parseScript("# comment\n\npeer a b \r\nsend\n  wait 5");
    ASSERT_EQ(3u, commands.size());
    EXPECT_EQ("peer", commands[0].name);
    EXPECT_EQ("a b ", commands[0].argument);
    EXPECT_EQ(3, commands[0].line);
    EXPECT_EQ("send", commands[1].name);
    EXPECT_EQ("", commands[1].argument);
    EXPECT_EQ("wait", commands[2].name);
    EXPECT_EQ(5, commands[2].line);

    // Spaces are ignored and digits pair up, so an odd digit count or a non-hex character gives no
    // value.
    EXPECT_EQ(std::string("\x00\x01\xAB", 3), host::parseHex("00 01ab").value());
    EXPECT_FALSE(host::parseHex("0").has_value());
    EXPECT_FALSE(host::parseHex("0g").has_value());
    // toHex writes uppercase byte pairs separated by single spaces.
    EXPECT_EQ("00 01 AB", host::toHex("\x00\x01\xAB", 3));
    // quoted escapes quote, backslash, CR and LF, and writes the control byte 0x13 as \x13.
    EXPECT_EQ("\"a\\\"b\\\\c\\r\\n\\x13\"", host::quoted("a\"b\\c\r\n\x13"));
}

} // namespace
