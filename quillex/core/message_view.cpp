/*
 * Implements the chat transcript. Host calls add messages, tips, packets and pictures to a rich
 * edit, and link clicks become host commands, input-box text or web requests. AddMessage writes a
 * header line, then feeds mode-0 text through the shared tag parser, which calls the ITagSink
 * methods at the end of the file. These keep the current character format with nesting stacks and
 * record link ranges whose value strings are owned in m_links. ClearLinks and DropUnusedLinkValues
 * free those strings, so the ranges and the pending link that point at them must be dropped with
 * them. Close stops the loaders and tears down the controls; the destructor releases the loaders
 * and the host.
 */
#include "quillex/core/message_view.h"

#include "netmule/netmule.h"
#include "platform/gbk/gbk.h"
#include "quillex/core/kestro_core.h"
#include "quillex/core/maker_values.h"
#include "quillex/core/packet.h"
#include "quillex/loaders/picture_message.h"
#include "quillex/markup/attributes.h"
#include "quillex/markup/gbk_text.h"
#include "quillex/markup/tag_parser.h"
#include "quillex/richedit/face_catalogue.h"
#include "quillex/ui/link_opener.h"

#include <QFont>
#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QToolTip>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <unordered_set>

namespace {

constexpr char kImPrefix[] = "http://kestro/im?";
// Length without the terminating NUL; it is used both to compare the prefix and to skip it.
constexpr size_t kImPrefixLength = sizeof kImPrefix - 1;
constexpr uint16_t kCancelPictureCommand = 40099;
// A value that opens nothing.
constexpr char kErrorUrl[] = "error_url";

// Each search restarts just past the inserted text, so a replacement that contains the pattern is
// not replaced again. For example, replacing "{\rtf" with " {\rtf" moves past its own copy instead
// of looping.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// One parser for the whole module, built on first use.
quillex::CTagParser& Parser() {
    // Function-local static, built for the first message and shared by every view.
    static quillex::CTagParser parser;
    return parser;
}

// The tail of an attribute text from its first "data=" on, or empty.
std::string dataTail(const std::string& attributes) {
    const size_t at = attributes.find("data=");
    return at == std::string::npos ? std::string() : attributes.substr(at);
}

// Text that does not start with digits reads as 0, which AddFile takes to mean no address.
uint32_t decimal(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// The tool tip of the link under the mouse: where a click would lead, before the click.
class LinkTips : public QObject {
public:
    LinkTips(CMessageView* view, QWidget* viewport) : QObject(viewport), m_view(view), m_viewport(viewport) {
        viewport->installEventFilter(this);
    }
    // Handles and consumes only tool-tip events on the viewport. The position is mapped to a
    // character, and that character's link target is shown; the tip is hidden when there is no
    // target.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_viewport || event->type() != QEvent::ToolTip)
            return false;
        auto* help = static_cast<QHelpEvent*>(event);
        platform::RichEdit* control = m_view->RichEdit().Control();
        const std::string target = control != nullptr ? m_view->LinkTarget(control->charFromPos(help->pos())) : "";
        if (target.empty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), platform::fromGbk(QByteArray::fromStdString(target)), m_viewport);
        return true;
    }

private:
    CMessageView* m_view;
    QWidget* m_viewport;
};

} // namespace

CMessageView::CMessageView() = default;

// Each loader is stopped before its one reference is released. Link values are freed only after
// the pending link that may point into them has been reset.
CMessageView::~CMessageView() {
    // A download may still hold a loader: it must find neither the view nor the rich edit.
    if (m_pictureLoader != nullptr) {
        m_pictureLoader->Stop();
        m_pictureLoader->Release();
    }
    if (m_fileLoader != nullptr) {
        m_fileLoader->Stop();
        m_fileLoader->Release();
    }
    m_pendingLink.reset();
    for (auto& [key, values] : m_links)
        values.clear();
    m_tipBar.Destroy();
    m_richEdit.Destroy();
    if (m_host != nullptr)
        m_host->Release();
}

// The getter's result is not checked, and with no host the getter is not called at all.
std::string CMessageView::HostString(HRESULT (IKestroHost::*getter)(IOutString*)) {
    platform::OutString value;
    if (m_host != nullptr)
        (m_host->*getter)(&value);
    return value.str();
}

