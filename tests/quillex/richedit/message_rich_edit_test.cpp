/*
 * Tests the message view in a shown host window. The host's handler keeps the link range sent to
 * it and returns `answer`, and the link opener records each text it is asked to open. Text goes in
 * as GBK through AppendText. The tests read back what the underlying control holds: plain text,
 * formatted runs, embedded objects, selection and scroll height. They also check the edit's own
 * lists, namely message starts, link ranges, anchors and element records, as messages are
 * appended, trimmed, fitted, folded and clicked.
 */
#include "quillex/richedit/message_rich_edit.h"

#include "platform/com/com.h"
#include "platform/gbk/gbk.h"

#include <QMimeData>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

using platform::CharFormat;

namespace {

// Stands in for an embedded object. It is 20 by 20 pixels and paints itself blue, so it takes one
// character position and can be hit by a click.
class Box : public platform::RichObject {
public:
    QSize sizePixels() const override { return QSize(20, 20); }
    void paint(QPainter& p, const QRectF& r) override { p.fillRect(r, Qt::blue); }
    QString describe() const override { return QStringLiteral("box"); }
};

// A host window that answers 1724 as told and remembers what reached it.
class Conversation : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<QWidget>();
        host->resize(400, 300);
        host->show(); // the text is laid out once the window is on screen
        // Every other message gets 0. For the link message, l points to a LinkRange. Its start is
        // copied during the call so the test can check it after the call without reading through
        // the pointer. The returned `answer` decides the outcome: the link test shows 1 stops the
        // text from being opened, and 0 lets it open.
        hostHandle = platform::RegisterWindow(host.get(), [this](HWND, UINT msg, WPARAM, LPARAM l) -> LRESULT {
            if (msg == WM_KX_LINK_CLICK) {
                clicked = reinterpret_cast<const CMessageRichEdit::LinkRange*>(l);
                clickedStart = clicked->start;
                return answer;
            }
            return 0;
        });
        ASSERT_TRUE(edit.Create(hostHandle, QRect(0, 0, 400, 300)));
        // Records each text instead of opening it, so a test can check which text a click would
        // have opened.
        edit.SetLinkOpener([this](const QString& text) { opened.push_back(text); });
    }

    platform::RichEdit& control() { return *edit.Control(); }
    QString text() { return control().plainText(); }
    // Codes are off (both code arguments are 0), so the bytes are shown as given apart from line
    // breaks.
    void append(const char* gbk) { edit.AppendText(gbk, edit.DefaultFormat(), 0, 0); }
    // AppendText takes GBK bytes, so Unicode test text is converted before it is appended.
    std::string gbk(const QString& s) { return platform::toGbk(s).toStdString(); }

    std::unique_ptr<QWidget> host;
    HWND hostHandle = nullptr;
    CMessageRichEdit edit;
    LRESULT answer = 0;
    const CMessageRichEdit::LinkRange* clicked = nullptr;
    int32_t clickedStart = -1;
    std::vector<QString> opened;
};

} // namespace

TEST_F(Conversation, SetUpGivesTheDefaultFormats) {
    const CharFormat& f = edit.DefaultFormat();
    // Checks the default format's height, character set, colour and face name as set up by Create.
    EXPECT_EQ(f.height, 180);
    EXPECT_EQ(f.charSet, 134);
    EXPECT_EQ(f.color, 0x408000u);
    EXPECT_EQ(f.face, QStringLiteral("宋体"));
    // All five top bits of the mask must be set, and the bold and automatic-colour effects must be
    // clear.
    EXPECT_EQ(f.mask & 0xF8000000u, 0xF8000000u);
    EXPECT_EQ(f.effects & (platform::CFE_BOLD | platform::CFE_AUTOCOLOR), 0u);
    // The link format touches the link bit only, so applying it adds the link effect without
    // changing anything else in the run.
    EXPECT_EQ(edit.LinkFormat().mask, platform::CFM_LINK);
    EXPECT_EQ(edit.LinkFormat().effects, platform::CFE_LINK);
    EXPECT_TRUE(control().eventMask() & platform::ENM_LINK);
    // The view is read-only and reports link events to itself. Its handle is a live window whose
    // parent is the host.
    EXPECT_TRUE(control().isReadOnly());
    EXPECT_TRUE(platform::IsWindow(edit.Handle()));
    EXPECT_EQ(platform::GetParent(edit.Handle()), hostHandle);
}

