/*
 * Reads the laws of an update package, either an SQLite file through SqlitePackage or a Jet file
 * through readJetPackage, chosen by data::isJetFile. Both paths fill one reused PackageLaw per row
 * and pass it to deliver, which checks the row count, record number, title, issuing body and text
 * against the bounds before calling the sink. Any refusal throws PackageError headed by
 * kBadPackageText. For SQLite, the constructor restricts the connection and installs Watch as a
 * progress handler, and read checks the schema before the first row is stepped.
 */
#include "law/update/package_reader.h"

#include "law/data/jet_reader.h"
#include "law/data/provider.h"

#include <QFileInfo>
#include <chrono>
#include <memory>
#include <sqlite3.h>

namespace law::update {
namespace {

using Clock = std::chrono::steady_clock;

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// Every refusal puts kBadPackageText on the first line and the reason on the next.
[[noreturn]] void refuse(const QString& reason) {
    throw PackageError((u(kBadPackageText) + QLatin1Char('\n') + reason).toStdString());
}

// The fields that Updata must have, in a package of ours or of the earlier program.
const char* const kFields[6] = {"Title", "Unit", "Date", "Type", "Xh", "content"};

[[noreturn]] void refuseMissingField(int i) {
    refuse(QStringLiteral("表 Updata 没有字段 %1").arg(QLatin1String(kFields[i])));
}

QString lawName(const PackageLaw& law) {
    return QStringLiteral("序号为%1的法规（第%2行）").arg(law.xh).arg(law.row);
}

// Only text counts toward the byte bounds; numbers and NULL count as 0 bytes.
int64_t textBytes(const data::Value& v) {
    if (v.kind == data::Value::Kind::Text)
        return static_cast<int64_t>(v.s.size());
    return 0;
}

// NULL, or text made only of spaces, tabs and line breaks, is blank; a number is never blank.
bool blank(const data::Value& v) {
    if (v.kind == data::Value::Kind::Null)
        return true;
    if (v.kind != data::Value::Kind::Text)
        return false;
    return v.s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The record number as the package gives it: an integer, or a number without a fraction.
bool recordNumber(const data::Value& v, int64_t& xh) {
    switch (v.kind) {
    case data::Value::Kind::Integer:
        xh = v.i;
        return true;
    case data::Value::Kind::Float:
        // The range check keeps the cast inside int64_t; 5.0 gives 5, while 5.5 or 1e19 is
        // refused.
        if (v.d >= -9.0e18 && v.d <= 9.0e18 && static_cast<double>(static_cast<int64_t>(v.d)) == v.d) {
            xh = static_cast<int64_t>(v.d);
            return true;
        }
        return false;
    default:
        return false;
    }
}

// Checks one law and hands it on. `listed` counts the bytes of the titles and issuing bodies so far.
void deliver(PackageLaw& law, const data::Value& xh, bool withContent,
             const std::function<void(const PackageLaw&)>& sink, int64_t& listed) {
    // row has already been advanced for this law, so the law at row kMaxPackageLaws + 1 is the
    // first one refused.
    if (law.row > kMaxPackageLaws)
        refuse(QStringLiteral("更新包的法规超过%1条").arg(kMaxPackageLaws));
    if (xh.kind == data::Value::Kind::Null)
        refuse(QStringLiteral("第%1行的法规没有序号（Xh）").arg(law.row));
    if (!recordNumber(xh, law.xh))
        refuse(QStringLiteral("第%1行的法规序号（Xh）不是整数").arg(law.row));
    if (textBytes(law.title) > kMaxTitleBytes || textBytes(law.unit) > kMaxTitleBytes)
        refuse(lawName(law) + QStringLiteral("标题或颁布单位超过%1 KB").arg(kMaxTitleBytes / 1024));
    if (blank(law.title))
        refuse(lawName(law) + QStringLiteral("没有标题"));
    // listed grows in both modes but is held to kMaxPreviewBytes only in the preview, where all
    // titles are kept.
    listed += textBytes(law.title) + textBytes(law.unit);
    if (!withContent && listed > kMaxPreviewBytes)
        refuse(QStringLiteral("更新包的标题和颁布单位合计超过%1 MB").arg(kMaxPreviewBytes / (1024 * 1024)));
    if (withContent) {
        if (textBytes(law.content) > kMaxLawTextBytes)
            refuse(lawName(law) + QStringLiteral("正文超过%1 MB").arg(kMaxLawTextBytes / (1024 * 1024)));
        if (blank(law.content))
            refuse(lawName(law) + QStringLiteral("没有正文"));
    }
    // The callers reuse one PackageLaw for every row, so the sink must copy whatever it keeps.
    sink(law);
}

// ---------------------------------------------------------------------------------------------
// Packages of ours

struct Db {
    sqlite3* db = nullptr;
    ~Db() { sqlite3_close_v2(db); }
};

struct Statement {
    sqlite3_stmt* st = nullptr;
    ~Statement() { sqlite3_finalize(st); }
};

// Watches every statement on the package: stops it when the user asks, or when it has given no
// row for too long or after too much work.
struct Watch {
    const std::function<bool()>* stop = nullptr;
    Clock::time_point lastRow = Clock::now();
    int64_t steps = 0;
    bool cancelled = false;
    bool stalled = false;

    // Called before each row step of read and before each prepare, so the time and work bounds
    // count from the last row or the start of a statement, not from the start of the read.
    void rowSeen() {
        lastRow = Clock::now();
        steps = 0;
    }
    // SQLite calls this every kProgressSteps virtual machine steps, and a nonzero return
    // interrupts the running statement. The failed step then reaches fail, which reads cancelled
    // and stalled to choose the message. Example: 200,001 calls without a row pass
    // kPackageStallSteps.
    static int handler(void* p) {
        auto* w = static_cast<Watch*>(p);
        w->steps += kProgressSteps;
        // A stop request is checked first, so it wins over a stall found in the same call.
        if (*w->stop && (*w->stop)()) {
            w->cancelled = true;
            return 1;
        }
        if (w->steps > kPackageStallSteps || Clock::now() - w->lastRow > std::chrono::seconds(kPackageStallSeconds)) {
            w->stalled = true;
            return 1;
        }
        return 0;
    }
    static constexpr int kProgressSteps = 1000;
};

class SqlitePackage {
public:
    SqlitePackage(const QString& path, const std::function<bool()>& stop) {
        // Only the address of stop is kept, so the caller's function must outlive this object;
        // readPackage keeps it alive for the whole read.
        watch_.stop = &stop;
        data::configureSqlite();
        const QByteArray p = path.toUtf8();
        const int rc = sqlite3_open_v2(p.constData(), &db_.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK)
            throw PackageError((QStringLiteral("无法打开更新包\n") + path + QStringLiteral(": ") +
                                QString::fromUtf8(db_.db ? sqlite3_errmsg(db_.db) : sqlite3_errstr(rc)))
                                   .toStdString());
        sqlite3* db = db_.db;
        // Nothing in the file runs as code of ours: no functions from its schema, no writes at all.
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
        // A value beyond the bound is refused by the engine before it is read into memory.
        sqlite3_limit(db, SQLITE_LIMIT_LENGTH, static_cast<int>(kMaxLawTextBytes + 1));
        sqlite3_progress_handler(db, Watch::kProgressSteps, &Watch::handler, &watch_);
        exec("PRAGMA trusted_schema=OFF");
        exec("PRAGMA query_only=ON");
    }

    void read(bool withContent, const std::function<void(const PackageLaw&)>& sink) {
        checkSchema();
        Statement s;
        prepare(withContent ? "SELECT rowid, Xh, Title, Unit, Date, Type, content FROM main.Updata ORDER BY rowid"
                            : "SELECT rowid, Xh, Title, Unit, Date, Type FROM main.Updata ORDER BY rowid",
                s);
        PackageLaw law;
        int64_t listed = 0;
        int64_t lastRowid = 0;
        bool any = false;
        for (;;) {
            // Asked before every row as well as from the progress handler, so a stop is seen even
            // between quick rows.
            if (*watch_.stop && (*watch_.stop)())
                throw PackageCancelled();
            watch_.rowSeen();
            const int rc = sqlite3_step(s.st);
            if (rc == SQLITE_DONE)
                break;
            // SQLITE_TOOBIG means the next row holds a value over the length bound; tooBig finds
            // that row's record number from the last rowid read.
            if (rc == SQLITE_TOOBIG)
                refuse(tooBig(any, lastRowid));
            if (rc != SQLITE_ROW)
                fail(QStringLiteral("读取更新包失败"));
            any = true;
            lastRowid = sqlite3_column_int64(s.st, 0);
            // row counts the rows delivered, starting at 1, whatever gaps the rowids have.
            ++law.row;
            const data::Value xh = column(s.st, 1);
            law.title = column(s.st, 2);
            law.unit = column(s.st, 3);
            law.date = column(s.st, 4);
            law.type = column(s.st, 5);
            law.content = withContent ? column(s.st, 6) : data::Value::null();
            deliver(law, xh, withContent, sink, listed);
        }
    }

private:
    // Converts by the stored type of this row's value; TEXT and BLOB both go to the default branch
    // and come out as bytes of the reported length.
    static data::Value column(sqlite3_stmt* st, int i) {
        switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER:
            return data::Value::integer(sqlite3_column_int64(st, i));
        case SQLITE_FLOAT:
            return data::Value::real(sqlite3_column_double(st, i));
        case SQLITE_NULL:
            return data::Value::null();
        default: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            return data::Value::text(p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, i)))
                                       : std::string());
        }
        }
    }

    // Cancellation is checked first, so a user stop never shows as an error; NOTADB and CORRUPT
    // mean the file is no usable package and get the bad-package heading.
    [[noreturn]] void fail(const QString& what) {
        if (watch_.cancelled)
            throw PackageCancelled();
        const QString reason = QString::fromUtf8(sqlite3_errmsg(db_.db));
        if (watch_.stalled)
            throw PackageError((QStringLiteral("读取更新包超时，已停止\n") + reason).toStdString());
        if (sqlite3_errcode(db_.db) == SQLITE_NOTADB || sqlite3_errcode(db_.db) == SQLITE_CORRUPT)
            refuse(reason);
        throw PackageError((what + QLatin1Char('\n') + reason).toStdString());
    }

    void exec(const char* sql) {
        if (sqlite3_exec(db_.db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(QStringLiteral("读取更新包失败"));
    }

    void prepare(const char* sql, Statement& s) {
        watch_.rowSeen();
        if (sqlite3_prepare_v2(db_.db, sql, -1, &s.st, nullptr) != SQLITE_OK)
            fail(QStringLiteral("读取更新包失败"));
    }

    // The law after the last one read holds a value over the bound: name it by its record number.
    QString tooBig(bool any, int64_t lastRowid) {
        Statement s;
        prepare("SELECT Xh FROM main.Updata WHERE rowid > ? ORDER BY rowid LIMIT 1", s);
        // With no row read yet, INT64_MIN makes the query return the table's first row.
        sqlite3_bind_int64(s.st, 1, any ? lastRowid : INT64_MIN);
        QString xh = QStringLiteral("?");
        // When no row follows, the record number is shown as a question mark.
        if (sqlite3_step(s.st) == SQLITE_ROW)
            xh = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s.st, 0)));
        return QStringLiteral("序号为%1的法规正文（或标题）超过%2 MB").arg(xh).arg(kMaxLawTextBytes / (1024 * 1024));
    }

    // Only plain tables and their indexes: no view, trigger or virtual table anywhere, and Updata a
    // table with rowids and the six fields, none of them computed.
    void checkSchema() {
        Statement s;
        // sqlite_master lists each table, index, view and trigger of the main schema; the type and
        // name columns decide each check.
        prepare("SELECT type, name, tbl_name, sql FROM main.sqlite_master", s);
        bool found = false;
        int rc;
        while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
            auto text = [&](int i) {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.st, i));
                return p ? QString::fromUtf8(p) : QString();
            };
            const QString type = text(0);
            const QString name = text(1);
            // The SQL is collapsed to single spaces and upper-cased, so the prefix and WITHOUT
            // ROWID tests ignore case and spacing.
            const QString sql = text(3).simplified().toUpper();
            if (type == QLatin1String("view") || type == QLatin1String("trigger"))
                refuse(
                    QStringLiteral("更新包含有%1“%2”")
                        .arg(type == QLatin1String("view") ? QStringLiteral("视图") : QStringLiteral("触发器"), name));
            if (type == QLatin1String("table") && sql.startsWith(QLatin1String("CREATE VIRTUAL TABLE")))
                refuse(QStringLiteral("更新包含有虚拟表“%1”").arg(name));
            // Matched case-insensitively, as SQLite matches table names.
            if (type == QLatin1String("table") && name.compare(QLatin1String("Updata"), Qt::CaseInsensitive) == 0) {
                found = true;
                if (sql.contains(QLatin1String("WITHOUT ROWID")))
                    refuse(QStringLiteral("表 Updata 不是普通的表"));
            }
        }
        if (rc != SQLITE_DONE)
            fail(QStringLiteral("读取更新包失败"));
        if (!found)
            refuse(QStringLiteral("更新包中没有表 Updata"));

        Statement cols;
        // table_xinfo also lists hidden and generated columns; its column 6 is nonzero for those,
        // and such columns are refused.
        prepare("PRAGMA main.table_xinfo(Updata)", cols);
        bool have[6] = {};
        while ((rc = sqlite3_step(cols.st)) == SQLITE_ROW) {
            const QString name = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(cols.st, 1)));
            if (sqlite3_column_int(cols.st, 6) != 0)
                refuse(QStringLiteral("表 Updata 的字段“%1”是计算出来的").arg(name));
            // Field names match case-insensitively, and extra columns are allowed.
            for (int i = 0; i < 6; ++i)
                if (name.compare(QLatin1String(kFields[i]), Qt::CaseInsensitive) == 0)
                    have[i] = true;
        }
        if (rc != SQLITE_DONE)
            fail(QStringLiteral("读取更新包失败"));
        for (int i = 0; i < 6; ++i)
            if (!have[i])
                refuseMissingField(i);
    }

    Db db_;
    Watch watch_;
};

