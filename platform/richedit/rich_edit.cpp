#include "platform/richedit/rich_edit.h"
#include "platform/richedit/rich_edit_objects.h"

#include "platform/gbk/gbk.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextObjectInterface>
#include <QWheelEvent>

#include <algorithm>
#include <map>
#include <set>

namespace platform {

namespace {

constexpr int kPropLink = QTextFormat::UserProperty + 1;
constexpr int kPropCharSet = QTextFormat::UserProperty + 2;
constexpr int kPropHeight = QTextFormat::UserProperty + 3;
constexpr int kPropAutoColor = QTextFormat::UserProperty + 4;
constexpr int kPropColor = QTextFormat::UserProperty + 5;
constexpr int kPropOffset = QTextFormat::UserProperty + 6;
constexpr int kPropFace = QTextFormat::UserProperty + 8;
constexpr int kPropUnderline = QTextFormat::UserProperty + 9;
constexpr int kPropIndent = QTextFormat::UserProperty + 10;

constexpr int kUndoLimit = 100;
constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u);

QColor colorFromRef(uint32_t ref) {
    return QColor(int(ref & 0xFF), int((ref >> 8) & 0xFF), int((ref >> 16) & 0xFF));
}

// Paragraph breaks of every convention become one break; characters that the document would
// take for frame boundaries are not text.
QString normalizeBreaks(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r') {
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            out.append(u'\n');
        } else if (c == QChar(0xFDD0) || c == QChar(0xFDD1) || c == QChar::ObjectReplacementCharacter) {
            out.append(QChar(QChar::ReplacementCharacter));
        } else {
            out.append(c);
        }
    }
    return out;
}

// The pieces of the given ranges that each have one format, in text order. Ranges are sorted
// and joined first. A paragraph's fragments can only be walked from either end, so a single range
// is walked from the end nearer to it: a range at the end of a long paragraph (what a writer just
// wrote) costs what it holds, not what the paragraph holds. Several ranges share one walk per
// paragraph.
struct Piece {
    int start;
    int end;
    QTextCharFormat format;
};
std::vector<Piece> piecesOf(const QTextDocument* doc, std::vector<CharRange> ranges) {
    std::vector<Piece> pieces;
    std::erase_if(ranges, [](const CharRange& r) { return r.cpMin >= r.cpMax; });
    if (ranges.empty())
        return pieces;
    std::sort(ranges.begin(), ranges.end(), [](const CharRange& a, const CharRange& b) { return a.cpMin < b.cpMin; });
    std::vector<CharRange> joined{ranges.front()};
    for (const CharRange& r : ranges) {
        if (r.cpMin <= joined.back().cpMax)
            joined.back().cpMax = std::max(joined.back().cpMax, r.cpMax);
        else
            joined.push_back(r);
    }

    size_t next = 0; // the first range not yet finished
    while (next < joined.size()) {
        const QTextBlock b = doc->findBlock(joined[next].cpMin);
        if (!b.isValid())
            break;
        const int blockStart = b.position();
        const int breakAt = blockStart + b.length() - 1;
        // The ranges that touch this paragraph (its break included).
        size_t last = next;
        while (last + 1 < joined.size() && joined[last + 1].cpMin <= breakAt)
            ++last;
        const int from = std::max(blockStart, joined[next].cpMin);
        const int to = std::min(breakAt, joined[last].cpMax);

        // Fragments come in text order, so the ranges are followed with one index.
        size_t first = next;
        auto collect = [&](const QTextFragment& f, std::vector<Piece>& out) {
            const int fs = f.position(), fe = fs + f.length();
            while (first < last && joined[first].cpMax <= fs)
                ++first;
            for (size_t i = first; i <= last && joined[i].cpMin < fe; ++i) {
                const int a = std::max(joined[i].cpMin, fs);
                const int z = std::min(joined[i].cpMax, fe);
                if (a < z)
                    out.push_back(Piece{a, z, f.charFormat()});
            }
        };
        if (next == last && breakAt - to < from - blockStart) {
            std::vector<Piece> backwards;
            QTextBlock::iterator it = b.end();
            const QTextBlock::iterator begin = b.begin();
            while (it != begin) {
                --it;
                const QTextFragment f = it.fragment();
                const int fs = f.position();
                if (fs + f.length() <= from)
                    break;
                if (fs < to)
                    collect(f, backwards);
            }
            pieces.insert(pieces.end(), backwards.rbegin(), backwards.rend());
        } else {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                const int fs = f.position();
                if (fs >= to)
                    break;
                if (fs + f.length() > from)
                    collect(f, pieces);
            }
        }
        // The paragraph break carries the format the next paragraph reports as its own.
        // Only the last range of the paragraph can hold it.
        if (b.next().isValid() && joined[last].cpMin <= breakAt && breakAt < joined[last].cpMax)
            pieces.push_back(Piece{breakAt, breakAt + 1, b.next().charFormat()});
        // A range that runs past the break goes on in the next paragraph.
        if (joined[last].cpMax > breakAt + 1 && b.next().isValid()) {
            joined[last].cpMin = breakAt + 1;
            next = last;
        } else {
            next = last + 1;
        }
    }
    return pieces;
}

} // namespace

