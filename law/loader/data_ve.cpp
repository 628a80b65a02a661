#include "law/loader/data_ve.h"

#include "law/data/connection.h"
#include "law/data/db_error.h"
#include "law/data/query.h"
#include "law/loader/status_panel_bar.h"
#include "law/loader/title_list_view.h"

#include <QApplication>
#include <QHash>
#include <chrono>
#include <string_view>
#include <unordered_map>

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

// The first rows go out at once; after that a batch every few milliseconds keeps the UI thread's
// share of the work small while the list still grows visibly.
constexpr auto kBatchInterval = std::chrono::milliseconds(15);
constexpr size_t kMaxBatch = 8192;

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

TDataVe* TDataVe::runningFor(const TitleListView* view) { return running().value(view); }

void TDataVe::stopFor(const TitleListView* view) { delete running().value(view); }

QString TDataVe::countText(int count) { return QStringLiteral(" 共找到法规") + QString::number(count) + QStringLiteral("条"); }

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

bool TDataVe::live() const { return !cancelled_ && view_; }

void TDataVe::work(QString connectionString, QString sql, std::shared_ptr<Shared> shared) {
    using Clock = std::chrono::steady_clock;
    try {
        data::Connection con(connectionString);
        con.open();
        data::Query q(con);
        q.setSql(sql);
        q.open();
        QMetaObject::invokeMethod(this, [this] { onOpened(); }, Qt::QueuedConnection);

        auto indexOf = [&q](const char* name) {
            if (auto i = q.fieldIndex(QString::fromLatin1(name)))
                return *i;
            throw data::DbError(std::string("Field '") + name + "' not found");
        };
        const int titleIndex = indexOf("Title");
        const int dateIndex = indexOf("Date");
        const int xhIndex = indexOf("Xh");

        // Laws share few dates: each distinct stored date is formatted once.
        std::unordered_map<std::string, QString> dateTexts;
        std::vector<TitleRow> batch;
        bool first = true;
        auto lastFlush = Clock::now();
        auto flush = [&] {
            QMetaObject::invokeMethod(
                this, [this, rows = std::move(batch)]() mutable { onRows(std::move(rows)); }, Qt::QueuedConnection);
            batch = {};
            lastFlush = Clock::now();
        };

        while (!q.eof()) {
            if (shared->cancel.load(std::memory_order_relaxed))
                break;
            TitleRow row;
            const std::string_view title = trimBlanks(q.field(titleIndex).utf8());
            row.title = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
            const data::Field date = q.field(dateIndex);
            const std::string_view stored = date.utf8();
            if (stored.empty()) {
                row.date = date.asString();
            } else {
                auto it = dateTexts.find(std::string(stored));
                if (it == dateTexts.end())
                    it = dateTexts.emplace(std::string(stored), date.asString()).first;
                row.date = it->second;
            }
            row.xh = q.field(xhIndex).asInteger();
            batch.push_back(std::move(row));
            if (first || batch.size() >= kMaxBatch || Clock::now() - lastFlush >= kBatchInterval) {
                first = false;
                flush();
            }
            q.next();
        }
        if (!batch.empty() && !shared->cancel.load())
            flush();
    } catch (const std::exception&) {
        // As a failing list always did: the rows so far stay, nothing is reported.
    }
    QMetaObject::invokeMethod(this, [this] { onDone(); }, Qt::QueuedConnection);
}

void TDataVe::onOpened() {
    restoreCursor();
    if (!live())
        return;
    opened_ = true;
    view_->titleModel()->clear();
}

void TDataVe::onRows(std::vector<TitleRow> rows) {
    if (!live())
        return;
    count_ += static_cast<int>(rows.size());
    view_->titleModel()->appendRows(std::move(rows));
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
