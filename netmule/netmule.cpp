#include "netmule/netmule.h"

#include "platform/gbk/gbk.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// Buffer

class NetBuffer final : public platform::RefCounted<INetBuffer> {
public:
    NetBuffer() : RefCounted(1) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        const platform::InterfaceEntry table[] = {{&IID_IUnknown, this}};
        return platform::queryFromTable(iid, out, table);
    }

    void Clear() override {
        m_bytes.clear();
        m_position = 0;
    }
    void SetPosition(uint32_t offset) override { m_position = offset; }
    uint32_t GetPosition() override { return m_position; }
    void AppendUInt16(uint16_t value) override {
        const uint8_t b[2] = {uint8_t(value >> 8), uint8_t(value)};
        AppendBytes(b, 2);
    }
    void AppendUInt32(uint32_t value) override {
        const uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        AppendBytes(b, 4);
    }
    // Writes at the position, growing the content (zero-filled) when the position lies beyond it.
    void AppendBytes(const void* data, uint32_t length) override {
        if (length == 0)
            return;
        if (data == nullptr)
            return;
        const size_t end = size_t(m_position) + length;
        if (end > kMaxSize)
            return;
        if (end > m_bytes.size())
            m_bytes.resize(end, 0);
        std::memcpy(m_bytes.data() + m_position, data, length);
        m_position = uint32_t(end);
    }
    HRESULT ReadUInt16(uint32_t offset, uint16_t* value) override {
        uint8_t b[2];
        const HRESULT hr = ReadBytes(offset, b, 2);
        if (hr == S_OK)
            *value = uint16_t((b[0] << 8) | b[1]);
        return hr;
    }
    HRESULT ReadUInt32(uint32_t offset, uint32_t* value) override {
        uint8_t b[4];
        const HRESULT hr = ReadBytes(offset, b, 4);
        if (hr == S_OK)
            *value = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        return hr;
    }
    HRESULT ReadBytes(uint32_t offset, void* data, uint32_t length) override {
        if (data == nullptr)
            return E_POINTER;
        if (size_t(offset) + length > m_bytes.size())
            return E_FAIL;
        if (length != 0)
            std::memcpy(data, m_bytes.data() + offset, length);
        return S_OK;
    }
    HRESULT Reserve(uint32_t capacity) override {
        if (capacity > kMaxSize)
            return E_OUTOFMEMORY;
        m_bytes.reserve(capacity);
        return S_OK;
    }
    const uint8_t* Data() override {
        static const uint8_t empty[2] = {0, 0};
        return m_bytes.empty() ? empty : m_bytes.data();
    }
    uint32_t Size() override { return uint32_t(m_bytes.size()); }

private:
    static constexpr size_t kMaxSize = size_t(256) << 20; // far beyond any packet
    std::vector<uint8_t> m_bytes;
    uint32_t m_position = 0;
};

// Downloads

// What one partner's message can make the library spend. Every download object (one per loader of
// a conversation) runs a few fetches at a time and queues the rest; all of them together share a
// process-wide number of connections. A fetch holds a socket while it runs and a file only while
// its body arrives, so descriptors stay bounded however many fetches are asked for.
constexpr size_t kConnectionsPerDownload = 4;
constexpr size_t kConnectionsPerProcess = 32;
// Bodies are counted as they arrive, whatever length the server announces (or does not).
constexpr curl_off_t kMaxBodyBytes = curl_off_t(8) * 1024 * 1024;
constexpr long kConnectSeconds = 15;
constexpr long kTransferSeconds = 60;
constexpr long kMaxRedirects = 5;
// Fetches waiting for a connection, per download object.
constexpr size_t kMaxQueued = 8192;

// Only web addresses are fetched; anything else cannot begin.
bool isHttpAddress(const char* address) {
    CURLU* url = curl_url();
    if (url == nullptr)
        return false;
    bool ok = false;
    if (curl_url_set(url, CURLUPART_URL, address, 0) == CURLUE_OK) {
        char* scheme = nullptr;
        if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr)
            ok = std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0;
        curl_free(scheme);
    }
    curl_url_cleanup(url);
    return ok;
}

