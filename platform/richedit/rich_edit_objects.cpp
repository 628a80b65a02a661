/*
 * Implements the control's object calls on top of the Objects store. insertObject files the
 * ObjectInfo under an id and puts in one object replacement character whose format names that id.
 * objectIdAt reads the id back from that format, and objectAt and objects() turn ids into the
 * stored info with the position filled in. Stored objects are swept of dead entries once their
 * count reaches sweepAt.
 */
#include "platform/richedit/rich_edit_objects.h"

#include <algorithm>

namespace platform {

// A cursor's charFormat is that of the character before its position, so the cursor is set to cp +
// 1 to read the character at cp.
int32_t RichEdit::objectIdAt(int32_t cp) const {
    if (cp < 0 || cp >= textLength() || document()->characterAt(cp) != QChar::ObjectReplacementCharacter)
        return -1;
    QTextCursor c(const_cast<QTextDocument*>(document()));
    c.setPosition(cp + 1);
    const QTextCharFormat f = c.charFormat();
    if (f.objectType() != kObjectType)
        return -1;
    return f.property(kPropObjectId).toInt();
}

bool RichEdit::insertObject(const ObjectInfo& info) {
    Objects& objects = *m_objects;
    // The sweep runs before the new entry is stored, so the new entry cannot be dropped before its
    // character is in the document.
    if (objects.byId.size() >= objects.sweepAt)
        objects.sweep();
    QTextCursor c = caret();
    // The pending insert format is used only while nothing is selected and the caret is still
    // where that format was set.
    QTextCharFormat format =
        (m_hasInsertFormat && !c.hasSelection() && c.position() == m_insertFormatPos) ? m_insertFormat : c.charFormat();
    {
        const double dpiY = logicalDpiY();
        // The extent is in hundredths of a millimetre, and an inch is 2540 of them: extentY 1270
        // at 96 dpi gives 48 pixels.
        const double height = (info.extentX != 0 || info.extentY != 0)
                                  ? info.extentY * dpiY / 2540.0
                                  : (info.object ? info.object->sizePixels().height() : 0);
        // If admitHeight refuses, the call returns false before any id is taken or any text is
        // changed.
        if (!admitHeight(std::max(0.0, height) + heightOfText(QString(), format)))
            return false;
    }
    const int id = objects.takeId();
    ObjectInfo stored = info;
    stored.cp = -1;
    objects.byId.emplace(id, std::move(stored));
    format.setObjectType(kObjectType);
    format.setProperty(kPropObjectId, id);
    // Both flags must be taken before removeSelectedText changes the selection and the length.
    const bool append = !c.hasSelection() && c.position() == textLength();
    const bool removes = c.hasSelection();
    c.beginEditBlock();
    // The objects under the selection must be dropped while their characters, and the formats
    // holding their ids, are still in the document.
    if (c.hasSelection())
        m_objects->dropIn(c.selectionStart(), c.selectionEnd());
    c.removeSelectedText();
    const int32_t at = int32_t(c.position());
    c.insertText(QString(QChar::ObjectReplacementCharacter), format);
    c.endEditBlock();
    noteText(at, QString(QChar::ObjectReplacementCharacter), append, removes);
    m_hasInsertFormat = false;
    setCursorKeepingScroll(c);
    return true;
}

bool RichEdit::objectAt(int32_t cp, ObjectInfo* info) const {
    const ObjectInfo* found = m_objects->find(objectIdAt(cp));
    if (found == nullptr)
        return false;
    if (info != nullptr) {
        *info = *found;
        info->cp = cp;
    }
    return true;
}

std::vector<ObjectInfo> RichEdit::objects() const {
    std::vector<ObjectInfo> out;
    const QTextDocument* doc = document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (frag.charFormat().objectType() != kObjectType)
                continue;
            // One fragment can hold several object characters, so each position is resolved
            // separately. Positions whose id has no stored info are skipped.
            for (int i = 0; i < frag.length(); ++i) {
                ObjectInfo info;
                if (objectAt(int32_t(frag.position() + i), &info))
                    out.push_back(std::move(info));
            }
        }
    return out;
}

void RichEdit::objectChanged() {
    if (m_redraw)
        viewport()->update();
}

} // namespace platform
