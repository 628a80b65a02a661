/*
 * Wraps a read-only platform rich edit that shows a conversation. Text and codes are appended at
 * the end, and links, anchors, message starts and element records are tracked as character
 * positions. Old messages are cut from the top. Create builds the control and routes its messages,
 * link clicks, context menu, scrolling and layout through hooks that first check a weak copy of
 * m_alive, so callbacks that arrive after destruction do nothing. MovePositions and CutHistory
 * shift every position list together, and embedded windows are moved to their characters after
 * each scroll or layout. RedrawGuard and ScrollKeeper are scoped helpers used around a batch of
 * edits.
 */
#include "quillex/richedit/message_rich_edit.h"

#include "platform/com/com.h"
#include "platform/gbk/gbk.h"
#include "platform/shell/shell.h"

#include <QCursor>
#include <QFont>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>

using platform::CharFormat;
using platform::CharRange;

namespace {

constexpr UINT kCmdCopy = 59;
constexpr UINT kCmdSelectAll = 60;
constexpr UINT kCmdCancelPicture = 40099;
constexpr int32_t kBodyIndent = 220;

// The last vertical position seen by any control of the module.
int g_lastScrollPos = -1;

QColor colorFromRef(uint32_t ref) {
    // Reads the low byte as red, the next as green and the third as blue, so 0x408000 gives red 0,
    // green 0x80 and blue 0x40.
    return QColor(int(ref & 0xFF), int((ref >> 8) & 0xFF), int((ref >> 16) & 0xFF));
}

// Text with its line ends removed and blanks trimmed at both ends.
QString cleaned(QString text) {
    text.remove(u'\r');
    text.remove(u'\n');
    return text.trimmed();
}

// Number of positions a text takes in the control ("\r\n" is one break).
int32_t positionsOf(const QString& text) {
    // "a\r\nb" counts 3, while "a\n\nb" counts 4; a lone '\r' or '\n' counts one.
    int32_t n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        ++n;
    }
    return n;
}

HWND handleFromPath(const std::string& path) {
    // Element records keep a window's handle as decimal text in their path. Text that does not
    // start with a number gives null, and anything after the digits is ignored.
    char* end = nullptr;
    const long long value = std::strtoll(path.c_str(), &end, 10);
    if (end == path.c_str())
        return nullptr;
    return reinterpret_cast<HWND>(static_cast<intptr_t>(value));
}

} // namespace

// CRichEditBase

CRichEditBase::CRichEditBase() = default;

CRichEditBase::~CRichEditBase() {
    DestroyElements();
}

ElementRecord* CRichEditBase::FindElement(uintptr_t userValue) const {
    // Matches by the record's own address, which is the value stored as an object's user data, so
    // a value left from a destroyed record finds nothing.
    for (const auto& e : m_elements)
        if (reinterpret_cast<uintptr_t>(e.get()) == userValue)
            return e.get();
    return nullptr;
}

void CRichEditBase::DestroyElements() {
    m_elements.clear();
}

QString CRichEditBase::PrivateFormat() {
    return QStringLiteral("application/x-qt-windows-mime;value=\"VX_RichEdit_Format\"");
}

int32_t CRichEditBase::QueryAcceptData(const QMimeData* data, bool drop, bool really) const {
    // Only drops that carry the private format are answered: the query gets S_OK and the real drop
    // gets E_FAIL. Everything else returns E_NOTIMPL.
    if (drop && data != nullptr && data->hasFormat(PrivateFormat()))
        return really ? E_FAIL : S_OK;
    return E_NOTIMPL;
}

// CMessageRichEdit

CMessageRichEdit::CMessageRichEdit() = default;

CMessageRichEdit::~CMessageRichEdit() {
    // Resetting m_alive first makes every hook registered in Create return at once while the
    // control is torn down. Destroy then sends WM_DESTROY to the embedded windows through
    // WindowProc.
    m_alive.reset();
    m_linkRanges.clear();
    m_background = QImage();
    DestroyElements();
    Destroy();
    if (m_site != nullptr)
        m_site->Release();
}

