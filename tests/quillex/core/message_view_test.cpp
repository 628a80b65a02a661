// The message view as the markup's sink, and its notices, through the real component.
#include "quillex/core/kestro_core.h"
#include "quillex/core/message_view.h"

#include "netmule/netmule.h"
#include "platform/gbk/gbk.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "quillex/core/maker_values.h"
#include "quillex/core/packet.h"
#include "quillex/ui/link_opener.h"
#include "tests/quillex/core/component_test.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <climits>

#include <QHelpEvent>
#include <QToolTip>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

class MessageViewTest : public ComponentTest {
protected:
    void SetUp() override {
        host.userFolder = cache.path().toStdString();
        openComponent(true);
    }
    void TearDown() override {
        platform::setShellOpenHandler({});
        quillex::SetProcessStarter({});
        platform::setRegistryFile("");
        closeComponent();
    }

    // Text runs as "text|b i color height" (flags only when set), link runs marked "link".
    std::string runs() {
        std::string out;
        for (const platform::DocItem& item : view->RichEdit().Control()->contents()) {
            if (item.kind != platform::DocItem::Text)
                continue;
            char tail[64];
            std::snprintf(tail, sizeof tail, "%s%s%s %06X %d]", (item.format.effects & platform::CFE_BOLD) ? " b" : "",
                          (item.format.effects & platform::CFE_ITALIC) ? " i" : "",
                          (item.format.effects & platform::CFE_LINK) ? " link" : "", item.format.color,
                          item.format.height);
            out += "[" + item.text.toStdString() + "|" + tail;
        }
        return out;
    }

    // Hands bytes to the view as the host hands a received packet over.
    HRESULT packet(const std::string& bytes, int32_t fromSelf = 0) {
        INetBuffer* buffer = nullptr;
        if (CreateBuffer(&buffer) != S_OK)
            return E_OUTOFMEMORY;
        buffer->AppendBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
        const HRESULT hr = view->ApplyPacket(buffer, fromSelf);
        buffer->Release();
        return hr;
    }
    // Whatever would leave the component for a browser or the desktop.
    void recordOpens() {
        platform::setShellOpenHandler([this](const QString& target) {
            opened.push_back(target.toStdString());
            return true;
        });
        quillex::SetProcessStarter([this](const QString& program, const QStringList& arguments, int) {
            opened.push_back(program.toStdString() + " " + arguments.join(' ').toStdString());
            return true;
        });
        platform::setRegistryFile(cache.file(QStringLiteral("no-registry")).toStdString());
    }
    int received(UINT message) const {
        return static_cast<int>(std::count_if(host.received.begin(), host.received.end(),
                                              [&](const FakeHost::Message& m) { return m.message == message; }));
    }
    // The n-th registered link range (from 1), clicked as the user clicks it.
    void click(size_t n) {
        const auto& ranges = view->RichEdit().LinkRanges();
        ASSERT_LE(n, ranges.size());
        view->RichEdit().Control()->clickAt(ranges[n - 1].start);
    }
    std::string inputText() {
        IInputBox* input = nullptr;
        platform::OutString text;
        if (core->GetInput(&input) == S_OK) {
            input->GetText(&text);
            input->Release();
        }
        return platform::gbkToUtf8(text.str());
    }

    testsupport::TempDir cache; // the user folder: file caches go here
    std::vector<std::string> opened;
};

// "[用户=]" writes no header, so only the bodies are in the conversation.
constexpr char kNoHeader[] = "[用户=]";

