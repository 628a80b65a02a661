/*
 * Builds the search window's SQL text by appending ticked condition pieces to fixed heads. Typed
 * text is quoted by doubling single quotes, and dates are written as yyyy-MM-dd between # marks.
 */
#include "law/search/seek_sql.h"

#include "law/catalogue/catalogue.h"

namespace law {

QString sqlText(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\''), QLatin1String("''"));
    return out;
}

QString jetDate(const QDate& day) {
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

QString conditionPieces(const SeekConditions& c) {
    QString s;
    if (c.title)
        s += QStringLiteral(" and Title like '%") + sqlText(trimBlanks(c.titleText)) + QStringLiteral("%'");
    if (c.date)
        s += QStringLiteral(" and Date between #") + jetDate(c.begin) + QStringLiteral("# and #") + jetDate(c.end) +
             QStringLiteral("#");
    if (c.unit)
        s += QStringLiteral(" and Unit like '%") + sqlText(c.unitText) + QStringLiteral("%'");
    if (c.type)
        s += QStringLiteral(" and Type=") + (c.typeCode ? QString::number(*c.typeCode) : QString());
    return s;
}

QString fullTextCandidateSql(bool useConditions, const SeekConditions& c) {
    if (!useConditions)
        return QStringLiteral("Select xh From law Order by Date desc");
    return QStringLiteral("Select xh From law where 1 = 1 ") + conditionPieces(c) +
           QStringLiteral(" order by date desc");
}

} // namespace law
