#include "quillex/loaders/loader_common.h"

#include "quillex/markup/gbk_text.h"

#include <cctype>
#include <sys/stat.h>

namespace quillex {

FileReference SplitReference(const std::string& reference) {
    FileReference ref;
    const size_t dot = reference.rfind('.');
    std::string name = reference;
    if (dot != std::string::npos) {
        name = reference.substr(0, dot);
        ref.extension = reference.substr(dot + 1);
        for (char& c : ref.extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const size_t tilde = name.find('~');
    if (tilde != std::string::npos) {
        ref.hasTilde = true;
        ref.hash = name.substr(0, tilde);
        ref.fileId = name.substr(tilde + 1);
    }
    return ref;
}

bool LeavesFolder(const std::string& part) {
    if (part.find('\0') != std::string::npos || part.find('/') != std::string::npos ||
        part.find("..") != std::string::npos)
        return true;
    // A backslash is a separator where the peer's paths come from; the second byte of a
    // double-byte character is not one.
    return gbk::find(part, '\\') != std::string::npos;
}

bool IsErrorHash(const std::string& hash) {
    static const char kError[] = "=error_file";
    if (hash.size() != sizeof kError - 1)
        return false;
    for (size_t i = 0; i < hash.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(hash[i])) != kError[i])
            return false;
    return true;
}

std::string DottedAddress(uint32_t address) {
    return std::to_string(address & 0xFF) + "." + std::to_string((address >> 8) & 0xFF) + "." +
           std::to_string((address >> 16) & 0xFF) + "." + std::to_string(address >> 24);
}

void LoaderServer::Set(const char* address, int32_t port, const void* blobBytes, uint32_t blobLength,
                       const char* dataString) {
    prefix = "http://" + std::string(address != nullptr ? address : "") + ":" + std::to_string(port);
    blob.assign(static_cast<const char*>(blobBytes != nullptr ? blobBytes : ""), blobBytes != nullptr ? blobLength : 0);
    if (dataString != nullptr)
        data = dataString;
}

std::string LoaderServer::PeerFolder() const {
    const std::string cache = cacheRoot + "/FileCache";
    mkdir(cache.c_str(), 0755);
    const std::string folder = cache + "/" + std::to_string(peerUin);
    mkdir(folder.c_str(), 0755);
    return folder;
}

std::string LoaderServer::RequestAddress(const FileReference& ref, const std::string& cmd, const std::string& filetype,
                                         std::string& pending) const {
    std::string address = prefix + "/bpal?vxuin=" + std::to_string(peerUin) + "&fileid=" + ref.fileId + "&cmd=" + cmd +
                          "&filetype=" + filetype + "&fhash=" + ref.hash + "." + ref.extension;
    if (!pending.empty()) {
        address += "&data=" + pending;
        pending.clear();
    } else if (!data.empty()) {
        address += "&data=" + data;
    }
    return address;
}

bool HasContent(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

} // namespace quillex
