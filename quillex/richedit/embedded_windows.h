#pragma once

// The windows that sit in the conversation over placeholder objects: web pages, Flash movies and
// notices. Each is a child of the rich edit and moves with its placeholder's character.

#include "platform/winmsg/winmsg.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CMessageRichEdit;

// What an "Object" element asks for.
struct WindowRequest {
    int32_t width = 100;
    int32_t height = 100;
    std::string url;  // system code page
    std::string memo; // at most 255 bytes
};

// Stand-in for the Flash control: there is no Flash here. It keeps what it was told (the movie
// of property 102, whether method 112 "play" was called) and draws a placeholder.
class CFlashControl : public QWidget {
public:
    explicit CFlashControl(QWidget* parent = nullptr);
    void SetProperty(int32_t id, const QString& value);
    void Invoke(int32_t id);
    const QString& Movie() const { return m_movie; }
    bool Playing() const { return m_playing; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString m_movie;
    bool m_playing = false;
};

class CEmbeddedWindows {
public:
    // Embedded windows are never larger than this in either direction.
    static constexpr int32_t kMaxSide = 4096;
    // Web pages shown at once in one conversation. Each is a browser of its own; a peer's message
    // of thousands of them must not take the machine's memory. Beyond this a frame with the
    // address stands in.
    static constexpr size_t kMaxWebViews = 8;
    // Windows of any type alive at once in one conversation. Qt's cost of showing a child window
    // grows with the number of its siblings, so a peer's message of thousands of objects froze the
    // view for seconds; objects beyond this are left out until the history's cut takes old ones.
    static constexpr size_t kMaxWindows = 64;

    CEmbeddedWindows() = default;
    ~CEmbeddedWindows();
    CEmbeddedWindows(const CEmbeddedWindows&) = delete;
    CEmbeddedWindows& operator=(const CEmbeddedWindows&) = delete;

    void SetRichEdit(CMessageRichEdit* richEdit) { m_richEdit = richEdit; }

    // Reads type, width, height, url and memo from an attribute text and creates that window.
    int CreateFromAttributes(const char* text);
    // Type 0: web page, 1: Flash, any other: notice. The window goes in at the selection. S_OK.
    int32_t CreateWindowOfType(int32_t type, const WindowRequest& request);

    size_t FlashWindowCount() const { return m_flash.size(); }

    // Makes the web page window of type 0 (a visible child at (0, 0), on its way to the address).
    // The component sets it; without one (or when it makes none) a frame with the address stands in.
    using WebViewMaker = QWidget* (*)(QWidget* parent, int width, int height, const std::string& address);
    static void SetWebViewMaker(WebViewMaker maker);

private:
    HWND Adopt(QWidget* window);

    CMessageRichEdit* m_richEdit = nullptr;
    std::vector<QPointer<CFlashControl>> m_flash; // Flash windows this host made (deleted with it)
    struct Made {
        QPointer<QWidget> window;
        bool web = false; // a web page (not its stand-in frame)
    };
    std::vector<Made> m_windows; // every window this host made and placed, while it lives
};