RichEdit::RichEdit(QWidget* parent) : QTextEdit(parent), m_objects(std::make_unique<Objects>(this)) {
    setAcceptRichText(false);
    setUndoRedoEnabled(true);
    setContextMenuPolicy(Qt::NoContextMenu);
    setLineWrapMode(QTextEdit::WidgetWidth);
    document()->setDocumentMargin(1);
    document()->documentLayout()->registerHandler(kObjectType, &m_objects->handler);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
        if (m_editDepth == 0 && m_layoutHook)
            m_layoutHook();
    });
    m_defaultFormat.mask =
        CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_LINK | CFM_SIZE | CFM_COLOR | CFM_FACE | CFM_OFFSET | CFM_CHARSET;
    m_defaultFormat.effects = CFE_AUTOCOLOR;
    m_defaultFormat.height = int32_t(font().pointSizeF() * 20);
    m_defaultFormat.face = font().family();
    m_defaultFormat.charSet = 1;
    viewport()->setMouseTracking(true);
}

RichEdit::~RichEdit() {
    document()->documentLayout()->unregisterHandler(kObjectType, &m_objects->handler);
}

int32_t RichEdit::textLength() const {
    return std::max(0, document()->characterCount() - 1);
}

QTextCursor RichEdit::caret() const {
    return m_editDepth > 0 ? m_groupCaret : textCursor();
}

void RichEdit::beginEdits() {
    if (m_editDepth++ > 0)
        return;
    m_groupCaret = textCursor();
    m_groupUndo = document()->isUndoRedoEnabled();
    // Nothing in a group can be undone by the user (the control is read-only), so no step is kept.
    document()->setUndoRedoEnabled(false);
    m_groupBlock = QTextCursor(document());
    m_groupBlock.beginEditBlock();
    m_groupScrollToBottom = false;
    m_groupAppendFrom = -1;
    m_groupAppended = 0;
}

void RichEdit::endEdits() {
    if (m_editDepth == 0 || --m_editDepth > 0)
        return;
    if (m_groupAppendFrom >= 0)
        keepShapes(m_groupAppendFrom, m_groupAppended);
    // The document is laid out here, once for the whole group.
    m_groupBlock.endEditBlock();
    m_groupBlock = QTextCursor();
    document()->setUndoRedoEnabled(m_groupUndo);
    setCursorKeepingScroll(m_groupCaret);
    m_groupCaret = QTextCursor();
    applySelectionPalette();
    measureHeight();
    if (m_groupScrollToBottom)
        scrollToBottom();
    if (m_layoutHook)
        m_layoutHook();
}

// Qt lays out a document in pages of at most about 8.4 million pixels (its largest fixed-point
// value); a text taller than that sends its layout into an endless loop. A peer's lines at the
// largest size reach that with one message, so text and objects are let in only while an upper
// bound of the height stays below kMaxHeight. The bound starts from the height of the last layout.
double RichEdit::heightOfText(const QString& text, const QTextCharFormat& format) const {
    double points = format.hasProperty(QTextFormat::FontPointSize) ? format.fontPointSize()
                                                                   : document()->defaultFont().pointSizeF();
    if (points <= 0)
        points = 12;
    const double em = points * logicalDpiY() / 72.0;
    const double width = std::max(20, viewport()->width());
    // Every paragraph takes a line; a line holds at least width / (2 em) characters; a line is at
    // most 1.6 em tall.
    const double paragraphs = 1 + double(text.count(u'\n'));
    const double lines = paragraphs + double(text.size()) * 2.0 * em / width;
    return lines * 1.6 * em;
}

qsizetype RichEdit::fittingLength(const QString& text, const QTextCharFormat& format) const {
    const double room = kMaxHeight - m_heightBound;
    const double line = heightOfText(QString(), format); // one empty paragraph
    const double perChar = heightOfText(QStringLiteral("x"), format) - line;
    double height = line;
    qsizetype n = 0;
    for (; n < text.size(); ++n) {
        height += perChar + (text.at(n) == u'\n' ? line : 0);
        if (height > room)
            break;
    }
    if (n > 0 && text.at(n - 1).isHighSurrogate())
        --n;
    return n;
}

