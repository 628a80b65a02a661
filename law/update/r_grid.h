#pragma once

#include <QStringList>
#include <QTableWidget>
#include <vector>

class QLabel;

namespace law {
namespace data {
class Query;
}

// Texts of the grid's rows as a load makes them: one list per row, one text per field index.
struct GridRows {
    std::vector<QStringList> rows;
    // Field indexes that the query does not have, one entry per cell that stayed empty.
    int badIndexes = 0;
};

// Turns every row of the query into the texts the grid shows (opening it when closed, closing it
// at the end, also after a failure). Runs on any thread: the worker threads read here and hand the
// texts to the grid on the UI thread.
GridRows readGridRows(data::Query& query, const std::vector<int>& fields, const QString& dateFormat,
                      const QString& trueText, const QString& falseText);

// A date in a format of the "YYYY-MM-DD" kind: YYYY/YY, MM/M, DD/D, HH/H, NN/N, SS/S in any case.
QString formatDateTime(const QString& format, const QDateTime& dt);

// A date cell as the grid shows it: nothing when its stored `text` is blank, the date `dt` in `format`
// when the text reads as one, else the text as it is.
QString dateCellText(const QString& text, const QDateTime& dt, const QString& format);

// The preview grid: a grid of text cells with one fixed title row and one fixed number column.
// Cells are addressed as (column, row) with the fixed ones included: row 0 holds the titles, column 0
// the row numbers.
class RGrid : public QTableWidget {
    Q_OBJECT
public:
    static constexpr int kMinRowCount = 21;
    static constexpr int kFixedRows = 1;
    static constexpr int kFixedCols = 1;

    explicit RGrid(QWidget* parent = nullptr);

    int RowCount() const { return rowCount() + kFixedRows; }
    void SetRowCount(int rows);
    int ColCount() const { return columnCount() + kFixedCols; }
    void SetColCount(int cols);
    QString Cells(int col, int row) const;
    void SetCells(int col, int row, const QString& text);

    // Titles into row 0 from the left; the column count becomes their number.
    void SetTitles(const QStringList& titles);
    // Empties every row under the titles and leaves the minimum row count, numbered.
    void Clear();
    // Numbers the rows under the titles from 1.
    void NumberRows();
    // Clears and fills the grid from the query's rows (busy cursor meanwhile); "字段序号异常" for a
    // field index the query does not have.
    void LoadFromQuery(data::Query& query, const std::vector<int>& fields, const QString& dateFormat,
                       const QString& trueText, const QString& falseText);
    // The second half of a load: the rows read elsewhere go into the cleared grid.
    void LoadRows(const GridRows& rows);

    // The colour of every cell, fixed ones included (0x00BBGGRR).
    static constexpr unsigned kCellColor = 16187135;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCorner();

    QString corner_;
    QLabel* cornerLabel_ = nullptr;
};

} // namespace law
