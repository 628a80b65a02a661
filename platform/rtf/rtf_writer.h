#pragma once

// Rich Text Format as word processors read it: text with its fonts and colours, in the GBK code
// page. Written by us; no reader is part of it.

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QString>
#include <vector>

class QTextDocument;

namespace platform::rtf {

// Text in one character format. A '\n' or U+2029 ends a paragraph, U+2028 breaks the line, '\t' is
// a tab; other control characters are left out.
struct Run {
    QString text;
    QFont font;
    QColor color;
};

struct Document {
    QString title; // the document's title in its properties; empty for none
    std::vector<Run> runs;
};

// The document as RTF: characters of GBK as their GBK bytes (\'xx), any other character as \uN
// with "?" for readers without Unicode. Family, size, bold, italic and underline of each run's font
// are kept, and its colour.
QByteArray write(const Document& doc);

// The runs of a text document: each piece of text with its own font and colour, `baseFont` and
// `baseColor` where it sets none (a text box's own font and text colour). Paragraphs end with '\n'.
std::vector<Run> runsOf(const QTextDocument& doc, const QFont& baseFont, const QColor& baseColor);

} // namespace platform::rtf