// ---------------------------------------------------------------------------------------------
// Packages of the earlier program

void readJetPackage(const QString& path, bool withContent, const std::function<void(const PackageLaw&)>& sink,
                    const std::function<bool()>& stop) {
    std::unique_ptr<data::TableSource> src;
    try {
        // Opening errors are split: the text for a missing Updata table refuses the file as a bad
        // package, and any other error reads as a file that could not be opened.
        src = data::openJetTable(path, "Updata");
    } catch (const data::DbError& e) {
        const QString reason = QString::fromUtf8(e.what());
        if (reason == data::missingJetTableText(path, "Updata"))
            refuse(reason);
        throw PackageError((QStringLiteral("无法打开更新包\n") + reason).toStdString());
    }
    // index follows kFields order, so index[4] is Xh and index[5] is the text.
    int index[6];
    for (int i = 0; i < 6; ++i) {
        index[i] = src->columnIndex(kFields[i]);
        if (index[i] < 0)
            refuseMissingField(i);
    }
    PackageLaw law;
    int64_t listed = 0;
    for (;;) {
        if (stop && stop())
            throw PackageCancelled();
        try {
            if (!src->next())
                break;
        } catch (const data::DbError& e) {
            // The row named is the last one read, so 0 means the first row failed.
            refuse(QStringLiteral("第%1行之后的法规无法读取：").arg(law.row) + QString::fromUtf8(e.what()));
        }
        ++law.row;
        law.title = src->value(index[0]);
        law.unit = src->value(index[1]);
        law.date = src->value(index[2]);
        law.type = src->value(index[3]);
        law.content = withContent ? src->value(index[5]) : data::Value::null();
        deliver(law, src->value(index[4]), withContent, sink, listed);
    }
}

} // namespace

void readPackage(const QString& path, bool withContent, const std::function<void(const PackageLaw&)>& law,
                 const std::function<bool()>& stop) {
    // The file is looked at before SQLite opens it, never while it is open.
    const QFileInfo info(path);
    // A missing path or a directory is reported as a missing file before either reader tries it.
    if (!info.exists() || !info.isFile())
        throw PackageError((QStringLiteral("找不到更新包文件\n") + path).toStdString());
    if (data::isJetFile(path)) {
        readJetPackage(path, withContent, law, stop);
        return;
    }
    SqlitePackage package(path, stop);
    package.read(withContent, law);
}

} // namespace law::update
