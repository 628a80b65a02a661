#pragma once

#include "platform/com/com.h"
#include "platform/richedit/rich_edit.h"
#include "platform/winmsg/winmsg.h"
#include "quillex/richedit/element_record.h"

#include <QImage>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class IOleObject;
class QMimeData;
class QWidget;

// Pixels to hundredths of a millimetre at a resolution in pixels per inch, rounded.
int32_t PixelsToHimetric(int32_t pixels, int32_t pixelsPerInch);

// The rich edit control with its element list and the picture-library folder.
class CRichEditBase {
public:
    CRichEditBase();
    virtual ~CRichEditBase();
    CRichEditBase(const CRichEditBase&) = delete;
    CRichEditBase& operator=(const CRichEditBase&) = delete;

    platform::RichEdit* Control() const { return m_control.data(); }
    bool IsWindow() const { return !m_control.isNull(); }

    std::vector<std::unique_ptr<ElementRecord>>& Elements() { return m_elements; }
    const std::vector<std::unique_ptr<ElementRecord>>& Elements() const { return m_elements; }
    // The record an object's user value points at, or null when it is not one of ours.
    ElementRecord* FindElement(uintptr_t userValue) const;
    void DestroyElements();

    const std::string& PictureLibraryFolder() const { return m_pictureLibraryFolder; }
    void SetPictureLibraryFolder(const std::string& folder) { m_pictureLibraryFolder = folder; }

    // The registered name of the private clipboard format, as a MIME type.
    static QString PrivateFormat();

    // OLE callback QueryAcceptData for a drop: returns S_OK, E_FAIL or E_NOTIMPL.
    int32_t QueryAcceptData(const QMimeData* data, bool drop, bool really) const;

    // A new picture object of the picture library in the picture-library folder (loaded once per
    // process and kept). E_FAIL when the library or its export is missing.
    HRESULT CreatePictureObject(IOleObject** out);

protected:
    QPointer<platform::RichEdit> m_control;
    std::vector<std::unique_ptr<ElementRecord>> m_elements;
    std::string m_pictureLibraryFolder;
};

// The conversation's control: formats, appending, history, links, context menu.
class CMessageRichEdit : public CRichEditBase {
public:
    // One link range; its address is what message 1724 carries.
    struct LinkRange {
        int32_t start = 0;
        int32_t end = 0;
        int32_t code = 0;
        const char* value = nullptr; // owned by the view's link map
    };

    struct MenuItem {
        int id = 0;
        QString caption;
        bool enabled = true;
    };
    // Shows the menu and returns the chosen command (0 = none). Tests replace it.
    using MenuPresenter = std::function<int(const std::vector<MenuItem>& items, const QPoint& globalPos)>;
    // Opens the text of a link that no range claims (default: the shell's "open").
    using LinkOpener = std::function<void(const QString& text)>;

    CMessageRichEdit();
    ~CMessageRichEdit() override;

    // Creates the control as a child of the parent window (read-only, multi-line, vertical scroll
    // bar), gives it a window handle and sets it up: link notifications, formats, background, OLE
    // callback. Message 1724 goes to the parent window.
    bool Create(HWND parent, const QRect& rect = QRect(0, 0, 1000, 1000));
    void Destroy();
    HWND Handle() const { return m_hwnd; }

    void SetLinkOpener(LinkOpener opener) { m_openLink = std::move(opener); }
    void SetMenuPresenter(MenuPresenter presenter) { m_presentMenu = std::move(presenter); }

    // Set-up steps
    void InitFormats();
    void CreateBackground();

    // Text operations; texts are GBK byte strings
    int32_t TextLength() const;
    int AppendText(const char* text, const platform::CharFormat& format, int codesAllowed, int codeMode);
    void Clear();
    void InsertAtSelection(const char* text);
    void ScrollToBottom();
    bool AtBottom() const;
    void SetBodyIndent();
    void ResetFormatAtEnd();
    void TrimHistory(int limit, int removeCount);
    // Text was inserted (delta > 0) or removed (delta < 0) just behind position `after`: every
    // recorded position behind it moves by delta (elements, link ranges, anchors, message starts).
    void MovePositions(int32_t after, int32_t delta);
    // Cuts the oldest messages while the text is taller than maxHeight pixels (as far as the
    // control can tell before laying it out), keeping at least the newest message.
    void FitHistory(double maxHeight);

    // Link operations
    void AddLinkRange(int32_t start, int32_t end, int32_t code, const char* value);
    void Unlink(int32_t code, const char* value);
    // Unlink for every range whose value is one of these, in one pass over the text.
    void UnlinkValues(const std::unordered_set<const char*>& values);
    void MarkLinkChosen(const char* value);
    void DropAnchors();

    // Window messages sent to the control's handle (WM_COMMAND 59/60/40099, 5675, 1129, WM_DESTROY,
    // WM_VSCROLL, WM_SETREDRAW).
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Context menu at a point of the client area: the items with their enabling.
    std::vector<MenuItem> ContextMenuItems(const QPoint& point);
    void OnContextMenu(const QPoint& point);
    // A link notification from the control.
    void OnLink(uint32_t mouseMessage, platform::CharRange range);
    // Scroll tracking, before a scrolling message is processed.
    void TrackScroll(bool verticalScroll);
    // Moves every embedded window over its placeholder character.
    void MoveEmbeddedWindows();

