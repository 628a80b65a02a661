/*
 * Opens SQL Server connections through FreeTDS's db-lib and adapts them to the data layer:
 * openSqlServer logs in and wraps the connection in a TdsBackend, whose prepare gives a TdsCursor
 * that runs its statement at once and walks the rows. db-lib reports errors through process-wide
 * handlers that store the text in a per-thread lastError, and fail turns it into a ServerError.
 * Every backend's socket is kept in one shared set so interruptSqlServer can make all waiting
 * calls fail.
 */
#include "law/update/tds_provider.h"

#include "law/data/db_error.h"

#include <QByteArray>
#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>
#include <set>
#include <sybdb.h>
#include <sybfront.h>
#include <sys/socket.h>

namespace law::update {
namespace {

// db-lib reports errors through process-wide handlers; each thread keeps the text of its own.
thread_local std::string lastError;

// An empty error string leaves lastError as it was; the operating system's reason is appended in
// parentheses.
int errorHandler(DBPROCESS*, int, int, int, char* dberrstr, char* oserrstr) {
    if (dberrstr && *dberrstr) {
        lastError = dberrstr;
        if (oserrstr && *oserrstr) {
            lastError += " (";
            lastError += oserrstr;
            lastError += ')';
        }
    }
    // INT_CANCEL makes the failing db-lib call return FAIL to its caller, which then throws
    // through fail.
    return INT_CANCEL;
}

int messageHandler(DBPROCESS*, DBINT, int, int severity, char* msgtext, char*, char*, int) {
    // Severity 10 or less is informational and leaves lastError alone; a later error message
    // replaces an earlier one.
    if (severity > 10 && msgtext)
        lastError = msgtext;
    return 0;
}

void initDbLib() {
    static std::once_flag once;
    // If dbinit fails, the exception leaves the flag unset, so the next connection tries again.
    std::call_once(once, [] {
        if (dbinit() == FAIL)
            throw data::DbError("The SQL Server client library cannot be initialised.");
        dberrhandle(errorHandler);
        dbmsghandle(messageHandler);
    });
}

std::atomic<int> loginTimeout{kSqlServerLoginTimeoutSeconds};
std::atomic<int> queryTimeout{kSqlServerQueryTimeoutSeconds};

[[noreturn]] void fail(const char* fallback) {
    // The server's own text wins over the fallback; clearing it keeps a stale text out of this
    // thread's next failure.
    std::string msg = lastError.empty() ? fallback : lastError;
    lastError.clear();
    throw ServerError(msg);
}

bool isDateType(int t) {
    switch (t) {
    case SYBDATETIME:
    case SYBDATETIME4:
    case SYBDATETIMN:
    case SYBMSDATE:
    case SYBMSDATETIME2:
    case SYBMSDATETIMEOFFSET:
        return true;
    default:
        return false;
    }
}

bool isIntegerType(int t) {
    switch (t) {
    case SYBINT1:
    case SYBINT2:
    case SYBINT4:
    case SYBINT8:
    case SYBINTN:
    case SYBBIT:
    case SYBBITN:
        return true;
    default:
        return false;
    }
}

bool isFloatType(int t) {
    switch (t) {
    case SYBREAL:
    case SYBFLT8:
    case SYBFLTN:
    case SYBMONEY:
    case SYBMONEY4:
    case SYBMONEYN:
    case SYBDECIMAL:
    case SYBNUMERIC:
        return true;
    default:
        return false;
    }
}

class TdsCursor final : public data::Cursor {
public:
    // Running in the constructor means a bad statement already fails in prepare.
    TdsCursor(DBPROCESS* proc, std::string sql) : proc_(proc), sql_(std::move(sql)) { run(); }
    // Cancelling discards unread results so the DBPROCESS can take the next command.
    ~TdsCursor() override { dbcancel(proc_); }

