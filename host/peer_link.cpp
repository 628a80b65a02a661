/*
 * Carries framed packets over a single TCP connection to one chat partner, after a greeting that
 * checks the partner's uin and, when a pass-phrase is set, proves both sides know it. Each socket,
 * whether accepted by the server or opened by connectTo, is wrapped in a Connection by adopt,
 * which owns it in m_connections and wires its signals. Bytes flow from readyRead through
 * readFrames into greet until accept makes the connection m_partner; after that, frames go to
 * onPacket. Failures end in refuse, for connections not yet accepted, or in drop, for the partner.
 * Both remove the Connection and abort its socket. Every handler looks its Connection up again by
 * socket, because any step may already have erased it.
 */
#include "host/peer_link.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QTimer>

namespace host {
namespace {

constexpr char kHello[] = "QXHI";
constexpr char kProof[] = "QXAU";
constexpr uint8_t kVersion = 1;
// 26 bytes with the 16-byte nonce: a 4-byte tag, 1 byte of version, 1 byte of flag and 4 bytes of
// uin, which greet reads at offsets 0, 4, 5 and 6, with the nonce from offset 10.
constexpr size_t kHelloSize = 4 + 1 + 1 + 4 + PeerLink::kNonceSize;

// Most significant byte first: 0x01020304 appends the bytes 01 02 03 04.
void put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(v >> shift & 0xFF));
}

// Reads back what put32 writes; the caller must make sure that four bytes exist from `at` onward.
uint32_t get32(const std::string& in, size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data() + at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Every byte is examined, whatever the position of the first difference, so the running time
// depends only on the lengths.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

struct PeerLink::Connection {
    QPointer<QTcpSocket> socket;
    FrameReader reader;
    QByteArray nonce; // ours, sent in our hello
    QByteArray peerNonce;
    bool outgoing = false;
    // Set once the first frame was a valid hello; from then on greet treats the next frame as the
    // pass-phrase proof.
    bool hello = false;    // the other side's hello came and was right
    bool accepted = false; // packets may flow
    std::string where;
    // Parented to the socket, so it is deleted together with it.
    QTimer* timer = nullptr;
};

PeerLink::PeerLink(QObject* parent) : QObject(parent) {}

PeerLink::~PeerLink() {
    for (auto& c : m_connections)
        if (c->socket != nullptr) {
            // Signals are cut first, so the disconnected and error signals raised by abort do not
            // reach handlers that would call refuse or drop on a half-destroyed link.
            c->socket->disconnect(this);
            c->socket->abort();
        }
}

void PeerLink::setIdentity(uint32_t selfUin, uint32_t peerUin, const std::string& secret) {
    m_selfUin = selfUin;
    m_peerUin = peerUin;
    m_secret = secret;
}

std::string PeerLink::helloPayload(uint32_t uin, bool secret, const QByteArray& nonce) {
    std::string out(kHello, 4);
    out.push_back(static_cast<char>(kVersion));
    out.push_back(secret ? '\1' : '\0');
    put32(out, uin);
    out.append(nonce.constData(), static_cast<size_t>(nonce.size()));
    return out;
}

// The proof frame is the 4-byte tag followed by the 32-byte HMAC, 36 bytes in all. The sender
// passes the other side's nonce and its own uin, and the receiver rebuilds the same message from
// its own nonce and the partner's uin.
std::string PeerLink::proofPayload(const std::string& secret, const QByteArray& peerNonce, uint32_t uin) {
    std::string message(kProof, 4);
    message.append(peerNonce.constData(), static_cast<size_t>(peerNonce.size()));
    put32(message, uin);
    const QByteArray mac = QMessageAuthenticationCode::hash(
        QByteArray::fromStdString(message), QByteArray::fromStdString(secret), QCryptographicHash::Sha256);
    return std::string(kProof, 4) + mac.toStdString();
}

bool PeerLink::listen(uint16_t port, std::string* error, const QHostAddress& address) {
    if (m_server == nullptr) {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            // Pending connections are drained in a loop, because one newConnection signal may
            // stand for several sockets.
            while (QTcpSocket* socket = m_server->nextPendingConnection()) {
                // One partner at a time, and a few at most saying hello: when their places are
                // taken, the newcomer takes the place of the oldest (one that has not said hello
                // yet, if there is one), so that silent strangers cannot keep the partner out.
                if (m_partner == nullptr && m_connections.size() >= kMaxPending)
                    if (Connection* oldest = oldestGreeting())
                        refuse(oldest, std::string());
                // Eviction only considers incoming connections that have not been accepted, so
                // when every pending place holds an outgoing connection, the newcomer is still
                // turned away here.
                if (m_partner != nullptr || m_connections.size() >= kMaxPending) {
                    socket->abort();
                    socket->deleteLater();
                    continue;
                }
                bool ok = false;
                // An IPv4 peer seen through a mapped IPv6 address is shown in plain dotted form;
                // otherwise the address is shown as it stands.
                const QHostAddress peer(socket->peerAddress().toIPv4Address(&ok));
                adopt(socket, false, (ok ? peer : socket->peerAddress()).toString().toStdString());
            }
        });
    }
    if (!m_server->listen(address, port)) {
        if (error != nullptr)
            *error = m_server->errorString().toStdString();
        return false;
    }
    return true;
}

