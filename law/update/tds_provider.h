#pragma once

#include "law/data/db_error.h"
#include "law/data/provider.h"

namespace law::update {

// The update server's provider "SQLOLEDB.1": a Microsoft SQL Server reached through FreeTDS, with
// "User ID", "Password", "Initial Catalog" and "Data Source" ("host", "host:port" or "host,port")
// from the connection string. The protocol is TDS 7.4, never an older one without time-outs: the
// login and every statement and row wait at most their time-out, so every conversation ends.
std::unique_ptr<data::Backend> openSqlServer(const data::ConnectionProperties& properties);

// A failure on the update server's side: it refused, broke off, or said nothing in time.
class ServerError : public data::DbError {
public:
    using data::DbError::DbError;
};

// Registers openSqlServer for "SQLOLEDB.1" unless a provider of that name is registered already
// (tests register an SQLite file as the server).
void registerSqlServerProvider();

inline const char* const kSqlServerProvider = "SQLOLEDB.1";
constexpr int kSqlServerLoginTimeoutSeconds = 30;
constexpr int kSqlServerQueryTimeoutSeconds = 30;

// Breaks off every conversation that has logged in: a statement waiting for the server fails at
// once (ServerError). For the program's end; a login still waits for its time-out.
void interruptSqlServer();

// The time-outs of every connection opened from now on (tests shorten them).
void setSqlServerTimeouts(int loginSeconds, int querySeconds);

} // namespace law::update
