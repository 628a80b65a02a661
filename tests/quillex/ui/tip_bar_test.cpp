/*
 * Tests CTipBar, a notice bar placed over a text edit that fades in, stays up, then fades out. The
 * fixture replaces the bar's timers with hooks that record "set id ms" and "kill id", and replaces
 * the cursor check with the cursorOver flag. Tests therefore call OnTimer by hand and read the
 * recorded events. Timer 2 fades in every 50 ms, timer 1 holds the bar for the time given to Show,
 * and timer 3 fades out every 100 ms.
 */
#include "quillex/ui/tip_bar.h"

#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "quillex/ui/link_opener.h"

#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using quillex::CTipBar;

// The bar over a shown text edit, with recorded timers and a cursor that the test moves.
class TipBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With no frame, the edit's 300-pixel geometry is the width the bar is checked against.
        target.setGeometry(40, 30, 300, 200);
        target.setFrameShape(QFrame::NoFrame);
        target.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        target.show();
        hwnd = platform::RegisterWindow(&target);
        // The set hook returns the id it was given, so the bar treats each timer as started.
        bar.SetTimerHooks(
            [this](uintptr_t id, uint32_t ms) {
                events.push_back("set " + std::to_string(id) + " " + std::to_string(ms));
                return id;
            },
            [this](uintptr_t id) { events.push_back("kill " + std::to_string(id)); });
        bar.SetCursorProbe([this] { return cursorOver; });
    }
    void TearDown() override {
        bar.Destroy();
        platform::UnregisterWindow(hwnd);
        platform::setShellOpenHandler({});
        platform::setRegistryFile("");
    }
    std::vector<std::string> take() { return std::exchange(events, {}); }
    // Ticks a timer until the bar moves on to another one; returns the alpha applied at each tick.
    std::vector<int> tickWhile(uintptr_t id) {
        std::vector<int> alphas;
        for (int i = 0; i < 100 && bar.CurrentTimer() == intptr_t(id); ++i) {
            bar.OnTimer(id);
            if (bar.CurrentTimer() == intptr_t(id))
                alphas.push_back(bar.AppliedAlpha());
        }
        return alphas;
    }

    QTextEdit target;
    HWND hwnd = nullptr;
    CTipBar bar;
    std::vector<std::string> events;
    bool cursorOver = false;
};

using Events = std::vector<std::string>;

TEST_F(TipBarTest, FadesInShowsAndFadesOut) {
    ASSERT_EQ(1, bar.Create(hwnd));
    bar.Show("hello", "", 300);
    EXPECT_EQ(Events{"set 2 50"}, take());
    EXPECT_TRUE(bar.Visible());
    EXPECT_TRUE(bar.Window()->isVisible());

    const std::vector<int> fadeIn = tickWhile(CTipBar::kFadeInTimer);
    // Alpha starts at 16 and rises by 22 per tick, 16 + 22 × 10 = 236 over eleven ticks; the next
    // tick switches to the display timer with Show's 300 ms.
    EXPECT_EQ((std::vector<int>{16, 38, 60, 82, 104, 126, 148, 170, 192, 214, 236}), fadeIn);
    EXPECT_NEAR(236 / 255.0, bar.Window()->windowOpacity(), 0.01);
    EXPECT_EQ((Events{"kill 2", "set 1 300"}), take());

    cursorOver = true; // hovering keeps it
    bar.OnTimer(CTipBar::kDisplayTimer);
    // While the cursor is over the bar, each display tick re-arms the display timer at 1000 ms
    // instead of starting the fade-out.
    EXPECT_EQ((Events{"kill 1", "set 1 1000"}), take());
    cursorOver = false;
    bar.OnTimer(CTipBar::kDisplayTimer);
    EXPECT_EQ((Events{"kill 1", "set 3 100"}), take());

    bar.OnTimer(CTipBar::kFadeOutTimer);
    bar.OnTimer(CTipBar::kFadeOutTimer);
    // Two fade-out ticks from 236 leave 214, and hovering then resumes the fade-in from 214 rather
    // than from 16.
    EXPECT_EQ(214, bar.AppliedAlpha());
    cursorOver = true; // back to fading in from where it was
    bar.OnTimer(CTipBar::kFadeOutTimer);
    EXPECT_EQ((Events{"kill 3", "set 2 50"}), take());
    cursorOver = false;
    EXPECT_EQ((std::vector<int>{214, 236}), tickWhile(CTipBar::kFadeInTimer));
    bar.OnTimer(CTipBar::kDisplayTimer);
    take();

    // The full fade-out applies eleven alphas, 236 down to 16; then the bar kills timer 3, hides,
    // and reports no current timer.
    const std::vector<int> fadeOut = tickWhile(CTipBar::kFadeOutTimer);
    EXPECT_EQ(11u, fadeOut.size());
    EXPECT_EQ(16, fadeOut.back());
    EXPECT_EQ((Events{"kill 3"}), take());
    EXPECT_FALSE(bar.Visible());
    EXPECT_FALSE(bar.Window()->isVisible());
    EXPECT_EQ(-1, bar.CurrentTimer());

    bar.Show("again", "", 300); // a new notice starts over
    EXPECT_EQ((Events{"set 2 50"}), take());
    // A second Show during the fade-in kills the running fade timer before starting it again.
    bar.Show("third", "", 300);
    EXPECT_EQ((Events{"kill 2", "set 2 50"}), take());
}

