/*
 * Drives the law reader window TMemoForm against a real law.mdb built in a temporary folder.
 * Message boxes, questions and the font, save and print dialogs are replaced by handlers, as is
 * the automation factory; each handler records what it is shown and returns the answer the test
 * picks. The Reader fixture creates three laws and connects the data module. Its open() builds a
 * shown form from a FakeList and a ReaderContext, whose currentXh and currentFavorite pointers
 * receive what the form reports. Database effects are read through value() on a separate
 * connection, so they show only committed data.
 */
#include "law/data/dm_sys.h"
#include "law/data/law_rows.h"
#include "law/data/provider.h"
#include "law/data/schema.h"
#include "law/data/value.h"
#include "law/reader/find_dialog.h"
#include "law/reader/law_print.h"
#include "law/reader/memo_form.h"
#include "law/reader/reader_prompts.h"
#include "law/reader/search_words.h"
#include "law/reader/word_basic.h"
#include "platform/gbk/gbk.h"
#include "platform/ini/ini_file.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <unistd.h>

using namespace law;
using namespace law::reader;

namespace {

// Unit and date derive from xh so tests can predict them: xh 2 gives unit 国务院2 and date
// 2001-05-02. Only the last digit of xh reaches the date. The type is 11 for every row.
data::LawRow law(int64_t xh, std::string title, std::string content, std::string favorites = "0") {
    data::LawRow r;
    r.xh = xh;
    r.title = std::move(title);
    r.unit = "国务院" + std::to_string(xh);
    r.date = "2001-05-0" + std::to_string(xh % 10);
    r.type = 11;
    r.content = std::move(content);
    r.favorites = std::move(favorites);
    return r;
}

// The main list as the reader sees it; `selected` stands for the list's own selection.
struct FakeList : LawListAccess {
    // Row i of the list holds xhs[i]; xhAt uses at(), so a row outside the vector throws
    // std::out_of_range.
    std::vector<qint64> xhs;
    // Only the tests set and read it; the stepping test expects it unchanged after the form has
    // moved along the list.
    int selected = -1;
    int rowCount() const override { return static_cast<int>(xhs.size()); }
    qint64 xhAt(int row) const override { return xhs.at(static_cast<size_t>(row)); }
};

struct Message {
    // One recorded box, used for both messages and questions: its text and its title-bar caption.
    QString text;
    QString caption;
};

// A program folder with law.mdb, the data module connected to it, and recorded message boxes.
class Reader : public ::testing::Test {
protected:
    void SetUp() override {
        // The trailing '/' lets file names be appended directly.
        dir = tmp.path() + "/";
        const std::string db = (dir + "law.mdb").toStdString();
        data::createDatabaseFile(db);
        // Law 1 is a favourite and has a title padded with blanks; the other two are not
        // favourites.
        data::insertLaws(db, {law(1, " 甲法 ", "税法税法是Tax法，tax不是Tax。\n税法", "1"),
                              law(2, "乙条例", "第二条 乙"), law(3, "丙法", "丙法全文")});
        data::TDMSys::SetDbPath(dm.ADOCon, dir);
        // Records each message instead of showing a box; the handler it replaces is kept so
        // TearDown can put it back.
        previousHandler = setMessageHandler([this](QWidget*, const QString& text, const QString& caption) {
            messages.push_back({text, caption});
        });
    }
    void TearDown() override { setMessageHandler(previousHandler); }

    // What the main window's double-click does, without the modal loop.
    TMemoForm& open(int row, QString word1 = {}, QString word2 = {}) {
        // Each call replaces the previous form, which the unique_ptr destroys. The returned
        // reference stays valid until the next open or the end of the test.
        ctx.programDir = dir;
        ctx.searchWord1 = std::move(word1);
        ctx.searchWord2 = std::move(word2);
        ctx.currentXh = &currentXh;
        ctx.currentFavorite = &currentFavorite;
        form = std::make_unique<TMemoForm>(nullptr, dm, list, row, ctx);
        form->show();
        return *form;
    }

    // The first column of the first row of `sql`, read on a connection of its own.
    QString value(const QString& sql) {
        // A fresh Connection on the same connection string sees only committed data. Checks made
        // after a failed save therefore show whether it was rolled back. It returns field 0 of the
        // first row as text.
        data::Connection con(dm.ADOCon.connectionString());
        con.open();
        data::Query q(con);
        q.setSql(sql);
        q.open();
        return q.field(0).asString();
    }
    QString favourites(qint64 xh) {
        // Gives the Favorites of one xh as 'law/xz2', for example '1/1' once it is added, so both
        // tables are checked at once.
        const QString where = " where xh=" + QString::number(xh);
        return value("select Favorites from law" + where) + "/" + value("select Favorites from xz2" + where);
    }

    // Members are destroyed in reverse order. The form goes before the list, the context and the
    // data module it refers to, and the temporary folder outlives the database connection.
    testsupport::TempDir tmp;
    QString dir;
    data::TDMSys dm;
    FakeList list;
    ReaderContext ctx;
    // The form writes these through ctx; -1 shows it has reported nothing yet.
    qint64 currentXh = -1;
    int currentFavorite = -1;
    std::unique_ptr<TMemoForm> form;
    std::vector<Message> messages;
    MessageHandler previousHandler;
};

// One character per text position: R red, B blue, . no colour of its own; paragraph breaks as '|'.
QString colourMap(const QTextEdit& edit) {
    // Walks the fragments of each block. A fragment with a foreground brush of its own maps to R
    // for pure red, B for pure blue and '?' for any other colour, repeated once per position. For
    // example, a red '税法税法' gives 'RRRR'.
    QString map;
    for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next()) {
        if (b != edit.document()->begin())
            map += '|';
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            QChar c = '.';
            if (f.charFormat().hasProperty(QTextFormat::ForegroundBrush)) {
                const QColor col = f.charFormat().foreground().color();
                c = col == QColor(255, 0, 0) ? 'R' : col == QColor(0, 0, 255) ? 'B' : '?';
            }
            map += QString(f.length(), c);
        }
    }
    return map;
}

QString selection(const QTextEdit& edit) {
    // selectedText turns paragraph breaks into U+2029, so comparisons with plain strings hold only
    // within one line.
    return edit.textCursor().selectedText();
}

} // namespace

TEST_F(Reader, ShowsTheLawWithButtonsInOrderAndTrimmedTitle) {
    list.xhs = {1, 2, 3};
    // A statement some caller left open on another law.
    dm.ADOQMemo.setParameter("Xh", 2);
    dm.ADOQMemo.open();
    // Row 0 maps to xh 1, whose stored title is padded with blanks.
    TMemoForm& f = open(0);
    QStringList captions;
    for (QPushButton* b : {f.Button3, f.Button4, f.Button5, f.BtnAdd, f.BtnWordEdit, f.Button1, f.BtnLast, f.BtnNext,
                           f.BtnError, f.BtnEdit, f.BtnSave})
        captions << b->text();
    EXPECT_EQ(captions, QStringList({"字体设置", "打印文本", "保存WORD", "取消收藏", "在WORD编辑", "内容查找", "上一条",
                                     "下一条", "错误反馈", "编  辑", "保  存 "}));
    // On opening, both the title box and the window caption hold the title trimmed.
    EXPECT_EQ(f.EdtTitle->text(), "甲法");
    EXPECT_EQ(f.windowTitle(), "甲法");
    EXPECT_EQ(currentXh, 1);
    EXPECT_EQ(f.RichEdit->toPlainText(), "税法税法是Tax法，tax不是Tax。\n税法");
    EXPECT_TRUE(f.RichEdit->isReadOnly());
    // The expected date comes through the same query layer rather than as a literal, so it matches
    // the display conversion whatever that is.
    EXPECT_EQ(f.statusText(0), value("select Date from xz2 where xh=1"));
    EXPECT_FALSE(dm.ADOQMemo.isOpen()) << "the reader keeps the law, not a statement on its row";
    EXPECT_FALSE(f.statusText(0).isEmpty());
    EXPECT_EQ(f.statusText(1), "国务院1");
    EXPECT_EQ(f.StatusPanel0->width(), 150);
    EXPECT_FALSE(f.BtnSave->isEnabled());
    EXPECT_TRUE(f.BtnEdit->isEnabled());
    EXPECT_FALSE(f.CmbType->isVisibleTo(&f));
    // The hidden category box holds 88 entries, and GetTypeCode maps the current entry back to the
    // stored type, 11 for law 1.
    EXPECT_EQ(f.CmbType->count(), 88);
    EXPECT_EQ(f.GetTypeCode(), 11);
}

