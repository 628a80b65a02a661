/*
 * Opens a target through the desktop unless a handler has been installed; text without a real
 * scheme, or naming an existing file, is turned into a file URL before it is opened.
 */
#include "platform/shell/shell.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace platform {
namespace {
ShellOpenHandler& handler() {
    static ShellOpenHandler h;
    return h;
}
} // namespace

void setShellOpenHandler(ShellOpenHandler h) { handler() = std::move(h); }

bool shellOpen(const QString& target) {
    if (handler())
        return handler()(target);
    QUrl url(target);
    if (url.scheme().size() <= 1 || QFileInfo::exists(target)) // no scheme, or a drive-letter-like path
        url = QUrl::fromLocalFile(target);
    return QDesktopServices::openUrl(url);
}

} // namespace platform
