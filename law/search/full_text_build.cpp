/*
 * Builds the full-text index on a std::thread that opens its own Connection. The thread posts each
 * new percentage back to the object's thread as a queued call, where showProgress creates a
 * status-bar label when first needed. The worker always posts onDone at the end: after a build,
 * after a caught exception, or when there is no SQLite handle. onDone joins the thread, removes
 * the label and emits finished. The destructor sets the shared stop flag, which the build polls,
 * and joins.
 */
#include "law/search/full_text_build.h"

#include "law/data/connection.h"
#include "law/data/full_text_index.h"

#include <QLabel>
#include <QStatusBar>

namespace law {

QString TFullTextBuild::progressText(int percent) {
    return QStringLiteral("正在建立全文索引 %1%").arg(percent);
}

TFullTextBuild::TFullTextBuild(QString connectionString, QStatusBar* bar)
    : bar_(bar), stop_(std::make_shared<std::atomic<bool>>(false)) {
    // The lambda holds its own shared_ptr to the stop flag.
    thread_ = std::thread([this, cs = std::move(connectionString), stop = stop_] {
        try {
            data::Connection con(cs);
            con.open();
            if (sqlite3* db = con.backend().sqliteHandle()) {
                int shown = -1;
                data::buildFullTextIndex(
                    db, false,
                    [&](const data::FullTextBuildProgress& p) {
                        // For example, 37 done of 200 gives 18. A total of 0 counts as 100. A call
                        // is posted only when the value changes.
                        const int percent = p.total > 0 ? static_cast<int>(p.done * 100 / p.total) : 100;
                        if (percent == shown)
                            return;
                        shown = percent;
                        QMetaObject::invokeMethod(
                            this, [this, percent] { showProgress(percent); }, Qt::QueuedConnection);
                    },
                    [&] { return stop->load(); });
            }
        } catch (const std::exception&) {
            // The index stays as it was; searches read every text.
        }
        QMetaObject::invokeMethod(
            this, [this] { onDone(); }, Qt::QueuedConnection);
    });
}

TFullTextBuild::~TFullTextBuild() {
    stop_->store(true);
    if (thread_.joinable())
        thread_.join();
    // label_ is a QPointer, so it is null if the label was already deleted, for example together
    // with the status bar.
    delete label_.data();
}

void TFullTextBuild::showProgress(int percent) {
    // Progress calls still queued after onDone, or sent when there is no status bar, change
    // nothing.
    if (ended_ || !bar_)
        return;
    if (!label_) {
        label_ = new QLabel(bar_);
        label_->setObjectName(QStringLiteral("FullTextBuildLabel"));
        bar_->addPermanentWidget(label_);
    }
    label_->setText(progressText(percent));
}

void TFullTextBuild::onDone() {
    // ended_ makes a second call to onDone do nothing, so finished is emitted at most once.
    if (ended_)
        return;
    if (thread_.joinable())
        thread_.join();
    ended_ = true;
    delete label_.data();
    emit finished();
}

} // namespace law
