#include "quillex/richedit/embedded_windows.h"

#include "platform/com/com.h"
#include "platform/gbk/gbk.h"
#include "quillex/markup/attributes.h"
#include "quillex/markup/gbk_text.h"
#include "quillex/richedit/message_rich_edit.h"
#include "quillex/ui/notice_box.h"

#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int32_t kFlashMovieProperty = 102;
constexpr int32_t kFlashPlayMethod = 112;
constexpr size_t kMemoLimit = 255;

// Compares the whole string with a C string, folding case byte by byte, and fails at once on a
// length mismatch. So "Web" and "WEB" match "web", but "webs" does not.
bool equalsIgnoringCase(const std::string& a, const char* b) {
    const size_t n = std::char_traits<char>::length(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The longest head of at most `limit` bytes that ends on a whole character.
std::string headOf(const std::string& text, size_t limit) {
    if (text.size() <= limit)
        return text;
    quillex::gbk::Boundaries boundaries(text);
    // Walks back from the limit to the nearest character boundary, so a double-byte character that
    // straddles the limit is dropped whole. With limit 255 and a two-byte character at bytes 254
    // and 255, position 255 is not a boundary, so the cut becomes 254.
    size_t cut = limit;
    while (cut > 0 && !boundaries.isBoundary(cut))
        --cut;
    return text.substr(0, cut);
}

// Web pages come with their own view; until then a frame with the address stands in.
class CWebPagePlaceholder : public QWidget {
public:
    CWebPagePlaceholder(QWidget* parent, QString url) : QWidget(parent), m_url(std::move(url)) {
        setObjectName(QStringLiteral("CWebPagePlaceholder"));
    }

protected:
    // Draws a grey one-pixel border inside the widget and the address centred on one line. The
    // address is elided in the middle to fit the width less four pixels.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QColor(0xC8, 0xC8, 0xC8));
        painter.setBrush(Qt::white);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        painter.setPen(QColor(0x64, 0x64, 0x64));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(m_url, Qt::ElideMiddle, width() - 4));
    }

private:
    QString m_url;
};

// Shared by every host in the process. While it is null, every type 0 request gets the address
// frame.
CEmbeddedWindows::WebViewMaker g_webViewMaker = nullptr;

} // namespace

void CEmbeddedWindows::SetWebViewMaker(WebViewMaker maker) {
    g_webViewMaker = maker;
}

CFlashControl::CFlashControl(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CFlashControl"));
}

// Only the movie property is kept; any other id is ignored but still schedules a repaint.
void CFlashControl::SetProperty(int32_t id, const QString& value) {
    if (id == kFlashMovieProperty)
        m_movie = value;
    update();
}

// Only the play method changes state; other ids just repaint.
void CFlashControl::Invoke(int32_t id) {
    if (id == kFlashPlayMethod)
        m_playing = true;
    update();
}

// Shows the file name part of the movie path below the word Flash, or a dash when the path has no
// file name.
void CFlashControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x30, 0x30, 0x30));
    painter.setPen(Qt::white);
    const QString name = QFileInfo(m_movie).fileName();
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap,
                     QStringLiteral("Flash\n%1").arg(name.isEmpty() ? QStringLiteral("-") : name));
}

// QPointer::data() is null for a Flash control that was already deleted, for instance through
// WM_DESTROY and deleteLater, and deleting null does nothing. Only Flash controls are deleted
// here.
CEmbeddedWindows::~CEmbeddedWindows() {
    for (auto& flash : m_flash)
        delete flash.data();
    m_flash.clear();
}

HWND CEmbeddedWindows::Adopt(QWidget* window) {
    // The QPointer lets the handler see whether the widget is already gone, so a WM_DESTROY after
    // deletion does nothing. deleteLater defers the deletion to the event loop, so a widget still
    // inside one of its own events is not freed under it.
    QPointer<QWidget> guarded(window);
    return platform::RegisterWindow(window, [guarded](HWND hwnd, UINT message, WPARAM, LPARAM) -> LRESULT {
        if (message == WM_DESTROY && guarded) {
            platform::UnregisterWindow(hwnd);
            guarded->hide();
            guarded->deleteLater();
        }
        return 0;
    });
}

