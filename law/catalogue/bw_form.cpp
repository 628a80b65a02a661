/*
 * The ministry picker window: the shared picker form with its own caption and size.
 */
#include "law/catalogue/bw_form.h"

namespace law {

TBWForm::TBWForm(QWidget* parent, ViewData viewdata)
    : CategoryPickerForm(parent, std::move(viewdata), Picker::Ministry, QStringLiteral("国家各部委法规"), {536, 462}) {}

} // namespace law
