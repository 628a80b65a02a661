/*
 * Converts a Jet law file into a database of ours. writeCopy finds both source tables, copies them
 * into a freshly created temporary file in one transaction and forces that file to disk.
 * convertJetDatabase then gives the original a second name (a hard link, or a durable copy where
 * links are not available), syncs the folder and renames the copy over the original.
 * convertJetDatabaseTo instead links or renames the copy to a target that must not exist. The
 * process-wide hardLinks flag, set through setHardLinksAvailable, steers both paths, and each
 * failure removes the temporary file.
 */
#include "law/data/jet_convert.h"

#include "law/data/connection.h"
#include "law/data/db_error.h"
#include "law/data/jet_reader.h"
#include "law/data/schema.h"
#include "law/data/transaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace law::data {
namespace {

// A column of our schema, taken from the source by name: a missing required one refuses the table,
// a missing optional one is bound as null.
struct TargetColumn {
    const char* name;
    bool required;
};

// Xh must stay first, because copyTable reads index[0] as the record number for its null check and
// its error messages.
const TargetColumn kLawColumns[] = {{"Xh", true},   {"Title", true}, {"Unit", true},
                                    {"Date", true}, {"Type", true},  {"Favorites", false}};
const TargetColumn kXz2Columns[] = {{"Xh", true},   {"Title", true},   {"Unit", true},      {"Date", true},
                                    {"Type", true}, {"content", true}, {"Favorites", false}};

// Gives a path as a std::string for error messages, exactly as it stands.
std::string quoted(const QString& s) {
    return s.toStdString();
}

// Looks up each column once, builds a named-parameter insert such as "INSERT INTO law
// (Xh,Title,...) VALUES (:Xh,:Title,...)" and copies every row. `done` runs across both tables for
// progress, while `count` is this table's own count; a progress callback returning false throws
// ConversionCancelled.
template <size_t N>
void copyTable(Connection& con, TableSource& src, const char* table, const TargetColumn (&cols)[N], int64_t& done,
               int64_t total, int64_t& count, const ConversionProgress& progress) {
    int index[N];
    std::string names;
    std::string params;
    for (size_t i = 0; i < N; ++i) {
        index[i] = src.columnIndex(cols[i].name);
        if (index[i] < 0 && cols[i].required)
            throw DbError("The table '" + src.tableName() + "' has no field '" + cols[i].name +
                          "'; it is not a table " + table + " of a law database.");
        names += (i ? "," : "") + std::string(cols[i].name);
        params += (i ? ",:" : ":") + std::string(cols[i].name);
    }
    auto insert =
        con.backend().prepare("INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + params + ")");
    while (src.next()) {
        const Value& xh = src.value(index[0]);
        // A law without a record number is refused before anything of its row is bound.
        if (xh.kind == Value::Kind::Null)
            throw DbError("The table '" + src.tableName() + "' holds a law without a record number (Xh).");
        for (size_t i = 0; i < N; ++i)
            insert->bind(cols[i].name, index[i] < 0 ? Value::null() : src.value(index[i]));
        try {
            insert->step();
        } catch (const DbError& e) {
            // Xh may arrive as an integer or as text, and the message shows either form.
            const std::string number = xh.kind == Value::Kind::Integer ? std::to_string(xh.i) : xh.s;
            throw DbError("The table '" + src.tableName() + "', record number " + number + ": " + e.what());
        }
        // Resetting lets the one prepared statement take the next row's bindings.
        insert->reset();
        ++count;
        ++done;
        if (progress && !progress(done, total))
            throw ConversionCancelled();
    }
}

// Flushes a file or a folder to disk. For a folder, EINVAL and EROFS are let pass, since they mean
// the folder itself cannot be synced.
void syncPath(const QString& path, bool directory) {
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), directory ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    if (fd < 0)
        throw DbError("Cannot open '" + quoted(path) + "' to write it to disk: " + std::strerror(errno));
    const int rc = ::fsync(fd);
    // errno is saved before close can change it.
    const int err = errno;
    ::close(fd);
    if (rc != 0 && !(directory && (err == EINVAL || err == EROFS)))
        throw DbError("Cannot write '" + quoted(path) + "' to disk: " + std::strerror(err));
}

