// Writing peer messages into the real message view, offscreen: messages per second for typical
// chat markup, and the memory the view holds after many messages (its history keeps 50). Qt's own
// cost for the same messages is measured in the same run (their text without markup, appended to a
// plain text edit of the same size with one cursor), so that the ratio holds on any machine.

#include "quillex/core/kestro_core.h"
#include "quillex/core/message_view.h"
#include "tests/quillex/core/fake_host.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {


// Typical peer messages: text, bold, colours, sizes, faces, links, escapes.
const std::vector<std::string> kMessages = {
    "hello, are you there?",
    "[b]important:[/b] the meeting moved to [color=ff0000]3 pm[/color] today",
    "[FontSize=12]small print[/FontSize] and [i]a remark[/i] [face]14[/face]",
    "see [LinkUrl=http://example.org/page?id=42]the page[/LinkUrl] for details",
    "[color=0000ff][b]blue and bold[/b][/color] then plain text with /{brackets/}",
    "[Link=cmd=1]yes[/Link] or [Link=cmd=0]no[/Link]?",
    "a longer line of ordinary chat text that goes on for a while without any markup at all, "
    "as most messages do",
    "[color=008000]ok[/color] [face]5[/face][face]6[/face]",
};

long rssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Each message arrives through the host's event loop, which runs between two messages.
void addMessages(IMessageWriter* writer, int count, int offset = 0) {
    for (int i = 0; i < count; ++i) {
        const std::string& m = kMessages[size_t(i + offset) % kMessages.size()];
        writer->AddMessage(m.c_str(), int32_t(m.size()), 0xFF0000, 0);
        QApplication::processEvents();
    }
}

// Seconds Qt takes for `count` of the typical messages: their text without tags, each a paragraph
// appended with one cursor to a read-only text edit of the conversation's size, laid out and drawn
// between two messages as the view is.
double qtSeconds(int count) {
    QWidget window;
    window.resize(520, 460);
    QTextEdit edit(&window);
    edit.setGeometry(0, 0, 520, 380);
    edit.setReadOnly(true);
    edit.setUndoRedoEnabled(false);
    window.show();
    const QRegularExpression tags(QStringLiteral("\\[[^\\]]*\\]"));
    std::vector<QString> plain;
    for (const std::string& m : kMessages)
        plain.push_back(QString::fromUtf8(m).remove(tags));
    QTextCursor cursor(edit.document());
    auto add = [&](int n) {
        for (int i = 0; i < n; ++i) {
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(plain[size_t(i) % plain.size()]);
            cursor.insertBlock();
            QApplication::processEvents();
        }
    };
    add(100);
    const auto start = std::chrono::steady_clock::now();
    add(count);
    QApplication::processEvents();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    FakeHost host;
    host.record = false;
    host.window->resize(520, 460);
    host.window->show();
    host.AddRef();
    KestroHostRecord record{0, &host};
    IKestroCore* core = nullptr;
    if (Failed(CKestroCore::Create(&record, &core)))
        return 1;
    IMessageView* view = nullptr;
    core->GetView(&view);
    auto* messageView = static_cast<CMessageView*>(view);
    IMessageWriter* writer = messageView;

    addMessages(writer, 100); // warm-up: fonts, layout, the parser
    QApplication::processEvents();

    constexpr int kTimed = 1000;
    const auto start = std::chrono::steady_clock::now();
    addMessages(writer, kTimed);
    QApplication::processEvents();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("add_message messages=%d seconds=%.3f messages_per_s=%.0f\n", kTimed, seconds, kTimed / seconds);
    const double qt = qtSeconds(kTimed);
    std::printf("add_message_qt messages=%d seconds=%.3f messages_per_s=%.0f component_to_qt=%.2f\n", kTimed, qt,
                kTimed / qt, seconds / qt);

    const long rssAt1000 = rssKb();
    // The number of messages for the memory figure may be given as the first argument.
    const int kMany = argc > 1 ? std::max(2000, std::atoi(argv[1])) : 10000;
    addMessages(writer, kMany - kTimed - 100, 3);
    QApplication::processEvents();
    std::printf("add_message_memory messages=%d rss_kb=%ld rss_kb_at_1000=%ld doc_chars=%d\n", kMany, rssKb(),
                rssAt1000, messageView->RichEdit().TextLength());

    core->Close();
    view->Release();
    core->Release();
    QApplication::processEvents();
    return 0;
}
