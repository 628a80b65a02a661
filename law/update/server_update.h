#pragma once

#include "law/update/r_grid.h"

#include <QString>
#include <functional>
#include <vector>

namespace law {
namespace data {
class Connection;
}

namespace update {

// The update server's connection string for its address (blanks at both ends go).
QString serverConnectionString(const QString& address);

// The highest local record number above the preview's (90000) and the update's (91000) threshold;
// 0 when no law lies above it.
qint64 previewThreshold(data::Connection& local);
qint64 updateThreshold(data::Connection& local);

// The laws the server has above `maxXh`: the grid's texts (title, issuing body, date) and, for the
// update, their record numbers.
struct ServerList {
    GridRows grid;
    std::vector<qint64> xhs;
};
ServerList listServerLaws(data::Connection& server, qint64 maxXh, bool withXh);

// Copies the server's laws one by one into law and xz2, each law in one transaction, so that a law
// is in both tables or in neither. A record number law.mdb already has is skipped: the update never
// changes a law. `afterLaw(done)` follows every law; `stop()` is asked before each one.
void copyServerLaws(data::Connection& local, data::Connection& server, const std::vector<qint64>& xhs,
                    const std::function<void(int done)>& afterLaw, const std::function<bool()>& stop);

} // namespace update
} // namespace law
