#pragma once

// Writes GIF files (Qt reads GIF but does not write it): one or more frames, each an image whose
// pixels with alpha below one half become transparent.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <vector>

namespace pictures {

// delayCs: time per frame in hundredths of a second (animations loop forever).
QByteArray encodeGif(const std::vector<QImage>& frames, int delayCs = 10);
bool writeGif(const QString& path, const std::vector<QImage>& frames, int delayCs = 10);

} // namespace pictures
