/*
 * Turns picture tags from message markup into pictures in the rich edit. Add checks the tag's
 * reference and either shows the cached file at once or starts one HTTP download per cache path,
 * inserting a sending picture in its place. The download object reports back through OnComplete
 * and OnFailure. Those reports are gathered in m_outcomes and flushed once per event-loop turn
 * into Refresh, which swaps every matching sending picture for the real one or a not-found one.
 * Init must run before Add; after Stop, reports only clear m_pending.
 */
#include "quillex/loaders/picture_loader.h"

#include "quillex/markup/attributes.h"
#include "quillex/richedit/embedded_windows.h"
#include "quillex/richedit/message_rich_edit.h"

#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace quillex {

namespace {

bool acceptedPicture(const std::string& extension) {
    return extension == "jpg" || extension == "jpeg" || extension == "bmp" || extension == "gif" || extension == "swf";
}

int32_t decimalValue(const std::string& text) {
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

} // namespace

// Init and Stop release and null m_download, so only an object still held here is released.
CPictureLoader::~CPictureLoader() {
    if (m_download != nullptr)
        m_download->Release();
}

// One function-local string shared by every loader in the process; Add hands it to RequestAddress.
std::string& CPictureLoader::PendingData() {
    static std::string pending;
    return pending;
}

HRESULT CPictureLoader::QueryInterface(REFIID iid, void** out) {
    const platform::InterfaceEntry table[] = {{&IID_IDownloadSink, this}};
    return platform::queryFromTable(iid, out, table);
}

// Each call starts afresh: pending paths are forgotten and any earlier download object is released
// before a new one is created.
HRESULT CPictureLoader::Init(CMessageRichEdit* richEdit, uint32_t peerUin, CEmbeddedWindows* windows) {
    if (richEdit == nullptr || peerUin == 0)
        return E_FAIL;
    m_richEdit = richEdit;
    m_server.peerUin = peerUin;
    m_windows = windows;
    m_pending.clear();
    if (m_download != nullptr) {
        m_download->Release();
        m_download = nullptr;
    }
    return CreateHttpDownload(&m_download);
}

void CPictureLoader::SetServer(const char* address, int32_t port, const void* blob, uint32_t blobLength,
                               const char* data) {
    m_server.Set(address, port, blob, blobLength, data);
}

// Downloads are cancelled before the object is released; a null m_richEdit makes Queue and Refresh
// return early for any report still arriving.
void CPictureLoader::Stop() {
    m_pending.clear();
    m_richEdit = nullptr;
    m_windows = nullptr;
    if (m_download != nullptr) {
        m_download->CancelAll();
        m_download->Release();
        m_download = nullptr;
    }
}

HRESULT CPictureLoader::Add(const char* attributes) {
    if (m_richEdit == nullptr || attributes == nullptr)
        return E_FAIL;
    // When both width and height are given, height is read last and sets size; without either it
    // stays 100.
    int32_t size = 100;
    std::string cmd = "0";
    std::string filetype = "0";
    std::string reference = attributes;
    AttributeMap map;
    ParseAttributes(attributes, map);
    if (auto it = map.find("_value"); it != map.end())
        reference = it->second;
    if (auto it = map.find("width"); it != map.end())
        size = decimalValue(it->second);
    if (auto it = map.find("height"); it != map.end())
        size = decimalValue(it->second);
    if (auto it = map.find("cmd"); it != map.end())
        cmd = it->second;
    if (auto it = map.find("filetype"); it != map.end())
        filetype = it->second;

    const FileReference ref = SplitReference(reference);
    if (ref.extension.empty() || !acceptedPicture(ref.extension)) {
        m_richEdit->InsertNotFoundPicture();
        return E_FAIL;
    }
    const std::string folder = m_server.PeerFolder();
    if (!ref.hasTilde) {
        m_richEdit->InsertNotFoundPicture();
        return E_FAIL;
    }
    // An error hash shows the not-found picture but counts as handled, so S_OK is returned.
    if (IsErrorHash(ref.hash)) {
        m_richEdit->InsertNotFoundPicture();
        return S_OK;
    }
    // A peer's reference names a file in its own cache folder and nowhere else.
    if (LeavesFolder(ref.hash)) {
        m_richEdit->InsertNotFoundPicture();
        return E_FAIL;
    }
    const std::string cachePath = folder + "/" + ref.hash + "." + ref.extension;
    // Only the first number reaches ShowCached: for size 80 the descriptor ends
    // "width=80&height=100", which ParseAttributes reads as one token whose value strtol stops at
    // "&", giving 80.
    const std::string descriptor = cachePath + " width=" + std::to_string(size) + "&height=100";

    // A cached file with content is shown at the caret (-1) and nothing is requested.
    if (HasContent(cachePath)) {
        const HRESULT hr = ShowCached(-1, cachePath, descriptor);
        if (Failed(hr))
            m_richEdit->InsertNotFoundPicture();
        return hr;
    }
    HRESULT hr = E_FAIL;
    // A picture already on its way is fetched once: its outcome replaces every sending picture of
    // the path.
    if (m_pending.find(cachePath) == m_pending.end()) {
        const std::string address = m_server.RequestAddress(ref, cmd, filetype, PendingData());
        int32_t cookie = 0;
        // The cache path is the download's local path; the reports hand it back, and it keys
        // m_pending and the element records.
        hr = m_download != nullptr ? m_download->Start(address.c_str(), cachePath.c_str(), this, &cookie) : E_FAIL;
        if (Failed(hr)) {
            m_richEdit->InsertNotFoundPicture();
            return hr;
        }
        m_pending.insert(cachePath);
    }
    // Inserted both when this call started the download and when it joined one already pending.
    m_richEdit->InsertSendingPicture(cachePath, descriptor);
    return hr;
}

HRESULT CPictureLoader::OnComplete(int32_t, const char* localPath) {
    m_trimmer.Completed(m_server);
    Queue(localPath, true);
    return S_OK;
}

HRESULT CPictureLoader::OnFailure(int32_t, int32_t, const char*, const char* localPath) {
    Queue(localPath, false);
    return S_OK;
}

// The path leaves m_pending even after Stop, so a later Add of it starts a new download.
void CPictureLoader::Queue(const char* path, bool success) {
    m_pending.erase(path != nullptr ? path : "");
    if (m_richEdit == nullptr)
        return;
    // Several reports for one path within a turn keep only the last outcome.
    m_outcomes[path != nullptr ? path : ""] = success;
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    AddRef(); // kept alive until the turn comes
    // The batch is moved out before Refresh runs, so reports arriving meanwhile form a new batch
    // with its own flush; Release balances the AddRef above.
    QTimer::singleShot(0, [this] {
        m_flushScheduled = false;
        const auto outcomes = std::move(m_outcomes);
        m_outcomes.clear();
        Refresh(outcomes);
        Release();
    });
}

void CPictureLoader::Refresh(const std::string& path, bool success) {
    Refresh(std::unordered_map<std::string, bool>{{path, success}});
}

void CPictureLoader::Refresh(const std::unordered_map<std::string, bool>& requested) {
    if (m_richEdit == nullptr || m_richEdit->Control() == nullptr || requested.empty())
        return;
    // A completed download whose file is missing or empty counts as failed.
    std::unordered_map<std::string, bool> outcomes = requested;
    for (auto& [path, success] : outcomes)
        if (success && !HasContent(path))
            success = false;
    // Both objects live for the whole pass, so all replacements below fall under one of each.
    CMessageRichEdit::ScrollKeeper keeper(*m_richEdit);
    platform::RichEdit* control = m_richEdit->Control();
    platform::RichEdit::EditGroup edits(control);
    auto& elements = m_richEdit->Elements();
    // Records added on the way (the pictures that replace) are not looked at.
    const size_t count = elements.size();
    for (size_t i = 0; i < count && i < elements.size(); ++i) {
        ElementRecord* e = elements[i].get();
        // A path shared by several downloading records is replaced in each of them.
        if (e->position < 0 || e->kind != ElementRecord::Downloading)
            continue;
        const auto outcome = outcomes.find(e->path);
        if (outcome == outcomes.end())
            continue;
        platform::ObjectInfo info;
        // The object at the record's position must carry this record's address as its user value;
        // otherwise the text has moved under the record and it is left alone.
        if (!control->objectAt(e->position, &info) || info.user != reinterpret_cast<uintptr_t>(e))
            continue;
        const int32_t position = e->position;
        control->setSelection(position, position + 1);
        // The sending picture's format is read before it is deleted and put back on whatever
        // replaces it; the caret then collapses at the position.
        const platform::CharFormat format = control->selectionCharFormat();
        control->replaceSelection(QString(), false);
        if (outcome->second) {
            if (Failed(ShowCached(position, e->path, e->descriptor))) {
                // Nothing took the sending picture's place: what follows moved back by one.
                m_richEdit->MovePositions(position, -1);
                continue;
            }
            e->kind = ElementRecord::Shown;
        } else {
            m_richEdit->InsertNotFoundPicture();
            // A NotFound record is no longer Downloading, so later refreshes of its path skip it.
            e->kind = ElementRecord::NotFound;
        }
        control->setSelection(position, position + 1);
        control->setSelectionCharFormat(format);
        control->setSelection(position, position);
    }
}

HRESULT CPictureLoader::ShowCached(int32_t position, const std::string& path, const std::string& descriptor) {
    if (m_richEdit == nullptr || m_richEdit->Control() == nullptr)
        return E_FAIL;
    int32_t size = 100;
    AttributeMap map;
    ParseAttributes(descriptor, map);
    if (auto it = map.find("width"); it != map.end())
        size = decimalValue(it->second);
    if (auto it = map.find("height"); it != map.end())
        size = decimalValue(it->second);
    // With -1 the selection stays where it is, which is how Add shows a cached picture at the
    // caret.
    if (position != -1)
        m_richEdit->Control()->setSelection(position, position);

    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && path.substr(dot + 1) == "swf") {
        // A Flash movie plays in its own window; the picture library has nothing to show for it.
        if (m_windows == nullptr)
            return E_FAIL;
        WindowRequest request;
        request.width = size;
        request.height = 100;
        request.url = path;
        // The Flash window gets no element record, and its height is fixed at 100.
        m_windows->CreateWindowOfType(1, request);
        return S_OK;
    }
    auto owned = std::make_unique<ElementRecord>();
    ElementRecord* record = owned.get();
    record->kind = ElementRecord::Shown;
    record->position = position;
    // The record is appended before InsertPicture receives its address, and it stays in the list
    // whether or not insertion succeeds.
    m_richEdit->Elements().push_back(std::move(owned));
    if (m_richEdit->InsertPicture(path, record) != 0)
        return S_OK;
    // A picture refused for what it would cost stays: the file is good.
    if (m_richEdit->OverBudget())
        return E_FAIL;
    // One ".bak" per name: a later failure of the same picture replaces it.
    RenameFile(path, path + ".bak");
    return E_FAIL;
}

} // namespace quillex
