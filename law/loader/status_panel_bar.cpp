/*
 * Builds the bar as one right-aligned label with stretch 1, so it fills the bar; the panel text is
 * that label's text.
 */
#include "law/loader/status_panel_bar.h"

#include <QLabel>

namespace law {

StatusPanelBar::StatusPanelBar(QWidget* parent) : QStatusBar(parent), panel_(new QLabel(this)) {
    setObjectName(QStringLiteral("StatusBar"));
    setSizeGripEnabled(false);
    panel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    addWidget(panel_, 1);
}

void StatusPanelBar::setPanelText(const QString& text) {
    panel_->setText(text);
}

QString StatusPanelBar::panelText() const {
    return panel_->text();
}

} // namespace law