TEST_F(MessageViewTest, SinkFormatsAndKeepsThemAcrossMessages) {
    const struct {
        std::vector<std::string> messages;
        std::string expected;
    } cases[] = {
        {{"[b][b]x[/b]y[/b]z"}, "[xy| b 408000 180][z| 408000 180]"},
        {{"[i]a[b]b[/i]c[/b]d"}, "[a| i 408000 180][b| b i 408000 180][c| b 408000 180][d| 408000 180]"},
        {{"[color=ff0000]a[/color]b[/color]c"}, "[a| 0000FF 180][bc| 408000 180]"},
        {{"[color=00ff00][color=zz]a[/color]b[/color]c"}, "[a| 000000 180][b| 00FF00 180][c| 408000 180]"},
        {{"[FontSize=0]a[FontSize=abc]b[FontSize=500]c[FontSize=-1]d[FontSize=18]e"},
         "[ab| 408000 10][cd| 408000 2000][e| 408000 180]"},
        {{"[FontSize=12]a[/FontSize]b[/FontSize]c"}, "[a| 408000 120][bc| 408000 180]"},
        {{"[b]x", "y[/b]z"}, "[xy| b 408000 180][z| 408000 180]"},
        {{"[color=0000ff]x", "y[/color]z"}, "[xy| FF0000 180][z| 408000 180]"},
        {{"/{b/} [color]x [zz] [ImgSrc]"}, "[[b] [color]x [zz] [ImgSrc] | 408000 180]"},
    };
    for (const auto& c : cases) {
        view->RichEdit().Clear();
        for (const std::string& m : c.messages)
            ASSERT_EQ(S_OK, peer(kNoHeader + m));
        EXPECT_EQ(c.expected, runs()) << c.messages.front();
        // Leave no state behind for the next case.
        for (int i = 0; i < 8; ++i) {
            view->SetBold(0);
            view->SetItalic(0);
            view->PopColor();
            view->PopFontSize();
        }
    }
}

// Traditional characters whose second byte is "[" or "]" (沒 9B5D, 郵 E05D, 註 D45D, 閉 E95D, 隱 EB5B,
// 遊 DF5B, 擺 945B, 覽 D35B) reach the conversation whole: in text, around and inside tags, in the
// sender marker, before the continuation marker and as the last character of a message.
TEST_F(MessageViewTest, DoubleByteCharactersReachTheConversationWhole) {
    const struct {
        std::string message;
        std::string expected; // runs, with the header's clock written "T"
    } cases[] = {
        {std::string(kNoHeader) + "沒遊b]隱/b]擺覽", "[沒遊b]隱/b]擺覽| 408000 180]"},
        {std::string(kNoHeader) + "a遊[b]x沒[/b]覽", "[a遊| 408000 180][x沒| b 408000 180][覽| 408000 180]"},
        {std::string(kNoHeader) + "[color=ff0000]註[/color]閉", "[註| 0000FF 180][閉| 408000 180]"},
        {std::string(kNoHeader) + "[FontSize=12閉]t[/FontSize]", "[t| 408000 120][ | 408000 180]"},
        {std::string(kNoHeader) + "[face]郵[/face]擺", "[擺| 408000 180]"},
        // The last character is 沒, not "]": no blank is added. After a real "]" one is.
        {std::string(kNoHeader) + "x沒", "[x沒| 408000 180]"},
        {std::string(kNoHeader) + "[b]郵[/b]", "[郵| b 408000 180][ | 408000 180]"},
        // The sender marker ends at the "]" after 郵差, not at the second byte of 郵.
        {"[用户=郵差]hi", "[郵差 T| FF0000 180][hi| 408000 180]"},
        {"[用户=沒]", "[沒 T| FF0000 180][ | 408000 180]"},
        // 遊 followed by "接上句]" is no continuation marker; one after 沒 is.
        {std::string(kNoHeader) + "遊接上句]x", "[遊接上句]x| 408000 180]"},
        {"沒[接上句]y", "[沒y| 408000 180]"},
    };
    for (const auto& c : cases) {
        view->RichEdit().Clear();
        ASSERT_EQ(S_OK, peer(c.message));
        std::string got = runs();
        // The clock "HH:MM:SS" of a header line.
        for (size_t i = 0; i + 8 <= got.size(); ++i) {
            if (got[i + 2] == ':' && got[i + 5] == ':' && std::isdigit(static_cast<unsigned char>(got[i])) &&
                std::isdigit(static_cast<unsigned char>(got[i + 7])))
                got.replace(i, 8, "T");
        }
        EXPECT_EQ(c.expected, got) << c.message;
        for (int i = 0; i < 8; ++i) {
            view->SetBold(0);
            view->PopColor();
            view->PopFontSize();
        }
    }

    view->RichEdit().Clear();
    ASSERT_EQ(S_OK, peer(std::string(kNoHeader) + "[LinkUrl=http://x/?q=沒有]go沒[/LinkUrl]"));
    ASSERT_EQ(1u, view->RichEdit().LinkRanges().size());
    EXPECT_EQ(platform::utf8ToGbk("http://x/?q=沒有"), view->RichEdit().LinkRanges()[0].value);
    EXPECT_EQ("[go沒| link 408000 180][ | 408000 180]", runs());
}