// Without layering there is no alpha: Show goes straight to the display timer, and the first
// fade-out tick hides the bar.
TEST_F(TipBarTest, WithoutTransparencyItShowsAndHidesOnTheSameTimers) {
    bar.SetLayered(false);
    ASSERT_EQ(1, bar.Create(hwnd));
    bar.Show("hello", "", 2000);
    EXPECT_EQ((Events{"set 1 2000"}), take());
    bar.OnTimer(CTipBar::kDisplayTimer);
    bar.OnTimer(CTipBar::kFadeOutTimer);
    EXPECT_EQ((Events{"kill 1", "set 3 100", "kill 3"}), take());
    EXPECT_FALSE(bar.Visible());
    EXPECT_EQ(-1, bar.AppliedAlpha());
}

TEST_F(TipBarTest, SitsOnTheTopEdgeBesideTheScrollBar) {
    EXPECT_EQ(0, bar.Create(nullptr));
    ASSERT_EQ(1, bar.Create(hwnd));
    bar.Show("hello", "", 5000);
    const QPoint origin = target.mapToGlobal(QPoint(0, 0));
    // The bar sits one pixel above and to the left of the edit's top-left corner, at the edit's
    // full width.
    EXPECT_EQ(QRect(origin.x() - 1, origin.y() - 1, 300, bar.Height()), bar.Window()->geometry());

    target.setPlainText(QString(200, u'\n'));
    QApplication::processEvents();
    ASSERT_TRUE(target.verticalScrollBar()->isVisible());
    ASSERT_EQ(1, bar.Reposition());
    const int extent = target.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &target);
    // Once the vertical scroll bar shows, the bar narrows by the style's scroll bar extent so the
    // scroll bar stays uncovered.
    EXPECT_EQ(300 - extent, bar.Window()->width());

    target.hide();
    EXPECT_EQ(0, bar.Reposition());
    EXPECT_FALSE(bar.Window()->isVisible());
    take();
    // Over a hidden edit, Show only kills the fade-in still running from the earlier Show.
    bar.Show("hidden", "", 5000); // over a hidden conversation the running fade stops, nothing starts
    EXPECT_EQ((Events{"kill 2"}), take());
    EXPECT_EQ(-1, bar.CurrentTimer());
    EXPECT_FALSE(bar.Window()->isVisible());
}

TEST_F(TipBarTest, ATextOfTwoLinesMakesTheBarTaller) {
    ASSERT_EQ(1, bar.Create(hwnd));
    bar.Show("short", "", 5000);
    // The bar's height comes from measuring its text during paint, so grab forces a paint before
    // Height is read.
    bar.Window()->grab(); // paints, and the paint measures
    const int oneLine = bar.Height();
    EXPECT_GT(oneLine, 4);
    EXPECT_EQ(oneLine, bar.Window()->height());

    // At 80 pixels wide the longer text wraps, so the bar grows by more than half a line.
    target.resize(80, 200);
    bar.Show("several words that cannot fit on one line", "", 5000);
    bar.Window()->grab();
    EXPECT_GT(bar.Height(), oneLine + oneLine / 2);
    EXPECT_EQ(bar.Height(), bar.Window()->height());
}

TEST_F(TipBarTest, AClickOpensTheAddressAndStartsTheBarGoing) {
    // A registry file that does not exist means no browser is found, so each click's address
    // reaches the shell handler.
    platform::setRegistryFile("/nonexistent/registry");
    std::vector<std::string> opened;
    platform::setShellOpenHandler([&](const QString& target) {
        opened.push_back(target.toStdString());
        return true;
    });
    ASSERT_EQ(1, bar.Create(hwnd));
    bar.Show("plain", "", 5000);
    take();
    bar.OnClick(); // no address: not clickable
    EXPECT_TRUE(take().empty());

    bar.Show("go", "NORVANE://x", 5000);
    bar.OnTimer(CTipBar::kFadeInTimer);
    take();
    bar.OnClick();
    // A click on a bar with an address kills the fade-in and display timers and starts the
    // fade-out.
    EXPECT_EQ((Events{"kill 2", "kill 1", "set 3 100"}), take());
    bar.Show("go", "http://example.org/", 5000);
    bar.OnClick();
    EXPECT_EQ((std::vector<std::string>{"NORVANE://x", "http://example.org/"}), opened);
}

} // namespace
