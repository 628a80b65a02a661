/*
 * Reads a law's row from the xz2 table into a MemoLaw, saves an edit to its xz2 row and its law
 * row, and sets its favourite flag in both tables. Reading and saving share the ADOQMemo query of
 * TDMSys, and a Closing guard closes it on return or on a throw, so no statement is left on a row.
 * saveMemoLaw and setLawFavorite do all their writes inside one Transaction and call commit only
 * after every step has returned.
 */
#include "law/reader/memo_law.h"

#include "law/data/dm_sys.h"
#include "law/data/query.h"
#include "law/data/transaction.h"

namespace law::reader {
namespace {

const QString kMemoSql = QStringLiteral("select * from xz2 where xh=:xh");

// Opens `ADOQMemo` on law `xh`.
void openMemo(data::TDMSys& dm, qint64 xh) {
    // Closing first means the call works whether or not ADOQMemo was left open, and the query is
    // always run again, so the row read is the current one.
    dm.ADOQMemo.close();
    dm.ADOQMemo.setSql(kMemoSql);
    dm.ADOQMemo.setParameter(QStringLiteral("xh"), xh);
    dm.ADOQMemo.open();
}

// Closes the query however the block is left.
class Closing {
public:
    explicit Closing(data::Query& q) : q_(q) {}
    ~Closing() { q_.close(); }
    Closing(const Closing&) = delete;
    Closing& operator=(const Closing&) = delete;

private:
    data::Query& q_;
};

} // namespace

MemoLaw readMemoLaw(data::TDMSys& dm, qint64 xh) {
    // The guard is made before the query is opened, so a throw from open or from a field read
    // still closes ADOQMemo.
    Closing closing(dm.ADOQMemo);
    openMemo(dm, xh);
    const data::Query& q = dm.ADOQMemo;
    auto text = [&q](const char* name) { return q.fieldByName(QString::fromLatin1(name)).asString(); };
    MemoLaw law;
    law.xh = q.fieldByName(QStringLiteral("Xh")).asInteger();
    law.title = text("Title");
    law.content = text("content");
    law.date = text("Date");
    // Date is read twice: once as the text the reader shows, and once as a date-time value.
    law.dateTime = q.fieldByName(QStringLiteral("Date")).asDateTime();
    law.type = q.fieldByName(QStringLiteral("Type")).asInteger();
    law.unit = text("Unit");
    law.favorite = static_cast<int>(q.fieldByName(QStringLiteral("Favorites")).asInteger());
    return law;
}

void saveMemoLaw(data::TDMSys& dm, qint64 xh, const QString& content,
                 const std::function<void(data::Query&)>& applyEdits) {
    data::Transaction transaction(dm.ADOCon);
    {
        // The row is read again inside the transaction: the edit is written on the law as it is now.
        Closing closing(dm.ADOQMemo);
        openMemo(dm, xh);
        data::Query& memo = dm.ADOQMemo;
        memo.edit();
        memo.setFieldValue(QStringLiteral("content"), content);
        if (applyEdits)
            applyEdits(memo);
        memo.post();
    }
    // A separate query on the same connection, inside the same transaction, edits the law row.
    // applyEdits runs a second time here, so the same callback has to suit both the xz2 query and
    // this one.
    data::Query q(dm.ADOCon);
    q.setSql(QStringLiteral("select * from law where xh = ") + QString::number(xh));
    q.open();
    q.edit();
    if (applyEdits)
        applyEdits(q);
    q.post();
    q.close();
    // This line is reached only when every open, edit and post above has returned without
    // throwing.
    transaction.commit();
}

void setLawFavorite(data::Connection& con, qint64 xh, bool favorite) {
    const QString value = favorite ? QStringLiteral("1") : QStringLiteral("0");
    const QString number = QString::number(xh);
    data::Transaction transaction(con);
    data::Query q(con);
    // For example, favorite true and xh 42 give "Update [law] Set [Favorites]=1 Where xh=42", and
    // the second statement gives the same for [xz2].
    q.setSql(QStringLiteral("Update [law] Set [Favorites]=") + value + QStringLiteral(" Where xh=") + number);
    q.execSql();
    q.setSql(QStringLiteral("Update [xz2] Set [Favorites]=") + value + QStringLiteral(" Where xh=") + number);
    q.execSql();
    transaction.commit();
}

} // namespace law::reader
