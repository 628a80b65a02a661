#pragma once

#include "host/frame_reader.h"

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <string>

namespace host {

// The connection to the chat partner's host: one TCP connection carrying framed message
// packets. One side listens and takes the first partner that connects, the other connects.
// Everything happens on the thread of the event loop; a broken frame or a closed connection
// ends the connection with a notice.
class PeerLink : public QObject {
public:
    explicit PeerLink(QObject* parent = nullptr);
    ~PeerLink() override;

    // Waits for the partner on `port` (0: any free port); false with the reason in `error`.
    bool listen(uint16_t port, std::string* error);
    uint16_t listeningPort() const;
    // Connects to the partner's host; the outcome comes as a notice.
    void connectTo(const QString& hostName, uint16_t port);
    bool connected() const;
    // The IPv4 address of this end as the partner sees it (most significant byte first), 0 if none.
    uint32_t localAddress() const;

    // Sends one packet; false when there is no connection or the packet is too long for a frame.
    bool send(const std::string& packet);

    std::function<void(const std::string& packet)> onPacket;
    // A line for the conversation (UTF-8), and whether the connection is up after it.
    std::function<void(const std::string& notice)> onNotice;

private:
    void adopt(QTcpSocket* socket);
    void readFrames();
    void drop(const std::string& reason);

    QTcpServer* m_server = nullptr;
    QPointer<QTcpSocket> m_socket;
    FrameReader m_reader;
    bool m_up = false;
};

} // namespace host
