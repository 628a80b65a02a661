#include "law/data/transaction.h"

#include "law/data/connection.h"
#include "law/data/db_error.h"
#include "law/data/full_text_index.h"

#include <atomic>
#include <sqlite3.h>

namespace law::data {
namespace {

std::atomic<int> waiting{0};

class Waiting {
public:
    Waiting() { ++waiting; }
    ~Waiting() { --waiting; }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
};

} // namespace

int writersWaiting() {
    return waiting.load();
}

Transaction::Transaction(Connection& connection) : con_(connection) {
    Waiting turn;
    begin();
}

// IMMEDIATE takes the write lock at once: a second writer waits at the start (the connection's
// busy timeout), not halfway through. A connection that still reads an older snapshot (a statement
// left on a row) cannot write on it once another connection has committed: its reads are ended
// and the write begun once more.
void Transaction::begin() {
    try {
        con_.execute(QStringLiteral("BEGIN IMMEDIATE"));
    } catch (const DbError& e) {
        sqlite3* db = con_.backend().sqliteHandle();
        if (e.code() != SQLITE_BUSY_SNAPSHOT || !db)
            throw;
        for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
            if (sqlite3_stmt_busy(s))
                sqlite3_reset(s);
        con_.execute(QStringLiteral("BEGIN IMMEDIATE"));
    }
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