// Removes the database together with its write-ahead log, shared memory and journal files; a file
// that is missing is simply skipped.
void removeDatabaseFiles(const QString& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

// Draws random hex suffixes, giving names such as "law.mdb.converting-1f3a", until a name is free;
// staying in the same folder keeps the later rename on one file system.
QString temporaryName(const QString& folder, const QString& name) {
    for (;;) {
        const QString candidate = QDir(folder).filePath(name + QStringLiteral(".converting-") +
                                                        QString::number(QRandomGenerator::global()->generate(), 16));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

// Writes the converted copy of `source` to the new file `temp` and makes it durable.
ConversionCounts writeCopy(const QString& source, const QString& temp, const ConversionProgress& progress) {
    // Both tables are found before anything is written.
    std::unique_ptr<TableSource> law = openJetTable(source, "law");
    std::unique_ptr<TableSource> xz2 = openJetTable(source, "xz2");
    ConversionCounts counts;
    try {
        createDatabaseFile(temp.toStdString());
        {
            QString escaped = temp;
            escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
            Connection con(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"") + escaped +
                           QLatin1Char('"'));
            con.open();
            counts = copyLawTables(con, *law, *xz2, progress);
        } // closing the last connection folds the write-ahead log into the file
        // Runs only after the connection above has closed, so the file on disk is complete before
        // it is synced.
        syncPath(temp, false);
    } catch (...) {
        // A cancel or any failure removes the partial file and then passes the exception on.
        removeDatabaseFiles(temp);
        throw;
    }
    return counts;
}

// Read by both conversions and written by setHardLinksAvailable; being atomic keeps a change from
// another thread a defined read.
std::atomic<bool> hardLinks{true};

// Copies the file `from` to the new file `to` and writes the copy to disk; false when `to` exists.
// A failure leaves no copy.
bool copyDurably(const QString& from, const QString& to) {
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw DbError("Cannot read '" + quoted(from) + "': " + std::strerror(errno));
    // O_EXCL makes the open fail on an existing file, so nothing is ever overwritten; EEXIST tells
    // keepOriginal to try the next name.
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        if (err == EEXIST)
            return false;
        throw DbError("Cannot write '" + quoted(to) + "': " + std::strerror(err));
    }
    int err = 0;
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
        // write may take only part of the buffer, so this loops until all n bytes are written,
        // retrying after EINTR.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                err = errno;
                break;
            }
            done += w;
        }
        if (err)
            break;
    }
    // Only the first error is kept: a failed fsync wins over a later failing close.
    if (!err && ::fsync(out) != 0)
        err = errno;
    if (::close(out) != 0 && !err)
        err = errno;
    ::close(in);
    if (err) {
        // Removes a partial copy so that no half-written second name remains.
        QFile::remove(to);
        throw DbError("Cannot copy '" + quoted(from) + "' to '" + quoted(to) + "': " + std::strerror(err));
    }
    return true;
}

// Gives the file at `path` a second name beside it; returns that name. Where the file system has no
// hard links, the second name is a copy written to disk, so that `path` never goes away: the
// converted file later replaces it in one rename.
QString keepOriginal(const QString& path) {
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QByteArray from = QFile::encodeName(path);
    // For "law.mdb" this tries "law-jet.mdb", then "law-jet-2.mdb", and so on up to
    // "law-jet-999.mdb".
    for (int i = 1; i < 1000; ++i) {
        const QString kept = info.dir().filePath(info.completeBaseName() + QStringLiteral("-jet") +
                                                 (i > 1 ? QStringLiteral("-%1").arg(i) : QString()) + suffix);
        const QByteArray to = QFile::encodeName(kept);
        if (hardLinks) {
            if (::link(from.constData(), to.constData()) == 0)
                return kept;
            if (errno == EEXIST)
                continue;
            // These errors mean no link can be made here, so the code falls through to a durable
            // copy under the same name; any other error ends the conversion.
            if (errno != EPERM && errno != EXDEV && errno != ENOTSUP && errno != EMLINK)
                throw DbError("Cannot keep '" + quoted(path) + "' as '" + quoted(kept) + "': " + std::strerror(errno));
        }
        // false means the name was taken meanwhile, so the next name is tried.
        if (copyDurably(path, kept))
            return kept;
    }
    throw DbError("Cannot find a free name to keep '" + quoted(path) + "' under.");
}

} // namespace

