#include "law/loader/title_list_model.h"

namespace law {

TitleListModel::TitleListModel(QObject* parent) : QAbstractItemModel(parent) {}

QModelIndex TitleListModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || row >= count() || column < 0 || column >= ColumnCount)
        return {};
    return createIndex(row, column);
}

QModelIndex TitleListModel::parent(const QModelIndex&) const { return {}; }

int TitleListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

int TitleListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

bool TitleListModel::hasChildren(const QModelIndex& parent) const { return !parent.isValid() && !rows_.empty(); }

QString TitleListModel::text(int row, int column) const {
    const TitleRow& r = rows_[static_cast<size_t>(row)];
    switch (column) {
    case TitleColumn:
        return r.title;
    case DateColumn:
        return r.date;
    case XhColumn:
        return QString::number(r.xh);
    default:
        return {};
    }
}

QVariant TitleListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    if (role == Qt::DisplayRole)
        return text(index.row(), index.column());
    return {};
}

QVariant TitleListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case TitleColumn:
        return QStringLiteral("法律标题");
    case DateColumn:
        return QStringLiteral("颁布日期");
    case XhColumn:
        return QStringLiteral("序号");
    default:
        return {};
    }
}

Qt::ItemFlags TitleListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void TitleListModel::clear() {
    beginResetModel();
    rows_.clear();
    rows_.shrink_to_fit();
    endResetModel();
}

void TitleListModel::appendRows(std::vector<TitleRow> rows) {
    if (rows.empty())
        return;
    const int first = count();
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    if (rows_.empty())
        rows_ = std::move(rows);
    else
        rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
}

} // namespace law
