#pragma once

#include "law/data/value.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace law::data {

// One column of a table source.
struct SourceColumn {
    std::string name; // UTF-8
    FieldType type = FieldType::Null;
    // Raw bytes (OLE objects, binary fields) rather than text; such values are not UTF-8.
    bool bytes = false;
};

// The rows of one table of another database, read forward row by row: what the conversion of an
// old database and the update packages read. Values are as the data layer stores them: text and
// memo UTF-8, dates ISO-8601 text, booleans 0 or 1, currency and floating point as real numbers,
// an empty field null.
class TableSource {
public:
    virtual ~TableSource() = default;

    virtual const std::string& tableName() const = 0;
    virtual const std::vector<SourceColumn>& columns() const = 0;
    // The number of rows the table says it has (for progress); the rows served may differ.
    virtual int64_t rowCountHint() const = 0;
    // Moves to the next row; false past the last one. Throws DbError on a damaged row.
    virtual bool next() = 0;
    // A value of the current row.
    virtual const Value& value(int column) const = 0;

    // The column called `name` (ASCII letters compare without case, as Jet compares names), or -1.
    int columnIndex(std::string_view name) const;
};

// ASCII letters compare without case, every other byte as it is.
bool sameName(std::string_view a, std::string_view b);

} // namespace law::data
