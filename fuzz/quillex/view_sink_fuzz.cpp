// Feeds any bytes to the message view as a peer's message (or an own message, or a notice):
// the real parser drives the real sink over an offscreen conversation. The leading byte chooses
// the call; the rest, up to its first NUL, is the text. The view is made anew now and then, so
// that what a conversation keeps for its whole life (persistent link values, open formats) does
// not pile up over a run.
//
// After each message: the link ranges lie inside the text and do not overlap, the sink's
// character height is one the markup can give.

#include "quillex/core/kestro_core.h"
#include "quillex/core/message_view.h"
#include "tests/quillex/core/fake_host.h"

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

struct Component {
    IKestroCore* core = nullptr;
    CMessageView* view = nullptr;
};

FakeHost* g_host = nullptr;
Component g_component;
int g_messages = 0;

void fail(const char* what, int line) {
    std::fprintf(stderr, "view_sink_fuzz.cpp:%d: %s\n", line, what);
    std::abort();
}
#define check(condition) ((condition) ? void() : fail(#condition, __LINE__))

void release(Component& c) {
    if (c.core == nullptr)
        return;
    c.core->Close();
    static_cast<IMessageView*>(c.view)->Release();
    c.core->Release();
    c = Component{};
    // The closed control goes by deferred deletion, which processEvents alone does not run.
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

Component create() {
    Component c;
    g_host->AddRef();
    KestroHostRecord record{0, g_host};
    check(CKestroCore::Create(&record, &c.core) == S_OK);
    IMessageView* view = nullptr;
    check(c.core->GetView(&view) == S_OK);
    c.view = static_cast<CMessageView*>(view);
    // No request leaves a fuzz run: the loaders keep to the cache (a folder of this run's own).
    c.view->PictureLoader()->Stop();
    c.view->FileLoader()->Stop();
    return c;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Kept to the end of the process: Qt's own objects must not go in the exit handlers.
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    (void)argc;
    new QApplication(qtArgc, qtArgv);
    g_host = new FakeHost;
    g_host->record = false;
    static char cache[] = "/tmp/view_sink_fuzz.XXXXXX";
    if (mkdtemp(cache) != nullptr)
        g_host->userFolder = cache;
    g_host->window->show();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput)
        return 0;
    if (g_component.core == nullptr || g_messages >= kMessagesPerView) {
        release(g_component);
        g_component = create();
        g_messages = 0;
    }
    ++g_messages;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    IMessageWriter* writer = g_component.view;
    switch (data[0] & 3) {
    case 0:
    case 1:
        check(writer->AddMessage(text.c_str(), int32_t(text.size()), 0xFF0000, 0) == S_OK);
        break;
    case 2:
        check(writer->AddMessage(text.c_str(), int32_t(text.size()), 0x408000, 1 + (data[0] >> 7)) == S_OK);
        break;
    default:
        check(writer->ShowTip(text.c_str(), 0) == S_OK);
        break;
    }

    CMessageRichEdit& edit = g_component.view->RichEdit();
    const int32_t length = edit.TextLength();
    int32_t previousEnd = 0;
    for (const auto& range : edit.LinkRanges()) {
        if (!(range.start >= 0 && range.start <= range.end && range.end <= length && range.start >= previousEnd))
            std::fprintf(stderr, "range %d..%d after %d, length %d\n", range.start, range.end, previousEnd, length);
        check(range.start >= 0 && range.start <= range.end && range.end <= length);
        check(range.start >= previousEnd);
        previousEnd = range.end;
    }
    const int32_t height = g_component.view->CurrentFormat().height;
    check(height == 180 || (height >= 10 && height <= 2000));
    if (g_messages % 64 == 0)
        QApplication::processEvents();
    return 0;
}
