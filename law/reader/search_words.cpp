#include "law/reader/search_words.h"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace law::reader {

void colourSearchWord(QTextDocument& doc, const QString& word, const QColor& colour) {
    if (word.isEmpty())
        return;
    // Plain-text positions are the document's positions (one per paragraph break).
    const QString text = doc.toPlainText();
    QTextCharFormat format;
    format.setForeground(colour);
    QTextCursor cursor(&doc);
    for (qsizetype at = text.indexOf(word, 0, Qt::CaseSensitive); at >= 0;
         at = text.indexOf(word, at + word.size(), Qt::CaseSensitive)) {
        cursor.setPosition(static_cast<int>(at));
        cursor.setPosition(static_cast<int>(at + word.size()), QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
    }
}

void colourSearchWords(QTextDocument& doc, const std::vector<SearchWordColour>& words) {
    QTextCursor edit(&doc);
    edit.beginEditBlock();
    for (const SearchWordColour& w : words)
        colourSearchWord(doc, w.word, w.colour);
    edit.endEditBlock();
}

} // namespace law::reader
