/*
 * Tests the RTF writer. `write` turns a Document, made of a title and text runs, into RTF bytes.
 * Those bytes carry a GBK code page, font, colour and info tables, and control words for each run.
 * `runsOf` splits a QTextDocument into such runs, taking a base font and colour wherever the text
 * sets none. Most checks compare the slice that `body` cuts out between the header and the closing
 * paragraph.
 */
#include "platform/rtf/rtf_writer.h"

#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

using platform::rtf::Document;
using TextRun = platform::rtf::Run;

namespace {

// RTF sizes are in half-points, so the 9 points used below come out as \fs18 and 12 points as
// \fs24.
QFont font(const char* family, int points) {
    QFont f(QString::fromUtf8(family));
    f.setPointSize(points);
    return f;
}

// The body after the header's tables, up to the closing paragraph.
QByteArray body(const QByteArray& rtf) {
    const qsizetype from = rtf.indexOf("\\viewkind4\\uc1\\pard\\lang2052");
    // 28 is the length of the marker searched for above, so the slice starts just after it and
    // stops before the last "\par\r\n}".
    return rtf.mid(from + 28, rtf.lastIndexOf("\\par\r\n}") - from - 28);
}

TEST(RtfWriter, TextBecomesGbkBytesOrUnicodeAndEscapes) {
    struct Case {
        const char* text;
        const char* rtf;
    } cases[] = {
        {"Tax law", "Tax law"},
        {"中国", "\\'d6\\'d0\\'b9\\'fa"},
        {"a{b}\\c", "a\\{b\\}\\\\c"},
        {"一\n二\t三", "\\'d2\\'bb\\par\r\n\\'b6\\'fe\\tab \\'c8\\'fd"},
        {"한", "\\u-10916?"},         // U+D55C: no GBK form
        {"😀", "\\u-10179?\\u-8704?"}, // outside the 16-bit range: both surrogates
        {"x\x01y", "xy"},
    };
    for (const Case& c : cases) {
        Document doc{{}, {TextRun{QString::fromUtf8(c.text), font("Sans", 9), QColor(0, 0, 0)}}};
        // The first run always writes its full state: font 0, size, colour 1 (slot 0 of the colour
        // table is empty), bold and italic off, no underline.
        EXPECT_EQ(body(platform::rtf::write(doc)), QByteArray("\\f0\\fs18\\cf1\\b0\\i0\\ulnone ") + c.rtf) << c.text;
    }
}

// Fonts and colours enter their tables in first-use order, and a repeat reuses its slot: red is
// \cf2 for both "b" and "d".
TEST(RtfWriter, FontsColoursAndTitleGoIntoTheirTables) {
    QFont bold = font("宋体", 12);
    bold.setBold(true);
    Document doc{QStringLiteral("刑法"),
                 {TextRun{"a", font("Sans", 9), QColor(0, 0, 0)}, TextRun{"b", font("Sans", 9), QColor(255, 0, 0)},
                  TextRun{"c", bold, QColor(0, 0, 255)}, TextRun{"d", font("Sans", 9), QColor(255, 0, 0)}}};
    const QByteArray rtf = platform::rtf::write(doc);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg936")) << rtf.toStdString();
    EXPECT_TRUE(
        rtf.contains("{\\fonttbl{\\f0\\fnil\\fcharset134 Sans;}{\\f1\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}"));
    EXPECT_TRUE(rtf.contains("{\\colortbl ;\\red0\\green0\\blue0;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"));
    EXPECT_TRUE(rtf.contains("{\\info{\\title \\'d0\\'cc\\'b7\\'a8}}"));
    // Between runs only what changed is written: "b" changes only colour, "c" changes font, size,
    // colour and bold, and "d" reverts those four.
    EXPECT_EQ(body(rtf), "\\f0\\fs18\\cf1\\b0\\i0\\ulnone a\\cf2 b\\f1\\fs24\\cf3\\b c\\f0\\fs18\\cf2\\b0 d");
    EXPECT_TRUE(rtf.endsWith("\\par\r\n}\r\n"));
}

// Runs split where the character format changes, not at paragraph breaks: the second run spans the
// "\n". Both runs keep the base family and size.
TEST(RtfWriter, DocumentRunsTakeTheBaseWhereTheTextSetsNothing) {
    QTextDocument doc;
    doc.setPlainText(QStringLiteral("税法是法\n第二段"));
    QTextCursor c(&doc);
    c.setPosition(0);
    c.setPosition(2, QTextCursor::KeepAnchor);
    QTextCharFormat red;
    red.setForeground(QColor(255, 0, 0));
    c.mergeCharFormat(red);
    const QFont base = font("DejaVu Serif", 14);
    const std::vector<TextRun> runs = platform::rtf::runsOf(doc, base, QColor(0, 128, 0));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].text, "税法");
    EXPECT_EQ(runs[0].color, QColor(255, 0, 0));
    EXPECT_EQ(runs[1].text, "是法\n第二段");
    EXPECT_EQ(runs[1].color, QColor(0, 128, 0));
    for (const TextRun& r : runs) {
        EXPECT_EQ(r.font.family(), "DejaVu Serif");
        EXPECT_EQ(r.font.pointSize(), 14);
    }
}

} // namespace
