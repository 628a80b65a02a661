#include "law/data/full_text_index.h"

#include "law/data/db_error.h"

#include <algorithm>
#include <limits>
#include <sqlite3.h>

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

// The log records, per law, what the index holds of it: the text it took in (indexed = 1), or
// nothing (indexed = 0). The first record since the index last took the law in is the one that
// counts; NOT EXISTS rather than OR IGNORE keeps it, as an outer INSERT OR REPLACE would turn the
// triggers' own conflict clauses into REPLACE. A row replaced by an insert is recorded before it goes.
const char* const kCreateSql = R"(
CREATE VIRTUAL TABLE xz2_fts USING fts5(content, content='', columnsize=0, detail=none, tokenize='lexora_bigram');
CREATE TABLE xz2_fts_log (Xh INTEGER PRIMARY KEY, indexed INTEGER NOT NULL, content TEXT);
CREATE TABLE xz2_fts_state (complete INTEGER NOT NULL, built_to INTEGER NOT NULL);
CREATE TRIGGER xz2_fts_before_insert BEFORE INSERT ON xz2 BEGIN
    INSERT INTO xz2_fts_log (Xh, indexed, content) SELECT Xh, 1, content FROM xz2
        WHERE Xh = new.Xh AND NOT EXISTS (SELECT 1 FROM xz2_fts_log WHERE Xh = new.Xh);
END;
CREATE TRIGGER xz2_fts_after_insert AFTER INSERT ON xz2 BEGIN
    INSERT INTO xz2_fts_log (Xh, indexed, content) SELECT new.Xh, 0, NULL
        WHERE NOT EXISTS (SELECT 1 FROM xz2_fts_log WHERE Xh = new.Xh);
END;
CREATE TRIGGER xz2_fts_after_update AFTER UPDATE OF Xh, content ON xz2 BEGIN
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
DROP TRIGGER IF EXISTS xz2_fts_after_update;
DROP TRIGGER IF EXISTS xz2_fts_after_delete;
DROP TABLE IF EXISTS xz2_fts_state;
DROP TABLE IF EXISTS xz2_fts_log;
DROP TABLE IF EXISTS xz2_fts;
)";

constexpr int64_t kNothingBuilt = std::numeric_limits<int64_t>::min();
constexpr int kLawsPerStep = 500;

struct State {
    bool complete = false;
    int64_t builtTo = kNothingBuilt;
};

// Nothing when the file has no index, or one whose triggers are gone (a tool that rebuilt the
// table xz2 drops them): such an index no longer learns of writes and counts as none.
std::optional<State> readState(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT complete, built_to, (SELECT count(*) FROM sqlite_master WHERE type = 'trigger' "
                           "AND tbl_name = 'xz2' AND name IN ('xz2_fts_before_insert', 'xz2_fts_after_insert', "
                           "'xz2_fts_after_update', 'xz2_fts_after_delete')) FROM xz2_fts_state",
                           -1, &st, nullptr) != SQLITE_OK)
        return std::nullopt;
    std::optional<State> s;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 2) == 4)
        s = State{sqlite3_column_int(st, 0) == 1, sqlite3_column_int64(st, 1)};
    sqlite3_finalize(st);
    return s;
}

// Takes the logged laws up to `limit` into the index.
void applyLog(sqlite3* db, int64_t limit) {
    Stmt(db, "INSERT INTO xz2_fts (xz2_fts, rowid, content) SELECT 'delete', Xh, content FROM xz2_fts_log "
             "WHERE indexed = 1 AND Xh <= ?1")
        .bind(1, limit)
        .run();
    Stmt(db, "INSERT INTO xz2_fts (rowid, content) SELECT x.Xh, x.content FROM xz2_fts_log l JOIN xz2 x ON x.Xh = l.Xh "
             "WHERE l.Xh <= ?1")
        .bind(1, limit)
        .run();
    Stmt(db, "DELETE FROM xz2_fts_log WHERE Xh <= ?1").bind(1, limit).run();
}

// Takes in the next laws after `from`, at most kLawsPerStep; returns the last record number taken
// in, or nothing when no law is left.
std::optional<int64_t> buildStep(sqlite3* db, int64_t from) {
    Stmt next(db, "SELECT max(Xh) FROM (SELECT Xh FROM xz2 WHERE Xh > ?1 ORDER BY Xh LIMIT ?2)");
    next.bind(1, from).bind(2, kLawsPerStep);
    if (!next.step() || next.isNull(0))
        return std::nullopt;
    const int64_t to = next.integer(0);
    Stmt(db, "DELETE FROM xz2_fts_log WHERE Xh > ?1 AND Xh <= ?2").bind(1, from).bind(2, to).run();
    Stmt(db, "INSERT INTO xz2_fts (rowid, content) SELECT Xh, content FROM xz2 WHERE Xh > ?1 AND Xh <= ?2")
        .bind(1, from)
        .bind(2, to)
        .run();
    Stmt(db, "UPDATE xz2_fts_state SET built_to = ?1").bind(1, to).run();
    return to;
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

std::optional<std::vector<int64_t>> fullTextCandidates(sqlite3* db, std::string_view word1, std::string_view word2) {
    const std::string expression = fullTextMatchExpression(word1, word2);
    if (expression.empty())
        return std::nullopt;
    // One snapshot: the state, the index and its log as one writer left them.
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::nullopt;
    std::optional<std::vector<int64_t>> out;
    try {
        if (fullTextIndexComplete(db)) {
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
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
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
        applyLog(db, std::numeric_limits<int64_t>::max());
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
    if (state && state->complete && !fresh) {
        WriteTransaction t(db);
        syncFullTextIndex(db);
        t.commit();
        return;
    }
    if (!state || fresh) {
        WriteTransaction t(db);
        exec(db, kDropSql);
        exec(db, kCreateSql);
        Stmt(db, "INSERT INTO xz2_fts_state (complete, built_to) VALUES (0, ?1)").bind(1, kNothingBuilt).run();
        t.commit();
        state = State{};
    } else if (state->builtTo == kNothingBuilt) {
        // An index found unable to take in its log starts again from nothing.
        WriteTransaction t(db);
        exec(db, "INSERT INTO xz2_fts (xz2_fts) VALUES ('delete-all')");
        t.commit();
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
    int64_t builtTo = state->builtTo;
    for (;;) {
        if (stop && stop())
            return;
        WriteTransaction t(db);
        // Another copy of the program may be building the same file: go on from where the file
        // says, under the write lock.
        const std::optional<State> now = readState(db);
        if (!now || now->complete)
            return;
        builtTo = now->builtTo;
        const std::optional<int64_t> to = buildStep(db, builtTo);
        if (!to) {
            // Every law taken in: the log's laws too, then the index is complete. Records above the
            // last law are of laws deleted before the build reached them.
            Stmt(db, "DELETE FROM xz2_fts_log WHERE Xh > ?1").bind(1, builtTo).run();
            applyLog(db, builtTo);
            exec(db, "INSERT INTO xz2_fts (xz2_fts) VALUES ('optimize')");
            Stmt(db, "UPDATE xz2_fts_state SET complete = 1").run();
            t.commit();
            p.done = p.total;
            if (progress)
                progress(p);
            return;
        }
        t.commit();
        Stmt done(db, "SELECT count(*) FROM xz2 WHERE Xh > ?1 AND Xh <= ?2");
        done.bind(1, builtTo).bind(2, *to).step();
        p.done = std::min(p.total, p.done + done.integer(0));
        builtTo = *to;
        if (progress)
            progress(p);
    }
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
