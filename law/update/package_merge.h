#pragma once

#include <QString>
#include <cstdint>
#include <functional>

namespace law {
namespace data {
class Connection;
}

namespace update {

enum class MergeResult { Merged, AlreadyMerged };

struct MergeReport {
    MergeResult result = MergeResult::Merged;
    int64_t added = 0; // laws new to law.mdb
    int64_t kept = 0;  // laws of the package law.mdb already had, left as they were
};

// Merges the package into law and xz2 on `con` (a connection of its own to law.mdb). The package
// counts as merged before when law.mdb has a law with its smallest record number. Both tables are
// written in one transaction: a failure or a stop leaves law.mdb as it was. A package law whose
// record number law.mdb already has is left out of both tables, so the merge never changes a law.
// The package is read as readPackage reads it: a law it cannot give whole, or a record number it
// holds twice, refuses the whole package (PackageError, naming the law). Throws DbError when
// law.mdb refuses, PackageCancelled when `stop` says yes. `between` runs once, after the first law
// is written.
MergeReport mergePackageFile(data::Connection& con, const QString& path, const std::function<bool()>& stop = {},
                             const std::function<void()>& between = {});

// mergePackageFile without counts or stop.
MergeResult mergePackage(data::Connection& con, const QString& path, const std::function<void()>& between = {});

} // namespace update
} // namespace law