TEST_F(Conversation, TrailingCarriageReturnBecomesOneLineFeed) {
    // Each break is stored as one '\r'. "abc\r" gives 4 positions.
    append("abc\r");
    EXPECT_EQ(edit.TextLength(), 4);
    EXPECT_EQ(text(), QStringLiteral("abc\r"));
    // The "\r\n" becomes a single '\r', so the length becomes 8 rather than 9.
    append("def\r\n");
    EXPECT_EQ(text(), QStringLiteral("abc\rdef\r"));
    // An empty append adds nothing, and the length stays 8.
    append("");
    EXPECT_EQ(edit.TextLength(), 8);

    // The text takes the given format.
    for (const platform::DocItem& item : control().contents())
        if (item.kind == platform::DocItem::Text) {
            EXPECT_EQ(item.format.color, 0x408000u);
            EXPECT_EQ(item.format.height, 180);
        }
}

// flag goes to SetCodeMode, and codesAllowed and codeMode go to AppendText. Removal happens only
// when all three are 1 and the marker is present. In the first case the 'x' before the marker
// goes, the two bytes from \x14 go, and \x15 goes together with the nine characters after it,
// leaving "abcdef".
TEST_F(Conversation, LegacyCodesAreRemovedInCodeMode) {
    const struct {
        int flag;
        int codesAllowed;
        int codeMode;
        std::string input;
        std::string shown;
    } cases[] = {
        // clang-format off
        // own message with the marker: faces and pictures removed, text before the marker dropped
        {1, 1, 1, "x\x13L" "ab\x14Zcd\x15" "123456789ef", "abcdef"},
        {1, 1, 1, "\x13L" "a\x15" "123456789b\x14Qc\x15" "987654321", "abc"},
        // without the marker nothing is inserted
        {1, 1, 1, "ab\x14Zcd", ""},
        // code mode 0: face codes go, picture codes stay, a marker is plain text
        {1, 1, 0, "ab\x14Zcd\x15" "12", "abcd\x15" "12"},
        {1, 1, 0, "\x13L" "ab", "\x13L" "ab"},
        // codes cut short at the end do not read past the text
        {1, 1, 1, "\x13L" "ab\x14", "ab"},
        {1, 1, 1, "\x13L" "ab\x15" "12", "ab"},
        // codes not allowed or flag clear: the text as it is
        {1, 0, 1, "a\x14Zb", "a\x14Zb"},
        {0, 1, 1, "a\x14Zb", "a\x14Zb"},
        // clang-format on
    };
    for (const auto& c : cases) {
        // The text is cleared before each case, so each case's result stands alone.
        edit.Clear();
        edit.SetCodeMode(c.flag);
        // AppendText returns 0 in every case, including the one where nothing is shown.
        EXPECT_EQ(edit.AppendText(c.input.c_str(), edit.DefaultFormat(), c.codesAllowed, c.codeMode), 0);
        EXPECT_EQ(text(), QString::fromLatin1(c.shown.c_str())) << c.input;
    }
}

