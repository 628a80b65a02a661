#pragma once

#include "law/catalogue/picker_form.h"

namespace law {

// "地方性法规": the regulations of the provinces, cities and regions.
class TDFForm : public CategoryPickerForm {
    Q_OBJECT
public:
    TDFForm(QWidget* parent, ViewData viewdata);
};

} // namespace law
