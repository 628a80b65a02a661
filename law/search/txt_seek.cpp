#include "law/search/txt_seek.h"

#include "law/data/connection.h"
#include "law/data/db_error.h"
#include "law/data/full_text_index.h"
#include "law/data/query.h"
#include "law/loader/data_ve.h"
#include "law/loader/date_texts.h"
#include "law/loader/status_panel_bar.h"
#include "law/loader/title_list_view.h"
#include "law/search/search_connection.h"
#include "law/search/search_keywords.h"

#include <QCoreApplication>
#include <QHash>
#include <QLineEdit>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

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
    std::optional<TitleRow> hit(qint64 xh, const std::vector<std::string>& words) {
        cursor_->reset();
        cursor_->bind("xh", data::Value::integer(xh));
        if (!cursor_->step())
            return std::nullopt;
        if (!columns_)
            columns_.emplace(*cursor_);
        std::optional<TitleRow> row;
        if (fullTextMatches(cursor_->columnText(columns_->content), words))
            row = TitleRow{data::cellText(cursor_->column(columns_->title), columns_->titleIsDate),
                           columns_->dates.text(), data::integerOf(cursor_->column(columns_->xh))};
        // A statement left on its row would keep the kept connection on its snapshot of law.mdb
        // until the next search, which blocks another program's checkpoint all that time.
        cursor_->reset();
        return row;
    }

private:
    // Looked up at the first row (a missing column ends the search there).
    struct Columns {
        explicit Columns(const data::Cursor& c)
            : content(data::columnIndex(c, "content")), title(data::columnIndex(c, "Title")),
              xh(data::columnIndex(c, "Xh")), titleIsDate(data::isDateColumn(c.columnDeclType(title))),
              dates(c, data::columnIndex(c, "Date")) {}
        int content;
        int title;
        int xh;
        bool titleIsDate;
        DateTexts dates;
    };

    std::unique_ptr<data::Cursor> cursor_;
    std::optional<Columns> columns_;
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

// Law texts read on one connection in read transactions of many laws each: one snapshot and one
// lock for many statements instead of one each, and SQLite keeps its pages between them.
class TextReads {
public:
    TextReads(data::Connection& con, const std::vector<std::string>& words) : con_(con), texts_(con), words_(words) {}

    std::optional<TitleRow> hit(int64_t xh) {
        if (reads_ < 0) {
            con_.execute(QStringLiteral("BEGIN"));
            reads_ = 0;
        }
        std::optional<TitleRow> row = texts_.hit(xh, words_);
        if (++reads_ >= kReadsPerTransaction)
            end();
        return row;
    }

    // Ends the open read transaction: none is held while the search waits, so that the file's log
    // can be folded in meanwhile.
    void end() {
        if (reads_ >= 0)
            con_.execute(QStringLiteral("COMMIT"));
        reads_ = -1;
    }

private:
    static constexpr int kReadsPerTransaction = 1024;
    data::Connection& con_;
    LawTexts texts_;
    const std::vector<std::string>& words_;
    int reads_ = -1; // -1: no transaction open
};

// The texts of the laws the index names, in candidate order, read in blocks by the worker and by a
// second thread on a connection of its own. What a law costs the search is mostly the first touch
// of its pages, and two threads take that in half the time. The second thread keeps at most a few
// blocks ahead of the worker; the worker reads a block itself when the second thread has not come
// to it, and waits when it is on it. Both hold while the search is paused and end their read
// transactions first.
class NamedTexts {
public:
    // Holds the second thread while the search is paused, after the function given (which ends its
    // read transaction); false when the thread is to end: the search stopped, or `ended` set.
    using Hold = std::function<bool(const std::function<void()>& beforeWaiting, const std::atomic<bool>& ended)>;