// A reference on the host is taken first, so on any later failure the destructor gives it back.
// The rich edit is created before the loaders and the link opener because they all need it. The
// picture library folder is set to the component folder.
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
    PrepareFormats();

    m_windows.SetRichEdit(&m_richEdit);
    const auto peerUin = static_cast<uint32_t>(host->GetPeerUin());
    // Each loader gets one reference here, which the destructor releases.
    m_pictureLoader = new quillex::CPictureLoader();
    m_pictureLoader->AddRef();
    m_pictureLoader->Init(&m_richEdit, peerUin, &m_windows);
    m_fileLoader = new quillex::CFileLoader();
    m_fileLoader->AddRef();
    m_fileLoader->Init(&m_richEdit, peerUin, static_cast<IMessageWriter*>(this));

    m_richEdit.SetLinkOpener([](const QString& text) {
        const std::string url = platform::toGbk(text).toStdString();
        quillex::OpenLink(nullptr, url.c_str(), quillex::SW_SHOW);
    });
    m_tipBar.Create(m_richEdit.Handle());
    if (platform::RichEdit* control = m_richEdit.Control()) {
        auto tips = std::make_unique<LinkTips>(this, control->viewport());
        // The viewport is the filter's Qt parent and deletes it; the unique pointer lets go here
        // so that it does not delete the filter a second time.
        QObject::connect(control->viewport(), &QObject::destroyed, tips.get(), [this] { (void)m_linkTips.release(); });
        m_linkTips = std::move(tips);
    }

    HWND own = m_richEdit.Handle();
    platform::SetWindowUserData(own, reinterpret_cast<intptr_t>(own));
    return S_OK;
}

// Builds the base format for parsed text from the control's default format. Size, colour, face,
// offset and character set are forced, and bold and auto-colour are cleared. The face name is cut
// to 31 GBK bytes before it is converted back. The nesting stacks and the persist flag are reset,
// so each new format starts unnested.
void CMessageView::PrepareFormats() {
    platform::RichEdit* control = m_richEdit.Control();
    if (control == nullptr)
        return;
    QFont font(QStringLiteral("宋体"));
    font.setPointSize(9);
    m_format = control->defaultCharFormat();
    m_format.mask |=
        platform::CFM_SIZE | platform::CFM_COLOR | platform::CFM_FACE | platform::CFM_OFFSET | platform::CFM_CHARSET;
    m_format.effects &= ~(platform::CFE_BOLD | platform::CFE_AUTOCOLOR);
    m_format.height = 180;
    m_format.face = platform::fromGbk(platform::toGbk(font.family()).left(31));
    m_format.charSet = 134;
    m_format.color = 0x408000;
    control->setDefaultCharFormat(m_format);
    m_boldStack.clear();
    m_italicStack.clear();
    m_colorStack.clear();
    m_sizeStack.clear();
    m_persistLinks = 0;
}

HRESULT CMessageView::QueryInterface(REFIID iid, void** out) {
    const platform::InterfaceEntry table[] = {{&IID_IMessageView, static_cast<IMessageView*>(this)},
                                              {&IID_IMessageWriter, static_cast<IMessageWriter*>(this)}};
    return platform::queryFromTable(iid, out, table);
}

HWND CMessageView::GetWindow() {
    return m_richEdit.IsWindow() ? m_richEdit.Handle() : nullptr;
}

// S_OK means the message was consumed; S_FALSE lets the core offer the message to the input box as
// well, as with WM_SIZE and WM_MOVE here.
HRESULT CMessageView::ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_closed) {
        // A packet posted before the close still carries its reference.
        if (message == WM_KX_PACKET && wParam != 0)
            reinterpret_cast<INetBuffer*>(wParam)->Release();
        return S_FALSE;
    }
    switch (message) {
    case WM_KX_LINK_CLICK:
        return ActivateLink(reinterpret_cast<const CMessageRichEdit::LinkRange*>(lParam)) != 0 ? S_OK : S_FALSE;
    case WM_COMMAND:
        if (LOWORD(wParam) == kCancelPictureCommand)
            return S_OK; // cancelling a picture download does nothing
        return S_FALSE;
    case WM_SIZE:
        platform::PostMessage(m_host->GetHostWindow(), WM_KX_SCROLL_BOTTOM, 0, 0);
        m_tipBar.Reposition();
        return S_FALSE;
    case WM_MOVE:
        m_tipBar.Reposition();
        return S_FALSE;
    case WM_KX_SCROLL_BOTTOM:
        m_richEdit.ScrollToBottom();
        return S_OK;
    case WM_KX_LINK_TEXT: {
        const char* text = reinterpret_cast<const char*>(wParam);
        // The prefix is compared ignoring ASCII case, and only the text after it goes to the host.
        // The flag tells the sender the link was taken, yet S_FALSE is still returned.
        if (text == nullptr || std::strlen(text) < kImPrefixLength)
            return S_FALSE;
        if (quillex::gbk::lowerAscii(std::string_view(text, kImPrefixLength)) != kImPrefix)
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
            // Only the file loader posts packets: their text is a file's.
            quillex::CFileLoader::FileText fileText(m_fileLoader);
            // The file-text guard lives only for the ApplyPacket call. The buffer reference the
            // message carried is given back afterwards.
            ApplyPacket(buffer, 0);
            buffer->Release();
        }
        return S_OK;
    }
    default:
        return S_FALSE;
    }
}

