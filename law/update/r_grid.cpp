/*
 * Shows query results in a read-only table widget addressed like a fixed grid: in Cells and
 * SetCells, column 0 and row 0 are the vertical and horizontal headers, and cell (0,0) is a label
 * laid over the corner button. readGridRows first turns the rows into text, formatting each field
 * by its type, and closes the query. LoadRows then writes the texts with repaints held off and
 * numbers the rows. CellDelegate paints each cell's text at a fixed offset.
 */
#include "law/update/r_grid.h"

#include "law/data/query.h"
#include "law/update/update_prompts.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>

namespace law {
namespace {

constexpr int kRowHeight = 18;
constexpr int kTextLeft = 2;
constexpr int kTextTop = 3;
// Index 0 is the width of the number column (the vertical header); the rest are the data columns
// in order.
const int kColumnWidths[] = {25, 239, 166, 120};

QColor cellColor() {
    // kCellColor keeps red in its low byte, green in the next and blue in the third.
    const unsigned c = RGrid::kCellColor;
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// The grid's normal cell, then its text again: left-aligned, 2 pixels in and 3 down, clipped to the
// cell; white on the selected row, black elsewhere.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        // The style draws background, selection and focus with the text emptied, so the text drawn
        // below is the only text painted.
        plain.text.clear();
        const QWidget* w = option.widget;
        QStyle* style = w ? w->style() : nullptr;
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, w);
        const QString text = index.data(Qt::DisplayRole).toString();
        if (text.isEmpty())
            return;
        painter->save();
        painter->setClipRect(option.rect);
        painter->setFont(option.font);
        painter->setPen((option.state & QStyle::State_Selected) ? Qt::white : Qt::black);
        const QFontMetrics fm(option.font);
        // The baseline sits kTextTop plus the font's ascent below the cell's top, which puts the
        // top of the text 3 pixels down.
        painter->drawText(option.rect.left() + kTextLeft, option.rect.top() + kTextTop + fm.ascent(), text);
        painter->restore();
    }
};

QString fieldText(const data::Field& f, const QString& dateFormat, const QString& trueText, const QString& falseText) {
    switch (f.dataType()) {
    case data::FieldType::Boolean:
        // Any nonzero integer counts as true.
        return f.asInteger() != 0 ? trueText : falseText;
    case data::FieldType::Date:
        // The raw text goes along too, so a blank field stays blank and a date that does not parse
        // shows as stored.
        return dateCellText(f.asString(), f.asDateTime(), dateFormat);
    case data::FieldType::Float:
        // 15 significant digits in 'g' form: 0.1 shows as 0.1 and 1e20 as 1e+20.
        return QString::number(f.asFloat(), 'g', 15);
    case data::FieldType::Integer:
        return QString::number(f.asInteger());
    default:
        return f.asString();
    }
}

} // namespace

QString formatDateTime(const QString& format, const QDateTime& dt) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    QString out;
    // The format is read in runs of one letter, case ignored. Example: "dd.mm.yyyy" gives a
    // 2-digit day, a dot, a 2-digit month, a dot and a 4-digit year, and "yy" gives the year
    // modulo 100.
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i].toUpper();
        qsizetype n = 1;
        while (i + n < format.size() && format[i + n].toUpper() == c)
            ++n;
        auto num = [&](int v, int width) { out += QStringLiteral("%1").arg(v, width, 10, QLatin1Char('0')); };
        if (c == QLatin1Char('Y')) {
            if (n >= 3)
                num(d.year(), 4);
            else
                num(d.year() % 100, 2);
        } else if (c == QLatin1Char('M')) {
            // M is the month and N the minute; a single letter gives no leading zero, so month 3
            // shows as 3 under m and as 03 under mm.
            num(d.month(), n >= 2 ? 2 : 1);
        } else if (c == QLatin1Char('D')) {
            num(d.day(), n >= 2 ? 2 : 1);
        } else if (c == QLatin1Char('H')) {
            num(t.hour(), n >= 2 ? 2 : 1);
        } else if (c == QLatin1Char('N')) {
            num(t.minute(), n >= 2 ? 2 : 1);
        } else if (c == QLatin1Char('S')) {
            num(t.second(), n >= 2 ? 2 : 1);
        } else {
            // Any other run, punctuation and unknown letters included, is copied as it stands.
            out += format.mid(i, n);
        }
        i += n;
    }
    return out;
}

