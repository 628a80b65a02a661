#include "platform/gbk/gbk.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Gbk, RoundTripsChineseAndAscii) {
    const std::string text = "人大法律 abc 123「」";
    const std::string gbk = utf8ToGbk(text);
    EXPECT_EQ(gbk.substr(0, 4), "\xC8\xCB\xB4\xF3"); // 人大
    EXPECT_EQ(gbkToUtf8(gbk), text);
}

TEST(Gbk, CharacterOutsideGbkBecomesQuestionMark) {
    EXPECT_EQ(utf8ToGbk("a\xF0\x9F\x98\x80" "b"), "a?b"); // an emoji
    EXPECT_EQ(utf8ToGbk("a\xFF" "b"), "a?b");             // broken UTF-8
}

TEST(Gbk, BrokenGbkKeepsTheFollowingText) {
    // A lead byte with an invalid trail must not swallow the line break after it.
    EXPECT_EQ(gbkToUtf8("\x81\nx"), "\xEF\xBF\xBD\nx");
    EXPECT_EQ(gbkToUtf8("ab\xC8"), "ab\xEF\xBF\xBD"); // cut in the middle of a character
}
