// One copy of the program for the tests that run two: the real start-up (main window, data module,
// full-text index build) in a folder, then commands on stdin, one per line:
//   edit <xh> <text>   opens the law in the reader as a double-click does, enters editing, types the text,
//                      saves and closes the reader; prints "saved <xh>" or "failed <xh> <message>"
//   quit               closes the main window and ends
// Prints "ready" once the main window shows. Messages go to stderr.
#include "law/app/globals.h"
#include "law/app/main_form.h"
#include "law/app/message_box.h"
#include "law/reader/memo_form.h"
#include "law/reader/reader_prompts.h"

#include <QApplication>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

struct OneLaw final : law::reader::LawListAccess {
    explicit OneLaw(qint64 x) : xh(x) {}
    int rowCount() const override { return 1; }
    qint64 xhAt(int) const override { return xh; }
    qint64 xh;
};

void say(const std::string& line) {
    std::cout << line << std::endl;
}

void edit(law::TMainForm& form, const QString& folder, qint64 xh, const QString& text) {
    QString message;
    law::reader::setMessageHandler([&](QWidget*, const QString& t, const QString&) { message = t; });
    bool saved = false;
    // Runs inside the reader's modal loop, as the user's clicks would.
    QTimer::singleShot(0, &form, [&] {
        auto* reader = form.findChild<law::reader::TMemoForm*>();
        if (!reader)
            return;
        reader->BtnEdit->click();
        reader->RichEdit->setPlainText(text);
        reader->BtnSave->click();
        saved = reader->RichEdit->isReadOnly();
        reader->close();
    });
    OneLaw list(xh);
    law::reader::ReaderContext ctx;
    ctx.programDir = folder;
    try {
        law::reader::openLawInReader(&form, form.dataModule(), list, 0, ctx);
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    }
    say((saved ? "saved " : "failed ") + std::to_string(xh) + (saved ? "" : " " + message.toStdString()));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    law::initApplication();
    if (argc != 2) {
        std::fprintf(stderr, "usage: law_copy <folder>\n");
        return 2;
    }
    law::setMessageHandler([](const QString& caption, const QString& text) {
        std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
    });
    QString folder = QString::fromLocal8Bit(argv[1]);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    law::TMainForm form(law::StartupOptions{folder, 0, folder});
    if (form.terminateRequested())
        return 1;
    form.show();
    form.startFullTextBuild();
    say("ready");

    std::thread input([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            QMetaObject::invokeMethod(
                &form,
                [&form, &folder, line] {
                    const QString l = QString::fromStdString(line);
                    const QStringList parts = l.split(QLatin1Char(' '));
                    if (parts.value(0) == QLatin1String("edit") && parts.size() >= 3)
                        edit(form, folder, parts[1].toLongLong(), l.section(QLatin1Char(' '), 2));
                    else if (parts.value(0) == QLatin1String("quit"))
                        form.close();
                },
                Qt::QueuedConnection);
            if (line == "quit")
                break;
        }
    });
    const int rc = app.exec();
    input.join();
    return rc;
}
