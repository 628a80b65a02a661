/*
 * Sizes the box from its font when it is built, keeps the decoded text, and on each paint draws
 * the frame and whatever ShownText fits in the box's width; SetText only stores the text and asks
 * for a repaint.
 */
#include "quillex/ui/notice_box.h"

#include "platform/gbk/gbk.h"

#include <QFontMetrics>
#include <QPainter>

namespace quillex {

namespace {

// The packed value is 0xBBGGRR, red in the low byte, so 0xC8C8C8 gives 200 for red, green and
// blue.
QColor colorFromRef(uint32_t ref) {
    return QColor(int(ref & 0xFF), int((ref >> 8) & 0xFF), int((ref >> 16) & 0xFF));
}

constexpr uint32_t kFrameColour = 0xC8C8C8;
constexpr uint32_t kTextColour = 0x646464;

} // namespace

CNoticeBox::CNoticeBox(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CNoticeBox"));
    QFont font(QStringLiteral("宋体"));
    font.setPointSize(9);
    setFont(font);
    // The box is 90 x 51 dialog units: a quarter of the font's mean character width across, an
    // eighth of its height down.
    const QFontMetrics metrics(font);
    // max(1, …) keeps a zero metric from collapsing the box to nothing.
    const int baseX = std::max(1, metrics.averageCharWidth());
    const int baseY = std::max(1, metrics.height());
    // For example, a mean width of 6 and a height of 12 give 90*6/4 = 135 by 51*12/8 = 76 pixels.
    resize(90 * baseX / 4, 51 * baseY / 8);
}

void CNoticeBox::SetText(const char* text) {
    if (text != nullptr && *text != '\0')
        m_text = platform::fromGbk(std::string_view(text));
    update();
}

QString CNoticeBox::ShownText(int width) const {
    const QFontMetrics metrics(font());
    QString line = m_text;
    // Line breaks become spaces, so the text is measured as the single line that is drawn.
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (metrics.horizontalAdvance(line) <= width)
        return line;
    const QString dots = QStringLiteral("...");
    // The longest head that fits with the dots.
    qsizetype low = 0, high = line.size();
    // low always fits. mid rounds up, so setting low = mid still moves forward. When even "..."
    // alone does not fit, low stays 0 and only the dots are returned.
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(line.left(mid) + dots) <= width)
            low = mid;
        else
            high = mid - 1;
    }
    return line.left(low) + dots;
}

void CNoticeBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect all = rect();
    painter.setPen(QPen(colorFromRef(kFrameColour), 1));
    painter.setBrush(Qt::white);
    // Shrinking by one keeps the 1-pixel pen's right and bottom edges inside the widget.
    painter.drawRect(all.adjusted(0, 0, -1, -1));
    painter.setPen(colorFromRef(kTextColour));
    painter.setFont(font());
    painter.drawText(all, Qt::AlignCenter | Qt::TextSingleLine, ShownText(all.width()));
}

} // namespace quillex
