#include "law/update/package_merge.h"

#include "law/data/connection.h"
#include "law/data/query.h"
#include "law/data/transaction.h"

namespace law::update {

QString packageFileText(const QString& path) {
    QString s = path;
    return s.replace(QLatin1Char('\''), QLatin1String("''"));
}

QString packagePreviewSql(const QString& path) {
    return QStringLiteral("Select [title],[unit],[date] from Updata in '") + packageFileText(path.trimmed()) +
           QLatin1Char('\'');
}

MergeResult mergePackage(data::Connection& con, const QString& file, const std::function<void()>& between) {
    const QString path = packageFileText(file);
    data::Query q(con);
    // Reading the package first attaches it, which the engine allows only outside a transaction.
    q.setSql(QStringLiteral("Select Min(xh) as MaxXh From Updata in '") + path + QLatin1Char('\''));
    q.open();
    const qint64 first = q.fieldByName(QStringLiteral("MaxXh")).asInteger();
    q.close();
    q.setSql(QStringLiteral("Select Xh From law Where Xh = ") + QString::number(first));
    q.open();
    const bool merged = !q.eof();
    q.close();
    if (merged)
        return MergeResult::AlreadyMerged;

    data::Transaction t(con);
    q.setSql(QStringLiteral(" insert into law (Title,Unit,[Date],Type,Xh)  Select "
                            "Updata.Title,Updata.Unit,Updata.Date,Updata.Type,Updata.Xh From Updata in '") +
             path + QStringLiteral("' Where Updata.Xh Not In (Select Xh From law)"));
    q.execSql();
    q.setSql(QString());
    if (between)
        between();
    q.setSql(
        QStringLiteral(" insert into xz2 (Title,Unit,[Date],Type,Xh,content)  Select "
                       "Updata.Title,Updata.Unit,Updata.Date,Updata.Type,Updata.Xh,updata.content From Updata in '") +
        path + QStringLiteral("' Where Updata.Xh Not In (Select Xh From xz2)"));
    q.execSql();
    t.commit();
    return MergeResult::Merged;
}

} // namespace law::update
