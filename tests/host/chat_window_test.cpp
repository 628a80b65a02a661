// The chat window around the real component: what the user types shows as an own message.
#include "host/chat_window.h"
#include "host/runner.h"
#include "platform/richedit/rich_edit.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class ChatWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        library = new platform::Library;
        ASSERT_TRUE(library->open(QUILLEX_LIBRARY)) << library->error();
    }
    // The library stays loaded: widgets it made may still wait for deletion.

    void SetUp() override {
        auto create = reinterpret_cast<CreateKestroCoreFn>(library->symbol("CreateKestroCore"));
        ASSERT_NE(nullptr, create);
        host::HostOptions options;
        options.selfNick = "me";
        window = std::make_unique<host::ChatWindow>(options, create);
        std::string error;
        ASSERT_TRUE(window->start(&error)) << error;
        window->show();
        host::pumpEvents();
    }
    bool logHas(const std::string& line) const {
        const auto& lines = window->log().lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    QString conversation() const { return window->conversation()->plainText(); }

    static platform::Library* library;
    std::unique_ptr<host::ChatWindow> window;
};
platform::Library* ChatWindowTest::library = nullptr;

TEST_F(ChatWindowTest, EnterSendsTheTypedLineAsOwnMessage) {
    QWidget* input = window->inputWidget();
    ASSERT_NE(nullptr, input);
    QTest::keyClicks(input, QStringLiteral("hi"));
    QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier); // a line break, not a send
    QTest::keyClicks(input, QStringLiteral("yo"));
    EXPECT_FALSE(conversation().contains(QStringLiteral("hi")));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(logHas("send 00 01 00 06 68 69 0D 0A 79 6F"));
    EXPECT_TRUE(conversation().contains(QStringLiteral("\rme "))) << conversation().toStdString();
    EXPECT_TRUE(conversation().contains(QStringLiteral("hi\ryo"))) << conversation().toStdString();

    platform::OutString left;
    ASSERT_EQ(S_OK, window->input()->GetText(&left));
    EXPECT_EQ("", left.str()); // the box is empty again
}

TEST_F(ChatWindowTest, SendButtonSendsAndResizingScrollsToTheBottom) {
    QTest::keyClicks(window->inputWidget(), QStringLiteral("button"));
    auto* button = window->findChild<QPushButton*>();
    ASSERT_NE(nullptr, button);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(conversation().contains(QStringLiteral("button")));

    window->resize(300, 280);
    host::pumpEvents();
    EXPECT_TRUE(logHas("posted 2027 wParam=0 lParam=0"));
    EXPECT_EQ(window->width(), window->conversation()->width());
}

// A chat window waiting for its partner does not show a line as sent that never went.
TEST_F(ChatWindowTest, ALineTypedWithoutAPartnerIsNotShownAsSent) {
    std::string error;
    ASSERT_TRUE(window->listen(0, &error)) << error;
    QTest::keyClicks(window->inputWidget(), QStringLiteral("lost"));
    QTest::keyClick(window->inputWidget(), Qt::Key_Return);
    EXPECT_TRUE(conversation().contains(QStringLiteral("没有连接对方，消息未发送"))) << conversation().toStdString();
    EXPECT_FALSE(conversation().contains(QStringLiteral("lost")));
    platform::OutString kept;
    ASSERT_EQ(S_OK, window->input()->GetText(&kept));
    EXPECT_EQ("lost", kept.str()); // still there to send
}

} // namespace
