/*
 * Tests the network module through its COM-style interfaces: a byte buffer that writes big-endian
 * values and reads only within bounds, and an HTTP download that saves a URL to a file and reports
 * to a caller's sink. A loopback HttpServer gives each path a fixed reply or none at all, so every
 * case from success to a stalled connection can be reproduced. Sink records each report with its
 * cookie and thread and keeps a bare reference count, which the Download fixture checks at
 * teardown. waitFor pumps the event loop, because reports arrive later on the starting thread and
 * never from inside Start.
 */
#include "netmule/netmule.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A small HTTP server on loopback, answering by path:
//   /ok            200 "hello world"
//   /empty         200 with no body
//   /endless       200 without Content-Length, more bytes than any download may keep
//   /stall         never answers (the connection stays open)
//   /to-ok         302 to /ok on this server
//   /elsewhere     302 to the address in `elsewhere`
//   anything else  404
class HttpServer : public QTcpServer {
public:
    HttpServer() {
        // One signal can stand for several connections, so the loop drains every pending socket.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] { answer(s); });
                connect(s, &QTcpSocket::disconnected, s, [this, s] {
                    // A stalled socket that the client closes lowers the live count, so tests can
                    // wait for it to reach zero.
                    if (s->property("stalled").toBool())
                        --stalled;
                    s->deleteLater();
                });
            }
        });
        // Port 0 lets the system pick a free port, which url reads back.
        listen(QHostAddress::LocalHost, 0);
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(serverPort()) + path; }

    int requests = 0;
    int stalled = 0; // connections open on /stall now
    int mostStalled = 0;
    std::string elsewhere;

private:
    void answer(QTcpSocket* s) {
        // peek leaves the bytes in the socket, so a request that arrives in pieces is read again
        // whole on the next readyRead, until the blank line ends its header.
        const QByteArray request = s->peek(8192);
        if (!request.contains("\r\n\r\n"))
            return;
        s->readAll();
        ++requests;
        // A request line is method, path and version, so the path is the second field split on
        // spaces.
        const QByteArray path = request.split(' ').value(1);
        QByteArray reply;
        if (path == "/ok") {
            reply = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\nhello world";
        } else if (path == "/empty") {
            reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else if (path == "/endless") {
            // With no Content-Length, the 9 MiB body ends only when the server closes, so the
            // client cannot know its size beforehand.
            reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(9 * 1024 * 1024, 'x');
        } else if (path == "/stall") {
            s->setProperty("stalled", true);
            // mostStalled keeps the peak number of stalled connections open at one time.
            mostStalled = std::max(mostStalled, ++stalled);
            return;
        } else if (path == "/to-ok") {
            // The relative Location keeps this redirect on the same server.
            reply = "HTTP/1.1 302 Found\r\nLocation: /ok\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved";
        } else if (path == "/elsewhere") {
            reply = "HTTP/1.1 302 Found\r\nLocation: " + QByteArray::fromStdString(elsewhere) +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else {
            reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
        }
        s->write(reply);
        s->disconnectFromHost();
    }
};

// The caller's side: counts references and records what was reported and on which thread.
class Sink final : public IDownloadSink {
public:
    // Keeps the COM rules: a null out pointer is refused, the pointer is cleared, only the two
    // interfaces are granted, and a reference is added only when one is handed out.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_IDownloadSink))
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IDownloadSink*>(this);
        return S_OK;
    }
    // These only count, because the sink lives on the stack and must never be deleted.
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    HRESULT OnComplete(int32_t cookie, const char* path) override {
        events.push_back("complete " + std::string(path));
        cookies.push_back(cookie);
        threads.push_back(QThread::currentThread());
        // Lets a test act from inside the completion report.
        if (onComplete)
            onComplete();
        return S_OK;
    }
    HRESULT OnFailure(int32_t cookie, int32_t status, const char* reason, const char* path) override {
        events.push_back("failure " + std::to_string(status) + " " + std::string(path));
        reasons.push_back(reason);
        cookies.push_back(cookie);
        threads.push_back(QThread::currentThread());
        return S_OK;
    }

    // Starts at 1 for the test's own reference; any reference the download takes must be given
    // back.
    uint32_t refs = 1;
    std::function<void()> onComplete;
    std::vector<std::string> events;
    std::vector<std::string> reasons;
    std::vector<int32_t> cookies;
    std::vector<QThread*> threads;
};

