/*
 * Serves HTTP on loopback for tests. The constructor binds to a port the system picks, reads that
 * port back and starts a thread running run(). run() polls for connections until m_stop is set and
 * starts one worker thread per connection. Each worker reads the request head, records its target
 * under m_lock, asks the handler for an Answer and writes a response that ends by closing the
 * connection. The destructor sets m_stop, joins the accept thread and then the workers, and closes
 * the socket. If any socket step fails, no thread starts and port() stays 0.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace testsupport {

// Wraps the target-only handler as a RequestHandler that ignores the request head, so its replies
// get no extra headers and never stall.
HttpServer::HttpServer(Handler handler)
    : HttpServer(RequestHandler([handler = std::move(handler)](const std::string& target, const std::string&) {
          Answer answer;
          answer.reply = handler(target);
          return answer;
      })) {}

HttpServer::HttpServer(RequestHandler handler) : m_handler(std::move(handler)) {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is left zero, so bind takes any free port and getsockname below reports which one
    // it was.
    socklen_t length = sizeof address;
    // Any failure returns before m_port is set and before the thread starts, so the destructor
    // finds nothing to join.
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listen, 16) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

HttpServer::~HttpServer() {
    // Set before joining, because both run() and stalled workers loop until they see it.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    // The accept thread has already ended, so no worker can be appended while this loop runs.
    for (std::thread& worker : m_workers)
        worker.join();
    if (m_listen >= 0)
        close(m_listen);
}

std::vector<std::string> HttpServer::targets() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_targets;
}

void HttpServer::run() {
    while (!m_stop) {
        pollfd waiting{m_listen, POLLIN, 0};
        // A 50 ms timeout lets the loop check m_stop even when no client connects.
        if (poll(&waiting, 1, 50) <= 0)
            continue;
        const int client = accept(m_listen, nullptr, nullptr);
        if (client >= 0)
            m_workers.emplace_back([this, client] { answer(client); });
    }
}

void HttpServer::answer(int client) {
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the head, or 64 KB, or 5 s without data. Any body bytes
    // that arrive with the head are kept.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd waiting{client, POLLIN, 0};
        if (poll(&waiting, 1, 5000) <= 0)
            break;
        const ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0)
            break;
        request.append(buffer, size_t(n));
    }
    // The target is the text between the first two spaces. For "GET /a?b=1 HTTP/1.1" it is
    // "/a?b=1". With fewer than two spaces it is empty.
    const size_t first = request.find(' ');
    const size_t second = first == std::string::npos ? std::string::npos : request.find(' ', first + 1);
    const std::string target =
        second == std::string::npos ? std::string() : request.substr(first + 1, second - first - 1);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_targets.push_back(target);
    }
    // The handler gets only the head, cut before the blank line. If no blank line arrived, find
    // gives npos and the whole request is passed.
    const Answer answer = m_handler(target, request.substr(0, request.find("\r\n\r\n")));
    const Reply& reply = answer.reply;
    if (reply.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
    // Keeps the connection open with no reply until the destructor sets m_stop.
    if (answer.stall) {
        while (!m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        close(client);
        return;
    }
    // Only 200 gets " OK"; every other status is labelled " Not Found". answer.headers goes in
    // verbatim, so each of its lines must end in "\r\n".
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + (reply.status == 200 ? " OK" : " Not Found") +
                       "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n" + answer.headers +
                       "Connection: close\r\n\r\n";
    const std::string all = head + reply.body.toStdString();
    size_t sent = 0;
    // write may send only part of the data, so the loop continues from the offset until all is
    // sent or an error occurs.
    while (sent < all.size()) {
        const ssize_t n = write(client, all.data() + sent, all.size() - sent);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    close(client);
}

} // namespace testsupport
