#pragma once

// An HTTP server on loopback for tests, on a thread of its own so that the test may block (for
// example waiting for a process) while it answers. Started by the constructor, stopped by the
// destructor.

#include <QByteArray>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class HttpServer {
public:
    struct Reply {
        int status = 404;
        QByteArray body;
        int delayMs = 0; // wait this long before answering
    };
    // A reply with more to it: header lines (each ending in "\r\n"), or no answer at all until
    // the server stops.
    struct Answer {
        Reply reply;
        std::string headers;
        bool stall = false;
    };
    // Gets the request target ("/bpal?vxuin=…") and gives the reply.
    using Handler = std::function<Reply(const std::string& target)>;
    // Gets the target and the whole request head (request line and header lines).
    using RequestHandler = std::function<Answer(const std::string& target, const std::string& request)>;

    explicit HttpServer(Handler handler);
    explicit HttpServer(RequestHandler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return m_port; }
    std::vector<std::string> targets() const; // every request target so far, in order

private:
    void run();
    void answer(int client);

    RequestHandler m_handler;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::vector<std::string> m_targets;
    std::vector<std::thread> m_workers;
    std::thread m_thread;
};

} // namespace testsupport
