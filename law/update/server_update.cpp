/*
 * Builds the update server's connection string, finds the highest local record number above a
 * fixed bound, lists the server's laws above it and copies chosen laws into the local law and XZ2
 * tables. The thresholds feed listServerLaws, whose record numbers feed copyServerLaws. Each
 * function opens and closes its own queries on the connections it is given, so those connections
 * must already be open.
 */
#include "law/update/server_update.h"

#include "law/app/maker.h"
#include "law/data/connection.h"
#include "law/data/query.h"
#include "law/data/transaction.h"

namespace law::update {
namespace {

// Reads one integer from a single-row aggregate by field name; the name must match the alias in
// the SQL, which is "maxID" for one caller and "MaxID" for the other.
qint64 threshold(data::Connection& local, const QString& sql, const QString& field) {
    data::Query q(local);
    q.setSql(sql);
    q.open();
    const qint64 max = q.fieldByName(field).asInteger();
    q.close();
    return max;
}

// A date as the row sets take it: an empty date stays empty.
QVariant dateValue(const data::Field& f) {
    // When asDateTime yields an invalid QDateTime, a null QVariant is stored, so the copied date
    // stays empty.
    const QDateTime dt = f.asDateTime();
    return dt.isValid() ? QVariant(dt) : QVariant();
}

} // namespace

QString serverConnectionString(const QString& address) {
    // The same compiled-in login name is both the User ID and the Initial Catalog; only the
    // trimmed address varies.
    const QString login = QString::fromUtf8(maker::kUpdateServerLogin);
    return QStringLiteral("Provider=SQLOLEDB.1;Password=") + QString::fromUtf8(maker::kUpdateServerPassword) +
           QStringLiteral(";Persist Security Info=True;User ID=") + login + QStringLiteral(";Initial Catalog=") +
           login + QStringLiteral(";Data Source=") + address.trimmed();
}

qint64 previewThreshold(data::Connection& local) {
    return threshold(local, QStringLiteral(" Select max(xh) as maxID from law where xh > 90000"),
                     QStringLiteral("maxID"));
}

qint64 updateThreshold(data::Connection& local) {
    return threshold(local, QStringLiteral(" Select max(xh) as MaxID from law where xh > 91000"),
                     QStringLiteral("MaxID"));
}

ServerList listServerLaws(data::Connection& server, qint64 maxXh, bool withXh) {
    data::Query q(server);
    q.setSql((withXh ? QStringLiteral("Select [title],[unit],[date],xh from law where xh >")
                     : QStringLiteral("Select [title],[unit],[date] from law where xh >")) +
             QString::number(maxXh));
    ServerList out;
    if (!withXh) {
        out.grid = readGridRows(q, {0, 1, 2}, QStringLiteral("YYYY-MM-DD"), QString(), QString());
        return out;
    }
    out.grid = readGridRows(q, {0, 1, 2, 3}, QStringLiteral("YYYY-MM-DD"), QString(), QString());
    // Each row came back with four texts; taking off the last, xh, leaves the grid three columns
    // and keeps xhs in row order. A text that is not a number becomes 0 through toLongLong.
    out.xhs.reserve(out.grid.rows.size());
    for (QStringList& row : out.grid.rows)
        out.xhs.push_back(row.takeLast().toLongLong());
    return out;
}

void copyServerLaws(data::Connection& local, data::Connection& server, const std::vector<qint64>& xhs,
                    const std::function<void(int done)>& afterLaw, const std::function<bool()>& stop) {
    data::Query row(server);
    data::Query lawSet(local);
    data::Query xz2Set(local);
    data::Query exists(local);
    // "1>1" matches no row: these sets are opened only to append and post one new row.
    lawSet.setSql(QStringLiteral("select * from law where 1>1"));
    xz2Set.setSql(QStringLiteral("select * from XZ2 where 1>1"));
    int done = 0;
    for (qint64 xh : xhs) {
        if (stop && stop())
            return;
        exists.setSql(QStringLiteral("Select Xh From law Where Xh = ") + QString::number(xh));
        exists.open();
        // The check is against the local table, so a record number law.mdb has is skipped even if
        // the server's row differs; a number the server no longer has is skipped by row.eof().
        const bool known = !exists.eof();
        exists.close();
        row.setSql(QStringLiteral("select * from law where xh = ") + QString::number(xh));
        row.open();
        if (!known && !row.eof()) {
            // Commit is the block's last step, so an exception from either insert leaves it
            // unreached.
            data::Transaction t(local);
            lawSet.open();
            lawSet.append();
            lawSet.setFieldValue(QStringLiteral("title"), row.fieldByName(QStringLiteral("title")).asString());
            lawSet.setFieldValue(QStringLiteral("unit"), row.fieldByName(QStringLiteral("unit")).asString());
            lawSet.setFieldValue(QStringLiteral("date"), dateValue(row.fieldByName(QStringLiteral("date"))));
            lawSet.setFieldValue(QStringLiteral("type"), row.fieldByName(QStringLiteral("type")).asInteger());
            lawSet.setFieldValue(QStringLiteral("xh"), row.fieldByName(QStringLiteral("xh")).asInteger());
            lawSet.post();
            lawSet.close();
            xz2Set.open();
            xz2Set.append();
            xz2Set.setFieldValue(QStringLiteral("title"), row.fieldByName(QStringLiteral("title")).asString());
            xz2Set.setFieldValue(QStringLiteral("content"), row.fieldByName(QStringLiteral("content")).asString());
            xz2Set.setFieldValue(QStringLiteral("unit"), row.fieldByName(QStringLiteral("unit")).asString());
            xz2Set.setFieldValue(QStringLiteral("date"), dateValue(row.fieldByName(QStringLiteral("date"))));
            xz2Set.setFieldValue(QStringLiteral("type"), row.fieldByName(QStringLiteral("type")).asInteger());
            xz2Set.setFieldValue(QStringLiteral("xh"), row.fieldByName(QStringLiteral("xh")).asInteger());
            xz2Set.post();
            xz2Set.close();
            t.commit();
        }
        row.close();
        // done counts every record number handled, copied or skipped, so it reaches xhs.size()
        // unless stop() ends the loop first.
        ++done;
        if (afterLaw)
            afterLaw(done);
    }
}

} // namespace law::update