bool RichEdit::admitHeight(double height) {
    if (m_heightBound + height > kMaxHeight)
        return false;
    m_heightBound += height;
    return true;
}

void RichEdit::measureHeight() {
    m_heightBound = document()->documentLayout()->documentSize().height();
}

CharRange RichEdit::selection() const {
    const QTextCursor c = caret();
    return CharRange{int32_t(c.selectionStart()), int32_t(c.selectionEnd())};
}

void RichEdit::setCursorKeepingScroll(const QTextCursor& cursor) {
    if (m_editDepth > 0) {
        m_groupCaret = cursor;
        return;
    }
    const int v = verticalScrollBar()->value();
    const int h = horizontalScrollBar()->value();
    setTextCursor(cursor);
    verticalScrollBar()->setValue(v);
    horizontalScrollBar()->setValue(h);
}

void RichEdit::setSelection(int32_t cpMin, int32_t cpMax) {
    const int32_t len = textLength();
    QTextCursor c = caret();
    if (cpMin < 0) {
        c.clearSelection();
    } else {
        if (cpMax < 0 || cpMax > len)
            cpMax = len;
        cpMin = std::min(cpMin, len);
        c.setPosition(cpMin);
        c.setPosition(cpMax, QTextCursor::KeepAnchor);
    }
    // The insertion format stays while the caret stays where it was set.
    if (c.hasSelection() || c.position() != m_insertFormatPos)
        m_hasInsertFormat = false;
    setCursorKeepingScroll(c);
}

QString RichEdit::textRange(int32_t cpMin, int32_t cpMax) const {
    const int32_t len = textLength();
    cpMin = std::clamp(cpMin, 0, len);
    cpMax = cpMax < 0 ? len : std::clamp(cpMax, cpMin, len);
    QString out;
    out.reserve(cpMax - cpMin);
    const QTextDocument* doc = document();
    for (int32_t i = cpMin; i < cpMax; ++i) {
        const QChar c = doc->characterAt(i);
        if (c == QChar::ParagraphSeparator)
            out.append(u'\r');
        else
            out.append(c);
    }
    return out;
}

QString RichEdit::selectedText() const {
    const CharRange r = selection();
    return textRange(r.cpMin, r.cpMax);
}

QString RichEdit::plainText() const {
    return textRange(0, -1);
}

void RichEdit::replaceSelection(const QString& text, bool canUndo) {
    QTextCursor c = caret();
    const bool undoWas = document()->isUndoRedoEnabled();
    if (!canUndo)
        document()->setUndoRedoEnabled(false);
    QTextCharFormat format = c.charFormat();
    if (m_hasInsertFormat && !c.hasSelection() && c.position() == m_insertFormatPos)
        format = m_insertFormat;
    else if (c.hasSelection()) {
        QTextCursor first(document());
        first.setPosition(c.selectionStart() + 1);
        format = first.charFormat();
    }
    format.setObjectType(QTextFormat::NoObject);
    format.clearProperty(kPropObjectId);
    const bool append = !c.hasSelection() && c.position() == textLength();
    const bool removes = c.hasSelection();
    QString inserted = normalizeBreaks(text);
    if (!inserted.isEmpty() && !admitHeight(heightOfText(inserted, format))) {
        // As much of the text as fits; the rest is not shown.
        inserted.truncate(fittingLength(inserted, format));
        if (inserted.isEmpty() || !admitHeight(heightOfText(inserted, format))) {
            if (!canUndo)
                document()->setUndoRedoEnabled(undoWas);
            return;
        }
    }
    c.beginEditBlock();
    if (c.hasSelection())
        m_objects->dropIn(c.selectionStart(), c.selectionEnd());
    c.removeSelectedText();
    const int32_t at = int32_t(c.position());
    c.insertText(inserted, format);
    c.endEditBlock();
    noteText(at, inserted, append, removes);
    if (removes && m_editDepth == 0)
        measureHeight();
    if (!canUndo)
        document()->setUndoRedoEnabled(undoWas);
    else if (m_editDepth == 0 && document()->availableUndoSteps() > kUndoLimit)
        document()->clearUndoRedoStacks(QTextDocument::UndoStack); // a long conversation must not keep every edit
    m_hasInsertFormat = false;
    setCursorKeepingScroll(c);
}

namespace {

// Where a line may break, roughly: blanks, ideographs and what follows them, objects. Longer
// stretches without any of these are what makes word wrapping expensive.
bool breaksWords(QChar c) {
    return c.isSpace() || c.unicode() >= 0x2E80 || c == QChar::ObjectReplacementCharacter;
}

} // namespace

