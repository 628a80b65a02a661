#pragma once

// A law.mdb in the Jet format of the earlier program becomes a database of ours: the tables law and
// xz2 with every field are copied into a new file, which then takes the old file's name. The old
// file stays beside it under a name of its own and is never changed.

#include "law/data/table_source.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace law::data {

class Connection;

// Rows copied so far (both tables) and the rows expected; returns false to cancel.
using ConversionProgress = std::function<bool(int64_t done, int64_t total)>;

struct ConversionCounts {
    int64_t laws = 0;  // rows of law
    int64_t texts = 0; // rows of xz2
};

// Copies every row of `law` and `xz2` into the tables of the same names on `con` (a database with
// our schema) in one transaction. The fields of our schema are taken by name; a source without
// Xh, Title, Unit, Date or Type (or content in xz2) is refused, a missing Favorites stays empty.
// Throws DbError; a cancel throws ConversionCancelled. Either way nothing is written.
ConversionCounts copyLawTables(Connection& con, TableSource& law, TableSource& xz2,
                               const ConversionProgress& progress = {});

class ConversionCancelled : public std::runtime_error {
public:
    ConversionCancelled() : std::runtime_error("The conversion was cancelled.") {}
};

struct ConversionResult {
    bool cancelled = false;
    ConversionCounts counts;
    QString keptAs; // where the original file now lives (also when it still has its name)
};

// Converts the Jet file `path` in place: the copy is written to a temporary file in the same folder
// and made durable, the original gets a second name ("law-jet.mdb", or "law-jet-2.mdb" ... when
// that is taken; a copy written to disk where the file system has no hard links) and the copy then
// replaces `path` in one rename. At every moment `path` is either the whole original or the whole
// copy. A cancel or a failure removes the temporary file and leaves `path` as it was. Throws DbError (a missing table
// is named).
ConversionResult convertJetDatabase(const QString& path, const ConversionProgress& progress = {});

// Whether the conversion may give a file a second name with a hard link; without (FAT and exFAT
// have none, and tests switch them off) the original is kept as a copy written to disk first.
void setHardLinksAvailable(bool available);

// Writes the converted copy of the Jet file `source` to the new file `target` (which must not
// exist), the same way; `source` is not touched.
ConversionResult convertJetDatabaseTo(const QString& source, const QString& target,
                                      const ConversionProgress& progress = {});

} // namespace law::data
