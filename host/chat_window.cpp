#include "host/chat_window.h"

#include "host/script.h"
#include "netmule/netmule.h"
#include "platform/gbk/gbk.h"
#include "platform/richedit/rich_edit.h"
#include "quillex/richedit/message_rich_edit.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QUrl>

namespace host {
namespace {

constexpr uint32_t kOwnColour = 0x408000;
constexpr int kInputHeight = 90;
constexpr int kButtonWidth = 80;

std::string textParam(const char* gbk) {
    return gbk != nullptr ? quoted(platform::gbkToUtf8(gbk)) : "null";
}

} // namespace

ChatWindow::ChatWindow(HostOptions options, CreateKestroCoreFn create, QWidget* parent)
    : QWidget(parent), m_create(create) {
    setWindowTitle(QString::fromStdString(options.peerNick));
    resize(520, 460);
    m_host = new CImHost(std::move(options), &m_log);
    m_host->onOpenUrl = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };

    m_hwnd = platform::RegisterWindow(this, [this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        return m_core != nullptr && m_core->ProcessMessage(message, wParam, lParam) == S_OK ? 1 : 0;
    });
    platform::SetMessageObserver(m_hwnd, [this](HWND, UINT message, WPARAM wParam, LPARAM lParam, bool posted) {
        observe(message, wParam, lParam, posted);
    });
    m_host->SetWindow(m_hwnd);

    m_sendButton = new QPushButton(QStringLiteral("发送"), this);
    connect(m_sendButton, &QPushButton::clicked, this, [this] { send(); });
}

ChatWindow::~ChatWindow() {
    platform::SetMessageObserver(m_hwnd, {});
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
        m_core = nullptr;
        return false;
    }
    m_core->GetView(&m_view);
    m_core->GetInput(&m_input);
    if (m_view != nullptr)
        m_view->QueryInterface(IID_IMessageWriter, reinterpret_cast<void**>(&m_writer));
    if (QWidget* input = inputWidget())
        input->installEventFilter(this);
    layoutChildren();
    return true;
}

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
    uint32_t size = 0;
    if (m_input->GetTextPacket(nullptr, &size) == S_OK) {
        std::string packet(size, '\0');
        if (m_input->GetTextPacket(reinterpret_cast<uint8_t*>(packet.data()), &size) == S_OK)
            m_log.add("send " + toHex(packet.data(), packet.size()));
    }
    platform::OutString text;
    if (m_input->GetText(&text) != S_OK || text.str().empty())
        return;
    if (m_writer != nullptr)
        m_writer->AddMessage(text.c_str(), static_cast<int32_t>(text.str().size()), kOwnColour, 1);
    m_input->SetText("");
}

void ChatWindow::closeComponent() {
    if (m_core != nullptr)
        m_core->Close();
}

void ChatWindow::releaseComponent() {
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
    int w = width();
    int h = height();
    if (m_view != nullptr)
        if (QWidget* conv = platform::WidgetFromHandle(m_view->GetWindow()))
            conv->setGeometry(0, 0, w, std::max(0, h - kInputHeight - 6));
    if (QWidget* input = inputWidget())
        input->setGeometry(0, h - kInputHeight, std::max(0, w - kButtonWidth - 4), kInputHeight);
    m_sendButton->setGeometry(w - kButtonWidth, h - kInputHeight, kButtonWidth, 32);
}

void ChatWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutChildren();
    if (m_core != nullptr)
        m_core->ProcessMessage(
            WM_SIZE, 0,
            static_cast<LPARAM>(MAKEWPARAM(static_cast<uint16_t>(width()), static_cast<uint16_t>(height()))));
}

void ChatWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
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
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void ChatWindow::observe(UINT message, WPARAM wParam, LPARAM lParam, bool posted) {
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
        if (const auto* range = reinterpret_cast<const CMessageRichEdit::LinkRange*>(lParam))
            line += " start=" + std::to_string(range->start) + " end=" + std::to_string(range->end) +
                    " code=" + std::to_string(range->code) + " value=" + textParam(range->value);
        else
            line += " null";
        break;
    case WM_KX_PACKET:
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