TEST_F(MessageViewTest, LinksAreRecordedAndKeptApart) {
    ASSERT_EQ(S_OK, peer(std::string(kNoHeader) + "[Link=cmd1]A[/Link][Link=cmd2]B[/Link][Link=a]x[/LinkUrl]y[/Link]"));
    EXPECT_EQ(
        "[A| link 408000 180][ | 408000 180][B| link 408000 180][ | 408000 180][xy| link 408000 180][ | 408000 180]",
        runs());
    const auto& ranges = view->RichEdit().LinkRanges();
    ASSERT_EQ(3u, ranges.size());
    EXPECT_EQ(0, ranges[0].start);
    EXPECT_EQ(1, ranges[0].end);
    EXPECT_EQ(2, ranges[1].start);
    EXPECT_STREQ("cmd2", ranges[1].value);
    EXPECT_EQ(100, ranges[2].code);
    EXPECT_EQ(6, ranges[2].end);

    // A new header block turns the command links into text; web and persistent links stay.
    view->RichEdit().Clear();
    ASSERT_EQ(S_OK, peer("[PersistLink][Link=go]X[/Link][/PersistLink] [LinkUrl=u]site[/LinkUrl] [Link=c]Y[/Link]"));
    ASSERT_EQ(S_OK, peer("next"));
    std::string after = runs();
    EXPECT_NE(std::string::npos, after.find("[X| link")) << after;
    EXPECT_NE(std::string::npos, after.find("[site| link")) << after;
    EXPECT_EQ(std::string::npos, after.find("[Y| link")) << after;
    EXPECT_EQ(2u, view->RichEdit().LinkRanges().size());

    // A link left open when its value is freed is never closed.
    ASSERT_EQ(S_OK, peer("[Link=open]p"));
    ASSERT_EQ(S_OK, peer("q[/Link]"));
    EXPECT_EQ(2u, view->RichEdit().LinkRanges().size());
}

TEST_F(MessageViewTest, ALinkOpenWhileTheHistoryIsCutStaysOnItsText) {
    core->GetSettings()->style = 1; // every header removes what came before
    ASSERT_EQ(S_OK, peer("xxxxx[LinkUrl=u]a"));
    ASSERT_EQ(S_OK, peer("b[/LinkUrl]c"));
    EXPECT_EQ("[b| link 408000 180][c| 408000 180]", runs());
    const auto& ranges = view->RichEdit().LinkRanges();
    ASSERT_EQ(1u, ranges.size());
    EXPECT_EQ(0, ranges[0].start);
    EXPECT_EQ(1, ranges[0].end);
}

TEST_F(MessageViewTest, AClickOnAnyLineOfALinkOverABreakReachesTheHost) {
    host.record = true;
    ASSERT_EQ(S_OK, peer(std::string(kNoHeader) + "[LinkUrl=http://good/]one\r\ntwo[/LinkUrl]"));
    // A web link left open into the next message, header line and all.
    ASSERT_EQ(S_OK, peer("[LinkUrl=http://next/]three"));
    ASSERT_EQ(S_OK, peer("four[/LinkUrl]"));
    const auto& ranges = view->RichEdit().LinkRanges();
    ASSERT_EQ(2u, ranges.size());
    platform::RichEdit* control = view->RichEdit().Control();
    for (const auto& range : ranges) {
        for (int32_t cp : {range.start, range.end - 1}) {
            host.received.clear();
            control->clickAt(cp);
            int clicks = 0;
            for (const auto& m : host.received)
                if (m.message == WM_KX_LINK_CLICK && m.lParam == reinterpret_cast<LPARAM>(&range))
                    ++clicks;
            EXPECT_EQ(1, clicks) << range.value << " at " << cp;
        }
    }
}

TEST_F(MessageViewTest, WhatAPeerLeavesOpenStaysBounded) {
    // Link values of text cut from the history are freed with it.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(S_OK, peer("[LinkUrl=u" + std::to_string(i) + "]a[/LinkUrl] [LinkUrl=open]b [PersistLink][Link=c]d"));
    EXPECT_LE(view->LinkValueCount(), 3u * 51);
    // A style stack keeps its newest 1,000 entries: 1,500 opened and 1,000 closed leaves none open,
    // and the colour and size are those of the oldest entry kept.
    ASSERT_EQ(S_OK, peer(std::string(kNoHeader) + [] {
                  std::string m;
                  for (int i = 0; i < 1500; ++i)
                      m += "[b][i][color=ff0000][FontSize=12]";
                  for (int i = 0; i < 1000; ++i)
                      m += "[/b][/i][/color][/FontSize]";
                  return m + "z";
              }()));
    const std::string all = runs();
    EXPECT_NE(std::string::npos, all.find("[z| 0000FF 120]")) << all.substr(all.size() - 80);
}

