#pragma once

// What the fuzz targets of the conversation share: the application and the host they start with,
// a conversation renewed every few hundred inputs (so that none grows without end), and requests
// that never leave the machine.

#include "quillex/core/kestro_core.h"
#include "quillex/core/message_view.h"
#include "tests/quillex/core/fake_host.h"

#include <QApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>

namespace fuzzconv {

// The offscreen application and a host whose user folder is a folder of this run's own
// (`folderTemplate`, "/tmp/NAME.XXXXXX"); both are kept to the end of the process, as Qt's own
// objects must not go in the exit handlers.
inline FakeHost* start(char** argv, char* folderTemplate) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int qtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    new QApplication(qtArgc, qtArgv);
    auto* host = new FakeHost;
    host->record = false;
    if (mkdtemp(folderTemplate) != nullptr)
        host->userFolder = folderTemplate;
    host->window->show();
    return host;
}

// Every request goes to a proxy on a loopback port that is bound but never listens: it is refused
// at once, so the loaders run their whole course (request, failure, not-found picture, red line)
// and nothing leaves the machine.
inline void refuseAllRequests() {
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

// One component on the host, closed and made anew by renew().
struct Conversation {
    FakeHost* host = nullptr;
    IKestroCore* core = nullptr;
    CMessageView* view = nullptr;
    int inputs = 0; // since the last renewal

    void release() {
        if (core == nullptr)
            return;
        core->Close();
        static_cast<IMessageView*>(view)->Release();
        core->Release();
        core = nullptr;
        view = nullptr;
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void renew() {
        release();
        host->AddRef();
        KestroHostRecord record{0, host};
        if (CKestroCore::Create(&record, &core) != S_OK)
            std::abort();
        IMessageView* v = nullptr;
        if (core->GetView(&v) != S_OK)
            std::abort();
        view = static_cast<CMessageView*>(v);
        inputs = 0;
    }
};

} // namespace fuzzconv
