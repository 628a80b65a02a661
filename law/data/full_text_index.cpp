#include "law/data/full_text_index.h"

#include "law/data/db_error.h"
#include "law/data/transaction.h"

#include <QRandomGenerator>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <sqlite3.h>
#include <thread>

namespace law::data {
namespace {

// ---------------------------------------------------------------------------------------------
// Tokenizer

size_t characterLength(std::string_view text, size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t want = 1;
    if (lead >= 0xF0 && lead <= 0xF7)
        want = 4;
    else if (lead >= 0xE0)
        want = lead <= 0xEF ? 3 : 1;
    else if (lead >= 0xC0)
        want = 2;
    size_t n = 1;
    while (n < want && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

struct BigramTokenizer {};

int tokCreate(void*, const char**, int, Fts5Tokenizer** out) {
    static BigramTokenizer one;
    *out = reinterpret_cast<Fts5Tokenizer*>(&one);
    return SQLITE_OK;
}

void tokDelete(Fts5Tokenizer*) {}

// Documents give every character and every pair; a query string gives its pairs, or its one
// character. The expressions we build hold strings of one or two characters, so each is one token.
int tokTokenize(Fts5Tokenizer*, void* ctx, int flags, const char* text, int length,
                int (*token)(void*, int, const char*, int, int, int)) {
    if (!text || length <= 0)
        return SQLITE_OK;
    const std::string_view t(text, static_cast<size_t>(length));
    const bool query = (flags & FTS5_TOKENIZE_QUERY) != 0;
    size_t prev = std::string_view::npos;
    size_t i = 0;
    int count = 0;
    while (i < t.size()) {
        const size_t n = characterLength(t, i);
        int rc = SQLITE_OK;
        if (!query)
            rc = token(ctx, 0, text + i, static_cast<int>(n), static_cast<int>(i), static_cast<int>(i + n));
        if (rc == SQLITE_OK && prev != std::string_view::npos)
            rc = token(ctx, 0, text + prev, static_cast<int>(i + n - prev), static_cast<int>(prev),
                       static_cast<int>(i + n));
        if (rc != SQLITE_OK)
            return rc;
        prev = i;
        i += n;
        ++count;
    }
    if (query && count == 1)
        return token(ctx, 0, text, length, 0, length);
    return SQLITE_OK;
}

fts5_api* fts5Api(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(st);
    sqlite3_finalize(st);
    return api;
}

// ---------------------------------------------------------------------------------------------
// Checksum of the texts

// A hash of one law's record number and text. The index keeps the sum (wrapping) of it over the
// laws it took in, adding and taking away as it takes laws in and out; summed again over the texts
// as they stand, it shows a write that never reached the log: incremental BLOB I/O changes a text
// in place and fires no trigger.
uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

uint64_t lawHash(int64_t xh, const unsigned char* p, size_t n, bool null) {
    uint64_t h = mix(static_cast<uint64_t>(xh) ^ 0x9e3779b97f4a7c15ULL) ^ (null ? 0x5bd1e995ULL : n);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w = 0;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0x9fb21c651e98df25ULL;
        h ^= h >> 28;
    }
    uint64_t tail = 0;
    for (size_t k = 0; i + k < n; ++k)
        tail |= static_cast<uint64_t>(p[i + k]) << (8 * k);
    return mix(h ^ tail);
}

void textSumStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* sum = static_cast<uint64_t*>(sqlite3_aggregate_context(ctx, sizeof(uint64_t)));
    if (!sum) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    const bool null = sqlite3_value_type(argv[1]) == SQLITE_NULL;
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(argv[1]));
    const auto n = static_cast<size_t>(sqlite3_value_bytes(argv[1]));
    *sum += lawHash(sqlite3_value_int64(argv[0]), bytes, n, null);
}

void textSumFinal(sqlite3_context* ctx) {
    const auto* sum = static_cast<uint64_t*>(sqlite3_aggregate_context(ctx, 0));
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(sum ? *sum : 0));
}

