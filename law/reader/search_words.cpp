#include "law/reader/search_words.h"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace law::reader {

namespace {

struct Range {
    int from;
    int to;
    int colour; // index into the words
};

} // namespace

void colourSearchWords(QTextDocument& doc, const std::vector<SearchWordColour>& words) {
    // Plain-text positions are the document's positions (one per paragraph break).
    const QString text = doc.toPlainText();
    std::vector<Range> ranges;
    for (size_t i = 0; i < words.size(); ++i) {
        const QString& word = words[i].word;
        if (word.isEmpty())
            continue;
        for (qsizetype at = text.indexOf(word, 0, Qt::CaseSensitive); at >= 0;
             at = text.indexOf(word, at + word.size(), Qt::CaseSensitive))
            ranges.push_back({static_cast<int>(at), static_cast<int>(at + word.size()), static_cast<int>(i)});
    }
    if (ranges.empty())
        return;

    std::vector<QTextCharFormat> formats(words.size());
    for (size_t i = 0; i < words.size(); ++i)
        formats[i].setForeground(words[i].colour);

    // One edit block: the layout is redone once for the whole document instead of once per hit.
    // Undo stays off meanwhile, so that the history holds no command per hit and an undo while
    // editing never strips the colours.
    const bool undo = doc.isUndoRedoEnabled();
    doc.setUndoRedoEnabled(false);
    QTextCursor cursor(&doc);
    cursor.beginEditBlock();
    for (const Range& r : ranges) {
        cursor.setPosition(r.from);
        cursor.setPosition(r.to, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(formats[static_cast<size_t>(r.colour)]);
    }
    cursor.endEditBlock();
    doc.setUndoRedoEnabled(undo);
}

} // namespace law::reader
