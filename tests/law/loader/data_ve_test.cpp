/*
 * Tests TDataVe, which runs a query and fills the title list model of a TitleListView, writing the
 * count of found laws to a StatusPanelBar. SetUp writes a law.mdb with four named laws and 3000
 * filler laws of type 201 and points the shared connection at its folder; each test then sets the
 * SQL on the title query and starts a TDataVe with the bar and the view. The tests check query
 * order, trimming and dates, empty and failing queries, an error part-way through the rows, two
 * loads started one after the other on the same view, and stopping for closing.
 */
#include "law/data/dm_sys.h"
#include "law/data/law_rows.h"
#include "law/data/schema.h"
#include "law/data/value.h"
#include "law/loader/data_ve.h"
#include "law/loader/status_panel_bar.h"
#include "law/loader/title_list_view.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using law::TDataVe;
using law::TitleListModel;
using law::data::LawRow;

namespace {

// Every law gets the same unit and a short text, so only Xh, title, date and type tell them apart.
LawRow law(int64_t xh, std::string title, std::string date, int type) {
    LawRow r;
    r.xh = xh;
    r.title = std::move(title);
    r.date = std::move(date);
    r.type = type;
    r.unit = "全国人民代表大会";
    r.content = "正文";
    return r;
}

class TitleLoader : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = dir.filePath(QStringLiteral("law.mdb"));
        law::data::createDatabaseFile(path);
        // Law 1's title has spaces and a tab around it, and law 2's date has a time of day; both
        // are checked when the list is shown.
        std::vector<LawRow> rows = {
            law(1, "  中华人民共和国宪法\t ", "1982-12-04", 11),
            law(2, "中华人民共和国民法典", "2020-05-28 09:30:00", 11),
            law(3, "中华人民共和国刑法", "1997-03-14", 11),
            law(4, "国务院关于行政法规的规定", "2001-11-16", 12),
        };
        // 3000 rows of type 201 with Xh from 1000 make a list long enough that a second load can
        // start while the first is still reading it.
        for (int i = 0; i < 3000; ++i)
            rows.push_back(law(1000 + i, "大量法规" + std::to_string(i), "2010-01-01", 201));
        law::data::insertLaws(path, rows);
        // The folder is passed with a trailing slash.
        law::data::TDMSys::SetDbPath(dm.ADOCon, dir.path() + QLatin1Char('/'));
    }

    TDataVe* start(const QString& sql) {
        dm.ADOQTitle.setSql(sql);
        return new TDataVe(dm.ADOQTitle, &bar, &view);
    }

    // Starts a list and waits until its worker has ended.
    void load(const QString& sql) {
        // The spy is made at once on the new object, before the event loop runs, so the finished
        // signal is not missed.
        QSignalSpy done(start(sql), &TDataVe::finished);
        ASSERT_TRUE(done.wait(10000));
    }

    QStringList column(int c) const {
        QStringList out;
        for (int i = 0; i < model()->count(); ++i)
            out << model()->text(i, c);
        return out;
    }

    TitleListModel* model() const { return view.titleModel(); }

    testsupport::TempDir dir;
    law::data::TDMSys dm;
    law::TitleListView view;
    law::StatusPanelBar bar;
};

