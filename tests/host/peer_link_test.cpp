// The frames between two hosts: whole frames come out however the bytes arrive; a hostile frame
// or a closed connection ends the connection with a notice.
#include "host/frame_reader.h"
#include "host/peer_link.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using host::FrameReader;
using Status = FrameReader::Status;

// Checks the framing and peer connection of the host. FrameReader turns a byte stream into whole
// length-prefixed frames, and a bad length stops it for good. PeerLink on loopback carries packets
// both ways and ends the connection with a notice. It lets in only a partner that greets in time
// with the right uin and pass-phrase, and it reports a partner that cannot be reached. The fixture
// owns a link that listens as uin 1 for partner 2 and records packets and notices. Its waitFor
// pumps the Qt event loop until a condition holds, so every check on the network runs only after
// events have been processed.
std::string header(uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16 & 0xFF), static_cast<char>(n >> 8 & 0xFF),
            static_cast<char>(n & 0xFF)};
}

// The stream holds three whole frames, then a header that announces 5 bytes but is followed by
// only the 3 bytes of "cut".
TEST(FrameReader, WholeFramesComeOutHoweverTheBytesArrive) {
    const std::string stream = FrameReader::frame("ab") + FrameReader::frame(std::string(70000, 'x')) +
                               FrameReader::frame("c") + header(5) + "cut";
    // Steps of 1 and 3 split the 4-byte length itself, 4096 splits the 70000-byte frame over many
    // appends, and the full size delivers everything in one append.
    for (size_t step : {size_t(1), size_t(3), size_t(4096), stream.size()}) {
        FrameReader reader;
        std::vector<std::string> frames;
        for (size_t at = 0; at < stream.size(); at += step) {
            const std::string piece = stream.substr(at, step);
            reader.append(piece.data(), piece.size());
            std::string frame;
            // One append may complete several frames or none, so every finished frame is drained
            // after each append.
            while (reader.next(frame) == Status::Frame)
                frames.push_back(frame);
        }
        ASSERT_EQ(3u, frames.size()) << "step " << step;
        EXPECT_EQ("ab", frames[0]);
        EXPECT_EQ(70000u, frames[1].size());
        EXPECT_EQ("c", frames[2]);
        // Only 3 of the 5 announced bytes arrived, so the reader is still inside a frame.
        EXPECT_TRUE(reader.midFrame()) << "the last frame was cut";
    }
}

TEST(FrameReader, HostileLengthsBreakTheStreamForGood) {
    const struct {
        std::string bytes;
        Status status;
    } cases[] = {
        {header(0) + FrameReader::frame("ok"), Status::Empty},
        {header(0xFFFFFFFF), Status::TooLong},
        {header(FrameReader::kMaxFrame + 1) + "x", Status::TooLong},
        {header(FrameReader::kMaxFrame), Status::NeedMore}, // the largest frame allowed, still coming
        {std::string("\0\0", 2), Status::NeedMore},         // half a length
    };
    // A zero length gives Empty even with a good frame right behind it. kMaxFrame + 1 gives
    // TooLong with only one body byte present, so the check uses the length alone. Exactly
    // kMaxFrame is accepted and simply waits for more.
    for (const auto& c : cases) {
        FrameReader reader;
        reader.append(c.bytes.data(), c.bytes.size());
        std::string frame;
        EXPECT_EQ(c.status, reader.next(frame)) << c.bytes.size();
        // Nothing after a broken frame is read as a frame.
        const std::string more = FrameReader::frame("next");
        reader.append(more.data(), more.size());
        // With NeedMore the appended bytes just continue the pending frame. Every other status
        // must come back again even after a well-formed frame is appended.
        if (c.status != Status::NeedMore) {
            EXPECT_EQ(c.status, reader.next(frame));
        }
    }
}