    void bind(const std::string& name, const data::Value&) override {
        throw data::DbError("Parameter object is improperly defined: '" + name + "'.");
    }
    int parameterCount() const override { return 0; }
    // The statement runs again on the next step or columnCount, from its first row.
    void reset() override {
        dbcancel(proc_);
        needRun_ = true;
    }
    bool step() override {
        ensureRun();
        if (!hasRows_)
            return false;
        // Statuses other than REG_ROW, NO_MORE_ROWS and FAIL are passed over.
        for (;;) {
            const STATUS s = dbnextrow(proc_);
            if (s == REG_ROW)
                return true;
            if (s == NO_MORE_ROWS) {
                hasRows_ = false;
                return false;
            }
            if (s == FAIL)
                fail("The server did not return the rows.");
            // compute rows and buffered rows are not ours: go on
        }
    }
    int columnCount() const override {
        const_cast<TdsCursor*>(this)->ensureRun();
        return hasRows_ ? dbnumcols(proc_) : 0;
    }
    std::string columnName(int i) const override {
        // db-lib counts columns from 1, the data layer from 0, hence i + 1 here and below.
        const char* n = dbcolname(proc_, i + 1);
        return n ? n : "";
    }
    std::string columnDeclType(int i) const override {
        const int t = dbcoltype(proc_, i + 1);
        // BIT is tested before isIntegerType, which also accepts the bit types.
        if (isDateType(t))
            return "DATETIME";
        if (t == SYBBIT || t == SYBBITN)
            return "BIT";
        if (isIntegerType(t))
            return "INTEGER";
        if (isFloatType(t))
            return "FLOAT";
        if (t == SYBTEXT || t == SYBNTEXT)
            return "MEMO";
        return "TEXT";
    }
    data::Value column(int i) const override {
        const int c = i + 1;
        const BYTE* p = dbdata(proc_, c);
        const DBINT len = dbdatlen(proc_, c);
        if (!p)
            return data::Value::null();
        const int t = dbcoltype(proc_, c);
        if (isIntegerType(t)) {
            DBBIGINT v = 0;
            if (dbconvert(proc_, t, p, len, SYBINT8, reinterpret_cast<BYTE*>(&v), sizeof v) < 0)
                fail("A number cannot be read.");
            return data::Value::integer(v);
        }
        if (isFloatType(t)) {
            DBFLT8 v = 0;
            if (dbconvert(proc_, t, p, len, SYBFLT8, reinterpret_cast<BYTE*>(&v), sizeof v) < 0)
                fail("A number cannot be read.");
            return data::Value::real(v);
        }
        if (isDateType(t)) {
            DBDATEREC2 d{};
            if (dbanydatecrack(proc_, &d, t, p) == FAIL)
                fail("A date cannot be read.");
            char buf[32];
            // dbanydatecrack's month counts from 0, hence + 1. A time of exactly midnight is
            // dropped, so "YYYY-MM-DD 00:00:00" becomes "YYYY-MM-DD"; fractions of a second are
            // never written.
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.dateyear, d.datemonth + 1, d.datedmonth,
                          d.datehour, d.dateminute, d.datesecond);
            std::string s(buf);
            if (s.compare(10, 9, " 00:00:00") == 0)
                s.resize(10);
            return data::Value::text(std::move(s));
        }
        return data::Value::text(std::string(columnText(i)));
    }
    std::string_view columnText(int i) const override {
        const int c = i + 1;
        const BYTE* p = dbdata(proc_, c);
        const DBINT len = dbdatlen(proc_, c);
        if (!p)
            return {};
        const int t = dbcoltype(proc_, c);
        // Character data is returned as a view into db-lib's row buffer, valid only until the row
        // moves.
        if (t == SYBCHAR || t == SYBVARCHAR || t == SYBTEXT || t == SYBNVARCHAR || t == SYBNTEXT)
            return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
        // Other types are converted into text_, with room for three characters per source byte
        // plus 64; a failed conversion gives an empty text. The view holds until the next call on
        // this cursor.
        text_.assign(static_cast<size_t>(len) * 3 + 64, '\0');
        const DBINT n = dbconvert(proc_, t, p, len, SYBCHAR, reinterpret_cast<BYTE*>(text_.data()),
                                  static_cast<DBINT>(text_.size()));
        text_.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return text_;
    }

private:
    void ensureRun() {
        if (needRun_)
            run();
    }
    void run() {
        needRun_ = false;
        hasRows_ = false;
        lastError.clear();
        if (dbcmd(proc_, sql_.c_str()) == FAIL || dbsqlexec(proc_) == FAIL)
            fail("The statement failed on the server.");
        RETCODE rc;
        // Results without columns are passed over; the first with columns stays open for step.
        // When none has columns the cursor has no rows.
        while ((rc = dbresults(proc_)) != NO_MORE_RESULTS) {
            if (rc == FAIL)
                fail("The statement failed on the server.");
            if (dbnumcols(proc_) > 0) {
                hasRows_ = true;
                return;
            }
        }
    }

