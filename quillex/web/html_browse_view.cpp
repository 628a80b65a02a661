#include "quillex/web/html_browse_view.h"

#include "platform/gbk/gbk.h"
#include "quillex/markup/gbk_text.h"
#include "quillex/web/web_guard.h"
#include "quillex/web/web_page_downloader.h"

#include <QApplication>
#include <QAuthenticator>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QOpenGLContext>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace quillex {

namespace {

constexpr char kCommandAddress[] = "http://kestro/";
// Qt 6.4 does not hand a navigation's POST body to the page, so a script in every page sends
// posts to the command address as a navigation whose fragment carries the form data.
constexpr char kPostMarker[] = "kestro-post=";

const char* const kPostScript = R"JS(
(function () {
    if (window.__kestroPosts) return;
    window.__kestroPosts = true;
    function isCommand(form) {
        var action = String(form.action || location.href);
        return String(form.method || '').toLowerCase() === 'post' &&
               action.toLowerCase().indexOf('http://kestro/') === 0;
    }
    function send(form, submitter) {
        var data = new URLSearchParams(new FormData(form));
        if (submitter && submitter.name) data.append(submitter.name, submitter.value || '');
        var action = String(form.action).split('#')[0];
        window.location.href = action + '#kestro-post=' + encodeURIComponent(data.toString());
    }
    document.addEventListener('submit', function (event) {
        var form = event.target;
        if (!form || !isCommand(form)) return;
        event.preventDefault();
        send(form, event.submitter);
    }, true);
    var submit = HTMLFormElement.prototype.submit;
    HTMLFormElement.prototype.submit = function () {
        if (isCommand(this)) send(this, null); else submit.call(this);
    };
})();
)JS";

// Sends the frames of the page's document that go to a host (its name in the first argument) there
// again; it runs apart from the page's own scripts.
const char* const kFramesAgainScript = R"JS(
(function (host) {
    document.querySelectorAll('iframe, frame').forEach(function (frame) {
        try {
            if (new URL(frame.src).hostname === host) frame.src = frame.src;
        } catch (e) {}
    });
})
)JS";

struct PortalConfig {
    std::string first = "www.kestro.com.cn";
    std::string second = "home.kestro.com.cn";
    std::string programFolder;
};

// The portal's hosts may be set for the process by QUILLEX_PORTAL_HOSTS ("first,second"), as a host
// program does for its tests.
PortalConfig& config() {
    static PortalConfig value = [] {
        PortalConfig config;
        const char* hosts = std::getenv("QUILLEX_PORTAL_HOSTS");
        const std::string text = hosts != nullptr ? hosts : "";
        const size_t comma = text.find(',');
        if (comma != std::string::npos && comma > 0 && comma + 1 < text.size()) {
            config.first = text.substr(0, comma);
            config.second = text.substr(comma + 1);
        }
        return config;
    }();
    return value;
}

std::string executableFolder() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    std::string path(buffer, size_t(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool startsWithIgnoringCase(const std::string& text, const char* head) {
    const size_t n = std::char_traits<char>::length(head);
    return text.size() >= n && gbk::lowerAscii(std::string_view(text).substr(0, n)) == head;
}

// The decimal value of the leading digits as the C library reads it (blanks and a sign first);
// a value beyond 32 bits stops at the largest one.
int32_t leadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX)
            return negative ? INT32_MIN : INT32_MAX;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

// The text between the last "/" and the last "." of an address; false when there is none.
bool numberText(const std::string& address, std::string& out) {
    const size_t slash = address.rfind('/');
    const size_t dot = address.rfind('.');
    if (slash == std::string::npos || dot == std::string::npos || slash >= dot)
        return false;
    out = address.substr(slash + 1, dot - slash - 1);
    return true;
}

std::string addressOf(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded).toStdString();
}

} // namespace

// Refuses every request that MayPageLoad refuses, but the one local file the view opens itself.
class CPageRequestGuard : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        if (MayPageLoad(url) || (!ownFile.isEmpty() && url == ownFile))
            return;
        ++refused;
        info.block(true);
    }
    QUrl ownFile;
    int refused = 0;
};

class CVXHtmlBrowseView::Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, CVXHtmlBrowseView* view) : QWebEnginePage(profile, view), m_view(view) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool mainFrame) override {
        return m_view->AcceptNavigation(url, type, mainFrame);
    }
    // No pop-up window is ever opened.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    // A page opens no dialog of its own and no file of the user's.
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

private:
    CVXHtmlBrowseView* m_view;
};