TEST_F(Reader, ColoursEveryOccurrenceOfBothWordsExactly) {
    list.xhs = {1};
    // Search word 1 is coloured red and search word 2 blue, matching R and B in colourMap.
    TMemoForm& f = open(0, "税法", "Tax");
    // "税法税法是Tax法，tax不是Tax。|税法": adjacent hits, a hit at the start and after a line break;
    // "tax" differs in case and stays uncoloured.
    EXPECT_EQ(colourMap(*f.RichEdit), "RRRR.BBB.......BBB.|RR");
}

TEST_F(Reader, ColoursEveryWordOfEachBox) {
    list.xhs = {1};
    // Blanks separate the words of a box, quotes keep theirs: 税 and 是 red, x不 and Tax blue.
    TMemoForm& f = open(0, "税 是", "\"x不\"　Tax");
    // Trace: positions 0, 2 and 4 are 税, 税 and 是, and 5-7 and 15-17 are Tax. Positions 12-13 are
    // the x of 'tax' and 不, matched as the quoted word. The full-width blank after the quote also
    // separates words.
    EXPECT_EQ(colourMap(*f.RichEdit), "R.R.RBBB....BBRBBB.|R.");
}

TEST_F(Reader, NoColouringWithoutSearchWordsOrAfterAStep) {
    // Both rows hold law 1, so stepping forward shows the same text again, and any colour that
    // remains could only have been carried over.
    list.xhs = {1, 1};
    EXPECT_EQ(colourMap(*open(0).RichEdit), "...................|..");
    // The caret left in a coloured word (by a find or a click) gives the next law no colour.
    const std::function<void(TMemoForm&)> carets[] = {
        [](TMemoForm&) {},
        [](TMemoForm& f) {
            // Finding 'Tax' leaves the caret at the end of a selection inside a blue word.
            f.Button1Click();
            f.findDialog()->setFindText("Tax");
            f.FindDialogFind();
            ASSERT_EQ(selection(*f.RichEdit), "Tax");
        },
        [](TMemoForm& f) {
            QTextCursor c = f.RichEdit->textCursor();
            // Position 3 lies inside the red '税法' at 2-4.
            c.setPosition(3);
            f.RichEdit->setTextCursor(c);
        },
    };
    for (const auto& caret : carets) {
        TMemoForm& f = open(0, "税法", "Tax");
        caret(f);
        // Stepping drops the colouring although the same search words are still set and the same
        // text comes back.
        f.BtnNextClick();
        EXPECT_EQ(f.currentRow(), 1);
        EXPECT_EQ(f.RichEdit->toPlainText(), "税法税法是Tax法，tax不是Tax。\n税法");
        EXPECT_EQ(colourMap(*f.RichEdit), "...................|..");
    }
}

TEST_F(Reader, StepsAlongTheListAndStaysAtItsEnds) {
    // List order differs from xh order: row 0 is xh 3, row 1 is xh 1 and row 2 is xh 2.
    list.xhs = {3, 1, 2};
    list.selected = 1;
    TMemoForm& f = open(1);
    struct Step {
        bool next;
        int row;
        qint64 xh;
        const char* title; // the title box shows the title as stored
        const char* caption;
        const char* favourite;
    };
    // From row 1, the first step back reaches row 0 and the second stays there. Then two steps
    // forward reach row 2, and one more stays on it. Only xh 1 is a favourite, so the favourite
    // caption and currentFavorite change with it.
    const Step steps[] = {
        {false, 0, 3, "丙法", "丙法", "加入收藏"},    {false, 0, 3, "丙法", "丙法", "加入收藏"},
        {true, 1, 1, " 甲法 ", "甲法", "取消收藏"},   {true, 2, 2, "乙条例", "乙条例", "加入收藏"},
        {true, 2, 2, "乙条例", "乙条例", "加入收藏"},
    };
    for (const Step& s : steps) {
        s.next ? f.BtnNextClick() : f.BtnLastClick();
        SCOPED_TRACE(s.row);
        EXPECT_EQ(f.currentRow(), s.row);
        EXPECT_EQ(currentXh, s.xh);
        EXPECT_EQ(f.EdtTitle->text(), s.title);
        EXPECT_EQ(f.windowTitle(), s.caption);
        EXPECT_EQ(f.BtnAdd->text(), s.favourite);
        EXPECT_EQ(currentFavorite, s.xh == 1 ? 1 : 0);
        EXPECT_EQ(f.statusText(1), "国务院" + QString::number(s.xh));
    }
    EXPECT_EQ(f.RichEdit->toPlainText(), "第二条 乙");
    EXPECT_EQ(list.selected, 1);
}

TEST_F(Reader, F2AndF3StepWhileTheTextBoxHasTheFocus) {
    list.xhs = {1, 2, 3};
    TMemoForm& f = open(1);
    f.activateWindow();
    // Key clicks reach the widget only in an active window, so the test waits for activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.RichEdit->setFocus();
    // F3 steps forward and F2 back while the text box holds the focus; from row 2, two F2 presses
    // reach row 0.
    QTest::keyClick(f.RichEdit, Qt::Key_F3);
    EXPECT_EQ(f.currentRow(), 2);
    EXPECT_EQ(currentXh, 3);
    QTest::keyClick(f.RichEdit, Qt::Key_F2);
    QTest::keyClick(f.RichEdit, Qt::Key_F2);
    EXPECT_EQ(f.currentRow(), 0);
    EXPECT_EQ(currentXh, 1);
}

TEST_F(Reader, FontComesFromQueryIniWithDefaults) {
    list.xhs = {2};
    TMemoForm& f = open(0);
    // Without Query.ini the reader falls back to this family at 9 points, in black.
    EXPECT_EQ(f.textFont().family(), "MS Sans Serif");
    EXPECT_EQ(f.textFont().pointSize(), 9);
    EXPECT_EQ(f.textColor(), QColor(0, 0, 0));

    testsupport::writeFile(dir + "Query.ini",
                           platform::toGbk("[FontSet]\r\nFontSize=14\r\nFontName=宋体\r\nFontColor=16711680\r\n"));
    // '乙' is at position 4 of '第二条 乙', hence the map '....R'.
    TMemoForm& g = open(0, "乙");
    EXPECT_EQ(g.RichEdit->font().family(), "宋体");
    EXPECT_EQ(g.RichEdit->font().pointSize(), 14);
    EXPECT_EQ(g.RichEdit->palette().color(QPalette::Text), QColor(0, 0, 255)); // 0x00BBGGRR
    EXPECT_EQ(colourMap(*g.RichEdit), "....R");                                // colouring survives the font
}