TEST_F(MessageViewTest, PicturesAndFilesReachTheLoadersWithTheirServerAndData) {
    // No server yet: the picture is requested from nowhere and shows as not found.
    ASSERT_EQ(S_OK, peer("[ImgSrc=c:\\p.gif data=xyz]"));
    EXPECT_EQ(host.userFolder, view->PictureLoader()->CacheRoot());

    ASSERT_EQ(S_OK, peer("[FileSrc=a.txt ip=0][FileSrc=b.txt ip=16777343 dntype=ftp]"));
    EXPECT_EQ("", view->FileLoader()->Server().prefix);
    ASSERT_EQ(S_OK, peer("[FileSrc=a.txt ip=16777343 port=8080 data=q]"));
    EXPECT_EQ("http://127.0.0.1:8080", view->FileLoader()->Server().prefix);
    EXPECT_EQ("http://127.0.0.1:8080", view->PictureLoader()->Server().prefix);
    EXPECT_EQ("q", view->PictureLoader()->Server().data);
    EXPECT_EQ(host.userFolder, view->FileLoader()->Server().cacheRoot);
}

TEST_F(MessageViewTest, ShowTipReadsDelayAndLink) {
    host.window->show(); // the bar shows only over a visible conversation
    const struct {
        const char* text;
        std::string shown;
        std::string url;
        int displayTime;
    } cases[] = {
        {"Hello", "Hello", "", 5000},
        {"[delay=50][LinkUrl=http://x/A]Go[/LinkUrl]", "go", "http://x/a", 100},
        {"[DELAY=250]Soon", "soon", "", 250},
        {"[delay=7 Broken", "[delay=7 Broken", "", 5000},
        {"see [LinkUrl=http://x/B]Here[/LinkUrl] now", "Here now", "http://x/B", 5000},
        {"see [linkurl=u]Rest", "rest", "u", 5000},
        {"[/linkurl]a[linkurl=u]b", "b", "u", 5000},
    };
    // The same notices with traditional characters in the delay, the address and the text.
    const struct {
        std::string text;
        std::string shown;
        std::string url;
        int displayTime;
    } gbkCases[] = {
        {"[delay=300]沒", "沒", "", 300},
        {"[delay=300沒]x", "x", "", 300},
        {"遊delay=9]x", "遊delay=9]x", "", 5000},
        {"[LinkUrl=http://x/?q=沒有]郵差[/LinkUrl]閉", "郵差閉", "http://x/?q=沒有", 5000},
        {"[LinkUrl=u]覽遊/linkurl]x[/LinkUrl]y", "覽遊/linkurl]xy", "u", 5000},
        {"[delay=200][LinkUrl=u郵]註", "註", "u郵", 200},
        {"遊linkurl=u]x", "遊linkurl=u]x", "", 5000},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(S_OK, static_cast<IMessageWriter*>(view)->ShowTip(c.text, 0));
        quillex::CTipBar& bar = view->TipBar();
        EXPECT_EQ(c.shown, bar.Text()) << c.text;
        EXPECT_EQ(c.url, bar.Url()) << c.text;
        EXPECT_EQ(c.displayTime, bar.DisplayTime()) << c.text;
        EXPECT_TRUE(bar.Visible()) << c.text;
    }
    for (const auto& c : gbkCases) {
        const std::string text = platform::utf8ToGbk(c.text);
        ASSERT_EQ(S_OK, static_cast<IMessageWriter*>(view)->ShowTip(text.c_str(), 0));
        quillex::CTipBar& bar = view->TipBar();
        EXPECT_EQ(platform::utf8ToGbk(c.shown), bar.Text()) << c.text;
        EXPECT_EQ(platform::utf8ToGbk(c.url), bar.Url()) << c.text;
        EXPECT_EQ(c.displayTime, bar.DisplayTime()) << c.text;
    }

    // A click opens the address; with no browser anywhere the desktop gets it.
    platform::setRegistryFile("/nonexistent/registry");
    std::vector<QString> opened;
    platform::setShellOpenHandler([&](const QString& target) {
        opened.push_back(target);
        return true;
    });
    ASSERT_EQ(S_OK, static_cast<IMessageWriter*>(view)->ShowTip("[LinkUrl=http://x/c]Go[/LinkUrl]", 0));
    view->TipBar().OnClick();
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ(QStringLiteral("http://x/c"), opened[0]);
    EXPECT_EQ(E_POINTER, static_cast<IMessageWriter*>(view)->ShowTip(nullptr, 0));
}

