#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>
#include <thread>

class QLabel;
class QStatusBar;

namespace law {

// Builds the full-text index of law.mdb in the background, on a connection of its own, holding the
// write lock for about 25 ms at a time with pauses between, so a save or a favourite (of this or
// another copy of the program) waits at most for one step, and a search never waits for it
// (searches read every text until the index is complete). At start it first checks the index
// against the texts and begins it anew when another program changed a text behind its back. While it works, the status bar shows how far it has got; the text
// goes when it ends. A file whose index is complete only has the laws other programs wrote taken in.
// Errors end it silently: the file is then searched without the index.
class TFullTextBuild : public QObject {
    Q_OBJECT
public:
    TFullTextBuild(QString connectionString, QStatusBar* bar);
    // Stops after the current step and waits for it; a build cut short continues at the next start.
    ~TFullTextBuild() override;

    bool isRunning() const { return !ended_; }
    // The text shown for `percent` done.
    static QString progressText(int percent);

signals:
    void finished();

private:
    void showProgress(int percent);
    void onDone();

    QPointer<QStatusBar> bar_;
    QPointer<QLabel> label_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
    bool ended_ = false;
};

} // namespace law