void RichEdit::noteText(int32_t at, const QString& inserted, bool append, bool removed) {
    auto remember = [this](int32_t end) {
        QTextCursor run(document());
        run.setPosition(std::max(0, end - kLongWord));
        run.setPosition(end, QTextCursor::KeepAnchor);
        run.setKeepPositionOnInsert(true); // text written behind it is not part of it
        m_longWords.push_back(run);
    };
    // A word is remembered once, where it becomes long.
    int32_t run = append ? m_tailRun : 0;
    for (qsizetype i = 0; i < inserted.size(); ++i) {
        run = breaksWords(inserted.at(i)) ? 0 : run + 1;
        if (run == kLongWord)
            remember(at + int32_t(i) + 1);
    }
    if (append) {
        m_tailRun = run;
        if (m_editDepth == 0) {
            keepShapes(at, int32_t(inserted.size()));
        } else {
            if (m_groupAppendFrom < 0)
                m_groupAppendFrom = at;
            m_groupAppended += int32_t(inserted.size());
        }
    } else {
        // Something changed before the end: count the run at the end again, up to the limit.
        m_tailRun = 0;
        for (int32_t p = textLength() - 1; p >= 0 && m_tailRun < kLongWord; --p) {
            if (breaksWords(document()->characterAt(p)))
                break;
            ++m_tailRun;
        }
    }
    if (removed) {
        std::erase_if(m_longWords, [](const QTextCursor& c) { return !c.hasSelection(); });
        // The rest of a long word whose remembered part was cut away.
        if (m_longWords.empty() && m_tailRun >= kLongWord)
            remember(textLength());
    }
    updateWrapMode();
}

void RichEdit::keepShapes(int32_t from, int32_t written) {
    // Qt drops the shaped glyphs of a paragraph once it is laid out, so every repaint shapes the
    // visible text again, and the conversation repaints after each message. The paragraphs of an
    // ordinary message keep their glyphs (a few hundred bytes a character); those of a long one, or
    // long paragraphs, do not, so that what a peer can make the history hold stays small.
    const bool keep = written <= kShapeCacheChars;
    for (QTextBlock b = document()->findBlock(from); b.isValid(); b = b.next())
        if (QTextLayout* layout = b.layout())
            layout->setCacheEnabled(keep && b.length() <= kShapeCacheChars);
}

void RichEdit::updateWrapMode() {
    // Qt lays out each line of a word that is too long for it by measuring the rest of the word
    // first: a word of n characters costs n * n / (characters per line). While such a word is in the
    // text, lines break anywhere; once it has gone, at word boundaries again. Either change lays
    // out the whole text once.
    const QTextOption::WrapMode wanted =
        m_longWords.empty() ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::WrapAnywhere;
    if (wordWrapMode() != wanted)
        setWordWrapMode(wanted);
}

int64_t RichEdit::streamInText(const std::function<int64_t(char*, int64_t)>& read, bool selectionOnly) {
    if (!read)
        return 0;
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const int64_t got = read(buffer, int64_t(sizeof buffer));
        if (got <= 0)
            break;
        bytes.append(buffer, size_t(std::min<int64_t>(got, int64_t(sizeof buffer))));
    }
    if (!selectionOnly)
        setSelection(0, -1);
    replaceSelection(fromGbk(bytes), true);
    return int64_t(bytes.size());
}

uint32_t RichEdit::selectionType() const {
    const CharRange r = selection();
    if (r.cpMin == r.cpMax)
        return SEL_EMPTY;
    int objects = 0, chars = 0;
    for (int32_t i = r.cpMin; i < r.cpMax; ++i) {
        if (objectIdAt(i) >= 0)
            ++objects;
        else
            ++chars;
    }
    uint32_t type = 0;
    if (chars > 0)
        type |= SEL_TEXT;
    if (chars > 1)
        type |= SEL_MULTICHAR;
    if (objects == 1)
        type |= SEL_OBJECT;
    if (objects > 1)
        type |= SEL_MULTIOBJECT;
    return type;
}