TEST_F(Conversation, TrimHistoryKeepsTheLastMessagesAndMovesEveryList) {
    // 50 messages of 10 positions each ("msg NN..\r\n" = 9 characters and one break).
    static const char* values[] = {"early", "late"};
    // TrimHistory(50, 10) comes before each append and records where the new message starts. Each
    // message is 10 positions, so message i starts at 10 * i. Message 3 starts at 30 and message
    // 12 at 120.
    for (int i = 0; i < 50; ++i) {
        edit.TrimHistory(50, 10);
        const int32_t start = edit.TextLength();
        append(QStringLiteral("msg %1...\r\n").arg(i, 2, 10, QLatin1Char('0')).toLatin1().constData());
        if (i == 3) {
            // Message 3 gets a link at 30..33, an anchor at 31 and a record at 32. Message 12 gets
            // the same at 120..123, 121 and 122. Only message 12's entries should survive the
            // trim.
            edit.AddLinkRange(start, start + 3, 100, values[0]);
            edit.Anchors().push_back(start + 1);
            auto e = std::make_unique<ElementRecord>();
            e->kind = ElementRecord::Shown;
            e->position = start + 2;
            edit.Elements().push_back(std::move(e));
        }
        if (i == 12) {
            edit.AddLinkRange(start, start + 3, 101, values[1]);
            edit.Anchors().push_back(start + 1);
            auto e = std::make_unique<ElementRecord>();
            e->kind = ElementRecord::Downloading;
            e->position = start + 2;
            edit.Elements().push_back(std::move(e));
        }
    }
    // This record stands at no position in the text, and the trim drops it too: only one record is
    // left afterwards.
    auto unplaced = std::make_unique<ElementRecord>(); // kind 1 records carry position -1
    edit.Elements().push_back(std::move(unplaced));
    ASSERT_EQ(edit.MessageStarts().size(), 50u);
    EXPECT_EQ(edit.TextLength(), 500);

    // Fifty starts reach the limit, so the 10 oldest messages go. That is 100 positions, which
    // leaves 500 - 100 = 400. The 40 starts left move down by 100, and the new message's start at
    // 400 is added, giving 41. Message 12's link becomes 20..23, its anchor 21 and its record 22.
    // Message 3's entries go.
    edit.TrimHistory(50, 10); // the 51st header
    EXPECT_EQ(edit.TextLength(), 400);
    EXPECT_TRUE(text().startsWith(QStringLiteral("msg 10...\r")));
    ASSERT_EQ(edit.MessageStarts().size(), 41u);
    EXPECT_EQ(edit.MessageStarts().front(), 0);
    EXPECT_EQ(edit.MessageStarts().back(), 400);
    ASSERT_EQ(edit.LinkRanges().size(), 1u);
    EXPECT_EQ(edit.LinkRanges()[0].start, 20);
    EXPECT_EQ(edit.LinkRanges()[0].end, 23);
    EXPECT_EQ(edit.LinkRanges()[0].value, values[1]);
    EXPECT_EQ(edit.Anchors(), (std::vector<int32_t>{21}));
    ASSERT_EQ(edit.Elements().size(), 1u);
    EXPECT_EQ(edit.Elements()[0]->position, 22);
    EXPECT_EQ(edit.Elements()[0]->kind, ElementRecord::Downloading);
}

TEST_F(Conversation, TrimHistoryOneOfOneKeepsOnlyTheNewMessage) {
    for (const char* m : {"first\r\n", "second\r\n", "third\r\n"}) {
        // With a limit of 1 and a count of 1, each call removes the only message there is, so just
        // the last one appended remains, starting at 0.
        edit.TrimHistory(1, 1);
        append(m);
    }
    EXPECT_EQ(text(), QStringLiteral("third\r"));
    EXPECT_EQ(edit.MessageStarts(), (std::vector<int32_t>{0}));
}

// Messages at the largest size: old ones go while the text is taller than asked, the newest stays.
TEST_F(Conversation, FitHistoryCutsOldMessagesWhileTheTextIsTooTall) {
    // A large height and 4000 breaks per message make each message very tall. The test then
    // compares the control's height bound with the height asked for.
    platform::CharFormat huge = edit.DefaultFormat();
    huge.height = 2000;
    const std::string lines(4000, '\n');
    for (const char* m : {"one", "two", "three"}) {
        edit.TrimHistory(50, 10);
        edit.AppendText((m + lines).c_str(), huge, 0, 0);
    }
    ASSERT_EQ(3u, edit.MessageStarts().size());
    const double tall = control().heightBound();
    // FitHistory cuts whole messages from the front while the height bound is above the limit it
    // is given.
    edit.FitHistory(tall); // tall enough already: nothing goes
    EXPECT_EQ(3u, edit.MessageStarts().size());
    // Halving the limit removes at least the first message, so the text then starts at "two" or
    // "three". The bound must end up no higher than the limit.
    edit.FitHistory(tall / 2);
    EXPECT_LT(edit.MessageStarts().size(), 3u);
    EXPECT_TRUE(text().startsWith(QStringLiteral("two\r")) || text().startsWith(QStringLiteral("three\r")));
    EXPECT_LE(control().heightBound(), tall / 2);
    edit.FitHistory(0); // the newest message always stays
    EXPECT_EQ(1u, edit.MessageStarts().size());
    EXPECT_TRUE(text().startsWith(QStringLiteral("three\r")));
}

TEST_F(Conversation, TrimHistoryIgnoresBadArguments) {
    // append does not trim, so no start has been recorded yet. Any start that shows up must have
    // come from TrimHistory.
    append("keep\r\n");
    // A limit of 0 or below, a count of 0, and a count above the limit ((5, 6) and (1, 2)) are
    // each rejected. No start is recorded and the text is not cut.
    for (auto [limit, count] : {std::pair{0, 1}, {-1, 1}, {5, 0}, {5, 6}, {1, 2}}) {
        edit.TrimHistory(limit, count);
        EXPECT_TRUE(edit.MessageStarts().empty()) << limit << "/" << count;
    }
    EXPECT_EQ(text(), QStringLiteral("keep\r"));
}