    DBPROCESS* proc_;
    std::string sql_;
    bool needRun_ = false;
    bool hasRows_ = false;
    mutable std::string text_;
};

// The sockets of the open connections, so that the program's end can break off a conversation
// that is waiting for the server.
struct OpenSockets {
    std::mutex mutex;
    std::set<int> fds;
};

OpenSockets& openSockets() {
    static OpenSockets s;
    return s;
}

class TdsBackend final : public data::Backend {
public:
    explicit TdsBackend(DBPROCESS* proc) : proc_(proc), fd_(dbiordesc(proc)) {
        // A negative descriptor is not registered, so interruptSqlServer cannot reach that
        // connection.
        if (fd_ >= 0) {
            std::lock_guard lock(openSockets().mutex);
            openSockets().fds.insert(fd_);
        }
    }
    ~TdsBackend() override {
        {
            // The socket leaves the set before dbclose, so interruptSqlServer never shuts a
            // descriptor that may already be reused.
            std::lock_guard lock(openSockets().mutex);
            openSockets().fds.erase(fd_);
        }
        dbclose(proc_);
    }

    std::unique_ptr<data::Cursor> prepare(const std::string& sql) override {
        return std::make_unique<TdsCursor>(proc_, sql);
    }
    int execute(const std::string& sql) override {
        lastError.clear();
        if (dbcmd(proc_, sql.c_str()) == FAIL || dbsqlexec(proc_) == FAIL)
            fail("The statement failed on the server.");
        RETCODE rc;
        int changed = 0;
        while ((rc = dbresults(proc_)) != NO_MORE_RESULTS) {
            if (rc == FAIL)
                fail("The statement failed on the server.");
            // Rows are read and dropped so the next result can be fetched; the count kept is that
            // of the last result reporting one.
            if (dbnumcols(proc_) > 0)
                while (dbnextrow(proc_) != NO_MORE_ROWS) {
                }
            else if (dbcount(proc_) >= 0)
                changed = dbcount(proc_);
        }
        changes_ = changed;
        return changed;
    }
    int lastChanges() const override { return changes_; }

private:
    DBPROCESS* proc_;
    const int fd_;
    int changes_ = 0;
};

} // namespace

std::unique_ptr<data::Backend> openSqlServer(const data::ConnectionProperties& properties) {
    initDbLib();
    lastError.clear();
    QString server = properties.value(QStringLiteral("Data Source")).trimmed();
    // SQL Server's own "host,port" is FreeTDS's "host:port".
    server.replace(QLatin1Char(','), QLatin1Char(':'));
    if (server.isEmpty())
        throw data::DbError("[DBNETLIB][ConnectionOpen (Connect()).]SQL Server does not exist or access denied.");
    LOGINREC* login = dblogin();
    if (!login)
        fail("Out of memory.");
    const QByteArray user = properties.value(QStringLiteral("User ID")).toUtf8();
    // The QByteArrays keep the UTF-8 texts alive until dbopen has used the login record.
    const QByteArray password = properties.value(QStringLiteral("Password")).toUtf8();
    const QByteArray catalog = properties.value(QStringLiteral("Initial Catalog")).toUtf8();
    // db-lib's time-outs are the process's; they are set before every login.
    dbsetlogintime(loginTimeout);
    dbsettime(queryTimeout);
    // Without a fixed version FreeTDS retries a failed login with TDS 5.0, which waits for ever.
    // TDSVER (and freetds.conf below it) would override the login's version, so it is ours too.
    DBSETLVERSION(login, DBVERSION_74);
    qputenv("TDSVER", "7.4");
    DBSETLUSER(login, user.constData());
    DBSETLPWD(login, password.constData());
    DBSETLAPP(login, "law");
    DBSETLCHARSET(login, "UTF-8");
    if (!catalog.isEmpty())
        DBSETLDBNAME(login, catalog.constData());
    DBPROCESS* proc = dbopen(login, server.toUtf8().constData());
    // The login record is freed whether or not dbopen succeeded.
    dbloginfree(login);
    if (!proc)
        fail("[DBNETLIB][ConnectionOpen (Connect()).]SQL Server does not exist or access denied.");
    return std::make_unique<TdsBackend>(proc);
}

void interruptSqlServer() {
    std::lock_guard lock(openSockets().mutex);
    for (int fd : openSockets().fds)
        ::shutdown(fd, SHUT_RDWR);
}

void setSqlServerTimeouts(int loginSeconds, int querySeconds) {
    loginTimeout = loginSeconds;
    queryTimeout = querySeconds;
}

void registerSqlServerProvider() {
    // The check keeps each new worker from registering the provider again.
    if (!data::hasProvider(QString::fromLatin1(kSqlServerProvider)))
        data::registerProvider(QString::fromLatin1(kSqlServerProvider), openSqlServer);
}

} // namespace law::update