CharFormat RichEdit::formatOf(const QTextCharFormat& f) const {
    CharFormat out = m_defaultFormat;
    out.mask = m_defaultFormat.mask;
    if (f.hasProperty(QTextFormat::FontWeight)) {
        if (f.fontWeight() >= QFont::Bold)
            out.effects |= CFE_BOLD;
        else
            out.effects &= ~CFE_BOLD;
    }
    if (f.hasProperty(QTextFormat::FontItalic)) {
        if (f.fontItalic())
            out.effects |= CFE_ITALIC;
        else
            out.effects &= ~CFE_ITALIC;
    }
    if (f.hasProperty(kPropUnderline)) {
        if (f.boolProperty(kPropUnderline))
            out.effects |= CFE_UNDERLINE;
        else
            out.effects &= ~CFE_UNDERLINE;
    }
    if (f.hasProperty(kPropLink)) {
        if (f.boolProperty(kPropLink))
            out.effects |= CFE_LINK;
        else
            out.effects &= ~CFE_LINK;
    }
    if (f.hasProperty(kPropAutoColor)) {
        if (f.boolProperty(kPropAutoColor))
            out.effects |= CFE_AUTOCOLOR;
        else
            out.effects &= ~CFE_AUTOCOLOR;
    }
    if (f.hasProperty(kPropColor))
        out.color = uint32_t(f.property(kPropColor).toUInt());
    if (f.hasProperty(kPropHeight))
        out.height = f.intProperty(kPropHeight);
    if (f.hasProperty(kPropOffset))
        out.offset = f.intProperty(kPropOffset);
    if (f.hasProperty(kPropCharSet))
        out.charSet = uint8_t(f.intProperty(kPropCharSet));
    if (f.hasProperty(kPropFace))
        out.face = f.stringProperty(kPropFace);
    return out;
}

void RichEdit::mergeInto(QTextCharFormat& q, const CharFormat& f) const {
    if (f.mask & CFM_BOLD)
        q.setFontWeight((f.effects & CFE_BOLD) ? QFont::Bold : QFont::Normal);
    if (f.mask & CFM_ITALIC)
        q.setFontItalic((f.effects & CFE_ITALIC) != 0);
    if (f.mask & CFM_UNDERLINE)
        q.setProperty(kPropUnderline, (f.effects & CFE_UNDERLINE) != 0);
    if (f.mask & CFM_LINK) {
        const bool link = (f.effects & CFE_LINK) != 0;
        q.setProperty(kPropLink, link);
        q.setAnchor(link);
    }
    q.setFontUnderline(q.boolProperty(kPropUnderline) || q.boolProperty(kPropLink));
    if (f.mask & CFM_COLOR) {
        const bool autoColor = (f.effects & CFE_AUTOCOLOR) != 0;
        q.setProperty(kPropAutoColor, autoColor);
        q.setProperty(kPropColor, uint(f.color));
        if (autoColor)
            q.clearForeground();
        else
            q.setForeground(colorFromRef(f.color));
    }
    if ((f.mask & CFM_SIZE) && f.height > 0) {
        q.setProperty(kPropHeight, int(f.height));
        q.setFontPointSize(f.height / 20.0);
    }
    if (f.mask & CFM_OFFSET)
        q.setProperty(kPropOffset, int(f.offset));
    if (f.mask & CFM_CHARSET)
        q.setProperty(kPropCharSet, int(f.charSet));
    if ((f.mask & CFM_FACE) && !f.face.isEmpty()) {
        q.setProperty(kPropFace, f.face);
        q.setFontFamilies(QStringList{f.face});
    }
}

CharFormat RichEdit::selectionCharFormat() const {
    const QTextCursor c = caret();
    if (!c.hasSelection()) {
        if (m_hasInsertFormat && c.position() == m_insertFormatPos)
            return formatOf(m_insertFormat);
        return formatOf(c.charFormat());
    }
    const std::vector<Piece> pieces =
        piecesOf(document(), {CharRange{int32_t(c.selectionStart()), int32_t(c.selectionEnd())}});
    if (pieces.empty())
        return formatOf(c.charFormat());
    CharFormat first = formatOf(pieces.front().format);
    uint32_t mask = first.mask;
    for (const Piece& piece : pieces) {
        const CharFormat f = formatOf(piece.format);
        const uint32_t effectBits[] = {CFE_BOLD, CFE_ITALIC, CFE_UNDERLINE, CFE_LINK};
        const uint32_t maskBits[] = {CFM_BOLD, CFM_ITALIC, CFM_UNDERLINE, CFM_LINK};
        for (int i = 0; i < 4; ++i)
            if ((f.effects & effectBits[i]) != (first.effects & effectBits[i]))
                mask &= ~maskBits[i];
        if (f.color != first.color || (f.effects & CFE_AUTOCOLOR) != (first.effects & CFE_AUTOCOLOR))
            mask &= ~CFM_COLOR;
        if (f.height != first.height)
            mask &= ~CFM_SIZE;
        if (f.face != first.face)
            mask &= ~CFM_FACE;
        if (f.charSet != first.charSet)
            mask &= ~CFM_CHARSET;
        if (f.offset != first.offset)
            mask &= ~CFM_OFFSET;
    }
    first.mask = mask;
    return first;
}

