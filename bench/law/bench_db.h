#pragma once

#include "law/data/connection.h"
#include "law/loader/title_list_view.h"
#include "law/search/txt_seek.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

// The benchmark database that `make bench` names in LEX_BENCH_DB, opened as the program opens law.mdb.
// Says what is wrong under the benchmark's name and gives false when it cannot be opened.
inline bool openBenchDatabase(const char* bench, law::data::Connection& con) {
    const char* env = std::getenv("LEX_BENCH_DB");
    if (!env || !*env) {
        std::fprintf(stderr, "%s: set LEX_BENCH_DB to the benchmark database\n", bench);
        return false;
    }
    con.setConnectionString(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") +
                            QString::fromLocal8Bit(env));
    try {
        con.open();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", bench, e.what());
        return false;
    }
    return true;
}

inline double ms(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

struct SearchRun {
    int hits = 0;
    double ms = 0;
    bool allExamined = false;
};

// One full-text search of the two keyword boxes through the real worker into `view`, timed from the
// worker's creation until it has finished.
inline SearchRun runFullTextSearch(const QString& connectionString, const QString& box1, const QString& box2,
                                   law::TitleListView& view) {
    QLineEdit edit1, edit2, edtSum;
    law::TxtSeekJob job;
    job.connectionString = connectionString;
    job.candidateSql = QStringLiteral("Select xh From law Order by Date desc");
    job.word1 = box1;
    job.word2 = box2;
    law::TxtSeekTargets targets{&edit1, &edit2, &edtSum, &view, nullptr};
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    auto* worker = new law::TTxtSeek(job, targets);
    QObject::connect(worker, &law::TTxtSeek::finished, &loop, &QEventLoop::quit);
    loop.exec();
    SearchRun r;
    r.ms = ms(t);
    r.hits = view.titleModel()->count();
    r.allExamined = !edit2.text().isEmpty() && edit1.text() == edit2.text();
    return r;
}