ConversionCounts copyLawTables(Connection& con, TableSource& law, TableSource& xz2,
                               const ConversionProgress& progress) {
    ConversionCounts counts;
    int64_t done = 0;
    // A negative hint counts as zero. The total only feeds progress, so a wrong hint changes
    // nothing but the figure reported.
    const int64_t total = std::max<int64_t>(0, law.rowCountHint()) + std::max<int64_t>(0, xz2.rowCountHint());
    // The commit comes only after both tables, so a throw from either copy leaves the transaction
    // uncommitted.
    Transaction t(con);
    copyTable(con, law, "law", kLawColumns, done, total, counts.laws, progress);
    copyTable(con, xz2, "xz2", kXz2Columns, done, total, counts.texts, progress);
    t.commit();
    return counts;
}

ConversionResult convertJetDatabase(const QString& path, const ConversionProgress& progress) {
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QString temp = temporaryName(folder, info.fileName());
    ConversionResult result;
    try {
        result.counts = writeCopy(path, temp, progress);
    } catch (const ConversionCancelled&) {
        result.cancelled = true;
        result.keptAs = path;
        return result;
    }
    try {
        // The second name must exist before the rename, so the original's content always keeps
        // some name.
        result.keptAs = keepOriginal(path);
        // The second name is on disk before the file under the first one is replaced.
        syncPath(folder, true);
        if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0)
            throw DbError("Cannot put the converted database in place of '" + quoted(path) +
                          "': " + std::strerror(errno));
    } catch (...) {
        // keptAs is empty when keepOriginal itself threw; otherwise removing it drops only the
        // extra name or copy.
        if (!result.keptAs.isEmpty())
            QFile::remove(result.keptAs); // a second name or a copy of the original, never the original
        removeDatabaseFiles(temp);
        throw;
    }
    // Syncs the folder so the rename itself is on disk.
    syncPath(folder, true);
    return result;
}

void setHardLinksAvailable(bool available) {
    hardLinks = available;
}

ConversionResult convertJetDatabaseTo(const QString& source, const QString& target,
                                      const ConversionProgress& progress) {
    // This is only an early refusal; the link further down still refuses a target that appears
    // later.
    if (QFileInfo::exists(target))
        throw DbError("The file '" + quoted(target) + "' already exists.");
    const QFileInfo info(target);
    const QString temp = temporaryName(info.absolutePath(), info.fileName());
    ConversionResult result;
    result.keptAs = source;
    try {
        result.counts = writeCopy(source, temp, progress);
    } catch (const ConversionCancelled&) {
        result.cancelled = true;
        return result;
    }
    // A link never replaces a file that appeared meanwhile; without hard links, a rename.
    const QByteArray from = QFile::encodeName(temp);
    const QByteArray to = QFile::encodeName(target);
    // Without hard links, errno is set to ENOTSUP so that the rename branch is taken. With them, a
    // link that fails with EEXIST leaves rc nonzero, and the error below is thrown.
    int rc = hardLinks ? ::link(from.constData(), to.constData()) : -1;
    if (!hardLinks)
        errno = ENOTSUP;
    // After a successful link, unlinking the temporary name leaves the copy only under `target`.
    if (rc == 0) {
        ::unlink(from.constData());
    } else if (errno != EEXIST && !QFileInfo::exists(target)) {
        rc = ::rename(from.constData(), to.constData());
    }
    if (rc != 0) {
        const int err = errno;
        // The temporary file is removed before the error is reported.
        removeDatabaseFiles(temp);
        throw DbError("Cannot write '" + quoted(target) + "': " + std::strerror(err));
    }
    // Syncs the folder so the new name is on disk.
    syncPath(info.absolutePath(), true);
    return result;
}

} // namespace law::data
