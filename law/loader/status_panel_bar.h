#pragma once

#include <QStatusBar>

class QLabel;

namespace law {

// `StatusBar`: one panel spanning the bar, its text right-aligned.
class StatusPanelBar : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusPanelBar(QWidget* parent = nullptr);

    void setPanelText(const QString& text);
    QString panelText() const;

private:
    QLabel* panel_;
};

} // namespace law
