#pragma once

// The conversation's rich text control: a QTextEdit that speaks in the rich edit's terms.
// Positions: one per UTF-16 unit, one per embedded object, one per paragraph break
// ("\r\n", "\r" and "\n" each make one break), exactly as the QTextDocument counts them.

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QTextCursor>
#include <QTextEdit>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QMimeData;
class QPainter;

namespace platform {

// Character format mask bits
inline constexpr uint32_t CFM_BOLD = 0x00000001;
inline constexpr uint32_t CFM_ITALIC = 0x00000002;
inline constexpr uint32_t CFM_UNDERLINE = 0x00000004;
inline constexpr uint32_t CFM_LINK = 0x00000020;
inline constexpr uint32_t CFM_CHARSET = 0x08000000;
inline constexpr uint32_t CFM_OFFSET = 0x10000000;
inline constexpr uint32_t CFM_FACE = 0x20000000;
inline constexpr uint32_t CFM_COLOR = 0x40000000;
inline constexpr uint32_t CFM_SIZE = 0x80000000;
// Character effects
inline constexpr uint32_t CFE_BOLD = 0x00000001;
inline constexpr uint32_t CFE_ITALIC = 0x00000002;
inline constexpr uint32_t CFE_UNDERLINE = 0x00000004;
inline constexpr uint32_t CFE_LINK = 0x00000020;
inline constexpr uint32_t CFE_AUTOCOLOR = 0x40000000;
// Selection types
inline constexpr uint32_t SEL_EMPTY = 0x0000;
inline constexpr uint32_t SEL_TEXT = 0x0001;
inline constexpr uint32_t SEL_OBJECT = 0x0002;
inline constexpr uint32_t SEL_MULTICHAR = 0x0004;
inline constexpr uint32_t SEL_MULTIOBJECT = 0x0008;
// Event mask
inline constexpr uint32_t ENM_LINK = 0x04000000;
// Options
inline constexpr uint32_t ECO_AUTOHSCROLL = 0x00000080;
inline constexpr int ECOOP_SET = 1;
inline constexpr int ECOOP_OR = 2;
inline constexpr int ECOOP_AND = 3;
inline constexpr int ECOOP_XOR = 4;
// Mouse messages reported with link notifications
inline constexpr uint32_t RE_WM_MOUSEMOVE = 0x0200;
inline constexpr uint32_t RE_WM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t RE_WM_LBUTTONUP = 0x0202;
inline constexpr uint32_t RE_WM_RBUTTONUP = 0x0205;

// Character format of the rich edit (the parts of CHARFORMAT2 the component uses).
// height is in twips, color is 0x00BBGGRR, face at most 31 characters.
struct CharFormat {
    uint32_t mask = 0;
    uint32_t effects = 0;
    int32_t height = 0;
    int32_t offset = 0;
    uint32_t color = 0;
    uint8_t charSet = 0;
    QString face;

    bool operator==(const CharFormat&) const = default;
};

struct CharRange {
    int32_t cpMin = 0;
    int32_t cpMax = 0;
};

// Vertical scroll information in the scroll bar's terms: nPos runs from nMin to nMax - nPage + 1.
struct ScrollInfo {
    int32_t nMin = 0;
    int32_t nMax = 0;
    int32_t nPage = 0;
    int32_t nPos = 0;
    int32_t nTrackPos = 0;
};

// Something embedded in the text (a picture, a placeholder). The control draws it at its character.
class RichObject {
public:
    virtual ~RichObject() = default;
    // Natural size in device pixels; used when the insertion gave no extent.
    virtual QSize sizePixels() const = 0;
    virtual void paint(QPainter& painter, const QRectF& rect) = 0;
    // What the object shows, in a few words ("picture dat/sendingBmp.gif", "window 12").
    virtual QString describe() const = 0;
};

// An object in the text with the value its inserter gave it.
struct ObjectInfo {
    std::shared_ptr<RichObject> object;
    uintptr_t user = 0;  // the inserter's value, handed back unchanged
    int32_t extentX = 0; // hundredths of a millimetre; 0 x 0 = the object's own size
    int32_t extentY = 0;
    uint32_t flags = 0;
    int32_t cp = -1; // position, filled in by the control's queries
};

// One item of the document walk, in text order.
struct DocItem {
    enum Kind { ParagraphStart, Text, Object };
    Kind kind = Text;
    int32_t position = 0;
    QString text;            // Text: a run of equal format (no paragraph break inside)
    CharFormat format;       // Text and Object: the character format (full mask)
    int32_t indentTwips = 0; // ParagraphStart: the paragraph's start indent
    ObjectInfo object;       // Object
};

class RichEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit RichEdit(QWidget* parent = nullptr);
    ~RichEdit() override;