bool CMessageRichEdit::Create(HWND parent, const QRect& rect) {
    QWidget* parentWidget = platform::WidgetFromHandle(parent);
    // Fails when the parent handle has no widget or when a control already exists.
    if (parentWidget == nullptr || m_control)
        return false;
    auto* control = new platform::RichEdit(parentWidget);
    m_control = control;
    control->setGeometry(rect);
    control->setReadOnly(true);
    // Nothing in a conversation is undone: edits keep no undo steps, and objects cut from the
    // history go (and stop animating) at once.
    control->setUndoRedoEnabled(false);
    control->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    control->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    control->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    control->setFrameShape(QFrame::NoFrame);

    // Each hook captures this together with a weak copy of m_alive, and it touches this only while
    // that copy has not expired.
    std::weak_ptr<int> alive = m_alive;
    m_hwnd = platform::RegisterWindow(control, [this, alive](HWND, UINT message, WPARAM w, LPARAM l) -> LRESULT {
        return alive.expired() ? 0 : WindowProc(message, w, l);
    });
    control->setLinkHandler([this, alive](uint32_t message, CharRange range) {
        if (!alive.expired())
            OnLink(message, range);
    });
    control->setContextMenuHandler([this, alive](const QPoint& point) {
        if (!alive.expired())
            OnContextMenu(point);
    });
    control->setScrollHook([this, alive](bool vertical) {
        if (!alive.expired())
            TrackScroll(vertical);
    });
    control->setLayoutHook([this, alive] {
        if (!alive.expired())
            MoveEmbeddedWindows();
    });

    control->setEventMask(control->eventMask() | platform::ENM_LINK);
    // InitFormats reads the control's default character format and CreateBackground reads its
    // viewport, so both run only after m_control is set.
    InitFormats();
    CreateBackground();
    control->setAcceptDataHook([this, alive](const QMimeData* data, bool really) -> int32_t {
        return alive.expired() ? E_NOTIMPL : QueryAcceptData(data, true, really);
    });
    control->show();
    return true;
}

void CMessageRichEdit::Destroy() {
    if (!m_control)
        return;
    // WM_DESTROY is handled while m_control is still set, so the embedded windows are destroyed
    // before the control goes. The hooks are then emptied, so an event still pending in the
    // control calls nothing of this object.
    WindowProc(WM_DESTROY, 0, 0);
    platform::RichEdit* control = m_control.data();
    m_control.clear();
    platform::UnregisterWindow(m_hwnd);
    m_hwnd = nullptr;
    control->setLinkHandler({});
    control->setContextMenuHandler({});
    control->setScrollHook({});
    control->setLayoutHook({});
    control->setAcceptDataHook({});
    // It may be in the middle of one of its own events (a click that closed the view).
    control->hide();
    control->deleteLater();
}

void CMessageRichEdit::InitFormats() {
    QFont font(QStringLiteral("宋体"));
    font.setPointSize(9);
    const QByteArray faceBytes = platform::toGbk(font.family());
    if (m_control)
        m_defaultFormat = m_control->defaultCharFormat();
    m_defaultFormat.mask |=
        platform::CFM_SIZE | platform::CFM_COLOR | platform::CFM_FACE | platform::CFM_OFFSET | platform::CFM_CHARSET;
    m_defaultFormat.effects &= ~(platform::CFE_BOLD | platform::CFE_AUTOCOLOR);
    m_defaultFormat.height = 180;
    m_defaultFormat.charSet = 134;
    // The face name field takes the first 5 bytes with its terminator.
    m_defaultFormat.face = platform::fromGbk(faceBytes.left(4));
    m_defaultFormat.color = 0x408000;

    m_linkFormat = CharFormat{};
    m_linkFormat.mask = platform::CFM_LINK;
    m_linkFormat.effects = platform::CFE_LINK;
    m_segmentFormat = CharFormat{};

    // Automatic URL detection is turned off here and again in SetBodyIndent.
    if (m_control)
        m_control->setAutoUrlDetect(false);
}

