#pragma once

#include <QString>
#include <QtGlobal>

namespace law::reader {

// The reader's view of the main window's title list: rows in list order, each with its record number.
class LawListAccess {
public:
    virtual ~LawListAccess() = default;
    virtual int rowCount() const = 0;
    virtual qint64 xhAt(int row) const = 0;
};

// Program-wide state the reader reads and writes. The pointers name the program's globals; a null
// pointer is simply not written.
struct ReaderContext {
    QString programDir;  // folder of the executable, with its trailing separator (Query.ini lives there)
    QString searchWord1; // coloured red
    QString searchWord2; // coloured blue
    qint64* currentXh = nullptr;
    int* currentFavorite = nullptr;
};

} // namespace law::reader