QString dateCellText(const QString& text, const QDateTime& dt, const QString& format) {
    if (text.trimmed().isEmpty())
        return {};
    return dt.isValid() ? formatDateTime(format, dt) : text;
}

GridRows readGridRows(data::Query& query, const std::vector<int>& fields, const QString& dateFormat,
                      const QString& trueText, const QString& falseText) {
    GridRows out;
    try {
        // A query that is already open is read from its current row, not from the start.
        if (!query.isOpen())
            query.open();
        while (!query.eof()) {
            QStringList texts;
            for (int index : fields) {
                // An index out of range leaves an empty cell and is counted, so LoadRows can
                // report it after the load.
                if (index < 0 || index >= query.fieldCount()) {
                    ++out.badIndexes;
                    texts << QString();
                    continue;
                }
                texts << fieldText(query.field(index), dateFormat, trueText, falseText);
            }
            out.rows.push_back(std::move(texts));
            query.next();
        }
    } catch (...) {
        // The query is closed whether reading ends normally or by an exception, which is then
        // passed on.
        query.close();
        throw;
    }
    query.close();
    return out;
}

RGrid::RGrid(QWidget* parent) : QTableWidget(parent) {
    setItemDelegate(new CellDelegate(this));
    setEditTriggers(NoEditTriggers);
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    setShowGrid(true);
    setWordWrap(false);
    setHorizontalScrollMode(ScrollPerPixel);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setFixedWidth(kColumnWidths[0]);
    verticalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setHighlightSections(false);
    horizontalHeader()->setFixedHeight(kRowHeight + 2);
    const QString colour = cellColor().name();
    setStyleSheet(QStringLiteral("QTableWidget { background-color: %1; gridline-color: #a0a0a0; }"
                                 "QHeaderView::section { background-color: %1; color: black; padding-left: 2px;"
                                 " border: 0px; border-right: 1px solid #a0a0a0; border-bottom: 1px solid #a0a0a0; }"
                                 "QTableCornerButton::section { background-color: %1; border: 0px;"
                                 " border-right: 1px solid #a0a0a0; border-bottom: 1px solid #a0a0a0; }")
                      .arg(colour));
    // The fixed cell where the title row meets the number column shows its text too.
    cornerLabel_ = new QLabel(this);
    // The label lets clicks through to the corner button beneath it.
    cornerLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    cornerLabel_->setContentsMargins(2, 0, 0, 0);
    SetColCount(static_cast<int>(std::size(kColumnWidths)));
    SetRowCount(kMinRowCount);
    placeCorner();
}

void RGrid::placeCorner() {
    cornerLabel_->setText(corner_);
    // One pixel short of each header, so the 1-pixel border lines from the style sheet stay
    // visible.
    cornerLabel_->setGeometry(frameWidth(), frameWidth(), verticalHeader()->width() - 1,
                              horizontalHeader()->height() - 1);
    cornerLabel_->raise();
}

void RGrid::resizeEvent(QResizeEvent* event) {
    QTableWidget::resizeEvent(event);
    placeCorner();
}

void RGrid::SetRowCount(int rows) {
    // Counts here include the fixed rows, so the widget gets that many fewer rows, never below 0.
    setRowCount(std::max(0, rows - kFixedRows));
}

void RGrid::SetColCount(int cols) {
    const int old = columnCount();
    setColumnCount(std::max(0, cols - kFixedCols));
    for (int c = old; c < columnCount(); ++c) {
        // Widths come from kColumnWidths shifted past the number column's entry, and columns
        // beyond the table get 64. Example: growing to four data columns sets 239, 166, 120 and
        // 64.
        const int width = c + 1 < static_cast<int>(std::size(kColumnWidths)) ? kColumnWidths[c + 1] : 64;
        setColumnWidth(c, width);
        // An empty header item keeps the widget from showing its default column number.
        if (!horizontalHeaderItem(c))
            setHorizontalHeaderItem(c, new QTableWidgetItem(QString()));
    }
}

