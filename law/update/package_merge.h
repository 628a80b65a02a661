#pragma once

#include <QString>
#include <functional>

namespace law {
namespace data {
class Connection;
}

namespace update {

// Statements on an update package: a database file with the table Updata, named by its full path.
// A quote in the path is written twice, so that any file name can be named.
QString packageFileText(const QString& path);
QString packagePreviewSql(const QString& path);

enum class MergeResult { Merged, AlreadyMerged };

// Merges the package into law and xz2 on `con` (a connection of its own to law.mdb). The package
// counts as merged before when law.mdb has a law with its smallest record number. Both tables are
// written in one transaction: a failure leaves law.mdb as it was. A package law whose record number
// law.mdb already has is left out of both tables, so the merge never changes a law. Throws DbError
// (a file that is not a package, no table Updata, a failed statement). `between` runs after the
// first table's rows are written, before the second's.
MergeResult mergePackage(data::Connection& con, const QString& path, const std::function<void()>& between = {});

} // namespace update
} // namespace law