// Always returns 0. An absent or empty "_value" leaves type -1, which takes the notice branch.
// "web" in any case gives 0. Any other text goes through strtol, so "1" gives Flash and "abc"
// gives 0, a web page. Missing sizes keep the defaults of 100.
int CEmbeddedWindows::CreateFromAttributes(const char* text) {
    WindowRequest request;
    int32_t type = -1;
    quillex::AttributeMap map;
    quillex::ParseAttributes(text != nullptr ? text : "", map);
    if (!map.empty()) {
        // The parser always leaves a "_value"; an empty one is no type at all.
        if (auto it = map.find("_value"); it != map.end() && !it->second.empty())
            type = equalsIgnoringCase(it->second, "web")
                       ? 0
                       : static_cast<int32_t>(std::strtol(it->second.c_str(), nullptr, 10));
        if (auto it = map.find("width"); it != map.end())
            request.width = static_cast<int32_t>(std::strtol(it->second.c_str(), nullptr, 10));
        if (auto it = map.find("height"); it != map.end())
            request.height = static_cast<int32_t>(std::strtol(it->second.c_str(), nullptr, 10));
        if (auto it = map.find("url"); it != map.end())
            request.url = it->second;
        if (auto it = map.find("memo"); it != map.end())
            request.memo = headOf(it->second, kMemoLimit);
    }
    CreateWindowOfType(type, request);
    return 0;
}

int32_t CEmbeddedWindows::CreateWindowOfType(int32_t type, const WindowRequest& request) {
    // Without a rich edit or its control, nothing is made and S_OK is still returned.
    platform::RichEdit* control = m_richEdit != nullptr ? m_richEdit->Control() : nullptr;
    if (control == nullptr)
        return S_OK;
    // Drops entries whose windows were already deleted, for instance by a history cut, so the
    // counts below see only live windows.
    std::erase_if(m_windows, [](const Made& made) { return made.window.isNull(); });
    // A peer's sizes are not trusted: no window larger than the screen could show.
    const int w = std::clamp(request.width, 0, kMaxSide);
    const int h = std::clamp(request.height, 0, kMaxSide);
    if (m_windows.size() >= kMaxWindows) {
        // No more windows: a frame of the window's size with its address keeps its place.
        const std::string& what = request.url.empty() ? request.memo : request.url;
        m_richEdit->InsertFramePlaceholder(QSize(w, h), platform::fromGbk(what));
        return S_OK;
    }
    QWidget* parent = control->viewport();
    QWidget* window = nullptr;
    bool web = false;
    if (type == 0) {
        // An empty address opens about:blank.
        const std::string url = request.url.empty() ? std::string("about:blank") : request.url;
        const auto webViews =
            std::count_if(m_windows.begin(), m_windows.end(), [](const Made& made) { return made.web; });
        // Only windows the maker really returned count as web views, so address frames never use
        // up the web view allowance.
        if (g_webViewMaker != nullptr && static_cast<size_t>(webViews) < kMaxWebViews) {
            window = g_webViewMaker(parent, w, h, url);
            web = window != nullptr;
        }
        if (window == nullptr) {
            window = new CWebPagePlaceholder(parent, platform::fromGbk(url));
            window->setGeometry(0, 0, w, h);
        }
    } else if (type == 1) {
        // Geometry, movie and play are set before adoption, and the control is remembered in
        // m_flash so the destructor can delete it.
        auto* flash = new CFlashControl(parent);
        flash->setGeometry(0, 0, w, h);
        flash->SetProperty(kFlashMovieProperty, platform::fromGbk(request.url));
        flash->Invoke(kFlashPlayMethod);
        m_flash.emplace_back(flash);
        window = flash;
    } else {
        // The memo bytes go to the notice as they are.
        auto* notice = new quillex::CNoticeBox(parent);
        notice->SetText(request.memo.c_str());
        window = notice;
    }
    // If the rich edit finds no place for the handle, the handle is unregistered before the widget
    // is deleted, so no registered handler refers to a deleted widget.
    const HWND handle = Adopt(window);
    if (m_richEdit->InsertWindowPlaceholder(handle) == 0) {
        // No place in the text (no picture library, or the text's height at its limit): no window.
        platform::UnregisterWindow(handle);
        delete window;
        return S_OK;
    }
    // A window is shown and recorded only once its placeholder is in the text; the web flag feeds
    // the web view count of later calls.
    window->show();
    m_windows.push_back(Made{window, web});
    return S_OK;
}