QString RGrid::Cells(int col, int row) const {
    if (col < 0 || row < 0 || col >= ColCount() || row >= RowCount())
        return {};
    if (row == 0 && col == 0)
        return corner_;
    if (row == 0) {
        const QTableWidgetItem* h = horizontalHeaderItem(col - kFixedCols);
        return h ? h->text() : QString();
    }
    if (col == 0) {
        const QTableWidgetItem* v = verticalHeaderItem(row - kFixedRows);
        return v ? v->text() : QString();
    }
    const QTableWidgetItem* it = item(row - kFixedRows, col - kFixedCols);
    return it ? it->text() : QString();
}

void RGrid::SetCells(int col, int row, const QString& text) {
    if (col < 0 || row < 0 || col >= ColCount() || row >= RowCount())
        return;
    if (row == 0 && col == 0) {
        corner_ = text;
        placeCorner();
        return;
    }
    if (row == 0) {
        setHorizontalHeaderItem(col - kFixedCols, new QTableWidgetItem(text));
        return;
    }
    if (col == 0) {
        setVerticalHeaderItem(row - kFixedRows, new QTableWidgetItem(text));
        return;
    }
    QTableWidgetItem* it = item(row - kFixedRows, col - kFixedCols);
    // An item is created only for non-empty text, so writing empty text into an untouched cell
    // adds nothing.
    if (it)
        it->setText(text);
    else if (!text.isEmpty())
        setItem(row - kFixedRows, col - kFixedCols, new QTableWidgetItem(text));
}

void RGrid::SetTitles(const QStringList& titles) {
    if (titles.isEmpty())
        return;
    // The count grows first so that SetCells does not drop titles past the last column. Afterwards
    // it is set to exactly the number of titles, which also removes extra columns; titles[0] goes
    // to the corner.
    if (ColCount() < titles.size())
        SetColCount(static_cast<int>(titles.size()));
    for (qsizetype i = 0; i < titles.size(); ++i)
        SetCells(static_cast<int>(i), 0, titles[i]);
    SetColCount(static_cast<int>(titles.size()));
}

void RGrid::Clear() {
    // Rows past the minimum go first: emptying them one by one would cost as much as a load.
    SetRowCount(kMinRowCount);
    clearContents();
    // clearContents keeps header items, so they are replaced by empty ones; NumberRows then
    // numbers each row again.
    for (int r = 0; r < rowCount(); ++r)
        setVerticalHeaderItem(r, new QTableWidgetItem(QString()));
    if (rowCount() > 0 && columnCount() > 0)
        setCurrentCell(0, 0);
    NumberRows();
}

void RGrid::NumberRows() {
    for (int r = kFixedRows; r < RowCount(); ++r)
        SetCells(0, r, QString::number(r - kFixedRows + 1));
}

void RGrid::LoadFromQuery(data::Query& query, const std::vector<int>& fields, const QString& dateFormat,
                          const QString& trueText, const QString& falseText) {
    // The grid is cleared before the query is read, so a query that throws leaves an empty grid.
    update::BusyCursor busy;
    Clear();
    LoadRows(readGridRows(query, fields, dateFormat, trueText, falseText));
}

void RGrid::LoadRows(const GridRows& rows) {
    update::BusyCursor busy;
    Clear();
    const int loaded = static_cast<int>(rows.rows.size());
    // One empty row follows the data, and there are never fewer than kMinRowCount rows in all.
    SetRowCount(std::max(kMinRowCount, kFixedRows + loaded + 1));
    // Repaints are held off while the cells are written and happen once when turned back on.
    setUpdatesEnabled(false);
    for (int r = 0; r < loaded; ++r) {
        const QStringList& texts = rows.rows[static_cast<size_t>(r)];
        for (qsizetype k = 0; k < texts.size(); ++k)
            SetCells(kFixedCols + static_cast<int>(k), kFixedRows + r, texts[k]);
    }
    setUpdatesEnabled(true);
    NumberRows();
    // One message is shown per counted bad index, that is per bad field in each row.
    for (int i = 0; i < rows.badIndexes; ++i)
        update::showError(this, QStringLiteral("字段序号异常"));
}

} // namespace law
