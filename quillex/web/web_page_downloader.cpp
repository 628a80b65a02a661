/*
 * Fetches a page over plain HTTP with libcurl and writes it to a local file. For a page ending in
 * .htm or .html it also points each line piece's first picture source into "Images/" and fetches
 * those pictures through nested Download calls on the same downloader. Download sets up the save's
 * budget (deadline, picture count, byte count) only at depth zero, so the page and its pictures
 * share it. Transfer handles one file, and Perform one request on the reused curl handle, whose
 * callbacks stop on cancel, deadline, size or a refused address. CPageSave runs one downloader per
 * worker thread, relays password requests through a shared Answer, and keeps a process-wide list
 * that joins those threads.
 */
#include "quillex/web/web_page_downloader.h"

#include "quillex/markup/gbk_text.h"
#include "quillex/web/web_guard.h"

#include <curl/curl.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillex {

namespace {

// A line of a page is read into a buffer of this size (with its terminating zero); a longer line
// arrives in several pieces.
constexpr size_t kLineBuffer = 1023;

// One dialog function for every downloader in the process, created on first use; Transfer prefers
// it over a downloader's own dialog.
CWebPageDownloader::AuthDialog& authDialog() {
    static CWebPageDownloader::AuthDialog dialog;
    return dialog;
}

// Process-wide limits read by every downloader, worker threads included; SetLimits replaces them
// as a whole.
CWebPageDownloader::Limits& limits() {
    static CWebPageDownloader::Limits current;
    return current;
}

// False when tail is longer than text, so ".html" never matches "a.ht".
bool endsWith(const std::string& text, const char* tail) {
    const size_t n = std::char_traits<char>::length(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// A picture is saved under its name only when that name is a plain file name: not empty, not "."
// or "..", no folder separator, no zero byte or other control byte and none of the characters a
// file name may not hold. The second byte of a double-byte character is part of that character.
bool isPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // Only bytes that start a character are tested below, so a double-byte character whose second
    // byte is 0x5C ("\") stays whole and is not taken for a folder separator.
    gbk::Boundaries boundaries(name);
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (!boundaries.isBoundary(i))
            continue;
        if (c < 0x20 || c == 0x7F)
            return false;
        switch (c) {
        case '/':
        case '\\':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            return false;
        default:
            break;
        }
    }
    return true;
}

// Milliseconds on the steady clock, so deadlines do not move when the wall clock is set.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Per-request state reached by every curl callback through its user pointer; it lives on Perform's
// stack and is used only during curl_easy_perform. body points to the caller's string, limit is
// the most bytes it may reach, host and port are what openSocket hands to MayConnect, realm
// collects the challenge's realm.
struct Receiver {
    std::string* body = nullptr;
    int64_t limit = 0;
    std::string realm;
    QString host;
    int port = 80;
    const std::atomic<bool>* cancel = nullptr;
    int64_t deadlineMs = 0;
};

// Gives up when the save is cancelled or out of time.
int checkProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* receiver = static_cast<Receiver*>(user);
    if (receiver->cancel != nullptr && receiver->cancel->load())
        return 1;
    // A nonzero return makes curl abort the transfer; a deadline of zero means there is none.
    return receiver->deadlineMs != 0 && nowMs() > receiver->deadlineMs ? 1 : 0;
}

// A page names its pictures: none of them may be fetched from this machine or its local networks,
// whatever address its name stands for.
curl_socket_t openSocket(void* user, curlsocktype, curl_sockaddr* address) {
    const auto* receiver = static_cast<Receiver*>(user);
    // Curl calls this for each address it tries after resolving the name, so the resolved address
    // is what gets checked; CURL_SOCKET_BAD makes that attempt fail.
    if (!MayConnect(receiver->host, receiver->port, QHostAddress(&address->addr)))
        return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype, address->protocol);
}

size_t receiveBody(char* data, size_t size, size_t count, void* user) {
    auto* receiver = static_cast<Receiver*>(user);
    const size_t n = size * count;
    // Returning fewer bytes than given makes curl stop with a write error. Example: with limit 100
    // and 90 bytes held, a 20-byte chunk gives 110 > 100, so 0 comes back and the whole request
    // fails.
    if (int64_t(receiver->body->size() + n) > receiver->limit)
        return 0; // too large: the transfer fails
    receiver->body->append(data, n);
    return n;
}

