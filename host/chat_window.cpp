/*
 * Hosts the chat component in a Qt window. It makes the core through the creation function it is
 * given, takes the core's view, input and writer, and lays them out beside a send button and a
 * picture button. Typed text goes as a packet to a PeerLink and is then shown through the writer.
 * Packets from the partner are limited to types 1 and 2, have their header tags defused, and go to
 * the view's ApplyPacket. Pictures are offered by a local PictureServer and announced in a type-2
 * packet. m_lastLineFromPartner is shared by every path that writes a line. The component parts
 * exist only after start().
 */
#include "host/chat_window.h"

#include "host/peer_link.h"
#include "host/picture_server.h"
#include "host/script.h"
#include "netmule/netmule.h"
#include "platform/gbk/gbk.h"
#include "platform/richedit/rich_edit.h"
#include "quillex/richedit/message_rich_edit.h"
#include "quillex/web/web_guard.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHostAddress>
#include <QKeyEvent>
#include <QTimer>
#include <QUrl>

namespace host {
namespace {

// Colour passed to AddMessage for this side's own lines, notices and address offers.
constexpr uint32_t kOwnColour = 0x408000;
// Pixel sizes used by layoutChildren: the height of the input strip and the width of the button
// column.
constexpr int kInputHeight = 90;
constexpr int kButtonWidth = 80;
// Larger files are no pictures the component would show (at most 4096 pixels either way).
constexpr qint64 kMaxPictureFile = 16 * 1024 * 1024;

// Turns GBK text from a window message into a quoted UTF-8 string for the log, or "null" when the
// pointer is null.
std::string textParam(const char* gbk) {
    return gbk != nullptr ? host::quoted(platform::gbkToUtf8(gbk)) : "null";
}

// Appends the low 16 bits big-endian, so 0x0102 gives bytes 01 02; any higher bits are dropped.
void put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
}

// Writes 32 bits big-endian as two halves, so 0x01020304 gives 01 02 03 04.
void put32(std::string& out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

// Markup brackets in a text of ours written as the markup's escapes.
std::string escapeBrackets(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '[' ? "/{" : c == ']' ? "/}" : std::string(1, c);
    return out;
}

// A partner's text may not take the header of a line of ours: "[用户=…]" (whose line it is) is shown
// as written, and so is "[接上句]" (no header: the line goes on the one before) unless the line
// before was the partner's own. Bytes after a lead byte belong to their character.
std::string withoutHeaderTags(const std::string& packet, bool continuesPartner) {
    static const std::string user = platform::utf8ToGbk("[用户=");
    static const std::string continuation = platform::utf8ToGbk("[接上句]");
    // A packet of fewer than 4 bytes (2-byte type, 2-byte length) has no text and passes
    // unchanged.
    if (packet.size() < 4)
        return packet;
    std::string text = packet.substr(4);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // A lead byte with a byte after it is copied as one whole character, so a '[' in its
        // second byte is never taken for a tag start.
        if (byte >= 0x81 && byte <= 0xFE && i + 1 < text.size()) {
            out.append(text, i, 2);
            i += 2;
        } else if (text.compare(i, user.size(), user) == 0 ||
                   (!continuesPartner && text.compare(i, continuation.size(), continuation) == 0)) {
            // Only the opening bracket is escaped, which is enough to stop the tag from being
            // opened.
            out += "/{";
            ++i;
        } else {
            out.push_back(text[i++]);
        }
    }
    // Each escape adds one byte, so an unchanged size means nothing was escaped. A text too long
    // for the 16-bit length also leaves the packet as it was received.
    if (out.size() == text.size() || out.size() > 0xFFFF)
        return packet;
    // The rebuilt packet is the original type, the new length and the text. The length counts
    // every byte after the head, not the length the packet declared.
    std::string result = packet.substr(0, 2);
    put16(result, static_cast<uint32_t>(out.size()));
    return result + out;
}

} // namespace