// "scheme://host:port" of an address, the port filled in when the address leaves it out.
std::string origin(const char* address) {
    std::string out;
    CURLU* url = curl_url();
    if (url == nullptr || address == nullptr)
        return out;
    if (curl_url_set(url, CURLUPART_URL, address, 0) == CURLUE_OK) {
        char* parts[3] = {};
        const CURLUPart names[3] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
        bool ok = true;
        for (int i = 0; i < 3; ++i)
            ok = ok && curl_url_get(url, names[i], &parts[i], i == 2 ? CURLU_DEFAULT_PORT : 0) == CURLUE_OK;
        if (ok)
            out = std::string(parts[0]) + "://" + parts[1] + ":" + parts[2];
        for (char* p : parts)
            curl_free(p);
    }
    curl_url_cleanup(url);
    return out;
}

// The folder a file would go to exists and may be written. `known` is the last folder found so:
// a message's pictures all go to one folder, which is looked at once.
bool folderWritable(const std::string& path, std::string& known) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? "/" : path.substr(0, slash);
    if (folder == known)
        return true;
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return false;
    known = folder;
    return true;
}

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Fetch {
    CURL* easy = nullptr;
    int32_t cookie = 0;
    std::string localPath; // as the caller gave it (GBK)
    std::string partPath;  // where the bytes go until the fetch is complete (UTF-8)
    std::string finalPath; // UTF-8
    std::string address;
    std::string origin;    // where redirects may lead
    FILE* file = nullptr;  // opened when the first byte of the body arrives
    curl_off_t received = 0;
    long redirects = 0;
    bool tooLarge = false;
    bool cannotWrite = false;
    IDownloadSink* sink = nullptr;
    char error[CURL_ERROR_SIZE] = {};
};

class Engine;

// The connections of the whole process. Engines that wait for one are woken in the order they
// began to wait.
class Pool {
public:
    static Pool& instance() {
        static Pool pool;
        return pool;
    }
    bool acquire() {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_inUse >= kConnectionsPerProcess)
            return false;
        ++m_inUse;
        return true;
    }
    void wait(Engine* engine) {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& e : m_waiting)
            if (e == engine)
                return;
        m_waiting.push_back(engine);
    }
    void forget(Engine* engine) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), engine), m_waiting.end());
    }
    // Gives connections back; the engine that waited longest is asked to go on, on its own thread.
    void release(size_t count);

private:
    std::mutex m_lock;
    size_t m_inUse = 0;
    std::deque<Engine*> m_waiting;
};

// Runs the fetches of one download object on the thread that started them: curl's sockets are
// watched by socket notifiers and its timeouts by a timer, so every notification comes from the
// event loop of that thread.
class Engine : public QObject {
public:
    Engine() {
        m_multi = curl_multi_init();
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &Engine::onSocket);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &Engine::onTimer);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, long(kConnectionsPerDownload));
        curl_multi_setopt(m_multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, long(kConnectionsPerDownload));
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    }

    ~Engine() override {
        CancelAll();
        for (auto& [fd, watch] : m_watches)
            deleteWatch(watch);
        m_watches.clear();
        curl_multi_cleanup(m_multi);
    }

    bool valid() const { return m_multi != nullptr; }

    HRESULT Start(const char* address, const char* localPath, IDownloadSink* sink, int32_t* cookie) {
        if (!isHttpAddress(address))
            return E_FAIL;
        auto fetch = std::make_unique<Fetch>();
        fetch->localPath = localPath;
        fetch->finalPath = platform::gbkToUtf8(localPath);
        fetch->partPath = fetch->finalPath + ".part";
        fetch->origin = origin(address);
        if (fetch->origin.empty() || !folderWritable(fetch->finalPath, m_writableFolder))
            return E_FAIL;
        fetch->address = address;
        fetch->cookie = ++m_lastCookie;
        fetch->sink = sink;
        sink->AddRef();
        if (cookie != nullptr)
            *cookie = fetch->cookie;
        // A fetch waits as an address and a path; beyond the queue's size the one that waited
        // longest gives up for it.
        if (m_queue.size() >= kMaxQueued) {
            std::unique_ptr<Fetch> oldest = std::move(m_queue.front());
            m_queue.pop_front();
            std::snprintf(oldest->error, sizeof oldest->error, "too many downloads waiting");
            m_failedToStart.push_back(std::move(oldest));
            scheduleFinish();
        }
        m_queue.push_back(std::move(fetch));
        pump();
        return S_OK;
    }

    void CancelAll() {
        std::vector<std::unique_ptr<Fetch>> fetches;
        fetches.swap(m_fetches);
        const size_t running = fetches.size();
        for (auto& f : m_queue)
            fetches.push_back(std::move(f));
        m_queue.clear();
        Pool::instance().forget(this);
        for (auto& f : m_failedToStart)
            fetches.push_back(std::move(f));
        m_failedToStart.clear();
        for (auto& f : fetches) {
            if (f->easy != nullptr) {
                curl_multi_remove_handle(m_multi, f->easy);
                curl_easy_cleanup(f->easy);
            }
            discardFile(*f);
            f->sink->Release();
        }
        Pool::instance().release(running);
    }

    // Starts queued fetches while this object and the process have connections to spare.
    void pump() {
        while (!m_released && !m_queue.empty() && m_fetches.size() < kConnectionsPerDownload) {
            if (!Pool::instance().acquire()) {
                Pool::instance().wait(this);
                return;
            }
            std::unique_ptr<Fetch> fetch = std::move(m_queue.front());
            m_queue.pop_front();
            if (!prepare(*fetch) || curl_multi_add_handle(m_multi, fetch->easy) != CURLM_OK) {
                std::snprintf(fetch->error, sizeof fetch->error, "cannot start the download");
                m_failedToStart.push_back(std::move(fetch));
                Pool::instance().release(1);
                scheduleFinish();
                continue;
            }
            m_fetches.push_back(std::move(fetch));
        }
    }

