// Feeds any bytes to the message view as a peer's message (or an own message, or a notice):
// the real parser drives the real sink over an offscreen conversation. The leading byte chooses
// the call; the rest, up to its first NUL, is the text. The view is made anew now and then, so
// that what a conversation keeps for its whole life (persistent link values, open formats) does
// not pile up over a run.
//
// After each message: the link ranges lie inside the text and do not overlap, the sink's
// character height is one the markup can give.

#include "fuzz/quillex/fuzz_check.h"
#include "fuzz/quillex/fuzz_conversation.h"

#include <QApplication>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr size_t kMaxInput = 1 << 16; // a type-1 packet holds at most 64 KB
constexpr int kMessagesPerView = 2000;

fuzzconv::Conversation g_conv;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    (void)argc;
    static char folder[] = "/tmp/view_sink_fuzz.XXXXXX";
    g_conv.host = fuzzconv::start(*argv, folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput)
        return 0;
    if (g_conv.core == nullptr || g_conv.inputs >= kMessagesPerView) {
        g_conv.renew();
        // No request leaves a fuzz run: the loaders keep to the cache (a folder of this run's own).
        g_conv.view->PictureLoader()->Stop();
        g_conv.view->FileLoader()->Stop();
    }
    ++g_conv.inputs;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    IMessageWriter* writer = g_conv.view;
    switch (data[0] & 3) {
    case 0:
    case 1:
        FUZZ_CHECK(writer->AddMessage(text.c_str(), int32_t(text.size()), 0xFF0000, 0) == S_OK);
        break;
    case 2:
        FUZZ_CHECK(writer->AddMessage(text.c_str(), int32_t(text.size()), 0x408000, 1 + (data[0] >> 7)) == S_OK);
        break;
    default:
        FUZZ_CHECK(writer->ShowTip(text.c_str(), 0) == S_OK);
        break;
    }

    CMessageRichEdit& edit = g_conv.view->RichEdit();
    const int32_t length = edit.TextLength();
    int32_t previousEnd = 0;
    for (const auto& range : edit.LinkRanges()) {
        if (!(range.start >= 0 && range.start <= range.end && range.end <= length && range.start >= previousEnd))
            std::fprintf(stderr, "range %d..%d after %d, length %d\n", range.start, range.end, previousEnd, length);
        FUZZ_CHECK(range.start >= 0 && range.start <= range.end && range.end <= length);
        FUZZ_CHECK(range.start >= previousEnd);
        previousEnd = range.end;
    }
    const int32_t height = g_conv.view->CurrentFormat().height;
    FUZZ_CHECK(height == 180 || (height >= 10 && height <= 2000));
    if (g_conv.inputs % 64 == 0)
        QApplication::processEvents();
    return 0;
}