CVXHtmlBrowseView::CVXHtmlBrowseView(QWidget* parent) : QWebEngineView(parent) {
    setObjectName(QStringLiteral("CVXHtmlBrowseView"));
    setContextMenuPolicy(Qt::NoContextMenu);
    // A profile of this view alone, kept in memory: nothing a page stores outlives the view or
    // reaches another view.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_guard = new CPageRequestGuard(m_profile);
    m_profile->setUrlRequestInterceptor(m_guard);
    m_names = new CHostNameJudge([this](const QString& host, bool allowed) { NameJudged(host, allowed); }, this);
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest* download) { download->cancel(); });
    auto* page = new Page(m_profile, this);
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    settings->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
    settings->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
    settings->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    settings->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    connect(page, &QWebEnginePage::featurePermissionRequested, page,
            [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    connect(page, &QWebEnginePage::fullScreenRequested, page,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
    connect(page, &QWebEnginePage::registerProtocolHandlerRequested, page,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    connect(page, &QWebEnginePage::fileSystemAccessRequested, page,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    // A partner's page never asks the user for a password.
    connect(page, &QWebEnginePage::authenticationRequired, page,
            [](const QUrl&, QAuthenticator* authenticator) { *authenticator = QAuthenticator(); });
    connect(page, &QWebEnginePage::proxyAuthenticationRequired, page,
            [](const QUrl&, QAuthenticator* authenticator, const QString&) { *authenticator = QAuthenticator(); });
    QWebEngineScript script;
    script.setName(QStringLiteral("kestro-posts"));
    script.setSourceCode(QString::fromUtf8(kPostScript));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    page->scripts().insert(script);
    setPage(page);
    connect(page, &QWebEnginePage::loadingChanged, this, &CVXHtmlBrowseView::OnLoadingChanged);
    connect(page, &QWebEnginePage::loadProgress, this, [this](int progress) { ProgressChange(progress, 100); });
    connect(page, &QWebEnginePage::windowCloseRequested, this, [this] {
        if (HWND parent = ParentWindow())
            platform::PostMessage(parent, WM_KX_PAGE_CLOSED, 0, 0);
    });
}

CVXHtmlBrowseView::~CVXHtmlBrowseView() {
    // A save still running ends on its own, without this view.
    if (m_save)
        m_save->Cancel();
    delete m_passwordDialog;
    // The page goes before its profile.
    delete page();
}

CVXHtmlBrowseView* CVXHtmlBrowseView::Create(QWidget* parent, int width, int height, const std::string& address) {
    if (!MayShow(address))
        return nullptr;
    auto* view = new CVXHtmlBrowseView(parent);
    view->setGeometry(0, 0, width, height);
    view->show();
    view->Navigate(address.empty() ? std::string("about:blank") : address);
    return view;
}

bool CVXHtmlBrowseView::MayShow(const std::string& address) {
    if (address.empty() || address == "about:blank")
        return true;
    const QUrl url(platform::fromGbk(address), QUrl::StrictMode);
    return IsWebPageAddress(url) && MayPageLoad(url);
}

void CVXHtmlBrowseView::Navigate(const std::string& address) {
    if (!MayShow(address))
        return;
    load(QUrl(platform::fromGbk(address)));
}

int CVXHtmlBrowseView::RefusedRequests() const {
    return m_guard->refused;
}

void CVXHtmlBrowseView::NameJudged(const QString& host, bool allowed) {
    const bool frames = m_waitingFrameHosts.removeAll(host) > 0;
    if (!allowed)
        return;
    if (!m_waitingPage.isEmpty() && CHostNameJudge::NameOf(m_waitingPage) == host) {
        const QUrl page = m_waitingPage;
        m_waitingPage.clear();
        load(page);
        return;
    }
    if (frames) {
        // The name as a script's string: the inside of a JSON array of it.
        const QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{host}).toJson(QJsonDocument::Compact));
        page()->runJavaScript(QString::fromUtf8(kFramesAgainScript) + QLatin1Char('(') +
                                  quoted.mid(1, quoted.size() - 2) + QStringLiteral(");"),
                              QWebEngineScript::ApplicationWorld);
    }
}

HWND CVXHtmlBrowseView::ParentWindow() const {
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget())
        if (HWND handle = platform::HandleFromWidget(w))
            return handle;
    return nullptr;
}

void CVXHtmlBrowseView::ResetPortalState() {
    m_portalKind = kNoPortal;
    m_pageNumber = 0;
    m_saveOnComplete = 0;
    m_classifiedAddress.clear();
}

bool CVXHtmlBrowseView::AcceptNavigation(const QUrl& url, QWebEnginePage::NavigationType type, bool mainFrame) {
    if (!m_postedUrl.isEmpty() && url == m_postedUrl) {
        m_postedUrl.clear();
        return true;
    }
    // No frame goes to another scheme (file:, data:, view-source:, …) or to a local address; the
    // main frame may show an empty page and the default page this view opened itself.
    const bool own =
        mainFrame && ((!m_ownFile.isEmpty() && url == m_ownFile) || url == QUrl(QStringLiteral("about:blank")));
    if (!own && (!IsWebPageAddress(url) || !MayPageLoad(url)))
        return false;
    const bool command = startsWithIgnoringCase(addressOf(url), kCommandAddress);
    // A frame goes to a name only once its DNS answer has no local address. The answer comes
    // later: a page of the main frame is then loaded again (a form sent is not: it is refused),
    // and frames of the page that go to that name are sent there again.
    if (!own && !command) {
        switch (m_names->Judge(url)) {
        case CHostNameJudge::Verdict::Refused:
            return false;
        case CHostNameJudge::Verdict::Pending:
            if (!mainFrame) {
                const QString host = CHostNameJudge::NameOf(url);
                if (!m_waitingFrameHosts.contains(host))
                    m_waitingFrameHosts << host;
            } else {
                m_waitingPage = type == QWebEnginePage::NavigationTypeFormSubmitted ? QUrl() : url;
            }
            return false;
        case CHostNameJudge::Verdict::Allowed:
            break;
        }
    }
    if (mainFrame)
        m_waitingPage.clear();
    // The conversation's commands: only a link the page follows in its main frame, and not more
    // often than once a second; anything else is refused without a word to the conversation.
    if (command) {
        const bool followed =
            type == QWebEnginePage::NavigationTypeLinkClicked || type == QWebEnginePage::NavigationTypeFormSubmitted;
        if (!mainFrame || !followed || (m_lastCommand.isValid() && m_lastCommand.elapsed() < kCommandIntervalMs))
            return false;
        m_lastCommand.start();
    }
    QUrl target = url;
    QByteArray postData;
    if (url.fragment(QUrl::FullyEncoded).startsWith(QLatin1String(kPostMarker)) &&
        startsWithIgnoringCase(addressOf(url), kCommandAddress)) {
        postData = QByteArray::fromPercentEncoding(
            url.fragment(QUrl::FullyEncoded).mid(int(sizeof kPostMarker - 1)).toLatin1());
        target.setFragment(QString());
    }
    if (BeforeNavigate2(addressOf(target), postData, mainFrame))
        return false;
    if (postData.isEmpty())
        return true;
    // A form post let through goes out as a post.
    QWebEngineHttpRequest request(target, QWebEngineHttpRequest::Post);
    request.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setPostData(postData);
    m_postedUrl = target;
    QMetaObject::invokeMethod(
        this, [this, request] { load(request); }, Qt::QueuedConnection);
    return false;
}

bool CVXHtmlBrowseView::BeforeNavigate2(const std::string& address, const QByteArray& postData, bool mainFrame) {
    if (!address.empty() && address.back() == '#')
        return true;

    int32_t number = 0;
    const int32_t kind = mainFrame ? Classify(address, &number) : kNoPortal;
    if (mainFrame)
        ResetPortalState();
    if (kind != kNoPortal) {
        m_portalKind = kind;
        m_classifiedAddress = gbk::lowerAscii(address);
        m_pageNumber = number;
        const std::string base = BaseFolder(m_portalKind);
        if (!base.empty()) {
            QDir().mkdir(QString::fromLocal8Bit((base + "/Webpage").c_str()));
            QDir().mkdir(QString::fromLocal8Bit((base + "/Webpage/Images").c_str()));
        }
        m_saveOnComplete = 1;
    }

    HWND parent = ParentWindow();
    if (parent == nullptr)
        return false;
    std::string offered = address;
    if (startsWithIgnoringCase(offered, kCommandAddress) && !postData.isEmpty()) {
        const std::string text(postData.constData(), qstrnlen(postData.constData(), uint(postData.size())));
        if (!text.empty()) {
            offered += offered.find('?') == std::string::npos ? '?' : '&';
            offered += text;
        }
    }
    int32_t cancel = 0;
    platform::SendMessage(parent, WM_KX_LINK_TEXT, reinterpret_cast<WPARAM>(offered.c_str()),
                          reinterpret_cast<LPARAM>(&cancel));
    return cancel != 0;
}

void CVXHtmlBrowseView::OnLoadingChanged(const QWebEngineLoadingInfo& info) {
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        DocumentComplete(addressOf(info.url()));
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus: {
        // In place of the browser's error page: the local default page, for a portal page.
        const std::string base = BaseFolder(m_portalKind);
        if (!base.empty()) {
            ResetPortalState();
            LoadDefaultPage(QUrl::fromLocalFile(QString::fromLocal8Bit((base + "/Dat/default.mht").c_str())));
            break;
        }
        DocumentComplete(addressOf(info.url()));
        break;
    }
    default:
        break;
    }
}

