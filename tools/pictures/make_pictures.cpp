// make_pictures <folder>: the face pictures face/0.gif ... face/95.gif, drawn from the colour emoji
// font, and the placeholder pictures of dat/ (an animated sending picture, the not-found picture
// and the embed-link icon), all at the size faces have in a chat (24 pixels).
#include "tools/pictures/gif_writer.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>

namespace {

// Side length of every picture; the drawing code uses fixed coordinates inside it, such as the
// centre at 12.
constexpr int kSize = 24;

// The emoji closest to each face's Chinese name, by face number. 女 and 男 (94, 95) are a princess
// and a bearded man: the restroom signs for them differ in a few pixels at this size.
const char32_t* const kFaceEmoji[96] = {
    U"\U0001F632", U"\U0001F612", U"\U0001F60D",   U"\U0001F636",   U"\U0001F60E",   U"\U0001F622", U"\U0001F60A",
    U"\U0001F910", U"\U0001F634", U"\U0001F62D",   U"\U0001F605",   U"\U0001F620",   U"\U0001F61C", U"\U0001F601",
    U"\U0001F642", U"\U0001F641", U"\U0001F192",   U"\U0001F637",   U"\U0001F62B",   U"\U0001F92E", U"\U0001F92D",
    U"\U0001F970", U"\U0001F644", U"\U0001F624",   U"\U0001F924",   U"\U0001F62A",   U"\U0001F631", U"\U0001F613",
    U"\U0001F604", U"\U0001F482", U"\U0001F4AA",   U"\U0001F92C",   U"\u2753",       U"\U0001F92B", U"\U0001F635",
    U"\U0001F616", U"\U0001F629", U"\U0001F480",   U"\U0001F528",   U"\U0001F44B",   U"\U0001F3C3", U"\U0001F976",
    U"\U0001F491", U"\U0001F938", U"\U0001F50D",   U"\U0001F467",   U"\U0001F437",   U"\U0001F431", U"\U0001F436",
    U"\U0001F917", U"\U0001F4B0", U"\U0001F4A1",   U"\U0001F377",   U"\U0001F382",   U"\u26A1",     U"\U0001F4A3",
    U"\U0001F52A", U"\u26BD",     U"\U0001F3B5",   U"\U0001F4A9",   U"\u2615",       U"\U0001F35A", U"\U0001F48A",
    U"\U0001F339", U"\U0001F940", U"\U0001F48B",   U"\u2764\uFE0F", U"\U0001F494",   U"\U0001F465", U"\U0001F381",
    U"\U0001F4DE", U"\u23F0",     U"\U0001F4E7",   U"\U0001F4FA",   U"\u2600\uFE0F", U"\U0001F319", U"\U0001F44D",
    U"\U0001F44E", U"\U0001F91D", U"\u270C\uFE0F", U"\U0001F9D2",   U"\U0001F469",   U"\U0001F606", U"\U0001F9F8",
    U"\U0001F600", U"\U0001F618", U"\U0001F63E",   U"\U0001F376",   U"\U0001F964",   U"\U0001F349", U"\U0001F327\uFE0F",
    U"\u26C5",     U"\u26C4",     U"\u2B50",       U"\U0001F478",   U"\U0001F9D4",
};

// Fully transparent start, so undrawn pixels end up as GIF index 0.
QImage blank() {
    QImage image(kSize, kSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// Draws the text at pixel size 20, centred in the 24-pixel square; the antialiased edges give
// partial alpha, which the writer splits at one half.
QImage drawEmoji(const QString& family, const QString& text) {
    QImage image = blank();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QFont font(family);
    font.setPixelSize(20);
    p.setFont(font);
    p.drawText(QRect(0, 0, kSize, kSize), Qt::AlignCenter, text);
    return image;
}

// A ring of eight dots whose bright dot goes round: something is on its way.
std::vector<QImage> sendingFrames() {
    std::vector<QImage> frames;
    // Eight frames, one per dot position.
    for (int f = 0; f < 8; ++f) {
        QImage image = blank();
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 8; ++i) {
            // Dot i sits at i * 45 degrees on a circle of radius 8 around the centre; with y
            // pointing down, increasing i goes clockwise.
            const double a = i * M_PI / 4;
            // Shade is 0 for dot f and grows by 24 per step after it: at f = 2, dot 2 gets (40,
            // 110, 200), dot 3 gets (64, 122, 200), and dot 1, seven steps on, gets shade 168 and
            // (208, 194, 200).
            const int shade = ((i - f + 8) % 8) * 24;
            p.setBrush(QColor(40 + shade, 110 + shade / 2, 200));
            p.drawEllipse(QPointF(12 + 8 * std::cos(a), 12 + 8 * std::sin(a)), 2.4, 2.4);
        }
        frames.push_back(image);
    }
    return frames;
}

// Grey-bordered white square spanning 1 to 22, with a red cross between 7 and 17.
QImage notFound() {
    QImage image = blank();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 200, 200), 1));
    p.setBrush(Qt::white);
    p.drawRect(1, 1, 21, 21);
    p.setPen(QPen(QColor(220, 40, 40), 2.5));
    p.drawLine(7, 7, 17, 17);
    p.drawLine(17, 7, 7, 17);
    return image;
}