ChatWindow::ChatWindow(HostOptions options, CreateKestroCoreFn create, QWidget* parent)
    : QWidget(parent), m_create(create) {
    setWindowTitle(QString::fromStdString(options.peerNick));
    resize(520, 460);
    // The host writes to m_log. The destructor releases it, and start() adds a reference for the
    // core.
    m_host = new CImHost(std::move(options), &m_log);
    // Address opening is on from the start; setOpensAddresses(false) turns it off.
    setOpensAddresses(true);
    m_host->onOfferUrl = [this](const std::string& url) { offerAddress(url); };

    // Messages to the registered handle go to the core once start() has made one. Before that, or
    // when the core does not answer S_OK, the handler returns 0.
    m_hwnd = platform::RegisterWindow(this, [this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        return m_core != nullptr && m_core->ProcessMessage(message, wParam, lParam) == S_OK ? 1 : 0;
    });
    // Every message to the handle, whether sent or posted, is also written to the log by
    // observe().
    platform::SetMessageObserver(m_hwnd, [this](HWND, UINT message, WPARAM wParam, LPARAM lParam, bool posted) {
        observe(message, wParam, lParam, posted);
    });
    m_host->SetWindow(m_hwnd);

    m_sendButton = new QPushButton(QStringLiteral("发送"), this);
    connect(m_sendButton, &QPushButton::clicked, this, [this] { send(); });
    m_pictureButton = new QPushButton(QStringLiteral("发送图片"), this);
    // Pictures need a connected partner; the peer's notices enable the button once the link is up.
    m_pictureButton->setEnabled(false);
    connect(m_pictureButton, &QPushButton::clicked, this, [this] { choosePicture(); });
}

ChatWindow::~ChatWindow() {
    // The peer's callbacks capture this window, so they are cleared and nothing reaches receive()
    // or notice() during teardown.
    if (m_peer != nullptr) {
        m_peer->onPacket = nullptr;
        m_peer->onNotice = nullptr;
    }
    // The observer is dropped before the component closes, so the messages it sends while closing
    // no longer reach observe().
    platform::SetMessageObserver(m_hwnd, {});
    // The component is released first and the host last, since the core held a reference to the
    // host.
    releaseComponent();
    m_host->Release();
    platform::UnregisterWindow(m_hwnd);
}

bool ChatWindow::start(std::string* error) {
    if (m_create == nullptr) {
        *error = "no CreateKestroCore";
        return false;
    }
    m_host->AddRef(); // handed over to the core
    KestroHostRecord record{0, m_host};
    HRESULT hr = m_create(&record, &m_core);
    if (Failed(hr)) {
        *error = "CreateKestroCore failed: " + std::to_string(static_cast<uint32_t>(hr));
        // A failed creation may have written into m_core, so it is cleared; the handlers and
        // releaseComponent then see no core.
        m_core = nullptr;
        return false;
    }
    // The view, input and writer may each stay null, and every user of them checks before calling.
    m_core->GetView(&m_view);
    m_core->GetInput(&m_input);
    if (m_view != nullptr)
        m_view->QueryInterface(IID_IMessageWriter, reinterpret_cast<void**>(&m_writer));
    // Enter in the input is caught by eventFilter and sends.
    if (QWidget* input = inputWidget())
        input->installEventFilter(this);
    layoutChildren();
    return true;
}

// Returns null when there is no view, no widget for the handle, or a widget of another class.
platform::RichEdit* ChatWindow::conversation() const {
    if (m_view == nullptr)
        return nullptr;
    QWidget* w = platform::WidgetFromHandle(m_view->GetWindow());
    // The control lives in the component's library: its class is recognised by name.
    if (w == nullptr || !w->inherits("platform::RichEdit"))
        return nullptr;
    return static_cast<platform::RichEdit*>(w);
}

QWidget* ChatWindow::inputWidget() const {
    return m_input != nullptr ? platform::WidgetFromHandle(m_input->GetWindow()) : nullptr;
}

