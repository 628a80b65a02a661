#include "host/peer_link.h"

#include <QHostAddress>

namespace host {

PeerLink::PeerLink(QObject* parent) : QObject(parent) {}

PeerLink::~PeerLink() {
    if (m_socket != nullptr) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

bool PeerLink::listen(uint16_t port, std::string* error) {
    if (m_server == nullptr) {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection()) {
                if (m_socket != nullptr) { // one partner at a time
                    socket->abort();
                    socket->deleteLater();
                    continue;
                }
                adopt(socket);
                bool ok = false;
                const QHostAddress peer(socket->peerAddress().toIPv4Address(&ok));
                if (onNotice)
                    onNotice("对方已连接：" + (ok ? peer : socket->peerAddress()).toString().toStdString());
            }
        });
    }
    if (!m_server->listen(QHostAddress::Any, port)) {
        if (error != nullptr)
            *error = m_server->errorString().toStdString();
        return false;
    }
    return true;
}

uint16_t PeerLink::listeningPort() const {
    return m_server != nullptr ? m_server->serverPort() : 0;
}

void PeerLink::connectTo(const QString& hostName, uint16_t port) {
    auto* socket = new QTcpSocket(this);
    const std::string where = hostName.toStdString() + ":" + std::to_string(port);
    connect(socket, &QTcpSocket::connected, this, [this, where] {
        m_up = true;
        if (onNotice)
            onNotice("已连接到 " + where);
    });
    adopt(socket);
    socket->connectToHost(hostName, port);
}

bool PeerLink::connected() const {
    return m_socket != nullptr && m_up;
}

uint32_t PeerLink::localAddress() const {
    if (m_socket == nullptr)
        return 0;
    bool ok = false;
    const uint32_t v4 = m_socket->localAddress().toIPv4Address(&ok);
    return ok ? v4 : 0;
}

bool PeerLink::send(const std::string& packet) {
    if (!connected() || packet.empty() || packet.size() > FrameReader::kMaxFrame)
        return false;
    const std::string frame = FrameReader::frame(packet);
    return m_socket->write(frame.data(), static_cast<qint64>(frame.size())) == static_cast<qint64>(frame.size());
}

void PeerLink::adopt(QTcpSocket* socket) {
    m_socket = socket;
    m_reader = FrameReader();
    m_up = socket->state() == QAbstractSocket::ConnectedState;
    connect(socket, &QTcpSocket::readyRead, this, [this] { readFrames(); });
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        readFrames();
        if (m_socket != nullptr)
            drop(m_reader.midFrame() ? "连接在一个数据帧的中途断开" : "对方关闭了连接");
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::RemoteHostClosedError || m_socket == nullptr)
            return; // reported by disconnected
        if (!m_up) {
            const std::string reason = m_socket->errorString().toStdString();
            QTcpSocket* socket = m_socket;
            m_socket = nullptr;
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
            if (onNotice)
                onNotice("无法连接到对方：" + reason);
            return;
        }
        drop(m_socket->errorString().toStdString());
    });
}

void PeerLink::readFrames() {
    if (m_socket == nullptr)
        return;
    const QByteArray bytes = m_socket->readAll();
    m_reader.append(bytes.constData(), static_cast<size_t>(bytes.size()));
    std::string frame;
    for (;;) {
        switch (m_reader.next(frame)) {
        case FrameReader::Status::Frame:
            if (onPacket)
                onPacket(frame);
            if (m_socket == nullptr)
                return;
            continue;
        case FrameReader::Status::NeedMore:
            return;
        case FrameReader::Status::Empty:
            drop("收到一个空的数据帧");
            return;
        case FrameReader::Status::TooLong:
            drop("收到的数据帧超过 1 MiB");
            return;
        }
    }
}

void PeerLink::drop(const std::string& reason) {
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    m_up = false;
    if (socket != nullptr) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (onNotice)
        onNotice("与对方的连接已断开：" + reason);
}

} // namespace host