TEST_F(Conversation, ContextMenuEnablesItsItemsByTheSelection) {
    // Builds a string such as "59+ 60- " from each item's id and enabled flag. The default point
    // lies in the lower part of the 400 by 300 view.
    auto enabled = [this](const QPoint& at = QPoint(300, 250)) {
        std::string flags;
        for (const auto& item : edit.ContextMenuItems(at))
            flags += std::to_string(item.id) + (item.enabled ? "+" : "-") + " ";
        return flags;
    };
    // The cases show a pattern. 59 is enabled only while the selection is not empty. 60 is
    // disabled when the text holds nothing but blanks and breaks, or when all of it is already
    // selected (0, -1).
    EXPECT_EQ(enabled(), "59- 60- ");
    append("  \r\n");
    EXPECT_EQ(enabled(), "59- 60- ") << "blanks and line ends alone are nothing to select";
    append("hello world\r\n");
    control().setSelection(0, 0);
    EXPECT_EQ(enabled(), "59- 60+ ");
    control().setSelection(4, 9);
    EXPECT_EQ(enabled(), "59+ 60+ ");
    control().setSelection(0, -1);
    EXPECT_EQ(enabled(), "59+ 60- ");
    // Positions 0 to 2 hold two blanks and the break of "  \r". Selecting them still enables 59
    // and leaves 60 enabled, because the whole text is not selected.
    control().setSelection(0, 3);
    EXPECT_EQ(enabled(), "59+ 60+ ") << "selected blanks only";
    control().setSelection(2, 9);
    // Building the menu at another point must not move the selection, which stays at 2 to 9.
    edit.ContextMenuItems(QPoint(1, 1));
    EXPECT_EQ(control().selection().cpMin, 2);
    EXPECT_EQ(control().selection().cpMax, 9);
}

TEST_F(Conversation, ContextMenuOffersCancelOnAPictureStillDownloading) {
    append("x");
    auto downloading = std::make_unique<ElementRecord>();
    downloading->kind = ElementRecord::Downloading;
    downloading->position = 1;
    platform::ObjectInfo info;
    info.object = std::make_shared<Box>();
    info.user = reinterpret_cast<uintptr_t>(downloading.get());
    // The positions are: 'x' at 0, the downloading object at 1, 'y' at 2, the shown object at 3
    // and the object with no record at 4.
    control().insertObject(info);
    edit.Elements().push_back(std::move(downloading));
    append("y");
    auto shown = std::make_unique<ElementRecord>();
    shown->kind = ElementRecord::Shown;
    info.user = reinterpret_cast<uintptr_t>(shown.get());
    control().insertObject(info);
    edit.Elements().push_back(std::move(shown));
    // An object whose record was dropped still shows; its value must not be read.
    info.user = 0x12345678;
    control().insertObject(info);

    // Aims at the middle of character cp horizontally and 5 pixels below its top, so the point
    // falls on that character rather than on its neighbour.
    auto itemsAt = [this](int32_t cp) {
        const QPoint left = control().posFromChar(cp);
        const QPoint right = control().posFromChar(cp + 1);
        std::vector<int> ids;
        for (const auto& item : edit.ContextMenuItems(QPoint((left.x() + right.x()) / 2, left.y() + 5)))
            ids.push_back(item.id);
        return ids;
    };
    // Only the object whose record is Downloading adds 40099. A shown picture, an object without a
    // record and plain text get the two usual items.
    EXPECT_EQ(itemsAt(1), (std::vector<int>{59, 60, 40099}));
    EXPECT_EQ(itemsAt(3), (std::vector<int>{59, 60}));
    EXPECT_EQ(itemsAt(4), (std::vector<int>{59, 60}));
    EXPECT_EQ(itemsAt(0), (std::vector<int>{59, 60}));
    const auto items = edit.ContextMenuItems(QPoint(0, 0));
    EXPECT_EQ(items[0].caption, QStringLiteral("复制"));
    EXPECT_EQ(items[1].caption, QStringLiteral("全部选择"));
}

