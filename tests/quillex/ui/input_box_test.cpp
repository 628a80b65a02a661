/*
 * Tests CInputBox, an edit window that a host creates inside its own window; FakeHost supplies the
 * window and counts its references. Each fixture test takes one reference to the box and
 * initializes it on the host, and TearDown releases it. GetText returns the text. GetTextPacket is
 * called twice: first with a null buffer to learn the size, then with a buffer to fill. Typing is
 * capped at 500 characters, with a line break counting as two. SetText is not capped, and the
 * packet's length field stops at 0xFFFF.
 */
#include "quillex/ui/input_box.h"

#include "tests/quillex/core/fake_host.h"

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class InputBoxTest : public ::testing::Test {
protected:
    // The box lives by its reference count, so AddRef comes before Initialize and the matching
    // Release is in TearDown.
    void SetUp() override {
        box = new CInputBox;
        box->AddRef();
        ASSERT_EQ(S_OK, box->Initialize(&host));
    }
    void TearDown() override {
        box->Release();
        // While the box is alive the host count is 2, as the first test shows; returning to 1
        // proves the box dropped the host reference it took.
        EXPECT_EQ(1u, host.refs.value());
    }
    std::string text() {
        platform::OutString out;
        EXPECT_EQ(S_OK, box->GetText(&out));
        return out.str();
    }
    // The buffer is prefilled with 0xEE so any byte the box leaves unwritten shows up, and the
    // size from the second call must equal the size from the first.
    std::vector<uint8_t> packet() {
        uint32_t size = 0;
        EXPECT_EQ(S_OK, box->GetTextPacket(nullptr, &size));
        std::vector<uint8_t> bytes(size, 0xEE);
        uint32_t given = size;
        EXPECT_EQ(S_OK, box->GetTextPacket(bytes.data(), &given));
        EXPECT_EQ(size, given);
        return bytes;
    }

    FakeHost host;
    CInputBox* box = nullptr;
};

TEST_F(InputBoxTest, WindowIsAChildOfTheHostWindowWithItsLimitAndFont) {
    InputEdit* edit = box->Edit();
    ASSERT_NE(nullptr, edit);
    EXPECT_EQ(host.window.get(), edit->parentWidget());
    EXPECT_EQ(edit, platform::WidgetFromHandle(box->GetWindow()));
    EXPECT_EQ(500, edit->textLimit());
    EXPECT_EQ(QStringLiteral("宋体"), edit->font().family());
    EXPECT_EQ(9, edit->font().pointSize());
    EXPECT_EQ(2u, host.refs.value()); // the box holds the host
}