TEST_F(Reader, FontDialogChoiceIsSavedAndCancelStillRewritesTheSection) {
    list.xhs = {2};
    std::vector<FontChoice> initial;
    std::optional<FontChoice> answer = FontChoice{QFont("DejaVu Serif", 16), QColor(0, 128, 0)};
    // The handler records the font the dialog starts from and returns answer; an empty optional
    // means the dialog was cancelled.
    const FontDialogHandler previous = setFontDialogHandler([&](QWidget*, const FontChoice& start) {
        initial.push_back(start);
        return answer;
    });
    platform::IniFile ini(dir + "Query.ini");
    // A stale key and a colour of 255 written beforehand show that the section is rewritten whole,
    // not merged.
    ini.writeString("FontSet", "Stale", "1");
    ini.writeInteger("FontSet", "FontColor", 255);

    TMemoForm& f = open(0);
    f.Button3Click();
    EXPECT_EQ(f.RichEdit->font().family(), "DejaVu Serif");
    EXPECT_EQ(f.RichEdit->palette().color(QPalette::Text), QColor(0, 128, 0));
    EXPECT_EQ(ini.readSection("FontSet"), QStringList({"FontSize", "FontName", "FontColor"}));
    EXPECT_EQ(ini.readInteger("FontSet", "FontSize", 0), 16);
    EXPECT_EQ(ini.readString("FontSet", "FontName"), "DejaVu Serif");
    // 0x008000 is green in 0x00BBGGRR order as well as in RGB, since green's byte sits in the
    // middle.
    EXPECT_EQ(ini.readInteger("FontSet", "FontColor", 0), 0x008000);

    // The next law opened uses it; cancel there rewrites the section with the text's current font.
    TMemoForm& g = open(0);
    EXPECT_EQ(g.textFont().pointSize(), 16);
    EXPECT_EQ(g.textColor(), QColor(0, 128, 0));
    ini.writeString("FontSet", "Stale", "1");
    // FontSize 30 is written behind the form's back; cancel still rewrites the section from the
    // text's current 16 points.
    ini.writeInteger("FontSet", "FontSize", 30);
    answer.reset();
    g.Button3Click();
    EXPECT_EQ(ini.readSection("FontSet"), QStringList({"FontSize", "FontName", "FontColor"}));
    EXPECT_EQ(ini.readInteger("FontSet", "FontSize", 0), 16);
    EXPECT_EQ(ini.readString("FontSet", "FontName"), "DejaVu Serif");
    EXPECT_EQ(ini.readInteger("FontSet", "FontColor", 0), 0x008000);

    // The dialog starts from its own last font: black 11-pixel "MS Sans Serif" in a new reader.
    ASSERT_EQ(initial.size(), 2u);
    for (const FontChoice& start : initial) {
        EXPECT_EQ(start.font.family(), "MS Sans Serif");
        EXPECT_EQ(start.font.pixelSize(), 11);
        EXPECT_EQ(start.color, QColor(0, 0, 0));
    }
    setFontDialogHandler(previous);
}

TEST_F(Reader, FindSelectsEachHitWholeAndStartsOverAfterTheLast) {
    list.xhs = {1};
    TMemoForm& f = open(0);
    // Button1Click shows the find dialog, which is not modal, so the text stays usable beside it.
    f.Button1Click();
    EXPECT_TRUE(f.findDialog()->isVisible());
    EXPECT_FALSE(f.findDialog()->isModal());

    // Sets the text to find, clicks find next and returns the selection's start and end.
    auto findNext = [&](const QString& what) {
        f.findDialog()->setFindText(what);
        f.findDialog()->findNextButton()->click();
        const QTextCursor c = f.RichEdit->textCursor();
        return std::pair(c.selectionStart(), c.selectionEnd());
    };
    // "税法税法是Tax法，tax不是Tax。\n税法"
    EXPECT_EQ(findNext("税法"), std::pair(0, 2));
    EXPECT_EQ(selection(*f.RichEdit), "税法");
    EXPECT_EQ(findNext("税法"), std::pair(2, 4));
    EXPECT_EQ(findNext("税法"), std::pair(20, 22)); // after the line break
    // The text is 19 characters, then a line break at 19 and '税法' at 20-21. The next search starts
    // past the last hit, at 22, the end of the text.
    EXPECT_EQ(f.findPos(), 22);
    EXPECT_TRUE(messages.empty());

    // With no hit after 22, the selection collapses at 22 and a not-found message appears; the
    // next click finds from position 0 again.
    EXPECT_EQ(findNext("税法"), std::pair(22, 22));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "找不到税法");
    EXPECT_EQ(messages[0].caption, "提示信息");
    EXPECT_EQ(findNext("税法"), std::pair(0, 2)); // from the top again
    EXPECT_TRUE(f.findDialog()->isVisible());

    // Case-sensitive: "tax" is skipped.
    EXPECT_EQ(findNext("Tax"), std::pair(5, 8));
    EXPECT_EQ(findNext("Tax"), std::pair(15, 18));
    EXPECT_EQ(selection(*f.RichEdit), "Tax");
}

TEST_F(Reader, FavouriteButtonTogglesBothRowsWithItsMessage) {
    list.xhs = {2};
    TMemoForm& f = open(0);
    EXPECT_EQ(f.BtnAdd->text(), "加入收藏");
    // Each click flips Favorites in both law and xz2 for xh 2 and shows its own message; the
    // caption follows the stored value.
    f.BtnAdd->click();
    EXPECT_EQ(f.BtnAdd->text(), "取消收藏");
    EXPECT_EQ(favourites(2), "1/1");
    f.BtnAdd->click();
    EXPECT_EQ(f.BtnAdd->text(), "加入收藏");
    EXPECT_EQ(favourites(2), "0/0");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "成功加入收藏夹，请在主界面我的收藏夹访问您收藏的法规！");
    EXPECT_EQ(messages[1].text, "成功取消收藏，想加入收藏请重新点击按纽！");
    for (const Message& m : messages)
        EXPECT_EQ(m.caption, "提示信息");
    EXPECT_EQ(favourites(1), "1/1") << "other laws keep their mark";
}

TEST_F(Reader, FailingFavouriteToggleChangesNeitherTableNorCaption) {
    list.xhs = {1, 2};
    // A trigger aborts every update of xz2.
    dm.ADOCon.execute("CREATE TRIGGER refuse BEFORE UPDATE ON xz2 BEGIN SELECT RAISE(ABORT, 'xz2 refuses'); END");
    // Row 0 is already a favourite and row 1 is not, so the toggle is tried in both directions.
    for (int row : {0, 1}) {
        TMemoForm& f = open(row);
        const QString caption = f.BtnAdd->text();
        const QString before = favourites(f.currentXh());
        messages.clear();
        f.BtnAdd->click();
        EXPECT_EQ(f.BtnAdd->text(), caption);
        EXPECT_EQ(favourites(f.currentXh()), before) << "the law row is rolled back with the xz2 row";
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].text.contains("xz2 refuses")) << messages[0].text.toStdString();
    }
}

QList<QWidget*> editControls(const TMemoForm& f) {
    // The six controls that show only while editing: the three tick boxes with their date,
    // category and unit fields.
    return {f.ChkEditDate, f.DDTEdit, f.ChkType, f.CmbType, f.ChkUnit, f.EdtUnit};
}

void expectViewing(const TMemoForm& f) {
    // The viewing state: a read-only white text box, Edit enabled, Save disabled and the edit
    // controls hidden.
    EXPECT_TRUE(f.RichEdit->isReadOnly());
    EXPECT_EQ(f.RichEdit->palette().color(QPalette::Base), QColor(255, 255, 255));
    EXPECT_TRUE(f.BtnEdit->isEnabled());
    EXPECT_FALSE(f.BtnSave->isEnabled());
    for (QWidget* w : editControls(f))
        EXPECT_FALSE(w->isVisibleTo(&f)) << w->metaObject()->className();
}

TEST_F(Reader, BothEditButtonsEnterEditingWithTheInitialValues) {
    list.xhs = {2};
    // Pointers to member let the same checks run for BtnEdit and for BtnError.
    for (QPushButton* const TMemoForm::*button : {&TMemoForm::BtnEdit, &TMemoForm::BtnError}) {
        TMemoForm& f = open(0);
        expectViewing(f);
        (f.*button)->click();
        EXPECT_FALSE(f.RichEdit->isReadOnly());
        EXPECT_EQ(f.RichEdit->palette().color(QPalette::Base), QColor(240, 240, 220));
        EXPECT_FALSE(f.BtnEdit->isEnabled());
        EXPECT_TRUE(f.BtnSave->isEnabled());
        for (QWidget* w : editControls(f))
            EXPECT_TRUE(w->isVisibleTo(&f)) << w->metaObject()->className();
        // On entering editing, the date box shows 2004-09-12 rather than law 2's stored
        // 2001-05-02, and no box is ticked.
        EXPECT_EQ(f.DDTEdit->date(), QDate(2004, 9, 12));
        EXPECT_EQ(f.CmbType->currentText(), "人大法律");
        EXPECT_FALSE(f.ChkEditDate->isChecked() || f.ChkType->isChecked() || f.ChkUnit->isChecked());
        EXPECT_TRUE(f.EdtUnit->text().isEmpty());
    }
}