TEST_F(Conversation, LinkClickGoesToTheParentOrOpensTheText) {
    static const char* value = "v";
    append("see ");
    control().setSelection(4, 4);
    edit.AppendText(gbk(QStringLiteral("http://a")).c_str(), edit.LinkFormat(), 0, 0);
    edit.AppendText(" and ", edit.DefaultFormat(), 0, 0);
    edit.AppendText("b.html", edit.LinkFormat(), 0, 0);
    edit.AddLinkRange(4, 12, 100, value);
    control().setSelection(1, 2);

    // With an answer of 1, a click at 6 inside the range is sent to the host with the range
    // starting at 4. Nothing is opened, and the selection of 1 to 2 stays.
    answer = 1;
    control().clickAt(6);
    ASSERT_NE(clicked, nullptr);
    EXPECT_EQ(clickedStart, 4);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(control().selection().cpMin, 1);

    clicked = nullptr;
    answer = 0;
    // With an answer of 0, the host is still asked, and then the linked text under the click is
    // opened. The selection still stays.
    control().clickAt(6);
    EXPECT_NE(clicked, nullptr);
    EXPECT_EQ(opened, (std::vector<QString>{QStringLiteral("http://a")}));
    EXPECT_EQ(control().selection().cpMax, 2);

    // Linked text without a range record is opened without asking the parent.
    clicked = nullptr;
    opened.clear();
    control().clickAt(18);
    EXPECT_EQ(clicked, nullptr);
    EXPECT_EQ(opened, (std::vector<QString>{QStringLiteral("b.html")}));

    // No parent window: the text is opened.
    opened.clear();
    answer = 1;
    // Once the host handle is gone, a click inside the range opens the text even though the answer
    // is 1, because no handler can be reached.
    platform::UnregisterWindow(hostHandle);
    control().clickAt(5);
    EXPECT_EQ(clicked, nullptr);
    EXPECT_EQ(opened, (std::vector<QString>{QStringLiteral("http://a")}));
}

TEST_F(Conversation, UnlinkAndMarkChosenChangeOnlyTheirRange) {
    static const char* first = "1";
    static const char* second = "2";
    edit.AppendText("aaa", edit.LinkFormat(), 0, 0);
    edit.AppendText(" ", edit.DefaultFormat(), 0, 0);
    edit.AppendText("bbb", edit.LinkFormat(), 0, 0);
    edit.AddLinkRange(0, 3, 100, first);
    edit.AddLinkRange(4, 7, 101, second);

    // Nothing is removed unless the code and the value both match. Here the value belongs to the
    // range with code 100.
    edit.Unlink(101, first); // code and value must both match
    EXPECT_EQ(edit.LinkRanges().size(), 2u);
    // Removing the range also clears the link effect from "aaa". MarkLinkChosen then adds bold to
    // "bbb" and keeps its link effect.
    edit.Unlink(100, first);
    ASSERT_EQ(edit.LinkRanges().size(), 1u);
    edit.MarkLinkChosen(second);

    // Maps each text run to just its link and bold effects, so other format bits cannot disturb
    // the comparison.
    std::map<QString, uint32_t> effects;
    for (const auto& item : control().contents())
        if (item.kind == platform::DocItem::Text)
            effects[item.text] = item.format.effects & (platform::CFE_LINK | platform::CFE_BOLD);
    EXPECT_EQ(effects[QStringLiteral("aaa")], 0u);
    EXPECT_EQ(effects[QStringLiteral("bbb")], platform::CFE_LINK | platform::CFE_BOLD);
}

TEST_F(Conversation, DropAnchorsAndInsertAtSelectionKeepPositions) {
    // "ab" is at 0..1, the box at 2 with an anchor on it, "cd" at 3..4, and the record at 4.
    append("ab");
    platform::ObjectInfo info;
    info.object = std::make_shared<Box>();
    control().insertObject(info);
    edit.Anchors().push_back(2);
    append("cd");
    auto e = std::make_unique<ElementRecord>();
    e->position = 4;
    edit.Elements().push_back(std::move(e));

    // The anchor list is emptied and the anchored object goes, with a space left in its place. The
    // length stays at 5, so the record's position is still right.
    edit.DropAnchors();
    EXPECT_TRUE(edit.Anchors().empty());
    EXPECT_EQ(text(), QStringLiteral("ab cd"));
    EXPECT_TRUE(control().objects().empty());

    control().setSelection(1, 1);
    // One character inserted at 1 comes before the record, which moves it from 4 to 5.
    edit.InsertAtSelection(" ");
    EXPECT_EQ(text(), QStringLiteral("a b cd"));
    EXPECT_EQ(edit.Elements()[0]->position, 5);
}