    // Embedded objects, inserted at the selection; paths in the system code page.
    // 1 when the picture was inserted, 0 when the library or the file failed (nothing inserted).
    int InsertPicture(const std::string& path, ElementRecord* element);
    // The last insertion failed because the picture would pass what the conversation or the
    // process may hold decoded, not because of the file.
    bool OverBudget() const { return m_overBudget; }
    int InsertBlankAnchor();
    int InsertWindowPlaceholder(HWND window);
    void InsertEmbedLinkIcon(int persistent);
    // A frame of that size (at least 16 x 16) with the text in it, standing in for a window.
    int InsertFramePlaceholder(QSize size, const QString& text);
    void InsertSendingPicture(const std::string& localPath, const std::string& descriptor);
    void InsertNotFoundPicture();
    // Paints the part `rect` of the background at (0, 0); false when there is no background.
    bool PaintBackground(QPainter& painter, const QRect& rect) const;

    // State other parts of the view use
    platform::CharFormat& DefaultFormat() { return m_defaultFormat; }
    const platform::CharFormat& LinkFormat() const { return m_linkFormat; }
    const platform::CharFormat& SegmentFormat() const { return m_segmentFormat; }
    int CodeMode() const { return m_codeMode; }
    void SetCodeMode(int on) { m_codeMode = on; }
    int32_t SelfUin() const { return m_selfUin; }
    void SetSelfUin(int32_t uin) { m_selfUin = uin; }
    uint32_t BackgroundColor() const { return m_backgroundColor; }
    const std::string& AppFolder() const { return m_appFolder; }
    void SetAppFolder(const std::string& folder) { m_appFolder = folder; }
    const std::string& ComponentFolder() const { return m_componentFolder; }
    void SetComponentFolder(const std::string& folder) { m_componentFolder = folder; }
    std::vector<int32_t>& Anchors() { return m_anchors; }
    std::vector<LinkRange>& LinkRanges() { return m_linkRanges; }
    std::vector<int32_t>& MessageStarts() { return m_messageStarts; }

    // Turns redrawing off for its lifetime, then on with an immediate redraw.
    class RedrawGuard {
    public:
        explicit RedrawGuard(CMessageRichEdit& edit);
        ~RedrawGuard();
        RedrawGuard(const RedrawGuard&) = delete;
        RedrawGuard& operator=(const RedrawGuard&) = delete;

    private:
        CMessageRichEdit& m_edit;
    };

    // Keeps a conversation that was at the bottom at the bottom while objects are replaced.
    class ScrollKeeper {
    public:
        explicit ScrollKeeper(CMessageRichEdit& edit);
        ~ScrollKeeper();
        ScrollKeeper(const ScrollKeeper&) = delete;
        ScrollKeeper& operator=(const ScrollKeeper&) = delete;

    private:
        CMessageRichEdit& m_edit;
        bool m_atBottom = true;
        bool m_toggled = false;
    };

private:
    // Inserts a new object of the picture library; load = the file to show, or empty for none.
    int InsertObject(const std::string& load, uintptr_t user, int32_t extentX, int32_t extentY, uint32_t flags,
                     const QString& label);
    // Removes the text of the first removeCount recorded messages and moves every list with it.
    void CutHistory(int removeCount);
    void InsertPlain(const std::string& gbk, const platform::CharFormat& format);
    void InsertSegment(const std::string& gbk);
    void Copy();

    // Lines of the message being written (from SetBodyIndent to ResetFormatAtEnd): the first
    // kShownLines are shown, the rest counted and named in one line at its end.
    static constexpr int kShownLines = 1000;
    bool m_bodyOpen = false;
    int m_bodyLines = 0;
    int m_foldedLines = 0;
    bool m_foldedPartLine = false; // text after the last line break left out

    uint32_t m_backgroundColor = 0xFFFFFF;
    int32_t m_selfUin = 0;
    std::vector<int32_t> m_anchors;
    std::string m_appFolder;
    std::string m_componentFolder;
    platform::CharFormat m_defaultFormat;
    platform::CharFormat m_linkFormat;
    platform::CharFormat m_segmentFormat;
    int m_codeMode = 0;
    std::vector<LinkRange> m_linkRanges;
    std::vector<int32_t> m_messageStarts;
    QImage m_background;
    HWND m_hwnd = nullptr;
    IUnknown* m_site = nullptr; // the client site of our objects (one reference)
    // Decoded pixels of the pictures in the conversation; a picture that would take it past
    // kConversationPixels is not shown.
    static constexpr int64_t kConversationPixels = 64LL * 1024 * 1024;
    std::shared_ptr<int64_t> m_pixels = std::make_shared<int64_t>(0);
    bool m_overBudget = false;
    // Expires when the object goes; callbacks that may outlive it look here first.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    LinkOpener m_openLink;
    MenuPresenter m_presentMenu;
};
