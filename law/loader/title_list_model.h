#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <vector>

namespace law {

// One law in the title list: caption, first sub-item (date text), second sub-item (record number).
struct TitleRow {
    QString title;
    QString date;
    qint64 xh = 0;
};

// The rows behind `listview`: a flat list, appended to in batches, so that lists of 100,000 laws
// stay fast.
class TitleListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { TitleColumn = 0, DateColumn = 1, XhColumn = 2, ColumnCount = 3 };

    explicit TitleListModel(QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void clear();
    void appendRows(std::vector<TitleRow> rows);

    int count() const { return static_cast<int>(rows_.size()); }
    const TitleRow& row(int i) const { return rows_[static_cast<size_t>(i)]; }
    // The text a column shows: caption, date, record number in decimal.
    QString text(int row, int column) const;

private:
    std::vector<TitleRow> rows_;
};

} // namespace law
