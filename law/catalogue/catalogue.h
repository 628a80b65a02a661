#pragma once

// The fixed catalogue of type codes (field `Type` of `law` and `xz2`) and every list built from it:
// the toolbar's category buttons, the buttons of the two pickers, the search window's category list
// and the reader's category list. Needs QtCore only.

#include <QList>
#include <QString>
#include <optional>
#include <span>

namespace law {

enum class Picker { None, Ministry, Local };

// One row of the catalogue. A code may appear in more than one row (the reader's "地方法规-上海省"
// shares 74 with "地方法规-上海市"). Positions are -1 / 0 where the row is not in that list.
struct CatalogueRow {
    int code;
    const char* toolbarCaption; // nullptr: no toolbar button
    int toolbarPos;             // index among the toolbar's category buttons
    Picker picker;
    int pickerRow;    // 1-based row in the picker window
    int pickerColumn; // 0-based position in that row
    const char* pickerCaption;
    int searchPos; // index in the search window's list
    const char* searchEntry;
    int readerPos; // index in the reader's list
    const char* readerEntry;
};

std::span<const CatalogueRow> catalogueRows();

struct CategoryItem {
    QString caption;
    int code;
};

// The search window's `CmbType`: 98 items; the index is what Query.ini stores.
const QList<CategoryItem>& searchCategoryList();
// The reader's `CmbType`: 88 items, starting on "人大法律".
const QList<CategoryItem>& readerCategoryList();
QStringList captions(const QList<CategoryItem>& items);

// Blanks trimmed as the program's lookups trim them: every character up to U+0020 at either end.
// A full-width space (U+3000) is part of the text.
QString trimBlanks(const QString& text);

// Name-to-code lookups: trim the text, compare exactly with each item in list order, return the
// code of the first equal item; no equal item yields no code.
std::optional<int> searchTypeCode(const QString& text);
std::optional<int> readerTypeCode(const QString& text);

struct PickerButton {
    QString caption;
    int code;
    int row;    // 1-based
    int column; // 0-based
};

// A picker's buttons in reading order (row by row, left to right).
QList<PickerButton> pickerButtons(Picker picker);

// The category buttons of the toolbar, left to right: a button either lists one code or opens a picker.
struct ToolbarCategory {
    QString caption;
    int code;      // -1 for a picker button
    Picker picker; // Picker::None for a button that lists its code
};
const QList<ToolbarCategory>& toolbarCategories();

} // namespace law
