#pragma once

// What the picture and the file loader share: references, the peer's cache folder, the server
// and the request address.

#include "platform/com/com.h"

#include <cstdint>
#include <string>

namespace quillex {

// A reference "hash~file-id.extension" taken apart. The extension is lower-cased.
struct FileReference {
    std::string hash;
    std::string fileId;
    std::string extension;
    bool hasTilde = false;
};
FileReference SplitReference(const std::string& reference);

// True when a hash or extension would name something outside the peer's cache folder: a path
// separator, "..", a NUL, an absolute path.
bool LeavesFolder(const std::string& part);

bool IsErrorHash(const std::string& hash); // "=error_file" in any case

// Dotted form of an address whose lowest byte comes first ("1.0.0.127" for 0x7F000001).
std::string DottedAddress(uint32_t address);

// The server and the peer's cache of one loader.
struct LoaderServer {
    std::string prefix;    // "http://a.b.c.d:port"
    std::string data;      // appended to requests that carry no data of their own
    std::string blob;      // kept, not used
    std::string cacheRoot; // the user folder
    uint32_t peerUin = 0;

    void Set(const char* address, int32_t port, const void* blob, uint32_t blobLength, const char* dataString);
    // root/FileCache/uin, both created when missing.
    std::string PeerFolder() const;
    mutable std::string madeFolder; // the last folder PeerFolder made
    // The request for a file; `pending` (the "data=" tail of the tag) is used and emptied.
    std::string RequestAddress(const FileReference& ref, const std::string& cmd, const std::string& filetype,
                               std::string& pending) const;
};

// Paths here are in the system code page, as the host gives its folders; the file system takes
// UTF-8. Every call into it goes through these.
std::string SystemPath(const std::string& path);
// A file that exists and has at least one byte.
bool HasContent(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);

// What one partner's files may take in their cache folder; beyond it the oldest files go.
inline constexpr uint64_t kPeerFolderBytes = 64ull * 1024 * 1024;
// Removes the oldest files of the folder (by modification time) until the rest fit in `limit`;
// `keep` (a full path) is never removed. Gives the number of bytes left.
uint64_t TrimFolder(const std::string& folder, uint64_t limit, const std::string& keep = std::string());

// Keeps a loader's peer folder within kPeerFolderBytes. Looking at the folder after every download
// would cost more than the downloads: it is looked at every few dozen, so the folder passes its size
// by at most that many files.
class CacheTrimmer {
public:
    void Completed(const LoaderServer& server);

private:
    static constexpr int kCompletedPerTrim = 32;
    int m_completed = 0;
};

} // namespace quillex
