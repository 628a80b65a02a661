// Picture message packets as a peer sends them: read by the packet reader on their own, and
// handed to the real message view as a type-2 packet in a buffer of exactly their size (so the
// sanitizer sees any read past the packet). The leading byte chooses.
//
// The loaders run as in a conversation, but every request is refused on loopback (see below).
//
// Checks: a packet is read whenever its 28-byte header is there; a complete one leaves a text no
// longer than the limit allows and without a zero byte; ApplyPacket answers S_OK.

#include "fuzz/quillex/fuzz_check.h"
#include "fuzz/quillex/fuzz_conversation.h"
#include "netmule/netmule.h"
#include "quillex/loaders/picture_message.h"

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
    static char folder[] = "/tmp/picture_message_fuzz.XXXXXX";
    g_conv.host = fuzzconv::start(*argv, folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput)
        return 0;
    const size_t length = size - 1;
    // A copy of exactly the packet's size: a read beyond it is a heap overflow.
    std::unique_ptr<uint8_t[]> packet(new uint8_t[length == 0 ? 1 : length]);
    std::memcpy(packet.get(), data + 1, length);

    if ((data[0] & 1) == 0) {
        quillex::PictureMessage message;
        const bool read = quillex::ReadPictureMessage(packet.get(), length, message);
        FUZZ_CHECK(read == (length >= 28));
        if (read && message.complete) {
            FUZZ_CHECK(message.text.size() <= quillex::kPictureTextLimit + 3 * length);
            FUZZ_CHECK(message.text.find('\0') == std::string::npos);
        } else {
            FUZZ_CHECK(message.text.empty());
        }
        return 0;
    }

    if (g_conv.core == nullptr || g_conv.inputs >= kPacketsPerView)
        g_conv.renew();
    ++g_conv.inputs;
    INetBuffer* buffer = nullptr;
    FUZZ_CHECK(CreateBuffer(&buffer) == S_OK);
    buffer->AppendUInt16(2);
    buffer->AppendBytes(packet.get(), static_cast<uint32_t>(length));
    FUZZ_CHECK(g_conv.view->ApplyPacket(buffer, 0) == S_OK);
    buffer->Release();
    if (g_conv.inputs % 64 == 0)
        QApplication::processEvents();
    return 0;
}