private:
    // The transfer of a fetch, made when its turn comes.
    static bool prepare(Fetch& fetch) {
        fetch.easy = curl_easy_init();
        if (fetch.easy == nullptr)
            return false;
        CURL* e = fetch.easy;
        if (curl_easy_setopt(e, CURLOPT_URL, fetch.address.c_str()) != CURLE_OK ||
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK)
            return false;
        // Redirects are followed here, and only to the same host and port.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
        curl_easy_setopt(e, CURLOPT_TIMEOUT, kTransferSeconds);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 20L);
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, kMaxBodyBytes);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Engine::onWrite);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &fetch);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, fetch.error);
        curl_easy_setopt(e, CURLOPT_PRIVATE, &fetch);
        return true;
    }

    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    static bool successStatus(long status) { return status >= 200 && status < 300; }

    static size_t onWrite(char* data, size_t size, size_t count, void* user) {
        auto* fetch = static_cast<Fetch*>(user);
        const size_t length = size * count;
        long status = 0;
        curl_easy_getinfo(fetch->easy, CURLINFO_RESPONSE_CODE, &status);
        // The body of an error or a redirect is read and dropped: it never becomes a file.
        if (!successStatus(status))
            return length;
        if (fetch->received + curl_off_t(length) > kMaxBodyBytes) {
            fetch->tooLarge = true;
            return 0;
        }
        if (length == 0)
            return 0;
        if (fetch->file == nullptr) {
            fetch->file = std::fopen(fetch->partPath.c_str(), "wbe");
            if (fetch->file == nullptr) {
                fetch->cannotWrite = true;
                return 0;
            }
        }
        if (std::fwrite(data, 1, length, fetch->file) != length) {
            fetch->cannotWrite = true;
            return 0;
        }
        fetch->received += curl_off_t(length);
        return length;
    }

    static int onSocket(CURL*, curl_socket_t s, int what, void* user, void*) {
        static_cast<Engine*>(user)->watch(s, what);
        return 0;
    }

    static int onTimer(CURLM*, long timeoutMs, void* user) {
        auto* self = static_cast<Engine*>(user);
        if (timeoutMs < 0)
            self->m_timer.stop();
        else
            self->m_timer.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
        return 0;
    }

    static void deleteWatch(Watch& w) {
        for (QSocketNotifier* n : {w.read, w.write})
            if (n != nullptr) {
                n->setEnabled(false);
                n->deleteLater();
            }
        w = Watch{};
    }

    void watch(curl_socket_t s, int what) {
        if (what == CURL_POLL_REMOVE) {
            auto it = m_watches.find(s);
            if (it != m_watches.end()) {
                deleteWatch(it->second);
                m_watches.erase(it);
            }
            return;
        }
        Watch& w = m_watches[s];
        const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
        const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
        if (wantRead && w.read == nullptr) {
            w.read = new QSocketNotifier(qintptr(s), QSocketNotifier::Read, this);
            connect(w.read, &QSocketNotifier::activated, this, [this, s] { act(s, CURL_CSELECT_IN); });
        }
        if (wantWrite && w.write == nullptr) {
            w.write = new QSocketNotifier(qintptr(s), QSocketNotifier::Write, this);
            connect(w.write, &QSocketNotifier::activated, this, [this, s] { act(s, CURL_CSELECT_OUT); });
        }
        if (w.read != nullptr)
            w.read->setEnabled(wantRead);
        if (w.write != nullptr)
            w.write->setEnabled(wantWrite);
    }

    void act(curl_socket_t s, int events) {
        if (m_released)
            return;
        ++m_depth;
        int running = 0;
        curl_multi_socket_action(m_multi, s, events, &running);
        finishDone();
        --m_depth;
        if (m_released && m_depth == 0)
            deleteLater();
    }

    void scheduleFinish() {
        QTimer::singleShot(0, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    }

    // A redirect to the same host and port goes on in the same fetch, which keeps its connection.
    bool followRedirect(Fetch& f, long status) {
        if (status < 300 || status >= 400 || f.redirects >= kMaxRedirects)
            return false;
        char* target = nullptr;
        if (curl_easy_getinfo(f.easy, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr)
            return false;
        if (origin(target) != f.origin) {
            std::snprintf(f.error, sizeof f.error, "redirect to another address refused");
            return false;
        }
        const std::string next = target; // owned by the handle, which the URL change replaces
        curl_multi_remove_handle(m_multi, f.easy);
        f.error[0] = '\0';
        ++f.redirects;
        return curl_easy_setopt(f.easy, CURLOPT_URL, next.c_str()) == CURLE_OK &&
               curl_multi_add_handle(m_multi, f.easy) == CURLM_OK;
    }

    // Takes the finished fetches out of curl first, then tells their sinks, which may start new
    // fetches or release the download object meanwhile.
    void finishDone() {
        struct Done {
            std::unique_ptr<Fetch> fetch;
            long status = 0;
            std::string reason;
        };
        std::vector<Done> done;
        for (auto& f : m_failedToStart) {
            Done d;
            d.reason = f->error;
            d.fetch = std::move(f);
            done.push_back(std::move(d));
        }
        m_failedToStart.clear();
        int left = 0;
        size_t freed = 0;
        while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            CURL* easy = msg->easy_handle;
            const CURLcode result = msg->data.result;
            for (auto it = m_fetches.begin(); it != m_fetches.end(); ++it) {
                if ((*it)->easy != easy)
                    continue;
                Done d;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &d.status);
                if (result == CURLE_OK && followRedirect(**it, d.status))
                    break;
                d.fetch = std::move(*it);
                m_fetches.erase(it);
                ++freed;
                Fetch& f = *d.fetch;
                if (f.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
                    d.reason = "the file is larger than " + std::to_string(kMaxBodyBytes >> 20) + " MB";
                else if (f.cannotWrite)
                    d.reason = std::string("cannot write the file");
                else if (result != CURLE_OK)
                    d.reason = f.error[0] != '\0' ? f.error : curl_easy_strerror(result);
                else if (f.error[0] != '\0')
                    d.reason = f.error;
                done.push_back(std::move(d));
                break;
            }
        }
        for (Done& d : done) {
            Fetch& f = *d.fetch;
            if (f.easy != nullptr) {
                curl_multi_remove_handle(m_multi, f.easy);
                curl_easy_cleanup(f.easy);
                f.easy = nullptr;
            }
            const bool written = f.file == nullptr || std::fclose(f.file) == 0;
            f.file = nullptr;
            if (d.reason.empty() && !successStatus(d.status))
                d.reason = "HTTP " + std::to_string(d.status);
            if (d.reason.empty() && !written)
                d.reason = "cannot write the file";
            if (d.reason.empty() && f.received == 0)
                d.reason = "the answer is empty";
            // Only a complete answer reaches the file name; a failed one leaves nothing behind.
            if (d.reason.empty() && std::rename(f.partPath.c_str(), f.finalPath.c_str()) != 0)
                d.reason = std::string("cannot write the file: ") + std::strerror(errno);
            if (!d.reason.empty() && f.received > 0)
                std::remove(f.partPath.c_str());
        }
        if (freed > 0) {
            Pool::instance().release(freed);
            pump();
        }
        for (Done& d : done) {
            IDownloadSink* sink = d.fetch->sink;
            d.fetch->sink = nullptr;
            if (!m_released) {
                if (d.reason.empty())
                    sink->OnComplete(d.fetch->cookie, d.fetch->localPath.c_str());
                else
                    sink->OnFailure(d.fetch->cookie, int32_t(d.status), d.reason.c_str(), d.fetch->localPath.c_str());
            }
            sink->Release();
        }
    }

public:
    // The owner is gone: nothing more is reported.
    void markReleased() {
        m_released = true;
        CancelAll();
    }
    bool busy() const { return m_depth > 0; }

private:
    static void discardFile(Fetch& f) {
        if (f.file != nullptr) {
            std::fclose(f.file);
            f.file = nullptr;
            std::remove(f.partPath.c_str());
        }
    }

    CURLM* m_multi = nullptr;
    QTimer m_timer;
    std::map<curl_socket_t, Watch> m_watches;
    std::vector<std::unique_ptr<Fetch>> m_fetches;     // running, one connection each
    std::deque<std::unique_ptr<Fetch>> m_queue;        // waiting for a connection
    std::vector<std::unique_ptr<Fetch>> m_failedToStart;
    int32_t m_lastCookie = 0;
    std::string m_writableFolder;
    bool m_released = false;
    int m_depth = 0;
};

