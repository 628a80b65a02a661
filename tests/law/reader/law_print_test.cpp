/*
 * Prints a long law to PDF through printLaw, then reads the file back with the pdfinfo and
 * pdftotext command-line tools. The tests check the heading lines, the text, and a page number as
 * the last line of each page. They also check that a pixel-sized font takes as many pages as its
 * point equivalent, and that an unwritable path gives an error text and no file. Finally they
 * check that choosePrint's dialog offers a preview button, whose press maps to
 * PrintChoice::Preview while closing the dialog maps to Cancel.
 */
#include "law/reader/law_print.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFontInfo>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTimer>
#include <gtest/gtest.h>

using namespace law::reader;

namespace {

// Waits up to 30 seconds; on a timeout or a nonzero exit it returns an error text instead of the
// output, so the caller's matches fail and show that text.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return program + " failed: " + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Reads the number from pdfinfo's 'Pages:' line; it gives -1 when the tool failed or printed no
// such line, which makes the page-count assertions fail.
int pageCount(const QString& pdf) {
    const QRegularExpressionMatch m =
        QRegularExpression("^Pages:\\s+(\\d+)$", QRegularExpression::MultilineOption).match(run("pdfinfo", {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Equal -f and -l limit pdftotext to one page, and '-' sends the text to standard output.
QString pageText(const QString& pdf, int page) {
    return run("pdftotext", {"-f", QString::number(page), "-l", QString::number(page), pdf, "-"});
}

// A long law: 300 articles of a line or two each.
QString longLaw() {
    QStringList articles;
    for (int i = 1; i <= 300; ++i)
        articles << QString("第%1条 纳税人应当依照本法规定的期限，向税务机关申报缴纳税款。").arg(i);
    return articles.join('\n');
}

void toPdf(QPrinter& printer, const QString& path) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
}

} // namespace

TEST(LawPrint, ALongLawPrintsWithItsHeadingTextAndPageNumbers) {
    testsupport::TempDir tmp;
    QTextDocument text;
    text.setPlainText(longLaw());
    QFont font("宋体");
    font.setPointSize(12);
    QPrinter printer(QPrinter::HighResolution);
    const QString pdf = tmp.file("甲法.pdf");
    toPdf(printer, pdf);
    // An empty returned string means the print succeeded.
    ASSERT_EQ(printLaw(printer, {"中华人民共和国税收征收管理法", "2001-05-01", "全国人大常委会", &text, font}), "");

    const int pages = pageCount(pdf);
    ASSERT_GE(pages, 3) << "300 articles in 12 points";
    const QString first = pageText(pdf, 1);
    EXPECT_TRUE(first.contains("中华人民共和国税收征收管理法")) << first.toStdString();
    EXPECT_TRUE(first.contains("颁布日期：2001-05-01")) << first.toStdString();
    EXPECT_TRUE(first.contains("颁布单位：全国人大常委会"));
    EXPECT_TRUE(first.contains("第1条 纳税人应当依照本法规定的期限，向税务机关申报缴纳税款。")) << first.toStdString();
    EXPECT_TRUE(pageText(pdf, pages).contains("第300条 纳税人"));
    // Each page ends with its own number.
    for (int page = 1; page <= pages; ++page) {
        // Splits on newlines and form feeds and drops empty pieces, so the last piece left is the
        // bottom line of the page.
        const QStringList lines = pageText(pdf, page).split(QRegularExpression("[\\n\\f]"), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last().trimmed(), QString::number(page)) << "page " << page;
    }
}

TEST(LawPrint, AFontSizedInPixelsPrintsAtTheSizeItShows) {
    testsupport::TempDir tmp;
    QTextDocument text;
    text.setPlainText(longLaw());
    QFont pixels("宋体");
    pixels.setPixelSize(16);
    QFont points = pixels;
    // The point font gets the size the pixel font resolves to. Equal page counts therefore show
    // that the 16 pixels print at the size they show. Taken as 16 dots of a high-resolution
    // printer, the text would be tiny and fit in fewer pages, which the check of at least 3
    // catches.
    points.setPointSizeF(QFontInfo(pixels).pointSizeF());
    int pages[2] = {};
    int i = 0;
    for (const QFont& font : {pixels, points}) {
        QPrinter printer(QPrinter::HighResolution);
        const QString pdf = tmp.file(QString("%1.pdf").arg(i));
        toPdf(printer, pdf);
        ASSERT_EQ(printLaw(printer, {"甲法", "", "", &text, font}), "");
        pages[i++] = pageCount(pdf);
    }
    EXPECT_GE(pages[0], 3) << "not printer dots";
    EXPECT_EQ(pages[0], pages[1]);
}

TEST(LawPrint, AFileThatCannotBeWrittenSaysWhyInChinese) {
    testsupport::TempDir tmp;
    QTextDocument text;
    text.setPlainText("第一条");
    QPrinter printer(QPrinter::HighResolution);
    // The folder does not exist, so the PDF cannot be created.
    const QString pdf = tmp.file("没有的文件夹/甲法.pdf");
    toPdf(printer, pdf);
    const QString error = printLaw(printer, {"甲法", "", "", &text, QFont()});
    EXPECT_TRUE(error.startsWith("无法写入文件“" + pdf + "”：")) << error.toStdString();
    // The error must go on past the fixed prefix with the system's reason, and no file may be
    // left.
    EXPECT_GT(error.size(), QString("无法写入文件“" + pdf + "”：").size()) << "the system's reason follows";
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST(LawPrint, ThePrintDialogOffersAPreview) {
    struct Case {
        const char* button; // pressed in the dialog; null: the dialog is closed
        PrintChoice choice;
    } cases[] = {{"打印预览", PrintChoice::Preview}, {nullptr, PrintChoice::Cancel}};
    for (const Case& c : cases) {
        QString buttons;
        // Runs once choosePrint's modal dialog is up: it records every button caption, then either
        // closes the dialog or clicks the button with the case's caption.
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                buttons += b->text() + '|';
            if (!c.button) {
                dialog->close();
                return;
            }
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->text() == c.button)
                    b->click();
        });
        QPrinter printer(QPrinter::HighResolution);
        EXPECT_EQ(choosePrint(nullptr, printer), c.choice) << buttons.toStdString();
        EXPECT_TRUE(buttons.contains("打印预览|")) << buttons.toStdString();
    }
}