TEST_F(MessageViewTest, TipOverAHiddenConversationStaysHidden) {
    ASSERT_EQ(S_OK, static_cast<IMessageWriter*>(view)->ShowTip("Hello", 0));
    EXPECT_FALSE(view->TipBar().Visible());
    EXPECT_EQ(S_FALSE, static_cast<IMessageView*>(view)->ProcessMessage(WM_MOVE, 0, 0));
}

// Packets: 16-bit numbers most significant byte first.
std::string u16(size_t v) {
    return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
}
std::string item(uint8_t tag, const std::string& payload) {
    return std::string{static_cast<char>(tag), 0} + u16(payload.size()) + payload;
}
std::string controlPacket(const std::vector<std::string>& items) {
    std::string p = u16(3) + std::string(4, '\0') + u16(items.size());
    for (const std::string& i : items)
        p += i;
    return p;
}
std::string counted(const std::string& text) {
    return u16(text.size()) + text;
}

TEST_F(MessageViewTest, TextPacketsShowInThePeersOrTheOwnColour) {
    ASSERT_EQ(S_OK, packet(std::string("\0\x01\0\x05hello", 9), 0));
    EXPECT_NE(std::string::npos, runs().find("[peer ")) << runs();
    EXPECT_NE(std::string::npos, runs().find("FF0000")) << runs();
    EXPECT_NE(std::string::npos, runs().find("[hello|")) << runs();
    view->RichEdit().Clear();
    ASSERT_EQ(S_OK, packet(std::string("\0\x01\0\x05hello", 9), 1));
    EXPECT_NE(std::string::npos, runs().find("[me ")) << runs();
    EXPECT_NE(std::string::npos, runs().find("hello| 408000")) << runs();
    EXPECT_EQ(std::string::npos, runs().find("FF0000")) << runs();
    EXPECT_EQ(E_FAIL, view->ApplyPacket(nullptr, 0));
}

TEST_F(MessageViewTest, SettingsItemsChangeOnlyTheKeysTheyName) {
    const struct {
        std::string text;
        KestroSettings expected;
        bool told; // message 2025 to the host window
    } cases[] = {
        {"style=IE promptverlow=1 perpromptverlowtime=0", {1, 1, 0, 1}, true},
        {"style=x", {0, 0, 600000, 1}, true},
        {"hideunknown=0 other=5", {1, 0, 600000, 0}, true},
        {"", {1, 0, 600000, 1}, false},
        // Values beyond 32 bits are refused, not wrapped; the largest ones that fit are kept.
        {"perpromptverlowtime=4294967296 promptverlow=-2147483649", {1, 0, 600000, 1}, true},
        {"perpromptverlowtime=99999999999999999999999 hideunknown=7", {1, 0, 600000, 7}, true},
        {"perpromptverlowtime=4294967295 promptverlow=-2147483648", {1, INT32_MIN, -1, 1}, true},
    };
    for (const auto& c : cases) {
        *core->GetSettings() = KestroSettings{1, 0, 600000, 1};
        host.received.clear();
        ASSERT_EQ(S_OK, packet(controlPacket({item(4, counted(c.text))})));
        const KestroSettings& got = *core->GetSettings();
        EXPECT_EQ(c.expected.style, got.style) << c.text;
        EXPECT_EQ(c.expected.promptverlow, got.promptverlow) << c.text;
        EXPECT_EQ(c.expected.perpromptverlowtime, got.perpromptverlowtime) << c.text;
        EXPECT_EQ(c.expected.hideunknown, got.hideunknown) << c.text;
        EXPECT_EQ(c.told ? 1 : 0, received(WM_KX_SETTINGS_CHANGED)) << c.text;
    }
}