TEST(ReaderText, SavedAsLinesEachEndingWithCrLf) {
    struct Case {
        const char* text;
        const char* saved;
    } cases[] = {
        {"", ""},
        {"一行", "一行\r\n"},
        {"一\n二", "一\r\n二\r\n"},
        {"一\n", "一\r\n"}, // saved once more, a saved text stays as it is
        {"一\n\n", "一\r\n\r\n"},
        {"\n", "\r\n"},
    };
    // Each line gets CRLF. A single trailing LF adds no empty line, while '一\n\n' keeps one; the
    // empty text stays empty.
    for (const Case& c : cases)
        EXPECT_EQ(TMemoForm::textAsLines(QString::fromUtf8(c.text)), QString::fromUtf8(c.saved)) << c.text;
}

TEST_F(Reader, SaveWritesTheTextAndOnlyTheTickedValuesToBothRows) {
    // law 2 as stored: unit 国务院2, date 2001-05-02, type 11.
    struct Case {
        const char* name;
        std::function<void(TMemoForm&)> tick;
        const char* row; // Unit|Date|Type of both rows afterwards
    } cases[] = {
        {"nothing ticked", [](TMemoForm&) {}, "国务院2|2001-05-02|11"},
        {"category",
         [](TMemoForm& f) {
             f.ChkType->setChecked(true);
             f.CmbType->setCurrentText("司法解释");
         },
         "国务院2|2001-05-02|10"},
        {"date and unit",
         [](TMemoForm& f) {
             f.ChkEditDate->setChecked(true);
             f.DDTEdit->setDate(QDate(2010, 3, 4));
             f.ChkUnit->setChecked(true);
             // The blanks around the unit are trimmed when it is saved.
             f.EdtUnit->setText("  最高人民法院 ");
         },
         "最高人民法院|2010-03-04|10"},
    };
    // The cases run in order on one database, and the 'category' case leaves type 10 behind. The
    // third case therefore still expects 10, even though it does not tick the category.
    list.xhs = {2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoForm& f = open(0);
        f.BtnEdit->click();
        f.RichEdit->setPlainText("第二条 乙（改）\n第三条");
        c.tick(f);
        f.BtnSave->click();
        EXPECT_TRUE(messages.empty()) << messages[0].text.toStdString();
        expectViewing(f);
        // The saved text has the CRLF form textAsLines gives.
        EXPECT_EQ(value("select content from xz2 where xh=2"), "第二条 乙（改）\r\n第三条\r\n");
        for (const char* table : {"law", "xz2"})
            EXPECT_EQ(value(QString("select Unit || '|' || Date || '|' || Type from %1 where xh=2").arg(table)), c.row)
                << table;
        // Law 1's text keeps its LF, so only the edited row was written.
        EXPECT_EQ(value("select content from xz2 where xh=1"), "税法税法是Tax法，tax不是Tax。\n税法");
    }
}

TEST_F(Reader, FailingSaveChangesNeitherTableAndKeepsEditing) {
    list.xhs = {2};
    for (const char* table : {"xz2", "law"}) {
        SCOPED_TRACE(table);
        // Each pass puts the trigger on one table; a refusal by either table must leave both
        // tables as they were.
        dm.ADOCon.execute(QString("CREATE TRIGGER refuse BEFORE UPDATE ON %1 BEGIN SELECT RAISE(ABORT, '%1 refuses'); "
                                  "END")
                              .arg(table));
        TMemoForm& f = open(0);
        f.BtnError->click();
        f.RichEdit->setPlainText("打了一半的改动");
        f.ChkUnit->setChecked(true);
        f.EdtUnit->setText("新单位");
        messages.clear();
        f.BtnSave->click();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].text.contains(QString(table) + " refuses")) << messages[0].text.toStdString();
        EXPECT_EQ(value("select content || '|' || Unit from xz2 where xh=2"), "第二条 乙|国务院2");
        EXPECT_EQ(value("select Unit from law where xh=2"), "国务院2");
        EXPECT_FALSE(f.RichEdit->isReadOnly());
        EXPECT_TRUE(f.BtnSave->isEnabled());
        EXPECT_FALSE(f.BtnEdit->isEnabled());
        EXPECT_EQ(f.RichEdit->toPlainText(), "打了一半的改动");
        dm.ADOCon.execute("DROP TRIGGER refuse");
        // Once the table takes it again, the same edit saves.
        f.BtnSave->click();
        EXPECT_EQ(value("select content || '|' || Unit from xz2 where xh=2"), "打了一半的改动\r\n|新单位");
        EXPECT_EQ(value("select Unit from law where xh=2"), "新单位");
        // Restores law 2 so the next pass starts from its stored values.
        dm.ADOCon.execute("Update xz2 Set content='第二条 乙', Unit='国务院2' Where xh=2");
        dm.ADOCon.execute("Update law Set Unit='国务院2' Where xh=2");
    }
}

// The open reader holds no snapshot of law.mdb: once another connection (another copy of the
// program, the sqlite3 shell, the index build) has committed, its favourite and its save still go
// through.
TEST_F(Reader, SaveAndFavouriteGoThroughAfterAnotherConnectionCommits) {
    list.xhs = {2, 3};
    TMemoForm& f = open(0);
    data::Connection other(dm.ADOCon.connectionString());
    other.open();
    // The other connection commits a change to law 3 before each of the form's writes to law 2.
    other.execute("Update law Set Unit='别处' Where xh=3");
    f.BtnAdd->click();
    EXPECT_EQ(favourites(2), "1/1");
    f.BtnEdit->click();
    f.RichEdit->setPlainText("别处提交之后的改动");
    other.execute("Update xz2 Set Unit='别处' Where xh=3");
    messages.clear();
    f.BtnSave->click();
    EXPECT_TRUE(messages.empty()) << messages[0].text.toStdString();
    EXPECT_EQ(value("select content from xz2 where xh=2"), "别处提交之后的改动\r\n");
    expectViewing(f);
}

// Another program keeps law.mdb locked longer than a write waits: the save and the favourite say so,
// and the reader keeps the typed text in editing, so the same click saves it once the file is free.
TEST_F(Reader, SaveWhileAnotherProgramHoldsTheFileKeepsTheEditAndSaysWhy) {
    // SetDbPath is called again between the two timeout settings, so the form's connection waits
    // only 200 ms before its writes give up.
    data::setBusyTimeout(200);
    data::TDMSys::SetDbPath(dm.ADOCon, dir);
    data::setBusyTimeout(5000);
    list.xhs = {2};
    TMemoForm& f = open(0);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open((dir + "law.mdb").toUtf8().constData(), &holder), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock on a separate sqlite3 handle and holds it until the
    // ROLLBACK below.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    f.BtnAdd->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "数据库正被其他程序使用，请稍后再保存");
    // The failed toggle leaves the caption on 'add'.
    EXPECT_EQ(f.BtnAdd->text(), "加入收藏");
    f.BtnEdit->click();
    f.RichEdit->setPlainText("打好的字");
    f.ChkUnit->setChecked(true);
    f.EdtUnit->setText("新单位");
    messages.clear();
    f.BtnSave->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "数据库正被其他程序使用，请稍后再保存");
    EXPECT_EQ(messages[0].caption, "提示信息");
    EXPECT_EQ(f.RichEdit->toPlainText(), "打好的字");
    EXPECT_FALSE(f.RichEdit->isReadOnly());
    EXPECT_TRUE(f.BtnSave->isEnabled());

    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    messages.clear();
    f.BtnSave->click();
    EXPECT_TRUE(messages.empty()) << messages[0].text.toStdString();
    EXPECT_EQ(value("select content || '|' || Unit from xz2 where xh=2"), "打好的字\r\n|新单位");
    EXPECT_EQ(value("select Unit from law where xh=2"), "新单位");
    expectViewing(f);
}

