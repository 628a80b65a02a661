#pragma once

#include "law/catalogue/catalogue.h"

#include <QDialog>
#include <functional>

namespace law {

// A modal window of category buttons. A button hands its type code, as decimal text, to the
// callback (the main window's `viewdata`) and then closes the window; closing it any other way
// lists nothing.
class CategoryPickerForm : public QDialog {
    Q_OBJECT
public:
    using ViewData = std::function<void(const QString& code)>;

protected:
    CategoryPickerForm(QWidget* parent, ViewData viewdata, Picker picker, const QString& caption, QSize clientSize);

private:
    void buttonClick(int code);

    ViewData viewdata_;
};

} // namespace law
