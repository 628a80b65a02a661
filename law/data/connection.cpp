/*
 * Keeps the open backend and turns any use while closed into DbError. A second open replaces the
 * earlier backend.
 */
#include "law/data/connection.h"

#include "law/data/db_error.h"

namespace law::data {

void Connection::open() {
    // The old backend is released first; if opening throws, the connection stays closed.
    backend_.reset();
    backend_ = openBackend(connectionString_);
}

int Connection::execute(const QString& sql) { return backend().execute(sql.toStdString()); }

Backend& Connection::backend() {
    if (!backend_)
        throw DbError("Operation is not allowed when the object is closed.");
    return *backend_;
}

} // namespace law::data