    // Text and selection
    int32_t textLength() const;                      // positions in the document
    CharRange selection() const;                     // [cpMin, cpMax)
    void setSelection(int32_t cpMin, int32_t cpMax); // (0, -1) selects all; cpMin -1 removes the selection
    QString selectedText() const;                    // paragraph breaks as "\r", objects as U+FFFC
    QString textRange(int32_t cpMin, int32_t cpMax) const;
    QString plainText() const; // the whole text as selectedText() gives it
    void replaceSelection(const QString& text, bool canUndo);
    // Plain text replacing the selection (or everything), in the system code page, fetched in pieces.
    // read(buffer, size) returns the bytes it put there, 0 at the end, negative on error.
    // Returns the number of bytes read.
    int64_t streamInText(const std::function<int64_t(char*, int64_t)>& read, bool selectionOnly);
    uint32_t selectionType() const;

    // Character formats
    CharFormat selectionCharFormat() const; // mask: the fields equal over the selection
    void setSelectionCharFormat(const CharFormat& format);
    // The format merged into each of the ranges (in any order; they may overlap); the selection stays.
    void setCharFormatOfRanges(const std::vector<CharRange>& ranges, const CharFormat& format);
    CharFormat defaultCharFormat() const;
    void setDefaultCharFormat(const CharFormat& format);

    // Paragraph format of the paragraphs touched by the selection
    int32_t paragraphStartIndent() const; // twips
    void setParagraphStartIndent(int32_t twips);

    // Geometry, in coordinates of the control's client area
    int32_t charFromPos(const QPoint& point) const;
    QPoint posFromChar(int32_t cp) const;

    // Objects
    bool insertObject(const ObjectInfo& info);         // replaces the selection; the caret goes behind it
    bool objectAt(int32_t cp, ObjectInfo* info) const; // the object at that position, if there is one
    std::vector<ObjectInfo> objects() const;           // all objects in text order
    void objectChanged();                              // an object wants to be drawn again

    // Scrolling and drawing
    bool verticalScrollInfo(ScrollInfo* info) const;
    void scrollToBottom();
    void setRedraw(bool on); // off: nothing is drawn until it is turned on
    bool redraw() const { return m_redraw; }
    void redrawNow();
    void hideSelection(bool hide);

    // Edit groups: edits between begin and end are one edit of the document, which is laid out and
    // shows its caret once, when the outermost group ends. Positions, formats and the selection read
    // inside a group are the current ones; geometry is not (scrolling to the bottom waits for the end).
    void beginEdits();
    void endEdits();
    // What the text may grow to, in pixels: text or objects that would make it taller are not put in.
    static constexpr double kMaxHeight = 6'000'000;
    // An upper bound of the text's height in pixels (its laid-out height plus what came since).
    double heightBound() const { return m_heightBound; }
    bool inEditGroup() const { return m_editDepth > 0; }
    class EditGroup {
    public:
        explicit EditGroup(RichEdit* edit) : m_edit(edit) {
            if (m_edit)
                m_edit->beginEdits();
        }
        ~EditGroup() {
            if (m_edit)
                m_edit->endEdits();
        }
        EditGroup(const EditGroup&) = delete;
        EditGroup& operator=(const EditGroup&) = delete;

    private:
        QPointer<RichEdit> m_edit;
    };

    // Options
    uint32_t eventMask() const { return m_eventMask; }
    void setEventMask(uint32_t mask) { m_eventMask = mask; }
    void setAutoUrlDetect(bool on) { m_autoUrlDetect = on; }
    bool autoUrlDetect() const { return m_autoUrlDetect; }
    uint32_t setOptions(int operation, uint32_t options);
    uint32_t options() const { return m_options; }
    void setBackgroundColor(uint32_t color); // 0x00BBGGRR

    // Walk of the document in text order: paragraph starts, runs of equal format, objects.
    std::vector<DocItem> contents() const;

