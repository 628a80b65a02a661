#pragma once

#include "host/host_object.h"
#include "quillex/core/interfaces.h"

#include <QPushButton>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace platform {
class RichEdit;
}

namespace host {

class PeerLink;
class PictureServer;

// One chat window: the component's conversation above, its input box below, a send button.
// The window itself is the host window the component knows.
class ChatWindow : public QWidget {
public:
    ChatWindow(HostOptions options, CreateKestroCoreFn create, QWidget* parent = nullptr);
    ~ChatWindow() override;

    // Creates the component; false with a reason when it refuses.
    bool start(std::string* error);

    IKestroCore* core() const { return m_core; }
    IMessageView* view() const { return m_view; }
    IMessageWriter* writer() const { return m_writer; }
    IInputBox* input() const { return m_input; }
    HostLog& log() { return m_log; }
    HWND handle() const { return m_hwnd; }
    // The conversation's control, or null when it is gone.
    platform::RichEdit* conversation() const;
    QWidget* inputWidget() const;

    // Sends what is in the input box: the packet goes into the log, the text shows as an own message.
    void send();
    // Closes the component (the view clears and destroys its window).
    void closeComponent();

    // The chat partner: another host that listens or connects. What is sent goes to it as framed
    // packets; what it sends is applied to the conversation.
    // Listens on loopback unless another address is given.
    bool listen(uint16_t port, std::string* error, const QString& address = QString());
    uint16_t listeningPort() const;
    void connectTo(const QString& hostName, uint16_t port);
    bool peerConnected() const;
    // Sends a picture file to the partner as a picture message and shows it here; false with a
    // notice in the conversation when it cannot go.
    bool sendPicture(const QString& path);
    // Whether OpenUrl hands web addresses to the desktop (a scripted run only records them).
    void setOpensAddresses(bool open);
    // A line of this host in the conversation (UTF-8), also recorded in the log.
    void notice(const std::string& text);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void layoutChildren();
    void observe(UINT message, WPARAM wParam, LPARAM lParam, bool posted);
    void releaseComponent();
    PeerLink* peer();
    void receive(const std::string& packet);
    void choosePicture();
    void offerAddress(const std::string& url);
    void showOffers();

    HostLog m_log;
    CImHost* m_host = nullptr;
    CreateKestroCoreFn m_create = nullptr;
    HWND m_hwnd = nullptr;
    IKestroCore* m_core = nullptr;
    IMessageView* m_view = nullptr;
    IMessageWriter* m_writer = nullptr;
    IInputBox* m_input = nullptr;
    QPushButton* m_sendButton = nullptr;
    QPushButton* m_pictureButton = nullptr;
    PeerLink* m_peer = nullptr;
    std::unique_ptr<PictureServer> m_pictures;
    std::vector<std::string> m_offers; // addresses offered since the last line that showed them
    bool m_lastLineFromPartner = false; // whether the conversation's last line is the partner's
};

} // namespace host