// Frames a greeting from uin, with the secret flag claiming a pass-phrase, and a nonce of
// kNonceSize 'n' bytes.
std::string hello(uint32_t uin, bool secret = false) {
    return FrameReader::frame(host::PeerLink::helloPayload(uin, secret, QByteArray(host::PeerLink::kNonceSize, 'n')));
}

// A host listening on loopback (as uin 1, for partner 2), and a raw socket that plays a hostile partner.
class PeerLinkTest : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, which the tests read back through
    // listeningPort(); the empty pass-phrase means no pass-phrase is set.
    void SetUp() override {
        link.onPacket = [this](const std::string& p) { packets.push_back(p); };
        link.onNotice = [this](const std::string& n) { notices.push_back(n); };
        link.setIdentity(1, 2, "");
        std::string error;
        ASSERT_TRUE(link.listen(0, &error)) << error;
    }
    // Polls in 20 ms slices for at most 10000 ms and never fails by itself, so callers assert
    // afterwards.
    template <typename Done> void waitFor(Done done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Plays partner 2. It greets first so the link accepts it, waits until the link is connected,
    // then sends the case's bytes and optionally closes. It waits until the link has dropped and
    // has at least two notices.
    void partnerSends(const std::string& bytes, bool close) {
        QTcpSocket partner;
        partner.connectToHost(QStringLiteral("127.0.0.1"), link.listeningPort());
        ASSERT_TRUE(partner.waitForConnected(5000));
        const std::string greeting = hello(2);
        partner.write(greeting.data(), static_cast<qint64>(greeting.size()));
        waitFor([&] { return link.connected(); });
        partner.write(bytes.data(), static_cast<qint64>(bytes.size()));
        partner.flush();
        partner.waitForBytesWritten(5000);
        if (close)
            partner.disconnectFromHost();
        waitFor([&] { return !link.connected() && notices.size() >= 2; });
        // Drops the raw socket at once, whatever its state, before it goes out of scope.
        partner.abort();
    }
    bool lastNoticeHas(const char* text) const {
        return !notices.empty() && notices.back().find(text) != std::string::npos;
    }

    host::PeerLink link;
    std::vector<std::string> packets;
    std::vector<std::string> notices;
};

// packets is how many packets must reach onPacket before the connection ends. The first case, for
// instance, delivers its 5-byte packet and then breaks on the zero length.
TEST_F(PeerLinkTest, ABrokenFrameOrAClosedConnectionEndsTheConnectionWithANotice) {
    const struct {
        std::string bytes;
        bool close;
        const char* notice;
        size_t packets;
    } cases[] = {
        {FrameReader::frame(std::string("\0\x01\0\x01x", 5)) + header(0), false, "空的数据帧", 1},
        {header(0xFFFFFFFF) + "xxxx", false, "超过 1 MiB", 0},
        {header(FrameReader::kMaxFrame + 1), false, "超过 1 MiB", 0},
        {FrameReader::frame("ab") + header(10) + "cut", true, "中途断开", 1},
        {FrameReader::frame("ab"), true, "对方关闭了连接", 1},
    };
    // Every case reuses the same listening link, so it must take a new partner after each drop,
    // and the recorders are cleared first.
    for (const auto& c : cases) {
        packets.clear();
        notices.clear();
        partnerSends(c.bytes, c.close);
        EXPECT_FALSE(link.connected());
        EXPECT_EQ(c.packets, packets.size()) << c.notice;
        EXPECT_TRUE(lastNoticeHas(c.notice)) << (notices.empty() ? "no notice" : notices.back());
        // After the drop, send must refuse the packet.
        EXPECT_FALSE(link.send("\x00\x01\x00\x00")) << "nothing goes out on a closed connection";
    }
}

