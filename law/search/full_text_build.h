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

// Builds the full-text index of law.mdb in the background, on a connection of its own, in short
// transactions, so neither the window nor a search ever waits for it (searches read every text
// until the index is complete). While it works, the status bar shows how far it has got; the text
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
