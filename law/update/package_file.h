#pragma once

#include "law/data/law_rows.h"

#include <string>
#include <vector>

namespace law::update {

// The table of an update package: one row per new law.
extern const char* const kPackageSchemaSql;

// Writes a new update package (an SQLite file with the table Updata) holding `rows` in their order;
// the file must not exist. Throws DbError.
void createPackageFile(const std::string& path, const std::vector<data::LawRow>& rows);

} // namespace law::update
