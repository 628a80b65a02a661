#include "quillex/core/packet.h"

#include "platform/gbk/gbk.h"
#include "platform/winmsg/winmsg.h"
#include "quillex/core/kestro_core.h"
#include "quillex/core/maker_values.h"
#include "quillex/core/message_view.h"
#include "quillex/markup/attributes.h"
#include "quillex/markup/gbk_text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace quillex {
namespace {

// Bounds-checked reading of a packet: every read past the end fails and changes nothing.
class PacketReader {
public:
    PacketReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t position() const { return m_position; }
    size_t left() const { return m_size - m_position; }
    bool seek(size_t position) {
        if (position > m_size)
            return false;
        m_position = position;
        return true;
    }
    bool skip(size_t count) { return count <= left() && seek(m_position + count); }
    bool u8(uint8_t& value) {
        if (left() < 1)
            return false;
        value = m_data[m_position++];
        return true;
    }
    bool u16(uint16_t& value) {
        if (left() < 2)
            return false;
        value = static_cast<uint16_t>(m_data[m_position] << 8 | m_data[m_position + 1]);
        m_position += 2;
        return true;
    }
    // `length` bytes as a text that ends early at a zero byte.
    bool text(size_t length, std::string& value) {
        if (length > left())
            return false;
        const auto* start = reinterpret_cast<const char*>(m_data + m_position);
        value.assign(start, strnlen(start, length));
        m_position += length;
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

// The view of the core, held while it works; null when the core has none (closed).
class ViewRef {
public:
    explicit ViewRef(CKestroCore* core) {
        IMessageView* view = nullptr;
        if (core != nullptr && core->GetView(&view) == S_OK)
            m_view = static_cast<CMessageView*>(view);
    }
    ~ViewRef() {
        if (m_view != nullptr)
            static_cast<IMessageView*>(m_view)->Release();
    }
    ViewRef(const ViewRef&) = delete;
    ViewRef& operator=(const ViewRef&) = delete;
    CMessageView* get() const { return m_view; }

private:
    CMessageView* m_view = nullptr;
};

// The decimal value as the C library reads it, when it fits the 32 bits of a settings field
// (signed, or unsigned for the larger ones); a value beyond them is refused, not wrapped.
bool decimalValue(const std::string& text, int32_t& value) {
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > static_cast<long long>(UINT32_MAX))
        return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

// "style=ie promptverlow=1 ...": the keys present change the settings, the others stay.
void applySettings(const std::string& text, KestroSettings& settings) {
    AttributeMap map;
    ParseAttributes(" " + text, map); // a leading blank makes every word with "=" a key
    if (auto it = map.find("style"); it != map.end())
        settings.style = gbk::lowerAscii(it->second) == "ie" ? 1 : 0;
    for (auto [key, field] : {std::pair{"promptverlow", &KestroSettings::promptverlow},
                              std::pair{"perpromptverlowtime", &KestroSettings::perpromptverlowtime},
                              std::pair{"hideunknown", &KestroSettings::hideunknown}})
        if (auto it = map.find(key); it != map.end())
            decimalValue(it->second, settings.*field);
}

// What one packet may do at most, so that no packet freezes the conversation: one web panel, a
// few warnings, one notification, one notice of something unknown. Further items of a kind are
// skipped.
struct ItemBudget {
    int webPanels = 1;
    int warnings = 8;
    int notifications = 1;
    int unknown = 1;
};

// One control item whose payload lies in [payload, payload + length) of the reader's data.
void runItem(uint8_t tag, PacketReader payload, uint16_t length, CKestroCore* core, ItemBudget& budget) {
    switch (tag) {
    case 0: {
        if (length == 0 || budget.webPanels <= 0)
            return;
        uint16_t addressLength = 0;
        uint16_t attributeLength = 0;
        const size_t start = payload.position();
        if (!payload.u16(addressLength) || addressLength > length || !payload.skip(addressLength) ||
            !payload.u16(attributeLength))
            return;
        if (length < size_t(attributeLength) + 2 || length < size_t(addressLength) + attributeLength)
            return;
        std::string address;
        std::string attributes;
        payload.seek(start + 2);
        if (!payload.text(addressLength, address) || !payload.skip(2) || !payload.text(attributeLength, attributes))
            return;
        --budget.webPanels;
        ViewRef view(core);
        if (view.get() != nullptr)
            view.get()->OpenWebUrl((address + " " + attributes).c_str());
        return;
    }
    case 2: {
        uint16_t textLength = 0;
        std::string text;
        if (!payload.u16(textLength) || size_t(textLength) + 2 >= length || !payload.text(textLength, text))
            return;
        if (text.empty() || budget.warnings <= 0)
            return;
        --budget.warnings;
        ViewRef view(core);
        if (view.get() != nullptr)
            view.get()->AddMessage(text.c_str(), static_cast<int32_t>(text.size()), kWarningColour, 0);
        return;
    }
    case 3: {
        if (budget.notifications-- <= 0)
            return;
        ViewRef view(core);
        if (view.get() != nullptr)
            view.get()->Notify();
        return;
    }
    case 4: {
        uint16_t textLength = 0;
        std::string text;
        if (!payload.u16(textLength) || length < size_t(textLength) + 2 || !payload.text(textLength, text))
            return;
        if (text.empty() || core == nullptr)
            return;
        applySettings(text, *core->GetSettings());
        if (IKestroHost* host = core->Host())
            platform::SendMessage(host->GetHostWindow(), WM_KX_SETTINGS_CHANGED, 0, 0);
        return;
    }
    case 1:
        return;
    default: {
        if (budget.unknown-- <= 0)
            return;
        ViewRef view(core);
        ShowVersionNotice(core, view.get());
        return;
    }
    }
}

void runItems(PacketReader packet, CKestroCore* core) {
    uint16_t count = 0;
    if (!packet.skip(4) || !packet.u16(count))
        return;
    ItemBudget budget;
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t tag = 0;
        uint16_t length = 0;
        if (!packet.u8(tag) || !packet.skip(1) || !packet.u16(length) || length > packet.left())
            return; // the packet ends before the item does
        // The item's own length checks compare lengths inside it; what it reads must still lie in
        // the packet, so it works on a copy of the reader.
        runItem(tag, packet, length, core, budget);
        packet.skip(length);
    }
}

} // namespace

uint32_t TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

uint32_t& LastNoticeTick() {
    static uint32_t tick = 0;
    return tick;
}

void ShowVersionNotice(CKestroCore* core, CMessageView* view) {
    if (core == nullptr || core->GetSettings()->promptverlow != 1)
        return;
    const uint32_t now = TickCount();
    uint32_t& last = LastNoticeTick();
    if (last != 0 && now - last <= static_cast<uint32_t>(core->GetSettings()->perpromptverlowtime))
        return;
    const std::string text = platform::utf8ToGbk("您的版本过低,导致部分特性及功能无法使用 (点击此处下载新版本)!");
    const std::string notice = std::string("[Linkurl=") + kImHomePage + "]" + text + "[/Linkurl]";
    if (view != nullptr)
        static_cast<IMessageWriter*>(view)->ShowTip(notice.c_str(), static_cast<int32_t>(notice.size()));
    last = now;
}

HRESULT DispatchPacket(const uint8_t* data, size_t size, CKestroCore* core, int32_t fromSelf) {
    if (data == nullptr)
        return E_FAIL;
    PacketReader packet(data, size);
    uint16_t type = 0;
    if (!packet.u16(type))
        return S_OK;
    switch (type) {
    case 1: {
        IKestroHost* host = core != nullptr ? core->Host() : nullptr;
        if (host == nullptr || !platform::IsWindow(host->GetHostWindow()))
            return S_OK;
        uint16_t length = 0;
        std::string text;
        if (!packet.u16(length))
            return S_OK;
        // A length past the end takes what the packet holds.
        packet.text(std::min<size_t>(length, packet.left()), text);
        ViewRef view(core);
        if (view.get() == nullptr)
            return E_FAIL;
        return view.get()->AddMessage(text.c_str(), static_cast<int32_t>(text.size()),
                                      fromSelf != 0 ? kOwnTextColour : kPeerTextColour, fromSelf);
    }
    case 2: {
        ViewRef view(core);
        if (view.get() == nullptr)
            return E_FAIL;
        return view.get()->AddPictureMessage(data + 2, size - 2);
    }
    case 3:
        if (core == nullptr)
            return E_FAIL;
        runItems(packet, core);
        return S_OK;
    default: {
        ViewRef view(core);
        ShowVersionNotice(core, view.get());
        return S_FALSE;
    }
    }
}

} // namespace quillex
