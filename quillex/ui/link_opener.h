#pragma once

// Opening what the user clicked: mail and the IM client's own addresses go to the shell, web
// addresses preferably to the maker's browser, otherwise to the desktop's handler.

#include "platform/winmsg/winmsg.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

namespace quillex {

// Show commands of the callers
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_SHOWNA = 8;

// Starts a program with its arguments, detached; false when it could not be started.
// Tests record here instead of launching.
using ProcessStarter = std::function<bool(const QString& program, const QStringList& arguments, int show)>;
void SetProcessStarter(ProcessStarter starter); // empty: start processes for real

// The shell's "open" of `file` (GBK) with an optional parameter string: without parameters the
// desktop's handler opens it (platform::shellOpen) if it is a web, mail or IM client address
// (http, https, ftp, mailto, norvane, rkestro; anything else is refused without a word), with
// parameters the file is started as a program with the parameter string as its one argument.
// Greater than 32 when it worked.
int ShellExecuteOpen(const std::string& file, const std::string& parameters, int show);

// Opens a URL (GBK) by its scheme. Always 0.
int OpenLink(HWND owner, const char* url, int show);

// The maker's browser: the registry value, else NRoamster.exe beside the host. 1 with the path,
// 0 with an empty path when there is no usable file.
int FindBrowser(std::string& path);

// Folder of the host's executable, without a trailing separator.
std::string HostFolder();

} // namespace quillex
