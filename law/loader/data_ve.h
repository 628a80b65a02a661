#pragma once

#include "law/loader/title_list_model.h"

#include <QObject>
#include <QPointer>
#include <atomic>
#include <memory>
#include <thread>

namespace law {
namespace data {
class Query;
}
class StatusPanelBar;
class TitleListView;

// Fills a title list with the rows of the title query's statement on a thread of its own. The
// worker opens its own connection with the query's connection string and reads there; rows,
// counts and the cursor reach the list and the status bar on the UI thread, in order, in batches.
//
// A new loader for a list stops the one still filling it: the old worker stops between two rows
// and nothing it read afterwards reaches the list. The object frees itself when its worker ends.
class TDataVe : public QObject {
    Q_OBJECT
public:
    TDataVe(data::Query& query, StatusPanelBar* bar, TitleListView* view);
    ~TDataVe() override;

    // The loader filling `view`, if any.
    static TDataVe* runningFor(const TitleListView* view);
    // Stops the loader filling `view` and waits for its worker (closing the window).
    static void stopFor(const TitleListView* view);

    // Status text after `count` rows.
    static QString countText(int count);

signals:
    // The worker has ended (all rows shown, failed or stopped); `rows` is the count it listed.
    void finished(int rows);

private:
    struct Shared {
        std::atomic<bool> cancel{false};
    };

    void work(QString connectionString, QString sql, std::shared_ptr<Shared> shared);
    // UI thread.
    void cancel();
    void restoreCursor();
    void onOpened();
    void onRows(TitleBatch rows);
    void onDone();
    bool live() const;

    QPointer<StatusPanelBar> bar_;
    QPointer<TitleListView> view_;
    const TitleListView* key_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    bool cursorSet_ = false;
    bool cancelled_ = false;
    bool opened_ = false;
    int count_ = 0;
};

} // namespace law
