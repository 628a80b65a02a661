#pragma once

// The web page window a message can hold ("Object" of the type web). It lets the conversation
// veto every navigation (message 1129 to its parent), turns form posts to "http://kestro/" into
// query addresses, keeps a copy of every portal page it shows in the "Webpage" folder, shows the
// local default page when a portal page fails, refuses pop-ups and reports progress (1144),
// completion (1124) and a page that closed itself (2023, posted).

#include "platform/winmsg/winmsg.h"

#include <QByteArray>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdint>
#include <string>

class QWebEngineLoadingInfo;

namespace quillex {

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
    // ("about:blank" when empty). The address is in the system code page.
    static CVXHtmlBrowseView* Create(QWidget* parent, int width, int height, const std::string& address);
    void Navigate(const std::string& address);

    // The browser's events. BeforeNavigate2 returns true when the navigation is cancelled;
    // postData are the bytes of a form post (empty for anything else).
    bool BeforeNavigate2(const std::string& address, const QByteArray& postData);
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

private:
    class Page;
    friend class Page;

    bool AcceptNavigation(const QUrl& url);
    void OnLoadingChanged(const QWebEngineLoadingInfo& info);
    void ResetPortalState();
    HWND ParentWindow() const;

    int32_t m_portalKind = kNoPortal;
    int32_t m_pageNumber = 0;
    int32_t m_saveOnComplete = 0;
    QUrl m_postedUrl; // a form post let through: its own navigation is not asked about again
};

// The embedded-window host's maker for web page windows.
QWidget* CreateHtmlBrowseView(QWidget* parent, int width, int height, const std::string& address);

} // namespace quillex
