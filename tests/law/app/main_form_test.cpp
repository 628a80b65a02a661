/*
 * Drives the law main window against a temporary folder with a small database. The tests cover its
 * tool bar and menu, category and favourites lists, opening laws in the reader, list font and
 * column sizes, help and web links, and the start-up paths for missing, broken and old Jet
 * databases. Message and question handlers are replaced with lambdas that record what would have
 * been shown, and reset with {} afterwards. Modal windows are handled by QTimer::singleShot(0)
 * callbacks, which fire inside the modal loop the triggering call starts and close the window so
 * that call returns. Globals such as law::SearchWord1 and law::CurrentListSql are shared between
 * tests, so each test sets those it reads.
 */
#include "law/app/globals.h"
#include "law/app/jet_upgrade.h"
#include "law/app/main_form.h"
#include "law/app/maker.h"
#include "law/app/message_box.h"
#include "law/data/dm_sys.h"
#include "law/data/jet_reader.h"
#include "law/data/law_rows.h"
#include "law/data/schema.h"
#include "law/loader/data_ve.h"
#include "law/loader/status_panel_bar.h"
#include "law/loader/title_list_view.h"
#include "law/reader/memo_form.h"
#include "law/reader/reader_prompts.h"
#include "law/search/seek_form.h"
#include "law/settings/set_form.h"
#include "platform/ini/ini_file.h"
#include "platform/shell/shell.h"
#include "tests/law/data/rows_source.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>
#include <thread>

using law::TitleListModel;

namespace {

// Fills only the four fields the list shows; every other field keeps its default.
law::data::LawRow row(int64_t xh, const char* title, const char* date, int type) {
    law::data::LawRow r;
    r.xh = xh;
    r.title = title;
    r.date = date;
    r.type = type;
    return r;
}

// Writes five laws: xh 1 and 2 of type 11 (dated 1982 and 2020), one each of types 12 and 10, and
// one of type 201. The tests depend on these, for example type 11 listing newest first as 2, 1,
// and type 96 listing nothing.
void makeDatabase(const QString& dir) {
    const std::string path = QDir(dir).filePath(QStringLiteral("law.mdb")).toStdString();
    law::data::createDatabaseFile(path);
    law::data::insertLaws(path, {
                                    row(1, "中华人民共和国宪法", "1982-12-04", 11),
                                    row(2, "中华人民共和国民法典", "2020-05-28", 11),
                                    row(3, "行政法规制定程序条例", "2001-11-16", 12),
                                    row(4, "最高人民法院关于适用民法典的解释", "2021-01-01", 10),
                                    row(5, "财政部规章", "2005-06-01", 201),
                                });
}

// Waits until the list command just issued has been listed.
void waitForList(law::TMainForm& form) {
    // The loader must still be registered for the view right after the list command. A failed
    // ASSERT in this void helper only leaves the helper; the calling test goes on.
    law::TDataVe* loader = law::TDataVe::runningFor(form.listview);
    ASSERT_NE(loader, nullptr);
    QSignalSpy done(loader, &law::TDataVe::finished);
    ASSERT_TRUE(done.wait(10000));
}

// Returns the Xh column as text in row order, which is what the list order checks compare.
QStringList xhColumn(const law::TMainForm& form) {
    QStringList out;
    const TitleListModel* m = form.listview->titleModel();
    for (int i = 0; i < m->count(); ++i)
        out << m->text(i, TitleListModel::XhColumn);
    return out;
}

class MainForm : public ::testing::Test {
protected:
    // dirPath keeps a trailing slash because StartupOptions takes the folder in that form. Each
    // test gets a fresh database, and the ASSERT makes sure it opened.
    void SetUp() override {
        dirPath = dir.path() + QLatin1Char('/');
        makeDatabase(dir.path());
        form = std::make_unique<law::TMainForm>(law::StartupOptions{dirPath, 0});
        ASSERT_FALSE(form->terminateRequested());
    }

