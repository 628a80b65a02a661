#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace law::reader {

// Message boxes and the font dialog of the reader go through these functions, so that tests can
// answer them instead of a user.

// A modal message box with one OK button.
void showMessage(QWidget* parent, const QString& text, const QString& caption);
using MessageHandler = std::function<void(QWidget* parent, const QString& text, const QString& caption)>;
// Replaces the message box; an empty handler restores it. Returns the previous handler.
MessageHandler setMessageHandler(MessageHandler handler);

// A modal question with the buttons Yes, No and Cancel; closing the box answers Cancel.
enum class Answer { Yes, No, Cancel };
Answer askYesNoCancel(QWidget* parent, const QString& text, const QString& caption);
using QuestionHandler = std::function<Answer(QWidget* parent, const QString& text, const QString& caption)>;
QuestionHandler setQuestionHandler(QuestionHandler handler);

// A font with its text colour, as the font dialog offers them.
struct FontChoice {
    QFont font;
    QColor color;
};

// The font dialog started on `initial`; nullopt when the user cancels.
std::optional<FontChoice> chooseFont(QWidget* parent, const FontChoice& initial);
using FontDialogHandler = std::function<std::optional<FontChoice>(QWidget* parent, const FontChoice& initial)>;
FontDialogHandler setFontDialogHandler(FontDialogHandler handler);

// The save dialog started on the file name `fileName`, with `filter` written "description|*.ext".
// It adds no extension and does not ask before replacing a file. nullopt when the user cancels.
std::optional<QString> chooseSaveFile(QWidget* parent, const QString& fileName, const QString& filter);
using SaveDialogHandler =
    std::function<std::optional<QString>(QWidget* parent, const QString& fileName, const QString& filter)>;
SaveDialogHandler setSaveDialogHandler(SaveDialogHandler handler);

} // namespace law::reader
