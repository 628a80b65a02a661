#pragma once

#include <QIcon>
#include <QPixmap>
#include <vector>

namespace law {

// The toolbar's image list: pictures 0..12 of 32 x 32, in button order, drawn at start.
const std::vector<QPixmap>& toolbarImages();
// The band bar's background picture.
QPixmap bandBackground(QSize size);

} // namespace law