    // dir is declared before form. Members are destroyed in reverse order, so the form and its
    // database connection go before the temporary folder is removed.
    testsupport::TempDir dir;
    QString dirPath;
    std::unique_ptr<law::TMainForm> form;
};

TEST_F(MainForm, StartsWithEmptyListAndState) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Lexora免费版V3.5"));
    EXPECT_TRUE(form->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(form->listview->titleModel()->count(), 0);
    EXPECT_TRUE(law::CurrentListSql.isEmpty());
    EXPECT_TRUE(form->dataModule().ADOCon.isOpen());
    EXPECT_EQ(law::DMSys, &form->dataModule());

    const QStringList captions = {"人大法律", "行政法规", "部委法规", "地方法规", "司法解释", "法律文书", "案例集锦",
                                  "辩 护 词", "收 藏 夹", "法律查询", "数据更新", "错误反馈", "淘宝网店"};
    // Only direct children are looked at. Qt's own tool-bar buttons carry object names starting
    // with qt_ and are skipped, leaving the thirteen caption buttons in their order.
    const QList<QToolButton*> buttons = form->ToolBar1->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly);
    QStringList shown;
    for (QToolButton* b : buttons) {
        if (b->objectName().startsWith(QLatin1String("qt_")))
            continue;
        shown << b->text();
        EXPECT_EQ(b->size(), QSize(55, 51));
        EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    }
    EXPECT_EQ(shown, captions);
    EXPECT_EQ(form->ToolBar1->height(), 57);

    ASSERT_EQ(form->menuBar()->actions().size(), 1);
    QMenu* menu = form->menuBar()->actions().first()->menu();
    EXPECT_EQ(menu->title(), QStringLiteral("系统功能"));
    QStringList items;
    for (QAction* a : menu->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items, QStringList({"设置...", "帮助...", "-", "访问网站", "关于..."}));
}

TEST_F(MainForm, CategoryButtonsListTheirTypeNewestFirstAndClearSearchWords) {
    struct Case {
        // A pointer to member picks which button of the form each case clicks.
        QToolButton* law::TMainForm::*button;
        const char* code;
        QStringList xh;
    } cases[] = {
        {&law::TMainForm::TbtnRD, "11", {"2", "1"}},
        {&law::TMainForm::tBtnXZ, "12", {"3"}},
        {&law::TMainForm::TBTNSF, "10", {"4"}},
        {&law::TMainForm::tBtnWS, "96", {}},
    };
    // Both search words are set before every click, so the checks prove the click clears them.
    // CurrentListSql holds the bare query, and the title query adds the ordering; for example code
    // 11 gives "select * from law where Type=11 order by [date] desc" and lists 2, 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        law::SearchWord1 = QStringLiteral("合同");
        law::SearchWord2 = QStringLiteral("违约");
        (form.get()->*c.button)->click();
        const QString listSql = QStringLiteral("select * from law where Type=") + QString::fromLatin1(c.code);
        EXPECT_EQ(law::CurrentListSql, listSql);
        EXPECT_EQ(form->dataModule().ADOQTitle.sql(), listSql + QStringLiteral(" order by [date] desc"));
        EXPECT_TRUE(law::SearchWord1.isEmpty());
        EXPECT_TRUE(law::SearchWord2.isEmpty());
        waitForList(*form);
        EXPECT_EQ(xhColumn(*form), c.xh);
        // The status panel shows the count text for as many rows as were listed, including 0 for
        // type 96.
        EXPECT_EQ(form->StatusBar->panelText(), law::TDataVe::countText(static_cast<int>(c.xh.size())));
    }
}

TEST_F(MainForm, DoubleClickOpensSelectedLawOnly) {
    QList<qint64> opened;
    // The reader is replaced by a recorder, so only the xh handed over is checked. Before any list
    // exists, a double-click by call or by mouse opens nothing; after listing with nothing
    // selected it still opens nothing.
    form->setOpenReader([&](qint64 xh) { opened << xh; });
    form->resize(800, 600);
    form->showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QWidget* viewport = form->listview->viewport();

    form->listviewDblClick();
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_TRUE(opened.isEmpty());

    form->viewdata(QStringLiteral("11"));
    waitForList(*form);
    form->listview->clearSelection();
    form->listviewDblClick();
    EXPECT_TRUE(opened.isEmpty());

    // Row 1 is xh 1, because newest first puts xh 2 in row 0.
    const QRect second = form->listview->visualRect(form->listview->titleModel()->index(1, 0));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, second.center());
    EXPECT_EQ(opened, QList<qint64>({1}));
}

