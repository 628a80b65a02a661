/*
 * Deals with a law.mdb in the older Jet format at start. It first checks that both law tables
 * open, then asks the user, then converts the file on a worker thread while the UI thread runs a
 * local event loop with a progress dialog. The two threads share three atomics: done, total and
 * cancel. A timer reads them every 100 ms. Cancelling only sets the flag, which the converter's
 * progress callback returns. The worker ends the loop with a queued call, and the thread is then
 * joined before its results are read.
 */
#include "law/app/jet_upgrade.h"

#include "law/app/message_box.h"
#include "law/data/db_error.h"
#include "law/data/jet_convert.h"
#include "law/data/jet_reader.h"

#include <QApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <atomic>
#include <thread>

namespace law {

QString convertedText(int64_t laws, int64_t texts, const QString& keptAs) {
    return QStringLiteral("转换完成：法规%1条，正文%2条\n原数据库保存为：%3").arg(laws).arg(texts).arg(keptAs);
}

JetUpgrade offerJetConversion(const QString& file, QWidget* parent) {
    JetUpgrade result;
    if (!data::isJetFile(file))
        return result;
    try {
        // A file without the law tables is named before anyone is asked.
        data::openJetTable(file, "law");
        data::openJetTable(file, "xz2");
    } catch (const data::DbError& e) {
        result.outcome = JetUpgrade::Outcome::Failed;
        result.error = QString::fromUtf8(e.what());
        return result;
    }
    if (!askYesNo(QString::fromUtf8(kConvertQuestion), QString::fromUtf8(kConvertCaption), parent)) {
        result.outcome = JetUpgrade::Outcome::Declined;
        return result;
    }

    std::atomic<int64_t> done{0};
    std::atomic<int64_t> total{0};
    std::atomic<bool> cancel{false};
    data::ConversionResult converted;
    QString error;
    bool failed = false;

    // A range of 0 to 0 shows a busy indicator until a total is known. After that the timer
    // switches the dialog to a 0..1000 scale.
    QProgressDialog dialog(QStringLiteral("正在转换数据库..."), QStringLiteral("取消"), 0, 0, parent);
    dialog.setObjectName(QStringLiteral("JetConversionProgress"));
    dialog.setWindowTitle(QString::fromUtf8(kConvertCaption));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(0);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&] {
        cancel = true;
        dialog.setLabelText(QStringLiteral("正在取消..."));
    });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &dialog, [&] {
        const int64_t t = total, d = done;
        // Once cancel is set, the timer stops updating, so the cancelling text stays on screen.
        if (t <= 0 || cancel)
            return;
        dialog.setMaximum(1000);
        // Progress is shown in thousandths, with done capped at total. For example, 250 of 1000
        // laws gives 250. The scale keeps the value within the dialog's int range for any count.
        dialog.setValue(static_cast<int>(std::min<int64_t>(d, t) * 1000 / t));
        dialog.setLabelText(QStringLiteral("正在转换数据库：已转换 %1 条，共 %2 条").arg(d).arg(t));
    });
    tick.start(100);
    dialog.show();

    QApplication::setOverrideCursor(Qt::BusyCursor);
    QEventLoop loop;
    std::thread worker([&] {
        try {
            // converted, failed and error are written only by the worker and read only after join,
            // and the join orders those accesses.
            converted = data::convertJetDatabase(file, [&](int64_t d, int64_t t) {
                done = d;
                total = t;
                return !cancel.load();
            });
        } catch (const std::exception& e) {
            failed = true;
            error = QStringLiteral("旧版数据库转换失败，原文件未改动。\n") + QString::fromUtf8(e.what());
        }
        // The quit is queued so it runs on the UI thread inside loop.exec(); if it is posted
        // before exec starts, it is delivered once the loop runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // The worker is joined before any of its results are read.
    worker.join();
    QApplication::restoreOverrideCursor();
    tick.stop();
    dialog.hide();

    if (failed) {
        result.outcome = JetUpgrade::Outcome::Failed;
        result.error = error;
    } else if (converted.cancelled) {
        result.outcome = JetUpgrade::Outcome::Declined;
    } else {
        result.outcome = JetUpgrade::Outcome::Converted;
        result.keptAs = converted.keptAs;
        showMessage(convertedText(converted.counts.laws, converted.counts.texts, converted.keptAs),
                    QString::fromUtf8(kConvertCaption), parent);
    }
    return result;
}

} // namespace law
