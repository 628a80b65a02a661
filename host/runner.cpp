/*
 * Drives a chat window from a script and describes its state as text. runScript goes through the
 * commands in order; each one acts on the window's writer, view, conversation or input, and any
 * problem is recorded with its script line while the run goes on. After every command, pumpEvents
 * lets queued work settle, and the wait commands poll with it. dumpLines turns the conversation,
 * its links, its notification bar, the input box and the host log into UTF-8 lines, which both the
 * dump and waitfor commands use. The link numbering from linkRanges is shared by dumpLines and the
 * click command.
 */
#include "host/runner.h"

#include "host/chat_window.h"
#include "netmule/netmule.h"
#include "platform/gbk/gbk.h"
#include "platform/richedit/rich_edit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QKeyEvent>
#include <QVariant>
#include <QWidget>

#include <QPixmap>

#include <charconv>
#include <cstdio>
#include <fstream>

namespace host {
namespace {

constexpr uint32_t kPeerColour = 0xFF0000;
constexpr uint32_t kOwnColour = 0x408000;
// The limit for both waitpeer and waitfor.
constexpr qint64 kWaitLimitMs = 30000;

// The whole text must be a number: "12" parses, while "12x", " 12" and "" fail.
bool toInt(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// Link ranges in text order: runs with the link effect that touch each other form one range.
std::vector<platform::CharRange> linkRanges(const platform::RichEdit& edit) {
    std::vector<platform::CharRange> ranges;
    bool open = false;
    for (const platform::DocItem& item : edit.contents()) {
        bool link = item.kind != platform::DocItem::ParagraphStart && (item.format.effects & platform::CFE_LINK) != 0;
        if (link) {
            // Text counts its QString length and an embedded object counts 1. A link run at 5 of
            // length 3, followed by a linked object at 8, gives the single range 5 to 9.
            int32_t length = item.kind == platform::DocItem::Text ? static_cast<int32_t>(item.text.size()) : 1;
            if (open && ranges.back().cpMax == item.position)
                ranges.back().cpMax = item.position + length;
            else
                ranges.push_back({item.position, item.position + length});
            open = true;
        } else {
            // A paragraph start or an unlinked item closes the range, so the next link starts a
            // new one.
            open = false;
        }
    }
    return ranges;
}

void typeInto(QWidget* target, const QString& text) {
    for (QChar ch : text) {
        if (ch == QChar('\n')) {
            // A newline is sent as Shift+Return, so it breaks the line instead of triggering a
            // send.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\r"));
            QCoreApplication::sendEvent(target, &press);
        } else {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(target, &press);
        }
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &release);
    }
}

std::string hresultText(HRESULT hr) {
    char text[16];
    // Always 8 hex digits, for example -1 gives "0xFFFFFFFF".
    std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
    return text;
}

} // namespace

void pumpEvents(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    // Between events the loop sleeps; the timer wakes it when the time is up.
    QTimer wake;
    wake.setSingleShot(true);
    // The loop runs at least once, so a call with 0 ms makes one pass over pending events without
    // sleeping.
    do {
        const qint64 left = milliseconds - timer.elapsed();
        if (left > 0)
            wake.start(int(left));
        QCoreApplication::processEvents(left > 0 ? QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents
                                                 : QEventLoop::AllEvents);
        // Posted events, such as deferred deletes and layout requests, are delivered in every pass
        // as well.
        QCoreApplication::sendPostedEvents();
    } while (timer.elapsed() < milliseconds);
}

void runScript(ChatWindow& window, const std::vector<ScriptCommand>& commands, std::vector<std::string>& errors) {
    for (const ScriptCommand& c : commands) {
        auto fail = [&](const std::string& why) { errors.push_back("line " + std::to_string(c.line) + ": " + why); };
        auto check = [&](HRESULT hr) {
            if (Failed(hr))
                fail(c.name + " returned " + hresultText(hr));
        };
        IMessageWriter* writer = window.writer();
        if (c.name == "peer" || c.name == "self" || c.name == "selfcode") {
            if (writer == nullptr) {
                fail("no message writer");
                continue;
            }
            std::string text = unescapeToGbk(c.argument);
            // peer is mode 0, self is mode 1 and selfcode is mode 2; only peer uses the partner's
            // colour.
            int32_t mode = c.name == "peer" ? 0 : c.name == "self" ? 1 : 2;
            check(writer->AddMessage(text.c_str(), static_cast<int32_t>(text.size()),
                                     mode == 0 ? kPeerColour : kOwnColour, mode));
        } else if (c.name == "packet") {
            auto bytes = parseHex(c.argument);
            INetBuffer* buffer = nullptr;
            if (!bytes) {
                fail("bad hexadecimal");
            } else if (window.view() == nullptr || Failed(CreateBuffer(&buffer)) || buffer == nullptr) {
                fail("no view or no buffer");
            } else {
                buffer->AppendBytes(bytes->data(), static_cast<uint32_t>(bytes->size()));
                check(window.view()->ApplyPacket(buffer, 0));
                buffer->Release();
            }
        } else if (c.name == "picture") {
            auto bytes = parseHex(c.argument);
            if (!bytes || writer == nullptr)
                fail("bad hexadecimal or no writer");
            else
                check(writer->AddPictureMessage(bytes->c_str()));
        } else if (c.name == "tip") {
            std::string text = unescapeToGbk(c.argument);
            if (writer == nullptr)
                fail("no message writer");
            else
                check(writer->ShowTip(text.c_str(), static_cast<int32_t>(text.size())));
        } else if (c.name == "click") {
            int n = 0;
            platform::RichEdit* edit = window.conversation();
            if (!toInt(c.argument, n) || n < 1 || edit == nullptr) {
                fail("bad link number or no conversation");
                continue;
            }
            auto ranges = linkRanges(*edit);
            // n is 1-based and matches the numbers in the dump's link lines, and the click lands
            // at the range's start.
            if (static_cast<size_t>(n) > ranges.size())
                fail("there are only " + std::to_string(ranges.size()) + " links");
            else
                edit->clickAt(ranges[static_cast<size_t>(n) - 1].cpMin);
        } else if (c.name == "type") {
            QWidget* input = window.inputWidget();
            if (input == nullptr)
                fail("no input box");
            else
                typeInto(input, QString::fromStdString(unescapeUtf8(c.argument)));
        } else if (c.name == "send") {
            window.send();
        } else if (c.name == "wait") {
            int ms = 0;
            if (!toInt(c.argument, ms) || ms < 0)
                fail("bad time");
            else
                pumpEvents(ms);
        } else if (c.name == "resize") {
            int w = 0;
            int h = 0;
            size_t blank = c.argument.find(' ');
            // The width and the height are split at the first blank, as in "640 480". Both must be
            // positive whole numbers.
            if (blank == std::string::npos || !toInt(c.argument.substr(0, blank), w) ||
                !toInt(c.argument.substr(blank + 1), h) || w <= 0 || h <= 0)
                fail("bad size");
            else
                window.resize(w, h);
        } else if (c.name == "style") {
            int style = 0;
            if (!toInt(c.argument, style) || window.core() == nullptr)
                fail("bad style or no component");
            else
                window.core()->GetSettings()->style = style;
        } else if (c.name == "dump") {
            // The dump as it stands now, for steps in the middle of a script.
            std::ofstream out(unescapeUtf8(c.argument), std::ios::binary | std::ios::trunc);
            for (const std::string& line : dumpLines(window))
                out << line << '\n';
            // Checked after writing, so an error either in opening the file or in writing to it is
            // reported.
            if (!out)
                fail("cannot write " + c.argument);
        } else if (c.name == "screenshot") {
            if (!window.grab().save(QString::fromStdString(unescapeUtf8(c.argument)), "PNG"))
                fail("cannot write " + c.argument);
        } else if (c.name == "sendpicture") {
            window.sendPicture(QString::fromStdString(unescapeUtf8(c.argument)));
        } else if (c.name == "waitpeer" || c.name == "waitfor") {
            // Waits up to 30 seconds for the partner, or for a dump line that holds the text.
            const std::string wanted = unescapeUtf8(c.argument);
            auto done = [&] {
                if (c.name == "waitpeer")
                    return window.peerConnected();
                for (const std::string& line : dumpLines(window))
                    if (line.find(wanted) != std::string::npos)
                        return true;
                return false;
            };
            QElapsedTimer timer;
            timer.start();
            // Polls in 20 ms steps for up to 30 seconds. The final check after the loop decides
            // the outcome, so success on the very last step still counts.
            while (!done() && timer.elapsed() < kWaitLimitMs)
                pumpEvents(20);
            if (!done())
                fail(c.name == "waitpeer" ? std::string("no partner came") : "never saw " + wanted);
        } else if (c.name == "close") {
            window.closeComponent();
        } else {
            fail("unknown command " + c.name);
        }
        // Each command is followed by one pass of events, so the next command sees its effects.
        pumpEvents();
    }
}

std::vector<std::string> dumpLines(ChatWindow& window) {
    std::vector<std::string> lines;
    if (platform::RichEdit* edit = window.conversation()) {
        char tail[128];
        for (const platform::DocItem& item : edit->contents()) {
            switch (item.kind) {
            case platform::DocItem::ParagraphStart:
                lines.push_back("paragraph indent=" + std::to_string(item.indentTwips));
                break;
            case platform::DocItem::Text:
                // The tail is formatted into a 128-byte buffer, which holds the five values at any
                // of their widths.
                std::snprintf(tail, sizeof tail, " bold=%d italic=%d color=0x%08X height=%d link=%d",
                              (item.format.effects & platform::CFE_BOLD) != 0 ? 1 : 0,
                              (item.format.effects & platform::CFE_ITALIC) != 0 ? 1 : 0, item.format.color,
                              item.format.height, (item.format.effects & platform::CFE_LINK) != 0 ? 1 : 0);
                lines.push_back("text " + quoted(item.text.toStdString()) + tail);
                break;
            case platform::DocItem::Object:
                lines.push_back("object at=" + std::to_string(item.position) + " " +
                                (item.object.object ? item.object.object->describe().toStdString() : std::string("?")));
                break;
            }
        }
        int n = 0;
        // Numbered from 1, in the same order that the click command uses.
        for (const platform::CharRange& range : linkRanges(*edit))
            lines.push_back("link " + std::to_string(++n) + " start=" + std::to_string(range.cpMin) +
                            " end=" + std::to_string(range.cpMax));
        // The notification bar is the conversation's own pop-up; it is known by its name.
        if (auto* bar = edit->findChild<QWidget*>(QStringLiteral("CTipBar"))) {
            lines.push_back("tip visible=" + std::to_string(bar->isVisible() ? 1 : 0) +
                            " text=" + quoted(bar->property("text").toString().toStdString()) +
                            " url=" + quoted(bar->property("url").toString().toStdString()));
        }
    }
    if (IInputBox* input = window.input()) {
        platform::OutString text;
        // The input box yields GBK text, which is converted so that every line is UTF-8.
        if (input->GetText(&text) == S_OK)
            lines.push_back("input " + quoted(platform::gbkToUtf8(text.str())));
    }
    // The host log comes last, after everything drawn from the window.
    for (const std::string& line : window.log().lines())
        lines.push_back(line);
    return lines;
}

} // namespace host
