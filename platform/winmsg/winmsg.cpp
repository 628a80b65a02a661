/*
 * Keeps a process-wide table from handles to widgets and their message procedures, and provides
 * sending, posting, timers and destruction on top of Qt. Each call takes the registry's lock,
 * looks the handle up with find, and copies the procedure or observer it needs before releasing
 * the lock, so procedures run unlocked and may call back into the registry. Posted messages and
 * timer ticks reach the single Dispatcher as events or signals and go to the procedure through
 * deliver. An entry goes when its widget emits destroyed, on UnregisterWindow, or in
 * DestroyWindow.
 */
#include "platform/winmsg/winmsg.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <map>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// The QPointer turns null as soon as the widget is deleted, so find treats the handle as gone even
// before the destroyed handler has removed the entry.
struct Window {
    QPointer<QWidget> widget;
    WindowProc proc;
    MessageObserver observer;
    intptr_t userData = 0;
    std::map<uintptr_t, QTimer*> timers;
};

const QEvent::Type kPostedMessage = static_cast<QEvent::Type>(QEvent::User + 0x2A89);

class PostedMessage : public QEvent {
public:
    PostedMessage(HWND h, UINT m, WPARAM w, LPARAM l)
        : QEvent(kPostedMessage), hwnd(h), message(m), wParam(w), lParam(l) {}
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

LRESULT deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Receives posted messages on the GUI thread; events to one receiver keep their order.
class Dispatcher : public QObject {
public:
    // The procedure's result is dropped, since a posted message has no caller to return it to;
    // other events go to QObject.
    bool event(QEvent* e) override {
        if (e->type() == kPostedMessage) {
            auto* m = static_cast<PostedMessage*>(e);
            deliver(m->hwnd, m->message, m->wParam, m->lParam);
            return true;
        }
        return QObject::event(e);
    }
};

struct Registry {
    // Recursive, so a thread that already holds the lock can take it again.
    std::recursive_mutex mutex;
    std::map<uintptr_t, Window> windows;
    std::map<const QWidget*, uintptr_t> byWidget;
    uintptr_t next = 0x10000;
    Dispatcher* dispatcher = nullptr; // created on the GUI thread by the first registration
};

Registry& registry() {
    static Registry* r = new Registry; // lives for the process; posted events may outlive users
    return *r;
}

uintptr_t key(HWND h) {
    return reinterpret_cast<uintptr_t>(h);
}
HWND handle(uintptr_t k) {
    return reinterpret_cast<HWND>(k);
}

// Null both for handles never registered and for those whose widget is already deleted.
Window* find(Registry& r, HWND hwnd) {
    auto it = r.windows.find(key(hwnd));
    if (it == r.windows.end() || it->second.widget.isNull())
        return nullptr;
    return &it->second;
}

// Stops the window's timers and queues their deletion, then drops both map entries; the reverse
// map is searched by value because only the key is known. An unknown key does nothing, so a second
// removal has no effect.
void removeLocked(Registry& r, uintptr_t k) {
    auto it = r.windows.find(k);
    if (it == r.windows.end())
        return;
    for (auto& [id, timer] : it->second.timers) {
        timer->stop();
        timer->deleteLater();
    }
    for (auto w = r.byWidget.begin(); w != r.byWidget.end(); ++w)
        if (w->second == k) {
            r.byWidget.erase(w);
            break;
        }
    r.windows.erase(it);
}

// The procedure is looked up under the lock but called after it is released; a missing window or
// an empty procedure gives 0.
LRESULT deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowProc proc;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        Window* w = find(r, hwnd);
        if (w == nullptr)
            return 0;
        proc = w->proc; // a copy: the procedure may replace itself or destroy its window
    }
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

} // namespace

// The first call creates the dispatcher on the calling thread. A widget already registered keeps
// its handle and takes the new procedure only if one is given; a new widget gets the next key, and
// its destroyed signal removes the entry.
HWND RegisterWindow(QWidget* widget, WindowProc proc) {
    if (widget == nullptr)
        return nullptr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.dispatcher == nullptr)
        r.dispatcher = new Dispatcher;
    auto existing = r.byWidget.find(widget);
    if (existing != r.byWidget.end()) {
        if (proc)
            r.windows[existing->second].proc = std::move(proc);
        return handle(existing->second);
    }
    uintptr_t k = r.next++;
    Window& w = r.windows[k];
    w.widget = widget;
    w.proc = std::move(proc);
    r.byWidget[widget] = k;
    QObject::connect(widget, &QObject::destroyed, r.dispatcher, [k] {
        Registry& reg = registry();
        std::lock_guard l(reg.mutex);
        removeLocked(reg, k);
    });
    return handle(k);
}

