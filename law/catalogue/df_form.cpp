/*
 * Opens the local regulations picker as a fixed 443×243 window.
 */
#include "law/catalogue/df_form.h"

namespace law {

TDFForm::TDFForm(QWidget* parent, ViewData viewdata)
    : CategoryPickerForm(parent, std::move(viewdata), Picker::Local, QStringLiteral("地方性法规"), {443, 243}) {}

} // namespace law