TEST_F(Reader, EscapeDoesNotCloseTheReader) {
    list.xhs = {2};
    // Every question is answered No. A close that asked would then go ahead, so a visible form
    // shows Escape did not close it.
    const QuestionHandler previous =
        setQuestionHandler([](QWidget*, const QString&, const QString&) { return Answer::No; });
    TMemoForm& f = open(0);
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.BtnEdit->click();
    f.RichEdit->setFocus();
    QTest::keyClicks(f.RichEdit, "abc");
    // Escape goes first to the text box, then to the form itself.
    QTest::keyClick(f.RichEdit, Qt::Key_Escape);
    QTest::keyClick(&f, Qt::Key_Escape);
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.RichEdit->toPlainText().contains("abc"));
    f.close();
    EXPECT_FALSE(f.isVisible());
    setQuestionHandler(previous);
}

// The reader's question before a typed change would be replaced, answered by the test.
class EditedReader : public Reader {
protected:
    void SetUp() override {
        Reader::SetUp();
        // Records each question and returns answer, which each test sets; it is Cancel unless
        // changed.
        previousQuestion = setQuestionHandler([this](QWidget*, const QString& text, const QString& caption) {
            questions.push_back({text, caption});
            return answer;
        });
    }
    void TearDown() override {
        setQuestionHandler(previousQuestion);
        Reader::TearDown();
    }
    // Typed at the end of the text, as the input method commits it.
    static void type(TMemoForm& f, const QString& text) {
        // Moves the caret to the end first, so 'xyz' after '第二条 乙' gives '第二条 乙xyz'.
        QTextCursor c = f.RichEdit->textCursor();
        c.movePosition(QTextCursor::End);
        f.RichEdit->setTextCursor(c);
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(f.RichEdit, &commit);
    }

    Answer answer = Answer::Cancel;
    std::vector<Message> questions;
    QuestionHandler previousQuestion;
};

TEST_F(EditedReader, LeavingATypedChangeAsksAndDoesWhatTheAnswerSays) {
    list.xhs = {2, 3};
    enum class Leave { Next, Last, F3, Close };
    struct Case {
        const char* name;
        Leave leave;
        Answer answer;
        const char* law2; // content of law 2 afterwards
        qint64 shown;     // the law shown afterwards
        bool editing;
        bool open;
        const char* text; // the text box afterwards
    } cases[] = {
        {"next, yes", Leave::Next, Answer::Yes, "第二条 乙xyz\r\n", 3, false, true, "丙法全文"},
        {"next, no", Leave::Next, Answer::No, "第二条 乙", 3, false, true, "丙法全文"},
        {"next, cancel", Leave::Next, Answer::Cancel, "第二条 乙", 2, true, true, "第二条 乙xyz"},
        // Stepping back on the first row reloads the same law: the typed text is still asked for.
        {"last on the first row, no", Leave::Last, Answer::No, "第二条 乙", 2, false, true, "第二条 乙"},
        {"F3, yes", Leave::F3, Answer::Yes, "第二条 乙xyz\r\n", 3, false, true, "丙法全文"},
        {"close box, yes", Leave::Close, Answer::Yes, "第二条 乙xyz\r\n", 2, false, false, ""},
        {"close box, no", Leave::Close, Answer::No, "第二条 乙", 2, true, false, ""},
        {"close box, cancel", Leave::Close, Answer::Cancel, "第二条 乙", 2, true, true, "第二条 乙xyz"},
    };
    // Yes saves the typed text in its CRLF form and then carries out the step or close. No drops
    // the text and carries it out. Cancel stays on law 2, still editing, with the text kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoForm& f = open(0);
        f.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
        f.BtnEdit->click();
        type(f, "xyz");
        answer = c.answer;
        questions.clear();
        switch (c.leave) {
        case Leave::Next:
            f.BtnNext->click();
            break;
        case Leave::Last:
            f.BtnLast->click();
            break;
        case Leave::F3:
            QTest::keyClick(f.RichEdit, Qt::Key_F3);
            break;
        case Leave::Close:
            f.close();
            break;
        }
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0].text, "法规已修改，是否保存？");
        EXPECT_EQ(questions[0].caption, "提示信息");
        EXPECT_EQ(value("select content from xz2 where xh=2"), c.law2);
        EXPECT_EQ(value("select content from xz2 where xh=3"), "丙法全文");
        EXPECT_EQ(f.currentXh(), c.shown);
        EXPECT_EQ(f.isVisible(), c.open);
        if (c.open) {
            EXPECT_EQ(!f.RichEdit->isReadOnly(), c.editing);
            EXPECT_EQ(f.BtnSave->isEnabled(), c.editing);
            EXPECT_EQ(f.RichEdit->toPlainText(), c.text);
        }
        // Yes cases write law 2, so its content is reset before the next case.
        dm.ADOCon.execute("Update xz2 Set content='第二条 乙' Where xh=2");
    }
}

TEST_F(EditedReader, NoQuestionWithoutAChangeAndAStepAlwaysEndsEditing) {
    list.xhs = {1, 2};
    TMemoForm& f = open(0, "税法");
    f.BtnEdit->click();
    // The colouring of the search words is no change of the user's.
    EXPECT_FALSE(f.hasUnsavedChanges());
    f.BtnNext->click();
    EXPECT_TRUE(questions.empty());
    expectViewing(f);
    EXPECT_EQ(f.currentXh(), 2);
    // Entering editing again without typing and then closing asks nothing either.
    f.BtnEdit->click();
    f.close();
    EXPECT_TRUE(questions.empty());
    EXPECT_FALSE(f.isVisible());
}

TEST_F(EditedReader, YesWithAFailingSaveStaysOnTheLawWithTheTypedText) {
    list.xhs = {2, 3};
    dm.ADOCon.execute("CREATE TRIGGER refuse BEFORE UPDATE ON xz2 BEGIN SELECT RAISE(ABORT, 'xz2 refuses'); END");
    TMemoForm& f = open(0);
    f.BtnEdit->click();
    type(f, "xyz");
    answer = Answer::Yes;
    // Both a step and a close are tried with Yes. Each save fails, so the form stays on law 2,
    // still editing, and one question is asked per attempt: two in all.
    for (const std::function<void()>& leave :
         std::initializer_list<std::function<void()>>{[&] { f.BtnNext->click(); }, [&] { f.close(); }}) {
        messages.clear();
        leave();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].text.startsWith("数据库操作失败：")) << messages[0].text.toStdString();
        EXPECT_TRUE(messages[0].text.contains("xz2 refuses"));
        EXPECT_TRUE(f.isVisible());
        EXPECT_EQ(f.currentXh(), 2);
        EXPECT_FALSE(f.RichEdit->isReadOnly());
        EXPECT_EQ(f.RichEdit->toPlainText(), "第二条 乙xyz");
    }
    EXPECT_EQ(questions.size(), 2u);
}

