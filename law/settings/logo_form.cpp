/*
 * Splash widget that stretches its one picture over its 399 x 299 area. It is centred on the
 * primary screen's full geometry, which includes the taskbar area.
 */
#include "law/settings/logo_form.h"

#include "law/settings/pictures.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace law {

Tlogofrm::Tlogofrm(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), picture_(splashPicture()) {
    setObjectName(QStringLiteral("logofrm"));
    setFixedSize(399, 299);
    setWindowOpacity(245.0 / 255.0);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->geometry().center() - rect().center());
}

void Tlogofrm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(rect(), picture_);
}

} // namespace law