constexpr const char* kTextSum = "lexora_text_sum";

// ---------------------------------------------------------------------------------------------
// Statements

class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
            throw DbError(sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(st_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, int64_t v) {
        sqlite3_bind_int64(st_, i, v);
        return *this;
    }
    Stmt& bind(int i, std::string_view v) {
        sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    bool step() {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw DbError(sqlite3_errmsg(db_));
    }
    void run() {
        while (step()) {
        }
        sqlite3_reset(st_);
    }
    bool isNull(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
    int64_t integer(int i) const { return sqlite3_column_int64(st_, i); }

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        throw DbError(msg);
    }
}

// A transaction of its own that takes the write lock at once; rolled back unless committed.
class WriteTransaction {
public:
    explicit WriteTransaction(sqlite3* db) : db_(db) { exec(db, "BEGIN IMMEDIATE"); }
    ~WriteTransaction() {
        if (!done_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        exec(db_, "COMMIT");
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

// One snapshot for reading; ended on destruction.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* db) : db_(db) { exec(db, "BEGIN"); }
    ~ReadTransaction() { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3* db_;
};

// The log records, per law, what the index holds of it: the text it took in (indexed = 1), or
// nothing (indexed = 0). The first record since the index last took the law in is the one that
// counts; NOT EXISTS rather than OR IGNORE keeps it, as an outer INSERT OR REPLACE would turn the
// triggers' own conflict clauses into REPLACE. A row replaced by an insert, or by an update that
// moves another row onto its record number, is recorded before it goes. Every update that changes
// the record number or the text is recorded, whatever column it names (rowid, _rowid_ and oid are
// Xh under other names).
const char* const kCreateSql = R"(
CREATE VIRTUAL TABLE xz2_fts USING fts5(content, content='', columnsize=0, detail=none, tokenize='lexora_bigram');
CREATE TABLE xz2_fts_log (Xh INTEGER PRIMARY KEY, indexed INTEGER NOT NULL, content TEXT);
CREATE TABLE xz2_fts_state (complete INTEGER NOT NULL, built_to INTEGER NOT NULL, checksum INTEGER NOT NULL,
    id INTEGER NOT NULL);
CREATE TRIGGER xz2_fts_before_insert BEFORE INSERT ON xz2 BEGIN
    INSERT INTO xz2_fts_log (Xh, indexed, content) SELECT Xh, 1, content FROM xz2
        WHERE Xh = new.Xh AND NOT EXISTS (SELECT 1 FROM xz2_fts_log WHERE Xh = new.Xh);
END;
CREATE TRIGGER xz2_fts_after_insert AFTER INSERT ON xz2 BEGIN
    INSERT INTO xz2_fts_log (Xh, indexed, content) SELECT new.Xh, 0, NULL
        WHERE NOT EXISTS (SELECT 1 FROM xz2_fts_log WHERE Xh = new.Xh);
END;
CREATE TRIGGER xz2_fts_before_update BEFORE UPDATE ON xz2 WHEN new.Xh IS NOT old.Xh BEGIN
    INSERT INTO xz2_fts_log (Xh, indexed, content) SELECT Xh, 1, content FROM xz2
        WHERE Xh = new.Xh AND NOT EXISTS (SELECT 1 FROM xz2_fts_log WHERE Xh = new.Xh);
END;
CREATE TRIGGER xz2_fts_after_update AFTER UPDATE ON xz2
        WHEN new.Xh IS NOT old.Xh OR new.content IS NOT old.content BEGIN
    INSERT INTO xz2_fts_log (Xh, indexed, content) SELECT old.Xh, 1, old.content
        WHERE NOT EXISTS (SELECT 1 FROM xz2_fts_log WHERE Xh = old.Xh);
    INSERT INTO xz2_fts_log (Xh, indexed, content) SELECT new.Xh, 0, NULL
        WHERE NOT EXISTS (SELECT 1 FROM xz2_fts_log WHERE Xh = new.Xh);
END;
CREATE TRIGGER xz2_fts_after_delete AFTER DELETE ON xz2 BEGIN
    INSERT INTO xz2_fts_log (Xh, indexed, content) SELECT old.Xh, 1, old.content
        WHERE NOT EXISTS (SELECT 1 FROM xz2_fts_log WHERE Xh = old.Xh);
END;
)";

const char* const kDropSql = R"(
DROP TRIGGER IF EXISTS xz2_fts_before_insert;
DROP TRIGGER IF EXISTS xz2_fts_after_insert;
DROP TRIGGER IF EXISTS xz2_fts_before_update;
DROP TRIGGER IF EXISTS xz2_fts_after_update;
DROP TRIGGER IF EXISTS xz2_fts_after_delete;
DROP TABLE IF EXISTS xz2_fts_state;
DROP TABLE IF EXISTS xz2_fts_log;
DROP TABLE IF EXISTS xz2_fts;
)";

constexpr int64_t kNothingBuilt = std::numeric_limits<int64_t>::min();
constexpr int64_t kEverything = std::numeric_limits<int64_t>::max();
// Laws taken in by one statement of the build, and log records by one of the log's catch-up.
constexpr int kLawsPerBatch = 8;
constexpr int kLogPerBatch = 16;
// Work done under one hold of the write lock, and the pause after it: a writer of this program
// (it asks every millisecond or two) gets the lock within one step, and a writer of another program
// that asks less often finds the file free a third of the time.
constexpr auto kStepBudget = std::chrono::milliseconds(25);
constexpr auto kStepPause = std::chrono::milliseconds(15);

struct State {
    bool complete = false;
    int64_t builtTo = kNothingBuilt;
    uint64_t checksum = 0;
    int64_t id = 0; // new with every index made or begun anew
};

// Nothing when the file has no index, one of an earlier form (without the checksum), or one whose
// triggers are gone (a tool that rebuilt the table xz2 drops them): such an index no longer learns
// of writes and counts as none.
std::optional<State> readState(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT complete, built_to, checksum, id, (SELECT count(*) FROM sqlite_master WHERE type = "
                           "'trigger' AND tbl_name = 'xz2' AND name IN ('xz2_fts_before_insert', "
                           "'xz2_fts_after_insert', 'xz2_fts_before_update', 'xz2_fts_after_update', "
                           "'xz2_fts_after_delete')) FROM xz2_fts_state",
                           -1, &st, nullptr) != SQLITE_OK)
        return std::nullopt;
    std::optional<State> s;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 4) == 5)
        s = State{sqlite3_column_int(st, 0) == 1, sqlite3_column_int64(st, 1),
                  static_cast<uint64_t>(sqlite3_column_int64(st, 2)), sqlite3_column_int64(st, 3)};
    sqlite3_finalize(st);
    return s;
}

