#pragma once

// Settings files in the Windows private-profile format: GBK text, "[section]" lines and
// "key=value" lines. Sections and keys compare without regard to case. Every read looks at the
// file as it is now; every write goes to the file at once, and the first write creates it.

#include <QString>
#include <QStringList>
#include <optional>

namespace platform {

class IniFile {
public:
    explicit IniFile(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }

    // Value with blanks trimmed (and one pair of enclosing double quotes removed); the default
    // when the file, the section or the key is absent.
    QString readString(const QString& section, const QString& key, const QString& def = {}) const;
    // Decimal or "0x" hexadecimal, with an optional sign; the default when absent or not a number.
    int readInteger(const QString& section, const QString& key, int def) const;
    // An integer other than 0 is true.
    bool readBool(const QString& section, const QString& key, bool def) const;

    bool sectionExists(const QString& section) const;
    bool valueExists(const QString& section, const QString& key) const;
    // Keys of the section in file order.
    QStringList readSection(const QString& section) const;

    // Writes replace the value of an existing key in place, or add the key at the end of its
    // section, or add the section at the end of the file. They return false when the file cannot
    // be written.
    bool writeString(const QString& section, const QString& key, const QString& value);
    bool writeInteger(const QString& section, const QString& key, int value);
    bool writeBool(const QString& section, const QString& key, bool value);
    // Removes the section with all its keys.
    bool eraseSection(const QString& section);
    bool deleteKey(const QString& section, const QString& key);

private:
    QString path_;
};

// Parses an integer the way the settings reader does; nullopt when the text is not a number.
std::optional<int> parseIniInteger(const QString& text);

} // namespace platform