size_t receiveHeader(char* data, size_t size, size_t count, void* user) {
    auto* receiver = static_cast<Receiver*>(user);
    const size_t n = size * count;
    // Curl passes one header line per call, the status line included; the lower-cased copy lets
    // header names match in any case.
    const std::string line = gbk::lowerAscii(std::string_view(data, n));
    if (line.rfind("www-authenticate:", 0) == 0 || line.rfind("proxy-authenticate:", 0) == 0) {
        // Offsets found in the lower-cased copy are cut from the raw bytes, so the realm keeps its
        // case; this relies on lower-casing keeping the length. A later challenge with a realm
        // replaces an earlier one, one without leaves it.
        const size_t at = line.find("realm=\"");
        if (at != std::string::npos) {
            const size_t end = line.find('"', at + 7);
            if (end != std::string::npos)
                receiver->realm.assign(data + at + 7, end - at - 7);
        }
    }
    return n;
}

// A short write throws, which Transfer turns into a failed page; an empty string writes nothing.
void writeAll(std::FILE* file, const std::string& bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        throw std::runtime_error("write failed");
}

// Deleter for the output file's unique_ptr, so a throw between fopen and the checked fclose still
// closes the file.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr)
            std::fclose(f);
    }
};

} // namespace

// curl_global_init runs once per process however many downloaders are made and on whatever thread;
// a handle that fails to init leaves m_session null, which Transfer reports as a failed page.
CWebPageDownloader::CWebPageDownloader() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_session = curl_easy_init();
}

CWebPageDownloader::~CWebPageDownloader() {
    if (m_session != nullptr)
        curl_easy_cleanup(m_session);
}

// Replaces the process-wide dialog; an empty function leaves each downloader's own dialog in
// charge.
void CWebPageDownloader::SetAuthDialog(AuthDialog dialog) {
    authDialog() = std::move(dialog);
}

void CWebPageDownloader::SetLimits(const Limits& value) {
    limits() = value;
}

CWebPageDownloader::Limits CWebPageDownloader::CurrentLimits() {
    return limits();
}

// Builds the dialog without showing it; the parent, when given, owns it. Status 407 picks the
// proxy wording, any other the site wording, and plain-text format keeps markup in a site name
// from being rendered.
QDialog* CWebPageDownloader::MakePasswordDialog(const QString& site, int status, QWidget* parent) {
    auto* dialog = new QDialog(parent, Qt::Dialog);
    dialog->setWindowTitle(QStringLiteral("输入网络密码"));
    auto* form = new QFormLayout(dialog);
    auto* label = new QLabel(status == 407 ? QStringLiteral("代理服务器 %1 需要用户名和密码。").arg(site)
                                           : QStringLiteral("站点 %1 需要用户名和密码。").arg(site),
                             dialog);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    form->addRow(label);
    auto* user = new QLineEdit(dialog);
    user->setObjectName(QStringLiteral("user"));
    auto* password = new QLineEdit(dialog);
    password->setObjectName(QStringLiteral("password"));
    password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("用户名:"), user);
    form->addRow(QStringLiteral("密码:"), password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    form->addRow(buttons);
    return dialog;
}

int CWebPageDownloader::Download(const char* address, const char* path) {
    // Null or empty arguments count as nothing to do and return 0, not -1.
    if (address == nullptr || path == nullptr)
        return 0;
    const std::string page = address;
    const std::string target = path;
    if (page.empty() || target.empty())
        return 0;
    const size_t scheme = page.find("//");
    const size_t root = scheme == std::string::npos ? std::string::npos : page.find('/', scheme + 2);
    // Cut at the last backslash, else the last slash: for C:\d\p.htm the pictures go to
    // "C:\d/Images".
    size_t folder = target.rfind('\\');
    if (folder == std::string::npos)
        folder = target.rfind('/');
    if (root == std::string::npos || folder == std::string::npos)
        return 0;
    m_address = page;
    m_path = target;
    m_siteRoot = page.substr(0, root);
    m_imageFolder = target.substr(0, folder) + "/Images";

    // The whole address is lower-cased before it is tested and fetched, so "X.HTM" counts as HTML.
    const std::string request = gbk::lowerAscii(page);
    const bool html = endsWith(request, ".html") || endsWith(request, ".htm");
    // Only the outermost call starts a budget; nested picture calls spend what is left, and
    // m_asked is reset so each save may ask for a password once.
    if (m_depth == 0) {
        m_deadlineMs = nowMs() + limits().saveSeconds * 1000;
        m_picturesLeft = limits().maxPictures;
        m_bytesLeft = limits().maxSaveBytes;
        m_asked = false;
    }
    ++m_depth;
    try {
        // Every failure in Transfer arrives as CDownFileException; m_depth is restored for the
        // outer call and the partly written target is deleted.
        Transfer(request, target, html);
    } catch (const CDownFileException&) {
        --m_depth;
        ::unlink(target.c_str());
        return -1;
    }
    --m_depth;
    return 0;
}