void CVXHtmlBrowseView::LoadDefaultPage(const QUrl& file) {
    // The one local file this view opens; the page in it reaches nothing else of this machine.
    m_ownFile = file;
    m_guard->ownFile = file;
    load(file);
}

void CVXHtmlBrowseView::DocumentComplete(const std::string& address) {
    const QPointer<CVXHtmlBrowseView> alive(this);
    if (HWND parent = ParentWindow())
        platform::SendMessage(parent, WM_KX_PAGE_COMPLETE, 0, reinterpret_cast<LPARAM>(address.c_str()));
    if (alive.isNull())
        return;
    // Only the very page that was classified is kept, never another document that completes.
    std::string number;
    if (m_saveOnComplete != 0 && !m_classifiedAddress.empty() && gbk::lowerAscii(address) == m_classifiedAddress &&
        startsWithIgnoringCase(address, "http://") && numberText(address, number) &&
        leadingNumber(number) == m_pageNumber) {
        const std::string base = BaseFolder(m_portalKind);
        if (!base.empty())
            StartSave(address, base + "/Webpage/" + number + ".html");
    }
    ResetPortalState();
}

void CVXHtmlBrowseView::StartSave(const std::string& address, const std::string& path) {
    if (m_save)
        m_save->Cancel();
    delete m_passwordDialog;
    // The password dialog is asked for on the save's thread and shown here, without a loop of its
    // own; a view that is gone by then shows none, and its save is cancelled.
    auto self = std::make_shared<QPointer<CVXHtmlBrowseView>>(this);
    auto ask = [self](const CWebPageDownloader::AuthChallenge& challenge, std::shared_ptr<CPageSave::Answer> answer) {
        QMetaObject::invokeMethod(
            qApp,
            [self, answer, site = challenge.site, status = challenge.status] {
                CVXHtmlBrowseView* view = self->data();
                if (view == nullptr) {
                    answer->Give(false, {});
                    return;
                }
                QDialog* dialog = CWebPageDownloader::MakePasswordDialog(QString::fromStdString(site), status, view);
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
                    CWebPageDownloader::Credentials credentials;
                    if (auto* user = dialog->findChild<QLineEdit*>(QStringLiteral("user")))
                        credentials.user = user->text().toStdString();
                    if (auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("password")))
                        credentials.password = password->text().toStdString();
                    answer->Give(result == QDialog::Accepted, credentials);
                });
                QObject::connect(dialog, &QObject::destroyed, [answer] { answer->Give(false, {}); });
                view->m_passwordDialog = dialog;
                dialog->show();
            },
            Qt::QueuedConnection);
    };
    m_save = CPageSave::Start(address, path, ask);
}

