#pragma once

// Files in the Jet format of the earlier program (Microsoft Access ".mdb": a user's own law.mdb,
// update packages) are read here, through libmdb, and never written.

#include "law/data/table_source.h"

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace law::data {

// True when the file starts as a Jet database does: the bytes 00 01 00 00 "Standard Jet DB".
bool isJetFile(const QString& path);
// The same for the first bytes of a file already read.
bool startsAsJet(const QByteArray& head);

// A Jet database opened read-only. Jet 4 files hold text in Unicode, Jet 3 files in the system code
// page, read as GBK. Each table opened from it reads through a handle of its own, so tables can be
// read side by side; libmdb itself is used by one thread at a time.
class JetDatabase {
public:
    // Throws DbError when the file is missing, not a Jet file or cannot be read.
    explicit JetDatabase(const QString& path);
    ~JetDatabase();
    JetDatabase(const JetDatabase&) = delete;
    JetDatabase& operator=(const JetDatabase&) = delete;

    const QString& path() const { return path_; }
    bool isJet3() const { return jet3_; }
    // The user tables (no system tables), as the file lists them.
    const std::vector<std::string>& tableNames() const { return tables_; }
    bool hasTable(std::string_view name) const;
    // The rows of one table; throws DbError naming the table when the file has none of that name.
    std::unique_ptr<TableSource> openTable(std::string_view name) const;

private:
    QString path_;
    bool jet3_ = false;
    std::vector<std::string> tables_;
};

// Text of the error for a Jet file without the table `table`.
QString missingJetTableText(const QString& path, std::string_view table);

// Opens one table of a Jet file (JetDatabase::openTable); tests replace it with rows of their own.
std::unique_ptr<TableSource> openJetTable(const QString& path, std::string_view table);
using JetTableOpener = std::function<std::unique_ptr<TableSource>(const QString& path, std::string_view table)>;
// An empty opener restores the Jet reader. Returns the previous one.
JetTableOpener setJetTableOpener(JetTableOpener opener);

// A Jet date (days since 1899-12-30, the fraction the time of day; before that day the whole days
// count back and the fraction still counts forward) as stored text: "yyyy-MM-dd" at midnight, else
// "yyyy-MM-dd HH:mm:ss". Empty when the value is no date Jet can hold (years 100 to 9999).
std::string jetDateText(double value);

} // namespace law::data
