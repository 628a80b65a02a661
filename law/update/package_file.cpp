/*
 * Creates a new SQLite update package: the Updata table from kPackageSchemaSql, then one insert
 * per row, all inside a single BEGIN and COMMIT. Closer lets unique_ptr close the database and
 * finalize the statement, and check turns any SQLite result other than OK, DONE or ROW into a
 * DbError that carries SQLite's own message.
 */
#include "law/update/package_file.h"

#include "law/data/db_error.h"

#include <filesystem>
#include <memory>
#include <sqlite3.h>

namespace law::update {
namespace {

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};

void check(sqlite3* db, int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw data::DbError(sqlite3_errmsg(db));
}

} // namespace

const char* const kPackageSchemaSql = R"(
CREATE TABLE Updata (
    Title TEXT,
    Unit TEXT,
    Date DATETIME,
    Type INTEGER,
    Xh INTEGER,
    content LONGTEXT
);
)";

void createPackageFile(const std::string& path, const std::vector<data::LawRow>& rows) {
    // An existing file is refused before SQLite opens it, because SQLITE_OPEN_CREATE would
    // otherwise open that file and write into it.
    if (std::filesystem::exists(path))
        throw data::DbError("The file '" + path + "' already exists.");
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (rc != SQLITE_OK)
        throw data::DbError(raw ? sqlite3_errmsg(raw) : "cannot create " + path);
    check(raw, sqlite3_exec(raw, kPackageSchemaSql, nullptr, nullptr, nullptr));
    check(raw, sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr));
    sqlite3_stmt* st = nullptr;
    check(raw, sqlite3_prepare_v2(raw, "INSERT INTO Updata (Title, Unit, Date, Type, Xh, content) VALUES (?,?,?,?,?,?)",
                                  -1, &st, nullptr));
    // Declared after db, so the statement is finalized before the database is closed.
    std::unique_ptr<sqlite3_stmt, Closer> insert(st);
    auto text = [st](int i, const std::string& s) {
        // SQLITE_STATIC binds the string's own bytes without a copy; the row outlives the
        // sqlite3_step call that reads them.
        sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    };
    for (const data::LawRow& r : rows) {
        sqlite3_reset(st);
        text(1, r.title);
        text(2, r.unit);
        // An empty date is stored as NULL rather than as empty text.
        if (r.date.empty())
            sqlite3_bind_null(st, 3);
        else
            text(3, r.date);
        sqlite3_bind_int(st, 4, r.type);
        sqlite3_bind_int64(st, 5, r.xh);
        text(6, r.content);
        check(raw, sqlite3_step(st));
    }
    check(raw, sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr));
}

} // namespace law::update
