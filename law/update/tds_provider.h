#pragma once

#include "law/data/provider.h"

namespace law::update {

// The update server's provider "SQLOLEDB.1": a Microsoft SQL Server reached through FreeTDS, with
// "User ID", "Password", "Initial Catalog" and "Data Source" ("host", "host:port" or "host,port")
// from the connection string and a login time-out of 30 seconds.
std::unique_ptr<data::Backend> openSqlServer(const data::ConnectionProperties& properties);

// Registers openSqlServer for "SQLOLEDB.1" unless a provider of that name is registered already
// (tests register an SQLite file as the server).
void registerSqlServerProvider();

inline const char* const kSqlServerProvider = "SQLOLEDB.1";
constexpr int kSqlServerLoginTimeoutSeconds = 30;

} // namespace law::update
