/*
 * Tests that colourSearchWords paints each hit of each search word in that word's colour without
 * changing the text. colourMap turns the result into a string with one letter per character, so
 * each expected result can be written as a short literal. The cases cover overlaps, empty and
 * missing words, case and line breaks; the second test checks that a large document is coloured in
 * a single edit.
 */
#include "law/reader/search_words.h"

#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

using law::reader::colourSearchWords;
using law::reader::SearchWordColour;

namespace {

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);

// One character per position: R red, B blue, . none; paragraph breaks as '|'.
QString colourMap(const QTextDocument& doc) {
    QString map;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        // Blocks are joined by '|', so "一\n税法\n" gives three blocks, ".|RR|".
        if (b != doc.begin())
            map += '|';
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            QChar c = '.';
            if (f.hasProperty(QTextFormat::ForegroundBrush))
                c = f.foreground().color() == kRed ? 'R' : f.foreground().color() == kBlue ? 'B' : '?';
            map += QString(it.fragment().length(), c);
        }
    }
    return map;
}

} // namespace

TEST(SearchWords, EachWordGetsItsColourAndTheLaterOneWinsWhereTheyOverlap) {
    struct Case {
        const char* text;
        std::vector<SearchWordColour> words;
        const char* map;
    } cases[] = {
        {"税法税法是Tax法", {{"税法", kRed}, {"Tax", kBlue}}, "RRRR.BBB."},
        {"税法税法", {{"税法", kRed}, {"法税", kBlue}}, "RBBR"},
        {"税法税法", {{"法税", kBlue}, {"税法", kRed}}, "RRRR"},
        // Scanning goes on after a hit: "aaa" holds one "aa", not two.
        {"aaa", {{"aa", kRed}}, "RR."},
        {"一\n税法\n", {{"税法", kRed}, {"", kBlue}, {"无", kBlue}}, ".|RR|"},
        {"tax Tax", {{"Tax", kRed}}, "....RRR"},
        {"", {{"税法", kRed}}, ""},
        {"税法", {}, ".."},
    };
    for (const Case& c : cases) {
        QTextDocument doc;
        doc.setPlainText(QString::fromUtf8(c.text));
        colourSearchWords(doc, c.words);
        EXPECT_EQ(colourMap(doc), c.map) << c.text;
        // Colouring must change only formats, never the text.
        EXPECT_EQ(doc.toPlainText(), QString::fromUtf8(c.text));
    }
}

TEST(SearchWords, TenThousandHitsAreColouredInOneEditOutsideTheUndoHistory) {
    QString text;
    for (int i = 0; i < 10000; ++i)
        text += i % 5 == 4 ? QStringLiteral("依照税法缴纳，\n") : QStringLiteral("依照税法缴纳，");
    QTextDocument doc;
    doc.setPlainText(text);
    doc.documentLayout(); // laid out, as in the reader
    int changes = 0;
    // One contentsChange means all the formats went in as a single edit.
    QObject::connect(&doc, &QTextDocument::contentsChange, [&](int, int, int) { ++changes; });
    colourSearchWords(doc, {{"税法", kRed}, {"缴纳", kBlue}});
    EXPECT_EQ(changes, 1);
    // No undo step is recorded, yet undo stays enabled afterwards.
    EXPECT_EQ(doc.availableUndoSteps(), 0);
    EXPECT_TRUE(doc.isUndoRedoEnabled());
    const QString map = colourMap(doc);
    EXPECT_EQ(map.count("RR"), 10000);
    EXPECT_EQ(map.count("BB"), 10000);
    EXPECT_EQ(map.count('R') + map.count('B'), 40000);
}