void ChatWindow::send() {
    if (m_input == nullptr)
        return;
    // The first call, with a null buffer, asks only for the size. The second call fills a string
    // of that size, which is then logged in hex.
    uint32_t size = 0;
    if (m_input->GetTextPacket(nullptr, &size) == S_OK) {
        std::string packet(size, '\0');
        if (m_input->GetTextPacket(reinterpret_cast<uint8_t*>(packet.data()), &size) == S_OK)
            m_log.add("send " + toHex(packet.data(), packet.size()));
    }
    platform::OutString text;
    // An empty input sends nothing, not even a packet to the partner.
    if (m_input->GetText(&text) != S_OK || text.str().empty())
        return;
    // A chat window with a partner to be: nothing shows as sent that did not go.
    if (m_peer != nullptr && !m_peer->connected()) {
        notice("没有连接对方，消息未发送");
        return;
    }
    if (m_peer != nullptr) {
        // The packet is read again for the partner with the size from the first call. With no peer
        // made, the line is only shown here.
        std::string packet(size, '\0');
        if (m_input->GetTextPacket(reinterpret_cast<uint8_t*>(packet.data()), &size) == S_OK)
            m_peer->send(packet);
    }
    if (m_writer != nullptr)
        m_writer->AddMessage(text.c_str(), static_cast<int32_t>(text.str().size()), kOwnColour, 1);
    // After a line of ours, a partner's "[接上句]" may no longer continue the line before, so
    // withoutHeaderTags escapes it again.
    m_lastLineFromPartner = false;
    m_input->SetText("");
}

void ChatWindow::setOpensAddresses(bool open) {
    if (!open) {
        m_host->onOpenUrl = nullptr;
        return;
    }
    // Addresses come from the partner: only web pages of other machines are handed to the desktop,
    // and only on a click of the user's (OpenUrl of a link).
    m_host->onOpenUrl = [](const std::string& url) {
        // The address is parsed strictly, and only what IsRemoteWebPage accepts reaches
        // QDesktopServices.
        const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
        if (quillex::IsRemoteWebPage(address))
            QDesktopServices::openUrl(address);
    };
}

void ChatWindow::offerAddress(const std::string& url) {
    // Every address asked for while one packet is applied makes one line, shown after it.
    if (m_offers.empty())
        QTimer::singleShot(0, this, [this] { showOffers(); });
    // Past 100 addresses in a batch, the rest are dropped and are not counted.
    if (m_offers.size() < 100)
        m_offers.push_back(url);
}

void ChatWindow::showOffers() {
    std::vector<std::string> offers;
    // The list is swapped out first, so an offer made while this line is written starts a new
    // batch.
    offers.swap(m_offers);
    if (offers.empty() || m_writer == nullptr)
        return;
    const QUrl address(QString::fromStdString(offers.front()), QUrl::StrictMode);
    const std::string encoded = address.toString(QUrl::FullyEncoded).toStdString();
    std::string line = platform::utf8ToGbk("[用户=]\r\n网页（点击打开）：");
    // A link is written only for a valid web address whose encoded form holds no bracket or
    // whitespace, since either would break the tag. Anything else is shown as escaped plain text.
    if (address.isValid() && quillex::IsWebPageAddress(address) &&
        encoded.find_first_of("[] \t\r\n") == std::string::npos)
        line += "[LinkUrl=" + encoded + "]" + encoded + "[/LinkUrl]";
    else
        line += platform::utf8ToGbk(escapeBrackets(offers.front()));
    // With three offers, the line ends "（另有 2 个地址未列出）".
    if (offers.size() > 1)
        line += platform::utf8ToGbk("（另有 " + std::to_string(offers.size() - 1) + " 个地址未列出）");
    m_log.add("offer " + host::quoted(offers.front()) + " of " + std::to_string(offers.size()));
    m_lastLineFromPartner = false;
    m_writer->AddMessage(line.c_str(), static_cast<int32_t>(line.size()), kOwnColour, 0);
}

