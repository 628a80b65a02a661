#include "law/reader/reader_prompts.h"

#include <QFontDialog>
#include <QMessageBox>
#include <utility>

namespace law::reader {

namespace {

MessageHandler& messageHandler() {
    static MessageHandler handler;
    return handler;
}

FontDialogHandler& fontDialogHandler() {
    static FontDialogHandler handler;
    return handler;
}

} // namespace

void showMessage(QWidget* parent, const QString& text, const QString& caption) {
    if (messageHandler()) {
        messageHandler()(parent, text, caption);
        return;
    }
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

MessageHandler setMessageHandler(MessageHandler handler) {
    return std::exchange(messageHandler(), std::move(handler));
}

std::optional<QFont> chooseFont(QWidget* parent, const QFont& initial) {
    if (fontDialogHandler())
        return fontDialogHandler()(parent, initial);
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, initial, parent);
    if (!ok)
        return std::nullopt;
    return font;
}

FontDialogHandler setFontDialogHandler(FontDialogHandler handler) {
    return std::exchange(fontDialogHandler(), std::move(handler));
}

} // namespace law::reader
