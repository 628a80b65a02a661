#include "quillex/core/message_view.h"

#include "netmule/netmule.h"
#include "platform/gbk/gbk.h"
#include "quillex/core/kestro_core.h"

#include <QWidget>

#include <cctype>
#include <cstring>
#include <ctime>
#include <new>

namespace {

constexpr char kImPrefix[] = "http://kestro/im?";
constexpr size_t kImPrefixLength = sizeof kImPrefix - 1;
constexpr uint16_t kCancelPictureCommand = 40099;

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string lowerCopy(std::string_view text) {
    std::string low(text);
    for (char& c : low)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return low;
}

} // namespace

CMessageView::CMessageView() = default;

CMessageView::~CMessageView() {
    for (auto& [key, values] : m_links)
        values.clear();
    m_richEdit.Destroy();
    if (m_host != nullptr)
        m_host->Release();
}

std::string CMessageView::HostString(HRESULT (IKestroHost::*getter)(IOutString*)) {
    platform::OutString value;
    if (m_host != nullptr)
        (m_host->*getter)(&value);
    return value.str();
}

HRESULT CMessageView::Initialize(CKestroCore* core, IKestroHost* host, HWND inputWindow) {
    if (core == nullptr || host == nullptr)
        return E_FAIL;
    m_core = core;
    host->AddRef();
    m_host = host;
    m_inputWindow = inputWindow;

    if (!m_richEdit.Create(host->GetHostWindow(), QRect(0, 0, 1000, 1000)))
        return E_FAIL;

    m_richEdit.SetAppFolder(HostString(&IKestroHost::GetAppFolder));
    m_richEdit.SetComponentFolder(HostString(&IKestroHost::GetComponentFolder));
    m_richEdit.SetPictureLibraryFolder(HostString(&IKestroHost::GetComponentFolder));

    HWND own = m_richEdit.Handle();
    platform::SetWindowUserData(own, reinterpret_cast<intptr_t>(own));
    return S_OK;
}

HRESULT CMessageView::QueryInterface(REFIID iid, void** out) {
    const platform::InterfaceEntry table[] = {{&IID_IMessageView, static_cast<IMessageView*>(this)},
                                              {&IID_IMessageWriter, static_cast<IMessageWriter*>(this)}};
    return platform::queryFromTable(iid, out, table);
}

uint32_t CMessageView::AddRef() {
    return m_refs.increment();
}

uint32_t CMessageView::Release() {
    uint32_t left = m_refs.decrement();
    if (left == 0)
        delete this;
    return left;
}

HWND CMessageView::GetWindow() {
    return m_richEdit.IsWindow() ? m_richEdit.Handle() : nullptr;
}

HRESULT CMessageView::ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_closed)
        return S_FALSE;
    switch (message) {
    case WM_KX_LINK_CLICK:
        return ActivateLink(reinterpret_cast<const CMessageRichEdit::LinkRange*>(lParam)) != 0 ? S_OK : S_FALSE;
    case WM_COMMAND:
        if (LOWORD(wParam) == kCancelPictureCommand)
            return S_OK; // cancelling a picture download does nothing
        return S_FALSE;
    case WM_SIZE:
        platform::PostMessage(m_host->GetHostWindow(), WM_KX_SCROLL_BOTTOM, 0, 0);
        return S_FALSE;
    case WM_MOVE:
        return S_FALSE;
    case WM_KX_SCROLL_BOTTOM:
        m_richEdit.ScrollToBottom();
        return S_OK;
    case WM_KX_LINK_TEXT: {
        const char* text = reinterpret_cast<const char*>(wParam);
        if (text == nullptr || std::strlen(text) < kImPrefixLength)
            return S_FALSE;
        if (lowerCopy(std::string_view(text, kImPrefixLength)) != kImPrefix)
            return S_FALSE;
        ClearLinks(false);
        m_host->OnImCommand(text + kImPrefixLength);
        if (QWidget* input = platform::WidgetFromHandle(m_inputWindow))
            input->setFocus();
        if (auto* flag = reinterpret_cast<int32_t*>(lParam))
            *flag = 1;
        return S_FALSE;
    }
    case WM_KX_PACKET: {
        auto* buffer = reinterpret_cast<INetBuffer*>(wParam);
        if (buffer != nullptr) {
            ApplyPacket(buffer, 0);
            buffer->Release();
        }
        return S_OK;
    }
    default:
        return S_FALSE;
    }
}

HRESULT CMessageView::Close() {
    if (m_closed)
        return S_OK;
    m_closed = true;
    m_tempBuffer.clear();
    m_tempBuffer.shrink_to_fit();
    ClearLinks(true);
    if (m_richEdit.IsWindow())
        m_richEdit.Clear();
    m_richEdit.Destroy();
    return S_OK;
}

HRESULT CMessageView::OpenWebUrl(const char* text) {
    if (text == nullptr)
        return E_POINTER;
    return E_NOTIMPL;
}

HRESULT CMessageView::ApplyPacket(INetBuffer* buffer, int32_t) {
    if (buffer == nullptr)
        return E_FAIL;
    // The packet is read with two zero bytes behind it.
    uint32_t size = buffer->Size();
    buffer->SetPosition(size);
    buffer->AppendUInt16(0);
    (void)buffer->Data();
    return S_OK;
}

HRESULT CMessageView::Notify() {
    if (m_host != nullptr)
        m_host->Notify();
    return S_OK;
}

