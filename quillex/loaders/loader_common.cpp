/*
 * Turns a peer's file reference into a cache path and a server request, and keeps that cache
 * small. SplitReference takes a reference apart; LeavesFolder and IsErrorHash vet its hash before
 * a loader joins it to PeerFolder, which creates the folder on first use. RequestAddress builds
 * the download address from the prefix that Set stores. Paths stay in the system code page and
 * pass through SystemPath at each file system call. CacheTrimmer calls TrimFolder after a number
 * of completed downloads.
 */
#include "quillex/loaders/loader_common.h"

#include "quillex/markup/gbk_text.h"

#include "platform/gbk/gbk.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace quillex {

FileReference SplitReference(const std::string& reference) {
    FileReference ref;
    // The last dot splits off the extension and the first tilde of the rest splits hash from file
    // id; e.g. "Ab~12.TXT" gives "Ab", "12", "txt", and "a.b~c.txt" gives hash "a.b". Without a
    // dot the extension stays empty; without a tilde the hash and file id stay empty.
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
    // A leading "/" of an absolute path is caught by the "/" test.
    if (part.find('\0') != std::string::npos || part.find('/') != std::string::npos ||
        part.find("..") != std::string::npos)
        return true;
    // A backslash is a separator where the peer's paths come from; the second byte of a
    // double-byte character is not one.
    return gbk::find(part, '\\') != std::string::npos;
}

bool IsErrorHash(const std::string& hash) {
    static const char kError[] = "=error_file";
    // The size check comes first, so the loop never reads past the constant; sizeof counts its
    // terminating NUL.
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
    // A null blob is stored empty whatever its length.
    blob.assign(static_cast<const char*>(blobBytes != nullptr ? blobBytes : ""), blobBytes != nullptr ? blobLength : 0);
    // A null data string keeps the data of an earlier call.
    if (dataString != nullptr)
        data = dataString;
}

std::string LoaderServer::PeerFolder() const {
    const std::string cache = cacheRoot + "/FileCache";
    const std::string folder = cache + "/" + std::to_string(peerUin);
    // Made once per folder, not once per picture of a message.
    if (folder != madeFolder) {
        // mkdir makes one level only, so FileCache comes first; its failure for an existing folder
        // is ignored.
        mkdir(SystemPath(cache).c_str(), 0755);
        mkdir(SystemPath(folder).c_str(), 0755);
        madeFolder = folder;
    }
    return folder;
}

std::string LoaderServer::RequestAddress(const FileReference& ref, const std::string& cmd, const std::string& filetype,
                                         std::string& pending) const {
    std::string address = prefix + "/bpal?vxuin=" + std::to_string(peerUin) + "&fileid=" + ref.fileId + "&cmd=" + cmd +
                          "&filetype=" + filetype + "&fhash=" + ref.hash + "." + ref.extension;
    // Pending data wins over the server's data and is spent by one request, so the next request
    // carries the server's data again; with neither, no data field is sent.
    if (!pending.empty()) {
        address += "&data=" + pending;
        pending.clear();
    } else if (!data.empty()) {
        address += "&data=" + data;
    }
    return address;
}

std::string SystemPath(const std::string& path) {
    return platform::gbkToUtf8(path);
}

bool HasContent(const std::string& path) {
    struct stat st {};
    // An empty file counts as absent, so Add downloads again over it rather than show nothing.
    return stat(SystemPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
    return std::rename(SystemPath(from).c_str(), SystemPath(to).c_str()) == 0;
}

uint64_t TrimFolder(const std::string& folder, uint64_t limit, const std::string& keep) {
    struct Entry {
        std::string path; // UTF-8
        uint64_t bytes = 0;
        struct timespec modified {};
    };
    const std::string system = SystemPath(folder);
    const std::string kept = keep.empty() ? std::string() : SystemPath(keep);
    std::vector<Entry> entries;
    uint64_t total = 0;
    DIR* dir = opendir(system.c_str());
    if (dir == nullptr)
        return 0;
    while (const dirent* d = readdir(dir)) {
        Entry e;
        e.path = system + "/" + d->d_name;
        struct stat st {};
        // lstat does not follow links, so symbolic links, like folders, are neither counted nor
        // removed.
        if (lstat(e.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        e.bytes = uint64_t(st.st_size);
        e.modified = st.st_mtim;
        total += e.bytes;
        entries.push_back(std::move(e));
    }
    closedir(dir);
    // Nothing is sorted or removed while the folder fits; a folder that cannot be opened gives 0.
    if (total <= limit)
        return total;
    // Oldest modification first, seconds then nanoseconds; e.g. with a limit of 100 and files of
    // 60 (oldest), 50 and 30 bytes, only the 60-byte file goes, leaving 80.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.modified.tv_sec != b.modified.tv_sec ? a.modified.tv_sec < b.modified.tv_sec
                                                      : a.modified.tv_nsec < b.modified.tv_nsec;
    });
    for (const Entry& e : entries) {
        if (total <= limit)
            break;
        // A download still running owns its ".part" file.
        if (e.path == kept || (e.path.size() > 5 && e.path.compare(e.path.size() - 5, 5, ".part") == 0))
            continue;
        // A file that cannot be removed stays counted, so the result can stay above the limit.
        if (unlink(e.path.c_str()) == 0)
            total -= e.bytes;
    }
    return total;
}

void CacheTrimmer::Completed(const LoaderServer& server) {
    // Only every 32nd completion looks at the folder, and only when a cache root is set.
    if (++m_completed < kCompletedPerTrim || server.cacheRoot.empty())
        return;
    m_completed = 0;
    TrimFolder(server.PeerFolder(), kPeerFolderBytes);
}

} // namespace quillex