void CWebPageDownloader::Transfer(const std::string& address, const std::string& path, bool html) {
    // Filled only for an HTML page; the picture loop runs after the try, so a failing picture
    // never discards the saved page.
    std::map<std::string, std::string> images;
    try {
        if (m_session == nullptr)
            throw std::runtime_error("no session");
        // Only plain HTTP addresses are fetched.
        std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
        char* scheme = nullptr;
        // curl's own parser reads the scheme; unknown schemes are accepted so they reach the
        // "http" check, and both a parse failure and another scheme throw code 1.
        if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
            curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
            throw CTearException(1);
        const bool http = std::string(scheme) == "http";
        curl_free(scheme);
        if (!http)
            throw CTearException(1);

        std::string body;
        long status = Perform(address, body, nullptr, 0);
        if (status == 401 || status == 407) {
            // Only the page itself asks, once: a picture that wants a password fails alone.
            const AuthDialog& dialog = authDialog() ? authDialog() : m_dialog;
            // A picture (depth above 1), a second challenge in the same save, or no dialog at all
            // ends with code 2.
            if (m_depth != 1 || m_asked || !dialog)
                throw CTearException(2);
            m_asked = true;
            AuthChallenge challenge{int(status), address, gbk::lowerAscii(m_siteRoot), m_realm};
            Credentials credentials;
            // Anything but FORCE_RETRY, including INCORRECT_PASSWORD from a cancelled or timed-out
            // wait, fails the page. The retry passes the challenge status so Perform knows whether
            // the credentials are for the proxy or the site.
            if (dialog(challenge, credentials) != ERROR_INTERNET_FORCE_RETRY)
                throw CTearException(2);
            body.clear();
            const int asked = int(status);
            status = Perform(address, body, &credentials, asked);
            // After credentials only a 2xx reply is accepted; anything else gives code 4.
            if (status < 200 || status > 299)
                throw CTearException(4);
        }

        // HTML is opened in text mode, everything else in binary.
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), html ? "w" : "wb"));
        if (!file)
            throw CTearException(3);
        if (html) {
            // Cleared per page so the map holds only this page's pictures.
            m_imageMap.clear();
            // Line by line as the page arrives; a line longer than the buffer comes in pieces.
            for (size_t start = 0; start < body.size();) {
                size_t end = body.find('\n', start);
                end = end == std::string::npos ? body.size() : end + 1;
                // A piece ends after its newline or after kLineBuffer - 1 bytes, whichever comes
                // first: a 2000-byte line without a newline goes as 1022 bytes, then 978.
                // RewriteImage sees one piece at a time, so a tag split across pieces is left as
                // it is.
                end = std::min(end, start + (kLineBuffer - 1));
                writeAll(file.get(), RewriteImage(body.substr(start, end - start)));
                start = end;
            }
            // Copied out because a nested Download of a picture whose address ends in .htm clears
            // m_imageMap while the loop runs.
            images = m_imageMap;
        } else {
            writeAll(file.get(), body);
        }
        // release() stops the deleter from closing the file a second time; fclose flushes buffered
        // data, so a failed close is a failed write.
        if (std::fclose(file.release()) != 0)
            throw std::runtime_error("write failed");
    } catch (...) {
        // CTearException codes are not carried out of here; Download only sees the failure.
        throw CDownFileException(-1);
    }
    // The pictures of the page, in address order; each may fail on its own. A page that comes as
    // a picture of another is saved, but not its own pictures.
    if (m_depth == 1)
        for (const auto& [image, local] : images) {
            if (m_picturesLeft <= 0 || m_bytesLeft <= 0 || nowMs() > m_deadlineMs ||
                (m_cancel != nullptr && m_cancel->load()))
                break;
            // Counted before the fetch, so failed pictures use up the count as well.
            --m_picturesLeft;
            // The result is ignored: a failed picture only loses its own file.
            Download(image.c_str(), local.c_str());
        }
}

