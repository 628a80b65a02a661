#pragma once

#include <QString>

class QWidget;

namespace law {

// Asks the desktop to open a web address, a mail address or a file. When nothing can open it
// (no such file, no program for it) a message box says what could not be opened.
// Returns whether it was handed over.
bool openOrSay(const QString& target, QWidget* parent);

} // namespace law