PeerLink* ChatWindow::peer() {
    // The peer is made on first use with this host's own and partner numbers and its secret. Its
    // packets go to receive(), and its notices go to notice(), which also enables the picture
    // button once the link is up.
    if (m_peer == nullptr) {
        m_peer = new PeerLink(this);
        m_peer->setIdentity(static_cast<uint32_t>(m_host->GetSelfUin()), static_cast<uint32_t>(m_host->GetPeerUin()),
                            m_host->Secret());
        m_peer->onPacket = [this](const std::string& packet) { receive(packet); };
        m_peer->onNotice = [this](const std::string& text) {
            notice(text);
            m_pictureButton->setEnabled(m_peer->connected());
        };
    }
    return m_peer;
}

bool ChatWindow::listen(uint16_t port, std::string* error, const QString& address) {
    // Listens on loopback unless another address is given. An address that does not parse sets the
    // error, and no peer is made.
    QHostAddress where(QHostAddress::LocalHost);
    if (!address.isEmpty() && !where.setAddress(address)) {
        *error = "not an address: " + address.toStdString();
        return false;
    }
    return peer()->listen(port, error, where);
}

uint16_t ChatWindow::listeningPort() const {
    return m_peer != nullptr ? m_peer->listeningPort() : 0;
}

void ChatWindow::connectTo(const QString& hostName, uint16_t port) {
    peer()->connectTo(hostName, port);
}

bool ChatWindow::peerConnected() const {
    return m_peer != nullptr && m_peer->connected();
}

void ChatWindow::receive(const std::string& packet) {
    // Only the first 64 bytes are logged, followed by an ellipsis when the packet is longer.
    m_log.add("received " + toHex(packet.data(), std::min<size_t>(packet.size(), 64)) +
              (packet.size() > 64 ? " …" : ""));
    // A partner sends what a user types (1) and pictures (2); control packets are the service's.
    const unsigned type = packet.size() >= 2 ? unsigned(uint8_t(packet[0])) << 8 | uint8_t(packet[1]) : 0;
    // The type is the first two bytes read big-endian, so 00 01 is a text. A packet shorter than
    // two bytes counts as type 0 and is refused like any control type.
    if (type != 1 && type != 2) {
        m_log.add("refused a packet of type " + std::to_string(type) + " from the partner");
        return;
    }
    // Only texts are checked for header tags, and pictures go through as received. Whether the
    // line before was the partner's decides if "[接上句]" may stay.
    const std::string applied = type == 1 ? withoutHeaderTags(packet, m_lastLineFromPartner) : packet;
    m_lastLineFromPartner = true;
    INetBuffer* buffer = nullptr;
    if (m_view == nullptr || Failed(CreateBuffer(&buffer)) || buffer == nullptr)
        return;
    buffer->AppendBytes(applied.data(), static_cast<uint32_t>(applied.size()));
    m_view->ApplyPacket(buffer, 0);
    buffer->Release();
}

void ChatWindow::notice(const std::string& text) {
    m_log.add("notice " + host::quoted(text));
    m_lastLineFromPartner = false;
    if (m_writer == nullptr)
        return;
    // Brackets in the text are escaped, so a path or a message from the link shows as written
    // rather than being read as tags.
    const std::string line = platform::utf8ToGbk("[用户=]\r\n" + escapeBrackets(text));
    m_writer->AddMessage(line.c_str(), static_cast<int32_t>(line.size()), kOwnColour, 0);
}

void ChatWindow::choosePicture() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("发送图片"), QString(),
                                                      QStringLiteral("图片 (*.gif *.jpg *.jpeg *.bmp)"));
    if (!path.isEmpty())
        sendPicture(path);
}

