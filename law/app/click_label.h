#pragma once

#include <QLabel>
#include <QMouseEvent>
#include <functional>

namespace law {

// A label that acts on a click (the link texts of the about and feedback windows).
class ClickLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
            onClick();
    }
};

} // namespace law
