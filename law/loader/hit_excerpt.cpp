#include "law/loader/hit_excerpt.h"

#include <algorithm>
#include <vector>

namespace law {
namespace {

// Characters before a word's place that an excerpt shows.
constexpr qsizetype kBefore = 12;
// Words whose first places are looked for: each costs a search of the whole text, and three
// excerpts rarely need more; all words are marked in the excerpts shown.
constexpr size_t kWordsLookedFor = 16;

struct Word {
    QString text;
    bool second; // from the second box: blue
};

bool isLineBreak(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c.unicode() == 0x3000;
}

bool isNumeral(QChar c) {
    static const QString numerals = QStringLiteral("零〇一二三四五六七八九十百千0123456789０１２３４５６７８９");
    return numerals.contains(c);
}

// "第…条" at the start of the line that starts at `at` (blanks before it allowed), else empty.
QString headingAt(const QString& text, qsizetype at) {
    const qsizetype n = text.size();
    while (at < n && isBlank(text.at(at)))
        ++at;
    if (at >= n || text.at(at) != QChar(u'第'))
        return {};
    qsizetype i = at + 1;
    while (i < n && isNumeral(text.at(i)))
        ++i;
    if (i == at + 1 || i >= n || text.at(i) != QChar(u'条'))
        return {};
    return text.mid(at, i + 1 - at);
}

// The excerpt's text with every place of a word marked.
QString marked(const QString& text, qsizetype from, qsizetype to, const std::vector<Word>& words) {
    QString out;
    for (qsizetype i = from; i < to;) {
        // The longest word standing here, within the excerpt; the second box's where both do, as the
        // reader colours the second box's words last.
        const Word* best = nullptr;
        for (const Word& w : words) {
            if (w.text.size() > to - i || QStringView(text).sliced(i, w.text.size()) != w.text)
                continue;
            if (!best || w.text.size() > best->text.size() || (w.text.size() == best->text.size() && w.second))
                best = &w;
        }
        if (best) {
            out += best->second ? QStringLiteral("<b><font color=\"#0000ff\">")
                                : QStringLiteral("<b><font color=\"#ff0000\">");
            out += best->text.toHtmlEscaped();
            out += QStringLiteral("</font></b>");
            i += best->text.size();
        } else {
            const QChar c = text.at(i);
            out += isBlank(c) ? QString(QLatin1Char(' ')) : QString(c).toHtmlEscaped();
            ++i;
        }
    }
    return out;
}

} // namespace

QString articleHeadingBefore(const QString& text, qsizetype pos) {
    for (qsizetype end = std::min(pos, text.size());;) {
        const qsizetype lineStart = end > 0 ? text.lastIndexOf(QLatin1Char('\n'), end - 1) + 1 : 0;
        const QString heading = headingAt(text, lineStart);
        if (!heading.isEmpty())
            return heading;
        if (lineStart == 0)
            return {};
        end = lineStart - 1;
    }
}

QString hitExcerptToolTip(const QString& title, const QString& text, const QStringList& firstWords,
                          const QStringList& secondWords) {
    std::vector<Word> words;
    for (const QString& w : firstWords)
        if (!w.isEmpty())
            words.push_back({w, false});
    for (const QString& w : secondWords)
        if (!w.isEmpty())
            words.push_back({w, true});

    // Texts start with their title as a line of their own: places in it tell nothing the tool tip's
    // first line does not, so a word's first place after it is shown, when it has one.
    qsizetype body = 0;
    const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'));
    if (firstBreak >= 0 && text.first(firstBreak).trimmed() == title.trimmed())
        body = firstBreak + 1;

    // The first place of each word, in the order they stand in the text.
    struct Place {
        qsizetype at;
        qsizetype length;
    };
    std::vector<Place> places;
    for (size_t i = 0; i < words.size() && i < kWordsLookedFor; ++i) {
        const Word& w = words[i];
        qsizetype at = text.indexOf(w.text, body, Qt::CaseSensitive);
        if (at < 0 && body > 0)
            at = text.indexOf(w.text, 0, Qt::CaseSensitive);
        if (at >= 0)
            places.push_back({at, w.text.size()});
    }
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.at < b.at; });

    // Each line unbroken: an excerpt is short, and the tool tip's own wrapping would make it a column.
    QString out = QStringLiteral("<qt><p style=\"white-space:pre\"><b>") + title.trimmed().toHtmlEscaped() +
                  QStringLiteral("</b>");
    const qsizetype n = text.size();
    qsizetype shownTo = 0; // a place inside an excerpt already shown gets none of its own
    int shown = 0;
    for (const Place& p : places) {
        if (shown >= kMaxExcerpts)
            break;
        if (shown > 0 && p.at + p.length <= shownTo)
            continue;
        // About kExcerptLength characters from a little before the place, within its paragraph.
        qsizetype from = std::max<qsizetype>(0, p.at - kBefore);
        qsizetype to = std::min(n, std::max(from + kExcerptLength, p.at + p.length));
        for (qsizetype i = p.at; i > from; --i)
            if (isLineBreak(text.at(i - 1))) {
                from = i;
                break;
            }
        for (qsizetype i = p.at + p.length; i < to; ++i)
            if (isLineBreak(text.at(i))) {
                to = i;
                break;
            }
        // Never half a character beyond the basic plane.
        if (from > 0 && text.at(from).isLowSurrogate())
            --from;
        if (to < n && text.at(to).isLowSurrogate())
            ++to;
        const bool lineStart = from == 0 || isLineBreak(text.at(from - 1));
        const bool lineEnd = to == n || isLineBreak(text.at(to));

        out += QStringLiteral("<br>");
        const QString heading = articleHeadingBefore(text, p.at);
        if (!heading.isEmpty())
            out += QStringLiteral("<b>[") + heading.toHtmlEscaped() + QStringLiteral("]</b> ");
        if (!lineStart)
            out += QStringLiteral("…");
        out += marked(text, from, to, words);
        if (!lineEnd)
            out += QStringLiteral("…");
        shownTo = to;
        ++shown;
    }
    out += QStringLiteral("</p></qt>");
    return out;
}

} // namespace law
