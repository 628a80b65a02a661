#pragma once

#include "law/data/provider.h"

#include <QLocale>
#include <QString>
#include <string>
#include <string_view>
#include <unordered_map>

namespace law {

// The date column's text of a statement's current row as the program shows it. Laws share few
// dates, and lists in date order repeat each date row after row: a date is formatted once and reused.
class DateTexts {
public:
    DateTexts(const data::Cursor& c, int column);

    // Valid until the next call.
    const QString& text();

private:
    QString format(std::string_view stored) const;
    // A value that is not text: a number as decimal text, null as nothing.
    QString other() const;

    const data::Cursor& c_;
    int column_;
    bool isDate_;
    QLocale locale_;
    std::string last_;
    const QString* lastText_ = nullptr;
    QString otherText_;
    std::unordered_map<std::string, QString> texts_;
};

} // namespace law
