#include "law/settings/logo_form.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

namespace law {

QPixmap logoPicture(QSize size) {
    QPixmap pm(size);
    QPainter p(&pm);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, QColor(0x8c, 0x1c, 0x1c));
    g.setColorAt(1, QColor(0x3a, 0x08, 0x08));
    p.fillRect(pm.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xe8, 0xc8, 0x70), 3));
    p.drawRect(pm.rect().adjusted(10, 10, -11, -11));
    QFont title = p.font();
    title.setPixelSize(40);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(0xf4, 0xe4, 0xb0));
    p.drawText(QRect(0, 70, size.width(), 60), Qt::AlignCenter, QStringLiteral("Lexora电子版"));
    QFont line = p.font();
    line.setPixelSize(18);
    line.setBold(false);
    p.setFont(line);
    p.drawText(QRect(0, 140, size.width(), 30), Qt::AlignCenter, QStringLiteral("法律法规全文数据库"));
    line.setPixelSize(12);
    p.setFont(line);
    p.drawText(QRect(0, size.height() - 60, size.width(), 20), Qt::AlignCenter,
               QStringLiteral("正在打开数据库，请稍候……"));
    return pm;
}

Tlogofrm::Tlogofrm(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), picture_(logoPicture({399, 299})) {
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
