/*
 * Creates the law and xz2 tables and their indexes, either in an open SQLite handle or in a new
 * file. createDatabaseFile opens the file, hands the handle to createSchema and closes it on every
 * path, whether the schema step succeeds or throws.
 */
#include "law/data/schema.h"

#include "law/data/db_error.h"

#include <filesystem>
#include <sqlite3.h>

namespace law::data {

const char* const kSchemaSql = R"(
CREATE TABLE law (
    Xh INTEGER PRIMARY KEY,
    Title TEXT,
    Unit TEXT,
    Date DATETIME,
    Type INTEGER,
    Favorites INTEGER
);
CREATE TABLE xz2 (
    Xh INTEGER PRIMARY KEY,
    Title TEXT,
    Unit TEXT,
    Date DATETIME,
    Type INTEGER,
    content LONGTEXT,
    Favorites INTEGER
);
CREATE INDEX law_date ON law (Date);
CREATE INDEX law_type_date ON law (Type, Date);
CREATE INDEX law_favorites ON law (Favorites);
)";

void createSchema(sqlite3* db) {
    char* err = nullptr;
    // The journal mode is set before the tables are created, and the || stops at the first failing
    // step, so err holds that step's message; sqlite3_exec runs each statement of kSchemaSql in
    // turn.
    if (sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, &err) != SQLITE_OK ||
        sqlite3_exec(db, kSchemaSql, nullptr, nullptr, &err) != SQLITE_OK) {
        // err can stay null when the engine gives no message, and the fixed text is thrown then.
        std::string msg = err ? err : "cannot create the schema";
        sqlite3_free(err);
        throw DbError(msg);
    }
}

void createDatabaseFile(const std::string& path) {
    // Checked first because SQLITE_OPEN_CREATE would otherwise open an existing file instead of
    // refusing it.
    if (std::filesystem::exists(path))
        throw DbError("The file '" + path + "' already exists.");
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even on failure, so its message is read before
        // closing; closing a null handle does nothing.
        std::string msg = db ? sqlite3_errmsg(db) : "cannot create the file";
        sqlite3_close(db);
        throw DbError(msg);
    }
    try {
        createSchema(db);
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

} // namespace law::data