// A caller object that does not answer for the sink interface.
class NotASink final : public IUnknown {
public:
    // It refuses every interface, so a download given it finds no sink to report to.
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out != nullptr)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
};

// Runs the event loop in waits of at most 50 ms until done holds or ms pass, then asks done once
// more so a success at the last moment counts. With a predicate that is always false it just runs
// the loop for ms.
bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// Takes a free port and closes it again, so a connection there is refused as long as nothing else
// binds it.
uint16_t closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const uint16_t port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

TEST(NetBuffer, WritesPacketsInNetworkOrder) {
    INetBuffer* buffer = nullptr;
    ASSERT_EQ(CreateBuffer(&buffer), S_OK);
    EXPECT_EQ(buffer->Size(), 0u);
    // High byte first: 1 is written as 00 01.
    buffer->AppendUInt16(1);
    buffer->AppendUInt16(2);
    buffer->AppendBytes("ab", 2);
    ASSERT_EQ(buffer->Size(), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->Data()), 6), std::string("\0\1\0\2ab", 6));

    // How a received packet is read: a 16-bit zero at the end terminates its text.
    const uint32_t size = buffer->Size();
    // Putting the position at the end makes the terminator follow the text.
    buffer->SetPosition(size);
    buffer->AppendUInt16(0);
    // Past the two 16-bit values, "ab" is read up to the zero terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->Data()) + 4), "ab");

    uint16_t value = 0;
    EXPECT_EQ(buffer->ReadUInt16(2, &value), S_OK);
    EXPECT_EQ(value, 2);
    // The buffer now holds 8 bytes, and two bytes at offset 7 run past the end.
    EXPECT_EQ(buffer->ReadUInt16(7, &value), E_FAIL);
    char out[4];
    // Offset plus length wraps past 2^32 to a small value; the read must still fail instead of
    // landing inside the buffer.
    EXPECT_EQ(buffer->ReadBytes(0xFFFFFFF0u, out, 0x20), E_FAIL);
    EXPECT_EQ(CreateBuffer(nullptr), E_POINTER);
    // CreateBuffer's reference was the only one.
    EXPECT_EQ(buffer->Release(), 0u);
}

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.isListening());
        ASSERT_EQ(CreateHttpDownload(&download), S_OK);
    }
    void TearDown() override {
        // A test may have released the download itself and cleared the pointer.
        if (download != nullptr)
            download->Release();
        EXPECT_EQ(sink.refs, 1u) << "the download keeps no reference once it has reported";
    }

    HttpServer server;
    testsupport::TempDir dir;
    Sink sink;
    IHttpDownload* download = nullptr;
};

TEST_F(Download, CompletedFileIsReportedOnTheStartingThread) {
    const std::string path = dir.filePath("pic.gif");
    int32_t cookie = -1;
    ASSERT_EQ(download->Start(server.url("/ok").c_str(), path.c_str(), &sink, &cookie), S_OK);
    EXPECT_TRUE(sink.events.empty()) << "nothing is reported from inside start";
    ASSERT_TRUE(waitFor([&] { return !sink.events.empty(); }));
    EXPECT_EQ(sink.events, (std::vector<std::string>{"complete " + path}));
    EXPECT_EQ(sink.cookies, (std::vector<int32_t>{cookie}));
    EXPECT_EQ(sink.threads, (std::vector<QThread*>{QThread::currentThread()}));
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("hello world"));
    // Only the finished file is in the folder, with no temporary part file left.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("pic.gif")});
}

