// quillex-host: a chat window around the component, and the scripted host of the end-to-end tests.
#include "host/chat_window.h"
#include "host/runner.h"
#include "host/script.h"
#include "platform/com/com.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Printed to stderr with exit status 2 whenever parseArguments rejects the command line.
const char kUsage[] =
    "usage: quillex-host [--self-uin N --self-nick S --peer-uin N --peer-nick S --signature S --gender N\n"
    "                     --app-folder D --user-folder D --library FILE]\n"
    "                    [--listen [ADDRESS:]PORT | --connect HOST:PORT] [--secret PASS-PHRASE]\n"
    "                    [--web-allow HOST[:PORT],...] [--portal-hosts FIRST,SECOND]\n"
    "                    [--script FILE] [--dump FILE] [--screenshot FILE.png] [--exit]\n";

// Values from the command line; fields not given keep these defaults or the HostOptions ones, and
// main fills in the library path and the folders left empty.
struct Arguments {
    host::HostOptions options;
    std::string library;
    std::string script;
    std::string dump;
    std::string screenshot;
    bool exitAfter = false;
    // -1 means no --listen was given; parsePort lets --listen take 0, which reaches listen as port
    // 0.
    int32_t listenPort = -1;   // 0: any free port
    std::string listenAddress; // loopback unless given
    std::string connectHost;
    std::string webAllow;
    std::string portalHosts;
    // Stays 0 without --connect; parseArguments accepts only 1 to 65535 for it.
    int32_t connectPort = 0;
};

// Accepts only a whole base-10 number that fits in int32_t: "12" passes, while "12x" and "" fail
// because end must reach the terminator after at least one digit; value is left unchanged on
// failure.
bool parseNumber(const char* text, int32_t& value) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool parsePort(const char* text, int32_t& port, bool anyAllowed) {
    // Port 0 is allowed only when anyAllowed is set, as for --listen; "70000" fails the upper
    // bound.
    return parseNumber(text, port) && port >= (anyAllowed ? 0 : 1) && port <= 65535;
}

// Every option except --exit takes the next argument as its value; an unknown option, a missing
// value or a bad number fails the whole parse, and a repeated option keeps its last value.
bool parseArguments(int argc, char** argv, Arguments& a) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--exit") {
            a.exitAfter = true;
            continue;
        }
        // An option in last position has no value, e.g. "--dump" alone.
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (name == "--self-uin") {
            if (!parseNumber(value, a.options.selfUin))
                return false;
        } else if (name == "--peer-uin") {
            if (!parseNumber(value, a.options.peerUin))
                return false;
        } else if (name == "--gender") {
            if (!parseNumber(value, a.options.gender))
                return false;
        } else if (name == "--self-nick") {
            a.options.selfNick = value;
        } else if (name == "--peer-nick") {
            a.options.peerNick = value;
        } else if (name == "--signature") {
            a.options.signature = value;
        } else if (name == "--app-folder") {
            a.options.appFolder = value;
        } else if (name == "--user-folder") {
            a.options.userFolder = value;
        } else if (name == "--library") {
            a.library = value;
        } else if (name == "--script") {
            a.script = value;
        } else if (name == "--dump") {
            a.dump = value;
        } else if (name == "--screenshot") {
            a.screenshot = value;
        } else if (name == "--listen") {
            const std::string where = value;
            // The last colon splits address from port, so "[::1]:5000" gives "[::1]", which
            // becomes "::1" once the brackets are stripped; with no colon the whole value is the
            // port.
            const size_t colon = where.rfind(':');
            if (colon != std::string::npos) {
                a.listenAddress = where.substr(0, colon);
                if (a.listenAddress.size() >= 2 && a.listenAddress.front() == '[' && a.listenAddress.back() == ']')
                    a.listenAddress = a.listenAddress.substr(1, a.listenAddress.size() - 2);
                // ":5000" gives an empty address and is refused, while "5000" leaves the address
                // empty, which means loopback.
                if (a.listenAddress.empty())
                    return false;
            }
            if (!parsePort(where.substr(colon == std::string::npos ? 0 : colon + 1).c_str(), a.listenPort, true))
                return false;
        } else if (name == "--secret") {
            a.options.secret = value;
        } else if (name == "--portal-hosts") {
            // The content portal's two hosts, "first,second" (for tests with servers on loopback).
            a.portalHosts = value;
        } else if (name == "--web-allow") {
            // Local hosts the partner's pages may reach (for tests with servers on loopback).
            a.webAllow = value;
        } else if (name == "--connect") {
            const std::string where = value;
            const size_t colon = where.rfind(':');
            // Both host and port are required: "host:" and ":80" fail, and the host keeps any
            // brackets.
            if (colon == std::string::npos || colon == 0 ||
                !parsePort(where.substr(colon + 1).c_str(), a.connectPort, false))
                return false;
            a.connectHost = where.substr(0, colon);
        } else {
            return false;
        }
    }
    // --listen and --connect exclude each other; giving both fails the parse.
    return a.listenPort < 0 || a.connectHost.empty();
}

} // namespace

