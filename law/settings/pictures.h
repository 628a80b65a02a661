#pragma once

#include <QIcon>
#include <QPixmap>

namespace law {

// The pictures of the program's resources: the splash and about pictures (JPEG) and the program
// icon in its sizes.
QPixmap splashPicture();
QPixmap aboutPicture();
QIcon programIcon();

} // namespace law