TEST_F(InputBoxTest, PacketsOfTheText) {
    struct Case {
        const char* gbk;
        std::vector<uint8_t> packet;
    };
    // Each packet is 0x00 0x01, then the byte count as a 16-bit big-endian value, then the GBK
    // bytes unchanged; "a\r\nb" is four bytes, so its header ends 00 04.
    const Case cases[] = {
        {"", {0x00, 0x01, 0x00, 0x00}},
        {"ab", {0x00, 0x01, 0x00, 0x02, 0x61, 0x62}},
        {"\xD6\xD0", {0x00, 0x01, 0x00, 0x02, 0xD6, 0xD0}}, // one GBK character, two bytes
        {"a\r\nb", {0x00, 0x01, 0x00, 0x04, 0x61, 0x0D, 0x0A, 0x62}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(S_OK, box->SetText(c.gbk));
        EXPECT_EQ(c.packet, packet()) << c.gbk;
    }
}

// "ab" needs 4 + 2 = 6 bytes, so a size of 5 fails with the size left unchanged and the buffer
// untouched; a size of 6 succeeds.
TEST_F(InputBoxTest, ShortDestinationFailsAndCopiesNothing) {
    ASSERT_EQ(S_OK, box->SetText("ab"));
    uint8_t dest[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    uint32_t size = 5;
    EXPECT_EQ(E_FAIL, box->GetTextPacket(dest, &size));
    EXPECT_EQ(5u, size);
    for (uint8_t b : dest)
        EXPECT_EQ(0xEE, b);
    size = 6;
    EXPECT_EQ(S_OK, box->GetTextPacket(dest, &size));
    EXPECT_EQ(0x62, dest[5]);
}

// "/{" becomes "[" and "/}" becomes "]" in the edit, and GetText returns the unescaped text, so
// "/{/{ /}" reads back as "[[ ]".
TEST_F(InputBoxTest, SetTextUnescapesBracketsAndGetTextKeepsThem) {
    ASSERT_EQ(S_OK, box->SetText("/{b/}x"));
    EXPECT_EQ("[b]x", text());
    EXPECT_EQ(QStringLiteral("[b]x"), box->Edit()->toPlainText());
    ASSERT_EQ(S_OK, box->SetText("/{/{ /}"));
    EXPECT_EQ("[[ ]", text());
}

// 498 characters plus a Shift+Return break counted as two reaches exactly 500, so the Z is refused
// and the text ends in "\r\n" at offset 498.
TEST_F(InputBoxTest, TypingStopsAtTheLimitAndBreaksCountTwice) {
    InputEdit* edit = box->Edit();
    QTest::keyClicks(edit, QString(501, QChar('x')));
    EXPECT_EQ(500u, text().size());

    box->SetText("");
    QTest::keyClicks(edit, QString(498, QChar('y')));
    QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier); // 500: fits
    QTest::keyClick(edit, Qt::Key_Z);                         // 501: refused
    std::string typed = text();
    EXPECT_EQ(500u, typed.size());
    EXPECT_EQ("\r\n", typed.substr(498));

    // pasting is cut to what fits
    box->SetText("");
    QTest::keyClicks(edit, QString(495, QChar('a')));
    QApplication::clipboard()->setText(QStringLiteral("0123456789"));
    edit->paste();
    // Only 5 of the 10 pasted characters fit after 495, so the paste stops at "01234".
    EXPECT_EQ(std::string(495, 'a') + "01234", text());
}

// 70000 characters are kept whole, but the packet carries only 0xFFFF bytes after its 4-byte
// header, with FF FF as the length.
TEST_F(InputBoxTest, SetTextIgnoresTheLimitAndLongTextsKeepWellFormedPackets) {
    std::string longText(70000, 'q');
    ASSERT_EQ(S_OK, box->SetText(longText.c_str()));
    EXPECT_EQ(70000u, text().size());
    std::vector<uint8_t> bytes = packet();
    ASSERT_EQ(4u + 0xFFFF, bytes.size());
    EXPECT_EQ(0xFF, bytes[2]);
    EXPECT_EQ(0xFF, bytes[3]);
}

TEST_F(InputBoxTest, ReadOnlyAndNoForwardedMessages) {
    EXPECT_EQ(S_OK, box->SetReadOnly(1));
    EXPECT_TRUE(box->Edit()->isReadOnly());
    QTest::keyClicks(box->Edit(), QStringLiteral("abc"));
    EXPECT_EQ("", text());
    EXPECT_EQ(S_OK, box->SetReadOnly(0));
    EXPECT_FALSE(box->Edit()->isReadOnly());
    EXPECT_EQ(S_FALSE, box->ProcessMessage(WM_SIZE, 0, 0));
    EXPECT_EQ(S_FALSE, box->ProcessMessage(WM_KX_LINK_TEXT, 0, 0));
}

TEST(InputBoxInit, NeedsAHostAndItsWindow) {
    auto* box = new CInputBox;
    box->AddRef();
    EXPECT_EQ(E_FAIL, box->Initialize(nullptr));
    EXPECT_EQ(nullptr, box->GetWindow());
    platform::OutString out;
    EXPECT_EQ(E_FAIL, box->GetText(&out));
    uint32_t size = 0;
    EXPECT_EQ(E_FAIL, box->GetTextPacket(nullptr, &size));
    box->Release();

    FakeHost host;
    host.noWindow = true;
    box = new CInputBox;
    box->AddRef();
    EXPECT_EQ(E_FAIL, box->Initialize(&host));
    box->Release();
    EXPECT_EQ(1u, host.refs.value());
}

TEST(InputBoxInit, ReleaseEndsTheWindow) {
    FakeHost host;
    auto* box = new CInputBox;
    box->AddRef();
    ASSERT_EQ(S_OK, box->Initialize(&host));
    HWND hwnd = box->GetWindow();
    QPointer<QWidget> edit = platform::WidgetFromHandle(hwnd);
    ASSERT_FALSE(edit.isNull());
    EXPECT_EQ(0u, box->Release());
    EXPECT_FALSE(platform::IsWindow(hwnd));
    // The window handle is gone as soon as Release returns 0, but the widget is deleted later, so
    // deferred deletes must run before the QPointer reads null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(edit.isNull());
    EXPECT_EQ(1u, host.refs.value());
}

TEST(InputBoxInit, HostWindowGoneFirstLeavesTheBoxSafe) {
    FakeHost host;
    auto* box = new CInputBox;
    box->AddRef();
    ASSERT_EQ(S_OK, box->Initialize(&host));
    // The edit was a child of the host window, so it is deleted with it; from then on the box
    // reports no window and fails its text calls.
    host.window.reset(); // the host destroyed its window with the box inside
    platform::OutString out;
    EXPECT_EQ(E_FAIL, box->GetText(&out));
    EXPECT_EQ(nullptr, box->GetWindow());
    EXPECT_EQ(E_FAIL, box->SetText("x"));
    box->Release();
}

} // namespace
