#pragma once

// The pictures this host sends, served to the partner's component over HTTP on /bpal as its
// picture loader asks for them: /bpal?vxuin=…&fileid=…&fhash==HASH.ext. Runs on a thread of its
// own; only pictures that were offered are served.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace host {

class PictureServer {
public:
    PictureServer();
    ~PictureServer();
    PictureServer(const PictureServer&) = delete;
    PictureServer& operator=(const PictureServer&) = delete;

    // Listens on a free port of all interfaces; false when no port could be had.
    bool start();
    uint16_t port() const { return m_port; }

    struct Offer {
        std::string key; // 32 bytes: the SHA-256 of the content
        int32_t fileId = 0;
        std::string hash; // how the partner names it: "=" + the key in upper-case hexadecimal
    };
    // Makes `content` available as HASH.`extension` (lower case: gif, jpg, bmp).
    Offer offer(const std::string& content, const std::string& extension);

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    uint16_t m_port = 0;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_files; // "=HASH.ext" → content
    int32_t m_nextId = 1;
};

} // namespace host
