/*
 * Turns runs of formatted text into an RTF byte string, and builds such runs from a QTextDocument.
 * write first collects fonts and colours into tables in order of first use and maps each run to a
 * Format of table indices. It then emits the header, font and colour tables, an optional title and
 * the runs, writing control words only where a run differs from the one before. runsOf merges
 * neighbouring fragments of equal font and colour and joins blocks with "\n", which appendText
 * turns into \par.
 */
#include "platform/rtf/rtf_writer.h"

#include "platform/gbk/gbk.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <cmath>
#include <optional>

namespace platform::rtf {
namespace {

// Everything a run's control words depend on; font and color are indices into the tables that
// write builds.
struct Format {
    int font = 0;
    int color = 0;
    int halfPoints = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool operator==(const Format&) const = default;
};

// A pixel size is converted at 96 pixels per inch, and 9 points is the fallback; 10.5 pt gives 21
// half-points, and the result is at least 1.
int halfPointsOf(const QFont& f) {
    double points = f.pointSizeF();
    if (points <= 0 && f.pixelSize() > 0)
        points = f.pixelSize() * 72.0 / 96.0;
    if (points <= 0)
        points = 9;
    return std::max(1, static_cast<int>(std::lround(points * 2)));
}

void appendGbkOrUnicode(QByteArray& out, const QString& ch) {
    const std::string gbk = utf8ToGbk(ch.toStdString());
    // A result of exactly "?" counts as having no GBK form; ch is never plain ASCII here, because
    // appendText sends only units at or above 0x80.
    if (gbk != "?") {
        static const char hex[] = "0123456789abcdef";
        for (unsigned char b : gbk) {
            out += "\\'";
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
        return;
    }
    // Each UTF-16 unit as a signed 16-bit number, "?" for readers that skip it.
    for (QChar unit : ch) {
        out += "\\u";
        out += QByteArray::number(static_cast<int>(static_cast<qint16>(unit.unicode())));
        out += '?';
    }
}

void appendText(QByteArray& out, const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        // "\n" and U+2029 end a paragraph; U+2028 becomes a line break inside the same paragraph.
        if (u == '\n' || u == QChar::ParagraphSeparator) {
            out += "\\par\r\n";
        } else if (u == QChar::LineSeparator) {
            out += "\\line ";
        } else if (u == '\t') {
            out += "\\tab ";
        } else if (u == '\\' || u == '{' || u == '}') {
            out += '\\';
            out += static_cast<char>(u);
        } else if (u < 0x20 || u == 0x7F || u == QChar::ObjectReplacementCharacter) {
            // Control characters and embedded objects have no text.
        } else if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            appendGbkOrUnicode(out, text.mid(i, 2));
            ++i;
        } else {
            appendGbkOrUnicode(out, QString(c));
        }
    }
}

// Linear search that appends the value if it is missing, so indices follow the order of first use.
template <typename T> int indexIn(std::vector<T>& table, const T& value) {
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] == value)
            return static_cast<int>(i);
    table.push_back(value);
    return static_cast<int>(table.size() - 1);
}

} // namespace

QByteArray write(const Document& doc) {
    std::vector<QString> fonts;
    std::vector<QRgb> colors;
    std::vector<Format> formats;
    formats.reserve(doc.runs.size());
    for (const Run& run : doc.runs) {
        Format f;
        f.font = indexIn(fonts, run.font.family());
        // The +1 skips the empty first entry that the ";" right after \colortbl creates. Runs
        // without a valid colour use black.
        f.color = indexIn(colors, (run.color.isValid() ? run.color : QColor(Qt::black)).rgb()) + 1;
        f.halfPoints = halfPointsOf(run.font);
        f.bold = run.font.bold();
        f.italic = run.font.italic();
        f.underline = run.font.underline();
        formats.push_back(f);
    }
    // With no runs, a font is still added so that \deff0 names an entry in the table.
    if (fonts.empty())
        fonts.push_back(QStringLiteral("MS Sans Serif"));

    QByteArray out;
    out += "{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang1033\\deflangfe2052\r\n{\\fonttbl";
    for (size_t i = 0; i < fonts.size(); ++i) {
        out += "{\\f" + QByteArray::number(static_cast<int>(i)) + "\\fnil\\fcharset134 ";
        appendText(out, fonts[i]);
        out += ";}";
    }
    out += "}\r\n{\\colortbl ;";
    for (QRgb c : colors)
        out += "\\red" + QByteArray::number(qRed(c)) + "\\green" + QByteArray::number(qGreen(c)) + "\\blue" +
               QByteArray::number(qBlue(c)) + ';';
    out += "}\r\n";
    if (!doc.title.isEmpty()) {
        out += "{\\info{\\title ";
        appendText(out, doc.title);
        out += "}}\r\n";
    }
    out += "\\viewkind4\\uc1\\pard\\lang2052";

    std::optional<Format> current;
    for (size_t r = 0; r < doc.runs.size(); ++r) {
        const Format& f = formats[r];
        // The first run writes every control word; later runs write only the ones that changed.
        if (!current || !(*current == f)) {
            if (!current || current->font != f.font)
                out += "\\f" + QByteArray::number(f.font);
            if (!current || current->halfPoints != f.halfPoints)
                out += "\\fs" + QByteArray::number(f.halfPoints);
            if (!current || current->color != f.color)
                out += "\\cf" + QByteArray::number(f.color);
            if (!current || current->bold != f.bold)
                out += f.bold ? "\\b" : "\\b0";
            if (!current || current->italic != f.italic)
                out += f.italic ? "\\i" : "\\i0";
            if (!current || current->underline != f.underline)
                out += f.underline ? "\\ul" : "\\ulnone";
            // The space ends the last control word, so text starting with a letter or digit is not
            // read as part of it.
            out += ' ';
            current = f;
        }
        appendText(out, doc.runs[r].text);
    }
    out += "\\par\r\n}\r\n";
    return out;
}

std::vector<Run> runsOf(const QTextDocument& doc, const QFont& baseFont, const QColor& baseColor) {
    std::vector<Run> runs;
    auto add = [&](const QString& text, const QFont& font, const QColor& color) {
        if (!runs.empty() && runs.back().font == font && runs.back().color == color) {
            runs.back().text += text;
            return;
        }
        runs.push_back({text, font, color});
    };
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        // Starting from the block's own format gives the "\n" of an empty block a font.
        QFont lastFont = b.charFormat().font().resolve(baseFont);
        QColor lastColor = baseColor;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            lastFont = format.font().resolve(baseFont);
            // The run takes its own colour only if a foreground brush is set and is not NoBrush;
            // otherwise it uses baseColor.
            lastColor = format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush
                            ? format.foreground().color()
                            : baseColor;
            add(fragment.text(), lastFont, lastColor);
        }
        // Breaks go only between blocks; write appends the final \par itself.
        if (b.next().isValid())
            add(QStringLiteral("\n"), lastFont, lastColor);
    }
    return runs;
}

} // namespace platform::rtf
