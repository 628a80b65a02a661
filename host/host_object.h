#pragma once

#include "platform/com/com.h"
#include "quillex/core/interfaces.h"

#include <cstdint>
#include <deque>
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
    std::string secret;          // the pass-phrase both chat hosts must know, empty for none
};

// What the host records for the dump, in order: the newest lines only, each cut to a length, so
// that a partner's stream of frames cannot grow it without end.
class HostLog {
public:
    static constexpr size_t kMaxLines = 4000;
    static constexpr size_t kMaxLineBytes = 1024;
    void add(std::string line);
    const std::deque<std::string>& lines() const { return m_lines; }

private:
    std::deque<std::string> m_lines;
};

// The host's side of the component: answers from the options and records every call.
class CImHost final : public platform::RefCounted<IKestroHost> {
public:
    CImHost(HostOptions options, HostLog* log);

    void SetWindow(HWND hwnd) { m_hwnd = hwnd; }
    const std::string& Secret() const { return m_options.secret; }
    // Called for OnImCommand and OpenUrl in the interactive window (texts in UTF-8). onOpenUrl
    // gets the addresses of the user's clicks, onOfferUrl the others (a web panel of a packet).
    std::function<void(const std::string&)> onImCommand;
    std::function<void(const std::string&)> onOpenUrl;
    std::function<void(const std::string&)> onOfferUrl;

    HRESULT QueryInterface(REFIID iid, void** out) override;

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

    HostOptions m_options;
    HostLog* m_log;
    HWND m_hwnd = nullptr;
};

} // namespace host
