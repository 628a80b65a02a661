#pragma once

// Pictures and Flash files that travel with messages: fetched over HTTP into the peer's file
// cache while a sending picture stands in their place, then shown from the cache.

#include "netmule/netmule.h"
#include "quillex/loaders/loader_common.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

class CMessageRichEdit;
class CEmbeddedWindows;

namespace quillex {

class CPictureLoader final : public platform::RefCounted<IDownloadSink> {
public:
    CPictureLoader() = default;
    CPictureLoader(const CPictureLoader&) = delete;
    CPictureLoader& operator=(const CPictureLoader&) = delete;

    // E_FAIL without creating anything when there is no rich edit or no uin; otherwise the result of
    // creating the download object.
    HRESULT Init(CMessageRichEdit* richEdit, uint32_t peerUin, CEmbeddedWindows* windows);
    void SetServer(const char* address, int32_t port, const void* blob, uint32_t blobLength, const char* data);
    void SetCacheRoot(const std::string& root) { m_server.cacheRoot = root; }
    const std::string& CacheRoot() const { return m_server.cacheRoot; }
    const LoaderServer& Server() const { return m_server; }
    // The "data=" tail of the picture tag being handled, used by the next request.
    static std::string& PendingData();

    HRESULT Add(const char* attributes);
    // Forgets the rich edit and lets the download object go; later notifications change nothing.
    void Stop();
    HRESULT Cancel(intptr_t) { return E_NOTIMPL; }

    // Replaces every sending picture of the path by the picture (success) or the not-found picture.
    void Refresh(const std::string& path, bool success);
    // The same for several paths in one pass over the element list and one edit of the text.
    void Refresh(const std::unordered_map<std::string, bool>& outcomes);
    // Shows a cached picture at a position (-1: at the caret). E_FAIL when the library cannot show
    // it; the file is then renamed to its name with ".bak" so that it is fetched again.
    HRESULT ShowCached(int32_t position, const std::string& path, const std::string& descriptor);

    // IUnknown, download sink
    HRESULT QueryInterface(REFIID iid, void** out) override;
    HRESULT OnComplete(int32_t cookie, const char* localPath) override;
    HRESULT OnFailure(int32_t cookie, int32_t status, const char* reason, const char* localPath) override;

private:
    ~CPictureLoader() override;
    // Notifications are gathered and applied together on the next turn of the event loop: a
    // message with thousands of pictures is then laid out once per turn, not once per picture.
    void Queue(const char* path, bool success);

    CacheTrimmer m_trimmer;

    std::unordered_map<std::string, bool> m_outcomes;
    std::unordered_set<std::string> m_pending; // cache paths of the downloads not reported yet
    bool m_flushScheduled = false;

    LoaderServer m_server;
    CMessageRichEdit* m_richEdit = nullptr;
    IHttpDownload* m_download = nullptr;
    CEmbeddedWindows* m_windows = nullptr;
};

} // namespace quillex
