/*
 * Builds the frameless about dialog: a clickable picture filling the window, a bold site line, and
 * two clickable labels for the web and mail addresses. Each time the dialog is shown it fades from
 * fully transparent up to kOpacity. A click on the picture closes the dialog, and a click on
 * either label passes its address to openOrSay with the dialog as parent.
 */
#include "law/settings/about_form.h"

#include "law/app/click_label.h"
#include "law/app/maker.h"
#include "law/app/shell_open.h"
#include "law/settings/pictures.h"

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>

namespace law {

TAboutfrm::TAboutfrm(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("Aboutfrm"));
    setFixedSize(432, 301);
    // The fixed size is set first so that rect() is already 432 x 301 and the centres line up.
    // Without a primary screen the window keeps its default position.
    if (const QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());

    Image1 = new ClickLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    // The picture is created before the labels, so the labels, as later siblings, are drawn on top
    // of it.
    Image1->setGeometry(rect());
    Image1->setScaledContents(true);
    Image1->setPixmap(aboutPicture());
    Image1->onClick = [this] { Image1Click(); };

    const QString link = QStringLiteral("color: #0000ff; background: transparent;");
    Label3 = new QLabel(QString::fromUtf8(maker::kSiteLine), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    QFont bold = Label3->font();
    bold.setBold(true);
    Label3->setFont(bold);
    Label3->setStyleSheet(QStringLiteral("background: transparent;"));
    Label3->setGeometry(28, 204, 380, 20);

    Label1 = new ClickLabel(QStringLiteral("网站：") + QString::fromUtf8(maker::kWebSite), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(28, 228, 300, 18);
    Label1->onClick = [this] { Label1Click(); };
    Label2 = new ClickLabel(QStringLiteral("邮件：") + QString::fromUtf8(maker::kMailAddress), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(28, 250, 300, 18);
    Label2->onClick = [this] { Label2Click(); };
    for (ClickLabel* l : {Label1, Label2}) {
        l->setStyleSheet(link);
        l->setCursor(Qt::PointingHandCursor);
    }

    setWindowOpacity(kOpacity);
    fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(kFadeMs);
    fade->setStartValue(0.0);
    fade->setEndValue(kOpacity);
}

TAboutfrm::~TAboutfrm() = default;

// The window fades in over a second to its opacity and stays.
void TAboutfrm::FormShow() {
    // The fade is stopped and the opacity reset to zero before starting, so a show in the middle
    // of a fade starts over from transparent with no flash.
    fade->stop();
    setWindowOpacity(0.0);
    fade->start();
}

void TAboutfrm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TAboutfrm::Image1Click() {
    close();
}

void TAboutfrm::Label1Click() {
    openOrSay(QString::fromUtf8(maker::kWebSite), this);
}

void TAboutfrm::Label2Click() {
    // The mailto: scheme makes the link open a mail message rather than a web page.
    openOrSay(QStringLiteral("mailto:") + QString::fromUtf8(maker::kMailAddress), this);
}

} // namespace law
