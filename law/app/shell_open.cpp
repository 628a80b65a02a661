/*
 * Asks the desktop to open a target, first checking that a local file exists, and reports either
 * failure in a message box.
 */
#include "law/app/shell_open.h"

#include "law/app/message_box.h"
#include "platform/shell/shell.h"

#include <QFileInfo>
#include <QUrl>

namespace law {

bool openOrSay(const QString& target, QWidget* parent) {
    // A scheme of at most one character counts as a file: a plain path has none, and a drive
    // letter such as C: gives one.
    const bool isFile = QUrl(target).scheme().size() <= 1;
    if (isFile && !QFileInfo::exists(target)) {
        showMessage(QStringLiteral("无法打开“%1”：文件不存在。").arg(target), parent);
        return false;
    }
    if (platform::shellOpen(target))
        return true;
    showMessage(QStringLiteral("无法打开“%1”：系统中没有能打开它的程序。").arg(target), parent);
    return false;
}

} // namespace law
