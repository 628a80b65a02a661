/*
 * Turns the date column of a cursor's current row into the text the list shows, formatting each
 * distinct stored text only once. text() reuses the previous row's result when the stored text
 * repeats, else looks it up in or adds it to texts_; format() chooses between a plain ISO day, a
 * full stored date and the raw text. An empty stored text goes through other() instead, which
 * reads the value by its kind.
 */
#include "law/loader/date_texts.h"

#include "law/data/query.h"
#include "law/data/value.h"

#include <QDate>

namespace law {

DateTexts::DateTexts(const data::Cursor& c, int column)
    : c_(c), column_(column), isDate_(data::isDateColumn(c.columnDeclType(column))), locale_(QLocale::system()) {}

// The reference points into texts_, whose entries stay put as others are added, or into
// otherText_, which the next empty value overwrites.
const QString& DateTexts::text() {
    const std::string_view stored = c_.columnText(column_);
    if (stored.empty()) {
        otherText_ = other();
        return otherText_;
    }
    // Comparing with last_ first lets a run of equal dates skip the hash lookup.
    if (stored == last_)
        return *lastText_;
    last_.assign(stored);
    auto it = texts_.find(last_);
    if (it == texts_.end())
        it = texts_.emplace(last_, format(stored)).first;
    lastText_ = &it->second;
    return *lastText_;
}

QString DateTexts::format(std::string_view stored) const {
    // A day alone, as nearly every law has it, is shown without going through a local date-time.
    if (isDate_ && stored.size() == 10) {
        // Ten characters such as "2001-05-12" parse as an ISO day and take the locale's short date
        // format.
        const QDate day = QDate::fromString(QLatin1StringView(stored.data(), 10), Qt::ISODate);
        if (day.isValid())
            return locale_.toString(day, QLocale::ShortFormat);
    }
    if (isDate_) {
        // Other lengths, and ten characters that are no valid day, try the general stored-date
        // parse; failing both, the raw UTF-8 is shown.
        const QDateTime dt = data::parseStoredDate(std::string(stored));
        if (dt.isValid())
            return data::dateToDisplayText(dt, locale_);
    }
    return QString::fromUtf8(stored.data(), static_cast<qsizetype>(stored.size()));
}

QString DateTexts::other() const {
    const data::Value v = c_.column(column_);
    switch (v.kind) {
    case data::Value::Kind::Integer:
        return QString::number(v.i);
    case data::Value::Kind::Float:
        return QString::number(v.d);
    default:
        return {};
    }
}

} // namespace law
