#pragma once

// The web page window a message can hold ("Object" of the type web). It lets the conversation
// veto every navigation (message 1129 to its parent), turns form posts to "http://kestro/" into
// query addresses, keeps a copy of every portal page it shows in the "Webpage" folder, shows the
// local default page when a portal page fails, refuses pop-ups and reports progress (1144),
// completion (1124) and a page that closed itself (2023, posted).
//
// The page is a partner's: it runs with less power than a tab of an ordinary browser. It loads
// only http and https, reaches no local address (web_guard.h: by the address, by the name's form,
// and for a frame that goes to a name, by the name's DNS answer, looked up first), keeps its cookies and storage in a
// profile of its own that ends with the view, is refused every permission and every dialog, and
// reaches the conversation's commands ("http://kestro/") only through a link followed in its main
// frame, at most once a second.

#include "platform/winmsg/winmsg.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdint>
#include <memory>
#include <string>

class QWebEngineLoadingInfo;
class QWebEngineProfile;

namespace quillex {

class CPageSave;
class CPageRequestGuard;
class CHostNameJudge;

class CVXHtmlBrowseView : public QWebEngineView {
    Q_OBJECT
public:
    // Portal kinds: a page of the first portal host, of the second, or no portal page.
    static constexpr int32_t kSecondPortal = 0;
    static constexpr int32_t kFirstPortal = 1;
    static constexpr int32_t kNoPortal = 2;

    explicit CVXHtmlBrowseView(QWidget* parent);
    ~CVXHtmlBrowseView() override;

    // A visible child of `parent` at (0, 0) with this size, on its way to the address
    // ("about:blank" when empty). The address is in the system code page. Null for an address
    // that is not a web page's (see MayShow).
    static CVXHtmlBrowseView* Create(QWidget* parent, int width, int height, const std::string& address);
    // Empty, "about:blank", or http/https of a host that is not local.
    static bool MayShow(const std::string& address);
    void Navigate(const std::string& address);

    // The browser's events. BeforeNavigate2 returns true when the navigation is cancelled;
    // postData are the bytes of a form post (empty for anything else). Only a navigation of the
    // main frame makes the page a portal page.
    bool BeforeNavigate2(const std::string& address, const QByteArray& postData, bool mainFrame = true);
    void DocumentComplete(const std::string& address);
    void ProgressChange(int32_t progress, int32_t maximum);

    // The kind of an address and, for a portal page, its number.
    static int32_t Classify(const std::string& address, int32_t* number = nullptr);
    // "http://<host>/<first three digits>/<next three>/<number>.htm" for the host of that kind.
    static std::string PortalAddress(int32_t kind, int32_t number);
    // The two hosts of the content portal (configuration; the first gives kind 1).
    static void SetPortalHosts(const std::string& first, const std::string& second);
    // The folder of the program (the cache of kind 0 pages lives there, of kind 1 in its parent);
    // the folder of the running executable unless set.
    static void SetProgramFolder(const std::string& folder);
    // Folder under which pages of this kind are kept, "" for none.
    static std::string BaseFolder(int32_t kind);

    int32_t PortalKind() const { return m_portalKind; }
    int32_t PageNumber() const { return m_pageNumber; }
    int32_t SaveOnComplete() const { return m_saveOnComplete; }
    // The page save running for this view, if any (tests).
    std::shared_ptr<CPageSave> RunningSave() const { return m_save; }
    // Requests of the page that were refused (tests).
    int RefusedRequests() const;
    // A command address may be followed once per this many milliseconds.
    static constexpr qint64 kCommandIntervalMs = 1000;

private:
    class Page;
    friend class Page;

    bool AcceptNavigation(const QUrl& url, QWebEnginePage::NavigationType type, bool mainFrame);
    void StartSave(const std::string& address, const std::string& path);
    void LoadDefaultPage(const QUrl& file);
    void OnLoadingChanged(const QWebEngineLoadingInfo& info);
    void ResetPortalState();
    void NameJudged(const QString& host, bool allowed);
    HWND ParentWindow() const;

    int32_t m_portalKind = kNoPortal;
    int32_t m_pageNumber = 0;
    int32_t m_saveOnComplete = 0;
    std::string m_classifiedAddress; // the main-frame address that made this a portal page
    QUrl m_postedUrl;                // a form post let through: its own navigation is not asked about again
    QUrl m_ownFile;                  // the default page this view opened itself
    QWebEngineProfile* m_profile = nullptr;
    CPageRequestGuard* m_guard = nullptr;
    CHostNameJudge* m_names = nullptr;
    QUrl m_waitingPage;              // the main frame's page that waits for its name to be judged
    QStringList m_waitingFrameHosts; // names that frames of the page wait for
    QElapsedTimer m_lastCommand;     // when the page last reached a command address
    std::shared_ptr<CPageSave> m_save;
    QPointer<QWidget> m_passwordDialog;
};

// The embedded-window host's maker for web page windows.
QWidget* CreateHtmlBrowseView(QWidget* parent, int width, int height, const std::string& address);

} // namespace quillex