void RichEdit::setSelectionCharFormat(const CharFormat& format) {
    QTextCursor c = caret();
    if (!c.hasSelection()) {
        QTextCharFormat q = (m_hasInsertFormat && c.position() == m_insertFormatPos) ? m_insertFormat : c.charFormat();
        q.setObjectType(QTextFormat::NoObject);
        q.clearProperty(kPropObjectId);
        mergeInto(q, format);
        m_insertFormat = q;
        m_insertFormatPos = int32_t(c.position());
        m_hasInsertFormat = true;
        return;
    }
    setCharFormatOfRanges({CharRange{int32_t(c.selectionStart()), int32_t(c.selectionEnd())}}, format);
}

void RichEdit::setCharFormatOfRanges(const std::vector<CharRange>& ranges, const CharFormat& format) {
    // Merge piece by piece so that objects keep what names them.
    const std::vector<Piece> pieces = piecesOf(document(), ranges);
    if (pieces.empty())
        return;
    QTextCursor piece(document());
    piece.beginEditBlock();
    for (const Piece& p : pieces) {
        piece.setPosition(p.start);
        piece.setPosition(p.end, QTextCursor::KeepAnchor);
        QTextCharFormat q = p.format;
        mergeInto(q, format);
        piece.setCharFormat(q);
    }
    piece.endEditBlock();
}

CharFormat RichEdit::defaultCharFormat() const {
    return m_defaultFormat;
}

void RichEdit::setDefaultCharFormat(const CharFormat& format) {
    CharFormat& d = m_defaultFormat;
    const uint32_t effectMasks[][2] = {
        {CFM_BOLD, CFE_BOLD}, {CFM_ITALIC, CFE_ITALIC}, {CFM_UNDERLINE, CFE_UNDERLINE}, {CFM_LINK, CFE_LINK}};
    for (const auto& em : effectMasks)
        if (format.mask & em[0])
            d.effects = (d.effects & ~em[1]) | (format.effects & em[1]);
    if (format.mask & CFM_COLOR) {
        d.effects = (d.effects & ~CFE_AUTOCOLOR) | (format.effects & CFE_AUTOCOLOR);
        d.color = format.color;
    }
    if ((format.mask & CFM_SIZE) && format.height > 0)
        d.height = format.height;
    if (format.mask & CFM_OFFSET)
        d.offset = format.offset;
    if (format.mask & CFM_CHARSET)
        d.charSet = format.charSet;
    if ((format.mask & CFM_FACE) && !format.face.isEmpty())
        d.face = format.face;
    QFont f = document()->defaultFont();
    f.setFamilies(QStringList{d.face});
    f.setPointSizeF(d.height / 20.0);
    document()->setDefaultFont(f);
}

int32_t RichEdit::paragraphStartIndent() const {
    const QTextBlockFormat f = caret().blockFormat();
    return f.hasProperty(kPropIndent) ? f.intProperty(kPropIndent) : 0;
}

void RichEdit::setParagraphStartIndent(int32_t twips) {
    QTextCursor c = caret();
    QTextBlockFormat f;
    f.setProperty(kPropIndent, int(twips));
    f.setLeftMargin(twips * logicalDpiX() / 1440.0);
    c.mergeBlockFormat(f);
}

int32_t RichEdit::charFromPos(const QPoint& point) const {
    QTextCursor c = cursorForPosition(point);
    int32_t cp = int32_t(c.position());
    // The cursor lands on the nearest boundary; the character is the one whose cell holds the point.
    if (cp > 0) {
        const QRect r = cursorRect(c);
        if (point.x() < r.left() && c.block().position() < cp)
            --cp;
    }
    return cp;
}

QPoint RichEdit::posFromChar(int32_t cp) const {
    QTextCursor c(const_cast<QTextDocument*>(document()));
    c.setPosition(std::clamp(cp, 0, textLength()));
    return cursorRect(c).topLeft();
}

bool RichEdit::verticalScrollInfo(ScrollInfo* info) const {
    if (info == nullptr)
        return false;
    const QScrollBar* sb = verticalScrollBar();
    info->nMin = sb->minimum();
    info->nPage = sb->pageStep();
    info->nMax = sb->maximum() + sb->pageStep() - 1;
    info->nPos = sb->value();
    info->nTrackPos = sb->sliderPosition();
    return true;
}