    NamedTexts(std::vector<int64_t> named, TextReads& own, const QString& connectionString,
               const std::vector<std::string>& words, Hold hold, std::function<void()> wakeHeld)
        : named_(std::move(named)), rows_(named_.size()), blocks_((named_.size() + kBlock - 1) / kBlock),
          state_(new std::atomic<uint8_t>[blocks_]), own_(own), hold_(std::move(hold)), wakeHeld_(std::move(wakeHeld)) {
        for (size_t b = 0; b < blocks_; ++b)
            state_[b].store(Free);
        if (named_.size() >= kSecondThreadFrom)
            thread_ = std::thread([this, connectionString, &words] { second(connectionString, words); });
    }

    ~NamedTexts() {
        {
            std::lock_guard lock(m_);
            ended_ = true;
        }
        cv_.notify_all();
        wakeHeld_();
        if (thread_.joinable())
            thread_.join();
    }

    NamedTexts(const NamedTexts&) = delete;
    NamedTexts& operator=(const NamedTexts&) = delete;

    // The row of the law named i-th when its text holds the words; i counts up from 0 one at a time.
    std::optional<TitleRow> take(size_t i) {
        const size_t b = i / kBlock;
        if (i % kBlock == 0) {
            {
                std::lock_guard lock(m_);
                current_ = b;
            }
            cv_.notify_all();
            // While the second thread is on this block, the worker reads later ones.
            const size_t window = std::min(blocks_, b + kAhead);
            size_t ahead = b + 1;
            while (tryRead(b, own_) == Busy) {
                while (ahead < window && tryRead(ahead, own_) != ReadNow)
                    ++ahead;
                if (ahead >= window) {
                    std::unique_lock lock(m_);
                    cv_.wait(lock, [&] { return state_[b].load() != Taken; });
                    break;
                }
            }
            if (state_[b].load() == Failed)
                throw data::DbError("A law's text could not be read.");
        }
        return std::move(rows_[i]);
    }

private:
    static constexpr size_t kBlock = 32;
    static constexpr size_t kAhead = 8;              // blocks the second thread may be ahead
    static constexpr size_t kSecondThreadFrom = 128; // fewer laws the worker reads alone
    enum State : uint8_t { Free, Taken, Done, Failed };

    enum Attempt { ReadNow, Busy, ReadBefore };
    // Reads block b unless it has been taken: ReadNow, or Busy while the other thread is on it.
    Attempt tryRead(size_t b, TextReads& reads) {
        uint8_t expected = Free;
        if (!state_[b].compare_exchange_strong(expected, Taken))
            return expected == Taken ? Busy : ReadBefore;
        read(b, reads);
        state_[b].store(Done);
        return ReadNow;
    }

    void read(size_t b, TextReads& reads) {
        const size_t end = std::min(named_.size(), (b + 1) * kBlock);
        for (size_t i = b * kBlock; i < end; ++i)
            rows_[i] = reads.hit(named_[i]);
    }

    void second(const QString& connectionString, const std::vector<std::string>& words) {
        try {
            std::unique_ptr<SearchConnection> search = SearchConnection::take(connectionString);
            if (readBlocks(search->connection(), words))
                SearchConnection::giveBack(std::move(search));
        } catch (const std::exception&) {
            // Without a connection of its own the worker reads every block itself.
        }
    }

    // The second thread's reading; false when it failed. Its statement is gone when it returns, so
    // that the connection can serve another thread.
    bool readBlocks(data::Connection& con, const std::vector<std::string>& words) {
        TextReads reads(con, words);
        for (size_t b = 0; b < blocks_; ++b) {
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return ended_.load() || b < current_ + kAhead; });
                if (ended_)
                    break;
            }
            if (!hold_([&] { reads.end(); }, ended_))
                break;
            uint8_t expected = Free;
            if (!state_[b].compare_exchange_strong(expected, Taken))
                continue;
            State outcome = Done;
            try {
                read(b, reads);
            } catch (const std::exception&) {
                outcome = Failed;
            }
            {
                std::lock_guard lock(m_);
                state_[b].store(outcome);
            }
            cv_.notify_all();
            if (outcome == Failed)
                return false;
        }
        reads.end();
        return true;
    }

    const std::vector<int64_t> named_;
    std::vector<std::optional<TitleRow>> rows_;
    const size_t blocks_;
    std::unique_ptr<std::atomic<uint8_t>[]> state_;
    TextReads& own_;
    Hold hold_;
    std::function<void()> wakeHeld_;

    std::mutex m_;
    std::condition_variable cv_;
    size_t current_ = 0;             // the block the worker is on; under m_
    std::atomic<bool> ended_{false}; // set under m_
    std::thread thread_;
};

