#include "law/loader/data_ve.h"

#include "law/data/connection.h"
#include "law/data/db_error.h"
#include "law/data/provider.h"
#include "law/data/query.h"
#include "law/data/value.h"
#include "law/loader/date_texts.h"
#include "law/loader/status_panel_bar.h"
#include "law/loader/title_list_view.h"

#include <QApplication>
#include <QHash>
#include <chrono>
#include <pthread.h>
#include <string_view>

namespace law {
namespace {

// Loaders by the list they fill; touched on the UI thread only.
QHash<const TitleListView*, TDataVe*>& running() {
    static QHash<const TitleListView*, TDataVe*> map;
    return map;
}

// Blanks and control characters at both ends go, as the title is listed.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

// Rows reach the list in batches that double it, no closer together than kBatchInterval and no
// further apart than kMaxBatchInterval.
constexpr auto kBatchInterval = std::chrono::milliseconds(15);
constexpr auto kMaxBatchInterval = std::chrono::milliseconds(250);

} // namespace

TDataVe::TDataVe(data::Query& query, StatusPanelBar* bar, TitleListView* view)
    : QObject(view), bar_(bar), view_(view), key_(view), shared_(std::make_shared<Shared>()) {
    if (TDataVe* previous = running().value(key_))
        previous->cancel();
    running().insert(key_, this);

    const QString connectionString = query.connection().connectionString();
    const QString sql = query.sql();
    query.close();

    QApplication::setOverrideCursor(Qt::WaitCursor);
    cursorSet_ = true;
    thread_ = std::thread([this, connectionString, sql, shared = shared_] { work(connectionString, sql, shared); });
}

TDataVe::~TDataVe() {
    shared_->cancel = true;
    if (thread_.joinable())
        thread_.join();
    restoreCursor();
    if (running().value(key_) == this)
        running().remove(key_);
}

TDataVe* TDataVe::runningFor(const TitleListView* view) {
    return running().value(view);
}

void TDataVe::stopFor(const TitleListView* view) {
    delete running().value(view);
}

QString TDataVe::countText(int count) {
    return QStringLiteral(" 共找到法规") + QString::number(count) + QStringLiteral("条");
}

void TDataVe::cancel() {
    cancelled_ = true;
    shared_->cancel = true;
    restoreCursor();
    if (running().value(key_) == this)
        running().remove(key_);
}

void TDataVe::restoreCursor() {
    if (cursorSet_) {
        cursorSet_ = false;
        QApplication::restoreOverrideCursor();
    }
}

bool TDataVe::live() const {
    return !cancelled_ && view_;
}

void TDataVe::work(QString connectionString, QString sql, std::shared_ptr<Shared> shared) {
    using Clock = std::chrono::steady_clock;
    pthread_setname_np(pthread_self(), "TDataVe");
    // Rows read but not yet handed over; they reach the list also when reading fails further on.
    TitleBatch batch;
    size_t sent = 0;
    auto lastFlush = Clock::now();
    auto flush = [&] {
        sent += batch.size();
        QMetaObject::invokeMethod(
            this, [this, b = std::move(batch)]() mutable { onRows(std::move(b)); }, Qt::QueuedConnection);
        batch = {};
        batch.reserve(std::max<size_t>(sent, 256));
        lastFlush = Clock::now();
    };
    try {
        data::Connection con(connectionString);
        con.open();
        // The list visits the law table in date order, not in file order: a larger page cache
        // keeps each page from being read again and again. The connection ends with the list.
        try {
            con.execute(QStringLiteral("PRAGMA cache_size=-65536"));
        } catch (const data::DbError&) {
            // Only a matter of speed.
        }
        std::unique_ptr<data::Cursor> rows = con.backend().prepare(sql.toStdString());
        const bool any = rows->step();
        QMetaObject::invokeMethod(
            this, [this] { onOpened(); }, Qt::QueuedConnection);

        const int titleIndex = data::columnIndex(*rows, "Title");
        const int dateIndex = data::columnIndex(*rows, "Date");
        const int xhIndex = data::columnIndex(*rows, "Xh");
        DateTexts dates(*rows, dateIndex);

        bool first = true;

        for (bool more = any; more; more = rows->step()) {
            if (shared->cancel.load(std::memory_order_relaxed))
                break;
            batch.append(trimBlanks(rows->columnText(titleIndex)), dates.text(),
                         data::integerOf(rows->column(xhIndex)));
            // The first row at once; then batches that double the list, so that the view's work
            // (it lays out all its rows again for each batch) stays in proportion to the rows.
            if (first) {
                first = false;
                flush();
            } else if (batch.size() % 64 == 0) {
                const auto since = Clock::now() - lastFlush;
                if ((since >= kBatchInterval && batch.size() >= sent) || since >= kMaxBatchInterval)
                    flush();
            }
        }
    } catch (const std::exception&) {
        // As a failing list always did: the rows so far stay, nothing is reported.
    }
    if (!batch.empty() && !shared->cancel.load())
        flush();
    QMetaObject::invokeMethod(
        this, [this] { onDone(); }, Qt::QueuedConnection);
}

void TDataVe::onOpened() {
    restoreCursor();
    if (!live())
        return;
    opened_ = true;
    view_->titleModel()->clear();
}

void TDataVe::onRows(TitleBatch rows) {
    if (!live())
        return;
    count_ += static_cast<int>(rows.size());
    view_->titleModel()->appendBatch(std::move(rows));
    if (bar_)
        bar_->setPanelText(countText(count_));
}

void TDataVe::onDone() {
    restoreCursor();
    if (thread_.joinable())
        thread_.join();
    if (live() && opened_ && count_ == 0 && bar_)
        bar_->setPanelText(countText(0));
    const int rows = count_;
    if (running().value(key_) == this)
        running().remove(key_);
    emit finished(rows);
    deleteLater();
}

} // namespace law