TEST_F(Download, FailuresCarryAReasonAndLeaveNoFile) {
    const std::string missing = dir.filePath("missing.gif");
    const std::string refused = dir.filePath("refused.gif");
    const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(closedPort()) + "/ok";
    ASSERT_EQ(download->Start(server.url("/missing").c_str(), missing.c_str(), &sink, nullptr), S_OK);
    ASSERT_EQ(download->Start(refusedUrl.c_str(), refused.c_str(), &sink, nullptr), S_OK);
    ASSERT_TRUE(waitFor([&] { return sink.events.size() == 2; }));
    std::sort(sink.events.begin(), sink.events.end());
    // A fetch that got no HTTP answer reports status 0, so after sorting it comes first.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"failure 0 " + refused, "failure 404 " + missing}));
    for (const std::string& reason : sink.reasons)
        EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(std::find(sink.reasons.begin(), sink.reasons.end(), "HTTP 404") != sink.reasons.end());
    EXPECT_EQ(sink.threads, (std::vector<QThread*>(2, QThread::currentThread())));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(Download, StartThatCannotBeginFailsAtOnce) {
    const std::string path = dir.filePath("x.gif");
    const std::string nowhere = dir.filePath("no/such/folder/x.gif");
    NotASink notASink;
    // A missing target folder makes Start itself return an error instead of reporting through the
    // sink.
    EXPECT_LT(download->Start(server.url("/ok").c_str(), nowhere.c_str(), &sink, nullptr), 0);
    EXPECT_EQ(download->Start(nullptr, path.c_str(), &sink, nullptr), E_POINTER);
    EXPECT_EQ(download->Start(server.url("/ok").c_str(), nullptr, &sink, nullptr), E_POINTER);
    EXPECT_EQ(download->Start(server.url("/ok").c_str(), path.c_str(), nullptr, nullptr), E_POINTER);
    // A caller whose object does not answer for IDownloadSink is refused before any fetch begins.
    EXPECT_LT(download->Start(server.url("/ok").c_str(), path.c_str(), &notASink, nullptr), 0);
    // A URL that is not http is refused at once.
    EXPECT_LT(download->Start("file:///etc/passwd", path.c_str(), &sink, nullptr), 0);
    // 200 ms of events show that none of the refused starts is reported later.
    waitFor([] { return false; }, 200);
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(CreateHttpDownload(nullptr), E_POINTER);
}

TEST_F(Download, NothingIsReportedAfterTheLastRelease) {
    const std::string path = dir.filePath("late.gif");
    ASSERT_EQ(download->Start(server.url("/ok").c_str(), path.c_str(), &sink, nullptr), S_OK);
    // The last reference goes while the fetch is still running.
    download->Release();
    download = nullptr;
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(sink.events.empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
}

TEST_F(Download, SinkMayStartAgainOrReleaseTheDownloadWhileBeingTold) {
    const std::string first = dir.filePath("1.gif");
    const std::string second = dir.filePath("2.gif");
    const std::string third = dir.filePath("3.gif");
    sink.onComplete = [&] {
        // The first completion starts two more fetches from inside the report; the next completion
        // releases the download.
        if (sink.events.size() == 1) {
            EXPECT_EQ(download->Start(server.url("/ok").c_str(), second.c_str(), &sink, nullptr), S_OK);
            EXPECT_EQ(download->Start(server.url("/ok").c_str(), third.c_str(), &sink, nullptr), S_OK);
        } else {
            download->Release(); // the last reference goes inside the notification
            download = nullptr;
        }
    };
    ASSERT_EQ(download->Start(server.url("/ok").c_str(), first.c_str(), &sink, nullptr), S_OK);
    ASSERT_TRUE(waitFor([&] { return download == nullptr; }));
    waitFor([] { return false; }, 300);
    // The fetch still running when the download went is not reported.
    EXPECT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0], "complete " + first);
}

