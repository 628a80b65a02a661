/*
 * Prepares the data module's memo query and opens the law database. It builds the connection
 * string for a program folder, opens it, and then rejects a file that lacks either law table,
 * closing the connection before it throws.
 */
#include "law/data/dm_sys.h"

#include "law/data/db_error.h"
#include "law/data/query.h"

namespace law::data {

// Looks up one xz2 row by its Xh parameter; only the text is set here and nothing is opened.
TDMSys::TDMSys() {
    ADOQMemo.setSql(QStringLiteral("select * from xz2 where Xh=:Xh"));
}

// dir is prefixed as it stands, so it must end with a separator; the data source and the system
// database are both taken from that folder.
QString jetConnectionString(const QString& dir) {
    QString s;
    s += QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=kelvar;Password=plumtreeqz;Data Source=");
    s += dir + QStringLiteral("law.mdb;");
    s += QStringLiteral("Persist Security Info=False;");
    s += QStringLiteral("Jet OLEDB:System database=\"");
    s += dir;
    s += QStringLiteral("law.dll\";");
    s += QStringLiteral("Jet OLEDB:Registry Path=\"\";");
    s += QStringLiteral("Jet OLEDB:Database Password=\"walnutgrovexyq\";");
    s += QStringLiteral("Jet OLEDB:Engine Type=5;");
    s += QStringLiteral("Jet OLEDB:Database Locking Mode=1;");
    s += QStringLiteral("Jet OLEDB:Global Partial Bulk Ops=2;");
    s += QStringLiteral("Jet OLEDB:Global Bulk Transactions=1;");
    s += QStringLiteral("Jet OLEDB:New Database Password=\"\";");
    s += QStringLiteral("Jet OLEDB:Create System Database=False;");
    s += QStringLiteral("Jet OLEDB:Encrypt Database=False;");
    s += QStringLiteral("Jet OLEDB:Compact Without Replica Repair=True;");
    s += QStringLiteral("Jet OLEDB:SFP=False");
    return s;
}

void TDMSys::SetDbPath(Connection& con, const QString& dir) {
    con.close();
    con.setConnectionString(jetConnectionString(dir));
    con.open();
    // A database without the law tables (another program's file under this name) would show an
    // empty program whose every statement fails.
    for (const char* table : {"law", "xz2"}) {
        Query q(con);
        q.setSql(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND lower(name) = '%1'")
                     .arg(QLatin1String(table)));
        q.open();
        // A count of zero leaves the connection closed, so isOpen is false once this error reaches
        // the caller.
        if (q.field(0).asInteger() == 0) {
            con.close();
            throw DbError(("'" + dir + "law.mdb' is a database file without the table '" + QLatin1String(table) + "'.")
                              .toStdString());
        }
    }
}

} // namespace law::data