long CWebPageDownloader::Perform(const std::string& address, std::string& body, const Credentials* credentials,
                                 int challenge) {
    CURL* e = m_session;
    // Reset drops options a previous request set, credentials included, while the handle keeps its
    // connections.
    curl_easy_reset(e);
    Receiver receiver;
    receiver.body = &body;
    // One file may exceed neither maxBytes nor what is left of the save: with 32 MiB per file and
    // 1 MiB left the limit is 1 MiB.
    receiver.limit = std::min(limits().maxBytes, m_bytesLeft);
    receiver.cancel = m_cancel;
    receiver.deadlineMs = m_deadlineMs;
    {
        // QUrl gives port 80 when the address names none; this host and port are what openSocket
        // checks.
        const QUrl url(QString::fromStdString(address));
        receiver.host = url.host();
        receiver.port = url.port(80);
    }
    const int64_t leftMs = m_deadlineMs - nowMs();
    // No request starts with no time left or after a cancel; Transfer turns the throw into a
    // failed page.
    if (leftMs <= 0 || (m_cancel != nullptr && m_cancel->load()))
        throw std::runtime_error("out of time");
    curl_easy_setopt(e, CURLOPT_URL, address.c_str());
    // Only http at the curl level as well; redirects are not followed, so a reply cannot move the
    // request to another host or scheme.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(e, CURLOPT_USERAGENT, "ZOVO");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    // Keeps curl from using signals for its timeouts, which matters on worker threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, limits().connectSeconds);
    // Aborts when less than 1 byte per second arrives for stallSeconds.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, limits().stallSeconds);
    // The smaller of totalSeconds and what is left of the save: 120 s with 5000 ms left gives
    // 5000.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(std::min<int64_t>(limits().totalSeconds * 1000, leftMs)));
    // Progress reporting has to be on for checkProgress to be called.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, checkProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &receiver);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &receiver);
    // Curl refuses a reply whose announced length is already over the limit; receiveBody still
    // counts bytes of replies without one.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(receiver.limit));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, receiveBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &receiver);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, receiveHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &receiver);
    if (credentials != nullptr) {
        // Proxy credentials for a 407 challenge, site credentials for any other.
        if (challenge == 407) {
            curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, credentials->user.c_str());
            curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, credentials->password.c_str());
            curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_ANYSAFE);
        } else {
            curl_easy_setopt(e, CURLOPT_USERNAME, credentials->user.c_str());
            curl_easy_setopt(e, CURLOPT_PASSWORD, credentials->password.c_str());
            curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_ANYSAFE);
        }
    }
    const CURLcode result = curl_easy_perform(e);
    // Realm and spent bytes are recorded before the result is checked, so a failed request still
    // uses up the bytes it received.
    m_realm = receiver.realm;
    m_bytesLeft -= int64_t(body.size());
    if (result != CURLE_OK)
        throw std::runtime_error(curl_easy_strerror(result));
    long status = 0;
    // The HTTP status of the last reply; Transfer decides what it means.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::string CWebPageDownloader::RewriteImage(const std::string& piece) {
    const std::string lower = gbk::lowerAscii(piece);
    const size_t tag = lower.find("<img ");
    if (tag == std::string::npos)
        return piece;
    const size_t close = lower.find('>', tag);
    // Only a double-quoted src inside the first "<img " tag, before that tag's '>', is taken; any
    // other piece comes back unchanged.
    const size_t attribute = lower.find("src=\"", tag);
    if (close == std::string::npos || attribute == std::string::npos || attribute > close)
        return piece;
    const size_t begin = attribute + 5;
    const size_t end = begin + 1 <= lower.size() ? lower.find('"', begin + 1) : std::string::npos;
    if (end == std::string::npos)
        return piece;
    // Taken from the lower-cased copy, so both the fetched address and the local name are
    // lower-case.
    const std::string source = lower.substr(begin, end - begin);
    std::string full;
    if (source[0] == '/')
        full = m_siteRoot + source;
    else if (source.rfind("http://", 0) == 0)
        full = source;
    else
        throw CTearException(5);
    // Everything after the last '/'; both accepted forms hold one.
    const std::string name = source.substr(source.rfind('/') + 1);
    // A name that fails the check is still pointed into "Images/" but never fetched; emplace keeps
    // the first local path for an address seen twice.
    if (isPlainFileName(name))
        m_imageMap.emplace(full, m_imageFolder + "/" + name);
    // Only the quoted value changes; the rest of the line keeps its original case.
    return piece.substr(0, begin) + "Images/" + name + piece.substr(end);
}

