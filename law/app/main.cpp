#include "law/app/data_folder.h"
#include "law/app/main_form.h"
#include "law/app/message_box.h"
#include "law/data/provider.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    law::data::configureSqlite();
    QApplication app(argc, argv);
    law::initApplication();
    // Headless runs (tests, scripts) read the start-up message on stderr instead of a box.
    if (qEnvironmentVariableIsSet("LEXORA_MESSAGES_TO_STDERR"))
        law::setMessageHandler([](const QString& caption, const QString& text) {
            std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
        });
    // Nobody is there to answer a question: it is printed and answered no.
    if (qEnvironmentVariableIsSet("LEXORA_MESSAGES_TO_STDERR"))
        law::setQuestionHandler([](const QString& caption, const QString& text) {
            std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
            return false;
        });
    const QString exeDir = QApplication::applicationDirPath() + QLatin1Char('/');
    const law::DataFolder data = law::chooseDataFolder(exeDir);
    if (!data.error.isEmpty())
        law::showMessage(data.error);
    law::TMainForm form(law::StartupOptions{data.dir, 1000, exeDir});
    if (form.terminateRequested())
        return 1;
    form.show();
    form.startFullTextBuild();
    // Scripted runs end the program on their own after that many milliseconds.
    bool timed = false;
    const int exitAfterMs = qEnvironmentVariableIntValue("LEXORA_EXIT_AFTER_MS", &timed);
    if (timed)
        QTimer::singleShot(exitAfterMs, &app, &QApplication::quit);
    return app.exec();
}