TEST_F(EditedReader, TickedValuesNeverReachTheNextLaw) {
    // law 1: 国务院1, 2001-05-01, type 11; law 3: 国务院3, 2001-05-03, type 11.
    list.xhs = {1, 3};
    TMemoForm& f = open(0);
    f.BtnEdit->click();
    f.ChkEditDate->setChecked(true);
    f.DDTEdit->setDate(QDate(2010, 3, 4));
    f.ChkType->setChecked(true);
    f.CmbType->setCurrentText("司法解释");
    f.ChkUnit->setChecked(true);
    f.EdtUnit->setText("最高人民法院");
    // Ticked boxes alone are a change: the question comes, and No drops them.
    answer = Answer::No;
    f.BtnNext->click();
    ASSERT_EQ(questions.size(), 1u);

    // The controls show the law now shown, unticked.
    EXPECT_FALSE(f.ChkEditDate->isChecked() || f.ChkType->isChecked() || f.ChkUnit->isChecked());
    EXPECT_EQ(f.DDTEdit->date(), QDate(2001, 5, 3));
    EXPECT_EQ(f.GetTypeCode(), 11);
    EXPECT_EQ(f.EdtUnit->text(), "国务院3");

    // A correction of the text alone writes the text alone.
    f.BtnEdit->click();
    type(f, "改");
    f.BtnSave->click();
    EXPECT_TRUE(messages.empty());
    // Law 3's unit, date and type stay as stored in both tables, so the values ticked on law 1 did
    // not travel with the step.
    for (const char* table : {"law", "xz2"})
        EXPECT_EQ(value(QString("select Unit || '|' || Date || '|' || Type from %1 where xh=3").arg(table)),
                  "国务院3|2001-05-03|11")
            << table;
    EXPECT_EQ(value("select content from xz2 where xh=3"), "丙法全文改\r\n");
    // Law 1 was left with No, so its unit is unchanged.
    EXPECT_EQ(value("select Unit from law where xh=1"), "国务院1");
}

TEST_F(EditedReader, ASaveShowsWhatWasSavedAndUnticksTheBoxes) {
    list.xhs = {2};
    TMemoForm& f = open(0);
    f.BtnEdit->click();
    f.ChkEditDate->setChecked(true);
    f.DDTEdit->setDate(QDate(2010, 3, 4));
    f.ChkUnit->setChecked(true);
    // The unit has blanks around it; after the save the box shows it trimmed.
    f.EdtUnit->setText(" 最高人民法院 ");
    f.BtnSave->click();
    EXPECT_TRUE(messages.empty());
    // The first status panel shows the saved date, at midnight, through the same display
    // conversion.
    EXPECT_EQ(f.statusText(0), data::dateToDisplayText(QDateTime(QDate(2010, 3, 4), QTime(0, 0))));
    EXPECT_EQ(f.statusText(1), "最高人民法院");
    EXPECT_FALSE(f.ChkEditDate->isChecked() || f.ChkType->isChecked() || f.ChkUnit->isChecked());
    EXPECT_EQ(f.DDTEdit->date(), QDate(2010, 3, 4));
    EXPECT_EQ(f.EdtUnit->text(), "最高人民法院");

    // The next save of the text leaves the saved values as they are, and asks nothing on closing.
    f.BtnEdit->click();
    // The date changes without its box ticked, so it is not written.
    f.DDTEdit->setDate(QDate(1999, 1, 1));
    type(f, "。");
    f.BtnSave->click();
    EXPECT_EQ(value("select Unit || '|' || Date from law where xh=2"), "最高人民法院|2010-03-04");
    f.close();
    EXPECT_TRUE(questions.empty());
}

TEST_F(EditedReader, PastedRichTextArrivesAsItsWordsOnly) {
    list.xhs = {2};
    TMemoForm& f = open(0);
    f.BtnEdit->click();
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    auto* data = new QMimeData;
    // The clipboard carries HTML with colour, size, bold and an image, plus plain text and image
    // data. Only the words may arrive.
    data->setHtml("<p><span style=\"color:#ff0000;font-size:30pt\"><b>红字</b></span>"
                  "<img src=\"data:image/png;base64,iVBORw0KGgo=\">图后</p>");
    data->setText("红字图后");
    data->setImageData(picture);
    QApplication::clipboard()->setMimeData(data);
    QTextCursor c = f.RichEdit->textCursor();
    c.movePosition(QTextCursor::End);
    f.RichEdit->setTextCursor(c);
    f.RichEdit->paste();
    EXPECT_EQ(f.RichEdit->toPlainText(), "第二条 乙红字图后");
    for (QTextBlock b = f.RichEdit->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            EXPECT_FALSE(it.fragment().charFormat().isImageFormat());
            EXPECT_FALSE(it.fragment().charFormat().hasProperty(QTextFormat::ForegroundBrush));
            EXPECT_NE(it.fragment().charFormat().fontWeight(), QFont::Bold);
        }
    f.BtnSave->click();
    // The pasted words are saved as plain text with CRLF.
    EXPECT_EQ(value("select content from xz2 where xh=2"), "第二条 乙红字图后\r\n");
}

// Files of a folder beside the database and its journal.
QStringList filesBesideTheDatabase(const QString& dir) {
    // Drops law.mdb and any name that starts with it, such as its journal, so only files written
    // by a save remain.
    QStringList files = QDir(dir).entryList(QDir::Files);
    files.removeIf([](const QString& name) { return name.startsWith("law.mdb"); });
    return files;
}

// The saved file as a real RTF reader sees it: unrtf's HTML with its character references decoded.
QString readBackRtf(const QString& path) {
    QProcess unrtf;
    unrtf.start("unrtf", {"--html", path});
    // On failure it returns an error text, so the contains checks fail and show it.
    if (!unrtf.waitForFinished(20000) || unrtf.exitCode() != 0)
        return "unrtf failed: " + unrtf.errorString() + QString::fromUtf8(unrtf.readAllStandardError());
    const QString html = QString::fromUtf8(unrtf.readAllStandardOutput());
    QString out;
    // Replaces each '&#N;' with the character N. The 'end > i + 2' test skips '&#;' and any ';'
    // found before the digits; other characters copy through.
    for (qsizetype i = 0; i < html.size(); ++i) {
        const qsizetype end = html.indexOf(';', i);
        if (html.mid(i, 2) == "&#" && end > i + 2) {
            out += QChar(html.mid(i + 2, end - i - 2).toUShort());
            i = end;
        } else {
            out += html[i];
        }
    }
    return out;
}

TEST_F(Reader, SaveWordWritesTheTextBoxAsRichTextWithItsColours) {
    list.xhs = {1};
    struct Dialog {
        QString fileName;
        QString filter;
    };
    std::vector<Dialog> dialogs;
    std::optional<QString> answer;
    const SaveDialogHandler previous = setSaveDialogHandler([&](QWidget*, const QString& name, const QString& filter) {
        dialogs.push_back({name, filter});
        return answer;
    });
    TMemoForm& f = open(0, "税法", "Tax");
    f.RichEdit->setPlainText(f.RichEdit->toPlainText() + "\n한😀"); // two characters GBK lacks
    // setPlainText dropped the colouring, so colourSearchWords applies it again; the RTF must
    // carry the red and blue.
    colourSearchWords(*f.RichEdit->document(), {{"税法", QColor(255, 0, 0)}, {"Tax", QColor(0, 0, 255)}});

    f.Button5->click(); // cancelled
    ASSERT_EQ(dialogs.size(), 1u);
    // The proposed name is the trimmed title with .doc, and the filter comes with it.
    EXPECT_EQ(dialogs[0].fileName, "甲法.doc");
    EXPECT_EQ(dialogs[0].filter, "WORD文档|*.doc");
    EXPECT_EQ(filesBesideTheDatabase(tmp.path()), QStringList());

    // An existing file is replaced; a name without ".doc" is used as typed.
    for (const QString name : {"甲法.doc", "甲法副本"}) {
        const QString path = tmp.file(name);
        testsupport::writeFile(path, "old");
        answer = path;
        f.Button5->click();
        const QString html = readBackRtf(path);
        EXPECT_TRUE(html.contains("<title>甲法</title>")) << html.toStdString();
        EXPECT_TRUE(html.contains("<font color=\"#ff0000\">税法税法</font>")) << html.toStdString();
        EXPECT_TRUE(html.contains("<font color=\"#0000ff\">Tax</font>"));
        EXPECT_TRUE(html.contains("是")) << "text around the words";
        EXPECT_TRUE(html.contains("法，tax不是")) << html.toStdString();
        EXPECT_TRUE(html.contains("한😀")) << html.toStdString();
        EXPECT_TRUE(html.contains("font-size:9pt")) << "the text box's font";
    }
    EXPECT_TRUE(messages.empty());
    // Both names are kept as typed: the second one gets no .doc added.
    EXPECT_EQ(filesBesideTheDatabase(tmp.path()), QStringList({"甲法.doc", "甲法副本"}));
    setSaveDialogHandler(previous);
}