// Runs only once; later calls return S_OK. The loaders are stopped but keep their references until
// the destructor. All link values, persistent ones included, are freed before the control is
// cleared and destroyed.
HRESULT CMessageView::Close() {
    if (m_closed)
        return S_OK;
    m_closed = true;
    m_tempBuffer.clear();
    m_tempBuffer.shrink_to_fit();
    if (m_pictureLoader != nullptr)
        m_pictureLoader->Stop();
    // The file loader writes into the view: after the close nothing may reach it.
    if (m_fileLoader != nullptr)
        m_fileLoader->Stop();
    ClearLinks(true);
    if (m_richEdit.IsWindow())
        m_richEdit.Clear();
    m_tipBar.Destroy();
    m_richEdit.Destroy();
    return S_OK;
}

HRESULT CMessageView::OpenWebUrl(const char* text) {
    if (text == nullptr)
        return E_POINTER;
    if (std::strcmp(text, kErrorUrl) == 0)
        return E_FAIL;
    // No click of the user's asked for this address: the host may offer it, but the component
    // itself never hands it to the desktop.
    const std::string address = AddUserInfo(text);
    // m_webPanelWidth has just been set by AddUserInfo from the text's width key, so the order of
    // these two calls matters.
    if (!address.empty() && m_host != nullptr)
        m_host->OpenUrl(address.c_str(), m_webPanelWidth, 0, 2);
    return S_OK;
}

// Reads the text as attributes: url takes precedence over _value, which takes precedence over the
// whole text. For example, width=2000 gives a panel width of 1280 and width=10 gives 80. With
// adduserinfo nonzero, the own number, both nicknames URL-encoded, and the gender are appended,
// while the address itself is left unencoded. Every call sets m_webPanelWidth, to the default when
// there is no width key.
std::string CMessageView::AddUserInfo(const std::string& text) {
    std::string address = text;
    int32_t width = kDefaultWebPanelWidth; // 300 lies within the limits
    int32_t userInfo = 0;
    quillex::AttributeMap map;
    quillex::ParseAttributes(text, map);
    if (auto it = map.find("_value"); it != map.end())
        address = it->second;
    if (auto it = map.find("url"); it != map.end())
        address = it->second;
    // Blanks around the address are no part of it.
    const size_t first = address.find_first_not_of(" \t");
    // An address made only of blanks becomes empty, which OpenWebUrl then does not open.
    address =
        first == std::string::npos ? std::string() : address.substr(first, address.find_last_not_of(" \t") - first + 1);
    if (auto it = map.find("width"); it != map.end())
        width = static_cast<int32_t>(std::clamp(std::strtol(it->second.c_str(), nullptr, 10), 80L, 1280L));
    if (auto it = map.find("adduserinfo"); it != map.end())
        userInfo = static_cast<int32_t>(std::strtol(it->second.c_str(), nullptr, 10));
    m_webPanelWidth = width;
    if (userInfo == 0 || m_host == nullptr)
        return address;

    const int32_t uin = m_host->GetSelfUin();
    std::string selfNick = HostString(&IKestroHost::GetSelfNick);
    std::string peerNick = HostString(&IKestroHost::GetPeerNick);
    int32_t gender = 0;
    m_host->GetGender(&gender);
    quillex::UrlEncode(selfNick);
    quillex::UrlEncode(peerNick);
    return address + "&Uin=" + std::to_string(uin) + "&Name=" + selfNick + "&SPName=" + peerNick +
           "&Gender=" + std::to_string(gender);
}

// Builds the streaming request from the own number, peer nickname, signature, certificate and
// title, each URL-encoded. The certificate is the value's _value, and the title is its title key
// or else the given text. The first occurrence of the raw certificate in the value is replaced by
// the request, and AddUserInfo then takes the address and width from the rewritten value.
std::string CMessageView::StreamAddress(const std::string& value, const std::string& title) {
    if (value == kErrorUrl)
        return std::string();
    const int32_t uin = m_host != nullptr ? m_host->GetSelfUin() : 0;
    std::string peerNick = HostString(&IKestroHost::GetPeerNick);
    std::string signature = HostString(&IKestroHost::GetSignature);

    std::string certificate = value;
    std::string shownTitle = title;
    quillex::AttributeMap map;
    quillex::ParseAttributes(value, map);
    if (auto it = map.find("_value"); it != map.end())
        certificate = it->second;
    if (auto it = map.find("title"); it != map.end())
        shownTitle = it->second;
    const std::string plainCertificate = certificate;

    // The signature is a parameter like the others: a blank or "&" in it must not cut the request.
    quillex::UrlEncode(peerNick);
    quillex::UrlEncode(signature);
    quillex::UrlEncode(certificate);
    quillex::UrlEncode(shownTitle);
    const std::string request = std::string("http://") + quillex::kStreamingHost +
                                "/cgi-bin/stream?uin=" + std::to_string(uin) + "&Name=" + peerNick +
                                "&Sign=" + signature + "&Cert=" + certificate + "&Title=" + shownTitle + "&Ver=1";
    // The request takes the certificate's place, so that the other keys of the value still apply.
    // Only the certificate itself: the same text inside another key's value (url=…) stays as it is.
    std::string copy = value;
    if (!plainCertificate.empty())
        if (const size_t at = copy.find(plainCertificate); at != std::string::npos)
            copy.replace(at, plainCertificate.size(), request);
    return AddUserInfo(copy);
}

