#pragma once

// A host for component tests, benchmarks and fuzz targets: a real host window, fixed answers,
// and a record of what the component did (switched off for long runs).

#include "quillex/core/interfaces.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class FakeHost final : public IKestroHost {
public:
    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };

    FakeHost() : window(std::make_unique<QWidget>()) {
        window->resize(400, 300);
        hwnd = platform::RegisterWindow(window.get(), [this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (record)
                received.push_back({m, w, l});
            return forward ? forward(m, w, l) : 0;
        });
    }
    ~FakeHost() { platform::UnregisterWindow(hwnd); }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        const platform::InterfaceEntry table[] = {{&IID_IUnknown, this}};
        return platform::queryFromTable(iid, out, table);
    }
    uint32_t AddRef() override { return refs.increment(); }
    uint32_t Release() override { return refs.decrement(); } // owned by the test

    HWND GetHostWindow() override { return noWindow ? nullptr : hwnd; }
    int32_t GetSelfUin() override { return 10000; }
    HRESULT GetSelfNick(IOutString* out) override { return give(out, "me"); }
    HRESULT GetSignature(IOutString* out) override { return give(out, signature.c_str()); }
    HRESULT GetGender(int32_t* out) override {
        if (out != nullptr)
            *out = 1;
        return S_OK;
    }
    int32_t GetPeerUin() override { return 10001; }
    HRESULT GetPeerNick(IOutString* out) override { return give(out, "peer"); }
    HRESULT GetAppFolder(IOutString* out) override {
        ++appFolderCalls;
        return give(out, appFolder.c_str());
    }
    HRESULT GetComponentFolder(IOutString* out) override {
        ++componentFolderCalls;
        return give(out, componentFolder.c_str());
    }
    HRESULT OnImCommand(const char* text) override {
        if (record)
            imCommands.push_back(text != nullptr ? text : "(null)");
        return S_OK;
    }
    int32_t OpenUrl(const char* url, int32_t width, int32_t, int32_t mode) override {
        if (record)
            openedUrls.push_back(std::string(url != nullptr ? url : "(null)") + " width=" + std::to_string(width) +
                                 " mode=" + std::to_string(mode));
        return openUrlAnswer;
    }
    HRESULT GetUserFolder(IOutString* out) override { return give(out, userFolder.c_str()); }
    HRESULT Notify() override {
        ++notifications;
        return S_OK;
    }

    platform::RefCount refs{1};
    std::unique_ptr<QWidget> window;
    HWND hwnd = nullptr;
    // What the host window does with a message, as a host hands it to the core.
    std::function<LRESULT(UINT, WPARAM, LPARAM)> forward;
    bool noWindow = false;
    bool record = true;
    std::vector<Message> received;
    std::vector<std::string> imCommands;
    std::vector<std::string> openedUrls; // "url width=W mode=M"
    int32_t openUrlAnswer = 0;           // 1: the component is to open the address itself
    std::string signature = "sig";
    int notifications = 0;
    int appFolderCalls = 0;
    int componentFolderCalls = 0;
    std::string appFolder = "/app";
    std::string componentFolder = "/component";
    std::string userFolder = "/user"; // tests that fetch files give a folder of their own

private:
    static HRESULT give(IOutString* out, const char* text) {
        platform::setOutString(out, text);
        return S_OK;
    }
};