    // Hooks of the owner
    // Link notification (needs ENM_LINK): mouse message and the link's character range.
    using LinkHandler = std::function<void(uint32_t mouseMessage, CharRange range)>;
    void setLinkHandler(LinkHandler handler) { m_linkHandler = std::move(handler); }
    // Called after the control's own processing of a right-button release; point in client coordinates.
    using ContextMenuHandler = std::function<void(const QPoint& point)>;
    void setContextMenuHandler(ContextMenuHandler handler) { m_contextMenuHandler = std::move(handler); }
    // Called before keys, wheel, scrolling and mouse moves with the left button down are processed.
    using ScrollHook = std::function<void(bool verticalScroll)>;
    void setScrollHook(ScrollHook hook) { m_scrollHook = std::move(hook); }
    // Drops: S_OK (0) accepts, E_NOTIMPL leaves the decision to the control, any other failure refuses.
    // really = false while the data is only being looked at.
    // Called when the text has been laid out anew (a group of edits ended, the control was resized,
    // the document changed its size): positions of characters may have moved.
    using LayoutHook = std::function<void()>;
    void setLayoutHook(LayoutHook hook) { m_layoutHook = std::move(hook); }
    using AcceptDataHook = std::function<int32_t(const QMimeData* data, bool really)>;
    void setAcceptDataHook(AcceptDataHook hook) { m_acceptDataHook = std::move(hook); }

    // Simulated input for tests and scripted hosts: a left-button release at a position.
    void clickAt(int32_t cp);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* e) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    QTextCursor caret() const; // the caret, also inside an edit group
    // Keeps account of very long words after text was put in at `at` (replacing text if `removed`).
    void noteText(int32_t at, const QString& inserted, bool append, bool removed);
    void updateWrapMode();
    // Whether the paragraphs from `from` on keep their shaped glyphs, after `written` characters
    // were written at the end.
    void keepShapes(int32_t from, int32_t written);
    double heightOfText(const QString& text, const QTextCharFormat& format) const;
    bool admitHeight(double height);
    qsizetype fittingLength(const QString& text, const QTextCharFormat& format) const;
    void measureHeight();
    double m_heightBound = 0;
    static constexpr int32_t kShapeCacheChars = 4096;
    int32_t m_groupAppendFrom = -1; // where the group began writing at the end
    int32_t m_groupAppended = 0;
    bool linkAt(int32_t cp) const;
    bool linkRangeAt(int32_t cp, CharRange* range) const;
    bool linkRangeAtPoint(const QPoint& point, CharRange* range) const;
    void notifyLink(uint32_t mouseMessage, const QPoint& point);
    void setCursorKeepingScroll(const QTextCursor& cursor);
    CharFormat formatOf(const QTextCharFormat& format) const;
    void mergeInto(QTextCharFormat& target, const CharFormat& format) const;
    int32_t objectIdAt(int32_t cp) const;

    uint32_t m_eventMask = 0;
    uint32_t m_options = ECO_AUTOHSCROLL;
    bool m_autoUrlDetect = false;
    bool m_redraw = true;
    bool m_selectionHidden = false;
    bool m_paletteHidesSelection = false; // what the palette shows now
    void applySelectionPalette();
    CharFormat m_defaultFormat;
    // Runs of this many characters without a place to break are long words (see updateWrapMode).
    static constexpr int32_t kLongWord = 1024;
    int32_t m_tailRun = 0;                // characters without a break at the end of the text
    std::vector<QTextCursor> m_longWords; // each selects (part of) a long word still in the text
    int m_editDepth = 0;
    QTextCursor m_groupBlock; // holds the document's edit block open
    QTextCursor m_groupCaret;
    bool m_groupUndo = true;
    bool m_groupScrollToBottom = false;
    // The format set on an empty selection applies to what is inserted there next.
    bool m_hasInsertFormat = false;
    int32_t m_insertFormatPos = -1;
    QTextCharFormat m_insertFormat;
    LinkHandler m_linkHandler;
    ContextMenuHandler m_contextMenuHandler;
    ScrollHook m_scrollHook;
    LayoutHook m_layoutHook;
    AcceptDataHook m_acceptDataHook;
    struct Objects;
    std::unique_ptr<Objects> m_objects;
};

} // namespace platform
