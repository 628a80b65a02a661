/*
 * Tests the rich-text control. Each character, each line break and each embedded object takes
 * exactly one position; a format set on an empty selection applies to text inserted there; and
 * link clicks report the whole link run. Most tests build text with append, which moves the caret
 * to the end, sets the format and inserts. Further tests cover scrolling, edit groups that put off
 * layout, switching word wrap for very long words, a height cap below what Qt's layout can take,
 * and objects in a control without undo that are freed as soon as they are cut, with their formats
 * reused.
 */
#include "platform/richedit/rich_edit.h"

#include "platform/gbk/gbk.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <gtest/gtest.h>

#include <string>

using namespace platform;

namespace {

// A 16 x 16 object that paints itself red, used wherever a test needs an embedded object.
class Box : public RichObject {
public:
    QSize sizePixels() const override { return QSize(16, 16); }
    void paint(QPainter& p, const QRectF& r) override { p.fillRect(r, Qt::red); }
    QString describe() const override { return QStringLiteral("box"); }
};

// Only CFM_LINK is in the mask, so the format turns the link effect on or off and leaves every
// other attribute as it was.
CharFormat linkFormat(bool on) {
    CharFormat f;
    f.mask = CFM_LINK;
    f.effects = on ? CFE_LINK : 0;
    return f;
}

void append(RichEdit& edit, const QString& text, const CharFormat& format = CharFormat{}) {
    // The selection is collapsed to the end before the format is set, so the format applies to
    // what replaceSelection then inserts.
    const int32_t end = edit.textLength();
    edit.setSelection(end, end);
    edit.setSelectionCharFormat(format);
    edit.replaceSelection(text, true);
}

} // namespace

TEST(RichEdit, EveryBreakConventionIsOnePosition) {
    // Worked: "\r\r\n" is a lone \r followed by one \r\n pair, two positions; "\n\r" is also two
    // breaks, because \n followed by \r is not treated as a pair.
    const struct {
        const char* text;
        int32_t length;
    } cases[] = {{"abc", 3}, {"a\r\nb", 3}, {"a\rb", 3}, {"a\nb", 3}, {"\r\n\r\n", 2}, {"\n\r", 2}, {"\r\r\n", 2}};
    for (const auto& c : cases) {
        RichEdit edit;
        edit.replaceSelection(QString::fromLatin1(c.text), true);
        EXPECT_EQ(edit.textLength(), c.length) << c.text;
    }
    RichEdit edit;
    edit.replaceSelection(QStringLiteral("ab\r\ncd"), false);
    // Breaks read back as a single \r: in "ab\rcd" the break is at position 2, so 3 to 5 is "cd".
    EXPECT_EQ(edit.textRange(0, -1), QStringLiteral("ab\rcd"));
    EXPECT_EQ(edit.textRange(3, 5), QStringLiteral("cd"));
}

TEST(RichEdit, FormatOnEmptySelectionAppliesToWhatIsInsertedThere) {
    RichEdit edit;
    CharFormat bold;
    bold.mask = CFM_BOLD | CFM_COLOR | CFM_SIZE;
    bold.effects = CFE_BOLD;
    bold.color = 0x0000FF;
    bold.height = 240;
    append(edit, QStringLiteral("plain"));
    append(edit, QStringLiteral("BOLD"), bold);
    CharFormat italic;
    // Bold is in the mask but not in the effects, so this turns bold off; colour and size are
    // outside the mask and carry over from the bold run.
    italic.mask = CFM_ITALIC | CFM_BOLD;
    italic.effects = CFE_ITALIC;
    append(edit, QStringLiteral("it"), italic);

    std::vector<DocItem> runs;
    for (const DocItem& item : edit.contents())
        if (item.kind == DocItem::Text)
            runs.push_back(item);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].text, QStringLiteral("BOLD"));
    EXPECT_EQ(runs[1].format.effects & (CFE_BOLD | CFE_AUTOCOLOR), CFE_BOLD);
    EXPECT_EQ(runs[1].format.color, 0x0000FFu);
    EXPECT_EQ(runs[1].format.height, 240);
    // The italic run inherits colour and height from the text before it.
    EXPECT_EQ(runs[2].format.effects & (CFE_BOLD | CFE_ITALIC), CFE_ITALIC);
    EXPECT_EQ(runs[2].format.color, 0x0000FFu);
    EXPECT_EQ(runs[2].format.height, 240);

    // A mixed selection reports only the fields that agree.
    edit.setSelection(0, -1);
    // The three runs differ in bold, so its mask bit is cleared; none of them is a link, so
    // CFM_LINK agrees across all of them.
    const CharFormat mixed = edit.selectionCharFormat();
    EXPECT_EQ(mixed.mask & CFM_BOLD, 0u);
    EXPECT_EQ(mixed.mask & CFM_LINK, CFM_LINK);
}

