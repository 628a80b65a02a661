/*
 * Runs a notice bar through a cycle of timers: Show stores the line and calls Start, which places
 * the bar over the target's top edge and starts the fade-in, or the display timer where there is
 * no transparency. OnTimer then moves from fade-in to display to fade-out. m_timer holds the id of
 * the running timer, or -1 for none. TipBarWindow only forwards paints and left clicks to its
 * CTipBar, and Detach cuts that link before the window is deleted. Timers and the cursor test go
 * through hooks when these are set, and otherwise to the platform's window timers and the real
 * cursor.
 */
#include "quillex/ui/tip_bar.h"

#include "platform/gbk/gbk.h"
#include "quillex/ui/link_opener.h"

#include <QAbstractScrollArea>
#include <QCursor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <cctype>

namespace quillex {
namespace {

QColor colorFromRef(uint32_t ref) {
    return QColor(int(ref & 0xFF), int((ref >> 8) & 0xFF), int((ref >> 16) & 0xFF));
}

QFont barFont() {
    QFont font(QStringLiteral("宋体"));
    font.setPointSizeF(9.5);
    return font;
}

// The line's rectangle: left 3, top 2, right (client width - 6), bottom 16.
QRect lineRect(int clientWidth) {
    // QRect's corner form counts the bottom-right point in, hence the -1s: at a client width of
    // 100 the rectangle is 91 x 14.
    return QRect(QPoint(3, 2), QPoint(clientWidth - 6 - 1, 16 - 1));
}

QString lineText(const std::string& gbk) {
    return platform::fromGbk(QByteArray::fromStdString(gbk));
}

} // namespace

// A frameless tool window that neither takes focus nor activates when shown, so the conversation
// keeps the keyboard.
TipBarWindow::TipBarWindow(CTipBar* bar, QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), m_bar(bar) {
    setObjectName(QStringLiteral("CTipBar"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
}

void TipBarWindow::paintEvent(QPaintEvent*) {
    // m_bar is null after Detach, so a paint that arrives while the window is being deleted
    // reaches no CTipBar.
    if (m_bar == nullptr)
        return;
    QPainter painter(this);
    m_bar->Paint(painter);
}

void TipBarWindow::mouseReleaseEvent(QMouseEvent* e) {
    if (m_bar != nullptr && e->button() == Qt::LeftButton)
        m_bar->OnClick();
}

CTipBar::CTipBar() = default;

CTipBar::~CTipBar() {
    Destroy();
}

void CTipBar::SetTimerHooks(SetTimerFn set, KillTimerFn kill) {
    m_setTimer = std::move(set);
    m_killTimer = std::move(kill);
}

int CTipBar::Create(HWND target) {
    QWidget* owner = platform::WidgetFromHandle(target);
    // A second Create while a window exists returns 0 and changes nothing.
    if (owner == nullptr || m_window)
        return 0;
    m_target = target;
    auto* window = new TipBarWindow(this, owner);
    m_window = window;
    window->setGeometry(0, 0, 100, 100);
    // Only WM_TIMER is handled; the timer's id goes straight to OnTimer.
    m_hwnd = platform::RegisterWindow(window, [this](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
        if (message == WM_TIMER)
            OnTimer(wParam);
        return 0;
    });
    // A transparent window shows nothing until its first alpha is applied.
    if (m_layered)
        window->setWindowOpacity(0.0);
    Publish();
    return 1;
}

void CTipBar::Destroy() {
    if (m_timer != -1)
        StopTimer(uintptr_t(m_timer));
    m_timer = -1;
    if (m_hwnd != nullptr)
        platform::UnregisterWindow(m_hwnd);
    m_hwnd = nullptr;
    // The window is detached and the pointer cleared before the delete, so the window's last
    // events cannot call back in. Running Destroy twice, as the destructor does after an explicit
    // call, finds nothing left to free.
    if (TipBarWindow* window = m_window.data()) {
        window->Detach();
        m_window.clear();
        delete window;
    }
}

// Whatever the hook or the platform returns is stored in m_timer as the running timer's id.
uintptr_t CTipBar::StartTimer(uintptr_t id, uint32_t ms) {
    if (m_setTimer)
        return m_setTimer(id, ms);
    return platform::SetTimer(m_hwnd, id, ms);
}

void CTipBar::StopTimer(uintptr_t id) {
    if (m_killTimer)
        m_killTimer(id);
    else if (m_hwnd != nullptr)
        platform::KillTimer(m_hwnd, id);
}

bool CTipBar::CursorOver() const {
    if (m_cursorOver)
        return m_cursorOver();
    // With no probe set, the cursor counts only while the bar is visible and the global cursor
    // position lies in its screen geometry.
    return m_window && m_window->isVisible() && m_window->geometry().contains(QCursor::pos());
}

void CTipBar::Publish() {
    if (!m_window)
        return;
    m_window->setProperty("text", lineText(Text()));
    m_window->setProperty("url", lineText(m_url));
    m_window->setCursor(m_url.empty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void CTipBar::SetVisible(int visible) {
    m_visible = visible;
    Publish();
}

// Each Show replaces the single line and restarts the whole cycle, even in the middle of a fade.
void CTipBar::Show(const std::string& text, const std::string& url, int displayTime) {
    m_url = url;
    m_displayTime = displayTime;
    m_lines.clear();
    m_lines.push_back(text);
    m_current = 0;
    Publish();
    if (m_window)
        m_window->update();
    Start();
}

void CTipBar::Start() {
    if (m_timer != -1)
        StopTimer(uintptr_t(m_timer));
    m_timer = -1;
    // A target that is missing or hidden leaves no timer running and the bar not shown.
    if (Reposition() == 0)
        return;
    m_window->show();
    SetVisible(1);
    if (m_layered)
        m_timer = intptr_t(StartTimer(kFadeInTimer, kFadeInInterval));
    else
        m_timer = intptr_t(StartTimer(kDisplayTimer, uint32_t(m_displayTime)));
}

int CTipBar::Reposition() {
    QWidget* target = platform::WidgetFromHandle(m_target);
    if (target == nullptr || !m_window)
        return 0;
    if (!target->isVisible()) {
        m_window->hide();
        return 0;
    }
    const QPoint topLeft = target->mapToGlobal(QPoint(0, 0));
    int clientWidth = target->contentsRect().width();
    if (auto* area = qobject_cast<QAbstractScrollArea*>(target))
        clientWidth = area->viewport()->width();
    // Without a scroll bar the 2 cancels the +2 below, so the bar starts one pixel up and left of
    // the target and is exactly as wide. With a scroll bar 16 wide it is 16 narrower, so it stops
    // short of the scroll bar.
    int reduction = 2;
    if (clientWidth < target->width())
        reduction = target->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, target) + 2;
    m_window->setGeometry(topLeft.x() - 1, topLeft.y() - 1, target->width() - reduction + 2, m_height);
    // Moving never shows the bar; Start shows it only after this call.
    if (m_visible == 0)
        m_window->hide();
    return 1;
}

void CTipBar::ApplyAlpha() {
    // Only the low byte is applied, as an opacity of alpha/255.
    m_appliedAlpha = m_alpha & 0xFF;
    if (m_window)
        m_window->setWindowOpacity(m_appliedAlpha / 255.0);
}

void CTipBar::OnTimer(uintptr_t id) {
    switch (id) {
    // While the cursor rests on the bar, the display is renewed one second at a time; otherwise
    // fade-out starts with ticks of m_stepInterval.
    case kDisplayTimer:
        StopTimer(kDisplayTimer);
        m_timer = -1;
        if (CursorOver())
            m_timer = intptr_t(StartTimer(kDisplayTimer, 1000));
        else
            m_timer = intptr_t(StartTimer(kFadeOutTimer, uint32_t(m_stepInterval)));
        break;
    case kFadeInTimer:
        // From the initial 16, the ticks apply 16, 38, … 236. The next tick finds 258 and switches
        // to the display timer.
        if (m_alpha > 255) {
            StopTimer(kFadeInTimer);
            m_timer = -1;
            m_timer = intptr_t(StartTimer(kDisplayTimer, uint32_t(m_displayTime)));
        } else {
            if (m_layered)
                ApplyAlpha();
            m_alpha += kAlphaStep;
        }
        break;
    case kFadeOutTimer:
        // Pointing at the bar during the fade-out starts the cycle again from Start.
        if (CursorOver()) {
            Start();
            break;
        }
        // From 258, the ticks apply 236 down to 16 in steps of 22, and the tick that reaches -6
        // hides the bar. Without transparency, the first tick hides it.
        if (m_layered) {
            m_alpha -= kAlphaStep;
            if (m_alpha >= 16) {
                ApplyAlpha();
                break;
            }
        }
        StopTimer(kFadeOutTimer);
        if (m_window)
            m_window->hide();
        SetVisible(0);
        m_timer = -1;
        break;
    default:
        break;
    }
}

void CTipBar::OnClick() {
    if (m_url.empty())
        return;
    // The bar starts to go away; a fade-in still running must not bring it back.
    if (m_timer != -1 && m_timer != intptr_t(kDisplayTimer))
        StopTimer(uintptr_t(m_timer));
    // Running the display step now starts the fade-out at once, or a one-second wait if the cursor
    // is over the bar.
    OnTimer(kDisplayTimer);
    // Both IM client schemes are exactly ten characters long. They go to the shell hidden, and
    // every other address goes through OpenLink's checks.
    std::string head = m_url.substr(0, 10);
    for (char& c : head)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string url = m_url; // OpenLink may reach code that shows another notice
    if (head == "rkestro://" || head == "norvane://")
        ShellExecuteOpen(url, std::string(), SW_HIDE);
    else
        OpenLink(nullptr, url.c_str(), SW_SHOW);
}

void CTipBar::Measure() {
    if (!m_window || m_current < 0)
        return;
    const QFontMetrics metrics(barFont(), m_window);
    // The height is the wrapped text plus 2 pixels above and 2 below; a wrapped height of 26 gives
    // a bar 30 high.
    const QRect measured = metrics.boundingRect(lineRect(m_window->width()), Qt::TextWordWrap, lineText(Text()));
    // The bar is repositioned only when the height changes, so a paint that measures does not
    // resize the bar every time.
    if (measured.height() + 4 != m_height) {
        m_height = measured.height() + 4;
        Reposition();
    }
}

void CTipBar::Paint(QPainter& painter) {
    if (!m_window || !m_window->isVisible())
        return;
    // With no line, the bar is just its background colour.
    painter.fillRect(m_window->rect(), colorFromRef(kBackgroundColour));
    if (m_current < 0)
        return;
    // Measuring can resize the bar, which brings another paint at the new height.
    Measure();
    const QFont font = barFont();
    const QFontMetrics metrics(font, m_window);
    const QString text = lineText(Text());
    QRect rect = lineRect(m_window->width());
    const QRect measured = metrics.boundingRect(rect, Qt::TextWordWrap, text);
    // The rectangle is cut to the measured height so the text sits at the top.
    rect.setBottom(rect.top() + measured.height() - 1);
    painter.setFont(font);
    painter.setPen(colorFromRef(kTextColour));
    // A word longer than the line ends in an ellipsis.
    if (measured.width() > rect.width())
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignTop, metrics.elidedText(text, Qt::ElideRight, rect.width()));
    else
        painter.drawText(rect, Qt::TextWordWrap, text);
}

} // namespace quillex
