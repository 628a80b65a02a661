#include "law/app/globals.h"

namespace law {

QString CurrentListSql;
QString SearchWord1;
QString SearchWord2;
data::TDMSys* DMSys = nullptr;

} // namespace law