TEST(RichEdit, ObjectsTakeOnePositionAndKeepTheirValue) {
    RichEdit edit;
    append(edit, QStringLiteral("ab"));
    ObjectInfo info;
    info.object = std::make_shared<Box>();
    info.user = 0xBEEF;
    ASSERT_TRUE(edit.insertObject(info));
    append(edit, QStringLiteral("cd"));
    // "ab" is at 0 and 1, the object at 2 and "cd" at 3 and 4: five positions.
    EXPECT_EQ(edit.textLength(), 5);

    ObjectInfo found;
    ASSERT_TRUE(edit.objectAt(2, &found));
    EXPECT_EQ(found.user, 0xBEEFu);
    EXPECT_EQ(found.cp, 2);
    EXPECT_FALSE(edit.objectAt(1, nullptr));

    edit.setSelection(2, 3);
    EXPECT_EQ(edit.selectionType(), SEL_OBJECT);
    edit.setSelection(1, 4);
    // 1 to 4 holds b, the object and c, so the type combines object, text and several characters.
    EXPECT_EQ(edit.selectionType(), SEL_OBJECT | SEL_TEXT | SEL_MULTICHAR);
    edit.setSelection(0, 0);
    EXPECT_EQ(edit.selectionType(), SEL_EMPTY);

    // Text containing the object character itself does not become an object.
    append(edit, QString(QChar::ObjectReplacementCharacter));
    EXPECT_EQ(edit.objects().size(), 1u);

    edit.setSelection(2, 3);
    // Deleting the object's single position removes it from the object list.
    edit.replaceSelection(QString(), false);
    EXPECT_TRUE(edit.objects().empty());
}

TEST(RichEdit, ParagraphIndentIsInheritedByNewParagraphs) {
    RichEdit edit;
    append(edit, QStringLiteral("head\r\n"));
    // The indent goes to the empty paragraph after head's break, and the new paragraph that body's
    // break opens takes it over: 0, 220, 220.
    edit.setParagraphStartIndent(220);
    append(edit, QStringLiteral("body\r\nmore"));
    std::vector<int32_t> indents;
    for (const DocItem& item : edit.contents())
        if (item.kind == DocItem::ParagraphStart)
            indents.push_back(item.indentTwips);
    EXPECT_EQ(indents, (std::vector<int32_t>{0, 220, 220}));
}

TEST(RichEdit, StreamInDecodesGbkReadInPieces) {
    RichEdit edit;
    append(edit, QStringLiteral("[]"));
    // The caret sits between the brackets, so the streamed text lands inside them.
    edit.setSelection(1, 1);
    const QByteArray gbk = toGbk(QStringLiteral("宋体 x"));
    int offset = 0;
    int calls = 0;
    const int64_t read = edit.streamInText(
        [&](char* buffer, int64_t) -> int64_t {
            ++calls;
            // Returning 0 ends the stream, so there is one more call than there are bytes, which
            // is why calls exceeds the size.
            if (offset >= gbk.size())
                return 0;
            buffer[0] = gbk[offset++]; // one byte at a time splits the double-byte characters
            return 1;
        },
        true);
    EXPECT_EQ(read, gbk.size());
    EXPECT_GT(calls, gbk.size());
    EXPECT_EQ(edit.plainText(), QStringLiteral("[宋体 x]"));
}

