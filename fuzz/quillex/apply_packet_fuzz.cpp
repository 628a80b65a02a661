// Message packets as a peer or a service sends them, of every type: texts, picture messages and
// control items (web panels, warnings, notifications, settings, unknown tags). The leading byte
// chooses: bit 0 clear, the packet goes to DispatchPacket as a heap copy of exactly its size (so
// the sanitizer sees any read past it); set, it goes in a download-library buffer through the
// real view's ApplyPacket, as the host hands it over. Bit 1 is the from-self flag.
//
// The host answers 0 to every OpenUrl, so nothing is opened; picture requests are refused on
// loopback (see below). Checks: ApplyPacket answers S_OK; the style setting stays 0 or 1.

#include "netmule/netmule.h"
#include "quillex/core/kestro_core.h"
#include "quillex/core/message_view.h"
#include "quillex/core/packet.h"
#include "tests/quillex/core/fake_host.h"

#include <QApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr size_t kMaxInput = 1 << 16;
constexpr int kPacketsPerView = 500;

void fail(const char* what, int line) {
    std::fprintf(stderr, "apply_packet_fuzz.cpp:%d: %s\n", line, what);
    std::abort();
}
#define check(condition) ((condition) ? void() : fail(#condition, __LINE__))

FakeHost* g_host = nullptr;
IKestroCore* g_core = nullptr;
CMessageView* g_view = nullptr;
int g_packets = 0;

void renew() {
    if (g_core != nullptr) {
        g_core->Close();
        static_cast<IMessageView*>(g_view)->Release();
        g_core->Release();
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    g_host->AddRef();
    KestroHostRecord record{0, g_host};
    check(CKestroCore::Create(&record, &g_core) == S_OK);
    IMessageView* view = nullptr;
    check(g_core->GetView(&view) == S_OK);
    g_view = static_cast<CMessageView*>(view);
    g_packets = 0;
}

// Every request goes to a proxy on a loopback port that is bound but never listens.
void refuseAllRequests() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    const std::string proxy = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    for (const char* name : {"ALL_PROXY", "all_proxy", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"})
        setenv(name, proxy.c_str(), 1);
    unsetenv("NO_PROXY");
    unsetenv("no_proxy");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    refuseAllRequests();
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    (void)argc;
    new QApplication(qtArgc, qtArgv);
    g_host = new FakeHost;
    g_host->record = false;
    static char cache[] = "/tmp/apply_packet_fuzz.XXXXXX";
    if (mkdtemp(cache) != nullptr)
        g_host->userFolder = cache;
    g_host->window->show();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput)
        return 0;
    if (g_core == nullptr || g_packets >= kPacketsPerView)
        renew();
    ++g_packets;
    const size_t length = size - 1;
    const int32_t fromSelf = (data[0] >> 1) & 1;

    if ((data[0] & 1) == 0) {
        std::unique_ptr<uint8_t[]> packet(new uint8_t[length == 0 ? 1 : length]);
        std::memcpy(packet.get(), data + 1, length);
        quillex::DispatchPacket(packet.get(), length, static_cast<CKestroCore*>(g_core), fromSelf);
    } else {
        INetBuffer* buffer = nullptr;
        check(CreateBuffer(&buffer) == S_OK);
        buffer->AppendBytes(data + 1, static_cast<uint32_t>(length));
        check(g_view->ApplyPacket(buffer, fromSelf) == S_OK);
        buffer->Release();
    }
    const int32_t style = g_core->GetSettings()->style;
    check(style == 0 || style == 1);
    if (g_packets % 64 == 0)
        QApplication::processEvents();
    return 0;
}
