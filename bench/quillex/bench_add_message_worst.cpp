// Peer messages shaped to hurt, written into the real message view offscreen: one message of each
// kind at the packet limit (64 KB) and at twice that, and the memory the view holds after many such
// messages. The cost of one message must grow with its size, not with its square.
// BENCH_KIND=<kind> runs one kind, BENCH_SCALE=n makes both messages n times larger,
// BENCH_NO_HISTORY=1 leaves out the full-history figures and BENCH_PICTURES=1 shows the pictures.
// The "pictures" kind names thousands of distinct pictures on a server that never answers: the time
// to add them, and the descriptors, memory and processor time while they are pending.

#include "quillex/core/kestro_core.h"
#include "quillex/core/message_view.h"
#include "tests/quillex/core/fake_host.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QScrollBar>
#include <QTimer>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t kPacketBytes = 65535;

long rssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A server on loopback that takes connections and never answers: its port.
int silentServer() {
    static int port = [] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4096) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::exit(1);
        return int(ntohs(address.sin_port));
    }();
    return port;
}

// The user folder of every view: its cache holds one picture, "C.gif", for the memory figures.
const std::string& userFolder() {
    static QTemporaryDir dir;
    static const std::string path = [] {
        const QString cache = dir.path() + QStringLiteral("/FileCache/10001");
        QDir().mkpath(cache);
        QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/face/14.gif"), cache + "/C.gif");
        return dir.path().toStdString();
    }();
    return path;
}

// A message of `count` pieces; the kinds are sized so that their count fills about one packet.
struct Kind {
    const char* name;
    size_t count;
    std::function<std::string(size_t)> piece;
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
        {"bold_runs", 16000, [](size_t) { return std::string("[b]x"); }},
        {"unknown_tags", 16000, [](size_t) { return std::string("[zz]"); }},
        {"faces", 10900, [](size_t) { return std::string("[face]"); }},
        // Links in a row: each one but the first gets a blank put in front of it.
        {"links", 3000, [](size_t i) { return std::string(i % 2 ? "[LinkUrl=u]a[/LinkUrl]" : "[Link=c]ab[/Link]"); }},
        // Embed links: each one is followed by its icon, whose place goes into the anchor list.
        {"embed_links", 2500, [](size_t) { return std::string("[LinkEmbed=c]ab[/LinkEmbed]"); }},
        // Embedded windows: a notice box each, as many as the packet holds.
        {"objects", 6500, [](size_t) { return std::string("[Object=2]"); }},
        {"one_word", 64000, [](size_t i) { return std::string(1, char('a' + i % 26)); }},
        {"chinese", 32000, [](size_t) { return std::string("\xd6\xd0"); }}, // 中
        {"brackets", 64000, [](size_t) { return std::string("["); }},
        {"short_lines", 21000, [](size_t) { return std::string("ab\n"); }},
        // Distinct pictures on the silent server: each one a download that stays pending.
        {"pictures", 2800,
         [](size_t i) { return "[ImgSrc==P" + std::to_string(i) + "~" + std::to_string(i) + ".gif]"; }},
    };
    return all;
}

std::string makeMessage(const Kind& kind, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += kind.piece(i);
    return text;
}

struct View {
    FakeHost host;
    IKestroCore* core = nullptr;
    IMessageView* view = nullptr;
    IMessageWriter* writer = nullptr;

