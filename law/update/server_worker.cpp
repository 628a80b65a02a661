/*
 * Runs the preview and the update on a thread per worker and relays their results to the update
 * window on the UI thread. The constructor registers the worker and pushes the busy cursor; start
 * launches work, whose exceptions become the Shared message; onDone joins, shows that message,
 * emits finished and deletes the worker. post queues window changes to the worker object, where
 * live() drops them once the window is gone or stop() was called. Shared sits in a shared_ptr so
 * the thread and the object see one stop flag and one message.
 */
#include "law/update/server_worker.h"

#include "law/data/connection.h"
#include "law/data/db_error.h"
#include "law/update/server_update.h"
#include "law/update/tds_provider.h"
#include "law/update/updata_form.h"
#include "law/update/update_prompts.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QSet>

namespace law {
namespace {

// Workers not yet freed; the first one that has not ended is the running one. UI thread only.
QList<ServerWorker*>& workers() {
    static QList<ServerWorker*> list;
    return list;
}
ServerWorker*& current() {
    static ServerWorker* w = nullptr;
    return w;
}

const char* const kConnectFailed = "更新服务器连接失败,请重试";
const char* const kServerError = "服务器错误";

} // namespace

ServerWorker::ServerWorker(TUpdatafrm* form, QString localConnection, QString serverAddress)
    : localConnection_(std::move(localConnection)), serverAddress_(std::move(serverAddress)), form_(form),
      shared_(std::make_shared<Shared>()) {
    workers().append(this);
    // A new worker becomes current even while an older one is still in the list.
    current() = this;
    update::registerSqlServerProvider();
    // cursorSet_ makes restoreCursor pop this cursor exactly once, whichever of stop, onDone or
    // the destructor comes first.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    cursorSet_ = true;
}

void ServerWorker::start() {
    thread_ = std::thread([this, shared = shared_] {
        try {
            work(*shared);
        } catch (const update::ServerError& e) {
            // The server broke off or fell silent after the login.
            shared->messageText = QString::fromUtf8(kConnectFailed) + QLatin1Char('\n') + QString::fromUtf8(e.what());
            shared->messageCaption = QString::fromUtf8(kServerError);
        } catch (const data::DbError& e) {
            shared->error = true;
            shared->messageText = QString::fromUtf8(e.what());
        } catch (const std::exception& e) {
            shared->error = true;
            shared->messageText = QString::fromUtf8(e.what());
        }
        // Queued to this object, so onDone runs on its owning thread and after every change the
        // thread posted before.
        QMetaObject::invokeMethod(
            this, [this] { onDone(); }, Qt::QueuedConnection);
    });
}

ServerWorker::~ServerWorker() {
    // Setting stop before the join lets copyServerLaws return at its next check instead of copying
    // the rest.
    shared_->stop = true;
    if (thread_.joinable())
        thread_.join();
    restoreCursor();
    workers().removeAll(this);
    if (current() == this)
        current() = nullptr;
}

ServerWorker* ServerWorker::running() {
    return current();
}

void ServerWorker::stopAll() {
    // The list is copied because each delete removes its worker from workers(); the destructors
    // join, so this returns once every thread has ended.
    const QList<ServerWorker*> all = workers();
    for (ServerWorker* w : all)
        w->shared_->stop = true;
    // A worker waiting for the server is not kept waiting until its time-out.
    update::interruptSqlServer();
    for (ServerWorker* w : all)
        delete w;
}

void ServerWorker::stop() {
    stopped_ = true;
    // stopped_ makes live() false at once, so changes already queued by post are dropped as well.
    shared_->stop = true;
    restoreCursor();
    // A statement waiting for the server fails at once; each law is written whole or not at all.
    update::interruptSqlServer();
}

void ServerWorker::restoreCursor() {
    if (cursorSet_) {
        cursorSet_ = false;
        QApplication::restoreOverrideCursor();
    }
}

bool ServerWorker::live() const {
    return !stopped_ && form_;
}

void ServerWorker::post(std::function<void(TUpdatafrm&)> change) {
    QMetaObject::invokeMethod(
        this,
        [this, change = std::move(change)] {
            if (live())
                change(*form_);
        },
        Qt::QueuedConnection);
}

void ServerWorker::onDone() {
    if (thread_.joinable())
        thread_.join();
    if (current() == this)
        current() = nullptr;
    restoreCursor();
    // After stop() or once the window is gone nothing is shown; an empty messageText means the
    // work ended without a message.
    if (live() && !shared_->messageText.isEmpty()) {
        if (shared_->error)
            update::showError(form_, shared_->messageText);
        else
            update::showMessage(form_, shared_->messageText, shared_->messageCaption);
    }
    emit finished();
    // deleteLater, because onDone itself runs inside a queued call on this object.
    deleteLater();
}

// ---------------------------------------------------------------------------------------------

Tupdatahbrow::Tupdatahbrow(TUpdatafrm* form, QString localConnection, QString serverAddress)
    : ServerWorker(form, std::move(localConnection), std::move(serverAddress)) {
    start();
}

void Tupdatahbrow::work(Shared& shared) {
    post([](TUpdatafrm& f) { f.lbinfo->setText(QStringLiteral("正在连接远程数据库服务器......")); });
    data::Connection local(localConnection_);
    local.open();
    const qint64 maxId = update::previewThreshold(local);
    data::Connection server(update::serverConnectionString(serverAddress_));
    try {
        server.open();
    } catch (const data::DbError&) {
        post([](TUpdatafrm& f) { f.lbinfo->clear(); });
        shared.messageText = QString::fromUtf8(kConnectFailed);
        shared.messageCaption = QString::fromUtf8(kServerError);
        return;
    }
    post([](TUpdatafrm& f) { f.lbinfo->setText(QStringLiteral("连接远程数据库服务器成功,正在取回数据......")); });
    // The list sits in a shared_ptr so the lambda given to post, which std::function must be able
    // to copy, carries only a pointer to the rows.
    std::shared_ptr<update::ServerList> list;
    try {
        list = std::make_shared<update::ServerList>(update::listServerLaws(server, maxId, false));
    } catch (const update::ServerError&) {
        // "正在取回数据" would stay as if the rows were still coming.
        post([](TUpdatafrm& f) { f.lbinfo->clear(); });
        throw;
    }
    const int count = static_cast<int>(list->grid.rows.size());
    post([list, count](TUpdatafrm& f) {
        f.RGrid1->Clear();
        f.RGrid1->LoadRows(list->grid);
        f.lbinfo->setText(QStringLiteral("取回数据成功,共需要更新数据") + QString::number(count) +
                          QStringLiteral("条"));
    });
}

// ---------------------------------------------------------------------------------------------

Tupdatah::Tupdatah(TUpdatafrm* form, QString localConnection, QString serverAddress)
    : ServerWorker(form, std::move(localConnection), std::move(serverAddress)) {
    start();
}

void Tupdatah::work(Shared& shared) {
    data::Connection local(localConnection_);
    local.open();
    const qint64 maxId = update::updateThreshold(local);
    data::Connection server(update::serverConnectionString(serverAddress_));
    try {
        server.open();
    } catch (const data::DbError&) {
        shared.messageText = QString::fromUtf8(kConnectFailed);
        shared.messageCaption = QString::fromUtf8(kServerError);
        return;
    }
    auto list = std::make_shared<update::ServerList>(update::listServerLaws(server, maxId, true));
    const int total = static_cast<int>(list->xhs.size());
    post([list, total](TUpdatafrm& f) {
        f.RGrid1->Clear();
        f.RGrid1->LoadRows(list->grid);
        // A range of 0 to 0 would make the bar show as busy; max(1, total) keeps a plain bar for
        // an empty list, which the final step fills.
        f.pb1->setRange(0, std::max(1, total));
        f.pb1->setValue(0);
    });
    update::copyServerLaws(
        local, server, list->xhs,
        [this, total](int done) {
            // The position after the move to the next law: the last law leaves it on the last row.
            const int position = std::min(done + 1, total);
            post([position, total, done](TUpdatafrm& f) {
                f.lbinfo->setText(QStringLiteral("正在更新第") + QString::number(position) +
                                  QStringLiteral("条数据,共") + QString::number(total) + QStringLiteral("条数据"));
                f.pb1->setValue(done);
            });
        },
        [&shared] { return shared.stop.load(); });
    // A stopped update ends without the completion text; laws already committed stay.
    if (shared.stop)
        return;
    post([](TUpdatafrm& f) {
        f.pb1->setValue(f.pb1->maximum());
        f.lbinfo->setText(QStringLiteral("更新完成!"));
    });
}

} // namespace law
