#pragma once

#include "platform/com/com.h"
#include "quillex/core/interfaces.h"
#include "quillex/loaders/file_loader.h"
#include "quillex/loaders/picture_loader.h"
#include "quillex/markup/tag_sink.h"
#include "quillex/richedit/embedded_windows.h"
#include "quillex/richedit/message_rich_edit.h"
#include "quillex/ui/tip_bar.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CKestroCore;
class QObject;

// The conversation: a read-only rich edit in the host window, written through IMessageWriter.
// The markup parser's sink (quillex::ITagSink) is the third table, without QueryInterface.
class CMessageView final : public platform::RefCounted<IMessageView, IMessageWriter>, public quillex::ITagSink {
public:
    CMessageView();
    ~CMessageView();
    CMessageView(const CMessageView&) = delete;
    CMessageView& operator=(const CMessageView&) = delete;

    // Creates the rich edit in the host window. The core is not referenced: it owns the view.
    HRESULT Initialize(CKestroCore* core, IKestroHost* host, HWND inputWindow);

    // IUnknown (shared by both tables)
    HRESULT QueryInterface(REFIID iid, void** out) override;

    // IMessageView
    HWND GetWindow() override;
    HRESULT ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    HRESULT Close() override;
    HRESULT OpenWebUrl(const char* text) override;
    HRESULT ApplyPacket(INetBuffer* buffer, int32_t fromSelf) override;
    HRESULT Notify() override;

    // IMessageWriter
    HRESULT AddMessage(const char* text, int32_t length, uint32_t colour, int32_t mode) override;
    HRESULT AddPictureMessage(const char* packet) override;
    // The same for a packet of known size; nothing outside it is read.
    HRESULT AddPictureMessage(const uint8_t* packet, size_t size);
    HRESULT ShowTip(const char* text, int32_t ignored) override;

    // ITagSink
    void BeginLink(const quillex::LinkKind* kind, const char* value) override;
    void EndLink(const quillex::LinkKind* kind) override;
    void AddText(const char* text) override;
    void SetPersistLink(int32_t flag) override;
    void SetBold(int32_t flag) override;
    void SetItalic(int32_t flag) override;
    void PushColor(uint32_t colour) override;
    void PopColor() override;
    void PushFontSize(uint32_t height) override;
    void PopFontSize() override;
    void AddFace(const char* token) override;
    void AddImage(const char* attributes) override;
    void AddFile(const char* attributes) override;
    void AddObject(const char* attributes) override;

    // Disables the links of earlier messages; all = true also the persistent ones.
    void ClearLinks(bool all);
    // A click on a registered link range; 1 when handled.
    int ActivateLink(const CMessageRichEdit::LinkRange* range);
    // What a click on the link at this position would do, as the link's tool tip shows it before
    // the click (the real address, the command, the text for the input box); empty for no link.
    std::string LinkTarget(int32_t position);
    // The "_value" of a link value, or empty.
    static std::string LinkValue(const char* value);
    // The address a link value or the host gives, with the web-panel width taken from it and, when
    // it asks for it, the user's identity appended.
    std::string AddUserInfo(const std::string& text);
    // The streaming service's address for a "LinkEmbed" value and its visible title.
    std::string StreamAddress(const std::string& value, const std::string& title);
    int32_t WebPanelWidth() const { return m_webPanelWidth; }
    int InsertMessageBlock(uint32_t colour, std::string header, std::string body, int32_t mode);

    CMessageRichEdit& RichEdit() { return m_richEdit; }
    quillex::CTipBar& TipBar() { return m_tipBar; }
    // The format the sink writes with.
    const platform::CharFormat& CurrentFormat() const { return m_format; }

    CEmbeddedWindows& EmbeddedWindows() { return m_windows; }
    quillex::CPictureLoader* PictureLoader() const { return m_pictureLoader; }
    quillex::CFileLoader* FileLoader() const { return m_fileLoader; }
    bool IsClosed() const { return m_closed; }
    // Link values the view holds (for tests of what it keeps).
    size_t LinkValueCount() const {
        size_t n = 0;
        for (const auto& [key, values] : m_links)
            n += values.size();
        return n;
    }

private:
    std::string HostString(HRESULT (IKestroHost::*getter)(IOutString*));
    void PrepareFormats();
    template <typename T> static void PushCapped(std::deque<T>& stack, T value);
    static void Nest(std::deque<int32_t>& stack, int32_t flag, uint32_t effect, platform::CharFormat& format);
    // Frees the link values that neither a link range nor the pending link refers to any more.
    void DropUnusedLinkValues();
    // The stream address of a "LinkEmbed" link, with the link's visible text as its title.
    std::string StreamLinkAddress(const CMessageRichEdit::LinkRange& link);

    struct PendingLink {
        int32_t start = 0;
        int32_t code = 0;
        const std::string* value = nullptr;
    };

    CMessageRichEdit m_richEdit;
    IKestroHost* m_host = nullptr;
    CKestroCore* m_core = nullptr;
    HWND m_inputWindow = nullptr;
    // Link values by kind code (-1: persistent and web links); the rich edit's ranges point into them.
    std::map<int32_t, std::vector<std::unique_ptr<std::string>>> m_links;
    int32_t m_persistLinks = 0;
    std::optional<PendingLink> m_pendingLink;
    int32_t m_lastLinkEnd = -1;
    // The sink's formatting state, kept from message to message.
    platform::CharFormat m_format;
    // Each keeps its newest entries only: a peer's unbalanced tags must not grow them without end.
    static constexpr size_t kStackLimit = 1000;
    std::deque<int32_t> m_boldStack;
    std::deque<int32_t> m_italicStack;
    std::deque<uint32_t> m_colorStack;
    std::deque<int32_t> m_sizeStack;
    CEmbeddedWindows m_windows;
    quillex::CPictureLoader* m_pictureLoader = nullptr; // one reference each
    quillex::CFileLoader* m_fileLoader = nullptr;
    quillex::CTipBar m_tipBar;
    static constexpr int32_t kDefaultWebPanelWidth = 300;
    int32_t m_webPanelWidth = kDefaultWebPanelWidth;
    std::string m_tempBuffer;
    bool m_closed = false;
    std::unique_ptr<QObject> m_linkTips; // shows LinkTarget over the conversation
};