    View() {
        host.record = false;
        host.userFolder = userFolder();
        // BENCH_PICTURES=1: faces and icons come from the picture library and pictures beside the
        // program (a release build puts both there); otherwise they are left out.
        if (qEnvironmentVariableIntValue("BENCH_PICTURES") == 1)
            host.appFolder = host.componentFolder = QCoreApplication::applicationDirPath().toStdString();
        host.window->resize(520, 460);
        host.window->show();
        host.AddRef();
        KestroHostRecord record{0, &host};
        if (Failed(CKestroCore::Create(&record, &core)))
            std::exit(1);
        core->GetView(&view);
        writer = static_cast<CMessageView*>(view);
        // The conversation is as large as in our chat window (the host places it), and it already
        // holds enough to show its scroll bar, as a chat does: the first message taller than the
        // view would otherwise lay everything out twice, once more for the narrower text beside the
        // new bar. Both sizes of a hostile message then fill what is painted.
        const auto edits = host.window->findChildren<QTextEdit*>();
        for (QTextEdit* edit : edits)
            edit->setGeometry(0, 0, 520, 380);
        // Files and pictures are fetched from the silent server.
        const std::string server = "[FileSrc==S~1.txt ip=16777343 port=" + std::to_string(silentServer()) + "]";
        writer->AddMessage(server.c_str(), int32_t(server.size()), 0xFF0000, 0);
        for (int i = 0; i < 1000; ++i) {
            const char* hello = "hello, are you there?";
            writer->AddMessage(hello, int32_t(std::strlen(hello)), 0xFF0000, 0);
            QApplication::processEvents();
            if (!edits.isEmpty() && edits.front()->verticalScrollBar()->isVisible())
                break;
        }
    }
    ~View() {
        core->Close();
        view->Release();
        core->Release();
        QApplication::processEvents();
    }
};

