#pragma once

// Providers turn a connection string into a live database. "Microsoft.Jet.OLEDB.4.0" opens the
// SQLite file named by "Data Source"; others (the update server's "SQLOLEDB.1") are registered by
// the code that needs them, and tests register their own.

#include "law/data/value.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace law::data {

// A prepared statement on one connection. Named parameters are written ":name".
class Cursor {
public:
    virtual ~Cursor() = default;
    virtual void bind(const std::string& name, const Value& v) = 0;
    virtual int parameterCount() const = 0;
    // Starts again from the first row, keeping the bindings.
    virtual void reset() = 0;
    // Moves to the next row; false past the last one.
    virtual bool step() = 0;
    virtual int columnCount() const = 0;
    virtual std::string columnName(int i) const = 0;
    // Declared type of the column in its table ("DATETIME", "INTEGER", "TEXT", "MEMO"...), or "".
    virtual std::string columnDeclType(int i) const = 0;
    virtual Value column(int i) const = 0;
    // The column's text without a copy, valid until the next step (empty for null).
    virtual std::string_view columnText(int i) const = 0;
};

// Index of a column of the statement by name, without regard to case; throws DbError
// ("Field '…' not found") when it has none.
int columnIndex(const Cursor& c, const char* name);

class Backend {
public:
    virtual ~Backend() = default;
    virtual std::unique_ptr<Cursor> prepare(const std::string& sql) = 0;
    // Runs a statement without rows; returns the number of rows changed.
    virtual int execute(const std::string& sql) = 0;
    // Rows changed by the last statement that changed rows.
    virtual int lastChanges() const = 0;
    // The SQLite handle of a law.mdb connection (the full-text index works on it), else null.
    virtual sqlite3* sqliteHandle() { return nullptr; }
};

// "Key=Value;Key=\"Value\";..." pieces; keys compare without regard to case.
class ConnectionProperties {
public:
    static ConnectionProperties parse(const QString& connectionString);
    QString value(const QString& key) const;
    bool contains(const QString& key) const;

private:
    std::map<QString, QString> values_; // lower-case key
};

using ProviderFactory = std::function<std::unique_ptr<Backend>(const ConnectionProperties&)>;

// Registers (or replaces) a provider; an empty factory removes it.
void registerProvider(const QString& name, ProviderFactory factory);
bool hasProvider(const QString& name);
// The provider named by "Provider" opens the database; DbError when it fails or is unknown.
std::unique_ptr<Backend> openBackend(const QString& connectionString);

// SQLite's process-wide options, set before its first use (later calls change nothing): no count
// of the memory it holds, which takes a lock shared by all threads at every allocation. The
// program calls it first thing; opening a file through the provider calls it too.
void configureSqlite();

// The Jet provider's engine on a SQLite file: open an existing file read-write, never create it.
// Its connection waits up to the busy timeout for another connection's lock.
std::unique_ptr<Backend> openJetFile(const QString& path);

// How long connections opened from now on wait for another connection's lock (5000 ms unless set).
void setBusyTimeout(int milliseconds);

// Up to `n` first bytes of a file, read through SQLite's own descriptor of it: nothing else may
// open a file that a connection of this process may have open (its close would drop the process's
// locks). Nothing when the file cannot be opened.
std::optional<QByteArray> readDatabaseFileHead(const QString& path, int n);

// Jet statement text as SQLite runs it: #date# literals become ISO text, [names] quoted names,
// and "T in '<file>'" a table of the attached file: `attach` attaches the file and returns its
// schema name (without it such a clause is an error).
using AttachFunction = std::function<std::string(const std::string& file)>;
std::string translateJetSql(const std::string& sql, const AttachFunction& attach = {});

} // namespace law::data