int main(int argc, char** argv) {
    Arguments args;
    // The library outlives the application and every window its code made.
    platform::Library library;
    // The component's web page view draws through a browser engine that shares OpenGL contexts with
    // the application; that has to be asked for before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Exit status is 2 for a bad command line, 1 for start-up and file failures, and 3 for script
    // errors.
    if (!parseArguments(argc, argv, args)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    QString exeDir = QCoreApplication::applicationDirPath();
    // Without --library the component is looked for next to the executable; componentFolder is
    // always the library's folder, made absolute.
    if (args.library.empty())
        args.library = QDir(exeDir).filePath(QStringLiteral("libquillex.so")).toStdString();
    args.options.componentFolder = QFileInfo(QString::fromStdString(args.library)).absolutePath().toStdString();
    // Empty folders default to the executable's folder and the home folder.
    if (args.options.appFolder.empty())
        args.options.appFolder = exeDir.toStdString();
    if (args.options.userFolder.empty())
        args.options.userFolder = QDir::homePath().toStdString();

    // QUILLEX_WEB_ALLOW is cleared when not given, so only this command line decides it, whereas
    // QUILLEX_PORTAL_HOSTS keeps any inherited value when not given.
    if (!args.webAllow.empty())
        ::setenv("QUILLEX_WEB_ALLOW", args.webAllow.c_str(), 1);
    else
        ::unsetenv("QUILLEX_WEB_ALLOW");
    if (!args.portalHosts.empty())
        ::setenv("QUILLEX_PORTAL_HOSTS", args.portalHosts.c_str(), 1);
    if (!library.open(args.library)) {
        std::fprintf(stderr, "quillex-host: %s\n", library.error().c_str());
        return 1;
    }
    // The library must export CreateKestroCore; the function is handed to the window for start.
    auto create = reinterpret_cast<CreateKestroCoreFn>(library.symbol("CreateKestroCore"));
    if (create == nullptr) {
        std::fprintf(stderr, "quillex-host: %s has no CreateKestroCore\n", args.library.c_str());
        return 1;
    }

    // The block ends the window's life before main returns, while library, declared earlier, is
    // still open.
    int status = 0;
    {
        host::ChatWindow window(args.options, create);
        std::string error;
        if (!window.start(&error)) {
            std::fprintf(stderr, "quillex-host: %s\n", error.c_str());
            return 1;
        }
        window.show();
        host::pumpEvents();
        // A scripted run records the addresses it is asked to open and opens none.
        window.setOpensAddresses(args.script.empty());
        // Only one of listen and connect can be set; a listen failure is fatal, while connectTo
        // reports nothing here.
        if (args.listenPort >= 0) {
            if (!window.listen(static_cast<uint16_t>(args.listenPort), &error,
                               QString::fromStdString(args.listenAddress))) {
                std::fprintf(stderr, "quillex-host: cannot listen on port %d: %s\n", args.listenPort, error.c_str());
                return 1;
            }
            // Whoever started us learns the port (it may have been chosen by the system).
            std::printf("listening on %u\n", static_cast<unsigned>(window.listeningPort()));
            std::fflush(stdout);
        } else if (!args.connectHost.empty()) {
            window.connectTo(QString::fromStdString(args.connectHost), static_cast<uint16_t>(args.connectPort));
        }

        if (!args.script.empty()) {
            QFile file(QString::fromStdString(args.script));
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "quillex-host: cannot read %s\n", args.script.c_str());
                return 1;
            }
            QByteArray text = file.readAll();
            std::vector<std::string> errors;
            // The script is parsed from the whole file and run against the window; any error gives
            // exit status 3, but the dump and screenshot still follow.
            host::runScript(window, host::parseScript(std::string_view(text.constData(), text.size())), errors);
            for (const std::string& e : errors)
                std::fprintf(stderr, "quillex-host: %s\n", e.c_str());
            if (!errors.empty())
                status = 3;
        }
        // Called a second time after the script, before the dump and screenshot are taken.
        host::pumpEvents();

        // The dump has one line per entry of dumpLines, each ending in a newline, and replaces any
        // existing file.
        if (!args.dump.empty()) {
            std::ofstream out(args.dump, std::ios::binary | std::ios::trunc);
            for (const std::string& line : host::dumpLines(window))
                out << line << '\n';
            // Checking the stream after all writes catches an open or write failure; status 1
            // overrides 3.
            if (!out) {
                std::fprintf(stderr, "quillex-host: cannot write %s\n", args.dump.c_str());
                status = 1;
            }
        }
        // The window is captured as it is now, after the script and the second event pump.
        if (!args.screenshot.empty() && !window.grab().save(QString::fromStdString(args.screenshot), "PNG")) {
            std::fprintf(stderr, "quillex-host: cannot write %s\n", args.screenshot.c_str());
            status = 1;
        }
        // Without --exit the window stays open until the event loop ends; a nonzero loop result
        // makes the status 1, otherwise the earlier status stands.
        if (!args.exitAfter)
            status = QApplication::exec() != 0 ? 1 : status;
    }
    return status;
}