TEST(RichEdit, LinkNotificationCarriesTheLinkRange) {
    RichEdit edit;
    edit.resize(400, 200);
    append(edit, QStringLiteral("see "));
    // "see " fills 0 to 3, so the link covers 4 to 11 and is reported as 4 to 12, the end being
    // one past its last character.
    append(edit, QStringLiteral("http://a"), linkFormat(true));
    append(edit, QStringLiteral(" now"), linkFormat(false));

    std::vector<std::pair<uint32_t, CharRange>> seen;
    edit.setLinkHandler([&](uint32_t msg, CharRange r) { seen.emplace_back(msg, r); });
    edit.clickAt(6);
    EXPECT_TRUE(seen.empty()) << "link notifications are off until asked for";

    edit.setEventMask(ENM_LINK);
    // Position 1 is in "see ", which is not a link.
    edit.clickAt(1);
    EXPECT_TRUE(seen.empty());
    edit.clickAt(6);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, RE_WM_LBUTTONUP);
    EXPECT_EQ(seen[0].second.cpMin, 4);
    EXPECT_EQ(seen[0].second.cpMax, 12);

    // A real button release over the link reports the same range.
    seen.clear();
    edit.show();
    // The point is the middle of character 7, inside the link, three pixels below the top of its
    // line, so both button events land on the link.
    const QPoint left = edit.posFromChar(7), right = edit.posFromChar(8);
    const QPointF at((left.x() + right.x()) / 2.0, left.y() + 3);
    QMouseEvent press(QEvent::MouseButtonPress, at, edit.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, edit.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(edit.viewport(), &press);
    QApplication::sendEvent(edit.viewport(), &release);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, RE_WM_LBUTTONDOWN);
    EXPECT_EQ(seen[1].first, RE_WM_LBUTTONUP);
    EXPECT_EQ(seen[1].second.cpMin, 4);
    EXPECT_EQ(seen[1].second.cpMax, 12);
}

TEST(RichEdit, ScrollInformationReachesTheBottom) {
    RichEdit edit;
    edit.resize(200, 100);
    edit.show();
    for (int i = 0; i < 100; ++i)
        append(edit, QStringLiteral("line %1\n").arg(i));
    edit.scrollToBottom();
    ScrollInfo info;
    ASSERT_TRUE(edit.verticalScrollInfo(&info));
    EXPECT_GT(info.nMax, info.nPage);
    // At the bottom, the position is the largest one that still shows a full page: nMax - nPage +
    // 1.
    EXPECT_EQ(info.nPos, info.nMax - info.nPage + 1);
}

TEST(RichEdit, AnEditGroupIsLaidOutOnceAndKeepsCaretFormatsAndScrolling) {
    RichEdit edit;
    edit.resize(200, 100);
    edit.show();
    append(edit, QStringLiteral("first\n"));
    {
        // Layout waits until the group is destroyed at the closing brace; the checks after the
        // block show that scrolling and the caret are applied then.
        RichEdit::EditGroup group(&edit);
        for (int i = 0; i < 100; ++i)
            append(edit, QStringLiteral("line %1\n").arg(i), linkFormat(i % 2 == 0));
        // Inside the group the text, the caret and the formats are already the new ones.
        EXPECT_EQ(edit.selection().cpMin, edit.textLength());
        // "first\n" fills 0 to 5, so 6 to 12 is the first appended line, written with i = 0 and
        // therefore as a link.
        edit.setSelection(6, 12);
        EXPECT_EQ(edit.selectedText(), QStringLiteral("line 0"));
        EXPECT_TRUE(edit.selectionCharFormat().effects & CFE_LINK);
        edit.setSelection(edit.textLength(), edit.textLength());
        edit.scrollToBottom(); // waits for the end of the group
    }
    ScrollInfo info;
    ASSERT_TRUE(edit.verticalScrollInfo(&info));
    EXPECT_GT(info.nMax, info.nPage);
    EXPECT_EQ(info.nPos, info.nMax - info.nPage + 1);
    EXPECT_EQ(edit.selection().cpMin, edit.textLength());
}