void CMessageRichEdit::CreateBackground() {
    m_background = QImage();
    if (!m_control)
        return;
    QSize size = m_control->viewport()->size();
    // An empty viewport still gets a 1 by 1 image, so a control always has a background image
    // after this.
    if (size.isEmpty())
        size = QSize(1, 1);
    m_background = QImage(size, QImage::Format_RGB32);
    m_background.fill(colorFromRef(m_backgroundColor));
    m_control->setBackgroundColor(m_backgroundColor);
}

bool CMessageRichEdit::PaintBackground(QPainter& painter, const QRect& rect) const {
    // Draws the part of the image inside rect at the painter's origin; with no image it returns
    // false, and WM_KX_PAINT_BACKGROUND answers 0.
    if (m_background.isNull())
        return false;
    painter.drawImage(QPoint(0, 0), m_background, rect);
    return true;
}

int32_t CMessageRichEdit::TextLength() const {
    return m_control ? m_control->textLength() : 0;
}

void CMessageRichEdit::InsertPlain(const std::string& gbk, const CharFormat& format) {
    // The format is applied to the selection even when the text is empty.
    m_control->setSelectionCharFormat(format);
    if (gbk.empty())
        return;
    size_t shown = gbk.size();
    // Example with kShownLines called N: if N-1 lines were already shown and the text is
    // "a\nb\nc", the first '\n' reaches N and sets shown to 2, so only "a\n" is inserted. The
    // second '\n' adds one folded line. "c" leaves m_foldedPartLine true, so ResetFormatAtEnd
    // reports 2 lines.
    if (m_bodyOpen) {
        // A message's lines beyond the first kShownLines are counted, not shown: Qt lays out every
        // paragraph of the document, and a partner's packet holds twenty thousand of them. A line
        // break byte is never the second byte of a character.
        if (m_bodyLines >= kShownLines)
            shown = 0;
        for (size_t i = 0; i < gbk.size(); ++i) {
            const char c = gbk[i];
            // A lone '\r' is a break, while "\r\n" counts once, at its '\n'.
            const bool lineBreak = c == '\n' || (c == '\r' && (i + 1 == gbk.size() || gbk[i + 1] != '\n'));
            if (m_bodyLines < kShownLines) {
                if (lineBreak && ++m_bodyLines == kShownLines)
                    shown = i + 1;
                continue;
            }
            if (lineBreak)
                ++m_foldedLines;
            m_foldedPartLine = !lineBreak;
        }
    }
    // A cut prefix always ends just after a line break byte, so it never splits a double-byte
    // character.
    if (shown == gbk.size())
        m_control->replaceSelection(platform::fromGbk(gbk), true);
    else if (shown > 0)
        m_control->replaceSelection(platform::fromGbk(std::string_view(gbk).substr(0, shown)), true);
}

void CMessageRichEdit::InsertSegment(const std::string& gbk) {
    InsertPlain(gbk, m_segmentFormat);
}

int CMessageRichEdit::AppendText(const char* text, const CharFormat& format, int codesAllowed, int codeMode) {
    // Always returns 0. The selection moves to the end, so every insert appends, and a final '\r'
    // becomes '\n'.
    if (!m_control)
        return 0;
    const int32_t end = m_control->textLength();
    m_control->setSelection(end, end);
    std::string s = text != nullptr ? text : "";
    if (!s.empty() && s.back() == '\r')
        s.back() = '\n';

    // With codes off, either on this edit or for this call, the text goes in as it is with the
    // given format. Otherwise each segment uses m_segmentFormat, and the format passed in is not
    // applied.
    if (m_codeMode == 0 || codesAllowed == 0) {
        InsertPlain(s, format);
        return 0;
    }

    // Everything up to and including the first "\x13L" is dropped; without that marker nothing is
    // inserted.
    if (codeMode != 0) {
        const size_t marker = s.find("\x13L");
        if (marker == std::string::npos)
            return 0;
        s.erase(0, marker + 2);
    }
    // Picture codes are 0x15 and 9 more bytes; a code cut short at the end takes what is there.
    auto insertWithoutPictures = [this](std::string part) {
        size_t p;
        while ((p = part.find('\x15')) != std::string::npos) {
            InsertSegment(part.substr(0, p));
            part.erase(0, std::min(part.size(), p + 10));
        }
        return part;
    };
    size_t face;
    // Each 0x14 and the byte after it are removed, and the text before them goes in as its own
    // segment. So "x", 0x14, then "7y" inserts "x" and then "y".
    while ((face = s.find('\x14')) != std::string::npos) {
        const std::string before = s.substr(0, face);
        if (codeMode == 0)
            InsertSegment(before);
        else
            InsertSegment(insertWithoutPictures(before));
        s.erase(0, std::min(s.size(), face + 2));
    }
    if (codeMode != 0)
        s = insertWithoutPictures(s);
    InsertSegment(s);
    return 0;
}