uint64_t sumOf(sqlite3* db, const char* sql, int64_t limit) {
    Stmt s(db, sql);
    s.bind(1, limit);
    return s.step() ? static_cast<uint64_t>(s.integer(0)) : 0;
}

// The sum of what the index holds of the logged laws up to `limit`.
uint64_t loggedSum(sqlite3* db, int64_t limit) {
    return sumOf(db, "SELECT lexora_text_sum(Xh, content) FROM xz2_fts_log WHERE indexed = 1 AND Xh <= ?1", limit);
}

// Adds to the checksum, wrapping (SQL arithmetic would turn an overflow into a real number).
void addToChecksum(sqlite3* db, uint64_t in, uint64_t out) {
    Stmt now(db, "SELECT checksum FROM xz2_fts_state");
    const uint64_t sum = now.step() ? static_cast<uint64_t>(now.integer(0)) : 0;
    Stmt(db, "UPDATE xz2_fts_state SET checksum = ?1").bind(1, static_cast<int64_t>(sum + in - out)).run();
}

int64_t newIndexId() {
    return static_cast<int64_t>(QRandomGenerator::global()->generate64() >> 1);
}

// Takes the logged laws up to `limit` into the index.
void applyLog(sqlite3* db, int64_t limit) {
    const uint64_t out = loggedSum(db, limit);
    const uint64_t in = sumOf(
        db, "SELECT lexora_text_sum(x.Xh, x.content) FROM xz2_fts_log l JOIN xz2 x ON x.Xh = l.Xh WHERE l.Xh <= ?1",
        limit);
    Stmt(db, "INSERT INTO xz2_fts (xz2_fts, rowid, content) SELECT 'delete', Xh, content FROM xz2_fts_log "
             "WHERE indexed = 1 AND Xh <= ?1")
        .bind(1, limit)
        .run();
    Stmt(db, "INSERT INTO xz2_fts (rowid, content) SELECT x.Xh, x.content FROM xz2_fts_log l JOIN xz2 x ON x.Xh = l.Xh "
             "WHERE l.Xh <= ?1")
        .bind(1, limit)
        .run();
    Stmt(db, "DELETE FROM xz2_fts_log WHERE Xh <= ?1").bind(1, limit).run();
    addToChecksum(db, in, out);
}

