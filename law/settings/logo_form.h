#pragma once

#include <QWidget>

namespace law {

// The splash window shown while the program opens its database: no frame, slightly translucent,
// 399 x 299, centred on the desktop, one picture filling it.
class Tlogofrm : public QWidget {
    Q_OBJECT
public:
    explicit Tlogofrm(QWidget* parent = nullptr);

    const QPixmap& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture_;
};

} // namespace law
