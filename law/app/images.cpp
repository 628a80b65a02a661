/*
 * Draws the program's pictures in code. Each toolbar picture is a 32 by 32 rounded seal, lighter
 * at the top, with a white character on it, one picture per kGlyphs entry. toolbarImages draws
 * them all on its first call and keeps them for the rest of the run. bandBackground paints a warm
 * top-to-bottom gradient crossed by diagonal lines.
 */
#include "law/app/images.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace law {
namespace {

struct Glyph {
    QColor colour;
    const char* sign;
};

// One coloured seal with a character per button.
const Glyph kGlyphs[13] = {
    {QColor(0xc0, 0x20, 0x20), "法"}, {QColor(0x20, 0x60, 0xb0), "政"}, {QColor(0x20, 0x80, 0x50), "部"},
    {QColor(0x90, 0x60, 0x20), "地"}, {QColor(0x70, 0x30, 0x90), "释"}, {QColor(0x30, 0x70, 0x70), "文"},
    {QColor(0xa0, 0x40, 0x60), "案"}, {QColor(0x50, 0x50, 0x50), "辩"}, {QColor(0xd0, 0x90, 0x10), "藏"},
    {QColor(0x10, 0x50, 0x90), "查"}, {QColor(0x30, 0x90, 0x30), "新"}, {QColor(0xb0, 0x30, 0x30), "错"},
    {QColor(0xe0, 0x60, 0x10), "店"},
};

QPixmap drawGlyph(const Glyph& g) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The 1.5 inset puts the 1-pixel outline on pixel centres, so it stays crisp and inside the
    // picture.
    path.addRoundedRect(QRectF(1.5, 1.5, 29, 29), 6, 6);
    QLinearGradient grad(0, 0, 0, 32);
    grad.setColorAt(0, g.colour.lighter(140));
    grad.setColorAt(1, g.colour);
    p.fillPath(path, grad);
    p.setPen(QPen(g.colour.darker(150), 1));
    p.drawPath(path);
    QFont f = p.font();
    f.setPixelSize(18);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QString::fromUtf8(g.sign));
    return pm;
}

} // namespace

const std::vector<QPixmap>& toolbarImages() {
    // The vector is built on the first call only. Later calls return the same vector, so picture i
    // always matches kGlyphs[i].
    static const std::vector<QPixmap> images = [] {
        std::vector<QPixmap> v;
        for (const Glyph& g : kGlyphs)
            v.push_back(drawGlyph(g));
        return v;
    }();
    return images;
}

QPixmap bandBackground(QSize size) {
    // A zero or negative size is raised to 1 x 1, so there is always a pixmap to paint on.
    QPixmap pm(size.expandedTo({1, 1}));
    QPainter p(&pm);
    QLinearGradient g(0, 0, 0, pm.height());
    g.setColorAt(0, QColor(0xfa, 0xf3, 0xe3));
    g.setColorAt(0.5, QColor(0xee, 0xdf, 0xbf));
    g.setColorAt(1, QColor(0xd8, 0xc4, 0x98));
    p.fillRect(pm.rect(), g);
    p.setPen(QColor(0xc8, 0xb0, 0x80));
    // The lines climb at 45 degrees, 12 pixels apart. Starting at -height makes the first line end
    // at the top-left corner, so the left edge is covered too.
    for (int x = -pm.height(); x < pm.width(); x += 12)
        p.drawLine(x, pm.height(), x + pm.height(), 0);
    return pm;
}

} // namespace law
