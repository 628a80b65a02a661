#pragma once

#include "law/catalogue/picker_form.h"

namespace law {

// "国家各部委法规": the ministries and commissions of the State Council.
class TBWForm : public CategoryPickerForm {
    Q_OBJECT
public:
    TBWForm(QWidget* parent, ViewData viewdata);
};

} // namespace law
