/*
 * Tests the window-message layer that gives Qt widgets handles and window procedures.
 * `SendMessage` calls the procedure at once and returns its result. `PostMessage` queues the call
 * for the Qt event loop, in posting order. Destroying the widget, or calling `DestroyWindow`, ends
 * the handle, drops its queued messages, and makes later calls return 0 or false. Timers deliver
 * WM_TIMER until killed, and an observer sees every send and post. `pump` drives the event loop so
 * that posted messages arrive.
 */
#include "platform/winmsg/winmsg.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// One call to a window procedure as a test recorded it.
struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Runs at least one 5 ms pass of the event loop, then more passes until `ms` has elapsed; with 0
// it runs exactly one.
void pump(int ms = 0) {
    QElapsedTimer t;
    t.start();
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (t.elapsed() < ms);
}

TEST(WinMsg, SendCallsTheProcedureNowAndPostKeepsOrder) {
    QWidget widget;
    std::vector<Received> got;
    HWND h = platform::RegisterWindow(&widget, [&](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        got.push_back({m, w, l});
        // Returning the message plus one lets the test check that `SendMessage` returns the
        // procedure's result: the expected 1725 is WM_KX_LINK_CLICK plus one.
        return static_cast<LRESULT>(m) + 1;
    });
    ASSERT_TRUE(platform::IsWindow(h));
    EXPECT_EQ(h, platform::HandleFromWidget(&widget));
    EXPECT_EQ(&widget, platform::WidgetFromHandle(h));
    // Registering again without a procedure returns the existing handle and leaves the first
    // procedure in place.
    EXPECT_EQ(h, platform::RegisterWindow(&widget)); // one handle per widget, procedure kept

    EXPECT_EQ(1725, platform::SendMessage(h, WM_KX_LINK_CLICK, 1, 2));
    ASSERT_EQ(1u, got.size());

    for (WPARAM i = 0; i < 50; ++i)
        EXPECT_TRUE(platform::PostMessage(h, WM_KX_SCROLL_BOTTOM, i, 0));
    EXPECT_EQ(1u, got.size()); // nothing delivered before the event loop runs
    pump();
    // 51 is the one sent call plus the 50 posts, and the wParam check below shows they arrive in
    // the order posted.
    ASSERT_EQ(51u, got.size());
    for (WPARAM i = 0; i < 50; ++i)
        EXPECT_EQ(i, got[1 + i].wParam);
}

TEST(WinMsg, DestroyedWindowStopsBeingAWindowAndDropsPostedMessages) {
    auto widget = std::make_unique<QWidget>();
    int calls = 0;
    HWND h = platform::RegisterWindow(widget.get(), [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++calls; });
    EXPECT_TRUE(platform::PostMessage(h, 2027, 0, 0));
    // The message posted just above is still queued; destroying the widget means it is never
    // delivered.
    widget.reset();
    EXPECT_FALSE(platform::IsWindow(h));
    pump();
    EXPECT_EQ(0, calls);
    EXPECT_EQ(0, platform::SendMessage(h, 1, 0, 0));
    EXPECT_FALSE(platform::PostMessage(h, 1, 0, 0));
    EXPECT_EQ(nullptr, platform::WidgetFromHandle(h));
    EXPECT_FALSE(platform::IsWindow(nullptr));
    EXPECT_EQ(0, platform::SendMessage(nullptr, 1, 0, 0));

    // a new widget never gets the old handle back
    QWidget other;
    EXPECT_NE(h, platform::RegisterWindow(&other));
}

// GetParent follows the widget parent. Destroying the parent sends WM_DESTROY to it first and then
// to its child, and ends both handles, so a second destroy returns false.
TEST(WinMsg, DestroyWindowSendsDestroyToTheWindowThenItsChildren) {
    auto* parent = new QWidget;
    auto* child = new QWidget(parent);
    std::vector<int> order;
    HWND hp = platform::RegisterWindow(parent, [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == WM_DESTROY)
            order.push_back(1);
        return 0;
    });
    HWND hc = platform::RegisterWindow(child, [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == WM_DESTROY)
            order.push_back(2);
        return 0;
    });
    EXPECT_EQ(hp, platform::GetParent(hc));
    EXPECT_EQ(nullptr, platform::GetParent(hp));
    platform::SetWindowUserData(hc, 42);
    EXPECT_EQ(42, platform::GetWindowUserData(hc));
    EXPECT_TRUE(platform::DestroyWindow(hp));
    EXPECT_EQ((std::vector<int>{1, 2}), order);
    EXPECT_FALSE(platform::IsWindow(hp));
    EXPECT_FALSE(platform::IsWindow(hc));
    EXPECT_FALSE(platform::DestroyWindow(hp));
}

TEST(WinMsg, TimerDeliversUntilKilled) {
    QWidget widget;
    int ticks = 0;
    HWND h = platform::RegisterWindow(&widget, [&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
        if (m == WM_TIMER && w == 7)
            ++ticks;
        return 0;
    });
    // A timer id of 0 is refused and returns 0; any other id is returned as given.
    EXPECT_EQ(0u, platform::SetTimer(h, 0, 10));
    EXPECT_EQ(7u, platform::SetTimer(h, 7, 5));
    QElapsedTimer t;
    t.start();
    // Waits for up to 5 seconds for two ticks, so that a slow machine does not fail the test.
    while (ticks < 2 && t.elapsed() < 5000)
        pump(5);
    EXPECT_GE(ticks, 2);
    EXPECT_TRUE(platform::KillTimer(h, 7));
    EXPECT_FALSE(platform::KillTimer(h, 7));
    int before = ticks;
    pump(40);
    // After KillTimer, 40 ms of event processing adds no ticks.
    EXPECT_EQ(before, ticks);
}

TEST(WinMsg, ObserverSeesSentAndPostedMessagesInCallOrder) {
    QWidget widget;
    HWND h = platform::RegisterWindow(&widget, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    std::vector<std::pair<UINT, bool>> seen;
    platform::SetMessageObserver(h, [&](HWND, UINT m, WPARAM, LPARAM, bool posted) { seen.push_back({m, posted}); });
    platform::PostMessage(h, 2027, 0, 0);
    platform::SendMessage(h, 2025, 0, 0);
    pump();
    // The posted message comes first although it is delivered only at `pump`, so the observer is
    // called when Post or Send is called, with `posted` telling which.
    EXPECT_EQ((std::vector<std::pair<UINT, bool>>{{2027, true}, {2025, false}}), seen);
}

} // namespace