// What a partner controls cannot become a file: a body beyond the limit however it is sent, an
// empty answer, an error page, a redirect to another server.
TEST_F(Download, OnlyACompleteBodyWithinTheLimitFromTheSameServerBecomesAFile) {
    HttpServer other;
    // The second server has its own port, so this redirect leads to a different server.
    server.elsewhere = other.url("/ok");
    struct Case {
        const char* path;
        const char* file;
        bool complete;
    };
    const Case cases[] = {
        {"/endless", "endless.txt", false}, {"/empty", "empty.gif", false},        {"/missing", "missing.gif", false},
        {"/elsewhere", "elsewhere.gif", false}, {"/to-ok", "moved.gif", true},
    };
    for (const Case& c : cases)
        ASSERT_EQ(download->Start(server.url(c.path).c_str(), dir.filePath(c.file).c_str(), &sink, nullptr), S_OK);
    // The long wait allows for the 9 MiB body.
    ASSERT_TRUE(waitFor([&] { return sink.events.size() == std::size(cases); }, 30000));
    for (const Case& c : cases) {
        const std::string path = dir.filePath(c.file);
        const bool completed = std::find(sink.events.begin(), sink.events.end(), "complete " + path) != sink.events.end();
        EXPECT_EQ(completed, c.complete) << c.path;
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("moved.gif")})
        << "no part file, no empty file, no error page is left";
    EXPECT_EQ(other.requests, 0) << "a redirect to another port is not followed";
    const auto has = [&](const char* text) {
        return std::any_of(sink.reasons.begin(), sink.reasons.end(),
                           [&](const std::string& r) { return r.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("larger than")) << "the body is counted as it arrives, not by its announced length";
    EXPECT_TRUE(has("empty"));
    EXPECT_TRUE(has("redirect"));
}

// Every fetch asked for gets an answer, however many there are and however few descriptors the
// process may open: the rest wait while a few run per object and a bounded number per process.
TEST_F(Download, ManyFetchesWaitTheirTurnWithinFewDescriptors) {
    // The soft limit on open files drops to at most 256, far below the 1,200 fetches requested,
    // and is restored at the end.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(256, saved.rlim_cur);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // Counts this process's descriptors through /proc.
    const auto openDescriptors = [] { return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size(); };
    const qsizetype before = openDescriptors();

    // Stalled: a few connections per object, a bounded number in the process.
    std::vector<IHttpDownload*> others(12);
    for (IHttpDownload*& d : others) {
        ASSERT_EQ(CreateHttpDownload(&d), S_OK);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(d->Start(server.url("/stall").c_str(), dir.filePath(QStringLiteral("s%1").arg(i)).c_str(), &sink,
                               nullptr),
                      S_OK);
    }
    // Waits for 32 stalled connections, then 300 ms more to see whether any further ones get
    // through.
    waitFor([&] { return server.stalled >= 32; }, 5000);
    waitFor([] { return false; }, 300);
    // The process never runs more than 32 at once, although twelve objects hold fetches.
    EXPECT_EQ(server.mostStalled, 32);
    EXPECT_LT(openDescriptors() - before, 100);
    // Releasing the objects must close their stalled connections.
    for (IHttpDownload* d : others)
        d->Release();
    EXPECT_TRUE(waitFor([&] { return server.stalled == 0; }));

    // Waiting fetches are bounded too: beyond 8,192 the one that waited longest gives up.
    Sink waiting;
    IHttpDownload* crowded = nullptr;
    ASSERT_EQ(CreateHttpDownload(&crowded), S_OK);
    std::vector<int32_t> cookies;
    // The failures expected at indices 4 to 6 mean that four fetches run at once on this object
    // and 8,192 may wait; each of the last three starts pushes out the fetch that has waited
    // longest.
    for (int i = 0; i < 4 + 8192 + 3; ++i) {
        int32_t cookie = 0;
        ASSERT_EQ(crowded->Start(server.url("/stall").c_str(), dir.filePath(QStringLiteral("w%1").arg(i)).c_str(),
                                 &waiting, &cookie),
                  S_OK);
        cookies.push_back(cookie);
    }
    EXPECT_TRUE(waitFor([&] { return waiting.cookies.size() == 3; }, 5000));
    EXPECT_EQ(waiting.cookies, std::vector<int32_t>(cookies.begin() + 4, cookies.begin() + 7));
    EXPECT_EQ(waiting.reasons, std::vector<std::string>(3, "too many downloads waiting"));
    crowded->Release();
    // Releasing an object with fetches still queued gives back every reference it held to the
    // sink.
    EXPECT_EQ(waiting.refs, 1u);
    EXPECT_TRUE(waitFor([&] { return server.stalled == 0; }));

    // Answered: 1,000 fetches from one object all complete.
    const int count = 1000;
    // A thousand answered fetches on one object must all complete despite the lowered descriptor
    // limit.
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(
            download->Start(server.url("/ok").c_str(), dir.filePath(QStringLiteral("p%1").arg(i)).c_str(), &sink, nullptr),
            S_OK);
    EXPECT_TRUE(waitFor([&] { return sink.events.size() == size_t(count); }, 60000));
    EXPECT_EQ(std::count_if(sink.events.begin(), sink.events.end(),
                            [](const std::string& e) { return e.rfind("complete ", 0) == 0; }),
              count);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}