// Every word of both boxes as UTF-8, each once, longest first: a long word rules a text out soonest.
std::vector<std::string> searchWords(const TxtSeekJob& job) {
    std::vector<std::string> words;
    for (const QString& box : {job.word1, job.word2})
        for (const QString& w : keywordWords(box))
            words.push_back(w.toStdString());
    std::sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

// Laws so few that reading their texts costs less than asking the index about further words.
constexpr size_t kFewEnoughToRead = 64;

// The laws the index names for all the words: it answers for two words at a time, and the answers
// are intersected until none or few are left (the text test checks every word anyway). Nothing when
// the index cannot answer; every text is read then. A stop ends it with no law.
std::optional<std::vector<int64_t>> indexedCandidates(sqlite3* db, const std::vector<std::string>& words,
                                                      const std::atomic<bool>& stop) {
    if (words.empty())
        return std::vector<int64_t>{}; // nothing to look for, no law is a hit
    std::optional<std::vector<int64_t>> out;
    for (size_t i = 0; i < words.size(); i += 2) {
        if (stop)
            return std::vector<int64_t>{};
        std::optional<std::vector<int64_t>> part = data::fullTextCandidates(
            db, words[i], i + 1 < words.size() ? std::string_view(words[i + 1]) : std::string_view());
        if (!part)
            return std::nullopt;
        if (!out) {
            out = std::move(part);
        } else {
            std::vector<int64_t> both;
            std::set_intersection(out->begin(), out->end(), part->begin(), part->end(), std::back_inserter(both));
            *out = std::move(both);
        }
        if (out->size() <= kFewEnoughToRead)
            break;
    }
    return out;
}

// Counters change after every law; the UI thread is handed the newest state at most this often,
// a hit at once.
constexpr auto kRefreshInterval = std::chrono::milliseconds(10);

// Kept search connections hold the file open and mapped; they are closed once searching has rested
// this long.
constexpr auto kKeepConnections = std::chrono::seconds(60);

// Starts (again) the wait after which the kept search connections are closed; UI thread only.
void closeConnectionsWhenIdle() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    static QPointer<QTimer> timer;
    if (!timer) {
        timer = new QTimer(app);
        timer->setSingleShot(true);
        timer->setInterval(kKeepConnections);
        QObject::connect(timer, &QTimer::timeout, timer, [] { SearchConnection::closeKept(); });
    }
    timer->start();
}

// Every worker not yet freed, also those stopped and silenced; UI thread only.
QSet<TTxtSeek*>& alive() {
    static QSet<TTxtSeek*> set;
    return set;
}

} // namespace

bool fullTextMatches(std::string_view text, const std::vector<std::string>& words) {
    return !words.empty() &&
           std::all_of(words.begin(), words.end(), [text](const std::string& w) { return contains(text, w); });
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
    // Written under pauseMutex; read without it before each law, which then only locks when paused.
    std::atomic<bool> paused{false};

    std::mutex outMutex;
    Outbox out;
    bool posted = false;
    std::chrono::steady_clock::time_point lastPost{};
};