void RichEdit::scrollToBottom() {
    if (m_editDepth > 0) {
        m_groupScrollToBottom = true;
        return;
    }
    // Lay out everything first so that the range is the final one.
    document()->documentLayout()->documentSize();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void RichEdit::setRedraw(bool on) {
    m_redraw = on;
    viewport()->setUpdatesEnabled(on);
}

void RichEdit::redrawNow() {
    viewport()->update();
    update();
}

void RichEdit::hideSelection(bool hide) {
    m_selectionHidden = hide;
    // Inside an edit group only the state at its end can be seen.
    if (m_editDepth == 0)
        applySelectionPalette();
}

void RichEdit::applySelectionPalette() {
    const bool hide = m_selectionHidden;
    if (hide == m_paletteHidesSelection)
        return;
    m_paletteHidesSelection = hide;
    QPalette p = palette();
    if (hide) {
        p.setColor(QPalette::Highlight, Qt::transparent);
        p.setColor(QPalette::HighlightedText, p.color(QPalette::Text));
    } else {
        const QPalette standard = QPalette();
        p.setColor(QPalette::Highlight, standard.color(QPalette::Highlight));
        p.setColor(QPalette::HighlightedText, standard.color(QPalette::HighlightedText));
    }
    setPalette(p);
}

uint32_t RichEdit::setOptions(int operation, uint32_t options) {
    switch (operation) {
    case ECOOP_SET:
        m_options = options;
        break;
    case ECOOP_OR:
        m_options |= options;
        break;
    case ECOOP_AND:
        m_options &= options;
        break;
    case ECOOP_XOR:
        m_options ^= options;
        break;
    default:
        break;
    }
    return m_options;
}

void RichEdit::setBackgroundColor(uint32_t color) {
    QPalette p = palette();
    p.setColor(QPalette::Base, colorFromRef(color));
    setPalette(p);
}

std::vector<DocItem> RichEdit::contents() const {
    std::vector<DocItem> items;
    const QTextDocument* doc = document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        DocItem para;
        para.kind = DocItem::ParagraphStart;
        para.position = int32_t(b.position());
        const QTextBlockFormat bf = b.blockFormat();
        para.indentTwips = bf.hasProperty(kPropIndent) ? bf.intProperty(kPropIndent) : 0;
        items.push_back(std::move(para));
        bool textOpen = false;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const QTextCharFormat qf = frag.charFormat();
            const CharFormat cf = formatOf(qf);
            if (qf.objectType() == kObjectType) {
                textOpen = false;
                for (int i = 0; i < frag.length(); ++i) {
                    DocItem obj;
                    obj.kind = DocItem::Object;
                    obj.position = int32_t(frag.position() + i);
                    obj.format = cf;
                    objectAt(obj.position, &obj.object);
                    items.push_back(std::move(obj));
                }
                continue;
            }
            if (textOpen && items.back().format == cf) {
                items.back().text += frag.text();
                continue;
            }
            DocItem run;
            run.kind = DocItem::Text;
            run.position = int32_t(frag.position());
            run.text = frag.text();
            run.format = cf;
            items.push_back(std::move(run));
            textOpen = true;
        }
    }
    return items;
}

namespace {

// The pieces of a paragraph in text order, each with whether it carries the link effect: its
// fragments, then its break when another paragraph follows (the break's format is the one the
// next paragraph reports).
struct LinkPiece {
    int start;
    int end;
    bool link;
};
std::vector<LinkPiece> linkPiecesOf(const QTextBlock& b, int linkProperty) {
    std::vector<LinkPiece> out;
    for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        const int fs = f.position();
        out.push_back(LinkPiece{fs, fs + f.length(), f.charFormat().boolProperty(linkProperty)});
    }
    const QTextBlock next = b.next();
    if (next.isValid()) {
        const int breakAt = b.position() + b.length() - 1;
        out.push_back(LinkPiece{breakAt, breakAt + 1, next.charFormat().boolProperty(linkProperty)});
    }
    return out;
}

} // namespace

bool RichEdit::linkAt(int32_t cp) const {
    if (cp < 0 || cp >= textLength())
        return false;
    QTextCursor c(const_cast<QTextDocument*>(document()));
    c.setPosition(cp + 1); // at a paragraph's start this is the format of the break before it
    return c.charFormat().boolProperty(kPropLink);
}

