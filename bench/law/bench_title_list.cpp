// Loads a category list covering the whole benchmark database (LEX_BENCH_DB) into the real list
// model through the loader, offscreen, and times a plain SQLite pass over the same statement
// (LEX_BENCH_ROUNDS rounds, 5 unless set).
//
//   title_list rows=N first_row_ms=… total_ms=… max_ui_stall_ms=… raw_ms=… ratio=…

#include "law/data/dm_sys.h"
#include "law/data/provider.h"
#include "law/data/query.h"
#include "law/loader/data_ve.h"
#include "law/loader/status_panel_bar.h"
#include "law/loader/title_list_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

double ms(qint64 ns) {
    return static_cast<double>(ns) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The same statement stepped with the SQLite C interface, reading title, date and record number.
double rawPass(const std::string& path, const std::string& sql, long& rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(2);
    }
    QElapsedTimer t;
    t.start();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        std::exit(2);
    }
    int title = -1, date = -1, xh = -1;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const QString name = QString::fromUtf8(sqlite3_column_name(st, i)).toLower();
        if (name == QLatin1String("title"))
            title = i;
        else if (name == QLatin1String("date"))
            date = i;
        else if (name == QLatin1String("xh"))
            xh = i;
    }
    size_t bytes = 0;
    rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        bytes += static_cast<size_t>(sqlite3_column_bytes(st, title)) + (sqlite3_column_text(st, title) ? 1 : 0);
        bytes += static_cast<size_t>(sqlite3_column_bytes(st, date)) + (sqlite3_column_text(st, date) ? 1 : 0);
        bytes += static_cast<size_t>(sqlite3_column_int64(st, xh) & 1);
        ++rows;
    }
    const double elapsed = ms(t.nsecsElapsed());
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (bytes == 0 && rows > 0)
        std::fprintf(stderr, "no data read\n");
    return elapsed;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString path = qEnvironmentVariable("LEX_BENCH_DB");
    if (path.isEmpty()) {
        std::fprintf(stderr, "set LEX_BENCH_DB to the benchmark database\n");
        return 2;
    }

    law::data::TDMSys dm;
    dm.ADOCon.setConnectionString(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + path);
    dm.ADOCon.open();

    // A category list when one type code holds every law, as in the generated database.
    QString sql = QStringLiteral("select * from law where 1=1 order by [date] desc");
    {
        law::data::Query types(dm.ADOCon);
        types.setSql(QStringLiteral("select count(distinct Type) as n, min(Type) as t from law"));
        types.open();
        if (types.fieldByName(QStringLiteral("n")).asInteger() == 1)
            sql = QStringLiteral("select * from law where Type=") +
                  QString::number(types.fieldByName(QStringLiteral("t")).asInteger()) +
                  QStringLiteral(" order by [date] desc");
    }
    const std::string rawSql = law::data::translateJetSql(sql.toStdString());

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new law::TitleListView(&window);
    auto* bar = new law::StatusPanelBar(&window);
    layout->addWidget(view);
    layout->addWidget(bar);
    window.resize(1200, 800);
    // The main window has drawn its Chinese captions before any list is chosen: so does this one.
    bar->setPanelText(QStringLiteral("法律标题 颁布日期 序号"));
    window.show();
    QCoreApplication::processEvents();

    long rawRows = 0;
    rawPass(path.toStdString(), rawSql, rawRows); // warms the page cache for both passes

    // Rounds alternate the two passes so that a busy machine weighs on both alike; the figures
    // are the medians, the stall the worst of all rounds.
    const int rounds = std::max(
        1, qEnvironmentVariableIntValue("LEX_BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("LEX_BENCH_ROUNDS") : 5);
    std::vector<double> firstRows, totals, raws;
    qint64 maxStall = 0;
    int listed = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        qint64 firstRow = -1;
        QMetaObject::Connection inserted =
            QObject::connect(view->titleModel(), &QAbstractItemModel::rowsInserted, view, [&] {
                if (firstRow < 0)
                    firstRow = clock.nsecsElapsed();
            });
        qint64 lastTick = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            maxStall = std::max(maxStall, now - lastTick);
            lastTick = now;
        });

        QEventLoop loop;
        clock.start();
        ticker.start(1);
        dm.ADOQTitle.setSql(sql);
        auto* loader = new law::TDataVe(dm.ADOQTitle, bar, view);
        QObject::connect(loader, &law::TDataVe::finished, &loop, [&](int rows) {
            listed = rows;
            loop.quit();
        });
        loop.exec();
        const qint64 total = clock.nsecsElapsed();
        maxStall = std::max(maxStall, total - lastTick);
        ticker.stop();
        QObject::disconnect(inserted);
        // Let the view finish its last layout and paint outside the timed part.
        QCoreApplication::processEvents();

        firstRows.push_back(ms(firstRow));
        totals.push_back(ms(total));
        raws.push_back(rawPass(path.toStdString(), rawSql, rawRows));
        if (listed != view->titleModel()->count() || listed != rawRows)
            std::fprintf(stderr, "row counts differ: listed %d, model %d, raw %ld\n", listed,
                         view->titleModel()->count(), rawRows);
    }
    const double total = median(totals);
    const double raw = median(raws);
    std::printf("title_list rows=%d first_row_ms=%.1f total_ms=%.1f max_ui_stall_ms=%.1f raw_ms=%.1f ratio=%.2f\n",
                listed, median(firstRows), total, ms(maxStall), raw, total / raw);
    return 0;
}
