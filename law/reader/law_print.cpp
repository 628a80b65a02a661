/*
 * Turns a PrintedLaw into a fresh QTextDocument: a centred bold title, a byline of date and
 * issuing body, then a copy of the law's text. That document is printed, or shown in a preview
 * dialog. choosePrint runs Qt's print dialog with an extra preview button, unless a replacement
 * handler was installed through setPrintDialogHandler.
 */
#include "law/reader/law_print.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFontInfo>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <utility>

namespace law::reader {

namespace {

// A function-local static, empty until a handler is set. setPrintDialogHandler swaps in the new
// one and returns the previous one, so a caller can restore it.
PrintDialogHandler& printDialogHandler() {
    static PrintDialogHandler handler;
    return handler;
}

// Printing lays the text out at the printer's resolution: a font sized in pixels would come out as
// that many printer dots, so it goes in points.
QFont inPoints(QFont font) {
    // A font sized in pixels reports a point size of -1, so QFontInfo supplies the point size it
    // actually resolves to.
    if (font.pointSizeF() <= 0)
        font.setPointSizeF(QFontInfo(font).pointSizeF());
    return font;
}

} // namespace

std::unique_ptr<QTextDocument> printedDocument(const PrintedLaw& law) {
    auto doc = std::make_unique<QTextDocument>();
    const QFont font = inPoints(law.font);
    doc->setDefaultFont(font);
    QTextCursor cursor(doc.get());

    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    QTextBlockFormat heading = centred;
    // Sizes follow the base font. For 12 pt, the title is 18 pt with a 6 pt gap under it, and the
    // byline has a 12 pt gap.
    heading.setBottomMargin(font.pointSizeF() * 0.5);
    QTextCharFormat title;
    title.setFontPointSize(font.pointSizeF() * 1.5);
    title.setFontWeight(QFont::Bold);
    cursor.setBlockFormat(heading);
    cursor.insertText(law.title, title);

    QTextBlockFormat byline = centred;
    byline.setBottomMargin(font.pointSizeF());
    QStringList parts;
    if (!law.date.isEmpty())
        parts << QStringLiteral("颁布日期：") + law.date;
    if (!law.unit.isEmpty())
        parts << QStringLiteral("颁布单位：") + law.unit;
    // The byline block is inserted even when the date and unit are both empty, so the layout keeps
    // the same blocks.
    cursor.insertBlock(byline, QTextCharFormat());
    cursor.insertText(parts.join(QStringLiteral("    ")));

    cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    // With no text document, only the title and byline print.
    if (law.text)
        cursor.insertFragment(QTextDocumentFragment(law.text));
    return doc;
}

QString printLaw(QPrinter& printer, const PrintedLaw& law) {
    // A file that cannot be written prints nothing without a word from the printer: ask first. Opened
    // for appending, an existing file stays as it is until the printer replaces it.
    if (printer.outputFormat() == QPrinter::PdfFormat) {
        QFile file(printer.outputFileName());
        // Append mode tests writability without truncating an existing file.
        if (printer.outputFileName().isEmpty() || !file.open(QIODevice::Append))
            return QStringLiteral("无法写入文件“%1”：%2").arg(printer.outputFileName(), file.errorString());
    }
    printedDocument(law)->print(&printer);
    if (printer.printerState() == QPrinter::Error)
        return QStringLiteral("打印失败：打印机报告错误");
    return {};
}

PrintChoice choosePrint(QWidget* parent, QPrinter& printer) {
    if (printDialogHandler())
        return printDialogHandler()(parent, printer);
    QPrintDialog dialog(&printer, parent);
    bool preview = false;
    if (auto* buttons = dialog.findChild<QDialogButtonBox*>()) {
        QPushButton* button = buttons->addButton(QStringLiteral("打印预览"), QDialogButtonBox::ActionRole);
        // The preview button rejects the dialog, so exec returns Rejected. The preview flag is
        // checked first and turns that into Preview.
        QObject::connect(button, &QPushButton::clicked, &dialog, [&] {
            preview = true;
            dialog.done(QDialog::Rejected);
        });
    }
    const int result = dialog.exec();
    if (preview)
        return PrintChoice::Preview;
    return result == QDialog::Accepted ? PrintChoice::Print : PrintChoice::Cancel;
}

PrintDialogHandler setPrintDialogHandler(PrintDialogHandler handler) {
    return std::exchange(printDialogHandler(), std::move(handler));
}

void previewLaw(QWidget* parent, QPrinter& printer, const PrintedLaw& law) {
    const std::unique_ptr<QTextDocument> doc = printedDocument(law);
    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("打印预览"));
    // The document outlives the dialog's exec. Each paintRequested prints it anew onto the
    // preview's printer.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&doc](QPrinter* target) { doc->print(target); });
    dialog.exec();
}

} // namespace law::reader