TEST_F(Reader, SaveWordThatCannotWriteSaysSoAndLeavesNoFile) {
    list.xhs = {1};
    // Targets: a file in a missing folder, and the temporary folder itself, which is a directory
    // and cannot be opened as a file.
    QStringList targets = {tmp.file("没有的文件夹/甲法.doc"), tmp.path()};
    const QString readOnly = tmp.file("只读");
    QDir().mkdir(readOnly);
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
    if (geteuid() != 0) // the owner of everything writes anywhere
        targets << readOnly + "/甲法.doc";
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        const SaveDialogHandler previous =
            setSaveDialogHandler([&](QWidget*, const QString&, const QString&) { return target; });
        TMemoForm& f = open(0);
        messages.clear();
        f.Button5->click();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].text.startsWith("无法保存文件“" + target + "”：")) << messages[0].text.toStdString();
        EXPECT_EQ(messages[0].caption, "提示信息");
        // No busy cursor is left behind after the failure.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        setSaveDialogHandler(previous);
    }
    EXPECT_EQ(QDir(readOnly).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    EXPECT_EQ(filesBesideTheDatabase(tmp.path()), QStringList());
    // Gives the folder its write permission back so it can be removed.
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// An automation object that records the commands; it refuses the command numbered `refuseAt`.
struct RecordingWord : WordBasic {
    QStringList* log;
    int refuseAt;
    RecordingWord(QStringList* l, int r) : log(l), refuseAt(r) {}
    // Throws AutomationError once the log already holds refuseAt commands. With refuseAt 3, three
    // commands pass and the fourth is refused; -1 never equals a size, so nothing is refused.
    void record(const QString& command) {
        if (log->size() == refuseAt)
            throw AutomationError("refused");
        *log << command;
    }
    void FileNew() override { record("FileNew"); }
    void AppShow() override { record("AppShow"); }
    void Insert(const QString& text) override { record("Insert " + text); }
    void Release() override { record("Release"); }
};

TEST_F(Reader, WordEditSendsTheSevenStepsInOrder) {
    list.xhs = {1};
    // Each inserted line ends in a bare CR, not CRLF.
    const QString cr(QChar(13));
    const QString date = data::dateToDisplayText(QDateTime(QDate(2001, 5, 1), QTime(0, 0)));
    // The first five commands are fixed: a new document, then show, then the title line (with the
    // title's blanks kept), the date line and the unit line.
    const QStringList head = {"FileNew", "AppShow", "Insert 法规标题 甲法 " + cr, "Insert 颁布日期" + date + cr,
                              "Insert 颁布单位国务院1" + cr};
    struct Case {
        const char* name;
        int selectFrom, selectTo;
        int refuseAt;
        QStringList body;
    } cases[] = {
        {"selection", 5, 13, -1, {"Insert 节选", "Insert Tax法，tax" + cr, "Insert 国务院1" + cr, "Release"}},
        {"selection over a line break",
         18,
         21,
         -1,
         {"Insert 节选", "Insert 。" + cr + "税" + cr, "Insert 国务院1" + cr, "Release"}},
        {"no selection",
         3,
         3,
         -1,
         {"Insert 税法税法是Tax法，tax不是Tax。" + cr + "税法" + cr, "Insert 国务院1" + cr, "Release"}},
        {"refused command", 0, 0, 3, {}},
    };
    // A selection is sent as a marked excerpt with its line break turned into CR; with no
    // selection the whole text goes. The unit line and Release follow either way.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList log;
        std::vector<QString> created;
        const AutomationFactory previous = setAutomationFactory([&](const QString& progId) {
            created.push_back(progId);
            return std::make_unique<RecordingWord>(&log, c.refuseAt);
        });
        TMemoForm& f = open(0);
        f.EdtTitle->setText(" 甲法 "); // taken untrimmed
        QTextCursor cursor = f.RichEdit->textCursor();
        cursor.setPosition(c.selectFrom);
        cursor.setPosition(c.selectTo, QTextCursor::KeepAnchor);
        f.RichEdit->setTextCursor(cursor);
        messages.clear();
        f.BtnWordEdit->click();
        setAutomationFactory(previous);
        EXPECT_EQ(created, std::vector<QString>({"Word.Basic"}));
        if (c.refuseAt < 0) {
            EXPECT_EQ(log, head + c.body);
            EXPECT_TRUE(messages.empty());
        } else {
            // After a refusal the log holds only the commands before it, and one message appears.
            EXPECT_EQ(log, head.mid(0, c.refuseAt));
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, "没有安装Word,无法导出文件!");
            EXPECT_EQ(messages[0].caption, "提示信息");
        }
    }
}

// A folder as PATH, with a stand-in for the word processor that notes the file it is given.
class WordProcessor : public Reader {
protected:
    void SetUp() override {
        Reader::SetUp();
        // PATH becomes an empty temporary folder, so only programs placed there can be found;
        // TearDown restores it.
        savedPath = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit());
    }
    void TearDown() override {
        qputenv("PATH", savedPath);
        Reader::TearDown();
    }
    testsupport::TempDir bin;
    QByteArray savedPath;
};

TEST_F(WordProcessor, NoneInstalledSaysSoAndLeavesTheReaderAsItWas) {
    // Nothing is on PATH, so no word processor is found and the button shows only the message.
    EXPECT_TRUE(wordProcessorCommand().isEmpty());
    list.xhs = {1};
    TMemoForm& f = open(0);
    f.BtnWordEdit->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "没有安装Word,无法导出文件!");
    EXPECT_EQ(messages[0].caption, "提示信息");
    EXPECT_EQ(f.EdtTitle->text(), "甲法");
    EXPECT_EQ(f.RichEdit->toPlainText(), "税法税法是Tax法，tax不是Tax。\n税法");
    EXPECT_TRUE(f.RichEdit->isReadOnly());
    EXPECT_TRUE(f.isVisible());
}

TEST_F(WordProcessor, WriterOpensTheDocumentAsANewUntitledOne) {
    const QString seen = bin.file("seen");
    const QString writer = bin.file("lowriter");
    // A shell script that writes each of its arguments, followed by '|', to seen.
    testsupport::writeFile(writer, ("#!/bin/sh\nprintf '%s|' \"$@\" > '" + seen + "'\n").toUtf8());
    QFile::setPermissions(writer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The command is the script found on PATH, given the '-n' option.
    EXPECT_EQ(wordProcessorCommand(), QStringList({writer, "-n"}));
    list.xhs = {2};
    TMemoForm& f = open(0);
    f.BtnWordEdit->click();
    EXPECT_TRUE(messages.empty());
    QString args;
    // The file may be written after the click returns, so the test polls for up to 20 seconds
    // until it ends with the .rtf argument.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (args = QString::fromUtf8(testsupport::readFile(seen))).endsWith(".rtf|"); }, 20000))
        << args.toStdString();
    // The file is a template for a new document, and read-only besides: Ctrl+S asks for a name.
    const QStringList given = args.split('|', Qt::SkipEmptyParts);
    ASSERT_EQ(given.size(), 2) << args.toStdString();
    EXPECT_EQ(given[0], "-n");
    const QString document = given[1];
    // No write bit for anyone, so saving the document needs a new name.
    EXPECT_FALSE(QFile::permissions(document) & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther));
    qputenv("PATH", savedPath); // for the RTF reader
    const QString html = readBackRtf(document);
    for (const QString line : {"法规标题乙条例", "颁布单位国务院2", "第二条 乙"})
        EXPECT_TRUE(html.contains(line)) << line.toStdString() << "\n" << html.toStdString();
    EXPECT_GT(html.lastIndexOf("国务院2"), html.indexOf("第二条 乙")) << "the issuing body closes the document";
    QFile::remove(document);
}

