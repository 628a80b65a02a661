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

#include <functional>
#include <string>
#include <vector>

namespace {

// A small HTTP server on loopback: "/ok" answers 200 with a body, everything else 404.
class HttpServer : public QTcpServer {
public:
    HttpServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    const QByteArray request = s->peek(8192);
                    if (!request.contains("\r\n\r\n"))
                        return;
                    s->readAll();
                    const QByteArray path = request.split(' ').value(1);
                    QByteArray reply;
                    if (path == "/ok") {
                        reply = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\nhello world";
                    } else {
                        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
                    }
                    s->write(reply);
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(serverPort()) + path; }
};

// The caller's side: counts references and records what was reported and on which thread.
class Sink final : public IDownloadSink {
public:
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
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    HRESULT OnComplete(int32_t cookie, const char* path) override {
        events.push_back("complete " + std::string(path));
        cookies.push_back(cookie);
        threads.push_back(QThread::currentThread());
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
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out != nullptr)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
};

bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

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
    buffer->AppendUInt16(1);
    buffer->AppendUInt16(2);
    buffer->AppendBytes("ab", 2);
    ASSERT_EQ(buffer->Size(), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->Data()), 6), std::string("\0\1\0\2ab", 6));

    // How a received packet is read: a 16-bit zero at the end terminates its text.
    const uint32_t size = buffer->Size();
    buffer->SetPosition(size);
    buffer->AppendUInt16(0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->Data()) + 4), "ab");

    uint16_t value = 0;
    EXPECT_EQ(buffer->ReadUInt16(2, &value), S_OK);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(buffer->ReadUInt16(7, &value), E_FAIL);
    char out[4];
    EXPECT_EQ(buffer->ReadBytes(0xFFFFFFF0u, out, 0x20), E_FAIL);
    EXPECT_EQ(CreateBuffer(nullptr), E_POINTER);
    EXPECT_EQ(buffer->Release(), 0u);
}

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.isListening());
        ASSERT_EQ(CreateHttpDownload(&download), S_OK);
    }
    void TearDown() override {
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
    EXPECT_LT(download->Start(server.url("/ok").c_str(), nowhere.c_str(), &sink, nullptr), 0);
    EXPECT_EQ(download->Start(nullptr, path.c_str(), &sink, nullptr), E_POINTER);
    EXPECT_EQ(download->Start(server.url("/ok").c_str(), nullptr, &sink, nullptr), E_POINTER);
    EXPECT_EQ(download->Start(server.url("/ok").c_str(), path.c_str(), nullptr, nullptr), E_POINTER);
    EXPECT_LT(download->Start(server.url("/ok").c_str(), path.c_str(), &notASink, nullptr), 0);
    EXPECT_LT(download->Start("file:///etc/passwd", path.c_str(), &sink, nullptr), 0);
    waitFor([] { return false; }, 200);
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(CreateHttpDownload(nullptr), E_POINTER);
}

TEST_F(Download, NothingIsReportedAfterTheLastRelease) {
    const std::string path = dir.filePath("late.gif");
    ASSERT_EQ(download->Start(server.url("/ok").c_str(), path.c_str(), &sink, nullptr), S_OK);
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