TEST_F(MessageViewTest, ControlItemsOpenPanelsWarnAndNotify) {
    ASSERT_EQ(S_OK, packet(controlPacket({})));
    EXPECT_TRUE(host.openedUrls.empty());
    EXPECT_EQ(0, host.notifications);

    ASSERT_EQ(S_OK, packet(controlPacket({item(0, counted("http://a/b") + counted("width=400 adduserinfo=1")),
                                          item(1, "ignored"), item(2, counted("careful") + '\0'), item(3, "")})));
    EXPECT_EQ(std::vector<std::string>{"http://a/b&Uin=10000&Name=me&SPName=peer&Gender=1 width=400 mode=2"},
              host.openedUrls);
    EXPECT_EQ(400, view->WebPanelWidth());
    EXPECT_NE(std::string::npos, runs().find("[careful|")) << runs();
    EXPECT_NE(std::string::npos, runs().find("0000FF")) << runs(); // the warning's header in red
    EXPECT_EQ(1, host.notifications);
}

// One packet of thousands of items does what a few would: one panel, a few warnings, one notification.
TEST_F(MessageViewTest, AControlPacketDoesLittleHoweverManyItemsItCarries) {
    std::vector<std::string> items;
    for (int i = 0; i < 5000; ++i) {
        items.push_back(item(0, counted("http://a/" + std::to_string(i)) + counted("width=400")));
        items.push_back(item(2, counted("warning " + std::to_string(i)) + '\0'));
        items.push_back(item(3, ""));
    }
    const size_t before = runs().size();
    ASSERT_EQ(S_OK, packet(controlPacket(items)));
    EXPECT_EQ(std::vector<std::string>{"http://a/0 width=400 mode=2"}, host.openedUrls);
    EXPECT_EQ(1, host.notifications);
    const std::string shown = runs().substr(before);
    EXPECT_NE(std::string::npos, shown.find("warning 7")) << shown;
    EXPECT_EQ(std::string::npos, shown.find("warning 8")) << shown;
}

TEST_F(MessageViewTest, PacketsThatRunShortEndTheirReadingAndActOnNothing) {
    const std::string setting = counted("style=ie");
    const std::string cases[] = {
        std::string("\0", 1),
        std::string("\0\x01\0", 3),
        u16(2) + std::string(20, '\x01'),                                     // picture message without its header
        u16(3) + std::string(3, '\0'),                                        // no item count
        controlPacket({}).substr(0, 7),                                       // half a count
        u16(3) + std::string(4, '\0') + u16(2) + item(3, "").substr(0, 3),    // a cut item header
        controlPacket({item(4, setting)}).substr(0, 12 + setting.size() - 1), // a cut settings text
        controlPacket({item(4, u16(60000) + "style=ie")}),                    // a text past the end
        controlPacket({std::string("\x04\0", 2) + u16(60000) + setting}),     // a payload past the end
        controlPacket({item(0, u16(5) + "http:" + u16(60000))}),              // attributes past the end
        controlPacket({item(0, u16(8) + "http://a")}),                        // no attribute length
        controlPacket({item(2, counted("careful"))}),                         // text length + 2 not smaller
    };
    for (const std::string& c : cases) {
        *core->GetSettings() = KestroSettings{0, 0, 600000, 1};
        host.received.clear();
        host.openedUrls.clear();
        // A copy of exactly the packet's size, so that a read past it is caught.
        std::vector<uint8_t> exact(c.begin(), c.end());
        quillex::DispatchPacket(exact.data(), exact.size(), static_cast<CKestroCore*>(core), 0);
        EXPECT_EQ(S_OK, packet(c));
        EXPECT_EQ(0, core->GetSettings()->style) << c.size();
        EXPECT_EQ(0, received(WM_KX_SETTINGS_CHANGED));
        EXPECT_TRUE(host.openedUrls.empty());
    }
    EXPECT_EQ(std::string::npos, runs().find("careful")) << runs();
    EXPECT_EQ(0, host.notifications);
}