uint16_t PeerLink::listeningPort() const {
    // 0 until listen has been called at least once.
    return m_server != nullptr ? m_server->serverPort() : 0;
}

void PeerLink::connectTo(const QString& hostName, uint16_t port) {
    auto* socket = new QTcpSocket(this);
    adopt(socket, true, hostName.toStdString() + ":" + std::to_string(port));
    socket->connectToHost(hostName, port);
}

bool PeerLink::connected() const {
    return m_partner != nullptr && m_partner->socket != nullptr;
}

uint32_t PeerLink::localAddress() const {
    if (!connected())
        return 0;
    bool ok = false;
    const uint32_t v4 = m_partner->socket->localAddress().toIPv4Address(&ok);
    return ok ? v4 : 0;
}

bool PeerLink::send(const std::string& packet) {
    // Empty packets are refused here because the receiving readFrames treats an empty frame as a
    // broken connection.
    if (!connected() || packet.empty() || packet.size() > FrameReader::kMaxFrame)
        return false;
    const std::string frame = FrameReader::frame(packet);
    // True only when the whole frame was queued by the socket; a short write is reported as
    // failure.
    return m_partner->socket->write(frame.data(), static_cast<qint64>(frame.size())) ==
           static_cast<qint64>(frame.size());
}

// m_connections keeps adoption order, so the first match is the oldest. A connection still without
// hello wins at once; otherwise the first one that said hello but has not finished is returned,
// and null if there is no incoming unaccepted connection.
PeerLink::Connection* PeerLink::oldestGreeting() {
    Connection* oldest = nullptr;
    for (auto& c : m_connections) {
        if (c->outgoing || c->accepted)
            continue;
        if (!c->hello)
            return c.get();
        if (oldest == nullptr)
            oldest = c.get();
    }
    return oldest;
}

PeerLink::Connection* PeerLink::find(QTcpSocket* socket) {
    for (auto& c : m_connections)
        if (c->socket == socket)
            return c.get();
    return nullptr;
}

