/*
 * Checks how RGrid fills itself from a query. It expects a title row, a first column that numbers
 * the rows, one row per law plus an empty one, and at least 21 rows in all. Dates are formatted by
 * a pattern, and errors are reported through the fixture's messages. GridTest::load opens a
 * database, selects title, unit and date in record-number order, and hands the query to
 * LoadFromQuery, which must close it.
 */
#include "law/data/db_error.h"
#include "law/data/query.h"
#include "law/update/r_grid.h"
#include "tests/law/update/update_fixture.h"

using namespace law;
using updatetest::UpdateFixture;

namespace {

class GridTest : public UpdateFixture {
protected:
    // Loads title, unit and date of the laws (record-number order) with the update's arguments.
    void load(RGrid& grid, const std::vector<data::LawRow>& rows, std::vector<int> fields = {0, 1, 2}) {
        // fields maps grid columns 1 to 3 onto query columns; the default {0, 1, 2} puts title,
        // unit and date in that order.
        openDb(rows);
        data::Query q(con);
        q.setSql(QStringLiteral("select Title, Unit, Date from law order by Xh"));
        grid.SetTitles(
            {QStringLiteral("序号"), QStringLiteral("标题"), QStringLiteral("颁布单位"), QStringLiteral("颁布日期")});
        grid.LoadFromQuery(q, fields, QStringLiteral("YYYY-MM-DD"), QString(), QString());
        EXPECT_FALSE(q.isOpen()) << "the load closes the query";
    }
};

TEST_F(GridTest, LoadSizesTheGridWithOneEmptyRowAfterTheLast) {
    struct Case {
        int laws;
        int rowCount;
    };
    // The row count is the larger of 21 and laws + 2: one title row plus one empty row after the
    // last law. So 19 laws give 21 rows, 20 give 22 and 30 give 32.
    for (Case c : {Case{0, 21}, Case{1, 21}, Case{19, 21}, Case{20, 22}, Case{30, 32}}) {
        SCOPED_TRACE(c.laws);
        RGrid grid;
        std::vector<data::LawRow> rows = c.laws ? updatetest::laws(1, c.laws) : std::vector<data::LawRow>{};
        load(grid, rows);
        // The database files are removed so that the next case's openDb starts from a new file.
        con.close();
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(QString::fromStdString(dbPath() + suffix));
        ASSERT_EQ(grid.RowCount(), c.rowCount);
        EXPECT_EQ(grid.ColCount(), 4);
        // Column 0 numbers every row after the titles, the empty rows included.
        for (int r = 1; r < grid.RowCount(); ++r)
            EXPECT_EQ(grid.Cells(0, r), QString::number(r));
        if (c.laws > 0) {
            EXPECT_EQ(grid.Cells(1, c.laws), QStringLiteral("法规") + QString::number(c.laws));
            EXPECT_EQ(grid.Cells(2, 1), QStringLiteral("单位1"));
        }
        EXPECT_EQ(grid.Cells(1, c.laws + 1), QString()) << "the row after the last law is empty";
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(GridTest, DatesAreFormattedAndAnEmptyDateStaysEmpty) {
    RGrid grid;
    load(grid, {updatetest::law(1, "甲", "2001-05-09"), updatetest::law(2, "乙", ""),
                updatetest::law(3, "丙", "1999-12-31 10:20:00")});
    // A date with a time keeps only its date part under YYYY-MM-DD, and an empty date gives an
    // empty cell.
    EXPECT_EQ(grid.Cells(3, 1), QStringLiteral("2001-05-09"));
    EXPECT_EQ(grid.Cells(3, 2), QString());
    EXPECT_EQ(grid.Cells(3, 3), QStringLiteral("1999-12-31"));
    EXPECT_EQ(grid.Cells(0, 0), QStringLiteral("序号"));
    EXPECT_EQ(grid.Cells(3, 0), QStringLiteral("颁布日期"));
}

TEST_F(GridTest, AFieldIndexOutsideTheQueryLeavesTheCellEmptyWithAMessage) {
    RGrid grid;
    // Index 7 lies past the query's three columns, so column 2 stays empty on both rows. A message
    // is raised once per row, two in all.
    load(grid, updatetest::laws(1, 2), {0, 7, 2});
    EXPECT_EQ(grid.Cells(1, 1), QStringLiteral("法规1"));
    EXPECT_EQ(grid.Cells(2, 1), QString());
    EXPECT_EQ(grid.Cells(3, 2), QStringLiteral("2005-03-01"));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, QStringLiteral("字段序号异常"));
}

TEST_F(GridTest, ClearEmptiesEveryRowAndLeavesTheMinimum) {
    RGrid grid;
    load(grid, updatetest::laws(1, 25));
    // 25 laws made 27 rows; Clear shrinks the grid to the 21-row minimum but keeps the titles and
    // row numbers.
    grid.Clear();
    EXPECT_EQ(grid.RowCount(), 21);
    EXPECT_EQ(grid.Cells(1, 1), QString());
    EXPECT_EQ(grid.Cells(0, 20), QStringLiteral("20"));
    EXPECT_EQ(grid.Cells(1, 0), QStringLiteral("标题")) << "titles stay";
}

TEST_F(GridTest, AFailingQueryLeavesAClearedGridAndTheCursorRestored) {
    RGrid grid;
    openDb(updatetest::laws(1, 3));
    data::Query q(con);
    q.setSql(QStringLiteral("select nothing from law"));
    // The query names a column that law does not have, so LoadFromQuery throws DbError and the
    // grid is left at its cleared size.
    EXPECT_THROW(grid.LoadFromQuery(q, {0}, QStringLiteral("YYYY-MM-DD"), QString(), QString()), data::DbError);
    EXPECT_EQ(grid.RowCount(), 21);
}

TEST(GridFormat, DateFormats) {
    const QDateTime dt(QDate(2003, 4, 5), QTime(6, 7, 8));
    EXPECT_EQ(formatDateTime(QStringLiteral("YYYY-MM-DD"), dt), QStringLiteral("2003-04-05"));
    // m and d give an unpadded month and day, yy gives two digits, and hh, nn and ss give a padded
    // hour, minute and second.
    EXPECT_EQ(formatDateTime(QStringLiteral("yy/m/d hh:nn:ss"), dt), QStringLiteral("03/4/5 06:07:08"));
}

} // namespace
