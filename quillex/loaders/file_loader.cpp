/*
 * Fetches small text files named in message markup and shows them as a continuation of the current
 * message. Add reads a tag's attributes and checks the reference. It then either shows a cached
 * copy at once or starts a download into the peer's cache folder, and OnComplete or OnFailure
 * reports the outcome later. ShowFile reads the file and posts it as a type 1 text packet to the
 * rich edit's parent window. While the view applies that packet, a FileText keeps the loader alive
 * and makes Add show no further files. Without Init there is no download object, so Add can only
 * show files already cached.
 */
#include "quillex/loaders/file_loader.h"

#include "platform/gbk/gbk.h"
#include "quillex/core/interfaces.h"
#include "quillex/markup/attributes.h"
#include "quillex/markup/gbk_text.h"
#include "quillex/richedit/message_rich_edit.h"

#include <cstdio>

namespace quillex {

namespace {

// A reference without an extension names no file of a kind shown here.
bool acceptedFile(const std::string& extension) {
    return extension == "templ" || extension == "txt" || extension == "ini";
}

// Cuts a text to at most `limit` bytes on a whole character.
void cutOnCharacter(std::string& text, size_t limit) {
    if (text.size() <= limit)
        return;
    // Steps back from the limit to the nearest character start, so a double-byte character cut in
    // half is dropped whole; e.g. with a limit of 10 and a character at bytes 9 and 10, the text
    // keeps 9 bytes.
    gbk::Boundaries boundaries(text);
    size_t cut = limit;
    while (cut > 0 && !boundaries.isBoundary(cut))
        --cut;
    text.resize(cut);
}

// A text packet holds at most 65535 bytes.
constexpr size_t kPacketTextLimit = 0xFFFF;

} // namespace

CFileLoader::~CFileLoader() {
    if (m_download != nullptr)
        m_download->Release();
}

// One pending data string for the whole process, shared by every loader; RequestAddress empties it
// when a request uses it.
std::string& CFileLoader::PendingData() {
    static std::string pending;
    return pending;
}

HRESULT CFileLoader::QueryInterface(REFIID iid, void** out) {
    const platform::InterfaceEntry table[] = {{&IID_IDownloadSink, this}};
    return platform::queryFromTable(iid, out, table);
}

HRESULT CFileLoader::Init(CMessageRichEdit* richEdit, uint32_t peerUin, IMessageWriter* view) {
    m_richEdit = richEdit;
    m_server.peerUin = peerUin;
    m_view = view;
    // A second Init lets the earlier download object go before a new one is made, so it is not
    // held twice.
    if (m_download != nullptr) {
        m_download->Release();
        m_download = nullptr;
    }
    return CreateHttpDownload(&m_download);
}

void CFileLoader::SetServer(const char* address, int32_t port, const void* blob, uint32_t blobLength,
                            const char* data) {
    m_server.Set(address, port, blob, blobLength, data);
}

void CFileLoader::Stop() {
    m_richEdit = nullptr;
    m_view = nullptr;
    // Pending downloads are cancelled before the object is let go; with m_view cleared, a later
    // OnFailure writes nothing.
    if (m_download != nullptr) {
        m_download->CancelAll();
        m_download->Release();
        m_download = nullptr;
    }
}

CFileLoader::FileText::FileText(CFileLoader* loader) : m_loader(loader) {
    if (m_loader != nullptr) {
        // The reference keeps the loader alive for the guard's life; the depth counts nested
        // guards, so Add stays blocked until the outermost one ends.
        m_loader->AddRef();
        ++m_loader->m_fileTextDepth;
    }
}

CFileLoader::FileText::~FileText() {
    if (m_loader != nullptr) {
        --m_loader->m_fileTextDepth;
        m_loader->Release();
    }
}

HRESULT CFileLoader::Add(const char* attributes) {
    if (attributes == nullptr)
        return E_POINTER;
    // A file's text is shown once: the files it names are not fetched, so no file can bring
    // itself or another back, however they name each other.
    if (m_fileTextDepth > 0)
        return S_FALSE;
    std::string cmd = "0";
    std::string filetype = "0";
    std::string reference = attributes;
    AttributeMap map;
    ParseAttributes(attributes, map);
    // _value, when present, replaces the whole attribute text as the reference; cmd and filetype
    // default to "0".
    if (auto it = map.find("_value"); it != map.end())
        reference = it->second;
    if (auto it = map.find("cmd"); it != map.end())
        cmd = it->second;
    if (auto it = map.find("filetype"); it != map.end())
        filetype = it->second;

    const FileReference ref = SplitReference(reference);
    // A wrong extension or a reference without "~" fails, an error hash is accepted with nothing
    // fetched, and a hash that could leave the peer folder fails before it is joined into the
    // cache path.
    if (!acceptedFile(ref.extension))
        return E_FAIL;
    const std::string folder = m_server.PeerFolder();
    if (!ref.hasTilde)
        return E_FAIL;
    if (IsErrorHash(ref.hash))
        return S_OK;
    if (LeavesFolder(ref.hash))
        return E_FAIL;
    // The cache name is hash.extension, so a file the peer sent before is shown from disk; e.g.
    // "ab~7.txt" becomes folder/ab.txt.
    const std::string cachePath = folder + "/" + ref.hash + "." + ref.extension;
    if (HasContent(cachePath)) {
        const HRESULT hr = ShowFile(cachePath);
        return Failed(hr) ? hr : S_OK;
    }
    if (m_download == nullptr)
        return E_FAIL;
    const std::string address = m_server.RequestAddress(ref, cmd, filetype, PendingData());
    int32_t cookie = 0;
    // The download writes straight to cachePath and the cookie is not kept.
    const HRESULT hr = m_download->Start(address.c_str(), cachePath.c_str(), this, &cookie);
    return Failed(hr) ? hr : S_OK;
}

HRESULT CFileLoader::ShowFile(const std::string& path) {
    std::FILE* file = std::fopen(SystemPath(path).c_str(), "rbe");
    if (file == nullptr)
        return E_FAIL;
    // Only what a packet can carry is read, however large the file.
    std::string text = platform::utf8ToGbk("[接上句]");
    // The marker's bytes count toward the packet limit, so at most 65535 bytes less the marker's
    // length of the file are kept.
    const size_t marker = text.size();
    // One byte beyond the limit is read so that a file larger than a packet reaches
    // cutOnCharacter, which then cuts on a character start.
    text.resize(kPacketTextLimit + 1);
    size_t length = marker;
    while (length < text.size()) {
        const size_t n = std::fread(text.data() + length, 1, text.size() - length, file);
        if (n == 0)
            break;
        length += n;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return E_FAIL;
    // Nothing was read after the marker: an empty file gives 1 and no packet.
    if (length == marker)
        return 1;
    text.resize(length);
    cutOnCharacter(text, kPacketTextLimit);

    INetBuffer* buffer = nullptr;
    const HRESULT hr = CreateBuffer(&buffer);
    if (Failed(hr) || buffer == nullptr)
        return Failed(hr) ? hr : E_FAIL;
    // Type 1 packet: the type, then the text length as a 16-bit field, then the text; the cut
    // above keeps the length within 16 bits.
    buffer->AppendUInt16(1);
    buffer->AppendUInt16(static_cast<uint16_t>(text.size()));
    buffer->AppendBytes(text.data(), static_cast<uint32_t>(text.size()));
    HWND host = m_richEdit != nullptr ? platform::GetParent(m_richEdit->Handle()) : nullptr;
    // The extra reference goes with the posted message; the last Release drops the one
    // CreateBuffer gave, so after a successful post only the message's reference remains.
    buffer->AddRef();
    if (!platform::PostMessage(host, WM_KX_PACKET, reinterpret_cast<WPARAM>(buffer), 0))
        buffer->Release(); // nobody will hand it back
    buffer->Release();
    return S_OK;
}

HRESULT CFileLoader::OnComplete(int32_t, const char* localPath) {
    const HRESULT hr = ShowFile(localPath != nullptr ? localPath : "");
    // Every completion, also one whose file fails to show, counts toward the next trim of the peer
    // folder.
    m_trimmer.Completed(m_server);
    return Failed(hr) ? hr : S_OK;
}

HRESULT CFileLoader::OnFailure(int32_t, int32_t, const char* reason, const char* localPath) {
    // After Stop there is no writer, and the failure is dropped silently.
    if (m_view == nullptr)
        return S_OK;
    const std::string text = platform::utf8ToGbk("[接上句]\r\n[color=ff0000]下载文件出现错误，错误原因:") +
                             std::string(reason != nullptr ? reason : "") + "[/color]";
    m_view->AddMessage(text.c_str(), static_cast<int32_t>(text.size()), 255, 0);
    return S_OK;
}

} // namespace quillex