// Milliseconds for one message into a fresh view, up to its redraw: the least of five, since other
// work on the machine can only add to a round.
double timeOne(const std::string& message) {
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        View v;
        const auto start = std::chrono::steady_clock::now();
        v.writer->AddMessage(message.c_str(), int32_t(message.size()), 0xFF0000, 0);
        QApplication::processEvents();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = round == 0 ? ms : std::min(best, ms);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    timeOne("warm-up [b]fonts[/b] and [LinkUrl=u]layout[/LinkUrl]");

    // One kind only, for profiling: BENCH_KIND=links
    const QByteArray only = qgetenv("BENCH_KIND");
    for (const Kind& kind : kinds()) {
        if (!only.isEmpty() && only != kind.name)
            continue;
        // BENCH_SCALE=4 times both messages by 4 (beyond the packet limit), to see the trend.
        const size_t scale = std::max(1, qEnvironmentVariableIntValue("BENCH_SCALE"));
        std::string one = makeMessage(kind, kind.count * scale);
        if (scale == 1 && one.size() > kPacketBytes)
            one.resize(kPacketBytes);
        const std::string two = makeMessage(kind, kind.count * 2 * scale);
        const double ms1 = timeOne(one);
        const double ms2 = timeOne(two);
        std::printf("add_message_worst kind=%s bytes=%zu ms=%.1f bytes_2x=%zu ms_2x=%.1f growth=%.2f\n", kind.name,
                    one.size(), ms1, two.size(), ms2, ms2 / ms1);
        std::fflush(stdout);
    }

    // A click on a command link clears the links outside any message's edit: every embed icon of
    // the conversation becomes a blank at once. The time of that clearing after one message of
    // embed links, and after one twice as long.
    if (only.isEmpty() || only == "embed_links") {
        double ms[2] = {};
        for (int twice = 0; twice < 2; ++twice) {
            View v;
            const Kind& embed = *std::find_if(kinds().begin(), kinds().end(),
                                              [](const Kind& k) { return std::string_view(k.name) == "embed_links"; });
            const std::string message = makeMessage(embed, 2500 * size_t(twice + 1));
            v.writer->AddMessage(message.c_str(), int32_t(message.size()), 0xFF0000, 0);
            QApplication::processEvents();
            const auto start = std::chrono::steady_clock::now();
            static_cast<CMessageView*>(v.view)->ClearLinks(false);
            QApplication::processEvents();
            ms[twice] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        std::printf("clear_links kind=embed_links links=2500 ms=%.1f links_2x=5000 ms_2x=%.1f growth=%.2f\n", ms[0],
                    ms[1], ms[1] / ms[0]);
        std::fflush(stdout);
    }

    // While a packet of distinct pictures is pending on a server that never answers: descriptors,
    // memory and processor time over three seconds, against the view before the message.
    if (only.isEmpty() || only == "pictures") {
        View v;
        const Kind& pictures = *std::find_if(kinds().begin(), kinds().end(),
                                             [](const Kind& k) { return std::string_view(k.name) == "pictures"; });
        std::string message = makeMessage(pictures, pictures.count);
        if (message.size() > kPacketBytes)
            message.resize(kPacketBytes);
        QApplication::processEvents();
        const int fdsBefore = openDescriptors();
        const long rssBefore = rssKb();
        v.writer->AddMessage(message.c_str(), int32_t(message.size()), 0xFF0000, 0);
        QApplication::processEvents();
        const double cpuStart = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        int mostFds = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
            QEventLoop idle; // sleeps between events, as the host's loop does
            QTimer::singleShot(50, &idle, &QEventLoop::quit);
            idle.exec();
            mostFds = std::max(mostFds, openDescriptors());
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("add_message_pending kind=pictures pictures=%zu fds_before=%d fds_most=%d rss_kb_before=%ld "
                    "rss_kb_pending=%ld cpu_percent=%.1f\n",
                    pictures.count, fdsBefore, mostFds, rssBefore, rssKb(), 100.0 * (cpuSeconds() - cpuStart) / wall);
        std::fflush(stdout);
    }

    // Memory with objects: messages of faces and a cached picture (BENCH_PICTURES=1), the history
    // cut again and again; after 10,000 messages the view should hold what it held after 1,000.
    if (only.isEmpty() && qEnvironmentVariableIntValue("BENCH_PICTURES") == 1) {
        View v;
        std::string message;
        for (int i = 0; i < 10; ++i)
            message += "[face]14[/face][ImgSrc=C~1.gif]";
        const int count = argc > 1 ? std::max(2000, std::atoi(argv[1])) : 10000;
        long at1000 = 0;
        for (int i = 1; i <= count; ++i) {
            v.writer->AddMessage(message.c_str(), int32_t(message.size()), 0xFF0000, 0);
            QApplication::processEvents();
            if (i == 1000)
                at1000 = rssKb();
        }
        const long atEnd = rssKb();
        std::printf("add_message_memory_objects messages=%d objects_per_message=20 rss_kb=%ld rss_kb_at_1000=%ld "
                    "ratio=%.2f\n",
                    count, atEnd, at1000, double(atEnd) / double(at1000));
        std::fflush(stdout);
    }

    // Memory: hostile messages of every kind (a sixteenth of a packet each), with headers, so the
    // history of 50 messages is cut again and again.
    const int many = argc > 1 ? std::max(2000, std::atoi(argv[1])) : 10000;
    std::vector<std::string> hostile;
    for (const Kind& kind : kinds())
        hostile.push_back(makeMessage(kind, kind.count / 16));
    if (only.isEmpty()) {
        View v;
        long at1000 = 0;
        for (int i = 1; i <= many; ++i) {
            const std::string& m = hostile[size_t(i) % hostile.size()];
            v.writer->AddMessage(m.c_str(), int32_t(m.size()), 0xFF0000, 0);
            QApplication::processEvents();
            if (i == 1000)
                at1000 = rssKb();
        }
        const long atEnd = rssKb();
        std::printf("add_message_memory_hostile messages=%d rss_kb=%ld rss_kb_at_1000=%ld ratio=%.2f\n", many, atEnd,
                    at1000, double(atEnd) / double(at1000));
    }

    // The most a history can hold: 60 messages of each kind at the packet limit, one view per kind.
    // After the view's first 30 messages, the 20th, 30th, 40th, 50th and 60th cut the oldest ten;
    // `trim_ms` is the slowest of these.
    for (const Kind& kind : kinds()) {
        if ((!only.isEmpty() && only != kind.name) || qEnvironmentVariableIsSet("BENCH_NO_HISTORY"))
            continue;
        std::string full = makeMessage(kind, kind.count);
        if (full.size() > kPacketBytes)
            full.resize(kPacketBytes);
        View history;
        std::vector<double> ms;
        for (int i = 0; i < 60; ++i) {
            const auto start = std::chrono::steady_clock::now();
            history.writer->AddMessage(full.c_str(), int32_t(full.size()), 0xFF0000, 0);
            QApplication::processEvents();
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        double trim = 0;
        for (int at : {59, 49, 39, 29, 19}) {
            trim = std::max(trim, ms[size_t(at)]);
            ms.erase(ms.begin() + at);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("add_message_full_history kind=%s messages=60 bytes=%zu median_ms=%.1f trim_ms=%.1f\n", kind.name,
                    full.size(), ms[ms.size() / 2], trim);
        std::fflush(stdout);
    }
    return 0;
}