// A second PeerLink dials the fixture's link, so both the dialing side and the listening side are
// checked.
TEST_F(PeerLinkTest, PacketsGoBothWays) {
    host::PeerLink other;
    other.setIdentity(2, 1, "");
    std::vector<std::string> received;
    other.onPacket = [&](const std::string& p) { received.push_back(p); };
    other.connectTo(QStringLiteral("127.0.0.1"), link.listeningPort());
    waitFor([&] { return link.connected() && other.connected(); });
    ASSERT_TRUE(other.send(std::string("\0\x01\0\x02hi", 6)));
    ASSERT_TRUE(link.send(std::string("\0\x01\0\x02yo", 6)));
    // A packet longer than kMaxFrame is refused at send.
    EXPECT_FALSE(link.send(std::string(FrameReader::kMaxFrame + 1, 'x')));
    waitFor([&] { return !packets.empty() && !received.empty(); });
    EXPECT_EQ((std::vector<std::string>{std::string("\0\x01\0\x02hi", 6)}), packets);
    EXPECT_EQ((std::vector<std::string>{std::string("\0\x01\0\x02yo", 6)}), received);
    // The local address is a 32-bit value in host order: 0x7F000001 is 127.0.0.1.
    EXPECT_EQ(0x7F000001u, other.localAddress());
}

// Only the partner gets in: one that says hello in time, with the partner's uin (and the
// pass-phrase, when one is set). Strangers neither hold the place nor reach the conversation.
TEST_F(PeerLinkTest, OnlyThePartnerThatSaysHelloInTimeGetsIn) {
    // A 500 ms hello timeout drops the silent stranger quickly; an interval of 0 lets every
    // refusal produce its notice.
    link.setHelloTimeout(500);
    link.setRefusalNoticeInterval(0);
    const std::string packet("\0\x01\0\x02hi", 6);
    const struct {
        std::string bytes;
        const char* notice;
    } strangers[] = {
        {"", "秒内完成问候"},                                     // silent
        {FrameReader::frame(packet), "没有先发送问候帧"},         // a packet before any hello
        {hello(3) + FrameReader::frame(packet), "号码 3 不是 2"}, // another uin
        {hello(2, true), "口令设置不同"},                         // wants a pass-phrase we do not have
    };
    // Each stranger sends its bytes and waits for a notice. The notice must name the reason, the
    // link must stay unconnected and no packet may reach onPacket.
    for (const auto& s : strangers) {
        notices.clear();
        QTcpSocket stranger;
        stranger.connectToHost(QStringLiteral("127.0.0.1"), link.listeningPort());
        ASSERT_TRUE(stranger.waitForConnected(5000));
        stranger.write(s.bytes.data(), static_cast<qint64>(s.bytes.size()));
        stranger.flush();
        waitFor([&] { return !notices.empty(); });
        ASSERT_FALSE(notices.empty()) << s.notice;
        EXPECT_NE(std::string::npos, notices.back().find(s.notice)) << notices.back();
        EXPECT_FALSE(link.connected()) << s.notice;
        EXPECT_TRUE(packets.empty()) << s.notice;
    }

    // The partner, then a stranger while the partner is there, then the partner again after a drop.
    auto partner = std::make_unique<host::PeerLink>();
    partner->setIdentity(2, 1, "");
    partner->connectTo(QStringLiteral("127.0.0.1"), link.listeningPort());
    waitFor([&] { return link.connected() && partner->connected(); });
    ASSERT_TRUE(link.connected());
    // A second connection while the partner is connected is closed by the host and leaves the
    // partner's connection standing.
    QTcpSocket late;
    late.connectToHost(QStringLiteral("127.0.0.1"), link.listeningPort());
    waitFor([&] { return late.state() == QAbstractSocket::UnconnectedState; });
    EXPECT_EQ(QAbstractSocket::UnconnectedState, late.state());
    EXPECT_TRUE(link.connected());
    // Destroying the partner drops the link; a fresh PeerLink with the same identity then gets in,
    // and the last notice must begin with the reconnect text.
    partner.reset();
    waitFor([&] { return !link.connected(); });
    host::PeerLink again;
    again.setIdentity(2, 1, "");
    again.connectTo(QStringLiteral("127.0.0.1"), link.listeningPort());
    waitFor([&] { return link.connected(); });
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(0u, notices.back().find("对方重新连接")) << notices.back();
}

