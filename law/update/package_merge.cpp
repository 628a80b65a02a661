/*
 * Merges an update package into law and xz2 in one transaction. Each law that readPackage hands
 * over is fed to two inserts that skip any Xh the table already holds. The loop also tracks the
 * package's smallest record number and whether law.mdb held it before the merge. If it did, the
 * package counts as merged before and the function returns without committing.
 */
#include "law/update/package_merge.h"

#include "law/data/connection.h"
#include "law/data/query.h"
#include "law/data/transaction.h"
#include "law/update/package_reader.h"

#include <unordered_set>

namespace law::update {

MergeReport mergePackageFile(data::Connection& con, const QString& path, const std::function<bool()>& stop,
                             const std::function<void()>& between) {
    MergeReport report;
    data::Transaction t(con);
    data::Backend& db = con.backend();
    // The laws go in one by one as the package gives them; law.mdb's own laws are never touched.
    auto intoLaw = db.prepare("INSERT INTO law (Title,Unit,[Date],Type,Xh) SELECT :t,:u,:d,:y,:x "
                              "WHERE NOT EXISTS (SELECT 1 FROM law WHERE Xh = :x)");
    auto intoXz2 = db.prepare("INSERT INTO xz2 (Title,Unit,[Date],Type,Xh,content) SELECT :t,:u,:d,:y,:x,:c "
                              "WHERE NOT EXISTS (SELECT 1 FROM xz2 WHERE Xh = :x)");
    std::unordered_set<int64_t> seen;
    bool any = false;
    int64_t first = 0;
    bool firstKnown = false; // law.mdb had the smallest record number before the merge
    readPackage(
        path, true,
        [&](const PackageLaw& law) {
            // A record number that appears twice refuses the whole package, before either table is
            // written for the second law.
            if (!seen.insert(law.xh).second)
                throw PackageError(
                    (QString::fromUtf8(kBadPackageText) + QStringLiteral("\n更新包中有两条序号为%1的法规").arg(law.xh))
                        .toStdString());
            // Both statements take the same named parameters; :x appears twice in each, once as
            // the value and once in the existence test.
            for (data::Cursor* c : {intoLaw.get(), intoXz2.get()}) {
                c->reset();
                c->bind("t", law.title);
                c->bind("u", law.unit);
                c->bind("d", law.date);
                c->bind("y", law.type);
                c->bind("x", data::Value::integer(law.xh));
            }
            intoXz2->bind("c", law.content);
            intoLaw->step();
            // Read before the xz2 insert runs, because that step replaces the change count; 0
            // means law already had this Xh.
            const bool added = db.lastChanges() > 0;
            intoXz2->step();
            if (added)
                ++report.added;
            else
                ++report.kept;
            // Example: package Xh 7, 5, 9, and law.mdb already had 5. first ends at 5 with
            // firstKnown true, so the result is AlreadyMerged with both counts 0.
            if (!any || law.xh < first) {
                first = law.xh;
                firstKnown = !added;
            }
            if (!any && between)
                between();
            any = true;
        },
        stop);
    if (!any) {
        // An empty package reads its smallest record number as 0.
        data::Query q(con);
        q.setSql(QStringLiteral("Select Xh From law Where Xh = 0"));
        q.open();
        firstKnown = !q.eof();
    }
    // Returning here skips t.commit, so nothing the loop inserted is committed.
    if (firstKnown)
        return {MergeResult::AlreadyMerged, 0, 0};
    t.commit();
    return report;
}

MergeResult mergePackage(data::Connection& con, const QString& path, const std::function<void()>& between) {
    return mergePackageFile(con, path, {}, between).result;
}

} // namespace law::update