void CVXHtmlBrowseView::ProgressChange(int32_t progress, int32_t maximum) {
    if (HWND parent = ParentWindow())
        platform::SendMessage(parent, WM_KX_PAGE_PROGRESS, WPARAM(intptr_t(progress)), LPARAM(maximum));
}

int32_t CVXHtmlBrowseView::Classify(const std::string& address, int32_t* number) {
    std::string text;
    if (!numberText(address, text))
        return kNoPortal;
    const int32_t value = leadingNumber(text);
    if (value == 0)
        return kNoPortal;
    if (number != nullptr)
        *number = value;
    const std::string lower = gbk::lowerAscii(address);
    if (lower == gbk::lowerAscii(PortalAddress(kFirstPortal, value)))
        return kFirstPortal;
    if (lower == gbk::lowerAscii(PortalAddress(kSecondPortal, value)))
        return kSecondPortal;
    return kNoPortal;
}

std::string CVXHtmlBrowseView::PortalAddress(int32_t kind, int32_t number) {
    const std::string text = std::to_string(number);
    const std::string& host = kind == kFirstPortal ? config().first : config().second;
    return "http://" + host + "/" + text.substr(0, 3) + "/" + (text.size() > 3 ? text.substr(3, 3) : std::string()) +
           "/" + text + ".htm";
}

void CVXHtmlBrowseView::SetPortalHosts(const std::string& first, const std::string& second) {
    config().first = first;
    config().second = second;
}

void CVXHtmlBrowseView::SetProgramFolder(const std::string& folder) {
    config().programFolder = folder;
}

std::string CVXHtmlBrowseView::BaseFolder(int32_t kind) {
    if (kind != kFirstPortal && kind != kSecondPortal)
        return {};
    const std::string program = config().programFolder.empty() ? executableFolder() : config().programFolder;
    return kind == kSecondPortal ? program : folderOf(program);
}

QWidget* CreateHtmlBrowseView(QWidget* parent, int width, int height, const std::string& address) {
    if (!CVXHtmlBrowseView::MayShow(address))
        return nullptr;
    // The browser engine needs the application's shared OpenGL context, which a host makes only
    // when it asks for it before creating its application object; without it the engine would
    // crash, so the page stays a frame with its address.
    if (QOpenGLContext::globalShareContext() == nullptr)
        return nullptr;
    return CVXHtmlBrowseView::Create(parent, width, height, address);
}

} // namespace quillex
