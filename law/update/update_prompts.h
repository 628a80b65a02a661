#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace law::update {

// Message boxes and the file-open dialog of the update window go through these functions, so that
// tests can answer them instead of a user.

// A modal message box with one OK button.
void showMessage(QWidget* parent, const QString& text, const QString& caption);
// The application's report of an error nobody catches: the error text under the program's title.
void showError(QWidget* parent, const QString& text);
using MessageHandler = std::function<void(QWidget* parent, const QString& text, const QString& caption)>;
// Replaces the message box; an empty handler restores it. Returns the previous handler.
MessageHandler setMessageHandler(MessageHandler handler);

// The file-open dialog with `filter` written "description|pattern"; nullopt when the user cancels.
std::optional<QString> chooseOpenFile(QWidget* parent, const QString& filter);
using OpenDialogHandler = std::function<std::optional<QString>(QWidget* parent, const QString& filter)>;
OpenDialogHandler setOpenDialogHandler(OpenDialogHandler handler);

// The busy cursor for the life of the object, also when the work throws.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace law::update