// Takes the first log records up to `limit`, at most `count` of them; false when there were none.
bool applyLogBatch(sqlite3* db, int64_t limit, int count) {
    Stmt next(db, "SELECT max(Xh) FROM (SELECT Xh FROM xz2_fts_log WHERE Xh <= ?1 ORDER BY Xh LIMIT ?2)");
    next.bind(1, limit).bind(2, count);
    if (!next.step() || next.isNull(0))
        return false;
    applyLog(db, next.integer(0));
    return true;
}

// Takes in the next laws after `from`, at most `count`; returns the last record number taken in, or
// nothing when no law is left.
std::optional<int64_t> buildStep(sqlite3* db, int64_t from, int count) {
    Stmt next(db, "SELECT max(Xh) FROM (SELECT Xh FROM xz2 WHERE Xh > ?1 ORDER BY Xh LIMIT ?2)");
    next.bind(1, from).bind(2, count);
    if (!next.step() || next.isNull(0))
        return std::nullopt;
    const int64_t to = next.integer(0);
    Stmt(db, "DELETE FROM xz2_fts_log WHERE Xh > ?1 AND Xh <= ?2").bind(1, from).bind(2, to).run();
    Stmt sum(db, "SELECT lexora_text_sum(Xh, content) FROM xz2 WHERE Xh > ?1 AND Xh <= ?2");
    sum.bind(1, from).bind(2, to);
    const uint64_t in = sum.step() ? static_cast<uint64_t>(sum.integer(0)) : 0;
    Stmt(db, "INSERT INTO xz2_fts (rowid, content) SELECT Xh, content FROM xz2 WHERE Xh > ?1 AND Xh <= ?2")
        .bind(1, from)
        .bind(2, to)
        .run();
    Stmt(db, "UPDATE xz2_fts_state SET built_to = ?1").bind(1, to).run();
    addToChecksum(db, in, 0);
    return to;
}

// True when the checksum agrees with the texts: every law the index covers as its text stands, and
// a law of the log as the log says the index holds it. Runs in the caller's snapshot.
bool checksumAgrees(sqlite3* db, const State& s) {
    const int64_t upTo = s.complete ? kEverything : s.builtTo;
    const uint64_t texts = sumOf(db,
                                 "SELECT lexora_text_sum(Xh, content) FROM xz2 WHERE Xh <= ?1 AND "
                                 "Xh NOT IN (SELECT Xh FROM xz2_fts_log)",
                                 upTo);
    return texts + loggedSum(db, upTo) == s.checksum;
}

