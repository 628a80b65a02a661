#pragma once

#include <QFont>
#include <QString>
#include <functional>
#include <memory>

class QPrinter;
class QTextDocument;
class QWidget;

namespace law::reader {

// A law as it goes to paper: the title as heading, the date and issuing body under it, then the
// text (with the reader's colours) in the reader's font.
struct PrintedLaw {
    QString title;
    QString date;
    QString unit;
    const QTextDocument* text = nullptr;
    QFont font;
};

// The document printed for `law`; it has no page size, so that printing breaks it into the
// printer's pages with a page number at the foot of each.
std::unique_ptr<QTextDocument> printedDocument(const PrintedLaw& law);

// Prints the law on `printer`. Returns an empty text, or why nothing was printed (in Chinese, the
// system's reason after it).
QString printLaw(QPrinter& printer, const PrintedLaw& law);

// The print dialog for `printer`, with a button "打印预览" beside its own.
enum class PrintChoice { Print, Preview, Cancel };
PrintChoice choosePrint(QWidget* parent, QPrinter& printer);
using PrintDialogHandler = std::function<PrintChoice(QWidget* parent, QPrinter& printer)>;
// Replaces the dialog (tests choose the printer); an empty handler restores it.
PrintDialogHandler setPrintDialogHandler(PrintDialogHandler handler);

// The print preview of the law, modal; the user prints from it.
void previewLaw(QWidget* parent, QPrinter& printer, const PrintedLaw& law);

} // namespace law::reader
