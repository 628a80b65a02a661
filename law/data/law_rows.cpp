/*
 * Writes law rows into the law and xz2 tables of an existing SQLite file in one transaction. Each
 * row fills two prepared inserts with the same first five values; xz2 also gets the content, and
 * Favorites is bound last in both.
 */
#include "law/data/law_rows.h"

#include "law/data/db_error.h"

#include <memory>
#include <sqlite3.h>

namespace law::data {
namespace {

// Deleter for unique_ptr: closes connections and finalizes statements.
struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};

void check(sqlite3* db, int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw DbError(sqlite3_errmsg(db));
}

} // namespace

void insertLaws(const std::string& dbPath, const std::vector<LawRow>& rows) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(dbPath.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // Declared before la and lb, so the statements are finalized before the connection closes; a
    // handle returned by a failed open is closed as well.
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (rc != SQLITE_OK)
        throw DbError(raw ? sqlite3_errmsg(raw) : "cannot open " + dbPath);
    check(raw, sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr));
    sqlite3_stmt* a = nullptr;
    sqlite3_stmt* b = nullptr;
    check(raw, sqlite3_prepare_v2(raw, "INSERT INTO law (Xh, Title, Unit, Date, Type, Favorites) VALUES (?,?,?,?,?,?)",
                                  -1, &a, nullptr));
    std::unique_ptr<sqlite3_stmt, Closer> la(a);
    check(raw, sqlite3_prepare_v2(
                   raw, "INSERT INTO xz2 (Xh, Title, Unit, Date, Type, content, Favorites) VALUES (?,?,?,?,?,?,?)", -1,
                   &b, nullptr));
    std::unique_ptr<sqlite3_stmt, Closer> lb(b);
    // With SQLITE_STATIC, SQLite keeps the pointer, so each string must live until the step; every
    // r is stepped before the loop moves on.
    auto text = [](sqlite3_stmt* st, int i, const std::string& s) {
        sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    };
    for (const LawRow& r : rows) {
        for (sqlite3_stmt* st : {a, b}) {
            // Each statement is reset before binding, and every parameter is bound again on each
            // row, so no value carries over from the row before.
            sqlite3_reset(st);
            sqlite3_bind_int64(st, 1, r.xh);
            text(st, 2, r.title);
            text(st, 3, r.unit);
            text(st, 4, r.date);
            sqlite3_bind_int(st, 5, r.type);
        }
        text(b, 6, r.content);
        // An empty favorites stores NULL; otherwise std::stoi parses it, so "1" gives 1.
        if (r.favorites.empty()) {
            sqlite3_bind_null(a, 6);
            sqlite3_bind_null(b, 7);
        } else {
            sqlite3_bind_int(a, 6, std::stoi(r.favorites));
            sqlite3_bind_int(b, 7, std::stoi(r.favorites));
        }
        check(raw, sqlite3_step(a));
        check(raw, sqlite3_step(b));
    }
    check(raw, sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr));
}

} // namespace law::data
