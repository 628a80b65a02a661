/*
 * Tests the INI reader and writer: integers in decimal or hex with a default for anything else,
 * defaults for missing files, sections or keys, names that match whatever their case, edits made
 * in place that keep the rest of the file byte for byte, section removal, and text stored as GBK.
 * Each test works on a file in its own temporary directory. Reading a file that does not exist
 * leaves it uncreated; only a write makes it.
 */
#include "platform/gbk/gbk.h"
#include "platform/ini/ini_file.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <gtest/gtest.h>

using platform::IniFile;
using testsupport::readFile;
using testsupport::writeFile;

TEST(IniFile, IntegersAcceptDecimalHexAndSignElseDefault) {
    // 0xFFFFFFFF reads as -1, its 32-bit pattern, and blanks around a number are allowed;
    // 2147483648, one past the largest int, trailing text, a lone 0x, a decimal point or an empty
    // value all give the default 99.
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"12", 12},        {"-7", -7},           {"0x1F", 31},         {"0XfF", 255},     {"  42  ", 42},
        {"0xFFFFFFFF", -1}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
        {"2147483648", 99}, {"12abc", 99},        {"abc", 99},          {"0x", 99},        {"", 99},
        {"1.5", 99},       {"0x1G", 99},
    };
    testsupport::TempDir dir;
    IniFile ini(dir.file("Setup.ini"));
    for (const Case& c : cases) {
        // Every case overwrites the same key, so the file holds only the current text when it is
        // read back.
        ini.writeString("FormSet", "ListFontSize", QString::fromLatin1(c.text));
        EXPECT_EQ(ini.readInteger("FormSet", "ListFontSize", 99), c.expected) << c.text;
    }
}

TEST(IniFile, MissingFileSectionOrKeyGivesDefaultAndReadsCreateNothing) {
    testsupport::TempDir dir;
    IniFile ini(dir.file("Query.ini"));
    EXPECT_EQ(ini.readInteger("FormSet", "ListFontSize", 10), 10);
    EXPECT_EQ(ini.readString("FormSetting", "Title", "x"), "x");
    EXPECT_FALSE(QFile::exists(ini.path()));
    ASSERT_TRUE(ini.writeInteger("A", "k", 1));
    EXPECT_TRUE(QFile::exists(ini.path()));
    // A section other than the written one, or a missing key in the written one, still gives the
    // default.
    EXPECT_EQ(ini.readInteger("B", "k", 5), 5);
    EXPECT_EQ(ini.readInteger("A", "other", 6), 6);
}

TEST(IniFile, SectionsAndKeysIgnoreCaseAndWritesReplaceInPlace) {
    testsupport::TempDir dir;
    writeFile(dir.file("a.ini"), "; settings\r\n[FontSet]\r\nSize=9\r\nName=Arial\r\n\r\n[Other]\r\nX=1\r\n");
    IniFile ini(dir.file("a.ini"));
    EXPECT_EQ(ini.readInteger("fontset", "SIZE", 0), 9);
    // The value is replaced on its own line, which keeps the file's spelling Size; the new key
    // Color goes at the end of its section, before the blank line, and the comment and CRLF breaks
    // stay as they were.
    ASSERT_TRUE(ini.writeInteger("FONTSET", "size", 12));
    ASSERT_TRUE(ini.writeString("FontSet", "Color", "0"));
    EXPECT_EQ(readFile(dir.file("a.ini")),
              "; settings\r\n[FontSet]\r\nSize=12\r\nName=Arial\r\nColor=0\r\n\r\n[Other]\r\nX=1\r\n");
    EXPECT_EQ(ini.readSection("FontSet"), (QStringList{"Size", "Name", "Color"}));
}

TEST(IniFile, EraseSectionRemovesItsKeysOnly) {
    testsupport::TempDir dir;
    IniFile ini(dir.file("q.ini"));
    ini.writeString("FontSet", "Name", "宋体");
    ini.writeInteger("FontSet", "Size", 9);
    ini.writeInteger("FormSetting", "Type", 3);
    // A lower-case name still removes FontSet and its keys while FormSetting stays; erasing a
    // section that is not there still reports success.
    ASSERT_TRUE(ini.eraseSection("fontset"));
    EXPECT_FALSE(ini.sectionExists("FontSet"));
    EXPECT_EQ(ini.readString("FontSet", "Name", "default"), "default");
    EXPECT_EQ(ini.readInteger("FormSetting", "Type", 0), 3);
    EXPECT_TRUE(ini.eraseSection("NotThere"));
}

TEST(IniFile, TextIsStoredAsGbkAndGarbageReadsAsDefaults) {
    testsupport::TempDir dir;
    IniFile ini(dir.file("q.ini"));
    ini.writeString("FormSetting", "Unit", "国务院");
    EXPECT_EQ(readFile(ini.path()), QByteArray("[FormSetting]\r\nUnit=") + platform::toGbk("国务院") + "\r\n");
    EXPECT_EQ(ini.readString("FormSetting", "Unit"), "国务院");

    // The explicit length 12 is needed because the text starts with a zero byte, which would end a
    // C string at once.
    writeFile(dir.file("garbage.ini"), QByteArray("\x00\xFF\xFE[[[=\n\x81\x01=]", 12));
    IniFile garbage(dir.file("garbage.ini"));
    EXPECT_EQ(garbage.readInteger("FormSet", "ListFontSize", 10), 10);
}
