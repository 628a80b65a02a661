#pragma once

#include <QColor>
#include <QString>
#include <vector>

class QTextDocument;

namespace law::reader {

// Gives every occurrence of `word` (case-sensitive, scanning on after each hit) the colour; exactly
// the word's own characters are coloured. An empty word colours nothing.
void colourSearchWord(QTextDocument& doc, const QString& word, const QColor& colour);

struct SearchWordColour {
    QString word;
    QColor colour;
};

// Colours every occurrence of each word in one edit, the words in the order given (a later word's
// colour stands where two overlap). Empty words colour nothing.
void colourSearchWords(QTextDocument& doc, const std::vector<SearchWordColour>& words);

} // namespace law::reader
