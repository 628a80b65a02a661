/*
 * Splits one keyword box into words. A box with no blank is returned whole. Otherwise a single
 * pass toggles a quoted state at quote marks and cuts words at blanks outside quotes.
 */
#include "law/search/search_keywords.h"

#include "law/catalogue/catalogue.h"

#include <algorithm>

namespace law {
namespace {

constexpr char16_t kFullWidthBlank = u'\u3000';
constexpr char16_t kOpenQuote = u'\u201c';
constexpr char16_t kCloseQuote = u'\u201d';

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c.unicode() == kFullWidthBlank;
}

} // namespace

QStringList keywordWords(const QString& box) {
    const QString text = trimBlanks(box);
    QStringList words;
    if (text.isEmpty())
        return words;
    if (std::none_of(text.begin(), text.end(), isBlank)) {
        words << text;
        return words;
    }
    QString word;
    bool quoted = false;
    for (const QChar c : text) {
        // ASCII " both opens and closes a quote, while “ only opens and ” only closes. Example: x
        // “y z” w gives x, "y z" and w. An unclosed quote keeps every remaining blank in the last
        // word.
        if (!quoted && (c == QLatin1Char('"') || c.unicode() == kOpenQuote)) {
            quoted = true;
        } else if (quoted && (c == QLatin1Char('"') || c.unicode() == kCloseQuote)) {
            quoted = false;
        } else if (!quoted && isBlank(c)) {
            if (!word.isEmpty())
                words << word;
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.isEmpty())
        words << word;
    return words;
}

} // namespace law
