#pragma once

// Window handles and window messages between the component and its host.
// One registry per process (this library is shared, so the host and the component see the
// same handles). A handle names a QWidget together with a message procedure; messages are
// delivered synchronously (SendMessage) or through the Qt event loop in the order they were
// posted (PostMessage). Everything runs on the GUI thread except PostMessage and IsWindow,
// which may be called from any thread.

#include <cstdint>
#include <functional>

class QWidget;

// Opaque handle; never dereferenced. Null is no window.
using HWND = struct WindowHandleTag*;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// Platform message numbers.
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_COPY = 0x0301;
inline constexpr UINT WM_USER = 0x0400;

// Scroll request codes (low word of wParam of WM_VSCROLL).
inline constexpr WPARAM SB_BOTTOM = 7;

// Messages between the component and the host window.
inline constexpr UINT WM_KX_PAGE_COMPLETE = 1124;    // 0x464: web page finished, lParam = address
inline constexpr UINT WM_KX_LINK_TEXT = 1129;        // 0x469: wParam = link text, lParam = int32_t* flag
inline constexpr UINT WM_KX_PAGE_PROGRESS = 1144;    // 0x478: wParam = progress, lParam = maximum
inline constexpr UINT WM_KX_LINK_CLICK = 1724;       // 0x6BC: lParam = link-range record
inline constexpr UINT WM_KX_PAGE_CLOSED = 2023;      // 0x7E7: posted, web view closed itself
inline constexpr UINT WM_KX_SETTINGS_CHANGED = 2025; // 0x7E9: settings record changed
inline constexpr UINT WM_KX_SCROLL_BOTTOM = 2027;    // 0x7EB: posted after WM_SIZE
inline constexpr UINT WM_KX_INPUT_FILLED = 2034;     // 0x7F2: wParam = text put into the input box
inline constexpr UINT WM_KX_PAINT_BACKGROUND = 5675; // 0x162B: wParam = painter, lParam = rectangle
inline constexpr UINT WM_KX_PACKET = 10889;          // 0x2A89: posted, wParam = buffer with one reference

inline constexpr uint16_t LOWORD(uintptr_t v) {
    return static_cast<uint16_t>(v & 0xFFFF);
}
inline constexpr uint16_t HIWORD(uintptr_t v) {
    return static_cast<uint16_t>((v >> 16) & 0xFFFF);
}
inline constexpr uintptr_t MAKEWPARAM(uint16_t lo, uint16_t hi) {
    return static_cast<uintptr_t>(lo) | (static_cast<uintptr_t>(hi) << 16);
}

namespace platform {

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Gives the widget a handle (a widget already registered keeps its handle; a new procedure
// replaces the old one when given). The handle stops being a window when the widget is
// destroyed or UnregisterWindow is called; handles are never reused.
HWND RegisterWindow(QWidget* widget, WindowProc proc = {});
void UnregisterWindow(HWND hwnd);
// Replaces the message procedure of a window; false when hwnd is not a window.
bool SetWindowProc(HWND hwnd, WindowProc proc);

bool IsWindow(HWND hwnd);
QWidget* WidgetFromHandle(HWND hwnd);
// Handle of the widget, or null when it has none.
HWND HandleFromWidget(const QWidget* widget);
// Nearest ancestor widget that has a handle, or null.
HWND GetParent(HWND hwnd);
// Destroys the window's widget (and with it its children's handles); false when not a window.
bool DestroyWindow(HWND hwnd);

// The per-window user-data slot.
intptr_t SetWindowUserData(HWND hwnd, intptr_t value); // returns the previous value
intptr_t GetWindowUserData(HWND hwnd);

// Calls the window's procedure now and returns its result; 0 when hwnd is not a window or has
// no procedure.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues the message; the event loop delivers posted messages in the order they were posted.
// A message for a window that is gone by then is dropped. False when hwnd is not a window now.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Sends WM_TIMER with wParam = id to the window every elapseMs milliseconds until killed.
// Setting an existing id restarts it. Returns id, or 0 when hwnd is not a window or id is 0.
uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT elapseMs);
bool KillTimer(HWND hwnd, uintptr_t id);

// Observes every message sent or posted to a window before its procedure runs (the scripted
// host logs them). Only one observer per window; an empty function removes it.
using MessageObserver = std::function<void(HWND, UINT, WPARAM, LPARAM, bool posted)>;
void SetMessageObserver(HWND hwnd, MessageObserver observer);

} // namespace platform