TEST_F(MainForm, DoubleClickShowsTheLawInTheReaderWithTheSearchWords) {
    form->viewdata(QStringLiteral("11"));
    waitForList(*form);
    form->listview->setCurrentIndex(form->listview->titleModel()->index(1, 0)); // 宪法, Xh 1
    law::SearchWord1 = QStringLiteral("宪法");
    QString title;
    // The callback runs inside the reader's modal loop. If no reader is active, the ASSERT only
    // leaves the lambda, title stays empty, and the check after the double-click fails instead.
    QTimer::singleShot(0, [&] {
        auto* reader = qobject_cast<law::reader::TMemoForm*>(QApplication::activeModalWidget());
        ASSERT_NE(reader, nullptr);
        title = reader->EdtTitle->text();
        reader->close();
    });
    form->listviewDblClick();
    EXPECT_EQ(title, QStringLiteral("中华人民共和国宪法"));
    EXPECT_EQ(law::CurrentXh, 1);
}

TEST_F(MainForm, FavouritesListInRowOrderOrSayThereAreNone) {
    std::vector<std::pair<QString, QString>> messages;
    law::setMessageHandler([&](const QString& caption, const QString& text) { messages.emplace_back(caption, text); });
    form->viewdata(QStringLiteral("11"));
    waitForList(*form);
    law::SearchWord1 = QStringLiteral("宪法");
    // The first press comes before any law is a favourite. It starts no loader, empties the list,
    // clears SearchWord1, shows a count of 0, and gives exactly one message.
    ASSERT_TRUE(form->ToolButton5->isEnabled());
    form->ToolButton5->click();
    EXPECT_EQ(law::TDataVe::runningFor(form->listview), nullptr);
    EXPECT_TRUE(xhColumn(*form).isEmpty());
    EXPECT_TRUE(law::SearchWord1.isEmpty());
    EXPECT_EQ(form->StatusBar->panelText(), law::TDataVe::countText(0));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, QStringLiteral("提示信息"));
    EXPECT_EQ(messages[0].second, QStringLiteral("您没有收藏任何法律条文，请在正文内点示收藏"));

    // Listed as the table holds them (record order), not newest first; "结果中查询" keeps the category.
    form->dataModule().ADOCon.execute(QStringLiteral("Update [law] Set [Favorites]=1 Where xh in (5, 1, 4)"));
    law::SearchWord2 = QStringLiteral("合同");
    form->ToolButton5->click();
    waitForList(*form);
    // Favourites come out as 1, 4, 5, the record order, even though the update named 5, 1, 4.
    // CurrentListSql still holds the type 11 query from viewdata, and no second message appears.
    EXPECT_EQ(xhColumn(*form), QStringList({"1", "4", "5"}));
    EXPECT_EQ(form->StatusBar->panelText(), law::TDataVe::countText(3));
    EXPECT_TRUE(law::SearchWord2.isEmpty());
    EXPECT_EQ(law::CurrentListSql, QStringLiteral("select * from law where Type=11"));
    EXPECT_EQ(messages.size(), 1u);
    law::setMessageHandler({});
}

TEST_F(MainForm, ALawAddedInTheReaderIsListedAndReopensAsFavourite) {
    // Reader messages are silenced for this test, and the previous handler is restored at its end.
    const law::reader::MessageHandler previous =
        law::reader::setMessageHandler([](QWidget*, const QString&, const QString&) {});
    form->viewdata(QStringLiteral("12"));
    waitForList(*form);
    form->listview->setCurrentIndex(form->listview->titleModel()->index(0, 0));
    QStringList captions;
    // Schedules the modal callback and then double-clicks. The callback records the add button's
    // caption before it may press it. The first opening shows 加入收藏 and presses it. The favourites
    // list then holds only xh 3, and reopening that law shows 取消收藏 with CurrentFavorite at 1.
    auto inReader = [&](bool click) {
        QTimer::singleShot(0, [&, click] {
            auto* reader = qobject_cast<law::reader::TMemoForm*>(QApplication::activeModalWidget());
            ASSERT_NE(reader, nullptr);
            captions << reader->BtnAdd->text();
            if (click)
                reader->BtnAdd->click();
            reader->close();
        });
        form->listviewDblClick();
    };
    inReader(true);
    form->ToolButton5->click();
    waitForList(*form);
    ASSERT_EQ(xhColumn(*form), QStringList({"3"}));
    form->listview->setCurrentIndex(form->listview->titleModel()->index(0, 0));
    inReader(false);
    EXPECT_EQ(captions, QStringList({"加入收藏", "取消收藏"}));
    EXPECT_EQ(law::CurrentFavorite, 1);
    law::reader::setMessageHandler(previous);
}

