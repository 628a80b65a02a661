/*
 * Holds the program-wide state, starting empty, at zero and with no data module.
 */
#include "law/app/globals.h"

namespace law {

QString CurrentListSql;
QString SearchWord1;
QString SearchWord2;
qint64 CurrentXh = 0;
int CurrentFavorite = 0;
data::TDMSys* DMSys = nullptr;

} // namespace law
