/*
 * Builds and owns one input box and one message view for a host and routes the host's messages to
 * them. Create makes the input box first because the view needs its window. The core holds one
 * reference to each child, which it gives back in Close, and one to the host, which it gives back
 * only in the destructor. ProcessMessage offers each message to the view first and passes it to
 * the input box only when the view does not answer S_OK.
 */
#include "quillex/core/kestro_core.h"

#include "netmule/netmule.h"
#include "platform/winmsg/winmsg.h"
#include "quillex/core/message_view.h"
#include "quillex/ui/input_box.h"

#include <new>

CKestroCore::CKestroCore() = default;

// Releases whatever Close has not. The host reference is released here even when Create fails, so
// a failed creation still uses up the reference the host handed over.
CKestroCore::~CKestroCore() {
    if (m_input != nullptr)
        m_input->Release();
    if (m_view != nullptr)
        m_view->Release();
    if (m_record.host != nullptr)
        m_record.host->Release(); // the reference the host handed over
}

HRESULT CKestroCore::Create(const KestroHostRecord* record, IKestroCore** out) {
    if (out == nullptr)
        return E_POINTER;
    auto* core = new (std::nothrow) CKestroCore;
    if (core == nullptr)
        return E_OUTOFMEMORY;
    // Without a record the host stays null, and both children are initialized with a null host.
    if (record != nullptr)
        core->m_record = *record;

    auto* input = new (std::nothrow) CInputBox;
    if (input == nullptr) {
        delete core;
        return E_OUTOFMEMORY;
    }
    HRESULT hr = input->Initialize(core->m_record.host);
    if (Failed(hr)) {
        delete input;
        delete core;
        return hr;
    }
    core->m_input = input;
    input->AddRef();

    auto* view = new (std::nothrow) CMessageView;
    if (view == nullptr) {
        // Deleting the core here also releases the input box it already holds.
        delete core;
        return E_OUTOFMEMORY;
    }
    hr = view->Initialize(core, core->m_record.host, input->GetWindow());
    if (Failed(hr)) {
        delete view;
        delete core;
        return hr;
    }
    core->m_view = view;
    view->AddRef();

    *out = core;
    core->AddRef();
    return S_OK;
}

HRESULT CKestroCore::QueryInterface(REFIID iid, void** out) {
    const platform::InterfaceEntry table[] = {{&IID_IKestroCore, this}};
    return platform::queryFromTable(iid, out, table);
}

// The view is closed before either child is released, and the members are nulled before the
// releases, so a release that calls back into the core finds no children.
HRESULT CKestroCore::Close() {
    if (m_view != nullptr)
        m_view->Close();
    IMessageView* view = m_view;
    IInputBox* input = m_input;
    m_view = nullptr;
    m_input = nullptr;
    if (view != nullptr)
        view->Release();
    if (input != nullptr)
        input->Release();
    return S_OK;
}

HRESULT CKestroCore::GetView(IMessageView** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (m_view == nullptr)
        return E_FAIL;
    m_view->AddRef();
    *out = m_view;
    return S_OK;
}

HRESULT CKestroCore::GetInput(IInputBox** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (m_input == nullptr)
        return E_FAIL;
    m_input->AddRef();
    *out = m_input;
    return S_OK;
}

HRESULT CKestroCore::Reserved(void*) {
    return E_NOTIMPL;
}

HRESULT CKestroCore::ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Hold the children while they work: a handler may call Close.
    IMessageView* view = m_view;
    // After Close, a packet message still holds one buffer reference, and only this path gives it
    // back.
    if (view == nullptr && message == WM_KX_PACKET && wParam != 0) {
        // Posted before the close: the packet's reference is given back here.
        reinterpret_cast<INetBuffer*>(wParam)->Release();
        return S_OK;
    }
    if (view != nullptr) {
        view->AddRef();
        HRESULT hr = view->ProcessMessage(message, wParam, lParam);
        view->Release();
        if (hr == S_OK)
            return S_OK;
    }
    IInputBox* input = m_input;
    if (input != nullptr) {
        input->AddRef();
        HRESULT hr = input->ProcessMessage(message, wParam, lParam);
        input->Release();
        if (hr == S_OK)
            return S_OK;
    }
    return S_FALSE;
}

// A pointer to the core's own record, valid as long as the core lives. It starts as style 0, no
// version notice, 600000 ms between notices, and hideunknown 1.
KestroSettings* CKestroCore::GetSettings() {
    return &m_settings;
}