bool ChatWindow::sendPicture(const QString& path) {
    if (!peerConnected()) {
        notice("没有连接对方，图片未发送");
        return false;
    }
    QFile file(path);
    // Files over 16 MB are refused before anything is read.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPictureFile) {
        notice("无法读取图片（或图片太大）：" + path.toStdString());
        return false;
    }
    const QByteArray content = file.readAll();
    const uint32_t address = m_peer->localAddress();
    // The picture server is started once and kept. A failed start keeps none, so the next picture
    // tries again.
    if (m_pictures == nullptr) {
        m_pictures = std::make_unique<PictureServer>();
        if (!m_pictures->start()) {
            m_pictures.reset();
            notice("无法开启图片服务");
            return false;
        }
    }
    // An address of 0 is taken to mean that the link has no IPv4 address.
    if (address == 0) {
        notice("对方不在 IPv4 网络上，图片未发送");
        return false;
    }
    // The extension is lowered, "jpeg" becomes "jpg", and it falls back to "gif" when empty or
    // longer than 8 characters; "Photo.JPEG" gives "jpg".
    QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QLatin1String("jpeg"))
        extension = QStringLiteral("jpg");
    if (extension.isEmpty() || extension.size() > 8)
        extension = QStringLiteral("gif");
    const PictureServer::Offer offer = m_pictures->offer(content.toStdString(), extension.toStdString());

    // The picture message: the server where the partner fetches it (its address written from the
    // last byte to the first), one picture entry, and the text that shows it.
    std::string packet;
    put16(packet, 2);
    put32(packet, 0);
    // The address is written low byte first, so 0xC0A80005 goes out as 05 00 A8 C0.
    for (int shift = 0; shift < 32; shift += 8)
        packet.push_back(static_cast<char>(address >> shift & 0xFF));
    // Next come the server port (big-endian), 16 zero bytes, an entry count of 1 and the entry's
    // two flag bytes.
    put16(packet, m_pictures->port());
    packet.append(16, '\0');
    put16(packet, 1);
    packet.push_back('\0'); // available
    packet.push_back('\0'); // a picture
    // The entry's key and 32-bit file id follow, then the text that shows the picture, ended by a
    // zero byte.
    packet += offer.key;
    put32(packet, static_cast<uint32_t>(offer.fileId));
    packet += "[ImgSrc==@~0." + extension.toStdString() + "]";
    packet.push_back('\0');
    m_log.add("send " + toHex(packet.data(), std::min<size_t>(packet.size(), 64)) + " …");
    if (!m_peer->send(packet)) {
        notice("图片未能发出");
        return false;
    }

    // Shown here from this side's own cache, under this user's name.
    platform::OutString folder;
    m_host->GetUserFolder(&folder);
    const QString cacheFolder = QString::fromStdString(platform::gbkToUtf8(folder.str())) +
                                QStringLiteral("/FileCache/") + QString::number(m_host->GetPeerUin());
    const QString name = QString::fromStdString(offer.hash) + QLatin1Char('.') + extension;
    QDir().mkpath(cacheFolder);
    // An older file of the same name is removed first, since QFile::copy does not overwrite. The
    // copy goes to <user folder>/FileCache/<partner number>/<hash>.<extension>.
    QFile::remove(cacheFolder + QLatin1Char('/') + name);
    QFile::copy(path, cacheFolder + QLatin1Char('/') + name);
    platform::OutString nick;
    m_host->GetSelfNick(&nick);
    // For a hash H, file id 7 and "gif", the own line shows [ImgSrc=H~7.gif] under this user's
    // nick.
    const std::string own = "[" + platform::utf8ToGbk("用户=") + nick.str() + "][ImgSrc=" + offer.hash + "~" +
                            std::to_string(offer.fileId) + "." + extension.toStdString() + "]";
    if (m_writer != nullptr)
        m_writer->AddMessage(own.c_str(), static_cast<int32_t>(own.size()), kOwnColour, 0);
    m_lastLineFromPartner = false;
    return true;
}

void ChatWindow::closeComponent() {
    // Closes the core but keeps every reference; releaseComponent also drops them.
    if (m_core != nullptr)
        m_core->Close();
}