TEST(WordFileName, HostileTitlesGiveOneSafeNameEndingInDoc) {
    const QString han100 = QString(100, QChar(0x6CD5)); // 300 bytes of UTF-8
    const QString emoji = QString::fromUtf8("😀");       // four bytes, two UTF-16 units
    struct Case {
        QString title;
        QString name;
    } cases[] = {
        {"甲法", "甲法.doc"},
        {"关于《A/B》的决定", "关于《A／B》的决定.doc"},
        {"../../etc/passwd", "..／..／etc／passwd.doc"},
        {QString("一\t二\n三") + QChar(0x7F) + QChar(0x2028), "一_二_三__.doc"},
        {"", "法规.doc"},
        {"..", "法规.doc"},
        // 251 bytes are left before ".doc": 83 characters of three bytes each.
        {han100, QString(83, QChar(0x6CD5)) + ".doc"},
        // An emoji that would end past the limit goes whole, not half.
        {"ab" + QString(82, QChar(0x6CD5)) + emoji, "ab" + QString(82, QChar(0x6CD5)) + ".doc"},
        {"a" + QString(82, QChar(0x6CD5)) + emoji, "a" + QString(82, QChar(0x6CD5)) + emoji + ".doc"},
    };
    for (const Case& c : cases) {
        // 255 bytes less 4 for '.doc' leave 251. With 'ab', the 82 characters reach 248 bytes, and
        // the 4-byte emoji would make 252, so it is dropped whole. With 'a' they reach 247, and
        // 251 just fits.
        const QString name = wordFileName(c.title);
        EXPECT_EQ(name, c.name) << c.title.toStdString();
        // Each name fits 255 UTF-8 bytes. A slash becomes the full-width ／, control and separator
        // characters become '_', and an empty or '..' title gets a fixed name.
        EXPECT_LE(name.toUtf8().size(), 255);
        EXPECT_FALSE(name.contains('/'));
    }
}

TEST_F(Reader, SaveWordProposesTheSafeNameAndSavesUnderIt) {
    // A slash and 120 three-byte characters force both the replacement and the cut.
    const QString title = "关于《A/B》的决定" + QString(120, QChar(0x6CD5));
    // Only xz2's title changes, yet the proposed name follows it, so the form takes the title from
    // xz2.
    dm.ADOCon.execute("Update xz2 Set Title='" + title + "' Where xh=2");
    list.xhs = {2};
    QString proposed;
    const SaveDialogHandler previous = setSaveDialogHandler([&](QWidget*, const QString& name, const QString&) {
        proposed = name;
        return tmp.file(name);
    });
    TMemoForm& f = open(0);
    f.Button5->click();
    setSaveDialogHandler(previous);
    EXPECT_EQ(proposed, wordFileName(title));
    EXPECT_TRUE(messages.empty()) << messages[0].text.toStdString();
    EXPECT_EQ(filesBesideTheDatabase(tmp.path()), QStringList({proposed}));
}

TEST_F(Reader, PrintButtonPrintsTheLawShownOrPreviewsIt) {
    list.xhs = {1};
    PrintChoice choice = PrintChoice::Cancel;
    QString docName;
    const QString pdf = tmp.file("printed.pdf");
    // Notes the document name the form gave the printer, sends output to a PDF file and returns
    // choice.
    const PrintDialogHandler previous = setPrintDialogHandler([&](QWidget*, QPrinter& printer) {
        docName = printer.docName();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return choice;
    });
    TMemoForm& f = open(0);
    f.Button4->click();
    EXPECT_EQ(docName, "甲法.pdf");
    EXPECT_FALSE(QFile::exists(pdf)) << "cancelled";
    // The name the dialog proposes for a PDF file names a file, whatever the title.
    f.EdtTitle->setText("关于A/B.1的决定");
    f.Button4->click();
    EXPECT_EQ(docName, "关于A／B.1的决定.pdf");
    f.EdtTitle->setText("甲法");

    int previewPages = -1;
    // Runs inside the preview's modal loop: it counts the pages and rejects the dialog. One page
    // is expected for this short law.
    QTimer::singleShot(0, [&] {
        auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(preview, nullptr);
        if (auto* widget = preview->findChild<QPrintPreviewWidget*>())
            previewPages = widget->pageCount();
        preview->reject();
    });
    choice = PrintChoice::Preview;
    f.Button4->click();
    EXPECT_EQ(previewPages, 1);

    choice = PrintChoice::Print;
    f.Button4->click();
    QProcess text;
    // pdftotext reads the printed file back to check the title, the unit line and the text.
    text.start("pdftotext", {pdf, "-"});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(printed.contains("甲法")) << printed.toStdString();
    EXPECT_TRUE(printed.contains("颁布单位：国务院1"));
    EXPECT_TRUE(printed.contains("税法税法是Tax法，tax不是Tax。")) << printed.toStdString();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    setPrintDialogHandler(previous);
}

TEST_F(Reader, MissingXz2RowOpensAnEmptyReader) {
    list.xhs = {99};
    // xh 99 has no row, so everything is empty and the favourite caption offers to add; the form
    // reports xh 0 and favourite 0.
    TMemoForm& f = open(0, "税法");
    EXPECT_EQ(f.EdtTitle->text(), "");
    EXPECT_EQ(f.RichEdit->toPlainText(), "");
    EXPECT_EQ(f.statusText(0), "");
    EXPECT_EQ(f.statusText(1), "");
    EXPECT_EQ(f.BtnAdd->text(), "加入收藏");
    EXPECT_EQ(currentFavorite, 0);
    EXPECT_EQ(currentXh, 0);
}

TEST_F(Reader, DoubleClickOpensTheReaderModallySizedToTheMainWindow) {
    list.xhs = {2, 1};
    QWidget main;
    main.resize(900, 700);
    main.show();
    ctx.programDir = dir;
    ctx.currentXh = &currentXh;
    ctx.currentFavorite = &currentFavorite;
    QString title;
    QSize size;
    bool modal = false;
    // Runs once openLawInReader has entered the modal loop: it records the title, size and
    // modality, then closes the reader so the call returns.
    QTimer::singleShot(0, [&] {
        auto* reader = qobject_cast<TMemoForm*>(QApplication::activeModalWidget());
        ASSERT_NE(reader, nullptr);
        title = reader->windowTitle();
        size = reader->size();
        modal = reader->isModal();
        reader->close();
    });
    openLawInReader(&main, dm, list, 1, ctx);
    EXPECT_TRUE(modal);
    EXPECT_EQ(title, "甲法");
    // 860×660 is the main window's 900×700 less 40 in each direction; row 1 of the list is xh 1, a
    // favourite.
    EXPECT_EQ(size, QSize(860, 660));
    EXPECT_EQ(currentFavorite, 1);
    EXPECT_EQ(currentXh, 1);
}

TEST(ReaderFontDialog, OffersTheColourBesideTheFontAndCancels) {
    QFont start("DejaVu Sans");
    start.setPointSize(12);
    auto answer = [](const QString& colour, bool confirm) {
        QTimer::singleShot(0, [=] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            // Picks the colour from the combo box that is a direct child of the dialog, by its
            // caption.
            auto* box = dialog->findChild<QComboBox*>(QString(), Qt::FindDirectChildrenOnly);
            ASSERT_NE(box, nullptr);
            box->setCurrentIndex(box->findText(colour));
            confirm ? static_cast<QDialog*>(dialog)->accept() : static_cast<QDialog*>(dialog)->reject();
        });
    };
    answer("红色", true);
    const std::optional<FontChoice> chosen = chooseFont(nullptr, {start, QColor(0, 0, 0)});
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->color, QColor(255, 0, 0));
    EXPECT_EQ(chosen->font.pointSize(), 12);

    answer("蓝色", false);
    // Rejecting gives an empty optional whatever colour was picked.
    EXPECT_FALSE(chooseFont(nullptr, {start, QColor(1, 2, 3)}).has_value());
}
