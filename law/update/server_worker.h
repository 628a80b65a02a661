#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace law {

class TUpdatafrm;

// A worker that talks to the update server on a thread of its own, with its own connections to
// law.mdb and to the server. Every change to the update window (labels, grid, progress bar, cursor,
// messages) is carried to the UI thread in the order the worker makes it. Only one worker runs at a
// time; it frees itself when it has ended. When the window goes, the worker stops after the law it
// is copying and never touches the window again.
class ServerWorker : public QObject {
    Q_OBJECT
public:
    ~ServerWorker() override;

    // The worker that has not ended yet, if any.
    static ServerWorker* running();
    // Stops every worker and waits for it (the program ends).
    static void stopAll();

    // The window is closing: stop after the current law, restore the cursor, write nothing more.
    void stop();

signals:
    // The worker has ended (finished, failed, stopped); its message, if any, has been shown.
    void finished();

protected:
    ServerWorker(TUpdatafrm* form, QString localConnection, QString serverAddress);
    // Starts the thread; called at the end of the subclass's constructor.
    void start();

    struct Shared {
        std::atomic<bool> stop{false};
        // The worker's last word, shown after the cursor comes back: a message or an error text.
        QString messageText;
        QString messageCaption;
        bool error = false;
    };

    virtual void work(Shared& shared) = 0;
    // Runs `change` on the UI thread, unless the window is gone or the worker stopped.
    void post(std::function<void(TUpdatafrm&)> change);

    const QString localConnection_;
    const QString serverAddress_;

private:
    void onDone();
    void restoreCursor();
    bool live() const;

    QPointer<TUpdatafrm> form_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    bool cursorSet_ = false;
    bool stopped_ = false;
};

// "预览更新数据": lists the laws the update server has beyond law.mdb in the window's grid.
class Tupdatahbrow final : public ServerWorker {
    Q_OBJECT
public:
    Tupdatahbrow(TUpdatafrm* form, QString localConnection, QString serverAddress);

private:
    void work(Shared& shared) override;
};

// "更   新" from the server: lists the new laws, then copies them law by law into law.mdb.
class Tupdatah final : public ServerWorker {
    Q_OBJECT
public:
    Tupdatah(TUpdatafrm* form, QString localConnection, QString serverAddress);

private:
    void work(Shared& shared) override;
};

} // namespace law
