#pragma once

#include <QColor>
#include <QString>

class QTextDocument;

namespace law::reader {

// Gives every occurrence of `word` (case-sensitive, scanning on after each hit) the colour; exactly
// the word's own characters are coloured. An empty word colours nothing.
void colourSearchWord(QTextDocument& doc, const QString& word, const QColor& colour);

} // namespace law::reader