HRESULT CMessageView::AddMessage(const char* text, int32_t, uint32_t colour, int32_t mode) {
    if (text == nullptr)
        return E_POINTER;
    if (m_closed || !m_richEdit.IsWindow())
        return E_FAIL;
    CMessageRichEdit::RedrawGuard redraw(m_richEdit);

    std::string msg(text);
    if (!msg.empty() && msg.back() == ']')
        msg.push_back(' ');
    std::string name;
    bool header = true;
    if (mode != 0) {
        name = HostString(&IKestroHost::GetSelfNick);
    } else {
        std::string low = lowerCopy(msg);
        static const std::string kContinue = "[接上句]";
        static const std::string kUser = "[用户=";
        size_t p = low.find(lowerCopy(platform::utf8ToGbk(kContinue)));
        size_t u = low.find(lowerCopy(platform::utf8ToGbk(kUser)));
        if (p != std::string::npos) {
            header = false;
            msg.erase(p, platform::utf8ToGbk(kContinue).size());
        } else if (u != std::string::npos && low.find(']', u) != std::string::npos &&
                   low.find('=', u) != std::string::npos) {
            size_t q = low.find(']', u);
            size_t e = low.find('=', u);
            name = e < q ? msg.substr(e + 1, q - e - 1) : std::string();
            header = !name.empty();
            msg.erase(u, q - u + 1);
        } else {
            name = HostString(&IKestroHost::GetPeerNick);
        }
    }

    char clock[16] = "";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr)
        std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    std::string headerLine = name + " " + clock + "\r\n";

    m_richEdit.SetSelfUin(m_host->GetSelfUin());
    if (platform::RichEdit* control = m_richEdit.Control()) {
        platform::CharRange sel = control->selection();
        if (sel.cpMin != sel.cpMax)
            control->setSelection(sel.cpMin, sel.cpMin);
    }
    int32_t style = m_core != nullptr ? m_core->GetSettings()->style : 0;
    if (header) {
        if (style == 1)
            m_richEdit.TrimHistory(1, 1);
        else
            m_richEdit.TrimHistory(50, 10);
    }

    if (mode != 0) {
        InsertMessageBlock(colour, headerLine, msg, mode);
        return S_OK;
    }
    if (header && style != 1)
        InsertMessageBlock(colour, headerLine, std::string(), 0);
    if (header)
        ClearLinks(false);
    m_richEdit.SetBodyIndent();
    replaceAll(msg, "$selfuin$", std::to_string(m_host->GetSelfUin()));
    replaceAll(msg, "$peeruin$", std::to_string(m_host->GetPeerUin()));
    replaceAll(msg, "$selfnick$", HostString(&IKestroHost::GetSelfNick));
    replaceAll(msg, "$peernick$", HostString(&IKestroHost::GetPeerNick));
    // Until the markup reaches the view, the peer's body is shown as it came.
    m_richEdit.AppendText(msg.c_str(), m_richEdit.DefaultFormat(), 0, 0);
    m_richEdit.ResetFormatAtEnd();
    return S_OK;
}

int CMessageView::InsertMessageBlock(uint32_t colour, std::string header, std::string body, int32_t mode) {
    replaceAll(header, "{\\rtf", " {\\rtf");
    replaceAll(body, "{\\rtf", " {\\rtf");
    size_t codes = body.find('\x13');
    m_richEdit.SetCodeMode(codes != std::string::npos && body.find('\x15', codes + 1) != std::string::npos ? 1 : 0);
    m_richEdit.DefaultFormat().color = colour;

    header.insert(0, "\r\n");
    size_t first = header.find('\n');
    m_richEdit.AppendText(header.substr(0, first + 1).c_str(), m_richEdit.DefaultFormat(), 0, 0);
    if (platform::RichEdit* control = m_richEdit.Control())
        control->setParagraphStartIndent(0);
    std::string rest = header.substr(first + 1);
    size_t second = rest.find('\n');
    if (second != std::string::npos)
        rest.resize(second + 1);
    m_richEdit.AppendText(rest.c_str(), m_richEdit.DefaultFormat(), 0, 0);
    if (platform::RichEdit* control = m_richEdit.Control())
        control->setParagraphStartIndent(220);
    int result = m_richEdit.AppendText(body.c_str(), m_richEdit.DefaultFormat(), 1, mode > 1 ? 1 : 0);
    m_richEdit.ScrollToBottom();
    return result;
}

HRESULT CMessageView::AddPictureMessage(const char* packet, int32_t) {
    if (packet == nullptr)
        return E_FAIL;
    return E_NOTIMPL;
}

HRESULT CMessageView::ShowTip(const char* text, int32_t) {
    if (text == nullptr)
        return E_POINTER;
    return E_NOTIMPL;
}

void CMessageView::ClearLinks(bool all) {
    for (auto& [key, values] : m_links) {
        if (!all && key == -1)
            continue;
        for (auto& value : values) {
            for (const auto& range : m_richEdit.LinkRanges())
                if (range.value == value->c_str()) {
                    m_richEdit.Unlink(range.code, value->c_str());
                    break;
                }
        }
        values.clear();
    }
    if (m_richEdit.IsWindow())
        m_richEdit.DropAnchors();
}

int CMessageView::ActivateLink(const CMessageRichEdit::LinkRange* range) {
    // The kinds of link come with the markup; nothing is registered before that.
    (void)range;
    return 0;
}