TEST_F(MainForm, EachSearchPressOpensAnotherWindowAndClearsTheWords) {
    // Counts visible search windows; each bool adds 0 or 1 to n.
    auto seekWindows = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<law::TSeekForm*>(w) != nullptr && w->isVisible();
        return n;
    };
    ASSERT_TRUE(form->ToolButton6->isEnabled());
    law::SearchWord1 = QStringLiteral("x");
    form->ToolButton6->click();
    form->ToolButton6->click();
    EXPECT_EQ(seekWindows(), 2);
    EXPECT_TRUE(law::SearchWord1.isEmpty());
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<law::TSeekForm*>(w))
            w->close();
    // Runs any deferred deletions posted when the windows closed, so the search windows are gone
    // before the next test.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(MainForm, ResizeKeepsColumnRulesAndRereadsFontSize) {
    // The cases share one Setup.ini and run in order, each resize rereading the value. They show
    // the reading rules. With no file the size is 10, and 0x0C is read as 12. Text that is not a
    // number ("big") falls back to 10. Values are kept within 8 to 16, so -3 and 0 give 8 and 200
    // gives 16.
    platform::IniFile ini(dirPath + QStringLiteral("Setup.ini"));
    struct Case {
        const char* value; // null: no Setup.ini
        int pointSize;
        QSize size;
    } cases[] = {
        {nullptr, 10, {800, 600}}, {"14", 14, {700, 500}}, {"0x0C", 12, {900, 650}}, {"big", 10, {640, 480}},
        {"-3", 8, {1000, 700}},    {"0", 8, {800, 600}},   {"200", 16, {700, 500}},
    };
    form->showNormal();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "absent");
        if (c.value)
            ini.writeString(QStringLiteral("FormSet"), QStringLiteral("ListFontSize"), QString::fromLatin1(c.value));
        form->resize(c.size);
        // The short wait lets the resize event, and the font rereading it causes, be processed.
        QTest::qWait(20);
        QHeaderView* header = form->listview->header();
        EXPECT_EQ(form->listview->font().pointSize(), c.pointSize);
        // Column 0 takes the list width minus 140, and column 1 is fixed at 120. A list 780 pixels
        // wide would give 640 and 120, with neither column resizable by the user.
        EXPECT_EQ(header->sectionSize(0), form->listview->width() - 140);
        EXPECT_EQ(header->sectionSize(1), 120);
        EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Fixed);
        EXPECT_EQ(header->sectionResizeMode(1), QHeaderView::Fixed);
    }
}

// A size tried out in "设置..." and not saved stays on the list until the window is resized.
TEST_F(MainForm, FontSizeTriedOutInSettingsLastsUntilResize) {
    form->showNormal();
    form->resize(800, 600);
    QTest::qWait(20);
    // Inside the settings dialog's modal loop, the callback sets the font spin box to 15 and
    // closes the dialog without saving. A null check simply returns if no settings window is
    // active.
    QTimer::singleShot(0, [] {
        auto* settings = qobject_cast<law::TSetForm*>(QApplication::activeModalWidget());
        if (!settings)
            return;
        settings->SpEditFont->setValue(15);
        settings->close();
    });
    form->N2->trigger();
    EXPECT_EQ(form->listview->font().pointSize(), 15);
    // The tried-out size shows on the list, yet no Setup.ini was written. The next resize rereads
    // the missing file and goes back to 10.
    EXPECT_FALSE(QFile::exists(dirPath + QStringLiteral("Setup.ini")));
    form->resize(700, 500);
    QTest::qWait(20);
    EXPECT_EQ(form->listview->font().pointSize(), 10);
}

