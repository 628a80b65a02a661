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
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace law::data {
namespace {

struct TargetColumn {
    const char* name;
    bool required;
};

const TargetColumn kLawColumns[] = {{"Xh", true},   {"Title", true}, {"Unit", true},
                                    {"Date", true}, {"Type", true},  {"Favorites", false}};
const TargetColumn kXz2Columns[] = {{"Xh", true},   {"Title", true},   {"Unit", true},      {"Date", true},
                                    {"Type", true}, {"content", true}, {"Favorites", false}};

std::string quoted(const QString& s) {
    return s.toStdString();
}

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
        if (xh.kind == Value::Kind::Null)
            throw DbError("The table '" + src.tableName() + "' holds a law without a record number (Xh).");
        for (size_t i = 0; i < N; ++i)
            insert->bind(cols[i].name, index[i] < 0 ? Value::null() : src.value(index[i]));
        try {
            insert->step();
        } catch (const DbError& e) {
            const std::string number = xh.kind == Value::Kind::Integer ? std::to_string(xh.i) : xh.s;
            throw DbError("The table '" + src.tableName() + "', record number " + number + ": " + e.what());
        }
        insert->reset();
        ++count;
        ++done;
        if (progress && !progress(done, total))
            throw ConversionCancelled();
    }
}

void syncPath(const QString& path, bool directory) {
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), directory ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    if (fd < 0)
        throw DbError("Cannot open '" + quoted(path) + "' to write it to disk: " + std::strerror(errno));
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0 && !(directory && (err == EINVAL || err == EROFS)))
        throw DbError("Cannot write '" + quoted(path) + "' to disk: " + std::strerror(err));
}

void removeDatabaseFiles(const QString& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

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
        syncPath(temp, false);
    } catch (...) {
        removeDatabaseFiles(temp);
        throw;
    }
    return counts;
}

// Gives the file at `path` a second name beside it; returns that name. Where the file system has no
// hard links, the file is renamed instead and `renamed` is set.
QString keepOriginal(const QString& path, bool& renamed) {
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QByteArray from = QFile::encodeName(path);
    for (int i = 1; i < 1000; ++i) {
        const QString kept = info.dir().filePath(info.completeBaseName() + QStringLiteral("-jet") +
                                                 (i > 1 ? QStringLiteral("-%1").arg(i) : QString()) + suffix);
        const QByteArray to = QFile::encodeName(kept);
        if (::link(from.constData(), to.constData()) == 0)
            return kept;
        if (errno == EEXIST)
            continue;
        if (errno != EPERM && errno != EXDEV && errno != ENOTSUP && errno != EMLINK)
            throw DbError("Cannot keep '" + quoted(path) + "' as '" + quoted(kept) + "': " + std::strerror(errno));
        if (QFileInfo::exists(kept))
            continue;
        if (::rename(from.constData(), to.constData()) != 0)
            throw DbError("Cannot keep '" + quoted(path) + "' as '" + quoted(kept) + "': " + std::strerror(errno));
        renamed = true;
        return kept;
    }
    throw DbError("Cannot find a free name to keep '" + quoted(path) + "' under.");
}

} // namespace

ConversionCounts copyLawTables(Connection& con, TableSource& law, TableSource& xz2,
                               const ConversionProgress& progress) {
    ConversionCounts counts;
    int64_t done = 0;
    const int64_t total = std::max<int64_t>(0, law.rowCountHint()) + std::max<int64_t>(0, xz2.rowCountHint());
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
    bool renamed = false;
    try {
        result.keptAs = keepOriginal(path, renamed);
        if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0)
            throw DbError("Cannot put the converted database in place of '" + quoted(path) +
                          "': " + std::strerror(errno));
    } catch (...) {
        if (renamed)
            ::rename(QFile::encodeName(result.keptAs).constData(), QFile::encodeName(path).constData());
        else if (!result.keptAs.isEmpty())
            QFile::remove(result.keptAs); // only the second name of the original
        removeDatabaseFiles(temp);
        throw;
    }
    syncPath(folder, true);
    return result;
}

ConversionResult convertJetDatabaseTo(const QString& source, const QString& target,
                                      const ConversionProgress& progress) {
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
    int rc = ::link(from.constData(), to.constData());
    if (rc == 0) {
        ::unlink(from.constData());
    } else if (errno != EEXIST && !QFileInfo::exists(target)) {
        rc = ::rename(from.constData(), to.constData());
    }
    if (rc != 0) {
        const int err = errno;
        removeDatabaseFiles(temp);
        throw DbError("Cannot write '" + quoted(target) + "': " + std::strerror(err));
    }
    syncPath(info.absolutePath(), true);
    return result;
}

} // namespace law::data
