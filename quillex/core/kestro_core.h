#pragma once

#include "platform/com/com.h"
#include "quillex/core/interfaces.h"

// One per chat window: owns the message view and the input box and routes the host's messages.
class CKestroCore final : public platform::RefCounted<IKestroCore> {
public:
    // What the export does; the out pointer is written only on success.
    static HRESULT Create(const KestroHostRecord* record, IKestroCore** out);

    HRESULT QueryInterface(REFIID iid, void** out) override;

    HRESULT Close() override;
    HRESULT GetView(IMessageView** out) override;
    HRESULT GetInput(IInputBox** out) override;
    HRESULT Reserved(void* argument) override;
    HRESULT ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    KestroSettings* GetSettings() override;

    IKestroHost* Host() const { return m_record.host; }

private:
    CKestroCore();
    ~CKestroCore();
    CKestroCore(const CKestroCore&) = delete;
    CKestroCore& operator=(const CKestroCore&) = delete;

    KestroHostRecord m_record{};
    IMessageView* m_view = nullptr;
    IInputBox* m_input = nullptr;
    KestroSettings m_settings{0, 0, 600000, 1};
};
