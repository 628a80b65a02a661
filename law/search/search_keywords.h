#pragma once

// The words of the full-text search's keyword boxes. Needs QtCore only.

#include <QString>
#include <QStringList>

namespace law {

// The words typed into one keyword box. Blanks (ASCII " " or the full-width "　") separate words;
// text in double quotes (ASCII " " or “ ”) keeps its blanks, the quotes themselves are dropped. A
// box whose trimmed text holds no blank is one word, exactly that text (quotes and all), so that it
// searches what a single keyword always did. Empty words are dropped; an empty box has none.
QStringList keywordWords(const QString& box);

} // namespace law