// Two overlapping rounded outlines, the second shifted 8 right and 1 down.
QImage embedLink() {
    QImage image = blank();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 90, 200), 2.2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(3, 8, 10, 7), 3.5, 3.5);
    p.drawRoundedRect(QRectF(11, 9, 10, 7), 3.5, 3.5);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    // Set before QGuiApplication is constructed, since the platform plugin is chosen then;
    // offscreen lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application object must exist before fonts can be listed or text painted.
    QGuiApplication app(argc, argv);
    // Exit code 2 marks wrong usage; 1 marks a failure to make the folders, find the font or write
    // the pictures.
    if (argc != 2) {
        std::fputs("usage: make_pictures <folder>\n", stderr);
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    // mkpath also succeeds when the folder already exists.
    if (!root.mkpath(QStringLiteral("face")) || !root.mkpath(QStringLiteral("dat"))) {
        std::fprintf(stderr, "make_pictures: cannot make folders in %s\n", argv[1]);
        return 1;
    }
    QString family = QStringLiteral("Noto Color Emoji");
    // Without this check QFont would quietly substitute another family and the faces would be
    // drawn from it.
    if (!QFontDatabase::families().contains(family)) {
        std::fputs("make_pictures: the font Noto Color Emoji is missing (fonts-noto-color-emoji)\n", stderr);
        return 1;
    }
    bool ok = true;
    for (int n = 0; n < 96; ++n) {
        // Each table entry is a null-terminated UTF-32 string of one or two code points, converted
        // to a QString here.
        const QString text = QString::fromUcs4(kFaceEmoji[n]);
        // Once ok is false, && skips every later write, so output stops at the first failure; a
        // one-frame list gets no loop block.
        ok = ok && pictures::writeGif(root.filePath(QStringLiteral("face/%1.gif").arg(n)), {drawEmoji(family, text)});
    }
    // Delay 12 gives 0.12 seconds per frame, so the eight frames take 0.96 seconds per turn.
    ok = ok && pictures::writeGif(root.filePath(QStringLiteral("dat/sendingBmp.gif")), sendingFrames(), 12);
    ok = ok && pictures::writeGif(root.filePath(QStringLiteral("dat/NotFound.gif")), {notFound()});
    ok = ok && pictures::writeGif(root.filePath(QStringLiteral("dat/EmbedLink.gif")), {embedLink()});
    if (!ok) {
        std::fprintf(stderr, "make_pictures: cannot write the pictures in %s\n", argv[1]);
        return 1;
    }
    return 0;
}
