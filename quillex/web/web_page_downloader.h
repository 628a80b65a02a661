#pragma once

// Saves one web page to a local file over plain HTTP. An HTML page also gets its pictures saved
// into an "Images" folder beside it, and its picture sources rewritten to point there.
// CWebPageDownloader works on the caller's thread; CPageSave runs one on a worker thread of its
// own, so that the window never waits for a server.

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class QDialog;
class QWidget;

typedef void CURL;

namespace quillex {

// Aborts a page download from inside; the code says which step gave up.
class CTearException : public std::exception {
public:
    explicit CTearException(int32_t code) : m_code(code) {}
    const char* what() const noexcept override { return "page download aborted"; }
    int32_t m_code;
};

// A failed page download, as `Download` sees it; always code -1.
class CDownFileException : public std::exception {
public:
    explicit CDownFileException(int32_t code) : m_code(code) {}
    const char* what() const noexcept override { return "page download failed"; }
    int32_t m_code;
};

// Result codes of the authentication dialog.
inline constexpr uint32_t ERROR_INTERNET_FORCE_RETRY = 12032;
inline constexpr uint32_t ERROR_INTERNET_INCORRECT_PASSWORD = 12014;

class CWebPageDownloader {
public:
    // What the server asked for (401: the site, 407: the proxy) and what the user answered.
    struct AuthChallenge {
        int status = 0;
        std::string address; // as requested, lower-cased
        std::string site;    // scheme, host and port of that address: who asks
        std::string realm;   // from the server's challenge, may be empty; never shown
    };
    struct Credentials {
        std::string user;
        std::string password;
    };
    // Returns ERROR_INTERNET_FORCE_RETRY to send the request again with the credentials given.
    // Asked for the page only, at most once per page; a picture that wants a password fails.
    using AuthDialog = std::function<uint32_t(const AuthChallenge&, Credentials&)>;

    // How long a server may keep us waiting; a page that hits one of these fails.
    struct Limits {
        long connectSeconds = 15;    // to open the connection
        long stallSeconds = 15;      // without a single byte arriving
        long totalSeconds = 120;     // for one file
        int64_t maxBytes = 32 << 20; // of one file
        // One save (the page and its pictures) in all: pictures past these are not fetched.
        long saveSeconds = 30;
        int maxPictures = 200;
        int64_t maxSaveBytes = 32 << 20;
    };

    CWebPageDownloader();
    ~CWebPageDownloader();
    CWebPageDownloader(const CWebPageDownloader&) = delete;
    CWebPageDownloader& operator=(const CWebPageDownloader&) = delete;

    // 0 on success or when there is nothing to do, -1 when the page could not be saved (the
    // target file is then gone). Pictures that fail do not change the result.
    int Download(const char* address, const char* path);

    // Who answers a server that asks for a password: the function given to this downloader, or
    // the one set for all (tests answer through it, and it goes first). Without either the page
    // fails. A password is only ever sent in a challenge-response scheme, never as plain text.
    void SetDialog(AuthDialog dialog) { m_dialog = std::move(dialog); }
    static void SetAuthDialog(AuthDialog dialog);
    // A flag another thread sets to stop the save; checked while waiting for data.
    void SetCancelFlag(const std::atomic<bool>* flag) { m_cancel = flag; }

    // The password dialog for a page of `site` (not shown; its line edits are named "user" and
    // "password"). The text names the site, never words of the server's.
    static QDialog* MakePasswordDialog(const QString& site, int status, QWidget* parent);
    static void SetLimits(const Limits& limits);
    static Limits CurrentLimits();

    // One line piece of a page through the picture rule: the first "<img " with a site-absolute
    // or "http://" source is pointed into "Images/" and remembered in the image map. Throws
    // CTearException(5) for any other source.
    std::string RewriteImage(const std::string& piece);
    const std::map<std::string, std::string>& ImageMap() const { return m_imageMap; }

private:
    void Transfer(const std::string& address, const std::string& path, bool html);
    long Perform(const std::string& address, std::string& body, const Credentials* credentials, int challenge);
    void SaveHtml(const std::string& body, const std::string& path);

    CURL* m_session = nullptr;
    std::string m_address;                         // the page being downloaded
    std::string m_path;                            // its local file
    std::string m_siteRoot;                        // scheme, host and port of the page address
    std::string m_imageFolder;                     // folder of the local file + "/Images"
    std::map<std::string, std::string> m_imageMap; // picture address -> local path, first wins
    std::string m_realm;                           // of the last authentication request
    int m_depth = 0;                               // pages being downloaded right now (a page, then its pictures)
    AuthDialog m_dialog;
    const std::atomic<bool>* m_cancel = nullptr;
    // What is left of this save's budget.
    int64_t m_deadlineMs = 0; // on the steady clock
    int m_picturesLeft = 0;
    int64_t m_bytesLeft = 0;
    bool m_asked = false;
};

// One page save on a worker thread. The owner keeps the shared pointer and cancels it when it
// goes; the worker then stops within a moment and touches nothing of the owner's. A password
// request goes to `ask` (called on the worker): it must hand the answer to Answer::Give, from
// any thread, or never; the worker waits for it until the save is cancelled or out of time.
class CPageSave {
public:
    struct Answer {
        void Give(bool accepted, const CWebPageDownloader::Credentials& credentials);
        std::mutex mutex;
        std::condition_variable ready;
        bool given = false;
        bool accepted = false;
        CWebPageDownloader::Credentials credentials;
    };
    using Ask = std::function<void(const CWebPageDownloader::AuthChallenge&, std::shared_ptr<Answer>)>;

    static std::shared_ptr<CPageSave> Start(const std::string& address, const std::string& path, Ask ask);
    void Cancel() { m_cancel = true; }
    bool Finished() const { return m_finished; }
    int Result() const { return m_result; } // as Download gives it, once finished
    // Waits until every save of the process has ended (at unload, and for tests).
    static void WaitForAll();

private:
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_finished{false};
    std::atomic<int> m_result{0};
};

} // namespace quillex
