/*
 * Keeps the bounded host log and implements the host object that the component calls. Each answer
 * comes from HostOptions, and each call is logged before its pointer is checked. Outgoing strings
 * are converted from UTF-8 to GBK and passed through an IOutString, and incoming strings are
 * converted from GBK. OnImCommand and OpenUrl then hand them to whichever callbacks the window
 * set.
 */
#include "host/host_object.h"

#include "host/script.h"
#include "platform/gbk/gbk.h"

namespace host {

void HostLog::add(std::string line) {
    if (line.size() > kMaxLineBytes) {
        size_t cut = kMaxLineBytes;
        // Backs off over UTF-8 continuation bytes (10xxxxxx) so the cut falls at the start of a
        // character; a three-byte character starting at byte 1023 stops the loop at 1023 and is
        // dropped whole.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut; // not inside a character
        line.resize(cut);
        line += " …";
    }
    // The oldest line goes first, so the log holds at most kMaxLines lines.
    if (m_lines.size() >= kMaxLines)
        m_lines.pop_front();
    m_lines.push_back(std::move(line));
}

CImHost::CImHost(HostOptions options, HostLog* log) : RefCounted(1), m_options(std::move(options)), m_log(log) {}

HRESULT CImHost::QueryInterface(REFIID iid, void** out) {
    // The table maps only IUnknown to this object.
    const platform::InterfaceEntry table[] = {{&IID_IUnknown, this}};
    return platform::queryFromTable(iid, out, table);
}

HWND CImHost::GetHostWindow() {
    m_log->add("call GetHostWindow");
    return m_hwnd;
}

int32_t CImHost::GetSelfUin() {
    m_log->add("call GetSelfUin -> " + std::to_string(m_options.selfUin));
    return m_options.selfUin;
}

HRESULT CImHost::giveString(const char* name, IOutString* out, const std::string& utf8) {
    // The call is logged even when out is null and the method returns E_POINTER.
    m_log->add(std::string("call ") + name + " -> " + quoted(utf8));
    if (out == nullptr)
        return E_POINTER;
    std::string gbk = platform::utf8ToGbk(utf8);
    // The size is passed explicitly, so Set receives the GBK byte count, not the UTF-8 one.
    out->Set(gbk.data(), static_cast<uint32_t>(gbk.size()));
    return S_OK;
}

HRESULT CImHost::GetSelfNick(IOutString* out) {
    return giveString("GetSelfNick", out, m_options.selfNick);
}
HRESULT CImHost::GetSignature(IOutString* out) {
    return giveString("GetSignature", out, m_options.signature);
}

HRESULT CImHost::GetGender(int32_t* out) {
    m_log->add("call GetGender -> " + std::to_string(m_options.gender));
    if (out == nullptr)
        return E_POINTER;
    *out = m_options.gender;
    return S_OK;
}

int32_t CImHost::GetPeerUin() {
    m_log->add("call GetPeerUin -> " + std::to_string(m_options.peerUin));
    return m_options.peerUin;
}

HRESULT CImHost::GetPeerNick(IOutString* out) {
    return giveString("GetPeerNick", out, m_options.peerNick);
}
HRESULT CImHost::GetAppFolder(IOutString* out) {
    return giveString("GetAppFolder", out, m_options.appFolder);
}
HRESULT CImHost::GetComponentFolder(IOutString* out) {
    return giveString("GetComponentFolder", out, m_options.componentFolder);
}
HRESULT CImHost::GetUserFolder(IOutString* out) {
    return giveString("GetUserFolder", out, m_options.userFolder);
}

HRESULT CImHost::OnImCommand(const char* text) {
    // A null text is logged as null and no callback runs; S_OK is returned either way.
    std::string utf8 = text != nullptr ? platform::gbkToUtf8(text) : std::string();
    m_log->add("call OnImCommand " + (text != nullptr ? quoted(utf8) : std::string("null")));
    if (text != nullptr && onImCommand)
        onImCommand(utf8);
    return S_OK;
}

int32_t CImHost::OpenUrl(const char* url, int32_t width, int32_t reserved, int32_t mode) {
    std::string utf8 = url != nullptr ? platform::gbkToUtf8(url) : std::string();
    m_log->add("call OpenUrl " + (url != nullptr ? quoted(utf8) : std::string("null")) + " width=" +
               std::to_string(width) + " reserved=" + std::to_string(reserved) + " mode=" + std::to_string(mode));
    // Mode 2 is a web panel of a packet, which no click of the user's asked for: it is offered as a
    // line to click, never opened.
    if (url != nullptr && mode == 2 && onOfferUrl)
        onOfferUrl(utf8);
    else if (url != nullptr && mode != 2 && onOpenUrl)
        onOpenUrl(utf8);
    // Zero is returned in every case, whether or not a callback ran.
    return 0;
}

HRESULT CImHost::Notify() {
    m_log->add("call Notify");
    return S_OK;
}

} // namespace host
