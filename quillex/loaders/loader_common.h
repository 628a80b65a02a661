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
    // The request for a file; `pending` (the "data=" tail of the tag) is used and emptied.
    std::string RequestAddress(const FileReference& ref, const std::string& cmd, const std::string& filetype,
                               std::string& pending) const;
};

// A file that exists and has at least one byte.
bool HasContent(const std::string& path);

} // namespace quillex