void UnregisterWindow(HWND hwnd) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    removeLocked(r, key(hwnd));
}

bool SetWindowProc(HWND hwnd, WindowProc proc) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Window* w = find(r, hwnd);
    if (w == nullptr)
        return false;
    w->proc = std::move(proc);
    return true;
}

bool IsWindow(HWND hwnd) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return find(r, hwnd) != nullptr;
}

QWidget* WidgetFromHandle(HWND hwnd) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Window* w = find(r, hwnd);
    return w != nullptr ? w->widget.data() : nullptr;
}

HWND HandleFromWidget(const QWidget* widget) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.byWidget.find(widget);
    return it != r.byWidget.end() ? handle(it->second) : nullptr;
}

// Ancestors without a handle are skipped; the walk stops at the first one that has one.
HWND GetParent(HWND hwnd) {
    QWidget* w = WidgetFromHandle(hwnd);
    if (w == nullptr)
        return nullptr;
    for (QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget())
        if (HWND h = HandleFromWidget(p))
            return h;
    return nullptr;
}

// WM_DESTROY goes to the window and then to every registered descendant found by the recursive
// findChildren. All their entries are removed before the widget is deleted, so the destroyed
// handlers find nothing left to remove.
bool DestroyWindow(HWND hwnd) {
    QWidget* widget = WidgetFromHandle(hwnd);
    if (widget == nullptr)
        return false;
    // The window hears WM_DESTROY first, then its registered descendants.
    std::vector<HWND> order{hwnd};
    for (QWidget* child : widget->findChildren<QWidget*>())
        if (HWND h = HandleFromWidget(child))
            order.push_back(h);
    for (HWND h : order)
        deliver(h, WM_DESTROY, 0, 0);
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (HWND h : order)
            removeLocked(r, key(h));
    }
    delete widget;
    return true;
}

intptr_t SetWindowUserData(HWND hwnd, intptr_t value) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Window* w = find(r, hwnd);
    if (w == nullptr)
        return 0;
    intptr_t old = w->userData;
    w->userData = value;
    return old;
}

intptr_t GetWindowUserData(HWND hwnd) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Window* w = find(r, hwnd);
    return w != nullptr ? w->userData : 0;
}

// The observer is called unlocked with posted set to false, before the procedure runs.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MessageObserver observer;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        Window* w = find(r, hwnd);
        if (w == nullptr)
            return 0;
        observer = w->observer;
    }
    if (observer)
        observer(hwnd, message, wParam, lParam, false);
    return deliver(hwnd, message, wParam, lParam);
}

// The event is queued while the lock is held, so the existence check and the queuing happen
// together. The observer runs afterwards with posted set to true.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MessageObserver observer;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        Window* w = find(r, hwnd);
        if (w == nullptr || r.dispatcher == nullptr)
            return false;
        observer = w->observer;
        QCoreApplication::postEvent(r.dispatcher, new PostedMessage(hwnd, message, wParam, lParam));
    }
    if (observer)
        observer(hwnd, message, wParam, lParam, true);
    return true;
}

// An id already in use keeps its timer and restarts it with the new interval. Each tick goes
// through deliver, which does nothing once the window is gone.
uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT elapseMs) {
    if (id == 0)
        return 0;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Window* w = find(r, hwnd);
    if (w == nullptr)
        return 0;
    QTimer*& timer = w->timers[id];
    if (timer == nullptr) {
        timer = new QTimer(r.dispatcher);
        QObject::connect(timer, &QTimer::timeout, r.dispatcher, [hwnd, id] { deliver(hwnd, WM_TIMER, id, 0); });
    }
    timer->start(static_cast<int>(elapseMs));
    return id;
}

// False for a dead handle and also for an id with no timer.
bool KillTimer(HWND hwnd, uintptr_t id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Window* w = find(r, hwnd);
    if (w == nullptr)
        return false;
    auto it = w->timers.find(id);
    if (it == w->timers.end())
        return false;
    it->second->stop();
    it->second->deleteLater();
    w->timers.erase(it);
    return true;
}

// Does nothing when the handle is not a window.
void SetMessageObserver(HWND hwnd, MessageObserver observer) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (Window* w = find(r, hwnd))
        w->observer = std::move(observer);
}

} // namespace platform