TEST_F(MainForm, ClosingStopsTheLoaderFirst) {
    form->show();
    // The click starts a loader. Closing the form must stop it at once and leave no override
    // cursor set.
    form->TbtnRD->click();
    ASSERT_NE(law::TDataVe::runningFor(form->listview), nullptr);
    form->close();
    EXPECT_EQ(law::TDataVe::runningFor(form->listview), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainForm, HelpSiteAndShopOpenThroughTheShellOrSaySo) {
    QStringList opened;
    bool answer = true;
    // Every shell open is recorded, and answer decides whether it succeeds. Each message text is
    // kept so the boxes can be counted.
    platform::setShellOpenHandler([&](const QString& target) {
        opened << target;
        return answer;
    });
    QStringList messages;
    law::setMessageHandler([&](const QString&, const QString& text) { messages << text; });
    const QString chm = dirPath + QStringLiteral("help.chm");
    const QString guide = dirPath + QStringLiteral("help/index.html");

    // No help at all: the box names the file that is missing, nothing is handed to the desktop.
    form->N3->trigger();
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(chm)) << messages[0].toStdString();
    // The user guide shipped with the program, and a help.chm beside the program before it.
    ASSERT_TRUE(QDir().mkpath(dirPath + QStringLiteral("help")));
    testsupport::writeFile(guide, "<html></html>");
    form->N3->trigger();
    testsupport::writeFile(chm, "ITSF");
    form->N3->trigger();
    form->N7->trigger();
    form->ToolButton1->click();
    EXPECT_EQ(opened, QStringList({guide, chm, QString::fromUtf8(law::maker::kWebSite),
                                   QString::fromUtf8(law::maker::kShopPage)}));
    EXPECT_EQ(messages.size(), 1);
    // A desktop without a browser: each address that could not be opened is named.
    answer = false;
    // Now every shell open fails, so each of the two addresses produces a message naming it:
    // messages 1 and 2 after the earlier help message.
    form->N7->trigger();
    form->ToolButton1->click();
    platform::setShellOpenHandler({});
    law::setMessageHandler({});
    ASSERT_EQ(messages.size(), 3);
    EXPECT_TRUE(messages[1].contains(QString::fromUtf8(law::maker::kWebSite)));
    EXPECT_TRUE(messages[2].contains(QString::fromUtf8(law::maker::kShopPage)));
}

// Settings, about and feedback open as modal windows and are gone when they close.
TEST_F(MainForm, MenuAndFeedbackButtonOpenTheirWindowsModally) {
    // Each case opens a window whose object name is checked inside its modal loop before it is
    // closed. After each case no modal window and no QDialog child of the form may remain.
    struct Case {
        const char* name;
        std::function<void()> trigger;
        const char* objectName;
    } cases[] = {
        {"设置...", [&] { form->N2->trigger(); }, "SetForm"},
        {"关于...", [&] { form->N6->trigger(); }, "Aboutfrm"},
        {"错误反馈", [&] { form->ToolButton8->click(); }, "FormError"},
    };
    form->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString seen;
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            seen = modal->objectName();
            modal->close();
        });
        c.trigger();
        EXPECT_EQ(seen, QString::fromLatin1(c.objectName));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(form->findChildren<QDialog*>().isEmpty());
    }
}