// Strangers that keep every place for saying hello with silent connections do not keep the partner
// out: the partner takes the place of the oldest at once, not when its time is up.
TEST_F(PeerLinkTest, SilentStrangersInEveryPlaceDoNotDelayThePartner) {
    // Fills every one of kMaxPending places with silent sockets. Host bytes arriving on a socket
    // show that it was taken into a place.
    std::vector<std::unique_ptr<QTcpSocket>> strangers;
    for (size_t i = 0; i < host::PeerLink::kMaxPending; ++i) {
        strangers.push_back(std::make_unique<QTcpSocket>());
        strangers.back()->connectToHost(QStringLiteral("127.0.0.1"), link.listeningPort());
        // Taken in: the host says its hello.
        waitFor([&] { return strangers.back()->bytesAvailable() > 0; });
        ASSERT_GT(strangers.back()->bytesAvailable(), 0) << i;
    }
    // Timed so that the partner must get in within 5000 ms, without waiting for a stranger's hello
    // time to run out.
    QElapsedTimer timer;
    timer.start();
    host::PeerLink partner;
    partner.setIdentity(2, 1, "");
    partner.connectTo(QStringLiteral("127.0.0.1"), link.listeningPort());
    waitFor([&] { return link.connected() && partner.connected(); });
    EXPECT_TRUE(link.connected());
    EXPECT_LT(timer.elapsed(), 5000);
    // front() is the oldest stranger; it is the one that must be disconnected to make room.
    waitFor([&] { return strangers.front()->state() == QAbstractSocket::UnconnectedState; });
    EXPECT_EQ(QAbstractSocket::UnconnectedState, strangers.front()->state()) << "the oldest gave way";
}

// Each round builds a new listener with a pass-phrase and a partner whose phrase matches or
// differs.
TEST(PeerLink, APassPhraseLetsOnlyThoseWhoKnowItIn) {
    for (const bool same : {true, false}) {
        host::PeerLink listener;
        std::vector<std::string> notices;
        listener.onNotice = [&](const std::string& n) { notices.push_back(n); };
        listener.setIdentity(1, 2, "open sesame");
        std::string error;
        ASSERT_TRUE(listener.listen(0, &error)) << error;
        host::PeerLink partner;
        partner.setIdentity(2, 1, same ? "open sesame" : "open barley");
        partner.connectTo(QStringLiteral("127.0.0.1"), listener.listeningPort());
        QElapsedTimer timer;
        timer.start();
        // Stops on connection, on any notice or after 3000 ms, so a wrong phrase ends the wait as
        // soon as it is refused.
        while (timer.elapsed() < 3000 && !(listener.connected() && partner.connected()) && notices.empty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(same, listener.connected());
        if (!same) {
            ASSERT_FALSE(notices.empty());
            EXPECT_NE(std::string::npos, notices.back().find("口令不对")) << notices.back();
        }
    }
}

// Takes a free port and closes it again, so the connection attempt is refused.
TEST(PeerLink, APartnerThatIsNotThereIsReported) {
    QTcpServer closed; // a port that was free a moment ago and takes no connection now
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const uint16_t port = closed.serverPort();
    closed.close();
    host::PeerLink link;
    std::vector<std::string> notices;
    link.onNotice = [&](const std::string& n) { notices.push_back(n); };
    link.connectTo(QStringLiteral("127.0.0.1"), port);
    QElapsedTimer timer;
    timer.start();
    while (notices.empty() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // A refused connection must give exactly one notice, not one per attempt.
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(0u, notices[0].find("无法连接到对方")) << notices[0];
    EXPECT_FALSE(link.connected());
}

} // namespace
