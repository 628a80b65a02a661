#pragma once

#include <string>

struct sqlite3;

namespace law::data {

// Tables law and xz2 with Xh as the key of both, and the indexes the lists need.
extern const char* const kSchemaSql;

// Creates the schema in an empty SQLite database (WAL mode). Throws DbError.
void createSchema(sqlite3* db);
// Creates a new database file with the schema; the file must not exist.
void createDatabaseFile(const std::string& path);

} // namespace law::data
