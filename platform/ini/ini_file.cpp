/*
 * Implements IniFile by reading the whole file into a vector of Line records on every call,
 * searching that vector, editing it and writing it all back. parse decodes the GBK bytes, splits
 * them on line feeds and marks each line as a section header, a key line or neither, keeping its
 * text so untouched lines are written back as read. findSection gives a header index and the end
 * of its body, and findKey searches only that body. parseIniInteger is where integer text is
 * interpreted for readInteger.
 */
#include "platform/ini/ini_file.h"

#include "platform/gbk/gbk.h"

#include <QFile>
#include <QSaveFile>
#include <vector>

namespace platform {
namespace {

struct Line {
    QString text;    // the line as read (without its line break)
    QString section; // for a section line: its name
    QString key;     // for a key line: its name
    bool isSection = false;
    bool isKey = false;
};

std::vector<Line> parse(const QByteArray& bytes) {
    std::vector<Line> lines;
    QString text = fromGbk(bytes);
    const QStringList raw = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < raw.size(); ++i) {
        QString l = raw[i];
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
        // Splitting "a\nb\n" gives "a", "b" and "", so an empty last element is only the final
        // break; a file without a final break keeps its last line.
        if (i == raw.size() - 1 && l.isEmpty())
            break; // the break after the last line
        Line line;
        line.text = l;
        const QString t = l.trimmed();
        if (t.startsWith(QLatin1Char('['))) {
            qsizetype close = t.indexOf(QLatin1Char(']'));
            // A "[" line without any "]" is neither a section nor a key; "[]" is a section with an
            // empty name.
            if (close > 0) {
                line.isSection = true;
                line.section = t.mid(1, close - 1).trimmed();
            }
        } else if (!t.startsWith(QLatin1Char(';'))) {
            qsizetype eq = t.indexOf(QLatin1Char('='));
            // A line starting with "=" has no key name, so it is not a key line.
            if (eq > 0) {
                line.isKey = true;
                line.key = t.left(eq).trimmed();
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<Line> load(const QString& path) {
    QFile f(path);
    // A missing or unreadable file reads as no lines, so reads return their defaults and the first
    // write creates the file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return parse(f.readAll());
}

bool store(const QString& path, const std::vector<Line>& lines) {
    QString text;
    for (const Line& l : lines) {
        text += l.text;
        // Every line is written with CRLF, whatever break the file had when read.
        text += QLatin1String("\r\n");
    }
    // QSaveFile writes to a temporary file and commit replaces the target, so a failed write
    // leaves the old file in place.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(toGbk(text));
    return f.commit();
}

bool same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Index range [begin, end) of the section's body (the lines after its header), or begin = -1.
struct Range {
    qsizetype header = -1;
    qsizetype end = -1;
};

Range findSection(const std::vector<Line>& lines, const QString& section) {
    Range r;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].isSection)
            continue;
        // The body ends at the next section header of any name; when a name occurs twice, only its
        // first occurrence is found.
        if (r.header >= 0) {
            r.end = static_cast<qsizetype>(i);
            return r;
        }
        if (same(lines[i].section, section))
            r.header = static_cast<qsizetype>(i);
    }
    if (r.header >= 0)
        r.end = static_cast<qsizetype>(lines.size());
    return r;
}

qsizetype findKey(const std::vector<Line>& lines, Range r, const QString& key) {
    for (qsizetype i = r.header + 1; i < r.end; ++i)
        if (lines[i].isKey && same(lines[i].key, key))
            return i;
    return -1;
}

QString valueOf(const Line& l) {
    // Only key lines reach here, so the "=" is always present. Example: the line `k = "a b" `
    // gives a b; a lone `"` is kept because it is shorter than two characters.
    QString v = l.text.mid(l.text.indexOf(QLatin1Char('=')) + 1).trimmed();
    if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
        v = v.mid(1, v.size() - 2);
    return v;
}

} // namespace

std::optional<int> parseIniInteger(const QString& text) {
    QString t = text.trimmed();
    bool neg = false;
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
        neg = t.startsWith(QLatin1Char('-'));
        t.remove(0, 1);
    }
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    qlonglong v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        // "0x" with no digits is not a number.
        if (t.size() == 2)
            return std::nullopt;
        // All hex digits are checked by toLongLong; "0x" values cover the full 32 bits.
        v = t.mid(2).toLongLong(&ok, 16);
        if (!ok || v > 0xFFFFFFFFLL)
            return std::nullopt;
        // Hex text covers the full 32 bits, so values above 0x7FFFFFFF wrap: 0xFFFFFFFF gives -1.
        if (v > 0x7FFFFFFFLL)
            v -= 0x100000000LL;
    } else {
        // Only digits are allowed here, since the sign was already taken off.
        for (QChar c : t)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        v = t.toLongLong(&ok, 10);
        // 2147483648 is admitted only with a minus sign: "-2147483648" gives INT_MIN, while
        // "2147483648" is rejected.
        if (!ok || v > 0x80000000LL || (!neg && v > 0x7FFFFFFFLL))
            return std::nullopt;
    }
    return static_cast<int>(neg ? -v : v);
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
    const auto lines = load(path_);
    Range r = findSection(lines, section);
    if (r.header < 0)
        return def;
    qsizetype k = findKey(lines, r, key);
    return k < 0 ? def : valueOf(lines[k]);
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const {
    const QString text = readString(section, key, QString());
    // An empty value counts as absent and gives the default, not 0.
    if (text.isEmpty())
        return def;
    return parseIniInteger(text).value_or(def);
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const {
    // Text that is not a number falls back to def, mapped to 1 or 0.
    return readInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::sectionExists(const QString& section) const { return findSection(load(path_), section).header >= 0; }

bool IniFile::valueExists(const QString& section, const QString& key) const {
    const auto lines = load(path_);
    Range r = findSection(lines, section);
    return r.header >= 0 && findKey(lines, r, key) >= 0;
}

QStringList IniFile::readSection(const QString& section) const {
    const auto lines = load(path_);
    Range r = findSection(lines, section);
    QStringList keys;
    for (qsizetype i = r.header + 1; r.header >= 0 && i < r.end; ++i)
        if (lines[i].isKey)
            keys << lines[i].key;
    return keys;
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    auto lines = load(path_);
    Line kv;
    kv.text = key + QLatin1Char('=') + value;
    kv.key = key;
    kv.isKey = true;
    Range r = findSection(lines, section);
    if (r.header < 0) {
        Line head;
        head.text = QLatin1Char('[') + section + QLatin1Char(']');
        head.section = section;
        head.isSection = true;
        lines.push_back(head);
        lines.push_back(kv);
    } else if (qsizetype k = findKey(lines, r, key); k >= 0) {
        // The key keeps its spelling from the file, so writing "Width" over "width" does not
        // change its case; the rebuilt line drops the old line's indentation.
        kv.text = lines[k].key + QLatin1Char('=') + value;
        kv.key = lines[k].key;
        lines[k] = kv;
    } else {
        // After the section's last non-blank line.
        qsizetype at = r.end;
        // Example: body k1, blank, then the next header at index 3: at moves from 3 to 2 and the
        // new key goes before the blank, which stays as the separator.
        while (at > r.header + 1 && lines[at - 1].text.trimmed().isEmpty())
            --at;
        lines.insert(lines.begin() + at, kv);
    }
    return store(path_, lines);
}

bool IniFile::writeInteger(const QString& section, const QString& key, int value) {
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString& section, const QString& key, bool value) {
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::eraseSection(const QString& section) {
    auto lines = load(path_);
    bool found = false;
    // Each pass removes the first remaining section with that name, so repeated sections are all
    // erased.
    for (Range r = findSection(lines, section); r.header >= 0; r = findSection(lines, section)) {
        lines.erase(lines.begin() + r.header, lines.begin() + r.end);
        found = true;
    }
    // When nothing matched, nothing is written and the call succeeds without creating the file.
    return !found || store(path_, lines);
}

bool IniFile::deleteKey(const QString& section, const QString& key) {
    auto lines = load(path_);
    Range r = findSection(lines, section);
    qsizetype k = r.header < 0 ? -1 : findKey(lines, r, key);
    // An absent key counts as deleted, with no write; only the first matching key in the section
    // is removed.
    if (k < 0)
        return true;
    lines.erase(lines.begin() + k);
    return store(path_, lines);
}

} // namespace platform
