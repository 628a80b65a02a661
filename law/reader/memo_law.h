#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

namespace law::data {
class Connection;
class Query;
class TDMSys;
} // namespace law::data

namespace law::reader {

// The law the reader shows, read once and kept. No statement stays on its row: a statement left
// on a row keeps its connection on an old snapshot of law.mdb, and such a connection can no longer
// write once another copy of the program, another program or the index build has committed.
struct MemoLaw {
    qint64 xh = 0; // 0 when law.mdb has no xz2 row of the law
    QString title;
    QString content;
    QString date; // as the reader shows it
    QDateTime dateTime; // invalid when the row has no date
    qint64 type = 0; // `Type`
    QString unit;
    int favorite = 0; // `Favorites`; empty counts as 0
};

// Reads law `xh` through the reader query `ADOQMemo` ("select * from xz2 where xh=:xh") and closes
// the query again. Throws data::DbError.
MemoLaw readMemoLaw(data::TDMSys& dm, qint64 xh);

// Writes an edit of law `xh`: `content` and what `applyEdits` sets to its xz2 row (through
// `ADOQMemo`), what `applyEdits` sets to its law row, in one transaction. Throws data::DbError;
// nothing is written then.
void saveMemoLaw(data::TDMSys& dm, qint64 xh, const QString& content,
                 const std::function<void(data::Query&)>& applyEdits);

// Marks law `xh` as a favourite (or not) in both tables, in one transaction. Throws data::DbError.
void setLawFavorite(data::Connection& con, qint64 xh, bool favorite);

// Said when law.mdb stays locked by another program longer than a write waits; the edit is kept.
inline constexpr const char* kDatabaseBusy = "数据库正被其他程序使用，请稍后再保存";

} // namespace law::reader
