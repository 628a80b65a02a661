#pragma once

// Program-wide state of law; written on the UI thread only.

#include <QString>

namespace law {
namespace data {
class TDMSys;
}

// The statement behind the current category or title-search list, without its ordering.
extern QString CurrentListSql;
// The full-text search words that the reader colours; emptied by ClearSearchWords.
extern QString SearchWord1;
extern QString SearchWord2;

// The law shown in the reader and whether it is among the favourites (1) or not (0).
extern qint64 CurrentXh;
extern int CurrentFavorite;

// The data module, created by the main window first thing at start.
extern data::TDMSys* DMSys;

// The application title shown on the task bar and as the caption of its messages.
inline const char* const kApplicationTitle = "Lexora电子版";
// The main window's caption; the feedback mail's subject starts with it.
inline const char* const kMainCaption = "Lexora免费版V3.5";

} // namespace law
