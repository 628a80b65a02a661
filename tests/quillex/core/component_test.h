#pragma once

// A test fixture with the real component on a FakeHost: its core and message view, opened once
// the test has set the host's folders, and a partner's message as it reaches the view.

#include "quillex/core/kestro_core.h"
#include "quillex/core/message_view.h"

#include "platform/gbk/gbk.h"
#include "tests/quillex/core/fake_host.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

class ComponentTest : public ::testing::Test {
protected:
    // Creates the core for the host and takes its view. With `forwardToCore`, the host hands every
    // message posted to its window back to the core, as a chat window does.
    void openComponent(bool forwardToCore) {
        host.AddRef();
        KestroHostRecord record{0, &host};
        ASSERT_EQ(S_OK, CKestroCore::Create(&record, &core));
        IMessageView* v = nullptr;
        ASSERT_EQ(S_OK, core->GetView(&v));
        view = static_cast<CMessageView*>(v);
        if (forwardToCore)
            host.forward = [this](UINT m, WPARAM w, LPARAM l) -> LRESULT {
                return core != nullptr && core->ProcessMessage(m, w, l) == S_OK ? 1 : 0;
            };
    }
    // Releases the view and the core and lets the events they left run.
    void closeComponent() {
        host.forward = nullptr;
        if (view != nullptr)
            static_cast<IMessageView*>(view)->Release();
        if (core != nullptr)
            core->Release();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // A partner's message (text in UTF-8), as the host writes it to the view.
    HRESULT peer(const std::string& utf8) {
        const std::string gbk = platform::utf8ToGbk(utf8);
        return static_cast<IMessageWriter*>(view)->AddMessage(gbk.c_str(), int32_t(gbk.size()), 0xFF0000, 0);
    }
    // The objects of the conversation as the dump shows them.
    std::vector<std::string> objects() {
        std::vector<std::string> out;
        for (const auto& info : view->RichEdit().Control()->objects())
            out.push_back(info.object->describe().toStdString());
        return out;
    }

    FakeHost host;
    IKestroCore* core = nullptr;
    CMessageView* view = nullptr;
};
