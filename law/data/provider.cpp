#include "law/data/provider.h"

#include "law/data/db_error.h"
#include "law/data/full_text_index.h"
#include "law/data/jet_reader.h"

#include <QDate>
#include <QFileInfo>
#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sqlite3.h>
#include <thread>

namespace law::data {

// ---------------------------------------------------------------------------------------------
// Connection strings

ConnectionProperties ConnectionProperties::parse(const QString& s) {
    // Example: Provider=Microsoft.Jet.OLEDB.4.0; Data Source="C:\a ""b"".mdb" gives "provider" →
    // Microsoft.Jet.OLEDB.4.0 and "data source" → C:\a "b".mdb. Keys are trimmed and lower-cased,
    // unquoted values are trimmed, and quoted values are kept verbatim.
    ConnectionProperties p;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        qsizetype eq = s.indexOf(QLatin1Char('='), i);
        // A segment without '=' ends parsing, and everything after it is ignored.
        if (eq < 0)
            break;
        QString key = s.mid(i, eq - i).trimmed().toLower();
        i = eq + 1;
        QString value;
        while (i < n && s[i] == QLatin1Char(' '))
            ++i;
        if (i < n && (s[i] == QLatin1Char('"') || s[i] == QLatin1Char('\''))) {
            const QChar quote = s[i++];
            while (i < n) {
                if (s[i] == quote) {
                    if (i + 1 < n && s[i + 1] == quote) { // doubled quote stands for one
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += s[i++];
            }
            // Any text between the closing quote and the next ';' is dropped.
            qsizetype semi = s.indexOf(QLatin1Char(';'), i);
            i = semi < 0 ? n : semi + 1;
        } else {
            qsizetype semi = s.indexOf(QLatin1Char(';'), i);
            value = s.mid(i, (semi < 0 ? n : semi) - i).trimmed();
            i = semi < 0 ? n : semi + 1;
        }
        // An empty key is skipped, and a repeated key keeps its last value.
        if (!key.isEmpty())
            p.values_[key] = value;
    }
    return p;
}

QString ConnectionProperties::value(const QString& key) const {
    // Keys are stored lower-case, so lookups ignore case; a missing key gives a null QString.
    auto it = values_.find(key.toLower());
    return it == values_.end() ? QString() : it->second;
}

bool ConnectionProperties::contains(const QString& key) const {
    return values_.count(key.toLower()) != 0;
}

// ---------------------------------------------------------------------------------------------
// Jet dialect

namespace {

// Bytes from 0x80 up count as identifier bytes, so a UTF-8 name, a Chinese table name for example,
// is one word.
bool isIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// "#2001-05-01#", "#2001-5-1 10:00:00#" or the US form "#5/1/2001#" → ISO text.
std::string jetDateToIso(const std::string& body) {
    const QString t = QString::fromStdString(body).trimmed();
    static const QRegularExpression iso(
        QStringLiteral(R"(^(\d{4})-(\d{1,2})-(\d{1,2})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2}))?)?$)"));
    static const QRegularExpression us(
        QStringLiteral(R"(^(\d{1,2})/(\d{1,2})/(\d{4})(?: (\d{1,2}):(\d{2})(?::(\d{2}))?)?$)"));
    // Time groups that are absent capture empty text, which toInt reads as 0. Examples: "5/1/2001"
    // gives 2001-05-01, and "2001-5-1 10:00" gives 2001-05-01 10:00:00.
    int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
    if (auto a = iso.match(t); a.hasMatch()) {
        y = a.captured(1).toInt(), m = a.captured(2).toInt(), d = a.captured(3).toInt();
        hh = a.captured(4).toInt(), mm = a.captured(5).toInt(), ss = a.captured(6).toInt();
    } else if (auto b = us.match(t); b.hasMatch()) {
        m = b.captured(1).toInt(), d = b.captured(2).toInt(), y = b.captured(3).toInt();
        hh = b.captured(4).toInt(), mm = b.captured(5).toInt(), ss = b.captured(6).toInt();
    } else {
        throw DbError("Syntax error in date in query expression '#" + body + "#'.");
    }
    QDate date(y, m, d);
    QTime time(hh, mm, ss);
    // Impossible values such as 2001-02-30 or 25:00 get the same message as a malformed literal.
    if (!date.isValid() || !time.isValid())
        throw DbError("Syntax error in date in query expression '#" + body + "#'.");
    // Midnight gives the date alone, matching the text jetDateText stores, so #2001-05-01#
    // compares equal to a stored date.
    if (time == QTime(0, 0))
        return date.toString(Qt::ISODate).toStdString();
    return QDateTime(date, time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

} // namespace

// Scans once from left to right, copying the SQL and rewriting only Jet-specific pieces; text
// inside literals and brackets is never taken for a word.
std::string translateJetSql(const std::string& sql, const AttachFunction& attach) {
    std::string out;
    out.reserve(sql.size() + 16);
    const size_t n = sql.size();
    size_t i = 0;
    while (i < n) {
        const char c = sql[i];
        // Copied unchanged, because Jet and SQLite both write a quote inside '...' twice; a
        // literal with no end is an error.
        if (c == '\'') { // string literal, '' inside
            size_t j = i + 1;
            while (j < n) {
                if (sql[j] == '\'') {
                    if (j + 1 < n && sql[j + 1] == '\'') {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            if (j >= n)
                throw DbError("Syntax error in string in query expression '" + sql.substr(i) + "'.");
            out.append(sql, i, j + 1 - i);
            i = j + 1;
        } else if (c == '"') { // also a string literal in Jet
            // Double-quoted text becomes single-quoted with any ' doubled, so "it's" becomes
            // 'it''s'; the body ends at the next " and has no escape.
            size_t j = sql.find('"', i + 1);
            if (j == std::string::npos)
                throw DbError("Syntax error in string in query expression '" + sql.substr(i) + "'.");
            std::string body = sql.substr(i + 1, j - i - 1);
            out += '\'';
            for (char b : body) {
                if (b == '\'')
                    out += '\'';
                out += b;
            }
            out += '\'';
            i = j + 1;
        } else if (c == '[') {
            size_t j = sql.find(']', i + 1);
            if (j == std::string::npos)
                throw DbError("Invalid bracketing of name '" + sql.substr(i) + "'.");
            // Kept in brackets: SQLite reads "name" as a string when no column has that name, but
            // [name] only ever as a name, so a missing field is an error and not a text.
            out.append(sql, i, j + 1 - i);
            i = j + 1;
        } else if (c == '#') {
            // A #...# literal becomes a quoted ISO string: #5/1/2001# becomes '2001-05-01'.
            size_t j = sql.find('#', i + 1);
            if (j == std::string::npos)
                throw DbError("Syntax error in date in query expression '" + sql.substr(i) + "'.");
            out += '\'' + jetDateToIso(sql.substr(i + 1, j - i - 1)) + '\'';
            i = j + 1;
        } else if (isIdentChar(c) && (i == 0 || !isIdentChar(sql[i - 1]))) {
            size_t j = i;
            while (j < n && isIdentChar(sql[j]))
                ++j;
            std::string word = sql.substr(i, j - i);
            // "<table> in '<file>'": the table of another database file.
            size_t k = j;
            while (k < n && (sql[k] == ' ' || sql[k] == '\t' || sql[k] == '\r' || sql[k] == '\n'))
                ++k;
            // The clause needs whitespace before "in", a non-identifier byte right after it (so
            // "inner" or "index" does not match), and then a quote after optional spaces or tabs.
            // Example: Updata in 'p.mdb' becomes att0.Updata when p.mdb is the first file
            // attached.
            bool inClause =
                k > j && k + 2 < n && (sql[k] == 'i' || sql[k] == 'I') && (sql[k + 1] == 'n' || sql[k + 1] == 'N');
            size_t q = k + 2;
            if (inClause) {
                if (q < n && isIdentChar(sql[q]))
                    inClause = false;
                while (q < n && (sql[q] == ' ' || sql[q] == '\t'))
                    ++q;
                inClause = inClause && q < n && sql[q] == '\'';
            }
            if (inClause) {
                // The file name may hold a quote written twice, as in any string literal.
                std::string file;
                size_t end = q + 1;
                for (; end < n; ++end) {
                    if (sql[end] == '\'') {
                        if (end + 1 < n && sql[end + 1] == '\'') {
                            file += '\'';
                            ++end;
                            continue;
                        }
                        break;
                    }
                    file += sql[end];
                }
                if (end >= n)
                    throw DbError("Syntax error in string in query expression '" + sql.substr(q) + "'.");
                if (!attach)
                    throw DbError("Cannot open the database file named in the statement.");
                // attach gives the schema name for the file and attaches each file string once;
                // later mentions of the same string reuse that schema.
                std::string schema = attach(file);
                out += schema + '.' + word;
                i = end + 1;
            } else {
                out += word;
                i = j;
            }
        } else {
            // Operators, spaces and punctuation are copied one byte at a time.
            out += c;
            ++i;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// SQLite provider

namespace {

class SqliteCursor final : public Cursor {
public:
    SqliteCursor(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    ~SqliteCursor() override { sqlite3_finalize(stmt_); }

    // Finds the parameter by name whatever its prefix (:, @ or $), trying an exact match first and
    // then a case-insensitive one, so :Xh is bound by "xh". The first match wins, and an unknown
    // name throws.
    void bind(const std::string& name, const Value& v) override {
        int index = 0;
        const int count = sqlite3_bind_parameter_count(stmt_);
        for (int i = 1; i <= count; ++i) {
            const char* pn = sqlite3_bind_parameter_name(stmt_, i);
            // The name as written is the common case and needs no conversion.
            if (pn && (pn[0] == ':' || pn[0] == '@' || pn[0] == '$') &&
                (name == pn + 1 ||
                 QString::fromUtf8(pn + 1).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)) {
                index = i;
                break;
            }
        }
        if (index == 0)
            throw DbError("Parameter object is improperly defined: '" + name + "'.");
        int rc = SQLITE_OK;
        switch (v.kind) {
        case Value::Kind::Null:
            rc = sqlite3_bind_null(stmt_, index);
            break;
        case Value::Kind::Integer:
            rc = sqlite3_bind_int64(stmt_, index, v.i);
            break;
        case Value::Kind::Float:
            rc = sqlite3_bind_double(stmt_, index, v.d);
            break;
        case Value::Kind::Text:
            // SQLITE_TRANSIENT makes SQLite copy the text, so v need not outlive this call.
            rc = sqlite3_bind_text(stmt_, index, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
            break;
        }
        check(rc);
    }

    int parameterCount() const override { return sqlite3_bind_parameter_count(stmt_); }
    // Clears onRow_ so the next step is not taken for a statement reset from elsewhere;
    // sqlite3_reset leaves the bindings in place.
    void reset() override {
        sqlite3_reset(stmt_);
        onRow_ = false;
    }

    bool step() override {
        // A statement reset behind the cursor's back (a write that had to end this connection's
        // reads) would start again from its first row.
        if (onRow_ && !sqlite3_stmt_busy(stmt_))
            throw DbError("The rows of the statement were given up so that a write could go through; run it again.");
        int rc = sqlite3_step(stmt_);
        // onRow_ records that a row is held; together with sqlite3_stmt_busy above, it detects a
        // reset made outside this cursor.
        onRow_ = rc == SQLITE_ROW;
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        // The message and the extended code are read before sqlite3_reset, which leaves the
        // statement ready to run again.
        std::string msg = sqlite3_errmsg(db_);
        const int code = sqlite3_extended_errcode(db_);
        sqlite3_reset(stmt_);
        throw DbError(msg, code);
    }

    int columnCount() const override { return sqlite3_column_count(stmt_); }
    std::string columnName(int i) const override {
        const char* n = sqlite3_column_name(stmt_, i);
        return n ? n : "";
    }
    std::string columnDeclType(int i) const override {
        const char* t = sqlite3_column_decltype(stmt_, i);
        return t ? t : "";
    }
    Value column(int i) const override {
        switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER:
            return Value::integer(sqlite3_column_int64(stmt_, i));
        case SQLITE_FLOAT:
            return Value::real(sqlite3_column_double(stmt_, i));
        case SQLITE_NULL:
            return Value::null();
        // Text and blob columns both come back as a text Value holding their bytes.
        default:
            return Value::text(std::string(columnText(i)));
        }
    }
    std::string_view columnText(int i) const override {
        // The view points into SQLite's buffer and lasts only until the next step, reset or
        // finalize of this statement.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i))) : std::string_view();
    }

private:
    void check(int rc) const {
        if (rc != SQLITE_OK)
            throw DbError(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    bool onRow_ = false;
};

// law.mdb is shared with other copies of the program and other SQLite programs, which coordinate
// through POSIX advisory locks. Those locks belong to the process, and closing any descriptor of the
// file drops all of them, also those of connections still open. So no file that SQLite may have open
// (the database, its -wal, -shm and -journal, an attached package) is ever opened beside it: its
// header is read through the descriptor SQLite opened itself (SQLITE_FCNTL_FILE_POINTER), before any
// statement runs.

std::atomic<int> busyTimeoutMs{5000};

// pMethods is null while SQLite has not opened the file, and that counts as no file here.
sqlite3_file* openedFile(sqlite3* db, const char* schema) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, schema, SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
        return nullptr;
    return file;
}

// Up to `n` first bytes of the file SQLite opened for `schema` (fewer when it is shorter).
std::optional<QByteArray> headOf(sqlite3* db, const char* schema, int n) {
    sqlite3_file* file = openedFile(db, schema);
    sqlite3_int64 size = 0;
    if (!file || file->pMethods->xFileSize(file, &size) != SQLITE_OK)
        return std::nullopt;
    // Example: n = 32 on a 10-byte file reads 10 bytes; an empty file gives an empty array without
    // any read, which checkOpenedFile then refuses.
    QByteArray head(static_cast<int>(std::min<sqlite3_int64>(size, n)), '\0');
    if (!head.isEmpty() && file->pMethods->xRead(file, head.data(), static_cast<int>(head.size()), 0) != SQLITE_OK)
        return std::nullopt;
    return head;
}

// Fails with a text of its own when there is no file `path`; a stat, no descriptor is opened.
void checkFileExists(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        throw DbError(("Could not find file '" + path + "'.").toStdString());
}

// Fails with a text of its own when the file SQLite opened for `schema` is empty or a Jet file.
void checkOpenedFile(sqlite3* db, const char* schema, const QString& path) {
    // 32 bytes cover the 19-byte Jet signature.
    const std::optional<QByteArray> head = headOf(db, schema, 32);
    if (!head)
        throw DbError(("The file '" + path + "' cannot be read.").toStdString());
    // An empty file (a copy that went wrong) would open as an empty database and be written to.
    if (head->isEmpty())
        throw DbError(("The file '" + path + "' is empty; it holds no database.").toStdString());
    if (startsAsJet(*head))
        throw DbError(("'" + path +
                       "' is a Microsoft Jet (Access) database file; this program reads its databases in SQLite "
                       "format only.")
                          .toStdString());
}

// Waits for another connection's lock in short sleeps, up to the busy timeout. SQLite's own
// timeout sleeps ever longer (100 ms a time at the end), long enough to miss every pause that the
// full-text index build leaves between its steps.
struct BusyWait {
    std::chrono::steady_clock::time_point since;
    int timeoutMs = 5000;
};

// count is SQLite's retry counter: 0 starts the clock, and once timeoutMs has passed, returning 0
// ends the wait with SQLITE_BUSY. The handler sleeps 0.5 ms for each of the first 20 retries and 2
// ms after that.
int busyWait(void* context, int count) {
    auto* wait = static_cast<BusyWait*>(context);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        wait->since = now;
    else if (now - wait->since >= std::chrono::milliseconds(wait->timeoutMs))
        return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(count < 20 ? 500 : 2000));
    return 1;
}

class SqliteBackend final : public Backend {
public:
    explicit SqliteBackend(const QString& path) {
        configureSqlite();
        checkFileExists(path);
        const QByteArray p = path.toUtf8();
        // With NOMUTEX the connection does no locking of its own, so only one thread at a time may
        // use it.
        int rc = sqlite3_open_v2(p.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            const int err = db_ ? sqlite3_system_errno(db_) : 0;
            std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            // When an existing file fails to open with an OS error number, the message gives the
            // system's own text for it, permission denied for example.
            if ((rc & 0xff) == SQLITE_CANTOPEN && err != 0)
                throw DbError(("The file '" + path +
                               "' cannot be opened for reading: " + QString::fromLocal8Bit(std::strerror(err)))
                                  .toStdString());
            throw DbError(msg, rc);
        }
        // The timeout is read once here, so setBusyTimeout affects only backends opened after it
        // is called.
        wait_.timeoutMs = busyTimeoutMs.load();
        sqlite3_busy_handler(db_, busyWait, &wait_);
        try {
            // Runs before any statement, as the locking comment above requires; the connection is
            // closed when the file is refused.
            checkOpenedFile(db_, "main", path);
        } catch (...) {
            sqlite3_close(db_);
            db_ = nullptr;
            throw;
        }
        try {
            // Reading the schema proves it is a database; WAL lets workers read while the UI writes.
            exec("SELECT count(*) FROM sqlite_master");
            exec("PRAGMA journal_mode=WAL");
        } catch (const DbError& e) {
            sqlite3_close(db_);
            db_ = nullptr;
            throw DbError(("'" + path + "': ").toStdString() + e.what());
        }
        // Without it the file is searched by reading every text.
        registerFullTextTokenizer(db_);
    }
    // close_v2 lets cursors that outlive the backend be finalized later; the connection closes
    // with the last of them.
    ~SqliteBackend() override { sqlite3_close_v2(db_); }

    std::unique_ptr<Cursor> prepare(const std::string& sql) override {
        // attach can run during translation, so a file named in a statement is attached even if
        // that statement then fails to prepare.
        const std::string translated = translateJetSql(sql, [this](const std::string& file) { return attach(file); });
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        // Only the first statement is prepared; tail is not looked at, so any text after it is
        // ignored.
        int rc = sqlite3_prepare_v2(db_, translated.c_str(), static_cast<int>(translated.size()), &stmt, &tail);
        if (rc != SQLITE_OK)
            throw DbError(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
        // Text of whitespace or comments alone prepares to no statement.
        if (!stmt)
            throw DbError("Invalid SQL statement: the statement is empty.");
        return std::make_unique<SqliteCursor>(db_, stmt);
    }

    int execute(const std::string& sql) override {
        auto c = prepare(sql);
        while (c->step()) {
        }
        // sqlite3_changes counts the rows changed by the most recent INSERT, UPDATE or DELETE on
        // this connection.
        return sqlite3_changes(db_);
    }
    int lastChanges() const override { return sqlite3_changes(db_); }
    sqlite3* sqliteHandle() override { return db_; }

private:
    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : sqlite3_errmsg(db_);
            sqlite3_free(err);
            throw DbError(msg, sqlite3_extended_errcode(db_));
        }
    }

    std::string attach(const std::string& file) {
        // Files are matched by their exact string, so two spellings of one path are attached
        // twice; schemas are numbered in order as att0, att1 and so on.
        for (size_t i = 0; i < attached_.size(); ++i)
            if (attached_[i] == file)
                return "att" + std::to_string(i);
        const std::string schema = "att" + std::to_string(attached_.size());
        // The Jet check reads the file through a separate read-only SQLite connection, never
        // through a plain descriptor.
        if (isJetFile(QString::fromStdString(file))) {
            attachJetPackage(file, schema);
            attached_.push_back(file);
            return schema;
        }
        const QString path = QString::fromStdString(file);
        checkFileExists(path);
        sqlite3_stmt* st = nullptr;
        // The file name is bound as a parameter, so quotes in it need no escaping; only the schema
        // name, which is built here, goes into the text.
        const std::string sql = "ATTACH DATABASE ? AS " + schema;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw DbError(sqlite3_errmsg(db_));
        sqlite3_bind_text(st, 1, file.c_str(), -1, SQLITE_TRANSIENT);
        int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            throw DbError(sqlite3_errmsg(db_));
        try {
            // After ATTACH, the file SQLite opened for the new schema is checked through SQLite's
            // own descriptor; if it is refused, it is detached again.
            checkOpenedFile(db_, schema.c_str(), path);
        } catch (...) {
            sqlite3_exec(db_, ("DETACH DATABASE " + schema).c_str(), nullptr, nullptr, nullptr);
            throw;
        }
        attached_.push_back(file);
        return schema;
    }

    // An update package in the Jet format: its table Updata is copied into a temporary database
    // attached under `schema`, so that the package statements read it as they read ours.
    void attachJetPackage(const std::string& file, const std::string& schema) {
        // Opened through openJetTable, so an opener set with setJetTableOpener applies here too.
        std::unique_ptr<TableSource> src = openJetTable(QString::fromStdString(file), "Updata");
        static const char* const kColumns[] = {"Title", "Unit", "Date", "Type", "Xh", "content"};
        int index[6];
        for (int i = 0; i < 6; ++i)
            index[i] = src->columnIndex(kColumns[i]);
        if (index[4] < 0)
            throw DbError("The table 'Updata' of '" + file + "' has no field 'Xh'.");
        // An empty file name makes SQLite attach a private temporary database.
        exec(("ATTACH DATABASE '' AS " + schema).c_str());
        try {
            exec(("CREATE TABLE " + schema +
                  ".Updata (Title TEXT, Unit TEXT, Date DATETIME, Type INTEGER, Xh INTEGER, content LONGTEXT)")
                     .c_str());
            // A transaction is begun and committed here only when none is open; inside a caller's
            // transaction the rows join that one.
            const bool own = sqlite3_get_autocommit(db_) != 0;
            if (own)
                exec("BEGIN");
            try {
                auto insert = prepare("INSERT INTO " + schema +
                                      ".Updata (Title, Unit, Date, Type, Xh, content) VALUES (:a,:b,:c,:d,:e,:f)");
                static const char* const kParams[] = {"a", "b", "c", "d", "e", "f"};
                while (src->next()) {
                    for (int i = 0; i < 6; ++i)
                        insert->bind(kParams[i], index[i] < 0 ? Value::null() : src->value(index[i]));
                    insert->step();
                    insert->reset();
                }
                // Finalizes the insert statement before COMMIT.
                insert.reset();
                if (own)
                    exec("COMMIT");
            } catch (...) {
                if (own)
                    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } catch (...) {
            // Any failure, a failed COMMIT included, detaches the temporary schema again;
            // attached_ is only extended by the caller after success.
            sqlite3_exec(db_, ("DETACH DATABASE " + schema).c_str(), nullptr, nullptr, nullptr);
            throw;
        }
    }

    sqlite3* db_ = nullptr;
    // Context for the busy handler; it lives inside the backend, and SQLite keeps its address for
    // the life of the connection.
    BusyWait wait_;
    std::vector<std::string> attached_;
};

struct Registry {
    std::mutex mutex;
    std::map<QString, ProviderFactory> factories; // lower-case name
};

Registry& registry() {
    static Registry r;
    static std::once_flag once;
    // The built-in Jet provider name is registered once, on first use; registerProvider can
    // replace or remove it later.
    std::call_once(once, [] {
        r.factories[QStringLiteral("microsoft.jet.oledb.4.0")] = [](const ConnectionProperties& p) {
            return openJetFile(p.value(QStringLiteral("Data Source")));
        };
    });
    return r;
}

} // namespace

void configureSqlite() {
    static std::once_flag once;
    // Turns off SQLite's memory statistics. sqlite3_config takes effect only before SQLite is
    // initialized, so this is called first in both SqliteBackend's constructor and
    // readDatabaseFileHead.
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

void setBusyTimeout(int milliseconds) {
    busyTimeoutMs = milliseconds;
}

// Reads through a read-only SQLite connection, so no plain descriptor is opened on a file another
// connection of this process may hold. The result is nullopt when SQLite cannot open the file or
// cannot read its size or bytes.
std::optional<QByteArray> readDatabaseFileHead(const QString& path, int n) {
    configureSqlite();
    sqlite3* db = nullptr;
    std::optional<QByteArray> head;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) ==
        SQLITE_OK)
        head = headOf(db, "main", n);
    // sqlite3_close also releases the handle a failed open leaves behind, and does nothing on a
    // null handle.
    sqlite3_close(db);
    return head;
}

std::unique_ptr<Backend> openJetFile(const QString& path) {
    return std::make_unique<SqliteBackend>(path);
}

// Names are stored lower-case, and an empty factory removes the provider.
void registerProvider(const QString& name, ProviderFactory factory) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (factory)
        r.factories[name.toLower()] = std::move(factory);
    else
        r.factories.erase(name.toLower());
}

bool hasProvider(const QString& name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.factories.count(name.toLower()) != 0;
}

// Example: Provider=Microsoft.Jet.OLEDB.4.0;Data Source=law.mdb finds the built-in factory, which
// opens law.mdb with SqliteBackend. The factory is copied under the lock and called after the lock
// is released, so opening a file does not hold the registry.
std::unique_ptr<Backend> openBackend(const QString& connectionString) {
    const ConnectionProperties props = ConnectionProperties::parse(connectionString);
    const QString provider = props.value(QStringLiteral("Provider"));
    ProviderFactory factory;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.factories.find(provider.toLower());
        if (it != r.factories.end())
            factory = it->second;
    }
    if (!factory)
        throw DbError(("Provider cannot be found. It may not be properly installed. (" + provider + ")").toStdString());
    return factory(props);
}

// Returns the first column whose name matches case-insensitively, and throws when none does.
int columnIndex(const Cursor& c, const char* name) {
    for (int i = 0; i < c.columnCount(); ++i)
        if (QString::fromStdString(c.columnName(i)).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return i;
    throw DbError(std::string("Field '") + name + "' not found");
}

} // namespace law::data
