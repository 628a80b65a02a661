#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace law {

// One law in the title list: caption, first sub-item (date text), second sub-item (record number).
struct TitleRow {
    QString title;
    QString date;
    qint64 xh = 0;
};

// Rows in the form the list keeps them: titles as UTF-8 back to back, each date text once per
// run of rows that share it. A loader fills one of these per batch without an allocation per row.
class TitleBatch {
public:
    void append(std::string_view titleUtf8, const QString& date, qint64 xh);
    size_t size() const { return xh_.size(); }
    bool empty() const { return xh_.empty(); }
    void reserve(size_t rows);

private:
    friend class TitleListModel;
    std::string titles_;
    std::vector<uint32_t> titleEnds_;
    std::vector<qint64> xh_;
    std::vector<uint32_t> dateIds_;
    std::vector<QString> dates_;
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

    // Empties the list; a list filled afterwards shows no excerpts until told its words.
    void clear();
    void appendRows(const std::vector<TitleRow>& rows);
    void appendBatch(TitleBatch batch);

    int count() const { return static_cast<int>(rows_.size()); }
    TitleRow row(int i) const;
    qint64 xh(int i) const { return rows_.xh_[static_cast<size_t>(i)]; }
    // The text a column shows: caption, date, record number in decimal.
    QString text(int row, int column) const;

    // Reads a law's text by its record number (nothing when it cannot be read); the main window
    // sets it once. Without it rows have no tool tip.
    using LawTextSource = std::function<std::optional<QString>(qint64 xh)>;
    void setLawTextSource(LawTextSource source) { textSource_ = std::move(source); }
    // The list holds the hits of a full-text search for these words: each row's tool tip shows
    // where they stand in the law (hitExcerptToolTip), read when it is asked for.
    void setExcerptWords(QStringList firstWords, QStringList secondWords);
    bool showsExcerpts() const { return !firstWords_.isEmpty() || !secondWords_.isEmpty(); }
    // The tool tip of a row; empty for a list that did not come from a full-text search.
    QString toolTip(int row) const;

private:
    TitleBatch rows_;
    LawTextSource textSource_;
    QStringList firstWords_;
    QStringList secondWords_;
};

} // namespace law
