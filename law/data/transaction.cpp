#include "law/data/transaction.h"

#include "law/data/connection.h"
#include "law/data/db_error.h"
#include "law/data/full_text_index.h"

namespace law::data {

// IMMEDIATE takes the write lock at once: a second writer waits at the start, not halfway through.
Transaction::Transaction(Connection& connection) : con_(connection) {
    con_.execute(QStringLiteral("BEGIN IMMEDIATE"));
}

Transaction::~Transaction() {
    if (done_)
        return;
    try {
        con_.execute(QStringLiteral("ROLLBACK"));
    } catch (const DbError&) {
        // The engine has already rolled back (a failed COMMIT or a closed connection).
    }
}

// The laws written in the transaction go into the full-text index with it.
void Transaction::commit() {
    if (sqlite3* db = con_.backend().sqliteHandle())
        syncFullTextIndex(db);
    con_.execute(QStringLiteral("COMMIT"));
    done_ = true;
}

} // namespace law::data
