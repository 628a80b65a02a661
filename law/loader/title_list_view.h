#pragma once

#include "law/loader/title_list_model.h"

#include <QTreeView>

namespace law {

// `listview`: the title list in report style over its own model. Whole-row selection, read-only,
// no border, headers that do not sort, background in the button-highlight colour.
class TitleListView : public QTreeView {
    Q_OBJECT
public:
    explicit TitleListView(QWidget* parent = nullptr);

    TitleListModel* titleModel() const { return model_; }
    // Row of the selected law, or -1.
    int selectedRow() const;

signals:
    // A double-click anywhere in the list, on a row or not.
    void dblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    TitleListModel* model_;
};

} // namespace law