// Only the _value key counts; a value without it gives an empty string.
std::string CMessageView::LinkValue(const char* value) {
    if (value == nullptr || *value == '\0')
        return std::string();
    quillex::AttributeMap map;
    quillex::ParseAttributes(value, map);
    auto it = map.find("_value");
    return it != map.end() ? it->second : std::string();
}

// Two zero bytes are appended at the buffer's end, but the original size is passed on. The caller
// keeps its buffer reference.
HRESULT CMessageView::ApplyPacket(INetBuffer* buffer, int32_t fromSelf) {
    if (buffer == nullptr)
        return E_FAIL;
    // The packet is read with two zero bytes behind it; nothing past its own size is read.
    const uint32_t size = buffer->Size();
    buffer->SetPosition(size);
    buffer->AppendUInt16(0);
    const uint8_t* data = buffer->Data();
    if (data != nullptr)
        quillex::DispatchPacket(data, size, m_core, fromSelf);
    return S_OK;
}

HRESULT CMessageView::Notify() {
    if (m_host != nullptr)
        m_host->Notify();
    return S_OK;
}

// Finds the sender's name and whether a header is wanted, then trims old history. Modes other than
// 0 write header and body as one block. Mode 0 writes an optional header block and hands the body,
// with its placeholders filled in, to the tag parser.
HRESULT CMessageView::AddMessage(const char* text, int32_t, uint32_t colour, int32_t mode) {
    if (text == nullptr)
        return E_POINTER;
    if (m_closed || !m_richEdit.IsWindow())
        return E_FAIL;
    CMessageRichEdit::RedrawGuard redraw(m_richEdit);
    // What the message writes is one edit of the document, laid out and scrolled once before the
    // redraw. It starts after the history is cut: in one edit with the new text, the cut at the top
    // would make the change span the whole conversation, and all of it would be laid out again.
    std::optional<platform::RichEdit::EditGroup> edits;

    std::string msg(text);
    if (quillex::gbk::endsWithChar(msg, ']'))
        msg.push_back(' ');
    std::string name;
    bool header = true;
    if (mode != 0) {
        name = HostString(&IKestroHost::GetSelfNick);
    } else {
        // The tags are matched ignoring ASCII case. A continuation tag drops the header and is
        // removed from the text. A user tag takes the text between its first '=' and the first ']'
        // after it as the name and is removed; an empty name drops the header. Without either tag,
        // the peer's nickname is the name.
        std::string low = quillex::gbk::lowerAscii(msg);
        static const std::string kContinue = "[接上句]";
        static const std::string kUser = "[用户=";
        size_t p = quillex::gbk::find(low, quillex::gbk::lowerAscii(platform::utf8ToGbk(kContinue)));
        size_t u = quillex::gbk::find(low, quillex::gbk::lowerAscii(platform::utf8ToGbk(kUser)));
        if (p != std::string::npos) {
            header = false;
            msg.erase(p, platform::utf8ToGbk(kContinue).size());
        } else if (u != std::string::npos && quillex::gbk::find(low, ']', u) != std::string::npos &&
                   quillex::gbk::find(low, '=', u) != std::string::npos) {
            size_t q = quillex::gbk::find(low, ']', u);
            size_t e = quillex::gbk::find(low, '=', u);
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
    // For a nickname N at 09:05:03 this gives "N 09:05:03\r\n"; the clock stays empty if the local
    // time cannot be read.
    std::string headerLine = name + " " + clock + "\r\n";

    m_richEdit.SetSelfUin(m_host->GetSelfUin());
    if (platform::RichEdit* control = m_richEdit.Control()) {
        platform::CharRange sel = control->selection();
        if (sel.cpMin != sel.cpMax)
            control->setSelection(sel.cpMin, sel.cpMin);
    }
    int32_t style = m_core != nullptr ? m_core->GetSettings()->style : 0;
    const int32_t before = m_richEdit.TextLength();
    if (header) {
        if (style == 1)
            m_richEdit.TrimHistory(1, 1);
        else
            m_richEdit.TrimHistory(50, 10);
    }
    // The control lays out only so tall a text: old messages make room for the new one.
    m_richEdit.FitHistory(platform::RichEdit::kMaxHeight / 2);
    // A link still open moves with the text, as the recorded ranges do.
    const int32_t removed = before - m_richEdit.TextLength();
    // Example: if 120 characters were removed, a pending link starting at 100 moves to 0, and a
    // last link end at 100 becomes -1, so no link counts as adjacent.
    if (removed > 0) {
        if (m_pendingLink)
            m_pendingLink->start = std::max(0, m_pendingLink->start - removed);
        if (m_lastLinkEnd != -1)
            m_lastLinkEnd = m_lastLinkEnd >= removed ? m_lastLinkEnd - removed : -1;
        // Link values whose ranges left with the removed text are freed here.
        DropUnusedLinkValues();
    }
    edits.emplace(m_richEdit.Control());

    // Modes other than 0 write header and body in one block and never reach the parser.
    if (mode != 0) {
        InsertMessageBlock(colour, headerLine, msg, mode);
        return S_OK;
    }
    if (header && style != 1)
        InsertMessageBlock(colour, headerLine, std::string(), 0);
    // A header clears the non-persistent links. In style 1 no separate header block was written
    // above.
    if (header)
        ClearLinks(false);
    m_richEdit.SetBodyIndent();
    // Placeholders are replaced before parsing, so the nicknames put in are parsed as markup too.
    replaceAll(msg, "$selfuin$", std::to_string(m_host->GetSelfUin()));
    replaceAll(msg, "$peeruin$", std::to_string(m_host->GetPeerUin()));
    replaceAll(msg, "$selfnick$", HostString(&IKestroHost::GetSelfNick));
    replaceAll(msg, "$peernick$", HostString(&IKestroHost::GetPeerNick));
    Parser().Parse(msg.c_str(), static_cast<quillex::ITagSink*>(this));
    m_richEdit.ResetFormatAtEnd();
    return S_OK;
}

// Worked through for the header "N 09:05:03\r\n": it becomes "\r\nN 09:05:03\r\n". The first
// append writes "\r\n", the header line up to its own line end follows with indent 0, and the body
// comes last with indent 220. Code mode is on only when the body holds a 0x13 byte followed later
// by a 0x15 byte. The result is that of the body's append.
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

HRESULT CMessageView::AddPictureMessage(const char* packet) {
    if (packet == nullptr)
        return E_FAIL;
    // No length comes with it: the packet's own layout says where it ends.
    const auto* p = reinterpret_cast<const uint8_t*>(packet);
    // The header is 28 bytes, with the entry count big-endian in bytes 26 and 27. Each entry's
    // type is in its second byte. Type 0 takes 38 bytes in all; any other type takes 4 bytes plus
    // the big-endian length in its third and fourth bytes. Example: one entry of type 1 and length
    // 5 ends at 28 + 2 + 2 + 5 = 37, where the zero-terminated text starts.
    size_t size = 28;
    const size_t count = size_t(p[26]) << 8 | p[27];
    for (size_t i = 0; i < count; ++i) {
        const uint8_t type = p[size + 1];
        size += 2;
        size += type == 0 ? 36 : 2 + (size_t(p[size]) << 8 | p[size + 1]);
    }
    size += std::strlen(packet + size) + 1;
    return AddPictureMessage(p, size);
}

HRESULT CMessageView::AddPictureMessage(const uint8_t* packet, size_t size) {
    if (packet == nullptr)
        return E_FAIL;
    quillex::PictureMessage message;
    // A packet that cannot be read is ignored and still reports S_OK.
    if (!quillex::ReadPictureMessage(packet, size, message))
        return S_OK;
    // The packet's server and opaque bytes go to the picture loader before its text is written, so
    // pictures in that text are added after the server is set.
    if (m_pictureLoader != nullptr) {
        m_pictureLoader->SetCacheRoot(HostString(&IKestroHost::GetUserFolder));
        m_pictureLoader->SetServer(message.server.c_str(), message.port, message.opaque.data(),
                                   static_cast<uint32_t>(message.opaque.size()), nullptr);
    }
    // The text goes through AddMessage in mode 0, so it is parsed like any peer message.
    if (!message.text.empty())
        AddMessage(message.text.c_str(), static_cast<int32_t>(message.text.size()), 0xFF0000, 0);
    return S_OK;
}

// A delay tag sets the display time: 5000 when there is no tag, and never below 100, so [delay=50]
// gives 100. A linkurl tag gives the tip's address. The shown text is then the text after that
// tag, with its closing tag cut out when one follows.
HRESULT CMessageView::ShowTip(const char* text, int32_t) {
    if (text == nullptr)
        return E_POINTER;
    std::string copy = text;
    std::string low = quillex::gbk::lowerAscii(copy);
    std::string shown = copy;
    std::string url;
    int displayTime = 5000;

    static const std::string kDelay = "[delay=";
    size_t p = quillex::gbk::find(low, kDelay);
    size_t q = p != std::string::npos ? quillex::gbk::find(low, ']', p) : std::string::npos;
    if (q != std::string::npos) {
        displayTime = std::atoi(copy.substr(p + kDelay.size(), q - p - kDelay.size()).c_str());
        if (displayTime < 100)
            displayTime = 100;
        low.erase(p, q - p + 1);
        copy = low;
        shown = low;
    }

    static const std::string kLink = "[linkurl=";
    static const std::string kLinkEnd = "[/linkurl]";
    p = quillex::gbk::find(low, kLink);
    q = p != std::string::npos ? quillex::gbk::find(low, ']', p) : std::string::npos;
    if (q != std::string::npos) {
        url = copy.substr(p + kLink.size(), q - p - kLink.size());
        // A closing tag in front of the link cannot end it.
        const size_t c = quillex::gbk::find(low, kLinkEnd, q);
        if (c != std::string::npos)
            shown = copy.substr(q + 1, c - q - 1) + copy.substr(c + kLinkEnd.size());
        else
            shown = low.substr(q + 1);
    }
    m_tipBar.Show(shown, url, displayTime);
    return S_OK;
}

// With all false, values under key -1, which are persistent links and 102 links, survive. The
// cleared strings' pointers are gathered first because the rich edit matches ranges by those
// pointers. The pending link is dropped if its value is among them, before the strings are freed.
void CMessageView::ClearLinks(bool all) {
    std::unordered_set<const char*> cleared;
    for (auto& [key, values] : m_links) {
        if (!all && key == -1)
            continue;
        for (auto& value : values) {
            cleared.insert(value->c_str());
            // A link begun and never ended must not keep a freed value.
            if (m_pendingLink && m_pendingLink->value == value.get())
                m_pendingLink.reset();
        }
    }
    // Every range of these values loses its link at once: one walk over the text, not one per link.
    m_richEdit.UnlinkValues(cleared);
    for (auto& [key, values] : m_links)
        if (all || key != -1)
            values.clear();
    if (m_richEdit.IsWindow())
        m_richEdit.DropAnchors();
}

// Keeps a value only while a link range or the pending link points at it; the match is by pointer,
// not by text.
void CMessageView::DropUnusedLinkValues() {
    std::unordered_set<const char*> used;
    for (const auto& range : m_richEdit.LinkRanges())
        used.insert(range.value);
    if (m_pendingLink)
        used.insert(m_pendingLink->value->c_str());
    for (auto& [key, values] : m_links)
        std::erase_if(values, [&](const std::unique_ptr<std::string>& v) { return !used.contains(v->c_str()); });
}

// The first range with start <= position < end decides. Codes 100 to 104 give a tool-tip text; any
// other code gives none.
std::string CMessageView::LinkTarget(int32_t position) {
    for (const CMessageRichEdit::LinkRange& link : m_richEdit.LinkRanges()) {
        if (position < link.start || position >= link.end)
            continue;
        const std::string value = LinkValue(link.value);
        switch (link.code) {
        case 100:
            return platform::utf8ToGbk("命令：") + value;
        case 101:
        case 103:
            return platform::utf8ToGbk("填入输入框：") + value;
        case 102:
            return value;
        case 104:
            return StreamLinkAddress(link);
        default:
            return {};
        }
    }
    return {};
}

std::string CMessageView::StreamLinkAddress(const CMessageRichEdit::LinkRange& link) {
    std::string title;
    if (platform::RichEdit* control = m_richEdit.Control())
        title = platform::toGbk(control->textRange(link.start, link.end)).toStdString();
    return StreamAddress(link.value != nullptr ? link.value : "", title);
}

// Returns 1 for the codes it handles, so the view answers S_OK, and 0 for a null range or an
// unknown code.
int CMessageView::ActivateLink(const CMessageRichEdit::LinkRange* range) {
    if (range == nullptr)
        return 0;
    // Clearing links drops the range record and frees its value: work on copies.
    const CMessageRichEdit::LinkRange link = *range;
    switch (link.code) {
    case 100: {
        const std::string command = LinkValue(link.value);
        // Marked before ClearLinks frees the value it is given.
        m_richEdit.MarkLinkChosen(link.value);
        ClearLinks(false);
        m_host->OnImCommand(command.c_str());
        if (QWidget* input = platform::WidgetFromHandle(m_inputWindow))
            input->setFocus();
        return 1;
    }
    case 101:
    case 103: {
        // Code 103 appends to the input box's current text; 101 replaces it and tells the host.
        // The text pointer sent with that message is valid only during the synchronous send. The
        // input box reference from GetInput is released on every path once GetInput has succeeded.
        std::string text = LinkValue(link.value);
        IInputBox* input = nullptr;
        if (m_core == nullptr || m_core->GetInput(&input) != S_OK || input == nullptr)
            return 1;
        if (link.code == 103) {
            platform::OutString current;
            input->GetText(&current);
            text = current.str() + text;
        }
        input->SetText(text.c_str());
        if (auto* edit = qobject_cast<QPlainTextEdit*>(platform::WidgetFromHandle(input->GetWindow()))) {
            edit->setFocus();
            edit->moveCursor(QTextCursor::End);
            edit->ensureCursorVisible();
        }
        if (link.code == 101)
            platform::SendMessage(m_host->GetHostWindow(), WM_KX_INPUT_FILLED, reinterpret_cast<WPARAM>(text.c_str()),
                                  0);
        input->Release();
        return 1;
    }
    case 102: {
        // The address is the link's value, never the text the peer made visible.
        const std::string address = LinkValue(link.value);
        // Only when the host's OpenUrl returns 1 does the component open the address on the
        // desktop itself, without activating the window.
        if (m_host->OpenUrl(address.c_str(), 0, 0, 0) == 1)
            quillex::OpenLink(nullptr, address.c_str(), quillex::SW_SHOWNA);
        return 1;
    }
    case 104: {
        const std::string address = StreamLinkAddress(link);
        if (!address.empty() && m_host->OpenUrl(address.c_str(), m_webPanelWidth, 0, 1) == 1)
            quillex::OpenLink(nullptr, address.c_str(), quillex::SW_SHOWNA);
        return 1;
    }
    default:
        return 0;
    }
}

// ITagSink

void CMessageView::BeginLink(const quillex::LinkKind* kind, const char* value) {
    if (kind == nullptr)
        return;
    // Each value gets its own heap string, so its address stays fixed as m_links grows; that
    // address is what the link range keeps. Links made under the persist flag, and 102 links, go
    // under key -1, which ClearLinks(false) leaves alone.
    auto owned = std::make_unique<std::string>(value != nullptr ? value : "");
    const std::string* stored = owned.get();
    const int32_t key = m_persistLinks == 0 && kind->code != 102 ? kind->code : -1;
    m_links[key].push_back(std::move(owned));

    m_pendingLink.reset();
    int32_t start = m_richEdit.TextLength();
    // Example: a link ended at 40 and the next one starts at 40. A blank goes in at 40, given the
    // link mask with no link effect, and the new link starts at 41.
    if (m_lastLinkEnd != -1 && m_lastLinkEnd == start) {
        // Two links in a row would touch and read as one.
        if (platform::RichEdit* control = m_richEdit.Control()) {
            control->setSelection(start, start);
            m_richEdit.InsertAtSelection(" ");
            // The blank takes the format before it; as part of the link it would join both.
            control->setSelection(start, start + 1);
            platform::CharFormat plain;
            plain.mask = platform::CFM_LINK;
            control->setSelectionCharFormat(plain);
            ++start;
            control->setSelection(start, start);
        }
    }
    m_pendingLink = PendingLink{start, kind->code, stored};
}

// Only an end that matches the pending link's code closes it. The range from the link's start to
// the current end gets the link format, the selection is restored, and the range is recorded. An
// end that does not match changes nothing.
void CMessageView::EndLink(const quillex::LinkKind* kind) {
    platform::RichEdit* control = m_richEdit.Control();
    if (control == nullptr || kind == nullptr)
        return;
    control->hideSelection(true);
    if (m_pendingLink && m_pendingLink->code == kind->code) {
        const int32_t end = m_richEdit.TextLength();
        m_lastLinkEnd = end;
        const platform::CharRange saved = control->selection();
        control->setSelection(m_pendingLink->start, end);
        control->setSelectionCharFormat(m_richEdit.LinkFormat());
        control->setSelection(saved.cpMin, saved.cpMax);
        m_richEdit.AddLinkRange(m_pendingLink->start, end, m_pendingLink->code, m_pendingLink->value->c_str());
        m_pendingLink.reset();
        control->hideSelection(false);
        if (kind->code == 104)
            m_richEdit.InsertEmbedLinkIcon(m_persistLinks);
        return;
    }
    control->hideSelection(false);
}

void CMessageView::AddText(const char* text) {
    if (text == nullptr)
        return;
    std::string shown = text;
    quillex::UnescapeBrackets(shown);
    // The text goes in with the parser's current format, m_format, not the rich edit's default
    // format.
    m_richEdit.AppendText(shown.c_str(), m_format, 0, 0);
}

void CMessageView::SetPersistLink(int32_t flag) {
    m_persistLinks = flag;
}

// When the stack is full its oldest entry is dropped, so nesting deeper than kStackLimit loses the
// outermost levels.
template <typename T> void CMessageView::PushCapped(std::deque<T>& stack, T value) {
    if (stack.size() >= kStackLimit)
        stack.pop_front();
    stack.push_back(value);
}

// Counts nesting: flag 1 pushes and sets the effect, and any other flag pops and clears the effect
// only when the stack is then empty. Example: bold on, on, off still leaves the text bold; a
// second off clears it, and a further off keeps it clear.
void CMessageView::Nest(std::deque<int32_t>& stack, int32_t flag, uint32_t effect, platform::CharFormat& format) {
    if (flag == 1) {
        PushCapped(stack, int32_t{1});
        format.effects |= effect;
        return;
    }
    if (!stack.empty())
        stack.pop_back();
    if (stack.empty())
        format.effects &= ~effect;
    else
        format.effects |= effect;
}

void CMessageView::SetBold(int32_t flag) {
    Nest(m_boldStack, flag, platform::CFE_BOLD, m_format);
}

void CMessageView::SetItalic(int32_t flag) {
    Nest(m_italicStack, flag, platform::CFE_ITALIC, m_format);
}

// The previous colour is saved. A pop on an empty stack leaves the current colour as it is; font
// sizes below work the same way.
void CMessageView::PushColor(uint32_t colour) {
    PushCapped(m_colorStack, m_format.color);
    m_format.color = colour;
}

void CMessageView::PopColor() {
    if (m_colorStack.empty())
        return;
    m_format.color = m_colorStack.back();
    m_colorStack.pop_back();
}

void CMessageView::PushFontSize(uint32_t height) {
    PushCapped(m_sizeStack, m_format.height);
    m_format.height = static_cast<int32_t>(height);
}

void CMessageView::PopFontSize() {
    if (m_sizeStack.empty())
        return;
    m_format.height = m_sizeStack.back();
    m_sizeStack.pop_back();
}

void CMessageView::AddFace(const char* token) {
    // The token becomes a face index, and that face's picture from the app folder goes in at the
    // end of the text.
    if (token == nullptr || *token == '\0' || !m_richEdit.IsWindow())
        return;
    const int n = quillex::FaceIndex(token);
    const int32_t end = m_richEdit.TextLength();
    m_richEdit.Control()->setSelection(end, end);
    m_richEdit.InsertPicture(quillex::FacePath(HostString(&IKestroHost::GetAppFolder), n), nullptr);
}

void CMessageView::AddImage(const char* attributes) {
    platform::RichEdit* control = m_richEdit.Control();
    if (attributes == nullptr || control == nullptr)
        return;
    // A picture that opens a link gets an anchor in front, so that the link has a start of its own.
    if (m_pendingLink && m_pendingLink->start == m_richEdit.TextLength()) {
        // Example: a link begun at 40, with the text still 40 characters long, has no character of
        // its own yet, so an anchor goes in before the picture.
        const int32_t end = m_richEdit.TextLength();
        control->setSelection(end, end);
        m_richEdit.InsertBlankAnchor();
    }
    const std::string text = attributes;
    const int32_t end = control->textLength();
    control->setSelection(end, end);
    // The data tail is put in the loader class's shared slot before Add, even when this view has
    // no loader.
    quillex::CPictureLoader::PendingData() = dataTail(text);
    if (m_pictureLoader == nullptr)
        return;
    // Pictures before any file or picture message still go to the user's cache, never to "/FileCache".
    if (m_pictureLoader->CacheRoot().empty())
        m_pictureLoader->SetCacheRoot(HostString(&IKestroHost::GetUserFolder));
    // The loader reads the path from "_value" itself; with the whole text it also gets the tag's
    // width, height, cmd and filetype.
    m_pictureLoader->Add(text.c_str());
}

// Only an http file with a nonzero ip is handled. The ip and port are read as decimal, with port
// 80 by default, and the name is _value or else the whole text. Both loaders get the user folder
// as their cache and the server with the data key's value. The file loader's shared slot gets the
// data tail before Add.
void CMessageView::AddFile(const char* attributes) {
    if (attributes == nullptr)
        return;
    const std::string text = attributes;
    std::string name = text;
    std::string type = "http";
    uint32_t address = 0;
    uint32_t port = 80;
    quillex::AttributeMap map;
    quillex::ParseAttributes(text, map);
    if (auto it = map.find("_value"); it != map.end())
        name = it->second;
    if (auto it = map.find("ip"); it != map.end())
        address = decimal(it->second);
    if (auto it = map.find("port"); it != map.end())
        port = decimal(it->second);
    if (auto it = map.find("dntype"); it != map.end())
        type = it->second;
    if (type != "http" || address == 0)
        return;
    if (platform::RichEdit* control = m_richEdit.Control()) {
        const int32_t end = control->textLength();
        control->setSelection(end, end);
    }
    const std::string cacheRoot = HostString(&IKestroHost::GetUserFolder);
    const std::string dotted = quillex::DottedAddress(address);
    const std::string data = map.count("data") != 0 ? map["data"] : std::string();
    if (m_pictureLoader != nullptr) {
        m_pictureLoader->SetCacheRoot(cacheRoot);
        m_pictureLoader->SetServer(dotted.c_str(), static_cast<int32_t>(port), nullptr, 0, data.c_str());
    }
    if (m_fileLoader == nullptr)
        return;
    m_fileLoader->SetCacheRoot(cacheRoot);
    m_fileLoader->SetServer(dotted.c_str(), static_cast<int32_t>(port), nullptr, 0, data.c_str());
    quillex::CFileLoader::PendingData() = dataTail(text);
    m_fileLoader->Add(name.c_str());
}

void CMessageView::AddObject(const char* attributes) {
    // Embedded objects are built by the embedded-windows helper from the raw attribute text.
    m_windows.CreateFromAttributes(attributes);
}
