/*
 * Shows messages and yes/no questions as modal Qt boxes, unless a handler is installed; then the
 * handler gets the caption and text and no box appears. Each handler lives in a function-local
 * static, so it exists on first use and stays until replaced.
 */
#include "law/app/message_box.h"

#include "law/app/globals.h"

#include <QMessageBox>
#include <QPushButton>

namespace law {
namespace {

MessageHandler& handler() {
    static MessageHandler h;
    return h;
}

QuestionHandler& questionHandler() {
    static QuestionHandler h;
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

bool askYesNo(const QString& text, const QString& caption, QWidget* parent) {
    if (questionHandler())
        return questionHandler()(caption, text);
    // Yes is the default button, and both buttons get Chinese labels with the access keys Y and N.
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("是(&Y)"));
    box.button(QMessageBox::No)->setText(QStringLiteral("否(&N)"));
    return box.exec() == QMessageBox::Yes;
}

void setQuestionHandler(QuestionHandler h) {
    questionHandler() = std::move(h);
}

} // namespace law
