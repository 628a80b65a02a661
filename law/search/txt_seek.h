#pragma once

#include "law/loader/status_panel_bar.h"
#include "law/loader/title_list_model.h"
#include "law/loader/title_list_view.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class QLineEdit;

namespace law {

// What a full-text search looks for, read from the search window when it starts.
struct TxtSeekJob {
    QString connectionString; // the worker opens a connection of its own with it
    QString candidateSql;     // record numbers of the laws to examine, in the order they are listed
    QString word1;            // the first keyword box, split into words by keywordWords; not empty
    QString word2;            // the second keyword box; may be empty
};

// Where the progress shows: the search window's counters and the main window's list and status
// bar. A target that has been freed is simply no longer written.
struct TxtSeekTargets {
    QPointer<QLineEdit> Edit1;  // laws examined
    QPointer<QLineEdit> Edit2;  // laws to examine
    QPointer<QLineEdit> EdtSum; // hits
    QPointer<TitleListView> view;
    QPointer<StatusPanelBar> bar;
};

// True when the text holds every word (there is at least one), each anywhere, exact and
// case-sensitive. Texts and words are UTF-8, so a match is always one of whole characters.
bool fullTextMatches(std::string_view text, const std::vector<std::string>& words);

// The full-text worker: fetches each candidate's text on a thread of its own and lists the laws that
// hold the words. Every change to a window is carried to the UI thread in the order the worker makes
// it; counters and rows of several laws may arrive together. The object frees itself when its worker
// has ended (all candidates examined, stopped, or an error, which ends the search silently).
//
// Only one full-text worker fills a list: a new one for the same list stops the previous one, and
// the title-list loader filling it is stopped first.
class TTxtSeek : public QObject {
    Q_OBJECT
public:
    TTxtSeek(TxtSeekJob job, TxtSeekTargets targets);
    ~TTxtSeek() override;

    // Holds the worker before the next law / lets it go on.
    void suspend();
    void resume();
    bool suspended() const;
    // Stop request: the worker ends after the law it is examining.
    void terminate();
    // The search window goes away: stop, and write none of its counters from now on.
    void detachWindow();
    bool isRunning() const { return !ended_; }

    // The worker filling `view`'s list, if any.
    static TTxtSeek* runningFor(const TitleListView* view);
    // Stops the worker filling `view`'s list: nothing of it reaches any window afterwards, and it
    // frees itself when its thread has ended. For every main-window command that replaces the list.
    static void stopFor(const TitleListView* view);
    // Stops every worker and waits for their threads (the program ends).
    static void stopAll();

signals:
    // The worker has ended and everything it produced has been shown.
    void finished();

private:
    struct Shared;
    void work(TxtSeekJob job, std::shared_ptr<Shared> shared);
    // UI thread.
    void flush();
    void onDone();
    void silence();

    TxtSeekTargets targets_;
    // The words of each box, for the tool tips of the hits.
    QStringList firstWords_;
    QStringList secondWords_;
    const TitleListView* key_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    bool ended_ = false;
    bool silenced_ = false;
};

} // namespace law
