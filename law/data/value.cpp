/*
 * Converts between Qt values and the stored cell form, and between stored date text and what the
 * program shows. fromVariant writes dates as text through isoDateText, parseStoredDate reads that
 * text back into a QDateTime, and dateToDisplayText formats the result in a locale.
 */
#include "law/data/value.h"

#include <QLocale>

namespace law::data {

Value Value::fromVariant(const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return null();
    switch (v.typeId()) {
    // Every integral type, bool included, becomes an integer; true is stored as 1.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Bool:
        return integer(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return real(v.toDouble());
    case QMetaType::QDate:
        // A QDate becomes midnight of its day, so isoDateText writes the date alone, e.g.
        // 2020-03-01.
        return text(isoDateText(QDateTime(v.toDate(), QTime(0, 0))).toStdString());
    case QMetaType::QDateTime:
        return text(isoDateText(v.toDateTime()).toStdString());
    default:
        // Strings and every other type go in as their toString text; a type QVariant cannot turn
        // into a string gives empty text, not null.
        return text(v.toString().toStdString());
    }
}

QString isoDateText(const QDateTime& dt) {
    // Midnight drops the time: 2020-03-01 00:00:00 is stored as 2020-03-01.
    if (dt.time() == QTime(0, 0))
        return dt.date().toString(Qt::ISODate);
    return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QDateTime parseStoredDate(const std::string& text) {
    const QString t = QString::fromStdString(text).trimmed();
    // Exactly ten characters is the date-only form; any other length is read as a date with a
    // time.
    if (t.size() == 10) {
        QDate d = QDate::fromString(t, Qt::ISODate);
        return d.isValid() ? QDateTime(d, QTime(0, 0)) : QDateTime();
    }
    QString s = t;
    // An ISO T separator becomes a blank, so 2020-03-01T08:30:00 reads the same as 2020-03-01
    // 08:30:00.
    if (s.size() > 10 && s[10] == QLatin1Char('T'))
        s[10] = QLatin1Char(' ');
    // Only the first 19 characters count, so trailing fractions or a zone are ignored; without
    // seconds the 16-character form is tried, e.g. 2020-03-01 08:30, and if both fail the result
    // is invalid.
    QDateTime dt = QDateTime::fromString(s.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!dt.isValid())
        dt = QDateTime::fromString(s.left(16), QStringLiteral("yyyy-MM-dd HH:mm"));
    return dt;
}

QString dateToDisplayText(const QDateTime& dt, const QLocale& locale) {
    if (!dt.isValid())
        return {};
    QString text = locale.toString(dt.date(), QLocale::ShortFormat);
    // The time follows only when it is not midnight, with no leading zero on the hour, e.g.
    // 8:30:00.
    if (dt.time() != QTime(0, 0))
        text += QLatin1Char(' ') + dt.time().toString(QStringLiteral("H:mm:ss"));
    return text;
}

QString dateToDisplayText(const QDateTime& dt) { return dateToDisplayText(dt, QLocale::system()); }

} // namespace law::data
