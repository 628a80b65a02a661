#include "law/settings/pictures.h"

// The resources live in a static library: they are registered before the first use.
static void registerPictures() {
    static const bool once = [] {
        Q_INIT_RESOURCE(pictures);
        return true;
    }();
    (void)once;
}

namespace law {

QPixmap splashPicture() {
    registerPictures();
    return QPixmap(QStringLiteral(":/lexora/splash.jpg"));
}

QPixmap aboutPicture() {
    registerPictures();
    return QPixmap(QStringLiteral(":/lexora/about.jpg"));
}

QIcon programIcon() {
    registerPictures();
    QIcon icon;
    for (int n : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/lexora/icons/%1.png").arg(n), QSize(n, n));
    return icon;
}

} // namespace law