TTxtSeek::TTxtSeek(TxtSeekJob job, TxtSeekTargets targets)
    : targets_(std::move(targets)), firstWords_(keywordWords(job.word1)), secondWords_(keywordWords(job.word2)),
      key_(targets_.view.data()), shared_(std::make_shared<Shared>()) {
    // Two writers never fill one list: the loader and an earlier full-text search give way.
    if (key_) {
        TDataVe::stopFor(key_);
        stopFor(key_);
        running().insert(key_, this);
    }
    alive().insert(this);
    static const bool hooked = [] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] {
                stopAll();
                SearchConnection::closeKept();
            });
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
    return shared_->paused.load();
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

    // Holds the calling thread (the worker or its second reading thread) while the search is paused,
    // after `beforeWaiting`; false when the thread is to end: a stop was asked for, or `ended` is set.
    auto holdWhilePaused = [&sh](auto&& beforeWaiting, const std::atomic<bool>& ended) {
        if (!sh.paused.load(std::memory_order_relaxed))
            return !sh.stop.load() && !ended.load();
        std::unique_lock lock(sh.pauseMutex);
        if (sh.paused && !sh.stop && !ended) {
            lock.unlock();
            beforeWaiting();
            lock.lock();
            sh.pauseCv.wait(lock, [&] { return !sh.paused.load() || sh.stop.load() || ended.load(); });
        }
        return !sh.stop.load() && !ended.load();
    };
    // What must not be held while the search waits (set once the connection is open).
    std::function<void()> beforeWaiting = [] {};
    const std::atomic<bool> notEnded{false}; // the worker ends only when stopped
    // Holds the worker before the next law while paused, its counters shown; false when stopped.
    auto mayGoOn = [&] {
        return holdWhilePaused(
            [&] {
                beforeWaiting();
                publishCounters(true);
                publish([](Outbox&) {}, true);
            },
            notEnded);
    };
    // Wakes a second reading thread held there, once its end has been set.
    auto wakeHelpers = [&sh] {
        std::lock_guard lock(sh.pauseMutex);
        sh.pauseCv.notify_all();
    };

    try {
        if (!sh.stop) {
            std::unique_ptr<SearchConnection> search = SearchConnection::take(job.connectionString);
            data::Connection& con = search->connection();
            const std::vector<std::string> words = searchWords(job);
            // With a complete full-text index only the laws it names can hold the words; the others
            // are counted as examined without reading their texts. The text test still decides.
            std::optional<std::vector<int64_t>> mayHold;
            if (sqlite3* db = con.backend().sqliteHandle())
                mayHold = indexedCandidates(db, words, sh.stop);
            const bool indexed = mayHold.has_value();
            const HeldSet held(indexed ? std::move(*mayHold) : std::vector<int64_t>{});
            const std::vector<int64_t>& listed = search->candidates(job.candidateSql);
            const int count = static_cast<int>(listed.size());
            publish(
                [count](Outbox& o) {
                    o.candidates = count;
                    o.clear = true;
                },
                true);

            // One statement, prepared once, fetches each law's text in turn; with the index, a second
            // thread reads the named laws' texts with the worker. Both are gone before the connection
            // is kept for the next search.
            {
                TextReads reads(con, words);
                beforeWaiting = [&] { reads.end(); };
                std::optional<NamedTexts> named;
                if (indexed) {
                    std::vector<int64_t> inOrder;
                    for (const int64_t xh : listed)
                        if (held.contains(xh))
                            inOrder.push_back(xh);
                    named.emplace(std::move(inOrder), reads, job.connectionString, words, holdWhilePaused, wakeHelpers);
                }
                size_t nextNamed = 0;
                for (const int64_t xh : listed) {
                    if (!mayGoOn())
                        break;
                    std::optional<TitleRow> row;
                    const bool read = !indexed || held.contains(xh);
                    if (read) {
                        row = indexed ? named->take(nextNamed++) : reads.hit(xh);
                        if (row)
                            ++hits;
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
                    if (sh.stop)
                        break;
                }
                named.reset();
                reads.end();
                beforeWaiting = [] {};
            }
            SearchConnection::giveBack(std::move(search));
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
    if (out.clear && targets_.view) {
        targets_.view->titleModel()->clear();
        targets_.view->titleModel()->setExcerptWords(firstWords_, secondWords_);
    }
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
    closeConnectionsWhenIdle();
    flush();
    ended_ = true;
    if (running().value(key_) == this)
        running().remove(key_);
    emit finished();
    deleteLater();
}

} // namespace law