TEST_F(MessageViewTest, UnknownPacketsGiveOneVersionNoticePerInterval) {
    auto lastNotice = [] { return quillex::LastNoticeTick(); };
    quillex::LastNoticeTick() = 0;
    const std::string unknown = u16(9) + "x";
    ASSERT_EQ(S_OK, packet(unknown));
    EXPECT_EQ(0u, lastNotice()) << "off by default";

    core->GetSettings()->promptverlow = 1;
    EXPECT_EQ(S_FALSE, quillex::DispatchPacket(reinterpret_cast<const uint8_t*>(unknown.data()), unknown.size(),
                                               static_cast<CKestroCore*>(core), 0));
    const uint32_t first = lastNotice();
    ASSERT_NE(0u, first);
    QWidget* bar = view->RichEdit().Control()->findChild<QWidget*>(QStringLiteral("CTipBar"));
    ASSERT_NE(nullptr, bar);
    EXPECT_EQ(quillex::kImHomePage, bar->property("url").toString().toStdString());
    EXPECT_TRUE(bar->property("text").toString().startsWith(QStringLiteral("您的版本过低")));

    // A second one within ten minutes (here: as if the first had come a minute ago) shows nothing.
    quillex::LastNoticeTick() = first - 60000;
    ASSERT_EQ(S_OK, packet(controlPacket({item(7, "")}))); // an unknown item tag
    EXPECT_EQ(first - 60000, lastNotice());
    // Without an interval every one is shown.
    core->GetSettings()->perpromptverlowtime = 0;
    ASSERT_EQ(S_OK, packet(unknown));
    EXPECT_NE(first - 60000, lastNotice());
}

TEST_F(MessageViewTest, StreamAndUserInfoAddresses) {
    host.signature = "my sig&x";
    const std::string request =
        "http://" + std::string(quillex::kStreamingHost) + "/cgi-bin/stream?uin=10000&Name=peer&Sign=my+sig%26x&Cert=";
    const std::string me = "&Uin=10000&Name=me&SPName=peer&Gender=1";
    const struct {
        std::string value;
        std::string address;
        int32_t width;
    } streams[] = {
        {"error_url", "", 300},
        {"abc title=Movie width=500 adduserinfo=1", request + "abc&Title=Movie&Ver=1" + me, 500},
        {"abc", request + "abc&Title=Clip&Ver=1", 300},
        {"a b title=t width=20", request + "a+b&Title=t&Ver=1", 80},
        {"abc width=5000 url=http://a/b", "http://a/b", 1280},
        {"abc width=99999999999", request + "abc&Title=Clip&Ver=1", 1280},
        {" title=t", "", 300},                                 // no certificate: nothing to replace, nothing to open
        {"abc url=http://x/abc/abc", "http://x/abc/abc", 300}, // the certificate's text in the url stays
    };
    for (const auto& c : streams) {
        EXPECT_EQ(c.address, view->StreamAddress(c.value, "Clip")) << c.value;
        EXPECT_EQ(c.width, view->WebPanelWidth()) << c.value;
    }
    EXPECT_EQ("http://a/b", view->AddUserInfo("x url=http://a/b adduserinfo=0"));
    EXPECT_EQ("http://a/b?q=1" + me, view->AddUserInfo("http://a/b?q=1 adduserinfo=1"));
    EXPECT_EQ("http://a/b", view->AddUserInfo("http://a/b ")); // a web panel without attributes

    recordOpens();
    EXPECT_EQ(E_FAIL, view->OpenWebUrl("error_url"));
    EXPECT_TRUE(host.openedUrls.empty());
    host.openUrlAnswer = 1; // the host would leave the opening to the component
    EXPECT_EQ(S_OK, view->OpenWebUrl("http://a/b width=640"));
    EXPECT_EQ(std::vector<std::string>{"http://a/b width=640 mode=2"}, host.openedUrls);
    // No click asked for it: the desktop never gets it.
    EXPECT_TRUE(opened.empty());
}

TEST_F(MessageViewTest, ACommandLinkGoesToTheHostOnceAndEndsTheChoice) {
    recordOpens();
    ASSERT_EQ(S_OK, peer("[Link=cmd1]A[/Link][Link=cmd2 title=t]B[/Link] [PersistLink][Link=go]X[/Link][/PersistLink] "
                         "[LinkUrl=u]site[/LinkUrl]"));
    ASSERT_EQ(4u, view->RichEdit().LinkRanges().size());
    click(2);
    EXPECT_EQ(std::vector<std::string>{"cmd2"}, host.imCommands);
    const std::string after = runs();
    EXPECT_NE(std::string::npos, after.find("[A | 408000")) << after;
    EXPECT_NE(std::string::npos, after.find("[B| b 408000")) << after;
    EXPECT_NE(std::string::npos, after.find("[X| link")) << after;
    EXPECT_NE(std::string::npos, after.find("[site| link")) << after;
    // The persistent link still works; nothing reached a browser.
    click(1);
    EXPECT_EQ((std::vector<std::string>{"cmd2", "go"}), host.imCommands);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(host.openedUrls.empty());
}

