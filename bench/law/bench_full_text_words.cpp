// Full-text searches for two and three common words (each in at least 2,000 laws), in one keyword
// box or spread over both, on the benchmark database (LEX_BENCH_DB) with its full-text index,
// through the real worker into the real list model offscreen; the same searches reading every text
// (the index marked incomplete) in the same run for the speed-up. Then the tool tip of a hit in a
// law of 200 KB, the worst case of its on-demand computation.
//
//   full_text_words query=… hits=… median_ms=… scan_ms=…
//   full_text_words median_ms=… max_ms=… speedup=…
//   hit_excerpt bytes=… tip_chars=… first_ms=… median_ms=… max_ms=…

#include "bench/law/bench_db.h"
#include "law/data/connection.h"
#include "law/data/full_text_index.h"
#include "law/loader/hit_excerpt.h"
#include "law/loader/title_list_view.h"
#include "law/search/search_keywords.h"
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

// Words of the benchmark texts: each subject word stands in about 2,500 laws (资源 in 5,000), each
// kind of law (条例, 管理办法, 实施细则, 暂行规定) in about 12,500, 罚款 and 保护 in nearly all.
struct Query {
    const char* box1;
    const char* box2;
};
const Query kQueries[] = {
    {"渔业 资源", ""},       {"渔业", "资源"},          {"森林 防火 条例", ""}, {"知识 产权", "管理办法"},
    {"档案 文物", ""},       {"招标 投标", "实施细则"}, {"野生 动物", "罚款"},  {"矿产", "资源 暂行规定"},
    {"消费者 权益", "保护"}, {"食品　安全", ""},
};

bool exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "bench_full_text_words: %s\n", err ? err : sqlite3_errmsg(db));
        sqlite3_free(err);
        return false;
    }
    return true;
}

// A law of about 200 KB of short numbered paragraphs without article headings, so that every line
// is looked at for one; the words stand only at its end and one of them nowhere (the whole text is
// searched for it).
void excerptWorstCase() {
    std::string text = "某某管理条例\r\n\r\n第一章 总则\r\n\r\n";
    int article = 0;
    while (text.size() < 200 * 1000)
        text += "（" + std::to_string(++article) +
                "）县级以上人民政府有关主管部门按照各自职责负责本行政区域内的监督管理工作。\r\n\r\n";
    text += "违约的，应当承担赔偿责任。\r\n";
    const QStringList first = law::keywordWords(QStringLiteral("违约 赔偿"));
    const QStringList second = law::keywordWords(QStringLiteral("责任 不存在的词"));
    std::vector<double> times;
    int length = 0;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer t;
        t.start();
        const QString tip =
            law::hitExcerptToolTip(QStringLiteral("某某管理条例"),
                                   QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), first, second);
        times.push_back(ms(t));
        length = static_cast<int>(tip.size());
    }
    std::printf("hit_excerpt bytes=%zu tip_chars=%d first_ms=%.2f median_ms=%.2f max_ms=%.2f\n", text.size(), length,
                times.front(), median(times), *std::max_element(times.begin(), times.end()));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    law::data::Connection con;
    if (!openBenchDatabase("bench_full_text_words", con))
        return 1;
    const QString connectionString = con.connectionString();
    sqlite3* db = con.backend().sqliteHandle();
    if (!law::data::fullTextIndexComplete(db)) {
        std::fprintf(stderr, "bench_full_text_words: the database has no complete index (make_lawdb --reindex)\n");
        return 1;
    }

    law::TitleListView view;
    const size_t n = std::size(kQueries);
    constexpr int kRounds = 3;
    // The scan first, after one run that brings the texts into the page cache; then the searches
    // with the index, each query's median over three rounds.
    std::vector<SearchRun> scans(n);
    if (!exec(db, "UPDATE xz2_fts_state SET complete = 0"))
        return 1;
    runFullTextSearch(connectionString, QString::fromUtf8(kQueries[0].box1), QString::fromUtf8(kQueries[0].box2), view);
    for (size_t i = 0; i < n; ++i)
        scans[i] = runFullTextSearch(connectionString, QString::fromUtf8(kQueries[i].box1),
                                     QString::fromUtf8(kQueries[i].box2), view);
    if (!exec(db, "UPDATE xz2_fts_state SET complete = 1"))
        return 1;
    std::vector<std::vector<double>> rounds(n);
    std::vector<int> hits(n);
    bool same = true;
    for (int r = 0; r < kRounds; ++r)
        for (size_t i = 0; i < n; ++i) {
            const SearchRun run = runFullTextSearch(connectionString, QString::fromUtf8(kQueries[i].box1),
                                                    QString::fromUtf8(kQueries[i].box2), view);
            rounds[i].push_back(run.ms);
            hits[i] = run.hits;
            if (run.hits != scans[i].hits || !run.allExamined || !scans[i].allExamined) {
                same = false;
                std::fprintf(stderr, "full_text_words: %s / %s: %d hits, the scan %d\n", kQueries[i].box1,
                             kQueries[i].box2, run.hits, scans[i].hits);
            }
        }

    std::vector<double> times, scanTimes;
    for (size_t i = 0; i < n; ++i) {
        const double m = median(rounds[i]);
        std::printf("full_text_words query=\"%s\"+\"%s\" hits=%d median_ms=%.1f scan_ms=%.1f\n", kQueries[i].box1,
                    kQueries[i].box2, hits[i], m, scans[i].ms);
        times.push_back(m);
        scanTimes.push_back(scans[i].ms);
    }
    std::printf("full_text_words median_ms=%.1f max_ms=%.1f speedup=%.1f\n", median(times),
                *std::max_element(times.begin(), times.end()), median(scanTimes) / median(times));
    excerptWorstCase();
    return same ? 0 : 1;
}
