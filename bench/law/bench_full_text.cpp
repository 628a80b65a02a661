// Full-text search and title search on the benchmark database (LEX_BENCH_DB), through the real
// workers and list model offscreen, each against the plain statement through the SQLite C API.
//
//   full_text laws=… hits=… first_hit_ms=… total_ms=… max_ui_stall_ms=… raw_ms=… ratio=…
//   title_search laws=… rows=… first_row_ms=… total_ms=… max_ui_stall_ms=… raw_ms=… ratio=…

#include "law/app/globals.h"
#include "law/data/dm_sys.h"
#include "law/loader/data_ve.h"
#include "law/loader/status_panel_bar.h"
#include "law/loader/title_list_view.h"
#include "law/search/seek_form.h"
#include "law/search/txt_seek.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>
#include <string>

namespace {

// The full-text word. The same bytes go to the worker and, unchanged, to the raw statement, so
// that the hit counts of the two can be compared.
const char* const kWord = "蜂巢";
const char* const kTitleWord = "管理";

// Converts the timer's nanoseconds to milliseconds, so 2,500,000 ns gives 2.5.
double ms(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// Rows of a statement with at most one text parameter, every column read as text.
struct RawResult {
    int rows = 0;
    double ms = 0;
};

// The database is opened read-only before the clock starts, so only preparing and stepping are
// timed. Failing to open or prepare ends the process with status 1. `param` is bound as
// SQLITE_STATIC, which holds because the statement is finalized before `raw` returns.
RawResult raw(const std::string& path, const char* sql, const char* param) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    QElapsedTimer t;
    t.start();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    if (param)
        sqlite3_bind_text(st, 1, param, -1, SQLITE_STATIC);
    RawResult r;
    size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        // Asking for each column's byte count makes SQLite fetch every value of the row. Without
        // it, stepping alone could skip reading the text.
        for (int i = 0; i < sqlite3_column_count(st); ++i)
            bytes += static_cast<size_t>(sqlite3_column_bytes(st, i));
        ++r.rows;
    }
    sqlite3_finalize(st);
    r.ms = ms(t);
    sqlite3_close(db);
    // Rows with no bytes at all mean the columns were not read, so the timing is not comparable.
    if (bytes == 0 && r.rows > 0)
        std::fprintf(stderr, "no data read\n");
    return r;
}