void CMessageRichEdit::Clear() {
    // Empties the text, link ranges, anchors and message starts; element records and the body
    // counters are kept.
    if (m_control) {
        m_control->setSelection(0, -1);
        m_control->replaceSelection(QString(), false);
    }
    m_linkRanges.clear();
    m_anchors.clear();
    m_messageStarts.clear();
}

void CMessageRichEdit::InsertAtSelection(const char* text) {
    if (!m_control)
        return;
    const std::string bytes = text != nullptr ? text : "";
    const CharRange sel = m_control->selection();
    // Later positions are shifted before the text goes in, by the new length less the replaced
    // length. Replacing 3 positions with a text of 5 moves later positions by 2.
    if (sel.cpMax != -1) {
        MovePositions(sel.cpMax, positionsOf(platform::fromGbk(bytes)) - (sel.cpMax - sel.cpMin));
    }
    if (bytes.empty()) {
        m_control->replaceSelection(QString(), false);
        return;
    }
    size_t offset = 0;
    // The reader hands out at most size bytes per call from offset, and returns 0 once every byte
    // has been given.
    m_control->streamInText(
        [&](char* buffer, int64_t size) -> int64_t {
            const size_t n = std::min(bytes.size() - offset, size_t(std::max<int64_t>(size, 0)));
            std::copy_n(bytes.data() + offset, n, buffer);
            offset += n;
            return int64_t(n);
        },
        true);
    m_control->viewport()->update();
}

void CMessageRichEdit::ScrollToBottom() {
    // Goes through the handle, so WindowProc also runs TrackScroll and the embedded windows
    // follow.
    if (m_hwnd != nullptr)
        platform::SendMessage(m_hwnd, WM_VSCROLL, SB_BOTTOM, 0);
}

bool CMessageRichEdit::AtBottom() const {
    platform::ScrollInfo info;
    if (!m_control || !m_control->verticalScrollInfo(&info))
        return true;
    // Counts as the bottom within one and a half pages of the maximum. With nMax 1000 and nPage
    // 200, any nPos of 700 or more is the bottom. With no control or no scroll info it is also
    // true.
    return info.nMax - 1.5 * info.nPage <= info.nPos;
}

void CMessageRichEdit::SetBodyIndent() {
    // Opens a message body: InsertPlain counts shown and folded lines from zero until
    // ResetFormatAtEnd.
    if (!m_control)
        return;
    m_bodyOpen = true;
    m_bodyLines = 0;
    m_foldedLines = 0;
    m_foldedPartLine = false;
    m_control->setParagraphStartIndent(kBodyIndent);
    m_control->setAutoUrlDetect(false);
}

void CMessageRichEdit::ResetFormatAtEnd() {
    // A trailing part line counts as one more folded line. The body is closed before the note is
    // appended, so the note itself is never counted or folded.
    const int folded = m_foldedLines + (m_foldedPartLine ? 1 : 0);
    m_bodyOpen = false;
    m_foldedLines = 0;
    m_foldedPartLine = false;
    if (folded > 0 && m_control) {
        // One line says what was left out.
        const std::string note = platform::utf8ToGbk("……还有 " + std::to_string(folded) + " 行未显示\n");
        AppendText(note.c_str(), m_defaultFormat, 0, 0);
    }
    ScrollToBottom();
    // An empty append with the default format leaves that format at the end for whatever follows.
    AppendText("", m_defaultFormat, 0, 0);
}