TEST_F(Conversation, DropsOfThePrivateFormatAreRefused) {
    QMimeData own, other;
    own.setData(CRichEditBase::PrivateFormat(), "x");
    other.setText(QStringLiteral("t"));
    // Only data carrying the private format with the third argument true is refused with E_FAIL.
    // With that argument false it is accepted with S_OK. Other data, a false second argument and
    // null all give E_NOTIMPL.
    EXPECT_EQ(edit.QueryAcceptData(&own, true, false), S_OK);
    EXPECT_EQ(edit.QueryAcceptData(&own, true, true), E_FAIL);
    EXPECT_EQ(edit.QueryAcceptData(&other, true, true), E_NOTIMPL);
    EXPECT_EQ(edit.QueryAcceptData(&own, false, true), E_NOTIMPL);
    EXPECT_EQ(edit.QueryAcceptData(nullptr, true, true), E_NOTIMPL);
}

TEST_F(Conversation, WindowMessagesReachTheControl) {
    append("text");
    // Command 60 selects the whole text, 0 to 4. The length query counts the same 4 characters.
    platform::SendMessage(edit.Handle(), WM_COMMAND, 60, 0);
    EXPECT_EQ(control().selection().cpMin, 0);
    EXPECT_EQ(control().selection().cpMax, 4);
    EXPECT_EQ(platform::SendMessage(edit.Handle(), WM_GETTEXTLENGTH, 0, 0), 4);

    QImage target(10, 10, QImage::Format_RGB32);
    QPainter painter(&target);
    QRect rect(0, 0, 10, 10);
    // The background message takes a painter and a rectangle, returns 1, and paints the rectangle
    // white.
    EXPECT_EQ(platform::SendMessage(edit.Handle(), WM_KX_PAINT_BACKGROUND, reinterpret_cast<WPARAM>(&painter),
                                    reinterpret_cast<LPARAM>(&rect)),
              1);
    painter.end();
    EXPECT_EQ(target.pixel(5, 5), QColor(Qt::white).rgb());

    HWND handle = edit.Handle();
    // After Destroy the handle no longer names a window and Control() is null.
    edit.Destroy();
    EXPECT_FALSE(platform::IsWindow(handle));
    EXPECT_EQ(edit.Control(), nullptr);
}

// A message body of more lines than are shown: the first 1,000 are, however the runs fall, and one
// line at the end counts the rest; the next message starts afresh.
TEST_F(Conversation, AMessageOfThousandsOfLinesIsShownFolded) {
    // The cases and their expected results show that a body's first 1000 lines are shown and the
    // rest are replaced by one line that counts them. 1500 lines give 500 hidden lines. The 1200
    // lines plus an unbroken "tail" give 200 + 1 = 201. Exactly 1000 lines give no counting line.
    // The count is taken the same way whether the lines come as one run or one run per line.
    const struct {
        const char* name;
        std::vector<std::string> runs;
        int folded;
    } cases[] = {
        {"one run", {[] {
             std::string s;
             for (int i = 0; i < 1500; ++i)
                 s += "ab\n";
             return s;
         }()},
         500},
        {"a run per line, the last without its break", std::vector<std::string>(1200, "x\r\n"), 200},
        {"exactly the shown lines", std::vector<std::string>(1000, "y\n"), 0},
    };
    for (const auto& c : cases) {
        edit.Clear();
        // SetBodyIndent starts a new body, and the line count starts again from it.
        // ResetFormatAtEnd ends the body, and the checks show the counting line is there once it
        // has run.
        edit.SetBodyIndent();
        for (const std::string& run : c.runs)
            append(run.c_str());
        // Only the 1200-line case gets "tail". It is one more line without a break, so the note
        // counts 201.
        if (c.folded == 200)
            append("tail");
        edit.ResetFormatAtEnd();
        const QString shown = text();
        const int breaks = int(shown.count(QLatin1Char('\r')));
        const QString note = QStringLiteral("……还有 %1 行未显示").arg(c.folded + (c.folded == 200 ? 1 : 0));
        EXPECT_EQ(c.folded > 0, shown.contains(note)) << c.name << ": " << shown.right(40).toStdString();
        // A folded body shows 1000 lines plus the break of its counting line, which makes 1001
        // '\r'. An unfolded body shows exactly 1000.
        EXPECT_EQ(c.folded > 0 ? 1001 : 1000, breaks) << c.name;
    }
    // A short message after the folded body is shown in full, which proves the count does not
    // carry over from the previous body.
    edit.SetBodyIndent();
    append("short\n");
    edit.ResetFormatAtEnd();
    EXPECT_TRUE(text().endsWith(QStringLiteral("short\r"))) << text().right(20).toStdString();
}