void ChatWindow::releaseComponent() {
    // The core is closed before any release. Writer, view and input go before the core that gave
    // them, and every pointer is cleared, so a second call does nothing.
    if (m_core != nullptr)
        m_core->Close();
    if (m_writer != nullptr)
        m_writer->Release();
    if (m_view != nullptr)
        m_view->Release();
    if (m_input != nullptr)
        m_input->Release();
    if (m_core != nullptr)
        m_core->Release();
    m_writer = nullptr;
    m_view = nullptr;
    m_input = nullptr;
    m_core = nullptr;
}

void ChatWindow::layoutChildren() {
    // For a 520×460 window, the conversation is 520×364 (460 − 90 − 6). The input starts at y 370
    // and is 436 wide, and the buttons sit at the right, 40 pixels apart.
    int w = width();
    int h = height();
    if (m_view != nullptr)
        if (QWidget* conv = platform::WidgetFromHandle(m_view->GetWindow()))
            conv->setGeometry(0, 0, w, std::max(0, h - kInputHeight - 6));
    if (QWidget* input = inputWidget())
        input->setGeometry(0, h - kInputHeight, std::max(0, w - kButtonWidth - 4), kInputHeight);
    m_sendButton->setGeometry(w - kButtonWidth, h - kInputHeight, kButtonWidth, 32);
    m_pictureButton->setGeometry(w - kButtonWidth, h - kInputHeight + 40, kButtonWidth, 32);
}

void ChatWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutChildren();
    // The core gets the new size as WM_SIZE, with the width in the low word of lParam and the
    // height in the high word.
    if (m_core != nullptr)
        m_core->ProcessMessage(
            WM_SIZE, 0,
            static_cast<LPARAM>(MAKEWPARAM(static_cast<uint16_t>(width()), static_cast<uint16_t>(height()))));
}

void ChatWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    // The position goes to the core as 16-bit words, so an x of −1 arrives as 65535.
    if (m_core != nullptr)
        m_core->ProcessMessage(WM_MOVE, 0,
                               static_cast<LPARAM>(MAKEWPARAM(static_cast<uint16_t>(x()), static_cast<uint16_t>(y()))));
}

bool ChatWindow::eventFilter(QObject* watched, QEvent* e) {
    // Enter sends; Shift+Enter or Ctrl+Enter breaks the line.
    if (e->type() == QEvent::KeyPress && watched == inputWidget()) {
        auto* key = static_cast<QKeyEvent*>(e);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            send();
            // Returning true keeps the key from the input, so sending adds no line break.
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void ChatWindow::observe(UINT message, WPARAM wParam, LPARAM lParam, bool posted) {
    // Each log line starts with "sent" or "posted" and the message number. Known component
    // messages add their decoded parameters, and any other message adds its raw wParam and lParam.
    std::string line = std::string(posted ? "posted " : "sent ") + std::to_string(message);
    switch (message) {
    case WM_KX_LINK_TEXT:
        line += " text=" + textParam(reinterpret_cast<const char*>(wParam));
        break;
    case WM_KX_INPUT_FILLED:
        line += " text=" + textParam(reinterpret_cast<const char*>(wParam));
        break;
    case WM_KX_PAGE_COMPLETE:
        line += " address=" + textParam(reinterpret_cast<const char*>(lParam));
        break;
    case WM_KX_LINK_CLICK:
        // A null range pointer is logged as null and is not read.
        if (const auto* range = reinterpret_cast<const CMessageRichEdit::LinkRange*>(lParam))
            line += " start=" + std::to_string(range->start) + " end=" + std::to_string(range->end) +
                    " code=" + std::to_string(range->code) + " value=" + textParam(range->value);
        else
            line += " null";
        break;
    case WM_KX_PACKET:
        // The packet buffer is logged in full as hex.
        if (auto* buffer = reinterpret_cast<INetBuffer*>(wParam))
            line += " buffer=" + toHex(buffer->Data(), buffer->Size());
        else
            line += " null";
        break;
    default:
        line += " wParam=" + std::to_string(wParam) + " lParam=" + std::to_string(lParam);
    }
    m_log.add(std::move(line));
}

} // namespace host