void CMessageRichEdit::TrimHistory(int limit, int removeCount) {
    // Invalid arguments do nothing, not even recording a start. With limit 100 and removeCount 10,
    // pushing the 101st start cuts at the 11th start, which leaves 91 starts.
    if (limit <= 0 || removeCount < 1 || removeCount > limit)
        return;
    m_messageStarts.push_back(TextLength());
    if (m_messageStarts.size() <= size_t(limit))
        return;
    CutHistory(removeCount);
}

void CMessageRichEdit::FitHistory(double maxHeight) {
    // Cut whole messages from the top while the text is too tall; the newest message always stays.
    while (m_control && m_control->heightBound() > maxHeight && m_messageStarts.size() >= 2)
        CutHistory(1);
}

void CMessageRichEdit::MovePositions(int32_t after, int32_t delta) {
    // Nothing lies behind the end of the text: what is appended moves nothing.
    if (delta == 0 || (m_control && after >= m_control->textLength()))
        return;
    const auto move = [after, delta](int32_t& position) {
        if (position > after)
            position = std::max(after, position + delta);
    };
    for (auto& e : m_elements)
        move(e->position);
    for (auto& r : m_linkRanges) {
        move(r.start);
        move(r.end);
    }
    for (auto& p : m_anchors)
        move(p);
    for (auto& p : m_messageStarts)
        move(p);
}

void CMessageRichEdit::CutHistory(int removeCount) {
    // removeCount is always below the number of starts here: TrimHistory has more starts than
    // limit, and FitHistory has at least two. With starts {0, 40, 90} and a count of 1, cut is 40
    // and the starts become {0, 50}.
    const int32_t cut = m_messageStarts[size_t(removeCount)];
    m_messageStarts.erase(m_messageStarts.begin(), m_messageStarts.begin() + removeCount);
    for (auto& start : m_messageStarts)
        start = std::max(0, start - cut);

    std::erase_if(m_linkRanges, [cut](const LinkRange& r) { return r.end < cut; });
    for (auto& r : m_linkRanges) {
        // A range that began in the removed text keeps the part that is left.
        r.start = std::max(0, r.start - cut);
        r.end -= cut;
    }

    std::erase_if(m_anchors, [cut](int32_t p) { return p < cut; });
    for (auto& p : m_anchors)
        p -= cut;

    // A window whose placeholder goes with the cut text goes with it; left alone it would stay
    // over whatever text comes to lie there.
    for (const auto& e : m_elements)
        if (e->kind == ElementRecord::Window && e->position < cut) {
            HWND window = handleFromPath(e->path);
            if (platform::IsWindow(window))
                platform::SendMessage(window, WM_DESTROY, 0, 0);
        }
    // Records are erased only after their windows were sent WM_DESTROY, because the loop above
    // reads their paths.
    std::erase_if(m_elements, [cut](const std::unique_ptr<ElementRecord>& e) { return e->position < cut; });
    for (auto& e : m_elements)
        e->position -= cut;

    // The text goes last, so the positions adjusted above describe what remains once the first cut
    // characters are removed.
    if (m_control) {
        m_control->setSelection(0, cut);
        m_control->replaceSelection(QString(), false);
    }
}

void CMessageRichEdit::AddLinkRange(int32_t start, int32_t end, int32_t code, const char* value) {
    // The value is kept as a pointer. Unlink, UnlinkValues and MarkLinkChosen compare pointers,
    // not text, so callers must pass the same pointer.
    m_linkRanges.push_back(LinkRange{start, end, code, value});
}

void CMessageRichEdit::Unlink(int32_t code, const char* value) {
    if (!m_control)
        return;
    m_control->hideSelection(true);
    // Only the first matching range is unlinked. Its link effect is cleared and the selection is
    // restored, with the selection hidden meanwhile.
    auto it = std::find_if(m_linkRanges.begin(), m_linkRanges.end(),
                           [&](const LinkRange& r) { return r.code == code && r.value == value; });
    if (it != m_linkRanges.end()) {
        const CharRange saved = m_control->selection();
        m_control->setSelection(it->start, it->end);
        CharFormat plain;
        plain.mask = platform::CFM_LINK;
        m_control->setSelectionCharFormat(plain);
        m_control->setSelection(saved.cpMin, saved.cpMax);
        m_linkRanges.erase(it);
    }
    m_control->hideSelection(false);
}

