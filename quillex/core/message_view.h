#pragma once

#include "platform/com/com.h"
#include "quillex/core/interfaces.h"
#include "quillex/richedit/message_rich_edit.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class CKestroCore;

// The conversation: a read-only rich edit in the host window, written through IMessageWriter.
// The markup parser's sink (quillex::ITagSink) joins as the third table, without QueryInterface.
class CMessageView final : public IMessageView, public IMessageWriter {
public:
    CMessageView();
    ~CMessageView();
    CMessageView(const CMessageView&) = delete;
    CMessageView& operator=(const CMessageView&) = delete;

    // Creates the rich edit in the host window. The core is not referenced: it owns the view.
    HRESULT Initialize(CKestroCore* core, IKestroHost* host, HWND inputWindow);

    // IUnknown (shared by both tables)
    HRESULT QueryInterface(REFIID iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    // IMessageView
    HWND GetWindow() override;
    HRESULT ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    HRESULT Close() override;
    HRESULT OpenWebUrl(const char* text) override;
    HRESULT ApplyPacket(INetBuffer* buffer, int32_t fromSelf) override;
    HRESULT Notify() override;

    // IMessageWriter
    HRESULT AddMessage(const char* text, int32_t length, uint32_t colour, int32_t mode) override;
    HRESULT AddPictureMessage(const char* packet, int32_t reserved) override;
    HRESULT ShowTip(const char* text, int32_t ignored) override;

    // Disables the links of earlier messages; all = true also the persistent ones.
    void ClearLinks(bool all);
    // A click on a registered link range; 1 when handled.
    int ActivateLink(const CMessageRichEdit::LinkRange* range);
    int InsertMessageBlock(uint32_t colour, std::string header, std::string body, int32_t mode);

    CMessageRichEdit& RichEdit() { return m_richEdit; }
    bool IsClosed() const { return m_closed; }

private:
    std::string HostString(HRESULT (IKestroHost::*getter)(IOutString*));

    platform::RefCount m_refs;
    CMessageRichEdit m_richEdit;
    IKestroHost* m_host = nullptr;
    CKestroCore* m_core = nullptr;
    HWND m_inputWindow = nullptr;
    // Link values by kind code (-1: persistent and web links); the rich edit's ranges point into them.
    std::map<int32_t, std::vector<std::unique_ptr<std::string>>> m_links;
    int32_t m_persistLinks = 0;
    int32_t m_webPanelWidth = 0;
    std::string m_tempBuffer;
    bool m_closed = false;
};
