#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace law::data {

// One law as stored in both tables; text is UTF-8, the date ISO-8601 text ("2001-05-01").
struct LawRow {
    int64_t xh = 0;
    std::string title;
    std::string unit;
    std::string date;
    int type = 0;
    std::string content;
    // Empty = the field is left empty (as the update leaves it), else "0" or "1".
    std::string favorites = "0";
};

// Adds the laws to both tables of an existing database file in one transaction. Throws DbError.
void insertLaws(const std::string& dbPath, const std::vector<LawRow>& rows);

} // namespace law::data