// The whole run of text with the link effect around cp, across paragraph breaks that carry it
// too; walked by fragments, so a long link costs its fragments, not its characters.
bool RichEdit::linkRangeAt(int32_t cp, CharRange* range) const {
    if (!linkAt(cp))
        return false;
    if (range == nullptr)
        return true;
    const QTextBlock home = document()->findBlock(cp);
    std::vector<LinkPiece> pieces = linkPiecesOf(home, kPropLink);
    size_t k = 0;
    while (k < pieces.size() && pieces[k].end <= cp)
        ++k;
    if (k == pieces.size())
        return false;

    int32_t start = pieces[k].start;
    for (QTextBlock b = home;;) {
        size_t i = b == home ? k : pieces.size();
        while (i > 0 && pieces[i - 1].link)
            start = pieces[--i].start;
        const QTextBlock previous = b.previous();
        if (i > 0 || !previous.isValid())
            break;
        b = previous;
        pieces = linkPiecesOf(b, kPropLink);
        if (pieces.empty() || !pieces.back().link)
            break;
    }

    pieces = linkPiecesOf(home, kPropLink);
    int32_t end = pieces[k].end;
    for (QTextBlock b = home;;) {
        size_t i = b == home ? k + 1 : 0;
        while (i < pieces.size() && pieces[i].link)
            end = pieces[i++].end;
        const QTextBlock next = b.next();
        if (i < pieces.size() || !next.isValid())
            break;
        b = next;
        pieces = linkPiecesOf(b, kPropLink);
        if (pieces.empty() || !pieces.front().link)
            break;
    }
    *range = CharRange{start, end};
    return true;
}

bool RichEdit::linkRangeAtPoint(const QPoint& point, CharRange* range) const {
    const int32_t cp = charFromPos(point);
    if (cp >= textLength())
        return false;
    // A point past the end of a line is not on its last character.
    QTextCursor c(const_cast<QTextDocument*>(document()));
    c.setPosition(cp);
    const QRect left = cursorRect(c);
    c.setPosition(cp + 1);
    const QRect right = cursorRect(c);
    if (right.top() == left.top() && (point.x() < left.left() || point.x() > right.left()))
        return false;
    return linkRangeAt(cp, range);
}

void RichEdit::notifyLink(uint32_t mouseMessage, const QPoint& point) {
    if (!(m_eventMask & ENM_LINK) || !m_linkHandler)
        return;
    CharRange range;
    if (linkRangeAtPoint(point, &range))
        m_linkHandler(mouseMessage, range);
}

void RichEdit::clickAt(int32_t cp) {
    CharRange range;
    if ((m_eventMask & ENM_LINK) && m_linkHandler && linkRangeAt(cp, &range))
        m_linkHandler(RE_WM_LBUTTONUP, range);
}

void RichEdit::mousePressEvent(QMouseEvent* e) {
    QTextEdit::mousePressEvent(e);
    if (e->button() == Qt::LeftButton)
        notifyLink(RE_WM_LBUTTONDOWN, e->position().toPoint());
}

void RichEdit::mouseReleaseEvent(QMouseEvent* e) {
    QTextEdit::mouseReleaseEvent(e);
    const QPoint point = e->position().toPoint();
    if (e->button() == Qt::LeftButton)
        notifyLink(RE_WM_LBUTTONUP, point);
    else if (e->button() == Qt::RightButton && m_contextMenuHandler)
        m_contextMenuHandler(point);
}

void RichEdit::mouseMoveEvent(QMouseEvent* e) {
    if ((e->buttons() & Qt::LeftButton) && m_scrollHook)
        m_scrollHook(false);
    QTextEdit::mouseMoveEvent(e);
    viewport()->setCursor(linkRangeAtPoint(e->position().toPoint(), nullptr) ? Qt::PointingHandCursor
                                                                             : Qt::IBeamCursor);
}

void RichEdit::keyPressEvent(QKeyEvent* e) {
    if (m_scrollHook)
        m_scrollHook(false);
    QTextEdit::keyPressEvent(e);
}

void RichEdit::wheelEvent(QWheelEvent* e) {
    if (m_scrollHook)
        m_scrollHook(false);
    QTextEdit::wheelEvent(e);
}

void RichEdit::contextMenuEvent(QContextMenuEvent* e) {
    e->accept();
}

void RichEdit::resizeEvent(QResizeEvent* e) {
    QTextEdit::resizeEvent(e);
    if (m_layoutHook)
        m_layoutHook();
}

void RichEdit::scrollContentsBy(int dx, int dy) {
    QTextEdit::scrollContentsBy(dx, dy);
    // Every scroll moves the text under what sits over it: by the bar, by keys, by the wheel, by a
    // drag-selection that scrolls on its own, vertically or horizontally.
    if (m_scrollHook)
        m_scrollHook(dx != 0 || dy != 0);
}

bool RichEdit::canInsertFromMimeData(const QMimeData* source) const {
    if (m_acceptDataHook) {
        const int32_t r = m_acceptDataHook(source, false);
        if (r == 0)
            return true;
        if (r != kNotImplemented)
            return false;
    }
    return QTextEdit::canInsertFromMimeData(source);
}

void RichEdit::insertFromMimeData(const QMimeData* source) {
    if (m_acceptDataHook) {
        const int32_t r = m_acceptDataHook(source, true);
        if (r < 0 && r != kNotImplemented)
            return;
    }
    QTextEdit::insertFromMimeData(source);
}

} // namespace platform

