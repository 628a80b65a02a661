#pragma once

#include "quillex/core/interfaces.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

struct HostOptions {
    int32_t selfUin = 10000;
    std::string selfNick = "me"; // UTF-8
    int32_t peerUin = 10001;
    std::string peerNick = "peer"; // UTF-8
    std::string signature;         // UTF-8
    int32_t gender = 0;
    std::string appFolder;
    std::string userFolder;
    std::string componentFolder; // where the component's libraries are
};

// What the host records for the dump, in order.
class HostLog {
public:
    void add(std::string line) { m_lines.push_back(std::move(line)); }
    const std::vector<std::string>& lines() const { return m_lines; }

private:
    std::vector<std::string> m_lines;
};

// The host's side of the component: answers from the options and records every call.
class CImHost final : public IKestroHost {
public:
    CImHost(HostOptions options, HostLog* log);

    void SetWindow(HWND hwnd) { m_hwnd = hwnd; }
    // Called for OnImCommand and OpenUrl in the interactive window (texts in UTF-8).
    std::function<void(const std::string&)> onImCommand;
    std::function<void(const std::string&)> onOpenUrl;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    HWND GetHostWindow() override;
    int32_t GetSelfUin() override;
    HRESULT GetSelfNick(IOutString* out) override;
    HRESULT GetSignature(IOutString* out) override;
    HRESULT GetGender(int32_t* out) override;
    int32_t GetPeerUin() override;
    HRESULT GetPeerNick(IOutString* out) override;
    HRESULT GetAppFolder(IOutString* out) override;
    HRESULT GetComponentFolder(IOutString* out) override;
    HRESULT OnImCommand(const char* text) override;
    int32_t OpenUrl(const char* url, int32_t width, int32_t reserved, int32_t mode) override;
    HRESULT GetUserFolder(IOutString* out) override;
    HRESULT Notify() override;

private:
    ~CImHost() = default;
    HRESULT giveString(const char* name, IOutString* out, const std::string& utf8);

    platform::RefCount m_refs{1};
    HostOptions m_options;
    HostLog* m_log;
    HWND m_hwnd = nullptr;
};

} // namespace host