namespace {

// Every save's thread, joined when it has ended and at unload.
struct SaveThreads {
    std::mutex mutex;
    // The weak_ptr expires once the owner and the worker's lambda, destroyed when the thread
    // function returns, have both let go.
    std::vector<std::pair<std::thread, std::weak_ptr<CPageSave>>> threads;

    // Joins the threads whose save has ended (or, with `all`, cancels and joins every one).
    void reap(bool all) {
        // Threads are moved out under the lock and joined after it is released, so Start and
        // WaitForAll never wait behind a join.
        std::vector<std::thread> done;
        {
            std::lock_guard lock(mutex);
            for (auto it = threads.begin(); it != threads.end();) {
                auto save = it->second.lock();
                if (all && save)
                    save->Cancel();
                if (all || !save || save->Finished()) {
                    done.push_back(std::move(it->first));
                    it = threads.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (std::thread& t : done)
            if (t.joinable())
                t.join();
    }
    // At static destruction every save still running is cancelled and joined, so no worker runs on
    // after this list is gone.
    ~SaveThreads() { reap(true); }
};

SaveThreads& saveThreads() {
    static SaveThreads threads;
    return threads;
}

} // namespace

// Only the first call counts; later ones, from any thread, are ignored. notify_all wakes the
// worker waiting in Start's dialog function.
void CPageSave::Answer::Give(bool yes, const CWebPageDownloader::Credentials& given) {
    std::lock_guard lock(mutex);
    if (this->given)
        return;
    this->given = true;
    accepted = yes;
    credentials = given;
    ready.notify_all();
}

std::shared_ptr<CPageSave> CPageSave::Start(const std::string& address, const std::string& path, Ask ask) {
    // Ended threads from earlier saves are joined first, which keeps the list short.
    saveThreads().reap(false);
    auto save = std::make_shared<CPageSave>();
    // The worker holds its own shared_ptr, so the save stays valid after the owner lets go; the
    // downloader lives only on this thread.
    std::thread worker([save, address, path, ask = std::move(ask)] {
        CWebPageDownloader downloader;
        downloader.SetCancelFlag(&save->m_cancel);
        if (ask)
            downloader.SetDialog([&](const CWebPageDownloader::AuthChallenge& challenge,
                                     CWebPageDownloader::Credentials& credentials) -> uint32_t {
                auto answer = std::make_shared<Answer>();
                ask(challenge, answer);
                // Waits in 100 ms steps because Cancel sets an atomic without notifying, so a
                // cancel is seen within about 100 ms; the wait ends after saveSeconds at most. The
                // Answer is shared with ask, so a late Give still has somewhere to go.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits().saveSeconds);
                std::unique_lock lock(answer->mutex);
                while (!answer->given && !save->m_cancel && std::chrono::steady_clock::now() < deadline)
                    answer->ready.wait_for(lock, std::chrono::milliseconds(100));
                // No answer, a refusal or a cancel all return INCORRECT_PASSWORD, which fails the
                // page.
                if (!answer->given || !answer->accepted || save->m_cancel)
                    return ERROR_INTERNET_INCORRECT_PASSWORD;
                credentials = answer->credentials;
                return ERROR_INTERNET_FORCE_RETRY;
            });
        // m_result is stored before m_finished, so whoever sees Finished() true reads the final
        // result.
        save->m_result = downloader.Download(address.c_str(), path.c_str());
        save->m_finished = true;
    });
    // The thread may already have ended before it is listed; the next reap joins it.
    std::lock_guard lock(saveThreads().mutex);
    saveThreads().threads.emplace_back(std::move(worker), save);
    return save;
}

// Cancels nothing: it polls every 20 ms, joining saves as they end, and returns only when the list
// is empty, so it lasts as long as the slowest save.
void CPageSave::WaitForAll() {
    for (;;) {
        {
            std::lock_guard lock(saveThreads().mutex);
            if (saveThreads().threads.empty())
                return;
        }
        saveThreads().reap(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace quillex
