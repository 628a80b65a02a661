// Message packets as a peer or a service sends them, of every type: texts, picture messages and
// control items (web panels, warnings, notifications, settings, unknown tags). The leading byte
// chooses: bit 0 clear, the packet goes to DispatchPacket as a heap copy of exactly its size (so
// the sanitizer sees any read past it); set, it goes in a download-library buffer through the
// real view's ApplyPacket, as the host hands it over. Bit 1 is the from-self flag.
//
// The host answers 0 to every OpenUrl, so nothing is opened; picture requests are refused on
// loopback (see below). Checks: ApplyPacket answers S_OK; the style setting stays 0 or 1.

#include "fuzz/quillex/fuzz_check.h"
#include "fuzz/quillex/fuzz_conversation.h"
#include "netmule/netmule.h"
#include "quillex/core/packet.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr size_t kMaxInput = 1 << 16;
constexpr int kPacketsPerView = 500;

fuzzconv::Conversation g_conv;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    (void)argc;
    fuzzconv::refuseAllRequests();
    static char folder[] = "/tmp/apply_packet_fuzz.XXXXXX";
    g_conv.host = fuzzconv::start(*argv, folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput)
        return 0;
    if (g_conv.core == nullptr || g_conv.inputs >= kPacketsPerView)
        g_conv.renew();
    ++g_conv.inputs;
    const size_t length = size - 1;
    const int32_t fromSelf = (data[0] >> 1) & 1;

    if ((data[0] & 1) == 0) {
        std::unique_ptr<uint8_t[]> packet(new uint8_t[length == 0 ? 1 : length]);
        std::memcpy(packet.get(), data + 1, length);
        quillex::DispatchPacket(packet.get(), length, static_cast<CKestroCore*>(g_conv.core), fromSelf);
    } else {
        INetBuffer* buffer = nullptr;
        FUZZ_CHECK(CreateBuffer(&buffer) == S_OK);
        buffer->AppendBytes(data + 1, static_cast<uint32_t>(length));
        FUZZ_CHECK(g_conv.view->ApplyPacket(buffer, fromSelf) == S_OK);
        buffer->Release();
    }
    const int32_t style = g_conv.core->GetSettings()->style;
    FUZZ_CHECK(style == 0 || style == 1);
    if (g_conv.inputs % 64 == 0)
        QApplication::processEvents();
    return 0;
}
