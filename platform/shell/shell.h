#pragma once

#include <QString>
#include <functional>

namespace platform {

// The shell's "open": a web address in the browser, a file with the program registered for it.
// Returns false when nothing could open it.
bool shellOpen(const QString& target);

// Tests replace what "open" does; an empty function restores the desktop's handler.
using ShellOpenHandler = std::function<bool(const QString&)>;
void setShellOpenHandler(ShellOpenHandler handler);

} // namespace platform
