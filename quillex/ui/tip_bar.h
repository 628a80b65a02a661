#pragma once

// One-line notice laid over the top edge of the conversation: it fades in, stays for its display
// time (longer while the mouse is over it), fades out, and opens its URL when clicked.

#include "platform/winmsg/winmsg.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quillex {

class CTipBar;

// The bar's pop-up window.
class TipBarWindow : public QWidget {
public:
    TipBarWindow(CTipBar* bar, QWidget* owner);
    void Detach() { m_bar = nullptr; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    CTipBar* m_bar;
};

class CTipBar {
public:
    enum TimerId : uintptr_t { kDisplayTimer = 1, kFadeInTimer = 2, kFadeOutTimer = 3 };
    static constexpr int kAlphaStep = 22;
    static constexpr int kFadeInInterval = 50;
    static constexpr uint32_t kBackgroundColour = 0xFBECDE;
    static constexpr uint32_t kTextColour = 0xB52D06;

    // Seams: the window timers (id, milliseconds) -> id, and whether the cursor is over the bar.
    using SetTimerFn = std::function<uintptr_t(uintptr_t id, uint32_t ms)>;
    using KillTimerFn = std::function<void(uintptr_t id)>;
    using CursorProbe = std::function<bool()>;

    CTipBar();
    ~CTipBar();
    CTipBar(const CTipBar&) = delete;
    CTipBar& operator=(const CTipBar&) = delete;

    // Before Create: replace the timers and the cursor probe; `layered` false behaves as a
    // system without window transparency.
    void SetTimerHooks(SetTimerFn set, KillTimerFn kill);
    void SetCursorProbe(CursorProbe probe) { m_cursorOver = std::move(probe); }
    void SetLayered(bool layered) { m_layered = layered; }

    // Creates the bar over the target window (the conversation). 0 for a missing target.
    int Create(HWND target);
    void Destroy();
    // text and url are GBK; an empty url makes the bar not clickable.
    void Show(const std::string& text, const std::string& url, int displayTime);
    int Reposition();
    void OnTimer(uintptr_t id);
    void OnClick();
    // Lays the line out at the bar's width; a new height repositions the bar.
    void Measure();
    void Paint(QPainter& painter);

    // State, for tests and the scripted host
    int Height() const { return m_height; }
    int Alpha() const { return m_alpha; }
    int AppliedAlpha() const { return m_appliedAlpha; }
    intptr_t CurrentTimer() const { return m_timer; }
    int DisplayTime() const { return m_displayTime; }
    int StepInterval() const { return m_stepInterval; }
    bool Visible() const { return m_visible != 0; }
    const std::string& Url() const { return m_url; }
    std::string Text() const { return m_current >= 0 ? m_lines[size_t(m_current)] : std::string(); }
    TipBarWindow* Window() const { return m_window.data(); }

private:
    void Start();
    void ApplyAlpha();
    void SetVisible(int visible);
    uintptr_t StartTimer(uintptr_t id, uint32_t ms);
    void StopTimer(uintptr_t id);
    bool CursorOver() const;
    void Publish();

    int m_height = 16;
    std::vector<std::string> m_lines;
    int m_current = -1;
    std::string m_url;
    HWND m_target = nullptr;
    bool m_layered = true;
    int m_alpha = 16;
    int m_appliedAlpha = -1;
    intptr_t m_timer = -1;
    int m_displayTime = 5000;
    int m_stepInterval = 100;
    int m_visible = 0;

    QPointer<TipBarWindow> m_window;
    HWND m_hwnd = nullptr;
    SetTimerFn m_setTimer;
    KillTimerFn m_killTimer;
    CursorProbe m_cursorOver;
};

} // namespace quillex
