/*
 * Packs title rows compactly and serves them to a flat three-column view. A TitleBatch keeps
 * titles back to back with end offsets and keeps dates once per run, with an index per row.
 * appendBatch rebases a batch's offsets and indexes onto the rows held, and text() slices them
 * back out. Tool tips are built only when asked for, from the law text source and the excerpt
 * words.
 */
#include "law/loader/title_list_model.h"

#include "law/loader/hit_excerpt.h"

namespace law {

// titleEnds_ holds each title's end offset, so row i spans titleEnds_[i-1] to titleEnds_[i]:
// titles "ab" and "cde" give "abcde" with ends [2, 5].
void TitleBatch::append(std::string_view titleUtf8, const QString& date, qint64 xh) {
    titles_.append(titleUtf8);
    titleEnds_.push_back(static_cast<uint32_t>(titles_.size()));
    xh_.push_back(xh);
    // A date shared with the row before is stored once (lists run in date order).
    if (dates_.empty() || dates_.back() != date)
        dates_.push_back(date);
    dateIds_.push_back(static_cast<uint32_t>(dates_.size() - 1));
}

// Room is made for about 48 bytes of UTF-8 per title; dates_ is left alone, as runs share entries.
void TitleBatch::reserve(size_t rows) {
    titles_.reserve(rows * 48);
    titleEnds_.reserve(rows);
    xh_.reserve(rows);
    dateIds_.reserve(rows);
}

TitleListModel::TitleListModel(QObject* parent) : QAbstractItemModel(parent) {}

QModelIndex TitleListModel::index(int row, int column, const QModelIndex& parent) const {
    // Only top-level indexes exist; a valid parent means a child, and there are none.
    if (parent.isValid() || row < 0 || row >= count() || column < 0 || column >= ColumnCount)
        return {};
    return createIndex(row, column);
}

QModelIndex TitleListModel::parent(const QModelIndex&) const {
    return {};
}

int TitleListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

int TitleListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

bool TitleListModel::hasChildren(const QModelIndex& parent) const {
    return !parent.isValid() && count() > 0;
}

// No bounds check: `row` must lie in 0..count()-1.
QString TitleListModel::text(int row, int column) const {
    const auto i = static_cast<size_t>(row);
    switch (column) {
    case TitleColumn: {
        const uint32_t begin = i == 0 ? 0 : rows_.titleEnds_[i - 1];
        return QString::fromUtf8(rows_.titles_.data() + begin, rows_.titleEnds_[i] - begin);
    }
    case DateColumn:
        return rows_.dates_[rows_.dateIds_[i]];
    case XhColumn:
        return QString::number(rows_.xh_[i]);
    default:
        return {};
    }
}

TitleRow TitleListModel::row(int i) const {
    return {text(i, TitleColumn), text(i, DateColumn), xh(i)};
}

QVariant TitleListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    if (role == Qt::DisplayRole)
        return text(index.row(), index.column());
    // A tool tip is offered only while excerpt words are set; otherwise the role gets nothing.
    if (role == Qt::ToolTipRole && showsExcerpts()) {
        const QString tip = toolTip(index.row());
        if (!tip.isEmpty())
            return tip;
    }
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

void TitleListModel::setExcerptWords(QStringList firstWords, QStringList secondWords) {
    firstWords_ = std::move(firstWords);
    secondWords_ = std::move(secondWords);
}

QString TitleListModel::toolTip(int row) const {
    // Empty when no words or text source are set, when the row is out of range, or when the source
    // cannot read the law.
    if (!showsExcerpts() || !textSource_ || row < 0 || row >= count())
        return {};
    const std::optional<QString> law = textSource_(xh(row));
    if (!law)
        return {};
    return hitExcerptToolTip(text(row, TitleColumn), *law, firstWords_, secondWords_);
}

void TitleListModel::clear() {
    beginResetModel();
    rows_ = TitleBatch();
    // The words go too, so a new list does not show the old search's excerpts.
    firstWords_.clear();
    secondWords_.clear();
    endResetModel();
}

void TitleListModel::appendRows(const std::vector<TitleRow>& rows) {
    TitleBatch batch;
    batch.reserve(rows.size());
    for (const TitleRow& r : rows) {
        const QByteArray title = r.title.toUtf8();
        batch.append(std::string_view(title.constData(), static_cast<size_t>(title.size())), r.date, r.xh);
    }
    appendBatch(std::move(batch));
}

void TitleListModel::appendBatch(TitleBatch batch) {
    if (batch.empty())
        return;
    // beginInsertRows must precede the change and endInsertRows follow it, so views see the new
    // range 'first' to 'first + size - 1'.
    const int first = count();
    beginInsertRows({}, first, first + static_cast<int>(batch.size()) - 1);
    // An empty list takes the batch whole without copying its parts.
    if (rows_.empty()) {
        rows_ = std::move(batch);
    } else {
        // With 5 title bytes and 2 dates held, a batch's end 3 becomes 8 and its date id 0 becomes
        // 2; a date equal to the last one held is stored again.
        const auto titleBase = static_cast<uint32_t>(rows_.titles_.size());
        const auto dateBase = static_cast<uint32_t>(rows_.dates_.size());
        rows_.titles_.append(batch.titles_);
        for (uint32_t end : batch.titleEnds_)
            rows_.titleEnds_.push_back(titleBase + end);
        rows_.xh_.insert(rows_.xh_.end(), batch.xh_.begin(), batch.xh_.end());
        for (uint32_t id : batch.dateIds_)
            rows_.dateIds_.push_back(dateBase + id);
        // The bases were read before this, so moving the dates in does not shift the ids.
        rows_.dates_.insert(rows_.dates_.end(), std::make_move_iterator(batch.dates_.begin()),
                            std::make_move_iterator(batch.dates_.end()));
    }
    endInsertRows();
}

} // namespace law
