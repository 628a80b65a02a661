// Takes the pictures of the user guide (data/help/*.png) from the running program's windows,
// offscreen, over the sample database:
//   law_help_shots <folder with law.mdb> <output folder>
#include "law/app/main_form.h"
#include "law/app/message_box.h"
#include "law/data/dm_sys.h"
#include "law/feedback/form_error.h"
#include "law/loader/data_ve.h"
#include "law/loader/title_list_view.h"
#include "law/search/seek_form.h"
#include "law/settings/about_form.h"
#include "law/settings/set_form.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <cstdio>

namespace {

// Output folder, taken from the second argument; save writes every picture into it.
QString out;

// grab renders the widget into a pixmap even offscreen, and the file type follows the name's
// extension; the name is printed so the run shows its progress.
void save(QWidget* w, const char* name) {
    w->grab().save(out + QLatin1Char('/') + QString::fromLatin1(name));
    std::printf("%s\n", name);
}

// Shows a modal window opened by `open`, takes its picture and closes it.
void shootModal(const std::function<void()>& open, const char* name,
                const std::function<void(QWidget*)>& prepare = {}) {
    // The timer is armed before open() runs, since a modal window's own event loop keeps open()
    // from returning; the shot is taken inside that loop 300 ms later.
    QTimer::singleShot(300, [name, prepare] {
        // With no modal window up by then, nothing is saved or closed.
        if (QWidget* w = QApplication::activeModalWidget()) {
            if (prepare)
                prepare(w);
            // Lets the changes made by prepare be laid out and painted before the grab.
            QApplication::processEvents();
            save(w, name);
            w->close();
        }
    });
    open();
}

} // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is built, so that no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: law_help_shots <data folder> <output folder>\n");
        return 2;
    }
    law::initApplication();
    // An empty handler: messages passed to it are dropped.
    law::setMessageHandler([](const QString&, const QString&) {});
    out = QString::fromLocal8Bit(argv[2]);
    law::TMainForm form(law::StartupOptions{QString::fromLocal8Bit(argv[1]) + QLatin1Char('/'), 0});
    if (form.terminateRequested())
        return 1;
    form.setWindowState(Qt::WindowNoState);
    form.resize(900, 560);
    form.show();
    form.TbtnRD->click();
    // Waits up to 10 seconds for a running loader of the list to finish, so that main.png shows
    // its rows.
    if (law::TDataVe* loader = law::TDataVe::runningFor(form.listview))
        QSignalSpy(loader, &law::TDataVe::finished).wait(10000);
    QApplication::processEvents();
    save(&form, "main.png");

    // Selects the first row, which the double click then opens.
    form.listview->setCurrentIndex(form.listview->model()->index(0, 0));
    shootModal([&] { form.listviewDblClick(); }, "reader.png");

    law::TSeekForm* seek = law::TSeekForm::openNew(&form);
    QApplication::processEvents();
    save(seek, "search.png");
    seek->close();

    shootModal([&] { form.N2->trigger(); }, "settings.png");
    shootModal([&] { form.ToolButton8->click(); }, "feedback.png",
               [](QWidget* w) {
                   auto* f = static_cast<law::TFormError*>(w);
                   f->Memo1->setPlainText(QStringLiteral("《中华人民共和国宪法》的颁布日期有误。"));
               });
    shootModal([&] { form.N6->trigger(); }, "about.png",
               [](QWidget* w) {
                   auto* a = static_cast<law::TAboutfrm*>(w);
                   // Jumps the fade to its end so the window is captured fully shown.
                   a->fade->setCurrentTime(a->fade->duration());
               });
    form.close();
    return 0;
}
