#pragma once

#include <QColor>
#include <QString>
#include <vector>

class QTextDocument;

namespace law::reader {

struct SearchWordColour {
    QString word;
    QColor colour;
};

// Gives every occurrence of each word (case-sensitive, scanning on after each hit) its colour;
// exactly the word's own characters are coloured, and where two words overlap the later one's colour
// wins. Empty words colour nothing. All occurrences are coloured in one edit of the document, so the
// text is laid out once however many there are. The colouring is no edit of the text: it goes into
// no undo history, and the history before it is dropped (the reader colours a text just loaded).
void colourSearchWords(QTextDocument& doc, const std::vector<SearchWordColour>& words);

} // namespace law::reader
