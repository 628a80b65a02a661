#pragma once

// Saves one web page to a local file over plain HTTP. An HTML page also gets its pictures saved
// into an "Images" folder beside it, and its picture sources rewritten to point there.
// Synchronous: the caller's thread waits until the page and its pictures are written.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>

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
        std::string realm;   // from the server's challenge, may be empty
    };
    struct Credentials {
        std::string user;
        std::string password;
    };
    // Returns ERROR_INTERNET_FORCE_RETRY to send the request again with the credentials given.
    using AuthDialog = std::function<uint32_t(const AuthChallenge&, Credentials&)>;

    // How long a server may keep us waiting; a page that hits one of these fails.
    struct Limits {
        long connectSeconds = 15;    // to open the connection
        long stallSeconds = 15;      // without a single byte arriving
        long totalSeconds = 120;     // for one file
        int64_t maxBytes = 32 << 20; // of one file
    };

    CWebPageDownloader();
    ~CWebPageDownloader();
    CWebPageDownloader(const CWebPageDownloader&) = delete;
    CWebPageDownloader& operator=(const CWebPageDownloader&) = delete;

    // 0 on success or when there is nothing to do, -1 when the page could not be saved (the
    // target file is then gone). Pictures that fail do not change the result.
    int Download(const char* address, const char* path);

    // The dialog shown when a server asks for a password (a Qt dialog unless replaced; tests
    // answer through it). An empty function restores the Qt dialog.
    static void SetAuthDialog(AuthDialog dialog);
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
};

} // namespace quillex