TEST_F(MessageViewTest, AWebLinkOpensItsValueNeverItsVisibleText) {
    recordOpens();
    ASSERT_EQ(S_OK, peer("[LinkUrl=http://good/]http://evil/[/LinkUrl]"));
    click(1);
    EXPECT_EQ(std::vector<std::string>{"http://good/ width=0 mode=0"}, host.openedUrls);
    EXPECT_TRUE(opened.empty()) << "the host opened it";
    host.openUrlAnswer = 1;
    click(1);
    EXPECT_EQ(std::vector<std::string>{"http://good/"}, opened);
}

// Before the click, a link tells where it leads: the real address, never the visible text.
TEST_F(MessageViewTest, ALinkShowsItsTargetBeforeTheClick) {
    ASSERT_EQ(S_OK, peer("[LinkUrl=http://good/]http://evil/[/LinkUrl] [Link=cmd title=t]do[/Link] "
                         "[LinkEnter=typed]e[/LinkEnter] plain"));
    const auto& ranges = view->RichEdit().LinkRanges();
    ASSERT_EQ(3u, ranges.size());
    EXPECT_EQ("http://good/", view->LinkTarget(ranges[0].start));
    EXPECT_EQ("http://good/", view->LinkTarget(ranges[0].end - 1));
    EXPECT_EQ(platform::utf8ToGbk("命令：cmd"), view->LinkTarget(ranges[1].start));
    EXPECT_EQ(platform::utf8ToGbk("填入输入框：typed"), view->LinkTarget(ranges[2].start));
    EXPECT_EQ("", view->LinkTarget(ranges[2].end + 2));

    // The tool tip over the link shows it.
    platform::RichEdit* control = view->RichEdit().Control();
    control->resize(400, 300);
    control->window()->show();
    const QPoint at = control->posFromChar(ranges[0].start) + QPoint(2, 2);
    QHelpEvent help(QEvent::ToolTip, at, control->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(control->viewport(), &help);
    EXPECT_EQ(QStringLiteral("http://good/"), QToolTip::text());
}

TEST_F(MessageViewTest, InputLinksReplaceOrAddToTheInputBox) {
    ASSERT_EQ(S_OK, peer("[LinkEnter=new /{x/}]e[/LinkEnter] [LinkMulti=+more]m[/LinkMulti]"));
    click(1);
    EXPECT_EQ("new [x]", inputText());
    ASSERT_EQ(1, received(WM_KX_INPUT_FILLED));
    click(2);
    click(2);
    EXPECT_EQ("new [x]+more+more", inputText());
    click(1);
    EXPECT_EQ("new [x]", inputText());
}

TEST_F(MessageViewTest, AnEmbedLinkOpensTheStreamWithItsTitle) {
    ASSERT_EQ(S_OK, peer("[LinkEmbed=abc width=500]Clip[/LinkEmbed]"));
    click(1);
    ASSERT_EQ(1u, host.openedUrls.size());
    EXPECT_NE(std::string::npos, host.openedUrls[0].find("Cert=abc&Title=Clip&Ver=1 width=500 mode=1"))
        << host.openedUrls[0];
    // Without the icon's picture nothing stands after the link, and clearing blanks nothing.
    ASSERT_EQ(S_OK, peer(std::string(kNoHeader) + "[LinkEmbed=v]Clip[/LinkEmbed]xyz"));
    view->ClearLinks(false);
    EXPECT_TRUE(view->RichEdit().Control()->plainText().endsWith(QStringLiteral("Clipxyz")));
}

// The tool tip of a stream link shows the very address its click opens, its title taken from the
// link's text as the click takes it.
TEST_F(MessageViewTest, AnEmbedLinksToolTipShowsTheAddressItsClickOpens) {
    for (const char* title : {"Clip", "Two\r\nlines", "  spaced  "}) {
        SCOPED_TRACE(title);
        view->ClearLinks(true);
        host.openedUrls.clear();
        ASSERT_EQ(S_OK, peer(std::string(kNoHeader) + "[LinkEmbed=abc]" + title + "[/LinkEmbed]"));
        ASSERT_EQ(1u, view->RichEdit().LinkRanges().size());
        const std::string target = view->LinkTarget(view->RichEdit().LinkRanges()[0].start);
        ASSERT_FALSE(target.empty());
        click(1);
        ASSERT_EQ(1u, host.openedUrls.size());
        EXPECT_EQ(target + " width=300 mode=1", host.openedUrls[0]);
    }
}

} // namespace