void PeerLink::adopt(QTcpSocket* socket, bool outgoing, const std::string& where) {
    auto connection = std::make_unique<Connection>();
    Connection* c = connection.get();
    c->socket = socket;
    c->outgoing = outgoing;
    c->where = where;
    c->nonce.resize(kNonceSize);
    // A fresh random nonce per connection, so an earlier proof cannot be replayed against a later
    // greeting.
    QRandomGenerator::system()->generate(c->nonce.begin(), c->nonce.end());
    c->timer = new QTimer(socket);
    c->timer->setSingleShot(true);
    m_connections.push_back(std::move(connection));

    // The greeting timer starts only when our hello goes out. It then covers the rest of the
    // greeting, including the proof, until accept stops it.
    auto sayHello = [this, socket] {
        Connection* c = find(socket);
        if (c == nullptr)
            return;
        const std::string hello = FrameReader::frame(helloPayload(m_selfUin, !m_secret.empty(), c->nonce));
        socket->write(hello.data(), static_cast<qint64>(hello.size()));
        c->timer->start(m_helloTimeoutMs);
    };
    // The number of seconds is truncated, so 10000 ms shows as 10 and 1500 ms shows as 1.
    connect(c->timer, &QTimer::timeout, this, [this, socket] {
        if (Connection* c = find(socket); c != nullptr && !c->accepted)
            refuse(c, "对方没有在 " + std::to_string(m_helloTimeoutMs / 1000) + " 秒内完成问候，连接已关闭");
    });
    // Accepted sockets are already connected and greet at once; outgoing ones wait for the
    // connected signal.
    if (socket->state() == QAbstractSocket::ConnectedState)
        sayHello();
    else
        connect(socket, &QTcpSocket::connected, this, sayHello);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        if (Connection* c = find(socket))
            readFrames(c);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        Connection* c = find(socket);
        if (c == nullptr)
            return;
        // Bytes that arrived before the close are handled first; this may already end the
        // connection, so it is looked up again.
        readFrames(c);
        if ((c = find(socket)) == nullptr)
            return;
        if (c == m_partner)
            drop(c->reader.midFrame() ? "连接在一个数据帧的中途断开" : "对方关闭了连接");
        else
            refuse(c, c->outgoing ? "对方在问候之前关闭了连接" : std::string());
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError e) {
        Connection* c = find(socket);
        // A closing peer raises both signals, so only the disconnected handler reports it.
        if (e == QAbstractSocket::RemoteHostClosedError || c == nullptr)
            return; // reported by disconnected
        if (c == m_partner)
            drop(socket->errorString().toStdString());
        else if (c->outgoing && socket->state() != QAbstractSocket::ConnectedState)
            refuse(c, "无法连接到对方：" + socket->errorString().toStdString());
        else
            refuse(c, c->outgoing ? socket->errorString().toStdString() : std::string());
    });
}

void PeerLink::readFrames(Connection* c) {
    QTcpSocket* socket = c->socket;
    if (socket == nullptr)
        return;
    const QByteArray bytes = socket->readAll();
    c->reader.append(bytes.constData(), static_cast<size_t>(bytes.size()));
    std::string frame;
    for (;;) {
        switch (c->reader.next(frame)) {
        case FrameReader::Status::Frame:
            if (!c->accepted) {
                // greet may refuse the connection or, through accept, remove it, and *c is then
                // gone; the loop goes on only while the socket is still known.
                if (!greet(c, frame) || find(socket) == nullptr)
                    return;
                continue;
            }
            if (onPacket)
                onPacket(frame);
            // onPacket may have caused the link to be dropped or replaced, so reading stops unless
            // c is still the partner.
            if (find(socket) == nullptr || c != m_partner)
                return;
            continue;
        case FrameReader::Status::NeedMore:
            return;
        case FrameReader::Status::Empty:
            if (c == m_partner)
                drop("收到一个空的数据帧");
            else
                refuse(c, std::string());
            return;
        case FrameReader::Status::TooLong:
            if (c == m_partner)
                drop("收到的数据帧超过 1 MiB");
            else
                refuse(c, std::string());
            return;
        }
    }
}

