#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <string>

namespace law::data {

// Data type of a field as the program sees it.
enum class FieldType { Null, Integer, Float, Text, Memo, Date, Boolean };

// One cell as the provider returns it. Text is UTF-8; dates travel as ISO-8601 text.
struct Value {
    enum class Kind { Null, Integer, Float, Text } kind = Kind::Null;
    int64_t i = 0;
    double d = 0;
    std::string s;

    static Value null() { return {}; }
    static Value integer(int64_t v) {
        Value x;
        x.kind = Kind::Integer;
        x.i = v;
        return x;
    }
    static Value real(double v) {
        Value x;
        x.kind = Kind::Float;
        x.d = v;
        return x;
    }
    static Value text(std::string v) {
        Value x;
        x.kind = Kind::Text;
        x.s = std::move(v);
        return x;
    }
    // QString → text, integral → integer, QDate/QDateTime → ISO text, invalid → null.
    static Value fromVariant(const QVariant& v);
};

// ISO-8601 text of a moment as stored: "yyyy-MM-dd" at midnight, else "yyyy-MM-dd HH:mm:ss".
QString isoDateText(const QDateTime& dt);
// Reads stored date text ("yyyy-MM-dd", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss"); invalid if not a date.
QDateTime parseStoredDate(const std::string& text);

// A date as the program shows it: the system's short date format, and the time after a blank
// only when it is not midnight.
QString dateToDisplayText(const QDateTime& dt, const QLocale& locale);
QString dateToDisplayText(const QDateTime& dt);

} // namespace law::data
