// Full-text search with the full-text index against the same search reading every text, on the
// benchmark database (LEX_BENCH_DB), through the real worker into the real list model offscreen.
// Builds the index anew first (as make_lawdb --reindex does) and times it.
//
//   full_text_indexed word=… hits=… total_ms=… scan_ms=… speedup=…
//   full_text_indexed_summary median_ms=… max_ms=… median_speedup=… index_mb=… text_mb=… build_s=…

#include "bench/law/bench_db.h"
#include "law/data/connection.h"
#include "law/data/full_text_index.h"
#include "law/loader/title_list_view.h"
#include "law/search/txt_seek.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

// Rare and common two-character words (蜂巢 is in 1,000 laws), one-character, four- and
// eight-character words, Latin letters, digits, and words of no law.
const char* const kWords[] = {
    "蜂巢", "渔业", "野生",     "档案",     "文物",     "招标", "矿产", "鳄鱼",  "律师",     "蜂",
    "渔",   "鳄",   "森林防火", "知识产权", "节约能源", "ABC",  "Tax",  "12345", "第4242号", "消费者权益保护法"};

void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "bench_full_text_indexed: %s\n", err ? err : sqlite3_errmsg(db));
        std::exit(1);
    }
}

int64_t integer(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    const int64_t v = st && sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_finalize(st);
    return v;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    law::data::Connection con;
    if (!openBenchDatabase("bench_full_text_indexed", con))
        return 1;
    const QString connectionString = con.connectionString();
    sqlite3* db = con.backend().sqliteHandle();

    QElapsedTimer build;
    build.start();
    try {
        law::data::buildFullTextIndex(db, true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_full_text_indexed: %s\n", e.what());
        return 1;
    }
    const double buildS = ms(build) / 1000;
    const double indexMb = static_cast<double>(law::data::fullTextIndexBytes(db).value_or(0)) / 1e6;
    const double textMb = static_cast<double>(integer(db, "SELECT sum(length(CAST(content AS BLOB))) FROM xz2")) / 1e6;

    law::TitleListView view;
    const size_t n = std::size(kWords);
    std::vector<SearchRun> scans(n), indexed(n);
    // The scan first (the index marked incomplete, so the worker reads every text), after one run
    // that brings the texts into the page cache; then the same words with the index.
    exec(db, "UPDATE xz2_fts_state SET complete = 0");
    runFullTextSearch(connectionString, QString::fromUtf8(kWords[0]), QString(), view);
    for (size_t i = 0; i < n; ++i)
        scans[i] = runFullTextSearch(connectionString, QString::fromUtf8(kWords[i]), QString(), view);
    exec(db, "UPDATE xz2_fts_state SET complete = 1");
    for (size_t i = 0; i < n; ++i)
        indexed[i] = runFullTextSearch(connectionString, QString::fromUtf8(kWords[i]), QString(), view);

    std::vector<double> times, speedups;
    for (size_t i = 0; i < n; ++i) {
        const double speedup = scans[i].ms / indexed[i].ms;
        std::printf("full_text_indexed word=%s hits=%d total_ms=%.1f scan_ms=%.1f speedup=%.1f\n", kWords[i],
                    indexed[i].hits, indexed[i].ms, scans[i].ms, speedup);
        if (indexed[i].hits != scans[i].hits || !indexed[i].allExamined || !scans[i].allExamined)
            std::fprintf(stderr, "full_text_indexed: %s: %d hits, the scan %d\n", kWords[i], indexed[i].hits,
                         scans[i].hits);
        times.push_back(indexed[i].ms);
        speedups.push_back(speedup);
    }
    std::printf("full_text_indexed_summary median_ms=%.1f max_ms=%.1f median_speedup=%.1f index_mb=%.1f text_mb=%.1f "
                "build_s=%.1f\n",
                median(times), *std::max_element(times.begin(), times.end()), median(speedups), indexMb, textMb,
                buildS);
    return 0;
}
