/*
 * Routes the update window's message boxes and file-open dialog through replaceable handlers kept
 * in function-local statics. While a handler is empty, a QMessageBox or QFileDialog is shown
 * instead, and a BusyCursor keeps the wait cursor up for its lifetime.
 */
#include "law/update/update_prompts.h"

#include "law/app/globals.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace law::update {
namespace {

// Constructed on first use and empty until setMessageHandler stores one.
MessageHandler& messageHandler() {
    static MessageHandler h;
    return h;
}

OpenDialogHandler& openHandler() {
    static OpenDialogHandler h;
    return h;
}

} // namespace

void showMessage(QWidget* parent, const QString& text, const QString& caption) {
    if (messageHandler()) {
        messageHandler()(parent, text, caption);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

void showError(QWidget* parent, const QString& text) {
    showMessage(parent, text, QString::fromUtf8(kApplicationTitle));
}

MessageHandler setMessageHandler(MessageHandler handler) {
    // exchange stores the new handler and returns the old one, so a test can put it back
    // afterwards.
    return std::exchange(messageHandler(), std::move(handler));
}

std::optional<QString> chooseOpenFile(QWidget* parent, const QString& filter) {
    if (openHandler())
        return openHandler()(parent, filter);
    // "description|pattern" → Qt's "description (pattern)".
    const QStringList parts = filter.split(QLatin1Char('|'));
    // "更新文件|*.mdb" becomes "更新文件 (*.mdb)"; without a '|', value(1) is empty and the pattern is
    // "()".
    QString qtFilter = parts.value(0) + QStringLiteral(" (") + parts.value(1) + QLatin1Char(')');
    const QString file = QFileDialog::getOpenFileName(parent, QString(), QString(), qtFilter);
    // An empty name means the user cancelled the dialog.
    if (file.isEmpty())
        return std::nullopt;
    return file;
}

OpenDialogHandler setOpenDialogHandler(OpenDialogHandler handler) {
    return std::exchange(openHandler(), std::move(handler));
}

BusyCursor::BusyCursor() {
    // Override cursors stack, so each constructor is paired with its destructor's restore, and
    // nested BusyCursors unwind in order.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor() {
    QApplication::restoreOverrideCursor();
}

} // namespace law::update
