#pragma once

// An update package is data and nothing else: a file of ours (SQLite) or of the earlier program
// (Jet) with one plain table Updata. It is opened read-only, its schema is checked before a row is
// read, every statement on it is bounded in time and work, and every law is checked before it is
// handed on. Whatever the file holds, reading it ends, and a law it cannot give whole stops the read
// with a message that names it.

#include "law/data/db_error.h"
#include "law/data/value.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace law::update {

// The bounds of a package: far above any real law or package.
inline constexpr int64_t kMaxLawTextBytes = 4 * 1024 * 1024;
inline constexpr int64_t kMaxTitleBytes = 64 * 1024;
inline constexpr int64_t kMaxPackageLaws = 500000;
// The titles and issuing bodies of a whole package, which the preview holds.
inline constexpr int64_t kMaxPreviewBytes = 128 * 1024 * 1024;
// A statement on a package that gives no row for this long, or for this much work, is stopped.
inline constexpr int kPackageStallSeconds = 20;
inline constexpr int64_t kPackageStallSteps = 200'000'000;

// The message of a package that is not a package of the expected form.
inline const char* const kBadPackageText = "更新包格式不正确";

// A package that cannot be read or is refused: a Chinese text of ours, the reason after it.
class PackageError : public data::DbError {
public:
    using data::DbError::DbError;
};

// The user asked to stop.
class PackageCancelled : public std::runtime_error {
public:
    PackageCancelled() : std::runtime_error("cancelled") {}
};

// One law of a package, checked: a record number, a title, and (when the text is read) a text,
// each within its bound.
struct PackageLaw {
    int64_t row = 0; // 1 for the first row of Updata
    int64_t xh = 0;
    data::Value title;
    data::Value unit;
    data::Value date; // ISO text or null
    data::Value type;
    data::Value content; // null when the text is not read
};

// Reads every law of the package at `path` in the table's order and hands each to `law`. With
// `withContent` false the texts are neither read nor checked (the preview), and the titles and
// issuing bodies of all laws together may not pass kMaxPreviewBytes. `stop` is asked often
// (between rows and inside long statements); when it says yes, PackageCancelled is thrown. Throws
// PackageError when the file is missing, is not a package, has an odd schema, or holds a law without
// record number, title or text, or one over a bound.
void readPackage(const QString& path, bool withContent, const std::function<void(const PackageLaw&)>& law,
                 const std::function<bool()>& stop = {});

} // namespace law::update
