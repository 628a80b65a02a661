#pragma once

// Small text files that travel with messages: fetched into the peer's file cache and shown as a
// continuation of the current message, through a packet the host window hands back.

#include "netmule/netmule.h"
#include "quillex/loaders/loader_common.h"

#include <string>

class CMessageRichEdit;
class IMessageWriter;

namespace quillex {

class CFileLoader final : public platform::RefCounted<IDownloadSink> {
public:
    CFileLoader() = default;
    CFileLoader(const CFileLoader&) = delete;
    CFileLoader& operator=(const CFileLoader&) = delete;

    // The writer gets the error line of a failed download (not referenced: the view owns us).
    HRESULT Init(CMessageRichEdit* richEdit, uint32_t peerUin, IMessageWriter* view);
    void SetServer(const char* address, int32_t port, const void* blob, uint32_t blobLength, const char* data);
    void SetCacheRoot(const std::string& root) { m_server.cacheRoot = root; }
    const LoaderServer& Server() const { return m_server; }
    static std::string& PendingData();

    HRESULT Add(const char* attributes);
    // Forgets the view and the rich edit and lets the download object go.
    void Stop();
    // Posts the file's text to the host window as a text packet; 1 for an empty file. Only the
    // first 64 KB of a file are read and shown, cut on a whole character.
    HRESULT ShowFile(const std::string& path);

    // While one lives, the text being shown is a file's own: file references in it (S_FALSE from
    // Add) fetch and show nothing. The view holds one while it applies a packet posted by ShowFile.
    class FileText {
    public:
        explicit FileText(CFileLoader* loader);
        ~FileText();
        FileText(const FileText&) = delete;
        FileText& operator=(const FileText&) = delete;

    private:
        CFileLoader* m_loader;
    };

    HRESULT QueryInterface(REFIID iid, void** out) override;
    HRESULT OnComplete(int32_t cookie, const char* localPath) override;
    HRESULT OnFailure(int32_t cookie, int32_t status, const char* reason, const char* localPath) override;

private:
    ~CFileLoader() override;

    LoaderServer m_server;
    CMessageRichEdit* m_richEdit = nullptr;
    IHttpDownload* m_download = nullptr;
    IMessageWriter* m_view = nullptr;
    int m_fileTextDepth = 0;
    CacheTrimmer m_trimmer;
};

} // namespace quillex