void CMessageRichEdit::UnlinkValues(const std::unordered_set<const char*>& values) {
    if (!m_control || values.empty())
        return;
    std::vector<CharRange> ranges;
    // Every range whose value pointer is in the set is collected and unformatted in one call, then
    // removed from the list.
    for (const LinkRange& r : m_linkRanges)
        if (values.contains(r.value))
            ranges.push_back(CharRange{r.start, r.end});
    if (ranges.empty())
        return;
    m_control->hideSelection(true);
    CharFormat plain;
    plain.mask = platform::CFM_LINK;
    m_control->setCharFormatOfRanges(ranges, plain);
    std::erase_if(m_linkRanges, [&](const LinkRange& r) { return values.contains(r.value); });
    m_control->hideSelection(false);
}

void CMessageRichEdit::MarkLinkChosen(const char* value) {
    if (!m_control)
        return;
    // Bolds the first range with that value and keeps it in the list.
    auto it =
        std::find_if(m_linkRanges.begin(), m_linkRanges.end(), [&](const LinkRange& r) { return r.value == value; });
    if (it == m_linkRanges.end())
        return;
    const CharRange saved = m_control->selection();
    m_control->setSelection(it->start, it->end);
    CharFormat bold;
    bold.mask = platform::CFM_BOLD;
    bold.effects = platform::CFE_BOLD;
    m_control->setSelectionCharFormat(bold);
    m_control->setSelection(saved.cpMin, saved.cpMax);
}

void CMessageRichEdit::DropAnchors() {
    // One edit for all of them: the icons of one message share a paragraph, which would otherwise
    // be laid out again for each one.
    platform::RichEdit::EditGroup edits(m_control.data());
    if (m_control)
        for (auto it = m_anchors.rbegin(); it != m_anchors.rend(); ++it) {
            // Each anchor character is replaced by a space in the same paragraph edit group.
            m_control->setSelection(*it, *it + 1);
            m_control->replaceSelection(QStringLiteral(" "), true);
        }
    m_anchors.clear();
}

void CMessageRichEdit::Copy() {
    if (!m_control)
        return;
    // Copies with drawing suspended, then forces one redraw.
    m_control->setRedraw(false);
    m_control->copy();
    m_control->setRedraw(true);
    m_control->redrawNow();
}

LRESULT CMessageRichEdit::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Receives what is sent to m_hwnd. Messages not handled here return 0.
    switch (message) {
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kCmdCopy:
            Copy();
            break;
        case kCmdSelectAll:
            if (m_control)
                m_control->setSelection(0, -1);
            break;
        // The cancel command has no action here.
        case kCmdCancelPicture:
        default:
            break;
        }
        return 0;
    case WM_KX_PAINT_BACKGROUND: {
        // wParam carries the painter and lParam the rectangle; the answer is 1 only when the
        // background was drawn.
        auto* painter = reinterpret_cast<QPainter*>(wParam);
        auto* rect = reinterpret_cast<const QRect*>(lParam);
        if (painter == nullptr || rect == nullptr)
            return 0;
        return PaintBackground(*painter, *rect) ? 1 : 0;
    }
    case WM_DESTROY:
        for (const auto& e : m_elements)
            if (e->kind == ElementRecord::Window) {
                HWND window = handleFromPath(e->path);
                if (platform::IsWindow(window))
                    platform::SendMessage(window, WM_DESTROY, 0, 0);
            }
        return 0;
    case WM_KX_LINK_TEXT:
        // Forwarded unchanged to the parent window, and the parent's answer is returned.
        return platform::SendMessage(platform::GetParent(m_hwnd), message, wParam, lParam);
    case WM_VSCROLL: {
        TrackScroll(true);
        if (!m_control)
            return 0;
        QScrollBar* bar = m_control->verticalScrollBar();
        // Codes 0 to 3 step a line or a page up or down, 6 goes to the top, and SB_BOTTOM goes
        // through the control's own scroll to the bottom.
        switch (LOWORD(wParam)) {
        case 0:
            bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
            break;
        case 1:
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            break;
        case 2:
            bar->triggerAction(QAbstractSlider::SliderPageStepSub);
            break;
        case 3:
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            break;
        case 6:
            bar->setValue(bar->minimum());
            break;
        case SB_BOTTOM:
            m_control->scrollToBottom();
            break;
        default:
            break;
        }
        return 0;
    }
    case WM_SETREDRAW:
        if (m_control) {
            // Suspends or resumes drawing, and resuming repaints at once.
            m_control->setRedraw(wParam != 0);
            if (wParam != 0)
                m_control->redrawNow();
        }
        return 0;
    case WM_COPY:
        Copy();
        return 0;
    case WM_GETTEXTLENGTH:
        return TextLength();
    default:
        return 0;
    }
}

