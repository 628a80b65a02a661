/*
 * Sets up the tree view as a flat, read-only, single-selection list over a model it parents.
 * selectedRow reads the selection model; double-clicks go through the base class before the
 * signal.
 */
#include "law/loader/title_list_view.h"

#include <QHeaderView>
#include <QMouseEvent>

namespace law {

TitleListView::TitleListView(QWidget* parent) : QTreeView(parent), model_(new TitleListModel(this)) {
    setObjectName(QStringLiteral("listview"));
    setModel(model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setFrameShape(QFrame::NoFrame);
    header()->setSectionsClickable(false);
    header()->setSectionsMovable(false);
    header()->setSortIndicatorShown(false);
    header()->setStretchLastSection(false);

    // The Base role, which paints the rows' background, takes the palette's Light colour.
    QPalette pal = palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Light));
    setPalette(pal);
}

int TitleListView::selectedRow() const {
    if (!selectionModel())
        return -1;
    // Single selection of whole rows leaves at most one selected row.
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TitleListView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeView::mouseDoubleClickEvent(event);
    // Other buttons' double-clicks still reach the base class but emit nothing.
    if (event->button() == Qt::LeftButton)
        emit dblClick();
}

} // namespace law
