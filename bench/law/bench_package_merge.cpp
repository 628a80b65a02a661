// Merges a package of 10,000 laws into a copy of the benchmark database (LEX_BENCH_DB) the way the
// update window does, and times a plain SQLite INSERT ... SELECT of the same rows into the same copy
// (LEX_BENCH_ROUNDS rounds, 3 unless set; the added laws are taken out again after every pass).
// Where the copy has a full-text index, both take the new texts into it before they commit.
//
//   package_merge laws=N total_ms=… raw_ms=… ratio=…

#include "law/data/connection.h"
#include "law/data/db_error.h"
#include "law/data/full_text_index.h"
#include "law/update/package_file.h"
#include "law/update/package_merge.h"

#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

constexpr int kLaws = 10000;
constexpr int64_t kFirstXh = 1000001;

double ms(qint64 ns) {
    return static_cast<double>(ns) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), err ? err : "?");
        std::exit(2);
    }
}

sqlite3* open(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(2);
    }
    return db;
}

std::vector<law::data::LawRow> packageRows() {
    const char* sentence = "违反本办法的，由主管部门责令改正，给予警告，并可处以罚款。";
    std::vector<law::data::LawRow> rows;
    for (int i = 0; i < kLaws; ++i) {
        law::data::LawRow r;
        r.xh = kFirstXh + i;
        r.title = "更新包测试法规第" + std::to_string(i + 1) + "号";
        r.unit = "国务院";
        r.date = "2015-06-" + std::to_string(10 + i % 18);
        r.type = 11;
        while (r.content.size() < 6000)
            r.content += "第" + std::to_string(r.content.size() / 90 + 1) + "条 " + sentence + "\r\n";
        rows.push_back(std::move(r));
    }
    return rows;
}

void removePackageLaws(const std::string& db) {
    sqlite3* h = open(db);
    law::data::registerFullTextTokenizer(h);
    exec(h, "BEGIN IMMEDIATE");
    exec(h, "DELETE FROM law WHERE Xh >= " + std::to_string(kFirstXh));
    exec(h, "DELETE FROM xz2 WHERE Xh >= " + std::to_string(kFirstXh));
    law::data::syncFullTextIndex(h); // the next pass does not pay for taking them out of the index
    exec(h, "COMMIT");
    exec(h, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(h);
}

int64_t countPackageLaws(const std::string& db) {
    sqlite3* h = open(db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h,
                       ("SELECT (SELECT count(*) FROM law WHERE Xh >= " + std::to_string(kFirstXh) +
                        ") + (SELECT count(*) FROM xz2 WHERE Xh >= " + std::to_string(kFirstXh) + ")")
                           .c_str(),
                       -1, &st, nullptr);
    sqlite3_step(st);
    const int64_t n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(h);
    return n;
}

// The same rows with the SQLite C interface: attach, two INSERT ... SELECT, the texts into the
// full-text index, one transaction.
double rawPass(const std::string& db, const std::string& package) {
    QElapsedTimer t;
    t.start();
    sqlite3* h = open(db);
    law::data::registerFullTextTokenizer(h);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "ATTACH DATABASE ? AS pkg", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, package.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
    exec(h, "BEGIN IMMEDIATE");
    exec(h, "INSERT INTO law (Title, Unit, Date, Type, Xh) SELECT Title, Unit, Date, Type, Xh FROM pkg.Updata");
    exec(h, "INSERT INTO xz2 (Title, Unit, Date, Type, Xh, content) SELECT Title, Unit, Date, Type, Xh, content "
            "FROM pkg.Updata");
    law::data::syncFullTextIndex(h);
    exec(h, "COMMIT");
    sqlite3_close(h);
    return ms(t.nsecsElapsed());
}

double mergePass(const std::string& db, const std::string& package) {
    QElapsedTimer t;
    t.start();
    law::data::Connection con(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") +
                              QString::fromStdString(db));
    con.open();
    if (law::update::mergePackage(con, QString::fromStdString(package)) != law::update::MergeResult::Merged) {
        std::fprintf(stderr, "the package counted as merged before\n");
        std::exit(2);
    }
    con.close();
    return ms(t.nsecsElapsed());
}

} // namespace

int main() {
    const char* source = std::getenv("LEX_BENCH_DB");
    if (!source || !*source) {
        std::fprintf(stderr, "set LEX_BENCH_DB to the benchmark database\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(source).parent_path() / "package_merge";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string db = (dir / "law.mdb").string();
    const std::string package = (dir / "update.mdb").string();
    fs::copy_file(source, db);
    try {
        law::update::createPackageFile(package, packageRows());
    } catch (const law::data::DbError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }

    const int rounds =
        qEnvironmentVariableIntValue("LEX_BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("LEX_BENCH_ROUNDS") : 3;
    // One untimed pass of each warms the page cache for both.
    rawPass(db, package);
    removePackageLaws(db);
    std::vector<double> totals, raws;
    for (int round = 0; round < rounds; ++round) {
        try {
            totals.push_back(mergePass(db, package));
        } catch (const law::data::DbError& e) {
            std::fprintf(stderr, "merge: %s\n", e.what());
            return 2;
        }
        if (countPackageLaws(db) != 2 * kLaws)
            std::fprintf(stderr, "the merge added %lld rows\n", static_cast<long long>(countPackageLaws(db)));
        removePackageLaws(db);
        raws.push_back(rawPass(db, package));
        removePackageLaws(db);
    }
    fs::remove_all(dir);
    const double total = median(totals);
    const double raw = median(raws);
    std::printf("package_merge laws=%d total_ms=%.1f raw_ms=%.1f ratio=%.2f\n", kLaws, total, raw, total / raw);
    return 0;
}