void CMessageRichEdit::OnLink(uint32_t mouseMessage, CharRange range) {
    // Only left button releases are handled. The range must equal a stored link exactly, and the
    // parent gets a pointer to that LinkRange, valid only during the call.
    if (mouseMessage != WM_LBUTTONUP || !m_control)
        return;
    const CharRange saved = m_control->selection();
    for (auto& r : m_linkRanges) {
        if (r.start != range.cpMin || r.end != range.cpMax)
            continue;
        HWND parent = platform::GetParent(m_hwnd);
        if (parent != nullptr && platform::IsWindow(parent)) {
            std::weak_ptr<int> alive = m_alive;
            const LRESULT handled = platform::SendMessage(parent, WM_KX_LINK_CLICK, 0, reinterpret_cast<LPARAM>(&r));
            // The parent may have destroyed this edit during the call, so nothing is touched once
            // m_alive has expired. A nonzero answer means it was handled, and only the selection
            // is restored.
            if (alive.expired() || !m_control)
                return;
            if (handled != 0) {
                m_control->setSelection(saved.cpMin, saved.cpMax);
                return;
            }
        }
        break;
    }
    // Otherwise the linked text is selected and opened, through m_openLink when set or else the
    // shell.
    m_control->setSelection(range.cpMin, range.cpMax);
    const QString text = m_control->selectedText();
    if (!text.isEmpty()) {
        if (m_openLink)
            m_openLink(text);
        else
            platform::shellOpen(text);
    }
    if (m_control)
        m_control->setSelection(saved.cpMin, saved.cpMax);
}

std::vector<CMessageRichEdit::MenuItem> CMessageRichEdit::ContextMenuItems(const QPoint& point) {
    std::vector<MenuItem> items;
    if (!m_control)
        return items;
    const QString selected = m_control->selectedText();
    // Copy is enabled only with a selection. Select all is enabled only when the cleaned selection
    // is shorter than the cleaned text: selecting "ab\r\n" from "ab" disables it.
    items.push_back(MenuItem{int(kCmdCopy), QStringLiteral("复制"), !selected.isEmpty()});
    const QString all = cleaned(m_control->plainText());
    const QString sel = cleaned(selected);
    items.push_back(MenuItem{int(kCmdSelectAll), QStringLiteral("全部选择"),
                             !all.isEmpty() && (sel.isEmpty() || sel.size() < all.size())});

    int32_t cp = m_control->charFromPos(point);
    const QPoint at = m_control->posFromChar(cp);
    // charFromPos returns the nearest character. A point left of or above that character lies on
    // the previous one, so the position steps back.
    if ((point.x() < at.x() || point.y() < at.y()) && cp > 0)
        --cp;

    const CharRange saved = m_control->selection();
    // The selection is moved to one character only to test for an object, and restored afterwards.
    m_control->setSelection(cp, cp + 1);
    if (m_control->selectionType() & (platform::SEL_OBJECT | platform::SEL_MULTIOBJECT)) {
        platform::ObjectInfo info;
        // Only a record of ours is read: a dropped record's object may still be on screen.
        if (m_control->objectAt(cp, &info)) {
            const ElementRecord* record = FindElement(info.user);
            if (record != nullptr && record->kind == ElementRecord::Downloading)
                items.push_back(MenuItem{int(kCmdCancelPicture), QStringLiteral(" 取消下载图片"), true});
        }
    }
    m_control->setSelection(saved.cpMin, saved.cpMax);
    m_control->hideSelection(false);
    return items;
}