// Each case leaves the program folder in a different bad state. Each must produce exactly one
// message with the fixed caption and prefix followed by some reason, and must leave the file byte
// for byte as it was.
TEST(MainFormStart, DatabaseThatCannotBeOpenedShowsMessageAndEnds) {
    struct Case {
        const char* name;
        QByteArray file;      // null: no law.mdb
        const char* dropped;  // a database of ours without this table, when set
        const char* expected; // in the message, when set
    } cases[] = {
        {"missing", QByteArray(), nullptr, nullptr},
        {"not a database", QByteArray("this is not a database file, just some text\n").repeated(40), nullptr, nullptr},
        {"empty", QByteArray(""), nullptr, "is empty"},
        {"no table xz2", QByteArray(), "xz2", "law.mdb' is a database file without the table 'xz2'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const QString file = dir.file(QStringLiteral("law.mdb"));
        // QByteArray("") is not null, so the "empty" case writes a zero-byte file; the null
        // QByteArray() writes none.
        if (!c.file.isNull())
            testsupport::writeFile(file, c.file);
        // Builds a real database and drops one table, so the file opens but lacks what the program
        // needs.
        if (c.dropped != nullptr) {
            law::data::createDatabaseFile(file.toStdString());
            law::data::Connection con(law::data::jetConnectionString(dir.path() + QLatin1Char('/')));
            con.open();
            con.execute(QStringLiteral("DROP TABLE %1").arg(QLatin1String(c.dropped)));
            con.close();
        }
        // Only the "missing" case has no file to compare, so before stays null and the
        // unchanged-file check is skipped.
        const QByteArray before = c.file.isNull() && c.dropped == nullptr ? QByteArray() : testsupport::readFile(file);
        QStringList messages;
        law::setMessageHandler([&](const QString& caption, const QString& text) { messages << caption << text; });
        law::TMainForm form(law::StartupOptions{dir.path() + QLatin1Char('/'), 0});
        law::setMessageHandler({});
        EXPECT_TRUE(form.terminateRequested());
        ASSERT_EQ(messages.size(), 2);
        EXPECT_EQ(messages[0], QStringLiteral("Lexora电子版"));
        const QString prefix = QStringLiteral("无法打开数据库，请确定程序安装正确！");
        EXPECT_TRUE(messages[1].startsWith(prefix)) << messages[1].toStdString();
        EXPECT_GT(messages[1].size(), prefix.size());
        if (c.expected != nullptr) {
            EXPECT_TRUE(messages[1].contains(QString::fromUtf8(c.expected))) << messages[1].toStdString();
        }
        if (!before.isNull()) {
            EXPECT_EQ(before, testsupport::readFile(file)) << "the file stays as it was";
        }
    }
}

// A law.mdb of the earlier program: the tables as the Jet reader serves them.
void makeOldDatabase(const QString& path, testsupport::FakeJetFiles& files, bool withXz2, int laws) {
    using law::data::FieldType;
    using law::data::Value;
    // The file on disk holds only the Jet head. FakeJetFiles serves the tables for this path. Odd
    // xh rows are type 11 and even rows type 12, and only xh 1 is a favourite, so 300 laws give
    // 150 of type 11.
    testsupport::writeFile(path, testsupport::jetFileHead());
    std::vector<std::vector<Value>> law, xz2;
    for (int i = 1; i <= laws; ++i) {
        const Value xh = Value::integer(i), title = Value::text("旧版法规" + std::to_string(i)),
                    unit = Value::text("国务院"), date = Value::text("2001-02-03 04:05:06"),
                    type = Value::integer(i % 2 ? 11 : 12), fav = i == 1 ? Value::integer(1) : Value::null();
        law.push_back({xh, title, unit, date, type, fav});
        xz2.push_back({xh, title, unit, date, type, Value::text("第一条"), fav});
    }
    const std::vector<law::data::SourceColumn> lawCols = {
        {"Xh", FieldType::Integer}, {"Title", FieldType::Text},   {"Unit", FieldType::Text},
        {"Date", FieldType::Date},  {"Type", FieldType::Integer}, {"Favorites", FieldType::Integer}};
    std::vector<law::data::SourceColumn> xz2Cols = lawCols;
    // Inserting at index 5 puts content between Type and Favorites, matching the value order of
    // each xz2 row.
    xz2Cols.insert(xz2Cols.begin() + 5, {"content", FieldType::Memo});
    // The factories capture the rows by value and build a new source on every call, so the tables
    // can be read more than once.
    files.add(path, "law", [=] {
        auto s = std::make_unique<testsupport::RowsSource>("law", lawCols, law);
        // Slow enough for the progress dialog to be seen.
        s->beforeRow = [](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
        return s;
    });
    if (withXz2)
        files.add(path, "xz2", [=] { return std::make_unique<testsupport::RowsSource>("xz2", xz2Cols, xz2); });
}

TEST(MainFormStart, OldJetDatabaseIsConvertedWithProgressWhenTheUserAgrees) {
    testsupport::TempDir dir;
    testsupport::FakeJetFiles files;
    const QString path = dir.file(QStringLiteral("law.mdb"));
    makeOldDatabase(path, files, true, 300);
    QStringList questions, messages, progress;
    law::setQuestionHandler([&](const QString& caption, const QString& text) {
        questions << caption << text;
        return true;
    });
    law::setMessageHandler([&](const QString& caption, const QString& text) { messages << caption << text; });
    QTimer watch;
    // The timer only fires while the constructor processes events during the conversion. It
    // collects the label of any visible progress dialog.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible())
                progress << d->labelText();
    });
    watch.start(20);
    law::TMainForm form(law::StartupOptions{dir.path() + QLatin1Char('/'), 0});
    watch.stop();
    law::setQuestionHandler({});
    law::setMessageHandler({});

    EXPECT_FALSE(form.terminateRequested()) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(questions,
              (QStringList{QStringLiteral("提示信息"), QStringLiteral("数据库为旧版格式，是否转换为新格式？")}));
    EXPECT_EQ(messages, (QStringList{QStringLiteral("提示信息"),
                                     QStringLiteral("转换完成：法规300条，正文300条\n原数据库保存为：") +
                                         dir.file(QStringLiteral("law-jet.mdb"))}));
    // 600 is the 300 law rows plus the 300 xz2 rows.
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const QString& t) {
        return t.contains(QStringLiteral("共 600 条"));
    })) << progress.join(QLatin1Char('\n')).toStdString();
    // The converted file replaces law.mdb, and the original Jet file is kept as law-jet.mdb, still
    // holding just the head.
    EXPECT_FALSE(law::data::isJetFile(path));
    EXPECT_EQ(testsupport::readFile(dir.file(QStringLiteral("law-jet.mdb"))), testsupport::jetFileHead());
    form.TbtnRDClick();
    waitForList(form);
    // The 150 type-11 laws are listed, and the first row must have an odd xh, as every type-11 law
    // does.
    EXPECT_EQ(form.listview->titleModel()->count(), 150);
    EXPECT_EQ(form.listview->titleModel()->text(0, TitleListModel::XhColumn).toInt() % 2, 1);
}