// What this process found of each index it checked, by file and index: the check reads every text,
// so it runs once per program start (a write that escapes the log while the program runs is seen
// at its next start).
std::mutex checkedMutex;
std::map<std::pair<std::string, int64_t>, bool>& checkedIndexes() {
    static std::map<std::pair<std::string, int64_t>, bool> m;
    return m;
}

std::pair<std::string, int64_t> checkKey(sqlite3* db, const State& s) {
    const char* file = sqlite3_db_filename(db, "main");
    return {file ? file : "", s.id};
}

void rememberCheck(sqlite3* db, const State& s, bool agrees) {
    std::lock_guard lock(checkedMutex);
    checkedIndexes()[checkKey(db, s)] = agrees;
}

// One check runs at a time: a search that comes while the build checks at start waits for its
// answer instead of reading every text a second time.
std::mutex checkRunMutex;

// The check of the index, done once per process; in the caller's snapshot.
bool indexAgrees(sqlite3* db, const State& s) {
    std::lock_guard run(checkRunMutex);
    {
        std::lock_guard lock(checkedMutex);
        auto it = checkedIndexes().find(checkKey(db, s));
        if (it != checkedIndexes().end())
            return it->second;
    }
    const bool agrees = checksumAgrees(db, s);
    rememberCheck(db, s, agrees);
    return agrees;
}

// While it lives, the connection's statements end (DbError) soon after `stop` says so.
class StopsStatements {
public:
    StopsStatements(sqlite3* db, const std::function<bool()>& stop) : db_(db) {
        if (stop)
            sqlite3_progress_handler(
                db, 10000, [](void* f) { return (*static_cast<const std::function<bool()>*>(f))() ? 1 : 0; },
                const_cast<std::function<bool()>*>(&stop));
    }
    ~StopsStatements() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
    StopsStatements(const StopsStatements&) = delete;
    StopsStatements& operator=(const StopsStatements&) = delete;

private:
    sqlite3* db_;
};

// Sets the index back to nothing, under a new id, keeping its tables and triggers.
void startAgain(sqlite3* db) {
    exec(db, "INSERT INTO xz2_fts (xz2_fts) VALUES ('delete-all')");
    exec(db, "DELETE FROM xz2_fts_log");
    Stmt(db, "UPDATE xz2_fts_state SET complete = 0, built_to = ?1, checksum = 0, id = ?2")
        .bind(1, kNothingBuilt)
        .bind(2, newIndexId())
        .run();
}

