/*
 * Serves offered pictures over HTTP from a background thread. offer stores content under its
 * upper-case SHA-256 hex name with an upper-case extension, and the /bpal handler normalises the
 * requested name the same way before it looks the name up. Both sides touch m_files only under
 * m_mutex, because the HTTP handler runs on the server's thread and offer runs on the caller's.
 */
#include "host/picture_server.h"

#include <httplib.h>

#include <QCryptographicHash>

#include <cctype>
#include <chrono>

namespace host {

PictureServer::PictureServer() = default;

// stop ends listen_after_bind, which lets the thread be joined.
PictureServer::~PictureServer() {
    if (m_server != nullptr)
        m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

bool PictureServer::start() {
    // A repeated call starts nothing new; it reports whether the first call got a port.
    if (m_server != nullptr)
        return m_port != 0;
    m_server = std::make_unique<httplib::Server>();
    m_server->Get("/bpal", [this](const httplib::Request& request, httplib::Response& response) {
        // "fhash==HASH.gif": the query reader may or may not keep the "=" that starts the name.
        std::string name = request.get_param_value("fhash");
        // All leading '=' are stripped and the name is upper-cased, so "=abcd.gif" and "abcd.GIF"
        // both look up "ABCD.GIF".
        name.erase(0, name.find_first_not_of('='));
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string content;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_files.find(name);
            if (it == m_files.end()) {
                response.status = 404;
                return;
            }
            // A copy is taken under the lock, so the response is built without holding it.
            content = it->second;
        }
        response.set_content(content, "application/octet-stream");
    });
    const int port = m_server->bind_to_any_port("0.0.0.0");
    if (port <= 0)
        return false;
    m_port = static_cast<uint16_t>(port);
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // A server that is not running yet ignores stop(): the destructor would wait for it forever.
    for (int i = 0; i < 500 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

PictureServer::Offer PictureServer::offer(const std::string& content, const std::string& extension) {
    Offer o;
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Sha256);
    o.key = digest.toStdString();
    // "=" followed by 64 upper-case hex digits, for example "=0A1B…".
    o.hash = "=" + digest.toHex().toUpper().toStdString();
    std::string ext = extension;
    for (char& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each offer gets a new id, even for content offered before; the stored entry for identical
    // content is simply overwritten with the same bytes.
    o.fileId = m_nextId++;
    // The map key leaves out the leading "=", matching the name the request handler builds.
    m_files[o.hash.substr(1) + "." + ext] = content;
    return o;
}

} // namespace host
