#include "law/app/main_form.h"
#include "law/app/message_box.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    law::initApplication();
    // Headless runs (tests, scripts) read the start-up message on stderr instead of a box.
    if (qEnvironmentVariableIsSet("LEXORA_MESSAGES_TO_STDERR"))
        law::setMessageHandler([](const QString& caption, const QString& text) {
            std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
        });
    law::TMainForm form;
    if (form.terminateRequested())
        return 1;
    form.show();
    return app.exec();
}
