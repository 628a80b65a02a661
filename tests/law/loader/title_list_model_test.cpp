/*
 * Checks that TitleListModel keeps rows in arrival order, whether they come as TitleBatch objects
 * moved in through appendBatch or as initializer lists through appendRows, and that clear empties
 * it so later appends start over. A QSignalSpy on rowsInserted counts the signals each append
 * raises.
 */
#include "law/loader/title_list_model.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using law::TitleBatch;
using law::TitleListModel;

namespace {

// Joins the three columns of each row with '|' so a whole model compares as one string list.
QStringList rowsOf(const TitleListModel& m) {
    QStringList out;
    for (int i = 0; i < m.count(); ++i)
        out << m.text(i, 0) + QLatin1Char('|') + m.text(i, 1) + QLatin1Char('|') + m.text(i, 2);
    return out;
}

TEST(TitleListModel, BatchesAndRowsAppendInOrderWithTheirOwnTexts) {
    TitleListModel m;
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    TitleBatch first;
    first.append("宪法", QStringLiteral("1982/12/4"), 1);
    first.append("", QStringLiteral("1982/12/4"), 2);
    first.append("刑法", QStringLiteral("1997/3/14"), 3);
    m.appendBatch(std::move(first));
    m.appendRows({{QStringLiteral("民法典"), QStringLiteral("2020/5/28 9:30:00"), 4},
                  {QStringLiteral("合同法"), QStringLiteral("1982/12/4"), 9000000000}});
    TitleBatch last;
    last.append("物权法", QStringLiteral("2007/3/16"), 6);
    m.appendBatch(std::move(last));
    m.appendBatch(TitleBatch());

    EXPECT_EQ(rowsOf(m),
              QStringList({"宪法|1982/12/4|1", "|1982/12/4|2", "刑法|1997/3/14|3", "民法典|2020/5/28 9:30:00|4",
                           "合同法|1982/12/4|9000000000", "物权法|2007/3/16|6"}));
    // Three signals: the first batch, the appendRows call and the last batch; the empty TitleBatch
    // adds none.
    EXPECT_EQ(inserted.size(), 3);
    // 9000000000 is past the 32-bit range, so row(4).xh must keep all 64 bits.
    EXPECT_EQ(m.row(4).xh, 9000000000);
    EXPECT_EQ(m.data(m.index(3, 0)).toString(), QStringLiteral("民法典"));
    EXPECT_FALSE(m.index(6, 0).isValid());
    EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);

    m.clear();
    EXPECT_EQ(m.count(), 0);
    m.appendRows({{QStringLiteral("新法"), QStringLiteral("2021/1/1"), 7}});
    EXPECT_EQ(rowsOf(m), QStringList({"新法|2021/1/1|7"}));
}

} // namespace