TEST(RichEdit, FormatOfRangesMarksExactlyThoseRangesAcrossParagraphs) {
    RichEdit edit;
    append(edit, QStringLiteral("abcdef\nghij\nklmnop"));
    // Unsorted, overlapping, one across two breaks, one empty.
    edit.setCharFormatOfRanges({{14, 16}, {1, 3}, {2, 4}, {5, 13}, {9, 9}}, linkFormat(true));
    std::string marks;
    for (int32_t cp = 0; cp < edit.textLength(); ++cp) {
        edit.setSelection(cp, cp + 1);
        marks += (edit.selectionCharFormat().effects & CFE_LINK) ? 'L' : '.';
    }
    // A range ends before its second bound: 1-3 and 2-4 together mark 1 to 3, 5-13 marks 5 to 12
    // across both breaks at 6 and 11, 14-16 marks 14 and 15, and 9-9 marks nothing.
    EXPECT_EQ(marks, ".LLL.LLLLLLLL.LL..");
    // The selection is not touched by a format of ranges.
    edit.setSelection(2, 3);
    edit.setCharFormatOfRanges({{0, 18}}, linkFormat(false));
    EXPECT_EQ(edit.selection().cpMin, 2);
    EXPECT_EQ(edit.selection().cpMax, 3);
    // The range 0 to 18 covers the whole text, so the link is off under the untouched selection as
    // well.
    EXPECT_FALSE(edit.selectionCharFormat().effects & CFE_LINK);
}

TEST(RichEdit, ALinkRunAcrossParagraphBreaksIsOneRange) {
    RichEdit edit;
    edit.setEventMask(ENM_LINK);
    std::vector<CharRange> seen;
    edit.setLinkHandler([&](uint32_t, CharRange r) { seen.push_back(r); });
    append(edit, QStringLiteral("go "));
    append(edit, QStringLiteral("http://a\nb\r\nc"), linkFormat(true));
    append(edit, QStringLiteral(" done\nnext"), linkFormat(false));
    for (int32_t cp : {3, 9, 12, 14}) {
        seen.clear();
        edit.clickAt(cp);
        ASSERT_EQ(seen.size(), 1u) << cp;
        EXPECT_EQ(seen[0].cpMin, 3) << cp;
        EXPECT_EQ(seen[0].cpMax, 15) << cp;
    }
    seen.clear();
    // 15 is the blank after the link and 18 is a letter of "done", both outside it.
    edit.clickAt(15);
    edit.clickAt(18);
    EXPECT_TRUE(seen.empty());
}

