#include "quillex/ui/link_opener.h"

#include "platform/gbk/gbk.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "quillex/web/web_guard.h"

#include <QFile>
#include <QProcess>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace quillex {
namespace {

ProcessStarter& processStarter() {
    static ProcessStarter starter;
    return starter;
}

std::string lowerCopy(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

constexpr int kOpened = 33;
constexpr int kNotFound = 2;
constexpr int kAccessDenied = 5;

// What the desktop may be handed: web and mail addresses, and the IM client's own addresses. A
// peer's text that names a local file, a file: address or any other scheme is refused, so that a
// click can never start a program or open a file on this machine.
bool isOpenableAddress(const std::string& text) {
    static const char* const kSchemes[] = {"http://", "https://", "ftp://", "mailto:", "norvane://", "rkestro://"};
    const std::string low = lowerCopy(text.substr(0, 16));
    for (const char* scheme : kSchemes)
        if (low.rfind(scheme, 0) == 0)
            return true;
    return false;
}

} // namespace

void SetProcessStarter(ProcessStarter starter) {
    processStarter() = std::move(starter);
}

int ShellExecuteOpen(const std::string& file, const std::string& parameters, int show) {
    if (parameters.empty()) {
        if (!isOpenableAddress(file))
            return kAccessDenied;
        return platform::shellOpen(platform::fromGbk(QByteArray::fromStdString(file))) ? kOpened : kNotFound;
    }
    const QString program = QFile::decodeName(QByteArray::fromStdString(file));
    const QStringList arguments{platform::fromGbk(QByteArray::fromStdString(parameters))};
    bool started =
        processStarter() ? processStarter()(program, arguments, show) : QProcess::startDetached(program, arguments);
    return started ? kOpened : kNotFound;
}

int OpenLink(HWND, const char* url, int show) {
    if (url == nullptr)
        return 0;
    const std::string text = url;
    if (text.find("mailto:") != std::string::npos) {
        ShellExecuteOpen(text, std::string(), show);
        return 0;
    }
    const std::string low = lowerCopy(text);
    if (low.find("norvane://") != std::string::npos || low.find("rkestro://") != std::string::npos) {
        ShellExecuteOpen(text, std::string(), SW_HIDE);
        return 0;
    }
    // What is left goes to a browser: only web pages of other machines, never a file, another
    // scheme, or a service of this machine or its local networks.
    const QUrl address(platform::fromGbk(QByteArray::fromStdString(text)).trimmed(), QUrl::StrictMode);
    if (!IsRemoteWebPage(address))
        return 0;
    std::string browser;
    if (FindBrowser(browser) != 0) {
        const std::string parameter = "\"" + text + "\x02\"";
        if (ShellExecuteOpen(browser, parameter, show) > 32)
            return 0;
    }
    ShellExecuteOpen(text, std::string(), show);
    return 0;
}

int FindBrowser(std::string& path) {
    path.clear();
    platform::RegistryKey key;
    if (key.open(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane\\Roamster") == platform::ERROR_SUCCESS) {
        char buffer[512] = {};
        uint32_t size = sizeof buffer;
        if (key.queryValue("EXE", buffer, &size) == platform::ERROR_SUCCESS)
            path.assign(buffer, strnlen(buffer, sizeof buffer));
        key.close();
    }
    if (path.empty())
        path = HostFolder() + "/NRoamster.exe";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
        path.clear();
        return 0;
    }
    return 1;
}

std::string HostFolder() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string path = n > 0 ? std::string(buffer, size_t(n)) : std::string();
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        path.resize(slash);
    return path;
}

} // namespace quillex