TEST(MainFormStart, OldJetDatabaseDeclinedOrWithoutItsTablesEndsAsBeforeAndStaysUnchanged) {
    // If the user declines, the question is asked and the Jet message appears. If xz2 is missing,
    // the program refuses before asking. Either way law.mdb keeps only the head and no other file
    // appears.
    struct Case {
        const char* name;
        bool withXz2;
        bool answer;
        bool asked;
        const char* says;
    } cases[] = {
        {"declined", true, false, true, "is a Microsoft Jet (Access) database file; this program reads"},
        {"no table xz2", false, true, false, "without the table 'xz2'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        testsupport::FakeJetFiles files;
        const QString path = dir.file(QStringLiteral("law.mdb"));
        makeOldDatabase(path, files, c.withXz2, 3);
        bool asked = false;
        QStringList messages;
        law::setQuestionHandler([&](const QString&, const QString&) {
            asked = true;
            return c.answer;
        });
        law::setMessageHandler([&](const QString& caption, const QString& text) { messages << caption << text; });
        law::TMainForm form(law::StartupOptions{dir.path() + QLatin1Char('/'), 0});
        law::setQuestionHandler({});
        law::setMessageHandler({});
        EXPECT_TRUE(form.terminateRequested());
        EXPECT_EQ(asked, c.asked);
        ASSERT_EQ(messages.size(), 2);
        EXPECT_TRUE(messages[1].startsWith(QStringLiteral("无法打开数据库，请确定程序安装正确！")))
            << messages[1].toStdString();
        EXPECT_TRUE(messages[1].contains(QString::fromUtf8(c.says))) << messages[1].toStdString();
        EXPECT_EQ(testsupport::readFile(path), testsupport::jetFileHead());
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"law.mdb"});
    }
}

// The real program with a real Jet file that is no law database, as a user might bring one.
TEST(LawProgram, JetFileWithoutLawTablesEndsWithMessageAndStaysUnchanged) {
    // Skipped when the shared fixtures folder is absent, so the suite still runs without it.
    const QString fixture = QStringLiteral(LEX_SOURCE_DIR "/../shared/fixtures/jet/DateTestDatabase.mdb");
    if (!QFile::exists(fixture))
        GTEST_SKIP() << "Jet fixture " << fixture.toStdString()
                     << " is not there (the shared folder beside the sources)";
    testsupport::TempDir dir;
    const QString program = dir.file(QStringLiteral("law"));
    // The binary is copied so that its own folder, holding law.mdb beside it, is the temporary
    // one.
    ASSERT_TRUE(QFile::copy(QStringLiteral(LAW_BINARY), program));
    const QString db = dir.file(QStringLiteral("law.mdb"));
    ASSERT_TRUE(QFile::copy(fixture, db));
    const QByteArray before = testsupport::readFile(db);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LEXORA_MESSAGES_TO_STDERR"), QStringLiteral("1"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, {});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_NE(p.exitCode(), 0);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // The message quotes the path and names the missing law table. A conversion question must not
    // appear, and only the two copied files may exist afterwards.
    EXPECT_TRUE(err.contains(QStringLiteral("无法打开数据库，请确定程序安装正确！'") + db +
                             QStringLiteral("' is a Microsoft Jet (Access) database file without the table 'law'.")))
        << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("是否转换"))) << err.toStdString();
    EXPECT_EQ(testsupport::readFile(db), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"law", "law.mdb"}));
}