bool PeerLink::greet(Connection* c, const std::string& frame) {
    if (!c->hello) {
        // The hello must be exactly 26 bytes, start with the tag and carry our version; anything
        // else, including a proof sent too early, ends the connection.
        if (frame.size() != kHelloSize || frame.compare(0, 4, kHello) != 0 ||
            static_cast<uint8_t>(frame[4]) != kVersion) {
            refuse(c, "对方没有先发送问候帧（不是同一版本的 quillex-host），连接已关闭");
            return false;
        }
        const bool secret = frame[5] != '\0';
        const uint32_t uin = get32(frame, 6);
        if (uin != m_peerUin) {
            refuse(c, "对方号码 " + std::to_string(uin) + " 不是 " + std::to_string(m_peerUin) + "，连接被拒绝");
            return false;
        }
        // Both sides must agree on whether a pass-phrase is set; the flag in the hello carries
        // only that fact, never the pass-phrase itself.
        if (secret != !m_secret.empty()) {
            refuse(c, "双方的口令设置不同，连接被拒绝");
            return false;
        }
        c->hello = true;
        // The last 16 bytes of the hello, starting at offset 10.
        c->peerNonce = QByteArray::fromStdString(frame.substr(10));
        if (m_secret.empty()) {
            accept(c);
            return true;
        }
        // With a pass-phrase, our proof answers their nonce. The connection is accepted only when
        // their proof, the next frame, matches the one built from our nonce.
        const std::string proof = FrameReader::frame(proofPayload(m_secret, c->peerNonce, m_selfUin));
        c->socket->write(proof.data(), static_cast<qint64>(proof.size()));
        return true;
    }
    // The proof of the pass-phrase.
    const std::string expected = proofPayload(m_secret, c->nonce, m_peerUin);
    if (!sameBytes(QByteArray::fromStdString(frame), QByteArray::fromStdString(expected))) {
        refuse(c, "对方的口令不对，连接被拒绝");
        return false;
    }
    accept(c);
    return true;
}

void PeerLink::accept(Connection* c) {
    // A second connection that completes the greeting while a partner exists is closed, and the
    // first one stays.
    if (m_partner != nullptr && m_partner != c) {
        refuse(c, std::string());
        return;
    }
    c->accepted = true;
    c->timer->stop();
    m_partner = c;
    if (c->outgoing)
        notice("已连接到 " + c->where);
    else
        notice((m_hadPartner ? "对方重新连接：" : "对方已连接：") + c->where);
    m_hadPartner = true;
}

void PeerLink::refuse(Connection* c, const std::string& reason) {
    // The socket and the direction are copied because erasing the entry destroys *c.
    QPointer<QTcpSocket> socket = c->socket;
    const bool outgoing = c->outgoing;
    std::erase_if(m_connections, [c](const std::unique_ptr<Connection>& x) { return x.get() == c; });
    if (socket != nullptr) {
        socket->disconnect(this);
        socket->abort();
        // deleteLater, because this may run inside a signal emitted by that very socket.
        socket->deleteLater();
    }
    if (reason.empty())
        return;
    // A stranger's refusal is shown now and then; our own connection's always.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Only incoming refusals are rate-limited. With an interval of 5000 ms and a last notice at
    // 1000, a refusal at 4000 stays silent and one at 7000 is shown and becomes the new mark; -1
    // means none has been shown yet.
    if (!outgoing && m_lastRefusalNotice >= 0 && now - m_lastRefusalNotice < m_refusalNoticeMs)
        return;
    if (!outgoing)
        m_lastRefusalNotice = now;
    notice(reason);
}

void PeerLink::drop(const std::string& reason) {
    Connection* c = m_partner;
    // Cleared before anything else, so connected() is false by the time the notice reaches
    // onNotice.
    m_partner = nullptr;
    if (c != nullptr) {
        QPointer<QTcpSocket> socket = c->socket;
        std::erase_if(m_connections, [c](const std::unique_ptr<Connection>& x) { return x.get() == c; });
        if (socket != nullptr) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
    }
    // The notice is given even when there was no partner.
    notice("与对方的连接已断开：" + reason);
}

void PeerLink::notice(const std::string& text) {
    // Without a handler, notices are silently discarded.
    if (onNotice)
        onNotice(text);
}

} // namespace host