TEST(RichEdit, ALongWordWrapsAnywhereWhileItIsInTheText) {
    RichEdit edit;
    append(edit, QStringLiteral("short words only "));
    EXPECT_EQ(edit.wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    // A word made of many small appends, as formatted runs arrive.
    for (int i = 0; i < 1100; ++i)
        append(edit, QStringLiteral("x"));
    // After 1,100 single-character appends the run counts as a long word, and the control wraps
    // anywhere without adding anything to the text.
    EXPECT_EQ(edit.wordWrapMode(), QTextOption::WrapAnywhere);
    EXPECT_EQ(edit.textLength(), 17 + 1100); // nothing is added to the text
    append(edit, QStringLiteral(" more"));
    // Cutting the word away brings word wrapping back.
    edit.setSelection(0, 17 + 1100);
    // 17 is the length of "short words only ", so 0 to 1117 takes the long word and everything
    // before it.
    edit.replaceSelection(QString(), false);
    EXPECT_EQ(edit.plainText(), QStringLiteral(" more"));
    EXPECT_EQ(edit.wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Ideographs and blanks break words: 2,000 of them are no long word.
    append(edit, QString(2000, QChar(0x4E2D)));
    EXPECT_EQ(edit.wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
}

// Qt's layout runs without end on a text taller than about 8.4 million pixels; the control keeps
// every text below that, whatever is put in.
TEST(RichEdit, NothingMakesTheTextTallerThanItsLayoutCanTake) {
    RichEdit edit;
    edit.resize(300, 200);
    auto tallBox = [&] {
        ObjectInfo info;
        info.object = std::make_shared<Box>();
        info.extentX = 100;
        // Extents are in units of 1/2540 inch: at 96 dots per inch, 4096 pixels give 4096 * 2540 /
        // 96 = 108,373.
        info.extentY = int32_t(4096 * 2540.0 / edit.logicalDpiY()); // 4096 pixels
        return info;
    };
    int accepted = 0;
    {
        RichEdit::EditGroup group(&edit);
        for (int i = 0; i < 2000; ++i) {
            edit.setSelection(edit.textLength(), edit.textLength());
            accepted += edit.insertObject(tallBox()) ? 1 : 0;
        }
    }
    // Together, 2,000 objects would be 8,192,000 pixels tall; the control accepts more than 1,000
    // of them but not all.
    EXPECT_GT(accepted, 1000);
    EXPECT_LT(accepted, 2000);
    // Lines at the largest size: only what fits goes in.
    CharFormat huge;
    huge.mask = CFM_SIZE;
    huge.height = 2000;
    edit.setSelection(0, -1);
    edit.replaceSelection(QString(), false);
    const int32_t before = edit.textLength();
    // 100,000 breaks at the largest size: more than 1,000 go in but not all, and the layout height
    // stays below 8,388,607.
    append(edit, QString(100000, u'\n'), huge);
    EXPECT_GT(edit.textLength(), before + 1000);
    EXPECT_LT(edit.textLength(), before + 100000);
    EXPECT_LT(edit.document()->documentLayout()->documentSize().height(), 8388607.0);
    // Once the text is gone there is room again.
    edit.setSelection(0, -1);
    edit.replaceSelection(QString(), false);
    edit.setSelection(0, 0);
    // With the text cleared, an object as tall as those that were refused goes in again.
    EXPECT_TRUE(edit.insertObject(tallBox()));
}

// A control without undo (the conversation) lets an object go as soon as its character does, and
// the objects that follow reuse the formats of those that went: a long conversation whose history
// is cut keeps as many formats as its history holds, not one for every object it ever showed.
TEST(RichEdit, CutObjectsGoAtOnceAndTheirFormatsAreReused) {
    RichEdit edit;
    edit.setUndoRedoEnabled(false);
    std::weak_ptr<RichObject> first;
    qsizetype formatsAfterWarmUp = 0;
    for (int round = 0; round < 60; ++round) {
        for (int i = 0; i < 20; ++i) {
            append(edit, QStringLiteral("line "), linkFormat(i % 2 == 0));
            ObjectInfo info;
            info.object = std::make_shared<Box>();
            // Only a weak pointer to the first object is kept, and info goes out of scope on every
            // pass, so the control's own hold is what keeps the object alive.
            if (round == 0 && i == 0)
                first = info.object;
            const int32_t end = edit.textLength();
            edit.setSelection(end, end);
            ASSERT_TRUE(edit.insertObject(info));
        }
        // The history keeps its last 20 objects: what came before is cut.
        if (edit.textLength() > 6 * 20) {
            // Each round adds 20 times "line " (5 positions) plus one object, 120 positions; once
            // the text is longer than that, everything but the last 120 positions is cut, which
            // keeps the last 20 objects.
            edit.setSelection(0, edit.textLength() - 6 * 20);
            edit.replaceSelection(QString(), false);
        }
        // Round 0 ends at exactly 120 positions, so nothing is cut; round 1 reaches 240 and cuts
        // the first 120, which hold the first object.
        if (round == 1) {
            EXPECT_TRUE(first.expired()) << "the cut object is let go with its character";
        }
        if (round == 5)
            formatsAfterWarmUp = edit.document()->allFormats().size();
    }
    EXPECT_EQ(edit.objects().size(), 20u);
    // The format count taken after round 5 bounds the count at the end: later rounds reuse the
    // formats of the objects cut before them.
    EXPECT_LE(edit.document()->allFormats().size(), formatsAfterWarmUp);

    // One object replaced in the middle of the text goes at once too.
    ObjectInfo one;
    one.object = std::make_shared<Box>();
    std::weak_ptr<RichObject> replaced = one.object;
    edit.setSelection(3, 3);
    ASSERT_TRUE(edit.insertObject(one));
    // Clearing one drops the test's own shared pointer, so only the control still holds the object
    // when its character is replaced.
    one = ObjectInfo{};
    // Position 3 is inside the first "line ", so the new object sits at 3 and 3 to 4 selects just
    // that object.
    edit.setSelection(3, 4);
    edit.replaceSelection(QStringLiteral("x"), false);
    EXPECT_TRUE(replaced.expired());
    // The replaced object is gone, and the 20 objects from the loop remain.
    EXPECT_EQ(edit.objects().size(), 20u);
}