TEST_F(TitleLoader, ListsRowsInQueryOrderWithCountText) {
    struct Case {
        const char* sql;
        QStringList xh;
    } cases[] = {
        {"select * from law where Type=11 order by [date] desc", {"2", "3", "1"}},
        {"select * from law where Type=12 order by [date] desc", {"4"}},
        {"select * from law where Type=11 order by [date]", {"1", "3", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        load(QString::fromUtf8(c.sql));
        EXPECT_EQ(column(TitleListModel::XhColumn), c.xh);
        EXPECT_EQ(bar.panelText(), QStringLiteral(" 共找到法规%1条").arg(c.xh.size()));
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST_F(TitleLoader, TrimsTitlesAndShowsTimeOnlyWhenNotMidnight) {
    load(QStringLiteral("select * from law where Type=11 order by [date] desc"));
    ASSERT_EQ(model()->count(), 3);
    EXPECT_EQ(model()->text(2, TitleListModel::TitleColumn), QStringLiteral("中华人民共和国宪法"));
    // Law 2 was saved at 09:30, so its date text carries the time; law 1 at midnight shows only
    // the date.
    const QString withTime = law::data::dateToDisplayText(QDateTime(QDate(2020, 5, 28), QTime(9, 30)));
    const QString midnight = law::data::dateToDisplayText(QDateTime(QDate(1982, 12, 4), QTime(0, 0)));
    EXPECT_EQ(model()->text(0, TitleListModel::DateColumn), withTime);
    EXPECT_TRUE(withTime.contains(QStringLiteral("9:30")));
    EXPECT_EQ(model()->text(2, TitleListModel::DateColumn), midnight);
    EXPECT_FALSE(midnight.contains(QLatin1Char(':')));
}

TEST_F(TitleLoader, EmptyResultClearsListAndCountsZero) {
    load(QStringLiteral("select * from law where Type=11 order by [date] desc"));
    ASSERT_EQ(model()->count(), 3);
    load(QStringLiteral("select * from law where Type=99 order by [date] desc"));
    EXPECT_EQ(model()->count(), 0);
    EXPECT_EQ(bar.panelText(), QStringLiteral(" 共找到法规0条"));
}

TEST_F(TitleLoader, FailedOpeningKeepsListAndRestoresCursor) {
    load(QStringLiteral("select * from law where Type=11 order by [date] desc"));
    // A query that fails to open leaves the previous three rows and their count text as they were.
    load(QStringLiteral("select * from nosuchtable"));
    EXPECT_EQ(model()->count(), 3);
    EXPECT_EQ(bar.panelText(), QStringLiteral(" 共找到法规3条"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(TitleLoader, ReadErrorInMidListKeepsEveryRowReadSoFar) {
    load(QStringLiteral("select * from law where Type=11 order by [date] desc"));
    // abs() of the smallest integer fails when the statement reaches law 1010, the eleventh row.
    load(QStringLiteral("select * from law where +Type=201 and abs(case when Xh = 1010 then -9223372036854775807 - 1 "
                        "else 1 end) > 0 order by Xh"));
    // Laws 1000 to 1009 are read before the error at law 1010, so ten rows stay and the count text
    // says ten.
    ASSERT_EQ(model()->count(), 10);
    EXPECT_EQ(model()->text(9, TitleListModel::XhColumn), "1009");
    EXPECT_EQ(bar.panelText(), TDataVe::countText(10));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(TitleLoader, QuickSecondCommandLeavesOnlyItsRows) {
    struct Case {
        const char* first;
        const char* second;
        int rows;
        const char* firstXh;
    } cases[] = {
        {"select * from law where Type=201 order by [date] desc",
         "select * from law where Type=11 order by [date] desc", 3, "2"},
        {"select * from law where Type=11 order by [date] desc",
         "select * from law where Type=201 order by [date] desc, Xh", 3000, "1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        QSignalSpy firstDone(start(QString::fromUtf8(c.first)), &TDataVe::finished);
        QSignalSpy secondDone(start(QString::fromUtf8(c.second)), &TDataVe::finished);
        // The second load may end first; the first one is then also waited for, so a late end of
        // it cannot change the list after the checks.
        ASSERT_TRUE(secondDone.wait(10000));
        if (firstDone.isEmpty()) {
            ASSERT_TRUE(firstDone.wait(10000));
        }
        // Pending updates from both loads are handled first, so the checks see the final state of
        // the model.
        QCoreApplication::processEvents();
        EXPECT_EQ(model()->count(), c.rows);
        EXPECT_EQ(model()->text(0, TitleListModel::XhColumn), QString::fromUtf8(c.firstXh));
        EXPECT_EQ(bar.panelText(), TDataVe::countText(c.rows));
        // Once both have ended, no loader is recorded as running for the view.
        EXPECT_EQ(TDataVe::runningFor(&view), nullptr);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST_F(TitleLoader, StoppingForClosingWaitsAndListsNothingMore) {
    start(QStringLiteral("select * from law where Type=201 order by [date] desc"));
    // stopFor returns only after the loader has stopped, so no row may be added in the 50 ms
    // waited afterwards.
    TDataVe::stopFor(&view);
    EXPECT_EQ(TDataVe::runningFor(&view), nullptr);
    const int rows = model()->count();
    QTest::qWait(50);
    EXPECT_EQ(model()->count(), rows);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace
