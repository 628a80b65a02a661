#include "law/search/txt_seek.h"

#include "law/data/connection.h"
#include "law/data/db_error.h"
#include "law/data/full_text_index.h"
#include "law/data/query.h"
#include "law/loader/data_ve.h"
#include "law/loader/status_panel_bar.h"
#include "law/loader/title_list_view.h"

#include <QCoreApplication>
#include <QHash>
#include <QLineEdit>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

namespace law {
namespace {

// Workers by the list they fill; touched on the UI thread only.
QHash<const TitleListView*, TTxtSeek*>& running() {
    static QHash<const TitleListView*, TTxtSeek*> map;
    return map;
}

bool contains(std::string_view text, std::string_view word) {
    if (word.empty())
        return true;
    return memmem(text.data(), text.size(), word.data(), word.size()) != nullptr;
}

// The rows of xz2 one law at a time, for the text test: the statement is prepared once, the text is
// tested where SQLite holds it, and only a hit's title and date are converted.
class LawTexts {
public:
    explicit LawTexts(data::Connection& con) : cursor_(con.backend().prepare("Select * From xz2 Where xh = :xh")) {}

    // The law's row in the list when its text holds the words.
    std::optional<TitleRow> hit(qint64 xh, std::string_view word1, std::string_view word2) {
        cursor_->reset();
        cursor_->bind("xh", data::Value::integer(xh));
        if (!cursor_->step())
            return std::nullopt;
        if (!fullTextMatches(cursor_->columnText(column(content_, "content")), word1, word2))
            return std::nullopt;
        const int title = column(title_, "Title");
        const int date = column(date_, "Date");
        return TitleRow{data::displayText(cursor_->column(title), cursor_->columnDeclType(title)),
                        data::displayText(cursor_->column(date), cursor_->columnDeclType(date)),
                        data::integerOf(cursor_->column(column(xh_, "Xh")))};
    }

private:
    // A column's index, looked up when it is first needed (a missing one ends the search there).
    int column(int& index, const char* name) {
        if (index < 0)
            index = data::columnIndex(*cursor_, name);
        return index;
    }

    std::unique_ptr<data::Cursor> cursor_;
    int content_ = -1;
    int title_ = -1;
    int date_ = -1;
    int xh_ = -1;
};

// The record numbers the index names, asked once for every candidate: a bit per number where they
// lie close together (as record numbers do), else a search in the sorted list.
class HeldSet {
public:
    explicit HeldSet(std::vector<int64_t> sorted) : sorted_(std::move(sorted)) {
        if (sorted_.empty())
            return;
        first_ = sorted_.front();
        const uint64_t span = uint64_t(sorted_.back()) - uint64_t(first_);
        if (span < (uint64_t(1) << 27)) {
            bits_.assign(size_t(span) + 1, false);
            for (int64_t xh : sorted_)
                bits_[size_t(xh - first_)] = true;
        }
    }
    bool contains(int64_t xh) const {
        if (bits_.empty())
            return std::binary_search(sorted_.begin(), sorted_.end(), xh);
        return xh >= first_ && uint64_t(xh - first_) < bits_.size() && bits_[size_t(xh - first_)];
    }

private:
    std::vector<int64_t> sorted_;
    std::vector<bool> bits_;
    int64_t first_ = 0;
};

// Counters change after every law; the UI thread is handed the newest state at most this often,
// a hit at once.
constexpr auto kRefreshInterval = std::chrono::milliseconds(10);

// Every worker not yet freed, also those stopped and silenced; UI thread only.
QSet<TTxtSeek*>& alive() {
    static QSet<TTxtSeek*> set;
    return set;
}

} // namespace

bool fullTextMatches(std::string_view text, std::string_view word1, std::string_view word2) {
    if (word1.empty() || !contains(text, word1))
        return false;
    return word2.empty() || contains(text, word2);
}

// What the worker has produced and the UI thread has not shown yet. The worker changes it once
// per law under the mutex, so the UI thread always takes the state after a whole law.
struct Outbox {
    std::optional<int> candidates;
    bool clear = false;
    std::vector<TitleRow> rows;
    bool hitSeen = false; // EdtSum is written only on a hit
    int hits = 0;
    int examined = -1; // -1: no law examined since the last hand-over
};

struct TTxtSeek::Shared {
    std::atomic<bool> stop{false};

    std::mutex pauseMutex;
    std::condition_variable pauseCv;
    bool paused = false;

    std::mutex outMutex;
    Outbox out;
    bool posted = false;
    std::chrono::steady_clock::time_point lastPost{};
};

TTxtSeek::TTxtSeek(TxtSeekJob job, TxtSeekTargets targets)
    : targets_(std::move(targets)), key_(targets_.view.data()), shared_(std::make_shared<Shared>()) {
    // Two writers never fill one list: the loader and an earlier full-text search give way.
    if (key_) {
        TDataVe::stopFor(key_);
        stopFor(key_);
        running().insert(key_, this);
    }
    alive().insert(this);
    static const bool hooked = [] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { stopAll(); });
        return true;
    }();
    (void)hooked;
    thread_ = std::thread([this, job = std::move(job), shared = shared_]() mutable { work(std::move(job), shared); });
}

TTxtSeek::~TTxtSeek() {
    shared_->stop = true;
    {
        std::lock_guard lock(shared_->pauseMutex);
        shared_->pauseCv.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
    if (key_ && running().value(key_) == this)
        running().remove(key_);
    alive().remove(this);
}

void TTxtSeek::suspend() {
    std::lock_guard lock(shared_->pauseMutex);
    shared_->paused = true;
}

void TTxtSeek::resume() {
    std::lock_guard lock(shared_->pauseMutex);
    shared_->paused = false;
    shared_->pauseCv.notify_all();
}

bool TTxtSeek::suspended() const {
    std::lock_guard lock(shared_->pauseMutex);
    return shared_->paused;
}

void TTxtSeek::terminate() {
    shared_->stop = true;
    std::lock_guard lock(shared_->pauseMutex);
    shared_->pauseCv.notify_all();
}

void TTxtSeek::detachWindow() {
    targets_.Edit1.clear();
    targets_.Edit2.clear();
    targets_.EdtSum.clear();
    terminate();
}

TTxtSeek* TTxtSeek::runningFor(const TitleListView* view) {
    return running().value(view);
}

void TTxtSeek::stopFor(const TitleListView* view) {
    if (TTxtSeek* w = running().value(view))
        w->silence();
}

void TTxtSeek::stopAll() {
    const auto workers = alive().values();
    for (TTxtSeek* w : workers)
        delete w;
}

// Not waited for: the worker may be inside a long statement, and the UI thread does not block on it.
// It ends by itself and frees itself then.
void TTxtSeek::silence() {
    silenced_ = true;
    terminate();
    if (running().value(key_) == this)
        running().remove(key_);
}

void TTxtSeek::work(TxtSeekJob job, std::shared_ptr<Shared> shared) {
    using Clock = std::chrono::steady_clock;
    Shared& sh = *shared;

    // Applies one step's changes to the outbox and hands it to the UI thread unless a hand-over is
    // already on its way.
    auto publish = [&](auto&& change, bool urgent) {
        std::unique_lock lock(sh.outMutex);
        change(sh.out);
        const auto now = Clock::now();
        if (sh.posted || (!urgent && now - sh.lastPost < kRefreshInterval))
            return;
        sh.posted = true;
        sh.lastPost = now;
        lock.unlock();
        QMetaObject::invokeMethod(
            this, [this] { flush(); }, Qt::QueuedConnection);
    };

    int examined = 0;
    int hits = 0;
    // The counters as they stand, for the laws not handed over one by one.
    auto publishCounters = [&](bool urgent) {
        if (examined > 0)
            publish(
                [&](Outbox& o) {
                    o.hits = hits;
                    o.examined = examined;
                },
                urgent);
    };

    // What must not be held while the search waits (set once the connection is open).
    std::function<void()> beforeWaiting = [] {};
    // Holds before the next law while paused; false when a stop was asked for.
    auto mayGoOn = [&] {
        std::unique_lock lock(sh.pauseMutex);
        if (sh.paused && !sh.stop) {
            lock.unlock();
            beforeWaiting();
            publishCounters(true);
            publish([](Outbox&) {}, true);
            lock.lock();
            sh.pauseCv.wait(lock, [&] { return !sh.paused || sh.stop.load(); });
        }
        return !sh.stop.load();
    };

    try {
        if (!sh.stop) {
            data::Connection con(job.connectionString);
            con.open();
            const std::string word1 = job.word1.toStdString();
            const std::string word2 = job.word2.toStdString();
            // With a complete full-text index only the laws it names can hold the words; the others
            // are counted as examined without reading their texts. The text test still decides.
            std::optional<std::vector<int64_t>> mayHold;
            if (sqlite3* db = con.backend().sqliteHandle())
                mayHold = data::fullTextCandidates(db, word1, word2);
            const bool indexed = mayHold.has_value();
            const HeldSet held(indexed ? std::move(*mayHold) : std::vector<int64_t>{});
            // A scan reads every text once, straight from the file's pages; the few texts the index
            // names are cheaper to read than to map.
            if (!indexed)
                con.execute(QStringLiteral("PRAGMA mmap_size=2147483648"));
            // With the index, the candidates' numbers are read at once, which also counts them.
            std::vector<qint64> listed;
            data::Query candidates(con);
            candidates.setSql(job.candidateSql);
            if (indexed) {
                const auto rows = con.backend().prepare(job.candidateSql.toStdString());
                while (rows->step())
                    listed.push_back(data::integerOf(rows->column(0)));
            } else {
                candidates.open();
            }
            const int count = indexed ? static_cast<int>(listed.size()) : candidates.recordCount();
            publish(
                [count](Outbox& o) {
                    o.candidates = count;
                    o.clear = true;
                },
                true);
            size_t nextListed = 0;
            auto atEnd = [&] { return indexed ? nextListed >= listed.size() : candidates.eof(); };
            auto currentXh = [&] { return indexed ? listed[nextListed] : candidates.field(0).asInteger(); };
            auto advance = [&] {
                if (indexed)
                    ++nextListed;
                else
                    candidates.next();
            };

            // One statement, prepared once, fetches each law's text in turn. The texts are read in
            // read transactions of many laws each: one snapshot and one lock for many statements
            // instead of one each, and SQLite keeps its pages between them. None is held while the
            // search waits, so that the file's log can be folded in meanwhile.
            LawTexts txt(con);
            constexpr int kReadsPerTransaction = 1024;
            int readsInTransaction = -1; // -1: none open
            auto endReading = [&] {
                if (readsInTransaction >= 0)
                    con.execute(QStringLiteral("COMMIT"));
                readsInTransaction = -1;
            };
            beforeWaiting = endReading;
            while (!atEnd()) {
                if (!mayGoOn())
                    break;
                const qint64 xh = currentXh();
                std::optional<TitleRow> row;
                const bool read = !indexed || held.contains(xh);
                if (read) {
                    if (readsInTransaction < 0) {
                        con.execute(QStringLiteral("BEGIN"));
                        readsInTransaction = 0;
                    }
                    row = txt.hit(xh, word1, word2);
                    if (row)
                        ++hits;
                    if (++readsInTransaction >= kReadsPerTransaction)
                        endReading();
                }
                ++examined;
                // The first hit shows at once, later ones with the next refresh. Laws the index
                // rules out are handed over in bulk: thousands pass in a millisecond.
                if (row) {
                    publish(
                        [&](Outbox& o) {
                            o.rows.push_back(std::move(*row));
                            o.hitSeen = true;
                            o.hits = hits;
                            o.examined = examined;
                        },
                        hits == 1);
                } else if (read || examined % 1024 == 0) {
                    publishCounters(false);
                }
                advance();
                if (sh.stop)
                    break;
            }
            endReading();
            beforeWaiting = [] {};
        }
    } catch (const std::exception&) {
        // A failing statement ends the search without a word; what was shown stays.
    }
    publishCounters(false);
    QMetaObject::invokeMethod(
        this, [this] { onDone(); }, Qt::QueuedConnection);
}

void TTxtSeek::flush() {
    Outbox out;
    {
        std::lock_guard lock(shared_->outMutex);
        out = std::move(shared_->out);
        shared_->out = Outbox{};
        shared_->posted = false;
    }
    if (silenced_)
        return;
    if (out.candidates && targets_.Edit2)
        targets_.Edit2->setText(QString::number(*out.candidates));
    if (out.clear && targets_.view)
        targets_.view->titleModel()->clear();
    if (out.hitSeen) {
        if (targets_.EdtSum)
            targets_.EdtSum->setText(QString::number(out.hits));
        if (targets_.view && !out.rows.empty())
            targets_.view->titleModel()->appendRows(std::move(out.rows));
    }
    if (out.examined >= 0) {
        if (targets_.bar)
            targets_.bar->setPanelText(TDataVe::countText(out.hits));
        if (targets_.Edit1)
            targets_.Edit1->setText(QString::number(out.examined));
    }
}

void TTxtSeek::onDone() {
    if (thread_.joinable())
        thread_.join();
    flush();
    ended_ = true;
    if (running().value(key_) == this)
        running().remove(key_);
    emit finished();
    deleteLater();
}

} // namespace law
