#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace law {

// A user message: a modal box with the application title as caption and one OK button.
void showMessage(const QString& text, QWidget* parent = nullptr);
// The same with a caption of its own.
void showMessage(const QString& text, const QString& caption, QWidget* parent);

// Tests (and the headless start of the program) take the message instead of a box; an empty
// function restores the box.
using MessageHandler = std::function<void(const QString& caption, const QString& text)>;
void setMessageHandler(MessageHandler handler);

// A question with the buttons Yes and No under a caption of its own; true for Yes.
bool askYesNo(const QString& text, const QString& caption, QWidget* parent);
// Tests (and headless runs) answer the question instead of a user; an empty function restores the box.
using QuestionHandler = std::function<bool(const QString& caption, const QString& text)>;
void setQuestionHandler(QuestionHandler handler);

} // namespace law
