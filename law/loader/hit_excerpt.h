#pragma once

#include <QString>
#include <QStringList>

namespace law {

// The tool tip of a full-text hit in the title list, as rich text: the title in bold, then up to
// three excerpts of about kExcerptLength characters around the first places where the words stand,
// each led by the article it stands in ("第十二条") when the text has article headings. The words are
// bold, red for the first box's and blue for the second's, as the reader colours them. Computed
// from the law's text whenever it is asked for; words the text does not hold show no excerpt.
QString hitExcerptToolTip(const QString& title, const QString& text, const QStringList& firstWords,
                          const QStringList& secondWords);

inline constexpr int kExcerptLength = 40;
inline constexpr int kMaxExcerpts = 3;

// The article heading ("第十二条") of the paragraph that holds `pos`, or of the nearest paragraph
// before it that starts with one; empty when there is none.
QString articleHeadingBefore(const QString& text, qsizetype pos);

} // namespace law