// Between two holds of the write lock: a pause, longer while a writer of this process waits.
void pauseForWriters() {
    std::this_thread::sleep_for(kStepPause);
    for (int i = 0; i < 10000 && writersWaiting() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

using Clock = std::chrono::steady_clock;

// Runs `work` in time-bounded write transactions until it says it is done (returns false) or
// `stop` says so; `work` gets the time its transaction should end by. False when stopped.
bool inSteps(sqlite3* db, const std::function<bool()>& stop, const std::function<bool(Clock::time_point)>& work) {
    for (bool first = true;; first = false) {
        if (stop && stop())
            return false;
        if (!first)
            pauseForWriters();
        WriteTransaction t(db);
        const bool more = work(Clock::now() + kStepBudget);
        t.commit();
        if (!more)
            return true;
    }
}

void appendQuoted(std::string& out, std::string_view token) {
    if (!out.empty())
        out += " AND ";
    out += '"';
    for (char c : token) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

void appendWord(std::string& out, std::string_view word, std::vector<std::string_view>& seen) {
    const std::vector<std::string_view> chars = fullTextCharacters(word);
    auto add = [&](std::string_view token) {
        if (std::find(seen.begin(), seen.end(), token) != seen.end())
            return;
        seen.push_back(token);
        appendQuoted(out, token);
    };
    if (chars.size() == 1)
        add(chars[0]);
    for (size_t i = 1; i < chars.size(); ++i)
        add(std::string_view(chars[i - 1].data(), chars[i - 1].size() + chars[i].size()));
}

} // namespace

bool registerFullTextTokenizer(sqlite3* db) {
    sqlite3_create_function_v2(db, kTextSum, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, nullptr, textSumStep,
                               textSumFinal, nullptr);
    fts5_api* api = fts5Api(db);
    if (!api || api->iVersion < 2)
        return false;
    static fts5_tokenizer tokenizer{tokCreate, tokDelete, tokTokenize};
    return api->xCreateTokenizer(api, kFullTextTokenizer, nullptr, &tokenizer, nullptr) == SQLITE_OK;
}

std::vector<std::string_view> fullTextCharacters(std::string_view text) {
    std::vector<std::string_view> out;
    for (size_t i = 0; i < text.size();) {
        const size_t n = characterLength(text, i);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

std::string fullTextMatchExpression(std::string_view word1, std::string_view word2) {
    std::string out;
    std::vector<std::string_view> seen;
    appendWord(out, word1, seen);
    appendWord(out, word2, seen);
    return out;
}

bool fullTextIndexComplete(sqlite3* db) {
    const std::optional<State> s = readState(db);
    return s && s->complete;
}

bool fullTextIndexAgrees(sqlite3* db) {
    ReadTransaction read(db);
    const std::optional<State> s = readState(db);
    return s && checksumAgrees(db, *s);
}

std::optional<std::vector<int64_t>> fullTextCandidates(sqlite3* db, std::string_view word1, std::string_view word2) {
    const std::string expression = fullTextMatchExpression(word1, word2);
    if (expression.empty())
        return std::nullopt;
    std::optional<std::vector<int64_t>> out;
    try {
        // One snapshot: the state, the index and its log as one writer left them.
        ReadTransaction read(db);
        const std::optional<State> s = readState(db);
        if (s && s->complete && indexAgrees(db, *s)) {
            std::vector<int64_t> xhs;
            Stmt match(db, "SELECT rowid FROM xz2_fts WHERE xz2_fts MATCH ?1");
            match.bind(1, expression);
            while (match.step())
                xhs.push_back(match.integer(0));
            Stmt logged(db, "SELECT Xh FROM xz2_fts_log");
            while (logged.step())
                xhs.push_back(logged.integer(0));
            std::sort(xhs.begin(), xhs.end());
            xhs.erase(std::unique(xhs.begin(), xhs.end()), xhs.end());
            out = std::move(xhs);
        }
    } catch (const DbError&) {
        out.reset(); // an index that cannot answer: the texts are read
    }
    return out;
}

void syncFullTextIndex(sqlite3* db) {
    const std::optional<State> s = readState(db);
    if (!s || !s->complete)
        return;
    {
        Stmt any(db, "SELECT 1 FROM xz2_fts_log LIMIT 1");
        if (!any.step())
            return;
    }
    exec(db, "SAVEPOINT xz2_fts_sync");
    try {
        applyLog(db, kEverything);
        exec(db, "RELEASE xz2_fts_sync");
    } catch (const DbError&) {
        exec(db, "ROLLBACK TO xz2_fts_sync");
        exec(db, "RELEASE xz2_fts_sync");
        Stmt(db, "UPDATE xz2_fts_state SET complete = 0, built_to = ?1").bind(1, kNothingBuilt).run();
    }
}

void buildFullTextIndex(sqlite3* db, bool fresh, const std::function<void(const FullTextBuildProgress&)>& progress,
                        const std::function<bool()>& stop) {
    std::optional<State> state = readState(db);
    if (!state || fresh) {
        WriteTransaction t(db);
        exec(db, kDropSql);
        exec(db, kCreateSql);
        Stmt(db, "INSERT INTO xz2_fts_state (complete, built_to, checksum, id) VALUES (0, ?1, 0, ?2)")
            .bind(1, kNothingBuilt)
            .bind(2, newIndexId())
            .run();
        t.commit();
    } else {
        // What the index holds is checked against the texts before it is trusted or built on; an index
        // that does not agree (or one found unable to take in its log) starts again from nothing.
        bool agrees = false;
        {
            std::lock_guard run(checkRunMutex);
            StopsStatements stops(db, stop); // the check reads every text: a program that ends waits not for it
            ReadTransaction read(db);
            state = readState(db);
            agrees = state && checksumAgrees(db, *state);
            if (state)
                rememberCheck(db, *state, agrees);
        }
        if (!agrees) {
            WriteTransaction t(db);
            const std::optional<State> now = readState(db);
            if (now && state && now->id == state->id)
                startAgain(db);
            t.commit();
        }
    }
    state = readState(db);
    if (!state)
        return;
    if (state->complete) {
        // Only the laws other programs wrote are taken in.
        inSteps(db, stop, [db](Clock::time_point until) {
            const std::optional<State> now = readState(db);
            if (!now || !now->complete)
                return false;
            bool more = true;
            while (more && Clock::now() < until)
                more = applyLogBatch(db, kEverything, kLogPerBatch);
            return more;
        });
        return;
    }

    FullTextBuildProgress p;
    {
        Stmt done(db, "SELECT count(*) FROM xz2 WHERE Xh <= ?1");
        done.bind(1, state->builtTo).step();
        p.done = done.integer(0);
        Stmt all(db, "SELECT count(*) FROM xz2");
        all.step();
        p.total = all.integer(0);
    }
    bool finished = false;
    const bool built = inSteps(db, stop, [&](Clock::time_point until) {
        // Another copy of the program may be building the same file: go on from where the file says,
        // under the write lock.
        const std::optional<State> now = readState(db);
        if (!now || now->complete)
            return false;
        const int64_t from = now->builtTo;
        int64_t builtTo = from;
        while (Clock::now() < until) {
            // Laws already taken in whose texts changed meanwhile, then the next laws.
            if (applyLogBatch(db, builtTo, kLogPerBatch))
                continue;
            const std::optional<int64_t> to = buildStep(db, builtTo, kLawsPerBatch);
            if (!to) {
                // Every law taken in, and the log's: the index is complete. Records above the last law
                // are of laws deleted before the build reached them.
                Stmt(db, "DELETE FROM xz2_fts_log WHERE Xh > ?1").bind(1, builtTo).run();
                applyLog(db, builtTo);
                Stmt(db, "UPDATE xz2_fts_state SET complete = 1").run();
                finished = true;
                return false;
            }
            builtTo = *to;
        }
        Stmt done(db, "SELECT count(*) FROM xz2 WHERE Xh > ?1 AND Xh <= ?2");
        done.bind(1, from).bind(2, builtTo).step();
        p.done = std::min(p.total, p.done + done.integer(0));
        if (progress)
            progress(p);
        return true;
    });
    if (!built || !finished)
        return;
    if (const std::optional<State> s = readState(db))
        rememberCheck(db, *s, true);
    p.done = p.total;
    if (progress)
        progress(p);
    // The index's pieces are merged into fewer, for faster searches, in steps as short as the build's.
    inSteps(db, stop, [db](Clock::time_point until) {
        bool more = true;
        while (more && Clock::now() < until) {
            const int before = sqlite3_total_changes(db);
            exec(db, "INSERT INTO xz2_fts (xz2_fts, rank) VALUES ('merge', -64)");
            more = sqlite3_total_changes(db) - before >= 2;
        }
        return more;
    });
}

std::optional<int64_t> fullTextIndexBytes(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT (SELECT coalesce(sum(length(block)), 0) + count(*) * 8 FROM xz2_fts_data) + "
                           "(SELECT coalesce(sum(length(term)), 0) + count(*) * 16 FROM xz2_fts_idx)",
                           -1, &st, nullptr) != SQLITE_OK)
        return std::nullopt;
    std::optional<int64_t> out;
    if (sqlite3_step(st) == SQLITE_ROW)
        out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return out;
}

} // namespace law::data