void CMessageRichEdit::OnContextMenu(const QPoint& point) {
    const std::vector<MenuItem> items = ContextMenuItems(point);
    if (items.empty())
        return;
    int chosen = 0;
    // m_presentMenu, when set, returns the chosen id, and 0 means none.
    if (m_presentMenu) {
        chosen = m_presentMenu(items, QCursor::pos());
    } else {
        QMenu menu(m_control);
        for (const MenuItem& item : items) {
            QAction* action = menu.addAction(item.caption);
            action->setEnabled(item.enabled);
            action->setData(item.id);
        }
        std::weak_ptr<int> alive = m_alive;
        // exec runs a nested event loop in which this edit may be destroyed, hence the check of
        // m_alive before anything else.
        QAction* action = menu.exec(QCursor::pos());
        if (alive.expired())
            return;
        if (action != nullptr)
            chosen = action->data().toInt();
    }
    // The choice is sent as WM_COMMAND, so WindowProc handles it like any other command.
    if (chosen != 0 && m_hwnd != nullptr)
        platform::SendMessage(m_hwnd, WM_COMMAND, WPARAM(chosen), 0);
}

void CMessageRichEdit::TrackScroll(bool verticalScroll) {
    if (!m_control)
        return;
    const int pos = m_control->verticalScrollBar()->value();
    // g_lastScrollPos is shared by every control of the module. Windows move when the position
    // differs from the last one any control saw, or whenever a vertical scroll asks.
    if (pos != g_lastScrollPos || verticalScroll) {
        g_lastScrollPos = pos;
        MoveEmbeddedWindows();
    }
}

void CMessageRichEdit::MoveEmbeddedWindows() {
    if (!m_control)
        return;
    for (const auto& e : m_elements) {
        if (e->kind != ElementRecord::Window)
            continue;
        // Windows without a live widget are skipped. The character's position is in viewport
        // coordinates, so it is mapped into the parent's coordinates when the window sits
        // elsewhere.
        QWidget* window = platform::WidgetFromHandle(handleFromPath(e->path));
        if (window == nullptr)
            continue;
        QPoint at = m_control->posFromChar(e->position);
        if (window->parentWidget() != m_control->viewport())
            at = m_control->viewport()->mapTo(window->parentWidget(), at);
        window->move(at);
        window->show();
        window->update();
    }
}

// Redraw guard

CMessageRichEdit::RedrawGuard::RedrawGuard(CMessageRichEdit& edit) : m_edit(edit) {
    // Drawing stays off for the guard's scope, and the destructor turns it on and repaints.
    if (m_edit.m_control)
        m_edit.m_control->setRedraw(false);
}

CMessageRichEdit::RedrawGuard::~RedrawGuard() {
    if (m_edit.m_control) {
        m_edit.m_control->setRedraw(true);
        m_edit.m_control->redrawNow();
    }
}

// Scroll keeper

CMessageRichEdit::ScrollKeeper::ScrollKeeper(CMessageRichEdit& edit) : m_edit(edit) {
    // Whether the view was at the bottom is taken before any edit, so the destructor can scroll
    // back down.
    m_atBottom = m_edit.AtBottom();
    platform::RichEdit* control = m_edit.Control();
    if (control == nullptr)
        return;
    control->hideSelection(true);
    platform::ScrollInfo info;
    // The option toggled with XOR here is set again with OR in the destructor, and only when
    // m_toggled shows it was toggled.
    if (control->verticalScrollInfo(&info) && info.nPos != 0 && info.nMax != 100) {
        control->setOptions(platform::ECOOP_XOR, platform::ECO_AUTOHSCROLL);
        m_toggled = true;
    }
}

CMessageRichEdit::ScrollKeeper::~ScrollKeeper() {
    platform::RichEdit* control = m_edit.Control();
    if (control == nullptr)
        return;
    control->hideSelection(false);
    if (m_atBottom)
        m_edit.ScrollToBottom();
    if (m_toggled)
        control->setOptions(platform::ECOOP_OR, platform::ECO_AUTOHSCROLL);
}