// Results are not checked. When the statement cannot be prepared or yields no row, the count is 0,
// and the check after the full-text search then reports a mismatch.
int countLaws(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM law", -1, &st, nullptr);
    const int n = st && sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : 0;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

// The longest time the UI thread did not get round to a 1 ms timer.
class StallProbe {
public:
    // Each timeout takes away the 1 ms interval from the time since the last tick. Ticks at 10 ms
    // and 15 ms give a stall of 4 ms. Ticks arrive only while an event loop runs, so the probe
    // measures the `loop.exec()` that follows its creation.
    StallProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = ms(clock_);
            if (now - last_ - 1 > max_)
                max_ = now - last_ - 1;
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }
    double max() const { return max_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0;
    double max_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    // Runs without a display unless the caller has already chosen a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const char* env = std::getenv("LEX_BENCH_DB");
    if (!env || !*env) {
        std::fprintf(stderr, "bench_full_text: set LEX_BENCH_DB to the benchmark database\n");
        return 1;
    }
    const std::string path = env;
    const QString connectionString =
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + QString::fromStdString(path);
    // The expected number of laws that the worker reports as examined.
    const int laws = countLaws(path);

    law::TitleListView view;
    law::StatusPanelBar bar;

    // Full-text search.
    {
        const char* rawSql = "SELECT xh FROM xz2 WHERE instr(content, ?) > 0";
        // The first run is untimed, so that the timed run does not pay for disk reads.
        raw(path, rawSql, kWord); // warms the page cache
        const RawResult reference = raw(path, rawSql, kWord);

        QLineEdit edit1, edit2, edtSum;
        law::TxtSeekJob job;
        job.connectionString = connectionString;
        job.candidateSql = QStringLiteral("Select xh From law Order by Date desc");
        job.word1 = QString::fromUtf8(kWord);
        law::TxtSeekTargets targets;
        targets.Edit1 = &edit1;
        targets.Edit2 = &edit2;
        targets.EdtSum = &edtSum;
        targets.view = &view;
        targets.bar = &bar;

        QElapsedTimer t;
        double firstHit = -1;
        // `firstHit` stays at -1, and prints as -1.0, when the search inserts no row.
        auto conn = QObject::connect(view.titleModel(), &QAbstractItemModel::rowsInserted, [&] {
            if (firstHit < 0)
                firstHit = ms(t);
        });
        StallProbe probe;
        QEventLoop loop;
        // The clock starts before the worker is constructed, so the time spent setting it up is
        // counted.
        t.start();
        auto* worker = new law::TTxtSeek(job, targets);
        QObject::connect(worker, &law::TTxtSeek::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const double total = ms(t);
        QObject::disconnect(conn);
        // `laws` is printed from `edit2`, while the check below compares `edit1` with the table's
        // count.
        std::printf("full_text laws=%d hits=%d first_hit_ms=%.1f total_ms=%.1f max_ui_stall_ms=%.1f raw_ms=%.1f "
                    "ratio=%.2f\n",
                    edit2.text().toInt(), view.titleModel()->count(), firstHit, total, probe.max(), reference.ms,
                    total / reference.ms);
        // A mismatch is only reported on stderr. The exit status stays 0.
        if (view.titleModel()->count() != reference.rows || edit1.text().toInt() != laws)
            std::fprintf(stderr, "full_text: %d hits, raw %d; %s of %d laws examined\n", view.titleModel()->count(),
                         reference.rows, qPrintable(edit1.text()), laws);
        std::fflush(stdout);
    }

    // Title search through the search window and the title-list loader.
    {
        // The word is pasted into the LIKE pattern, so `raw` runs this statement with no
        // parameter.
        const std::string rawSql =
            std::string("SELECT * FROM law WHERE 1=1  AND Title LIKE '%") + kTitleWord + "%' ORDER BY Date DESC";
        raw(path, rawSql.c_str(), nullptr);
        const RawResult reference = raw(path, rawSql.c_str(), nullptr);

        QTemporaryDir iniDir;
        law::data::TDMSys dm;
        dm.ADOCon.setConnectionString(connectionString);
        dm.ADOCon.open();
        law::SeekContext ctx;
        ctx.dm = &dm;
        ctx.listview = &view;
        ctx.statusBar = &bar;
        // A temporary directory serves as the form's program directory and is deleted when this
        // block ends.
        ctx.programDir = iniDir.path() + QLatin1Char('/');
        QPointer<law::TSeekForm> form = new law::TSeekForm(ctx);
        form->setTitleSearchWaitMs(0);
        form->CKTitle->setChecked(true);
        form->EdtTitle->setText(QString::fromUtf8(kTitleWord));

        QElapsedTimer t;
        double firstRow = -1;
        auto conn = QObject::connect(view.titleModel(), &QAbstractItemModel::rowsInserted, [&] {
            if (firstRow < 0)
                firstRow = ms(t);
        });
        StallProbe probe;
        QEventLoop loop;
        t.start();
        form->BtnyesClick();
        // When the click started no loader for the view, the loop is skipped, and `total` is just
        // the time of the click.
        law::TDataVe* loader = law::TDataVe::runningFor(&view);
        if (loader) {
            QObject::connect(loader, &law::TDataVe::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const double total = ms(t);
        QObject::disconnect(conn);
        std::printf("title_search laws=%d rows=%d first_row_ms=%.1f total_ms=%.1f max_ui_stall_ms=%.1f raw_ms=%.1f "
                    "ratio=%.2f\n",
                    laws, view.titleModel()->count(), firstRow, total, probe.max(), reference.ms, total / reference.ms);
        // Only the row count is checked here. The number of laws printed above is the table's
        // count, not a figure from the search.
        if (view.titleModel()->count() != reference.rows)
            std::fprintf(stderr, "title_search: %d rows, raw %d\n", view.titleModel()->count(), reference.rows);
    }
    return 0;
}
