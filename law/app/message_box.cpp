#include "law/app/message_box.h"

#include "law/app/globals.h"

#include <QMessageBox>

namespace law {
namespace {

MessageHandler& handler() {
    static MessageHandler h;
    return h;
}

} // namespace

void showMessage(const QString& text, QWidget* parent) {
    showMessage(text, QString::fromUtf8(kApplicationTitle), parent);
}

void showMessage(const QString& text, const QString& caption, QWidget* parent) {
    if (handler()) {
        handler()(caption, text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

void setMessageHandler(MessageHandler h) {
    handler() = std::move(h);
}

} // namespace law