// The real program, copied into a folder whose name has a blank and Chinese characters.
TEST(LawProgram, EndsWithMessageWithoutDatabaseAndRunsWithOne) {
    testsupport::TempDir dir;
    // The blank and the Chinese characters check that the folder path survives into the message
    // and into opening the database.
    const QString folder = dir.file(QStringLiteral("法规 数据"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/law");
    ASSERT_TRUE(QFile::copy(QStringLiteral(LAW_BINARY), program));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LEXORA_MESSAGES_TO_STDERR"), QStringLiteral("1"));

    QProcess missing;
    missing.setProcessEnvironment(env);
    missing.start(program, {});
    ASSERT_TRUE(missing.waitForFinished(60000));
    // A normal exit with a non-zero code: the program ended on the message rather than crashing.
    EXPECT_EQ(missing.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(missing.exitCode(), 0);
    const QString err = QString::fromUtf8(missing.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("Lexora电子版: 无法打开数据库，请确定程序安装正确！")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(folder + QStringLiteral("/law.mdb"))) << err.toStdString();

    makeDatabase(folder);
    QProcess running;
    running.setProcessEnvironment(env);
    running.start(program, {});
    ASSERT_TRUE(running.waitForStarted(10000));
    // Past the splash pause the program keeps running with its main window.
    EXPECT_FALSE(running.waitForFinished(4000)) << running.readAllStandardError().toStdString();
    running.kill();
    running.waitForFinished(10000);
}

} // namespace

#include "tests/law/data/jet_law_fixture.h"

namespace {

// A real Jet law database (made from the Jet sample file) as the user's law.mdb: asked, converted
// with the counts of both tables; the same file with one row lost is refused and stays as it was.
TEST(MainFormStart, RealJetLawDatabaseIsConvertedWholeOrNotAtAll) {
    testsupport::TempDir made;
    // makeJetLawFiles with true makes the copy with one row lost. The skip macro ends the test
    // when the Jet sample is absent.
    const auto whole = testsupport::makeJetLawFiles(made.path());
    LEX_SKIP_WITHOUT_JET_SAMPLE(whole);
    const auto damaged = testsupport::makeJetLawFiles(made.path(), true);
    ASSERT_TRUE(damaged);
    for (const QString& source : {whole->law, damaged->law}) {
        SCOPED_TRACE(source.toStdString());
        testsupport::TempDir dir;
        const QString path = dir.file(QStringLiteral("law.mdb"));
        ASSERT_TRUE(QFile::copy(source, path));
        QStringList questions, messages;
        law::setQuestionHandler([&](const QString& caption, const QString& text) {
            questions << caption << text;
            return true;
        });
        law::setMessageHandler([&](const QString& caption, const QString& text) { messages << caption << text; });
        law::TMainForm form(law::StartupOptions{dir.path() + QLatin1Char('/'), 0});
        law::setQuestionHandler({});
        law::setMessageHandler({});
        EXPECT_EQ(questions,
                  (QStringList{QStringLiteral("提示信息"), QStringLiteral("数据库为旧版格式，是否转换为新格式？")}));
        ASSERT_EQ(messages.size(), 2);
        if (source == whole->law) {
            EXPECT_FALSE(form.terminateRequested());
            // The whole file converts, the counts are reported through convertedText, and path is
            // no longer a Jet file. The damaged one is refused because its law table holds 829 of
            // 830 rows. Its bytes stay identical to the source, and no backup file is left.
            EXPECT_EQ(messages[1], law::convertedText(830, 9, dir.file(QStringLiteral("law-jet.mdb"))));
            EXPECT_FALSE(law::data::isJetFile(path));
        } else {
            EXPECT_TRUE(form.terminateRequested());
            EXPECT_TRUE(messages[1].contains(QStringLiteral("旧版数据库转换失败，原文件未改动。\n")))
                << messages[1].toStdString();
            EXPECT_TRUE(messages[1].contains(QStringLiteral("830 rows, but only 829"))) << messages[1].toStdString();
            EXPECT_EQ(testsupport::readFile(path), testsupport::readFile(source));
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"law.mdb"});
        }
    }
}

} // namespace