void Pool::release(size_t count) {
    if (count == 0)
        return;
    // Each waiting engine tries again on its own thread; those that still find no connection wait
    // again, behind the others. The call is posted under the lock, so an engine going away on
    // another thread is either still listed (and its posted call goes with it) or already gone.
    std::lock_guard<std::mutex> guard(m_lock);
    m_inUse -= std::min(count, m_inUse);
    for (Engine* engine : m_waiting)
        QMetaObject::invokeMethod(engine, [engine] { engine->pump(); }, Qt::QueuedConnection);
    m_waiting.clear();
}

} // namespace

namespace {

class HttpDownload final : public platform::RefCounted<IHttpDownload> {
public:
    HttpDownload() : RefCounted(1) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        const platform::InterfaceEntry table[] = {{&IID_IUnknown, this}};
        return platform::queryFromTable(iid, out, table);
    }

    HRESULT Start(const char* address, const char* localPath, IUnknown* sink, int32_t* cookie) override {
        if (address == nullptr || localPath == nullptr || sink == nullptr)
            return E_POINTER;
        if (*address == '\0' || *localPath == '\0')
            return E_FAIL;
        IDownloadSink* downloadSink = nullptr;
        const HRESULT hr = sink->QueryInterface(IID_IDownloadSink, reinterpret_cast<void**>(&downloadSink));
        if (hr < 0 || downloadSink == nullptr)
            return hr < 0 ? hr : E_NOINTERFACE;
        if (!m_engine) {
            initCurlOnce();
            m_engine = new Engine;
            if (!m_engine->valid()) {
                delete m_engine.data();
                downloadSink->Release();
                return E_FAIL;
            }
        }
        const HRESULT started = m_engine->Start(address, localPath, downloadSink, cookie);
        downloadSink->Release();
        return started;
    }

    HRESULT CancelAll() override {
        if (m_engine)
            m_engine->CancelAll();
        return S_OK;
    }

private:
    ~HttpDownload() override {
        if (!m_engine)
            return;
        // Released from inside a notification: the engine goes once it has unwound.
        const bool busy = m_engine->busy();
        m_engine->markReleased();
        if (!busy)
            delete m_engine.data();
    }

    QPointer<Engine> m_engine;
};

} // namespace

NETMULE_API HRESULT CreateBuffer(INetBuffer** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = new (std::nothrow) NetBuffer;
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

NETMULE_API HRESULT CreateHttpDownload(IHttpDownload** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = new (std::nothrow) HttpDownload;
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}
