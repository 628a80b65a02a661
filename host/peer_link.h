#pragma once

#include "host/frame_reader.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace host {

// The connection to the chat partner's host: one TCP connection carrying framed message
// packets. One side listens, the other connects. Everything happens on the thread of the event
// loop; a broken frame or a closed connection ends the connection with a notice.
//
// Before any packet, each side sends a hello frame: "QXHI", the protocol version, a flag byte
// (1: a pass-phrase is set), its own uin (32 bits, most significant byte first) and 16 random
// bytes. A connection whose hello does not come within the time allowed, is not ours, names
// another uin than the partner's, or differs in whether a pass-phrase is set, is closed. With a
// pass-phrase each side then proves that it knows it: "QXAU" and HMAC-SHA256 keyed with the
// pass-phrase over "QXAU", the other side's random bytes and its own uin. Only then do packets
// flow. A listening host keeps one partner; others that come while it is there are turned away.
// A few at a time may try to say hello; one more takes the place of the oldest of them (of those
// that have not said hello, if any).
class PeerLink : public QObject {
public:
    explicit PeerLink(QObject* parent = nullptr);
    ~PeerLink() override;

    // Who this side is and who the partner must be; `secret` empty for none.
    void setIdentity(uint32_t selfUin, uint32_t peerUin, const std::string& secret);
    void setHelloTimeout(int milliseconds) { m_helloTimeoutMs = milliseconds; }
    // Refusals of strangers are shown at most once per this time; the rest only close their connection.
    void setRefusalNoticeInterval(int milliseconds) { m_refusalNoticeMs = milliseconds; }

    // Waits for the partner on `port` (0: any free port) of `address` (loopback unless given);
    // false with the reason in `error`.
    bool listen(uint16_t port, std::string* error, const QHostAddress& address = QHostAddress::LocalHost);
    uint16_t listeningPort() const;
    // Connects to the partner's host; the outcome comes as a notice.
    void connectTo(const QString& hostName, uint16_t port);
    // A partner that said hello (and proved the pass-phrase) is there.
    bool connected() const;
    // The IPv4 address of this end as the partner sees it (most significant byte first), 0 if none.
    uint32_t localAddress() const;

    // Sends one packet to the partner; false when there is none or the packet is too long for a frame.
    bool send(const std::string& packet);

    std::function<void(const std::string& packet)> onPacket;
    // A line for the conversation (UTF-8).
    std::function<void(const std::string& notice)> onNotice;

    // The frames of the greeting, for partners written elsewhere (tests).
    static std::string helloPayload(uint32_t uin, bool secret, const QByteArray& nonce);
    static std::string proofPayload(const std::string& secret, const QByteArray& peerNonce, uint32_t uin);
    static constexpr int kNonceSize = 16;
    static constexpr size_t kMaxPending = 4;

private:
    struct Connection;
    void adopt(QTcpSocket* socket, bool outgoing, const std::string& where);
    void readFrames(Connection* connection);
    bool greet(Connection* connection, const std::string& frame);
    void accept(Connection* connection);
    void refuse(Connection* connection, const std::string& reason);
    void drop(const std::string& reason);
    void notice(const std::string& text);
    Connection* find(QTcpSocket* socket);
    // The incoming connection that has been saying hello longest: first of those whose hello has
    // not come.
    Connection* oldestGreeting();

    QTcpServer* m_server = nullptr;
    std::vector<std::unique_ptr<Connection>> m_connections; // the partner and those saying hello
    Connection* m_partner = nullptr;
    uint32_t m_selfUin = 0;
    uint32_t m_peerUin = 0;
    std::string m_secret;
    int m_helloTimeoutMs = 10000;
    bool m_hadPartner = false;
    qint64 m_lastRefusalNotice = -1;
    int m_refusalNoticeMs = 5000;
};

} // namespace host
